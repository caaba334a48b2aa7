// Date-time records, the locale-free formatter and scanner, timegm and the
// duration texts. Times beyond 2038 are computed in 64 bits throughout.
#include "DateTimeMS.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "OLog/OLog.h"
#include "portability.h"
#include "wString.h"

static const char* const TAG = "DateTimeMS";

#define DATETIME_TEXT_BUFFER_SIZE 64

// Shared by seconds_to_string and ms_time_to_string without a buffer.
static char s_TextBuffer[DATETIME_TEXT_BUFFER_SIZE];

static DateTimeMS_TimeZoneReadyFunc s_TimeZoneReady = nullptr;

static constexpr const char* kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                                "July",    "August",   "September", "October", "November", "December"};
static constexpr const char* kMonthAbbr[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
static constexpr const char* kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                             "Thursday", "Friday", "Saturday"};
static constexpr const char* kDayAbbr[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

void DateTimeMS_SetTimeZoneReadyFunc(DateTimeMS_TimeZoneReadyFunc ready) { s_TimeZoneReady = ready; }

int DateTimeMS_IsTimeZoneReady(void) { return s_TimeZoneReady && s_TimeZoneReady() ? 1 : 0; }

// ---------------------------------------------------------------------------
// Calendar arithmetic

static int64_t s_FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
  return q;
}

static int64_t s_FloorMod(int64_t a, int64_t b) { return a - s_FloorDiv(a, b) * b; }

static bool s_IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12, day 1-31),
// counting from March so that the leap day ends the computing year.
static int64_t s_DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = s_FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;                                 // 0..399
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;  // 0..365
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;         // 0..146096
  return era * 146097 + doe - 719468;
}

int64_t my_timegm(const struct tm* tm) {
  if (!tm) return -1;
  // The month carries into the year so that every field may lie out of range.
  const int64_t month = (int64_t)tm->tm_mon;
  const int64_t year = (int64_t)tm->tm_year + 1900 + s_FloorDiv(month, 12);
  const int64_t days = s_DaysFromCivil(year, s_FloorMod(month, 12) + 1, 1) + ((int64_t)tm->tm_mday - 1);
  return days * 86400 + (int64_t)tm->tm_hour * 3600 + (int64_t)tm->tm_min * 60 + (int64_t)tm->tm_sec;
}

// Weekday (0 Sunday) of January 1 of year y.
static int s_Jan1Weekday(int64_t y) {
  const int64_t p = y - 1;
  return (int)s_FloorMod(y + s_FloorDiv(p, 4) - s_FloorDiv(p, 100) + s_FloorDiv(p, 400), 7);
}

// ---------------------------------------------------------------------------
// Conversions that do not depend on the width of time_t (32 bits on the device)

// gmtime_r in 64 bits; false when the year does not fit tm_year.
static bool s_GmTime(int64_t seconds, struct tm* out) {
  const int64_t days = s_FloorDiv(seconds, 86400);
  const int64_t rem = seconds - days * 86400;
  const int64_t z = days + 719468;
  const int64_t era = s_FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;                                  // 0..146096
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0..399
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);           // 0..365, from March
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  if (year - 1900 > INT32_MAX || year - 1900 < INT32_MIN) return false;
  memset(out, 0, sizeof(*out));
  out->tm_year = (int)(year - 1900);
  out->tm_mon = (int)month - 1;
  out->tm_mday = (int)(doy - (153 * mp + 2) / 5 + 1);
  out->tm_hour = (int)(rem / 3600);
  out->tm_min = (int)(rem / 60 % 60);
  out->tm_sec = (int)(rem % 60);
  out->tm_wday = (int)s_FloorMod(days + 4, 7);
  out->tm_yday = (int)(days - s_DaysFromCivil(year, 1, 1));
  out->tm_zone = "GMT";
  return true;
}

// A year between 2010 and 2037 whose calendar is that of `year` (same leap year
// and weekday of January 1): the C library's local time of a date its time_t
// cannot hold is taken from that year, whose rules of daylight saving recur.
static int64_t s_EquivalentYear(int64_t year) {
  for (int64_t y = 2010; y <= 2037; y++)
    if (s_IsLeap(y) == s_IsLeap(year) && s_Jan1Weekday(y) == s_Jan1Weekday(year)) return y;
  return 2010;  // not reached: every combination occurs in those years
}

