// Civil dates, local time and recurrence rules of calendar events.
//
// Instants are signed 64-bit milliseconds since 1970-01-01 00:00:00 UTC. Civil
// fields are signed 64-bit and roll over into the next larger unit (month index
// 12 is January of the next year, day 0 the last day of the previous month).
// Month indexes are 0-based. The UTC offset of an instant comes from the C
// library's local-time rules (the TZ rule the core applies); instants outside
// the signed 32-bit range of seconds get offset 0 on every platform.
//
// Wall-time rule: a repeated wall time (overlap) resolves to its earlier
// instant, a wall time inside a gap is shifted forward by the gap's length.
#pragma once

#include <cstddef>
#include <cstdint>

struct DeviceCalendarIcs_Event;

// Local broken-down time of an instant.
struct DeviceCalendarRRule_Parts {
  int64_t year;
  int32_t month;    // 0 to 11
  int32_t day;      // 1 to 31
  int32_t hour;
  int32_t minute;
  int32_t second;
  int32_t weekday;  // 0 Sunday to 6 Saturday
};

// The instant of the civil time read as UTC.
int64_t DeviceCalendarRRule_UtcInstant(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                                       int64_t second);
// The instant of the civil time read as local wall time (wall-time rule).
int64_t DeviceCalendarRRule_LocalInstant(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                                         int64_t second);
// The instant of the civil time read as wall time of the device's own zone. The
// device's zone is the local zone, so this is the wall-time rule as well: EXDATE
// and RECURRENCE-ID values match the instants the walker produces.
int64_t DeviceCalendarRRule_ZonedInstant(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                                         int64_t second);
// The local broken-down time of an instant; parts NULL is ignored.
void DeviceCalendarRRule_LocalParts(int64_t instant, DeviceCalendarRRule_Parts* parts);
// The UTC offset at an instant in ms (local minus UTC).
int64_t DeviceCalendarRRule_LocalOffset(int64_t instant);

enum : int32_t {
  DEVICECALENDARRRULE_NONE = 0,
  DEVICECALENDARRRULE_DAILY = 1,
  DEVICECALENDARRRULE_WEEKLY = 2,
  DEVICECALENDARRRULE_MONTHLY = 3,
  DEVICECALENDARRRULE_YEARLY = 4,
};

// One RRULE within the supported subset (RFC 5545: DAILY to YEARLY, INTERVAL,
// COUNT or UNTIL, WKST, BYDAY, BYMONTHDAY, BYMONTH, BYSETPOS).
struct DeviceCalendarRRule_Rule {
  int32_t frequency;           // DEVICECALENDARRRULE_*
  uint64_t interval;           // 1 to 1000000000
  uint64_t count;              // 0 none, else 1 to 10^15
  uint8_t hasUntil;
  int64_t until;               // ms
  uint8_t weekStart;           // 0 SU to 6 SA
  int32_t byDayEntries;        // BYDAY members read
  uint16_t byDayCounts[7];     // members per weekday, at most 400
  // Per weekday: bit 6 every such weekday, bit 6 + n the n-th, bit 6 - n the
  // n-th from the end (n 1 to 6; larger ordinals count as 6).
  uint16_t byDayOrdinals[7];
  uint8_t hasByMonthDay;
  uint32_t byMonthDays;        // bit d: day d
  uint32_t byMonthDaysFromEnd; // bit d: day -d
  uint8_t hasByMonth;
  uint16_t byMonthCounts[12];  // members per month (January first), at most 400
  uint8_t hasBySetPos;
  uint8_t bySetPos[46];        // bit p: position p (1 to 366)
  uint8_t bySetPosFromEnd[46]; // bit p: position -p
};

// One occurrence delivered by DeviceCalendarRRule_Expand.
struct DeviceCalendarRRule_Occurrence {
  int64_t start;
  int64_t end;
  uint8_t hasRecurrenceId;
  int64_t recurrenceId;  // 0 when not set
  uint8_t override;
  uint8_t allDay;
  const DeviceCalendarIcs_Event* event;
};

// Reads an RRULE value. 0; -1 outside the subset (rule zeroed); -2 rule or text NULL.
int DeviceCalendarRRule_Parse(DeviceCalendarRRule_Rule* rule, const char* text, size_t length);

// callback(user, instant): non-zero stops.
typedef int (*DeviceCalendarRRule_WalkCallback)(void* user, int64_t instant);
// Calls the callback for each occurrence from start in ascending order until it
// answers non-zero, the rule ends or the horizon is passed; without a rule or
// with frequency 0 once with the start. 0; -2 no callback; -3 no memory.
int DeviceCalendarRRule_Walk(const DeviceCalendarRRule_Rule* rule, int64_t start, int64_t horizon,
                             DeviceCalendarRRule_WalkCallback callback, void* user);

// callback(user, occurrence): non-zero stops the expansion.
typedef int (*DeviceCalendarRRule_ExpandCallback)(void* user, const DeviceCalendarRRule_Occurrence* occurrence);
// Delivers the occurrences of the master within [windowStart, windowEnd), with
// its EXDATEs removed and the overrides of its UID in place of the instances
// they replace. 0; -1 the master has a RECURRENCE-ID; -2 no master or callback,
// or a count without overrides; -3 no memory.
int DeviceCalendarRRule_Expand(const DeviceCalendarIcs_Event* master, const DeviceCalendarIcs_Event* overrides,
                               size_t overrideCount, int64_t windowStart, int64_t windowEnd,
                               DeviceCalendarRRule_ExpandCallback callback, void* user);
