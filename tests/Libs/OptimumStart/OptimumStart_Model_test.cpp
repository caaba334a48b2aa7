// Thermal model: installer defaults and the physics against numpy's exact linear
// solution, the step's guards as tables on hand-made samples, and several
// simulated days of a python building that make the model ready and let its
// forecasts track the building where the installer defaults miss.
#include "OptimumStart/OptimumStart_Model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "OLog/OLog.h"
#include "ProcessRun.h"
#include "TestSupport.h"
#include "WAllocator.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct LogCapture {
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Write(OLogSink*, const OLogRecord* r) {
    if (r->text) Lines().push_back(r->text);
  }
  OLogSink sink{"capture", 0, Write, nullptr, nullptr};
  LogCapture() {
    OLog_Shutdown();
    OLog_Initialize();
    OLog_SetGlobalLevel(0);
    OLog_AddSink(&sink);
    Lines().clear();
  }
  ~LogCapture() { OLog_Shutdown(); }
  int Count(const std::string& part) const {
    int n = 0;
    for (const std::string& l : Lines()) n += l.find(part) != std::string::npos;
    return n;
  }
};

OptimumStart_InstallerParams Installer(double rate = 2.0, uint32_t type = 1) { return {10.0, rate, type}; }

OptimumStart_Sample Sample(uint64_t ms, double indoor, double demand = 0, double outdoor = 5) {
  OptimumStart_Sample s{};
  s.monotonicMs = ms;
  s.wallSeconds = 1700000000 + ms / 1000;
  s.indoorTemp = indoor;
  s.outdoorTemp = outdoor;
  s.outdoorFresh = 1;
  s.windSpeed = kNaN;
  s.solarProxy = kNaN;
  s.weatherFresh = 1;
  s.heatDemand = demand;
  s.timeToNext = 1e6;  // unoccupied, occupancy known
  s.timeToEnd = 1e6 + 3600;
  return s;
}

int32_t Step(OptimumStart_Model& m, OptimumStart_Sample s) { return OptimumStart_Model_Step(&m, &s); }

double P(const OptimumStart_Model& m, int i, int j) { return m.ekf.P[i * m.ekf.n + j]; }

// A model with a state and a last good state to restore.
void Primed(OptimumStart_Model& m, uint64_t& t) {
  OptimumStart_InstallerParams inst = Installer();
  OptimumStart_Model_Initialize(&m, &inst, 0, nullptr);
  Step(m, Sample(t, 20));
  Step(m, Sample(t += 60000, 20));
  m.lastGood.valid = 1;
  m.lastGood.takenMs = t;
  std::memcpy(m.lastGood.x, m.ekf.x, sizeof m.lastGood.x);
  std::memcpy(m.lastGood.P, m.ekf.P, sizeof m.lastGood.P);
}

TEST(OptimumStartDefaults, InstallerRatesAndFallbacks) {
  OptimumStart_Rates r;
  OptimumStart_InstallerParams bad = Installer(0, 7);
  EXPECT_EQ(OptimumStart_Defaults_Rates(&bad, &r), -1);
  OptimumStart_Rates stone;
  OptimumStart_InstallerParams ref = Installer(1.0, 0);
  EXPECT_EQ(OptimumStart_Defaults_Rates(&ref, &stone), 0);
  EXPECT_EQ(std::memcmp(&r, &stone, sizeof r), 0);
  // t10 = 10 h, tau = max(2.5, 6.88): e = 1 / 6.88.
  EXPECT_DOUBLE_EQ(stone.r1, 0.0894 / 6.88);
  EXPECT_DOUBLE_EQ(stone.r0, 1 / 6.88 - 0.0894 / 6.88);
  EXPECT_DOUBLE_EQ(stone.r2, (1 - 0.0894) / 6.88 * 0.122);
  EXPECT_DOUBLE_EQ(stone.r3, 0.168 * stone.r2);
  // r4 makes 10 h of full heating give 10 K.
  EXPECT_NEAR(10 / OptimumStart_Defaults_StepResponse(&stone, 10.0) * OptimumStart_Defaults_StepResponse(&stone, 10.0),
              10, 1e-12);
  EXPECT_EQ(stone.kw, 0.0816);
  EXPECT_EQ(stone.ks, 0.301);
  EXPECT_EQ(stone.b, 0);
  EXPECT_EQ(OptimumStart_Defaults_Building(3)->tauMin, OptimumStart_Defaults_Building(2)->tauMin);
  EXPECT_EQ(OptimumStart_Defaults_Building(4), nullptr);
  EXPECT_EQ(OptimumStart_Defaults_RateFromReference(2, 5), 2.5);
  EXPECT_TRUE(std::isnan(OptimumStart_Defaults_RateFromReference(0, 5)));
  EXPECT_TRUE(std::isnan(OptimumStart_Defaults_RateFromReference(2, kNaN)));

  LogCapture log;
  OptimumStart_Model m;
  ASSERT_EQ(OptimumStart_Model_Initialize(&m, &bad, 0, nullptr), 0);
  EXPECT_EQ(log.Count("Installer parameters not usable, starting from Stone / 1.0 C/h"), 1);
  EXPECT_DOUBLE_EQ(P(m, 2, 2), 1.1 * 1.1);  // spread 1.1 for an unknown type
  EXPECT_DOUBLE_EQ(m.ekf.x[2], std::log(stone.r0));
  EXPECT_EQ(m.ekf.n, 8u);
}

