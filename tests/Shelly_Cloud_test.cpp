// Networked relays end to end, in a private network namespace: the core with
// the device manager and the "Shelly" service (discovery on the veth
// interface), its router an ovex-cloud on loopback, ovex-owner as the owner;
// across the veth pair two relay stand-ins (one announced by mDNS, one found
// only by the sweep) and lighttpd as a Digest relay.
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>

#include "CoreOnCloud.h"
#include "JSON/JSON.h"
#include "Libs/Shelly/RelayPeer.h"
#include "Libs/VirtualDevice/VirtualDeviceTestUtil.h"
#include "Libs/wCom/PrivateNetwork.h"
#include "ProcessRun.h"
#include "Shelly/Shelly.h"
#include "TimeSeries/TimeSeriesRegistry.h"
#include "VirtualDevice/VirtualManager.h"
#include "wCom/Encryption/md5.h"

namespace {

using relaytest::Count;
using relaytest::Md5Hex;

const char* const kRelays =
    "{\"relays\": [{\"address\": \"10.38.0.2\", \"gen\": 2, \"model\": \"SNSW-001X16EU\", \"app\": \"Plus1\", "
    "\"mac\": \"A4CF12F45A6B\", \"announce\": true, \"name\": \"shellyplus1\"}, "
    "{\"address\": \"10.38.0.3\", \"gen\": 1, \"type\": \"SHSW-1\", \"mac\": \"A4CF12F45A6C\"%s}, "
    "{\"address\": \"10.38.0.6\", \"gen\": 1, \"type\": \"SHSW-1\", \"mac\": \"A4CF12F45A6C\"%s}]}";

std::string RelaysConfig(bool moved) {
  char text[1024];
  snprintf(text, sizeof text, kRelays, moved ? ", \"silent\": true" : "", moved ? "" : ", \"silent\": true");
  return text;
}

class ShellyCloud : public CoreOnCloud {
 protected:
  ShellyCloud() : CoreOnCloud(0x38) {}
  void SetUp() override {
    if (const char* emulator = ovextest::Emulator())
      GTEST_SKIP() << "under " << emulator << ": qemu-user byte-swaps the in_addr of IP_MULTICAST_IF";
    ASSERT_TRUE(ovextest::InPrivateNetwork());
    StartPeers();
    CoreOnCloud::SetUp();
    started_ = true;
    ASSERT_GE(TimeSeriesRegistry_Initialize(), 0);
    ASSERT_EQ(VirtualManager_Initialize(), 0);
    ShellyService_SetInterfaces("shA");
    ASSERT_EQ(ShellyService_Initialize(), 0);
    // The registry starts the enabled service on its next pass.
    ASSERT_TRUE(Run([] { return Shelly_Model() != nullptr && g_ShellyService->mdnsOpen; }, 5000));
  }
  void TearDown() override {
    if (started_) {
      Services_DisposeGlobal();
      ShellyService_Dispose();
      VirtualManager_Dispose();
      TimeSeriesRegistry_Dispose();
      CoreOnCloud::TearDown();
    }
    ShellyService_SetInterfaces(nullptr);
    lighttpd_.Stop();
    namespace_.Stop();
  }
  void StartPeers() {
    ovextest::WriteFile(peers_ / "relays.json", RelaysConfig(false));
    ASSERT_EQ(namespace_.Start(peers_.path(), {"10.38.0.2/24", "10.38.0.3/24", "10.38.0.4/24", "10.38.0.6/24"}), "");
    std::string pid = std::to_string(namespace_.pid());
    // lighttpd: static identity and status, everything but "/shelly" behind Digest.
    for (const char* d : {"www", "www/rpc"}) ASSERT_EQ(mkdir((peers_ / d).c_str(), 0755), 0);
    ovextest::WriteFile(peers_ / "www/shelly",
                        "{\"gen\": 2, \"model\": \"SNSW-001P16EU\", \"app\": \"Plus1PM\", \"mac\": \"A4CF12F45A6D\", "
                        "\"auth_en\": true}");
    ovextest::WriteFile(peers_ / "www/rpc/Switch.GetStatus", "{\"id\": 0, \"output\": false, \"apower\": 3.5}");
    ovextest::WriteFile(peers_ / "www/rpc/Input.GetStatus", "{\"id\": 0, \"state\": false}");
    ovextest::WriteFile(peers_ / "htdigest", "admin:relay:" + Md5Hex("admin:relay:s3cret") + "\n");
    ovextest::WriteFile(peers_ / "lighttpd.conf",
                        "server.document-root = \"" + (peers_ / "www") + "\"\nserver.bind = \"10.38.0.4\"\n"
                        "server.port = 80\nserver.errorlog = \"" + (peers_ / "error.log") + "\"\n"
                        "server.modules = (\"mod_auth\", \"mod_authn_file\")\n"
                        "auth.backend = \"htdigest\"\nauth.backend.htdigest.userfile = \"" + (peers_ / "htdigest") +
                        "\"\nauth.require = ( \"/rpc/\" => (\"method\" => \"digest\", \"realm\" => \"relay\", "
                        "\"require\" => \"valid-user\", \"algorithm\" => \"MD5\") )\n");
    ASSERT_TRUE(lighttpd_.Start({"/usr/bin/nsenter", "-t", pid, "-n", "/usr/sbin/lighttpd", "-D", "-f",
                                 peers_ / "lighttpd.conf"}, peers_ / "lighttpd.out", ""));
  }
  int Ask(const std::string& request, std::string* out) {
    return Request(request, 1, 0, "STRING(VirtualDevice)", out, 20000);
  }
  json_t* Data(const std::string& out) { return cloudtest::AnswerData(out); }
  std::string Log() { return ovextest::ReadFile(peers_ / "relays.log"); }
  VirtualPoint* Point(const std::string& address) {
    VirtualPoint* p = nullptr;
    VirtualManager_GetPoint(address.c_str(), &p);
    return p;
  }

