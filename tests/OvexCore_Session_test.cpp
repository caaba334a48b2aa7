// The core session's methods, the home network's gate and join, and the central
// data record, on an owned device whose owner record pins a master-signed owner
// key. Requests carry the validated signer and cryptography flags that the
// session layer sets after it has checked a signature and decrypted a body.
#include "OvexCore_Session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Libs/OwnerTrust/OwnerTestKeys.h"
#include "Libs/OwnerTrust/ShareTestRecords.h"
#include "JSON/JSON.h"
#include "OLog/OLog.h"
#include "OvexCore.h"
#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_Authorize.h"
#include "OwnerTrust/OwnerTrust_Rights.h"
#include "OwnerTrust/OwnerTrust_ShareBind.h"
#include "TestSupport.h"
#include "Services/Services.h"
#include "StateMachineWorker.h"
#include "portability.h"
#include "wCom/Bridge/Bridge.h"
#include "wCom/Client/CloudClient.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComSession.h"

namespace {

uint64_t s_Now = 1000;
uint64_t NowMs() { return s_Now; }
const uint8_t kMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

std::vector<std::string> g_Lines;
void Capture(OLogSink*, const OLogRecord* r) { g_Lines.push_back(r->text ? r->text : ""); }
OLogSink g_Sink = {"capture", 0, Capture, nullptr, nullptr};

std::string Dump(const json_t* json) {
  if (!json) return "<null>";
  char* text = json_dumps(json, JSON_COMPACT | JSON_SORT_KEYS | JSON_ENCODE_ANY);
  std::string s = text ? text : "<null>";
  free(text);
  return s;
}

enum class Who { Nobody, Owner, Stranger };

class CoreSession : public ::testing::Test {
 protected:
  void SetUp() override {
    PortabilityClockHooks hooks{NowMs, nullptr, nullptr};
    Portability_SetClockHooks(&hooks);
    OLog_Initialize();
    OLog_AddSink(&g_Sink);
    g_Lines.clear();
    OwnerTrust_Rights_GroupsDispose();
    OvexCore_FormDeviceId(&g_OvexCore.deviceId, kMac, 0);
    OvexCore_LoadConfig();
    network_ = g_OvexCore.networkId;
    ASSERT_EQ(OwnerTrust_Initialize(), 0);
    owner_ = ownertest::OwnerId(1);
    stranger_ = ownertest::OwnerId(61);
  }
  void TearDown() override {
    OwnerTrust_Dispose();
    OwnerTrust_Rights_GroupsDispose();
    if (g_OvexCore.config) json_decref(g_OvexCore.config);
    memset(&g_OvexCore, 0, sizeof g_OvexCore);
    OLog_Shutdown();
    Portability_SetClockHooks(nullptr);
  }
  void Own() {
    ownertest::Cert pending = ownertest::OwnerCert(1, 0, false);
    ASSERT_EQ(OwnerTrust_SetPendingOwner(pending.get()), 0);
    ownertest::Cert verified = ownertest::OwnerCert(1, 0, true);
    ASSERT_EQ(OwnerTrust_SetVerifiedOwner(verified.get()), 0);
    ASSERT_EQ(OwnerTrust_GetState(), 2);
  }
  ComMessage Message(const char* method, Who who, bool encrypted) {
    ComMessage m;
    ComMessage_Clear(&m);
    m.type = ComMessage_Type_Request;
    ComMessage_SetMethodString(&m, method);
    if (who != Who::Nobody) {
      memcpy(m.signer, (who == Who::Owner ? owner_ : stranger_).bytes, 16);
      m.cryptography.RSA_Validated = 1;
    }
    m.cryptography.AES_Decrypted = encrypted;
    return m;
  }
  // Runs the core handler: the code, and the reply data as compact JSON.
  int Call(const char* method, Who who, const char* body, std::string* data, bool encrypted = true) {
    ComMessage m = Message(method, who, encrypted);
    json_t* request = json_loads(body, 0, nullptr);
    json_t* reply = nullptr;
    int code = OvexCore_JSONMessageReceived(&g_OvexCore, &m, request, &reply, s_Now);
    if (data) *data = Dump(reply);
    json_decref(reply);
    json_decref(request);
    return code;
  }
  json_t* CallJson(const char* method, Who who, const char* body, bool encrypted = true) {
    ComMessage m = Message(method, who, encrypted);
    json_t* request = json_loads(body, 0, nullptr);
    json_t* reply = nullptr;
    EXPECT_EQ(OvexCore_JSONMessageReceived(&g_OvexCore, &m, request, &reply, s_Now), 0);
    json_decref(request);
    return reply;
  }
  int Lines(const char* part) const {
    int n = 0;
    for (const std::string& l : g_Lines) n += l.find(part) != std::string::npos;
    return n;
  }

