// Planner simulation: the exact step against scipy's matrix exponential, the
// margin against numpy's quantile, the sun against ephem, latest start, stop time
// and forecast cache on scripted inputs; the decision as tables of ticks; the
// "POSP" block in a model file read by python's struct.
#include "OptimumStart/OptimumStart_Plan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "OLog/OLog.h"
#include "ProcessRun.h"
#include "TestSupport.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

OptimumStart_Rates Rates(double r4 = 6) { return {0.9, 0.08, 0.02, 0.01, r4, 0, 0, 0}; }

OptimumStart_PlanState State(double air, double masonry, uint8_t ready = 1, double r4 = 10) {
  OptimumStart_PlanState s{};
  s.rates = Rates(r4);
  s.airTemp = air;
  s.masonryTemp = masonry;
  s.outdoorTemp = kNaN;
  s.ready = ready;
  return s;
}

OptimumStart_Plan Plan(OptimumStart_PlanConfig* config = nullptr) {
  OptimumStart_Plan p;
  EXPECT_EQ(OptimumStart_Plan_Initialize(&p, config), 0);
  return p;
}

// ---- the exact step ----

const char* kPyExpm = R"PY(
import sys
import numpy as np
from scipy.linalg import expm
for line in sys.stdin:
    r0, r1, r2, r3, r4, kw, ks, b, ta, tm, q, to, wind, sun, dt = map(float, line.split())
    wf = max(1 + kw * max(wind, 0), 0.1)
    A, B, C, D = r0, r0 + r1 * wf, r2, r2 + r3
    E = r4 * q + r1 * wf * to + ks * sun + b
    G = r3 * to
    M = np.array([[-B, A, E], [C, -D, G], [0, 0, 0]]) * (dt / 3600)
    x = expm(M) @ np.array([ta, tm, 1.0])
    print(repr(x[0]), repr(x[1]))
)PY";

TEST(PlanStep, MatchesTheMatrixExponentialInBothEigenvalueBranches) {
  struct Case {
    OptimumStart_Rates r;
    double ta, tm, q, to, wind, sun, dt;
  };
  const std::vector<Case> cases = {
      {Rates(), 18, 17, 0, 0, 0, 0, 900},
      {Rates(), 18, 17, 1, -5, 0, 0, 3600},
      {{0.4, 0.2, 0.05, 0.03, 8, 0.05, 3, 0.2}, 12, 15, 0.6, 4, 7, 0.8, 1800},
      {{0.4, 0.2, 0.05, 0.03, 8, -0.5, 0, 0}, 12, 15, 1, 4, 9, 0, 600},  // wf floored at 0.1
      // r2 = 0 and r3 = r0 + r1: a repeated eigenvalue
      {{0.5, 0.1, 0, 0.6, 4, 0, 0, 0}, 20, 10, 1, -3, 0, 0, 900},
      {{0.5, 0.1, 0, 0.6, 4, 0, 0, 0.3}, 20, 10, 0.25, 6, 0, 0, 86400},
  };
  std::ostringstream input;
  input.precision(17);
  for (const Case& c : cases)
    input << c.r.r0 << ' ' << c.r.r1 << ' ' << c.r.r2 << ' ' << c.r.r3 << ' ' << c.r.r4 << ' ' << c.r.kw << ' '
          << c.r.ks << ' ' << c.r.b << ' ' << c.ta << ' ' << c.tm << ' ' << c.q << ' ' << c.to << ' ' << c.wind
          << ' ' << c.sun << ' ' << c.dt << '\n';
  ovextest::TempDir dir;
  ovextest::WriteFile(dir / "in", input.str());
  ovextest::ProcessResult py =
      ovextest::RunProcess({"/bin/sh", "-c", "/usr/bin/python3 -c \"$0\" < \"$1\"", kPyExpm, dir / "in"}, true);
  ASSERT_EQ(py.status, 0) << py.out;
  std::istringstream out(py.out);
  for (size_t i = 0; i < cases.size(); i++) {
    const Case& c = cases[i];
    double ta = c.ta, tm = c.tm, ea, em;
    out >> ea >> em;
    ASSERT_EQ(OptimumStart_Plan_Step(&c.r, &ta, &tm, c.q, c.to, c.wind, c.sun, c.dt), 0) << i;
    EXPECT_NEAR(ta, ea, 1e-9) << i;
    EXPECT_NEAR(tm, em, 1e-9) << i;
  }
}