static bool s_FitsTimeT(int64_t seconds) { return (int64_t)(time_t)seconds == seconds; }

// localtime_r of any 64-bit time.
static bool s_LocalTime(int64_t seconds, struct tm* out) {
  if (s_FitsTimeT(seconds)) {
    const time_t t = (time_t)seconds;
    return localtime_r(&t, out) != nullptr;
  }
  struct tm utc;
  if (!s_GmTime(seconds, &utc)) return false;
  const int64_t year = (int64_t)utc.tm_year + 1900;
  const int64_t other = s_EquivalentYear(year);
  const time_t t = (time_t)(seconds - (s_DaysFromCivil(year, 1, 1) - s_DaysFromCivil(other, 1, 1)) * 86400);
  if (!localtime_r(&t, out)) return false;
  out->tm_year = (int)((int64_t)out->tm_year + (year - other));
  return true;
}

int DateTimeMS_GmTime(int64_t seconds, struct tm* out) { return out && s_GmTime(seconds, out) ? 0 : -1; }
int DateTimeMS_LocalTime(int64_t seconds, struct tm* out) { return out && s_LocalTime(seconds, out) ? 0 : -1; }

// mktime of any 64-bit time (fields normalised as mktime does); -1 when it fails.
static int64_t s_MkTime(struct tm* tm) {
  const int64_t guess = my_timegm(tm);  // within a day of the answer
  if (s_FitsTimeT(guess - 86400) && s_FitsTimeT(guess + 86400)) return (int64_t)mktime(tm);
  struct tm utc;
  if (!s_GmTime(guess, &utc)) return -1;
  const int64_t year = (int64_t)utc.tm_year + 1900;
  const int64_t other = s_EquivalentYear(year);
  struct tm moved = *tm;
  moved.tm_year = (int)((int64_t)tm->tm_year - (year - other));
  const time_t t = mktime(&moved);
  if (t == (time_t)-1) return -1;
  moved.tm_year = (int)((int64_t)moved.tm_year + (year - other));
  *tm = moved;
  return (int64_t)t + (s_DaysFromCivil(year, 1, 1) - s_DaysFromCivil(other, 1, 1)) * 86400;
}

static int s_IsoWeeksInYear(int64_t y) {
  const int jan1 = s_Jan1Weekday(y);
  return (jan1 == 4 || (jan1 == 3 && s_IsLeap(y))) ? 53 : 52;
}

// ISO 8601 week number and week-based year of a broken-down time.
static void s_IsoWeek(const struct tm* tm, int* week, int64_t* isoYear) {
  const int64_t year = (int64_t)tm->tm_year + 1900;
  const int isoWday = tm->tm_wday == 0 ? 7 : tm->tm_wday;
  int w = (int)s_FloorDiv((int64_t)tm->tm_yday - isoWday + 11, 7);
  int64_t y = year;
  if (w < 1) {
    y = year - 1;
    w = s_IsoWeeksInYear(y);
  } else if (w > s_IsoWeeksInYear(year)) {
    y = year + 1;
    w = 1;
  }
  *week = w;
  *isoYear = y;
}

// ---------------------------------------------------------------------------
// my_strftime

namespace {
struct Out {
  char* buffer;
  size_t size;
  size_t pos;
  bool failed;

  void put(char c) {
    if (failed) return;
    if (pos + 1 >= size) {
      failed = true;
      return;
    }
    buffer[pos++] = c;
  }
  void puts(const char* s) {
    while (*s && !failed) put(*s++);
  }
  // Decimal with a minimum width, padded with pad.
  void number(int64_t value, int width, char pad) {
    char digits[24];
    const bool negative = value < 0;
    uint64_t v = negative ? (uint64_t)0 - (uint64_t)value : (uint64_t)value;
    int n = 0;
    do {
      digits[n++] = (char)('0' + v % 10);
      v /= 10;
    } while (v && n < (int)sizeof(digits));
    int len = n + (negative ? 1 : 0);
    if (negative && pad == '0') put('-');
    for (; len < width; len++) put(pad);
    if (negative && pad != '0') put('-');
    while (n > 0) put(digits[--n]);
  }
};
}  // namespace

