// Filter, counter and damper blocks in 20 ms passes, their storage across
// restarts, and the not-finite samples that must not stick an output.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../../LogicTestFixture.h"

using namespace logic_test;

namespace {

class FilterBlocksTest : public LogicTest {};

double At(int n) { return 1.0 + n * 0.02; }

TEST_F(FilterBlocksTest, AverageWeighsItsInputs) {
  BlockRig rig(this, 711, "{\"Input2\":0}", {{"DEC", "Input1"}, {"DEC", "Percent"}});
  rig.Dec("Input1", 100);
  rig.Dec("Percent", 25);
  rig.Step(1.0);
  EXPECT_EQ(rig.OutDec("Output"), 25.0);
  rig.Disconnect("DEC", "Percent");
  rig.Dec("Input1", 40);
  rig.Step(2.0);
  EXPECT_EQ(rig.OutDec("Output"), 10.0);  // the input's 25 % stays in force
  BlockRig defaults(this, 711, "{\"Input1\":3}", {});
  defaults.Step(1.0);
  EXPECT_EQ(defaults.OutDec("Output"), 2.0);
}

TEST_F(FilterBlocksTest, AnalogFilterSettlesThenFiltersAndResumes) {
  const std::string id = Uuid(714);
  BlockRig rig(this, 714, "{}", {{"DEC", "Input"}, {"BOOL", "Bypass"}}, id);
  rig.Dec("Input", 50);
  int n = 0;
  for (; At(n) < 11.0 - 1e-9; n++) {
    rig.Step(At(n), n % 50 == 0 ? n / 50 : -1);
    ASSERT_EQ(rig.OutDec("Output"), 0.0) << At(n);
  }
  rig.Step(At(n++));  // settled: the first filtered step, d = 0, L = Level
  EXPECT_DOUBLE_EQ(rig.OutDec("Output"), 50.0 / 11.0);
  EXPECT_EQ(rig.OutDec("Strength"), 10.0);
  // Inside the threshold Aggression adds to the level; d is elapsed seconds / 1000.
  rig.Dec("Input", rig.OutDec("Output") + 5.0);
  const double before = rig.OutDec("Output");
  rig.Step(At(n++));
  EXPECT_DOUBLE_EQ(rig.OutDec("Strength"), (0.02 / 1000.0 + 1.0) * 20.0);
  EXPECT_DOUBLE_EQ(rig.OutDec("Output"), before + 5.0 / (rig.OutDec("Strength") + 1.0));

  // A not-finite sample is skipped; the output goes on from where it was.
  for (double bad : {(double)NAN, (double)INFINITY, -(double)INFINITY}) {
    const double kept = rig.OutDec("Output");
    rig.Dec("Input", bad);
    rig.Step(At(n++), 100);
    EXPECT_EQ(rig.OutDec("Output"), kept);
  }
  rig.Dec("Input", 80);
  rig.Step(At(n++), 101);
  EXPECT_TRUE(std::isfinite(rig.OutDec("Output")));
  EXPECT_GT(rig.OutDec("Output"), 5.0);

  rig.Bool("Bypass", 1);
  rig.Step(At(n++), 102);  // passes through and stores on the tick
  EXPECT_EQ(rig.OutDec("Output"), 80.0);
  rig.Step(At(n++) + 60.0);  // the save
  rig.Restart();
  rig.Bool("Bypass", 0);
  rig.Dec("Input", 0);
  for (int k = 0; k < 500; k++) {  // 10 s of settling after the restart
    rig.Step(200.0 + k * 0.02);
    ASSERT_EQ(rig.OutDec("Output"), 80.0);
  }
  rig.Step(210.0);
  EXPECT_LT(rig.OutDec("Output"), 80.0);
}

TEST_F(FilterBlocksTest, PulseCounterCountsEdgesAndKeepsItsCount) {
  const std::string id = Uuid(706);
  BlockRig rig(this, 706, "{\"Factor\":0.5,\"AutoResetAt\":10}", {{"BOOL", "Input"}, {"BOOL", "Reset"}}, id);
  int n = 0;
  for (int edge = 1; edge <= 20; edge++) {
    rig.Bool("Input", 1);
    rig.Step(At(n++));
    rig.Step(At(n++));  // held: no second count
    rig.Bool("Input", 0);
    rig.Step(At(n++));
    EXPECT_EQ(rig.OutDec("Output"), edge == 20 ? 0.0 : edge * 0.5) << edge;
  }
  for (int edge = 1; edge <= 7; edge++) {
    rig.Bool("Input", 1);
    rig.Step(At(n++));
    rig.Bool("Input", 0);
    rig.Step(At(n++) + 100.0 * edge);  // each step past the save interval writes
  }
  EXPECT_EQ(rig.OutDec("Output"), 3.5);
  rig.Step(1000.0);
  rig.Restart();
  EXPECT_EQ(rig.OutDec("Output"), 3.5);
  rig.Bool("Reset", 1);
  rig.Bool("Input", 1);
  rig.Step(1001.0);
  EXPECT_EQ(rig.OutDec("Output"), 0.0);
  rig.Step(1002.0);
  rig.Bool("Reset", 0);
  rig.Step(1003.0);  // the edge memory was not updated while Reset held
  EXPECT_EQ(rig.OutDec("Output"), 0.5);
}

TEST_F(FilterBlocksTest, InstantaneousCounterIntegratesOverAnHour) {
  const std::string id = Uuid(712);
  BlockRig rig(this, 712, "{}", {{"DEC", "Value"}, {"BOOL", "Enable"}, {"BOOL", "Reset"}}, id);
  rig.Dec("Value", 1000);
  rig.Bool("Enable", 1);
  int n = 0;
  for (; n <= 180000; n++) rig.Step(At(n), n % 50 == 0 ? n / 50 : -1);  // one hour
  EXPECT_NEAR(rig.OutDec("Output"), 1000.0, 1e-6);
  rig.Bool("Enable", 0);
  for (int k = 0; k < 3000; k++, n++) rig.Step(At(n));
  EXPECT_NEAR(rig.OutDec("Output"), 1000.0, 1e-6);
  rig.Bool("Enable", 1);
  // A NaN or infinite sample is skipped; counting goes on.
  for (double bad : {(double)NAN, (double)INFINITY}) {
    rig.Dec("Value", bad);
    rig.Step(At(n++), 9999);
    EXPECT_NEAR(rig.OutDec("Output"), 1000.0, 1e-6);
  }
  rig.Dec("Value", 3600);
  rig.Step(At(n++), 10000);
  EXPECT_NEAR(rig.OutDec("Output"), 1000.02, 1e-6);
  rig.Step(At(n++) + 61.0);  // the save
  rig.Restart();
  EXPECT_NEAR(rig.OutDec("Output"), 1000.02, 1e-6);
  rig.Bool("Reset", 1);
  rig.Step(5000.0);
  rig.Step(5001.0);
  EXPECT_EQ(rig.OutDec("Output"), 0.0);
}

TEST_F(FilterBlocksTest, DamperMovesAtItsRateAndStopsAtTheInput) {
  BlockRig rig(this, 709, "{\"Span\":10,\"Time\":5}",
               {{"DEC", "Input"}, {"BOOL", "Set"}, {"BOOL", "Pause"}, {"DEC", "Time"}});
  rig.Disconnect("DEC", "Time");
  rig.Dec("Input", 7);
  int n = 0;
  rig.Step(At(n++));  // the first step only takes the time
  for (int k = 0; k < 200; k++) {
    rig.Step(At(n++));
    ASSERT_NEAR(rig.OutDec("Output"), std::fmin(7.0, 2.0 * 0.02 * (k + 1)), 1e-9) << k;
  }
  EXPECT_EQ(rig.OutDec("Output"), 7.0);
  rig.Dec("Input", 3);
  rig.Bool("Pause", 1);
  rig.Step(At(n++) + 10);
  EXPECT_EQ(rig.OutDec("Output"), 7.0);
  rig.Bool("Pause", 0);
  rig.Step(At(n++) + 10.5);
  EXPECT_NEAR(rig.OutDec("Output"), 7.0 - 2.0 * 0.52, 1e-9);
  rig.Bool("Set", 1);
  rig.Step(At(n++) + 11);
  EXPECT_EQ(rig.OutDec("Output"), 3.0);
  rig.Dec("Input", NAN);
  rig.Step(At(n++) + 12);
  rig.Bool("Set", 0);
  rig.Dec("Input", 5);
  rig.Step(At(n++) + 13);
  EXPECT_EQ(rig.OutDec("Output"), 0.0);  // an Output that is not a number becomes 0

  BlockRig pass(this, 709, "{\"Time\":0}", {{"DEC", "Input"}});
  pass.Dec("Input", 42);
  pass.Step(1.0);
  pass.Step(1.02);
  EXPECT_EQ(pass.OutDec("Output"), 42.0);
}

}  // namespace
