// Scan of a generated data folder of realistic make-up: large files of 1 to 5 MB
// and thousands of small JSON and iCalendar files (about 500 MB by default, or
// the size given). Prints the file system, chunking MB/s of a full scan, the
// rescan of an unchanged folder, the longest scan step with the backup's
// budgets (32 entries, 65536 bytes) and FindChunk's cost per lookup.
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "JSON/JSON.h"
#include "Snapshots/SnapshotsIndex.h"

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

uint32_t g_Seed = 12345;
uint32_t Next() {
  g_Seed = g_Seed * 1664525u + 1013904223u;
  return g_Seed;
}

void Generate(const std::string& root, size_t megabytes) {
  mkdir(root.c_str(), 0755);
  mkdir((root + "/big").c_str(), 0755);
  mkdir((root + "/cfg").c_str(), 0755);
  mkdir((root + "/cal").c_str(), 0755);
  size_t budget = megabytes << 20, written = 0;
  std::vector<uint8_t> block(5 << 20);
  for (int i = 0; written < budget * 9 / 10; i++) {
    size_t n = (1u << 20) + Next() % (4u << 20);
    for (size_t k = 0; k < n; k++) block[k] = (uint8_t)(Next() >> 24);
    FILE* f = fopen((root + "/big/f" + std::to_string(i) + ".bin").c_str(), "wb");
    fwrite(block.data(), 1, n, f);
    fclose(f);
    written += n;
  }
  for (int i = 0; i < 3000; i++) {
    std::string dir = root + (i % 2 ? "/cfg/" : "/cal/");
    FILE* f = fopen((dir + std::to_string(i) + (i % 2 ? ".json" : ".ics")).c_str(), "w");
    int lines = 5 + (int)(Next() % 200);
    for (int l = 0; l < lines; l++) fprintf(f, i % 2 ? "{\"key%d\":%u}\n" : "DTSTART:2026%04uT0000Z\n", l, Next() % 9999);
    fclose(f);
  }
}

struct Result {
  double seconds, longestStep;
  uint64_t bytes;
};

Result Scan(SnapshotsIndex* index, json_t* paths) {
  SnapshotsScan scan;
  Result r{0, 0, 0};
  double start = Now();
  if (SnapshotsIndex_ScanBegin(index, &scan, paths, nullptr, 0) != 0) return r;
  for (;;) {
    double t = Now();
    int rc = SnapshotsIndex_ScanStep(index, &scan, 32, 65536);
    double step = Now() - t;
    if (step > r.longestStep) r.longestStep = step;
    if (rc != 1) break;
  }
  SnapshotsIndex_ScanEnd(&scan);
  r.seconds = Now() - start;
  for (size_t i = 0; i < index->count; i++) r.bytes += index->entries[i]->size;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  JSON_InitializeAllocator();
  std::string folder = argc > 1 ? argv[1] : "/tmp/snapshots-bench";
  size_t megabytes = argc > 2 ? (size_t)atol(argv[2]) : 500;
  mkdir(folder.c_str(), 0755);
  if (chdir(folder.c_str()) != 0) return 1;
  struct statfs fs;
  if (statfs(".", &fs) == 0) printf("file system type 0x%lx at %s\n", (unsigned long)fs.f_type, folder.c_str());
  struct stat st;
  if (stat("data", &st) != 0) Generate("data", megabytes);
  json_t* paths = json_pack("[s]", "data");
  SnapshotsIndex index;
  SnapshotsIndex_Initialize(&index);
  Result full = Scan(&index, paths);
  printf("full scan: %zu files, %.1f MB in %.2f s = %.1f MB/s, longest step %.2f ms\n", index.count,
         full.bytes / 1e6, full.seconds, full.bytes / 1e6 / full.seconds, full.longestStep * 1e3);
  Result again = Scan(&index, paths);
  printf("unchanged rescan: %.3f s, longest step %.2f ms\n", again.seconds, again.longestStep * 1e3);
  std::vector<const uint8_t*> ids;
  for (size_t i = 0; i < index.count; i += 7)
    if (index.entries[i]->chunkCount) ids.push_back(index.entries[i]->chunks[index.entries[i]->chunkCount - 1].id);
  uint8_t missing[32] = {0};
  double start = Now();
  uint64_t offset;
  uint32_t size;
  size_t found = 0;
  for (const uint8_t* id : ids) found += SnapshotsIndex_FindChunk(&index, id, &offset, &size) ? 1 : 0;
  double hit = (Now() - start) / (double)(ids.empty() ? 1 : ids.size());
  start = Now();
  SnapshotsIndex_FindChunk(&index, missing, &offset, &size);
  double miss = Now() - start;
  printf("FindChunk: %.1f us per found lookup (%zu of %zu), %.1f us for a missing id\n", hit * 1e6, found,
         ids.size(), miss * 1e6);
  SnapshotsIndex_Clear(&index);
  json_decref(paths);
  return 0;
}
