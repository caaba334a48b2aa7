// Calendar intervals: the period kinds with which metrics, notifications and
// reports cut time into slots. Kind 0 is a fixed length counted from
// 1970-01-01 00:00:00 UTC; the calendar kinds (daily, weekly from Monday,
// monthly, yearly) start at local midnight under the C library's time zone.
#pragma once

#include <cstddef>
#include <cstdint>

#include <jansson.h>

enum : uint32_t {
  CALENDAR_INTERVAL_FIXED = 0,
  CALENDAR_INTERVAL_DAILY = 1,
  CALENDAR_INTERVAL_WEEKLY = 2,
  CALENDAR_INTERVAL_MONTHLY = 3,
  CALENDAR_INTERVAL_YEARLY = 4,
};

// A period description.
struct CalendarInterval {
  uint32_t kind;   // CALENDAR_INTERVAL_*
  uint64_t fixed;  // length in ms, kind 0 only
};

// Both outputs are set to 0 first. NULL JSON: kind 0, length 0. An integer
// (not negative): kind 0 with that many ms. "daily", "weekly", "monthly",
// "yearly": kinds 1 to 4. 0; -1 NULL out pointer; -3 another string (logged);
// -4 another JSON type or a negative integer.
int CalendarInterval_Parse(const json_t* json, uint32_t* kind, uint64_t* fixed);
// Start of the period that contains ms (ms itself for a fixed length of 0 or an unknown kind).
uint64_t CalendarInterval_AlignStart(uint32_t kind, uint64_t fixed, uint64_t ms);
// Start of the period after the one that the period start ms opens.
uint64_t CalendarInterval_NextBoundary(uint32_t kind, uint64_t fixed, uint64_t ms);
// "fixed", "daily", "weekly", "monthly", "yearly" or "unknown".
const char* CalendarInterval_TypeName(uint32_t kind);
// Local label of a period start: "%e %B %Y" (leading blank dropped), "Week %V %G",
// "%B %Y", "%Y", or "%Y-%m-%d %H:%M" for fixed and unknown kinds. Nothing happens
// when buffer is NULL or size <= 0; the last byte is always NUL.
void CalendarInterval_Label(uint32_t kind, uint64_t fixed, uint64_t start, char* buffer, int size);
