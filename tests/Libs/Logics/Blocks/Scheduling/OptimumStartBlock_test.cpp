// The predictive optimum start block: its constants as the planner receives
// them, the missing-input rule, the demand from the heat power; then a booked
// calendar feeding it through a BOSSchedule block over simulated days of the
// python building (tests/Libs/OptimumStart/building_sim.py, stepping mode),
// and a restart from its model file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "../../../DeviceCalendar/DeviceCalendarTestUtil.h"
#include "../../../OptimumStart/BuildingSim.h"
#include "Logics/Blocks/Scheduling/PredictiveOptimumStart.h"
#include "OptimumStart/OptimumStart_Plan.h"
#include "ScheduleBlocksTest.h"

using namespace scheduletest;

namespace {

const char* const kQuiet = R"("UseForecast":false,"UseWind":false)";

class OptimumStartBlockTest : public ScheduleBlocksTest {
 protected:
  static OptimumStart_Plan* Plan(BlockRig& rig) {
    OptimumStart_Plan* plan = nullptr;
    Logics_PredictiveOptimumStart_Parts(rig.block()->instance, nullptr, &plan);
    return plan;
  }
  static OptimumStart_Model* Model(BlockRig& rig) {
    OptimumStart_Model* model = nullptr;
    Logics_PredictiveOptimumStart_Parts(rig.block()->instance, &model, nullptr);
    return model;
  }
};

TEST_F(OptimumStartBlockTest, ConstantsReachThePlannerConverted) {
  struct Row {
    const char* constants;
    int32_t maxPauses;
    double confidence, maxPreheat;
  } rows[] = {
      {R"("MaxPauses":2.5,"Confidence":95,"MaxPreheatTime":7200)", 3, 0.95, 2},
      {R"("MaxPauses":300)", 255, 0.9, 48},
      {R"("MaxPauses":-4)", 0, 0.9, 48},
      {R"("MaxPauses":"NaN")", 0, 0.9, 48},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.constants);
    BlockRig rig(this, 616, std::string("{") + kQuiet + "," + row.constants + "}", {});
    const OptimumStart_Plan* plan = Plan(rig);
    EXPECT_EQ(plan->config.maxPauses, row.maxPauses);
    EXPECT_DOUBLE_EQ(plan->config.confidence, row.confidence);
    EXPECT_DOUBLE_EQ(plan->config.maxPreheat, row.maxPreheat);
    EXPECT_EQ(rig.OutText("Status"), "Starting");
    EXPECT_EQ(rig.OutDec("TimeToStart"), -1);
    rig.Dispose();
  }
  g_Lines.clear();
  BlockRig rig(this, 616, std::string("{") + kQuiet + R"(,"HeatupRate":-1,"UseSun":true})", {});
  EXPECT_TRUE(Logged("HeatupRate -1.000 is not usable, 1.0 C/h is used"));
  EXPECT_TRUE(Logged("UseSun: no location in the configuration, no solar gain"));
}

