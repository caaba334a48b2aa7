// Week schedule items and DateTime under fixed time zones.
#include <gtest/gtest.h>

#include <jansson.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "JSON/JSON.h"
#include "ProcessRun.h"
#include "TestSupport.h"
#include "portability.h"
#include "wScheduleV2/DateTime.h"
#include "wScheduleV2/wScheduleV2.h"
#include "wScheduleV2/wScheduleV2Item.h"

using ovextest::ScopedTimeZone;
using ovextest::TempDir;

namespace {

int64_t Local(const char* text) {
  DateTime dt;
  EXPECT_EQ(0, DateTime_Parse(&dt, text)) << text;
  return dt.epoch;
}

struct ItemHolder {
  wScheduleV2Item* item = nullptr;
  int result = 0;
  ItemHolder(const std::string& json, wScheduleV2* schedule = nullptr) {
    json_error_t error;
    json_t* node = json_loads(json.c_str(), 0, &error);
    EXPECT_NE(nullptr, node) << error.text;
    result = wScheduleV2Item_Initialize(schedule, node, &item);
    json_decref(node);
  }
  ~ItemHolder() { wScheduleV2Item_Dispose(item); }
};

std::string WeekItem(const std::string& slots, const std::string& extra = "", const std::string& days = "\"all\"") {
  return "{\"uuid\":\"0b0c8f4e-1f40-4c55-9d57-1b2a3c4d5e6f\",\"title\":\"T\",\"description\":\"\","
         "\"startDate\":\"2026-01-01\",\"endDate\":\"2027-01-01\",\"holidays\":\"ignore\",\"priority\":0,"
         "\"outputs\":[\"Out1\"],\"value\":{\"enabled\":true,\"value\":21.5},\"excludes\":{\"range\":[],\"event\":[" +
         extra + "]},\"repeat\":{\"type\":\"week\",\"every\":1,\"days\":[" + days + "],\"time\":[" + slots +
         "]}}";
}

std::string Slot(const char* start, const char* end) {
  return std::string("{\"start\":\"") + start + "\",\"end\":\"" + end + "\"}";
}

// The wall clock stands at 2026-06-01 UTC: exclude events of the test days lie ahead.
uint64_t FixedWallMs() { return 1780272000000ull; }

class WallClock : public ::testing::Environment {
 public:
  void SetUp() override {
    static const PortabilityClockHooks hooks = {nullptr, FixedWallMs, nullptr};
    Portability_SetClockHooks(&hooks);
  }
  void TearDown() override { Portability_SetClockHooks(nullptr); }
};
const auto* g_WallClock = ::testing::AddGlobalTestEnvironment(new WallClock);

}  // namespace

TEST(DateTime, ParseFormsAndBoundedFields) {
  ScopedTimeZone tz("Europe/Stockholm");
  struct Case {
    const char* text;
    int result;
    const char* localText;
  } cases[] = {
      {"2026-06-15 08:30:15", 0, "2026-06-15 08:30:15"},
      {"2026-06-15 08:30", 0, "2026-06-15 08:30:00"},
      {"2026-06-15", 0, "2026-06-15 00:00:00"},
      {"08:30:15", 0, "1970-01-01 08:30:15"},
      {"24:00:00", 0, "1970-01-01 24:00:00"},  // text kept, epoch normalised
      {"2026-6-15", -1, nullptr},
      {"", -1, nullptr},
      {"2026-06-15T08:30:15", -2, nullptr},
      {"2026-06-1508:30:15x", -2, nullptr},
      {"2026-0-615 08:30:15", -2, nullptr},   // a 3-digit day run
      {"20260-6-15 08:30:15", -2, nullptr},    // a 5-digit year run
      {"2026-06-1x", -3, nullptr},
      {"2026-006-1", -3, nullptr},
      {"8:300:15", -4, nullptr},
      {"99999999", -4, nullptr},
      {"+8:30:15", -4, nullptr},
  };
  for (const Case& c : cases) {
    DateTime dt;
    EXPECT_EQ(c.result, DateTime_Parse(&dt, c.text)) << c.text;
    if (c.result == 0) {
      EXPECT_STREQ(c.localText, dt.localText) << c.text;
    }
  }
  DateTime a, b;
  ASSERT_EQ(0, DateTime_Parse(&a, "24:00:00"));
  ASSERT_EQ(0, DateTime_Parse(&b, "1970-01-02"));
  EXPECT_EQ(b.epoch, a.epoch);
  EXPECT_EQ(0, a.local.tm_hour);
  ASSERT_EQ(0, DateTime_Parse(&a, "2026-01-32"));
  EXPECT_EQ(Local("2026-02-01"), a.epoch);
  EXPECT_STREQ("2026-01-31 23:00:00", (DateTime_SetEpoch(&b, a.epoch), b.utcText));
}

