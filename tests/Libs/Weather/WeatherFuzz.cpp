// The forecast response reader, then every getter over what it kept.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "JSON/JSON.h"
#include "WAllocator.h"
#include "Weather/Weather.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  JSON_InitializeAllocator();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Weather* w = (Weather*)WAllocator_Calloc(sizeof(Weather));
  if (!w) return 0;
  w->interval = WEATHER_DEFAULT_INTERVAL;
  Weather_ParseResponse(w, (const char*)data, size);
  g_Weather = w;
  float v;
  const uint64_t times[] = {0, 1, w->currentTime, w->currentTime + 3600, w->hourTimes[0], WEATHER_MAX_TIME, UINT64_MAX};
  for (uint64_t t : times)
    for (int mode = 0; mode <= 4; mode++) {
      for (int k = 0; k < WEATHER_VARIABLES; k++) Weather_GetValueAt(k, mode, t, &v);
      Weather_GetProbabilityAt(mode, t, &v);
    }
  Weather_IsFresh();
  g_Weather = NULL;
  WAllocator_Free(w);
  return 0;
}
