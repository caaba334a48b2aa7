// Period alignment in local time goes through localtime_r/mktime with daylight
// saving left to the C library, so days across a change are 23 or 25 hours long.
#include "CalendarInterval/CalendarInterval.h"

#include <cstring>
#include <ctime>

#include "OLog/OLog.h"

static const char* const TAG = "CalendarInterval";

static constexpr const char* kTypeNames[5] = {"fixed", "daily", "weekly", "monthly", "yearly"};

int CalendarInterval_Parse(const json_t* json, uint32_t* kind, uint64_t* fixed) {
  if (!kind || !fixed) return -1;
  *kind = CALENDAR_INTERVAL_FIXED;
  *fixed = 0;
  if (!json) return 0;
  if (json_is_integer(json)) {
    const json_int_t value = json_integer_value(json);
    if (value < 0) return -4;  // a negative length would run boundaries backwards
    *fixed = (uint64_t)value;
    return 0;
  }
  if (json_is_string(json)) {
    const char* text = json_string_value(json);
    for (uint32_t k = CALENDAR_INTERVAL_DAILY; k <= CALENDAR_INTERVAL_YEARLY; k++) {
      if (strcmp(text, kTypeNames[k]) == 0) {
        *kind = k;
        return 0;
      }
    }
    OLOG_ERR(TAG, "CalendarInterval_Parse: Unknown interval string '%s'", text);
    return -3;
  }
  return -4;
}

// Local midnight of the broken-down date in tm, in ms (0 when before 1970).
static uint64_t s_LocalMidnight(struct tm* tm) {
  tm->tm_hour = 0;
  tm->tm_min = 0;
  tm->tm_sec = 0;
  tm->tm_isdst = -1;
  const time_t t = mktime(tm);
  return t > 0 ? (uint64_t)t * 1000 : 0;
}

static bool s_LocalTime(uint64_t ms, struct tm* tm) {
  const time_t t = (time_t)(ms / 1000);
  return localtime_r(&t, tm) != nullptr;
}

uint64_t CalendarInterval_AlignStart(uint32_t kind, uint64_t fixed, uint64_t ms) {
  if (kind == CALENDAR_INTERVAL_FIXED) return fixed == 0 ? ms : ms - ms % fixed;
  if (kind > CALENDAR_INTERVAL_YEARLY) return ms;
  struct tm tm;
  if (!s_LocalTime(ms, &tm)) return ms;
  switch (kind) {
    case CALENDAR_INTERVAL_WEEKLY: tm.tm_mday -= (tm.tm_wday + 6) % 7; break;
    case CALENDAR_INTERVAL_MONTHLY: tm.tm_mday = 1; break;
    case CALENDAR_INTERVAL_YEARLY:
      tm.tm_mon = 0;
      tm.tm_mday = 1;
      break;
    default: break;
  }
  return s_LocalMidnight(&tm);
}

uint64_t CalendarInterval_NextBoundary(uint32_t kind, uint64_t fixed, uint64_t ms) {
  if (kind == CALENDAR_INTERVAL_FIXED || kind > CALENDAR_INTERVAL_YEARLY) return ms + fixed;
  struct tm tm;
  if (!s_LocalTime(ms, &tm)) return ms + fixed;
  switch (kind) {
    case CALENDAR_INTERVAL_DAILY: tm.tm_mday += 1; break;
    case CALENDAR_INTERVAL_WEEKLY: tm.tm_mday += 7; break;
    case CALENDAR_INTERVAL_MONTHLY:
      tm.tm_mday = 1;
      tm.tm_mon += 1;  // mktime carries December into January of the next year
      break;
    default:
      tm.tm_mday = 1;
      tm.tm_mon = 0;
      tm.tm_year += 1;
      break;
  }
  return s_LocalMidnight(&tm);
}

const char* CalendarInterval_TypeName(uint32_t kind) {
  return kind <= CALENDAR_INTERVAL_YEARLY ? kTypeNames[kind] : "unknown";
}

void CalendarInterval_Label(uint32_t kind, uint64_t fixed, uint64_t start, char* buffer, int size) {
  (void)fixed;
  if (!buffer || size <= 0) return;
  buffer[0] = 0;
  struct tm tm;
  if (s_LocalTime(start, &tm)) {
    const char* format = "%Y-%m-%d %H:%M";
    switch (kind) {
      case CALENDAR_INTERVAL_DAILY: format = "%e %B %Y"; break;
      case CALENDAR_INTERVAL_WEEKLY: format = "Week %V %G"; break;
      case CALENDAR_INTERVAL_MONTHLY: format = "%B %Y"; break;
      case CALENDAR_INTERVAL_YEARLY: format = "%Y"; break;
      default: break;
    }
    if (strftime(buffer, (size_t)size, format, &tm) == 0) buffer[0] = 0;
  }
  buffer[size - 1] = 0;
  if (buffer[0] == ' ') memmove(buffer, buffer + 1, strlen(buffer));
}