TEST(DateTime, AddDaysKeepsLocalTimeAcrossDaylightSaving) {
  ScopedTimeZone tz("Europe/Stockholm");
  DateTime dt;
  ASSERT_EQ(0, DateTime_Parse(&dt, "2026-03-28 08:00:00"));
  int64_t before = dt.epoch;
  ASSERT_EQ(0, DateTime_AddDays(&dt, 1));
  EXPECT_STREQ("2026-03-29 08:00:00", dt.localText);
  EXPECT_EQ(23 * 3600, dt.epoch - before);
  ASSERT_EQ(0, DateTime_AddDays(&dt, 213));
  EXPECT_STREQ("2026-10-28 08:00:00", dt.localText);
  ASSERT_EQ(0, DateTime_New(&dt, 2026, 13, 1, 0, 0, 0));
  EXPECT_STREQ("2027-01-01 00:00:00", dt.localText);
}

TEST(wScheduleV2Item, WeekSlotsTable) {
  ScopedTimeZone tz("Europe/Stockholm");
  struct Case {
    std::string slots;
    const char* at;
    int state;
    const char* start;
    const char* end;
  } cases[] = {
      {Slot("08:00:00", "12:00:00"), "2026-06-15 07:00:00", 1, "2026-06-15 08:00:00", "2026-06-15 12:00:00"},
      {Slot("08:00:00", "12:00:00"), "2026-06-15 09:00:00", 2, "2026-06-15 08:00:00", "2026-06-15 12:00:00"},
      {Slot("08:00:00", "12:00:00"), "2026-06-15 12:00:00", 1, "2026-06-16 08:00:00", "2026-06-16 12:00:00"},
      // an empty slot and a reversed one never run: always waiting
      {Slot("08:00:00", "08:00:00"), "2026-06-15 08:00:00", 1, "2026-06-16 08:00:00", "2026-06-16 08:00:00"},
      {Slot("22:00:00", "06:00:00"), "2026-06-15 23:00:00", 1, "2026-06-16 22:00:00", "2026-06-16 06:00:00"},
      // 24:00:00 is 00:00 of the same day: no slot ends after the day's start, so the item ends
      {Slot("22:00:00", "24:00:00"), "2026-06-15 23:00:00", 3, nullptr, nullptr},
      // a slot inside another is passed over; an overlapping one follows the first
      {Slot("08:00:00", "12:00:00") + "," + Slot("10:00:00", "11:00:00"), "2026-06-15 12:30:00", 1,
       "2026-06-16 08:00:00", "2026-06-16 12:00:00"},
      {Slot("08:00:00", "12:00:00") + "," + Slot("10:00:00", "14:00:00"), "2026-06-15 12:30:00", 2,
       "2026-06-15 10:00:00", "2026-06-15 14:00:00"},
  };
  for (const Case& c : cases) {
    ItemHolder h(WeekItem(c.slots));
    ASSERT_NE(nullptr, h.item);
    EXPECT_EQ(1, h.result) << c.slots;  // no month-day ranges given
    wScheduleV2ItemOccurrence o;
    wScheduleV2Item_Process(h.item, (uint64_t)Local(c.at), &o);
    EXPECT_EQ(c.state, o.state) << c.slots << " at " << c.at;
    if (!c.start) {  // the "never" marker (its text depends on the width of time_t)
      EXPECT_EQ(WSCHEDULEV2ITEM_NEVER, o.start.epoch);
      EXPECT_EQ(WSCHEDULEV2ITEM_NEVER, o.end.epoch);
      continue;
    }
    EXPECT_STREQ(c.start, o.start.localText) << c.slots << " at " << c.at;
    EXPECT_STREQ(c.end, o.end.localText) << c.slots << " at " << c.at;
  }
}

