#include "OvexCore.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Button.h"
#include "DateTimeMS.h"
#include "Linux/SystemRoot.h"
#include "OLog/OLog.h"
#include "TestSupport.h"
#include "Linux/Args.h"
#include "portability.h"
#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);  // the sanitizer runtime's
#endif
#include "OvexCore_Session.h"
#include "Services/Services.h"
#include "OwnerTrust/OwnerTrust_Attest.h"
#include "wCom/Client/Auth_Client.h"
#include "wCom/Client/CloudClient.h"

namespace {

uint64_t g_Mono;
uint64_t Mono() { return g_Mono; }
uint64_t Wall() { return 1700000000000ull + g_Mono; }
void Sleep(uint32_t) {}

const uint8_t kMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

class Core : public ::testing::Test {
 protected:
  void SetUp() override {
    PortabilityClockHooks hooks = {Mono, Wall, Sleep};
    g_Mono = 1000;
    Portability_SetClockHooks(&hooks);
    ASSERT_EQ(SystemRoot_Set((dir_.path() + "/root").c_str()), 0);
    OLog_Initialize();
  }
  void TearDown() override {
    OvexCore_Dispose();
    memset(&g_OvexCore, 0, sizeof g_OvexCore);
    Portability_SetClockHooks(nullptr);
    SystemRoot_Set("");
  }
  ovextest::ScopedTimeZone tz_{getenv("TZ")};  // restores TZ afterwards
  ovextest::TempDir dir_;
};

TEST_F(Core, DeviceIdTakesTheTypePrefixTheIndexAndTheMac) {
  ovextest::WriteFile("config.json", R"J({"index": 258, "network": "UUID(11111111-2222-3333-4444-555555555555)"})J");
  ASSERT_EQ(OvexCore_Init(kMac, "OvexController"), 0);
  EXPECT_STREQ(ComID_ToString(&g_OvexCore.deviceId), "6f766578-0102-0000-0000-021122334455");
  ComID noMac;
  OvexCore_FormDeviceId(&noMac, nullptr, 0);
  EXPECT_STREQ(ComID_ToString(&noMac), "6f766578-0000-0000-0000-4f5645580001");  // the type's last six bytes
  EXPECT_TRUE(ovextest::FileExists(dir_ / "root/etc/ovex/certs"));
  EXPECT_TRUE(ovextest::FileExists(dir_ / "tmp"));
}

TEST_F(Core, RestartFlagIsSetFromTheDeadlineOnAndStays) {
  ASSERT_EQ(OvexCore_Init(kMac, "OvexController"), 0);
  OvexCore_Reboot(4000, 3);
  g_Mono += 3999;
  OvexCore_Work();
  EXPECT_EQ(g_OvexCore.restart, 0);
  g_Mono += 1;
  OvexCore_Work();
  EXPECT_EQ(g_OvexCore.restart, 1);
  g_OvexCore.restart = 0;
  g_Mono += 20;
  OvexCore_Work();
  EXPECT_EQ(g_OvexCore.restart, 1);
}

// The central data record of the cloud client that start-up made: a rebuild
// writes "software" back after the test removed it.
struct CentralRecord {
  int rebuilds = 0;
  CentralRecord() {
    EXPECT_NE(g_CloudClient, nullptr);
    if (g_CloudClient) json_object_clear(g_CloudClient->centralData);
  }
  void Count() {
    if (!g_CloudClient) return;
    if (json_object_get(g_CloudClient->centralData, "software")) rebuilds++;
    json_object_clear(g_CloudClient->centralData);
  }
};

TEST_F(Core, WorkRebuildsTheCentralDataOnAccessChangesAndOnceAfter30000Ms) {
  ASSERT_EQ(OvexCore_Init(kMac, "OvexController"), 0);  // at 1000 ms: the one-time rebuild is due at 31000
  CentralRecord record;
  struct Step {
    uint64_t at;
    bool accessChanged;
    int rebuilds;  // total after the pass
  } steps[] = {
      {2000, false, 0}, {3000, true, 1}, {4000, false, 1}, {30999, false, 1},
      {31000, false, 2}, {40000, false, 2}, {50000, true, 3}, {50001, false, 3},
  };
  for (const Step& s : steps) {
    g_Mono = s.at;
    if (s.accessChanged) OvexCore_OnAccessChanged();
    OvexCore_Work();
    record.Count();
    EXPECT_EQ(record.rebuilds, s.rebuilds) << "at " << s.at;
  }
  EXPECT_EQ(g_OvexCore.accessChanged, 0);
}

TEST_F(Core, CheckOtaCancelsTheOneTimeRebuild) {
  ASSERT_EQ(OvexCore_Init(kMac, "OvexController"), 0);
  CentralRecord record;
  OvexCore_CheckOTA();
  for (uint64_t at : {31000ull, 31001ull, 100000ull}) {
    g_Mono = at;
    OvexCore_Work();
    record.Count();
  }
  EXPECT_EQ(record.rebuilds, 0);
}

TEST_F(Core, ButtonWorkRunsOnlyWhileAButtonIsRegistered) {
  ASSERT_EQ(OvexCore_Init(kMac, "OvexController"), 0);
  Button button;
  Button_Initiate(&button, 24, 500);
  ASSERT_EQ(OvexCore_RegisterButton(&button), 0);
  EXPECT_EQ(OvexCore_RegisterButton(&button), -2);
  EXPECT_EQ(button.listeners.count, 1);  // the UnsafeMode window listens
  g_Mono = 5000;
  OvexCore_Work();
  EXPECT_EQ(button.raw, 0);
  ASSERT_EQ(OvexCore_UnregisterButton(&button), 0);
  EXPECT_EQ(button.listeners.count, 0);
  EXPECT_EQ(g_OvexCore.button, nullptr);
  Button_Dispose(&button);
}

// Hooks filled by one test (or one start of the core) do not reach the next.
TEST_F(Core, DisposeClearsTheHooks) {
  ASSERT_EQ(OvexCore_Init(kMac, "OvexController"), 0);
  g_OvexCoreHooks.disposeNetworkClients = [] {};
  OvexCore_Dispose();
  const OvexCoreHooks empty = {};
  EXPECT_EQ(memcmp(&g_OvexCoreHooks, &empty, sizeof empty), 0);
}

TEST_F(Core, TimeZoneComesIntoForceOnTheFirstPass) {
  ovextest::WriteFile("config.json", R"J({"timezone": {"TZ": "EST5EDT,M3.2.0,M11.1.0"}})J");
  ASSERT_EQ(OvexCore_Init(kMac, "OvexController"), 0);
  DateTimeMS when;
  EXPECT_NE(DateTimeMS_SetEpoch(&when, 1700000000000ull), 0);  // local time refused before
  OvexCore_Work();
  EXPECT_EQ(g_OvexCore.timezoneApplied, 1);
  EXPECT_STREQ(getenv("TZ"), "EST5EDT,M3.2.0,M11.1.0");
  EXPECT_EQ(DateTimeMS_SetEpoch(&when, 1700000000000ull), 0);
  EXPECT_EQ(when.local.tm.tm_hour, 17);  // 22:13 UTC is 17:13 in New York in November
}

TEST_F(Core, TimeZoneValuesThatNameFilesOutsideTheZoneDatabaseFallBack) {
  struct Case {
    const char* tz;
    int result;
  } cases[] = {
      {"/etc/passwd", 1},        {":/etc/passwd", 1},       {"../../../tmp/zone", 1},
      {"Europe/../../x", 1},     {"Europe/Stockholm", 0},   {":Europe/Stockholm", 0},
      {OVEXCORE_DEFAULT_TZ, 0},  {"UTC0", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OvexCore_ApplyTimeZone(c.tz), c.result) << c.tz;
    EXPECT_STREQ(getenv("TZ"), c.result ? OVEXCORE_DEFAULT_TZ : c.tz) << c.tz;
  }
}

TEST_F(Core, RouterPortComesFromTheCommandLineWith8080WhenEmpty) {
  struct Case {
    const char* args;  // the argument as given
    uint16_t port;
  } cases[] = {{"rp-router-port", 8080}, {"rp-router-port=", 8080}, {"rp-router-port=9000", 9000},
               {"rp-router-port:443", 443}, {"rp-router-port=70000", 70000 & 0xffff}, {"other=1", 8080}};
  for (const Case& c : cases) {
    char program[] = "OvexController";
    std::string arg = c.args;
    char* argv[] = {program, arg.data(), nullptr};
    Args_Init(2, argv);
    EXPECT_EQ(OvexCore_RouterPort(Args_Read("rp-router-port")), c.port) << c.args;
    Args_Dispose();
  }
}

TEST_F(Core, CloudLinkTimesComeFromTheCommandLine) {
  struct Case {
    const char* watchdog;
    const char* backoff;
    int result;
    uint64_t watchdogMs, backoffMs;  // what the timing holds after
  } cases[] = {
      {"", "", 0, 30000, 30000},          {"2500", "", 0, 2500, 30000},       {"", "700", 0, 30000, 700},
      {"2500", "700", 0, 2500, 700},      {"86400000", "1", 0, 86400000, 1}, {"0", "", -1, 30000, 30000},
      {"86400001", "", -1, 30000, 30000}, {"-5", "9x", -1, 30000, 30000},     {" 5", "", -1, 30000, 30000},
      {"99999999999999999999", "", -1, 30000, 30000}, {"abc", "800", -1, 30000, 800},
  };
  for (const Case& c : cases) {
    CloudClientTiming t = CloudClientTiming_DEFAULT;
    EXPECT_EQ(OvexCore_CloudTiming(c.watchdog, c.backoff, &t), c.result) << c.watchdog << " " << c.backoff;
    EXPECT_EQ(t.upMs, c.watchdogMs) << c.watchdog;
    EXPECT_EQ(t.silentMs, c.watchdogMs) << c.watchdog;
    EXPECT_EQ(t.failingMs, c.watchdogMs) << c.watchdog;
    EXPECT_EQ(t.backoffMs, c.backoffMs) << c.backoff;
    EXPECT_EQ(t.backoffMaxMs, c.backoffMs * 10) << c.backoff;
    EXPECT_EQ(t.heartbeatMs, CloudClientTiming_DEFAULT.heartbeatMs);
    EXPECT_EQ(t.backoffResetMs, CloudClientTiming_DEFAULT.backoffResetMs);
  }
  // Start-up hands them to the cloud client; without them it keeps the defaults.
  for (bool given : {true, false}) {
    char program[] = "OvexController";
    char router[] = "rp-router=127.0.0.1";
    char watchdog[] = "rp-cloud-watchdog-ms=1500";
    char backoff[] = "rp-cloud-backoff-ms=400";
    char* argv[] = {program, router, watchdog, backoff, nullptr};
    Args_Init(given ? 4 : 2, argv);
    ASSERT_EQ(OvexCore_Init(kMac, "OvexController"), 0);
    ASSERT_NE(g_CloudClient, nullptr);
    EXPECT_EQ(g_CloudClient->timing.silentMs, given ? 1500u : 30000u);
    EXPECT_EQ(g_CloudClient->timing.backoffMs, given ? 400u : 30000u);
    EXPECT_EQ(g_CloudClient->backoff, given ? 400u : 30000u);
    OvexCore_Dispose();
    Args_Dispose();
  }
}

// The cloud client dials the router that "rp-router" and "rp-router-port" name.
TEST_F(Core, CloudClientDialsTheRouterFromTheCommandLine) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::string port = "rp-router-port=" + std::to_string(ntohs(address.sin_port));
  char program[] = "OvexController";
  char router[] = "rp-router=127.0.0.1";
  char* argv[] = {program, router, port.data(), nullptr};
  Args_Init(3, argv);
  ASSERT_EQ(OvexCore_Init(kMac, "OvexController"), 0);
  int accepted = -1;
  for (int i = 0; i < 400 && accepted < 0; i++) {
    g_Mono += 50;
    OvexCore_Work();
    accepted = accept(listener, nullptr, nullptr);
    if (accepted < 0) usleep(1000);
  }
  EXPECT_GE(accepted, 0);
  if (accepted >= 0) close(accepted);
  close(listener);
  Args_Dispose();
}

