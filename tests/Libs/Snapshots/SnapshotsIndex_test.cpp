// The snapshot index: its file read back by python3's json, damaged and foreign
// files, a save failing at each step, and scans over a temporary data folder.
#include "Snapshots/SnapshotsIndex.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "File.h"
#include "ShellRun.h"
#include "TestSupport.h"

using ovextest::TempDir;

namespace {

using ovextest::Shell;

void Touch(const char* path, time_t mtime) {
  struct utimbuf t{mtime, mtime};
  utime(path, &t);
}

// Scans to the end with the backup's budgets; the scan's last result.
int ScanAll(SnapshotsIndex* index, json_t* paths, uint64_t limit, json_t** skipped = nullptr) {
  SnapshotsScan scan;
  if (SnapshotsIndex_ScanBegin(index, &scan, paths, nullptr, limit) != 0) return -1;
  int rc;
  while ((rc = SnapshotsIndex_ScanStep(index, &scan, 32, 65536)) == 1) {
  }
  if (skipped) *skipped = json_incref(scan.skipped);
  SnapshotsIndex_ScanEnd(&scan);
  return rc;
}

int g_FailAt = 0;  // 1 write, 2 sync, 3 close, 4 rename
size_t FailWrite(const void* b, size_t s, size_t c, FILE* f) { return g_FailAt == 1 ? 0 : fwrite(b, s, c, f); }
int g_Syncs = 0;
int FailSync(int fd) {
  g_Syncs++;
  return g_FailAt == 2 ? (errno = EIO, -1) : fsync(fd);
}
int FailClose(FILE* f) {
  int rc = fclose(f);
  return g_FailAt == 3 ? -1 : rc;
}
int FailRename(const char* a, const char* b) { return g_FailAt == 4 ? (errno = EXDEV, -1) : rename(a, b); }

}  // namespace

