// The week-schedule and device-calendar blocks: two AdvancedSchedule blocks on
// one schedule, its outputs through a day; BOSSchedule's heat cases from a
// committed calendar, a booking across a DST change against python3 zoneinfo,
// the legacy constants, the retry of a calendar that cannot be opened.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "../../../DeviceCalendar/DeviceCalendarTestUtil.h"
#include "ProcessRun.h"
#include "ScheduleBlocksTest.h"

using namespace scheduletest;

namespace {

constexpr const char* kSchedule = "5c1d2e3f-4a5b-4c6d-8e7f-001122334455";

// One item, every day 08:00 to 08:30 local, value 21, on the named outputs.
std::string ItemData(const std::string& outputs) {
  return std::string("{\"uuid\":\"aaaaaaaa-0000-4000-8000-0000000000a1\",\"title\":\"Morning\",") +
         "\"startDate\":\"2026-06-01\",\"outputs\":" + outputs + ",\"value\":{\"enabled\":true,\"value\":21}," +
         "\"repeat\":{\"type\":\"week\",\"days\":[\"all\"],\"time\":[{\"start\":\"08:00:00\",\"end\":\"08:30:00\"}]}}";
}

class AdvancedScheduleTest : public ScheduleBlocksTest {
 protected:
  StateMachineTask task_{};
  uint64_t mono_ = 1000;
  void Evaluate() {  // one evaluation of every schedule
    task_.owner = g_wSchedulesV2;
    wSchedulesV2_Work(&task_, mono_ += 1000);
  }
};

TEST_F(AdvancedScheduleTest, TwoBlocksOnOneScheduleTheSecondFailsAndTheFirstKeepsIt) {
  g_WallMs = 1781503140000ull;  // 2026-06-15 07:59:00 local
  BlockRig first(this, 801, std::string(R"({"UUID":")") + kSchedule + R"(","Name":"Heat","Output3":"Fan","Output5":"Heat"})",
                 {{"BOOL", "Disabled"}});
  first.Step(1, 0);  // creates the component
  ASSERT_NE(g_wSchedulesV2, nullptr);
  EXPECT_EQ(first.OutDec("TimeToNext"), 0);  // outputs follow from the tick after the open
  first.Step(2, 1);
  wScheduleV2* s = nullptr;
  ASSERT_EQ(wSchedulesV2_GetSchedule(g_wSchedulesV2, kSchedule, &s), 0);
  EXPECT_STREQ(s->name, "Test/Heat");
  EXPECT_STREQ(s->outputs[4].name, "Heat");
  // The item lists "Heat" (Output5) before "Fan" (Output3): the first match in the item's order.
  json_t* data = json_loads(ItemData(R"(["Heat","Fan"])").c_str(), 0, nullptr);
  wScheduleV2Item* item = nullptr;
  ASSERT_EQ(wScheduleV2_CreateItem(s, data, &item, 0), 0);  // appended
  json_decref(data);
  Evaluate();
  Evaluate();
  first.Step(3, 2);
  EXPECT_EQ(first.OutBool("Active"), 1);
  EXPECT_EQ(first.OutDec("TimeToNext"), 60);
  EXPECT_EQ(first.OutDec("TimeToEnd"), 1860);
  EXPECT_EQ(first.OutDec("NextStart"), 1781503200.0);
  EXPECT_EQ(first.OutDec("NextEnd"), 1781505000.0);
  EXPECT_EQ(first.OutText("NextTitle"), "Morning");
  EXPECT_EQ(first.OutDec("NextOutput"), 5);
  EXPECT_EQ(first.OutDec("Value"), 21);
  EXPECT_EQ(first.OutBool("Output5"), 0);

  // A second block with the same "UUID" gets the open schedule (result 1) and fails for good.
  BlockRig second(this, 801, std::string(R"({"UUID":")") + kSchedule + R"(","Name":""})", {});
  g_Errors.clear();
  second.Step(3, 2);
  second.Step(4, 3);
  ASSERT_EQ(g_Errors.size(), 1u);
  EXPECT_EQ(g_Errors[0], "Failed to initialize new wSchedulesV2! Errorcode: 1");
  EXPECT_EQ(second.OutDec("NextOutput"), 0);
  second.Dispose();  // it held nothing: the schedule stays the first block's
  ASSERT_EQ(wSchedulesV2_GetSchedule(g_wSchedulesV2, kSchedule, &s), 0);
  EXPECT_EQ(s->holders, 1u);

  g_WallMs += 60 * 1000;  // 08:00: the item runs
  Evaluate();
  first.Step(5, 4);
  EXPECT_EQ(first.OutBool("Output5"), 1);
  EXPECT_EQ(first.OutBool("Output3"), 1);  // the item drives both its outputs
  EXPECT_EQ(first.OutBool("Output1"), 0);
  EXPECT_EQ(first.OutDec("TimeToNext"), 0);
  // Disabled: the schedule reports no item, the outputs go off.
  first.Bool("Disabled", 1);
  first.Step(6, 5);
  Evaluate();
  first.Step(7, 6);
  EXPECT_EQ(first.OutBool("Active"), 0);
  EXPECT_EQ(first.OutDec("TimeToNext"), -1);
  EXPECT_EQ(first.OutDec("NextStart"), -1);
  EXPECT_EQ(first.OutText("NextTitle"), "");
  EXPECT_EQ(first.OutBool("Output5"), 0);
  first.Dispose();
  EXPECT_EQ(wSchedulesV2_GetSchedule(g_wSchedulesV2, kSchedule, nullptr), 1);
  // An empty "Name" on a new schedule: the program's full name alone.
  const char* other = "5c1d2e3f-4a5b-4c6d-8e7f-001122334466";
  BlockRig third(this, 801, std::string(R"({"UUID":")") + other + R"(","Name":""})", {});
  third.Step(8, 7);
  ASSERT_EQ(wSchedulesV2_GetSchedule(g_wSchedulesV2, other, &s), 0);
  EXPECT_STREQ(s->name, "Test");
}

class BOSScheduleTest : public ScheduleBlocksTest {
 protected:
  void SetUp() override {
    ScheduleBlocksTest::SetUp();
    StartCalendars();
  }
  static std::string Event(const std::string& uid, const std::string& start, const std::string& end, int heat,
                           const std::string& title) {
    return caltest::Ics(uid, start, "DTEND:" + end + "\r\nX-OVEX-HEAT:" + std::to_string(heat) + "\r\nSUMMARY:" + title + "\r\n");
  }
  // Commits the events into the block's calendar, opened by its first tick.
  static void Commit(const std::string& id, const std::vector<std::pair<std::string, std::string>>& files) {
    DeviceCalendar* cal = DeviceCalendarService_Find(id.c_str());
    ASSERT_NE(cal, nullptr);
    caltest::Tx tx;
    for (const auto& f : files) tx.put(f.first, f.second);
    static int serial = 0;
    ASSERT_EQ(tx.commit(cal, ("t" + std::to_string(serial++)).c_str()), 0);
  }
};

const std::vector<BlockRig::Port> kSetpoints = {
    {"BOOL", "Disabled"}, {"DEC", "SetpUnbooked"}, {"DEC", "SetpBooked"}, {"DEC", "SetpClean"}, {"DEC", "SetpMax"}};

TEST_F(BOSScheduleTest, HeatCodesFromACommittedCalendar) {
  struct Ev {
    const char* start;
    const char* end;
    int heat;
    const char* title;
  };
  struct Row {
    const char* what;
    std::vector<Ev> events;
    double value;
    const char* title;
    int active, protection;
    double ttnb, ttend;
  } rows[] = {
      {"20 and 22 capped at 21: the higher wins", {{"100000", "110000", 20, "A"}, {"100000", "113000", 22, "B"}}, 21, "B", 1, 1, 0, 3600},
      {"22 and 23 both capped: the earlier wins", {{"100000", "110000", 22, "A"}, {"100000", "110000", 23, "B"}}, 21, "A", 1, 1, 0, 1800},
      {"booked", {{"100000", "110000", 0, "Meeting"}}, 20, "Meeting", 1, 1, 0, 1800},
      {"unbooked clears the protection", {{"100000", "110000", -1, "Free"}}, 16, "Free", 1, 0, 0, 1800},
      {"cleaning", {{"100000", "110000", -3, "Clean"}}, 18, "Clean", 1, 1, 0, 1800},
      {"a code below -3 counts as booked", {{"100000", "110000", -5, "Odd"}}, 20, "Odd", 1, 1, 0, 1800},
      {"next occupancy", {{"120000", "130000", 19, "Later"}}, 19, "Later", 0, 1, 5400, 9000},
      {"nothing booked", {}, 16, "", 0, 1, -1, -1},
  };
  unsigned n = 200;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    BlockRig rig(this, 802, "{}", kSetpoints, Uuid(n++));
    rig.Dec("SetpUnbooked", 16);
    rig.Dec("SetpBooked", 20);
    rig.Dec("SetpClean", 18);
    rig.Dec("SetpMax", 21);
    rig.Step(1, 0);
    std::vector<std::pair<std::string, std::string>> files;
    int k = 0;
    for (const Ev& e : row.events) {
      const std::string uid = "e" + std::to_string(k++);
      files.push_back({uid + ".ics", Event(uid, std::string("20240115T") + e.start + "Z",
                                           std::string("20240115T") + e.end + "Z", e.heat, e.title)});
    }
    if (!files.empty()) Commit(rig.block()->id.text, files);
    rig.Step(2, 1);
    EXPECT_EQ(rig.OutDec("Value"), row.value);
    EXPECT_EQ(rig.OutText("Title"), row.title);
    EXPECT_EQ(rig.OutBool("Active"), row.active);
    EXPECT_EQ(rig.OutBool("Protection"), row.protection);
    EXPECT_EQ(rig.OutDec("TTNB"), row.ttnb);
    EXPECT_EQ(rig.OutDec("TTEND"), row.ttend);
    EXPECT_EQ(rig.OutBool("Online"), 1);  // no booking connection: online
    if (!row.events.empty()) {
      // Disabled, and a wall clock that is not set, show no occupancy.
      rig.Bool("Disabled", 1);
      rig.Step(3, 2);
      EXPECT_EQ(rig.OutDec("Value"), 16);
      EXPECT_EQ(rig.OutDec("TTNB"), -1);
      rig.Bool("Disabled", 0);
      g_SystemTimeMS_IsSet = 0;
      rig.Step(4, 3);
      EXPECT_EQ(rig.OutBool("Active"), 0);
      EXPECT_EQ(rig.OutText("Title"), "");
      EXPECT_EQ(rig.OutBool("Online"), 0);
      g_SystemTimeMS_IsSet = 1;
    }
    rig.Dispose();
    EXPECT_EQ(DeviceCalendarService_Find(Uuid(n - 1).c_str()), nullptr);  // closed at dispose
  }
}

TEST_F(BOSScheduleTest, ABookingAcrossTheSpringChangeAndALongTitle) {
  // python3 zoneinfo: the instants of 2024-03-30 20:00 and 2024-03-31 08:00 in Stockholm.
  ovextest::ProcessResult r = ovextest::RunProcess(
      {"/usr/bin/python3", "-c",
       "from datetime import datetime\nfrom zoneinfo import ZoneInfo\nz=ZoneInfo('Europe/Stockholm')\n"
       "print(int(datetime(2024,3,30,20,0,tzinfo=z).timestamp()), int(datetime(2024,3,31,8,0,tzinfo=z).timestamp()))"});
  ASSERT_EQ(r.status, 0);
  long long now = 0, start = 0;
  ASSERT_EQ(sscanf(r.out.c_str(), "%lld %lld", &now, &start), 2);
  ASSERT_EQ(start - now, 11 * 3600);  // one hour is skipped
  g_WallMs = (uint64_t)now * 1000;
  BlockRig rig(this, 802, R"({"Name":"Hall"})", kSetpoints, Uuid(300));
  rig.Dec("SetpMax", 21);
  rig.Step(1, 0);
  // The event in local wall time, with a title of 127 ASCII bytes and a two-byte character across byte 128.
  const std::string title = std::string(127, 't') + "\xc3\xa5" + "end";
  Commit(Uuid(300), {{"dst.ics", caltest::Ics("dst", "20240331T080000", "DTEND:20240331T090000\r\nX-OVEX-HEAT:22\r\nSUMMARY:" + title + "\r\n")}});
  rig.Step(2, 1);
  EXPECT_EQ(rig.OutDec("TTNB"), (double)(start - now));
  EXPECT_EQ(rig.OutDec("TTEND"), (double)(start - now + 3600));
  EXPECT_EQ(rig.OutDec("Value"), 21);
  EXPECT_EQ(rig.OutText("Title"), std::string(127, 't'));
}

int32_t g_Days = 0;
int g_Migrations = 0;
int MigrateHook(DeviceCalendar*, const char*, const char*, int32_t days) {
  g_Days = days;
  g_Migrations++;
  return -7;
}

TEST_F(BOSScheduleTest, LegacyConstantsGoToTheBookingSideOncePerHeldCalendar) {
  struct Row {
    const char* daysAhead;
    int32_t days;
  } rows[] = {{"0.4", 1}, {"1000", 365}, {"2.5", 3}, {"\"many\"", 7}, {"-3", 1}};
  unsigned n = 400;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.daysAhead);
    g_Migrations = 0;
    g_DeviceCalendar_MigrateHook = nullptr;
    BlockRig rig(this, 802, std::string(R"({"Customer":"C1","Resources":"R1","DaysAhead":)") + row.daysAhead + "}", {},
                 Uuid(n++));
    g_Lines.clear();
    rig.Step(1, 0);  // no booking service: -3
    EXPECT_TRUE(Logged(Uuid(n - 1) + ": Customer/Resources are set but no BAS connection can be made from them yet"));
    rig.Dispose();
    g_DeviceCalendar_MigrateHook = MigrateHook;
    BlockRig again(this, 802, std::string(R"({"Customer":"C1","Resources":"R1","DaysAhead":)") + row.daysAhead + "}", {},
                   Uuid(n - 1));
    again.Step(1, 0);
    again.Step(2, 1);
    EXPECT_EQ(g_Migrations, 1);
    EXPECT_EQ(g_Days, row.days);
    EXPECT_TRUE(Logged(Uuid(n - 1) + ": the BAS connection could not be made from Customer/Resources (-7)"));
  }
}

TEST_F(BOSScheduleTest, ACalendarThatCannotBeOpenedIsRetriedEverySixtySeconds) {
  // A file where the calendar's folder belongs makes the open fail.
  mkdir("calendars", 0755);
  const std::string id = Uuid(500);
  ovextest::WriteFile("calendars/" + id, "x");
  BlockRig rig(this, 802, "{}", kSetpoints, id);
  rig.Dec("SetpUnbooked", 15);
  rig.Step(10, 0);
  EXPECT_EQ(CountLogged("DeviceCalendarService_Open(" + id + "): "), 1);
  EXPECT_TRUE(Logged(", retry in 60 s"));
  EXPECT_EQ(rig.OutDec("Value"), 15);
  rig.Step(69, 1);
  rig.Step(70, 2);  // the second failure of the streak is not logged
  EXPECT_EQ(CountLogged("DeviceCalendarService_Open(" + id + "): "), 1);
  ASSERT_EQ(remove(("calendars/" + id).c_str()), 0);
  rig.Step(129, 3);
  EXPECT_EQ(DeviceCalendarService_Find(id.c_str()), nullptr);
  rig.Step(130, 4);
  EXPECT_NE(DeviceCalendarService_Find(id.c_str()), nullptr);
  // A block whose uuid did not parse holds no calendar.
  BlockRig nil(this, 802, "{}", {}, "no uuid");
  nil.Step(1, 0);
  EXPECT_EQ(g_DeviceCalendar->openCount, 1u);
  EXPECT_EQ(nil.OutBool("Protection"), 1);
  EXPECT_EQ(nil.OutDec("TTNB"), -1);
}

}  // namespace
