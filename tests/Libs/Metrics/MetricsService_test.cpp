// The service "Metrics" through the registry's own message path on an owned
// device: the request table, and the second gate of a method taken from the body.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../OwnerTrust/OwnerTestKeys.h"
#include "CoreCalls.h"
#include "DateTimeMS.h"
#include "JSON/JSON.h"
#include "Metrics/MetricsEngine.h"
#include "Metrics/MetricsService.h"
#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust.h"
#include "Services/Services.h"
#include "StateMachineWorker.h"
#include "TestSupport.h"
#include "TimeSeries/TimeSeriesRegistry.h"
#include "portability.h"
#include "OwnerTrust/OwnerTrust_Authorize.h"
#include "OwnerTrust/OwnerTrust_Rights.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComSession.h"
#include "wCom/Communication/wComTransport.h"

namespace {

using namespace ownertest;

uint64_t s_Wall = 1711965600000ull;
uint64_t Wall() { return s_Wall; }
int Ready() { return 1; }

wComSession* s_Core = nullptr;
int Spawn(const ComValue* channel, const char* type, wComSession** out) {
  return wComSession_Spawn(s_Core, type, nullptr, channel, nullptr, out);
}
void Unspawn(wComSession* session) { wComSession_Unspawn(s_Core, session); }

std::string Dump(const json_t* json) {
  if (!json) return "<none>";
  char* text = json_dumps(json, JSON_COMPACT | JSON_SORT_KEYS | JSON_ENCODE_ANY);
  std::string s = text ? text : "<dump failed>";
  free(text);
  return s;
}

struct MetricsServiceTest : ::testing::Test {
  ovextest::ScopedTimeZone tz{"UTC"};
  keytest::KeyFolder folder;
  wComTransport transport;
  wComDevice* device = nullptr;
  Service* service = nullptr;

