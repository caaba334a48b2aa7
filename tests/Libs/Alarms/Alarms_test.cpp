// The alarm manager: task timing, save batching, loading, the block API with
// the dynamic merge, failed and torn writes, and the session through the real
// ownership gate.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include <fstream>
#include <sstream>

#include "AlarmsTestUtil.h"
#include "File.h"
// After the test framework, which the owner keys use.
#include "../OwnerTrust/OwnerTestKeys.h"

namespace {

using namespace alarmtest;
using namespace ownertest;

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

int s_FailRename = 0;  // renames that fail from now on
int FailingRename(const char* from, const char* to) {
  if (s_FailRename > 0) return -1;
  return rename(from, to);
}

struct AlarmsTest : AlarmFixture {
  void TearDown() override {
    Alarms_Dispose();
    File_SetHooks(nullptr);
    s_FailRename = 0;
    AlarmFixture::TearDown();
  }
  std::string Raising(const char* id, int delay = 0) {
    return std::string("{\"id\":\"") + id + "\",\"delay\":" + std::to_string(delay) +
           R"(,"eval_interval":100,"conditions":{"logic":"AND","conditions":[)" + Leaf("b", "==", "BOOL(True)") + "]}}";
  }
  static json_t* FileJson(const std::string& id) {
    json_error_t e;
    return json_load_file(("alarms/" + id + ".alarm").c_str(), 0, &e);
  }
  static bool FileAlarming(const std::string& id) {
    json_t* j = FileJson(id);
    bool alarming = json_is_true(json_object_get(j, "alarming"));
    json_decref(j);
    return alarming;
  }
};

TEST_F(AlarmsTest, TaskTimingAndSaveBatching) {
  mkdir("alarms", 0755);
  WriteText("alarms/a.alarm", Raising("a"));
  WriteText("alarms/b.alarm", Raising("b", 3000));
  ASSERT_EQ(Alarms_Initialize(), 0);
  EXPECT_EQ(Alarms_Initialize(), 1);
  ASSERT_EQ(g_Alarms->definitions.count, 2);
  Set("b", "BOOL(True)");
  uint64_t t = 1000000;
  Alarms_Work(t);  // both start waiting
  EXPECT_EQ(Alarms_FindDefinition("a")->pending, 1);
  Alarms_Work(t + 40);  // inside the 100 ms: nothing
  Alarms_Work(t + 99);
  EXPECT_EQ(Alarms_FindDefinition("a")->alarming, 0);
  Alarms_Work(t + 100);  // a raises and is written at once
  EXPECT_EQ(Alarms_FindDefinition("a")->alarming, 1);
  EXPECT_TRUE(FileAlarming("a"));
  EXPECT_EQ(File_Exist("alarms/a.tmp"), 0);
  std::string pretty = ReadText("alarms/a.alarm");
  EXPECT_EQ(pretty.substr(0, 9), "{\n \"id\": ");
  // b raises at 3000 ms: written at the first pass 5000 ms after the last write.
  for (uint64_t now = t + 200; now <= t + 5000; now += 100) Alarms_Work(now);
  EXPECT_EQ(Alarms_FindDefinition("b")->alarming, 1);
  EXPECT_FALSE(FileAlarming("b"));
  Alarms_Work(t + 5100);
  EXPECT_TRUE(FileAlarming("b"));
  EXPECT_EQ(Alarms_GetStatus("nope", nullptr, nullptr, nullptr, nullptr), -2);
  uint8_t alarming = 0, isSigned = 1, blocked = 1;
  uint32_t counter = 0;
  EXPECT_EQ(Alarms_GetStatus("b", &alarming, &isSigned, &blocked, &counter), 0);
  EXPECT_EQ(alarming + 10 * isSigned + 100 * blocked, 1);
  EXPECT_EQ(counter, 1u);
}

TEST_F(AlarmsTest, LoadCases) {
  mkdir("alarms", 0755);
  mkdir("alarms/dir.alarm", 0755);
  WriteText("alarms/boiler.alarm", R"({"title":"Boiler"})");
  WriteText("alarms/dyn.alarm", R"({"id":"dyn","dynamic":true})");
  WriteText("alarms/torn.alarm", R"({"id":"torn","tit)");
  WriteText("alarms/esc.alarm", R"({"id":"../escape"})");
  WriteText("alarms/other.json", R"({"id":"other"})");
  WriteText("alarms/num.alarm", R"({"id":5})");
  ClearLog();
  ASSERT_EQ(Alarms_Initialize(), 0);
  EXPECT_NE(Alarms_FindDefinition("boiler"), nullptr);
  EXPECT_STREQ(Alarms_FindDefinition("boiler")->title, "Boiler");
  EXPECT_EQ(Alarms_FindDefinition("dyn"), nullptr);
  EXPECT_EQ(Alarms_FindDefinition("torn"), nullptr);
  EXPECT_EQ(Alarms_FindDefinition("other"), nullptr);
  EXPECT_EQ(g_Alarms->definitions.count, 2);  // boiler and the random id of num
  EXPECT_EQ(Lines("skipping torn.alarm: not a readable definition"), 1);
  EXPECT_EQ(Lines("skipping esc.alarm: its id cannot name a file"), 1);
}

TEST_F(AlarmsTest, CreateRefusesIdsThatCannotNameAFileAndDuplicates) {
  ASSERT_EQ(Alarms_Initialize(), 0);
  EXPECT_EQ(File_Exist("alarms"), 1);
  std::string longId(243, 'x');
  for (std::string id : {std::string(""), std::string("a/b"), std::string(".hidden"), std::string(".."), longId}) {
    json_t* j = json_pack("{s:s}", "id", id.c_str());
    EXPECT_EQ(Alarms_CreateDefinition(j), -3) << id;
    json_decref(j);
  }
  json_t* j = J(R"({"id":"x","title":"one"})");
  EXPECT_EQ(Alarms_CreateDefinition(j), 0);
  json_decref(j);
  j = J(R"({"id":"x","title":"two"})");
  EXPECT_EQ(Alarms_CreateDefinition(j), -4);
  json_decref(j);
  EXPECT_STREQ(Alarms_FindDefinition("x")->title, "one");
  j = J(R"({"title":"none"})");
  EXPECT_EQ(Alarms_CreateDefinition(j), -3);
  json_decref(j);
  EXPECT_EQ(Alarms_CreateDefinition(nullptr), -2);
  j = json_pack("{s:s}", "id", std::string(242, 'y').c_str());
  EXPECT_EQ(Alarms_CreateDefinition(j), 0);
  json_decref(j);
  EXPECT_EQ(Alarms_RemoveDefinition("x"), -4);
  EXPECT_EQ(Alarms_RemoveDefinition("zz"), -3);
  EXPECT_EQ(Alarms_RemoveDefinition(nullptr), -2);
}

TEST_F(AlarmsTest, DynamicMergeAndRemoveWritesUnsavedChanges) {
  mkdir("alarms", 0755);
  WriteText("alarms/blk.alarm",
            R"({"id":"blk","dynamic":true,"alarming":true,"counter":3,"priority":9,"title":"old","eval_interval":50,)"
            R"("conditions":{"logic":"OR","conditions":[]}})");
  ASSERT_EQ(Alarms_Initialize(), 0);
  EXPECT_EQ(Alarms_FindDefinition("blk"), nullptr);
  json_t* j = J(R"({"id":"blk","dynamic":true,"title":"Block title","description":"d","delay":700})");
  ASSERT_EQ(Alarms_CreateDefinition(j), 0);
  json_decref(j);
  AlarmDefinition* d = Alarms_FindDefinition("blk");
  EXPECT_EQ(d->alarming, 1);
  EXPECT_EQ(d->counter, 3u);
  EXPECT_EQ(d->priority, 9);
  EXPECT_EQ(d->evalInterval, 50u);
  EXPECT_STREQ(d->title, "Block title");
  EXPECT_EQ(d->delay, 700u);
  EXPECT_NE(d->conditions, nullptr);
  EXPECT_EQ(Alarms_SetState("blk", 1), 0);
  EXPECT_EQ(Alarms_Sign("blk"), 0);
  EXPECT_EQ(g_Alarms->savePending, 1);
  EXPECT_EQ(Alarms_SetDelay("blk", 10), 0);
  uint64_t remaining = 99;
  EXPECT_EQ(Alarms_GetRemainingDelay("blk", 0, &remaining), 0);
  EXPECT_EQ(remaining, 0u);
  // Removed before the save timer: the sign is written, not lost.
  EXPECT_EQ(Alarms_RemoveDefinition("blk"), 0);
  json_t* stored = FileJson("blk");
  EXPECT_TRUE(json_is_true(json_object_get(stored, "signed")));
  EXPECT_EQ(json_integer_value(json_object_get(stored, "counter")), 0);
  json_decref(stored);
}

// A failed write keeps the definition dirty and the old file; the next save
// writes it. Every crash point of the write leaves the old or the new file.
TEST_F(AlarmsTest, FailedAndTornWrites) {
  mkdir("alarms", 0755);
  WriteText("alarms/a.alarm", Raising("a"));
  ASSERT_EQ(Alarms_Initialize(), 0);
  FileHooks hooks{};
  hooks.rename = FailingRename;
  File_SetHooks(&hooks);
  s_FailRename = 1;
  Set("b", "BOOL(True)");
  Alarms_Work(1000);
  Alarms_Work(1100);
  AlarmDefinition* d = Alarms_FindDefinition("a");
  ASSERT_EQ(d->alarming, 1);
  EXPECT_EQ(Lines("Alarms: Failed to save definition a"), 1);
  EXPECT_EQ(AlarmDefinition_IsDirty(d), 1);
  EXPECT_FALSE(FileAlarming("a"));
  EXPECT_EQ(File_Exist("alarms/a.tmp"), 0);
  s_FailRename = 0;
  Alarms_Work(6100);
  EXPECT_TRUE(FileAlarming("a"));
  EXPECT_EQ(AlarmDefinition_IsDirty(d), 0);
  File_SetHooks(nullptr);

  // Crash points: each stream or name operation of the write fails in turn.
  static int s_Countdown;
  static int s_Op;  // 0 write, 1 flush, 2 sync, 3 close, 4 rename
  struct H {
    static bool Fail(int op) { return s_Op == op && s_Countdown-- == 0; }
    static size_t Write(const void* b, size_t s, size_t n, FILE* f) { return Fail(0) ? 0 : fwrite(b, s, n, f); }
    static int Flush(FILE* f) { return Fail(1) ? -1 : fflush(f); }
    static int Sync(int fd) { return Fail(2) ? -1 : fsync(fd); }
    static int Close(FILE* f) { return Fail(3) ? (fclose(f), -1) : fclose(f); }
    static int Rename(const char* a, const char* b) { return Fail(4) ? -1 : rename(a, b); }
  };
  for (int op = 0; op < 5; op++) {
    for (int n = 0; n < 2; n++) {
      std::string before = ReadText("alarms/a.alarm");
      d->counter++;
      d->dirty = 1;
      std::string after = DumpNew(AlarmDefinition_ToJSON(d), JSON_INDENT(1));
      s_Op = op;
      s_Countdown = n;
      FileHooks crash{};
      crash.write = H::Write;
      crash.flush = H::Flush;
      crash.sync = H::Sync;
      crash.close = H::Close;
      crash.rename = H::Rename;
      File_SetHooks(&crash);
      Alarms_SaveDirtyDefinitions();
      File_SetHooks(nullptr);
      std::string now = ReadText("alarms/a.alarm");
      EXPECT_TRUE(now == before || now == after) << "op " << op << " n " << n;
      json_t* parsed = FileJson("a");
      EXPECT_NE(parsed, nullptr) << "op " << op << " n " << n;
      json_decref(parsed);
      if (now == before) {
        EXPECT_EQ(AlarmDefinition_IsDirty(d), 1);
      }
    }
  }
}

// SIGKILL at random points of a stream of saves (by pid; the seed is logged):
// the file always holds a whole definition, the old or the new one.
TEST_F(AlarmsTest, KilledWhileSaving) {
  mkdir("alarms", 0755);
  WriteText("alarms/a.alarm", Raising("a"));
  ASSERT_EQ(Alarms_Initialize(), 0);
  unsigned seed = std::random_device{}();
  std::printf("KilledWhileSaving seed %u\n", seed);
  std::mt19937 random(seed);
  for (int trial = 0; trial < 5; trial++) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      AlarmDefinition* d = Alarms_FindDefinition("a");
      for (uint32_t n = 1;; n++) {
        d->counter = n;
        d->dirty = 1;
        Alarms_SaveDirtyDefinitions();
      }
    }
    usleep(2000 + random() % 30000);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    json_t* j = FileJson("a");
    ASSERT_NE(j, nullptr) << "trial " << trial << " seed " << seed;
    EXPECT_STREQ(json_string_value(json_object_get(j, "id")), "a");
    EXPECT_NE(json_object_get(j, "conditions"), nullptr);
    json_decref(j);
  }
}

