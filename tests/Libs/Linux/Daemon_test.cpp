// The daemon runs through a helper program (Daemon_Init forks, calls setsid and
// exits, so it cannot run inside the test process). The test is a child
// subreaper: the orphaned supervisor becomes its child. Pids come only from the
// daemon's log or from the test's own children; teardown kills the supervisor's
// process group (setsid made the supervisor its leader) while that pid is still
// unreaped, so it cannot have been reused.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;

class Daemon : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* emulator = ovextest::Emulator())
      GTEST_SKIP() << "under " << emulator << ": qemu-user cannot start the helper (a program of the"
                   << " target, no binfmt_misc) and has no PR_SET_CHILD_SUBREAPER";
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }

  void TearDown() override {
    if (ovextest::Emulator()) return;
    StopAll();
    EXPECT_TRUE(SanitizerReports().empty()) << SanitizerReports();
  }

  // Kills the process group of every supervisor in the log that the test has
  // not reaped itself, then reaps everything that is ours.
  void StopAll() {
    for (int pid : Supervisors())
      if (!reaped_.count(pid)) kill(-pid, SIGKILL);
    auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
      int status;
      pid_t pid = waitpid(-1, &status, WNOHANG);
      if (pid < 0) break;
      if (pid == 0) std::this_thread::sleep_for(20ms);
    }
  }

  // Starts the helper by absolute path; the starter exits at once.
  void Start(std::vector<std::string> extra) {
    std::vector<std::string> args = {OVEX_DAEMON_HELPER, "daemon", "log=" + dir_ / "daemon.log"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string sanitizer = "log_path=" + dir_ / "sanitizer";
    pid_t starter = fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
      setenv("ASAN_OPTIONS", sanitizer.c_str(), 1);
      setenv("UBSAN_OPTIONS", (sanitizer + ":print_stacktrace=1").c_str(), 1);
      execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(starter, &status, 0), starter);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
  }

  std::string Log() { return ovextest::ReadFile(dir_ / "daemon.log"); }

  // Waits until the log matches the pattern `count` times; returns the first group of the last match.
  int WaitFor(const std::string& pattern, int count = 1, std::chrono::seconds limit = 15s) {
    std::regex re(pattern);
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::string log = Log();
      std::vector<std::smatch> found;
      for (auto it = std::sregex_iterator(log.begin(), log.end(), re); it != std::sregex_iterator(); ++it)
        found.push_back(*it);
      if ((int)found.size() >= count) {
        const std::smatch& m = found[count - 1];
        return m.size() > 1 && m[1].matched ? std::stoi(m[1].str()) : 0;
      }
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "timed out waiting for /" << pattern << "/ x" << count << " in:\n" << log;
        return -1;
      }
      std::this_thread::sleep_for(50ms);
    }
  }

  std::set<int> Supervisors() {
    std::set<int> pids;
    std::string log = Log();
    std::regex re(R"(OvexTestHealth\((\d+)\): Started\r)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), re); it != std::sregex_iterator(); ++it)
      pids.insert(std::stoi((*it)[1].str()));
    return pids;
  }

  // Waits for one of our own children (the supervisor) to exit.
  bool WaitExited(int pid, std::chrono::seconds limit = 15s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        reaped_.insert(pid);
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::string SanitizerReports() {
    std::string reports;
    if (DIR* d = opendir(dir_.path().c_str())) {
      while (dirent* e = readdir(d))
        if (strncmp(e->d_name, "sanitizer", 9) == 0) reports += ovextest::ReadFile(dir_ / e->d_name);
      closedir(d);
    }
    return reports;
  }

  ovextest::TempDir dir_{false};
  std::set<int> reaped_;
};

TEST_F(Daemon, SilentWorkerIsKilledAndReplaced) {
  Start({"timeout=5000", "allowance=5000"});
  int supervisor = WaitFor(R"(OvexTestHealth\((\d+)\): Started\r)");
  int worker = WaitFor(R"(Started a new child process (\d+))");
  ASSERT_GT(worker, 0);
  WaitFor(R"(OvexTest\(\d+\): Started\. ppid (\d+))");
  EXPECT_EQ(WaitFor(R"(OvexTest\(\d+\): Started\. ppid (\d+))"), supervisor);

  ASSERT_EQ(kill(worker, SIGSTOP), 0);
  EXPECT_EQ(WaitFor(R"(killing pid (\d+))"), worker);
  EXPECT_NE(WaitFor(R"(Started a new child process (\d+))", 2), worker);
  EXPECT_NE(Log().find("Child signal timeout!"), std::string::npos);

  // The new worker beats: no further replacement for longer than a time-out.
  std::this_thread::sleep_for(7s);
  std::regex started(R"(Started a new child process)");
  std::string log = Log();
  EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), started), std::sregex_iterator()), 2) << log;
}

