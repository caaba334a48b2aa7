// Crash safety of the time-series file.
//
// Recorded runs: the component's file operations are recorded (writes, cuts,
// syncs) while a run of slot operations goes to disk. Each crash point k keeps
// every operation up to the last sync before k and any subset of the unsynced
// writes after it (a disk may lose or reorder those). The file rebuilt for each
// such state must open, and every slot must hold its old value, a value the run
// wrote there, or nothing where the run cleared it or the ring moved past it.
//
// Real kills: a child writes a ring as fast as it can and is killed by pid with
// SIGKILL after a random delay (the seed is printed; TS_CRASH_SEED repeats it).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include "TimeSeriesTestUtil.h"

using namespace tstest;

namespace {

enum class OpKind { Write, Cut, Sync };
struct Op {
  OpKind kind;
  uint32_t offset;
  std::vector<uint8_t> bytes;
};

std::vector<Op> g_Ops;
bool g_Recording = false;

int RecordWrite(FileEEPROM* f, uint32_t offset, const void* bytes, uint32_t n) {
  if (g_Recording) g_Ops.push_back({OpKind::Write, offset, {(const uint8_t*)bytes, (const uint8_t*)bytes + n}});
  return FileEEPROM_Write(f, offset, bytes, n);
}
int RecordFormat(FileEEPROM* f, uint32_t offset, uint32_t n) {
  if (g_Recording) {  // FileEEPROM_Format: zeros, cut, sync
    g_Ops.push_back({OpKind::Write, offset, std::vector<uint8_t>(n, 0)});
    g_Ops.push_back({OpKind::Cut, offset + n, {}});
    g_Ops.push_back({OpKind::Sync, 0, {}});
  }
  return FileEEPROM_Format(f, offset, n);
}
void RecordSync(FileEEPROM* f) {
  if (g_Recording) g_Ops.push_back({OpKind::Sync, 0, {}});
  FileEEPROM_Flush(f);
}
const TimeSeriesFileOps kRecorder = {nullptr, nullptr, RecordWrite, RecordFormat, RecordSync, nullptr, nullptr, nullptr};

void Apply(std::vector<uint8_t>& image, const Op& op, size_t limit = SIZE_MAX) {
  if (op.kind == OpKind::Cut) {
    image.resize(op.offset, 0);
  } else if (op.kind == OpKind::Write) {
    size_t n = std::min(op.bytes.size(), limit);
    if (image.size() < op.offset + n) image.resize(op.offset + n, 0);
    std::copy(op.bytes.begin(), op.bytes.begin() + (long)n, image.begin() + op.offset);
  }
}

// Every file state a crash before operation k may leave.
std::vector<std::vector<uint8_t>> CrashStates(const std::vector<uint8_t>& initial, size_t k) {
  long lastSync = -1;
  for (size_t i = 0; i < k; i++)
    if (g_Ops[i].kind == OpKind::Sync) lastSync = (long)i;
  std::vector<uint8_t> durable = initial;
  for (long i = 0; i <= lastSync; i++) Apply(durable, g_Ops[(size_t)i]);
  std::vector<size_t> loose;
  for (size_t i = (size_t)(lastSync + 1); i < k; i++) loose.push_back(i);
  EXPECT_LE(loose.size(), 6u) << "too many unsynced writes in a row";
  std::vector<std::vector<uint8_t>> states;
  for (uint32_t mask = 0; mask < (1u << loose.size()); mask++) {
    std::vector<uint8_t> image = durable;
    for (size_t j = 0; j < loose.size(); j++)
      if (mask & (1u << j)) Apply(image, g_Ops[loose[j]]);
    states.push_back(image);
  }
  return states;
}

struct Step {
  enum { Set, Keep, Clear } kind;  // Keep: set without overwrite
  uint64_t slot;
  ComValue value;
};

struct Scenario {
  const char* name;
  uint8_t type;
  uint64_t capacity;
  std::vector<Step> setup;
  std::vector<Step> run;
};

void Do(TimeSeries* s, const Step& step) {
  uint64_t t = kNow + step.slot * kMinute;
  if (step.kind == Step::Clear) TimeSeries_ClearValue(s, t);
  else Put(s, t, step.value, step.kind == Step::Set ? 1 : 0);
}

struct Snapshot {
  std::map<uint64_t, ComValue> values;
  uint64_t start, end;
};

Snapshot Read(TimeSeries* s, uint64_t from, uint64_t to) {
  Snapshot snap{{}, s->start, TimeSeries_GetEndTime(s)};
  for (uint64_t t = from; t < to; t += kMinute) {
    uint64_t at = t;
    ComValue v;
    if (TimeSeries_GetValue(s, &at, &v, 0) == 0) snap.values[t] = v;
  }
  return snap;
}

bool Same(const ComValue& a, const ComValue& b) { return a.type == b.type && ComValue_Compare(&a, &b) == 0; }

// Opens the image as TS/<kId>.ts in the folder "check".
int OpenImage(const std::vector<uint8_t>& image, TimeSeries* s) {
  EXPECT_EQ(chdir("check"), 0);
  WriteBytes(kPath, image);
  int rc = TimeSeries_Initialize(s, kId);
  EXPECT_EQ(chdir(".."), 0);
  return rc;
}

std::vector<Scenario> Scenarios() {
  std::string wide(128, 'w');
  std::vector<Scenario> list = {
      {"linear double",
       ComValue_Type_DOUBLE,
       0,
       {{Step::Set, 0, Double(0)}, {Step::Set, 2, Double(2)}, {Step::Set, 3, Double(3)}, {Step::Set, 5, Double(5)}},
       {{Step::Set, 6, Double(6)},
        {Step::Set, 9, Double(9)},
        {Step::Set, 2, Double(20)},
        {Step::Keep, 5, Double(50)},
        {Step::Clear, 3, None()},
        {Step::Set, 3, Double(30)},
        {Step::Set, 30, Double(300)}}},
      {"linear bool",
       ComValue_Type_BOOL,
       0,
       {{Step::Set, 0, Bool(true)}, {Step::Set, 1, Bool(false)}, {Step::Set, 2, Bool(true)}},
       {{Step::Set, 3, Bool(true)},
        {Step::Set, 1, Bool(true)},
        {Step::Set, 0, Bool(false)},
        {Step::Clear, 2, None()},
        {Step::Set, 8, Bool(true)}}},
      {"linear string",
       ComValue_Type_STRING,
       0,
       {{Step::Set, 0, Text("alpha")}},
       {{Step::Set, 1, Text("beta")}, {Step::Set, 0, Text(wide)}, {Step::Set, 12, Text("gamma")}}},
      {"double ring",
       ComValue_Type_DOUBLE,
       16,
       {{Step::Set, 0, Double(0)}, {Step::Set, 4, Double(4)}, {Step::Set, 9, Double(9)}, {Step::Set, 15, Double(15)}},
       {{Step::Set, 16, Double(16)},
        {Step::Set, 10, Double(10)},
        {Step::Set, 15, Double(150)},
        {Step::Clear, 9, None()},
        {Step::Set, 25, Double(25)},
        {Step::Set, 60, Double(60)},
        {Step::Set, 61, Double(61)}}},
  };
  return list;
}

}  // namespace

