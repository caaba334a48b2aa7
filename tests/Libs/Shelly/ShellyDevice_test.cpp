// Relay devices against the relay stand-in (tools/relays) and lighttpd as a
// Digest relay, on loopback addresses of a private network namespace, on the
// injected clock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "../VirtualDevice/VirtualDeviceTestUtil.h"
#include "PrivateNetwork.h"
#include "RelayPeer.h"
#include "Shelly/Shelly.h"
#include "wCom/Encryption/md5.h"

namespace {

using namespace vdtest;
using relaytest::Count;
using relaytest::Md5Hex;

const char* kMac = "A4CF12F45A6B";
const char* kDev1 = "6f766578-0d00-4000-8000-000000005001";
const char* kDev2 = "6f766578-0d00-4000-8000-000000005002";

std::string Relay(const std::string& address, const std::string& extra = "") {
  return "{\"address\": \"" + address + "\", \"gen\": 2, \"model\": \"SNSW-001X16EU\", \"app\": \"Plus1\", "
         "\"mac\": \"" + std::string(kMac) + "\"" + extra + "}";
}

struct ShellyDeviceTest : Fixture {
  ovextest::TempDir peerDir{false};
  relaytest::Relays relays;

  void SetUp() override {
    ASSERT_TRUE(ovextest::InPrivateNetwork());
    Fixture::SetUp();
    ASSERT_EQ(ShellyDescriptor_Load(), 0);
    ASSERT_EQ(Shelly_Register(), 0);
  }
  void TearDown() override {
    Shelly_FreeRecords();
    ShellyDescriptor_Dispose();
    relays.process.Stop();
    Fixture::TearDown();
  }
  void StartRelays(const std::string& list) {
    ASSERT_TRUE(relays.Start(peerDir.path(), "{\"relays\": [" + list + "]}"))
        << ovextest::ReadFile(peerDir / "relays.out");
  }
  VirtualDevice* Create(const char* id, const std::string& data) {
    json_t* description = J("{\"id\": \"" + std::string(id) + "\", \"name\": \"relay-" + std::string(id).substr(32) +
                            "\", \"model\": \"SHELLY\", \"data\": " + data + "}");
    VirtualDevice* device = nullptr;
    EXPECT_EQ(VirtualManager_CreateDevice("SHELLY", description, &device), 0);
    json_decref(description);
    return device;
  }
  static ShellyDevice* R(VirtualDevice* device) { return (ShellyDevice*)device->modelHandle; }
  static std::string Value(VirtualDevice* device, const char* point) {
    ComValue v;
    VirtualPoint_PeekValue(P(device, point), &v);
    return ComValue_ToString(&v);
  }
  // Device steps and HTTP tasks, step ms of the injected clock each, until done
  // says so or ms have passed; false on the time-out.
  bool Pump(uint64_t ms, const std::function<bool()>& done = nullptr, uint64_t step = 5) {
    uint64_t end = g_Mono + ms, realStart = relaytest::RealMs();
    while (g_Mono < end && relaytest::RealMs() - realStart < 30000) {
      Advance(step);
      StateMachineWorker_Work(nullptr);
      for (LinkedListNode* n = g_VirtualManager->devices.first; n; n = n->next)
        ShellyDevice_Work(R((VirtualDevice*)n->item), nullptr, g_Mono);
      if (done && done()) return true;
      usleep(300);
    }
    return !done;
  }
};

TEST_F(ShellyDeviceTest, LegsComeFromTheCatalogRow) {
  VirtualDevice* device = Create(kDev1, "{\"mac\": \"a4cf12f45a6b\", \"gen\": 2, \"model\": \"SNSW-001X16EU\"}");
  ASSERT_NE(device, nullptr);
  ShellyDevice* r = R(device);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->mac, kMac);
  ASSERT_EQ(r->legCount, 3);
  EXPECT_EQ(P(device, "switch0")->direction, 0);
  EXPECT_EQ(P(device, "switch0_state")->direction, 1);
  EXPECT_EQ(P(device, "input0")->direction, 1);
  EXPECT_STREQ(r->legs[0].setTemplate, "/rpc/Switch.Set?id=0&on={true:false}");
  EXPECT_STREQ(r->legs[1].pollPath, "/rpc/Switch.GetStatus?id=0");
  EXPECT_STREQ(r->legs[1].valuePath, "output");
  EXPECT_EQ(r->legs[1].interval, 2000u);
  EXPECT_EQ(Dump(json_object_get(json_object_get(device->description, "data"), "image")), "\"shelly_plus1\"");
  // An unknown relay of generation 1 gets the generic relay0.
  VirtualDevice* other = Create(kDev2, "{\"mac\": \"A4CF12F45A6C\", \"type\": \"SHXX-1\"}");
  EXPECT_EQ(R(other)->gen, 1);
  EXPECT_EQ(R(other)->legCount, 2);
  EXPECT_NE(P(other, "relay0_state"), nullptr);
  // The legs own their texts: the catalog may go.
  ShellyDescriptor_Dispose();
  EXPECT_STREQ(r->legs[0].setTemplate, "/rpc/Switch.Set?id=0&on={true:false}");
}

