// The service "Calendar": the methods and their checks, the table of open
// calendars with parked txids, recovery at start, and a stranger refused by
// the registry's gate before the slot sees the request.
#include "DeviceCalendar/DeviceCalendarService.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../OwnerTrust/OwnerTestKeys.h"
#include "DeviceCalendar/DeviceCalendarState.h"
#include "DeviceCalendarTestUtil.h"
#include "JSON/JSON.h"
#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_Authorize.h"
#include "OwnerTrust/OwnerTrust_Rights.h"
#include "Services/Services.h"
#include "StateMachineWorker.h"
#include "TestSupport.h"
#include "portability.h"

using namespace caltest;
using namespace ownertest;

namespace {

uint64_t s_Now = 1704103200000ull;
uint64_t NowMs() { return s_Now; }

std::string Dump(const json_t* json) {
  if (!json) return "<none>";
  char* text = json_dumps(json, JSON_COMPACT | JSON_SORT_KEYS | JSON_ENCODE_ANY);
  std::string s = text ? text : "";
  free(text);
  return s;
}

std::string Quoted(const std::string& text) {
  json_t* j = json_string(text.c_str());
  std::string out = Dump(j);
  json_decref(j);
  return out;
}

json_t* s_Config = nullptr;
const json_t* Config() { return s_Config; }
json_t* Providers() { return json_pack("[{ssssss},{si}]", "id", "p1", "name", "Booking", "url", "http://x", "id", 5); }
int s_Syncs = 0;
int SyncHook(DeviceCalendar*, uint64_t) { return s_Syncs++ == 0 ? 0 : 1; }

struct CalendarServiceTest : ::testing::Test {
  keytest::KeyFolder folder;
  uuid owner = OwnerId(1), stranger = OwnerId(51);
  void SetUp() override {
    PortabilityClockHooks hooks{NowMs, nullptr, nullptr};
    Portability_SetClockHooks(&hooks);
    OLog_Initialize();
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    OwnerTrust_Authorize_ResetDenialLog();
    OwnerTrust_Rights_GroupsDispose();
    ASSERT_EQ(OwnerTrust_Initialize(), 0);
    ASSERT_EQ(Services_InitializeGlobal(), 0);
    s_Config = json_pack("{s{ss}}", "timezone", "region", "Europe/Stockholm");
    DeviceCalendarService_SetConfigSource(Config);
    ASSERT_EQ(DeviceCalendarService_Initialize(), 0);
    EXPECT_EQ(DeviceCalendarService_Initialize(), 1);
  }
  void TearDown() override {
    DeviceCalendarService_Dispose();
    Services_DisposeGlobal();
    g_DeviceCalendarService_ProvidersHook = nullptr;
    g_DeviceCalendar_SyncHook = nullptr;
    DeviceCalendarService_SetConfigSource(nullptr);
    json_decref(s_Config);
    OwnerTrust_Dispose();
    StateMachineWorker_Dispose();
    OLog_Shutdown();
    Portability_SetClockHooks(nullptr);
  }
  void Own() {
    Cert pending = OwnerCert(1, 0, false);
    ASSERT_EQ(OwnerTrust_SetPendingOwner(pending.get()), 0);
    Cert verified = OwnerCert(1, 0, true);
    ASSERT_EQ(OwnerTrust_SetVerifiedOwner(verified.get()), 0);
  }
  // One request through the registry's handler (gate included).
  int Ask(const char* method, const std::string& body, std::string* reply, const uuid* signer = nullptr) {
    ComMessage m;
    ComMessage_Clear(&m);
    m.type = ComMessage_Type_Request;
    ComMessage_SetMethodString(&m, method);
    const uuid* who = signer ? signer : &owner;
    memcpy(m.signer, who->bytes, 16);
    m.cryptography.RSA_Validated = 1;
    m.cryptography.AES_Decrypted = 1;
    json_t* request = body.empty() ? nullptr : json_loads(body.c_str(), JSON_DECODE_ANY, nullptr);
    json_t* answer = nullptr;
    int rc = Service_MessageReceived(g_DeviceCalendar->service, &m, request, &answer, s_Now);
    json_decref(request);
    if (reply) *reply = Dump(answer);
    json_decref(answer);
    return rc;
  }
};

const std::string kIdBody = std::string("{\"id\":\"") + kId + "\"";

TEST_F(CalendarServiceTest, MethodsAndTheirChecks) {
  DeviceCalendar* cal = nullptr;
  ASSERT_EQ(DeviceCalendarService_Open(kId, "Room", &cal), 0);
  ASSERT_NE(cal, nullptr);
  DeviceCalendar* again = nullptr;
  EXPECT_EQ(DeviceCalendarService_Open(kId, nullptr, &again), 0);
  EXPECT_EQ(again, cal);
  std::string upper = kId;
  for (char& c : upper) c = (char)toupper(c);
  EXPECT_EQ(DeviceCalendarService_Find(upper.c_str()), cal);

  const std::string ev = Ics("a", "20240101T100000Z");
  std::string commit = kIdBody + R"(,"txid":"t1","ops":[{"op":"put","name":"a.ics","ics":)" +
                       Quoted(ev) + R"(},{"op":"put","name":"b.ics","ics":"x"},{"op":"remove","name":"b.ics"}]})";
  struct Row {
    const char* method;
    std::string body;
    int code;
    std::string reply;  // exact, or a part when it starts with '~'
  };
  char etag[DEVICECALENDAR_ETAG_SIZE];
  DeviceCalendar_EtagOf(ev.data(), ev.size(), etag);
  const std::string otherId = "{\"id\":\"1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633b\"}";
  const Row rows[] = {
      {"nope", "", -3, R"({"error":"unknown method"})"},
      {"files", "[1]", -1, R"({"error":"the request must be an object"})"},
      {"files", "{}", -1, R"({"error":"id required"})"},
      {"files", "{\"id\":\"" + upper + "\"}", -1, R"({"error":"id is not a lower-case uuid"})"},
      {"files", otherId, -2, R"({"error":"calendar not found"})"},
      {"commit", kIdBody + "}", -1, R"({"error":"txid required"})"},
      {"commit", kIdBody + R"(,"txid":"t1","ops":[]})", -1, R"({"error":"ops must be a non-empty array"})"},
      {"commit", kIdBody + R"(,"txid":"t1","ops":[{"op":"put","name":"a.ics"}]})", -1,
       R"({"error":"ics required","index":0})"},
      {"commit", kIdBody + R"(,"txid":"t1","ops":[{"op":"put","name":"bas-x.ics","ics":"x"}]})", -8,
       R"({"error":"bas- names are reserved for the booking system","index":0,"name":"bas-x.ics"})"},
      {"commit", commit, -1, "~\"index\":1"},  // "x" is no event: the whole commit refused
      {"tx", kIdBody + R"(,"txid":"t1"})", 0, R"({"state":"unknown"})"},
      {"commit", kIdBody + R"(,"txid":"t2","ops":[{"op":"put","name":"a.ics","ics":)" + Quoted(ev) +
                     R"(},{"op":"remove","name":"c.ics"}]})",
       0, std::string(R"({"etags":{"a.ics":")") + etag + R"("},"revision":1,"txid":"t2"})"},
      {"commit", kIdBody + R"(,"txid":"t2","ops":[{"op":"remove","name":"a.ics"}]})", 0, "~\"revision\":1"},
      {"commit", kIdBody + R"(,"txid":"t3","ifRevision":0,"ops":[{"op":"remove","name":"a.ics"}]})", -409,
       R"x({"error":"the calendar has changed (ifRevision)","index":-1,"revision":1})x"},
      {"tx", kIdBody + R"(,"txid":"t2"})", 0, R"({"revision":1,"state":"committed"})"},
      {"files", kIdBody + "}", 0, std::string(R"([{"etag":")") + etag + R"(","name":"a.ics","source":"local"}])"},
      {"read", kIdBody + R"(,"names":["a.ics"]})", 0, "~\"next\":null,\"revision\":1"},
      {"read", kIdBody + R"(,"names":["../x"]})", -1, R"({"error":"invalid file name in names"})"},
      {"meta", kIdBody + R"(,"name":""})", -1, R"({"error":"name must be 1-128 bytes without control characters"})"},
      {"meta", kIdBody + R"(,"name":"Hall"})", 0, "~\"name\":\"Hall\",\"revision\":1,\"tz\":\"Europe/Stockholm\""},
      {"providers", "", 0, "[]"},
      {"connect", kIdBody + R"(,"provider":"p1"})", -5, R"({"error":"no booking system engine is running"})"},
      {"sync", "", -5, R"({"error":"no booking system engine is running"})"},
      {"sync", kIdBody + "}", -9, R"({"error":"the calendar is not connected to a booking system"})"},
  };
  auto check = [&](const Row* rows, size_t n) {
    for (size_t i = 0; i < n; i++) {
      const Row& r = rows[i];
      SCOPED_TRACE(std::string(r.method) + " " + r.body);
      std::string reply;
      EXPECT_EQ(Ask(r.method, r.body, &reply), r.code);
      if (r.reply[0] == '~')
        EXPECT_NE(reply.find(r.reply.substr(1)), std::string::npos) << reply;
      else
        EXPECT_EQ(reply, r.reply);
    }
  };
  check(rows, std::size(rows));

  // With a booking engine.
  g_DeviceCalendarService_ProvidersHook = Providers;
  g_DeviceCalendar_SyncHook = SyncHook;
  const std::string res = R"("resources":["6f9619ff-8b86-4011-b42d-00c04fc964ff"])";
  const Row booking[] = {
      {"providers", "", 0, R"([{"id":"p1","name":"Booking","url":"http://x"}])"},
      {"connect", kIdBody + R"(,"provider":"p2"})", -1, R"({"error":"unknown provider"})"},
      {"connect", kIdBody + R"(,"provider":"p1","customer":"x"})", -1, R"({"error":"customer must be a uuid"})"},
      {"connect", kIdBody + R"(,"provider":"p1","customer":"6f9619ff-8b86-4011-b42d-00c04fc964ff","resources":["6f9619ff-8b86-4011-b42d-00c04fc964ff","6F9619FF-8b86-4011-b42d-00c04fc964ff"]})",
       -1, R"({"error":"a resource is listed twice"})"},
      {"connect", kIdBody + R"(,"provider":"p1","customer":"6f9619ff-8b86-4011-b42d-00c04fc964ff",)" + res + R"(,"daysAhead":0})",
       -1, R"({"error":"daysAhead must be an integer 1-365"})"},
      {"connect", kIdBody + R"(,"provider":"p1","customer":"6f9619ff-8b86-4011-b42d-00c04fc964ff",)" + res + "}", 0,
       "~\"bas\":{\"customer\":\"6f9619ff-8b86-4011-b42d-00c04fc964ff\",\"daysAhead\":7,\"lastError\":\"\",\"lastStatus\":0,\"online\":false,\"provider\":\"p1\""},
      {"sync", "", 0, R"({"inFlight":1,"queued":0})"},  // connect asked first
      {"disconnect", kIdBody + "}", 0, "~\"bas\":null"},
      {"sync", "", 0, R"({"inFlight":0,"queued":0})"},
  };
  check(booking, std::size(booking));
  EXPECT_EQ(s_Syncs, 2);

  // Owned, a stranger is refused by the gate; the owner still gets through.
  Own();
  std::string reply;
  EXPECT_EQ(Ask("calendars", "", &reply, &stranger), -403);
  EXPECT_EQ(reply, "<none>");
  EXPECT_EQ(Ask("calendars", "", &reply), 0);
  EXPECT_NE(reply.find("\"count\":1"), std::string::npos) << reply;
}

TEST_F(CalendarServiceTest, ReadPagesAt16KiB) {
  DeviceCalendar* cal = nullptr;
  ASSERT_EQ(DeviceCalendarService_Open(kId, nullptr, &cal), 0);
  Tx tx;
  const std::string pad(6000, 'x');
  for (const char* k : {"a", "b", "c", "d"}) tx.put(std::string(k) + ".ics", Ics(k, "20240101T100000Z", "SUMMARY:" + pad.substr(0, 60) + "\r\nX-PAD:" + pad + "\r\n"));
  ASSERT_EQ(tx.commit(cal, "t"), 0);
  std::string reply;
  ASSERT_EQ(Ask("read", kIdBody + "}", &reply), 0);
  EXPECT_NE(reply.find("\"next\":\"b.ics\""), std::string::npos);
  EXPECT_EQ(reply.find("c.ics"), std::string::npos);
  ASSERT_EQ(Ask("read", kIdBody + R"(,"after":"b.ics"})", &reply), 0);
  EXPECT_NE(reply.find("\"name\":\"c.ics\""), std::string::npos);
  EXPECT_NE(reply.find("\"name\":\"d.ics\""), std::string::npos);
  EXPECT_NE(reply.find("\"next\":null"), std::string::npos);
}

TEST_F(CalendarServiceTest, SixteenOpenAndParkedTxids) {
  LogCapture log;
  std::vector<std::string> ids;
  for (int i = 0; i < 17; i++) {
    char id[37];
    snprintf(id, sizeof id, "6f766578-ca1e-4000-8000-%012d", i);
    ids.push_back(id);
  }
  DeviceCalendar* cals[17] = {};
  for (int i = 0; i < 16; i++) {
    ASSERT_EQ(DeviceCalendarService_Open(ids[i].c_str(), nullptr, &cals[i]), 0);
    uint64_t revision = 0;
    ASSERT_EQ(DeviceCalendar_QueryTx(cals[i], "lost", &revision), -2);  // declared unknown
  }
  EXPECT_EQ(DeviceCalendarService_Open(ids[16].c_str(), nullptr, &cals[16]), -3);
  EXPECT_EQ(DeviceCalendarService_Open(ids[16].c_str(), nullptr, &cals[16]), -3);
  int warnings = 0;
  for (const std::string& l : log.lines) warnings += l.find("more than 16 calendars") != std::string::npos;
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(DeviceCalendarService_Open("not-a-uuid", nullptr, &cals[16]), -1);
  // Close and reopen: the declared-unknown txid is still refused.
  ASSERT_EQ(DeviceCalendarService_Close(cals[0]), 0);
  EXPECT_EQ(DeviceCalendarService_Close(cals[0]), -1);
  ASSERT_EQ(DeviceCalendarService_Open(ids[0].c_str(), nullptr, &cals[0]), 0);
  EXPECT_EQ(DeviceCalendar_IsBurnedTx(cals[0], "lost"), 1);
  EXPECT_EQ(g_DeviceCalendar->parkedCount, 0u);
  // Seventeen parked lists: the oldest is forgotten.
  for (int i = 0; i < 16; i++) ASSERT_EQ(DeviceCalendarService_Close(cals[i]), 0);
  ASSERT_EQ(DeviceCalendarService_Open(ids[16].c_str(), nullptr, &cals[16]), 0);
  uint64_t revision = 0;
  ASSERT_EQ(DeviceCalendar_QueryTx(cals[16], "lost", &revision), -2);
  ASSERT_EQ(DeviceCalendarService_Close(cals[16]), 0);
  EXPECT_TRUE(log.has("the txids declared unknown of calendar " + ids[0] + " are forgotten (the oldest parked)"));
  ASSERT_EQ(DeviceCalendarService_Open(ids[0].c_str(), nullptr, &cals[0]), 0);
  EXPECT_EQ(DeviceCalendar_IsBurnedTx(cals[0], "lost"), 0);
  ASSERT_EQ(DeviceCalendarService_Open(ids[1].c_str(), nullptr, &cals[1]), 0);
  EXPECT_EQ(DeviceCalendar_IsBurnedTx(cals[1], "lost"), 1);
}

TEST_F(CalendarServiceTest, InterruptedCommitsFinishedAtStart) {
  DeviceCalendar* cal = nullptr;
  ASSERT_EQ(DeviceCalendarService_Open(kId, nullptr, &cal), 0);
  ASSERT_EQ(Tx().put("a.ics", Ics("a", "20240101T100000Z")).commit(cal, "t"), 0);
  DeviceCalendarService_Dispose();
  // A decided journal that removes the file.
  ovextest::WriteFile(kFolder + "/.journal", R"({"txid":"t9","revision":2,"renames":[],"removes":["a.ics"]})");
  LogCapture log;
  ASSERT_EQ(DeviceCalendarService_Initialize(), 0);
  EXPECT_TRUE(log.has(std::string("calendar ") + kId + ": interrupted commit finished (0)"));
  EXPECT_FALSE(ovextest::FileExists(kFolder + "/.journal"));
  EXPECT_FALSE(ovextest::FileExists(kFolder + "/a.ics"));
}

}  // namespace
