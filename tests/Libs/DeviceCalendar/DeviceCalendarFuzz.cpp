// libFuzzer target of the event reader and the expansion: each input is read
// as an event file; a parsed event is expanded over 400 days from 2026-01-01
// and over 400 days from its own start, with itself as its only override.
// Records and occurrences are checked against the reader's and the
// expansion's guarantees, and the walk that starts near a window against the
// plain walk from DTSTART filtered to it. Seeds: the fixture files of the expansion tests.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "DeviceCalendar/DeviceCalendarIcs.h"
#include "DeviceCalendar/DeviceCalendarRRule.h"
#include "DeviceCalendar/DeviceCalendarRRuleInternal.h"

#include <vector>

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

struct Window {
  int64_t from, to;
  std::vector<int64_t> seen;
};

int InWindow(void* user, int64_t t) {
  Window* w = (Window*)user;
  if (t >= w->to) return 1;
  if (t >= w->from) w->seen.push_back(t);
  return 0;
}

void CompareWalks(const DeviceCalendarIcs_Event* e, int64_t from) {
  if (!e->rruleValid) return;
  Window plain = {from, from + 400 * kDay, {}}, near = plain;
  if (DeviceCalendarRRule_Walk(&e->rule, e->start, plain.to, InWindow, &plain) != 0) abort();
  if (DeviceCalendarRRule_WalkFrom(&e->rule, e->start, from, near.to, InWindow, &near) != 0) abort();
  if (plain.seen != near.seen) abort();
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
  CompareWalks(&e, 1767225600000LL);
  if (e.start < INT64_MAX - 5000 * kDay) CompareWalks(&e, e.start + 3 * 366 * kDay + kDay / 3);
  return 0;
}