TEST_F(ShellyDeviceTest, VerifiesTheAddressThenSendsOneGetPerNewValue) {
  StartRelays(Relay("127.0.0.2"));
  VirtualDevice* device = Create(kDev1, "{\"mac\": \"a4cf12f45a6b\", \"gen\": 2, \"model\": \"SNSW-001X16EU\", "
                                        "\"ip\": \"127.0.0.2\"}");
  ShellyDevice* r = R(device);
  ASSERT_TRUE(Pump(3000, [&] { return r->verified == 1; }));
  // The address was confirmed before anything else went there.
  std::string log = relays.Log();
  EXPECT_EQ(log.find("127.0.0.2 GET /shelly 200"), 0u) << log;
  ASSERT_TRUE(Pump(5000, [&] { return Value(device, "switch0_state") == "BOOL(False)" && Count(relays.Log(), "Input") > 0; }));

  ComValue on;
  ComValue_Parse("BOOL(True)", &on);
  ASSERT_EQ(VirtualPoint_WriteValue(P(device, "switch0"), &on), 0);
  ASSERT_TRUE(Pump(5000, [&] { return Value(device, "switch0_state") == "BOOL(True)"; })) << relays.Log();
  EXPECT_EQ(Count(relays.Log(), "GET /rpc/Switch.Set?id=0&on=true 200"), 1);
  // The same value again sends nothing (the first adoption sent the stored value).
  int sets = Count(relays.Log(), "Switch.Set");
  VirtualPoint_WriteValue(P(device, "switch0"), &on);
  Pump(3000);
  EXPECT_EQ(Count(relays.Log(), "Switch.Set"), sets);
  EXPECT_EQ(Count(relays.Log(), "on=true"), 1);
  EXPECT_EQ(r->failures, 0);
}

TEST_F(ShellyDeviceTest, AnotherMacDropsTheAddressAndCommandsWait) {
  StartRelays(Relay("127.0.0.2"));
  VirtualDevice* device = Create(kDev1, "{\"mac\": \"A4CF12F45A6F\", \"gen\": 2, \"model\": \"SNSW-001X16EU\", "
                                        "\"ip\": \"127.0.0.2\"}");
  ShellyDevice* r = R(device);
  ComValue on;
  ComValue_Parse("BOOL(True)", &on);
  VirtualPoint_WriteValue(P(device, "switch0"), &on);
  ASSERT_TRUE(Pump(3000, [&] { return r->ip[0] == 0; }));
  EXPECT_EQ(Lines("127.0.0.2 now answers for mac=A4CF12F45A6B, expected mac=A4CF12F45A6F"), 1);
  EXPECT_EQ(r->nextLookup, 0u);
  EXPECT_EQ(relays.Log(), "127.0.0.2 GET /shelly 200\n");  // no command, no poll reached the other relay
  // The requested value waits, not adopted.
  ComValue now;
  VirtualPoint_PeekValue(P(device, "switch0"), &now);
  EXPECT_STREQ(ComValue_ToString(&now), "BOOL(False)");
  EXPECT_EQ(ShellyDevice_IsUnresolved(r), 1);
  // Without an address the warning comes at most once per 60 s.
  EXPECT_EQ(Lines("mac=A4CF12F45A6F has no known IP"), 1);
  ClearLog();
  Pump(130000, nullptr, 500);
  EXPECT_EQ(Lines("mac=A4CF12F45A6F has no known IP"), 2);
}

