// Report definition documents from files and clients: load, views, an output
// generated without series, and its HTML table.
#include <jansson.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "DateTimeMS.h"
#include "JSON/JSON.h"
#include "Report/ReportDefinition.h"

static int Ready() { return 1; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  JSON_InitializeAllocator();
  DateTimeMS_SetTimeZoneReadyFunc(Ready);
  char folder[] = "/tmp/reportdef-fuzz-XXXXXX";
  if (!mkdtemp(folder) || chdir(folder) != 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json_t* json = json_loadb((const char*)data, size, 0, nullptr);
  if (!json) return 0;
  ReportDefinition* d = nullptr;
  if (ReportDefinition_InitializePtr(json, &d) != 0) {
    json_decref(json);
    return 0;
  }
  json_decref(ReportDefinition_ToSummaryJSON(d));
  // A generation over sources that are not open: rows without values.
  if (d->periods <= 16 && ReportDefinition_GenBegin(d, 1711965600000ull) == 0) ReportDefinition_GenAbort(d);
  ReportDefinition_DisposePtr(&d);
  return 0;
}
