// Timer, pulse and sequence blocks in 20 ms passes of program time, and the
// MinOnMinOff deadline on the injected wall clock across restarts.
#include <gtest/gtest.h>
#include <jansson.h>

#include <cmath>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../../LogicTestFixture.h"
#include "portability.h"

using namespace logic_test;

namespace {

uint64_t g_WallMs = 0;
uint64_t Wall() { return g_WallMs; }

class TimingBlocksTest : public LogicTest {
 protected:
  void SetUp() override {
    LogicTest::SetUp();
    g_WallMs = 1709294400000ull;
    PortabilityClockHooks hooks = {FakeMonotonic, Wall, FakeSleep};
    Portability_SetClockHooks(&hooks);
  }
};

// Program time of pass n: exact multiples of 20 ms from 1 s on.
double At(int n) { return 1.0 + n * 0.02; }

// The signal is `value` from each segment's start time to the next one's.
using Segments = std::vector<std::pair<double, uint8_t>>;
uint8_t SignalAt(const Segments& s, double t) {
  uint8_t v = 0;
  for (const auto& seg : s) {
    if (t + 1e-9 >= seg.first) v = seg.second;
  }
  return v;
}

TEST_F(TimingBlocksTest, TimerModes) {
  struct Row {
    unsigned type;
    Segments signal;
    std::vector<std::pair<double, uint8_t>> active;  // (time, Active expected)
  };
  const Row rows[] = {
      // Retriggerable pulse: one pulse of T while held; a new one needs a new rise.
      {1, {{1, 1}, {5, 0}, {6, 1}, {7, 0}}, {{1.5, 1}, {2.9, 1}, {3.1, 0}, {4.9, 0}, {6.5, 1}, {7.5, 1}, {8.1, 0}}},
      // A rise during the pulse restarts it.
      {1, {{1, 1}, {2, 0}, {2.5, 1}}, {{2.2, 1}, {4.4, 1}, {4.6, 0}}},
      {2, {{1, 1}, {5, 0}, {6, 1}, {7, 0}}, {{2.9, 0}, {3.1, 1}, {4.9, 1}, {5.1, 0}, {6.9, 0}, {7.5, 0}}},
      {3, {{1, 1}, {2, 0}}, {{2.9, 0}, {3.1, 1}, {11.0, 1}}},
      // Off-delay: falls T after the last pass with a true signal (2.98).
      {4, {{1, 1}, {3, 0}}, {{1.5, 1}, {4.9, 1}, {5.0, 0}}},
      {5, {{1, 1}, {1.5, 0}, {5, 1}, {9, 0}}, {{2.9, 1}, {3.1, 0}, {8.9, 1}, {9.1, 0}}},
      {6, {{1, 1}, {2, 0}, {3, 1}}, {{1.5, 1}, {2.5, 0}, {3.9, 0}, {4.1, 1}}},
      {7, {{1, 1}, {5, 0}, {6, 1}}, {{2.9, 1}, {3.1, 0}, {4.9, 0}, {6.5, 1}}},
      {9, {{1, 1}, {5, 0}}, {{1.5, 0}, {6.0, 0}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("type " + std::to_string(r.type));
    BlockRig rig(this, 601, "{\"Type\":" + std::to_string(r.type) + ",\"Time\":2}", {{"BOOL", "Enabled"}});
    size_t check = 0;
    for (int n = 0; At(n) <= 12.0 + 1e-9; n++) {
      const double t = At(n);
      rig.Bool("Enabled", SignalAt(r.signal, t));
      rig.Step(t);
      if (r.type == 9) {
        ASSERT_EQ(rig.OutDec("Time"), 0.0);
      }
      if (check < r.active.size() && std::fabs(r.active[check].first - t) < 1e-9) {
        EXPECT_EQ(rig.OutBool("Active"), r.active[check].second) << "at " << t;
        check++;
      }
    }
    EXPECT_EQ(check, r.active.size());
  }
}

TEST_F(TimingBlocksTest, TimerRemainingTimeResetAndToggle) {
  BlockRig rig(this, 601, "{\"Type\":3,\"Time\":2}", {{"BOOL", "Enabled"}, {"BOOL", "Reset"}, {"BOOL", "Toggle"},
                                                       {"DEC", "Time"}});
  rig.Dec("Time", 4);
  rig.Bool("Enabled", 1);
  rig.Step(1.0);
  rig.Step(2.0);
  EXPECT_EQ(rig.OutDec("Time"), 3.0);  // the connected Time replaces T
  rig.Bool("Enabled", 0);
  rig.Step(5.5);
  EXPECT_EQ(rig.OutBool("Active"), 1);
  rig.Bool("Reset", 1);
  rig.Step(6.0);
  EXPECT_EQ(rig.OutBool("Active"), 0);
  EXPECT_EQ(rig.OutDec("Time"), 4.0);
  rig.Bool("Reset", 0);
  // A Toggle edge while inactive is a true signal for one pass; while active it stops the timer.
  rig.Bool("Toggle", 1);
  rig.Step(7.0);
  rig.Step(11.5);
  EXPECT_EQ(rig.OutBool("Active"), 1);
  rig.Bool("Toggle", 0);
  rig.Step(11.6);
  rig.Bool("Toggle", 1);
  rig.Step(11.7);
  EXPECT_EQ(rig.OutBool("Active"), 0);
  EXPECT_EQ(rig.OutDec("Time"), 0.0);
  rig.Step(20.0);
  EXPECT_EQ(rig.OutBool("Active"), 0);

  BlockRig pulse(this, 601, "{\"Type\":1,\"Time\":2}", {{"BOOL", "Enabled"}, {"BOOL", "Toggle"}});
  pulse.Bool("Enabled", 1);
  pulse.Step(1.0);
  pulse.Bool("Toggle", 1);
  pulse.Step(1.5);
  EXPECT_EQ(pulse.OutBool("Active"), 0);
}

TEST_F(TimingBlocksTest, PulserKeepsItsPhase) {
  BlockRig rig(this, 602, "{\"OnPeriod\":1,\"OffPeriod\":0.5}", {{"BOOL", "Enabled"}, {"DEC", "OnPeriod"}});
  rig.Disconnect("DEC", "OnPeriod");
  rig.Bool("Enabled", 1);
  int switches = 0;
  uint8_t state = 0;
  for (int n = 0; n < 300; n++) {  // 6 s: 4 cycles of 1.5 s, each switching twice
    rig.Step(At(n));
    if (rig.OutBool("State") != state) switches++;
    state = rig.OutBool("State");
    if (n == 0) {
      EXPECT_EQ(state, 1);
      EXPECT_EQ(rig.OutDec("TimeToOff"), 1.0);
    }
  }
  EXPECT_EQ(switches, 8);
  // After a pause it switches once per pass until it has caught up: 7.0 + 3 s is two cycles.
  rig.Step(10.0);
  const uint8_t before = rig.OutBool("State");
  rig.Step(10.02);
  EXPECT_NE(rig.OutBool("State"), before);
  rig.Bool("Enabled", 0);
  rig.Step(10.04);
  EXPECT_EQ(rig.OutBool("State"), 0);
  EXPECT_EQ(rig.OutDec("TimeToOn"), 0.0);

  // OnPeriod 0 runs with 0.001 s on phases: one pass on per second.
  BlockRig zero(this, 602, "{\"OnPeriod\":0,\"OffPeriod\":1}", {});
  int on = 0;
  for (int n = 0; n < 500; n++) {
    zero.Step(At(n));
    on += zero.OutBool("State");
  }
  EXPECT_EQ(on, 10);
}

TEST_F(TimingBlocksTest, PWMCyclesAndMinimumWidth) {
  struct Row {
    double duty;
    double on, off;  // expected seconds
  };
  const Row rows[] = {{50, 120, 120}, {0.1, 1, 239}, {99.9, 239, 1}, {25, 60, 180}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.duty);
    BlockRig rig(this, 606, "{}", {{"DEC", "Duty"}});
    rig.Dec("Duty", r.duty);
    double onFor = 0, offFor = 0;
    double last = 0;
    for (int n = 0; n < 24000; n++) {  // 480 s
      rig.Step(At(n));
      (rig.OutBool("Output") ? onFor : offFor) += 0.02;
      if (n == 0) last = rig.OutDec("TimeToNext");
    }
    EXPECT_EQ(last, r.off);  // StartMode false: the cycle starts off
    EXPECT_NEAR(onFor, 2 * r.on, 0.1);
    EXPECT_NEAR(offFor, 2 * r.off, 0.1);
    for (double duty : {0.0, -5.0, 100.0, 250.0}) {
      rig.Dec("Duty", duty);
      rig.Step(1000.0);
      EXPECT_EQ(rig.OutBool("Output"), duty >= 100.0 ? 1 : 0);
      EXPECT_EQ(rig.OutDec("TimeToNext"), 0.0);
    }
  }
}

TEST_F(TimingBlocksTest, IncreaseDecreaseFindsZeroThenFollows) {
  BlockRig rig(this, 607, "{\"Time\":10}", {{"DEC", "Input"}, {"BOOL", "Disable"}});
  rig.Dec("Input", 50);
  rig.Step(At(0));
  EXPECT_EQ(rig.OutDec("Startup"), 10.0);
  EXPECT_EQ(rig.OutBool("Decrease"), 0);
  int n = 1;
  for (; At(n) < At(0) + 10.0 - 1e-9; n++) {
    rig.Step(At(n));
    ASSERT_EQ(rig.OutBool("Decrease"), 1) << At(n);
    ASSERT_EQ(rig.OutDec("Position"), 0.0);
  }
  EXPECT_NEAR(rig.OutDec("Startup"), 0.02, 1e-9);
  rig.Step(At(n++));  // start-up ends; this pass only takes the time
  EXPECT_EQ(rig.OutDec("Startup"), 0.0);
  EXPECT_EQ(rig.OutBool("Increase"), 0);
  for (int k = 0; k < 100; k++) rig.Step(At(n++));  // 2 s at 10 per second
  EXPECT_NEAR(rig.OutDec("Position"), 20.0, 1e-9);
  EXPECT_EQ(rig.OutBool("Increase"), 1);
  for (int k = 0; k < 200; k++) rig.Step(At(n++));
  EXPECT_EQ(rig.OutDec("Position"), 50.0);
  EXPECT_EQ(rig.OutBool("Increase"), 0);
  EXPECT_EQ(rig.OutBool("Decrease"), 0);
  rig.Dec("Input", 50.1);  // inside the dead zone
  rig.Step(At(n++));
  EXPECT_EQ(rig.OutDec("Position"), 50.0);
  rig.Dec("Input", -30);  // clamped to Min; held pressed against the end stop
  for (int k = 0; k < 300; k++) rig.Step(At(n++));
  EXPECT_EQ(rig.OutDec("Position"), 0.0);
  EXPECT_EQ(rig.OutBool("Decrease"), 1);
  // Disabling abandons nothing once finished; a new block disabled during start-up starts again.
  BlockRig again(this, 607, "{\"Time\":10}", {{"DEC", "Input"}, {"BOOL", "Disable"}});
  again.Step(1.0);
  again.Step(5.0);
  again.Bool("Disable", 1);
  again.Step(6.0);
  again.Bool("Disable", 0);
  again.Step(7.0);
  EXPECT_EQ(again.OutDec("Startup"), 10.0);
}

TEST_F(TimingBlocksTest, MultiStageSequenceWithDelayAndSkips) {
  BlockRig rig(this, 610,
               "{\"Delay\":1,\"Stage1Time\":10,\"Stage2Time\":0,\"Stage3Time\":5,\"Stage4Time\":0,\"Stage5Time\":0,"
               "\"Stage6Time\":0,\"Stage7Time\":0,\"Stage8Time\":0}",
               {});
  struct Check {
    double t;
    int stage;  // the stage output that is on; 0 none
    double current;
  };
  // Stage 1 from 1.0 to 11.0, delay to 12.0, stage 3 to 17.0, delay to 18.0, stage 1 again.
  const Check checks[] = {{1.0, 1, 1},  {10.98, 1, 1}, {11.5, 0, 1},  {12.02, 3, 3},
                          {16.98, 3, 3}, {17.5, 0, 3},  {18.02, 1, 1}, {27.98, 1, 1}};
  size_t c = 0;
  for (int n = 0; At(n) <= 28.0; n++) {
    rig.Step(At(n));
    if (c < std::size(checks) && std::fabs(checks[c].t - At(n)) < 1e-9) {
      SCOPED_TRACE(At(n));
      EXPECT_EQ(rig.OutDec("CurrentStage"), checks[c].current);
      for (int s = 1; s <= 8; s++) {
        EXPECT_EQ(rig.OutBool(("Stage" + std::to_string(s)).c_str()), s == checks[c].stage ? 1 : 0) << s;
      }
      c++;
    }
  }
  EXPECT_EQ(c, std::size(checks));

  BlockRig none(this, 610,
                "{\"Stage1Time\":0,\"Stage2Time\":0,\"Stage3Time\":0,\"Stage4Time\":0,\"Stage5Time\":0,"
                "\"Stage6Time\":0,\"Stage7Time\":0,\"Stage8Time\":0}",
                {{"DEC", "ForceStage"}});
  none.Dec("ForceStage", 0);
  for (int n = 0; n < 300; n++) {
    none.Step(At(n));
    ASSERT_EQ(none.OutDec("CurrentStage"), 0.0);
    for (int s = 1; s <= 8; s++) ASSERT_EQ(none.OutBool(("Stage" + std::to_string(s)).c_str()), 0);
  }
  none.Dec("ForceStage", 4);
  none.Step(10.0);
  EXPECT_EQ(none.OutBool("Stage4"), 1);
  EXPECT_EQ(none.OutDec("CurrentStage"), 4.0);
  none.Dec("ForceStage", 4.5);  // a fraction selects none
  none.Step(10.02);
  EXPECT_EQ(none.OutBool("Stage4"), 0);
}

TEST_F(TimingBlocksTest, MultiStagePauseFreezesAndNextStageSkipsOn) {
  BlockRig rig(this, 610, "{\"Delay\":0}", {{"BOOL", "Pause"}, {"BOOL", "NextStage"}, {"BOOL", "Inhibit"}});
  rig.Step(1.0);
  rig.Step(5.0);
  EXPECT_EQ(rig.OutDec("TimeToNext"), 6.0);
  rig.Bool("Pause", 1);
  rig.Step(50.0);
  rig.Bool("Pause", 0);
  rig.Step(51.0);
  EXPECT_EQ(rig.OutDec("CurrentStage"), 1.0);
  EXPECT_EQ(rig.OutDec("TimeToNext"), 5.0);
  rig.Bool("NextStage", 1);
  rig.Step(51.02);
  EXPECT_EQ(rig.OutDec("CurrentStage"), 2.0);
  EXPECT_EQ(rig.OutBool("Stage2"), 1);
  rig.Bool("Inhibit", 1);
  rig.Step(51.04);
  EXPECT_EQ(rig.OutBool("Active"), 0);
  EXPECT_EQ(rig.OutBool("Stage2"), 0);
  EXPECT_EQ(rig.OutDec("CurrentStage"), 0.0);
}

double StoredNextTime(const std::string& uuid) {
  json_error_t error;
  json_t* file = json_load_file(("storage/" + uuid + ".json").c_str(), 0, &error);
  if (!file) return -1;
  const double v = json_number_value(json_object_get(file, "nextTime"));
  const json_t* output = json_object_get(file, "currentOutput");
  const double result = json_is_boolean(output) ? v : -2;
  json_decref(file);
  return result;
}

TEST_F(TimingBlocksTest, MinOnMinOffHoldsEachStateAndResumesItsDeadline) {
  const std::string id = Uuid(614);
  auto rig = std::make_unique<BlockRig>(this, 614, "{\"MinOn\":30,\"MinOff\":10}",
                                        std::vector<BlockRig::Port>{{"BOOL", "Input"}, {"DEC", "MinOn"}}, id);
  rig->Disconnect("DEC", "MinOn");
  double now = 1.0;
  auto pass = [&](double wallSeconds) {
    g_WallMs = (uint64_t)(wallSeconds * 1000.0);
    rig->Step(now);
    now += 0.02;
  };
  const double w0 = 1709294400.0;
  rig->Bool("Input", 1);
  pass(w0);  // the first pass only starts
  EXPECT_EQ(rig->OutBool("Output"), 0);
  pass(w0 + 0.02);
  EXPECT_EQ(rig->OutBool("Output"), 1);
  EXPECT_EQ(rig->OutBool("Blocked"), 1);
  EXPECT_NEAR(rig->OutDec("Time"), 30.0, 1e-6);
  pass(w0 + 0.04);  // the save-now write carries both keys
  EXPECT_EQ(StoredNextTime(id), w0 + 30.02);
  rig->Bool("Input", 0);
  pass(w0 + 20);
  EXPECT_EQ(rig->OutBool("Output"), 1);  // ignored while blocked
  EXPECT_NEAR(rig->OutDec("Time"), 10.02, 1e-6);
  pass(w0 + 30.02);
  EXPECT_EQ(rig->OutBool("Output"), 0);  // taken over once the deadline passed
  EXPECT_NEAR(rig->OutDec("Time"), 10.0, 1e-6);
  pass(w0 + 30.04);
  EXPECT_EQ(StoredNextTime(id), w0 + 40.02);

  // A restart inside the blocked period stays blocked until the stored deadline, exactly.
  rig->Bool("Input", 1);
  rig->Restart();
  rig->Bool("Input", 1);
  pass(w0 + 35);
  pass(w0 + 35.02);
  EXPECT_EQ(rig->OutBool("Output"), 0);
  EXPECT_EQ(rig->OutBool("Blocked"), 1);
  EXPECT_EQ(rig->OutDec("Time"), (w0 + 40.02) - (w0 + 35.02));
  pass(w0 + 40.0);
  EXPECT_EQ(rig->OutBool("Output"), 0);
  pass(w0 + 40.02);
  EXPECT_EQ(rig->OutBool("Output"), 1);
}

// A deadline further ahead than the larger minimum time after a restart on an
// unset clock or a backward jump is pulled back and stored; otherwise kept.
TEST_F(TimingBlocksTest, MinOnMinOffPullsBackDeadlinesTheClockMadeMeaningless) {
  const std::string id = Uuid(615);
  const double w0 = 1709294400.0;
  std::unique_ptr<BlockRig> rig;
  auto make = [&] {
    rig.reset();
    rig = std::make_unique<BlockRig>(this, 614, "{\"MinOn\":30,\"MinOff\":10}",
                                     std::vector<BlockRig::Port>{{"BOOL", "Input"}, {"DEC", "MinOn"}}, id);
    rig->Disconnect("DEC", "MinOn");
  };
  make();
  double now = 1.0;
  auto pass = [&](double wallSeconds) {
    g_WallMs = (uint64_t)(wallSeconds * 1000.0);
    rig->Step(now);
    now += 0.02;
  };
  rig->Bool("Input", 1);
  pass(w0);
  pass(w0);
  pass(w0 + 1);
  ASSERT_EQ(StoredNextTime(id), w0 + 30);

  // Restart on an unset clock (wall near 0): blocked for 30 s, not for 54 years.
  make();
  rig->Bool("Input", 0);
  pass(5.0);
  pass(5.02);
  EXPECT_EQ(rig->OutBool("Output"), 1);
  EXPECT_NEAR(rig->OutDec("Time"), 30.0 - 0.02, 1e-9);
  pass(5.04);
  EXPECT_EQ(StoredNextTime(id), 35.0);
  // The clock is set: the pulled-back deadline has passed, the input is taken at once.
  pass(w0 + 100);
  EXPECT_EQ(rig->OutBool("Output"), 0);
  EXPECT_EQ(rig->OutDec("Time"), 10.0);

  // A backward jump while running pulls back too.
  rig->Bool("Input", 1);
  pass(w0 + 110);
  ASSERT_EQ(rig->OutDec("Time"), 30.0);
  pass(w0 + 110 - 3600);
  EXPECT_EQ(rig->OutDec("Time"), 30.0);
  pass(w0 + 110 - 3590);
  EXPECT_EQ(rig->OutDec("Time"), 20.0);
}

}  // namespace