TEST(PlanStep, ZeroLongAndRefusedSteps) {
  OptimumStart_Rates r = Rates();
  double ta = 18, tm = 17;
  EXPECT_EQ(OptimumStart_Plan_Step(&r, &ta, &tm, 1, 0, 0, 0, 0), 0);
  EXPECT_EQ(ta, 18);
  EXPECT_EQ(tm, 17);
  // Steady state at full heat, outdoor 0: Ta* = (D E + A G) / H.
  const double B = 0.98, D = 0.03, A = 0.9, C = 0.02, E = 6, H = B * D - A * C;
  EXPECT_EQ(OptimumStart_Plan_Step(&r, &ta, &tm, 1, 0, 0, 0, 1e7 * 3600), 0);
  EXPECT_NEAR(ta, D * E / H, 1e-9);
  EXPECT_NEAR(tm, C * E / H, 1e-9);
  ta = 18;
  tm = 17;
  EXPECT_EQ(OptimumStart_Plan_Step(nullptr, &ta, &tm, 1, 0, 0, 0, 60), -1);
  EXPECT_EQ(OptimumStart_Plan_Step(&r, &ta, &tm, 1, kNaN, 0, 0, 60), -1);
  EXPECT_EQ(OptimumStart_Plan_Step(&r, &ta, &tm, 1, 0, 0, 0, -1), -1);
  EXPECT_EQ(OptimumStart_Plan_Step(&r, &ta, &tm, 1, 0, 0, 0, kNaN), -1);
  OptimumStart_Rates degenerate = {0, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(OptimumStart_Plan_Step(&degenerate, &ta, &tm, 1, 0, 0, 0, 60), -1);
  EXPECT_EQ(ta, 18);
}

// ---- margin and heat-up ring ----

TEST(PlanMargin, QuantileOfTheRecordedErrorsMatchesNumpy) {
  OptimumStart_PlanConfig c;
  OptimumStart_Plan_DefaultConfig(&c);
  c.confidence = 0.8;
  OptimumStart_Plan p = Plan(&c);
  EXPECT_EQ(OptimumStart_Plan_Margin(&p, 0, 3600), 3600);
  // Ignored records: predicted under 1800 s, non-finite, negative actual.
  OptimumStart_Plan_RecordHeatup(&p, 1700, 3600);
  OptimumStart_Plan_RecordHeatup(&p, kNaN, 3600);
  OptimumStart_Plan_RecordHeatup(&p, 3600, -1);
  EXPECT_EQ(p.heatupCount, 0);
  const double actual[] = {4000, 3000, 20000, 3600, 500, 4400, 3900, 3100};
  for (int i = 0; i < 4; i++) OptimumStart_Plan_RecordHeatup(&p, 3600, actual[i]);
  EXPECT_EQ(OptimumStart_Plan_Margin(&p, 1, 3600), 1800);
  EXPECT_EQ(OptimumStart_Plan_Margin(&p, 1, kNaN), 1800);
  for (int i = 4; i < 8; i++) OptimumStart_Plan_RecordHeatup(&p, 3600, actual[i]);
  EXPECT_FLOAT_EQ(p.heatupErrors[2], 3.0f);  // clamped
  std::string values;
  for (int i = 0; i < p.heatupCount; i++) {
    char v[32];
    std::snprintf(v, sizeof v, "%s%.9g", i ? "," : "", (double)p.heatupErrors[i]);
    values += v;
  }
  ovextest::ProcessResult py = ovextest::RunProcess(
      {"/usr/bin/python3", "-c",
       "import sys, numpy as np; v = np.array([float(x) for x in sys.argv[1].split(',')], dtype=np.float32); "
       "print(repr(float(np.quantile(v.astype(np.float64), 0.8, method='linear'))))",
       values});
  ASSERT_EQ(py.status, 0) << py.out;
  const double q = std::stod(py.out);
  EXPECT_NEAR(OptimumStart_Plan_Margin(&p, 1, 5000), q * 5000, 1e-6);
  EXPECT_EQ(OptimumStart_Plan_Margin(&p, 1, -5), 0);
  EXPECT_EQ(OptimumStart_Plan_Margin(&p, 1, 1e9), 10800);
  p.config.learnedMargin = 0;
  EXPECT_EQ(OptimumStart_Plan_Margin(&p, 0, 3600), 0);
  // The ring wraps after 20.
  for (int i = 0; i < 15; i++) OptimumStart_Plan_RecordHeatup(&p, 3600, 3600);
  EXPECT_EQ(p.heatupCount, 20);
  EXPECT_EQ(p.heatupNext, 3);
}

// ---- sun ----

TEST(PlanSun, ElevationMatchesEphemOverAYear) {
  std::ostringstream times;
  const uint64_t start = 1704067200;  // 2024-01-01
  std::vector<uint64_t> ts;
  for (uint64_t t = start; t < start + 366 * 86400ull; t += 86400 * 3 + 3600 * 5 + 17) ts.push_back(t);
  for (uint64_t t : ts) times << t << ' ';
  const char* py = R"PY(
import sys, ephem, datetime, math
lat, lon = sys.argv[1], sys.argv[2]
o = ephem.Observer(); o.lat = lat; o.lon = lon; o.pressure = 0; o.elevation = 0
for t in sys.argv[3].split():
    o.date = datetime.datetime.utcfromtimestamp(int(t))
    s = ephem.Sun(o)
    print(repr(math.degrees(float(s.alt))))
)PY";
  for (auto [lat, lon] : {std::pair{59.3293, 18.0686}, std::pair{-33.87, 151.21}, std::pair{0.0, 0.0}}) {
    ovextest::ProcessResult r =
        ovextest::RunProcess({"/usr/bin/python3", "-c", py, std::to_string(lat), std::to_string(lon), times.str()});
    ASSERT_EQ(r.status, 0) << r.out;
    std::istringstream in(r.out);
    for (uint64_t t : ts) {
      double want;
      in >> want;
      EXPECT_NEAR(OptimumStart_SunElevation(lat, lon, t), want, 0.1) << lat << " " << t;
    }
  }
  EXPECT_TRUE(std::isnan(OptimumStart_SunElevation(kNaN, 0, start)));
  EXPECT_GT(OptimumStart_SunElevation(0, 0, 1710936000), 88);  // 2024-03-20 12:00 UTC
}

