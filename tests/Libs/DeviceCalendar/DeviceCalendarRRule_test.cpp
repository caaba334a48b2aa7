// Recurrence rules: the reader's subset, the walker's own rules, the fixture
// events expanded against python3-dateutil, and the expansion with EXDATEs
// and overrides.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "DeviceCalendar/DeviceCalendarIcs.h"
#include "DeviceCalendar/DeviceCalendarRRule.h"
#include "DeviceCalendar/DeviceCalendarRRuleInternal.h"
#include "ProcessRun.h"
#include "TestSupport.h"
#include "WAllocator.h"

namespace {

const std::string kDir = "/tests/Libs/DeviceCalendar";

int64_t Local(int64_t y, int64_t m, int64_t d, int64_t h = 0, int64_t mi = 0) {
  return DeviceCalendarRRule_LocalInstant(y, m - 1, d, h, mi, 0);
}

DeviceCalendarRRule_Rule Rule(const char* text) {
  DeviceCalendarRRule_Rule r;
  EXPECT_EQ(DeviceCalendarRRule_Parse(&r, text, strlen(text)), 0) << text;
  return r;
}

int Collect(void* user, int64_t t) {
  auto* v = static_cast<std::vector<int64_t>*>(user);
  v->push_back(t);
  return v->size() >= 2000 ? 1 : 0;
}

std::vector<int64_t> Walk(const char* text, int64_t start, int64_t horizon = INT64_MAX) {
  DeviceCalendarRRule_Rule r = Rule(text);
  std::vector<int64_t> out;
  EXPECT_EQ(DeviceCalendarRRule_Walk(&r, start, horizon, Collect, &out), 0);
  return out;
}

DeviceCalendarIcs_Event Event(const std::string& body, const char* region = nullptr) {
  const std::string text = "BEGIN:VCALENDAR\nBEGIN:VEVENT\n" + body + "END:VEVENT\nEND:VCALENDAR\n";
  DeviceCalendarIcs_Event e;
  EXPECT_EQ(DeviceCalendarIcs_Parse(&e, text.data(), text.size(), "key", region), 0) << body;
  return e;
}

struct Delivered {
  int64_t start, end, recurrenceId;
  bool override;
  bool operator==(const Delivered& o) const {
    return start == o.start && end == o.end && recurrenceId == o.recurrenceId && override == o.override;
  }
};

int CollectOccurrence(void* user, const DeviceCalendarRRule_Occurrence* o) {
  static_cast<std::vector<Delivered>*>(user)->push_back(
      {o->start, o->end, o->hasRecurrenceId ? o->recurrenceId : -1, o->override != 0});
  return 0;
}

std::vector<Delivered> Expand(const DeviceCalendarIcs_Event& master, const std::vector<DeviceCalendarIcs_Event>& ov,
                              int64_t from, int64_t to) {
  std::vector<Delivered> out;
  EXPECT_EQ(DeviceCalendarRRule_Expand(&master, ov.empty() ? nullptr : ov.data(), ov.size(), from, to,
                                       CollectOccurrence, &out),
            0);
  return out;
}

}  // namespace

