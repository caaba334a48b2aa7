// Item reader, writer and search over arbitrary JSON, and DateTime_Parse over arbitrary text.
#include <jansson.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "wScheduleV2/DateTime.h"
#include "wScheduleV2/wScheduleV2Item.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (setenv("TZ", "Europe/Stockholm", 1), tzset(), true);
  (void)once;
  std::string text((const char*)data, size);
  DateTime dt;
  DateTime_Parse(&dt, text.c_str());
  json_error_t error;
  json_t* node = json_loadb((const char*)data, size, 0, &error);
  if (!node) return 0;
  wScheduleV2Item* item = NULL;
  if (wScheduleV2Item_Initialize(NULL, node, &item) >= 0 && item) {
    wString out;
    if (wString_Initialize(&out, 64) == 0) {
      wScheduleV2Item_Write(item, &out);
      wString_Dispose(&out);
    }
    wScheduleV2ItemOccurrence o;
    wScheduleV2Item_Process(item, 1781503200u, &o);
    json_t* list = wScheduleV2Item_GetEvents(item, "2026-06-15", "2026-07-15", 20);
    json_decref(list);
    wScheduleV2Item_Dispose(item);
  }
  json_decref(node);
  return 0;
}