// ---- simulation, latest start, stop time ----

TEST(PlanSimulation, LatestStartCases) {
  OptimumStart_PlanConfig c;
  OptimumStart_Plan_DefaultConfig(&c);
  OptimumStart_Plan p = Plan(&c);
  OptimumStart_Plan_RefreshForecast(&p, 1000, 0, nullptr, 5, 1);  // 5 degrees outdoors, no forecast
  struct Case {
    const char* name;
    OptimumStart_PlanState state;
    OptimumStart_LatestStartRequest req;
    double latest;  // NaN: between 0 and the deadline
    uint8_t late;
  };
  const std::vector<Case> cases = {
      {"holds at the deadline", State(23, 22.5), {1800, 10800, 20.8, kNaN, 172800, kNaN}, 1800, 0},
      {"out of reach", State(10, 9, 1, 1), {7200, 10800, 20.8, kNaN, 172800, kNaN}, -1, 1},
      {"needs heating", State(16, 15, 1, 10), {36000, 39600, 20.8, kNaN, 172800, kNaN}, kNaN, 0},
      {"floor held", State(16, 15, 1, 10), {36000, 39600, 20.8, 18, 172800, 0}, kNaN, 0},
  };
  for (const Case& k : cases) {
    OptimumStart_LatestStartResult r;
    ASSERT_EQ(OptimumStart_Plan_LatestStart(&p, &k.state, 0, &k.req, &r), 0) << k.name;
    EXPECT_EQ(r.late, k.late) << k.name;
    EXPECT_EQ(r.simulationEnd, k.req.occupancyStart + 86400) << k.name;
    if (k.latest == -1) {
      EXPECT_LT(r.latestStart, 0) << k.name;
      EXPECT_EQ(r.plannedStart, 0) << k.name;  // the earliest allowed start
      continue;
    }
    if (!std::isnan(k.latest)) EXPECT_EQ(r.latestStart, k.latest) << k.name;
    else {
      EXPECT_GT(r.latestStart, 0) << k.name;
      EXPECT_LT(r.latestStart, k.req.deadline) << k.name;
      // Heating from the latest start reaches the target at the deadline (within a slot's interpolation).
      OptimumStart_SimContext ctx = {&p, &k.state, 0};
      const double at = Plan_Simulate(&ctx, r.latestStart, k.req.deadline, k.req.floor, 20.8, 0, nullptr, nullptr);
      EXPECT_NEAR(at, 20.8, 0.05) << k.name;
    }
    const double margin = std::isnan(k.req.margin) ? 1800 : k.req.margin;  // ready, no heat-ups recorded
    EXPECT_NEAR(r.plannedStart, std::fmax(r.latestStart - margin, 0), 1e-9) << k.name;
    EXPECT_NEAR(r.requiredTime, r.reachTime - r.plannedStart, 1e-9) << k.name;
    EXPECT_EQ(r.occupancyTemp, 20.8) << k.name;
  }
  // A floor keeps the room warmer: the heat-up may start later.
  OptimumStart_LatestStartResult free, floored;
  OptimumStart_LatestStartRequest req = cases[2].req;
  OptimumStart_Plan_LatestStart(&p, &cases[2].state, 0, &req, &free);
  req.floor = 18;
  OptimumStart_Plan_LatestStart(&p, &cases[2].state, 0, &req, &floored);
  EXPECT_GT(floored.latestStart, free.latestStart);
  // Refused requests and bounded walks.
  OptimumStart_PlanState s = State(16, 15);
  OptimumStart_LatestStartResult r;
  OptimumStart_LatestStartRequest bad = {kNaN, 0, 20, kNaN, 3600, kNaN};
  EXPECT_EQ(OptimumStart_Plan_LatestStart(&p, &s, 0, &bad, &r), -1);
  bad = {3600, 3600, 20, kNaN, 0, kNaN};
  EXPECT_EQ(OptimumStart_Plan_LatestStart(&p, &s, 0, &bad, &r), -1);
  bad = {1e12, 1e12, 20, kNaN, 3600, kNaN};
  EXPECT_EQ(OptimumStart_Plan_LatestStart(&p, &s, 0, &bad, &r), -1);
  OptimumStart_SimContext ctx = {&p, &s, 0};
  EXPECT_TRUE(std::isnan(Plan_Simulate(&ctx, 0, 1e12, kNaN, 20, 0, nullptr, nullptr)));
  EXPECT_TRUE(std::isnan(Plan_Simulate(&ctx, 0, INFINITY, kNaN, 20, 0, nullptr, nullptr)));
  EXPECT_FALSE(std::isnan(Plan_Simulate(&ctx, 0, 31 * 86400.0, kNaN, 20, 0, nullptr, nullptr)));
}

