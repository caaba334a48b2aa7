// Date-time: one instant held in UTC and in local time at once, the program's
// own strftime/strptime, timegm and a few text helpers for times and durations.
//
// Every time is an unsigned 64-bit count of milliseconds since 1970 (UTC). Local
// time is the C library's, under the TZ rule the core applies from its
// configuration; until the core reports that rule in force, everything that
// derives local time through DateTimeMS_SetEpoch refuses with -1, so no component
// computes local dates under a wrong zone.
#pragma once

#include <cstdint>
#include <ctime>

struct wString;

// One half of an instant: texts and broken-down time, all in the same zone.
struct DateTimeMSHalf {
  char text[128];  // "%Y-%m-%d %H:%M:%S.%03u" after SetEpoch; "date time" of the input after Parse
  char date[11];   // YYYY-MM-DD
  char time[9];    // HH:MM:SS
  struct tm tm;
};

// Plain data in caller storage; owns nothing.
struct DateTimeMS {
  DateTimeMSHalf utc;
  DateTimeMSHalf local;
  uint64_t epoch;  // ms since 1970, UTC
};

// Time-zone seam: the function answers non-zero once the configured time zone
// is in force. The core points it at its time-zone-applied flag; without a
// function (the default) local time is refused.
typedef int (*DateTimeMS_TimeZoneReadyFunc)(void);
void DateTimeMS_SetTimeZoneReadyFunc(DateTimeMS_TimeZoneReadyFunc ready);
int DateTimeMS_IsTimeZoneReady(void);  // 1 ready, 0 not

// 0; -1 (record untouched) while the time zone is not in force; -2 (untouched)
// when the instant cannot be broken down.
int DateTimeMS_SetEpoch(DateTimeMS* dt, uint64_t ms);
int DateTimeMS_Clear(DateTimeMS* dt);  // zeroes the record, then SetEpoch(0); its result
void DateTimeMS_Now(DateTimeMS* dt);   // SetEpoch(SystemTimeMS); untouched while refused
// epoch + n seconds/minutes/hours (clamped to 0 .. UINT64_MAX), then SetEpoch; its result.
int DateTimeMS_AddSeconds(DateTimeMS* dt, int64_t n);
int DateTimeMS_AddMinutes(DateTimeMS* dt, int64_t n);
int DateTimeMS_AddHours(DateTimeMS* dt, int64_t n);
// Replaces each non-negative field (full year, month 1-12, day, hour, minute,
// second) of the UTC half (utc = 1) or the local half (any other value), then
// DateTimeMS_SetTM. Out-of-range values carry over. 0 or -1.
int DateTimeMS_Set(DateTimeMS* dt, int year, int month, int day, int hour, int minute, int second, int utc);
int DateTimeMS_New(DateTimeMS* dt, int year, int month, int day, int hour, int minute, int second, int utc);
// Uses tm_sec, tm_min, tm_hour, tm_mday, tm_mon (0-11) and tm_year (since 1900);
// converts with my_timegm (utc = 1) or mktime with daylight saving unknown. A
// non-positive epoch is clamped to 0 with a warning. 0, or -1 when SetEpoch fails.
int DateTimeMS_SetTM(DateTimeMS* dt, const struct tm* fields, int utc);
// Moves the local date by n days (local time of day kept across DST changes)
// or the local month by n months (a day beyond the month's end carries over).
int DateTimeMS_AddDays(DateTimeMS* dt, int n);
int DateTimeMS_AddMonths(DateTimeMS* dt, int n);
int64_t DateTimeMS_Diff(const DateTimeMS* a, const DateTimeMS* b);  // b - a in ms

// Parses "YYYY-MM-DD HH:MM:SS", "YYYY-MM-DD HH:MM", "YYYY-MM-DD" or "HH:MM:SS"
// (1970-01-01) as UTC (utc non-zero) or local time. Works regardless of the
// time-zone seam. 0; -1 other length (or NULL); -2 bad date-time; -3 bad date;
// -4 bad time; -5 the UTC half could not be written; -6 the local half could not.
int DateTimeMS_Parse(DateTimeMS* dt, const char* text, int utc);
// my_strptime with the format (six fields preset to -1), then Clear and SetTM.
// 0; -1 no match; -2 the conversion failed. Text after the format is ignored.
int DateTimeMS_ParseCustom(DateTimeMS* dt, const char* text, int utc, const char* format);

// Local-time texts of epoch ms; the buffer holds "" on any failure.
// 0; -1 NULL buffer or too small (date: size > 10; date-time: size >= 20), or
// SetEpoch's failure.
int DateTimeMS_FormatLocalDate(uint64_t ms, char* buffer, int size);
int DateTimeMS_FormatLocalDateTime(uint64_t ms, char* buffer, int size);
int DateTimeMS_FormatLocalDateOrDateTime(uint64_t ms, char* buffer, int size);  // date alone at 00:00:00
// DateTimeMS_Parse as local time; stores the epoch ms on success. -1 NULL argument, else Parse's result.
int DateTimeMS_ParseLocalToEpoch(const char* text, uint64_t* ms);

// strftime over a fixed set of conversions with English names; locale-free.
// Characters written without the NUL; 0 and "" when the result does not fit;
// 0 and nothing written when size is 0.
size_t my_strftime(char* buffer, size_t size, const char* format, const struct tm* tm);
// Reads tm_sec .. tm_year and tm_wday from %Y %m %d %e %H %M %S %y %b %h %B %a %A %%.
// The position after the last matched item, or NULL when the text does not match.
const char* my_strptime(const char* text, const char* format, struct tm* fields);
// Seconds since 1970 of a broken-down UTC time (proleptic Gregorian); every field
// carries over, the month into the year. 64-bit, so valid beyond 2038.
int64_t my_timegm(const struct tm* tm);
// gmtime_r and localtime_r of any 64-bit time, whatever the width of time_t (a
// local time beyond it takes the daylight-saving rules of a year with the same
// calendar); 0, or -1 when the year does not fit tm_year.
int DateTimeMS_GmTime(int64_t seconds, struct tm* out);
int DateTimeMS_LocalTime(int64_t seconds, struct tm* out);

// The C library's strftime of ms / 1000 (UTC when utc is 1, else local) with the
// format (NULL: "%Y-%m-%d %H:%M:%S") into the buffer, or into the shared 64-byte
// buffer when buffer is NULL. Returns the buffer written ("" when it did not fit).
char* ms_time_to_string(const char* format, uint64_t ms, int utc, char* buffer, size_t size);
// "%id %ih %im %is", "%ih %im %is", "%im %is" or "%is" in the shared 64-byte buffer.
const char* seconds_to_string(uint32_t seconds);
// The same duration text appended to text; wString_sprintf's result.
int time_PrintFromSeconds(wString* text, uint32_t seconds);
