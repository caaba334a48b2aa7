// Civil dates and local time: proleptic Gregorian day numbers computed here in
// 64 bits, and only the UTC offset of an instant taken from the C library, so
// the 32-bit time_t of the device limits nothing but the offset (0 outside the
// signed 32-bit range of seconds, on every platform alike).
//
// Field sums wrap in unsigned arithmetic instead of overflowing: callers bound
// years to 1..9999, and absurd fields give a defined (meaningless) instant.
#include <climits>
#include <ctime>

#include "DeviceCalendar/DeviceCalendarRRule.h"
#include "DeviceCalendar/DeviceCalendarRRuleInternal.h"

using U = uint64_t;

int64_t DeviceCalendarRRule_DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = DeviceCalendarRRule_FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t mp = m > 2 ? m - 3 : m + 9;
  const int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return (int64_t)((U)era * 146097u + (U)doe - 719468u);
}

void DeviceCalendarRRule_CivilFromDays(int64_t z, int64_t* year, int64_t* month, int64_t* day) {
  z = (int64_t)((U)z + 719468u);
  const int64_t era = DeviceCalendarRRule_FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  *year = (int64_t)((U)yoe + (U)era * 400u + (m <= 2 ? 1u : 0u));
  *month = m;
  *day = d;
}

int64_t DeviceCalendarRRule_DaysOf(int64_t year, int64_t monthIndex, int64_t day) {
  const int64_t y = (int64_t)((U)year + (U)DeviceCalendarRRule_FloorDiv(monthIndex, 12));
  const int64_t m = DeviceCalendarRRule_FloorMod(monthIndex, 12);
  return (int64_t)((U)DeviceCalendarRRule_DaysFromCivil(y, m + 1, 1) + (U)day - 1u);
}

int64_t DeviceCalendarRRule_MonthLength(int64_t year, int64_t monthIndex) {
  return DeviceCalendarRRule_DaysOf(year, monthIndex + 1, 1) - DeviceCalendarRRule_DaysOf(year, monthIndex, 1);
}

int64_t DeviceCalendarRRule_OffsetSeconds(int64_t t) {
  if (t < INT32_MIN || t > INT32_MAX) return 0;
  const time_t tt = (time_t)t;
  struct tm tm;
  if (!localtime_r(&tt, &tm)) return 0;
  const int64_t days = DeviceCalendarRRule_DaysFromCivil((int64_t)tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return days * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec - t;
}

static int64_t s_Sub(int64_t a, int64_t b) { return (int64_t)((U)a - (U)b); }

// The offset at t, from the memo when it holds t.
static int64_t s_Offset(int64_t t, DeviceCalendarRRule_OffsetMemo* memo) {
  if (!memo) return DeviceCalendarRRule_OffsetSeconds(t);
  for (int i = 0; i < memo->count; i++)
    if (memo->t[i] == t) return memo->offset[i];
  const int64_t offset = DeviceCalendarRRule_OffsetSeconds(t);
  const int at = memo->count < 4 ? memo->count++ : memo->next;
  memo->next = (uint8_t)((at + 1) % 4);
  memo->t[at] = t;
  memo->offset[at] = offset;
  return offset;
}

int64_t DeviceCalendarRRule_WallToInstant(int64_t local) { return DeviceCalendarRRule_WallToInstantMemo(local, nullptr); }

int64_t DeviceCalendarRRule_WallToInstantMemo(int64_t local, DeviceCalendarRRule_OffsetMemo* memo) {
  const int64_t o1 = s_Offset(s_Sub(local, 86400), memo);
  const int64_t o2 = s_Offset(s_Sub(local, -86400), memo);
  if (o1 == o2) return s_Sub(local, o1);
  const int64_t hi = o1 > o2 ? o1 : o2, lo = o1 > o2 ? o2 : o1;
  if (s_Offset(s_Sub(local, hi), memo) == hi) return s_Sub(local, hi);
  if (s_Offset(s_Sub(local, lo), memo) == lo) return s_Sub(local, lo);
  return s_Sub(local, o1);  // inside a gap: the offset before the change shifts it forward
}

static int64_t s_LocalSeconds(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                              int64_t second) {
  const int64_t days = DeviceCalendarRRule_DaysOf(year, month, day);
  return (int64_t)((U)days * 86400u + (U)hour * 3600u + (U)minute * 60u + (U)second);
}

int64_t DeviceCalendarRRule_UtcInstant(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                                       int64_t second) {
  return (int64_t)((U)s_LocalSeconds(year, month, day, hour, minute, second) * 1000u);
}

int64_t DeviceCalendarRRule_LocalInstant(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                                         int64_t second) {
  const int64_t local = s_LocalSeconds(year, month, day, hour, minute, second);
  return (int64_t)((U)DeviceCalendarRRule_WallToInstant(local) * 1000u);
}

int64_t DeviceCalendarRRule_ZonedInstant(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                                         int64_t second) {
  // The two-step form (offset at L, then at L - offset) picks the later instant
  // of an overlap east of UTC and moves gap times backwards west of it; EXDATE
  // and RECURRENCE-ID values must match the walker, which uses the wall-time rule.
  return DeviceCalendarRRule_LocalInstant(year, month, day, hour, minute, second);
}

void DeviceCalendarRRule_LocalParts(int64_t instant, DeviceCalendarRRule_Parts* parts) {
  if (!parts) return;
  const int64_t t = DeviceCalendarRRule_FloorDiv(instant, 1000);
  const int64_t local = (int64_t)((U)t + (U)DeviceCalendarRRule_OffsetSeconds(t));
  const int64_t days = DeviceCalendarRRule_FloorDiv(local, 86400);
  const int64_t secs = local - days * 86400;
  int64_t y, m, d;
  DeviceCalendarRRule_CivilFromDays(days, &y, &m, &d);
  parts->year = y;
  parts->month = (int32_t)(m - 1);
  parts->day = (int32_t)d;
  parts->hour = (int32_t)(secs / 3600);
  parts->minute = (int32_t)(secs / 60 % 60);
  parts->second = (int32_t)(secs % 60);
  parts->weekday = (int32_t)DeviceCalendarRRule_FloorMod(days + 4, 7);
}

int64_t DeviceCalendarRRule_LocalOffset(int64_t instant) {
  return DeviceCalendarRRule_OffsetSeconds(DeviceCalendarRRule_FloorDiv(instant, 1000)) * 1000;
}