TEST(PlanSimulation, StopTimeAndCoast) {
  OptimumStart_Plan p = Plan();
  OptimumStart_Plan_RefreshForecast(&p, 1000, 0, nullptr, 5, 1);
  OptimumStart_PlanState warm = State(21, 20.5);
  // Coasting 30 minutes loses less than a degree: stop now.
  EXPECT_EQ(OptimumStart_Plan_StopTime(&p, &warm, 0, 21, 1800, 20), 0);
  // Needs the heating until the end.
  EXPECT_EQ(OptimumStart_Plan_StopTime(&p, &warm, 0, 21, 7200, 20.99), -1.0);
  // In between: stopping at w leaves exactly the minimum at the end.
  const double w = OptimumStart_Plan_StopTime(&p, &warm, 0, 21, 4 * 3600, 19.5);
  ASSERT_GT(w, 0);
  double air, masonry;
  ASSERT_EQ(OptimumStart_Plan_CoastFrom(&p, &warm, 0, 21, w, 4 * 3600, &air, &masonry), 0);
  EXPECT_GE(air, 19.5);
  ASSERT_EQ(OptimumStart_Plan_CoastFrom(&p, &warm, 0, 21, w - 60, 4 * 3600, &air, &masonry), 0);
  EXPECT_LT(air, 19.5);
  EXPECT_EQ(OptimumStart_Plan_StopTime(&p, &warm, 0, 21, 0, 19), -1.0);
  EXPECT_EQ(OptimumStart_Plan_StopTime(&p, &warm, 0, 21, 3600, kNaN), -1.0);
  EXPECT_EQ(OptimumStart_Plan_CoastFrom(&p, &warm, 0, kNaN, 0, -1, &air, &masonry), -1);
  EXPECT_TRUE(std::isnan(OptimumStart_Plan_Coast(&p, &warm, 0, 1e12)));
}

// ---- forecast cache, bias, nowcast ----

struct Forecast {
  static int Call(void* context, uint64_t t, double* out) {
    const Forecast* f = static_cast<const Forecast*>(context);
    const int64_t h = ((int64_t)t - (int64_t)f->first) / 3600;
    if (h >= f->hours) return -1;
    out[0] = f->base + h;
    out[1] = h == 1 ? -3 : 2;  // a negative wind takes the fallback
    out[2] = h == 2 ? kNaN : 1.5;
    return 0;
  }
  uint64_t first;
  int hours;
  double base;
};

