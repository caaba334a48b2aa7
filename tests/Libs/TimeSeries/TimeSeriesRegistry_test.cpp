// The registry of open series: shared handles and holds, damaged files, the
// dangling-entry warning, and the flush-on-signal handlers (each in a forked child).
#include "TimeSeries/TimeSeriesRegistry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "OLog/OLog.h"
#include "TimeSeriesTestUtil.h"

using namespace tstest;

namespace {

std::vector<std::string> g_Lines;
void CaptureWrite(OLogSink*, const OLogRecord* r) {
  g_Lines.push_back(std::string(OLog_LevelString(r->level)) + " " + (r->text ? r->text : ""));
}
OLogSink g_Capture = {"capture", 0, CaptureWrite, nullptr, nullptr};

const char* kOther = "11111111-2222-3333-4444-555555555555";

class Registry : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    OLog_Shutdown();
    OLog_Initialize();
    OLog_AddSink(&g_Capture);
    g_Lines.clear();
  }
  void TearDown() override {
    TimeSeriesRegistry_Dispose();
    OLog_Shutdown();
    Fixture::TearDown();
  }
};

}  // namespace

TEST_F(Registry, ReadersAndWriterShareOneHandle) {
  TimeSeries* w = nullptr;
  TimeSeries* r1 = nullptr;
  TimeSeries* r2 = nullptr;
  ASSERT_EQ(TimeSeriesRegistry_Acquire(kId, TIMESERIES_MODE_WRITER, &w), 1) << "new empty file";
  EXPECT_TRUE(ovextest::FileExists(kPath));
  ASSERT_EQ(TimeSeries_Create(w, kNow, kMinute, ComValue_Type_DOUBLE), 0);
  ASSERT_EQ(TimeSeriesRegistry_Acquire(kId, TIMESERIES_MODE_READER, &r1), 0);
  ASSERT_EQ(TimeSeriesRegistry_Acquire(kId, TIMESERIES_MODE_READER, &r2), 0);
  EXPECT_EQ(w, r1);
  EXPECT_EQ(w, r2);
  TimeSeries* second = nullptr;
  EXPECT_EQ(TimeSeriesRegistry_Acquire(kId, TIMESERIES_MODE_WRITER, &second), -1);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(TimeSeriesRegistry_HasWriter(kId), 1);

  ASSERT_EQ(TimeSeriesRegistry_Release(kId, TIMESERIES_MODE_WRITER), 0);
  EXPECT_EQ(TimeSeriesRegistry_Release(kId, TIMESERIES_MODE_WRITER), -2);
  EXPECT_EQ(TimeSeriesRegistry_HasWriter(kId), 0);
  TimeSeries* found = nullptr;
  ASSERT_EQ(TimeSeriesRegistry_Find(kId, &found), 0);
  EXPECT_EQ(found, r1) << "the readers keep it open";
  ASSERT_EQ(TimeSeriesRegistry_Release(kId, TIMESERIES_MODE_READER), 0);
  ASSERT_EQ(TimeSeriesRegistry_Release(kId, TIMESERIES_MODE_READER), 0);
  EXPECT_EQ(TimeSeriesRegistry_Find(kId, nullptr), 1) << "the last hold closed it";
  EXPECT_EQ(g_TimeSeriesRegistry->count, 0);

  // Reopened: a formatted series now.
  ASSERT_EQ(TimeSeriesRegistry_Acquire(kId, TIMESERIES_MODE_READER, &r1), 0);
  EXPECT_EQ(r1->interval, kMinute);
  ASSERT_EQ(TimeSeriesRegistry_Release(kId, TIMESERIES_MODE_READER), 0);
}