  keytest::KeyFolder folder_;  // its own data folder and system root
  ovextest::ScopedTimeZone tz_{getenv("TZ")};
  ComValue network_;
  uuid owner_, stranger_;
};

TEST_F(CoreSession, OwnersPassTheGatesAndStrangersGet403) {
  Own();
  struct Row {
    const char* method;
    Who who;
    const char* body;
    int code;
  } rows[] = {
      {"Discover", Who::Stranger, "{}", 0},   {"Discover", Who::Nobody, "{}", 0},
      {"Hardware", Who::Nobody, "{}", 0},     {"Read", Who::Owner, "{}", 0},
      {"Read", Who::Stranger, "{}", -403},    {"Read", Who::Nobody, "{}", -403},
      {"Write", Who::Owner, "{}", 0},         {"Write", Who::Stranger, "{\"name\": \"x\"}", -403},
      {"GetRights", Who::Owner, "{}", 0},     {"GetRights", Who::Stranger, "{}", -403},
      {"SetRights", Who::Owner, "{}", 0},     {"SetRights", Who::Stranger, "{\"rights\": \"\"}", -403},
      {"Bogus", Who::Owner, "{}", -1},        {"", Who::Owner, "{}", -1},
  };
  for (const Row& r : rows) {
    std::string data;
    EXPECT_EQ(Call(r.method, r.who, r.body, &data), r.code) << r.method << " " << (int)r.who;
    if (r.code == -403) {
      EXPECT_EQ(data, "<null>") << r.method;
    }
    if (strcmp(r.method, "Bogus") == 0) {
      EXPECT_EQ(data, "\"Unknown method\"");
    }
  }
  EXPECT_STREQ(JSON_getString(g_OvexCore.config, "name", "", nullptr), "TZQ05");  // the refused write changed nothing
  json_t* hardware = CallJson("Hardware", Who::Nobody, "{}");
  EXPECT_EQ(Dump(json_object_get(hardware, "software")),
            "{\"channel\":\"stable\",\"ota\":false,\"tree\":\"software\",\"version\":132609}");
  EXPECT_STREQ(json_string_value(json_object_get(hardware, "name")), "TZQ05");
  json_decref(hardware);
}

// Owner mail addresses go only to an owner over an encrypted session.
TEST_F(CoreSession, DiscoverShowsOwnerMailOnlyToAnEncryptedOwner) {
  json_t* unowned = CallJson("Discover", Who::Stranger, "{}", false);
  EXPECT_EQ(Dump(json_object_get(unowned, "ownership")),
            "{\"capabilities\":{\"multiOwner\":false,\"ownerAddOverSession\":false,\"resetRequiredForNewOwner\":true,"
            "\"rights\":2,\"transfer\":false,\"v\":1},\"deniedCerts\":0,\"owner\":\"\",\"owners\":[],\"state\":\"unowned\"}");
  json_decref(unowned);
  Own();
  OwnerTrust_Authorize_ResetDenialLog();
  g_Lines.clear();
  struct Row {
    Who who;
    bool encrypted;
    const char* mail;
  } rows[] = {
      {Who::Owner, true, "owner@example.org"},
      {Who::Owner, false, ""},
      {Who::Stranger, true, ""},
      {Who::Nobody, true, ""},
  };
  for (const Row& r : rows) {
    json_t* reply = CallJson("Discover", r.who, "{}", r.encrypted);
    json_t* ownership = json_object_get(reply, "ownership");
    EXPECT_STREQ(json_string_value(json_object_get(ownership, "state")), "verified");
    EXPECT_STREQ(json_string_value(json_object_get(ownership, "owner")), owner_.text);
    json_t* first = json_array_get(json_object_get(ownership, "owners"), 0);
    EXPECT_STREQ(json_string_value(json_object_get(first, "uuid")), owner_.text);
    EXPECT_STREQ(json_string_value(json_object_get(first, "mail")), r.mail) << (int)r.who << r.encrypted;
    EXPECT_STREQ(json_string_value(json_object_get(first, "state")), "verified");
    json_decref(reply);
  }
  EXPECT_EQ(Lines("Denied"), 0);  // a stranger's "Discover" is no denial
}

// Identity keys never come from a peer; the time zone goes through the core's check.
TEST_F(CoreSession, WriteStripsIdentityAndOwnershipKeysAndAppliesTheTimeZone) {
  Own();
  std::string id = ComID_ToString(&g_OvexCore.deviceId);
  std::string network = ComValue_ToString(&network_);
  struct Row {
    const char* body;
    const char* tz;  // TZ afterwards
  } rows[] = {
      {R"J({"index": 7, "network": "UUID(11111111-2222-4333-8444-555555555555)", "id": "x", "name": "Lab",
           "users": ["a"], "owner": "b", "rights": "c", "timezone": {"TZ": "EST5EDT,M3.2.0,M11.1.0"}})J",
       "EST5EDT,M3.2.0,M11.1.0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.body);
    json_t* reply = CallJson("Write", Who::Owner, r.body);
    ASSERT_TRUE(json_is_object(reply));
    EXPECT_STREQ(json_string_value(json_object_get(reply, "name")), "Lab");
    for (const char* key : {"index", "users", "owner", "rights", "services_data"})
      EXPECT_EQ(json_object_get(reply, key), nullptr) << key;
    EXPECT_EQ(json_string_value(json_object_get(reply, "id")), id);
    EXPECT_EQ(json_string_value(json_object_get(reply, "network")), network);
    EXPECT_EQ(ComValue_Compare(&g_OvexCore.networkId, &network_), 0);
    EXPECT_STREQ(getenv("TZ"), r.tz);
    json_decref(reply);
    std::string file = ovextest::ReadFile("config.json");
    EXPECT_EQ(file.find("\"index\""), std::string::npos);
    EXPECT_NE(file.find(network.substr(5, 36)), std::string::npos);
  }
  // A zone that would make the C library read another file is refused, and the
  // whole write with it: nothing is stored.
  for (const char* zone : {"/etc/passwd", ":/etc/passwd", "../../etc/passwd"}) {
    SCOPED_TRACE(zone);
    std::string body = std::string(R"({"name": "Other", "timezone": {"TZ": ")") + zone + "\"}}";
    std::string data;
    EXPECT_EQ(Call("Write", Who::Owner, body.c_str(), &data), -2);
    EXPECT_EQ(data, "\"Invalid time zone\"");
    EXPECT_STREQ(getenv("TZ"), "EST5EDT,M3.2.0,M11.1.0");
    std::string file = ovextest::ReadFile("config.json");
    EXPECT_EQ(file.find("passwd"), std::string::npos);
    EXPECT_EQ(file.find("Other"), std::string::npos);
    EXPECT_STREQ(JSON_getString(g_OvexCore.config, "timezone/TZ", "", nullptr), "EST5EDT,M3.2.0,M11.1.0");
  }
}