TEST_F(OptimumStartBlockTest, MissingInputsAndTheDemandFromHeatPower) {
  const std::vector<BlockRig::Port> ports = {{"DEC", "TimeToNext"}, {"DEC", "TimeToEnd"}, {"DEC", "BookedSetpoint"},
                                             {"DEC", "IndoorTemp"}, {"DEC", "HeatDemand"}, {"DEC", "HeatPower"}};
  auto Feed = [](BlockRig& r) {
    for (const auto& [name, value] : std::vector<std::pair<const char*, double>>{
             {"TimeToNext", 7200}, {"TimeToEnd", 10800}, {"BookedSetpoint", 21}, {"IndoorTemp", 18}, {"HeatDemand", 80},
             {"HeatPower", 5}})
      r.Dec(name, value);
  };
  BlockRig rig(this, 616, std::string("{") + kQuiet + R"(,"InstalledPower":10})", ports);
  Feed(rig);
  rig.Step(10, 0);
  EXPECT_DOUBLE_EQ(Model(rig)->lastDemand, 0.5);  // 5 of 10 installed: 50 %
  EXPECT_EQ(rig.OutDec("MasonryTemp"), 18);  // no state beyond the first sample: the indoor value
  EXPECT_EQ(rig.OutBool("ModelReady"), 0);
  EXPECT_EQ(rig.OutText("Status").rfind("Missing", 0), std::string::npos) << rig.OutText("Status");
  rig.Dec("IndoorTemp", NAN);
  rig.Step(11, 1);
  EXPECT_EQ(rig.OutText("Status"), "Missing input: IndoorTemp");
  rig.Dec("IndoorTemp", 18);
  rig.Disconnect("DEC", "HeatDemand");
  rig.Step(12, 2);
  EXPECT_EQ(rig.OutText("Status"), "Missing input: HeatDemand");
  EXPECT_EQ(rig.OutBool("Optimize"), 0);
  EXPECT_EQ(rig.OutDec("TimeToStart"), -1);
  EXPECT_EQ(rig.OutDec("RequiredTime"), -1);
  rig.Dispose();
  // Without an installed power the demand input counts; a block without a uuid keeps no file.
  BlockRig plain(this, 616, std::string("{") + kQuiet + "}", ports, "no uuid");
  Feed(plain);
  plain.Step(10, 0);
  EXPECT_DOUBLE_EQ(Model(plain)->lastDemand, 0.8);
  plain.Dispose();
  struct stat st;
  EXPECT_NE(stat(("POS/" + std::string(Uuid(0)) + ".pos").c_str(), &st), 0);
  EXPECT_NE(stat("POS/00000000-0000-0000-0000-000000000000.pos", &st), 0);
}

constexpr uint64_t kWall0 = 1704067200;  // 2024-01-01 00:00 UTC, the building's t = 0
constexpr double kStart = 8 * 3600.0;    // the booking: every day 08:00 to 17:00 UTC, heat 21

std::string ChainProgram() {
  return Program({
      Block(1, 708),  // indoor
      Block(2, 708),  // heat demand
      Block(3, 708),  // outdoor
      Block(10, 802, R"({"Name":"Hall"})"),
      Block(20, 616, std::string("{") + kQuiet + R"(,"HeatupRate":2.0,"BuildingType":1,"InstalledPower":10})",
            {In("DEC", "TimeToNext", "TTNB", 10), In("DEC", "TimeToEnd", "TTEND", 10),
             In("DEC", "BookedSetpoint", "Value", 10), In("DEC", "IndoorTemp", "Decimal", 1),
             In("DEC", "HeatDemand", "Decimal", 2), In("DEC", "OutdoorTemp", "Decimal", 3)}),
  });
}