TEST_F(Registry, ReleaseAndAcquireErrorsChangeNothing) {
  TimeSeries* w = nullptr;
  ASSERT_EQ(TimeSeriesRegistry_Acquire(kId, TIMESERIES_MODE_WRITER, &w), 1);
  EXPECT_EQ(TimeSeriesRegistry_Release(kId, TIMESERIES_MODE_READER), -3);
  EXPECT_EQ(TimeSeriesRegistry_Release(kOther, TIMESERIES_MODE_READER), -1);
  EXPECT_EQ(TimeSeriesRegistry_Release(nullptr, TIMESERIES_MODE_READER), -1);
  ASSERT_FALSE(g_Lines.empty());
  EXPECT_EQ(g_Lines.back(), std::string("ERR TimeSeriesRegistry: Release for unknown UUID ") + kOther);
  EXPECT_EQ(TimeSeriesRegistry_Acquire(nullptr, TIMESERIES_MODE_READER, &w), -3);
  EXPECT_EQ(TimeSeriesRegistry_Acquire(kId, TIMESERIES_MODE_READER, nullptr), -3);
  // Another spelling of the same uuid matches no entry and opens nothing: a
  // second handle on the file would be a second writer.
  std::string upper = kId;
  for (char& c : upper) c = (char)toupper(c);
  TimeSeries* u = nullptr;
  EXPECT_EQ(TimeSeriesRegistry_Acquire(upper.c_str(), TIMESERIES_MODE_WRITER, &u), -3);
  EXPECT_EQ(TimeSeriesRegistry_Find(upper.c_str(), nullptr), 1);
  EXPECT_EQ(TimeSeriesRegistry_Acquire((std::string(kId) + ".x").c_str(), TIMESERIES_MODE_WRITER, &u), -3);
  EXPECT_EQ(TimeSeriesRegistry_HasWriter(kId), 1);
  EXPECT_EQ(g_TimeSeriesRegistry->count, 1);
  // An empty file released without formatting stays, and reports 1 again.
  ASSERT_EQ(TimeSeriesRegistry_Release(kId, TIMESERIES_MODE_WRITER), 0);
  EXPECT_EQ(ReadBytes(kPath).size(), 0u);
  ASSERT_EQ(TimeSeriesRegistry_Acquire(kId, TIMESERIES_MODE_WRITER, &w), 1);
  ASSERT_EQ(TimeSeriesRegistry_Release(kId, TIMESERIES_MODE_WRITER), 0);
}

// A damaged header: -2 from the acquire, the file aside as .corrupt, 1 next time.
TEST_F(Registry, DamagedSeriesIsKeptAsideAndStartsAnew) {
  TimeSeries* w = nullptr;
  ASSERT_EQ(TimeSeriesRegistry_Acquire(kId, TIMESERIES_MODE_WRITER, &w), 1);
  ASSERT_EQ(TimeSeries_Create(w, kNow, kMinute, ComValue_Type_DOUBLE), 0);
  ASSERT_EQ(TimeSeries_SetCircular(w, 525600, kNow), 0);
  for (int i = 0; i < 30; i++) ASSERT_EQ(Put(w, kNow + i * kMinute, Double(i)), 0);
  ASSERT_EQ(TimeSeriesRegistry_Release(kId, TIMESERIES_MODE_WRITER), 0);
  std::vector<uint8_t> bytes = ReadBytes(kPath);
  bytes[30] ^= 0x40;  // a torn ring header
  WriteBytes(kPath, bytes);
  EXPECT_EQ(TimeSeriesRegistry_Acquire(kId, TIMESERIES_MODE_WRITER, &w), -2);
  EXPECT_EQ(ReadBytes(std::string(kPath) + ".corrupt"), bytes) << "a year of values is kept";
  bool logged = false;
  for (auto& line : g_Lines) logged = logged || line.rfind("ERR crc error: ", 0) == 0;
  EXPECT_TRUE(logged);
  EXPECT_EQ(TimeSeriesRegistry_Find(kId, nullptr), 1);
  ASSERT_EQ(TimeSeriesRegistry_Acquire(kId, TIMESERIES_MODE_WRITER, &w), 1);
  ASSERT_EQ(TimeSeriesRegistry_Release(kId, TIMESERIES_MODE_WRITER), 0);
}