TEST(wScheduleV2Item, ExcludesMonthRangesAndEmptyRules) {
  ScopedTimeZone tz("Europe/Stockholm");
  std::string slot = Slot("08:00:00", "09:00:00");
  {  // an exclude event a second off does not exclude; an exact one does
    ItemHolder off(WeekItem(slot, "{\"start\":\"2026-06-15 08:00:01\"}"));
    wScheduleV2ItemOccurrence o;
    wScheduleV2Item_Process(off.item, (uint64_t)Local("2026-06-15 07:00:00"), &o);
    EXPECT_STREQ("2026-06-15 08:00:00", o.start.localText);
    ItemHolder exact(WeekItem(slot, "{\"start\":\"2026-06-15 08:00:00\"}"));
    wScheduleV2Item_Process(exact.item, (uint64_t)Local("2026-06-15 07:00:00"), &o);
    EXPECT_STREQ("2026-06-16 08:00:00", o.start.localText);
  }
  {  // a moved occurrence replaces the regular one, also on a day without slots
    ItemHolder moved(WeekItem(slot,
                              "{\"start\":\"2026-06-15 08:00:00\",\"move\":\"2026-06-14 10:00:00\","
                              "\"end\":\"2026-06-14 11:00:00\"}",
                              "\"mon\""));
    wScheduleV2ItemOccurrence o;
    wScheduleV2Item_Process(moved.item, (uint64_t)Local("2026-06-14 10:30:00"), &o);
    EXPECT_EQ(2, o.state);
    EXPECT_STREQ("2026-06-14 10:00:00", o.start.localText);
    EXPECT_STREQ("2026-06-14 11:00:00", o.end.localText);
  }
  {  // jun,1 to aug,31 covers up to and including 30 August
    std::string json = WeekItem(slot);
    json.insert(json.size() - 2, ",\"range\":[{\"start\":\"jun,1\",\"end\":\"aug,31\"}]");
    ItemHolder h(json);
    ASSERT_NE(nullptr, h.item);
    wScheduleV2ItemOccurrence o;
    wScheduleV2Item_Process(h.item, (uint64_t)Local("2026-08-30 07:00:00"), &o);
    EXPECT_STREQ("2026-08-30 08:00:00", o.start.localText);
    wScheduleV2Item_Process(h.item, (uint64_t)Local("2026-08-30 10:00:00"), &o);
    EXPECT_EQ(3, o.state);  // 31 August is not covered and the item ends before next June
    wScheduleV2Item_Process(h.item, (uint64_t)Local("2026-05-31 10:00:00"), &o);
    EXPECT_STREQ("2026-06-01 08:00:00", o.start.localText);
  }
  {  // no days: ended at once
    ItemHolder h(WeekItem(slot, "", ""));
    wScheduleV2ItemOccurrence o;
    wScheduleV2Item_Process(h.item, (uint64_t)Local("2026-06-15 07:00:00"), &o);
    EXPECT_EQ(3, o.state);
    EXPECT_EQ(WSCHEDULEV2ITEM_NEVER, o.start.epoch);
  }
}

