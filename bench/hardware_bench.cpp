// Time of one analog input conversion as every pass makes it for every input:
// the sensor name looked up among 32 cached curves (the one converted through
// is the last), then a linear scan of its 65535 values, for a raw reading near
// the start, the middle and the end of the curve. Curve files in a scratch folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Hardware/PeripheralTypes.h"
#include "Hardware/SensorCurve.h"

namespace {

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  char dir[] = "/tmp/hardware_benchXXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) abort();
  for (int c = 0; c < 32; c++) {
    int n = c == 31 ? 65535 : 2;
    json_t* values = json_array();
    for (int i = 0; i < n; i++) json_array_append_new(values, json_real(1000.0 + i * 0.01));
    json_t* curve = json_pack("{s:f, s:f, s:o}", "start", 0.0, "step", 0.001, "values", values);
    std::string name = "curve" + std::to_string(c);
    if (SensorCurve_Install(name.c_str(), curve) != 0) abort();
    json_decref(curve);
    if (!SensorCurve_GetByName(name.c_str())) abort();
  }
}

void BM_AnalogInputConvert(benchmark::State& state) {
  Setup();
  Peripheral_AnalogInput input;
  Peripheral_AnalogInput_Initialize(&input, nullptr);
  snprintf(input.sensor, sizeof input.sensor, "curve31");
  double raw = 1000.0 + 655.34 * (double)state.range(0) / 100.0;
  for (auto _ : state) benchmark::DoNotOptimize(Peripheral_AnalogInput_Convert(&input, raw));
}
BENCHMARK(BM_AnalogInputConvert)->Arg(1)->Arg(50)->Arg(99);

}  // namespace

BENCHMARK_MAIN();