TEST_F(Registry, DisposeWarnsAboutDanglingHolds) {
  TimeSeries* s = nullptr;
  ASSERT_EQ(TimeSeriesRegistry_Initialize(), 0);
  EXPECT_EQ(TimeSeriesRegistry_Initialize(), 1);
  ASSERT_EQ(TimeSeriesRegistry_Acquire(kId, TIMESERIES_MODE_WRITER, &s), 1);
  ASSERT_EQ(TimeSeriesRegistry_Acquire(kId, TIMESERIES_MODE_READER, &s), 0);
  ASSERT_EQ(TimeSeriesRegistry_Acquire(kOther, TIMESERIES_MODE_READER, &s), 1);
  g_Lines.clear();
  TimeSeriesRegistry_Dispose();
  EXPECT_EQ(g_TimeSeriesRegistry, nullptr);
  ASSERT_EQ(g_Lines.size(), 2u);
  EXPECT_EQ(g_Lines[0], std::string("WRN Dangling entry for ") + kId + " at shutdown (writer=1, readers=1)");
  EXPECT_EQ(g_Lines[1], std::string("WRN Dangling entry for ") + kOther + " at shutdown (writer=0, readers=1)");
}

namespace {

int g_SyncPipe = -1;
void PipeSync(FileEEPROM* f) {
  FileEEPROM_Flush(f);
  if (g_SyncPipe >= 0 && write(g_SyncPipe, "S", 1) != 1) _exit(9);
}

// Runs body in a forked child whose report bytes the parent collects; returns
// the wait status.
template <typename Body>
int RunChild(Body body, std::string* report) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    g_SyncPipe = fds[1];
    body();
    _exit(0);
  }
  close(fds[1]);
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) report->append(buffer, (size_t)n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

void ResetSignals() {
  TimeSeriesRegistry_Dispose();
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
}

}  // namespace

// Each signal flushes every open series from its handler and ends the process by
// that same signal.
TEST_F(Registry, SignalsFlushEverySeriesAndEndTheProcess) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    ovextest::RemoveTree(dir_ / "TS");
    std::string report;
    int status = RunChild(
        [sig] {
          ResetSignals();
          TimeSeriesRegistry_Initialize();
          const TimeSeriesFileOps ops = {nullptr, nullptr, nullptr, nullptr, PipeSync, nullptr, nullptr, nullptr};
          TimeSeries_SetFileOps(&ops);
          for (const char* id : {kId, kOther}) {
            TimeSeries* s = nullptr;
            if (TimeSeriesRegistry_Acquire(id, TIMESERIES_MODE_WRITER, &s) != 1) _exit(3);
            TimeSeries_Create(s, kNow, kMinute, ComValue_Type_DOUBLE);
            Put(s, kNow + 2 * kMinute, Double(42));
          }
          if (write(g_SyncPipe, "R", 1) != 1) _exit(4);
          raise(sig);
          _exit(5);  // not reached: the handler re-raises with the default action
        },
        &report);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    size_t ready = report.find('R');
    ASSERT_NE(ready, std::string::npos) << report;
    EXPECT_EQ(report.substr(ready), "RSS") << "one flush per open series";
    for (const char* id : {kId, kOther}) {
      TimeSeries s;
      ASSERT_EQ(TimeSeries_Initialize(&s, id), 0);
      uint64_t at = kNow + 2 * kMinute;
      ComValue v;
      ASSERT_EQ(TimeSeries_GetValue(&s, &at, &v, 0), 0);
      EXPECT_EQ(ComValue_ToDouble(&v), 42);
      TimeSeries_Dispose(&s);
    }
  }
}

namespace {
void OwnHandler(int) {
  if (write(g_SyncPipe, "H", 1) != 1) _exit(8);
  _exit(42);
}
}  // namespace

// Only a default disposition gets the flush handler: one set earlier stays.
TEST_F(Registry, SignalsKeepHandlersSetBefore) {
  std::string report;
  int status = RunChild(
      [] {
        ResetSignals();
        signal(SIGTERM, OwnHandler);
        signal(SIGHUP, SIG_IGN);
        TimeSeriesRegistry_Initialize();
        const TimeSeriesFileOps ops = {nullptr, nullptr, nullptr, nullptr, PipeSync, nullptr, nullptr, nullptr};
        TimeSeries_SetFileOps(&ops);
        TimeSeries* s = nullptr;
        TimeSeriesRegistry_Acquire(kId, TIMESERIES_MODE_WRITER, &s);
        if (write(g_SyncPipe, "R", 1) != 1) _exit(4);
        raise(SIGHUP);  // still ignored
        raise(SIGTERM);
        _exit(5);
      },
      &report);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 42);
  EXPECT_EQ(report, "RH");
}
