// The service "BOS" against the booking-system stand-in (tools/webapi): a
// connected calendar synced (names, bookings, status), the failure statuses
// and their retry times, a sync asked while one is in flight, status 299, the
// booking cap, names once a day, sixteen calendars in turn, plain http://, the
// old single-provider configuration converted, the client key masked.
#include "BOS/BOSService.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "DeviceCalendar/DeviceCalendarService.h"
#include "DeviceCalendar/DeviceCalendarState.h"
#include "LogCapture.h"
#include "OLog/OLog.h"
#include "Services/Services.h"
#include "StateMachineWorker.h"
#include "TestSupport.h"
#include "WebApiTest.h"
#include "portability.h"
#include "wCom/Communication/ComMessage.h"
#include "wCom/IP/TLSClient.h"

namespace {

const char* const kCal = "0f8fad5b-d9cb-469f-a165-70867728950e";
const char* const kClientID = "6f9619ff-8b86-4011-b42d-00c04fc964ff";
const char* const kKey = "3d1e2f4a-5b6c-4d7e-8f90-a1b2c3d4e5f6";
const char* const kCustomer = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const char* const kRoom = "1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633b";

uint64_t g_Mono = 1000000;
uint64_t Mono() { return g_Mono; }
const uint64_t kWall = 1704103200000ull;  // 2024-01-01 10:00 UTC
uint64_t g_Wall = kWall;
uint64_t Wall() { return g_Wall; }

std::string Scenario(const std::string& fault, const std::string& key = kKey) {
  char text[2048];
  snprintf(text, sizeof text,
           R"({"bos":{"clientID":"%s","clientKey":"%s","fault":"%s","customers":[{"id":"%s","name":"Acme",)"
           R"("resources":[{"id":"%s","name":"Room A"}]}],"bookings":[)"
           R"({"id":"00000000-0000-4000-8000-000000000001","resource":"%s","start":%llu,"end":%llu,"heat":21,"title":"Board"},)"
           R"({"id":"00000000-0000-4000-8000-000000000002","resource":"%s","start":%llu,"end":%llu,"heat":19}]}})",
           kClientID, key.c_str(), fault.c_str(), kCustomer, kRoom, kRoom, (unsigned long long)(kWall / 1000 - 600),
           (unsigned long long)(kWall / 1000 + 3600), kRoom, (unsigned long long)(kWall / 1000 + 7200),
           (unsigned long long)(kWall / 1000 + 9000));
  return text;
}

struct BOSServiceTest : ::testing::Test {
  ovextest::TempDir dir;
  webapitest::WebApi api;
  DeviceCalendar* cal = nullptr;
  void SetUp() override {
    PortabilityClockHooks hooks{Mono, Wall, nullptr};
    Portability_SetClockHooks(&hooks);
    g_Wall = kWall;
    uint64_t wall = kWall;
    SetSystemTimeMS(&wall);
    ASSERT_EQ(api.Start(dir.path(), Scenario("")), "");
    TLSClient_SetDefaultCABundle(api.CaBundle().c_str());
    OLog_Initialize();
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    ASSERT_EQ(Services_InitializeGlobal(), 0);
    ASSERT_EQ(DeviceCalendarService_Initialize(), 0);
    ASSERT_EQ(BOSService_Initialize(), 0);
    Configure(std::string(R"({"fetchFrom":"now-1h","providers":[{"id":"p1","name":"Bookings","url":"https://)") +
              api.Host() + R"(/bos","clientID":")" + kClientID + R"(","clientKey":")" + kKey + "\"}]}");
    ASSERT_EQ(DeviceCalendarService_Open(kCal, nullptr, &cal), 0);
    DeviceCalendar_BasConnection c;
    memset(&c, 0, sizeof c);
    strcpy(c.provider, "p1");
    strcpy(c.customer, kCustomer);
    strcpy(c.resources[0], kRoom);
    c.resourceCount = 1;
    c.daysAhead = 1;
    ASSERT_EQ(DeviceCalendar_SetBas(cal, &c), 0);
  }
  void TearDown() override {
    BOSService_Dispose();
    DeviceCalendarService_Dispose();
    Services_DisposeGlobal();
    StateMachineWorker_Dispose();
    TLSClient_SetDefaultCABundle(nullptr);
    OLog_Shutdown();
    api.Stop();
    Portability_SetClockHooks(nullptr);
  }
  void Configure(const std::string& text) {
    json_t* app = json_loads(text.c_str(), 0, nullptr);
    ASSERT_NE(app, nullptr);
    ASSERT_GE(Service_SetConfig(g_BOSService->service, app), 0);
  }
  // One tick, then the worker until the request in flight has ended.
  void Step() {
    BOSService_Tick(SystemTimeMS(nullptr), g_Mono);
    for (int i = 0; i < 200000 && g_BOSService->request; i++) {
      StateMachineWorker_Work(nullptr);
      usleep(100);
    }
    ASSERT_EQ(g_BOSService->request, nullptr);
  }
  void Sync() {
    Step();  // GetCustomerData (or GetResourceData when the names are fresh)
    if (g_BOSService->pending) Step();
  }
};

TEST_F(BOSServiceTest, SyncsNamesBookingsAndStatus) {
  Sync();
  EXPECT_EQ(cal->lastStatus, 200);
  EXPECT_EQ(cal->synced, kWall);
  EXPECT_STREQ(cal->name, "Acme \xe2\x80\x93 Room A");
  ASSERT_EQ(cal->indexCount, 2u);
  EXPECT_STREQ(cal->index[0].name, "bas-00000000-0000-4000-8000-000000000001.ics");
  DeviceCalendarState state;
  ASSERT_EQ(DeviceCalendar_GetState(cal, kWall, 1, nullptr, &state), 0);
  EXPECT_EQ(state.kind, DEVICECALENDARSTATE_CURRENT);
  ASSERT_GE(state.count, 1);
  EXPECT_EQ(state.occurrences[0].heat, 21);
  EXPECT_STREQ(state.occurrences[0].title, "Board");
  EXPECT_EQ(state.online, 1);
  EXPECT_EQ(DeviceCalendar_IsOnline(cal, kWall, 1), 1);
  const uint64_t revision = cal->revision;
  // Due again after pollInterval; names stay fresh, so only GetResourceData.
  Step();
  EXPECT_EQ(cal->revision, revision);  // not due yet: nothing started
  const uint64_t later = kWall + 300000;
  g_Wall = later;
  api.WriteScenario(Scenario(""));
  Step();
  EXPECT_EQ(g_BOSService->pending, nullptr);
  EXPECT_EQ(cal->synced, later);
  EXPECT_EQ(cal->revision, revision);  // the same bookings: no new revision
  std::vector<json_t*> requests = api.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_STREQ(json_string_value(json_object_get(requests[2], "bos")), "GetResourceData");
  EXPECT_TRUE(json_is_true(json_object_get(requests[2], "tokenOk")));
  for (json_t* r : requests) json_decref(r);
}

// Only daysAhead changed: due at once, the names kept; another customer drops them.
TEST_F(BOSServiceTest, ConnectionChangesAndTheNames) {
  Sync();
  BOSService_Link* link = g_BOSService->links[0];
  ASSERT_NE(link->customerName, nullptr);
  EXPECT_NE(link->due, 0u);
  DeviceCalendar_BasConnection c;
  ASSERT_EQ(DeviceCalendar_GetBas(cal, &c), 0);
  c.daysAhead = 2;
  ASSERT_EQ(DeviceCalendar_SetBas(cal, &c), 0);
  BOSService_Reconcile();
  EXPECT_EQ(link->due, 0u);
  EXPECT_STREQ(link->customerName, "Acme");
  EXPECT_NE(link->namesTime, 0u);
  link->due = 1;
  strcpy(c.customer, "00000000-0000-4000-8000-00000000c0de");
  ASSERT_EQ(DeviceCalendar_SetBas(cal, &c), 0);
  BOSService_Reconcile();
  EXPECT_EQ(link->due, 0u);
  EXPECT_EQ(link->customerName, nullptr);
  EXPECT_EQ(link->namesTime, 0u);
  EXPECT_EQ(cal->indexCount, 0u);  // another source: the booking files went
  // "status" and "sync" through the cloud interface.
  ComMessage m;
  ComMessage_Clear(&m);
  ComMessage_SetMethodString(&m, "status");
  json_t* reply = nullptr;
  ASSERT_EQ(BOSService_Received(nullptr, &m, nullptr, &reply, 0), 0);
  char* text = json_dumps(reply, JSON_COMPACT | JSON_SORT_KEYS);
  EXPECT_STREQ(text, R"({"busy":false,"calendars":1,"clockSet":true,"configured":true,"providers":1})");
  free(text);
  json_decref(reply);
  reply = nullptr;
  ComMessage_SetMethodString(&m, "sync");
  json_t* body = json_pack("{ss}", "id", "1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633b");
  EXPECT_EQ(BOSService_Received(nullptr, &m, body, &reply, 0), -2);
  json_decref(body);
  json_decref(reply);
}

TEST_F(BOSServiceTest, FailuresGiveTheirStatusAndRetry) {
  ovextest::LogCapture log;
  struct Case {
    const char* fault;
    const char* key;
    int32_t status;
    const char* message;
  };
  const Case cases[] = {
      {"http-500", kKey, 503, "status 503: booking system down"},
      {"", "00000000-0000-4000-8000-00000000dead", 401, "status 401: invalid token"},
      {"not-json", kKey, -2, "GetResourceData: invalid response (-2)"},
      {"oversize", kKey, -5, "GetCustomerData: response above 4194304 bytes"},  // the first step fails the sync
      {"bad-list", kKey, -3, "GetResourceData: invalid booking list (-2)"},
  };
  BOSService_Reconcile();
  ASSERT_EQ(g_BOSService->linkCount, 1u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    api.WriteScenario(Scenario(c.fault, c.key));
    g_BOSService->links[0]->due = 0;
    g_BOSService->links[0]->failures = 0;
    Sync();
    EXPECT_EQ(cal->lastStatus, c.status);
    EXPECT_STREQ(cal->lastStatusMessage, c.message);
    EXPECT_EQ(g_BOSService->links[0]->due, SystemTimeMS(nullptr) + 60000);  // the first retry within 60 s
  }
  // A silent peer: aborted one second after the request time-out.
  api.WriteScenario(Scenario("silent"));
  g_BOSService->links[0]->due = 0;
  BOSService_Tick(SystemTimeMS(nullptr), g_Mono);
  ASSERT_NE(g_BOSService->request, nullptr);
  // A sync asked meanwhile follows right after.
  EXPECT_EQ(BOSService_RequestSync(cal, 0), 1);
  g_Mono += 21001;
  BOSService_Tick(SystemTimeMS(nullptr), g_Mono);
  EXPECT_EQ(g_BOSService->request, nullptr);
  EXPECT_EQ(cal->lastStatus, -1);
  EXPECT_NE(std::string(cal->lastStatusMessage).find("request deadline"), std::string::npos);
  EXPECT_EQ(g_BOSService->links[0]->due, 0u);  // the asked sync
  EXPECT_TRUE(log.has("sync 0f8fad5b-d9cb-469f-a165-70867728950e failed (status 503: status 503: booking system down; 1 in a row), retry in 60 s"));
}

// Status 299 counts as success with a warning; 600 bookings keep the 512 earliest.
TEST_F(BOSServiceTest, DeprecatedSuccessAndTheBookingCap) {
  ovextest::LogCapture log;
  api.WriteScenario(Scenario("status-299"));
  Sync();
  EXPECT_EQ(cal->lastStatus, 299);
  EXPECT_EQ(cal->lastStatusMessage, nullptr);
  EXPECT_EQ(cal->indexCount, 2u);
  EXPECT_EQ(g_BOSService->links[0]->due, kWall + 300000);
  EXPECT_TRUE(log.has("GetResourceData: status 299 (deprecated) from the BAS"));
  api.WriteScenario(Scenario("many"));
  g_BOSService->links[0]->due = 0;
  Sync();
  EXPECT_EQ(cal->lastStatus, 200);
  ASSERT_EQ(cal->indexCount, 512u);
  EXPECT_TRUE(log.has("booking cap 512 reached: 88 bookings with the latest starts dropped"));
  // The stand-in numbers them by start: 0 to 511 remain.
  bool last = false, dropped = false;
  for (uint32_t i = 0; i < cal->indexCount; i++) {
    last = last || strcmp(cal->index[i].name, "bas-00000000-0000-4000-8000-000000000511.ics") == 0;
    dropped = dropped || strcmp(cal->index[i].name, "bas-00000000-0000-4000-8000-000000000512.ics") == 0;
  }
  EXPECT_TRUE(last);
  EXPECT_FALSE(dropped);
}

// Names are fetched again only after 24 hours; the bookings at every poll.
TEST_F(BOSServiceTest, NamesOnceADay) {
  Sync();
  const uint64_t steps[] = {300000, 86399999, 86400000, 86700000};
  const char* const expected[] = {"GetResourceData", "GetResourceData", "GetCustomerData", "GetResourceData"};
  size_t seen = api.RequestCount();
  ASSERT_EQ(seen, 2u);
  for (size_t k = 0; k < 4; k++) {
    SCOPED_TRACE(k);
    g_Wall = kWall + steps[k];
    g_BOSService->links[0]->due = 0;
    Step();
    std::vector<json_t*> requests = api.Requests();
    ASSERT_EQ(requests.size(), seen + 1);
    EXPECT_STREQ(json_string_value(json_object_get(requests.back(), "bos")), expected[k]);
    for (json_t* r : requests) json_decref(r);
    seen++;
    if (g_BOSService->pending) {
      Step();
      seen++;
    }
  }
  EXPECT_EQ(g_BOSService->links[0]->namesTime, kWall + 86400000);
}

// Sixteen connected calendars (the most that can be open) are synced one request per tick in turn.
TEST_F(BOSServiceTest, SixteenLinksInTurn) {
  DeviceCalendar_BasConnection c;
  ASSERT_EQ(DeviceCalendar_GetBas(cal, &c), 0);
  for (int i = 1; i < 16; i++) {
    char id[37], room[37];
    snprintf(id, sizeof id, "0f8fad5b-d9cb-469f-a165-%012d", i);
    snprintf(room, sizeof room, "1b4e28ba-2fa1-4d3b-a3f5-%012d", i);
    DeviceCalendar* other = nullptr;
    ASSERT_EQ(DeviceCalendarService_Open(id, nullptr, &other), 0);
    strcpy(c.resources[0], room);
    ASSERT_EQ(DeviceCalendar_SetBas(other, &c), 0);
  }
  DeviceCalendar* seventeenth = nullptr;
  EXPECT_NE(DeviceCalendarService_Open("0f8fad5b-d9cb-469f-a165-000000000099", nullptr, &seventeenth), 0);
  BOSService_Reconcile();
  ASSERT_EQ(g_BOSService->linkCount, 16u);
  // A second tick while one request is in flight starts nothing.
  BOSService_Tick(SystemTimeMS(nullptr), g_Mono);
  ASSERT_NE(g_BOSService->request, nullptr);
  BOSService_Tick(SystemTimeMS(nullptr), g_Mono);
  for (int i = 0; i < 200000 && g_BOSService->request; i++) {
    StateMachineWorker_Work(nullptr);
    usleep(100);
  }
  EXPECT_EQ(api.RequestCount(), 1u);
  Step();  // the first calendar's second step
  for (int i = 1; i < 16; i++) Sync();
  std::vector<json_t*> requests = api.Requests();
  ASSERT_EQ(requests.size(), 32u);
  // Each link once, in link order from wherever the turn began.
  auto room = [&](size_t k) {
    json_t* r = requests[2 * k + 1];
    EXPECT_STREQ(json_string_value(json_object_get(r, "bos")), "GetResourceData");
    const char* text = json_string_value(json_array_get(json_object_get(json_object_get(r, "payload"), "resources"), 0));
    return std::string(text ? text : "");
  };
  size_t first = 0;
  while (first < 16 && room(0) != g_BOSService->links[first]->connection.resources[0]) first++;
  ASSERT_LT(first, 16u);
  for (size_t k = 0; k < 16; k++) {
    SCOPED_TRACE(k);
    EXPECT_EQ(room(k), g_BOSService->links[(first + k) % 16]->connection.resources[0]);
    EXPECT_EQ(g_DeviceCalendar->open[k]->lastStatus, 200);
  }
  for (json_t* r : requests) json_decref(r);
  EXPECT_EQ(cal->indexCount, 2u);
}

// The booking system over plain http://.
TEST_F(BOSServiceTest, PlainHttp) {
  api.Stop();
  webapitest::WebApi plain;
  const std::string folder = dir.path() + "/plain";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(plain.Start(folder, Scenario(""), true), "");
  Configure(std::string(R"({"fetchFrom":"now-1h","providers":[{"id":"p1","name":"Bookings","url":"http://)") +
            plain.Host() + R"(/bos","clientID":")" + kClientID + R"(","clientKey":")" + kKey + "\"}]}");
  Sync();
  EXPECT_EQ(cal->lastStatus, 200);
  EXPECT_EQ(cal->indexCount, 2u);
  EXPECT_EQ(plain.RequestCount(), 2u);
}

TEST_F(BOSServiceTest, ConfigurationOldFormAndSecrets) {
  ovextest::LogCapture log;
  Configure(std::string(R"({"url":"https://h/x","clientID":")") + kClientID + R"(","clientKey":")" + kKey +
            R"(","pollInterval":5,"requestTimeout":"x","providers":[{"id":"bad id"}]})");
  EXPECT_TRUE(log.has("config: the old url/clientID/clientKey are now the provider \"default\""));
  EXPECT_TRUE(log.has("config: provider #0 is not used: id is not [A-Za-z0-9._-]{1,64}"));
  EXPECT_TRUE(log.has("config: \"pollInterval\" below 10000 ms, clamped"));
  EXPECT_TRUE(log.has("config: \"requestTimeout\" is not a non-negative integer, using 20000"));
  ASSERT_EQ(g_BOSService->providerCount, 1u);
  EXPECT_STREQ(g_BOSService->providers[0].id, "default");
  EXPECT_STREQ(g_BOSService->providers[0].clientID, kClientID);
  json_t* app = Service_GetConfig(g_BOSService->service);
  EXPECT_EQ(json_object_get(app, "url"), nullptr);
  EXPECT_EQ(json_integer_value(json_object_get(app, "pollInterval")), 10000);
  json_t* masked = Services_MaskSecrets(app, g_BOSService->service->secretKeys, 0);
  char* text = json_dumps(masked, JSON_COMPACT);
  EXPECT_EQ(std::string(text).find(kKey), std::string::npos);
  EXPECT_NE(std::string(text).find("\"clientKey\":\"********\""), std::string::npos);
  free(text);
  json_decref(masked);
  json_decref(app);
  // The calendar's provider "p1" is gone: status -6, logged once.
  BOSService_Tick(SystemTimeMS(nullptr), g_Mono);
  BOSService_Tick(SystemTimeMS(nullptr), g_Mono);
  EXPECT_EQ(cal->lastStatus, -6);
  int lines = 0;
  for (const std::string& l : log.lines) lines += l.find("is not configured; not synced") != std::string::npos;
  EXPECT_EQ(lines, 1);
}

}  // namespace
