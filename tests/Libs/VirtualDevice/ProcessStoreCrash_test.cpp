// Crash safety of process files through the File seam: every save and delete
// cut (the process ends) or failed at each file step leaves the id's file
// entirely old or entirely new; the next save of the id leaves nothing but
// process files. Plus SIGKILL trials at random moments (seed in the trace).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <random>

#include "File.h"
#include "FileCutHooks.h"
#include "ProcessStoreTestUtil.h"
#include "TestSupport.h"

using namespace processtest;
using ovextest::FileExists;
using ovextest::ReadFile;

namespace {

using ovextest::Cut;
using ovextest::CutMode;
using ovextest::CutScope;

// The seam's cut points, with two changes: the cuts end the process, not the
// machine, so syncs cost nothing; a failing write lands halfway (a torn copy).
FileHooks TornHooks() {
  FileHooks hooks = ovextest::kCutHooks;
  hooks.write = [](const void* b, size_t s, size_t c, FILE* f) -> size_t {
    if (!Cut()) return fwrite(b, s, c, f);
    if (ovextest::g_cutMode == CutMode::Fail && c * s > 1) fwrite(b, 1, c * s / 2, f);
    return 0;
  };
  hooks.sync = [](int) -> int { return Cut() ? -1 : 0; };
  return hooks;
}
const FileHooks kHooks = TornHooks();

const std::string kPath = kFolder + "/" + kId + ".json";
const std::string kOld = ProcessText(kId, 1, "Old");
const std::string kNew = ProcessText(kId, 2, "New");
const std::string kTomb = "{\"v\":1,\"id\":\"" + std::string(kId) + "\",\"rev\":2,\"deleted\":true}";

struct Scenario {
  const char* name;
  std::function<void()> prepare;  // in an empty data folder
  std::function<int()> action;
  std::string before;  // the id's file before ("" absent)
  std::string after;   // and after
};

// 64 other files, the oldest of them a tombstone: a new id needs room.
void FullStore() {
  for (int i = 0; i < 63; i++) ovextest::WriteFile(kFolder + "/" + IdOf(i) + ".json", ProcessText(IdOf(i), 1, "P"));
  const std::string tomb = kFolder + "/" + IdOf(99) + ".json";
  ovextest::WriteFile(tomb, "{\"v\":1,\"id\":\"" + IdOf(99) + "\",\"rev\":1,\"deleted\":true}");
  SetModified(tomb, 1000);
}

std::vector<Scenario> Scenarios() {
  auto saveOld = [] { ovextest::WriteFile(kPath, kOld); };
  return {
      {"replace", saveOld, [] { return Save(kNew).rc; }, kOld, kNew},
      {"new into a full store", FullStore, [] { return Save(kNew).rc; }, "", kNew},
      {"tombstone over a process", saveOld, [] { return Delete(kId, "2", "true").rc; }, kOld, kTomb},
      {"removal", saveOld, [] { return Delete(kId, "2", "false").rc; }, kOld, ""},
  };
}

void Prepare(const Scenario& s) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ovextest::RemoveTree(std::string(cwd) + "/virtual");
  ASSERT_EQ(ProcessStore_Initialize(), 0);
  s.prepare();
}

std::string Content() { return FileExists(kPath) ? ReadFile(kPath) : ""; }

// Only process files: no scratch copy left.
bool Clean() {
  for (const std::string& n : Listing(kFolder))
    if (n.size() != 41 || n.substr(36) != ".json") return false;
  return true;
}

int CountSteps(const Scenario& s) {
  Prepare(s);
  {
    CutScope cut(&kHooks, CutMode::Count, -1);
    EXPECT_EQ(s.action(), 0);
  }
  EXPECT_EQ(Content(), s.after);
  return ovextest::g_cutStep;
}

// After any interruption the next save of the id works and leaves no scratch file.
void CheckRecovers() {
  EXPECT_EQ(Save(ProcessText(kId, 3, "Later")).rc, 0);
  EXPECT_EQ(Content(), ProcessText(kId, 3, "Later"));
  EXPECT_TRUE(Clean()) << Listing(kFolder).size();
}

