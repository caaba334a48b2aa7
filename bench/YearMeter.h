// A year of 60 s meter readings (525600 slots) for the benchmarks that catch up
// on history, and the injected wall clock at its end.
#pragma once

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "DateTimeMS.h"
#include "Folder.h"
#include "JSON/JSON.h"
#include "TimeSeries/TimeSeries.h"
#include "TimeSeries/TimeSeriesRegistry.h"
#include "portability.h"

namespace ovexbench {

inline constexpr uint64_t kYearStepMs = 60000;
inline constexpr uint64_t kYearRows = 525600;
inline constexpr uint64_t kYearStartMs = 1704067200000ull;  // 2024-01-01 00:00 UTC

inline uint64_t g_YearWall = kYearStartMs + kYearRows * kYearStepMs;
inline uint64_t YearWall() { return g_YearWall; }
inline int YearTimeZoneReady() { return 1; }
inline void YearNoSync(FileEEPROM*) {}

// The series id with the readings 0, 0.25, 0.5, ... from kYearStartMs on.
inline void MakeYearMeter(const char* id) {
  TimeSeriesFileOps ops = *TimeSeries_FileOps();
  ops.sync = YearNoSync;  // the history is made once: flushes only
  TimeSeries_SetFileOps(&ops);
  TimeSeries* s = nullptr;
  TimeSeriesRegistry_Acquire(id, TIMESERIES_MODE_WRITER, &s);
  TimeSeries_Create(s, kYearStartMs, kYearStepMs, ComValue_Type_DOUBLE);
  for (uint64_t i = 0; i < kYearRows; i++) {
    ComValue v;
    ComValue_Clear(&v);
    ComValue_SetDouble(&v, 0.25 * (double)i, true);
    uint64_t t = kYearStartMs + i * kYearStepMs;
    TimeSeries_SetValue(s, &t, &v, 1);
  }
  TimeSeriesRegistry_Release(id, TIMESERIES_MODE_WRITER);
  TimeSeries_SetFileOps(nullptr);
}

// The common start: a scratch folder "<base>/<name>-XXXXXX" as the working
// folder, Europe/Berlin, the wall clock at the year's end, the registry, and the
// meter made there. false when the folder could not be made.
inline bool BeginYear(const char* base, const char* name, const char* meter) {
  std::string scratch = std::string(base) + "/" + name + "-XXXXXX";
  std::vector<char> folder(scratch.begin(), scratch.end());
  folder.push_back(0);
  if (!mkdtemp(folder.data()) || chdir(folder.data()) != 0) {
    perror("scratch folder");
    return false;
  }
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  static PortabilityClockHooks hooks = {nullptr, YearWall, nullptr};
  Portability_SetClockHooks(&hooks);
  g_SystemTimeMS_IsSet = 1;
  DateTimeMS_SetTimeZoneReadyFunc(YearTimeZoneReady);
  JSON_InitializeAllocator();
  TimeSeriesRegistry_Initialize();
  printf("file system: %s\n", FileSystem(".").c_str());
  auto made = std::chrono::steady_clock::now();
  MakeYearMeter(meter);
  printf("meter history: %llu slots in %.2f s\n", (unsigned long long)kYearRows,
         std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count());
  return true;
}

// The registry disposed and the scratch folder removed.
inline void EndYear() {
  TimeSeriesRegistry_Dispose();
  char here[PATH_MAX];
  if (getcwd(here, sizeof here) && chdir("..") == 0) Folder_Remove(here);
}

}  // namespace ovexbench
