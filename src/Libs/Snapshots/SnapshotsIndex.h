// What the device knows of every backed-up file for one snapshot server: stat
// when hashed, SHA-256, chunk list, and whether it is in the last committed
// snapshot. Kept sorted by path (strcmp); stored as JSON lines.
#pragma once

#include <jansson.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "Snapshots/SnapshotsChunker.h"
#include "Snapshots/SnapshotsWalk.h"

#define SNAPSHOTS_INDEX_FILE SNAPSHOTS_SERVICE_FOLDER "/index.jsonl"
#define SNAPSHOTS_ID_MAX 39
#define SNAPSHOTS_SCAN_MAX_SKIPPED 64

struct SnapshotsChunkRef {
  uint8_t id[32];
  uint32_t size;  // 1 to 32768
};

struct SnapshotsIndexEntry {
  char* path;
  uint64_t size;
  int64_t mtime;
  uint32_t mode;
  uint8_t sha256[32];
  SnapshotsChunkRef* chunks;
  uint32_t chunkCount;
  uint8_t committed;
  uint8_t vanished;
  uint8_t hashed;
  uint8_t seen;
  uint8_t changed;
  uint64_t pendingSize;
  int64_t pendingMtime;
  uint32_t pendingMode;
};

struct SnapshotsIndex {
  char server[SNAPSHOTS_ID_MAX + 1];
  char last[SNAPSHOTS_ID_MAX + 1];
  uint64_t lastTime;  // ms since 1970
  SnapshotsIndexEntry** entries;
  size_t count;
  size_t capacity;
};

struct SnapshotsScan {
  uint8_t phase;  // 0 none, 1 walking, 2 hashing, 3 complete
  SnapshotsWalk* walk;
  uint64_t maxFileSize;  // 0 for none
  size_t cursor;
  uint8_t chunkerOpen;
  SnapshotsChunker chunker;
  SnapshotsChunkRef* chunks;
  size_t chunkCount;
  size_t chunkCapacity;
  uint64_t filesSeen;
  json_t* skipped;  // at most 64 paths
};

void SnapshotsIndex_Initialize(SnapshotsIndex* index);
void SnapshotsIndex_Clear(SnapshotsIndex* index);
SnapshotsIndexEntry* SnapshotsIndex_Find(const SnapshotsIndex* index, const char* path, size_t* outPosition);
SnapshotsIndexEntry* SnapshotsIndex_Upsert(SnapshotsIndex* index, const char* path);
void SnapshotsIndex_RemoveAt(SnapshotsIndex* index, size_t position);
int SnapshotsIndex_SetChunks(SnapshotsIndexEntry* entry, const SnapshotsChunkRef* refs, size_t count);
void SnapshotsIndex_Committed(SnapshotsIndex* index, const char* snapshotId, uint64_t time);
SnapshotsIndexEntry* SnapshotsIndex_FindChunk(const SnapshotsIndex* index, const uint8_t id[32], uint64_t* outOffset,
                                              uint32_t* outSize);
// 0; 1 an empty index (no file, or no valid header); -1 no memory.
int SnapshotsIndex_Load(SnapshotsIndex* index, const char* path, const char* serverId);
// 0; -1 path too long or a line not serialised; -2 open or write failed; -3 no
// memory; -4 flush or close; -5 fsync; -6 rename. The old file stays on failure.
int SnapshotsIndex_Save(const SnapshotsIndex* index, const char* path);
// One whole line into *buffer (grown, 1024 bytes at first), its line feed removed:
// 1 a line, 0 the end, -1 no memory.
int SnapshotsIndex_ReadLine(FILE* file, char** buffer, size_t* capacity);
int SnapshotsIndex_WriteLine(FILE* file, const json_t* json);  // 0; -1 not serialised; -2 write error

int SnapshotsIndex_ScanBegin(SnapshotsIndex* index, SnapshotsScan* scan, const json_t* paths, const json_t* exclude,
                             uint64_t maxFileSize);
// 1 while work remains; 0 complete; -1 not begun or no memory.
int SnapshotsIndex_ScanStep(SnapshotsIndex* index, SnapshotsScan* scan, uint32_t entryBudget, uint32_t byteBudget);
void SnapshotsIndex_ScanEnd(SnapshotsScan* scan);
