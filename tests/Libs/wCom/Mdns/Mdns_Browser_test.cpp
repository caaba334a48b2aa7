#include "wCom/Mdns/Mdns_Browser.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "PrivateNetwork.h"
#include "ProcessRun.h"
#include "TestSupport.h"
#include "wCom/Mdns/DNS_Message.h"

namespace {

using ovextest::Hex;

std::string Here() { return ovextest::SourceDir() + "/tests/Libs/wCom/Mdns/"; }

std::string Txt(const Mdns_BrowserEntry* e, const char* key) {
  const char* value = nullptr;
  uint32_t n = 0;
  if (DNS_TXT_Find(e->txt, e->txtLength, key, &value, &n) != 0) return "<none>";
  return std::string(value, n);
}

// A response that announces one instance with the given PTR TTL.
std::vector<uint8_t> Announce(const std::string& instance, uint32_t ttl) {
  std::vector<uint8_t> m(512);
  DNS_Builder b;
  DNS_Builder_BeginResponse(&b, m.data(), (uint32_t)m.size(), 0);
  DNS_AppendPTR(&b, "_shelly._tcp.local", instance.c_str(), ttl, 0);
  m.resize((size_t)DNS_Builder_Finish(&b));
  return m;
}

TEST(MdnsBrowser, MergesAResponseFromAnIndependentEncoder) {
  ovextest::ProcessResult built = ovextest::RunProcess({"/usr/bin/python3", Here() + "dns_zeroconf.py", "build"});
  ASSERT_EQ(built.status, 0);
  std::string hex = built.out.substr(0, built.out.find('\n'));
  std::vector<uint8_t> message = ovextest::Unhex(hex);

  Mdns_Browser browser;
  Mdns_Browser_Init(&browser);
  Mdns_Browser_Tick(&browser, 1000);
  EXPECT_EQ(Mdns_Browser_HandleResponse(&browser, message.data(), (uint32_t)message.size()), 1);
  ASSERT_EQ(Mdns_Browser_Count(&browser), 1);
  Mdns_BrowserEntry* e = Mdns_Browser_Get(&browser, 0);
  EXPECT_STREQ(e->instance, "Kitchen Relay._http._tcp.local");
  EXPECT_STREQ(e->host, "relay-7.local");
  EXPECT_EQ(e->port, 8080);
  EXPECT_EQ(e->hasIPv4, 1);
  EXPECT_EQ(Hex(e->ipv4, 4), "0a010203");
  EXPECT_EQ(e->hasIPv6, 1);
  EXPECT_EQ(Hex(e->ipv6, 16), "fd000000000000000000000000000007");
  EXPECT_EQ(Txt(e, "id"), "abc");
  EXPECT_EQ(Txt(e, "APP"), "");
  EXPECT_EQ(e->expiry, 1000u + 4500u);
  EXPECT_EQ(Mdns_Browser_FindByHost(&browser, "RELAY-7.local"), e);
  EXPECT_EQ(Mdns_Browser_FindByHost(&browser, "relay-8.local"), nullptr);

  // A truncated copy: the records before the cut stay merged, nothing breaks.
  Mdns_Browser_Init(&browser);
  Mdns_Browser_Tick(&browser, 1000);
  EXPECT_EQ(Mdns_Browser_HandleResponse(&browser, message.data(), 90), 1);
  EXPECT_EQ(Mdns_Browser_Count(&browser), 1);
  EXPECT_EQ(Mdns_Browser_Get(&browser, 0)->hasIPv4, 0);

  Mdns_Browser_Tick(&browser, 1000 + 4499);
  EXPECT_EQ(Mdns_Browser_Count(&browser), 1);
  Mdns_Browser_Tick(&browser, 1000 + 4500);
  EXPECT_EQ(Mdns_Browser_Count(&browser), 0);
}

TEST(MdnsBrowser, ExpiryOnlyGrowsAndAFullTableReplacesTheOldest) {
  Mdns_Browser browser;
  Mdns_Browser_Init(&browser);
  Mdns_Browser_Tick(&browser, 100);
  for (int i = 0; i < 16; i++) {
    std::vector<uint8_t> m = Announce("n" + std::to_string(i) + "._shelly._tcp.local", 1000 + (uint32_t)i);
    ASSERT_EQ(Mdns_Browser_HandleResponse(&browser, m.data(), (uint32_t)m.size()), 1);
  }
  // A goodbye (TTL 0) does not shorten n3's life; n5 lives longer now.
  std::vector<uint8_t> bye = Announce("N3._shelly._tcp.local", 0);
  Mdns_Browser_HandleResponse(&browser, bye.data(), (uint32_t)bye.size());
  std::vector<uint8_t> longer = Announce("n0._shelly._tcp.local", 5000);
  Mdns_Browser_HandleResponse(&browser, longer.data(), (uint32_t)longer.size());
  EXPECT_EQ(Mdns_Browser_Count(&browser), 16);
  EXPECT_EQ(browser.entries[3].expiry, 100u + 1003u);

  // n1 (expiry 1101) is now the oldest and gives way to the 17th instance.
  std::vector<uint8_t> extra = Announce("n16._shelly._tcp.local", 60);
  Mdns_Browser_HandleResponse(&browser, extra.data(), (uint32_t)extra.size());
  EXPECT_EQ(Mdns_Browser_Count(&browser), 16);
  EXPECT_STREQ(browser.entries[1].instance, "n16._shelly._tcp.local");
  EXPECT_STREQ(browser.entries[0].instance, "n0._shelly._tcp.local");

  // A TTL that would pass the end of the 32-bit clock saturates.
  Mdns_Browser_Tick(&browser, UINT32_MAX - 10);
  std::vector<uint8_t> late = Announce("late._shelly._tcp.local", 100);
  Mdns_Browser_HandleResponse(&browser, late.data(), (uint32_t)late.size());
  ASSERT_EQ(Mdns_Browser_Count(&browser), 1);
  EXPECT_EQ(Mdns_Browser_Get(&browser, 0)->expiry, UINT32_MAX);
  EXPECT_EQ(Mdns_Browser_Get(&browser, 1), nullptr);
}

TEST(MdnsBrowser, ClosedBrowserRefusesToQueryOrPoll) {
  Mdns_Browser browser;
  Mdns_Browser_Init(&browser);
  EXPECT_EQ(Mdns_Browser_Query(&browser, "_http._tcp.local"), 0);
  EXPECT_EQ(Mdns_Browser_Poll(&browser), -1);
  EXPECT_EQ(Mdns_Browser_Query(nullptr, "_http._tcp.local"), -1);
  EXPECT_EQ(Mdns_Browser_OpenSocket(nullptr), -1);
}

// The responder (python3-zeroconf) in a namespace of its own, joined to ours by a veth pair.
class MdnsPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* emulator = ovextest::Emulator())
      GTEST_SKIP() << "under " << emulator << ": qemu-user byte-swaps the in_addr of IP_MULTICAST_IF"
                   << " as if it were an int, so no query leaves";
    ASSERT_TRUE(ovextest::InPrivateNetwork());
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      close(ready[0]);
      close(go[1]);
      char c = unshare(CLONE_NEWNET) == 0 ? '1' : '0';
      if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(3);
      std::string script = Here() + "mdns_responder.py";
      execl("/usr/bin/python3", "python3", script.c_str(), "10.77.0.2", (char*)nullptr);
      _exit(127);
    }
    close(ready[1]);
    close(go[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    ASSERT_EQ(c, '1');
    std::string pid = std::to_string(pid_);
    std::vector<std::vector<std::string>> steps = {
        {"/usr/sbin/ip", "link", "add", "mdA", "type", "veth", "peer", "name", "mdB", "netns", pid},
        {"/usr/sbin/ip", "addr", "add", "10.77.0.1/24", "dev", "mdA"},
        {"/usr/sbin/ip", "link", "set", "mdA", "up"},
        {"/usr/sbin/ip", "route", "add", "224.0.0.0/4", "dev", "mdA"},
        {"/usr/bin/nsenter", "-t", pid, "-n", "/usr/sbin/ip", "link", "set", "lo", "up"},
        {"/usr/bin/nsenter", "-t", pid, "-n", "/usr/sbin/ip", "addr", "add", "10.77.0.2/24", "dev", "mdB"},
        {"/usr/bin/nsenter", "-t", pid, "-n", "/usr/sbin/ip", "link", "set", "mdB", "up"},
        {"/usr/bin/nsenter", "-t", pid, "-n", "/usr/sbin/ip", "route", "add", "224.0.0.0/4", "dev", "mdB"},
    };
    for (const auto& step : steps) {
      ovextest::ProcessResult r = ovextest::RunProcess(step, true);
      ASSERT_EQ(r.status, 0) << step[0] << " " << step[1] << " " << step[2] << ": " << r.out;
    }
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      waitpid(pid_, &status, 0);
    }
  }

  pid_t pid_ = -1;
};

