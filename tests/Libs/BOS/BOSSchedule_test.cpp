// Legacy booking folders migrated into calendars at the start of the booking
// connection (upper-case names, an empty customer, a connected calendar, 513
// cached bookings), and a block's old constants through the migrate hook.
#include "BOS/BOSSchedule.h"

#include <gtest/gtest.h>

#include <string>

#include "BOS/BOSService.h"
#include "DeviceCalendar/DeviceCalendarService.h"
#include "DeviceCalendar/DeviceCalendarState.h"
#include "Folder.h"
#include "LogCapture.h"
#include "Services/Services.h"
#include "StateMachineWorker.h"
#include "TestSupport.h"

namespace {

const char* const kCustomer = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const char* const kRoom = "1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633b";

void Legacy(const std::string& folder, const std::string& customer, int bookings) {
  ASSERT_EQ(Folder_CreateRecursive(("bos/" + folder).c_str()), 0);
  ovextest::WriteFile("bos/" + folder + "/schedule.json",
                      R"({"version":1,"id":" )" + folder + R"( ","customer":")" + customer + R"(","resources":[")" +
                          kRoom + R"("],"daysAhead":3})");
  ovextest::WriteFile("bos/" + folder + "/customer.json",
                      std::string(R"({"version":1,"fetched":1000,"customer":{"id":")") + kCustomer +
                          R"(","name":"Acme"},"resources":[{"id":")" + kRoom + R"(","name":"Hall"}]})");
  std::string list;
  for (int i = bookings; i >= 1; i--) {
    char b[256];
    snprintf(b, sizeof b, R"(%s{"id":"00000000-0000-4000-8000-%012d","resource":"%s","start":%d,"end":%d,"heat":21})",
             list.empty() ? "" : ",", i, kRoom, 1000000 + i * 1000, 1000000 + i * 1000 + 500);
    list += b;
  }
  ovextest::WriteFile("bos/" + folder + "/bookings.json",
                      R"({"version":1,"synced":5000,"from":0,"to":2000000,"list":[)" + list + "]}");
}

struct BOSScheduleTest : ::testing::Test {
  ovextest::TempDir dir;
  void SetUp() override {
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    ASSERT_EQ(Services_InitializeGlobal(), 0);
    ASSERT_EQ(DeviceCalendarService_Initialize(), 0);
  }
  void TearDown() override {
    BOSService_Dispose();
    DeviceCalendarService_Dispose();
    Services_DisposeGlobal();
    StateMachineWorker_Dispose();
  }
};