// numpy: exact solution of the linear two-node system x' = A x + c over t hours.
const char* kPyExact = R"PY(
import numpy as np, sys
r0, r1, r2, r3, r4, kw, ks, b, ta, tm, q, to, wind, s, hours = map(float, sys.argv[1:])
wf = max(1 + kw * wind, 0.1)
A = np.array([[-(r0 + r1 * wf), r0], [r2, -(r2 + r3)]])
c = np.array([r1 * wf * to + r4 * q + ks * s + b, r3 * to])
w, V = np.linalg.eig(A)
x0 = np.array([ta, tm]); xs = -np.linalg.solve(A, c)
x = V @ np.diag(np.exp(w * hours)) @ np.linalg.solve(V, x0 - xs) + xs
print(repr(x[0].real), repr(x[1].real))
)PY";

std::vector<double> Exact(const OptimumStart_Rates& r, double ta, double tm, double q, double to, double wind,
                          double s, double hours) {
  std::vector<std::string> args = {"/usr/bin/python3", "-c", kPyExact};
  for (double v : {r.r0, r.r1, r.r2, r.r3, r.r4, r.kw, r.ks, r.b, ta, tm, q, to, wind, s, hours}) {
    std::ostringstream o;
    o.precision(17);
    o << v;
    args.push_back(o.str());
  }
  ovextest::ProcessResult py = ovextest::RunProcess(args);
  EXPECT_EQ(py.status, 0) << py.out;
  std::istringstream in(py.out);
  std::vector<double> v(2, kNaN);
  in >> v[0] >> v[1];
  return v;
}

TEST(OptimumStartPhysics, StepResponseAndPropagateMatchTheExactSolution) {
  OptimumStart_Rates r;
  OptimumStart_InstallerParams brick = Installer(2.0, 1);
  ASSERT_EQ(OptimumStart_Defaults_Rates(&brick, &r), 0);
  for (double hours : {0.5, 5.0, 48.0}) {
    OptimumStart_Rates unit = r;
    unit.r4 = 1;
    unit.kw = unit.ks = unit.b = 0;
    std::vector<double> want = Exact(unit, 0, 0, 1, 0, 0, 0, hours);
    EXPECT_NEAR(OptimumStart_Defaults_StepResponse(&r, hours), want[0], 1e-9 * std::fmax(1, want[0])) << hours;
  }
  // Heun's method with 60 s sub-steps: second order, within a few millikelvin.
  struct Row { double ta, tm, demand, to, wind, sun, seconds; } rows[] = {
      {18, 15, 100, -5, 0, 0, 3600},
      {21, 20, 40, 10, 8, 0.7, 4 * 3600},
      {10, 10, 250, 0, -3, 2, 1800},  // demand and proxy clamped, negative wind as 0
  };
  for (const Row& row : rows) {
    double ta = row.ta, tm = row.tm;
    ASSERT_EQ(OptimumStart_Propagate(&r, &ta, &tm, row.demand, row.to, row.wind, row.sun, row.seconds), 0);
    std::vector<double> want = Exact(r, row.ta, row.tm, std::fmin(row.demand / 100, 1), row.to,
                                     std::fmax(row.wind, 0), std::fmin(row.sun, 1), row.seconds / 3600);
    EXPECT_NEAR(ta, want[0], 5e-3) << row.seconds;
    EXPECT_NEAR(tm, want[1], 5e-3) << row.seconds;
  }
}