json_t* AcceptConfig(void*, json_t* app) { return app; }

// A service's secrets: readers who are not admins see the placeholder, and a
// write of the placeholder (or of no value) keeps the stored secret.
TEST_F(CoreSession, ServiceSecretsAreMaskedForReadersAndKeptOnWrite) {
  Own();
  ASSERT_EQ(StateMachineWorker_Initialize(), 0);
  ASSERT_EQ(Services_InitializeGlobal(), 0);
  const char* id = "6f766578-5e70-4000-8000-000000000001";
  Service* service = nullptr;
  ASSERT_EQ(Services_Register(id, "BOS", "0", 0, &service), 0);
  service->slots.configure = AcceptConfig;
  static const char* const kSecrets[] = {"provider/clientKey", nullptr};
  ASSERT_EQ(Service_SetSecretKeys(service, kSecrets), 0);
  ASSERT_GE(Service_SetConfig(service, json_loads(R"({"provider": {"clientKey": "k-123", "url": "u"}})", 0, nullptr)), 0);
  // A reader by the root list who is no owner.
  ASSERT_EQ(OwnerTrust_Rights_SetString((std::string(stranger_.text) + "#LR!!!;").c_str()), 0);

  auto stored = [&] {
    json_t* app = Service_GetConfig(service);
    std::string text = Dump(app);
    json_decref(app);
    return text;
  };
  auto shownTo = [&](Who who) {
    json_t* reply = CallJson("Read", who, "{}");
    json_t* first = json_array_get(json_object_get(reply, "services_data"), 0);
    EXPECT_STREQ(json_string_value(json_object_get(first, "type")), id);
    std::string text = Dump(json_object_get(first, "config"));
    json_decref(reply);
    return text;
  };
  EXPECT_EQ(shownTo(Who::Owner), R"({"provider":{"clientKey":"k-123","url":"u"}})");
  EXPECT_EQ(shownTo(Who::Stranger), R"({"provider":{"clientKey":"********","url":"u"}})");

  struct Row {
    const char* config;
    const char* stored;
  } rows[] = {
      {R"({"provider": {"clientKey": "********", "url": "u2"}})", R"({"provider":{"clientKey":"k-123","url":"u2"}})"},
      {R"({"provider": {"url": "u3"}})", R"({"provider":{"clientKey":"k-123","url":"u3"}})"},
      {R"({"provider": {"clientKey": "k-456", "url": "u3"}})", R"({"provider":{"clientKey":"k-456","url":"u3"}})"},
  };
  for (const Row& r : rows) {
    std::string body = std::string(R"({"services_data": [{"type": ")") + id + R"(", "config": )" + r.config + "}]}";
    std::string data;
    EXPECT_EQ(Call("Write", Who::Owner, body.c_str(), &data), 0);
    EXPECT_EQ(stored(), r.stored) << r.config;
  }
  std::string data;
  EXPECT_EQ(Call("Write", Who::Stranger, R"({"services_data": []})", &data), -403);
  Services_DisposeGlobal();
  StateMachineWorker_Dispose();
}

// Keys only a verified owner may set (a program path the service runs): a
// "Write" by someone else with every right keeps the stored values, as the
// service's own "write_config" does.
TEST_F(CoreSession, ServiceAdminKeysChangeOnlyForOwners) {
  Own();
  ASSERT_EQ(StateMachineWorker_Initialize(), 0);
  ASSERT_EQ(Services_InitializeGlobal(), 0);
  const char* id = "6f766578-5e70-4000-8000-000000000004";
  Service* service = nullptr;
  ASSERT_EQ(Services_Register(id, "Modbus", "0", 0, &service), 0);
  service->slots.configure = AcceptConfig;
  static const char* const kAdminKeys[] = {"daemon_path", nullptr};
  service->adminKeys = kAdminKeys;
  ASSERT_GE(Service_SetConfig(service, json_loads(R"({"daemon_path": "/usr/bin/d", "n": 1})", 0, nullptr)), 0);
  std::string every = std::string(stranger_.text) + "#LRWCD;";
  ASSERT_EQ(OwnerTrust_Rights_SetString(every.c_str()), 0);
  auto stored = [&] {
    json_t* app = Service_GetConfig(service);
    std::string text = Dump(app);
    json_decref(app);
    return text;
  };
  std::string body = std::string(R"({"services_data": [{"type": ")") + id +
                     R"(", "config": {"daemon_path": "/tmp/other", "n": 2}}]})";
  std::string data;
  EXPECT_EQ(Call("Write", Who::Stranger, body.c_str(), &data), 0);
  EXPECT_EQ(stored(), R"({"daemon_path":"/usr/bin/d","n":2})");
  EXPECT_EQ(Call("Write", Who::Owner, body.c_str(), &data), 0);
  EXPECT_EQ(stored(), R"({"daemon_path":"/tmp/other","n":2})");
  Services_DisposeGlobal();
  StateMachineWorker_Dispose();
}

