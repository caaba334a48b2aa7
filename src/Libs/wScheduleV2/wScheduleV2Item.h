// One item of a week schedule: a period that happens once or every week in
// daily slots, minus excluded ranges and excluded or moved occurrences. The
// schedule evaluates each item once a second (wScheduleV2Item_Work); the same
// occurrence search lists the coming occurrences (wScheduleV2Item_GetEvents).
// Exclude ranges are half-open [start, end); epochs compare unsigned.
#pragma once

#include <cstdint>

#include "DateTime.h"
#include "LinkedList.h"
#include "uuid.h"
#include "wString.h"

struct wScheduleV2;
typedef struct json_t json_t;

// The "never" marker of an occurrence that does not exist.
constexpr int64_t WSCHEDULEV2ITEM_NEVER = 4294967295LL;

enum : int32_t {
  WSCHEDULEV2ITEM_STATE_EVALUATE = 0,
  WSCHEDULEV2ITEM_STATE_WAITING = 1,
  WSCHEDULEV2ITEM_STATE_RUNNING = 2,
  WSCHEDULEV2ITEM_STATE_ENDED = 3,
};

enum : int32_t { WSCHEDULEV2ITEM_REPEAT_NONE = 0, WSCHEDULEV2ITEM_REPEAT_ONCE = 1, WSCHEDULEV2ITEM_REPEAT_WEEK = 2 };

extern const char* const wScheduleV2Item_HolidaysStr[4];    // "ignore", "exclude", "include", "only"
extern const char* const wScheduleV2Item_RepeatTypeStr[3];  // "unknown", "once", "week"
extern const char* const wScheduleV2Item_DaysStr[8];        // "sun" .. "sat", "all"
extern const char* const wScheduleV2Item_MonthStr[12];      // "jan" .. "dec" ("okt")

struct wScheduleV2ItemOutput {
  uint8_t state;
  char name[33];
};

struct wScheduleV2ItemRange {  // exclude range or time slot
  DateTime start;
  DateTime end;
};

struct wScheduleV2ItemEvent {  // exclude event; move and end epoch 0 when only excluded
  DateTime start;
  DateTime move;
  DateTime end;
};

struct wScheduleV2ItemOnce {
  DateTime start;
  DateTime end;
};

struct wScheduleV2ItemWeek {
  uint8_t days;      // bit i: wScheduleV2Item_DaysStr[i]; bit 7 every day
  uint8_t every;     // 1 to 255
  LinkedList times;  // wScheduleV2ItemRange (local time of day)
  LinkedList ranges; // uint8_t[4]: start month, start day, end month, end day
};

struct wScheduleV2ItemOccurrence {
  DateTime start;
  DateTime end;
  int32_t state;
};

struct wScheduleV2Item {
  wScheduleV2* schedule;
  uint8_t changed;
  ::uuid uuid;
  wString title;
  wString description;
  DateTime startDate;
  DateTime endDate;     // epoch 0: no end
  int32_t holidays;
  int32_t priority;
  LinkedList outputs;   // wScheduleV2ItemOutput
  uint8_t valueEnabled;
  double value;
  LinkedList excludeRanges;  // wScheduleV2ItemRange
  LinkedList excludeEvents;  // wScheduleV2ItemEvent
  int32_t repeatType;
  wScheduleV2ItemOnce* once;
  wScheduleV2ItemWeek* week;
  uint64_t nextDue;     // monotonic ms
  uint8_t error;
  uint8_t external;
  DateTime eventStart;
  DateTime eventEnd;
  int32_t state;
};

// -1 no memory; -2 the read failed (the item is freed, *out NULL); 0 clean; 1 read with changes.
int wScheduleV2Item_Initialize(wScheduleV2* schedule, const json_t* node, wScheduleV2Item** out);
void wScheduleV2Item_Dispose(wScheduleV2Item* item);
// -2 "startDate" missing or unreadable; -1 no memory for an output; 1 defaulted or normalised; 0.
int wScheduleV2Item_Read(wScheduleV2Item* item, const json_t* node);
int wScheduleV2Item_Write(wScheduleV2Item* item, wString* out);  // appends the text form; 0
void wScheduleV2Item_Work(wScheduleV2Item* item, uint64_t nowSeconds, uint64_t monotonicMs);
void wScheduleV2Item_Process(wScheduleV2Item* item, uint64_t t, wScheduleV2ItemOccurrence* result);
// A new JSON array of the occurrences between from and to (max 0: unbounded), or NULL.
json_t* wScheduleV2Item_GetEvents(wScheduleV2Item* item, const char* from, const char* to, int max);
int wScheduleV2Item_SetEvent(wScheduleV2Item* item, int eventIndex);

int wScheduleV2Item_ProcessExcludeRange(wScheduleV2Item* item, uint64_t time, wScheduleV2ItemRange** range);
int wScheduleV2Item_GetNextExcludeRange(wScheduleV2Item* item, uint64_t time, wScheduleV2ItemRange** range);
int wScheduleV2Item_GetLastExcludeRange(wScheduleV2Item* item, uint64_t time, wScheduleV2ItemRange** range);
int wScheduleV2Item_ProcessExcludeEvent(wScheduleV2Item* item, uint64_t start, wScheduleV2ItemEvent** event);
int wScheduleV2Item_GetFirstMovedEvent(wScheduleV2Item* item, uint64_t time, wScheduleV2ItemEvent** event);
int wScheduleV2Item_ProcessWeekDay(wScheduleV2Item* item, const DateTime* day);
int wScheduleV2Item_ProcessWeekRange(wScheduleV2Item* item, const DateTime* day);  // 1 covered (or no ranges)
// The next slot of the cursor's day that ends after the cursor: 1 and its occurrence, else 0.
int wScheduleV2Item_ProcessWeekDayTime(wScheduleV2Item* item, const DateTime* cursor, wScheduleV2ItemRange* slot);

int wScheduleV2Item_DaysGetIntFromStr(const char* text);   // 0 to 7, -1
int wScheduleV2Item_MonthGetIntFromStr(const char* text);  // 1 to 12, -1
int wScheduleV2Item_ParseMonthDay(const char* text, uint8_t* month, uint8_t* day);  // 0, -1