TEST(OptimumStartPhysics, RefusedInputs) {
  OptimumStart_Rates r;
  OptimumStart_InstallerParams brick = Installer();
  OptimumStart_Defaults_Rates(&brick, &r);
  for (double hours : {kNaN, (double)INFINITY, -1.0, 1e12})
    EXPECT_TRUE(std::isnan(OptimumStart_Defaults_StepResponse(&r, hours))) << hours;
  double ta = 20, tm = 18;
  EXPECT_EQ(OptimumStart_Propagate(&r, &ta, &tm, 50, kNaN, 0, 0, 60), -1);
  EXPECT_EQ(OptimumStart_Propagate(&r, &ta, &tm, 50, 0, 0, 0, -1), -1);
  EXPECT_EQ(OptimumStart_Propagate(&r, &ta, &tm, 50, 0, 0, 0, 1e9), -1);  // more than 4096 sub-steps
  for (int i = 0; i < 8; i++) {
    OptimumStart_Rates bad = r;
    (&bad.r0)[i] = kNaN;
    EXPECT_EQ(OptimumStart_Propagate(&bad, &ta, &tm, 50, 0, 0, 0, 60), -1) << i;
  }
  EXPECT_EQ(OptimumStart_Propagate(nullptr, &ta, &tm, 50, 0, 0, 0, 60), -1);
  EXPECT_EQ(ta, 20);
  EXPECT_EQ(tm, 18);
}

TEST(OptimumStartPhysics, SolarProxy) {
  EXPECT_DOUBLE_EQ(OptimumStart_SolarProxy(0, 90), 1);
  EXPECT_DOUBLE_EQ(OptimumStart_SolarProxy(1, 90), 0.25);
  EXPECT_DOUBLE_EQ(OptimumStart_SolarProxy(kNaN, 30), std::sin(M_PI / 6));
  EXPECT_DOUBLE_EQ(OptimumStart_SolarProxy(7, 90), 0.25);
  EXPECT_EQ(OptimumStart_SolarProxy(0, 0), 0);
  EXPECT_EQ(OptimumStart_SolarProxy(0, -5), 0);
  EXPECT_EQ(OptimumStart_SolarProxy(0, kNaN), 0);
}

TEST(OptimumStartStep, FirstSampleAccumulationAndGap) {
  OptimumStart_Model m;
  OptimumStart_InstallerParams inst = Installer();
  ASSERT_EQ(OptimumStart_Model_Initialize(&m, &inst, 0, nullptr), 0);
  EXPECT_EQ(OptimumStart_Model_Step(&m, nullptr), -1);
  EXPECT_EQ(Step(m, Sample(2000, kNaN)), 0x40);
  EXPECT_EQ(m.hasState, 0);
  EXPECT_EQ(Step(m, Sample(2000, 19.5)), 0x10);
  EXPECT_EQ(m.ekf.x[0], 19.5);
  EXPECT_EQ(m.ekf.x[1], 19.5);
  EXPECT_EQ(m.lastSaveMs, 2000u);
  EXPECT_EQ(Step(m, Sample(32000, 19.6)), 0x08);
  int32_t f = Step(m, Sample(62000, 19.6));
  EXPECT_EQ(f & 0x07, 0x07);  // learning, update, learning time
  EXPECT_DOUBLE_EQ(m.learnedSeconds, 60);
  // Two hours later: a gap, no learning, air reset to the measurement.
  double before = m.learnedSeconds;
  f = Step(m, Sample(62000 + 7200000, 17.25));
  EXPECT_TRUE(f & 0x100);
  EXPECT_FALSE(f & 0x02);
  EXPECT_EQ(m.gaps, 1u);
  EXPECT_EQ(m.ekf.x[0], 17.25);
  EXPECT_DOUBLE_EQ(P(m, 0, 0), 0.0225);
  EXPECT_EQ(m.learnedSeconds, before);
}