uint64_t NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000 + (uint64_t)t.tv_nsec / 1000000;
}

TEST_F(MdnsPeer, FindsAServiceAnnouncedOnTheOtherSideOfAVethPair) {
  Mdns_Browser browser;
  Mdns_Browser_Init(&browser);
  Mdns_Browser_Tick(&browser, 50);
  ASSERT_EQ(Mdns_Browser_OpenSocket(&browser), 0);
  ASSERT_GE(browser.socket4, 0);
  Mdns_BrowserEntry* e = nullptr;
  uint64_t start = NowMs(), lastQuery = 0;
  while (NowMs() - start < 15000) {
    if (NowMs() - lastQuery >= 1000) {
      lastQuery = NowMs();
      // One datagram per interface (mdA) over IPv4, and one over IPv6 when that socket stands.
      int sent = Mdns_Browser_Query(&browser, "_http._tcp.local");
      EXPECT_GE(sent, 1);
    }
    Mdns_Browser_Poll(&browser);
    e = Mdns_Browser_FindByHost(&browser, "Boiler.local");
    if (e != nullptr && e->hasIPv4 && e->port != 0 && e->txtLength > 0) break;
    usleep(20000);
  }
  ASSERT_NE(e, nullptr) << "no answer from the responder";
  EXPECT_EQ(browser.interfaceCount, 1u);
  EXPECT_STREQ(e->instance, "Boiler Room._http._tcp.local");
  EXPECT_EQ(e->port, 8080);
  char text[INET_ADDRSTRLEN];
  EXPECT_STREQ(inet_ntop(AF_INET, e->ipv4, text, sizeof(text)), "10.77.0.2");
  EXPECT_EQ(Txt(e, "id"), "7");
  EXPECT_EQ(Txt(e, "gen"), "2");
  Mdns_Browser_CloseSocket(&browser);
  EXPECT_EQ(browser.open, 0);
  EXPECT_EQ(browser.socket4, -1);
}

}  // namespace