TEST(DeviceCalendarRRuleParse, AcceptsTheSubsetAndRefusesTheRest) {
  struct Case {
    const char* text;
    int rc;
  } cases[] = {
      {"FREQ=DAILY", 0},
      {"freq=weekly;byday=mo,we;wkst=su", 0},
      {"FREQ=DAILY;;INTERVAL=2;", 0},                                   // empty parts are skipped
      {"FREQ=DAILY;NOEQUALS", 0},                                       // a part without '=' too
      {"FREQ=MONTHLY;BYDAY=+1MO,-2FR,FR;BYSETPOS=1,-366", 0},
      {"FREQ=YEARLY;BYMONTH=+3;BYMONTHDAY=-31,001", 0},
      {"FREQ=DAILY;COUNT=5x", 0},                                       // characters after the digits are ignored
      {"FREQ=DAILY;UNTIL=20240101", 0},
      {"FREQ=\xC5\xBF" "ECONDLY", -1},                                     // long s folds, but SECONDLY is not supported
      {"FREQ=WEEKLY;BYDAY=\xC5\xBF" "U", -1},                               // a weekday code is two ASCII letters
      {"FREQ=HOURLY", -1},
      {"FREQ=DAILY;BYHOUR=8", -1},
      {"FREQ=DAILY;COUNT=2;UNTIL=20240101T000000Z", -1},
      {"FREQ=DAILY;INTERVAL=0", -1},
      {"FREQ=DAILY;INTERVAL=-3", -1},
      {"FREQ=DAILY;COUNT=x", -1},
      {"FREQ=WEEKLY;WKST=XX", -1},
      {"FREQ=WEEKLY;BYDAY=+MO", -1},                                    // a sign alone
      {"FREQ=WEEKLY;BYDAY=1 MO", -1},
      {"FREQ=WEEKLY;BYDAY=MO,,TU", -1},
      {"FREQ=MONTHLY;BYMONTHDAY=0", -1},
      {"FREQ=MONTHLY;BYMONTHDAY=32", -1},
      {"FREQ=MONTHLY;BYMONTHDAY=0001", -1},
      {"FREQ=YEARLY;BYMONTH=-1", -1},
      {"FREQ=YEARLY;BYMONTH=13", -1},
      {"FREQ=MONTHLY;BYSETPOS=367", -1},
      {"FREQ=DAILY;UNTIL=2024", -1},
      {"INTERVAL=2", -1},
      {"  ", -1},
  };
  for (const Case& c : cases) {
    DeviceCalendarRRule_Rule r;
    memset(&r, 0x5A, sizeof r);
    EXPECT_EQ(DeviceCalendarRRule_Parse(&r, c.text, strlen(c.text)), c.rc) << c.text;
    if (c.rc != 0) {
      DeviceCalendarRRule_Rule zero;
      memset(&zero, 0, sizeof zero);
      EXPECT_EQ(memcmp(&r, &zero, sizeof r), 0) << c.text;
    }
  }
  DeviceCalendarRRule_Rule r;
  EXPECT_EQ(DeviceCalendarRRule_Parse(&r, nullptr, 0), -2);
  EXPECT_EQ(DeviceCalendarRRule_Parse(nullptr, "FREQ=DAILY", 10), -2);
}

TEST(DeviceCalendarRRuleParse, FillsTheRecord) {
  DeviceCalendarRRule_Rule r = Rule("FREQ=WEEKLY;BYDAY=MO,2MO,-1FR,+9TU;BYDAY=MO;WKST=SU;BYMONTHDAY=5;BYMONTHDAY=-3,4");
  EXPECT_EQ(r.frequency, DEVICECALENDARRRULE_WEEKLY);
  EXPECT_EQ(r.interval, 1u);
  EXPECT_EQ(r.weekStart, 0);
  EXPECT_EQ(r.byDayEntries, 5);  // BYDAY parts add up
  EXPECT_EQ(r.byDayCounts[1], 3);
  EXPECT_EQ(r.byDayOrdinals[1], (1 << 6) | (1 << 8));
  EXPECT_EQ(r.byDayOrdinals[5], 1 << 5);
  EXPECT_EQ(r.byDayOrdinals[2], 1 << 12);  // ordinals above 6 count as 6
  EXPECT_EQ(r.byMonthDays, 1u << 4);       // a later BYMONTHDAY replaces the earlier one
  EXPECT_EQ(r.byMonthDaysFromEnd, 1u << 3);
  // Long digit runs saturate, then cap.
  r = Rule("FREQ=DAILY;INTERVAL=99999999999999999999999999999999999;COUNT=999999999999999999999999999999999999999");
  EXPECT_EQ(r.interval, 1000000000u);
  EXPECT_EQ(r.count, 1000000000000000u);
  std::string many = "FREQ=WEEKLY;BYDAY=MO";
  for (int i = 0; i < 450; i++) many += ",MO";
  r = Rule(many.c_str());
  EXPECT_EQ(r.byDayCounts[1], 400);
  EXPECT_EQ(r.byDayEntries, 451);
}

