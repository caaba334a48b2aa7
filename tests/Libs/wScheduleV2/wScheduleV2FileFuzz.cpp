// A schedule file from arbitrary bytes: open (read, normalise, save), then the
// same bytes as a session write's head and items.
#include <jansson.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "wScheduleV2/wScheduleV2.h"

static const char* kId = "0f0e0d0c-0b0a-4908-8706-050403020100";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    setenv("TZ", "America/New_York", 1);
    tzset();
    char folder[] = "/tmp/wScheduleV2FileFuzz.XXXXXX";
    if (!mkdtemp(folder) || chdir(folder) != 0) abort();
    mkdir("Schedules", 0755);
    return true;
  }();
  (void)ready;
  FILE* file = fopen("Schedules/0f0e0d0c-0b0a-4908-8706-050403020100.json", "wb");
  if (!file) return 0;
  fwrite(data, 1, size, file);
  fclose(file);
  wScheduleV2* schedule = NULL;
  if (wScheduleV2_Initialize(NULL, kId, "F", NULL, &schedule) == 0) {
    json_t* tree = json_loadb((const char*)data, size, 0, NULL);
    if (tree) {
      wScheduleV2_SetData(schedule, tree);
      json_t* items = json_object_get(tree, "items");
      size_t i;
      json_t* element;
      json_array_foreach(items, i, element) wScheduleV2_CreateItem(schedule, element, NULL, 0);
      for (uint64_t ms = 1000; ms <= 3000; ms += 1000) wScheduleV2_Work(schedule, NULL, ms);
      json_decref(tree);
    }
    wScheduleV2_Dispose(schedule);
  }
  return 0;
}