TEST(OptimumStartStep, OccupancyFreezesAndHoldsOffLearning) {
  OptimumStart_Model m;
  OptimumStart_InstallerParams inst = Installer();
  OptimumStart_Model_Initialize(&m, &inst, 0, nullptr);
  uint64_t t = 1000;
  Step(m, Sample(t, 20));
  double x[10];
  std::memcpy(x, m.ekf.x, sizeof x);
  // Occupied for an hour: masonry and parameters frozen.
  for (int i = 0; i < 60; i++) {
    OptimumStart_Sample s = Sample(t += 60000, 20 + 0.01 * (i % 3), 50);
    s.timeToNext = 0;
    s.timeToEnd = 3600;
    int32_t f = OptimumStart_Model_Step(&m, &s);
    EXPECT_EQ(f & 0x21, 0x21) << i;
    EXPECT_FALSE(f & 0x04) << i;
  }
  // The masonry still moves by the physics but is not corrected; the parameters
  // are random walks and stay put.
  for (int i = 2; i < 8; i++) EXPECT_EQ(m.ekf.x[i], x[i]) << i;
  // Unknown occupancy counts as occupied.
  OptimumStart_Sample unknown = Sample(t += 60000, 20, 50);
  unknown.timeToEnd = kNaN;
  EXPECT_EQ(OptimumStart_Model_Step(&m, &unknown) & 0x2020, 0x2020);
  // Learning comes back 30 minutes after the last occupied sample.
  const uint64_t lastOccupied = t;
  int firstLearning = -1;
  for (int i = 0; i < 40 && firstLearning < 0; i++) {
    int32_t f = Step(m, Sample(t += 60000, 20, 50));
    if (f & 0x04) firstLearning = (int)((t - lastOccupied) / 60000);
  }
  EXPECT_EQ(firstLearning, 30);
}

TEST(OptimumStartStep, StaleInputsStopLearning) {
  struct Row {
    uint8_t mask, outdoorFresh, weatherFresh;
    double outdoor;
    int32_t flag;  // expected besides learning being off
  } rows[] = {
      {0, 0, 1, 5, 0x1000},
      {OPTIMUMSTART_TERM_WIND, 1, 0, 5, 0x800},
      {OPTIMUMSTART_TERM_SUN, 1, 0, 5, 0x800},
      {0, 1, 1, 75, 0x80},    // outside -40..60
      {0, 1, 1, 11.5, 0x80},  // 6.5 K in one minute
  };
  for (const Row& r : rows) {
    OptimumStart_Model m;
    OptimumStart_InstallerParams inst = Installer();
    OptimumStart_Model_Initialize(&m, &inst, r.mask, nullptr);
    Step(m, Sample(1000, 20));
    OptimumStart_Sample s = Sample(61000, 20.1, 0, r.outdoor);
    s.outdoorFresh = r.outdoorFresh;
    s.weatherFresh = r.weatherFresh;
    int32_t f = Step(m, s);
    EXPECT_EQ(f & r.flag, r.flag) << r.flag;
    EXPECT_FALSE(f & 0x04) << r.flag;
    EXPECT_TRUE(f & 0x02) << r.flag;  // the air is still corrected
    EXPECT_EQ(m.learnedSeconds, 0) << r.flag;
  }
  // Weather staleness does not matter without a wind or sun term.
  OptimumStart_Model m;
  OptimumStart_InstallerParams inst = Installer();
  OptimumStart_Model_Initialize(&m, &inst, 0, nullptr);
  Step(m, Sample(1000, 20));
  OptimumStart_Sample s = Sample(61000, 20.1);
  s.weatherFresh = 0;
  EXPECT_EQ(Step(m, s) & 0x804, 0x04);
}

TEST(OptimumStartStep, HeatDemandOutOfRange) {
  LogCapture log;
  OptimumStart_Model m;
  OptimumStart_InstallerParams inst = Installer();
  OptimumStart_Model_Initialize(&m, &inst, 0, nullptr);
  uint64_t t = 1000;
  Step(m, Sample(t, 20, 30));
  EXPECT_TRUE(Step(m, Sample(t += 30000, 20, 150)) & 0x4000);
  EXPECT_EQ(m.lastDemand, 1.0);
  EXPECT_TRUE(Step(m, Sample(t += 30000, 20, kNaN)) & 0x4000);
  EXPECT_EQ(m.lastDemand, 1.0);
  EXPECT_EQ(log.Count("is not a percentage 0..100"), 1);
}

