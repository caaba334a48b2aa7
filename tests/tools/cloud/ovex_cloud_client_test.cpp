// The device's cloud client (the component the controller runs) against
// ovex-cloud as a real process on loopback, on the real clock: heartbeats and
// the central data record, the link back after the cloud was killed and
// started again on its port, forced reconnects against a mute cloud with the
// watchdog's times shortened, and the device's auth client: encryption only
// with a master-signed server key, its key uploaded, its certificate fetched.
#include <gtest/gtest.h>

#include <jansson.h>

#include <cstring>
#include <string>

#include "CloudTest.h"
#include "CloudKeys.h"
#include "Linux/SystemRoot.h"
#include "OLog/OLog.h"
#include "ProcessRun.h"
#include "StateMachineWorker.h"
#include "TestSupport.h"
#include "portability.h"
#include "wCom/Bridge/Bridge.h"
#include "wCom/Client/Auth_Client.h"
#include "wCom/Client/CloudClient.h"
#include "wCom/Encryption/md5.h"

namespace {

using cloudtest::Cloud;

const char* const kDevice = "0d0e0f10-1112-4314-9516-1718191a1b1c";

class CloudClientToLocalCloud : public ::testing::Test {
 protected:
  void SetUp() override {
    OLog_Initialize();
    StateMachineWorker_Initialize();
    ASSERT_EQ(system(("mkdir -p '" + dir_.path() + "/keys'").c_str()), 0);
  }
  void TearDown() override {
    Auth_Client_DisposeGlobal();
    CloudClient_DisposeGlobal();
    SystemRoot_Set("");
    StateMachineWorker_Dispose();
    OLog_Shutdown();
  }
  bool Launch(Cloud& cloud, const std::string& name, std::vector<std::string> options = {}) {
    options.push_back("--keys");
    options.push_back(dir_ / "keys");
    return cloud.Launch(dir_ / name, options);
  }
  void StartClient(uint16_t port, const CloudClientTiming& timing) {
    ASSERT_EQ(BridgeHandler_Initialize(), 0);
    uuid u;
    uuid_Parse(&u, kDevice);
    ComValue device;
    ComValue_SetUUID(&device, u.bytes);
    ASSERT_EQ(CloudClient_InitializeGlobal("127.0.0.1", port, &device), 0);
    ASSERT_EQ(CloudClient_SetTiming(nullptr, &timing), 0);
    json_object_set_new(g_CloudClient->centralData, "name", json_string("TZQ05"));
    json_object_set_new(g_CloudClient->centralData, "area", json_integer(4));
    ASSERT_EQ(CloudClient_CentralData_Updated(nullptr), 0);
  }
  // Loop passes on the real clock (the watchdog with the hint when given) until done.
  bool Run(const std::function<bool()>& done, int timeoutMs, int hint = -1) {
    uint64_t end = SystemMonotonicMS(nullptr) + (uint64_t)timeoutMs;
    for (;;) {
      uint64_t now = StateMachineWorker_Work(nullptr);
      if (hint >= 0) CloudClient_CheckLink(nullptr, hint, now);
      if (done()) return true;
      if (now >= end) return false;
      cloudtest::SleepMs(2);
    }
  }
  static std::string DataDigest() {
    char* text = json_dumps(g_CloudClient->centralData, JSON_COMPACT);
    uint8_t digest[16];
    MD5_CTX ctx;
    MD5_Init(&ctx);
    MD5_Update(&ctx, text, strlen(text));
    MD5_Final(digest, &ctx);
    json_malloc_t allocFn;
    json_free_t freeFn;
    json_get_alloc_funcs(&allocFn, &freeFn);
    freeFn(text);
    return ovextest::Hex(digest, 16);
  }