// "Read" shows a service's configuration only to whom the service's own rights
// let read it (as its "read_config"); a "Write" without "rights" keeps them.
TEST_F(CoreSession, ReadAndWriteFollowAServicesOwnRights) {
  Own();
  ASSERT_EQ(StateMachineWorker_Initialize(), 0);
  ASSERT_EQ(Services_InitializeGlobal(), 0);
  const char* closedId = "6f766578-5e70-4000-8000-000000000002";
  const char* openId = "6f766578-5e70-4000-8000-000000000003";
  Service* closed = nullptr;
  Service* open = nullptr;
  ASSERT_EQ(Services_Register(closedId, "Closed", "0", 0, &closed), 0);
  ASSERT_EQ(Services_Register(openId, "Open", "0", 0, &open), 0);
  closed->slots.configure = AcceptConfig;
  open->slots.configure = AcceptConfig;
  std::string deny = std::string(stranger_.text) + "#XXXXX;";
  std::string closedConfig = R"({"secret": "s", "rights": ")" + deny + "\"}";
  ASSERT_GE(Service_SetConfig(closed, json_loads(closedConfig.c_str(), 0, nullptr)), 0);
  ASSERT_GE(Service_SetConfig(open, json_loads(R"({"shown": 1})", 0, nullptr)), 0);
  ASSERT_EQ(OwnerTrust_Rights_SetString((std::string(stranger_.text) + "#LRW!!;").c_str()), 0);

  auto typesShownTo = [&](Who who) {
    json_t* reply = CallJson("Read", who, "{}");
    std::string types;
    size_t i;
    json_t* entry;
    json_array_foreach(json_object_get(reply, "services_data"), i, entry) {
      types += std::string(json_string_value(json_object_get(entry, "type"))).substr(34) + " ";
    }
    json_decref(reply);
    return types;
  };
  EXPECT_EQ(typesShownTo(Who::Owner), "02 03 ");
  EXPECT_EQ(typesShownTo(Who::Stranger), "03 ");
  ComMessage m = Message("read_config", Who::Stranger, true);
  json_t* reply = nullptr;
  EXPECT_EQ(Service_MessageReceived(closed, &m, nullptr, &reply, s_Now), -403);  // the same reader, the same answer

  struct Row {
    const char* config;
    const char* rights;  // stored afterwards; NULL none
  } rows[] = {
      {R"({"secret": "t"})", deny.c_str()},
      {R"({"secret": "u", "rights": ""})", nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.config);
    std::string body = std::string(R"({"services_data": [{"type": ")") + closedId + R"(", "config": )" + r.config + "}]}";
    std::string data;
    EXPECT_EQ(Call("Write", Who::Owner, body.c_str(), &data), 0);
    const char* rights = Service_GetRightsString(closed);
    EXPECT_EQ(rights ? std::string(rights) : "<none>", r.rights ? std::string(r.rights) : "<none>");
  }
  Services_DisposeGlobal();
  StateMachineWorker_Dispose();
}

