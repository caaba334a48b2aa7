// Discovery: the subnet finder through its interface seam, the scan slot's
// "ips", and a whole scan in a private network namespace whose relays sit
// across a veth pair (one announced over mDNS by python3-zeroconf, one found
// only by the sweep).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <vector>

#include "PrivateNetwork.h"
#include "ProcessRun.h"
#include "RelayPeer.h"
#include "Shelly/Shelly.h"
#include "StateMachineWorker.h"
#include "TestSupport.h"
#include "portability.h"

namespace {

std::vector<ShellyInterface> g_Interfaces;
int FakeSource(ShellyInterface* out, int max) {
  int n = 0;
  for (const ShellyInterface& i : g_Interfaces)
    if (n < max) out[n++] = i;
  return n;
}
ShellyInterface If(const char* name, const char* address, const char* mask, uint32_t flags = IFF_UP) {
  ShellyInterface i;
  memset(&i, 0, sizeof i);
  snprintf(i.name, sizeof i.name, "%s", name);
  i.flags = flags;
  i.ipv4 = 1;
  in_addr a;
  inet_pton(AF_INET, address, &a);
  i.address = ntohl(a.s_addr);
  if (mask) {
    inet_pton(AF_INET, mask, &a);
    i.netmask = ntohl(a.s_addr);
    i.hasNetmask = 1;
  }
  return i;
}

struct Service {
  ShellyService* s = (ShellyService*)calloc(1, sizeof(ShellyService));
  Service() {
    Mdns_Browser_Init(&s->browser);
    g_ShellyService = s;
  }
  ~Service() {
    ShellyService_AbortProbes(s);
    if (s->mdnsOpen) Mdns_Browser_CloseSocket(&s->browser);
    g_ShellyService = nullptr;
    free(s);
  }
};

std::string Subnets(const ShellyService* s) {
  std::string out;
  for (int i = 0; i < s->subnetCount; i++)
    out += std::string(s->subnets[i].prefix) + std::to_string(s->subnets[i].next) + "-" +
           std::to_string(s->subnets[i].last) + "/" + std::to_string(s->subnets[i].own) + " ";
  return out;
}

TEST(ShellySubnets, PrivateInterfacesBecomeSweepRanges) {
  Service svc;
  ShellyService_SetInterfaceSource(FakeSource);
  ShellyService_SetInterfaces(nullptr);
  struct Case {
    std::vector<ShellyInterface> interfaces;
    std::string expected;
  } cases[] = {
      {{If("eth0", "192.168.1.200", "255.255.255.128")}, "192.168.1.129-254/200 "},
      {{If("eth0", "192.168.1.200", "255.255.0.0")}, "192.168.1.1-254/200 "},
      {{If("eth0", "10.1.2.3", "255.255.255.254"), If("eth1", "10.1.3.3", "255.255.255.255")}, ""},
      {{If("eth0", "10.1.2.3", "255.255.255.252")}, "10.1.2.1-2/3 "},
      {{If("eth0", "8.8.8.8", "255.255.255.0"), If("eth1", "172.32.0.5", "255.255.255.0"),
        If("eth2", "192.169.0.5", "255.255.255.0")}, ""},
      {{If("lo", "127.0.0.1", "255.0.0.0", IFF_UP | IFF_LOOPBACK), If("ppp0", "10.9.9.9", "255.255.255.0",
        IFF_UP | IFF_POINTOPOINT), If("down", "10.8.8.8", "255.255.255.0", 0), If("nomask", "10.7.7.7", nullptr)}, ""},
      {{If("eth0", "172.16.4.9", "255.255.255.0"), If("eth0:1", "172.31.4.9", "255.255.255.0"),
        If("eth1", "172.16.4.10", "255.255.255.0")}, "172.16.4.1-254/9 172.31.4.1-254/9 "},
  };
  for (const Case& c : cases) {
    g_Interfaces = c.interfaces;
    svc.s->subnetCount = 0;
    ShellyService_DetectSubnets(svc.s);
    EXPECT_EQ(Subnets(svc.s), c.expected) << c.interfaces[0].name;
  }
  // At most 8 subnets.
  g_Interfaces.clear();
  for (int i = 0; i < 12; i++) g_Interfaces.push_back(If("eth", ("10.0." + std::to_string(i) + ".1").c_str(), "255.255.255.0"));
  svc.s->subnetCount = 0;
  EXPECT_EQ(ShellyService_DetectSubnets(svc.s), 8);
  // A build restricted to named interfaces sweeps only those (none when the list is empty).
  ShellyService_SetInterfaces("eth1,eth0");
  g_Interfaces = {If("eth0", "10.0.0.1", "255.255.255.0"), If("wlan0", "10.0.1.1", "255.255.255.0"),
                  If("eth1", "10.0.2.1", "255.255.255.0")};
  svc.s->subnetCount = 0;
  ShellyService_DetectSubnets(svc.s);
  EXPECT_EQ(Subnets(svc.s), "10.0.0.1-254/1 10.0.2.1-254/1 ");
  ShellyService_SetInterfaces("");
  svc.s->subnetCount = 0;
  EXPECT_EQ(ShellyService_DetectSubnets(svc.s), 0);
  ShellyService_SetInterfaces(nullptr);
  ShellyService_SetInterfaceSource(nullptr);
}

TEST(ShellyScanSlot, TakesOnlyDottedAddressesAndLooksUpFullMacs) {
  ASSERT_EQ(StateMachineWorker_Initialize(), 0);
  Service svc;
  ShellyService_SetInterfaceSource(FakeSource);
  g_Interfaces.clear();
  json_t* request = json_loads(
      "{\"ips\": [\"10.38.9.3\", \"127.0.0.1:22/x\", \"10.38.9.300\", \"\", 7, \"10.38.9.3\", \"localhost\", "
      "\"10.38.9.4/shelly\", \"0x7f.1\"]}", 0, nullptr);
  json_t* devices = json_array();
  uint8_t done = 9;
  EXPECT_EQ(ShellyService_ModelScan(svc.s, request, devices, &done), 0);
  EXPECT_EQ(done, 0);
  ASSERT_EQ(svc.s->targetCount, 1);
  EXPECT_STREQ(svc.s->targets[0], "10.38.9.3");
  // The discovered record answers for its full MAC only.
  svc.s->discoveredCount = 1;
  snprintf(svc.s->discovered[0].ip, SHELLY_IP_SIZE, "10.38.9.3");
  snprintf(svc.s->discovered[0].identity.mac, 13, "A4CF12F45A6B");
  char ip[16] = "";
  EXPECT_EQ(ShellyService_LookupIP("a4cf12f45a6b", ip, sizeof ip), 1);
  EXPECT_STREQ(ip, "10.38.9.3");
  for (const char* mac : {"", "F45A6B", "A4CF12F45A6", "A4CF12F45A6B0"}) EXPECT_EQ(ShellyService_LookupIP(mac, ip, sizeof ip), 0) << mac;
  EXPECT_EQ(ShellyService_LookupIP("A4CF12F45A6B", ip, 9), 0);  // no room
  json_decref(request);
  json_decref(devices);
  ShellyService_AbortProbes(svc.s);
  ShellyService_SetInterfaceSource(nullptr);
  StateMachineWorker_Dispose();
}

uint64_t g_Base = 0;
// Twice real time: a scan window passes in half the time, while a probe still
// leaves a loaded machine 300 ms of real time for the relay to answer.
uint64_t Fast() { return g_Base + (relaytest::RealMs() - g_Base) * 2; }

class ShellyScan : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* emulator = ovextest::Emulator())
      GTEST_SKIP() << "under " << emulator << ": qemu-user byte-swaps the in_addr of IP_MULTICAST_IF";
    ASSERT_TRUE(ovextest::InPrivateNetwork());
    std::string config =
        "{\"relays\": [{\"address\": \"10.38.0.2\", \"gen\": 2, \"model\": \"SNSW-001X16EU\", \"app\": \"Plus1\", "
        "\"mac\": \"A4CF12F45A6B\", \"announce\": true, \"name\": \"shellyplus1\"}, "
        "{\"address\": \"10.38.0.3\", \"gen\": 1, \"type\": \"SHSW-1\", \"mac\": \"A4CF12F45A6C\"}]}";
    ovextest::WriteFile(dir_ / "relays.json", config);
    ASSERT_EQ(peers_.Start(dir_.path(), {"10.38.0.2/24", "10.38.0.3/24"}), "");
    g_Base = relaytest::RealMs();
    PortabilityClockHooks hooks{Fast, nullptr, nullptr};
    Portability_SetClockHooks(&hooks);
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    ASSERT_EQ(ShellyDescriptor_Load(), 0);
  }
  void TearDown() override {
    ShellyDescriptor_Dispose();
    StateMachineWorker_Dispose();
    Portability_SetClockHooks(nullptr);
    ShellyService_SetInterfaces(nullptr);
    peers_.Stop();
  }
  // Service work and HTTP tasks until the slot reports done (or 60 s of real time).
  uint8_t ScanUntilDone(ShellyService* s, json_t* devices) {
    uint8_t done = 0;
    for (uint64_t start = relaytest::RealMs(); relaytest::RealMs() - start < 60000; usleep(500)) {
      uint64_t now = StateMachineWorker_Work(nullptr);
      ShellyService_Work(s, now);
      if (!s->scanning) {
        ShellyService_ModelScan(s, nullptr, devices, &done);
        break;
      }
    }
    return done;
  }
  ovextest::TempDir dir_{false};
  relaytest::PeerNamespace peers_;
};

