// Week schedules: the event log.
#include "wScheduleV2.h"

#include <cstdio>

#include "portability.h"
#include "wString.h"

const char* const wScheduleV2_EventStr[7] = {"unknown",         "itemAdded", "itemEdited", "itemActivated",
                                             "itemUnactivated", "itemEnded", "itemDeleted"};

int wScheduleV2_WriteEvent(wScheduleV2* schedule, wScheduleV2Item* item, int eventIndex) {
  if (!schedule) return -1;
  if (eventIndex < 0 || eventIndex > 6) eventIndex = 0;
  char path[80];
  snprintf(path, sizeof(path), "Schedules/%s.events", schedule->uuid.text);
  wString line;
  if (wString_Initialize(&line, 96) != 0) return -1;
  int r = wString_sprintf(&line, "%i,%u,%s,%s\r\n", 1, SystemTime(), wScheduleV2_EventStr[eventIndex],
                          item ? item->uuid.text : "NULL");
  if (r >= 0) r = wString_AppendToFile(&line, path, 1);
  wString_Dispose(&line);
  return r;
}
