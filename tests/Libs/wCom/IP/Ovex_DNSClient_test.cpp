// The resolver: its cache and time-outs against a scripted server of the
// test's own (exact replies, forged ones, silence), and against dnsmasq with a
// hosts file of its own. Everything runs in a private network namespace; the
// monotonic clock is the test's.
#include "wCom/IP/Ovex_DNSClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NetTest.h"
#include "OLog/OLog.h"
#include "TestSupport.h"
#include "portability.h"

namespace {

uint64_t g_Mono = 1000;
uint64_t Mono() { return g_Mono; }
void NoSleep(uint32_t) {}

std::vector<std::string> g_Warnings;
void CaptureWarning(OLogSink*, const OLogRecord* record) {
  if (record->level == OLOG_LEVEL_WRN) g_Warnings.push_back(std::string(record->tag) + ": " + record->text);
}
OLogSink g_Sink = {"capture", OLOG_LEVEL_WRN, CaptureWarning, nullptr, nullptr};

constexpr uint16_t kServerPort = 5300;
constexpr uint32_t kLoopback = 0x7F000001;

std::vector<uint8_t> Name(const std::string& dotted) {
  std::vector<uint8_t> out;
  size_t start = 0;
  while (start < dotted.size()) {
    size_t dot = dotted.find('.', start);
    if (dot == std::string::npos) dot = dotted.size();
    out.push_back((uint8_t)(dot - start));
    out.insert(out.end(), dotted.begin() + start, dotted.begin() + dot);
    start = dot + 1;
  }
  out.push_back(0);
  return out;
}

void Put16(std::vector<uint8_t>& m, uint16_t v) {
  m.push_back((uint8_t)(v >> 8));
  m.push_back((uint8_t)v);
}

// A response with one question and one answer whose owner points at the question.
std::vector<uint8_t> Reply(uint16_t id, const std::string& question, uint16_t type, uint32_t ttl,
                           const std::vector<uint8_t>& data) {
  std::vector<uint8_t> m;
  Put16(m, id);
  Put16(m, 0x8180);
  Put16(m, 1);
  Put16(m, 1);
  Put16(m, 0);
  Put16(m, 0);
  std::vector<uint8_t> name = Name(question);
  m.insert(m.end(), name.begin(), name.end());
  Put16(m, 1);
  Put16(m, 1);
  Put16(m, 0xC00C);
  Put16(m, type);
  Put16(m, 1);
  Put16(m, (uint16_t)(ttl >> 16));
  Put16(m, (uint16_t)ttl);
  Put16(m, (uint16_t)data.size());
  m.insert(m.end(), data.begin(), data.end());
  return m;
}

struct Query {
  bool received = false;
  uint16_t id = 0;
  uint16_t flags = 0;
  uint16_t questions = 0;
  std::string name;
  uint16_t type = 0, qclass = 0;
  struct sockaddr_in from = {};
};

class DnsClient : public ::testing::Test {
 protected:
  void SetUp() override {
    OVEX_NEED_PRIVATE_NETWORK();
    PortabilityClockHooks hooks = {Mono, nullptr, NoSleep};
    Portability_SetClockHooks(&hooks);
    OLog_Initialize();
    OLog_AddSink(&g_Sink);
    g_Warnings.clear();
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    server_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(kServerPort);
    address.sin_addr.s_addr = htonl(kLoopback);
    ASSERT_EQ(bind(server_, (struct sockaddr*)&address, sizeof address), 0);
    struct timeval wait = {0, 300000};
    setsockopt(server_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ASSERT_EQ(Ovex_DNSClient_Initialize(kLoopback, kServerPort), 0);
  }
  void TearDown() override {
    Ovex_DNSClient_Dispose();
    StateMachineWorker_Dispose();
    if (server_ >= 0) close(server_);
    OLog_Shutdown();
    Portability_SetClockHooks(nullptr);
  }

  // The next query that reached the server (waits up to 300 ms).
  Query Take() {
    Query q;
    uint8_t m[600];
    socklen_t fromLength = sizeof q.from;
    ssize_t n = recvfrom(server_, m, sizeof m, 0, (struct sockaddr*)&q.from, &fromLength);
    if (n < 12) return q;
    q.received = true;
    q.id = (uint16_t)(m[0] << 8 | m[1]);
    q.flags = (uint16_t)(m[2] << 8 | m[3]);
    q.questions = (uint16_t)(m[4] << 8 | m[5]);
    size_t p = 12;
    while (p < (size_t)n && m[p]) {
      if (!q.name.empty()) q.name += '.';
      q.name.append((const char*)m + p + 1, m[p]);
      p += 1 + m[p];
    }
    p++;
    q.type = (uint16_t)(m[p] << 8 | m[p + 1]);
    q.qclass = (uint16_t)(m[p + 2] << 8 | m[p + 3]);
    return q;
  }
  bool NothingSent() {
    uint8_t m[600];
    return recv(server_, m, sizeof m, MSG_DONTWAIT) < 0;
  }
  void Send(const Query& to, const std::vector<uint8_t>& reply, int from = -1) {
    sendto(from >= 0 ? from : server_, reply.data(), reply.size(), 0, (const struct sockaddr*)&to.from,
           sizeof to.from);
  }
  // Advances the clock and runs one step of the client's task.
  void Step(uint64_t ms = 100) {
    g_Mono += ms;
    Ovex_DNSClient_Work(g_Ovex_DNSClient->task, g_Mono);
  }
  int Resolve(const char* host, uint32_t* address = nullptr) {
    uint32_t scratch = 0;
    return Ovex_DNSClient_Resolve(host, address ? address : &scratch);
  }
  Ovex_DNSClientEntry* Entry(const char* host) {
    for (Ovex_DNSClientEntry& e : g_Ovex_DNSClient->entries)
      if (e.host && strcmp(e.host, host) == 0) return &e;
    return nullptr;
  }
  // Resolves host to address through one answered query.
  void Answer(const char* host, uint32_t address, uint32_t ttl = 300) {
    ASSERT_EQ(Resolve(host), OVEX_DNS_PENDING);
    Query q = Take();
    ASSERT_TRUE(q.received);
    Send(q, Reply(q.id, host, 1, ttl,
                  {(uint8_t)(address >> 24), (uint8_t)(address >> 16), (uint8_t)(address >> 8), (uint8_t)address}));
    Step();
    uint32_t got = 0;
    ASSERT_EQ(Resolve(host, &got), OVEX_DNS_RESOLVED);
    ASSERT_EQ(got, address);
  }

  int server_ = -1;
};

TEST_F(DnsClient, LocalhostAndIPv4TextResolveAtOnceWithoutAnEntry) {
  const struct {
    const char* host;
    uint32_t address;
  } cases[] = {{"localhost", 0x7F000001}, {"10.0.0.5", 0x0A000005}, {"192.168.1.254", 0xC0A801FE}};
  for (const auto& c : cases) {
    uint32_t address = 0;
    EXPECT_EQ(Resolve(c.host, &address), OVEX_DNS_RESOLVED) << c.host;
    EXPECT_EQ(address, c.address) << c.host;
    EXPECT_EQ(Entry(c.host), nullptr);
  }
  EXPECT_TRUE(NothingSent());
  EXPECT_EQ(Resolve(""), OVEX_DNS_FAILED);
  EXPECT_EQ(Resolve(nullptr), OVEX_DNS_FAILED);
}

TEST_F(DnsClient, AnsweredNameStaysFreshForAtLeastTenSeconds) {
  ASSERT_EQ(Resolve("host.test"), OVEX_DNS_PENDING);
  Query q = Take();
  ASSERT_TRUE(q.received);
  EXPECT_EQ(q.flags, 0x0100);  // recursion desired
  EXPECT_EQ(q.questions, 1);
  EXPECT_EQ(q.name, "host.test");
  EXPECT_EQ(q.type, 1);
  EXPECT_EQ(q.qclass, 1);
  EXPECT_EQ(Resolve("host.test"), OVEX_DNS_PENDING);  // still waiting: nothing sent again
  EXPECT_TRUE(NothingSent());

  Send(q, Reply(q.id, "host.test", 1, 3, {10, 1, 2, 3}));  // TTL 3 s counts as 10 s
  Step();
  uint32_t address = 0;
  EXPECT_EQ(Resolve("host.test", &address), OVEX_DNS_RESOLVED);
  EXPECT_EQ(address, 0x0A010203u);
  EXPECT_EQ(Entry("host.test")->ttl, 10);
  g_Mono += 9999;  // since the answer was taken
  EXPECT_EQ(Resolve("host.test"), OVEX_DNS_RESOLVED);
  EXPECT_TRUE(NothingSent());
  g_Mono += 1;
  EXPECT_EQ(Resolve("host.test"), OVEX_DNS_PENDING);  // expired: asked again
  Query again = Take();
  EXPECT_TRUE(again.received);
  EXPECT_EQ(again.name, "host.test");
}

// Each reply leaves the query waiting; the last, matching one resolves it.
TEST_F(DnsClient, OnlyTheReplyWithTheQueryIdAndQuestionNameAnswers) {
  ASSERT_EQ(Resolve("dev.example.test"), OVEX_DNS_PENDING);
  Query q = Take();
  ASSERT_TRUE(q.received);
  int stranger = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const struct {
    const char* what;
    std::vector<uint8_t> reply;
    int from;
  } ignored[] = {
      {"another id", Reply((uint16_t)(q.id + 1), "dev.example.test", 1, 60, {1, 1, 1, 1}), -1},
      {"another question name", Reply(q.id, "evil.example.test", 1, 60, {6, 6, 6, 6}), -1},
      {"a CNAME first", Reply(q.id, "dev.example.test", 5, 60, Name("host.test")), -1},
      {"A data of 5 bytes", Reply(q.id, "dev.example.test", 1, 60, {1, 2, 3, 4, 5}), -1},
      {"another source port", Reply(q.id, "dev.example.test", 1, 60, {6, 6, 6, 6}), stranger},
  };
  for (const auto& c : ignored) {
    Send(q, c.reply, c.from);
    Step();
    EXPECT_EQ(Resolve("dev.example.test"), OVEX_DNS_PENDING) << c.what;
  }
  EXPECT_EQ(g_Warnings.size(), 1u);  // the wrong A data length
  Send(q, Reply(q.id, "DEV.Example.TEST", 1, 60, {10, 0, 0, 9}));  // resolvers may change the case
  Step();
  uint32_t address = 0;
  EXPECT_EQ(Resolve("dev.example.test", &address), OVEX_DNS_RESOLVED);
  EXPECT_EQ(address, 0x0A000009u);
  close(stranger);
}

TEST_F(DnsClient, UnansweredNameFailsAfterTheTimeOutAndIsAskedAgain) {
  ASSERT_EQ(Resolve("silent.test"), OVEX_DNS_PENDING);
  ASSERT_TRUE(Take().received);
  Step(9899);
  EXPECT_EQ(Entry("silent.test")->state, OVEX_DNS_ENTRY_SENT);
  Step(101);
  EXPECT_EQ(Entry("silent.test")->state, OVEX_DNS_ENTRY_FAILED);
  ASSERT_EQ(g_Warnings.size(), 1u);  // the silent resolver, once
  EXPECT_NE(g_Warnings[0].find("127.0.0.1:5300 does not answer"), std::string::npos) << g_Warnings[0];
  EXPECT_EQ(Resolve("silent.test"), OVEX_DNS_PENDING);
  EXPECT_TRUE(Take().received);
  Step(10000);
  EXPECT_EQ(g_Warnings.size(), 1u);
  // A failed entry is freed 10000 ms after its failure.
  Step(10000);
  EXPECT_EQ(Entry("silent.test"), nullptr);
}

TEST_F(DnsClient, ReQueryThatTimesOutKeepsTheOldAddressInUse) {
  Answer("kept.test", 0x0A0B0C0D, 10);
  g_Mono += 10001;
  EXPECT_EQ(Resolve("kept.test"), OVEX_DNS_PENDING);  // the first re-query
  ASSERT_TRUE(Take().received);
  Step(OVEX_DNSCLIENT_QUERY_TIMEOUT_MS);  // runs out unanswered
  EXPECT_EQ(Entry("kept.test")->state, OVEX_DNS_ENTRY_RESOLVED);
  for (int round = 0; round < 6; round++) {
    Step(2500);
    uint32_t address = 0;
    int result = Resolve("kept.test", &address);
    EXPECT_TRUE(result == OVEX_DNS_RESOLVED || result == OVEX_DNS_STALE) << round << ": " << result;
    EXPECT_EQ(address, 0x0A0B0C0Du) << round;
  }
  EXPECT_EQ(Entry("kept.test")->stale, 1);
  // An answer to the running re-query makes it fresh again.
  Query q;
  while (true) {
    Query next = Take();
    if (!next.received) break;
    q = next;
  }
  if (!q.received) {
    ASSERT_EQ(Resolve("kept.test"), OVEX_DNS_STALE);
    q = Take();
  }
  ASSERT_TRUE(q.received);
  Send(q, Reply(q.id, "kept.test", 1, 60, {10, 0, 0, 1}));
  Step();
  uint32_t address = 0;
  EXPECT_EQ(Resolve("kept.test", &address), OVEX_DNS_RESOLVED);
  EXPECT_EQ(address, 0x0A000001u);
  EXPECT_EQ(Entry("kept.test")->stale, 0);
}

TEST_F(DnsClient, FullCacheReusesTheLeastRecentlyAskedResolvedEntry) {
  char name[32];
  for (int i = 0; i < OVEX_DNSCLIENT_ENTRIES; i++) {
    snprintf(name, sizeof name, "n%d.test", i);
    Answer(name, 0x0A000000u + (uint32_t)i);
    g_Mono += 10;
  }
  EXPECT_EQ(Resolve("n0.test"), OVEX_DNS_RESOLVED);  // n1 is now the least recently asked
  EXPECT_EQ(Resolve("n17.test"), OVEX_DNS_PENDING);  // 17th name: not refused
  EXPECT_EQ(Entry("n1.test"), nullptr);
  EXPECT_NE(Entry("n0.test"), nullptr);
  EXPECT_NE(Entry("n2.test"), nullptr);
  Query q = Take();
  ASSERT_EQ(q.name, "n17.test");
  Send(q, Reply(q.id, "n17.test", 1, 60, {10, 0, 0, 17}));
  Step();
  EXPECT_EQ(Resolve("n17.test"), OVEX_DNS_RESOLVED);
}

TEST_F(DnsClient, PendingEntriesAreNeverReused) {
  char name[32];
  for (int i = 0; i < OVEX_DNSCLIENT_ENTRIES; i++) {
    snprintf(name, sizeof name, "p%d.test", i);
    ASSERT_EQ(Resolve(name), OVEX_DNS_PENDING);
  }
  EXPECT_EQ(Resolve("one-more.test"), OVEX_DNS_FAILED);
  for (int i = 0; i < OVEX_DNSCLIENT_ENTRIES; i++) {
    snprintf(name, sizeof name, "p%d.test", i);
    EXPECT_NE(Entry(name), nullptr);
  }
}

TEST_F(DnsClient, NamesTheWireCannotCarryAreRefusedWithoutSending) {
  const std::string label64(64, 'a');
  const std::string long255 = std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(63, 'd') + "." +
                              std::string(63, 'e');
  const std::string cases[] = {label64 + ".test", long255, "two..dots.test", ".lead.test"};
  for (const std::string& host : cases) {
    EXPECT_EQ(Resolve(host.c_str()), OVEX_DNS_FAILED) << host;
    EXPECT_TRUE(NothingSent()) << host;
  }
  EXPECT_EQ(Resolve((std::string(63, 'a') + ".test.").c_str()), OVEX_DNS_PENDING);  // a trailing dot is fine
  EXPECT_EQ(Take().name, std::string(63, 'a') + ".test");
}

TEST_F(DnsClient, UnreachableResolverFailsAtOnceAndIsReportedOnce) {
  Ovex_DNSClient_Dispose();
  ASSERT_EQ(Ovex_DNSClient_Initialize(0x0A636363, 53), 0);  // 10.99.99.99: no route in the namespace
  EXPECT_EQ(Resolve("a.test"), OVEX_DNS_FAILED);
  EXPECT_EQ(Resolve("b.test"), OVEX_DNS_FAILED);
  ASSERT_EQ(g_Warnings.size(), 1u);
  EXPECT_NE(g_Warnings[0].find("10.99.99.99:53"), std::string::npos) << g_Warnings[0];
  EXPECT_EQ(Resolve("localhost"), OVEX_DNS_RESOLVED);
}

TEST(DnsClientWithoutInstance, OnlyLocalNamesResolve) {
  ASSERT_EQ(g_Ovex_DNSClient, nullptr);
  uint32_t address = 0;
  EXPECT_EQ(Ovex_DNSClient_Resolve("localhost", &address), OVEX_DNS_RESOLVED);
  EXPECT_EQ(Ovex_DNSClient_Resolve("10.1.1.1", &address), OVEX_DNS_RESOLVED);
  EXPECT_EQ(Ovex_DNSClient_Resolve("host.test", &address), OVEX_DNS_FAILED);
}

TEST(DnsReply, MalformedDatagramsAreDropped) {
  std::vector<uint8_t> good = Reply(0x1234, "a.test", 1, 60, {1, 2, 3, 4});
  auto with = [](std::vector<uint8_t> m, size_t at, std::vector<uint8_t> bytes) {
    for (size_t i = 0; i < bytes.size(); i++) m[at + i] = bytes[i];
    return m;
  };
  std::vector<uint8_t> loop = good;
  loop[12] = 0xC0;  // the question name points at itself
  loop[13] = 12;
  std::vector<uint8_t> longData = Reply(1, "a.test", 16, 60, std::vector<uint8_t>(259, 'x'));
  std::vector<uint8_t> name256;
  {
    std::string n = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                    std::string(64 - 1, 'd') + ".ee";
    name256 = Reply(1, n, 1, 60, {1, 2, 3, 4});  // 258 characters dotted
  }
  const struct {
    const char* what;
    std::vector<uint8_t> message;
    int result;
  } cases[] = {
      {"well formed, answer owner compressed", good, 0},
      {"shorter than the header", std::vector<uint8_t>(good.begin(), good.begin() + 11), -1},
      {"answer cut short", std::vector<uint8_t>(good.begin(), good.end() - 1), -1},
      {"question name runs past the end", std::vector<uint8_t>(good.begin(), good.begin() + 15), -1},
      {"pointer loop", loop, -1},
      {"label kind 0x40", with(good, 12, {0x41}), -1},
      {"pointer past the end", with(good, 12, {0xC0, 0xFF}), -1},
      {"record data of 259 bytes", longData, -1},
      {"record data of 258 bytes", Reply(1, "a.test", 16, 60, std::vector<uint8_t>(258, 'x')), 0},
      {"name longer than 255 characters", name256, -1},
  };
  for (const auto& c : cases) {
    Ovex_DNSReply reply;
    EXPECT_EQ(Ovex_DNSClient_ParseReply(c.message.data(), c.message.size(), &reply), c.result) << c.what;
  }
  Ovex_DNSReply reply;
  ASSERT_EQ(Ovex_DNSClient_ParseReply(good.data(), good.size(), &reply), 0);
  EXPECT_EQ(reply.id, 0x1234);
  EXPECT_STREQ(reply.question, "a.test");
  EXPECT_EQ(reply.type, 1);
  EXPECT_EQ(reply.ttl, 60);
  EXPECT_EQ(reply.dataLength, 4);
  EXPECT_EQ(reply.data[3], 4);
}

// dnsmasq answers from its own hosts file; the client is driven on the test's
// clock while the real replies arrive.
class DnsmasqPeer : public DnsClient {
 protected:
  void SetUp() override {
    DnsClient::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Ovex_DNSClient_Dispose();
    ovextest::WriteFile(dir_ / "hosts", "10.20.30.40 host.test\n10.20.30.41 other.test\n");
    ASSERT_TRUE(peer_.Start({"dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                             "--addn-hosts=" + (dir_ / "hosts"), "--listen-address=127.0.0.1", "--bind-interfaces",
                             "--port=5301", "--local-ttl=3", "--cname=alias.test,host.test", "--local=/test/",
                             "--pid-file=" + (dir_ / "dnsmasq.pid"), "--user=root", "--log-facility=-"},
                            dir_ / "dnsmasq.log"));
    ASSERT_TRUE(ovextest::WaitForPort(SOCK_DGRAM, 5301)) << ovextest::ReadFile(dir_ / "dnsmasq.log");
    ASSERT_EQ(Ovex_DNSClient_Initialize(kLoopback, 5301), 0);
  }
  void TearDown() override {
    peer_.Stop();
    DnsClient::TearDown();
  }
  // Steps until the name leaves "pending" or the test clock passes the limit.
  int Drive(const char* host, uint32_t* address, uint64_t limitMs) {
    uint64_t end = g_Mono + limitMs;
    int result = Ovex_DNSClient_Resolve(host, address);
    while (result == OVEX_DNS_PENDING && g_Mono < end) {
      ovextest::SleepMs(2);
      Step();
      result = Ovex_DNSClient_Resolve(host, address);
    }
    return result;
  }
  ovextest::TempDir dir_{false};
  ovextest::Peer peer_;
};

TEST_F(DnsmasqPeer, HostsFileNamesResolveWithTheTtlFloor) {
  uint32_t address = 0;
  ASSERT_EQ(Drive("host.test", &address, 5000), OVEX_DNS_RESOLVED) << ovextest::ReadFile(dir_ / "dnsmasq.log");
  EXPECT_EQ(address, 0x0A141E28u);
  EXPECT_EQ(Entry("host.test")->ttl, 10);  // dnsmasq said 3
  ASSERT_EQ(Drive("OTHER.test", &address, 5000), OVEX_DNS_RESOLVED);
  EXPECT_EQ(address, 0x0A141E29u);
  EXPECT_TRUE(g_Warnings.empty());
}

TEST_F(DnsmasqPeer, CnameAndUnknownNamesFailAfterTheTimeOut) {
  for (const char* host : {"alias.test", "unknown.test"}) {
    uint64_t start = g_Mono;
    ASSERT_EQ(Resolve(host), OVEX_DNS_PENDING) << host;
    while (Entry(host)->state == OVEX_DNS_ENTRY_SENT && g_Mono - start < 20000) {
      ovextest::SleepMs(2);
      Step();
    }
    EXPECT_EQ(Entry(host)->state, OVEX_DNS_ENTRY_FAILED) << host;  // the answer came and changed nothing
    EXPECT_GE(g_Mono - start, (uint64_t)OVEX_DNSCLIENT_QUERY_TIMEOUT_MS) << host;
    EXPECT_GT(g_Ovex_DNSClient->lastReply, start) << host;  // dnsmasq did answer
  }
  EXPECT_TRUE(g_Warnings.empty());  // a resolver that answers is not reported
}

}  // namespace
