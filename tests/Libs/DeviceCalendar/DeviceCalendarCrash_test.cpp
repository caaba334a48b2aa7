// Crash safety of the calendar store through the File seam: a commit (and a
// rename of the calendar) cut or failed at every file step, then reopened,
// shows the calendar entirely before or entirely after the change, with no
// scratch file left; plus SIGKILL trials at random moments (seed logged).
// Also the recovery of planted journals and leftovers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "DeviceCalendar/DeviceCalendar.h"
#include "DeviceCalendarTestUtil.h"
#include "File.h"
#include "FileCutHooks.h"
#include "TestSupport.h"

using namespace caltest;
using ovextest::FileExists;
using ovextest::ReadFile;
using ovextest::TempDir;
using ovextest::WriteFile;

namespace {

using Mode = ovextest::CutMode;
Mode& g_mode = ovextest::g_cutMode;
int& g_step = ovextest::g_cutStep;
int& g_target = ovextest::g_cutTarget;
const FileHooks& kHooks = ovextest::kCutHooks;

struct HookGuard {
  ~HookGuard() {
    File_SetHooks(nullptr);
    g_mode = Mode::Count;
  }
};

const std::string A0 = Ics("a", "20240101T100000Z"), A1 = Ics("a", "20240105T100000Z", "SUMMARY:new\r\n");
const std::string B0 = Ics("b", "20240102T100000Z"), C0 = Ics("c", "20240103T100000Z");
const std::string D1 = Ics("d", "20240104T100000Z");
const std::map<std::string, std::string> kBefore = {{"a.ics", A0}, {"b.ics", B0}, {"c.ics", C0}};
const std::map<std::string, std::string> kAfter = {{"a.ics", A1}, {"c.ics", C0}, {"d.ics", D1}};

void Prepare() {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ovextest::RemoveTree(std::string(cwd) + "/calendars");
  DeviceCalendar* cal = nullptr;
  ASSERT_EQ(DeviceCalendar_Open(kId, "Old", 1700000000000ull, &cal), 0);
  ASSERT_EQ(Tx().put("a.ics", A0).put("b.ics", B0).put("c.ics", C0).commit(cal, "s"), 0);
  DeviceCalendar_Dispose(cal);
}

int RunCommit(DeviceCalendar* cal) { return Tx().put("a.ics", A1).put("d.ics", D1).remove("b.ics").commit(cal, "t1"); }

bool NoScratch() {
  for (const std::string& n : Listing(kFolder))
    if (n[0] == '.' || n == "calendar.tmp" || n == "calendar.corrupt" ||
        (n.size() > 5 && n.compare(n.size() - 5, 5, ".part") == 0))
      return false;
  return true;
}

// 0 before, 1 after, -1 a mix (reported).
int Reopened() {
  DeviceCalendar* cal = nullptr;
  EXPECT_EQ(DeviceCalendar_Open(kId, "x", 0, &cal), 0);
  if (!cal) return -1;
  auto files = EventFiles(kFolder);
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.first);
  bool tx = DeviceCalendar_FindTx(cal, "t1", nullptr) == 0;
  int state = -1;
  if (files == kBefore && cal->revision == 1 && !tx && IndexNames(cal) == names) state = 0;
  if (files == kAfter && cal->revision == 2 && tx && IndexNames(cal) == names) state = 1;
  EXPECT_NE(state, -1) << "revision " << cal->revision << " txid " << tx << " files " << files.size();
  EXPECT_TRUE(NoScratch());
  DeviceCalendar_Dispose(cal);
  return state;
}

int CountSteps(int (*action)(DeviceCalendar*)) {
  Prepare();
  DeviceCalendar* cal = nullptr;
  EXPECT_EQ(DeviceCalendar_Open(kId, "x", 0, &cal), 0);
  g_mode = Mode::Count;
  g_step = 0;
  File_SetHooks(&kHooks);
  EXPECT_EQ(action(cal), 0);
  File_SetHooks(nullptr);
  DeviceCalendar_Dispose(cal);
  return g_step;
}

// A forked child runs the action with its hooks ending the process at step target.
void CutInChild(int (*action)(DeviceCalendar*), int target) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    DeviceCalendar* cal = nullptr;
    if (DeviceCalendar_Open(kId, "x", 0, &cal) != 0) _exit(3);
    g_mode = Mode::Exit;
    g_step = 0;
    g_target = target;
    File_SetHooks(&kHooks);
    action(cal);
    _exit(2);  // the cut never came
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "step " << target;
}

