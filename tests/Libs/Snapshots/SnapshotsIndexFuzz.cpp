// The index reader over arbitrary file contents, then a save of what it kept.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "JSON/JSON.h"
#include "Snapshots/SnapshotsIndex.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  JSON_InitializeAllocator();
  static char dir[] = "/tmp/snapshots-index-fuzz-XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = fopen("index.jsonl", "wb");
  if (!f) return 0;
  if (size) fwrite(data, 1, size, f);
  fclose(f);
  SnapshotsIndex index;
  SnapshotsIndex_Initialize(&index);
  SnapshotsIndex_Load(&index, "index.jsonl", "S");
  uint8_t id[32] = {0};
  uint64_t offset;
  uint32_t length;
  if (index.count && index.entries[0]->chunkCount) SnapshotsIndex_FindChunk(&index, index.entries[0]->chunks[0].id, &offset, &length);
  SnapshotsIndex_FindChunk(&index, id, &offset, &length);
  SnapshotsIndex_Save(&index, "saved.jsonl");
  SnapshotsIndex_Clear(&index);
  return 0;
}