TEST_F(BOSScheduleTest, LegacyFoldersMigrateOnce) {
  ovextest::LogCapture log;
  const std::string upper = "AB0E28BA-2FA1-4D3B-A3F5-EF19B5A7633B", lower = "ab0e28ba-2fa1-4d3b-a3f5-ef19b5a7633b";
  const std::string empty = "cd0e28ba-2fa1-4d3b-a3f5-ef19b5a7633b", connected = "ef0e28ba-2fa1-4d3b-a3f5-ef19b5a7633b";
  Legacy(upper, kCustomer, 513);
  Legacy(empty, "", 1);
  Legacy(connected, kCustomer, 1);
  DeviceCalendar* cal = nullptr;
  ASSERT_EQ(DeviceCalendarService_Open(connected.c_str(), nullptr, &cal), 0);
  DeviceCalendar_BasConnection c;
  memset(&c, 0, sizeof c);
  strcpy(c.provider, "p9");
  strcpy(c.customer, kCustomer);
  strcpy(c.resources[0], kRoom);
  c.resourceCount = 1;
  c.daysAhead = 2;
  ASSERT_EQ(DeviceCalendar_SetBas(cal, &c), 0);
  ASSERT_EQ(BOSService_Initialize(), 0);
  EXPECT_TRUE(log.has("1 BOS schedules migrated to device calendars"));
  EXPECT_TRUE(log.has(upper + ": booking cap 512 reached: 1 stored bookings with the latest starts dropped"));
  EXPECT_TRUE(log.has("bos/" + upper + " migrated to calendars/" + lower +
                      ": provider \"default\", 1 resources, 512 cached bookings as bas-*.ics; bos/ is kept"));
  ASSERT_EQ(DeviceCalendar_GetBas(cal, &c), 0);
  EXPECT_STREQ(c.provider, "p9");  // the connected calendar kept its connection
  DeviceCalendar* migrated = nullptr;
  ASSERT_EQ(DeviceCalendar_Open(lower.c_str(), nullptr, 0, &migrated), 0);
  ASSERT_EQ(DeviceCalendar_GetBas(migrated, &c), 0);
  EXPECT_STREQ(c.provider, "default");
  EXPECT_EQ(c.daysAhead, 3);
  EXPECT_EQ(migrated->indexCount, 512u);
  EXPECT_EQ(migrated->synced, 5000u);
  EXPECT_STREQ(migrated->name, "Acme \xe2\x80\x93 Hall");
  DeviceCalendar_Dispose(migrated);
  EXPECT_FALSE(ovextest::FileExists("calendars/" + empty + "/calendar.json"));
  EXPECT_TRUE(ovextest::FileExists("bos/" + upper + "/bookings.json"));  // nothing deleted
  // A second start migrates nothing.
  BOSService_Dispose();
  ovextest::LogCapture again;
  ASSERT_EQ(BOSService_Initialize(), 0);
  EXPECT_FALSE(again.has("migrated to device calendars"));
}

TEST_F(BOSScheduleTest, BlockConstantsAndResourcesText) {
  ovextest::LogCapture log;
  char out[DEVICECALENDAR_MAX_RESOURCES][37];
  const std::string a = kRoom, b = "2c5f39cb-3fb2-4e4c-b4f6-f02ac6b8744c";
  std::string upperA = a;
  for (char& ch : upperA) ch = (char)toupper(ch);
  EXPECT_EQ(BOSSchedule_ParseResources((a + ", " + b).c_str(), out), 2u);
  EXPECT_EQ(BOSSchedule_ParseResources((a + ";" + upperA + "\tnope").c_str(), out), 1u);
  EXPECT_TRUE(log.has("Resources: 2 invalid or duplicate entries skipped"));
  ASSERT_EQ(BOSService_Initialize(), 0);
  ASSERT_EQ(g_DeviceCalendar_MigrateHook, BOSService_MigrateBlock);
  struct Case {
    const char* id;
    std::string customer, resources;
    int32_t days;
    int rc;
    int32_t stored;
  };
  const Case cases[] = {
      {"00000000-0000-4000-8000-0000000000a1", std::string(" ") + kCustomer + "\t", a, 0, 0, 1},
      {"00000000-0000-4000-8000-0000000000a2", kCustomer, a + " " + b, 400, 0, 365},
      {"00000000-0000-4000-8000-0000000000a3", "x", a, 5, -1, 0},
      {"00000000-0000-4000-8000-0000000000a4", kCustomer, "nope", 5, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    DeviceCalendar* cal = nullptr;
    ASSERT_EQ(DeviceCalendarService_Open(c.id, nullptr, &cal), 0);
    EXPECT_EQ(DeviceCalendar_MigrateBlockConstants(cal, c.customer.c_str(), c.resources.c_str(), c.days), c.rc);
    DeviceCalendar_BasConnection got;
    EXPECT_EQ(DeviceCalendar_GetBas(cal, &got) == 0, c.rc == 0);
    if (c.rc == 0) {
      EXPECT_EQ(got.daysAhead, c.stored);
      EXPECT_STREQ(got.provider, "default");
      // Once only: a migrated calendar is left alone.
      EXPECT_EQ(DeviceCalendar_MigrateBlockConstants(cal, kCustomer, b.c_str(), 9), 0);
    }
  }
  EXPECT_TRUE(log.has("nothing connected"));
}

}  // namespace