TEST_F(ShellyDeviceTest, AMissingValuePathLeavesThePointWithoutAFailure) {
  // A generation 1 relay answers /status without "thermostats": the TRV's target stays.
  StartRelays("{\"address\": \"127.0.0.3\", \"gen\": 1, \"type\": \"SHTRV-01\", \"mac\": \"A4CF12F45A6B\"}");
  VirtualDevice* device = Create(kDev1, "{\"mac\": \"A4CF12F45A6B\", \"type\": \"SHTRV-01\", \"ip\": \"127.0.0.3\"}");
  ShellyDevice* r = R(device);
  ASSERT_TRUE(Pump(15000, [&] { return Value(device, "temperature") == "FLOAT(21.50)"; })) << relays.Log();
  EXPECT_EQ(Value(device, "target_t_state"), "FLOAT(0.00)");
  EXPECT_GE(Count(relays.Log(), "GET /status 200"), 2);
  EXPECT_EQ(r->failures, 0);
}

TEST_F(ShellyDeviceTest, DigestAndBasicRelaysTakeTheCredentials) {
  StartRelays(Relay("127.0.0.4", ", \"auth\": \"digest\", \"user\": \"admin\", \"password\": \"s3cret\"") + ", " +
              Relay("127.0.0.5", ", \"auth\": \"basic\", \"user\": \"admin\", \"password\": \"s3cret\", "
                                 "\"mac\": \"A4CF12F45A6C\""));
  VirtualDevice* a = Create(kDev1, "{\"mac\": \"A4CF12F45A6B\", \"gen\": 2, \"model\": \"SNSW-001X16EU\", "
                                   "\"ip\": \"127.0.0.4\", \"auth_user\": \"admin\", \"auth_pass\": \"s3cret\"}");
  VirtualDevice* b = Create(kDev2, "{\"mac\": \"A4CF12F45A6C\", \"gen\": 2, \"model\": \"SNSW-001X16EU\", "
                                   "\"ip\": \"127.0.0.5\", \"auth_user\": \"admin\", \"auth_pass\": \"s3cret\"}");
  ComValue on;
  ComValue_Parse("BOOL(True)", &on);
  VirtualPoint_WriteValue(P(a, "switch0"), &on);
  VirtualPoint_WriteValue(P(b, "switch0"), &on);
  ASSERT_TRUE(Pump(8000, [&] {
    return Value(a, "switch0_state") == "BOOL(True)" && Value(b, "switch0_state") == "BOOL(True)";
  })) << relays.Log();
  std::string log = relays.Log();
  EXPECT_EQ(Count(log, "127.0.0.4 GET /rpc/Switch.Set?id=0&on=true 200"), 1) << log;
  EXPECT_EQ(Count(log, "127.0.0.5 GET /rpc/Switch.Set?id=0&on=true 200"), 1) << log;
  EXPECT_GE(Count(log, "127.0.0.4 GET /rpc/Switch.Set?id=0&on=true 401"), 1) << log;
  EXPECT_EQ(Lines("s3cret"), 0);
}

