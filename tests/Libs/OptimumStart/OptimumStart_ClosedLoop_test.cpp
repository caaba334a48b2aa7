// Closed loop: the python building in its stepping mode, heated by a played
// optimum start block (a thermostat on the setback or, while Optimize is on, the
// booked setpoint, overridden by the planner's heat demand), with one model and
// one planner stepped every minute. Four days of learning, then a booked week;
// the forecast is the building's outdoor curve 2 K too warm.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "OptimumStart/OptimumStart_Plan.h"
#include "BuildingSim.h"
#include "TestSupport.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr uint64_t kWall0 = 1704067200;  // 2024-01-01 00:00 UTC, the building's t = 0
constexpr double kStart = 8 * 3600.0, kEnd = 17 * 3600.0;  // daily occupancy, UTC
constexpr double kBooked = 21, kSetback = 16;

// The building's outdoor curve (building_sim.py).
double Outdoor(double t) { return 2.0 + 4.0 * std::sin(2 * M_PI * (t / 86400.0 - 0.3)); }

int Forecast(void*, uint64_t wall, double* out) {
  out[0] = Outdoor((double)wall - (double)kWall0) + 2.0;
  return 0;
}

using buildingsim::Building;

struct Occupancy {
  int day;
  double reachedAt = kNaN;  // building seconds the air first reached the target before the start
  double plannedMargin = kNaN;
  bool reportedLate = false;
  bool ready = false;
};

TEST(OptimumStartClosedLoop, BookedWeekAfterFourDaysOfLearning) {
  ovextest::TempDir dir;
  Building b;
  ASSERT_TRUE(b.Start("11"));
  OptimumStart_InstallerParams inst = {10, 2.0, 1};
  OptimumStart_PlanConfig c;
  OptimumStart_Plan_DefaultConfig(&c);
  c.forecast = Forecast;
  OptimumStart_Plan plan;
  ASSERT_EQ(OptimumStart_Plan_Initialize(&plan, &c), 0);
  OptimumStart_ModelExtension x;
  OptimumStart_Plan_Extension(&plan, &x);
  OptimumStart_Model model;
  ASSERT_EQ(OptimumStart_Model_InitializeEx(&model, &inst, 0, "POS/loop.pos", &x), 0);

  std::vector<Occupancy> week;
  uint8_t optimize = 0;
  const int days = 11;
  for (int i = 0; i < days * 1440; i++) {
    uint64_t ms;
    double indoor, outdoor, air;  // measured and true air
    ASSERT_TRUE(b.Read(&ms, &indoor, &outdoor, &air)) << i;
    const double t = (ms - 5000) / 1000.0;
    const int day = (int)(t / 86400);
    const double inDay = t - day * 86400.0;
    // Next occupancy, its end and the one after.
    double next = day * 86400.0 + kStart, end = day * 86400.0 + kEnd;
    if (inDay >= kEnd) {
      next += 86400;
      end += 86400;
    }
    const double timeToNext = next - t, timeToEnd = end - t, timeToFollowing = next + 86400 - t;
    const uint64_t wall = kWall0 + (uint64_t)t;

    // Thermostat of the block.
    const double setpoint = optimize ? kBooked : kSetback;
    const double thermostat = std::fmin(100, std::fmax(0, ((setpoint - indoor) * 0.6 + 0.12) * 100));

    OptimumStart_Sample s{};
    s.monotonicMs = ms;
    s.wallSeconds = wall;
    s.indoorTemp = indoor;
    s.outdoorTemp = outdoor;
    s.outdoorFresh = s.weatherFresh = 1;
    s.windSpeed = s.solarProxy = kNaN;
    s.heatDemand = i == 0 ? 0 : thermostat;
    s.timeToNext = timeToNext;
    s.timeToEnd = timeToEnd;
    OptimumStart_Model_Step(&model, &s);
    OptimumStart_Model_SaveIfDue(&model, ms);

    OptimumStart_PlanInput in{};
    in.nowMs = ms;
    in.wallSeconds = wall;
    in.indoorTemp = indoor;
    in.outdoorTemp = outdoor;
    in.outdoorMeasured = 1;
    in.bookedSetpoint = kBooked;
    in.currentSetpoint = setpoint;
    in.timeToNext = timeToNext;
    in.timeToEnd = timeToEnd;
    in.heatDemand = thermostat;
    in.complete = 1;
    in.timeToFollowing = timeToFollowing;
    OptimumStart_PlanOutput out;
    ASSERT_EQ(OptimumStart_Plan_Work(&plan, &model, &in, &out), 0);
    optimize = out.optimize;
    b.Heat(out.heatDemand / 100);

    // Bookkeeping per occupancy from the evening before.
    if (week.empty() || week.back().day != (int)(next / 86400)) week.push_back({(int)(next / 86400)});
    Occupancy& o = week.back();
    if (timeToNext > 0) {
      if (out.mode == 1 && std::isnan(o.plannedMargin)) {
        o.plannedMargin = out.margin;
        o.ready = out.modelReady;
      }
      if (timeToNext > c.readyBefore && (out.late || !out.willReach)) o.reportedLate = true;
      // Reached as the block sees it: the measured air at the planner's target.
      if (std::isnan(o.reachedAt) && indoor >= kBooked - 0.2 && optimize) o.reachedAt = t;
    }
  }

  ASSERT_TRUE(OptimumStart_Model_IsReady(&model));
  int checked = 0;
  for (const Occupancy& o : week) {
    if (o.day < 4 || o.day >= days || !o.ready) continue;
    checked++;
    const double deadline = o.day * 86400.0 + kStart - c.readyBefore;
    SCOPED_TRACE("day " + std::to_string(o.day));
    if (!o.reportedLate) {
      ASSERT_FALSE(std::isnan(o.reachedAt));
      // The start is due at a re-plan (up to a minute late) and the learned margin
      // may be 0: a few minutes' model error.
      EXPECT_LE(o.reachedAt, deadline + 600);
    }
    ASSERT_FALSE(std::isnan(o.plannedMargin));
    EXPECT_GE(o.reachedAt, deadline - o.plannedMargin - 1800);
  }
  EXPECT_GE(checked, 5);
  double bias = 0;
  for (int h = 0; h < 24; h++) {
    EXPECT_GE(plan.hourEvidence[h], 3600) << h;
    bias += plan.hourBias[h] / 24;
    EXPECT_NEAR(plan.hourBias[h], -2.0, 0.3) << h;
  }
  EXPECT_NEAR(bias, -2.0, 0.1);

  // A reload keeps the learning.
  ASSERT_EQ(OptimumStart_Model_Save(&model), 0);
  OptimumStart_Plan back;
  ASSERT_EQ(OptimumStart_Plan_Initialize(&back, &c), 0);
  OptimumStart_Plan_Extension(&back, &x);
  OptimumStart_Model again;
  ASSERT_EQ(OptimumStart_Model_InitializeEx(&again, &inst, 0, "POS/loop.pos", &x), 1);
  EXPECT_EQ(std::memcmp(back.hourBias, plan.hourBias, sizeof plan.hourBias), 0);
  EXPECT_EQ(back.heatupCount, plan.heatupCount);
  EXPECT_TRUE(OptimumStart_Model_IsReady(&again));
}

}  // namespace