TEST(OptimumStartStep, FourOutliersResetTheAir) {
  OptimumStart_Model m;
  OptimumStart_InstallerParams inst = Installer();
  OptimumStart_Model_Initialize(&m, &inst, 0, nullptr);
  uint64_t t = 1000;
  Step(m, Sample(t, 20, 0, 20));
  for (int i = 0; i < 10; i++) Step(m, Sample(t += 60000, 20, 0, 20));
  // A jump of 3 K in one minute is not a sensor jump (below 5 K/min) but far outside 4 sigma.
  std::vector<int32_t> flags;
  for (int i = 0; i < 4; i++) flags.push_back(Step(m, Sample(t += 60000, 23, 0, 20)));
  for (int i = 0; i < 3; i++) EXPECT_EQ(flags[i] & 0x602, 0x200) << i;
  EXPECT_EQ(flags[3] & 0x602, 0x600);
  EXPECT_EQ(m.ekf.x[0], 23);
  EXPECT_EQ(m.outliers, 4u);
  EXPECT_EQ(m.outlierStreak, 0);
}

TEST(OptimumStartStep, LeavingTheBoundsTwiceInADayColdStarts) {
  LogCapture log;
  OptimumStart_Model m;
  uint64_t t = 1000;
  Primed(m, t);
  m.ekf.x[3] = 50;  // far outside its bounds
  int32_t f = Step(m, Sample(t += 60000, 20));
  EXPECT_TRUE(f & 0x10000);
  EXPECT_EQ(m.restores, 1u);
  EXPECT_EQ(log.Count("Filter state not usable: restored the last good state"), 1);
  m.ekf.x[3] = 50;
  f = Step(m, Sample(t += 60000, 20));
  EXPECT_TRUE(f & 0x20000);
  EXPECT_EQ(m.coldStarts, 1u);
  EXPECT_EQ(m.hasState, 0);
  EXPECT_EQ(log.Count("Filter state not usable and recovered less than a day ago: cold start from installer parameters"), 1);
}

struct Simulation {
  std::vector<OptimumStart_Sample> samples;
  double trueAir = kNaN, trueMasonry = kNaN;
  std::vector<double> forecast;  // true air every 15 min: 3 h off, 3 h full heating at 0
};

Simulation Simulate(double days) {
  Simulation sim;
  ovextest::ProcessResult py = ovextest::RunProcess(
      {"/usr/bin/python3", ovextest::SourceDir() + "/tests/Libs/OptimumStart/building_sim.py", std::to_string(days)});
  EXPECT_EQ(py.status, 0);
  std::istringstream in(py.out);
  std::string kind;
  while (in >> kind) {
    if (kind == "S") {
      uint64_t ms;
      double indoor, outdoor, demand;
      in >> ms >> indoor >> outdoor >> demand;
      sim.samples.push_back(Sample(ms, indoor, demand, outdoor));
    } else if (kind == "T") {
      in >> sim.trueAir >> sim.trueMasonry;
    } else {
      double v;
      in >> v;
      sim.forecast.push_back(v);
    }
  }
  return sim;
}

double ForecastError(const OptimumStart_Rates& r, double air, double masonry, const std::vector<double>& truth) {
  double worst = 0;
  for (size_t k = 0; k < truth.size(); k++) {
    EXPECT_EQ(OptimumStart_Propagate(&r, &air, &masonry, k < 12 ? 0 : 100, 0, 0, 0, 900), 0);
    worst = std::fmax(worst, std::fabs(air - truth[k]));
  }
  return worst;
}

