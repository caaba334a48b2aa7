// OptimumStart_Plan_Work per tick of the optimum start block:
// - steady: a fresh plan, nothing due (the cost of every tick);
// - re-plan: the plan dropped before each tick, the occupancy 60 h ahead with a
//   72 h maximum preheat (J = 236 slots: log2(J) + 4 simulations of up to 84 h);
// - optimum stop: the stop re-evaluated on each tick, 6 h before the end of an
//   occupancy, with the following one 14 h ahead;
// and one OptimumStart_Plan_RefreshForecast (100 callback calls).
#include <benchmark/benchmark.h>

#include <cmath>

#include "OptimumStart/OptimumStart_Plan.h"

namespace {

constexpr uint64_t kWall = 1767268800;  // 2026-01-01 12:00 UTC

int Forecast(void*, uint64_t wall, double* out) {
  out[0] = 2 + 4 * std::sin((double)wall / 86400 * 6.283);
  out[1] = 3;
  out[2] = 0.4;
  return 0;
}

struct Zone {
  OptimumStart_Model model;
  OptimumStart_Plan plan;
  OptimumStart_PlanInput in{};
  OptimumStart_PlanOutput out{};
  Zone(double maxPreheat, double earlyStopDrop) {
    OptimumStart_InstallerParams inst = {10, 2.0, 1};
    OptimumStart_Model_Initialize(&model, &inst, OPTIMUMSTART_TERM_WIND | OPTIMUMSTART_TERM_SUN, nullptr);
    OptimumStart_PlanConfig c;
    OptimumStart_Plan_DefaultConfig(&c);
    c.maxPreheat = maxPreheat;
    c.earlyStopDrop = earlyStopDrop;
    c.forecast = Forecast;
    c.terms = OPTIMUMSTART_TERM_WIND | OPTIMUMSTART_TERM_SUN;
    OptimumStart_Plan_Initialize(&plan, &c);
    in.nowMs = 10000000;
    in.wallSeconds = kWall;
    in.indoorTemp = 17;
    in.outdoorTemp = 3;
    in.outdoorMeasured = 1;
    in.bookedSetpoint = 21;
    in.currentSetpoint = 17;
    in.heatDemand = 20;
    in.complete = 1;
    in.timeToFollowing = NAN;
  }
  void Tick() { OptimumStart_Plan_Work(&plan, &model, &in, &out); }
};

void BM_PlanWork_Steady(benchmark::State& state) {
  Zone z(48, 0);
  z.in.timeToNext = 6 * 3600;
  z.in.timeToEnd = 14 * 3600;
  z.Tick();
  for (auto _ : state) {
    z.Tick();
    benchmark::DoNotOptimize(z.out.timeToStart);
  }
}
BENCHMARK(BM_PlanWork_Steady);

void BM_PlanWork_Replan72h(benchmark::State& state) {
  Zone z(72, 0);
  z.in.timeToNext = 60 * 3600;
  z.in.timeToEnd = 68 * 3600;
  z.Tick();
  for (auto _ : state) {
    z.plan.planValid = 0;
    z.Tick();
    benchmark::DoNotOptimize(z.out.timeToStart);
  }
  state.counters["slots"] = std::ceil((60 * 3600 - 3600) / 900.0);
}
BENCHMARK(BM_PlanWork_Replan72h);

void BM_PlanWork_OptimumStop(benchmark::State& state) {
  Zone z(72, 1.5);
  z.in.indoorTemp = 21;
  z.in.currentSetpoint = 21;
  z.in.timeToNext = -2 * 3600;
  z.in.timeToEnd = 6 * 3600;
  z.in.timeToFollowing = 20 * 3600;
  z.Tick();
  for (auto _ : state) {
    z.plan.planValid = 0;
    z.plan.earlyStopped = 0;
    z.plan.mode = 0;
    z.Tick();
    benchmark::DoNotOptimize(z.out.timeToStop);
  }
}
BENCHMARK(BM_PlanWork_OptimumStop);

void BM_RefreshForecast(benchmark::State& state) {
  Zone z(48, 0);
  OptimumStart_PlanState s;
  OptimumStart_Plan_StateFromModel(&z.model, &s);
  for (auto _ : state) {
    OptimumStart_Plan_RefreshForecast(&z.plan, 1000, kWall, &s, 3, 1);
    benchmark::DoNotOptimize(z.plan.forecastCount);
  }
}
BENCHMARK(BM_RefreshForecast);

}  // namespace

BENCHMARK_MAIN();