// lighttpd as a relay nobody here wrote: static identity and status files, all
// but "/shelly" behind mod_auth Digest.
TEST_F(ShellyDeviceTest, LighttpdDigestRelay) {
  for (const char* d : {"www", "www/rpc"}) ASSERT_EQ(mkdir((peerDir / d).c_str(), 0755), 0);
  ovextest::WriteFile(peerDir / "www/shelly",
                      "{\"gen\": 2, \"model\": \"SNSW-001X16EU\", \"mac\": \"A4CF12F45A6B\", \"auth_en\": true}");
  ovextest::WriteFile(peerDir / "www/rpc/Switch.GetStatus", "{\"id\": 0, \"output\": true}");
  ovextest::WriteFile(peerDir / "www/rpc/Input.GetStatus", "{\"id\": 0, \"state\": true}");
  ovextest::WriteFile(peerDir / "www/rpc/Switch.Set", "{\"was_on\": true}");
  ovextest::WriteFile(peerDir / "htdigest", "admin:relay:" + Md5Hex("admin:relay:s3cret") + "\n");
  ovextest::WriteFile(peerDir / "lighttpd.conf",
                      "server.document-root = \"" + (peerDir / "www") + "\"\nserver.bind = \"127.0.0.8\"\n"
                      "server.port = 80\nserver.errorlog = \"" + (peerDir / "error.log") + "\"\n"
                      "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_accesslog\")\n"
                      "accesslog.filename = \"" + (peerDir / "access.log") + "\"\n"
                      "auth.backend = \"htdigest\"\nauth.backend.htdigest.userfile = \"" + (peerDir / "htdigest") +
                      "\"\nauth.require = ( \"/rpc/\" => (\"method\" => \"digest\", \"realm\" => \"relay\", "
                      "\"require\" => \"valid-user\", \"algorithm\" => \"MD5\") )\n");
  relaytest::Process lighttpd;
  ASSERT_TRUE(lighttpd.Start({"/usr/sbin/lighttpd", "-D", "-f", peerDir / "lighttpd.conf"}, peerDir / "lighttpd.out", ""));
  usleep(300000);
  VirtualDevice* device = Create(kDev1, "{\"mac\": \"a4cf12f45a6b\", \"gen\": 2, \"model\": \"SNSW-001X16EU\", "
                                        "\"ip\": \"127.0.0.8\", \"auth_user\": \"admin\", \"auth_pass\": \"s3cret\"}");
  ASSERT_TRUE(Pump(5000, [&] { return Value(device, "switch0_state") == "BOOL(True)"; }))
      << ovextest::ReadFile(peerDir / "lighttpd.out");
  ComValue on;
  ComValue_Parse("BOOL(True)", &on);
  VirtualPoint_WriteValue(P(device, "switch0"), &on);
  auto access = [&] { return ovextest::FileExists(peerDir / "access.log") ? ovextest::ReadFile(peerDir / "access.log") : ""; };
  Pump(3000);
  EXPECT_EQ(Value(device, "input0"), "BOOL(True)");
  EXPECT_EQ(R(device)->failures, 0);
  Shelly_FreeRecords();
  lighttpd.Stop();  // writes out its access log
  EXPECT_EQ(Count(access(), "GET /rpc/Switch.Set?id=0&on=true HTTP/1.1\" 200"), 1) << access();
  EXPECT_GE(Count(access(), "\" 401 "), 1);
}

TEST_F(ShellyDeviceTest, DestroyedWithRequestsOpen) {
  StartRelays(Relay("127.0.0.6", ", \"silent\": true"));
  VirtualDevice* device = Create(kDev1, "{\"mac\": \"A4CF12F45A6B\", \"gen\": 2, \"ip\": \"127.0.0.6\"}");
  ASSERT_TRUE(Pump(2000, [&] { return Count(relays.Log(), "silent") > 0; }));
  ASSERT_NE(R(device)->pending[0].request, nullptr);
  // As the session's "delete" does: the model's destroy slot, then the device.
  ASSERT_EQ(Shelly_Destroy(nullptr, kDev1), 0);
  EXPECT_EQ(device->modelHandle, nullptr);
  EXPECT_EQ(Shelly_Destroy(nullptr, "6f766578-0d00-4000-8000-0000000050ff"), -1);
  ASSERT_EQ(VirtualManager_DestroyDevice(&device, 1), 0);
  // The aborted request's completion never comes; its task is gone.
  Pump(4000, nullptr, 50);
}

// mDNS names are searched for a full MAC only; a hit is confirmed before use.
TEST_F(ShellyDeviceTest, MdnsLookupNeedsAFullMacAndAVerification) {
  Mdns_Browser browser;
  Mdns_Browser_Init(&browser);
  Mdns_BrowserEntry& e = browser.entries[0];
  snprintf(e.instance, sizeof e.instance, "shellyplus1-f45a6b._shelly._tcp.local");
  snprintf(e.host, sizeof e.host, "ShellyPlus1-F45A6B.local");
  e.hasIPv4 = 1;
  e.ipv4[0] = 127, e.ipv4[1] = 0, e.ipv4[2] = 0, e.ipv4[3] = 2;
  e.expiry = 100;
  VirtualDevice* empty = Create(kDev1, "{\"mac\": \"\", \"gen\": 2}");
  VirtualDevice* full = Create(kDev2, "{\"mac\": \"a4cf12f45a6b\", \"gen\": 2}");
  ShellyDevice_Work(R(empty), &browser, g_Mono);
  ShellyDevice_Work(R(full), &browser, g_Mono);
  EXPECT_STREQ(R(empty)->ip, "");
  EXPECT_STREQ(R(full)->ip, "127.0.0.2");  // by the MAC's last six characters
  EXPECT_EQ(R(full)->verified, 0);
  EXPECT_EQ(R(full)->nextVerify, g_Mono + SHELLY_VERIFY_RETRY_MS);  // asked at once, again soon while unconfirmed
  EXPECT_NE(R(full)->pending[0].request, nullptr);                  // the "/shelly" request
  EXPECT_EQ(Dump(json_object_get(json_object_get(full->description, "data"), "ip")), "\"127.0.0.2\"");
}

