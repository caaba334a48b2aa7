// The snapshot server stand-in in the test process, on the client's transport
// seam and an injected clock: its own rules (signed hello per encrypted
// child, put hashes, paging), and the backup and the restore against it:
// full then incremental, the server's codes, a 450-chunk file, a re-hello
// after a new encryption, late answers and a change of server.
#include "CloudSnapshots.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "File.h"
#include "Snapshots/SnapshotsRestore.h"
#include "Snapshots/SnapshotsService.h"
#include "ShellRun.h"
#include "TestSupport.h"
#include "WAllocator.h"

using ovextest::TempDir;

namespace {

constexpr const char* kDevice = "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3";
constexpr const char* kServerA = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
constexpr const char* kServerB = "bbbbbbbb-cccc-4ddd-8eee-ffffffffffff";

uint64_t g_wall = 1798390800000ull;
uint64_t s_Wall() { return g_wall; }

using ovextest::Shell;

// One stand-in on a store; the seam hands requests to the server of the
// configured id, and answers come back on the next pump.
struct Server {
  CloudSnapshots s;
  explicit Server(const std::string& store) {
    EXPECT_EQ(CloudSnapshots_Open(&s, store.c_str()), 0);
    s.quiet = 1;
    s.WallMs = s_Wall;
  }
  ~Server() { CloudSnapshots_Close(&s); }
};

struct Link {
  Server* a = nullptr;
  Server* b = nullptr;
  std::string channel = "child-1";
  struct Pending {
    uint32_t id;
    CloudSnapshotsAnswer answer;
  };
  std::deque<Pending> queue;
  std::vector<std::string> log;
  std::vector<std::string> files;  // the "files" bodies
  bool hold = false;               // answers wait until released

