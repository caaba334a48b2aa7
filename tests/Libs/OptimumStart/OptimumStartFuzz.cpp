// libFuzzer target of the model file reader: each input is written as the model
// file of a model with the wind and sun terms, loaded, stepped once and saved
// back when it loaded. Seeds: tests/Libs/OptimumStart/seeds (files the model
// tests write). Run with scripts/fuzz.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "OptimumStart/OptimumStart_Model.h"

namespace {

struct Extension {
  static int32_t Size(void*) { return 16; }
  static int Write(void*, uint8_t* b, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) b[i] = (uint8_t)i;
    return 0;
  }
  static int Read(void*, const uint8_t* b, uint32_t n) { return n == 16 && b[0] == 0 ? 0 : 1; }
};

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
  OptimumStart_ModelExtension ext = {nullptr, Extension::Size, Extension::Write, Extension::Read};
  static OptimumStart_Model model;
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
  if (rc == 1) OptimumStart_Model_Save(&model);
  return 0;
}