TEST(SnapshotsIndex, ScanSaveLoadRoundTrip) {
  TempDir dir;
  mkdir("data", 0755);
  mkdir("apps", 0755);
  mkdir(SNAPSHOTS_SERVICE_FOLDER, 0755);
  std::string big(100000, 'z');
  for (size_t i = 0; i < big.size(); i++) big[i] = (char)('a' + (i * 7919 % 26));
  ovextest::WriteFile("data/big.bin", big);
  ovextest::WriteFile("data/b.json", "{\"b\":1}");
  ovextest::WriteFile("data/\xc3\xa9t\xc3\xa9.ics", "BEGIN:VCALENDAR");
  ovextest::WriteFile("data/x.key", "secret");
  Touch("data/b.json", 1600000000);
  json_t* paths = json_pack("[s]", "data");

  SnapshotsIndex index;
  SnapshotsIndex_Initialize(&index);
  EXPECT_EQ(1, SnapshotsIndex_Load(&index, SNAPSHOTS_INDEX_FILE, "srvA"));
  ASSERT_EQ(0, ScanAll(&index, paths, 0));
  ASSERT_EQ(3u, index.count);  // x.key is built-in excluded
  SnapshotsIndexEntry* bigEntry = SnapshotsIndex_Find(&index, "data/big.bin", nullptr);
  ASSERT_TRUE(bigEntry);
  EXPECT_EQ(100000u, bigEntry->size);
  EXPECT_GE(bigEntry->chunkCount, 4u);
  uint64_t offset;
  uint32_t size;
  EXPECT_EQ(bigEntry, SnapshotsIndex_FindChunk(&index, bigEntry->chunks[1].id, &offset, &size));
  EXPECT_EQ(bigEntry->chunks[0].size, offset);
  EXPECT_EQ(bigEntry->chunks[1].size, size);
  SnapshotsIndex_Committed(&index, "snap-1", 1700000000000ULL);
  ASSERT_EQ(0, SnapshotsIndex_Save(&index, SNAPSHOTS_INDEX_FILE));
  EXPECT_FALSE(ovextest::FileExists(SNAPSHOTS_INDEX_FILE ".tmp"));

  // python3 json reads it: header first, entries in byte order, sha256 of the files.
  std::string check = Shell(
      "/usr/bin/python3 -c 'import json,sys,hashlib\n"
      "lines=[json.loads(l) for l in open(sys.argv[1],encoding=\"utf-8\")]\n"
      "h=lines[0]; assert list(h)==[\"v\",\"server\",\"last\",\"lastTime\"], h\n"
      "ps=[e[\"p\"] for e in lines[1:]]; assert ps==sorted(ps,key=lambda p:p.encode()), ps\n"
      "for e in lines[1:]:\n"
      "  assert list(e)==[\"p\",\"s\",\"m\",\"md\",\"h\",\"c\",\"k\"], e\n"
      "  assert e[\"h\"]==hashlib.sha256(open(e[\"p\"],\"rb\").read()).hexdigest()\n"
      "  assert sum(c[1] for c in e[\"c\"])==e[\"s\"]\n"
      "print(h[\"server\"], h[\"last\"], h[\"lastTime\"], len(lines)-1)' " SNAPSHOTS_INDEX_FILE);
  EXPECT_EQ("srvA snap-1 1700000000000 3\n", check);

  SnapshotsIndex loaded;
  SnapshotsIndex_Initialize(&loaded);
  ASSERT_EQ(0, SnapshotsIndex_Load(&loaded, SNAPSHOTS_INDEX_FILE, "srvA"));
  EXPECT_STREQ("snap-1", loaded.last);
  EXPECT_EQ(1700000000000ULL, loaded.lastTime);
  ASSERT_EQ(3u, loaded.count);
  SnapshotsIndexEntry* b = SnapshotsIndex_Find(&loaded, "data/b.json", nullptr);
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->committed && b->hashed);
  EXPECT_EQ(1600000000, b->mtime);

  // Touched (same content): rehashed and not committed. Deleted: vanished until
  // the next commit. Too large: skipped and vanished.
  Touch("data/b.json", 1600000500);
  remove("data/\xc3\xa9t\xc3\xa9.ics");
  json_t* skipped = nullptr;
  ASSERT_EQ(0, ScanAll(&loaded, paths, 50000, &skipped));
  EXPECT_EQ(1u, json_array_size(skipped));
  EXPECT_STREQ("data/big.bin", json_string_value(json_array_get(skipped, 0)));
  json_decref(skipped);
  b = SnapshotsIndex_Find(&loaded, "data/b.json", nullptr);
  EXPECT_FALSE(b->committed);
  EXPECT_EQ(1600000500, b->mtime);
  SnapshotsIndexEntry* gone = SnapshotsIndex_Find(&loaded, "data/\xc3\xa9t\xc3\xa9.ics", nullptr);
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->vanished);
  EXPECT_TRUE(SnapshotsIndex_Find(&loaded, "data/big.bin", nullptr)->vanished);
  // A vanished file that comes back with the same stat is committed again at once.
  ASSERT_EQ(0, ScanAll(&loaded, paths, 0));
  EXPECT_FALSE(SnapshotsIndex_Find(&loaded, "data/big.bin", nullptr)->vanished);
  EXPECT_TRUE(SnapshotsIndex_Find(&loaded, "data/big.bin", nullptr)->committed);
  SnapshotsIndex_Committed(&loaded, "snap-2", 1700000001000ULL);
  EXPECT_FALSE(SnapshotsIndex_Find(&loaded, "data/\xc3\xa9t\xc3\xa9.ics", nullptr));
  EXPECT_EQ(2u, loaded.count);

  // Foreign server: hashes stay, nothing committed, no last, no vanished entry.
  json_t* none = json_array();
  ASSERT_EQ(0, ScanAll(&loaded, none, 0));  // everything vanishes
  json_decref(none);
  ASSERT_EQ(0, SnapshotsIndex_Save(&loaded, SNAPSHOTS_INDEX_FILE));
  SnapshotsIndex foreign;
  SnapshotsIndex_Initialize(&foreign);
  ASSERT_EQ(0, SnapshotsIndex_Load(&foreign, SNAPSHOTS_INDEX_FILE, "srvB"));
  EXPECT_STREQ("", foreign.last);
  EXPECT_EQ(0u, foreign.lastTime);
  EXPECT_EQ(0u, foreign.count);
  SnapshotsIndex_Committed(&index, "snap-1", 1);
  ASSERT_EQ(0, SnapshotsIndex_Save(&index, SNAPSHOTS_INDEX_FILE));
  ASSERT_EQ(0, SnapshotsIndex_Load(&foreign, SNAPSHOTS_INDEX_FILE, "srvB"));
  EXPECT_EQ(3u, foreign.count);
  for (size_t i = 0; i < foreign.count; i++) EXPECT_FALSE(foreign.entries[i]->committed);

  SnapshotsIndex_Clear(&index);
  SnapshotsIndex_Clear(&loaded);
  SnapshotsIndex_Clear(&foreign);
  json_decref(paths);
}

