// libFuzzer target of the event reader and the expansion: each input is read
// as an event file; a parsed event is expanded over 400 days from 2026-01-01
// and over 400 days from its own start, with itself as its only override.
// Records and occurrences are checked against the reader's and the
// expansion's guarantees. Seeds: the fixture files of the expansion tests.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "DeviceCalendar/DeviceCalendarIcs.h"
#include "DeviceCalendar/DeviceCalendarRRule.h"

namespace {

constexpr int64_t kDay = 86400000;

struct Check {
  int64_t from, to, last;
  int count;
};

int OnOccurrence(void* user, const DeviceCalendarRRule_Occurrence* o) {
  Check* c = (Check*)user;
  if (o->start < 0 || o->end < 0 || !o->event) abort();
  if (o->start >= c->to) abort();
  if (o->hasRecurrenceId && !o->override) {  // walked instances: inside the window, ascending
    if (o->start < c->from || o->start <= c->last || o->recurrenceId != o->start) abort();
    c->last = o->start;
  }
  if (++c->count > 5001 + 1) abort();
  return 0;
}

void Expand(const DeviceCalendarIcs_Event* e, const DeviceCalendarIcs_Event* overrides, size_t n, int64_t from) {
  Check c = {from, from + 400 * kDay, INT64_MIN, 0};
  const int rc = DeviceCalendarRRule_Expand(e, overrides, n, from, from + 400 * kDay, OnOccurrence, &c);
  if (rc != 0 && !(rc == -1 && e->hasRecurrenceId)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool zoned = false;
  if (!zoned) {
    setenv("TZ", "Europe/Stockholm", 1);
    tzset();
    zoned = true;
  }
  static DeviceCalendarIcs_Event e;
  const int rc = DeviceCalendarIcs_Parse(&e, (const char*)data, size, "fuzz", "Europe/Stockholm");
  if (rc != 0) {
    if (rc < -6 || rc > -1) abort();
    for (size_t i = 0; i < sizeof e; i++)
      if (((const uint8_t*)&e)[i]) abort();
    return 0;
  }
  if (memchr(e.uid, 0, sizeof e.uid) == nullptr || strlen(e.summary) > 128 || strlen(e.tzid) > 63 ||
      e.exdateCount < 0 || e.exdateCount > 64 || e.heat < -1000 || e.heat > 1000 || e.end < e.start)
    abort();
  for (int i = 1; i < e.exdateCount; i++)
    if (e.exdates[i - 1] > e.exdates[i]) abort();
  Expand(&e, nullptr, 0, 1767225600000LL);  // 2026-01-01 UTC
  if (e.start > INT64_MIN + kDay) Expand(&e, &e, 1, e.start - kDay);
  return 0;
}