TEST(DeviceCalendarCrash, ACommitCutAtAnyStepReopensBeforeOrAfter) {
  TempDir dir;
  HookGuard guard;
  const int steps = CountSteps(RunCommit);
  ASSERT_GT(steps, 20);
  EXPECT_EQ(Reopened(), 1);
  int before = 0, after = 0;
  for (int n = 0; n < steps; n++) {
    SCOPED_TRACE("step " + std::to_string(n));
    Prepare();
    // A record opened before the cut: it picks the cut up while ".journal" exists.
    DeviceCalendar* watcher = nullptr;
    ASSERT_EQ(DeviceCalendar_Open(kId, "x", 0, &watcher), 0);
    CutInChild(RunCommit, n);
    const bool decided = FileExists(kFolder + "/.journal");
    if (decided) {
      EXPECT_EQ(DeviceCalendar_FinishJournal(watcher), 0);
      EXPECT_EQ(watcher->revision, 2u);
      EXPECT_EQ(IndexNames(watcher), (std::vector<std::string>{"a.ics", "c.ics", "d.ics"}));
      EXPECT_EQ(DeviceCalendar_FindTx(watcher, "t1", nullptr), 0);
    }
    DeviceCalendar_Dispose(watcher);
    int state = Reopened();
    if (decided) {
      EXPECT_EQ(state, 1);
    }
    before += state == 0;
    after += state == 1;
  }
  EXPECT_GT(before, 0);
  EXPECT_GT(after, 0);
}

// Each step failing with an error instead: before the journal is in place the
// commit answers -7 and the folder is as before at once; afterwards it is
// committed (the retry or the next operation finishes the journal).
TEST(DeviceCalendarCrash, ACommitFailingAtAnyStepIsRefusedOrCommitted) {
  TempDir dir;
  HookGuard guard;
  const int steps = CountSteps(RunCommit);
  for (int n = 0; n < steps; n++) {
    SCOPED_TRACE("step " + std::to_string(n));
    Prepare();
    DeviceCalendar* cal = nullptr;
    ASSERT_EQ(DeviceCalendar_Open(kId, "x", 0, &cal), 0);
    g_mode = Mode::Fail;
    g_step = 0;
    g_target = n;
    File_SetHooks(&kHooks);
    DeviceCalendar_CommitResult r;
    int rc = Tx().put("a.ics", A1).put("d.ics", D1).remove("b.ics").commit(cal, "t1", &r);
    File_SetHooks(nullptr);
    g_mode = Mode::Count;
    if (rc == 0) {
      EXPECT_EQ(cal->revision, 2u);
      EXPECT_EQ(IndexNames(cal), (std::vector<std::string>{"a.ics", "c.ics", "d.ics"}));
      EXPECT_EQ(DeviceCalendar_FinishJournal(cal), 0);
      EXPECT_EQ(EventFiles(kFolder), kAfter);
    } else {
      EXPECT_EQ(rc, -7);
      EXPECT_STREQ(r.message, "the calendar could not be written");
      EXPECT_EQ(cal->revision, 1u);
      EXPECT_EQ(EventFiles(kFolder), kBefore);
      EXPECT_TRUE(NoScratch());
    }
    DeviceCalendar_Dispose(cal);
    EXPECT_EQ(Reopened(), rc == 0 ? 1 : 0);
  }
}

int RunRename(DeviceCalendar* cal) { return DeviceCalendar_SetName(cal, "New"); }

TEST(DeviceCalendarCrash, ARenameCutAtAnyStepKeepsOneName) {
  TempDir dir;
  HookGuard guard;
  const int steps = CountSteps(RunRename);
  ASSERT_GT(steps, 3);
  for (int n = 0; n < steps; n++) {
    SCOPED_TRACE("step " + std::to_string(n));
    Prepare();
    CutInChild(RunRename, n);
    DeviceCalendar* cal = nullptr;
    ASSERT_EQ(DeviceCalendar_Open(kId, "x", 0, &cal), 0);
    std::string name = cal->name;
    EXPECT_TRUE((name == "Old" && cal->userName == 0) || (name == "New" && cal->userName == 1)) << name;
    EXPECT_EQ(cal->revision, 1u);
    EXPECT_EQ(DeviceCalendar_FindTx(cal, "s", nullptr), 0);
    EXPECT_TRUE(NoScratch());
    DeviceCalendar_Dispose(cal);
  }
}

