// The backup and the restore against an in-process snapshot server on the
// client's transport seam: full and incremental backups, server codes and the
// back-off, a restore over edited, deleted and extra files, the resume of a
// restore cut off while committing, and the access record and its hash.
#include "Snapshots/SnapshotsService.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Snapshots/SnapshotsRestore.h"
#include "ShellRun.h"
#include "TestSupport.h"
#include "File.h"
#include "WAllocator.h"

using ovextest::TempDir;

namespace {

std::string Hex(const std::string& bytes) {
  uint8_t digest[32];
  char hex[65];
  SnapshotsChunker_Sha256(bytes.data(), static_cast<long>(bytes.size()), digest);
  SnapshotsChunker_Hex(digest, hex);
  return hex;
}

using ovextest::Shell;

// The server side of the protocol, answering on the next pump.
struct FakeServer {
  struct Pending {
    uint32_t id;
    int code;
    json_t* data;
    std::string raw;
    bool binary;
  };
  std::deque<Pending> queue;
  std::map<std::string, std::string> chunks;
  std::map<std::string, json_t*> snapshots;  // id -> files array
  std::string last;
  bool helloSeen = false;
  bool access = false;
  json_t* session = nullptr;  // path -> entry
  std::map<std::string, std::vector<int>> script;  // request name -> codes to answer in turn
  std::vector<std::string> log;
  size_t puts = 0;
  int counter = 0;

  void Answer(uint32_t id, int code, json_t* data) { queue.push_back({id, code, data, "", false}); }

  int Scripted(const std::string& name) {
    auto it = script.find(name);
    if (it == script.end() || it->second.empty()) return 0;
    int code = it->second.front();
    it->second.erase(it->second.begin());
    return code;
  }

  int Send(uint32_t id, const char* name, const json_t* json, const uint8_t* bytes, size_t length, int isSigned) {
    std::string n = name;
    log.push_back(n);
    if (n == "hello") {
      if (!isSigned) return Answer(id, -10, nullptr), 0;
      helloSeen = true;
    } else if (!helloSeen) {
      Answer(id, -10, nullptr);
      return 0;
    }
    int code = Scripted(n);
    if (code == 1) return 0;  // silence
    if (code != 0) {
      Answer(id, code, nullptr);
      return 0;
    }
    if (n == "hello") {
      bool known = !last.empty() && snapshots.count(last);
      Answer(id, 0, json_pack("{s:s?,s:b,s:b}", "last", last.empty() ? nullptr : last.c_str(), "parentKnown", known,
                              "accessKnown", access));
    } else if (n == "access") {
      access = isSigned && json_is_string(json_object_get(json, "type"));
      Answer(id, access ? 0 : -5, nullptr);
    } else if (n == "begin") {
      if (!access) return Answer(id, -5, nullptr), 0;
      bool full = json_is_true(json_object_get(json, "full"));
      const char* parent = json_string_value(json_object_get(json, "parent"));
      if (!full && (!parent || !snapshots.count(parent))) return Answer(id, -12, nullptr), 0;
      json_decref(session);
      session = json_object();
      if (!full) {
        size_t i;
        json_t* v;
        json_array_foreach(snapshots[parent], i, v) json_object_set(session, json_string_value(json_object_get(v, "path")), v);
      }
      Answer(id, 0, json_pack("{s:s}", "session", "s1"));
    } else if (n == "has") {
      json_t* missing = json_array();
      size_t i;
      json_t* v;
      json_array_foreach(json_object_get(json, "chunks"), i, v) if (!chunks.count(json_string_value(v)))
          json_array_append(missing, v);
      Answer(id, 0, json_pack("{s:o}", "missing", missing));
    } else if (n == "put") {
      std::string b(reinterpret_cast<const char*>(bytes), length);
      chunks[Hex(b)] = b;
      puts++;
      Answer(id, 0, json_pack("{s:s}", "hash", Hex(b).c_str()));
    } else if (n == "files") {
      size_t i;
      json_t* v;
      json_array_foreach(json_object_get(json, "files"), i, v) {
        const char* p = json_string_value(json_object_get(v, "path"));
        json_t* offset = json_object_get(v, "offset");
        json_t* have = json_object_get(session, p);
        if (json_integer_value(offset) > 0 && have) {
          json_array_extend(json_object_get(have, "chunks"), json_object_get(v, "chunks"));
        } else {
          json_t* copy = json_deep_copy(v);
          json_object_del(copy, "offset");
          json_object_del(copy, "more");
          json_object_set_new(session, p, copy);
        }
      }
      Answer(id, 0, nullptr);
    } else if (n == "delete") {
      size_t i;
      json_t* v;
      json_array_foreach(json_object_get(json, "paths"), i, v) json_object_del(session, json_string_value(v));
      Answer(id, 0, nullptr);
    } else if (n == "commit") {
      json_t* files = json_array();
      const char* key;
      json_t* v;
      json_object_foreach(session, key, v) json_array_append(files, v);
      char sid[40];
      snprintf(sid, sizeof(sid), "20261227T170000Z-%04d", ++counter);
      snapshots[sid] = files;
      last = sid;
      Answer(id, 0, json_pack("{s:s,s:I,s:I,s:i,s:i}", "snapshot", sid, "time", (json_int_t)1798390800000LL, "files",
                              (json_int_t)json_array_size(files), "bytes", 0, "newBytes", 0));
    } else if (n == "manifest") {
      const char* sid = json_string_value(json_object_get(json, "snapshot"));
      if (!sid || !snapshots.count(sid)) return Answer(id, -4, nullptr), 0;
      json_t* files = snapshots[sid];
      size_t offset = (size_t)json_integer_value(json_object_get(json, "offset"));
      size_t limit = (size_t)json_integer_value(json_object_get(json, "limit"));
      json_t* page = json_array();
      for (size_t i = offset; i < json_array_size(files) && i < offset + limit; i++)
        json_array_append(page, json_array_get(files, i));
      json_t* data = json_pack("{s:[s],s:[],s:o}", "paths", "d", "exclude", "files", page);
      if (offset + limit < json_array_size(files)) json_object_set_new(data, "next", json_integer(offset + limit));
      Answer(id, 0, data);
    } else if (n == "get") {
      const char* hash = json_string_value(json_object_get(json, "hash"));
      if (!hash || !chunks.count(hash)) return Answer(id, -4, nullptr), 0;
      queue.push_back({id, 0, nullptr, chunks[hash], true});
    }
    return 0;
  }