  Server* Current() {
    SnapshotsService* s = g_SnapshotsService;
    return s && strcmp(s->client.server, kServerB) == 0 ? b : a;
  }
  int Send(uint32_t id, const char* name, const json_t* json, const uint8_t* bytes, size_t length, int isSigned) {
    log.push_back(name);
    if (strcmp(name, "files") == 0) {
      char* text = json_dumps(json, JSON_COMPACT);
      files.push_back(text ? text : "");
      free(text);
    }
    CloudSnapshotsRequest r = {kDevice, channel.c_str(), (uint8_t)(isSigned ? 1 : 0), name, json, bytes, length};
    Pending p = {id, {}};
    CloudSnapshots_Handle(&Current()->s, &r, &p.answer);
    if (p.answer.silent) return 0;
    queue.push_back(p);
    return 0;
  }
  void Pump() {
    while (!hold && !queue.empty()) {
      Pending p = queue.front();
      queue.pop_front();
      SnapshotsClient_Answer(p.id, p.answer.code, p.answer.data, p.answer.raw, p.answer.rawLength);
      CloudSnapshots_FreeAnswer(&p.answer);
    }
  }
  void Drop() {
    for (Pending& p : queue) CloudSnapshots_FreeAnswer(&p.answer);
    queue.clear();
  }
  size_t Count(const char* name) const { return (size_t)std::count(log.begin(), log.end(), name); }
};

int s_Send(void* user, uint32_t id, const char* name, const json_t* json, const uint8_t* bytes, size_t length,
           int isSigned) {
  return static_cast<Link*>(user)->Send(id, name, json, bytes, length, isSigned);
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

std::string Tree(const std::string& root) {
  // Stored times are whole seconds.
  return Shell("cd " + root + " && find . -type f -printf '%P %s %T@ %m\\n' | sed 's/\\.[0-9]* / /' | LC_ALL=C sort");
}

std::string Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = (char)(rng() & 0xff);
  return out;
}

class CloudSnapshotsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SnapshotsCoreLink core = {s_Name, s_Network, s_Reboot};
    SnapshotsService_SetCoreLink(&core);
    link_.a = &a_;
    link_.b = &b_;
    SnapshotsClientTransport t = {&link_, s_Send};
    SnapshotsClient_SetTransport(&t);
    g_reboot = Reboot{};
    ASSERT_EQ(system("mkdir -p " SNAPSHOTS_SERVICE_FOLDER), 0);  // the registry makes it
    mkdir("d", 0755);
    mkdir("d/sub", 0755);
    ovextest::WriteFile("d/a.json", "{\"a\":1}");
    ovextest::WriteFile("d/sub/b.ics", "BEGIN:VCALENDAR\r\n" + std::string(40000, 'x') + "END:VCALENDAR\r\n");
    ovextest::WriteFile("d/big.bin", Random(300000, 1));
  }
  void TearDown() override {
    if (g_SnapshotsService) SnapshotsService_Dispose();
    link_.Drop();
    SnapshotsClient_SetTransport(nullptr);
    SnapshotsService_SetCoreLink(nullptr);
  }
  SnapshotsService* NewService(const char* server = kServerA) {
    SnapshotsService* s = static_cast<SnapshotsService*>(WAllocator_Calloc(sizeof(SnapshotsService)));
    SnapshotsIndex_Initialize(&s->index);
    SnapshotsClient_Initialize(&s->client);
    s->restore = SnapshotsRestore_New();
    s->interval = 86400;
    Configure(s, server);
    SnapshotsService_Start(s);
    g_SnapshotsService = s;
    return s;
  }
  void Configure(SnapshotsService* s, const char* server) {
    json_t* app = json_pack("{s:[s],s:[s],s:s}", "paths", "d", "exclude", "*.tmp", "server", server);
    json_decref(SnapshotsService_Configure(s, app));  // the slot takes the object and answers it normalised
  }
  void Run(SnapshotsService* s, uint64_t step = 10, int limit = 40000) {
    for (int i = 0; i < limit && s->job.kind; i++) {
      SnapshotsService_Tick(s, now_);
      link_.Pump();
      now_ += step;
    }
  }
  void Backup(SnapshotsService* s, uint64_t step = 10) {
    json_t* reply = nullptr;
    SnapshotsService_Call(s, "snapshotNow", nullptr, &reply, now_);
    json_decref(reply);
    Run(s, step);
  }
  void Restore(SnapshotsService* s, const std::string& request) {
    json_t* body = json_loads(request.c_str(), 0, nullptr);
    json_t* reply = nullptr;
    ASSERT_EQ(SnapshotsService_Call(s, "restore", body, &reply, now_), 0) << request;
    json_decref(body);
    json_decref(reply);
    Run(s);
  }
  // A new service that has begun restoring the snapshot (a forked child's; it _exits 4 on a refusal).
  SnapshotsService* StartRestore(const std::string& id) {
    SnapshotsService* c = NewService();
    json_t* body = json_pack("{s:s}", "snapshot", id.c_str());
    json_t* reply = nullptr;
    if (SnapshotsService_Call(c, "restore", body, &reply, now_) != 0) _exit(4);
    json_decref(body);
    json_decref(reply);
    return c;
  }
  // The device's last snapshot record on a server.
  json_t* Snapshot(Server& server) {
    std::string folder = std::string(server.s.store) + "/devices/" + kDevice;
    std::string last = ovextest::ReadFile(folder + "/last");
    return json_load_file((folder + "/snapshots/" + last + ".json").c_str(), 0, nullptr);
  }

  TempDir dir_;
  Server a_{dir_.path() + "/storeA"};
  Server b_{dir_.path() + "/storeB"};
  Link link_;
  uint64_t now_ = 1000000;
};