static const char* s_Name(const char* const* table, int count, int index) {
  return index >= 0 && index < count ? table[index] : "?";
}

static void s_Format(Out& out, const char* format, const struct tm* tm) {
  const int64_t year = (int64_t)tm->tm_year + 1900;
  for (const char* f = format; *f && !out.failed; f++) {
    if (*f != '%') {
      out.put(*f);
      continue;
    }
    f++;
    if (*f == 'E' || *f == 'O') f++;
    if (!*f) {  // a lone '%' at the end stays as it is
      out.put('%');
      break;
    }
    switch (*f) {
      case '%': out.put('%'); break;
      case 'a': out.puts(s_Name(kDayAbbr, 7, tm->tm_wday)); break;
      case 'A': out.puts(s_Name(kDayNames, 7, tm->tm_wday)); break;
      case 'b':
      case 'h': out.puts(s_Name(kMonthAbbr, 12, tm->tm_mon)); break;
      case 'B': out.puts(s_Name(kMonthNames, 12, tm->tm_mon)); break;
      case 'c': s_Format(out, "%a %b %e %H:%M:%S %Y", tm); break;
      case 'C': out.number(year / 100, 2, '0'); break;
      case 'd': out.number(tm->tm_mday, 2, '0'); break;
      case 'e': out.number(tm->tm_mday, 2, ' '); break;
      case 'D':
      case 'x': s_Format(out, "%m/%d/%y", tm); break;
      case 'F': s_Format(out, "%Y-%m-%d", tm); break;
      case 'G':
      case 'g':
      case 'V': {
        int week;
        int64_t isoYear;
        s_IsoWeek(tm, &week, &isoYear);
        if (*f == 'G')
          out.number(isoYear, 4, '0');
        else if (*f == 'g')
          out.number(s_FloorMod(isoYear, 100), 2, '0');
        else
          out.number(week, 2, '0');
        break;
      }
      case 'H': out.number(tm->tm_hour, 2, '0'); break;
      case 'I': out.number(tm->tm_hour % 12 == 0 ? 12 : tm->tm_hour % 12, 2, '0'); break;
      case 'j': out.number((int64_t)tm->tm_yday + 1, 3, '0'); break;
      case 'm': out.number((int64_t)tm->tm_mon + 1, 2, '0'); break;
      case 'M': out.number(tm->tm_min, 2, '0'); break;
      case 'n': out.put('\n'); break;
      case 't': out.put('\t'); break;
      case 'p': out.puts(tm->tm_hour < 12 ? "AM" : "PM"); break;
      case 'r': s_Format(out, "%I:%M:%S %p", tm); break;
      case 'R': s_Format(out, "%H:%M", tm); break;
      case 'S': out.number(tm->tm_sec, 2, '0'); break;
      case 'T':
      case 'X': s_Format(out, "%H:%M:%S", tm); break;
      case 'u': out.number(tm->tm_wday == 0 ? 7 : tm->tm_wday, 1, '0'); break;
      case 'U': out.number(((int64_t)tm->tm_yday + 7 - tm->tm_wday) / 7, 2, '0'); break;
      case 'w': out.number(tm->tm_wday, 1, '0'); break;
      case 'W': out.number(((int64_t)tm->tm_yday + 7 - (tm->tm_wday + 6) % 7) / 7, 2, '0'); break;
      case 'y': out.number(s_FloorMod(year, 100), 2, '0'); break;
      case 'Y': out.number(year, 4, '0'); break;
      case 'Z':
      case 'z': break;
      default:
        out.put('%');
        out.put(*f);
        break;
    }
  }
}

size_t my_strftime(char* buffer, size_t size, const char* format, const struct tm* tm) {
  if (!buffer || size == 0) return 0;
  if (!format || !tm) {
    buffer[0] = 0;
    return 0;
  }
  Out out{buffer, size, 0, false};
  s_Format(out, format, tm);
  if (out.failed) {
    buffer[0] = 0;
    return 0;
  }
  buffer[out.pos] = 0;
  return out.pos;
}