TEST_F(ShellyDeviceTest, FailuresMakeTheDeviceUnresolved) {
  VirtualDevice* device = Create(kDev1, "{\"mac\": \"A4CF12F45A6B\", \"gen\": 2, \"ip\": \"127.0.0.9\"}");
  ShellyDevice* r = R(device);
  EXPECT_EQ(ShellyDevice_IsUnresolved(r), 0);
  ASSERT_TRUE(Pump(60000, [&] { return r->failures > 2; }, 50));  // nothing listens: each verification fails
  EXPECT_EQ(ShellyDevice_IsUnresolved(r), 1);
  EXPECT_EQ(ShellyDevice_IsUnresolved(nullptr), 0);
}

TEST_F(ShellyDeviceTest, UnresolvedRelaysStartOneAutomaticScanPer300Seconds) {
  ShellyService_SetInterfaces("");  // no sweep: a scan ends after its 25 s
  ShellyService* s = (ShellyService*)calloc(1, sizeof(ShellyService));
  Mdns_Browser_Init(&s->browser);
  g_ShellyService = s;
  EXPECT_EQ(ShellyService_Work(s, g_Mono), 1);  // no relay device, no scan: idle
  Create(kDev1, "{\"mac\": \"A4CF12F45A6B\", \"gen\": 2}");
  Create(kDev2, "{\"mac\": \"A4CF12F45A6C\", \"gen\": 2}");
  int scans = 0;
  uint8_t was = 0;
  uint64_t first = 0, last = 0;
  for (int i = 0; i <= 610; i++) {
    EXPECT_EQ(ShellyService_Work(s, g_Mono), 0);
    if (s->scanning && !was) {
      scans++;
      if (!first) first = g_Mono;
      last = g_Mono;
      EXPECT_EQ(s->autoScan, 1);
    }
    was = s->scanning;
    Advance(1000);
  }
  EXPECT_EQ(scans, 3);
  EXPECT_EQ(last - first, 600000u);
  EXPECT_EQ(s->scanDone, 0);  // automatic scans are not reported to clients
  g_ShellyService = nullptr;
  free(s);
  ShellyService_SetInterfaces(nullptr);
}

// The service's life: registered enabled, its start fills the model's scan
// slot, and disposing it with a probe and a device request open leaks nothing
// and leaves no completion behind.
TEST_F(ShellyDeviceTest, ServiceLifeWithRequestsOpen) {
  StartRelays(Relay("127.0.0.6", ", \"silent\": true"));
  ASSERT_EQ(Services_InitializeGlobal(), 0);
  ShellyService_SetInterfaces("");
  ASSERT_EQ(ShellyService_Initialize(), 0);
  EXPECT_EQ(ShellyService_Initialize(), 1);
  Service* service = nullptr;
  ASSERT_EQ(Services_Get(SHELLY_SERVICE_UUID, &service), 0);
  EXPECT_STREQ(service->name, "Shelly");
  EXPECT_STREQ(service->icon, "0000000");
  EXPECT_EQ(service->enabled, 1);
  EXPECT_EQ(service->slots.configure, nullptr);
  EXPECT_EQ(service->slots.message, nullptr);
  ASSERT_EQ(ShellyService_Start(g_ShellyService), 0);
  EXPECT_EQ(Lines("Mdns_Browser_OpenSocket failed"), 0);
  EXPECT_EQ(g_ShellyService->mdnsOpen, 0);  // no interface named
  ASSERT_NE(Shelly_Model(), nullptr);
  EXPECT_EQ(Shelly_Model()->context, g_ShellyService);
  ASSERT_NE(Shelly_Model()->scan, nullptr);
  Create(kDev1, "{\"mac\": \"A4CF12F45A6B\", \"gen\": 2, \"ip\": \"127.0.0.6\"}");
  json_t* request = J("{\"ips\": [\"127.0.0.6\"]}");
  json_t* scan = VirtualManager_Scan(request);
  EXPECT_EQ(Dump(json_object_get(scan, "done")), "false");
  json_decref(scan);
  json_decref(request);
  for (int i = 0; i < 400 && Count(relays.Log(), "silent") < 2; i++) {
    Advance(5);
    StateMachineWorker_Work(nullptr);
    ShellyService_Work(g_ShellyService, g_Mono);
    usleep(1000);
  }
  ASSERT_EQ(Count(relays.Log(), "silent"), 2) << relays.Log();
  EXPECT_EQ(g_ShellyService->probesInFlight, 1);
  Services_DisposeGlobal();  // stops the service
  ShellyService_Dispose();
  EXPECT_EQ(g_ShellyService, nullptr);
  EXPECT_EQ(Shelly_Model()->scan, nullptr);
  Pump(3000, nullptr, 50);  // no completion reaches a freed record
  ShellyService_SetInterfaces(nullptr);
}