TEST(PlanForecast, CacheInterpolationBiasAndNowcast) {
  const uint64_t wall = 1700002800 + 1800;  // half past an hour
  Forecast f = {wall - 1800, 150, 2.0};
  OptimumStart_PlanConfig c;
  OptimumStart_Plan_DefaultConfig(&c);
  c.forecast = Forecast::Call;
  c.forecastContext = &f;
  c.terms = OPTIMUMSTART_TERM_WIND | OPTIMUMSTART_TERM_SUN;
  OptimumStart_Plan p = Plan(&c);
  OptimumStart_PlanState s = State(20, 19);
  s.outdoorTemp = 7;
  s.windSpeed = 4;
  // Nothing measured: the fallback is the model's outdoor, no nowcast.
  OptimumStart_Plan_RefreshForecast(&p, 1000, wall, &s, kNaN, 0);
  EXPECT_EQ(p.forecastCount, 100);
  EXPECT_EQ(p.forecastStart, wall - 1800);
  EXPECT_EQ(p.fallbackOutdoor, 7);
  EXPECT_EQ(p.forecastWind[1], 4);  // fallbackWind
  EXPECT_EQ(p.forecastSun[0], 1);   // clamped
  EXPECT_EQ(p.forecastSun[2], 0);   // NaN
  EXPECT_EQ(p.nowcastSeconds, 0u);
  double w[3];
  OptimumStart_Plan_WeatherAt(&p, wall, 0, w);
  EXPECT_DOUBLE_EQ(w[0], 2.5);  // between hours 0 and 1
  OptimumStart_Plan_WeatherAt(&p, wall, 1e6, w);
  EXPECT_DOUBLE_EQ(w[0], 101);  // the last entry held
  OptimumStart_Plan_WeatherAt(&p, wall, -1e6, w);
  EXPECT_DOUBLE_EQ(w[0], 2);  // before the cache: the first
  p.config.terms = 0;
  OptimumStart_Plan_WeatherAt(&p, wall, 0, w);
  EXPECT_EQ(w[1], 0);
  EXPECT_EQ(w[2], 0);

  // Bias learning: measured 2 K below the forecast for an hour of ticks.
  uint64_t now = 1000;
  for (int i = 0; i < 60; i++, now += 60000) OptimumStart_Plan_UpdateBias(&p, now, wall, 0.5, 1);
  const int h = (int)((wall / 3600) % 24);
  EXPECT_NEAR(p.hourEvidence[h], 3600, 1e-3);
  EXPECT_NEAR(p.hourBias[h], -2.0, 1e-4);  // each step weighs its 60 s of the growing evidence
  // Ticks under 60 s apart are skipped; 12 K off is not learned.
  OptimumStart_Plan_UpdateBias(&p, now - 30000, wall, 0.5, 1);
  OptimumStart_Plan_UpdateBias(&p, now + 60000, wall, 14.5, 1);
  EXPECT_NEAR(p.hourEvidence[h], 3600, 1e-3);
  // The bias applies once an hour of evidence stands; the nowcast adds the rest and decays.
  OptimumStart_Plan_RefreshForecast(&p, now, wall, &s, 1.5, 1);
  EXPECT_EQ(p.fallbackOutdoor, 1.5);
  EXPECT_NEAR(p.nowcastDeviation, 1.5 - (2.5 - 2.0), 1e-5);
  OptimumStart_Plan_WeatherAt(&p, wall, 0, w);
  EXPECT_NEAR(w[0], 1.5, 1e-5);
  OptimumStart_Plan_WeatherAt(&p, wall, 10800, w);  // another hour of the day: no bias there
  EXPECT_NEAR(w[0], 5.5 + 1.0 * std::exp(-1.0), 1e-5);
  // 12 K off the forecast is no nowcast.
  OptimumStart_Plan_RefreshForecast(&p, now, wall, &s, 14.5, 1);
  EXPECT_EQ(p.nowcastSeconds, 0u);
  // No forecast and no fallback: 0 degrees, noWeather.
  OptimumStart_Plan q = Plan();
  OptimumStart_Plan_RefreshForecast(&q, 1000, wall, nullptr, kNaN, 0);
  EXPECT_EQ(q.noWeather, 1);
  OptimumStart_Plan_WeatherAt(&q, wall, 0, w);
  EXPECT_EQ(w[0], 0);
}

// ---- the decision ----

OptimumStart_PlanInput Input(uint64_t nowMs, double indoor, double timeToNext, double duration = 7200) {
  OptimumStart_PlanInput in{};
  in.nowMs = nowMs;
  in.wallSeconds = 0;
  in.indoorTemp = indoor;
  in.outdoorTemp = 5;
  in.outdoorMeasured = 1;
  in.bookedSetpoint = 21;
  in.currentSetpoint = kNaN;
  in.timeToNext = timeToNext;
  in.timeToEnd = timeToNext + duration;
  in.heatDemand = 30;
  in.complete = 1;
  in.timeToFollowing = kNaN;
  return in;
}

OptimumStart_PlanOutput Tick(OptimumStart_Plan& p, const OptimumStart_PlanState& s, const OptimumStart_PlanInput& in) {
  OptimumStart_PlanOutput out;
  EXPECT_EQ(OptimumStart_Plan_WorkState(&p, &s, &in, &out), 0);
  return out;
}

