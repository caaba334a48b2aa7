// Civil-date helpers shared by the local-time functions and the recurrence
// walker. Day numbers count days since 1970-01-01 (day 0 is a Thursday);
// seconds are whole signed 64-bit seconds.
#pragma once

#include <cstdint>

#include "DeviceCalendar/DeviceCalendarRRule.h"

// Proleptic Gregorian day number of (year, month 1 to 12, day).
int64_t DeviceCalendarRRule_DaysFromCivil(int64_t year, int64_t month, int64_t day);
// The civil date of a day number (month 1 to 12).
void DeviceCalendarRRule_CivilFromDays(int64_t days, int64_t* year, int64_t* month, int64_t* day);
// Day number of (year, month index, day) with both rolling over.
int64_t DeviceCalendarRRule_DaysOf(int64_t year, int64_t monthIndex, int64_t day);
// Days in the month (month index rolls over).
int64_t DeviceCalendarRRule_MonthLength(int64_t year, int64_t monthIndex);
// UTC offset in seconds at instant t (seconds); 0 outside the 32-bit range or
// when the C library refuses it.
int64_t DeviceCalendarRRule_OffsetSeconds(int64_t t);
// Instant (seconds) of local seconds L by the wall-time rule.
int64_t DeviceCalendarRRule_WallToInstant(int64_t local);
// The last few offsets looked up, for one caller that converts neighbouring days
// (a day's later probe is the earlier probe of the day after next). Valid while
// the zone stays the same; zero it to start.
struct DeviceCalendarRRule_OffsetMemo {
  int64_t t[4];
  int64_t offset[4];
  uint8_t count;
  uint8_t next;
};
int64_t DeviceCalendarRRule_WallToInstantMemo(int64_t local, DeviceCalendarRRule_OffsetMemo* memo);

// Floor division and the non-negative remainder.
inline int64_t DeviceCalendarRRule_FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
inline int64_t DeviceCalendarRRule_FloorMod(int64_t a, int64_t b) { return a - DeviceCalendarRRule_FloorDiv(a, b) * b; }

// DeviceCalendarRRule_Walk for a caller that only wants instants from `from` on:
// a rule without COUNT starts at the first period that can reach it (the periods
// before count toward the period limit); a COUNT rule walks from its start. The
// instants delivered at or after `from` are those of the plain walk; INT64_MIN
// is the plain walk.
int DeviceCalendarRRule_WalkFrom(const DeviceCalendarRRule_Rule* rule, int64_t start, int64_t from, int64_t horizon,
                                 DeviceCalendarRRule_WalkCallback callback, void* user);
