// The price response reader into a ring series, and the time reader.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "JSON/JSON.h"
#include "Spotprice/Spotprice.h"
#include "TimeSeries/TimeSeriesRegistry.h"
#include "portability.h"

static uint64_t Wall() { return 1762938000000ULL; }  // 2025-11-12 09:00 UTC
static int Ready() { return 1; }
static Spotprice s_Engine;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  JSON_InitializeAllocator();
  char pattern[] = "/tmp/spotprice_fuzz.XXXXXX";
  if (!mkdtemp(pattern) || chdir(pattern) != 0) abort();
  setenv("TZ", "Europe/Stockholm", 1);
  tzset();
  static PortabilityClockHooks hooks = {nullptr, Wall, nullptr};
  Portability_SetClockHooks(&hooks);
  DateTimeMS_SetTimeZoneReadyFunc(Ready);
  TimeSeriesRegistry_Initialize();
  if (Spotprice_CreateDatabase(&s_Engine) != 0 || !s_Engine.series) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Spotprice_ParseResponse(&s_Engine, (const char*)data, size);
  std::string text((const char*)data, size < 64 ? size : 64);
  uint64_t ms = 0;
  Spotprice_ParseTime(text.c_str(), &ms);
  return 0;
}