// A start-up and disposal leave nothing allocated behind: the second and third
// cycles end with the same heap (the first one may fill the libraries' caches).
TEST_F(Core, StartAndDisposeCyclesLeaveNothingAllocated) {
  size_t after[3] = {};
  for (size_t& bytes : after) {
    ASSERT_EQ(OvexCore_Init(kMac, "OvexController"), 0);
    // Every component up: the cloud client with the core session and the home
    // network (a first boot draws a network id that is not the device id), the registry.
    ASSERT_NE(g_CloudClient, nullptr);
    ASSERT_NE(g_OvexCore.coreSession, nullptr);
    EXPECT_NE(g_OvexCore.homeNetwork, nullptr);
    EXPECT_NE(g_Services, nullptr);
    // The device key is in the auth client's table and unlocks there.
    ASSERT_NE(g_AuthClient, nullptr);
    Auth_ClientKey* entry = nullptr;
    EXPECT_EQ(Auth_Client_GetKey(ComID_ToString(&g_OvexCore.deviceId), &entry), 0);
    EXPECT_NE(Auth_Client_AddAndUnlockKey(ComID_ToString(&g_OvexCore.deviceId), 1), nullptr);
    // Attestation holds the same key under the device id.
    ComKey* signer = nullptr;
    uuid signerId;
    EXPECT_EQ(OwnerTrust_Attest_GetDeviceSigner(&signer, &signerId), 0);
    EXPECT_STREQ(signerId.text, ComID_ToString(&g_OvexCore.deviceId));
    ComValue channel;
    ComValue_SetString(&channel, "OLog", false);
    wComSession* spawned = nullptr;
    EXPECT_EQ(OvexCore_SpawnSession(&channel, "2e52ee94-b3e4-409e-9985-c25f4537de63", &spawned), 0);
    OvexCore_UnSpawnSession(spawned);
    for (int i = 0; i < 3; i++) {
      g_Mono += 20000;
      OvexCore_Work();
    }
    OvexCore_Dispose();
#if defined(__SANITIZE_ADDRESS__)
    bytes = __sanitizer_get_current_allocated_bytes();
#else
    bytes = 0;
#endif
  }
  EXPECT_EQ(after[2], after[1]);
  EXPECT_TRUE(ovextest::FileExists(dir_ / ("root/etc/ovex/certs/" + std::string(ComID_ToString(&g_OvexCore.deviceId)) + ".private")));
}

