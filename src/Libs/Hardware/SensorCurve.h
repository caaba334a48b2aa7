// Sensor curves: named tables of raw readings at evenly stepped outputs, kept as
// sensors/<name>.json in the data folder, loaded on first use into a cache of
// 32 curves, and interpolated linearly. Names are 1 to 24 characters without
// '/' or '\', and neither "." nor "..". Log tag "SensorCurve".
#pragma once

#include <cstdint>

#include <jansson.h>

#define SENSORCURVE_FOLDER "sensors"
#define SENSORCURVE_NAME_MAX 24
#define SENSORCURVE_MEASUREMENT_MAX 11
#define SENSORCURVE_CACHE 32
#define SENSORCURVE_MAX_VALUES 65535
#define SENSORCURVE_FILE_MAX (4u << 20)  // a curve file larger than this is not loaded

struct SensorCurve {
  char name[SENSORCURVE_NAME_MAX + 1];
  char measurement[SENSORCURVE_MEASUREMENT_MAX + 1];
  float start;
  float step;
  uint16_t count;  // 2..65535
  float* values;   // raw readings at start, start + step, ...
};

int SensorCurve_IsSafeName(const char* name);  // 1 or 0
// The cached curve, loading it on first use; NULL for an unsafe name, a file that
// does not load, a name that failed before, or a full cache.
SensorCurve* SensorCurve_GetByName(const char* name);
// The output for a raw reading; the raw value itself without a curve of 2 values.
float SensorCurve_Lookup(const SensorCurve* curve, float raw);
json_t* SensorCurve_ListJSON(void);  // new array of {"name", "display", "measurement"}
// 0; -1 unsafe name, -2 not an object, -3 does not parse, -4 not written.
int SensorCurve_Install(const char* name, json_t* curve);
int SensorCurve_Delete(const char* name);  // 0; -1 unsafe name, -2 not removed
void SensorCurve_Dispose(void);            // frees the cache, forgets the failed names