  void Pump() {
    while (!queue.empty()) {
      Pending p = queue.front();
      queue.pop_front();
      if (p.binary)
        SnapshotsClient_Answer(p.id, 0, nullptr, reinterpret_cast<const uint8_t*>(p.raw.data()), p.raw.size());
      else
        SnapshotsClient_Answer(p.id, p.code, p.data, nullptr, 0);
      json_decref(p.data);
    }
  }

  ~FakeServer() {
    for (auto& s : snapshots) json_decref(s.second);
    json_decref(session);
    for (auto& p : queue) json_decref(p.data);
  }
};

int s_Send(void* user, uint32_t id, const char* name, const json_t* json, const uint8_t* bytes, size_t length,
           int isSigned) {
  return static_cast<FakeServer*>(user)->Send(id, name, json, bytes, length, isSigned);
}

struct Reboot {
  uint64_t delay = 0;
  int reason = 0;
  int count = 0;
} g_reboot;

void s_Name(char* out, size_t size) { snprintf(out, size, "%s", "Lab"); }
void s_Network(char out[40]) { snprintf(out, 40, "%s", "11111111-2222-4333-8444-555555555555"); }
void s_Reboot(uint64_t delay, int reason) {
  g_reboot.delay = delay;
  g_reboot.reason = reason;
  g_reboot.count++;
}

SnapshotsService* NewService(const char* server = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee") {
  SnapshotsService* s = static_cast<SnapshotsService*>(WAllocator_Calloc(sizeof(SnapshotsService)));
  SnapshotsIndex_Initialize(&s->index);
  SnapshotsClient_Initialize(&s->client);
  s->restore = SnapshotsRestore_New();
  s->interval = 86400;
  json_t* app = json_pack("{s:[s],s:[s],s:s}", "paths", "d", "exclude", "*.tmp", "server", server);
  json_t* out = SnapshotsService_Configure(s, app);
  json_decref(out);
  SnapshotsService_Start(s);
  g_SnapshotsService = s;
  return s;
}

void FreeService(SnapshotsService* s) {
  if (g_SnapshotsService == s) SnapshotsService_Dispose();
}

// Runs work calls with answers in between until the job ends (or a limit).
void RunJob(SnapshotsService* s, FakeServer& server, uint64_t& now, int limit = 20000) {
  for (int i = 0; i < limit && s->job.kind; i++) {
    SnapshotsService_Tick(s, now);
    server.Pump();
    now += 10;
  }
}

void Backup(SnapshotsService* s, FakeServer& server, uint64_t& now) {
  json_t* reply = nullptr;
  SnapshotsService_Call(s, "snapshotNow", nullptr, &reply, now);
  json_decref(reply);
  RunJob(s, server, now);
}

std::string Tree(const std::string& root) {
  return Shell("cd " + root + " && find . -type f -exec stat -c '%n %s %Y %a' {} + | LC_ALL=C sort");
}

class SnapshotsServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SnapshotsCoreLink link = {s_Name, s_Network, s_Reboot};
    SnapshotsService_SetCoreLink(&link);
    SnapshotsClientTransport t = {&server, s_Send};
    SnapshotsClient_SetTransport(&t);
    g_reboot = Reboot{};
    mkdir("d", 0755);
    mkdir("d/sub", 0755);
    ovextest::WriteFile("d/a.json", "{\"a\":1}");
    ovextest::WriteFile("d/sub/b.ics", std::string(70000, 'b') + "end");
    std::string big;
    for (uint32_t i = 0; i < 300000; i++) big += static_cast<char>((i * 7919u) % 251u);
    ovextest::WriteFile("d/big.bin", big);
    ovextest::WriteFile("d/x.tmp", "excluded");
  }
  void TearDown() override {
    SnapshotsClient_SetTransport(nullptr);
    SnapshotsService_SetCoreLink(nullptr);
  }
  TempDir dir;
  FakeServer server;
  uint64_t now = 1000000;
};