// Disposal releases the spawned session, so no request reaches a freed manager.
struct AlarmsCoreTest : CoreFixture {};
int s_Unspawned = 0;
void CountingUnspawn(wComSession* session) {
  s_Unspawned++;
  UnspawnFromCore(session);
}

TEST_F(AlarmsCoreTest, DisposeReleasesTheSession) {
  ASSERT_EQ(Alarms_Initialize(), 0);
  ASSERT_NE(g_Alarms->session, nullptr);
  EXPECT_EQ(g_Alarms->session->handlers.JSONReceived, Alarms_JSONMessageReceived);
  g_CoreCalls.unSpawnSession = CountingUnspawn;
  s_Unspawned = 0;
  Alarms_Dispose();
  EXPECT_EQ(s_Unspawned, 1);
  EXPECT_EQ(g_Alarms, nullptr);
}

// The session on an owned device: the owner, a holder of root rights L, R and W
// on "Alarms", a holder of C as well, and a stranger.
struct AlarmsSessionTest : AlarmsTest {
  enum { Owner = 1, Writer = 3, Blocker = 4, Stranger = 8 };
  void SetUp() override {
    AlarmsTest::SetUp();
    Cert pending = OwnerCert(Owner, 0, false);
    ASSERT_EQ(OwnerTrust_SetPendingOwner(pending.get()), 0);
    Cert verified = OwnerCert(Owner, 0, true);
    ASSERT_EQ(OwnerTrust_SetVerifiedOwner(verified.get()), 0);
    ASSERT_EQ(OwnerTrust_Rights_SetString(
                  (std::string(OwnerId(Writer).text) + "#LRW!!;" + OwnerId(Blocker).text + "#LRWCD;").c_str()),
              0);
    mkdir("alarms", 0755);
    WriteText("alarms/st.alarm", Raising("st"));
    ASSERT_EQ(Alarms_Initialize(), 0);
    json_t* j = J(R"({"id":"dy","dynamic":true})");
    ASSERT_EQ(Alarms_CreateDefinition(j), 0);
    json_decref(j);
  }
  int Ask(int who, const char* method, const std::string& body, std::string* reply = nullptr) {
    ComMessage m;
    uuid signer = OwnerId(who);
    CraftRequest(&m, method, &signer);
    json_t* request = body.empty() ? nullptr : J(body);
    json_t* answer = nullptr;
    int rc = Alarms_JSONMessageReceived(g_Alarms, &m, request, &answer, g_Mono);
    json_decref(request);
    if (reply) *reply = answer ? Dump(answer) : "<none>";
    json_decref(answer);
    return rc;
  }
};