// The server's own rules, request by request.
TEST_F(CloudSnapshotsTest, SignedHelloPerChildAndRequestChecks) {
  struct Step {
    const char* channel;
    uint8_t isSigned;
    const char* name;
    const char* json;  // NULL: a binary body "chunk"
    int code;
  } steps[] = {
      {"c1", 0, "has", "{\"chunks\":[]}", -10},  // nothing before a hello
      {"c1", 0, "hello", "{\"last\":null}", -10},  // an unsigned hello is none
      {"c1", 1, "hello", "{\"last\":null}", 0},
      {"c1", 0, "has", "{\"chunks\":[]}", 0},
      {"c2", 0, "has", "{\"chunks\":[]}", -10},  // a new encrypted child wants its own hello
      {"", 0, "has", "{\"chunks\":[]}", -10},    // so does plain text
      {"c2", 1, "hello", "{\"last\":null}", 0},
      {"c2", 0, "access", "{\"type\":\"TZQ05\",\"owners\":[]}", -10},  // unsigned
      {"c2", 0, "begin", "{\"parent\":null,\"full\":true,\"paths\":[\"d\"],\"exclude\":[]}", -5},
      {"c2", 1, "access", "{\"type\":\"TZQ05\",\"owners\":[]}", 0},
      {"c2", 0, "begin", "{\"parent\":\"20261227T170000Z-0009\",\"full\":false,\"paths\":[],\"exclude\":[]}", -12},
      {"c2", 0, "has", "{\"chunks\":[\"ABC\"]}", -3},
      {"c2", 0, "put", nullptr, 0},
      {"c2", 0, "files", "{\"session\":\"nope\",\"files\":[]}", -9},
      {"c2", 0, "manifest", "{\"snapshot\":\"20261227T170000Z-0009\",\"offset\":0,\"limit\":100}", -4},
      {"c2", 0, "frobnicate", "{}", -2},
  };
  const uint8_t chunk[] = "chunk";
  for (const Step& step : steps) {
    json_t* json = step.json ? json_loads(step.json, 0, nullptr) : nullptr;
    CloudSnapshotsRequest r = {kDevice, step.channel, step.isSigned, step.name, json, chunk, 5};
    CloudSnapshotsAnswer answer;
    CloudSnapshots_Handle(&a_.s, &r, &answer);
    EXPECT_EQ(answer.code, step.code) << step.channel << " " << step.name << " " << (step.json ? step.json : "");
    if (!step.json) {  // the put's hash is the SHA-256 of its bytes, as sha256sum computes it
      EXPECT_STREQ(json_string_value(json_object_get(answer.data, "hash")),
                   Shell("printf chunk | sha256sum | cut -c1-64 | tr -d '\\n'").c_str());
    }
    CloudSnapshots_FreeAnswer(&answer);
    json_decref(json);
  }
  // Fault specs.
  const char* bad[] = {"put", "put:", ":-5", "put:5", "put:-5:x", "put:loud", "averyveryverylongname:-5"};
  for (const char* spec : bad) EXPECT_EQ(CloudSnapshots_AddFault(&a_.s, spec), -1) << spec;
  EXPECT_EQ(CloudSnapshots_AddFault(&a_.s, "put:hash:2:1"), 0);
  EXPECT_EQ(a_.s.faults[0].skip, 1u);
  EXPECT_EQ(a_.s.faults[0].count, 2u);
}

TEST_F(CloudSnapshotsTest, FullIncrementalAndRestore) {
  SnapshotsService* s = NewService();
  Backup(s);
  ASSERT_TRUE(s->lastResult.valid) << s->lastError.text;
  json_t* first = Snapshot(a_);
  ASSERT_TRUE(first);
  EXPECT_EQ(json_array_size(json_object_get(first, "files")), 3u);
  EXPECT_STREQ(json_string_value(json_object_get(first, "snapshot")), s->lastResult.snapshot);
  // Every stored chunk is named by its SHA-256.
  std::istringstream sums(Shell(std::string("cd ") + a_.s.store + "/chunks && find . -type f | xargs sha256sum"));
  size_t chunks = 0;
  std::string sum, name;
  while (sums >> sum >> name) {
    chunks++;
    EXPECT_EQ(name.substr(name.size() - 64), sum);
  }
  EXPECT_EQ(chunks, link_.Count("put"));
  json_decref(first);

  // Incremental: an edit and a removal; one new chunk travels.
  std::string before = Tree(dir_.path() + "/d");
  size_t puts = link_.Count("put");
  ovextest::WriteFile("d/a.json", "{\"a\":22}");
  unlink("d/sub/b.ics");
  g_wall += 60000;
  Backup(s);
  ASSERT_TRUE(s->lastResult.valid) << s->lastError.text;
  EXPECT_EQ(link_.Count("put"), puts + 1);
  EXPECT_EQ(link_.Count("delete"), 1u);
  json_t* second = Snapshot(a_);
  EXPECT_EQ(json_array_size(json_object_get(second, "files")), 2u);
  std::string secondId = json_string_value(json_object_get(second, "snapshot"));
  json_decref(second);

  // Back to the first snapshot: the removed file returns, the edit is undone.
  ASSERT_EQ(link_.Count("commit"), 2u);
  std::string firstId;
  {
    std::string list = Shell(std::string("ls ") + a_.s.store + "/devices/" + kDevice + "/snapshots | sort | head -1");
    firstId = list.substr(0, list.find(".json"));
  }
  ASSERT_NE(firstId, secondId);
  Restore(s, "{\"snapshot\":\"" + firstId + "\",\"restart\":true}");
  EXPECT_STREQ(s->restore->state, "done") << s->restore->errorText;
  EXPECT_EQ(Tree(dir_.path() + "/d"), before);
  EXPECT_EQ(g_reboot.count, 1);
  EXPECT_EQ(g_reboot.reason, 4);
}

