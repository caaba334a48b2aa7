// Calendars and booking systems end to end through the controller's own start
// and stop (OvexController_Init and OvexController_Dispose in this process), its
// router an ovex-cloud on loopback, ovex-owner (started by pid) as the seeded
// owner and the booking-system stand-in of tools/webapi over HTTPS. A legacy
// booking folder is migrated at start; the owner configures a provider and
// connects a calendar opened as a logic block opens it; the bookings arrive as
// files and as the control state; a changed list and "sync" give a new revision.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "BOS/BOSService.h"
#include "ControllerOnCloud.h"
#include "DeviceCalendar/DeviceCalendarService.h"
#include "DeviceCalendar/DeviceCalendarState.h"
#include "Folder.h"
#include "LogCapture.h"
#include "OLog/OLog.h"
#include "OvexController.h"
#include "OvexCore.h"
#include "TestSupport.h"
#include "WebApiTest.h"
#include "portability.h"
#include "wCom/IP/TLSClient.h"

namespace {

constexpr const char* kCal = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kLegacy = "ab0e28ba-2fa1-4d3b-a3f5-ef19b5a7633b";
constexpr const char* kClientID = "6f9619ff-8b86-4011-b42d-00c04fc964ff";
constexpr const char* kKey = "3d1e2f4a-5b6c-4d7e-8f90-a1b2c3d4e5f6";
constexpr const char* kCustomer = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kRoom = "1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633b";
constexpr const char* kCalendarChannel = "UUID(4d6c7a93-155a-44b1-8d63-6881381473a6)";
constexpr const char* kBOSChannel = "UUID(5aee4368-c611-410b-abf4-4422939b5c0c)";

struct Booking {
  int n;
  int64_t start, end;  // seconds from now
  int heat;
  const char* title;
};

std::string Scenario(const std::vector<Booking>& bookings) {
  const long long now = (long long)(SystemTimeMS(nullptr) / 1000);
  std::string list;
  for (const Booking& b : bookings) {
    char text[512];
    snprintf(text, sizeof text,
             R"(%s{"id":"00000000-0000-4000-8000-%012d","resource":"%s","start":%lld,"end":%lld,"heat":%d,"title":"%s"})",
             list.empty() ? "" : ",", b.n, kRoom, now + b.start, now + b.end, b.heat, b.title);
    list += text;
  }
  return std::string(R"({"bos":{"clientID":")") + kClientID + R"(","clientKey":")" + kKey +
         R"(","customers":[{"id":")" + kCustomer + R"(","name":"Acme","resources":[{"id":")" + kRoom +
         R"(","name":"Room A"}]}],"bookings":[)" + list + "]}}";
}

// A folder of the old booking-schedule block, as a device of the previous release left it.
void LegacyFolder() {
  const std::string folder = std::string("bos/") + kLegacy;
  ASSERT_EQ(Folder_CreateRecursive(folder.c_str()), 0);
  ovextest::WriteFile(folder + "/schedule.json", std::string(R"({"version":1,"id":")") + kLegacy +
                                                     R"(","customer":")" + kCustomer + R"(","resources":[")" + kRoom +
                                                     R"("],"daysAhead":3})");
  ovextest::WriteFile(folder + "/customer.json", std::string(R"({"version":1,"fetched":1000,"customer":{"id":")") +
                                                     kCustomer + R"(","name":"Acme"},"resources":[{"id":")" + kRoom +
                                                     R"(","name":"Hall"}]})");
  ovextest::WriteFile(folder + "/bookings.json",
                      std::string(R"({"version":1,"synced":5000,"from":0,"to":2000000,"list":[{"id":)") +
                          R"("00000000-0000-4000-8000-000000000001","resource":")" + kRoom +
                          R"(","start":1000000,"end":1000500,"heat":21}]})");
}

class BookingsCloud : public ControllerOnCloud {
 protected:
  BookingsCloud() : ControllerOnCloud(0x44) {}
  std::string InitialScenario() override { return Scenario({}); }
  void BeforeStart() override { LegacyFolder(); }  // in the data folder, migrated at the start

  ovextest::LogCapture log_;  // from before the start: the migration logs there
};