TEST_F(CoreSession, RightsSelectorsAndTheirReplies) {
  Own();
  struct Row {
    const char* body;
    const char* reply;
  } rows[] = {
      {"{}", R"({"chain":[""],"object":"root","result":0,"rights":""})"},
      {R"({"group": "services"})", R"({"chain":["",""],"object":"grp","result":0,"rights":""})"},
      {R"({"device": "d", "service": "s"})", R"({"error":"bad_selector","result":-5})"},
      {R"({"device": "d"})", R"({"error":"not_found","result":-4})"},
      {R"({"group": "people"})", R"({"error":"bad_selector","result":-5})"},
      {R"({"group": "devices", "point": "p"})", R"({"error":"bad_selector","result":-5})"},
      {R"({"point": "p"})", R"({"error":"bad_selector","result":-5})"},
      {R"({"service": "6f766578-0000-4000-8000-000000000009"})", R"({"error":"not_found","result":-4})"},
  };
  for (const Row& r : rows) {
    std::string data;
    EXPECT_EQ(Call("GetRights", Who::Owner, r.body, &data), 0);
    EXPECT_EQ(data, r.reply) << r.body;
  }
  const char* grant = "6f766578-0a00-4000-8000-000000000002#LR!!!;";
  std::string data;
  EXPECT_EQ(Call("SetRights", Who::Owner, (std::string(R"({"group": "devices", "rights": ")") + grant + "\"}").c_str(),
                 &data), 0);
  EXPECT_EQ(data, std::string(R"({"chain":[")") + grant + R"(",""],"object":"grp","result":0,"rights":")" + grant + "\"}");
  EXPECT_EQ(Call("SetRights", Who::Owner, R"({"rights": "6f766578-0a00-4000-8000-000000000002#LQ!!!;"})", &data), 0);
  EXPECT_EQ(data, R"({"error":"malformed","result":-1})");
  EXPECT_EQ(Lines("SetRights: -1"), 1);
}

TEST_F(CoreSession, HomeNetworkGate) {
  Own();
  ComValue home, other;
  ComID_ToComValue(&g_OvexCore.deviceId, &home);
  ComValue_Parse("UUID(11111111-2222-4333-8444-555555555555)", &other);
  struct Row {
    const char* what;
    const ComValue* network;
    bool encrypted;
    Who who;
    const char* method;
    int gate;
  } rows[] = {
      {"another network", &other, true, Who::Owner, "Network", 1},
      {"not encrypted", &home, false, Who::Owner, "Network", 1},
      {"a stranger", &home, true, Who::Stranger, "Network", 2},
      {"another method", &home, true, Who::Owner, "Discover", 3},
      {"the owner", &home, true, Who::Owner, "Network", 0},
  };
  EXPECT_EQ(OvexCore_HomeNetwork_Gate(nullptr), 1);
  for (const Row& r : rows) {
    ComMessage m = Message(r.method, r.who, r.encrypted);
    m.network = *r.network;
    EXPECT_EQ(OvexCore_HomeNetwork_Gate(&m), r.gate) << r.what;
  }
}

TEST_F(CoreSession, HomeNetworkIsJoinedOnlyForAnotherUuidNetwork) {
  EXPECT_EQ(OvexCore_HomeNetwork_Join(), -1);  // no cloud client
  ASSERT_EQ(StateMachineWorker_Initialize(), 0);
  ASSERT_EQ(BridgeHandler_Initialize(), 0);
  ComValue home;
  ComID_ToComValue(&g_OvexCore.deviceId, &home);
  ASSERT_EQ(CloudClient_InitializeGlobal("127.0.0.1", 9, &home), 0);  // never worked: no connection is made
  ComValue none, text, nil, other;
  ComValue_Clear(&none);
  ComValue_SetString(&text, "network", false);
  uint8_t zero[16] = {};
  ComValue_SetUUID(&nil, zero);
  ComValue_Parse("UUID(11111111-2222-4333-8444-555555555555)", &other);
  struct Row {
    const char* what;
    const ComValue* network;
    int result;
  } rows[] = {
      {"equal ids", &home, 1},
      {"no network id", &none, -2},
      {"a network id that is no uuid", &text, -2},
      {"the nil uuid", &nil, -2},
      {"another network", &other, 0},
  };
  for (const Row& r : rows) {
    g_Lines.clear();
    g_OvexCore.networkId = *r.network;
    EXPECT_EQ(OvexCore_HomeNetwork_Join(), r.result) << r.what;
    EXPECT_EQ(Lines("Home network: the provisioned network id equals the device id — not joined twice"),
              r.result == 1 ? 1 : 0);
    EXPECT_EQ(Lines("OvexCore_HomeNetwork_Join: "), r.result == 1 || r.result == 0 ? 0 : 1) << r.what;
    EXPECT_EQ(g_OvexCore.homeNetwork != nullptr, r.result == 0) << r.what;
    if (r.result != 0) continue;
    CloudClientNetwork* joined = nullptr;
    ASSERT_EQ(CloudClient_GetNetwork(g_CloudClient, &home, &joined), 0);
    EXPECT_EQ(joined, g_OvexCore.homeNetwork);
    ASSERT_NE(joined->device, nullptr);
    EXPECT_EQ(joined->device->serviceAnswers, 0);  // its device answers only "Network"
    ASSERT_NE(g_OvexCore.homeCoreSession, nullptr);
    EXPECT_EQ(g_OvexCore.homeCoreSession->session->handlers.JSONReceived, OvexCore_HomeJSONMessageReceived);
    OvexCore_HomeNetwork_Leave();
    EXPECT_EQ(g_OvexCore.homeNetwork, nullptr);
    EXPECT_EQ(CloudClient_GetNetwork(g_CloudClient, &home, &joined), 1);
  }
  CloudClient_DisposeGlobal();
  BridgeHandler_Dispose();
  StateMachineWorker_Dispose();
}

TEST_F(CoreSession, SpawnWithoutACoreSessionFails) {
  ComValue channel;
  ComValue_SetString(&channel, "OLog", false);
  wComSession* session = reinterpret_cast<wComSession*>(0x1);
  EXPECT_LT(OvexCore_SpawnSession(&channel, "2e52ee94-b3e4-409e-9985-c25f4537de63", &session), 0);
  EXPECT_EQ(session, nullptr);
}

TEST_F(CoreSession, CentralDataRecordAndAlertMails) {
  Own();
  CloudClient client{};
  client.centralData = json_pack("{s:s}", "kept", "yes");
  g_CloudClient = &client;
  // The verified mails of share recipients: identity certificates the master signed.
  auto share = [&](int n, const std::string& mail) {
    std::string id = sharetest::Id(n);
    keytest::WriteBytes(folder_.certs(id + ".public"),
                        sharetest::MasterCert(id, ownertest::Key(1).publicBytes, 1024, mail, 3));
    keytest::WriteBytes(folder_.data("g" + std::to_string(n)),
                        sharetest::Make("grant", {"--grant-id", sharetest::Id(n, "0c00"), "--recipient", id, "--mail", mail}));
    return folder_.data("g" + std::to_string(n));
  };
  std::string g1 = share(1, "share@example.org"), g2 = share(2, "OWNER@Example.org");
  std::string longMail(60, 'a');
  std::vector<std::string> many;
  for (int n = 3; n < 11; n++) many.push_back(share(n, longMail + std::to_string(n) + "@x"));
  struct Row {
    std::vector<std::string> grants;
    const char* mail;
  } rows[] = {
      {{}, "owner@example.org"},
      {{g1}, "share@example.org;owner@example.org"},
      {{g2, g1}, "OWNER@Example.org;share@example.org"},  // the owner is there already
  };
  for (const Row& r : rows) {
    std::vector<std::string> args;
    for (const std::string& g : r.grants) args.insert(args.end(), {"--grant", g});
    keytest::Bytes region = sharetest::Make("region", args);
    ASSERT_EQ(OwnerTrust_SetSharesRegion(region.data(), (uint16_t)region.size()), 0);
    OvexCore_UpdateCloudClientData();
    json_t* record = client.centralData;
    EXPECT_STREQ(json_string_value(json_object_get(record, "mail")), r.mail);
    EXPECT_STREQ(json_string_value(json_object_get(record, "network")), ComValue_ToString(&g_OvexCore.networkId));
    EXPECT_STREQ(json_string_value(json_object_get(record, "name")), "TZQ05");
    EXPECT_EQ(json_integer_value(json_object_get(record, "software")), 132609);
    EXPECT_EQ(json_integer_value(json_object_get(record, "publicIP")), 0);
    EXPECT_TRUE(json_is_null(json_object_get(record, "location")));
    EXPECT_STREQ(json_string_value(json_object_get(record, "kept")), "yes");
  }
  // Eight long mails do not fit a small buffer: emptied, -2.
  std::vector<std::string> args;
  for (const std::string& g : many) args.insert(args.end(), {"--grant", g});
  keytest::Bytes region = sharetest::Make("region", args);
  ASSERT_EQ(OwnerTrust_SetSharesRegion(region.data(), (uint16_t)region.size()), 0);
  char list[200];
  EXPECT_EQ(OwnerTrust_Share_GetVerifiedMailList(list, sizeof list), -2);
  EXPECT_STREQ(list, "");
  char small[8];
  EXPECT_EQ(OvexCore_GetAlertMailList(small, 0), -1);
  ASSERT_EQ(OwnerTrust_SetSharesRegion(nullptr, 0), 0);
  EXPECT_EQ(OvexCore_GetAlertMailList(small, sizeof small), -2);
  EXPECT_STREQ(small, "");
  g_CloudClient = nullptr;
  json_decref(client.centralData);
}

}  // namespace
