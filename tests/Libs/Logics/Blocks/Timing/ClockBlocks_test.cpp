// Clock, counter and sun blocks on the injected monotonic and wall clocks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../../LogicTestFixture.h"
#include "SolarClock.h"
#include "portability.h"

using namespace logic_test;

namespace {

uint64_t g_WallMs = 0;
uint64_t Wall() { return g_WallMs; }

class ClockBlocksTest : public LogicTest {
 protected:
  void SetUp() override {
    LogicTest::SetUp();
    g_WallMs = 1710892800000ull;  // 2024-03-20 00:00:00 UTC
    PortabilityClockHooks hooks = {FakeMonotonic, Wall, FakeSleep};
    Portability_SetClockHooks(&hooks);
  }
  static double Now() { return (double)g_MonotonicMs / 1000.0; }
};

TEST_F(ClockBlocksTest, ClockBlocksReadTheClocksAndAcceptNoInput) {
  g_MonotonicMs = 7250;
  Logic* program = Make(Program({Block(1, 603), Block(2, 604), Block(3, 612), Block(4, 613)}));
  ASSERT_NE(program, nullptr);
  ASSERT_EQ(Count(program), 4u);
  g_WallMs = 1710892800123ull;
  g_MonotonicMs = 9500;
  Logic_Work(program, Now(), -1);
  EXPECT_EQ(*Output<double>(program, 1, "DEC", "Time"), 1710892800.123);
  EXPECT_EQ(*Output<double>(program, 2, "DEC", "Monotonic"), 9.5);
  EXPECT_EQ(*Output<double>(program, 3, "DEC", "Time"), 9.5);
  EXPECT_EQ(*Output<double>(program, 4, "DEC", "Time"), 9.5 - 7.25);
  g_WallMs = 0;
  Logic_Work(program, Now(), 1);
  EXPECT_EQ(*Output<double>(program, 1, "DEC", "Time"), 0.0);
  for (unsigned id = 1; id <= 4; id++) {
    void* slot = nullptr;
    EXPECT_EQ(LogicBlock_GetInput(Logic_GetBlock(program, id), "DEC", "Time", &slot), 0);
    EXPECT_EQ(LogicBlock_GetInput(Logic_GetBlock(program, id), "BOOL", "Reset", &slot), 0);
  }
  EXPECT_EQ(Output<double>(program, 2, "DEC", "Time"), nullptr);
  EXPECT_EQ(Output<double>(program, 3, "DEC", "Monotonic"), nullptr);
}

// 20 ms passes: Active true 90 s, false 30 s, true 10 s counts 100 s.
TEST_F(ClockBlocksTest, TimeCounterCountsOnlyWhileActive) {
  BlockRig rig(this, 611, "{}", {{"BOOL", "Active"}, {"BOOL", "Reset"}});
  uint64_t ms = 10000;
  auto run = [&](uint8_t active, int seconds) {
    rig.Bool("Active", active);
    for (int i = 0; i < seconds * 50; i++, ms += 20) rig.Step(ms / 1000.0);
  };
  run(1, 90);
  run(0, 30);
  run(1, 10);
  EXPECT_NEAR(rig.OutDec("Time"), 100.0, 0.041);  // each start only records its time
  rig.Bool("Reset", 1);
  rig.Step(ms / 1000.0);
  EXPECT_EQ(rig.OutDec("Time"), 0.0);
  rig.Bool("Reset", 0);
  run(1, 5);
  EXPECT_NEAR(rig.OutDec("Time"), 5.0, 0.021);

  BlockRig idle(this, 611, "{}", {{"BOOL", "Reset"}});
  for (int i = 0; i < 500; i++) idle.Step(20.0 + i * 0.02, i);
  EXPECT_EQ(idle.OutDec("Time"), 0.0);
}

TEST_F(ClockBlocksTest, TimeCounterResumesFromStorageWhenPersistent) {
  for (const char* constants : {"{}", "{\"Persistent\":false}"}) {
    SCOPED_TRACE(constants);
    const bool persistent = std::string(constants) == "{}";
    BlockRig rig(this, 611, constants, {{"BOOL", "Active"}}, Uuid(persistent ? 611 : 612));
    rig.Bool("Active", 1);
    int32_t tick = 0;
    double now = 10.0;
    for (; now < 100.0; now += 0.02) rig.Step(now, (int)(now * 50) % 50 == 0 ? tick++ : -1);
    const double counted = rig.OutDec("Time");
    EXPECT_NEAR(counted, 90.0, 0.03);
    rig.Restart();
    rig.Step(now);
    // Saved on the pass after the first tick, then at most once per save interval (60 s).
    if (persistent) {
      EXPECT_GE(rig.OutDec("Time"), counted - 60.0);
      EXPECT_LT(rig.OutDec("Time"), counted);
    } else {
      EXPECT_EQ(rig.OutDec("Time"), 0.0);
    }
    if (!persistent) {
      FILE* f = fopen(("storage/" + Uuid(612) + ".json").c_str(), "r");
      EXPECT_EQ(f, nullptr);
      if (f) fclose(f);
    }
  }
}

TEST_F(ClockBlocksTest, SolarAtTheEquatorOverADay) {
  BlockRig rig(this, 609, "{}", {});
  int32_t tick = 1;
  double lastRise = 0.0;
  for (int minute = 0; minute < 24 * 60; minute += 10) {
    g_WallMs = 1710892800000ull + (uint64_t)minute * 60000;
    rig.Step(1000.0 + minute * 60.0, tick++);
    const double wall = g_WallMs / 1000.0;
    ASSERT_EQ(rig.OutDec("SystemTime"), wall);
    EXPECT_GE(rig.OutDec("TimeToNextSunrise"), 0.0) << minute;
    EXPECT_GE(rig.OutDec("TimeToNextSunset"), 0.0) << minute;
    EXPECT_EQ(rig.OutDec("TimeToNextSunrise"), rig.OutDec("NextSunrise") - wall);
    EXPECT_NEAR(rig.OutDec("TodaysSunrise") - 1710892800.0, 6 * 3600 + 4 * 60, 90);
    EXPECT_NEAR(rig.OutDec("TodaysSunset") - 1710892800.0, 18 * 3600 + 10 * 60, 90);
    const bool day = wall > rig.OutDec("TodaysSunrise") && wall < rig.OutDec("TodaysSunset");
    EXPECT_EQ(rig.OutBool("IsDay"), day ? 1 : 0) << minute;
    EXPECT_EQ(rig.OutBool("IsNight"), day ? 0 : 1) << minute;
    if (wall > rig.OutDec("TodaysSunrise")) {
      EXPECT_NEAR(rig.OutDec("NextSunrise") - rig.OutDec("TodaysSunrise"), 86400.0, 120);
    }
    lastRise = rig.OutDec("NextSunrise");
  }
  EXPECT_GT(lastRise, 1710892800.0 + 86400);
  // Not a tick: nothing changes.
  const double before = rig.OutDec("SystemTime");
  g_WallMs += 3600000;
  rig.Step(99999.0, -1);
  EXPECT_EQ(rig.OutDec("SystemTime"), before);
}

TEST_F(ClockBlocksTest, SolarOffsetsAndPolarDays) {
  BlockRig rig(this, 609, "{\"Latitude\":78,\"Longitude\":15}",
               {{"DEC", "Time"}, {"DEC", "IsNightOffset"}, {"DEC", "IsDayOffset"}});
  rig.Dec("Time", (double)AbsTime(2024, 12, 21, 12, 0));
  rig.Step(1.0, 1);
  EXPECT_EQ(rig.OutBool("IsNight"), 1);
  EXPECT_EQ(rig.OutBool("IsDay"), 0);
  for (const char* name : {"TodaysSunset", "NextSunset", "TimeToNextSunset", "TodaysSunrise", "NextSunrise",
                           "TimeToNextSunrise"}) {
    EXPECT_EQ(rig.OutDec(name), -1.0) << name;
  }
  rig.Dec("Time", (double)AbsTime(2024, 6, 21, 0, 0));
  rig.Step(2.0, 2);
  EXPECT_EQ(rig.OutBool("IsNight"), 0);
  EXPECT_EQ(rig.OutBool("IsDay"), 1);
  EXPECT_EQ(rig.OutDec("TodaysSunrise"), -1.0);

  // Around sunrise at the equator, offsets make both flags true or both false.
  BlockRig eq(this, 609, "{}", {{"DEC", "Time"}, {"DEC", "IsNightOffset"}, {"DEC", "IsDayOffset"}});
  const double rise = (double)AbsTime(2024, 3, 20, 6, 4);
  eq.Dec("Time", rise + 60);
  eq.Dec("IsNightOffset", -1800);
  eq.Dec("IsDayOffset", 0);
  eq.Step(1.0, 1);
  EXPECT_EQ(eq.OutBool("IsNight"), 1);
  EXPECT_EQ(eq.OutBool("IsDay"), 1);
  eq.Dec("IsNightOffset", 1800);
  eq.Dec("IsDayOffset", -1800);
  eq.Step(2.0, 2);
  EXPECT_EQ(eq.OutBool("IsNight"), 0);
  EXPECT_EQ(eq.OutBool("IsDay"), 0);
}

// A refused time or place skips the tick: every output keeps its value.
TEST_F(ClockBlocksTest, SolarSkipsTicksWithRefusedInputs) {
  BlockRig rig(this, 609, "{}", {{"DEC", "Time"}, {"DEC", "Latitude"}, {"DEC", "Longitude"}, {"DEC", "IsDayOffset"}});
  rig.Dec("Time", (double)AbsTime(2024, 3, 20, 12, 0));
  rig.Step(1.0, 1);
  const double sunrise = rig.OutDec("TodaysSunrise");
  const double system = rig.OutDec("SystemTime");
  ASSERT_GT(sunrise, 0.0);
  ASSERT_EQ(rig.OutBool("IsDay"), 1);
  struct Row {
    const char* input;
    double value;
  };
  const Row rows[] = {{"Time", NAN},       {"Time", INFINITY}, {"Time", 1e300},      {"Time", -7e10},
                      {"Latitude", NAN},   {"Latitude", 91},   {"Latitude", -1e20},  {"Longitude", 1e20},
                      {"Longitude", -181}, {"Longitude", NAN}, {"IsDayOffset", NAN}, {"IsDayOffset", 1e300}};
  int32_t tick = 2;
  g_WallMs += 600000;
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.input) + "=" + std::to_string(r.value));
    rig.Dec(r.input, r.value);
    rig.Step(tick, tick);
    tick++;
    EXPECT_EQ(rig.OutDec("TodaysSunrise"), sunrise);
    EXPECT_EQ(rig.OutDec("SystemTime"), system);
    EXPECT_EQ(rig.OutBool("IsDay"), 1);
    rig.Dec("Time", (double)AbsTime(2024, 3, 20, 12, 0));
    rig.Dec("Latitude", 0);
    rig.Dec("Longitude", 0);
    rig.Dec("IsDayOffset", 0);
  }
  rig.Step(tick, tick);
  EXPECT_EQ(rig.OutDec("SystemTime"), system + 600);
}

}  // namespace