TEST_F(SnapshotsServiceTest, FullThenIncrementalBackup) {
  SnapshotsService* s = NewService();
  EXPECT_NE(s->nextBackup, 0u);
  json_t* reply = nullptr;
  ASSERT_EQ(SnapshotsService_Call(s, "snapshotNow", nullptr, &reply, now), 0);
  EXPECT_TRUE(json_is_true(json_object_get(reply, "started")));
  json_decref(reply);
  RunJob(s, server, now);
  ASSERT_TRUE(s->lastResult.valid) << s->lastError.text;
  EXPECT_EQ(server.snapshots.size(), 1u);
  json_t* files = server.snapshots[server.last];
  EXPECT_EQ(json_array_size(files), 3u);  // x.tmp excluded
  size_t firstPuts = server.puts;
  EXPECT_GT(firstPuts, 3u);

  // Incremental: one file edited, one removed; only the new chunks travel.
  ovextest::WriteFile("d/a.json", "{\"a\":22}");
  unlink("d/sub/b.ics");
  ASSERT_EQ(SnapshotsService_Call(s, "snapshotNow", nullptr, &reply, now), 0);
  json_decref(reply);
  server.log.clear();
  RunJob(s, server, now);
  ASSERT_TRUE(s->lastResult.valid);
  EXPECT_EQ(server.puts, firstPuts + 1);
  EXPECT_NE(std::find(server.log.begin(), server.log.end(), "delete"), server.log.end());
  files = server.snapshots[server.last];
  ASSERT_EQ(json_array_size(files), 2u);
  reply = nullptr;
  ASSERT_EQ(SnapshotsService_Call(s, "status", nullptr, &reply, now), 0);
  EXPECT_STREQ(json_string_value(json_object_get(json_object_get(reply, "last"), "snapshot")), server.last.c_str());
  EXPECT_STREQ(json_string_value(json_object_get(reply, "state")), "idle");
  json_decref(reply);
  FreeService(s);
}