// A data folder of its own, with the refusals and failures the cuts cause unlogged.
class ProcessStoreCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    OLog_Initialize();
    OLog_SetGlobalLevel(OLOG_LEVEL_OFF);
  }
  void TearDown() override { OLog_Shutdown(); }
  ovextest::TempDir dir_;
};

TEST_F(ProcessStoreCrash, ACutAtAnyFileStepLeavesTheOldOrTheNewFile) {
  for (const Scenario& s : Scenarios()) {
    SCOPED_TRACE(s.name);
    const int steps = CountSteps(s);
    ASSERT_GT(steps, 3);
    int before = 0, after = 0;
    for (int n = 0; n < steps; n++) {
      SCOPED_TRACE("step " + std::to_string(n));
      Prepare(s);
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        CutScope cut(&kHooks, CutMode::Exit, n);
        s.action();
        _exit(2);  // the cut never came
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
      const std::string content = Content();
      EXPECT_TRUE(content == s.before || content == s.after) << content;
      before += content == s.before;
      after += content == s.after;
      CheckRecovers();
    }
    EXPECT_GT(before, 0);
    if (!s.after.empty()) {
      EXPECT_GT(after, 0);  // a removal has no step after it
    }
  }
}

// Each step failing with an error instead: the request reports a failure and
// leaves the old file, or succeeds with the new one; no scratch file stays.
TEST_F(ProcessStoreCrash, AFailureAtAnyFileStepIsReportedOrHarmless) {
  for (const Scenario& s : Scenarios()) {
    SCOPED_TRACE(s.name);
    const int steps = CountSteps(s);
    for (int n = 0; n < steps; n++) {
      SCOPED_TRACE("step " + std::to_string(n));
      Prepare(s);
      int rc;
      {
        CutScope cut(&kHooks, CutMode::Fail, n);
        rc = s.action();
      }
      const std::string content = Content();
      if (rc == 0) {
        EXPECT_EQ(content, s.after);
      } else {
        EXPECT_TRUE(rc == -6 || rc == -5) << rc;  // -5: the tombstone could not be read, so no room
        EXPECT_EQ(content, s.before);
      }
      EXPECT_TRUE(Clean());
    }
  }
}

// SIGKILL at random moments of a run of saves and deletes: the file, and a
// scratch copy when one is left, is always one complete text (seed in the trace).
TEST_F(ProcessStoreCrash, SigkillTrialsLeaveACompleteText) {
  const unsigned seed = (unsigned)time(nullptr);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  ASSERT_EQ(ProcessStore_Initialize(), 0);
  const std::string scratch = kFolder + "/" + kId + ".tmp";
  for (int trial = 0; trial < 12; trial++) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (long rev = 1;;) {  // every request applies: the revisions only grow
        Save(ProcessText(kId, rev, "R" + std::to_string(rev)));
        rev++;
        if (rev % 5 == 0) {
          Delete(kId, std::to_string(rev++), "true");
          Delete(kId, std::to_string(rev++), "false");
        }
        Save(ProcessText(IdOf((int)(rev % 80)), rev, "Other"));
      }
    }
    struct timespec pause = {0, (long)(random() % 30000000)};
    nanosleep(&pause, nullptr);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    for (const std::string& path : {kPath, scratch}) {
      if (!FileExists(path)) continue;
      const std::string content = ReadFile(path);
      Json stored = Parse(content);
      ASSERT_TRUE(stored) << path << ": " << content;
      EXPECT_EQ(Dump(stored), content);
    }
    ASSERT_EQ(Delete(kId, "2147483647", "false").rc, 0);  // also removes a stray scratch copy
    EXPECT_FALSE(FileExists(kPath));
    EXPECT_FALSE(FileExists(scratch));
    EXPECT_FALSE(FileExists(scratch + ".part"));
  }
}

}  // namespace