TEST(wScheduleV2Item, WritesTheLaidOutTextAndReadsItBack) {
  ScopedTimeZone tz("Europe/Stockholm");
  std::string json = WeekItem(Slot("08:00:00", "12:00:00") + "," + Slot("13:00:00", "14:00:00"),
                              "{\"start\":\"2026-06-15 08:00:00\"},{\"start\":\"2026-06-16 08:00:00\","
                              "\"move\":\"2026-06-16 09:00:00\",\"end\":\"2026-06-16 10:00:00\"}",
                              "\"mon\",\"fri\"");
  json.insert(json.size() - 2, ",\"range\":[{\"start\":\"jun,1\",\"end\":\"okt,15\"}]");
  json.replace(json.find("\"range\":[]"), 10,
               "\"range\":[{\"start\":\"2026-07-01 10:00:00\",\"end\":\"2026-07-08\"}]");
  json.replace(json.find("\"title\":\"T\""), 11, "\"title\":\"A \\\"q\\\"\\n\"");
  ItemHolder h(json);
  ASSERT_NE(nullptr, h.item);
  EXPECT_EQ(0, h.result);
  wString out;
  ASSERT_EQ(0, wString_Initialize(&out, 64));
  ASSERT_EQ(0, wScheduleV2Item_Write(h.item, &out));
  const char* golden =
      "{\r\n"
      "\t\"uuid\": \"0b0c8f4e-1f40-4c55-9d57-1b2a3c4d5e6f\",\r\n"
      "\t\"title\": \"A \\\"q\\\"\\n\",\r\n"
      "\t\"description\": \"\",\r\n"
      "\t\"startDate\": \"2026-01-01\",\r\n"
      "\t\"endDate\": \"2027-01-01\",\r\n"
      "\t\"holidays\": \"ignore\",\r\n"
      "\t\"priority\": 0,\r\n"
      "\t\"outputs\": [\r\n"
      "\t\t\"Out1\"\r\n"
      "\t],\r\n"
      "\t\"value\": {\r\n"
      "\t\t\"enabled\": true,\r\n"
      "\t\t\"value\": 21.5000\r\n"
      "\t},\r\n"
      "\t\"excludes\": {\r\n"
      "\t\t\"range\": [\r\n"
      "\t\t\t{\r\n"
      "\t\t\t\t\"start\": \"2026-07-01\",\r\n"
      "\t\t\t\t\"end\": \"2026-07-08\"\r\n"
      "\t\t\t}\r\n"
      "\t\t],\r\n"
      "\t\t\"event\": [\r\n"
      "\t\t\t{\r\n"
      "\t\t\t\t\"start\": \"2026-06-15 08:00:00\"\r\n"
      "\t\t\t},\r\n"
      "\t\t\t{\r\n"
      "\t\t\t\t\"start\": \"2026-06-16 08:00:00\"\r\n"
      "\t\t\t\t,\"move\": \"2026-06-16 09:00:00\"\r\n"
      "\t\t\t\t,\"end\": \"2026-06-16 10:00:00\"\r\n"
      "\t\t\t}\r\n"
      "\t\t]\r\n"
      "\t},\r\n"
      "\t\"repeat\": {\r\n"
      "\t\t\"type\": \"week\",\r\n"
      "\t\t\"every\": 1,\r\n"
      "\t\t\"days\": [\r\n"
      "\t\t\t\"mon\"\r\n"
      "\t\t\t,\"fri\"\r\n"
      "\t\t],\r\n"
      "\t\t\"time\": [\r\n"
      "\t\t\t{\r\n"
      "\t\t\t\t\"start\": \"08:00:00\",\r\n"
      "\t\t\t\t\"end\": \"12:00:00\"\r\n"
      "\t\t\t},\r\n"
      "\t\t\t{\r\n"
      "\t\t\t\t\"start\": \"13:00:00\",\r\n"
      "\t\t\t\t\"end\": \"14:00:00\"\r\n"
      "\t\t\t}\r\n"
      "\t\t],\r\n"
      "\t\t\"range\": [\r\n"
      "\t\t\t{\r\n"
      "\t\t\t\t\"start\": \"jun,1\",\r\n"
      "\t\t\t\t\"end\": \"okt,15\"\r\n"
      "\t\t\t}\r\n"
      "\t\t]\r\n"
      "\t}\r\n"
      "}";
  EXPECT_STREQ(golden, out.data);
  // Read back: the same text again (the exclude range is now whole days).
  ItemHolder again(out.data);
  ASSERT_NE(nullptr, again.item);
  wString second;
  ASSERT_EQ(0, wString_Initialize(&second, 64));
  wScheduleV2Item_Write(again.item, &second);
  EXPECT_STREQ(out.data, second.data);
  wString_Dispose(&second);
  wString_Dispose(&out);
}