  ovextest::TempDir peers_{false};
  relaytest::Process lighttpd_;
  relaytest::PeerNamespace namespace_;
  bool started_ = false;
};

TEST_F(ShellyCloud, ScanCreateCommandAndAMovedRelay) {
  std::string out;
  json_t* devices = nullptr;
  for (int i = 0; i < 40; i++) {
    ASSERT_EQ(Ask(R"j({"method":"scan"})j", &out), 0) << out;
    json_t* data = Data(out);
    bool done = json_is_true(json_object_get(data, "done"));
    if (done) {
      devices = json_incref(json_object_get(data, "devices"));
      json_decref(data);
      break;
    }
    json_decref(data);
    Run([] { return false; }, 2000);
  }
  ASSERT_NE(devices, nullptr) << out;
  std::string listed = vdtest::Dump(devices);
  json_decref(devices);
  EXPECT_EQ(Count(listed, "\"mac\":"), 3) << listed;
  for (const char* part : {R"j("image":"shelly_plus1","ip":"10.38.0.2","mac":"A4CF12F45A6B","model":"Plus1","name":"Shelly Plus 1")j",
                           R"j("image":"shelly_1","ip":"10.38.0.3","mac":"A4CF12F45A6C","model":"SHSW-1","name":"Shelly 1")j",
                           R"j("auth":true,"gen":2,"image":"shelly_plus1pm","ip":"10.38.0.4","mac":"A4CF12F45A6D")j"})
    EXPECT_NE(listed.find(part), std::string::npos) << part << "\n" << listed;

  // A device of the announced relay: BOOL(True) on switch0 becomes one Switch.Set.
  ASSERT_EQ(Ask(R"j({"method":"create","model":"SHELLY","name":"Plus","data":{"mac":"A4CF12F45A6B","gen":2,)j"
                R"j("model":"SNSW-001X16EU","app":"Plus1"}})j", &out), 0) << out;
  json_t* created = Data(out);
  std::string a = json_string_value(json_object_get(created, "id"));
  json_decref(created);
  ASSERT_TRUE(Run([&] { return Point(a + ".switch0_state") != nullptr && Count(Log(), "10.38.0.2 GET /rpc/Switch.GetStatus") > 0; }, 15000))
      << Log();
  ASSERT_EQ(Ask(R"j({"method":"point","cmd":"write","id":")j" + a + R"j(.switch0","value":"BOOL(True)"})j", &out), 0)
      << out;
  ASSERT_TRUE(Run([&] { return ComValue_ToBool(&Point(a + ".switch0_state")->value) == 1; }, 15000)) << Log();
  EXPECT_EQ(Count(Log(), "10.38.0.2 GET /rpc/Switch.Set?id=0&on=true 200"), 1) << Log();

  // The Digest relay behind lighttpd: its status is read with the credentials.
  ASSERT_EQ(Ask(R"j({"method":"create","model":"SHELLY","name":"PM","data":{"mac":"A4CF12F45A6D","gen":2,)j"
                R"j("model":"SNSW-001P16EU","auth_user":"admin","auth_pass":"s3cret"}})j", &out), 0) << out;
  created = Data(out);
  std::string c = json_string_value(json_object_get(created, "id"));
  json_decref(created);
  ASSERT_TRUE(Run([&] {
    VirtualPoint* p = Point(c + ".power0");
    return p && ComValue_ToDouble(&p->value) == 3.5;
  }, 15000));
  // The verified owner reads the stored password (others see it masked).
  ASSERT_EQ(Ask(R"j({"method":"get","id":")j" + c + "\"}", &out), 0) << out;
  EXPECT_NE(out.find("\"auth_pass\":\"s3cret\""), std::string::npos) << out;

  // The relay found by the sweep moves to another address and is found again.
  ASSERT_EQ(Ask(R"j({"method":"create","model":"SHELLY","name":"One","data":{"mac":"A4CF12F45A6C","gen":1,)j"
                R"j("type":"SHSW-1"}})j", &out), 0) << out;
  created = Data(out);
  std::string b = json_string_value(json_object_get(created, "id"));
  json_decref(created);
  VirtualDevice* device = nullptr;
  ASSERT_EQ(VirtualManager_GetDeviceByID(b.c_str(), &device), 0);
  ShellyDevice* record = (ShellyDevice*)device->modelHandle;
  ASSERT_TRUE(Run([&] { return record->verified && std::string(record->ip) == "10.38.0.3"; }, 15000)) << Log();
  relaytest::Relays writer;
  writer.folder = peers_.path();
  writer.Rewrite(RelaysConfig(true));
  ASSERT_TRUE(Run([&] { return record->verified && std::string(record->ip) == "10.38.0.6"; }, 90000)) << Log();
  ASSERT_TRUE(Run([&] { return Count(Log(), "10.38.0.6 GET /status 200") > 0; }, 10000)) << Log();
}

}  // namespace