// ---------------------------------------------------------------------------
// my_strptime

// Reads all digits at *p (at least one); the value saturates instead of overflowing.
static bool s_ReadNumber(const char** p, int* value) {
  const char* s = *p;
  if (*s < '0' || *s > '9') return false;
  int64_t v = 0;
  while (*s >= '0' && *s <= '9') {
    if (v < 0x7fffffff) v = v * 10 + (*s - '0');
    s++;
  }
  *value = v > 0x7fffffff ? 0x7fffffff : (int)v;
  *p = s;
  return true;
}

// Matches the first three letters of one of the names; -1 when none matches.
static int s_MatchName(const char* s, const char* const* names, int count) {
  for (int i = 0; i < count; i++)
    if (strncasecmp(s, names[i], 3) == 0) return i;
  return -1;
}

const char* my_strptime(const char* text, const char* format, struct tm* fields) {
  if (!text || !format || !fields) return nullptr;
  const char* s = text;
  for (const char* f = format; *f; f++) {
    if (*f != '%') {
      if (*s != *f) return nullptr;
      s++;
      continue;
    }
    f++;
    int value = 0;
    switch (*f) {
      case 'Y':
        if (!s_ReadNumber(&s, &value)) return nullptr;
        fields->tm_year = value - 1900;
        break;
      case 'm':
        if (!s_ReadNumber(&s, &value)) return nullptr;
        fields->tm_mon = value - 1;
        break;
      case 'd':
      case 'e':
        if (!s_ReadNumber(&s, &value)) return nullptr;
        fields->tm_mday = value;
        break;
      case 'H':
        if (!s_ReadNumber(&s, &value)) return nullptr;
        fields->tm_hour = value;
        break;
      case 'M':
        if (!s_ReadNumber(&s, &value)) return nullptr;
        fields->tm_min = value;
        break;
      case 'S':
        if (!s_ReadNumber(&s, &value)) return nullptr;
        fields->tm_sec = value;
        break;
      case 'y':
        if (!s_ReadNumber(&s, &value)) return nullptr;
        fields->tm_year = value < 69 ? value + 100 : value;
        break;
      case 'b':
      case 'h':
      case 'B': {
        const int month = s_MatchName(s, kMonthAbbr, 12);
        if (month >= 0) {  // no match consumes nothing and is not an error
          fields->tm_mon = month;
          s += 3;
        }
        break;
      }
      case 'a':
      case 'A': {
        const int day = s_MatchName(s, kDayAbbr, 7);
        if (day >= 0) {
          fields->tm_wday = day;
          s += 3;
        }
        break;
      }
      case '%':
        if (*s != '%') return nullptr;
        s++;
        break;
      default: return nullptr;  // also a lone '%' at the end of the format
    }
  }
  return s;
}

// ---------------------------------------------------------------------------
// DateTimeMS

// Writes the half's text ("%Y-%m-%d %H:%M:%S" and, with ms >= 0, ".%03u") and
// copies its date and time. The length of the text without milliseconds.
static size_t s_FillHalf(DateTimeMSHalf* half, int ms) {
  const size_t n = my_strftime(half->text, sizeof(half->text), "%Y-%m-%d %H:%M:%S", &half->tm);
  if (ms >= 0 && n > 0) snprintf(half->text + n, sizeof(half->text) - n, ".%03u", (unsigned)ms);
  memcpy(half->date, half->text, 10);
  half->date[10] = 0;
  memcpy(half->time, half->text + 11, 8);
  half->time[8] = 0;
  return n;
}

int DateTimeMS_SetEpoch(DateTimeMS* dt, uint64_t ms) {
  if (!dt || !DateTimeMS_IsTimeZoneReady()) return -1;
  const uint64_t seconds = ms / 1000;
  DateTimeMS next;
  memset(&next, 0, sizeof(next));
  if (!s_LocalTime((int64_t)seconds, &next.local.tm) || !s_GmTime((int64_t)seconds, &next.utc.tm)) return -2;
  next.epoch = ms;
  s_FillHalf(&next.utc, (int)(ms % 1000));
  s_FillHalf(&next.local, (int)(ms % 1000));
  *dt = next;
  return 0;
}

