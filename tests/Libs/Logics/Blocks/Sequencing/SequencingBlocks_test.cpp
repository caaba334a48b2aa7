// Dimmer, sequencer and binary sequencer blocks in 20 ms passes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../../LogicTestFixture.h"

using namespace logic_test;

namespace {

class SequencingBlocksTest : public LogicTest {};

// Drives a block rig in exact 20 ms passes from 1 s on.
struct Clock {
  BlockRig& rig;
  int n = 0;
  double now() const { return 1.0 + n * 0.02; }
  void Run(double seconds) {
    const int passes = (int)std::lround(seconds / 0.02);
    for (int i = 0; i < passes; i++, n++) rig.Step(now());
  }
};

TEST_F(SequencingBlocksTest, DimmerShortPressTogglesAndLongPressFades) {
  BlockRig rig(this, 307, "{}", {{"BOOL", "Push"}});
  Clock c{rig};
  c.Run(0.1);
  rig.Bool("Push", 1);
  c.Run(0.3);
  rig.Bool("Push", 0);
  c.Run(0.48);
  EXPECT_EQ(rig.OutDec("Output"), 0.0);
  EXPECT_GT(rig.OutDec("Delay"), 0.0);
  c.Run(0.04);
  EXPECT_EQ(rig.OutDec("Output"), 10.0);  // the first last level is min
  EXPECT_EQ(rig.OutBool("Active"), 1);
  EXPECT_EQ(rig.OutBool("AtMin"), 1);
  // Held: after 1 s the first direction (down) finds the end stop, waits 1 s, then fades up at 18/s.
  rig.Bool("Push", 1);
  c.Run(1.0);
  EXPECT_EQ(rig.OutDec("Output"), 10.0);
  c.Run(1.0);
  EXPECT_EQ(rig.OutDec("Output"), 10.0);
  c.Run(0.1);  // the end stop passed, the direction turned; the first fade step records the time
  const double from = rig.OutDec("Output");
  c.Run(2.0);
  EXPECT_NEAR(rig.OutDec("Output") - from, 36.0, 0.4);
  c.Run(3.2);
  EXPECT_EQ(rig.OutDec("Output"), 100.0);
  EXPECT_EQ(rig.OutBool("AtMax"), 1);
  c.Run(1.5);  // a delay at the upper end stop, then down again
  EXPECT_LT(rig.OutDec("Output"), 100.0);
}

TEST_F(SequencingBlocksTest, DimmerDoublePressReversesAndTogglesOnce) {
  BlockRig rig(this, 307, "{}", {{"BOOL", "Push"}, {"BOOL", "SetMax"}});
  Clock c{rig};
  rig.Bool("SetMax", 1);
  c.Run(0.1);
  rig.Bool("SetMax", 0);
  c.Run(0.1);
  ASSERT_EQ(rig.OutDec("Output"), 100.0);
  for (int press = 0; press < 2; press++) {
    rig.Bool("Push", 1);
    c.Run(0.1);
    rig.Bool("Push", 0);
    c.Run(0.2);
    EXPECT_EQ(rig.OutDec("Output"), 100.0) << press;
  }
  c.Run(0.4);
  EXPECT_EQ(rig.OutDec("Output"), 0.0);  // toggled once
  // The direction is now up: a held press at 0 fades up from the last level's side.
  rig.Bool("Push", 1);
  c.Run(1.2);
  c.Run(1.0);
  EXPECT_GT(rig.OutDec("Output"), 10.0);
}

TEST_F(SequencingBlocksTest, DimmerOffAboveMinAndTempInput) {
  BlockRig rig(this, 307, "{\"OffValue\":20,\"MinValue\":10}",
               {{"BOOL", "Down"}, {"BOOL", "SetMin"}, {"BOOL", "TempInput"}, {"BOOL", "SetInput"}, {"DEC", "Input"}});
  Clock c{rig};
  c.Run(0.1);
  EXPECT_EQ(rig.OutDec("Output"), 20.0);
  EXPECT_EQ(rig.OutBool("Active"), 0);
  EXPECT_EQ(rig.OutBool("AtMin"), 1);
  rig.Dec("Input", 60);
  rig.Bool("SetInput", 1);
  c.Run(0.1);
  rig.Bool("SetInput", 0);
  EXPECT_EQ(rig.OutDec("Output"), 60.0);
  rig.Bool("Down", 1);
  c.Run(20.0);
  EXPECT_EQ(rig.OutDec("Output"), 20.0);  // never below 20
  rig.Bool("Down", 0);
  rig.Dec("Input", 60);
  rig.Bool("SetInput", 1);
  c.Run(0.1);
  rig.Bool("SetInput", 0);
  rig.Dec("Input", 30);
  rig.Bool("TempInput", 1);
  c.Run(1.0);
  EXPECT_EQ(rig.OutDec("Output"), 30.0);
  rig.Bool("TempInput", 0);
  c.Run(0.1);
  EXPECT_EQ(rig.OutDec("Output"), 60.0);
}

// A fade step used to overshoot the minimum and land on "OffValue" (the light
// went off), and "Speed" 0 divided by zero; a step now stops at its end stop.
TEST_F(SequencingBlocksTest, DimmerFadeStopsAtItsEndStop) {
  struct Row {
    const char* constants;
    double gap;   // seconds between passes while fading
    bool up;
    double expected;
  };
  const Row rows[] = {
      {"{}", 0.6, false, 10.0},
      {"{}", 0.6, true, 100.0},
      {"{\"Speed\":0}", 0.02, false, 10.0},
      {"{\"Speed\":0}", 0.02, true, 100.0},
      {"{\"Speed\":-3}", 0.02, false, 10.0},
      {"{\"Speed\":-3}", 0.02, true, 100.0},
      {"{\"Speed\":\"nan\"}", 0.02, true, 100.0},
      {"{\"Speed\":0,\"MaxValue\":10}", 0.02, true, 10.0},
      {"{\"Speed\":0,\"MaxValue\":10}", 0.02, false, 10.0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.constants) + (r.up ? " up" : " down"));
    BlockRig rig(this, 307, r.constants, {{"BOOL", "Up"}, {"BOOL", "Down"}, {"BOOL", "SetInput"}, {"DEC", "Input"}});
    rig.Dec("Input", r.up ? 95 : 15);
    rig.Bool("SetInput", 1);
    rig.Step(1.0);
    rig.Bool(r.up ? "Up" : "Down", 1);
    double now = 2.0;
    for (int i = 0; i < 4; i++, now += r.gap) {
      rig.Step(now);
      ASSERT_FALSE(std::isnan(rig.OutDec("Output")));
      ASSERT_NE(rig.OutDec("Output"), 0.0) << "went off at pass " << i;
    }
    EXPECT_EQ(rig.OutDec("Output"), r.expected);
  }
}