TEST_F(Core, ButtonRegistrationCodes) {
  Button buttons[2];
  Button_Initiate(&buttons[0], 1, 500);
  Button_Initiate(&buttons[1], 2, 500);
  Button* a = &buttons[0];
  Button* b = &buttons[1];
  EXPECT_EQ(OvexCore_RegisterButton(nullptr), -1);
  EXPECT_EQ(OvexCore_RegisterButton(a), 0);
  EXPECT_EQ(OvexCore_RegisterButton(b), -2);
  EXPECT_EQ(OvexCore_UnregisterButton(b), -2);
  EXPECT_EQ(OvexCore_UnregisterButton(nullptr), -1);
  EXPECT_EQ(OvexCore_UnregisterButton(a), 0);
  EXPECT_EQ(g_OvexCore.button, nullptr);
  EXPECT_EQ(b->listeners.count, 0);
  Button_Dispose(a);
  Button_Dispose(b);
}

TEST_F(Core, FactoryResetEmptiesTheDataFolderOnly) {
  ovextest::WriteFile("config.json", "{}");
  ASSERT_EQ(::mkdir("virtual", 0755), 0);
  ovextest::WriteFile("virtual/x.LOGIC", "x");
  EXPECT_EQ(OvixCore_FactoryReset(), 0);
  EXPECT_FALSE(ovextest::FileExists("config.json"));
  EXPECT_FALSE(ovextest::FileExists("virtual"));
  EXPECT_TRUE(ovextest::FileExists(dir_.path()));
}

}  // namespace
