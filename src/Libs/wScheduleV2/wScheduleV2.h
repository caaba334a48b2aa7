// A week schedule: a named set of items with eight named outputs, kept in
// Schedules/<uuid>.json, with its event log Schedules/<uuid>.events.
#pragma once

#include <cstdint>

#include "LinkedList.h"
#include "uuid.h"
#include "wScheduleV2Item.h"

struct wSchedulesV2;

extern const char* const wScheduleV2_EventStr[7];  // "unknown" .. "itemDeleted"

struct wScheduleV2Output {
  uint8_t on;
  char name[33];
};

struct wScheduleV2 {
  wSchedulesV2* registry;
  ::uuid uuid;
  char path[64];   // "Schedules/<uuid>.json", relative to the data folder
  char* name;
  uint8_t valueEnabled;
  char* unit;
  double max;
  double min;
  LinkedList items;
  uint8_t changed;
  uint8_t disabled;
  uint64_t nextDue;
  uint8_t active;
  uint8_t running;
  wScheduleV2Item* activeItem;
  int64_t secondsToStart;
  int64_t secondsToEnd;
  uint8_t outputBits;
  wScheduleV2Output outputs[8];
};

// Appends "1,<wall seconds>,<event name>,<item uuid or NULL>\r\n" to the event log.
int wScheduleV2_WriteEvent(wScheduleV2* schedule, wScheduleV2Item* item, int eventIndex);
