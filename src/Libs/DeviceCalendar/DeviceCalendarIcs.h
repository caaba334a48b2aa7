// iCalendar events (RFC 5545): the tolerant reader of the first VEVENT of an
// event file, the writer of booking events, and their text helpers.
//
// The reader is tolerant in form (line endings, folding, letter case, white
// space) and strict in limits: at most 8192 bytes, fixed-size fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "DeviceCalendar/DeviceCalendarRRule.h"

#define DEVICECALENDARICS_MAX_BYTES 8192
#define DEVICECALENDARICS_MAX_EXDATES 64

enum : int32_t {
  DEVICECALENDARICS_START_FLOATING = 0,
  DEVICECALENDARICS_START_UTC = 1,
  DEVICECALENDARICS_START_DATE = 2,
  DEVICECALENDARICS_START_ZONE = 3,   // TZID equal to the device's region
  DEVICECALENDARICS_START_OTHER = 4,  // another TZID, read as local wall time
};

enum : uint32_t {
  DEVICECALENDARICS_FLAG_FOREIGN_TZID = 0x01,
  DEVICECALENDARICS_FLAG_RRULE_UNSUPPORTED = 0x02,
  DEVICECALENDARICS_FLAG_EXDATES_DROPPED = 0x04,
  DEVICECALENDARICS_FLAG_SUMMARY_CUT = 0x08,
  DEVICECALENDARICS_FLAG_RRULE_CUT = 0x10,
  DEVICECALENDARICS_FLAG_HEAT_INVALID = 0x20,
  DEVICECALENDARICS_FLAG_HEAT_CLAMPED = 0x40,
  DEVICECALENDARICS_FLAG_UID_FALLBACK = 0x80,
};

// One parsed event; zeroed on every failure.
struct DeviceCalendarIcs_Event {
  char uid[256];
  int64_t start;  // ms
  int64_t end;    // ms
  uint8_t allDay;
  int32_t startKind;  // DEVICECALENDARICS_START_*
  char tzid[64];      // TZID of DTSTART, cut at a character boundary
  uint8_t hasRRule;
  uint8_t rruleValid;
  DeviceCalendarRRule_Rule rule;
  char rruleText[256];
  int32_t exdateCount;
  int64_t exdates[DEVICECALENDARICS_MAX_EXDATES];  // ascending
  uint8_t hasRecurrenceId;
  int64_t recurrenceId;
  int32_t heat;     // -1000 to 1000
  int32_t booking;  // 1: "X-OVEX-SOURCE" is "BAS"
  char summary[129];
  uint32_t flags;   // DEVICECALENDARICS_FLAG_*
};

struct DeviceCalendarIcs_Property {
  const char* name;   // 'A'-'Z', '0'-'9', '-'; 1 to 64 characters
  const char* value;
};

// What the writer takes.
struct DeviceCalendarIcs_NewEvent {
  const char* uid;
  uint64_t stamp;  // DTSTAMP, ms
  uint64_t start;
  uint64_t end;
  const char* summary;  // NULL: no SUMMARY line
  int32_t heat;
  uint8_t booking;
  const DeviceCalendarIcs_Property* extras;
  size_t extraCount;
};

// Reads the first VEVENT. fallbackUid stands in for a missing UID; region is
// the device's time-zone region (NULL or empty: none). 0; -1 no event or no
// data; -2 more than 8192 bytes; -3 no memory; -4 no complete VEVENT; -5 no
// valid DTSTART; -6 a UID longer than 255 bytes.
int DeviceCalendarIcs_Parse(DeviceCalendarIcs_Event* event, const char* data, size_t length, const char* fallbackUid,
                            const char* region);
// Writes a VCALENDAR with one VEVENT, lines folded at 75 octets. 0 with the
// length (NUL-terminated); -1 invalid event; -2 buffer too small (left empty).
int DeviceCalendarIcs_Write(const DeviceCalendarIcs_NewEvent* event, char* buffer, size_t capacity, size_t* length);
// "YYYYMMDDTHHMMSSZ" (year modulo 10000) into out of at least 17 bytes.
void DeviceCalendarIcs_FormatUtc(int64_t instant, char* out);
// One DATE or DATE-TIME value, trimmed: 8 digits, or 8 digits, 'T', 6 digits and
// an optional 'Z'; a year below 100 gets 1900 added, other fields roll over. A
// date, or any value with dateFlag, is local midnight; a 'Z' value is UTC; a
// TZID equal to the region (ASCII case ignored) is the device zone's wall time;
// another TZID, or one without a region, is local wall time and sets *foreign;
// no TZID is local wall time. tzid NULL: no TZID. 0, or -1 for another form.
int DeviceCalendarIcs_ParseStamp(const char* text, size_t length, int dateFlag, const char* tzid, size_t tzidLength,
                                 const char* region, int64_t* instant, int* foreign);
// Narrows *text / *length to exclude white space (ASCII and Unicode spaces) at both ends.
void DeviceCalendarIcs_Trim(const char** text, size_t* length);
// The same on a view.
std::string_view DeviceCalendarIcs_Trimmed(std::string_view text);
// 1 when the instant is one of the event's EXDATEs (kept sorted), else 0.
int DeviceCalendarIcs_IsExdate(const DeviceCalendarIcs_Event* event, int64_t instant);
// 1 when the text equals the upper-case keyword under keyword folding, else 0.
int DeviceCalendarIcs_UpperEquals(const char* text, size_t length, const char* keyword);