// Each fault the stand-in can answer with, and what the backup makes of it.
TEST_F(CloudSnapshotsTest, ServerCodes) {
  struct Case {
    const char* fault;
    bool incremental;  // after a good first backup
    bool ok;
    int code;
    const char* text;
  } cases[] = {
      {"begin:-5:1", false, true, 0, ""},  // the access record again, then "begin" again
      {"begin:-5:2", false, false, -5, "server: begin refused (-5)"},
      {"begin:-12:1", true, true, 0, ""},  // the incremental turns full
      {"begin:-12:2", true, false, -12, "server: begin refused (-12)"},
      {"begin:-7", false, false, -7, "server: over quota"},
      {"put:-7", false, false, -7, "server: over quota"},
      {"put:hash:1", false, true, 0, ""},
      {"put:hash:0", false, false, -1000, "put failed repeatedly"},
      {"has:-10:1", false, true, 0, ""},
      {"files:-10:2", false, false, -10, "server: files refused (-10) "},
      {"commit:-6:1", false, true, 0, ""},
      {"commit:-6:0", false, false, -6, "server: missing chunks"},
      {"commit:-9", false, false, -9, "server: session expired"},
      {"hello:-12", false, false, -12, "server: hello refused"},
      {"access:-5", false, false, -5, "server: access refused"},
      {"commit:silent", false, false, -1000, "no answer from the server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    std::string store = dir_.path() + "/store-" + std::to_string(&c - cases);
    Server fresh(store);
    link_.a = &fresh;
    SnapshotsService* s = NewService();
    if (c.incremental) {
      Backup(s);
      ASSERT_TRUE(s->lastResult.valid);
      ovextest::WriteFile("d/a.json", "{\"a\":333}");
    }
    ASSERT_EQ(CloudSnapshots_AddFault(&fresh.s, c.fault), 0);
    link_.log.clear();
    s->lastResult.valid = 0;
    Backup(s, 1000);
    EXPECT_EQ(s->lastResult.valid != 0, c.ok) << s->lastError.text;
    if (!c.ok) {
      EXPECT_EQ(s->lastError.code, c.code);
      EXPECT_STREQ(s->lastError.text, c.text);
    }
    if (std::string(c.fault) == "commit:-6:1") {
      EXPECT_EQ(link_.Count("commit"), 2u);
    }
    if (std::string(c.fault) == "begin:-12:1") {
      EXPECT_EQ(link_.Count("begin"), 2u);
    }
    SnapshotsService_Dispose();
    link_.Drop();
    link_.a = &a_;
    unlink("apps/" SNAPSHOTS_SERVICE_UUID "/index.jsonl");
  }
}

// A file of 450 chunks travels as three entries (0, 200, 400) and comes back
// alone through a restore of its path; a new encryption mid-job costs one
// re-hello.
TEST_F(CloudSnapshotsTest, LargeFileReHelloAndPathRestore) {
  // Random bytes cut to end at the chunker's 450th cut.
  std::string large = Random(450 * 16384, 7);
  size_t end = 0;
  for (int n = 0; n < 450; n++)
    end += (size_t)SnapshotsChunker_Cut(reinterpret_cast<const uint8_t*>(large.data()) + end, (long)(large.size() - end));
  large.resize(end);
  ovextest::WriteFile("d/large.bin", large);
  SnapshotsService* s = NewService();
  int reEncrypted = 0;
  for (int i = 0; i < 200000 && (s->job.kind || i == 0); i++) {
    if (i == 0) {
      json_t* reply = nullptr;
      SnapshotsService_Call(s, "snapshotNow", nullptr, &reply, now_);
      json_decref(reply);
    }
    SnapshotsService_Tick(s, now_);
    link_.Pump();
    now_ += 10;
    if (!reEncrypted && link_.Count("put") == 20) {  // the session is encrypted anew
      reEncrypted = 1;
      link_.channel = "child-2";
      SnapshotsClient_SessionEvent(&s->client, 2, nullptr);
    }
  }
  ASSERT_TRUE(s->lastResult.valid) << s->lastError.text;
  EXPECT_EQ(link_.Count("hello"), 2u);
  json_t* snap = Snapshot(a_);
  size_t chunks = 0;
  size_t i;
  json_t* e;
  json_array_foreach(json_object_get(snap, "files"), i, e) if (strcmp(json_string_value(json_object_get(e, "path")),
                                                                     "d/large.bin") == 0) chunks =
      json_array_size(json_object_get(e, "chunks"));
  json_decref(snap);
  ASSERT_EQ(chunks, 450u);
  std::vector<std::string> offsets;
  for (const std::string& body : link_.files) {
    json_t* b = json_loads(body.c_str(), 0, nullptr);
    json_array_foreach(json_object_get(b, "files"), i, e) {
      if (strcmp(json_string_value(json_object_get(e, "path")), "d/large.bin") != 0) continue;
      json_t* offset = json_object_get(e, "offset");
      json_t* more = json_object_get(e, "more");
      offsets.push_back(std::to_string(json_integer_value(offset)) + (json_is_true(more) ? "+" : "") + "/" +
                        std::to_string(json_array_size(json_object_get(e, "chunks"))));
    }
    json_decref(b);
  }
  ASSERT_EQ(offsets.size(), 3u);
  EXPECT_EQ(offsets[0], "0+/200");
  EXPECT_EQ(offsets[1], "200+/200");
  EXPECT_EQ(offsets[2], "400/" + std::to_string(chunks - 400));

  // The large file and another go; only the large file's path is restored.
  std::string id = s->lastResult.snapshot;
  unlink("d/large.bin");
  unlink("d/a.json");
  link_.log.clear();
  Restore(s, "{\"snapshot\":\"" + id + "\",\"path\":\"d/large.bin\"}");
  EXPECT_STREQ(s->restore->state, "done") << s->restore->errorText;
  EXPECT_EQ(ovextest::ReadFile("d/large.bin"), large);
  EXPECT_FALSE(ovextest::FileExists("d/a.json"));
  EXPECT_EQ(link_.Count("get"), chunks);  // the local copy was gone
}

// Answers that come after their job ended change nothing; a change of server
// during a backup ends it without a failure, and the next backup on the other
// server is full.
TEST_F(CloudSnapshotsTest, LateAnswersAndAChangeOfServer) {
  SnapshotsService* s = NewService();
  ASSERT_EQ(CloudSnapshots_AddFault(&a_.s, "commit:-9"), 0);
  link_.hold = true;
  json_t* reply = nullptr;
  SnapshotsService_Call(s, "snapshotNow", nullptr, &reply, now_);
  json_decref(reply);
  for (int i = 0; i < 40000 && link_.Count("commit") == 0; i++) {
    SnapshotsService_Tick(s, now_);
    now_ += 10;
    link_.hold = link_.Count("commit") > 0;
    link_.Pump();
  }
  ASSERT_EQ(link_.queue.size(), 1u);  // the commit's -9, held
  // The job is cut off (the service stops and starts again); then the answer comes.
  SnapshotsService_Stop(s);
  SnapshotsService_Start(s);
  link_.hold = false;
  link_.Pump();
  EXPECT_FALSE(s->lastError.set);
  EXPECT_EQ(s->job.kind, 0);

  Backup(s);
  ASSERT_TRUE(s->lastResult.valid) << s->lastError.text;
  ovextest::WriteFile("d/a.json", "{\"a\":444}");
  reply = nullptr;
  SnapshotsService_Call(s, "snapshotNow", nullptr, &reply, now_);
  json_decref(reply);
  for (int i = 0; i < 40000 && link_.Count("put") == 0; i++) {
    SnapshotsService_Tick(s, now_);
    link_.Pump();
    now_ += 10;
  }
  ASSERT_EQ(s->job.kind, SnapshotsJob_Backup);
  Configure(s, kServerB);
  EXPECT_EQ(s->job.kind, 0);
  EXPECT_FALSE(s->lastError.set);
  link_.Pump();
  link_.log.clear();
  s->lastResult.valid = 0;
  Backup(s);
  std::string seen;
  for (const std::string& l : link_.log) seen += l + " ";
  ASSERT_TRUE(s->lastResult.valid) << s->lastError.text << ": " << seen;
  json_t* onB = Snapshot(b_);
  EXPECT_EQ(json_array_size(json_object_get(onB, "files")), 3u);
  json_decref(onB);
  EXPECT_EQ(link_.Count("access"), 1u);  // the other server learns the access record
}

// Power cuts: a forked child runs the restore and _exits at its n-th file step
// (open, write, flush, sync, close, rename, remove), then a fresh service
// starts on what the disk holds. Before the commit the data folder is as it
// was and the restore area is gone; from the commit on the next start finishes
// it and the tree equals the snapshot.
//
// In the second variant the cut also loses what a power cut loses of the
// folders: every rename and removal that no later fsync of the folder holding
// its new name covered is undone in the child before it exits (a file put back
// under its old name, a replaced or removed file or link relinked from a hard
// link kept beforehand, a removed folder made again), newest first; one whose
// folder is gone by then stays done, and a moved entry whose old folder is gone
// is lost. The same outcomes hold, and a cut after the restore ended (and after
// the next sync of the service folder) is one more trial.
//
// In the third the process dies at the step instead (the page cache survives:
// nothing is undone, what is unsynced stays unsynced), the next start resumes
// on the seam with those changes still pending, and the power cut comes after
// that resumed restore ended: the resumed run must sync what the first did.
enum class CutKind { Exit, LosingUnsynced, CrashThenLosingUnsynced };
int g_cutAt = 0;
int g_steps = 0;
bool g_dropUnsynced = false;
const char* g_crashFile = nullptr;  // where a crash leaves the pending changes

struct EntryChange {
  std::string from;   // empty: a removal of `name`
  std::string name;   // the new name of a rename, or the removed one
  std::string saved;  // a hard link of the file or link `name` held before, or empty
  bool folderBefore;  // `name` was a folder before (a removed one, or one renamed over)
  mode_t folderMode;
  dev_t dev;  // the folder that holds `name`: its fsync makes the change durable
  ino_t ino;
};
std::vector<EntryChange> g_changes;
int g_savedCount = 0;

void UndoUnsynced() {
  for (auto c = g_changes.rbegin(); c != g_changes.rend(); ++c) {
    // A moved entry whose old folder is gone by then is lost with it.
    if (!c->from.empty() && rename(c->name.c_str(), c->from.c_str()) != 0) unlink(c->name.c_str());
    if (c->folderBefore)
      mkdir(c->name.c_str(), c->folderMode);
    else if (!c->saved.empty())
      linkat(AT_FDCWD, c->saved.c_str(), AT_FDCWD, c->name.c_str(), 0);
  }
  g_changes.clear();
}

void SavePending(const char* path) {
  FILE* f = fopen(path, "w");
  for (const EntryChange& c : g_changes)
    fprintf(f, "%s\t%s\t%s\t%d\t%o\t%llu\t%llu\n", c.from.c_str(), c.name.c_str(), c.saved.c_str(),
            c.folderBefore ? 1 : 0, (unsigned)c.folderMode, (unsigned long long)c.dev, (unsigned long long)c.ino);
  fclose(f);
}
void LoadPending(const char* path) {
  g_changes.clear();
  std::istringstream in(ovextest::ReadFile(path));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    for (size_t at = 0;; at = line.find('\t', at) + 1) {
      f.push_back(line.substr(at, line.find('\t', at) - at));
      if (line.find('\t', at) == std::string::npos) break;
    }
    if (f.size() != 7) continue;
    g_changes.push_back({f[0], f[1], f[2], f[3] == "1", (mode_t)std::stoul(f[4], nullptr, 8),
                         (dev_t)std::stoull(f[5]), (ino_t)std::stoull(f[6])});
  }
}