TEST(DeviceCalendarRRuleWalk, FollowsItsOwnRules) {
  ovextest::ScopedTimeZone tz("Europe/Stockholm");
  struct Case {
    const char* name;
    const char* rule;
    int64_t start;
    std::vector<int64_t> expected;
  } cases[] = {
      {"weekly from a Monday", "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=4", Local(2024, 1, 1, 9),
       {Local(2024, 1, 1, 9), Local(2024, 1, 3, 9), Local(2024, 1, 8, 9), Local(2024, 1, 10, 9)}},
      {"weekly from a Tuesday: the start counts", "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=4", Local(2024, 1, 2, 9),
       {Local(2024, 1, 2, 9), Local(2024, 1, 3, 9), Local(2024, 1, 8, 9), Local(2024, 1, 10, 9)}},
      {"monthly from the 31st", "FREQ=MONTHLY;COUNT=4", Local(2024, 1, 31, 8),
       {Local(2024, 1, 31, 8), Local(2024, 3, 31, 8), Local(2024, 5, 31, 8), Local(2024, 7, 31, 8)}},
      {"yearly BYDAY without BYMONTH: DTSTART's month only", "FREQ=YEARLY;BYDAY=MO;COUNT=6", Local(2024, 1, 1, 8),
       {Local(2024, 1, 1, 8), Local(2024, 1, 8, 8), Local(2024, 1, 15, 8), Local(2024, 1, 22, 8),
        Local(2024, 1, 29, 8), Local(2025, 1, 6, 8)}},
      {"yearly ordinals count within the month", "FREQ=YEARLY;BYMONTH=2,3;BYDAY=2TU;COUNT=3", Local(2024, 2, 13, 8),
       {Local(2024, 2, 13, 8), Local(2024, 3, 12, 8), Local(2025, 2, 11, 8)}},
      {"daily ignores ordinals", "FREQ=DAILY;BYDAY=1MO;COUNT=2", Local(2024, 1, 1, 8),
       {Local(2024, 1, 1, 8), Local(2024, 1, 8, 8)}},
      {"UNTIL as a date ends at local midnight", "FREQ=DAILY;UNTIL=20240103", Local(2024, 1, 1, 10),
       {Local(2024, 1, 1, 10), Local(2024, 1, 2, 10)}},
      {"02:30 across the spring gap", "FREQ=DAILY;COUNT=3", Local(2024, 3, 30, 2, 30),
       {Local(2024, 3, 30, 2, 30), Local(2024, 3, 31, 3, 30), Local(2024, 4, 1, 2, 30)}},
      {"repeated BYDAY entries weigh for BYSETPOS: 2 is the Monday", "FREQ=WEEKLY;BYDAY=MO,MO,TU;BYSETPOS=2;COUNT=2",
       Local(2024, 1, 1, 9), {Local(2024, 1, 1, 9), Local(2024, 1, 8, 9)}},
      {"and 3 the Tuesday", "FREQ=WEEKLY;BYDAY=MO,MO,TU;BYSETPOS=3;COUNT=2", Local(2024, 1, 1, 9),
       {Local(2024, 1, 1, 9), Local(2024, 1, 2, 9)}},
      {"weights from the end: -1 is the Tuesday", "FREQ=WEEKLY;BYDAY=MO,MO,MO,TU;BYSETPOS=-1;COUNT=2",
       Local(2024, 1, 1, 9), {Local(2024, 1, 1, 9), Local(2024, 1, 2, 9)}},
      {"and -2 the Monday of the next week", "FREQ=WEEKLY;BYDAY=MO,MO,MO,TU;BYSETPOS=-2,4;COUNT=3",
       Local(2024, 1, 2, 9), {Local(2024, 1, 2, 9), Local(2024, 1, 8, 9), Local(2024, 1, 9, 9)}},
      {"start after UNTIL gives nothing", "FREQ=DAILY;UNTIL=20231231T000000Z", Local(2024, 1, 1, 9), {}},
      {"ordinals of 6 select nothing", "FREQ=MONTHLY;BYDAY=6MO;COUNT=2", Local(2024, 1, 1, 9),
       {Local(2024, 1, 1, 9)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Walk(c.rule, c.start, Local(2030, 1, 1)), c.expected) << c.name;
  }
}

TEST(DeviceCalendarRRuleWalk, EndsAtItsBounds) {
  ovextest::ScopedTimeZone tz("UTC0");
  std::vector<int64_t> out;
  // 20000 periods of a rule that never matches, then the end.
  DeviceCalendarRRule_Rule r = Rule("FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30");
  EXPECT_EQ(DeviceCalendarRRule_Walk(&r, Local(2024, 1, 1), INT64_MAX, Collect, &out), 0);
  EXPECT_EQ(out.size(), 1u);
  // Year 9999 ends a yearly rule.
  out = Walk("FREQ=YEARLY", Local(9997, 6, 1), INT64_MAX);
  EXPECT_EQ(out, (std::vector<int64_t>{Local(9997, 6, 1), Local(9998, 6, 1), Local(9999, 6, 1)}));
  out = Walk("FREQ=DAILY;INTERVAL=1000000000", Local(2024, 1, 1), INT64_MAX);
  EXPECT_EQ(out.size(), 1u);
  // No rule: the start once. No callback: -2.
  out.clear();
  EXPECT_EQ(DeviceCalendarRRule_Walk(nullptr, 5, 0, Collect, &out), 0);
  EXPECT_EQ(out, std::vector<int64_t>{5});
  EXPECT_EQ(DeviceCalendarRRule_Walk(&r, 5, 0, nullptr, nullptr), -2);
}

TEST(DeviceCalendarRRuleWalk, ReportsNoMemory) {
  static const WAllocatorHooks failing = {[](size_t) -> void* { return nullptr; }, nullptr, nullptr};
  DeviceCalendarRRule_Rule r = Rule("FREQ=DAILY");
  std::vector<int64_t> out;
  WAllocator_SetHooks(&failing);
  const int rc = DeviceCalendarRRule_Walk(&r, 0, 0, Collect, &out);
  WAllocator_SetHooks(nullptr);
  EXPECT_EQ(rc, -3);
}

// Every fixture under both zones against dateutil (naive wall times mapped with
// zoneinfo fold 0), over a 400-day window.
TEST(DeviceCalendarRRuleReference, FixturesMatchDateutil) {
  const std::string dir = ovextest::SourceDir() + kDir + "/fixtures";
  std::vector<std::string> files;
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* entry = readdir(d))
    if (strstr(entry->d_name, ".ics")) files.push_back(entry->d_name);
  closedir(d);
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 20u);
  const int64_t from = 1704067200000LL, to = from + 400LL * 86400000;  // 2024-01-01 UTC, 400 days
  for (const char* zone : {"Europe/Stockholm", "America/New_York"}) {
    std::vector<std::string> argv = {"/usr/bin/python3", ovextest::SourceDir() + kDir + "/rrule_reference.py", zone,
                                     std::to_string(from), std::to_string(to)};
    for (const std::string& f : files) argv.push_back(dir + "/" + f);
    ovextest::ProcessResult py = ovextest::RunProcess(argv);
    ASSERT_EQ(py.status, 0) << "rrule_reference.py could not run";
    ovextest::ScopedTimeZone tz(zone);
    std::istringstream lines(py.out);
    std::string line;
    int compared = 0;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string name, word;
      words >> name;
      std::vector<int64_t> expected;
      bool skip = false;
      while (words >> word) {
        if (word == "SKIP") skip = true;
        else expected.push_back(std::stoll(word));
      }
      if (skip) continue;
      const std::string text = ovextest::ReadFile(dir + "/" + name);
      DeviceCalendarIcs_Event e;
      ASSERT_EQ(DeviceCalendarIcs_Parse(&e, text.data(), text.size(), "key", zone), 0) << name;
      ASSERT_TRUE(e.rruleValid) << name;
      std::vector<Delivered> got = Expand(e, {}, from, to);
      std::vector<int64_t> starts;
      for (const Delivered& o : got) starts.push_back(o.start);
      EXPECT_EQ(starts, expected) << zone << " " << name;
      compared++;
    }
    EXPECT_GE(compared, 20) << zone;
  }
}