int DateTimeMS_Clear(DateTimeMS* dt) {
  if (!dt) return -1;
  memset(dt, 0, sizeof(*dt));
  return DateTimeMS_SetEpoch(dt, 0);
}

void DateTimeMS_Now(DateTimeMS* dt) { DateTimeMS_SetEpoch(dt, SystemTimeMS(nullptr)); }

// epoch + n × unit, clamped to the u64 range (a step before 1970 gives 0).
static int s_AddMs(DateTimeMS* dt, int64_t n, int64_t unit) {
  if (!dt) return -1;
  int64_t delta;
  uint64_t ms;
  if (__builtin_mul_overflow(n, unit, &delta)) {
    ms = n < 0 ? 0 : UINT64_MAX;
  } else if (delta < 0) {
    const uint64_t back = (uint64_t)0 - (uint64_t)delta;
    ms = back > dt->epoch ? 0 : dt->epoch - back;
  } else {
    ms = __builtin_add_overflow(dt->epoch, (uint64_t)delta, &ms) ? UINT64_MAX : ms;
  }
  return DateTimeMS_SetEpoch(dt, ms);
}

int DateTimeMS_AddSeconds(DateTimeMS* dt, int64_t n) { return s_AddMs(dt, n, 1000); }
int DateTimeMS_AddMinutes(DateTimeMS* dt, int64_t n) { return s_AddMs(dt, n, 60000); }
int DateTimeMS_AddHours(DateTimeMS* dt, int64_t n) { return s_AddMs(dt, n, 3600000); }

int DateTimeMS_SetTM(DateTimeMS* dt, const struct tm* fields, int utc) {
  if (!dt || !fields) return -1;
  struct tm tm;
  memset(&tm, 0, sizeof(tm));
  tm.tm_sec = fields->tm_sec;
  tm.tm_min = fields->tm_min;
  tm.tm_hour = fields->tm_hour;
  tm.tm_mday = fields->tm_mday;
  tm.tm_mon = fields->tm_mon;
  tm.tm_year = fields->tm_year;
  int64_t seconds;
  if (utc == 1) {
    seconds = my_timegm(&tm);
  } else {
    tm.tm_isdst = -1;  // the C library decides daylight saving
    seconds = s_MkTime(&tm);
  }
  if (seconds <= 0) {
    // The logged text is fixed; a negative epoch prints in its unsigned form.
    OLOG_WRN(TAG, "SetTM: Non-positive epoch (%llu), clamping to 0", (unsigned long long)seconds);
    seconds = 0;
  }
  if ((uint64_t)seconds > UINT64_MAX / 1000) seconds = (int64_t)(UINT64_MAX / 1000);
  const int result = DateTimeMS_SetEpoch(dt, (uint64_t)seconds * 1000);
  if (result != 0) {
    OLOG_ERR(TAG, "DateTimeMS_SetTM: DateTimeMS_SetEpoch failed: %d", result);
    return -1;
  }
  return 0;
}

int DateTimeMS_Set(DateTimeMS* dt, int year, int month, int day, int hour, int minute, int second, int utc) {
  if (!dt) return -1;
  struct tm fields = utc == 1 ? dt->utc.tm : dt->local.tm;
  if (year >= 0) fields.tm_year = year - 1900;
  if (month >= 0) fields.tm_mon = month - 1;
  if (day >= 0) fields.tm_mday = day;
  if (hour >= 0) fields.tm_hour = hour;
  if (minute >= 0) fields.tm_min = minute;
  if (second >= 0) fields.tm_sec = second;
  return DateTimeMS_SetTM(dt, &fields, utc);
}

int DateTimeMS_New(DateTimeMS* dt, int year, int month, int day, int hour, int minute, int second, int utc) {
  if (!dt) return -1;
  memset(dt, 0, sizeof(*dt));
  return DateTimeMS_Set(dt, year, month, day, hour, minute, second, utc);
}

// AddDays and AddMonths go to SetTM directly: through DateTimeMS_Set a negative
// n that leaves day or month below 0 would read as "keep" and move nothing.
// Both compute in 64 bits and carry into the year, so no int field overflows
// for any n; a result before 1970 is clamped to 0 by SetTM.
#define DATETIME_DAYS_PER_400_YEARS 146097

