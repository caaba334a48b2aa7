// Definition documents from files and clients: load, view and save.
#include <jansson.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "DateTimeMS.h"
#include "FuzzSupport.h"
#include "JSON/JSON.h"
#include "Metrics/MetricsDefinition.h"

static int Ready() { return 1; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  JSON_InitializeAllocator();
  DateTimeMS_SetTimeZoneReadyFunc(Ready);
  char folder[] = "/tmp/metricsdef-fuzz-XXXXXX";
  if (!mkdtemp(folder) || chdir(folder) != 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json_t* json = json_loadb((const char*)data, size, 0, nullptr);
  if (!json) return 0;
  MetricsDefinition* d = nullptr;
  if (MetricsDefinition_InitializePtr(json, &d) != 0) {
    json_decref(json);
    return 0;
  }
  char name[METRICSDEFINITION_POINT_NAME_MAX];
  MetricsDefinition_LivePointName(d, name, sizeof name);
  MetricsDefinition_NextSlotBoundary(d, MetricsDefinition_AlignSlotStart(d, 1711800000000ull));
  json_decref(MetricsDefinition_ToSummaryJSON(d));
  json_decref(MetricsDefinition_ToDetailsJSON(d, 5));
  MetricsDefinition_DisposePtr(&d);
  return 0;
}