TEST(wScheduleV2Item, OpenEndedItemKeepsNoEndAcrossZones) {
  std::string written;
  {
    ScopedTimeZone tz("Europe/Stockholm");
    std::string json = WeekItem(Slot("08:00:00", "09:00:00"));
    json.replace(json.find("\"endDate\":\"2027-01-01\","), 23, "");
    ItemHolder h(json);
    ASSERT_NE(nullptr, h.item);
    EXPECT_EQ(0, h.item->endDate.epoch);
    wString out;
    wString_Initialize(&out, 64);
    wScheduleV2Item_Write(h.item, &out);
    written = out.data;
    wString_Dispose(&out);
    EXPECT_NE(std::string::npos, written.find("\"endDate\": \"1970-01-01\""));
  }
  for (const char* zone : {"America/New_York", "Europe/Stockholm", "UTC"}) {
    ScopedTimeZone tz(zone);
    ItemHolder h(written);
    ASSERT_NE(nullptr, h.item);
    EXPECT_EQ(0, h.item->endDate.epoch) << zone;
    wScheduleV2ItemOccurrence o;
    wScheduleV2Item_Process(h.item, (uint64_t)Local("2026-06-15 07:00:00"), &o);
    EXPECT_EQ(1, o.state) << zone;
  }
  ScopedTimeZone tz("America/New_York");
  std::string west = written;
  west.replace(west.find("1970-01-01"), 10, "1969-12-31");
  ItemHolder h(west);
  EXPECT_EQ(0, h.item->endDate.epoch);
}

TEST(wScheduleV2Item, ReadDefaultsAndFailures) {
  ScopedTimeZone tz("UTC");
  ItemHolder missingStart("{\"title\":\"x\"}");
  EXPECT_EQ(-2, missingStart.result);
  EXPECT_EQ(nullptr, missingStart.item);
  ItemHolder badStart("{\"startDate\":\"2026-13-45x\"}");
  EXPECT_EQ(-2, badStart.result);
  ItemHolder bare("{\"startDate\":\"2026-06-15 10:11:12\",\"uuid\":\"nope\",\"repeat\":{\"type\":\"month\"}}");
  ASSERT_NE(nullptr, bare.item);
  EXPECT_EQ(1, bare.result);
  EXPECT_EQ(1, bare.item->changed);
  EXPECT_EQ(1, bare.item->error);
  EXPECT_STREQ("No title", bare.item->title.data);
  EXPECT_STREQ("00:00:00", bare.item->startDate.localTime);
  EXPECT_EQ(0, uuid_IsEmpty(&bare.item->uuid));
  json_t* none = wScheduleV2Item_GetEvents(bare.item, "2026-06-15", "2026-06-16", 0);
  ASSERT_NE(nullptr, none);
  EXPECT_EQ(0u, json_array_size(none));
  json_decref(none);
  EXPECT_EQ(nullptr, wScheduleV2Item_GetEvents(bare.item, "bad", "2026-06-16", 0));
  struct {
    const char* text;
    int result, month, day;
  } md[] = {{"jun,1", 0, 6, 1}, {"okt,31", 0, 10, 31}, {"oct,1", -1, 0, 0}, {"jun1", -1, 0, 0}, {"jun,", -1, 0, 0}};
  for (auto& c : md) {
    uint8_t m = 0, d = 0;
    EXPECT_EQ(c.result, wScheduleV2Item_ParseMonthDay(c.text, &m, &d)) << c.text;
    if (c.result == 0) {
      EXPECT_EQ(c.month, m);
      EXPECT_EQ(c.day, d);
    }
  }
  EXPECT_EQ(7, wScheduleV2Item_DaysGetIntFromStr("all"));
  EXPECT_EQ(-1, wScheduleV2Item_DaysGetIntFromStr("Mon"));
}