TEST(SnapshotsIndex, DamagedFiles) {
  TempDir dir;
  const std::string h(64, 'a');
  const std::string good = "{\"p\":\"a\",\"s\":3,\"m\":1,\"md\":420,\"h\":\"" + h + "\",\"c\":[[\"" + h + "\",3]],\"k\":1}";
  ovextest::WriteFile("index.jsonl", "\n{\"v\":1,\"server\":\"S\",\"last\":\"L\",\"lastTime\":5}\n" + good + "\n" +
                                         "{\"p\":\"b\",\"s\":4,\"m\":1,\"md\":420,\"h\":\"" + h + "\",\"c\":[[\"" + h +
                                         "\",3]],\"k\":1}\n" + "not json\n" +
                                         "{\"p\":\"../c\",\"s\":3,\"m\":1,\"md\":420,\"h\":\"" + h + "\",\"c\":[[\"" +
                                         h + "\",3]],\"k\":1}\n" + "{\"p\":\"d\",\"s\":0,\"m\":1,\"md\":0,\"h\":\"" +
                                         h + "\",\"c\":[],\"k\":0,\"g\":1}");
  // A line of several kilobytes, and a last line without its line feed.
  std::string many;
  for (int i = 0; i < 40; i++) many += std::string(many.empty() ? "" : ",") + "[\"" + h + "\",1]";
  ovextest::WriteFile("index.jsonl", ovextest::ReadFile("index.jsonl") + "\n{\"p\":\"e\",\"s\":40,\"m\":1,\"md\":420,\"h\":\"" +
                                         h + "\",\"c\":[" + many + "],\"k\":0}");
  SnapshotsIndex index;
  SnapshotsIndex_Initialize(&index);
  ASSERT_EQ(0, SnapshotsIndex_Load(&index, "index.jsonl", "S"));
  EXPECT_STREQ("L", index.last);
  ASSERT_EQ(3u, index.count);
  EXPECT_EQ(40u, index.entries[2]->chunkCount);
  EXPECT_TRUE(index.entries[0]->committed);
  EXPECT_STREQ("d", index.entries[1]->path);
  EXPECT_FALSE(index.entries[1]->vanished);  // "g" without "k" is dropped
  ovextest::WriteFile("index.jsonl", "{\"v\":2}\n" + good + "\n");
  EXPECT_EQ(1, SnapshotsIndex_Load(&index, "index.jsonl", "S"));
  EXPECT_EQ(0u, index.count);
  SnapshotsIndex_Clear(&index);
}

TEST(SnapshotsIndex, FailedSaveKeepsOldFile) {
  TempDir dir;
  SnapshotsIndex index;
  SnapshotsIndex_Initialize(&index);
  snprintf(index.server, sizeof(index.server), "S");
  SnapshotsIndexEntry* entry = SnapshotsIndex_Upsert(&index, "a");
  entry->hashed = 1;
  ovextest::WriteFile("index.jsonl", "old");
  FileHooks hooks{};
  hooks.write = FailWrite;
  hooks.sync = FailSync;
  hooks.close = FailClose;
  hooks.rename = FailRename;
  const int expected[] = {-2, -5, -4, -6};
  for (int step = 1; step <= 4; step++) {
    g_FailAt = step;
    File_SetHooks(&hooks);
    EXPECT_EQ(expected[step - 1], SnapshotsIndex_Save(&index, "index.jsonl")) << step;
    File_SetHooks(nullptr);
    EXPECT_EQ("old", ovextest::ReadFile("index.jsonl")) << step;
    EXPECT_FALSE(ovextest::FileExists("index.jsonl.tmp")) << step;
  }
  // A good save syncs the file and then its folder, so the rename is durable.
  g_FailAt = 0;
  g_Syncs = 0;
  File_SetHooks(&hooks);
  EXPECT_EQ(0, SnapshotsIndex_Save(&index, "index.jsonl"));
  File_SetHooks(nullptr);
  EXPECT_EQ(2, g_Syncs);
  EXPECT_EQ(-2, SnapshotsIndex_Save(&index, "missing/index.jsonl"));
  SnapshotsIndex_Clear(&index);
}