TEST_F(OptimumStartBlockTest, ABookedCalendarStartsTheHeatingBeforeItsOccupancy) {
  StartCalendars();
  buildingsim::Building building;
  ASSERT_TRUE(building.Start("5"));
  g_WallMs = kWall0 * 1000;
  Logic* program = Make(ChainProgram());
  ASSERT_NE(program, nullptr);
  ASSERT_EQ(Count(program), 5u);
  Logic_Work(program, 1, 0);  // the calendar opens
  DeviceCalendar* cal = DeviceCalendarService_Find(Uuid(10).c_str());
  ASSERT_NE(cal, nullptr);
  caltest::Tx tx;
  tx.put("day.ics", caltest::Ics("day", "20240101T080000Z",
                                 "DTEND:20240101T170000Z\r\nRRULE:FREQ=DAILY\r\nX-OVEX-HEAT:21\r\nSUMMARY:Class\r\n"));
  ASSERT_EQ(tx.commit(cal, "t1"), 0);

  double* indoorIn = Output<double>(program, 1, "DEC", "Decimal");
  double* demandIn = Output<double>(program, 2, "DEC", "Decimal");
  double* outdoorIn = Output<double>(program, 3, "DEC", "Decimal");
  const uint8_t* optimize = Output<uint8_t>(program, 20, "BOOL", "Optimize");
  const uint8_t* ready = Output<uint8_t>(program, 20, "BOOL", "ModelReady");
  const double* ttnb = Output<double>(program, 10, "DEC", "TTNB");
  const wString* status = Output<wString>(program, 20, "STRING", "Status");
  struct Day {
    double startedAhead = -1;  // seconds before the occupancy at which Optimize came on
    double indoorAtStart = NAN;
    bool readyBefore = false;
  };
  const int days = 7;
  std::vector<Day> record(days);
  std::set<std::string> texts;
  uint8_t heating = 0;
  for (int i = 0; i < days * 1440; i++) {
    uint64_t ms;
    double indoor, outdoor, air;
    ASSERT_TRUE(building.Read(&ms, &indoor, &outdoor, &air)) << i;
    const double t = (ms - 5000) / 1000.0;
    const int day = (int)(t / 86400);
    g_WallMs = (kWall0 + (uint64_t)t) * 1000;
    g_MonotonicMs = ms;
    // The room's thermostat: the booked setpoint while Optimize is on, else the setback.
    const double setpoint = heating ? 21 : 16;
    const double demand = i == 0 ? 0 : std::fmin(100, std::fmax(0, ((setpoint - indoor) * 0.6 + 0.12) * 100));
    *indoorIn = indoor;
    *outdoorIn = outdoor;
    *demandIn = demand;
    Logic_Work(program, (double)ms / 1000.0, i + 1);
    heating = *optimize;
    building.Heat(demand / 100);
    texts.insert(status->data ? status->data : "");
    Day& d = record[day];
    if (*optimize && *ttnb > 0 && d.startedAhead < 0) {
      d.startedAhead = *ttnb;
      d.readyBefore = *ready;
    }
    if (t == day * 86400.0 + kStart) d.indoorAtStart = indoor;
  }
  EXPECT_EQ(*ready, 1);
  int checked = 0;
  for (int day = 4; day < days; day++) {
    SCOPED_TRACE("day " + std::to_string(day));
    const Day& d = record[day];
    if (!d.readyBefore) continue;
    checked++;
    EXPECT_GT(d.startedAhead, 3600);         // heating began before the occupancy and its hour of margin
    EXPECT_LT(d.startedAhead, 12 * 3600.0);  // not the whole night
    // Warm at the start, not at the setback of 16: the proportional thermostat
    // settles a little below its setpoint.
    EXPECT_GE(d.indoorAtStart, 19.8);
  }
  EXPECT_GE(checked, 2);
  EXPECT_TRUE(texts.count("Booked"));
  EXPECT_TRUE(texts.count("Optimizing"));
  bool startIn = false, learning = false;
  for (const std::string& s : texts) {
    startIn |= s.rfind("Start in ", 0) == 0;
    learning |= s.rfind("Learning, start in ", 0) == 0;
  }
  EXPECT_TRUE(startIn);
  EXPECT_TRUE(learning);

  // A restart finds the model file again: ready from the first tick.
  Drop(program);
  struct stat st;
  ASSERT_EQ(stat(("POS/" + Uuid(20) + ".pos").c_str(), &st), 0);
  program = Make(ChainProgram());
  ASSERT_NE(program, nullptr);
  *Output<double>(program, 1, "DEC", "Decimal") = 20;
  *Output<double>(program, 3, "DEC", "Decimal") = 2;
  Logic_Work(program, (double)g_MonotonicMs / 1000.0 + 60, 1);
  Logic_Work(program, (double)g_MonotonicMs / 1000.0 + 120, 2);
  EXPECT_EQ(*Output<uint8_t>(program, 20, "BOOL", "ModelReady"), 1);
}

}  // namespace