TEST_F(AlarmsSessionTest, MethodsAndRights) {
  struct Row {
    int who;
    const char* method;
    const char* body;
    int code;
    const char* reply;  // compact, sorted; nullptr: not checked
  } rows[] = {
      {Stranger, "list", "", -403, "<none>"},
      {Writer, "list", "", 0,
       R"([{"aid":0,"alarming":false,"blocked":false,"counter":0,"id":"st","priority":0,"signed":false,"title":""},)"
       R"({"aid":0,"alarming":false,"blocked":false,"counter":0,"id":"dy","priority":0,"signed":false,"title":""}])"},
      {Writer, "read", "{}", -1, R"("Missing id")"},
      {Writer, "read", R"({"id":"nope"})", -1, R"("Definition not found")"},
      {Writer, "read", R"({"id":"st"})", 0, nullptr},
      {Writer, "sign", R"({"id":"st"})", -1, R"("Cannot sign: alarm is not active")"},
      {Writer, "write", R"({"id":"dy","title":"t"})", -1, R"("Dynamic definitions are read-only")"},
      {Writer, "delete", R"({"id":"st"})", -403, "<none>"},
      {Owner, "delete", R"({"id":"dy"})", -1, R"("Dynamic definitions cannot be deleted")"},
      {Writer, "block", R"({"id":"st"})", -403, "<none>"},
      {Blocker, "block", R"({"id":"dy"})", 0, R"({"ok":true})"},
      {Blocker, "unblock", R"({"id":"dy"})", 0, R"({"ok":true})"},
      {Writer, "unsign", R"({"id":"dy"})", 0, R"({"ok":true})"},
      // "blocked" through "write" needs the right of "block"; the same value passes.
      {Writer, "write", R"({"id":"st","title":"T","blocked":true})", -403, "<none>"},
      {Writer, "write", R"({"id":"st","title":"T","blocked":false})", 0, nullptr},
      {Blocker, "write", R"({"id":"st","blocked":true})", 0, nullptr},
      {Writer, "write", R"({"id":"st","blocked":false})", -403, "<none>"},
      {Writer, "create", R"({"id":"new"})", -403, "<none>"},
      {Blocker, "create", R"({"id":"new"})", -1, "<none>"},
      {Owner, "delete", R"({"id":"st"})", 0, R"({"ok":true})"},
  };
  int index = 0;
  for (const Row& r : rows) {
    std::string reply;
    EXPECT_EQ(Ask(r.who, r.method, r.body, &reply), r.code) << index << " " << r.method << " " << r.body;
    if (r.reply) {
      EXPECT_EQ(reply, r.reply) << index;
    }
    if (index == 13) {  // refused: nothing changed
      EXPECT_STREQ(Alarms_FindDefinition("st")->title, "");
    }
    if (index == 14) {
      EXPECT_NE(reply.find(R"("title":"T")"), std::string::npos);
    }
    if (index == 15) {
      EXPECT_EQ(Alarms_FindDefinition("st")->blocked, 1);
    }
    index++;
  }
  EXPECT_EQ(Alarms_FindDefinition("st"), nullptr);
  EXPECT_EQ(File_Exist("alarms/st.alarm"), 0);
  ComMessage m;
  ComMessage_Clear(&m);
  json_t* answer = nullptr;
  EXPECT_EQ(Alarms_JSONMessageReceived(nullptr, &m, nullptr, &answer, 0), -1);  // no STRING method
}