TEST(OptimumStartSimulation, LearnsTheBuildingAndForecastsIt) {
  Simulation sim = Simulate(5);
  ASSERT_EQ(sim.samples.size(), 5u * 1440);
  ASSERT_EQ(sim.forecast.size(), 24u);
  OptimumStart_Model m;
  OptimumStart_InstallerParams inst = Installer(1.0, 0);  // a poor guess: Stone, 1 K/h
  ASSERT_EQ(OptimumStart_Model_Initialize(&m, &inst, 0, nullptr), 0);
  int readyAt = -1;
  for (size_t i = 0; i < sim.samples.size(); i++) {
    int32_t f = OptimumStart_Model_Step(&m, &sim.samples[i]);
    ASSERT_GE(f, 0) << i;
    if (readyAt < 0 && OptimumStart_Model_IsReady(&m)) readyAt = (int)i;
  }
  // Ready once 72 h of learning are counted (from the second sample on; outlier
  // steps count none) and a morning run at full power has lasted 30 minutes.
  EXPECT_GE(readyAt, 72 * 60 + 1);
  EXPECT_LT(readyAt, 72 * 60 + 1 + (int)m.outliers + 1);
  EXPECT_LT(m.outliers, 30u);
  EXPECT_GE(m.fullHeatRuns, 1u);
  EXPECT_EQ(m.coldStarts, 0u);

  double p[16];
  OptimumStart_Model_GetParams(&m, p);
  OptimumStart_Rates learned;
  std::memcpy(&learned, p, sizeof learned);
  double air, masonry;
  OptimumStart_Model_GetState(&m, &air, &masonry);
  EXPECT_NEAR(air, sim.trueAir, 0.2);

  OptimumStart_Rates defaults;
  OptimumStart_Defaults_Rates(&inst, &defaults);
  const double learnedError = ForecastError(learned, air, masonry, sim.forecast);
  const double defaultError = ForecastError(defaults, air, masonry, sim.forecast);
  // Six hours ahead (cooling, then heating up from 10 degrees below): within 0.5 K.
  EXPECT_LT(learnedError, 0.5) << "r0 " << learned.r0 << " r1 " << learned.r1 << " r2 " << learned.r2 << " r3 "
                               << learned.r3 << " r4 " << learned.r4 << " b " << learned.b;
  EXPECT_GT(defaultError, 2.0);
}

}  // namespace

// A filter that cannot predict is rejected twice with its code and name, and
// the third rejection in a row restores the last good state; the model then
// steps normally again.
TEST(OptimumStartStep, ThirdRejectionInARowRecovers) {
  LogCapture log;
  OptimumStart_Model m;
  uint64_t t = 1000;
  Primed(m, t);
  const uint32_t n = m.ekf.n;
  m.ekf.P[0 * n + 1] = m.ekf.P[1 * n + 0] = std::numeric_limits<double>::infinity();  // every prediction fails
  EXPECT_EQ(Step(m, Sample(t += 60000, 20)), -2);
  EXPECT_EQ(Step(m, Sample(t += 60000, 20)), -2);
  EXPECT_EQ(log.Count("Predict rejected (-2)"), 2);
  EXPECT_EQ(m.rejections, 2);
  EXPECT_EQ(m.windowSpoiled, 1);
  int32_t f = Step(m, Sample(t += 60000, 20));
  ASSERT_GE(f, 0);
  EXPECT_TRUE(f & 0x10000);
  EXPECT_EQ(m.restores, 1u);
  EXPECT_EQ(m.rejections, 0);
  EXPECT_EQ(log.Count("Filter rejected steps: restored the last good state"), 1);
  EXPECT_TRUE(std::isfinite(P(m, 1, 1)));
  f = Step(m, Sample(t += 60000, 20));
  ASSERT_GE(f, 0);
  EXPECT_TRUE(f & 0x02) << "updates again";

  // Without a good state to go back to, the third rejection cold-starts.
  OptimumStart_Model c;
  t = 1000;
  Primed(c, t);
  c.lastGood.valid = 0;
  c.ekf.P[0 * n + 1] = c.ekf.P[1 * n + 0] = std::numeric_limits<double>::infinity();
  Step(c, Sample(t += 60000, 20));
  Step(c, Sample(t += 60000, 20));
  f = Step(c, Sample(t += 60000, 20));
  EXPECT_TRUE(f & 0x20000);
  EXPECT_EQ(c.coldStarts, 1u);
  EXPECT_EQ(log.Count("Filter rejected steps and no good state to restore: cold start from installer parameters"), 1);
}

// A fit that stays poor for 48 hours raises the parameter variances once.
TEST(OptimumStartStep, PersistentMisfitRelearnsAfterFortyEightHours) {
  LogCapture log;
  OptimumStart_Model m;
  uint64_t t = 1000;
  Primed(m, t);
  m.misfitMean = 3;
  m.misfitMeanSquare = 25;
  m.misfitSeconds = 172800 - 120;
  int32_t f = Step(m, Sample(t += 60000, 20.05));
  EXPECT_FALSE(f & 0x40000) << "47 h 59 min";
  EXPECT_EQ(m.misfitSeconds, 172800 - 60.0);
  EXPECT_EQ(m.relearns, 0u);
  const double masonryBefore = P(m, 1, 1);
  f = Step(m, Sample(t += 60000, 20.1));
  EXPECT_TRUE(f & 0x40000);
  EXPECT_GT(P(m, 1, 1), masonryBefore + 0.2);
  EXPECT_EQ(m.relearns, 1u);
  EXPECT_EQ(m.misfitSeconds, 0.0);
  EXPECT_EQ(m.misfitMeanSquare, 1.0);
  EXPECT_EQ(log.Count("Persistent misfit for 48 h: parameter variances raised to relearn"), 1);
  for (uint32_t i = 2; i < 7; i++) EXPECT_GE(P(m, i, i), 0.09 * 0.999) << i;  // 0.3 squared, before the update
  EXPECT_GE(P(m, m.biasIndex, m.biasIndex), 0.01 * 0.999);
  OptimumStart_Diagnostics d;
  OptimumStart_Model_GetDiagnostics(&m, &d);
  EXPECT_EQ(d.relearns, 1u);
}