TEST_F(BookingsCloud, ConnectSyncStateResyncAndAStranger) {
  // The legacy folder became a calendar at start, once, and stays.
  EXPECT_TRUE(log_.has("1 BOS schedules migrated to device calendars"));
  EXPECT_TRUE(ovextest::FileExists(folder_.data(std::string("calendars/") + kLegacy + "/calendar.json")));
  EXPECT_TRUE(ovextest::FileExists(folder_.data(std::string("bos/") + kLegacy + "/bookings.json")));

  api_.WriteScenario(Scenario({{1, -600, 3600, 21, "Board"}, {2, 7200, 9000, 19, "Review"}}));
  std::string out;
  ASSERT_EQ(Ask(std::string(R"({"method":"write_config","fetchFrom":"now-1h","providers":[{"id":"p1",)") +
                    R"("name":"Bookings","url":"https://)" + api_.Host() + R"(/bos","clientID":")" + kClientID +
                    R"(","clientKey":")" + kKey + R"("}]})",
                kBOSChannel, &out),
            0)
      << out;
  ASSERT_TRUE(BOSService_IsConfigured());

  // A calendar opened as the booking-schedule block opens it, connected by the owner.
  DeviceCalendar* cal = nullptr;
  ASSERT_EQ(DeviceCalendarService_Open(kCal, nullptr, &cal), 0);
  ASSERT_EQ(Ask(std::string(R"({"method":"connect","id":")") + kCal + R"(","provider":"p1","customer":")" +
                    kCustomer + R"(","resources":[")" + kRoom + R"("],"daysAhead":1})",
                kCalendarChannel, &out),
            0)
      << out;
  ASSERT_TRUE(Run([&] { return cal->lastStatus == 200 && cal->indexCount == 2; }, 30000))
      << cal->lastStatus << " " << (cal->lastStatusMessage ? cal->lastStatusMessage : "") << "\n" << api_.Output();
  EXPECT_STREQ(cal->name, "Acme \xe2\x80\x93 Room A");

  ASSERT_EQ(Ask(std::string(R"({"method":"files","id":")") + kCal + "\"}", kCalendarChannel, &out), 0) << out;
  EXPECT_NE(out.find("bas-00000000-0000-4000-8000-000000000001.ics"), std::string::npos) << out;
  EXPECT_NE(out.find("bas-00000000-0000-4000-8000-000000000002.ics"), std::string::npos) << out;

  DeviceCalendarState state;
  ASSERT_EQ(DeviceCalendar_GetState(cal, SystemTimeMS(nullptr), 1, nullptr, &state), 0);
  EXPECT_EQ(state.kind, DEVICECALENDARSTATE_CURRENT);
  ASSERT_GE(state.count, 1);
  EXPECT_EQ(state.occurrences[0].heat, 21);
  EXPECT_STREQ(state.occurrences[0].title, "Board");
  EXPECT_EQ(state.online, 1);

  // The booking system's list changes; "sync" gives a new revision that mirrors it.
  const uint64_t revision = cal->revision;
  api_.WriteScenario(Scenario({{1, -600, 3600, 23, "Board"}, {3, 10800, 12600, 20, "Lunch"}}));
  ASSERT_EQ(Ask(std::string(R"({"method":"sync","id":")") + kCal + "\"}", kCalendarChannel, &out), 0) << out;
  ASSERT_TRUE(Run([&] { return cal->revision != revision && !BOSService_IsBusy(); }, 30000)) << api_.Output();
  EXPECT_EQ(cal->lastStatus, 200);
  ASSERT_EQ(Ask(std::string(R"({"method":"files","id":")") + kCal + "\"}", kCalendarChannel, &out), 0) << out;
  EXPECT_NE(out.find("bas-00000000-0000-4000-8000-000000000001.ics"), std::string::npos) << out;
  EXPECT_EQ(out.find("bas-00000000-0000-4000-8000-000000000002.ics"), std::string::npos) << out;
  EXPECT_NE(out.find("bas-00000000-0000-4000-8000-000000000003.ics"), std::string::npos) << out;
  ASSERT_EQ(DeviceCalendar_GetState(cal, SystemTimeMS(nullptr), 1, nullptr, &state), 0);
  ASSERT_GE(state.count, 1);
  EXPECT_EQ(state.occurrences[0].heat, 23);

  // A signer who is no owner reaches neither service.
  EXPECT_EQ(Ask(std::string(R"({"method":"files","id":")") + kCal + "\"}", kCalendarChannel, &out, 61, 2), 3) << out;
  EXPECT_NE(out.find(R"({"code":-403})"), std::string::npos) << out;
  EXPECT_EQ(Ask(R"({"method":"sync"})", kBOSChannel, &out, 61, 2), 3) << out;
  EXPECT_NE(out.find(R"({"code":-403})"), std::string::npos) << out;

  // Every request reached the stand-in signed.
  std::vector<json_t*> requests = api_.Requests();
  EXPECT_GE(requests.size(), 3u);
  for (json_t* r : requests) {
    EXPECT_TRUE(json_is_true(json_object_get(r, "tokenOk")));
    json_decref(r);
  }
}

}  // namespace