void Step() {
  if (++g_steps != g_cutAt) return;
  if (g_crashFile) {
    SavePending(g_crashFile);
    _exit(0);
  }
  if (g_dropUnsynced) UndoUnsynced();
  _exit(0);
}

// Before a change of `name`: what it holds, kept so the change can be undone.
EntryChange Before(const char* from, const char* name) {
  EntryChange c = {from ? from : "", name, "", false, 0, 0, 0};
  std::string folder = c.name.find('/') == std::string::npos ? "." : c.name.substr(0, c.name.rfind('/'));
  struct stat st;
  if (stat(folder.empty() ? "/" : folder.c_str(), &st) == 0) {
    c.dev = st.st_dev;
    c.ino = st.st_ino;
  }
  if (g_dropUnsynced && lstat(name, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      c.folderBefore = true;
      c.folderMode = st.st_mode & 07777;
    } else {
      c.saved = "undo/" + std::to_string(getpid()) + "-" + std::to_string(g_savedCount++);
      if (linkat(AT_FDCWD, name, AT_FDCWD, c.saved.c_str(), 0) != 0) c.saved.clear();
    }
  }
  return c;
}
void After(EntryChange& c, int rc) {
  int error = errno;
  if (rc == 0 && g_dropUnsynced && (!c.from.empty() || c.folderBefore || !c.saved.empty()))
    g_changes.push_back(c);
  else if (!c.saved.empty())
    unlink(c.saved.c_str());
  errno = error;
}

