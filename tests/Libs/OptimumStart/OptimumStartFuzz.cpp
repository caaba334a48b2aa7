// libFuzzer target of the model file reader: each input is written as the model
// file of a model with the wind and sun terms and the planner's "POSP" block,
// loaded, stepped once, planned once and saved back when it loaded. Seeds: tests/Libs/OptimumStart/seeds (files the model
// tests write). Run with scripts/fuzz.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "OptimumStart/OptimumStart_Model.h"
#include "OptimumStart/OptimumStart_Plan.h"

namespace {

const std::string& Folder() {
  static std::string folder = [] {
    char templ[] = "/tmp/ovex-posfuzz-XXXXXX";
    const char* made = mkdtemp(templ);
    if (!made) abort();
    return std::string(made);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = Folder() + "/m.pos";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  std::remove((path + ".tmp").c_str());

  OptimumStart_InstallerParams inst = {10, 2, 1};
  static OptimumStart_Model model;
  static OptimumStart_Plan plan;
  OptimumStart_Plan_Initialize(&plan, nullptr);
  OptimumStart_ModelExtension ext;
  OptimumStart_Plan_Extension(&plan, &ext);
  int rc = OptimumStart_Model_InitializeEx(&model, &inst, 3, path.c_str(), &ext);
  OptimumStart_Sample s{};
  s.monotonicMs = 1000;
  s.wallSeconds = 1700000000;
  s.indoorTemp = 20;
  s.outdoorTemp = 5;
  s.outdoorFresh = s.weatherFresh = 1;
  s.windSpeed = 2;
  s.solarProxy = 0.5;
  s.timeToNext = 1e6;
  s.timeToEnd = 2e6;
  OptimumStart_Model_Step(&model, &s);
  OptimumStart_PlanInput in{};
  in.nowMs = 1000;
  in.wallSeconds = s.wallSeconds;
  in.indoorTemp = 18;
  in.outdoorTemp = 5;
  in.outdoorMeasured = 1;
  in.bookedSetpoint = 21;
  in.currentSetpoint = 17;
  in.timeToNext = 7200;
  in.timeToEnd = 10800;
  in.complete = 1;
  in.timeToFollowing = std::nan("");
  OptimumStart_PlanOutput out;
  OptimumStart_Plan_Work(&plan, &model, &in, &out);
  if (rc == 1) OptimumStart_Model_Save(&model);
  return 0;
}