TEST_F(SnapshotsServiceTest, ServerCodesAndBackoff) {
  SnapshotsService* s = NewService();
  struct Case {
    const char* request;
    std::vector<int> codes;
    int code;
    const char* text;
  } cases[] = {
      {"put", {-7}, -7, "server: over quota"},  // first: the server holds no chunk yet
      {"begin", {-7}, -7, "server: over quota"},
      {"commit", {-9}, -9, "server: session expired"},
      {"has", {-3}, -3, "server: has refused (-3)"},
      {"hello", {-2}, -2, "server: hello refused"},
  };
  uint64_t expected[] = {300000, 600000, 1200000, 2400000, 3600000};
  int n = 0;
  for (const Case& c : cases) {
    server.script.clear();
    server.script[c.request] = c.codes;
    json_t* reply = nullptr;
    ASSERT_EQ(SnapshotsService_Call(s, "snapshotNow", nullptr, &reply, now), 0);
    json_decref(reply);
    s->failures = static_cast<uint32_t>(n);
    RunJob(s, server, now);
    std::string seen;
    for (auto& l : server.log) seen += l + " ";
    server.log.clear();
    EXPECT_EQ(s->lastError.code, c.code) << c.request << ": " << seen;
    EXPECT_STREQ(s->lastError.text, c.text) << c.request;
    EXPECT_EQ(s->nextBackup - now + 10, expected[n]) << c.request;
    n++;
  }
  // A full backup's -12 fails; an incremental one's turns full and succeeds.
  server.script.clear();
  json_t* reply = nullptr;
  Backup(s, server, now);
  ASSERT_TRUE(s->lastResult.valid) << s->lastError.text;
  server.script["begin"] = {-12};
  server.log.clear();
  SnapshotsService_Call(s, "snapshotNow", nullptr, &reply, now);
  json_decref(reply);
  RunJob(s, server, now);
  EXPECT_EQ(std::count(server.log.begin(), server.log.end(), "begin"), 2);
  EXPECT_TRUE(s->lastResult.valid) << s->lastError.text;
  EXPECT_FALSE(s->lastError.set);
  SnapshotsService_OnResponse(s, (uint32_t)(s->generation - 1) << 24 | (8u << 20), -9, nullptr, nullptr, 0);
  EXPECT_FALSE(s->lastError.set);
  FreeService(s);
}

TEST_F(SnapshotsServiceTest, RestoreBringsTheTreeBack) {
  SnapshotsService* s = NewService();
  json_t* reply = nullptr;
  Backup(s, server, now);
  ASSERT_TRUE(s->lastResult.valid);
  std::string before = Tree(dir.path() + "/d");

  ovextest::WriteFile("d/a.json", "{\"a\":\"edited\"}");
  unlink("d/big.bin");
  ovextest::WriteFile("d/extra.json", "{}");
  chmod("d/sub/b.ics", 04755);  // a mode the restore puts back
  size_t putsBefore = server.puts;
  json_t* request = json_pack("{s:s,s:b}", "snapshot", server.last.c_str(), "restart", 1);
  ASSERT_EQ(SnapshotsService_Call(s, "restore", request, &reply, now), 0);
  json_decref(request);
  json_decref(reply);
  RunJob(s, server, now);
  reply = nullptr;
  ASSERT_EQ(SnapshotsService_Call(s, "restoreStatus", nullptr, &reply, now), 0);
  EXPECT_STREQ(json_string_value(json_object_get(reply, "state")), "done")
      << json_dumps(reply, JSON_COMPACT);
  json_t* counts = json_object_get(reply, "files");
  EXPECT_EQ(json_integer_value(json_object_get(counts, "total")), 3);
  EXPECT_EQ(json_integer_value(json_object_get(counts, "deleted")), 1);
  EXPECT_GT(json_integer_value(json_object_get(json_object_get(reply, "bytes"), "fetched")), 0);
  EXPECT_TRUE(json_is_integer(json_object_get(reply, "restartAt")));
  json_decref(reply);
  EXPECT_EQ(server.puts, putsBefore);
  EXPECT_EQ(Tree(dir.path() + "/d"), before);
  EXPECT_TRUE(ovextest::FileExists("d/x.tmp"));  // excluded: never touched
  EXPECT_FALSE(ovextest::FileExists(SNAPSHOTS_RESTORE_AREA));
  EXPECT_EQ(g_reboot.count, 1);
  EXPECT_EQ(g_reboot.delay, 5000u);
  EXPECT_EQ(g_reboot.reason, 4);

  // All unchanged now: nothing is fetched.
  request = json_pack("{s:s}", "snapshot", server.last.c_str());
  ASSERT_EQ(SnapshotsService_Call(s, "restore", request, &reply, now), 0);
  json_decref(request);
  json_decref(reply);
  server.log.clear();
  RunJob(s, server, now);
  EXPECT_EQ(std::count(server.log.begin(), server.log.end(), "get"), 0);
  EXPECT_STREQ(s->restore->state, "done");
  EXPECT_EQ(Tree(dir.path() + "/d"), before);
  FreeService(s);
}