class TimeSeriesCrash : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    ASSERT_EQ(mkdir("check", 0700), 0);
    ASSERT_EQ(mkdir("check/TS", 0700), 0);
    g_Ops.clear();
    g_Recording = false;
    TimeSeries_SetFileOps(&kRecorder);
  }
};

TEST_F(TimeSeriesCrash, EverySlotIsOldNewOrDroppedAtEveryCrashPoint) {
  for (const Scenario& sc : Scenarios()) {
    SCOPED_TRACE(sc.name);
    std::remove(kPath);
    g_Ops.clear();
    TimeSeries s;
    OpenFormatted(&s, sc.type, kMinute, sc.capacity);
    for (const Step& step : sc.setup) Do(&s, step);
    const uint64_t to = kNow + 80 * kMinute;
    Snapshot before = Read(&s, kNow, to);
    TimeSeries_Sync(&s);
    const std::vector<uint8_t> initial = ReadBytes(kPath);
    g_Recording = true;
    for (const Step& step : sc.run) Do(&s, step);
    g_Recording = false;
    Snapshot after = Read(&s, kNow, to);
    TimeSeries_Dispose(&s);
    ASSERT_EQ(ReadBytes(kPath), [&] {
      std::vector<uint8_t> all = initial;
      for (const Op& op : g_Ops) Apply(all, op);
      return all;
    }()) << "the record replays to the real file";

    std::map<uint64_t, std::vector<ComValue>> written;
    std::map<uint64_t, bool> cleared;
    for (const Step& step : sc.run) {
      uint64_t t = kNow + step.slot * kMinute;
      if (step.kind == Step::Set) written[t].push_back(step.value);
      if (step.kind == Step::Clear) cleared[t] = true;
    }
    size_t states = 0;
    for (size_t k = 0; k <= g_Ops.size(); k++) {
      for (const std::vector<uint8_t>& image : CrashStates(initial, k)) {
        states++;
        TimeSeries c;
        ASSERT_EQ(OpenImage(image, &c), 0) << "crash before operation " << k;
        Snapshot got = Read(&c, kNow, to);
        TimeSeries_Dispose(&c);
        for (uint64_t t = kNow; t < to; t += kMinute) {
          auto old = before.values.find(t);
          auto now = got.values.find(t);
          bool mayBeEmpty = old == before.values.end() || cleared[t] || t < after.start;
          if (now == got.values.end()) {
            EXPECT_TRUE(mayBeEmpty) << "slot " << (t - kNow) / kMinute << " lost at crash point " << k;
            continue;
          }
          bool ok = old != before.values.end() && Same(old->second, now->second);
          for (const ComValue& v : written[t]) ok = ok || Same(v, now->second);
          EXPECT_TRUE(ok) << "slot " << (t - kNow) / kMinute << " holds " << ComValue_ToString(&now->second)
                          << " at crash point " << k;
        }
      }
    }
    EXPECT_GT(states, g_Ops.size());
  }
}