  void SetUp() override {
    PortabilityClockHooks hooks{nullptr, Wall, nullptr};
    Portability_SetClockHooks(&hooks);
    g_SystemTimeMS_IsSet = 1;
    DateTimeMS_SetTimeZoneReadyFunc(Ready);
    OLog_Initialize();
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    OwnerTrust_Authorize_ResetDenialLog();
    OwnerTrust_Rights_GroupsDispose();
    ASSERT_EQ(OwnerTrust_Initialize(), 0);
    wComTransport_Initialize(&transport);
    uint8_t id[16];
    memset(id, 0xD0, 16);
    ComValue deviceId, none, core;
    ComValue_SetUUID(&deviceId, id);
    ComValue_Clear(&none);
    ASSERT_EQ(wComTransport_CreateDevice(&transport, &deviceId, &none, &device), 0);
    ComValue_Parse("STRING(Core)", &core);
    ASSERT_EQ(wComDevice_CreateSession(device, nullptr, &core, nullptr, nullptr, &s_Core), 0);
    g_CoreCalls.spawnSession = Spawn;
    g_CoreCalls.unSpawnSession = Unspawn;
    ASSERT_EQ(Services_InitializeGlobal(), 0);
    ASSERT_GE(TimeSeriesRegistry_Initialize(), 0);
    ASSERT_EQ(MetricsService_Initialize(), 0);
    service = g_MetricsService->service;
    ASSERT_EQ(Services_Get(METRICSSERVICE_UUID, &service), 0);
    EXPECT_STREQ(service->name, "Metrics");
    EXPECT_EQ(service->enabled, 0);
    ASSERT_EQ(MetricsService_Start(g_MetricsService), 0);
    // Owner 1 owns the device; 52 holds list, read, write and create on the service.
    Cert pending = OwnerCert(1, 0, false);
    ASSERT_EQ(OwnerTrust_SetPendingOwner(pending.get()), 0);
    Cert verified = OwnerCert(1, 0, true);
    ASSERT_EQ(OwnerTrust_SetVerifiedOwner(verified.get()), 0);
    ASSERT_EQ(Service_SetRightsString(service, "6f766578-0a00-4000-8000-000000000052#LRWC!;"), 0);
  }
  void TearDown() override {
    MetricsService_Dispose();
    EXPECT_EQ(g_MetricsService, nullptr);
    Services_DisposeGlobal();
    TimeSeriesRegistry_Dispose();
    g_CoreCalls = CoreCalls{};
    wComDevice_DestroySession(device, s_Core);
    s_Core = nullptr;
    wComTransport_Dispose(&transport);
    OwnerTrust_Dispose();
    StateMachineWorker_Dispose();
    OLog_Shutdown();
    DateTimeMS_SetTimeZoneReadyFunc(nullptr);
    g_SystemTimeMS_IsSet = 0;
    Portability_SetClockHooks(nullptr);
  }
  // One request through the registry: its code and the reply as compact sorted text.
  int Ask(const char* method, const std::string& body, int signer, std::string* reply) {
    ComMessage m;
    ComMessage_Clear(&m);
    m.type = ComMessage_Type_Request;
    ComMessage_SetMethodString(&m, method);
    uuid who = OwnerId(signer);
    memcpy(m.signer, who.bytes, 16);
    m.cryptography.RSA_Validated = 1;
    m.cryptography.AES_Decrypted = 1;
    json_t* request = body.empty() ? nullptr : json_loads(body.c_str(), 0, nullptr);
    json_t* answer = nullptr;
    int rc = Service_MessageReceived(service, &m, request, &answer, 1000);
    json_decref(request);
    *reply = Dump(answer);
    json_decref(answer);
    return rc;
  }
};

const std::string kDefinition =
    R"J("sources": [{"id": "m", "source": "5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b"}], "expression": "delta(m)")J";

TEST_F(MetricsServiceTest, RequestTable) {
  const std::string id = "0a0b0c0d-0e0f-4a1b-8c2d-3e4f5a6b7c8d";
  std::string reply;
  struct Row {
    const char* method;
    std::string body;
    int code;
    std::string reply;  // a part of the reply
  } rows[] = {
      {"create", "[]", 0, R"("error":"Missing request body")"},
      {"create", R"({"definition": {"id": ")" + id + R"(", "name": "A", )" + kDefinition + "}}", 0,
       R"({"id":")" + id + R"(","ok":true})"},
      {"create", R"({"id": ")" + id + R"(", )" + kDefinition + "}", 0, R"("error":"A metric with this id already exists")"},
      {"create", R"({"id": "not-a-uuid", "name": "B", )" + kDefinition + "}", 0, R"("ok":true)"},
      {"create", R"({"name": "C", "sources": []})", 0, R"("error":"Failed to initialize metric")"},
      {"get", "", 0, R"("error":"Missing request body")"},
      {"get", "{}", 0, R"("error":"Missing 'id'")"},
      {"get", R"({"id": "0a0b0c0d-0e0f-4a1b-8c2d-000000000000"})", 0, R"("error":"Metric not found")"},
      {"get", R"({"id": ")" + id + R"(", "history": 50000})", 0, R"J("definition":{"expression":"delta(m)")J"},
      {"update", R"({"id": ")" + id + R"(", "interval": "fortnightly"})", 0,
       R"("error":"Failed to initialize updated metric")"},
      {"update", R"({"id": ")" + id + R"(", "name": "A2", "method": "x"})", 0, R"({"message":"Updated","ok":true})"},
      {"update", R"({"name": "A2"})", 0, R"("error":"Missing 'id'")"},
      {"get", R"({"id": "0A0B0C0D-0E0F-4A1B-8C2D-3E4F5A6B7C8D", "history": 0})", 0, R"("name":"A2")"},
      {"list", "{}", 0, R"("name":"A2")"},
      {"list", R"({"definitions": true})", 0, R"("startTime":"2024-04-01 10:00:00")"},
      {"frobnicate", "{}", -3, R"({"error":"Unknown method","ok":false})"},
      {"delete", R"({"id": "0a0b0c0d-0e0f-4a1b-8c2d-000000000000"})", 0, R"("error":"Metric not found")"},
      {"delete", R"({"id": ")" + id + R"("})", 0, R"({"message":"Deleted","ok":true})"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.method) + " " + r.body);
    EXPECT_EQ(Ask(r.method, r.body, 1, &reply), r.code);
    EXPECT_NE(reply.find(r.reply), std::string::npos) << reply;
  }
  EXPECT_FALSE(ovextest::FileExists("metrics/" + id + ".json"));
  EXPECT_EQ(g_MetricsService->engine->definitions.count, 1u);  // "B" under a random id
}

// A method named only in the body is authorized once more for its own operation.
TEST_F(MetricsServiceTest, AMethodFromTheBodyPassesTheGateForItsOperation) {
  std::string reply;
  ASSERT_EQ(Ask("create", R"({"name": "A", )" + kDefinition + "}", 1, &reply), 0);
  json_t* created = json_loads(reply.c_str(), 0, nullptr);
  std::string id = json_string_value(json_object_get(created, "id"));
  json_decref(created);
  EXPECT_EQ(Ask("", R"({"method": "list"})", 52, &reply), 0);
  EXPECT_NE(reply.find(id), std::string::npos);
  EXPECT_EQ(Ask("", R"({"method": "delete", "id": ")" + id + R"("})", 52, &reply), -403);
  EXPECT_NE(MetricsEngine_FindByID(g_MetricsService->engine, id.c_str()), nullptr);
  EXPECT_TRUE(ovextest::FileExists("metrics/" + id + ".json"));
  EXPECT_EQ(Ask("", R"({"id": ")" + id + R"("})", 1, &reply), -2);
  EXPECT_EQ(reply, R"({"error":"Missing 'method'","ok":false})");
  EXPECT_EQ(Ask("", R"({"method": "delete", "id": ")" + id + R"("})", 1, &reply), 0);
  EXPECT_EQ(MetricsEngine_FindByID(g_MetricsService->engine, id.c_str()), nullptr);
}

}  // namespace