// A first boot makes the device key inside the worker's init, before the first
// heartbeat; the default first-heartbeat allowance covers an init that makes
// key pairs for longer than the heartbeat time-out.
TEST_F(Daemon, FirstBootKeyGenerationLongerThanTheTimeOutDoesNotTripTheHeartbeat) {
  std::string root = dir_ / "root";
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  Start({"timeout=2000", "init-keygen=" + root, "init-keygen-ms=4500"});
  int worker = WaitFor(R"(Started a new child process (\d+))");
  ASSERT_GT(worker, 0);
  int elapsed = WaitFor(R"(keygen\(\d+\): \d+ pairs, result 0, in (\d+) ms)");
  EXPECT_GE(elapsed, 4500);
  std::this_thread::sleep_for(4500ms);  // the worker beats from now on
  std::string log = Log();
  auto count = [&](const std::string& part) {
    int n = 0;
    for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) n++;
    return n;
  };
  EXPECT_EQ(count("killing pid"), 0) << log;
  EXPECT_EQ(count("Started a new child process"), 1) << log;
  EXPECT_EQ(count("keygen("), 1) << log;
}

TEST_F(Daemon, StopSignalEndsEverythingGracefully) {
  Start({"timeout=3000"});
  int supervisor = WaitFor(R"(OvexTestHealth\((\d+)\): Started\r)");
  int worker = WaitFor(R"(Started a new child process (\d+))");
  WaitFor(R"(OvexTest\(\d+\): Started\. ppid)");
  std::this_thread::sleep_for(500ms);  // let the worker finish its init

  ASSERT_EQ(kill(supervisor, SIGRTMIN + 1), 0);
  EXPECT_EQ(WaitFor(R"(shutting down pid (\d+))"), worker);
  WaitFor(R"(OvexTest\(\d+\): Stop signal received)");
  WaitFor(R"(helper\(\d+\): disposed)");
  WaitFor(R"(OvexTest\(\d+\): Exiting)");
  WaitFor(R"(Kill/shutdown detected! Exiting application)");
  EXPECT_TRUE(WaitExited(supervisor));
  EXPECT_EQ(Log().find("did not exit gracefully"), std::string::npos);
  EXPECT_EQ(kill(worker, 0), -1);  // gone and reaped by the supervisor
}

TEST_F(Daemon, WorkerIgnoringTheStopSignalIsKilledAfterFiveWaits) {
  Start({"timeout=4000", "ignore-stop"});
  int supervisor = WaitFor(R"(OvexTestHealth\((\d+)\): Started\r)");
  int worker = WaitFor(R"(Started a new child process (\d+))");
  WaitFor(R"(OvexTest\(\d+\): Started\. ppid)");
  std::this_thread::sleep_for(500ms);

  auto asked = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(supervisor, SIGRTMIN + 1), 0);
  EXPECT_EQ(WaitFor(R"(child (\d+) did not exit gracefully, sending SIGKILL)"), worker);
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 4500ms);
  EXPECT_TRUE(WaitExited(supervisor));
  EXPECT_EQ(Log().find("helper("), std::string::npos);  // never disposed
}

