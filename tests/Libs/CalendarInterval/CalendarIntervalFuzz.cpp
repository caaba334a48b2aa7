// libFuzzer target of CalendarInterval_Parse. The input is a JSON value (any
// type); a description that parses is aligned and advanced around an instant
// between 1970 and 2200 taken from the input's hash, in a local zone with
// daylight saving: the period start is not after the instant, the next boundary
// is after it (for any length but 0), and the label fits its buffer.
#include <jansson.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "CalendarInterval/CalendarInterval.h"
#include "JSON/JSON.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  JSON_InitializeAllocator();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json_error_t error;
  json_t* json = json_loadb(reinterpret_cast<const char*>(data), size, JSON_DECODE_ANY, &error);
  if (!json) return 0;
  uint32_t kind = 99;
  uint64_t fixed = 99;
  int rc = CalendarInterval_Parse(json, &kind, &fixed);
  if (rc != 0 && rc != -3 && rc != -4) abort();
  if (rc == 0) {
    uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (size_t i = 0; i < size; i++) hash = (hash ^ data[i]) * 1099511628211ull;
    uint64_t ms = 86400000ull + hash % 7226582400000ull;  // 1970-01-02 .. 2199
    uint64_t start = CalendarInterval_AlignStart(kind, fixed, ms);
    if (start > ms) abort();
    uint64_t next = CalendarInterval_NextBoundary(kind, fixed, start);
    if ((kind != CALENDAR_INTERVAL_FIXED || fixed != 0) && next <= ms) abort();
    char label[64];
    CalendarInterval_Label(kind, fixed, start, label, sizeof label);
    if (strlen(label) >= sizeof label) abort();
    CalendarInterval_TypeName(kind);
  } else if (kind != CALENDAR_INTERVAL_FIXED || fixed != 0) {
    abort();
  }
  json_decref(json);
  return 0;
}