TEST_F(SequencingBlocksTest, SequencerStagesWithDelays) {
  BlockRig rig(this, 310,
               "{\"Stage1_ON\":20,\"Stage1_OFF\":10,\"Stage2_ON\":40,\"Stage2_OFF\":30,\"Stage3_ON\":5,"
               "\"Stage3_OFF\":5}",
               {{"DEC", "Input"}, {"BOOL", "Enable"}});
  rig.Disconnect("BOOL", "Enable");
  Clock c{rig};
  rig.Dec("Input", 50);
  c.Run(0.02);
  EXPECT_EQ(rig.OutBool("Stage1"), 1);
  EXPECT_EQ(rig.OutBool("Stage2"), 0);
  c.Run(1.98);
  EXPECT_EQ(rig.OutBool("Stage2"), 0);
  c.Run(0.02);
  EXPECT_EQ(rig.OutBool("Stage2"), 1);  // two seconds later
  EXPECT_EQ(rig.OutDec("StageCount"), 2.0);
  EXPECT_EQ(rig.OutBool("Stage3"), 0);  // equal thresholds: never switched
  c.Run(5.0);
  rig.Dec("Input", 0);
  c.Run(0.02);
  EXPECT_EQ(rig.OutBool("Stage1"), 0);
  EXPECT_EQ(rig.OutBool("Stage2"), 1);
  c.Run(0.98);
  EXPECT_EQ(rig.OutBool("Stage2"), 1);
  c.Run(0.02);
  EXPECT_EQ(rig.OutBool("Stage2"), 0);  // one second after Stage1
  EXPECT_EQ(rig.OutDec("StageCount"), 0.0);

  BlockRig off(this, 310, "{\"Stage1_ON\":10,\"Stage1_OFF\":20}", {{"DEC", "Input"}, {"BOOL", "Enable"}});
  off.Bool("Enable", 1);
  off.Dec("Input", 5);  // mode 2: on below ON
  off.Step(1.0);
  EXPECT_EQ(off.OutBool("Stage1"), 1);
  EXPECT_EQ(off.OutBool("Enabled"), 1);
  off.Bool("Enable", 0);
  off.Step(1.02);
  EXPECT_EQ(off.OutBool("Stage1"), 0);
  EXPECT_EQ(off.OutBool("Enabled"), 0);
}

