// One instant held in both local time and UTC, with its texts. Local fields come
// from the system library's local-time conversion, so the process time zone
// (TZ) decides them. Epochs compare as unsigned 64-bit values wherever they are
// used: an instant before 1970 compares later than every real time.
#pragma once

#include <cstdint>
#include <ctime>

struct DateTime {
  char utcText[20];    // "%Y-%m-%d %H:%M:%S"
  char utcDate[11];
  char utcTime[9];
  struct tm utc;
  char localText[20];
  char localDate[11];
  char localTime[9];
  struct tm local;
  int64_t epoch;       // Unix seconds
};

// Clears the record and fills it from the epoch: 0, -3 a text not 19 characters.
int DateTime_SetEpoch(DateTime* dt, int64_t epoch);
// Each non-negative argument replaces that local field (month 1 to 12); the
// local-time conversion normalises overflow (day 32, hour 24). Result of SetEpoch.
int DateTime_Set(DateTime* dt, int year, int month, int day, int hour, int minute, int second);
int DateTime_New(DateTime* dt, int year, int month, int day, int hour, int minute, int second);
int DateTime_AddDays(DateTime* dt, int days);  // the local time of day stays across DST changes
// "YYYY-MM-DD HH:MM:SS", "YYYY-MM-DD HH:MM", "YYYY-MM-DD" or "HH:MM:SS" as local
// time. Each field is a run of digits, at most 4 for the year and 2 for the
// others. 0; -1 other length; -2 a 19- or 16-character text not read; -3 a date
// not read; -4 a time not read; -5 the UTC text not 19 characters.
int DateTime_Parse(DateTime* dt, const char* text);