TEST(wScheduleV2Item, WorkLogsTransitionsAndListsOccurrences) {
  ScopedTimeZone tz("Europe/Stockholm");
  TempDir dir;
  ASSERT_EQ(0, mkdir("Schedules", 0755));
  wScheduleV2 schedule;
  memset(&schedule, 0, sizeof(schedule));
  uuid_Parse(&schedule.uuid, "4d2a3cb9-0000-4000-8000-000000000001");
  ItemHolder h(WeekItem(Slot("08:00:00", "09:00:00") + "," + Slot("09:00:00", "10:00:00") + "," +
                        Slot("11:00:00", "12:00:00")),
               &schedule);
  ASSERT_NE(nullptr, h.item);
  uint64_t t0 = (uint64_t)Local("2026-06-15 07:59:59");
  uint64_t mono = 1000;
  struct {
    int64_t dt;
    int state;
  } steps[] = {{0, 1}, {1, 2}, {3601, 2}, {7201, 1}, {10801, 2}, {14401, 1}};
  for (auto& s : steps) {
    wScheduleV2Item_Work(h.item, t0 + s.dt, mono);
    EXPECT_EQ(s.state, h.item->state) << s.dt;
    mono += 1000;
  }
  wScheduleV2Item_Work(h.item, t0 + 99999, mono - 1);  // not due: nothing happens
  EXPECT_EQ(1, h.item->state);
  std::string events = ovextest::ReadFile(dir / "Schedules/4d2a3cb9-0000-4000-8000-000000000001.events");
  std::string id = h.item->uuid.text;
  // 08-09 then 09-10 without a gap logs nothing in between.
  std::string expected[] = {"itemActivated", "itemUnactivated", "itemActivated", "itemUnactivated"};
  size_t at = 0;
  int lines = 0;
  for (const std::string& name : expected) {
    size_t p = events.find("," + name + "," + id + "\r\n", at);
    ASSERT_NE(std::string::npos, p) << events;
    at = p + 1;
    lines++;
  }
  size_t count = 0;
  for (char c : events) count += c == '\n';
  EXPECT_EQ((size_t)lines, count);
  EXPECT_EQ(0u, events.rfind("1,", 0));

  json_t* list = wScheduleV2Item_GetEvents(h.item, "2026-06-15 08:30:00", "2026-06-16 09:00:00", 0);
  ASSERT_NE(nullptr, list);
  char* text = json_dumps(list, JSON_COMPACT);
  EXPECT_STREQ(
      "[{\"start\":\"2026-06-15 08:00:00\",\"end\":\"2026-06-15 09:00:00\"},"
      "{\"start\":\"2026-06-15 09:00:00\",\"end\":\"2026-06-15 10:00:00\"},"
      "{\"start\":\"2026-06-15 11:00:00\",\"end\":\"2026-06-15 12:00:00\"},"
      "{\"start\":\"2026-06-16 08:00:00\",\"end\":\"2026-06-16 09:00:00\"}]",
      text);
  JSON_FreeText(text);
  json_decref(list);
  list = wScheduleV2Item_GetEvents(h.item, "2026-06-15 08:30:00", "2027-06-16 09:00:00", 2);
  EXPECT_EQ(2u, json_array_size(list));
  json_decref(list);
}