TEST_F(ShellyDeviceTest, ThePasswordIsMaskedForReadersAndKeptOnSet) {
  Create(kDev1, "{\"mac\": \"A4CF12F45A6B\", \"gen\": 2, \"auth_user\": \"admin\", \"auth_pass\": \"s3cret\"}");
  auto ask = [&](const char* method, const std::string& body, std::string* reply) {
    ComMessage m;
    ComMessage_Clear(&m);
    m.type = ComMessage_Type_Request;
    ComMessage_SetMethodString(&m, method);
    m.cryptography.AES_Decrypted = 1;
    json_t* request = J(body);
    json_t* answer = nullptr;
    int rc = VirtualManager_JSON_Received(g_VirtualManager, &m, request, &answer, g_Mono);
    json_decref(request);
    if (reply) *reply = Dump(answer);
    json_decref(answer);
    return rc;
  };
  std::string reply;
  ASSERT_EQ(ask("get", "{\"id\": \"" + std::string(kDev1) + "\"}", &reply), 0);
  EXPECT_NE(reply.find("\"auth_pass\":\"********\""), std::string::npos) << reply;
  EXPECT_EQ(reply.find("s3cret"), std::string::npos);
  // A "set" that carries the mask keeps the stored password in the staged data.
  ASSERT_EQ(ask("set", "{\"id\": \"" + std::string(kDev1) + "\", \"data\": {\"mac\": \"A4CF12F45A6B\", \"gen\": 2, "
                       "\"auth_user\": \"admin\", \"auth_pass\": \"********\", \"ip\": \"127.0.0.7\"}}", nullptr), 0);
  VirtualDevice* device = nullptr;
  ASSERT_EQ(VirtualManager_GetDeviceByID(kDev1, &device), 0);
  char path[256];
  VirtualDevice_StagingPath(device, path, sizeof path);
  std::string staged = ovextest::ReadFile(path);
  EXPECT_NE(staged.find("s3cret"), std::string::npos) << staged;
  EXPECT_NE(staged.find("127.0.0.7"), std::string::npos);
  // The staged data is masked too; a new password replaces the old one.
  ASSERT_EQ(ask("get", "{\"id\": \"" + std::string(kDev1) + "\"}", &reply), 0);
  EXPECT_EQ(reply.find("s3cret"), std::string::npos) << reply;
  ASSERT_EQ(ask("set", "{\"id\": \"" + std::string(kDev1) + "\", \"data\": {\"mac\": \"A4CF12F45A6B\", "
                       "\"auth_user\": \"admin\", \"auth_pass\": \"n3w\"}}", nullptr), 0);
  staged = ovextest::ReadFile(path);
  EXPECT_NE(staged.find("n3w"), std::string::npos);
  EXPECT_EQ(staged.find("s3cret"), std::string::npos);
  ASSERT_EQ(VirtualDevice_CommitData(device), 0);
  EXPECT_STREQ(R(device)->password, "n3w");
}

}  // namespace