TEST_F(SequencingBlocksTest, BinarySequencerTable) {
  struct Row {
    double stages;
    unsigned type;
    double input;
    unsigned bits;  // Stage1 = bit 0
    double effective, remaining;
  };
  const double third = 100.0 / 3.0;
  const Row rows[] = {
      {2, 0, 0, 0, 0, 0},
      {2, 0, 24.9, 0, 0, 24.9},
      {2, 0, 25, 1, third, 25 - third},
      {2, 0, 50, 2, 2 * third, 50 - 2 * third},
      {2, 0, 75, 3, 100, -25},
      {2, 0, 100, 3, 100, 0},
      {2, 1, 0, 1, third, third},
      {2, 1, 40, 2, 2 * third, 2 * third - 40},
      {3, 0, 50, 4, 400.0 / 7.0, 50 - 400.0 / 7.0},
      {4, 0, 100, 15, 100, 0},
      {9, 0, 100, 15, 100, 0},
      {1, 0, 50, 0, 0, 0},
      {0.5, 0, 50, 0, 0, 0},
      // An input below 0 counts as 0; it used to run the loop to its limit (Stage3, 133.3).
      {2, 0, -5, 0, 0, 0},
      {2, 0, -INFINITY, 0, 0, 0},
      {2, 1, -5, 1, third, third},
      // Not a number switches every stage off; a NaN stage number acts as one of 1 or less
      // (it made the loop endless).
      {2, 0, NAN, 0, 0, 0},
      {2, 1, NAN, 0, 0, 0},
      {NAN, 0, 50, 0, 0, 0},
      {NAN, 1, 50, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("N " + std::to_string(r.stages) + " type " + std::to_string(r.type) + " input " +
                 std::to_string(r.input));
    BlockRig rig(this, 306, "{\"Type\":" + std::to_string(r.type) + "}",
                 {{"DEC", "Input"}, {"DEC", "StageNumber"}, {"BOOL", "Disable"}});
    rig.Dec("StageNumber", 3);
    rig.Dec("Input", 60);
    rig.Step(1.0);  // something on, so that "off" is seen
    rig.Dec("StageNumber", r.stages);
    rig.Dec("Input", r.input);
    rig.Step(1.02);
    for (int k = 0; k < 4; k++) {
      EXPECT_EQ(rig.OutBool(("Stage" + std::to_string(k + 1)).c_str()), (r.bits >> k) & 1u) << k + 1;
    }
    EXPECT_NEAR(rig.OutDec("Effective"), r.effective, 1e-9);
    EXPECT_NEAR(rig.OutDec("Remaining"), r.remaining, 1e-9);
    rig.Bool("Disable", 1);
    rig.Step(1.04);
    EXPECT_EQ(rig.OutBool("Stage1") + rig.OutBool("Stage2"), 0);
  }
}

}  // namespace