TEST(PlanDecision, PlanningWindowWithMaxPreheat) {
  struct Case {
    double maxPreheat, timeToNext;
    bool open;
  };
  for (Case k : {Case{48, 36000, true}, Case{1, 36000, false}, Case{1, 25200, true}, Case{1, 25260, false}}) {
    OptimumStart_PlanConfig c;
    OptimumStart_Plan_DefaultConfig(&c);
    c.maxPreheat = k.maxPreheat;
    OptimumStart_Plan p = Plan(&c);
    OptimumStart_PlanOutput o = Tick(p, State(16, 15, 0), Input(100000, 16, k.timeToNext));
    EXPECT_EQ(p.planValid, k.open) << k.maxPreheat << " " << k.timeToNext;
    EXPECT_EQ(o.startKnown, 1);
    if (!k.open) {
      EXPECT_EQ(o.timeToStart, k.timeToNext - 3600 - k.maxPreheat * 3600);
      EXPECT_EQ(o.willReach, 1);
      continue;
    }
    // Installer rates (model not ready): the margin is one hour.
    if (k.maxPreheat == 48) {
      EXPECT_NEAR(o.margin, 3600, 1e-6);
    }
    EXPECT_NEAR(o.timeToStart, p.plan.plannedStart, 1e-9);
    EXPECT_EQ(o.optimize, 0);
    EXPECT_EQ(o.mode, 0);
  }
}

TEST(PlanDecision, MovedOccupancyAndWarmZone) {
  OptimumStart_Plan p = Plan();
  const OptimumStart_PlanState s = State(16, 15, 0);
  Tick(p, s, Input(100000, 16, 36000));
  ASSERT_EQ(p.planMs, 100000u);
  // 20 minutes later at once: the same occupancy, the fresh plan stays.
  Tick(p, s, Input(130000, 16, 36000 - 30 + 1200));
  EXPECT_EQ(p.planMs, 100000u);
  EXPECT_EQ(p.occupancyMs, 100000 + 36000e3);
  // 40 minutes: a new occupancy, planned again.
  Tick(p, s, Input(160000, 16, 36000 - 60 + 2400));
  EXPECT_EQ(p.planMs, 160000u);
  EXPECT_EQ(p.occupancyMs, 160000 + (36000 - 60 + 2400) * 1e3);

  // Warmer than the target at the due start: Optimize without preheating.
  OptimumStart_Plan w = Plan();
  OptimumStart_PlanOutput o = Tick(w, State(22, 21.5, 0), Input(100000, 22, 5400));
  EXPECT_EQ(o.optimize, 1);
  EXPECT_EQ(o.committed, 1);
  EXPECT_EQ(o.mode, 0);
  EXPECT_EQ(o.heatDemand, 30);
  // A cold zone at its due start preheats at full power.
  OptimumStart_Plan k = Plan();
  o = Tick(k, State(16, 15, 0), Input(100000, 16, 5400));
  EXPECT_EQ(o.mode, 1);
  EXPECT_EQ(o.preheating, 1);
  EXPECT_EQ(o.heatDemand, 100);
  EXPECT_EQ(o.timeToStart, 0);
  EXPECT_EQ(o.optimize, 1);
  // Missing inputs: back to normal, nothing planned.
  OptimumStart_PlanInput in = Input(200000, kNaN, 5300);
  o = Tick(k, State(16, 15, 0), in);
  EXPECT_EQ(o.unusable, 1);
  EXPECT_EQ(o.mode, 0);
  EXPECT_EQ(o.optimize, 0);
  EXPECT_EQ(k.planValid, 0);
}

// The state jumps warm once preheating runs, so a pause always fits; the pauses
// per occupancy stop at maxPauses.
TEST(PlanDecision, PausesUpToMaxPauses) {
  for (int maxPauses : {0, 2}) {
    OptimumStart_PlanConfig c;
    OptimumStart_Plan_DefaultConfig(&c);
    c.maxPauses = maxPauses;
    c.minSwitch = 0;
    OptimumStart_Plan p = Plan(&c);
    uint64_t now = 100000;
    int starts = 0;
    for (int i = 0; i < 30; i++, now += 61000) {
      const bool heating = p.mode == 1;
      OptimumStart_PlanOutput o =
          Tick(p, heating ? State(20.5, 20.3) : State(10, 9, 1, 1), Input(now, 15, 10800 - i * 61.0));
      starts += o.mode == 1 && !heating;
    }
    EXPECT_EQ(p.pausesTotal, maxPauses);
    EXPECT_EQ(p.lifetimePauses, (uint32_t)maxPauses);
    EXPECT_EQ(starts, maxPauses + 1);
    EXPECT_EQ(p.mode, 1);
  }
}