// A clean day makes the state a candidate, and the next clean day promotes it
// to the last good state while a new candidate is taken.
TEST(OptimumStartSimulation, CleanDaysPromoteTheCandidate) {
  Simulation sim = Simulate(4);
  OptimumStart_Model m;
  OptimumStart_InstallerParams inst = Installer(1.0, 0);
  ASSERT_EQ(OptimumStart_Model_Initialize(&m, &inst, 0, nullptr), 0);
  uint64_t candidateAt = 0;
  int promotions = 0;
  for (const OptimumStart_Sample& s : sim.samples) {
    const OptimumStart_Snapshot before = m.candidate;
    const uint64_t goodBefore = m.lastGood.valid ? m.lastGood.takenMs : 0;
    ASSERT_GE(OptimumStart_Model_Step(&m, &s), 0);
    if (m.candidate.valid && (!before.valid || m.candidate.takenMs != before.takenMs)) {
      EXPECT_EQ(m.candidate.takenMs, s.monotonicMs) << "taken at the end of a day";
      candidateAt = before.valid ? before.takenMs : 0;
    }
    if (m.lastGood.valid && m.lastGood.takenMs != goodBefore) {
      promotions++;
      EXPECT_NE(candidateAt, 0u);
      EXPECT_EQ(m.lastGood.takenMs, candidateAt) << "the previous candidate, not the new one";
      EXPECT_EQ(std::memcmp(m.lastGood.x, before.x, sizeof before.x), 0);
    }
  }
  EXPECT_GE(promotions, 2) << "days 2, 3 and 4 of a clean simulation";
  EXPECT_EQ(m.restores + m.coldStarts, 0u);
}

// The diagnostics of the installer's rates, from the formulas of the rates.
TEST(OptimumStartDefaults, DiagnosticsOfTheInstallerRates) {
  OptimumStart_InstallerParams inst = {12.0, 2.0, 1};
  OptimumStart_Model m;
  ASSERT_EQ(OptimumStart_Model_Initialize(&m, &inst, OPTIMUMSTART_TERM_WIND, nullptr), 0);
  OptimumStart_Rates r;
  ASSERT_EQ(OptimumStart_Defaults_Rates(&inst, &r), 0);
  OptimumStart_Diagnostics d;
  OptimumStart_Model_GetDiagnostics(&m, &d);
  EXPECT_NEAR(d.powerPerGain, 12.0 / r.r4, 1e-9);
  EXPECT_NEAR(d.airTimeConstant, 1 / (r.r0 + r.r1), 1e-9);
  EXPECT_NEAR(d.masonryTimeConstant, 1 / (r.r2 + r.r3), 1e-6);
  EXPECT_NEAR(d.heatupRate10K, r.r4 - 10 * r.r1 + r.b, 1e-9);
  EXPECT_NEAR(d.steadyRise, (r.r4 + r.b) / (r.r0 * r.r3 / (r.r2 + r.r3) + r.r1), 1e-6);
  EXPECT_NEAR(d.windPercent, r.kw * 100, 1e-9);
  EXPECT_EQ(d.learnedHours, 0.0);
  EXPECT_EQ(d.ready, 0);
  EXPECT_EQ(d.updates + d.outliers + d.relearns + d.restores + d.coldStarts, 0u);
  for (double power : {0.0, -1.0, kNaN}) {
    inst.installedPower = power;
    ASSERT_EQ(OptimumStart_Model_Initialize(&m, &inst, 0, nullptr), 0);
    OptimumStart_Model_GetDiagnostics(&m, &d);
    EXPECT_TRUE(std::isnan(d.powerPerGain)) << power;
  }
}
