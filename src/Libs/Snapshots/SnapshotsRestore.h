// Restore of the data folder, or one path of it, from a snapshot: the manifest
// streamed to "manifest.jsonl", files staged under "files/%u" from local chunks
// or the server, a plan in "plan.jsonl", the commit (resumed at the next start
// when cut off), the mirror pass, and the index brought up to date.
#pragma once

#include <jansson.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "Snapshots/SnapshotsPath.h"
#include "Snapshots/SnapshotsWalk.h"
#include "wCom/Encryption/sha256.h"

struct SnapshotsService;

#define SNAPSHOTS_RESTORE_AREA SNAPSHOTS_SERVICE_FOLDER "/restore"
#define SNAPSHOTS_RESTORE_JOURNAL SNAPSHOTS_RESTORE_AREA "/restore.json"
#define SNAPSHOTS_RESTORE_MANIFEST SNAPSHOTS_RESTORE_AREA "/manifest.jsonl"
#define SNAPSHOTS_RESTORE_PLAN SNAPSHOTS_RESTORE_AREA "/plan.jsonl"
#define SNAPSHOTS_RESTORE_FILES SNAPSHOTS_RESTORE_AREA "/files"
#define SNAPSHOTS_RESTORE_PAGE 100

struct SnapshotsRestore {
  char restoreId[40];
  char snapshot[40];
  char path[SNAPSHOTS_PATH_MAX + 1];
  uint8_t restart;
  char state[12];
  int errorCode;
  char errorText[96];
  char errorPath[SNAPSHOTS_PATH_MAX + 1];
  uint64_t restartAt;
  uint32_t total, done, unchanged, written, deleted;
  uint64_t needed, fetched, reused;
  json_t* paths;
  json_t* exclude;
  uint64_t offset;
  uint8_t firstPage;
  FILE* reader;
  char* line;
  size_t lineCapacity;
  FILE* writer;
  FILE* staged;
  sha256_hash_ctx hash;
  uint64_t stagedBytes;
  json_t* entry;
  size_t chunkCursor;
  json_t* lengths;
  uint8_t waiting;
  uint8_t waitId[32];
  uint32_t nextFile;
  uint8_t* buffer;
  // Mirror.
  uint8_t mirrorPhase;  // 0 collecting the keep list, 1 walking
  char** keep;
  size_t keepCount, keepCapacity;
  SnapshotsWalk* walk;
  char** folders;
  size_t folderCount, folderCapacity;
  // Folders whose entries the commit or the mirror renamed or removed: synced
  // before the index is saved and the journal goes.
  char** touched;
  size_t touchedCount, touchedCapacity;
  // Finishing a commit cut off before: what the cut-off run renamed or removed
  // may not be on disk yet, so every folder in scope is synced too.
  uint8_t resumed;
};

SnapshotsRestore* SnapshotsRestore_New(void);
void SnapshotsRestore_Free(SnapshotsRestore* restore);
int SnapshotsRestore_Start(SnapshotsService* service, json_t* request, json_t** reply, uint64_t now);
json_t* SnapshotsRestore_Status(SnapshotsService* service);
void SnapshotsRestore_Resume(SnapshotsService* service, uint64_t now);
void SnapshotsRestore_Step(SnapshotsService* service, uint64_t now);
void SnapshotsRestore_OnResponse(SnapshotsService* service, uint8_t op, int code, json_t* data, const uint8_t* raw,
                                 size_t length, uint64_t now);
void SnapshotsRestore_Cleanup(SnapshotsService* service, int discard);
void SnapshotsRestore_Fail(SnapshotsService* service, const char* state, int code, const char* text,
                           const char* path);
// The job machinery failed a restore job (no session, no answer, ...).
void SnapshotsRestore_JobFailed(SnapshotsService* service, int code, const char* text);
// The service stops while a restore runs.
void SnapshotsRestore_Stopped(SnapshotsService* service);
// The signed hello was answered: fetch the manifest.
void SnapshotsRestore_HelloDone(SnapshotsService* service);
// 0 for a snapshot id of 16 to 39 digits, 'T', 'Z' and '-'; -1 otherwise.
int SnapshotsRestore_ValidSnapshotId(const char* id);
// Checks one manifest entry: 0 valid; -1 malformed.
int SnapshotsRestore_ValidEntry(const json_t* entry);
// Reads one plan line: 0 with action, the entry and (for "w") n and l; -1 unreadable.
int SnapshotsRestore_ParsePlanLine(const char* line, json_t** outLine);