TEST(PlanDecision, OutputsHeldWithinMinSwitch) {
  OptimumStart_Plan p = Plan();  // minSwitch 900
  const OptimumStart_PlanState cold = State(16, 15, 0);
  uint64_t now = 100000;
  // Occupied, then over with the next occupancy far off: Optimize falls.
  EXPECT_EQ(Tick(p, cold, Input(now, 16, -600)).optimize, 1);
  EXPECT_EQ(Tick(p, cold, Input(now += 60000, 16, 40 * 86400.0)).optimize, 0);
  // A due start 60 s after that change is held back until minSwitch has passed.
  int firstOn = -1;
  for (int i = 0; i < 20 && firstOn < 0; i++) {
    now += 60000;
    if (Tick(p, cold, Input(now, 16, 5400)).optimize) firstOn = i;
  }
  EXPECT_EQ(p.mode, 1);
  EXPECT_EQ(firstOn, 14);  // 15 minutes after the change
}

TEST(PlanDecision, OptimumStop) {
  for (double drop : {0.0, 1.0}) {
    OptimumStart_PlanConfig c;
    OptimumStart_Plan_DefaultConfig(&c);
    c.earlyStopDrop = drop;
    OptimumStart_Plan p = Plan(&c);
    const OptimumStart_PlanState warm = State(21.2, 20.8);
    OptimumStart_PlanInput in = Input(100000, 21.2, -3600, 3600 + 1800);  // 30 minutes left
    OptimumStart_PlanOutput o = Tick(p, warm, in);
    if (drop == 0) {
      EXPECT_EQ(o.timeToStop, -1.0);
      EXPECT_EQ(o.mode, 0);
      continue;
    }
    EXPECT_EQ(o.mode, 2);
    EXPECT_EQ(o.earlyStop, 1);
    EXPECT_EQ(o.heatDemand, 0);
    EXPECT_EQ(o.timeToStop, 0);
    EXPECT_EQ(o.stopAt, 1800);
    // Cooling beyond the drop and 0.3 K more ends it once minSwitch allows.
    in.nowMs += 1000000;
    in.indoorTemp = 19.6;
    in.timeToEnd = 800;
    o = Tick(p, warm, in);
    EXPECT_EQ(o.mode, 0);
    EXPECT_EQ(o.earlyStop, 0);
  }
  // A following occupancy right after the end, in a cold building, rules the stop out;
  // one three years ahead (beyond any simulation) cannot, and a stop time is given.
  OptimumStart_PlanConfig c;
  OptimumStart_Plan_DefaultConfig(&c);
  c.earlyStopDrop = 1;
  for (double following : {1800.0 + 900, 1800.0 + 3 * 365 * 86400.0}) {
    OptimumStart_Plan p = Plan(&c);
    OptimumStart_PlanInput in = Input(100000, 21.2, -3600, 3600 + 1800);
    in.timeToFollowing = following;
    OptimumStart_PlanOutput o = Tick(p, State(21.2, 14), in);
    EXPECT_EQ(o.mode, 0) << following;  // the cold masonry lets the air fall too far now
    if (following < 1e6) {
      EXPECT_EQ(o.timeToStop, -1.0);
    } else {
      EXPECT_GT(o.timeToStop, 0);
    }
  }
}

// ---- "POSP" in the model file ----

const char* kPyPosp = R"PY(
import struct, sys, zlib
b = open(sys.argv[1], "rb").read()
E, F = struct.unpack_from("<II", b, 36)
assert E == 288 and len(b) == 60 + F + E
x = b[56 + F:56 + F + E]
assert x[:4] == b"POSP" and x[4] == 1 and x[5:8] == b"\0\0\0" and x[282:284] == b"\0\0"
bias = struct.unpack_from("<24f", x, 8); ev = struct.unpack_from("<24f", x, 104)
err = struct.unpack_from("<20f", x, 200)
count, nxt = x[280], x[281]
pauses, = struct.unpack_from("<I", x, 284)
print(repr(bias[5]), repr(ev[5]), repr(err[1]), count, nxt, pauses)
if len(sys.argv) > 2:
    def seal(body): return body + struct.pack("<I", zlib.crc32(body))
    def put(offset, fmt, value):
        m = bytearray(b[:-4]); struct.pack_into(fmt, m, 56 + F + offset, value); return seal(bytes(m))
    cases = {"count": put(280, "<B", 21), "next": put(281, "<B", 20), "bias": put(8 + 4 * 3, "<f", 11.0),
             "evidence": put(104, "<f", -1.0), "error": put(200, "<f", float("inf")), "magic": put(0, "<4s", b"POSQ"),
             "version": put(4, "<B", 2), "reserved": put(5, "<B", 1)}
    for name, m in cases.items(): open(sys.argv[2] + "/" + name + ".pos", "wb").write(m)
    print(" ".join(cases))
)PY";