// The walk that starts near the window delivers, inside it, exactly what the
// plain walk from DTSTART delivers there: every fixture rule, with and without
// its COUNT, plus rules of every frequency with intervals and filters, over
// random windows from before DTSTART to decades after it.
namespace {

struct Window {
  int64_t from, to;
  std::vector<int64_t> seen;
};

int InWindow(void* user, int64_t t) {
  Window* w = static_cast<Window*>(user);
  if (t >= w->to) return 1;
  if (t >= w->from) w->seen.push_back(t);
  return 0;
}

std::vector<int64_t> Within(const DeviceCalendarRRule_Rule& r, int64_t start, int64_t from, int64_t to, bool skip) {
  Window w{from, to, {}};
  int rc = skip ? DeviceCalendarRRule_WalkFrom(&r, start, from, to, InWindow, &w)
                : DeviceCalendarRRule_Walk(&r, start, to, InWindow, &w);
  EXPECT_EQ(rc, 0);
  return w.seen;
}

}  // namespace

TEST(DeviceCalendarRRuleWalk, StartingNearTheWindowDeliversWhatThePlainWalkDelivers) {
  const std::string dir = ovextest::SourceDir() + kDir + "/fixtures";
  std::vector<std::pair<std::string, std::string>> events;  // name, file text
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* entry = readdir(d))
    if (strstr(entry->d_name, ".ics")) events.push_back({entry->d_name, ovextest::ReadFile(dir + "/" + entry->d_name)});
  closedir(d);
  std::sort(events.begin(), events.end());
  const char* const extra[] = {
      "FREQ=DAILY;INTERVAL=3",
      "FREQ=DAILY;INTERVAL=7;BYMONTH=2,3;BYMONTHDAY=1,-1,29",
      "FREQ=DAILY;BYDAY=SA,SU;UNTIL=20300101T000000Z",
      "FREQ=WEEKLY;INTERVAL=2;WKST=SU;BYDAY=SU,SA",
      "FREQ=WEEKLY;INTERVAL=5;BYDAY=MO,MO,TU;BYSETPOS=2,-1",
      "FREQ=WEEKLY;BYMONTH=12;BYMONTHDAY=24,25,26",
      "FREQ=MONTHLY;INTERVAL=13",
      "FREQ=MONTHLY;BYDAY=-1FR,1MO;BYSETPOS=-1",
      "FREQ=MONTHLY;INTERVAL=2;BYMONTHDAY=-1,31",
      "FREQ=YEARLY;INTERVAL=3;BYMONTH=2;BYMONTHDAY=29",
      "FREQ=YEARLY;BYDAY=20MO,-1SU",
      "FREQ=YEARLY;INTERVAL=7",
  };
  for (const char* rule : extra)
    events.push_back({rule, std::string("BEGIN:VEVENT\nUID:x\nDTSTART:20040131T233000\nRRULE:") + rule +
                                "\nEND:VEVENT\n"});
  std::mt19937_64 random(20260301);
  const int64_t day = 86400000, base = 631152000000LL;  // 1990-01-01 UTC
  int compared = 0;
  for (const char* zone : {"Europe/Stockholm", "America/New_York", "Pacific/Auckland", "UTC"}) {
    ovextest::ScopedTimeZone tz(zone);
    for (const auto& [name, text] : events) {
      for (bool dropCount : {false, true}) {
        std::string body = text;
        if (dropCount) {
          size_t at = body.find(";COUNT=");
          if (at == std::string::npos) continue;
          body.erase(at, body.find_first_of("\r\n;", at + 1) - at);
        }
        DeviceCalendarIcs_Event e;
        ASSERT_EQ(DeviceCalendarIcs_Parse(&e, body.data(), body.size(), "key", zone), 0) << name;
        ASSERT_TRUE(e.rruleValid) << name;
        for (int i = 0; i < 12; i++) {
          int64_t from = base + (int64_t)(random() % (90 * 366)) * day + (int64_t)(random() % day);
          int64_t to = from + 1 + (int64_t)(random() % (800 * day));
          std::vector<int64_t> plain = Within(e.rule, e.start, from, to, false);
          EXPECT_EQ(Within(e.rule, e.start, from, to, true), plain) << zone << " " << name << " " << dropCount
                                                                      << " from " << from << " to " << to;
          compared++;
        }
      }
    }
  }
  EXPECT_GE(compared, 1000);
}