// Create discards the history: a crash inside it leaves the old header, a cut
// one (which fails its check and goes aside) or the new empty series.
TEST_F(TimeSeriesCrash, HeaderCutDuringCreateFailsItsCheck) {
  TimeSeries s;
  OpenFormatted(&s, ComValue_Type_DOUBLE, kMinute);
  for (int i = 0; i < 20; i++) Put(&s, kNow + i * kMinute, Double(i));
  TimeSeries_Sync(&s);
  const std::vector<uint8_t> initial = ReadBytes(kPath);
  g_Recording = true;
  ASSERT_EQ(TimeSeries_Create(&s, kNow + 1000 * kMinute, kMinute, ComValue_Type_DOUBLE), 0);
  g_Recording = false;
  TimeSeries_Dispose(&s);

  size_t header = 0;  // the header write after the cut
  for (size_t i = 0; i < g_Ops.size(); i++)
    if (g_Ops[i].kind == OpKind::Write && g_Ops[i].bytes.size() == 68 && g_Ops[i].bytes[0] == 3) header = i;
  ASSERT_GT(header, 0u);
  std::vector<uint8_t> durable = initial;
  for (size_t i = 0; i < header; i++) Apply(durable, g_Ops[i]);
  for (size_t cut = 0; cut < 68; cut++) {
    SCOPED_TRACE(cut);
    std::vector<uint8_t> image = durable;
    Apply(image, g_Ops[header], cut);
    TimeSeries c;
    EXPECT_EQ(OpenImage(image, &c), -4);
    EXPECT_TRUE(ovextest::FileExists(std::string("check/") + kPath + ".corrupt"));
  }
  for (size_t k = 0; k <= g_Ops.size(); k++) {
    for (const std::vector<uint8_t>& image : CrashStates(initial, k)) {
      TimeSeries c;
      int rc = OpenImage(image, &c);
      if (rc == 0) {
        // The old header over all its blocks, or over none when the cut landed first.
        uint64_t end = TimeSeries_GetEndTime(&c);
        bool old = c.start == kNow && (end == kNow + 24 * kMinute || end == kNow);
        bool fresh = c.start == kNow + 1000 * kMinute && TimeSeries_GetEndTime(&c) == c.start;
        EXPECT_TRUE(old || fresh) << "crash point " << k;
      } else {
        EXPECT_EQ(rc, -4) << "crash point " << k;
      }
      TimeSeries_Dispose(&c);
    }
  }
}

TEST_F(TimeSeriesCrash, KilledWriterLeavesAConsistentRing) {
  TimeSeries_SetFileOps(nullptr);
  uint64_t seed = std::random_device{}();
  if (const char* fixed = getenv("TS_CRASH_SEED")) seed = strtoull(fixed, nullptr, 10);
  std::cout << "TS_CRASH_SEED=" << seed << std::endl;
  RecordProperty("TS_CRASH_SEED", std::to_string(seed));
  std::mt19937_64 random(seed);
  const uint64_t interval = 1000;
  for (int trial = 0; trial < 4; trial++) {
    SCOPED_TRACE(trial);
    std::remove(kPath);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    uint64_t childSeed = random();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      std::mt19937_64 r(childSeed);
      TimeSeries s;
      if (TimeSeries_Initialize(&s, kId) < 0) _exit(2);
      if (TimeSeries_Create(&s, kNow, interval, ComValue_Type_DOUBLE) != 0) _exit(3);
      if (TimeSeries_SetCircular(&s, 40, kNow) != 0) _exit(4);
      if (write(ready[1], "R", 1) != 1) _exit(5);
      for (uint64_t n = 0; n < 1000000; n++) {
        Put(&s, kNow + n * interval, Double((double)n));
        if (n > 10 && r() % 3 == 0) {  // rewrite a recent slot
          uint64_t back = n - r() % 10;
          Put(&s, kNow + back * interval, Double(-(double)back));
        }
      }
      _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    uint64_t delayMs = 5 + random() % 120;
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer ended before the kill";

    TimeSeries s;
    ASSERT_EQ(TimeSeries_Initialize(&s, kId), 0) << "after " << delayMs << " ms";
    ASSERT_EQ(s.ringCapacity, 40u);
    for (uint64_t t = s.start; t < s.end; t += interval) {
      uint64_t at = t;
      ComValue v;
      int rc = TimeSeries_GetValue(&s, &at, &v, 0);
      ASSERT_TRUE(rc == 0 || rc == -3) << rc;
      if (rc != 0) continue;
      double n = (double)((t - kNow) / interval);
      double got = ComValue_ToDouble(&v);
      EXPECT_TRUE(got == n || got == -n) << "slot " << n << " holds " << got;
    }
    TimeSeries_Dispose(&s);
  }
}
