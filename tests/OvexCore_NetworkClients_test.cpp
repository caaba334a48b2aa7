// Start-up step 6: the core starts the resolver and the time client from its
// settings, keeps running when neither peer can be reached, and says so once
// each at WRN. Runs in a private network namespace on the test's clock.
#include "OvexCore_NetworkClients.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Libs/wCom/IP/NetTest.h"
#include "Linux/Args.h"
#include "Linux/SystemRoot.h"
#include "OLog/OLog.h"
#include "OvexCore.h"
#include "TestSupport.h"
#include "portability.h"
#include "wCom/IP/NTPClient.h"
#include "wCom/IP/Ovex_DNSClient.h"
#include "wCom/IP/TLSClient.h"

namespace {

uint64_t g_Mono = 1000;
uint64_t Mono() { return g_Mono; }
void NoSleep(uint32_t) {}

std::vector<std::string> g_Warnings;
void CaptureWarning(OLogSink*, const OLogRecord* record) {
  if (record->level == OLOG_LEVEL_WRN) g_Warnings.push_back(std::string(record->tag) + ": " + record->text);
}
OLogSink g_Sink = {"capture", OLOG_LEVEL_WRN, CaptureWarning, nullptr, nullptr};

const uint8_t kMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

int Count(const std::string& part) {
  int n = 0;
  for (const std::string& w : g_Warnings) n += w.find(part) != std::string::npos;
  return n;
}

class CoreNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    PortabilityClockHooks hooks = {Mono, nullptr, NoSleep};
    Portability_SetClockHooks(&hooks);
    ASSERT_EQ(SystemRoot_Set((dir_.path() + "/root").c_str()), 0);
    OLog_Initialize();
    OLog_AddSink(&g_Sink);
    g_Warnings.clear();
    saved_ = g_OvexCoreHooks;
  }
  void TearDown() override {
    OvexCore_Dispose();
    memset(&g_OvexCore, 0, sizeof g_OvexCore);
    g_OvexCoreHooks = saved_;
    Args_Dispose();
    OLog_Shutdown();
    TLSClient_SetDefaultCABundle(nullptr);
    Portability_SetClockHooks(nullptr);
    SystemRoot_Set("");
  }
  void Start() {
    OvexCore_NetworkClients_Install();
    ASSERT_EQ(OvexCore_Init(kMac, "OvexController"), 0);
  }
  void Pass(uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += 50) {
      g_Mono += 50;
      OvexCore_Work();
    }
  }

  ovextest::ScopedTimeZone tz_{getenv("TZ")};
  ovextest::TempDir dir_;
  OvexCoreHooks saved_;
};

TEST_F(CoreNetwork, SilentResolverAndUnknownTimeServerAreReportedOnceEach) {
  OVEX_NEED_PRIVATE_NETWORK();
  Args_Add("dns-server", "127.0.0.1");
  Args_Add("dns-port", "5399");  // nobody listens
  Args_Add("ntp-server", "time.test");
  Start();
  ASSERT_NE(g_Ovex_DNSClient, nullptr);
  ASSERT_NE(g_NTPClient, nullptr);
  EXPECT_EQ(g_Ovex_DNSClient->serverAddress, 0x7F000001u);
  EXPECT_EQ(g_Ovex_DNSClient->serverPort, 5399);
  EXPECT_STREQ(g_NTPClient->host, "time.test");
  Pass(30000);
  EXPECT_EQ(Count("Ovex_DNSClient: The resolver 127.0.0.1:5399 does not answer"), 1);
  EXPECT_EQ(Count("OvexCore: The time server time.test:123 did not answer"), 1);
  // Further names that time out say nothing more.
  uint32_t address;
  EXPECT_EQ(Ovex_DNSClient_Resolve("other.test", &address), OVEX_DNS_PENDING);
  Pass(25000);
  EXPECT_EQ(Count("Ovex_DNSClient"), 1);
  EXPECT_EQ(g_Warnings.size(), 2u);
  OvexCore_Dispose();
  EXPECT_EQ(g_Ovex_DNSClient, nullptr);
  EXPECT_EQ(g_NTPClient, nullptr);
}

TEST_F(CoreNetwork, DefaultsWithoutARouteFailAtOnceAndAreReportedOnceEach) {
  OVEX_NEED_PRIVATE_NETWORK();  // only lo: the default resolver has no route
  Start();
  EXPECT_STREQ(TLSClient_GetDefaultCABundle(), TLSCLIENT_DEFAULT_CA_BUNDLE);
  EXPECT_STREQ(g_NTPClient->host, NTPCLIENT_DEFAULT_HOST);
  EXPECT_EQ(g_NTPClient->port, 123);
  Pass(3000);
  EXPECT_EQ(Count("Ovex_DNSClient: The resolver " OVEXCORE_DEFAULT_DNS_SERVER ":53"), 1);
  EXPECT_EQ(Count("did not answer - running on the local clock"), 1);
  EXPECT_EQ(g_Warnings.size(), 2u);
}

TEST_F(CoreNetwork, AnsweringTimeServerGivesNoWarning) {
  OVEX_NEED_PRIVATE_NETWORK();
  ovextest::Peer responder;
  ASSERT_TRUE(responder.Start({ovextest::BinaryDir() + "/tools/ovex_ntp_responder", "1123", "now"}, dir_ / "ntp.log"));
  ASSERT_TRUE(ovextest::WaitForPort(SOCK_DGRAM, 1123));
  Args_Add("ntp-server", "localhost");
  Args_Add("ntp-port", "1123");
  Start();
  for (int i = 0; i < 200 && g_NTPClient->state != NTPCLIENT_STATE_IDLE; i++) {
    ovextest::SleepMs(2);
    Pass(50);
  }
  EXPECT_EQ(g_NTPClient->state, NTPCLIENT_STATE_IDLE);
  EXPECT_EQ(Count("time server"), 0);
}

TEST_F(CoreNetwork, SettingsThatCannotBeUsedFallBackToTheirDefaults) {
  Args_Add("dns-server", "resolver.example");  // a name, not IPv4 text
  Args_Add("dns-port", "70000");
  Args_Add("ntp-server", "ntp.example");
  Args_Add("ntp-port", "12x");
  Args_Add("ca-bundle", "/opt/ca.pem");
  OvexCoreNetworkSettings settings;
  EXPECT_EQ(OvexCore_NetworkSettings_Read(&settings), 3);
  EXPECT_EQ(settings.dnsServer, 0x01010101u);
  EXPECT_EQ(settings.dnsPort, 53);
  EXPECT_STREQ(settings.ntpServer, "ntp.example");
  EXPECT_EQ(settings.ntpPort, 123);
  EXPECT_STREQ(settings.caBundle, "/opt/ca.pem");
  EXPECT_EQ(g_Warnings.size(), 3u);
  Args_Dispose();
  Args_Add("dns-server", "10.0.0.53");
  Args_Add("dns-port", "5353");
  Args_Add("ca-bundle", std::string(300, 'c').c_str());
  EXPECT_EQ(OvexCore_NetworkSettings_Read(&settings), 1);
  EXPECT_EQ(settings.dnsServer, 0x0A000035u);
  EXPECT_EQ(settings.dnsPort, 5353);
  EXPECT_STREQ(settings.caBundle, TLSCLIENT_DEFAULT_CA_BUNDLE);
}

}  // namespace
