// Scan of a generated data folder of realistic make-up: large files of 1 to 5 MB
// and thousands of small JSON and iCalendar files (about 500 MB by default, or
// the size given). Prints the file system, chunking MB/s of a full scan, the
// rescan of an unchanged folder, the longest scan step with the backup's
// budgets (32 entries, 65536 bytes) and FindChunk's cost per lookup. Then a
// full and a 1 %-changed incremental backup through the snapshot server
// stand-in in this process (the client's transport seam, answers at once): MB/s,
// bytes sent against bytes changed, the longest work call, and the peak heap
// (allocator hooks) against the bound of the job's records. The stand-in's own
// time and memory are left out of the work call and the heap.
#include <malloc.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "CloudSnapshots.h"
#include "Folder.h"
#include "JSON/JSON.h"
#include "Snapshots/SnapshotsIndex.h"
#include "Snapshots/SnapshotsRestore.h"
#include "Snapshots/SnapshotsService.h"
#include "WAllocator.h"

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

// Heap in use through the allocator, and its peak; the stand-in's own work is
// not counted.
size_t g_Heap = 0, g_Peak = 0;
bool g_Server_ = false;
void* s_Alloc(size_t n) {
  void* p = malloc(n);
  if (p && !g_Server_) g_Heap += malloc_usable_size(p);
  if (g_Heap > g_Peak) g_Peak = g_Heap;
  return p;
}
void* s_Realloc(void* p, size_t n) {
  size_t before = p ? malloc_usable_size(p) : 0;
  void* q = realloc(p, n);
  if (q && !g_Server_) g_Heap = g_Heap - before + malloc_usable_size(q);
  if (g_Heap > g_Peak) g_Peak = g_Heap;
  return q;
}
void s_Free(void* p) {
  if (p && !g_Server_) g_Heap -= std::min(g_Heap, malloc_usable_size(p));
  free(p);
}

CloudSnapshots g_Server;
double g_ServerSeconds = 0;  // within the current work call
struct Answer {
  uint32_t id;
  CloudSnapshotsAnswer a;
};
std::vector<Answer> g_Answers;
int s_Send(void*, uint32_t id, const char* name, const json_t* json, const uint8_t* bytes, size_t length,
           int isSigned) {
  CloudSnapshotsRequest r = {"0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3", "c", (uint8_t)isSigned, name, json, bytes, length};
  Answer answer = {id, {}};
  g_Server_ = true;
  double start = Now();
  CloudSnapshots_Handle(&g_Server, &r, &answer.a);
  g_ServerSeconds += Now() - start;
  g_Answers.push_back(answer);
  g_Server_ = false;
  return 0;
}
void s_Name(char* out, size_t size) { snprintf(out, size, "Bench"); }
void s_Network(char out[40]) { out[0] = 0; }
void s_Reboot(uint64_t, int) {}

// One backup to its end: seconds, bytes sent, the longest work call.
Result Backup(SnapshotsService* s, uint64_t* now) {
  Result r{0, 0, 0};
  uint64_t sent = s->client.bytesSent;
  json_t* reply = nullptr;
  SnapshotsService_Call(s, "snapshotNow", nullptr, &reply, *now);
  json_decref(reply);
  double start = Now();
  while (s->job.kind) {
    double t = Now();
    g_ServerSeconds = 0;
    SnapshotsService_Tick(s, *now);
    double step = Now() - t - g_ServerSeconds;  // the device's own share
    if (step > r.longestStep) r.longestStep = step;
    g_Server_ = true;  // the list's own memory is the stand-in's
    std::vector<Answer> answers;
    answers.swap(g_Answers);
    g_Server_ = false;
    for (Answer& a : answers) {
      SnapshotsClient_Answer(a.id, a.a.code, a.a.data, a.a.raw, a.a.rawLength);
      g_Server_ = true;
      CloudSnapshots_FreeAnswer(&a.a);
      g_Server_ = false;
    }
    *now += 20;
  }
  r.seconds = Now() - start;
  r.bytes = s->client.bytesSent - sent;
  return r;
}