TEST_F(ShellyScan, FindsOneRelayByMdnsAndOneBySweepEachOnce) {
  ShellyService_SetInterfaces("shA");
  Service svc;
  ASSERT_EQ(Mdns_Browser_SetInterfaces(&svc.s->browser, "shA"), 0);
  ASSERT_EQ(Mdns_Browser_OpenSocket(&svc.s->browser), 0);
  svc.s->mdnsOpen = 1;
  json_t* devices = json_array();
  uint8_t done = 9;
  ASSERT_EQ(ShellyService_ModelScan(svc.s, nullptr, devices, &done), 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(json_array_size(devices), 0u);
  EXPECT_EQ(Subnets(svc.s), "10.38.0.1-254/1 ");
  EXPECT_EQ(ScanUntilDone(svc.s, devices), 1);
  std::string log = ovextest::ReadFile(dir_ / "relays.log");
  ASSERT_EQ(json_array_size(devices), 2u) << log;
  // 10.38.0.2 was a target from its announcement and again a host of the sweep.
  bool announced = false;
  for (int i = 0; i < svc.s->targetCount; i++) announced = announced || strcmp(svc.s->targets[i], "10.38.0.2") == 0;
  EXPECT_TRUE(announced);
  EXPECT_EQ(relaytest::Count(log, "10.38.0.2 GET /shelly 200"), 2) << log;
  EXPECT_EQ(relaytest::Count(log, "10.38.0.3 GET /shelly 200"), 1) << log;
  std::string listed;
  for (size_t i = 0; i < json_array_size(devices); i++) {
    char* text = json_dumps(json_array_get(devices, i), JSON_SORT_KEYS | JSON_COMPACT);
    listed += std::string(text) + "\n";
    free(text);
  }
  EXPECT_NE(listed.find("{\"app\":\"Plus1\",\"auth\":false,\"gen\":2,\"image\":\"shelly_plus1\",\"ip\":\"10.38.0.2\","
                        "\"mac\":\"A4CF12F45A6B\",\"model\":\"Plus1\",\"name\":\"Shelly Plus 1\",\"profile\":\"\","
                        "\"type\":\"\",\"vendor\":\"SHELLY\"}"), std::string::npos) << listed;
  EXPECT_NE(listed.find("\"image\":\"shelly_1\",\"ip\":\"10.38.0.3\",\"mac\":\"A4CF12F45A6C\",\"model\":\"SHSW-1\""),
            std::string::npos) << listed;
  // Done was reported once: the next call starts a new scan.
  json_t* more = json_array();
  ASSERT_EQ(ShellyService_ModelScan(svc.s, nullptr, more, &done), 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(svc.s->scanning, 1);
  json_decref(more);
  json_decref(devices);
}

}  // namespace