int DateTimeMS_AddDays(DateTimeMS* dt, int n) {
  if (!dt) return -1;
  struct tm fields = dt->local.tm;
  // Whole 400-year cycles go into the year: the calendar repeats after each.
  const int64_t days = (int64_t)fields.tm_mday + n;
  const int64_t cycles = days / DATETIME_DAYS_PER_400_YEARS;
  fields.tm_year = (int)((int64_t)fields.tm_year + cycles * 400);
  fields.tm_mday = (int)(days - cycles * DATETIME_DAYS_PER_400_YEARS);
  return DateTimeMS_SetTM(dt, &fields, 0);
}

int DateTimeMS_AddMonths(DateTimeMS* dt, int n) {
  if (!dt) return -1;
  struct tm fields = dt->local.tm;
  const int64_t months = (int64_t)fields.tm_mon + n;
  int64_t years = months / 12;
  int64_t month = months % 12;
  if (month < 0) {
    month += 12;
    years--;
  }
  fields.tm_year = (int)((int64_t)fields.tm_year + years);
  fields.tm_mon = (int)month;
  return DateTimeMS_SetTM(dt, &fields, 0);
}

int64_t DateTimeMS_Diff(const DateTimeMS* a, const DateTimeMS* b) {
  if (!a || !b) return 0;
  return (int64_t)(b->epoch - a->epoch);
}

int DateTimeMS_Parse(DateTimeMS* dt, const char* text, int utc) {
  if (!dt) return -1;
  memset(dt, 0, sizeof(*dt));
  if (!text) return -1;
  DateTimeMSHalf* half = utc ? &dt->utc : &dt->local;
  DateTimeMSHalf* other = utc ? &dt->local : &dt->utc;
  unsigned y = 1970, mo = 1, d = 1, h = 0, mi = 0, s = 0;
  const char* date = "1970-01-01";
  const char* time = "00:00:00";
  size_t timeLength = 8;
  switch (strlen(text)) {
    case 19:
      if (sscanf(text, "%u-%u-%u %u:%u:%u", &y, &mo, &d, &h, &mi, &s) != 6) return -2;
      date = text;
      time = text + 11;
      break;
    case 16:
      if (sscanf(text, "%u-%u-%u %u:%u", &y, &mo, &d, &h, &mi) != 5) return -2;
      date = text;
      time = text + 11;
      timeLength = 5;
      break;
    case 10:
      if (sscanf(text, "%u-%u-%u", &y, &mo, &d) != 3) return -3;
      date = text;
      break;
    case 8:
      if (sscanf(text, "%u:%u:%u", &h, &mi, &s) != 3) return -4;
      time = text;
      break;
    default: return -1;
  }
  half->tm.tm_year = (int)y - 1900;
  half->tm.tm_mon = (int)mo - 1;
  half->tm.tm_mday = (int)d;
  half->tm.tm_hour = (int)h;
  half->tm.tm_min = (int)mi;
  half->tm.tm_sec = (int)s;
  half->tm.tm_isdst = -1;
  memcpy(half->date, date, 10);
  half->date[10] = 0;
  memcpy(half->time, time, timeLength);
  half->time[timeLength] = 0;
  snprintf(half->text, sizeof(half->text), "%s %s", half->date, half->time);

  int64_t seconds = utc ? my_timegm(&half->tm) : s_MkTime(&half->tm);
  if (utc) s_GmTime(seconds, &half->tm);  // normalised as timegm leaves it
  if (seconds < 0) seconds = 0;  // before 1970 (or unconvertible): the epoch stays at 0
  dt->epoch = (uint64_t)seconds * 1000;

  const bool ok = utc ? s_LocalTime(seconds, &other->tm) : s_GmTime(seconds, &other->tm);
  if (!ok || s_FillHalf(other, -1) != 19) return utc ? -6 : -5;
  return 0;
}