class PlanFile : public ::testing::Test {
 protected:
  // A fresh planner and its model loaded from path with the "POSP" hooks.
  static int Load(OptimumStart_Model* m, OptimumStart_Plan* p, const std::string& path) {
    *p = Plan();
    OptimumStart_InstallerParams inst = {10, 2.0, 1};
    OptimumStart_ModelExtension x;
    OptimumStart_Plan_Extension(p, &x);
    return OptimumStart_Model_InitializeEx(m, &inst, 0, path.c_str(), &x);
  }
  static void Learn(OptimumStart_Model* m, OptimumStart_Plan* p, const char* path) {
    ASSERT_EQ(Load(m, p, path), 0);
    for (int i = 0; i <= 30; i++) {
      OptimumStart_Sample s{};
      s.monotonicMs = 1000 + (uint64_t)i * 60000;
      s.wallSeconds = 1700000000 + (uint64_t)i * 60;
      s.indoorTemp = 19 + 0.02 * i;
      s.outdoorTemp = 4;
      s.outdoorFresh = s.weatherFresh = 1;
      s.windSpeed = kNaN;
      s.solarProxy = kNaN;
      s.heatDemand = i < 15 ? 100 : 0;
      s.timeToNext = 1e6;
      s.timeToEnd = 2e6;
      ASSERT_GE(OptimumStart_Model_Step(m, &s), 0);
    }
  }
  ovextest::TempDir dir_;
};

TEST_F(PlanFile, LearningSavedReadByPythonReloadedAndRefusedBlocksDiscarded) {
  OptimumStart_Model m;
  OptimumStart_Plan p;
  Learn(&m, &p, "POS/a.pos");
  p.hourBias[5] = -2.25f;
  p.hourEvidence[5] = 25200;
  OptimumStart_Plan_RecordHeatup(&p, 3600, 4500);
  OptimumStart_Plan_RecordHeatup(&p, 3600, 2700);
  p.lifetimePauses = 70000;
  ASSERT_EQ(OptimumStart_Model_Save(&m), 0);
  ASSERT_EQ(mkdir("bad", 0700), 0);
  ovextest::ProcessResult py =
      ovextest::RunProcess({"/usr/bin/python3", "-c", kPyPosp, dir_ / "POS/a.pos", dir_ / "bad"});
  ASSERT_EQ(py.status, 0) << py.out;
  std::istringstream in(py.out);
  double bias, evidence, error;
  int count, next;
  unsigned pauses;
  in >> bias >> evidence >> error >> count >> next >> pauses;
  EXPECT_EQ(bias, -2.25);
  EXPECT_EQ(evidence, 25200);
  EXPECT_FLOAT_EQ(error, -0.25f);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(next, 2);
  EXPECT_EQ(pauses, 70000u);

  OptimumStart_Model back;
  OptimumStart_Plan q;
  ASSERT_EQ(Load(&back, &q, "POS/a.pos"), 1);
  EXPECT_EQ(std::memcmp(q.hourBias, p.hourBias, sizeof p.hourBias), 0);
  EXPECT_EQ(std::memcmp(q.heatupErrors, p.heatupErrors, sizeof p.heatupErrors), 0);
  EXPECT_EQ(q.lifetimePauses, 70000u);

  std::string name;
  int refused = 0;
  while (in >> name) {
    OptimumStart_Model r;
    OptimumStart_Plan z;
    ASSERT_EQ(Load(&r, &z, "bad/" + name + ".pos"), 1) << name;
    EXPECT_EQ(r.loaded, 1) << name;  // the model still loads
    EXPECT_EQ(z.heatupCount, 0) << name;
    EXPECT_EQ(z.lifetimePauses, 0u) << name;
    refused++;
  }
  EXPECT_EQ(refused, 8);
}

// A model file with a POSP block made on x86-64 (checked in) loads alike on every
// target and is written back byte for byte.
TEST_F(PlanFile, SeedWithPlannerBlockRewrittenByteForByte) {
  const std::string seed = ovextest::SourceDir() + "/tests/Libs/OptimumStart/seeds/planner.pos";
  const std::string bytes = ovextest::ReadFile(seed);
  ASSERT_FALSE(bytes.empty());
  ASSERT_EQ(mkdir("POS", 0700), 0);
  ovextest::WriteFile(dir_ / "POS/s.pos", bytes);
  OptimumStart_Model m;
  OptimumStart_Plan p;
  ASSERT_EQ(Load(&m, &p, "POS/s.pos"), 1);
  EXPECT_EQ(p.hourBias[5], -2.25f);
  EXPECT_EQ(p.heatupCount, 2);
  EXPECT_EQ(p.lifetimePauses, 70000u);
  m.wallSeconds = m.fileWallSeconds;
  ASSERT_EQ(OptimumStart_Model_Save(&m), 0);
  const std::string saved = ovextest::ReadFile(dir_ / "POS/s.pos");
  EXPECT_EQ(ovextest::Hex(saved.data(), saved.size()), ovextest::Hex(bytes.data(), bytes.size()));
}

}  // namespace