int FailRemove(const char*) {
  errno = EIO;
  return -1;
}

// A file that could not be removed would bring the definition back at the next
// start: "delete" fails and keeps it; a file that is gone already counts as removed.
TEST_F(AlarmsSessionTest, DeleteThatCannotRemoveTheFileFails) {
  const FileHooks hooks = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, FailRemove};
  File_SetHooks(&hooks);
  std::string reply;
  int rc = Ask(Owner, "delete", R"({"id":"st"})", &reply);
  File_SetHooks(nullptr);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(reply, R"("Failed to delete definition file")");
  EXPECT_NE(Alarms_FindDefinition("st"), nullptr);
  EXPECT_EQ(File_Exist("alarms/st.alarm"), 1);
  ASSERT_EQ(unlink("alarms/st.alarm"), 0);
  EXPECT_EQ(Ask(Owner, "delete", R"({"id":"st"})", &reply), 0);
  EXPECT_EQ(Alarms_FindDefinition("st"), nullptr);
}

TEST_F(AlarmsSessionTest, SignFromTheSessionAndDisposeWrites) {
  Set("b", "BOOL(True)");
  Alarms_Work(1000);
  Alarms_Work(1100);
  ASSERT_EQ(Alarms_FindDefinition("st")->alarming, 1);
  std::string reply;
  EXPECT_EQ(Ask(Writer, "sign", R"({"id":"st"})", &reply), 0);
  EXPECT_EQ(Alarms_FindDefinition("st")->isSigned, 1);
  Alarms_Dispose();
  json_t* stored = FileJson("st");
  EXPECT_TRUE(json_is_true(json_object_get(stored, "signed")));
  json_decref(stored);
  EXPECT_EQ(Alarms_Sign("st"), -1);
}

}  // namespace