TEST_F(Daemon, RestartReExecutesWithTheSameArguments) {
  std::string marker = dir_ / "restarted";
  Start({"timeout=3000", "restart-once=" + marker, "k=v:w"});
  WaitFor(R"(OvexTestHealth\((\d+)\): Started\r)");
  WaitFor(R"(Work requested restart)");
  WaitFor(R"(Restarting health process)");
  // The re-executed program is a new starter, supervisor and worker.
  WaitFor(R"(OvexTestHealth\((\d+)\): Started\r)", 2);
  WaitFor(R"(OvexTest\(\d+\): Started\. ppid)", 2);

  std::string log = Log();
  std::regex args(R"(args\(\d+\): ([^\r]*)\r)");
  std::vector<std::string> seen;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), args); it != std::sregex_iterator(); ++it)
    seen.push_back((*it)[1].str());
  ASSERT_EQ(seen.size(), 2u) << log;
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_NE(seen[0].find("k=v:w"), std::string::npos);
}

// A worker that is gone before its first heartbeat is replaced one time-out
// after it is reaped, not at the end of its (much longer) init allowance, and
// the log says how it ended.
TEST_F(Daemon, WorkerThatDiesBeforeItsFirstHeartbeatIsReplacedAfterTheTimeOut) {
  struct Case {
    const char* how;
    const char* reason;
  } cases[] = {
      {"init-fail", R"(child (\d+) exited with status 0)"},
      {"init-exit=1", R"(child (\d+) exited with status 1)"},  // the missing-MAC exit
      {"init-signal=9", R"(child (\d+) was killed by signal 9)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    Start({"timeout=3000", "allowance=120000", c.how});
    WaitFor(R"(OvexTestHealth\((\d+)\): Started\r)");
    int worker = WaitFor(R"(Started a new child process (\d+))");
    EXPECT_EQ(WaitFor(c.reason), worker);
    auto reaped = std::chrono::steady_clock::now();
    int next = WaitFor(R"(Started a new child process (\d+))", 2, 30s);
    EXPECT_GE(std::chrono::steady_clock::now() - reaped, 1500ms);  // not in a loop
    EXPECT_NE(next, worker);
    EXPECT_NE(Log().find("Child signal timeout!"), std::string::npos);
    StopAll();
    unlink((dir_ / "daemon.log").c_str());
  }
}

// Killing the supervisor orphans the worker; it must not go on signalling the
// dead pid (which may be reused by an unrelated process) but stop gracefully.
TEST_F(Daemon, OrphanedWorkerStopsGracefully) {
  Start({"timeout=5000"});
  int supervisor = WaitFor(R"(OvexTestHealth\((\d+)\): Started\r)");
  int worker = WaitFor(R"(Started a new child process (\d+))");
  WaitFor(R"(OvexTest\(\d+\): Started\. ppid)");
  std::this_thread::sleep_for(500ms);

  ASSERT_EQ(kill(supervisor, SIGKILL), 0);
  EXPECT_TRUE(WaitExited(supervisor));
  EXPECT_EQ(WaitFor(R"(supervisor (\d+) is gone, stopping)"), supervisor);
  EXPECT_EQ(WaitFor(R"(helper\((\d+)\): disposed)"), worker);
  WaitFor(R"(OvexTest\(\d+\): Exiting)");
  EXPECT_TRUE(WaitExited(worker));  // re-parented to the test, the subreaper
}

// A stop that arrives while a restart shuts the worker down ends the program
// instead of being lost in the re-execution.
TEST_F(Daemon, StopDuringTheShutdownOfARestartStillStops) {
  std::string marker = dir_ / "restarted";
  Start({"timeout=5000", "restart-once=" + marker, "slow-dispose=4000"});
  int supervisor = WaitFor(R"(OvexTestHealth\((\d+)\): Started\r)");
  WaitFor(R"(Work requested restart)");
  WaitFor(R"(shutting down pid (\d+))");
  ASSERT_EQ(kill(supervisor, SIGRTMIN + 1), 0);  // the worker's dispose takes 4 s
  WaitFor(R"(Kill/shutdown detected! Exiting application)");
  EXPECT_TRUE(WaitExited(supervisor));
  EXPECT_EQ(Log().find("Restarting health process"), std::string::npos) << Log();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(Supervisors().size(), 1u) << Log();
}

}  // namespace