TEST(DeviceCalendarCrash, SigkillAtRandomMoments) {
  TempDir dir;
  std::random_device rd;
  const unsigned seed = rd();
  std::mt19937 rng(seed);
  std::cout << "SigkillAtRandomMoments seed " << seed << std::endl;
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (int trial = 0; trial < 25; trial++) {
    Prepare();
    unsigned delayUs = rng() % 4000;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      DeviceCalendar* cal = nullptr;
      if (DeviceCalendar_Open(kId, "x", 0, &cal) != 0) _exit(3);
      RunCommit(cal);
      pause();
      _exit(0);
    }
    usleep(delayUs);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_NE(Reopened(), -1) << "trial " << trial << " delay " << delayUs;
  }
}

// ---- recovery of planted files ----

void Plant(const std::string& name, const std::string& content) { WriteFile(kFolder + "/" + name, content); }

TEST(DeviceCalendarRecovery, MalformedAndUnreadableJournalsAreRemovedUntouched) {
  struct Case {
    const char* what;
    std::string journal;
    const char* log;
  };
  const Case cases[] = {
      {"not JSON", "{\"renames\":", "unreadable journal removed"},
      {"empty", "", "unreadable journal removed"},
      {"beyond 1 MiB", "{\"renames\":[],\"removes\":[],\"pad\":\"" + std::string(1024 * 1024, 'x') + "\"}",
       "unreadable journal removed"},
      {"source with 7 digits", "{\"renames\":[[\".t1234567\",\"a.ics\"]],\"removes\":[]}", "malformed journal removed"},
      {"target ../x", "{\"renames\":[[\".t0\",\"../x.ics\"]],\"removes\":[]}", "malformed journal removed"},
      {"target a/b", "{\"renames\":[[\".t0\",\"a/b.ics\"]],\"removes\":[]}", "malformed journal removed"},
      {"source a/b", "{\"renames\":[[\"a/b\",\"a.ics\"]],\"removes\":[]}", "malformed journal removed"},
      {"remove calendar.json", "{\"renames\":[],\"removes\":[\"calendar.json\"]}", "malformed journal removed"},
      {"remove ../a.ics", "{\"renames\":[],\"removes\":[\"../a.ics\"]}", "malformed journal removed"},
      {"three strings", "{\"renames\":[[\".t0\",\"a.ics\",\"b.ics\"]],\"removes\":[]}", "malformed journal removed"},
      {"no removes", "{\"renames\":[]}", "malformed journal removed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    LogCapture log;
    Prepare();
    WriteFile("x.ics", "outside");
    Plant(".t0", "scratch");
    Plant(".journal", c.journal);
    DeviceCalendar* cal = nullptr;
    ASSERT_EQ(DeviceCalendar_Open(kId, "x", 0, &cal), 0);
    EXPECT_TRUE(log.has(std::string(kId) + ": " + c.log));
    EXPECT_EQ(EventFiles(kFolder), kBefore);
    EXPECT_EQ(ReadFile("x.ics"), "outside");
    EXPECT_TRUE(NoScratch());
    EXPECT_EQ(cal->revision, 1u);
    DeviceCalendar_Dispose(cal);
  }
}

TEST(DeviceCalendarRecovery, ADecidedJournalIsFinishedAndSkipsWhatIsDone) {
  TempDir dir;
  LogCapture log;
  Prepare();
  // As if cut after the first rename: ".t0" is gone, ".t1" and ".tcal" wait.
  DeviceCalendar* cal = nullptr;
  ASSERT_EQ(DeviceCalendar_Open(kId, "x", 0, &cal), 0);
  std::string meta = ReadFile(kFolder + "/calendar.json");
  DeviceCalendar_Dispose(cal);
  Plant("a.ics", A1);
  Plant(".t1", D1);
  size_t at = meta.find("\"revision\": 1");
  ASSERT_NE(at, std::string::npos);
  meta.replace(at, 13, "\"revision\": 2");
  Plant(".tcal", meta);
  Plant(".journal",
        "{\"txid\":\"t1\",\"revision\":2,\"renames\":[[\".t0\",\"a.ics\"],[\".t1\",\"d.ics\"],[\".tcal\","
        "\"calendar.json\"]],\"removes\":[\"b.ics\",\"gone.ics\"]}");
  EXPECT_EQ(DeviceCalendar_Recover("0F8FAD5B-D9CB-469F-A165-70867728950E"), 0);
  EXPECT_TRUE(log.has(std::string(kId) + ": finishing the interrupted commit t1"));
  EXPECT_EQ(EventFiles(kFolder), kAfter);
  EXPECT_TRUE(NoScratch());
  ASSERT_EQ(DeviceCalendar_Open(kId, "x", 0, &cal), 0);
  EXPECT_EQ(cal->revision, 2u);
  DeviceCalendar_Dispose(cal);
  EXPECT_EQ(DeviceCalendar_Recover("nope"), -1);
  EXPECT_EQ(DeviceCalendar_Recover("11111111-2222-3333-4444-555555555555"), 0);
  EXPECT_FALSE(FileExists("calendars/11111111-2222-3333-4444-555555555555"));
}

// A journal that exists but cannot be read is kept: the open fails with -7 and
// nothing is changed; the next open, once it can be read, finishes it.
TEST(DeviceCalendarRecovery, AnUnreadableDecidedJournalIsKept) {
  TempDir dir;
  LogCapture log;
  Prepare();
  Plant(".t0", D1);
  const std::string journal = "{\"txid\":null,\"revision\":1,\"renames\":[[\".t0\",\"d.ics\"]],\"removes\":[]}";
  Plant(".journal", journal);
  HookGuard guard;
  FileHooks hooks{};
  hooks.open = [](const char* path, const char* mode) -> FILE* {
    if (strstr(path, ".journal")) {
      errno = EACCES;
      return nullptr;
    }
    return fopen(path, mode);
  };
  File_SetHooks(&hooks);
  DeviceCalendar* cal = nullptr;
  EXPECT_EQ(DeviceCalendar_Open(kId, "x", 0, &cal), -7);
  File_SetHooks(nullptr);
  EXPECT_TRUE(log.has(std::string(kId) + ": the journal could not be read (" + strerror(EACCES)));
  EXPECT_EQ(ReadFile(kFolder + "/.journal"), journal);
  EXPECT_TRUE(FileExists(kFolder + "/.t0"));
  // Readable again: the next open finishes it.
  ASSERT_EQ(DeviceCalendar_Open(kId, "x", 0, &cal), 0);
  EXPECT_EQ(EventFiles(kFolder).count("d.ics"), 1u);
  EXPECT_FALSE(FileExists(kFolder + "/.journal"));
  DeviceCalendar_Dispose(cal);
}

TEST(DeviceCalendarRecovery, LeftoversAndTheMetadataScratch) {
  TempDir dir;
  LogCapture log;
  Prepare();
  const std::string meta = ReadFile(kFolder + "/calendar.json");
  // Beside a valid calendar.json, calendar.tmp is removed.
  Plant("calendar.tmp", "{}");
  Plant("calendar.tmp.part", "{\"version\"");  // a name change cut short
  Plant(".jtmp", "x");
  Plant(".tcal", "x");
  Plant(".t17", "x");
  Plant(".hidden", "x");
  ASSERT_EQ(mkdir((kFolder + "/.dir").c_str(), 0700), 0);
  DeviceCalendar* cal = nullptr;
  ASSERT_EQ(DeviceCalendar_Open(kId, "x", 0, &cal), 0);
  DeviceCalendar_Dispose(cal);
  EXPECT_EQ(ReadFile(kFolder + "/calendar.json"), meta);
  EXPECT_EQ(Listing(kFolder), (std::vector<std::string>{".dir", "a.ics", "b.ics", "c.ics", "calendar.json"}));
  EXPECT_TRUE(log.has("removing the leftover calendar.tmp of an interrupted write"));
  EXPECT_TRUE(log.has("removing the leftover calendar.tmp.part of an interrupted write"));
  // Alone, it becomes calendar.json (the scratch name File_WriteAtomic leaves).
  ASSERT_EQ(rename((kFolder + "/calendar.json").c_str(), (kFolder + "/calendar.tmp").c_str()), 0);
  ASSERT_EQ(DeviceCalendar_Open(kId, "x", 0, &cal), 0);
  EXPECT_TRUE(log.has("calendar.json restored from calendar.tmp"));
  EXPECT_EQ(cal->revision, 1u);
  EXPECT_STREQ(cal->name, "Old");
  DeviceCalendar_Dispose(cal);
  EXPECT_EQ(ReadFile(kFolder + "/calendar.json"), meta);
}

TEST(DeviceCalendarRecovery, LeftoverRemovalStopsAfter2048Passes) {
  TempDir dir;
  Prepare();
  for (int i = 0; i < 2050; i++) Plant(".t" + std::to_string(i), "");
  EXPECT_EQ(DeviceCalendar_Recover(kId), 0);
  int left = 0;
  for (const std::string& n : Listing(kFolder)) left += n[0] == '.';
  EXPECT_EQ(left, 2);
  EXPECT_EQ(DeviceCalendar_Recover(kId), 0);
  EXPECT_TRUE(NoScratch());
}

}  // namespace