void BackupBench(const std::string& folder) {
  const std::string store = folder + "/store";
  Folder_RemoveAll(store.c_str());  // every run starts from an empty server
  if (CloudSnapshots_Open(&g_Server, store.c_str()) != 0) return;
  g_Server.quiet = 1;
  SnapshotsCoreLink link = {s_Name, s_Network, s_Reboot};
  SnapshotsService_SetCoreLink(&link);
  SnapshotsClientTransport transport = {nullptr, s_Send};
  SnapshotsClient_SetTransport(&transport);
  mkdir("apps", 0755);
  mkdir(SNAPSHOTS_SERVICE_FOLDER, 0755);
  unlink(SNAPSHOTS_INDEX_FILE);
  WAllocatorHooks hooks = {s_Alloc, s_Realloc, s_Free};
  WAllocator_SetHooks(&hooks);
  SnapshotsService* s = static_cast<SnapshotsService*>(WAllocator_Calloc(sizeof(SnapshotsService)));
  SnapshotsIndex_Initialize(&s->index);
  SnapshotsClient_Initialize(&s->client);
  s->restore = SnapshotsRestore_New();
  s->interval = 86400;
  json_t* app = json_pack("{s:[s],s:s}", "paths", "data", "server", "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  json_decref(SnapshotsService_Configure(s, app));
  SnapshotsService_Start(s);
  g_SnapshotsService = s;
  uint64_t now = 1000000;
  g_Peak = g_Heap;
  size_t base = g_Heap;
  Result full = Backup(s, &now);
  uint64_t total = 0, chunks = 0;
  for (size_t i = 0; i < s->index.count; i++) {
    total += s->index.entries[i]->size;
    chunks += s->index.entries[i]->chunkCount;
  }
  printf("full backup: %.1f MB in %.2f s = %.1f MB/s, %.1f MB sent, longest work call %.2f ms%s\n", total / 1e6,
         full.seconds, total / 1e6 / full.seconds, full.bytes / 1e6, full.longestStep * 1e3,
         s->lastResult.valid ? "" : " (FAILED)");
  // 1 % of the files change: their first 4 KiB rewritten.
  uint64_t changed = 0;
  for (size_t i = 0; i < s->index.count; i += 100) {
    const char* path = s->index.entries[i]->path;
    FILE* f = fopen(path, "r+b");
    if (!f) continue;
    std::vector<uint8_t> bytes(4096);
    for (uint8_t& b : bytes) b = (uint8_t)(Next() >> 24);
    size_t n = fwrite(bytes.data(), 1, (size_t)std::min<uint64_t>(4096, s->index.entries[i]->size), f);
    fclose(f);
    changed += n;
  }
  sleep(1);  // a new mtime second
  Result incremental = Backup(s, &now);
  printf("incremental backup: %.2f s, %.2f MB sent for %.2f MB changed, longest work call %.2f ms%s\n",
         incremental.seconds, incremental.bytes / 1e6, changed / 1e6, incremental.longestStep * 1e3,
         s->lastResult.valid ? "" : " (FAILED)");
  // The bound: the index (records and chunk references), a put list of every
  // chunk, the chunk buffer and a has batch, with a 2x margin for the allocator.
  size_t bound = 2 * (s->index.count * (sizeof(SnapshotsIndexEntry) + 256) + chunks * sizeof(SnapshotsChunkRef) +
                      chunks * 48 + SNAPSHOTS_CHUNK_MAX + 128 * 64 + 2 * SNAPSHOTS_BATCH_BYTES);
  printf("peak heap %.1f MB, bound %.1f MB%s\n", (g_Peak - base) / 1e6, bound / 1e6,
         g_Peak - base > bound ? "  ** OVER THE BOUND **" : "");
  SnapshotsService_Dispose();
  WAllocator_SetHooks(nullptr);
  SnapshotsClient_SetTransport(nullptr);
  CloudSnapshots_Close(&g_Server);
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
  BackupBench(folder);
  return 0;
}