  ovextest::TempDir dir_;
};

CloudClientTiming Quick() {
  CloudClientTiming t = CloudClientTiming_DEFAULT;
  t.firstHeartbeatMs = 200;
  t.heartbeatMs = 1000;
  return t;
}

TEST_F(CloudClientToLocalCloud, HeartbeatsAndTheCentralDataReachTheCentralServer) {
  Cloud cloud;
  ASSERT_TRUE(Launch(cloud, "cloud.out"));
  StartClient(cloud.port, Quick());
  std::string digest = DataDigest();
  std::string asked = std::string("heartbeat ") + kDevice + " digest " + digest + " ask 1";
  std::string accepted = std::string("data ") + kDevice + " accepted digest " + digest;
  std::string settled = std::string("heartbeat ") + kDevice + " digest " + digest + " ask 0";
  ASSERT_TRUE(Run([&] { return cloud.Output().find(settled) != std::string::npos; }, 30000)) << cloud.Output();
  std::string out = cloud.Output();
  EXPECT_LT(out.find(asked), out.find(accepted)) << out;
  EXPECT_LT(out.find(accepted), out.find(settled)) << out;
  EXPECT_GT(g_CloudClient->lastHeartbeatReply, 0u);
  EXPECT_EQ(g_CloudClient->dataRequested, 0);
}

TEST_F(CloudClientToLocalCloud, LinkIsBackSoonAfterTheKilledCloudStartsAgainOnItsPort) {
  Cloud cloud;
  ASSERT_TRUE(Launch(cloud, "first.out", cloudtest::PortOptionOutsideEphemeralRange()));
  uint16_t port = cloud.port;
  StartClient(port, Quick());
  ASSERT_TRUE(Run([&] { return g_CloudClient->lastHeartbeatReply > 0; }, 30000)) << cloud.Output();

  cloud.Kill(SIGKILL);
  ASSERT_TRUE(Run([&] { return g_CloudClient->linkUpTime == 0; }, 20000)) << "the silent link drops";
  Cloud again;
  ASSERT_TRUE(Launch(again, "second.out", {"--port", std::to_string(port)}));
  uint64_t restarted = SystemMonotonicMS(nullptr);
  ASSERT_TRUE(Run([&] { return g_CloudClient->lastHeartbeatReply > restarted; }, 30000)) << again.Output();
  // Connect retries every 1.1 s and a heartbeat every 1 s: a few seconds, not a watchdog period.
  EXPECT_LT(g_CloudClient->lastHeartbeatReply - restarted, 10000u);
  EXPECT_EQ(g_CloudClient->reconnectCount, 0u) << "no forced reconnect was needed";
}

TEST_F(CloudClientToLocalCloud, MuteCloudMakesTheWatchdogForceReconnects) {
  Cloud cloud;
  ASSERT_TRUE(Launch(cloud, "cloud.out", {"--mute"}));
  CloudClientTiming timing = Quick();
  timing.upMs = timing.silentMs = timing.failingMs = 1500;
  timing.backoffMs = 1000;
  timing.backoffMaxMs = 2000;
  StartClient(cloud.port, timing);
  ASSERT_TRUE(Run([&] { return g_CloudClient->reconnectCount >= 2; }, 30000, 0)) << cloud.Output();
  EXPECT_EQ(g_CloudClient->lastHeartbeatReply, 0u);
  EXPECT_TRUE(cloud.WaitFor("connect 2 ", 10000)) << "the client dialled again: " << cloud.Output();
  EXPECT_EQ(cloud.Output().find("heartbeat"), std::string::npos);
}

// The device's auth client with its key files under the test's system root:
// it takes the server's certificate only when the test master signed it, is
// declined until it uploads its own, then encrypts and fetches its own
// certificate back, master-signed.
TEST_F(CloudClientToLocalCloud, DeviceAuthClientEncryptsOnlyWithAMasterSignedServerKey) {
  struct Row {
    const char* mode;
    bool encrypts;
  } rows[] = {{"normal", true}, {"self-signed", false}, {"wrong-id", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    std::string root = dir_ / (std::string("root-") + row.mode);
    ASSERT_EQ(system(("mkdir -p '" + root + "'").c_str()), 0);
    ASSERT_EQ(SystemRoot_Set(root.c_str()), 0);
    Cloud cloud;
    ASSERT_TRUE(Launch(cloud, std::string("cloud-") + row.mode + ".out", {"--pubkey", row.mode}));
    StartClient(cloud.port, Quick());
    ASSERT_EQ(Auth_Client_InitializeGlobal(), 0);
    // The device key (made by openssl) and its unsigned certificate, as the core start-up leaves them.
    std::string pem = dir_ / "device.pem", der = dir_ / "device.der";
    ASSERT_EQ(ovextest::RunProcess({"openssl", "genrsa", "-out", pem, "2048"}, true).status, 0);
    ASSERT_EQ(ovextest::RunProcess({"openssl", "rsa", "-in", pem, "-outform", "DER", "-traditional", "-out", der},
                                   true).status, 0);
    ComKey* key = nullptr;
    ASSERT_EQ(CloudKeys_LoadPrivate(der.c_str(), &key), 0);
    uuid device;
    uuid_Parse(&device, kDevice);
    ComPublicKey cert;
    ASSERT_EQ(CloudKeys_MakeCert(key, device.bytes, ComKey_KeyType_Device, &cert), 0);
    ASSERT_EQ(CloudKeys_AddKnownCert(&cert), 0);
    ASSERT_EQ(CloudKeys_SetOwnKey(device.bytes, key), 0);

    std::string got = std::string("getkey {\"from\":\"") + kDevice + "\",\"id\":\"" + kDevice +
                      "\",\"code\":0,\"encrypted\":true}";
    if (row.encrypts) {
      ASSERT_TRUE(Run([&] { return cloud.Output().find(got) != std::string::npos; }, 60000)) << cloud.Output();
      EXPECT_EQ(Auth_Client_HasEncryptedSession(g_AuthClient), 1);
      std::string out = cloud.Output();
      size_t stored = out.find(std::string("setpublickey {\"from\":\"") + kDevice);
      size_t encrypted = out.find(std::string("encrypt ") + kDevice + " child ");
      EXPECT_NE(stored, std::string::npos) << out;
      EXPECT_LT(stored, encrypted) << "declined until the upload: " << out;
      // The device keeps the copy the server signed with the test master.
      ASSERT_TRUE(Run([&] {
        ComPublicKey* saved = nullptr;
        bool master = ComPublicKey_InitializePtr(kDevice, 0, &saved) == 1 && CloudKeys_IsMasterSigned(saved) == 1;
        if (saved) ComPublicKey_DisposePtr(&saved);
        return master;
      }, 20000));
    } else {
      Run([] { return false; }, 8000);
      EXPECT_EQ(Auth_Client_HasEncryptedSession(g_AuthClient), 0);
      EXPECT_NE(cloud.Output().find(std::string("pubkey ") + kDevice), std::string::npos) << cloud.Output();
      EXPECT_EQ(cloud.Output().find("encrypt "), std::string::npos) << cloud.Output();
    }
    Auth_Client_DisposeGlobal();
    CloudClient_DisposeGlobal();
    ComPublicKey_Dispose(&cert);
    ComKey_DisposePtr(&key);
  }
}

}  // namespace
