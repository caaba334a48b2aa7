// The control state of one open calendar: the occurrence running now or the
// nearest one to come, the end of its busy period, heat levels and titles. The
// booking-schedule block asks every tick, so the answer is cached per calendar
// and recomputed only when the calendar, the zone or the clock makes it stale.
//
// Also the two calendar-side doors to the booking connection, which installs
// their hooks; without it they answer -3.
#pragma once

#include <cstddef>
#include <cstdint>

#define DEVICECALENDARSTATE_MAX_PICKS 16
#define DEVICECALENDARSTATE_MAX_CHAIN 64
#define DEVICECALENDARSTATE_MAX_PASSES 64
#define DEVICECALENDARSTATE_MAX_EXCLUSIONS 512
#define DEVICECALENDARSTATE_WINDOW_MS 34560000000ull  // 400 days
#define DEVICECALENDARSTATE_HOLD_MS 3600000ull        // a computed state is valid for at most an hour
#define DEVICECALENDARSTATE_RETRY_MS 10000ull         // after a failed computation

struct DeviceCalendar;

enum : int32_t {
  DEVICECALENDARSTATE_NONE = 0,
  DEVICECALENDARSTATE_CURRENT = 1,
  DEVICECALENDARSTATE_NEXT = 2,
};

struct DeviceCalendarState_Occurrence {
  int32_t controlHeat;  // heat, with values below -3 as 0
  int32_t heat;
  uint64_t start;
  uint64_t end;
  const char* title;  // owned by the calendar's cache until its next recomputation
};

struct DeviceCalendarState {
  int32_t kind;  // DEVICECALENDARSTATE_*
  uint8_t isCurrent;
  uint64_t start;  // first listed occurrence
  uint64_t end;    // end of the chain of overlapping or adjoining occurrences
  uint64_t msToStart;
  uint64_t msToEnd;
  uint8_t protection;  // current: 0 when one of them has heat -1; otherwise 1
  uint8_t online;
  int32_t count;
  uint8_t more;  // more than 16 qualified
  DeviceCalendarState_Occurrence occurrences[DEVICECALENDARSTATE_MAX_PICKS];
};

// The cache a calendar holds (DeviceCalendar::stateCache).
struct DeviceCalendarStateCache {
  uint8_t present;
  uint8_t keyValid;
  uint64_t revision;
  uint32_t fileCount;
  uint32_t scanGeneration;
  uint32_t zoneChecksum;
  uint64_t computedAt;  // wall-clock ms
  uint64_t validUntil;
  DeviceCalendarState state;  // msToStart, msToEnd, online left 0
  char* titles;
  uint64_t computations;
  uint64_t loggedRevision;
  uint8_t loggedSet;
  uint8_t failureLogged;
};

// now: wall-clock ms; clockSet: the wall clock has been set; region: the
// device's zone region or NULL. 0 (also for nothing booked or clock not set);
// -1 out or calendar NULL; -4 not computed (the previous state or none in out).
int DeviceCalendar_GetState(DeviceCalendar* calendar, uint64_t now, uint8_t clockSet, const char* region,
                            DeviceCalendarState* out);
void DeviceCalendarState_None(DeviceCalendarState* out);  // zeroed, protection 1; NULL ignored
int32_t DeviceCalendarState_ControlHeat(int32_t heat);
int DeviceCalendar_IsOnline(const DeviceCalendar* calendar, uint64_t now, uint8_t clockSet);  // 1, 0
void DeviceCalendarState_Invalidate(DeviceCalendar* calendar);
void DeviceCalendarState_FreeCache(DeviceCalendar* calendar);
uint64_t DeviceCalendarState_Computations(const DeviceCalendar* calendar);
// Test seam: how many spans a computation records for its chain passes (0: the
// default of 32768). A small limit makes the passes read the files again.
void DeviceCalendarState_SetRecordLimit(uint32_t spans);

// Set by the booking connection while it runs.
typedef int (*DeviceCalendar_SyncHookFunc)(DeviceCalendar* calendar, uint64_t now);
typedef int (*DeviceCalendar_MigrateHookFunc)(DeviceCalendar* calendar, const char* customer, const char* resources,
                                              int32_t daysAhead);
extern DeviceCalendar_SyncHookFunc g_DeviceCalendar_SyncHook;
extern DeviceCalendar_MigrateHookFunc g_DeviceCalendar_MigrateHook;

// -1 NULL; -2 no booking connection; -3 no hook; else the hook's answer.
int DeviceCalendar_RequestSync(DeviceCalendar* calendar, uint64_t now);
// -1 NULL; 0 nothing to do (connected, migrated, or a text NULL or empty); -3 no hook; else the hook's answer.
int DeviceCalendar_MigrateBlockConstants(DeviceCalendar* calendar, const char* customer, const char* resources,
                                         int32_t daysAhead);
