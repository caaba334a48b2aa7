// Content-defined chunks of a file, each named by the SHA-256 of its bytes.
// A chunk is 2049 to 32768 bytes (shorter only at the end of the data); the
// cut follows a rolling hash over SnapshotsChunker_Gear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "wCom/Encryption/sha256.h"

#define SNAPSHOTS_CHUNK_MIN 2048
#define SNAPSHOTS_CHUNK_NORMAL 8192
#define SNAPSHOTS_CHUNK_MAX 32768

extern const uint32_t SnapshotsChunker_Gear[256];

struct SnapshotsChunker {
  FILE* file;
  uint8_t* buffer;  // SNAPSHOTS_CHUNK_MAX bytes
  size_t filled;
  uint8_t eof;
  uint64_t total;  // chunk bytes returned so far
  sha256_hash_ctx fileHash;
};

// Length of the first chunk of data (0 for length 0 or less).
long SnapshotsChunker_Cut(const uint8_t* data, long length);
void SnapshotsChunker_Sha256(const void* data, long length, uint8_t out32[32]);
void SnapshotsChunker_Hex(const uint8_t id32[32], char out65[65]);
// 0 for exactly 64 digits of "0123456789abcdef"; -1 otherwise.
int SnapshotsChunker_ParseHex(const char* text, uint8_t out32[32]);

// 0; -1 the file cannot be opened, -2 no memory.
int SnapshotsChunker_Open(SnapshotsChunker* chunker, const char* path);
// 1 with the next chunk; 0 at the end; -1 nothing open, -2 read error, -3 bad cut.
int SnapshotsChunker_Next(SnapshotsChunker* chunker, uint8_t outId32[32], uint32_t* outLength);
// SHA-256 of every byte returned so far (the chunker stays usable).
void SnapshotsChunker_FileHash(const SnapshotsChunker* chunker, uint8_t out32[32]);
void SnapshotsChunker_Close(SnapshotsChunker* chunker);  // safe to call twice