FILE* s_CutOpen(const char* path, const char* mode) {
  Step();
  return fopen(path, mode);
}
size_t s_CutWrite(const void* bytes, size_t size, size_t count, FILE* file) {
  Step();
  return fwrite(bytes, size, count, file);
}
int s_CutFlush(FILE* file) {
  Step();
  return fflush(file);
}
int s_CutSync(int fd) {
  Step();
  int rc = fsync(fd);
  struct stat st;
  if (rc == 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
    std::erase_if(g_changes, [&](const EntryChange& c) { return c.dev == st.st_dev && c.ino == st.st_ino; });
  return rc;
}
int s_CutClose(FILE* file) {
  Step();
  return fclose(file);
}
int s_CutRename(const char* from, const char* to) {
  Step();
  EntryChange c = Before(from, to);
  int rc = rename(from, to);
  After(c, rc);
  return rc;
}
int s_CutRemove(const char* path) {
  Step();
  EntryChange c = Before(nullptr, path);
  int rc = remove(path);
  After(c, rc);
  return rc;
}

// The state every trial starts from: the snapshot of the fixture's tree, then
// an edit, a removal, two extra files, a folder where a file was, and a file
// outside the backed-up paths; both folders saved for the trials.
struct CutTrials {
  std::string id, snapshot, damaged;
};

class CloudSnapshotsCutTest : public CloudSnapshotsTest {
 protected:
  CutTrials Prepare() {
    CutTrials t;
    SnapshotsService* s = NewService();
    Backup(s);
    EXPECT_TRUE(s->lastResult.valid) << s->lastError.text;
    t.id = s->lastResult.snapshot;
    t.snapshot = Tree("d");
    SnapshotsService_Dispose();
    ovextest::WriteFile("d/a.json", "{\"a\":\"edited\"}");
    unlink("d/big.bin");
    mkdir("d/big.bin", 0755);
    ovextest::WriteFile("d/big.bin/inner.json", "{}");
    ovextest::WriteFile("d/extra.json", "{}");
    ovextest::WriteFile("d/sub/extra.json", "{}");  // beside a file the restore leaves alone
    ovextest::WriteFile("outside.json", "{\"kept\":true}");
    t.damaged = Tree("d");
    EXPECT_EQ(system("cp -a d d.saved && cp -a apps apps.saved"), 0);
    return t;
  }
  void Reset() {
    ASSERT_EQ(system("rm -rf d apps undo && cp -a d.saved d && cp -a apps.saved apps && mkdir undo"), 0);
  }
  // A cut at every step in turn until a restore runs to its end; one that loses
  // the unsynced renames and removals does so at each cut and, last, after the
  // end (or after the resumed restore ended).
  void CutAtEveryStep(const CutTrials& t, CutKind kind) {
    const bool dropUnsynced = kind != CutKind::Exit;
    const bool crash = kind == CutKind::CrashThenLosingUnsynced;
    FileHooks hooks = {s_CutOpen, nullptr, s_CutWrite, s_CutFlush, s_CutSync, s_CutClose, s_CutRename, s_CutRemove};
    const std::string area = "apps/" SNAPSHOTS_SERVICE_UUID "/restore";
    int cuts = 0, committed = 0;
    bool ended = false;
    for (int n = 1; n < 2000 && !ended; n++) {
      SCOPED_TRACE("cut at step " + std::to_string(n));
      Reset();
      link_.Drop();
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        SnapshotsService* c = StartRestore(t.id);
        g_cutAt = n;
        g_steps = 0;
        g_dropUnsynced = dropUnsynced;
        g_crashFile = crash ? "pending.txt" : nullptr;
        File_SetHooks(&hooks);
        Run(c);
        bool done = strcmp(c->restore->state, "done") == 0;
        // The next save of the index syncs the service folder: the removed
        // restore area stays removed, whatever else is lost.
        if (done && dropUnsynced) File_SyncParentDirectory(SNAPSHOTS_RESTORE_AREA);
        if (dropUnsynced) UndoUnsynced();
        _exit(done ? 3 : 5);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      ended = WEXITSTATUS(status) == 3;  // the restore ran to its end before step n
      if (ended && kind != CutKind::LosingUnsynced) break;
      ASSERT_TRUE(WEXITSTATUS(status) == 0 || ended) << WEXITSTATUS(status);
      cuts++;
      std::string journal =
          ovextest::FileExists(area + "/restore.json") ? ovextest::ReadFile(area + "/restore.json") : "";
      bool commit = journal.find("\"commit\"") != std::string::npos;
      if (crash) {  // the next start on the seam, the changes of the dead process still pending
        pid_t resumed = fork();
        ASSERT_GE(resumed, 0);
        if (resumed == 0) {
          LoadPending("pending.txt");
          g_cutAt = 0;
          g_dropUnsynced = true;
          g_crashFile = nullptr;
          File_SetHooks(&hooks);
          Run(NewService());
          File_SyncParentDirectory(SNAPSHOTS_RESTORE_AREA);  // the next save of the index
          UndoUnsynced();
          _exit(3);
        }
        ASSERT_EQ(waitpid(resumed, &status, 0), resumed);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
      }
      SnapshotsService* again = NewService();
      Run(again);
      std::string tree = Tree("d");
      if (commit) {  // finished at the start (in the resumed run, after a crash)
        committed++;
        if (!crash) {
          EXPECT_STREQ(again->restore->state, "done");
        }
        EXPECT_EQ(tree, t.snapshot);
      } else if (!journal.empty()) {  // staging: discarded, nothing touched
        EXPECT_EQ(tree, t.damaged);
      } else if (ended) {  // nothing was lost of a restore that ended
        EXPECT_EQ(tree, t.snapshot);
      } else {  // before the journal, or after the restore had ended
        EXPECT_TRUE(tree == t.damaged || tree == t.snapshot) << tree;
      }
      EXPECT_FALSE(ovextest::FileExists(area));
      EXPECT_EQ(ovextest::ReadFile("outside.json"), "{\"kept\":true}");
      SnapshotsService_Dispose();
    }
    EXPECT_GT(cuts, 20);
    EXPECT_GT(committed, 3);
  }
};

TEST_F(CloudSnapshotsCutTest, PowerCutAtEveryFileStepOfARestore) {
  const CutTrials t = Prepare();
  CutAtEveryStep(t, CutKind::Exit);

  // SIGKILL at a few moments of a restore paced by the parent's clock.
  const std::string area = "apps/" SNAPSHOTS_SERVICE_UUID "/restore";
  for (int delayMs : {1, 5, 20, 60}) {
    SCOPED_TRACE("killed after " + std::to_string(delayMs) + " ms");
    Reset();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Run(StartRestore(t.id));
      _exit(3);
    }
    usleep((useconds_t)delayMs * 1000);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    std::string journal = ovextest::FileExists(area + "/restore.json") ? ovextest::ReadFile(area + "/restore.json") : "";
    bool commit = journal.find("\"commit\"") != std::string::npos;
    bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 3;
    SnapshotsService* again = NewService();
    Run(again);
    std::string tree = Tree("d");
    if (commit || finished) EXPECT_EQ(tree, t.snapshot);
    else EXPECT_TRUE(tree == t.damaged || tree == t.snapshot) << tree;
    EXPECT_FALSE(ovextest::FileExists(area));
    SnapshotsService_Dispose();
  }
}

TEST_F(CloudSnapshotsCutTest, PowerCutLosingUnsyncedRenamesAndRemovals) {
  CutAtEveryStep(Prepare(), CutKind::LosingUnsynced);
}

TEST_F(CloudSnapshotsCutTest, CrashThenPowerCutAfterTheResumedRestore) {
  CutAtEveryStep(Prepare(), CutKind::CrashThenLosingUnsynced);
}

}  // namespace