TEST(DeviceCalendarRRuleExpand, ExdatesOverridesAndWindows) {
  ovextest::ScopedTimeZone tz("Europe/Stockholm");
  const int64_t h = 3600000;
  const std::string daily =
      "UID:m\nDTSTART:20240101T100000\nDTEND:20240101T110000\nRRULE:FREQ=DAILY;COUNT=6\n"
      "EXDATE:20240102T100000\n";
  const DeviceCalendarIcs_Event master = Event(daily);
  const auto ov = [](const char* rid, const char* start, const char* uid = "m") {
    return Event(std::string("UID:") + uid + "\nRECURRENCE-ID:" + rid + "\nDTSTART:" + start + "\nDTEND:" + start +
                 "\nDURATION:PT30M\n");
  };
  const int64_t d1 = Local(2024, 1, 1, 10), day = 24 * h;
  struct Case {
    const char* name;
    std::vector<DeviceCalendarIcs_Event> overrides;
    int64_t from, to;
    std::vector<Delivered> expected;
  } cases[] = {
      {"EXDATE removed", {}, d1, d1 + 3 * day,
       {{d1, d1 + h, d1, false}, {d1 + 2 * day, d1 + 2 * day + h, d1 + 2 * day, false}}},
      {"override replaces its instance, last one wins",
       {ov("20240103T100000", "20240103T120000"), ov("20240103T100000", "20240103T140000"),
        ov("20240103T100000", "20240103T150000", "other")},
       d1, d1 + 3 * day,
       {{d1, d1 + h, d1, false}, {d1 + 2 * day + 4 * h, d1 + 2 * day + 4 * h, d1 + 2 * day, true}}},
      {"override on an EXDATE is not delivered", {ov("20240102T100000", "20240102T120000")}, d1, d1 + 2 * day,
       {{d1, d1 + h, d1, false}}},
      {"override outside the window still removes its instance", {ov("20240101T100000", "20240110T120000")}, d1,
       d1 + day, {}},
      {"window starting inside a recurring occurrence skips it", {}, d1 + h / 2, d1 + 3 * day,
       {{d1 + 2 * day, d1 + 2 * day + h, d1 + 2 * day, false}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Expand(master, c.overrides, c.from, c.to), c.expected) << c.name;

  // A single event running at the window start is delivered.
  const DeviceCalendarIcs_Event single = Event("UID:s\nDTSTART:20240101T100000\nDTEND:20240101T110000\n");
  EXPECT_EQ(Expand(single, {}, d1 + h / 2, d1 + day), (std::vector<Delivered>{{d1, d1 + h, -1, false}}));
  EXPECT_TRUE(Expand(single, {}, d1 + h, d1 + day).empty());

  // An open daily rule over 400 days gives 400; errors.
  const DeviceCalendarIcs_Event open = Event("UID:o\nDTSTART:20240101T100000\nRRULE:FREQ=DAILY\n");
  EXPECT_EQ(Expand(open, {}, d1 - h, d1 - h + 400 * day).size(), 400u);
  std::vector<Delivered> out;
  EXPECT_EQ(DeviceCalendarRRule_Expand(&open, nullptr, 1, 0, 1, CollectOccurrence, &out), -2);
  EXPECT_EQ(DeviceCalendarRRule_Expand(nullptr, nullptr, 0, 0, 1, CollectOccurrence, &out), -2);
  const DeviceCalendarIcs_Event lone = ov("20240103T100000", "20240103T120000");
  EXPECT_EQ(DeviceCalendarRRule_Expand(&lone, nullptr, 0, 0, 1, CollectOccurrence, &out), -1);
  // An unsupported RRULE expands to its start alone; at most 5000 instants in a window.
  const DeviceCalendarIcs_Event bad = Event("UID:b\nDTSTART:20240101T100000\nRRULE:FREQ=HOURLY\n");
  EXPECT_EQ(Expand(bad, {}, 0, INT64_MAX).size(), 1u);
  const DeviceCalendarIcs_Event dense =
      Event("UID:d\nDTSTART:19000101T100000\nRRULE:FREQ=YEARLY;BYMONTHDAY=1,2,3,4,5,6,7,8,9,10\n");
  EXPECT_EQ(Expand(dense, {}, 0, INT64_MAX).size(), 5000u);
}

// EXDATE and RECURRENCE-ID with the region's TZID match the walked instants in
// an overlap and in a gap (they used to resolve differently from the walker).
TEST(DeviceCalendarRRuleExpand, ZonedExdateAndOverrideMatchAtChanges) {
  struct Case {
    const char* tz;
    const char* start;
    const char* change;
  } cases[] = {
      {"Europe/Stockholm", "20241025T023000", "20241027T023000"},  // overlap, east of UTC
      {"America/New_York", "20240308T023000", "20240310T023000"},  // gap, west of UTC
  };
  for (const Case& c : cases) {
    ovextest::ScopedTimeZone tz(c.tz);
    const std::string tzid = std::string(";TZID=") + c.tz + ":";
    const DeviceCalendarIcs_Event withExdate = Event(std::string("UID:z\nDTSTART") + tzid + c.start +
                                                         "\nRRULE:FREQ=DAILY;COUNT=4\nEXDATE" + tzid + c.change + "\n",
                                                     c.tz);
    EXPECT_EQ(Expand(withExdate, {}, 0, INT64_MAX).size(), 3u) << c.tz;
    const DeviceCalendarIcs_Event master =
        Event(std::string("UID:z\nDTSTART") + tzid + c.start + "\nRRULE:FREQ=DAILY;COUNT=4\n", c.tz);
    const std::vector<DeviceCalendarIcs_Event> ov = {Event(std::string("UID:z\nRECURRENCE-ID") + tzid + c.change +
                                                               "\nDTSTART:20240601T120000Z\n",
                                                           c.tz)};
    std::vector<Delivered> got = Expand(master, ov, 0, INT64_MAX);
    ASSERT_EQ(got.size(), 4u) << c.tz;
    EXPECT_TRUE(got.back().override) << c.tz;
  }
}
