// DateTime: local and UTC forms of one instant.
#include "DateTime.h"

#include <cstdio>
#include <cstring>

static int s_Format(char* text, const struct tm* tm) {
  size_t n = strftime(text, 20, "%Y-%m-%d %H:%M:%S", tm);
  return n == 19 ? 0 : -3;
}

int DateTime_SetEpoch(DateTime* dt, int64_t epoch) {
  memset(dt, 0, sizeof(*dt));
  dt->epoch = epoch;
  time_t t = (time_t)epoch;
  if (!localtime_r(&t, &dt->local) || !gmtime_r(&t, &dt->utc)) return -3;
  if (s_Format(dt->utcText, &dt->utc) != 0 || s_Format(dt->localText, &dt->local) != 0) return -3;
  memcpy(dt->utcDate, dt->utcText, 10);
  memcpy(dt->utcTime, dt->utcText + 11, 8);
  memcpy(dt->localDate, dt->localText, 10);
  memcpy(dt->localTime, dt->localText + 11, 8);
  return 0;
}

static int64_t s_MakeLocal(struct tm* tm) {
  tm->tm_isdst = -1;
  return (int64_t)mktime(tm);
}

int DateTime_Set(DateTime* dt, int year, int month, int day, int hour, int minute, int second) {
  struct tm tm = dt->local;
  if (year >= 0) tm.tm_year = year - 1900;
  if (month >= 0) tm.tm_mon = month - 1;
  if (day >= 0) tm.tm_mday = day;
  if (hour >= 0) tm.tm_hour = hour;
  if (minute >= 0) tm.tm_min = minute;
  if (second >= 0) tm.tm_sec = second;
  return DateTime_SetEpoch(dt, s_MakeLocal(&tm));
}

int DateTime_New(DateTime* dt, int year, int month, int day, int hour, int minute, int second) {
  memset(dt, 0, sizeof(*dt));
  return DateTime_Set(dt, year, month, day, hour, minute, second);
}

int DateTime_AddDays(DateTime* dt, int days) {
  return DateTime_Set(dt, -1, -1, dt->local.tm_mday + days, -1, -1, -1);
}

// Reads fields of bounded digit runs separated by the given separators; a run
// longer than its bound or a missing separator fails.
static bool s_ReadFields(const char* text, int count, const char* separators, const int* widths, int* out) {
  const char* p = text;
  for (int i = 0; i < count; i++) {
    int value = 0, digits = 0;
    while (*p >= '0' && *p <= '9') {
      if (++digits > widths[i]) return false;
      value = value * 10 + (*p - '0');
      p++;
    }
    if (digits == 0) return false;
    out[i] = value;
    if (i + 1 < count) {
      if (*p != separators[i]) return false;
      p++;
    }
  }
  return *p == 0;
}

int DateTime_Parse(DateTime* dt, const char* text) {
  static const int kWidths[6] = {4, 2, 2, 2, 2, 2};
  if (!text) return -1;
  size_t n = strlen(text);
  int f[6] = {1970, 1, 1, 0, 0, 0};
  char date[11] = {0}, time[9] = {0};
  if (n == 19 || n == 16) {
    if (!s_ReadFields(text, n == 19 ? 6 : 5, "-- ::", kWidths, f)) return -2;
    memcpy(date, text, 10);
    if (n == 19) {
      memcpy(time, text + 11, 8);
    } else {
      memcpy(time, text + 11, 5);
      memcpy(time + 5, ":00", 3);
    }
  } else if (n == 10) {
    if (!s_ReadFields(text, 3, "--", kWidths, f)) return -3;
    memcpy(date, text, 10);
    memcpy(time, "00:00:00", 8);
  } else if (n == 8) {
    if (!s_ReadFields(text, 3, "::", kWidths + 3, f + 3)) return -4;
    memcpy(date, "1970-01-01", 10);
    memcpy(time, text, 8);
  } else {
    return -1;
  }
  struct tm tm;
  memset(&tm, 0, sizeof(tm));
  tm.tm_year = f[0] - 1900;
  tm.tm_mon = f[1] - 1;
  tm.tm_mday = f[2];
  tm.tm_hour = f[3];
  tm.tm_min = f[4];
  tm.tm_sec = f[5];
  int64_t epoch = s_MakeLocal(&tm);
  if (DateTime_SetEpoch(dt, epoch) != 0) return -5;
  // The texts keep the fields as given (24:00:00 stays), the epoch is normalised.
  memcpy(dt->localDate, date, 11);
  memcpy(dt->localTime, time, 9);
  snprintf(dt->localText, sizeof(dt->localText), "%s %s", date, time);
  return 0;
}