TEST_F(SnapshotsServiceTest, RestoreRefusalsAndResumeAfterCut) {
  SnapshotsService* s = NewService();
  json_t* reply = nullptr;
  Backup(s, server, now);
  ASSERT_TRUE(s->lastResult.valid);
  std::string before = Tree(dir.path() + "/d");
  struct Refusal {
    const char* request;
    int code;
  } refusals[] = {
      {"{\"snapshot\":\"20261227t170000z-1\"}", -1},
      {"{\"snapshot\":\"2026122717\"}", -1},
      {"{\"snapshot\":\"20261227T170000Z-0001\",\"path\":5}", -1},
      {"{\"snapshot\":\"20261227T170000Z-0001\",\"restart\":\"yes\"}", -1},
      {"{\"snapshot\":\"20261227T170000Z-0001\",\"path\":\"e/x\"}", -4},
      {"{\"snapshot\":\"20261227T170000Z-0001\",\"path\":\"d/x.tmp\"}", -4},
  };
  for (const Refusal& r : refusals) {
    json_t* request = json_loads(r.request, 0, nullptr);
    reply = nullptr;
    EXPECT_EQ(SnapshotsService_Call(s, "restore", request, &reply, now), r.code) << r.request;
    json_decref(request);
    json_decref(reply);
  }
  // An unknown snapshot fails after the hello, untouched.
  json_t* request = json_pack("{s:s}", "snapshot", "20991231T000000Z-9999");
  ASSERT_EQ(SnapshotsService_Call(s, "restore", request, &reply, now), 0);
  json_decref(request);
  json_decref(reply);
  RunJob(s, server, now);
  EXPECT_STREQ(s->restore->state, "failed");
  EXPECT_EQ(s->restore->errorCode, -4);

  // Cut off while committing: the next start finishes it without the server.
  ovextest::WriteFile("d/a.json", "{\"a\":\"edited again\"}");
  unlink("d/big.bin");
  request = json_pack("{s:s}", "snapshot", server.last.c_str());
  ASSERT_EQ(SnapshotsService_Call(s, "restore", request, &reply, now), 0);
  json_decref(request);
  json_decref(reply);
  for (int i = 0; i < 20000 && s->job.state != 13; i++) {
    SnapshotsService_Tick(s, now);
    server.Pump();
  }
  ASSERT_EQ(s->job.state, 13);
  SnapshotsService_Tick(s, now);  // one commit step, then the power goes
  SnapshotsRestore_Cleanup(s, 0);
  s->job.kind = 0;
  FreeService(s);
  SnapshotsClient_SetTransport(nullptr);  // no server from here on
  s = NewService();
  EXPECT_EQ(s->job.kind, SnapshotsJob_Restore);
  EXPECT_EQ(s->job.state, 13);
  RunJob(s, server, now);
  EXPECT_STREQ(s->restore->state, "done");
  EXPECT_EQ(Tree(dir.path() + "/d"), before);
  FreeService(s);

  // Cut off while staging: the area is discarded at the next start.
  mkdir(SNAPSHOTS_RESTORE_AREA, 0755);
  ovextest::WriteFile(SNAPSHOTS_RESTORE_JOURNAL, "{\"phase\":\"stage\"}");
  s = NewService();
  EXPECT_EQ(s->job.kind, 0);
  EXPECT_FALSE(ovextest::FileExists(SNAPSHOTS_RESTORE_AREA));
  FreeService(s);
}

std::vector<std::string> g_steps;

int s_LogSync(int fd) {
  char link[64], target[512];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof(target) - 1);
  g_steps.push_back("sync " + std::string(target, n > 0 ? (size_t)n : 0));
  return fsync(fd);
}
int s_LogRename(const char* from, const char* to) {
  g_steps.push_back(std::string("rename ") + to);
  return rename(from, to);
}
int s_LogRemove(const char* path) {
  g_steps.push_back(std::string("remove ") + path);
  return remove(path);
}

