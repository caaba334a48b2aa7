// Any JSON document as a report output for the HTML table, and as a notification definition.
#include <cstddef>
#include <cstdint>

#include "Notification/NotificationDefinition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json_t* json = json_loadb((const char*)data, size, 0, NULL);
  if (!json) return 0;
  wString html;
  if (wString_Initialize(&html, 256) == 0) {
    NotificationReport_RenderHtmlTable(json, &html);
    wString_Dispose(&html);
  }
  NotificationDefinition* d = NULL;
  if (NotificationDefinition_InitializePtr(json, &d) == 0) {
    json_t* summary = NotificationDefinition_ToSummaryJSON(d);
    json_decref(summary);
    NotificationDefinition_DisposePtr(&d);  // owns json now
    return 0;
  }
  json_decref(json);
  return 0;
}