int DateTimeMS_ParseCustom(DateTimeMS* dt, const char* text, int utc, const char* format) {
  if (!dt) return -1;
  struct tm fields;
  memset(&fields, 0, sizeof(fields));
  fields.tm_sec = fields.tm_min = fields.tm_hour = -1;
  fields.tm_mday = fields.tm_mon = fields.tm_year = -1;
  fields.tm_wday = -1;
  if (!my_strptime(text, format, &fields)) return -1;
  DateTimeMS_Clear(dt);
  const int result = DateTimeMS_SetTM(dt, &fields, utc);
  if (result != 0) {
    OLOG_ERR(TAG, "DateTimeMS_ParseCustom: DateTimeMS_SetTM failed: %d", result);
    return -2;
  }
  return 0;
}

// Local date, date-time or date-or-date-time of ms into buffer.
static int s_FormatLocal(uint64_t ms, char* buffer, int size, int minimum, int mode) {
  if (!buffer || size < minimum) return -1;
  buffer[0] = 0;
  DateTimeMS dt;
  const int result = DateTimeMS_SetEpoch(&dt, ms);
  if (result != 0) return result;
  if (mode == 0 || (mode == 2 && strcmp(dt.local.time, "00:00:00") == 0))
    snprintf(buffer, (size_t)size, "%s", dt.local.date);
  else
    snprintf(buffer, (size_t)size, "%s %s", dt.local.date, dt.local.time);
  return 0;
}

int DateTimeMS_FormatLocalDate(uint64_t ms, char* buffer, int size) { return s_FormatLocal(ms, buffer, size, 11, 0); }

int DateTimeMS_FormatLocalDateTime(uint64_t ms, char* buffer, int size) {
  return s_FormatLocal(ms, buffer, size, 20, 1);
}

int DateTimeMS_FormatLocalDateOrDateTime(uint64_t ms, char* buffer, int size) {
  return s_FormatLocal(ms, buffer, size, 20, 2);
}

int DateTimeMS_ParseLocalToEpoch(const char* text, uint64_t* ms) {
  if (!text || !ms) return -1;
  DateTimeMS dt;
  const int result = DateTimeMS_Parse(&dt, text, 0);
  if (result == 0) *ms = dt.epoch;
  return result;
}

// ---------------------------------------------------------------------------
// Text helpers

char* ms_time_to_string(const char* format, uint64_t ms, int utc, char* buffer, size_t size) {
  if (!buffer) {
    buffer = s_TextBuffer;
    size = sizeof(s_TextBuffer);
  }
  if (size == 0) return buffer;
  buffer[0] = 0;
  const int64_t t = (int64_t)(ms / 1000);
  struct tm tm;
  if (!(utc == 1 ? s_GmTime(t, &tm) : s_LocalTime(t, &tm))) return buffer;
  if (strftime(buffer, size, format ? format : "%Y-%m-%d %H:%M:%S", &tm) == 0) buffer[0] = 0;
  return buffer;
}

static void s_SplitDuration(uint32_t seconds, int* d, int* h, int* m, int* s) {
  *d = (int)(seconds / 86400);
  *h = (int)(seconds % 86400 / 3600);
  *m = (int)(seconds % 3600 / 60);
  *s = (int)(seconds % 60);
}

const char* seconds_to_string(uint32_t seconds) {
  int d, h, m, s;
  s_SplitDuration(seconds, &d, &h, &m, &s);
  if (d)
    snprintf(s_TextBuffer, sizeof(s_TextBuffer), "%id %ih %im %is", d, h, m, s);
  else if (h)
    snprintf(s_TextBuffer, sizeof(s_TextBuffer), "%ih %im %is", h, m, s);
  else if (m)
    snprintf(s_TextBuffer, sizeof(s_TextBuffer), "%im %is", m, s);
  else
    snprintf(s_TextBuffer, sizeof(s_TextBuffer), "%is", s);
  return s_TextBuffer;
}

int time_PrintFromSeconds(wString* text, uint32_t seconds) {
  if (!text) return -1;
  int d, h, m, s;
  s_SplitDuration(seconds, &d, &h, &m, &s);
  if (d) return wString_sprintf(text, "%id %ih %im %is", d, h, m, s);
  if (h) return wString_sprintf(text, "%ih %im %is", h, m, s);
  if (m) return wString_sprintf(text, "%im %is", m, s);
  return wString_sprintf(text, "%is", s);
}