// A week item over a year, under two zones, against dateutil's weekly rule on
// naive wall times mapped to instants with zoneinfo.
TEST(wScheduleV2Item, YearOfOccurrencesMatchesDateutil) {
  const char* script =
      "import sys\n"
      "from datetime import datetime\n"
      "from zoneinfo import ZoneInfo\n"
      "from dateutil.rrule import rrule, WEEKLY, MO, WE, SA\n"
      "z = ZoneInfo(sys.argv[1])\n"
      "out = []\n"
      "for h, m, eh, em in ((6, 30, 7, 15), (18, 0, 20, 0)):\n"
      "  for s in rrule(WEEKLY, byweekday=(MO, WE, SA), byhour=h, byminute=m, bysecond=0,\n"
      "                 dtstart=datetime(2026, 1, 1), until=datetime(2026, 12, 31, 23, 59)):\n"
      "    e = s.replace(hour=eh, minute=em)\n"
      "    out.append('%s %s %d' % (s.strftime('%Y-%m-%d %H:%M:%S'), e.strftime('%Y-%m-%d %H:%M:%S'),\n"
      "                             int(s.replace(tzinfo=z).timestamp())))\n"
      "print('\\n'.join(sorted(out)))\n";
  for (const char* zone : {"Europe/Stockholm", "America/New_York"}) {
    ovextest::ProcessResult py = ovextest::RunProcess({"/usr/bin/python3", "-c", script, zone});
    ASSERT_EQ(0, py.status) << py.out;
    ScopedTimeZone tz(zone);
    std::string json =
        "{\"startDate\":\"2026-01-01\",\"endDate\":\"2027-01-01\",\"repeat\":{\"type\":\"week\",\"days\":[\"mon\","
        "\"wed\",\"sat\"],\"time\":[" +
        Slot("18:00:00", "20:00:00") + "," + Slot("06:30:00", "07:15:00") + "]}}";
    ItemHolder h(json);
    ASSERT_NE(nullptr, h.item);
    std::string mine;
    uint64_t c = (uint64_t)Local("2026-01-01");
    int guard = 0;
    for (;;) {  // the search itself, occurrence after occurrence
      wScheduleV2ItemOccurrence o;
      wScheduleV2Item_Process(h.item, c, &o);
      if (o.state == 3 || ++guard > 1000) break;
      mine += std::string(o.start.localText) + " " + o.end.localText + " " + std::to_string(o.start.epoch) + "\n";
      c = (uint64_t)o.end.epoch;
    }
    EXPECT_EQ(py.out, mine) << zone;
  }
}

// An exclude event is deleted once the wall clock has passed the occurrence it
// excluded (and, for a moved one, its moved end), never before.
TEST(wScheduleV2Item, SpentExcludeEventsAreDeleted) {
  ScopedTimeZone tz("Europe/Stockholm");
  std::string events =
      "{\"start\":\"2026-05-25 08:00:00\"},"  // before the wall clock's 2026-06-01: spent
      "{\"start\":\"2026-06-08 08:00:00\"},"  // ahead: kept
      "{\"start\":\"2026-05-26 08:00:00\",\"move\":\"2026-06-02 10:00:00\",\"end\":\"2026-06-02 11:00:00\"}";
  ItemHolder h(WeekItem(Slot("08:00:00", "09:00:00"), events));
  ASSERT_NE(nullptr, h.item);
  ASSERT_EQ(3, h.item->excludeEvents.count);
  h.item->changed = 0;  // read with a default (no month-day ranges)
  wScheduleV2ItemOccurrence o;
  wScheduleV2Item_Process(h.item, (uint64_t)Local("2026-05-20 09:30:00"), &o);
  EXPECT_STREQ("2026-05-21 08:00:00", o.start.localText);
  EXPECT_EQ(3, h.item->excludeEvents.count);  // the search stopped before reaching them
  EXPECT_EQ(0, h.item->changed);
  wScheduleV2Item_Process(h.item, (uint64_t)Local("2026-05-25 07:00:00"), &o);
  EXPECT_EQ(2, h.item->excludeEvents.count);  // the moved one waits for its end on 2 June
  EXPECT_EQ(1, h.item->changed);
  EXPECT_STREQ("2026-05-27 08:00:00", o.start.localText);
}