// The commit's renames and the mirror's removals reach the disk (their folder is
// synced) before the journal goes, so a power cut cannot undo part of a restore
// with nothing left to finish it. A folder the restore makes again is synced in
// its parent too.
TEST_F(SnapshotsServiceTest, RestoreSyncsTouchedFoldersBeforeTheJournalGoes) {
  SnapshotsService* s = NewService();
  Backup(s, server, now);
  ASSERT_TRUE(s->lastResult.valid);
  char cwd[512];
  ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
  struct Case {
    const char* name;
    bool removeFolder;     // d/sub goes whole, else a file in it is edited and one added
    std::vector<const char*> mustSync;  // below the test folder
  };
  for (const Case& c : {Case{"edited", false, {"/d/sub"}}, Case{"folder removed", true, {"/d/sub", "/d"}}}) {
    SCOPED_TRACE(c.name);
    if (c.removeFolder) {
      ASSERT_EQ(Shell("rm -r d/sub && echo ok"), "ok\n");
    } else {
      ovextest::WriteFile("d/sub/b.ics", "edited");
      ovextest::WriteFile("d/sub/extra.json", "{}");
    }
    json_t* request = json_pack("{s:s}", "snapshot", server.last.c_str());
    json_t* reply = nullptr;
    ASSERT_EQ(SnapshotsService_Call(s, "restore", request, &reply, now), 0);
    json_decref(request);
    json_decref(reply);
    FileHooks hooks = {};
    hooks.sync = s_LogSync;
    hooks.rename = s_LogRename;
    hooks.remove = s_LogRemove;
    g_steps.clear();
    File_SetHooks(&hooks);
    RunJob(s, server, now);
    File_SetHooks(nullptr);
    EXPECT_STREQ(s->restore->state, "done");
    EXPECT_EQ(ovextest::ReadFile("d/sub/b.ics"), std::string(70000, 'b') + "end");
    std::string all;
    for (auto& step : g_steps) all += step + "\n";
    for (const char* below : c.mustSync) {
      const std::string folder = std::string(cwd) + below;
      size_t lastChange = 0, journal = 0, synced = 0;
      for (size_t i = 0; i < g_steps.size(); i++) {
        const std::string& step = g_steps[i];
        if (step.rfind("rename d/sub/", 0) == 0 || step.rfind("remove d/sub/", 0) == 0) lastChange = i;
        if (step.find("restore/restore.json") != std::string::npos && step.rfind("remove ", 0) == 0) journal = i;
        if (step == "sync " + folder && i > lastChange) synced = i;
      }
      ASSERT_GT(lastChange, 0u) << all;
      ASSERT_GT(journal, lastChange);
      EXPECT_GT(synced, lastChange) << below << "\n" << all;
      EXPECT_LT(synced, journal) << below;
    }
  }
  FreeService(s);
}

TEST(SnapshotsAccess, HashMatchesPythonAndNameCutsAtCharacter) {
  char text[300];
  // 127 ASCII bytes then a two-byte character: a cut at 128 keeps 127.
  memset(text, 'n', 127);
  strcpy(text + 127, "\xc3\xa9xyz");
  SnapshotsService_CutUtf8(text, 128);
  EXPECT_EQ(strlen(text), 127u);
  strcpy(text, "ab\xc3\xa9");
  SnapshotsService_CutUtf8(text, 4);
  EXPECT_STREQ(text, "ab\xc3\xa9");

  json_t* record = json_loads(
      "{\"type\":\"TZQ05\",\"name\":\"K\xc3\xbc" "che \\\"1\\\"\",\"network\":\"\",\"owners\":[{\"id\":\"x\",\"mailHash\":\"y\"}],"
      "\"shares\":[]}",
      0, nullptr);
  ASSERT_TRUE(record);
  char hash[65];
  ASSERT_EQ(SnapshotsService_JSONHash(record, hash), 0);
  char* dumped = json_dumps(record, JSON_COMPACT);
  TempDir dir;
  ovextest::WriteFile("r.json", dumped);
  free(dumped);
  std::string py = Shell(
      "/usr/bin/python3 -c 'import json,hashlib;o=json.load(open(\"r.json\",encoding=\"utf-8\"));"
      "print(hashlib.sha256(json.dumps(o,separators=(\",\",\":\"),sort_keys=True,ensure_ascii=False)"
      ".encode()).hexdigest(),end=\"\")'");
  EXPECT_EQ(py, hash);
  json_decref(record);
}

}  // namespace
