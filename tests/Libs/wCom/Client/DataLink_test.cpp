// The cloud stream link: its states over scripted stream operations on the
// injected "now", and against loopback TCP peers of the test (port 0) that
// stall, go silent, send garbage and close. Real peers need real time only to
// move bytes: every wait is bounded, the link's clock is the "now" given.
#include "wCom/Client/DataLink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "OLog/OLog.h"
#include "crc.h"
#include "wCom/IP/TCPClient.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Frame(uint8_t kind, const Bytes& body) {
  Bytes f = {kind, (uint8_t)(body.size() >> 8), (uint8_t)body.size()};
  uint16_t crc = crc16(0xFFFF, f.data(), 3);
  f.push_back((uint8_t)(crc >> 8));
  f.push_back((uint8_t)crc);
  f.insert(f.end(), body.begin(), body.end());
  if (!body.empty()) {
    crc = crc16(0xFFFF, body.data(), body.size());
    f.push_back((uint8_t)(crc >> 8));
    f.push_back((uint8_t)crc);
  }
  return f;
}

Bytes Counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = (uint8_t)(i * 13 + 5);
  return b;
}

// Captures the link's log lines.
struct LogLine {
  int level;
  std::string text;
};
std::vector<LogLine> g_Log;
void CaptureWrite(OLogSink*, const OLogRecord* r) {
  if (r->tag && strcmp(r->tag, "DataLink") == 0) g_Log.push_back({r->level, r->text ? r->text : ""});
}
OLogSink g_Sink = {"capture", 0, CaptureWrite, nullptr, nullptr};

size_t CountLog(int level, const std::string& prefix) {
  size_t n = 0;
  for (const LogLine& l : g_Log) n += (l.level == level && l.text.rfind(prefix, 0) == 0) ? 1 : 0;
  return n;
}

struct Fake {
  std::deque<uint8_t> input;
  Bytes output;
  int connectResult = 0;
  int connects = 0;
  int disconnects = 0;
  int writeLimit = 1 << 20;
  std::vector<std::pair<std::string, uint64_t>> transitions;
  DataLink* link = nullptr;
  uint8_t lastState = 0xFF;
  std::vector<Bytes> received;
  std::deque<Bytes> toSend;

  static int Connect(void* u) {
    Fake* f = static_cast<Fake*>(u);
    f->connects++;
    return f->connectResult;
  }
  static int Read(void* u, uint8_t* buffer, uint32_t capacity) {
    Fake* f = static_cast<Fake*>(u);
    uint32_t n = 0;
    while (n < capacity && !f->input.empty()) {
      buffer[n++] = f->input.front();
      f->input.pop_front();
    }
    return (int)n;
  }
  static int Write(void* u, const uint8_t* data, uint32_t length) {
    Fake* f = static_cast<Fake*>(u);
    uint32_t n = length < (uint32_t)f->writeLimit ? length : (uint32_t)f->writeLimit;
    f->output.insert(f->output.end(), data, data + n);
    return (int)n;
  }
  static int Disconnect(void* u) {
    static_cast<Fake*>(u)->disconnects++;
    return 1;
  }
  static void StateHook(void* u, uint64_t now) {
    Fake* f = static_cast<Fake*>(u);
    if (f->link->state != f->lastState) f->transitions.push_back({DataLink_StateToString(f->link->state), now});
    f->lastState = f->link->state;
  }
  static int Received(void* u, ComMessage* m, uint64_t) {
    static_cast<Fake*>(u)->received.push_back(Bytes(m->body.read, m->body.read + m->body.unread));
    return 1;
  }
  static int Next(void* u, ComMessage* m, uint64_t) {
    Fake* f = static_cast<Fake*>(u);
    if (f->toSend.empty()) return 0;
    EXPECT_EQ(m->proto, (uint32_t)ComMessage_ProtoType_WCOM);
    Buffer_AddBuffer(&m->body, f->toSend.front().data(), (uint32_t)f->toSend.front().size());
    f->toSend.pop_front();
    return 1;
  }
  void Feed(const Bytes& b) { input.insert(input.end(), b.begin(), b.end()); }
  Bytes Take() {
    Bytes out;
    out.swap(output);
    return out;
  }
};

const Bytes kKeepAlive = Frame(0xAA, {});

class DataLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OLog_Initialize();
    OLog_AddSink(&g_Sink);
    g_Log.clear();
    DataLink_Initialize(&link);
    fake.link = &link;
  }
  void TearDown() override {
    DataLink_Dispose(&link);
    OLog_Shutdown();
  }
  // 25 rounds, one per second from 20 ms on, of 40 copies of the bytes and a
  // keep-alive: the time after the last round.
  uint64_t FeedRounds(const Bytes& bytes) {
    uint64_t t = 20;
    for (int round = 0; round < 25; round++, t += 1000) {
      for (int i = 0; i < 40; i++) fake.Feed(bytes);
      fake.Feed(kKeepAlive);
      DataLink_Work(&link, t);
    }
    return t;
  }
  void Setup(bool bulk, bool withConnect = true) {
    StreamClientOps ops;
    memset(&ops, 0, sizeof ops);
    ops.user = &fake;
    ops.Connect = withConnect ? Fake::Connect : nullptr;
    ops.Read = Fake::Read;
    ops.Write = Fake::Write;
    ops.StateHook = Fake::StateHook;
    ops.Disconnect = Fake::Disconnect;
    ops.bulk = bulk ? 1 : 0;
    ASSERT_EQ(DataLink_Setup(&link, &ops), 0);
    link.hooks.upper = &fake;
    link.hooks.MessageReceived = Fake::Received;
    link.hooks.NextMessage = Fake::Next;
  }
  bool Follows(const std::string& a, const std::string& b) const {
    for (size_t i = 0; i + 1 < fake.transitions.size(); i++)
      if (fake.transitions[i].first == a && fake.transitions[i + 1].first == b) return true;
    return false;
  }
  void Run(uint64_t from, uint64_t to, uint64_t step = 10) {
    for (uint64_t t = from; t <= to; t += step) DataLink_Work(&link, t);
  }

  DataLink link;
  Fake fake;
};


TEST(DataLinkNames, StatesAndReadStates) {
  const char* states[] = {"Idle", "Connecting", "Connected", "NothingToDo", "Disconnect", "Disconnected",
                          "Timeout", "Error", "Unknown"};
  for (uint8_t i = 0; i < 9; i++) EXPECT_STREQ(DataLink_StateToString(i), states[i]);
  const char* reads[] = {"Idle", "Preamble", "Header", "Body", "CRC", "CRCFailed", "Unknown"};
  for (uint8_t i = 0; i < 7; i++) EXPECT_STREQ(DataLink_ReadStateToString(i), reads[i]);
  EXPECT_EQ(DataLink_Setup(nullptr, nullptr), -1);
  EXPECT_EQ(DataLink_InitializePtr(nullptr), -1);
  DataLink* link = nullptr;
  ASSERT_EQ(DataLink_InitializePtr(&link), 0);
  EXPECT_EQ(link->receiveEnabled, 1);
  DataLink_DisposePtr(&link);
  EXPECT_EQ(link, nullptr);
}

TEST_F(DataLinkTest, KeepAlivesAtOnceThenEveryTwoSecondsOfSendSilence) {
  Setup(true);
  Run(0, 20);  // Idle, Connecting, Connected with its first keep-alive
  EXPECT_EQ(fake.Take(), kKeepAlive);
  fake.Feed(kKeepAlive);
  Run(30, 2019);
  EXPECT_TRUE(fake.Take().empty());
  Run(2020, 2020);
  EXPECT_EQ(fake.Take(), kKeepAlive);
  // A data frame postpones the next keep-alive by 2000 ms.
  fake.toSend.push_back({1, 2, 3});
  Run(3000, 3000);
  EXPECT_EQ(fake.Take(), Frame(0xFF, {1, 2, 3}));
  fake.Feed(kKeepAlive);
  Run(3010, 4990);
  EXPECT_TRUE(fake.Take().empty());
  Run(5000, 5000);
  EXPECT_EQ(fake.Take(), kKeepAlive);
}

TEST_F(DataLinkTest, FramesUpToFiveHundredBytesGoUpAndEmptyOnesAreDropped) {
  Setup(true);
  Run(0, 20);
  fake.Take();
  Bytes oversized = Frame(0xFF, Counting(501));
  fake.Feed(oversized);
  fake.Feed(Frame(0xFF, {}));
  fake.Feed(Frame(0xFF, Counting(500)));
  fake.Feed(Frame(0xAB, {}));
  fake.Feed(Frame(0xFF, {9}));
  Run(30, 30);
  ASSERT_GE(fake.received.size(), 2u);
  EXPECT_EQ(fake.received[fake.received.size() - 2], Counting(500));
  EXPECT_EQ(fake.received.back(), Bytes{9});
  EXPECT_EQ(CountLog(OLOG_LEVEL_WRN, "Warning! wComLink RX exceeded ComMessage_MAX_SIZE (500)! > 501"), 1u);
  EXPECT_TRUE(fake.Take().empty());  // no answer to the handshake request
}

TEST_F(DataLinkTest, HandshakeFramesKeepTheLinkAliveWithoutAReply) {
  Setup(true);
  Run(0, 20);
  fake.Take();
  for (uint64_t t = 1000; t <= 20000; t += 1000) {
    fake.Feed(Frame(t % 2000 ? 0xAB : 0xAC, {}));
    Run(t, t + 990, 10);
  }
  Bytes out = fake.Take();
  ASSERT_EQ(out.size() % 5, 0u);
  for (size_t i = 0; i < out.size(); i += 5) EXPECT_EQ(Bytes(out.begin() + i, out.begin() + i + 5), kKeepAlive);
  EXPECT_EQ(link.state, DataLink_State_Connected);
  EXPECT_EQ(fake.connects, 1);
}

TEST_F(DataLinkTest, SilenceReconnectsAfterAHundredPlusAThousandMilliseconds) {
  Setup(true);
  Run(0, 8000, 10);
  // Connected at 10: the receive deadline passes at 6010.
  std::vector<std::pair<std::string, uint64_t>> expected = {
      {"Connecting", 0},   {"Connected", 10},     {"Timeout", 6010},     {"Disconnect", 6020},
      {"Disconnected", 6120}, {"Idle", 6130},     {"Connecting", 7130}, {"Connected", 7140}};
  EXPECT_EQ(fake.transitions, expected);
  EXPECT_EQ(fake.disconnects, 1);
  EXPECT_EQ(fake.connects, 2);
}

TEST_F(DataLinkTest, ConnectResults) {
  Setup(true);
  fake.connectResult = 2;  // pending: polled every 100 ms
  Run(0, 1000, 10);
  EXPECT_EQ(fake.connects, 10);
  EXPECT_EQ(link.state, DataLink_State_Connecting);
  fake.connectResult = 3;  // failed: Error, then the same road as a time-out
  Run(1010, 1100, 10);
  EXPECT_TRUE(Follows("Connecting", "Error"));
  EXPECT_TRUE(Follows("Error", "Disconnect"));
  EXPECT_FALSE(Follows("Connecting", "Disconnect"));
  fake.connectResult = 1;  // closed: Disconnect at once
  Run(1110, 3000, 10);
  EXPECT_TRUE(Follows("Connecting", "Disconnect"));

  // Without a Connect operation the link is Connected at once.
  DataLink other;
  DataLink_Initialize(&other);
  StreamClientOps ops;
  memset(&ops, 0, sizeof ops);
  DataLink_Setup(&other, &ops);
  EXPECT_EQ(other.state, DataLink_State_Connected);
}

TEST_F(DataLinkTest, AWriteStallOfSixSecondsDropsTheLinkAndAPartialWriteKeepsIt) {
  Setup(true);
  Run(0, 10);
  fake.writeLimit = 0;
  for (uint64_t t = 20; t <= 8000; t += 10) {
    if (t % 1000 == 0) fake.Feed(kKeepAlive);  // the peer is alive, it only takes nothing
    DataLink_Work(&link, t);
    if (link.state != DataLink_State_Connected) break;
  }
  EXPECT_EQ(link.state, DataLink_State_Timeout);
  EXPECT_EQ(CountLog(OLOG_LEVEL_WRN, "DataLink: no write progress for 6000 ms (5 bytes pending), dropping the link"),
            1u);
  EXPECT_EQ(fake.transitions.back(), std::make_pair(std::string("Timeout"), (uint64_t)6020));

  // A Write that takes one byte at a time is progress.
  DataLink_Dispose(&link);
  DataLink_Initialize(&link);
  fake = Fake();
  fake.link = &link;
  Setup(true);
  Run(0, 10);
  fake.writeLimit = 1;
  for (int i = 0; i < 3; i++) fake.toSend.push_back(Counting(100));
  for (uint64_t t = 20; t <= 10000; t += 10) {
    if (t % 1000 == 0) fake.Feed(kKeepAlive);
    DataLink_Work(&link, t);
  }
  EXPECT_EQ(link.state, DataLink_State_Connected);
  Bytes out = fake.Take();
  Bytes expected = Frame(0xFF, Counting(100));
  ASSERT_GE(out.size(), 3 * expected.size());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + expected.size()), expected);
}

TEST_F(DataLinkTest, ReconnectLeadsToDisconnectWithoutWaiting) {
  Setup(true);
  Run(0, 20);
  DataLink_Reconnect(&link);
  EXPECT_EQ(link.state, DataLink_State_Disconnect);
  DataLink_Work(&link, 21);
  EXPECT_EQ(link.state, DataLink_State_Disconnected);
  EXPECT_EQ(fake.disconnects, 1);
  DataLink_Reconnect(&link);  // only from Connecting, Connected or NothingToDo
  EXPECT_EQ(link.state, DataLink_State_Disconnected);
}

TEST_F(DataLinkTest, WithoutBulkOneReadAndWritesOfTwoHundredBytes) {
  Setup(false);
  Run(0, 10);
  fake.Take();
  fake.toSend.push_back(Counting(450));  // a frame of 457 bytes
  fake.Feed(Frame(0xFF, Counting(300)));
  fake.Feed(Frame(0xFF, Counting(300)));
  DataLink_Work(&link, 20);
  EXPECT_EQ(fake.received.size(), 1u);  // one read of 507 bytes: the second frame is incomplete
  EXPECT_EQ(fake.output.size(), 200u);
  DataLink_Work(&link, 30);
  EXPECT_EQ(fake.received.size(), 2u);
  DataLink_Work(&link, 40);
  EXPECT_EQ(fake.Take(), Frame(0xFF, Counting(450)));
}

// Garbage fails many CRCs per read: the first failure is logged as it is, the
// others are summed up in one WRN line per 10 s instead of one ERR line each.
TEST_F(DataLinkTest, CrcFailuresAreLoggedOnceAndThenCountedEveryTenSeconds) {
  Setup(true);
  Run(0, 10);
  Bytes badHeader = {0xFF, 0x00, 0x01, 0x00, 0x00};
  uint64_t t = FeedRounds(badHeader);
  EXPECT_EQ(CountLog(OLOG_LEVEL_ERR, "DataLink Header CRC Failed! crc_in: 0x0000 crc_calc: 0x"), 1u);
  EXPECT_EQ(CountLog(OLOG_LEVEL_ERR, ""), 1u);
  // Windows end at 10020 and 20020: 399 and 400 more failures.
  EXPECT_EQ(CountLog(OLOG_LEVEL_WRN, "DataLink: 399 more CRC failures or oversized frames in the last 10 s"), 1u);
  EXPECT_EQ(CountLog(OLOG_LEVEL_WRN, "DataLink: 400 more CRC failures or oversized frames in the last 10 s"), 1u);
  EXPECT_EQ(link.state, DataLink_State_Connected);  // keep-alives among the garbage
  // Quiet for a full window, then garbage again: the first line comes back.
  for (uint64_t q = t; q <= t + 25000; q += 500) {
    if (q % 1000 == 20) fake.Feed(kKeepAlive);
    DataLink_Work(&link, q);
  }
  ASSERT_EQ(link.state, DataLink_State_Connected);
  fake.Feed(badHeader);
  fake.Feed(Frame(0xFF, {1, 2}));
  Bytes badBody = Frame(0xFF, {3, 4});
  badBody.back() ^= 1;
  fake.Feed(badBody);
  g_Log.clear();
  DataLink_Work(&link, t + 25500);
  EXPECT_EQ(CountLog(OLOG_LEVEL_ERR, "DataLink Header CRC Failed!"), 1u);
  EXPECT_EQ(CountLog(OLOG_LEVEL_ERR, "DataLink Body CRC Failed"), 0u);  // counted in the window
}

// Valid headers announcing 501 bytes share the CRC failures' window: one line,
// then one summary per 10 s.
TEST_F(DataLinkTest, OversizedHeadersAreLoggedOnceAndThenCountedEveryTenSeconds) {
  Setup(true);
  Run(0, 10);
  Bytes oversized = {0xFF, 0x01, 0xF5};
  uint16_t crc = crc16(0xFFFF, oversized.data(), 3);
  oversized.push_back((uint8_t)(crc >> 8));
  oversized.push_back((uint8_t)crc);
  FeedRounds(oversized);
  EXPECT_EQ(CountLog(OLOG_LEVEL_WRN, "Warning! wComLink RX exceeded ComMessage_MAX_SIZE (500)! > 501"), 1u);
  EXPECT_EQ(CountLog(OLOG_LEVEL_WRN, "DataLink: 399 more CRC failures or oversized frames in the last 10 s"), 1u);
  EXPECT_EQ(CountLog(OLOG_LEVEL_WRN, "DataLink: 400 more CRC failures or oversized frames in the last 10 s"), 1u);
  EXPECT_EQ(CountLog(OLOG_LEVEL_WRN, ""), 3u);
  EXPECT_EQ(link.state, DataLink_State_Connected);
}

// ---- loopback TCP peers ----

void SleepMs(int ms) {
  struct timespec ts = {0, ms * 1000000L};
  nanosleep(&ts, nullptr);
}

class DataLinkTcp : public DataLinkTest {
 protected:
  void SetUp() override {
    DataLinkTest::SetUp();
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    int small = 4096;
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, (struct sockaddr*)&address, sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof address;
    getsockname(listener, (struct sockaddr*)&address, &length);
    ASSERT_EQ(TCPClient_InitializePtr("127.0.0.1", ntohs(address.sin_port), &client), 0);
    StreamClientOps ops;
    TCPClient_GetStreamOps(client, &ops);
    ops.StateHook = nullptr;  // its user would be the TCP client
    ASSERT_EQ(DataLink_Setup(&link, &ops), 0);
    hookUser = &fake;
    link.hooks.upper = &fake;
    link.hooks.MessageReceived = Fake::Received;
    link.hooks.NextMessage = Fake::Next;
  }
  void TearDown() override {
    DataLink_Dispose(&link);
    TCPClient_DisposePtr(&client);
    if (peer >= 0) close(peer);
    close(listener);
    DataLinkTest::TearDown();
  }
  // Accepts a waiting connection: true when there was one.
  bool Accept() {
    int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return false;
    if (peer >= 0) close(peer);
    peer = fd;
    accepted++;
    return true;
  }
  void PeerSend(const Bytes& b) {
    if (peer >= 0) (void)send(peer, b.data(), b.size(), MSG_NOSIGNAL);
  }
  Bytes PeerRead() {
    Bytes out;
    uint8_t buffer[4096];
    ssize_t n;
    while (peer >= 0 && (n = recv(peer, buffer, sizeof buffer, 0)) > 0) out.insert(out.end(), buffer, buffer + n);
    return out;
  }
  // One step of the link at now, with a little real time for the bytes to move.
  void Step(uint64_t now) {
    DataLink_Work(&link, now);
    SleepMs(1);
    Accept();
  }
  // The state hook's user is the TCP client; states are read from the record.
  uint8_t State() const { return link.state; }

  int listener = -1;
  int peer = -1;
  int accepted = 0;
  TCPClient* client = nullptr;
  void* hookUser = nullptr;
};

TEST_F(DataLinkTcp, FramesBothWaysThenASilentPeerIsDropped) {
  uint64_t now = 0;
  for (; now < 2000 && accepted == 0; now += 10) Step(now);
  ASSERT_EQ(accepted, 1);
  // Data waiting at the first step goes before the first keep-alive.
  fake.toSend.push_back({0x10, 0x20});
  PeerSend(Frame(0xFF, {0x33}));
  Bytes got;
  const Bytes data = Frame(0xFF, {0x10, 0x20});
  uint64_t lastFrame = 0;
  for (int i = 0; i < 200 && (got.size() < data.size() || fake.received.empty()); i++, now += 10) {
    Step(now);
    if (!fake.received.empty() && lastFrame == 0) lastFrame = now;
    Bytes b = PeerRead();
    got.insert(got.end(), b.begin(), b.end());
  }
  EXPECT_EQ(got, data);
  ASSERT_EQ(fake.received.size(), 1u);
  EXPECT_EQ(fake.received[0], Bytes{0x33});

  // Silent from now on: Timeout 6000 ms after the last frame, then a new connection.
  while (State() == DataLink_State_Connected && now < lastFrame + 7000) {
    now += 50;
    Step(now);
    PeerRead();
  }
  EXPECT_EQ(State(), DataLink_State_Timeout);
  EXPECT_GE(now, lastFrame + 5900);
  for (int i = 0; i < 100 && accepted < 2; i++, now += 50) Step(now);
  EXPECT_EQ(accepted, 2);
}

TEST_F(DataLinkTcp, APeerThatStopsReadingIsDroppedByTheStall) {
  uint64_t now = 0;
  for (; now < 2000 && accepted == 0; now += 10) Step(now);
  ASSERT_EQ(accepted, 1);
  int small = 4096;
  setsockopt(client->socket->fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  struct Endless {
    static int Next(void*, ComMessage* m, uint64_t) {
      for (int i = 0; i < 400; i++) Buffer_AddUInt8(&m->body, (uint8_t)i);
      return 1;
    }
  };
  link.hooks.NextMessage = Endless::Next;
  for (int i = 0; i < 3000 && State() == DataLink_State_Connected; i++) {
    now += 50;
    if (i % 20 == 0) PeerSend(kKeepAlive);  // alive, but never reads
    Step(now);
  }
  EXPECT_EQ(State(), DataLink_State_Timeout);
  EXPECT_EQ(CountLog(OLOG_LEVEL_WRN, "DataLink: no write progress for "), 1u);
}

TEST_F(DataLinkTcp, GarbageFailsCrcsButKeepsTheConnectionUntilSilence) {
  uint64_t now = 0;
  for (; now < 2000 && accepted == 0; now += 10) Step(now);
  ASSERT_EQ(accepted, 1);
  Bytes garbage(3000);
  uint32_t x = 12345;
  for (uint8_t& g : garbage) {
    x = x * 1103515245u + 12345u;
    g = (uint8_t)(x >> 16);
  }
  uint64_t start = now;
  while (State() == DataLink_State_Connected && now < start + 8000) {
    if (now < start + 3000) PeerSend(garbage);
    now += 50;
    Step(now);
    PeerRead();
  }
  EXPECT_EQ(State(), DataLink_State_Timeout);
  EXPECT_GE(now, start + 5900);  // no valid frame: silence, not the garbage, ends it
  EXPECT_LE(CountLog(OLOG_LEVEL_ERR, ""), 1u);
}

TEST_F(DataLinkTcp, AClosedPeerIsNoticedBySilenceOrStall) {
  uint64_t now = 0;
  for (; now < 2000 && accepted == 0; now += 10) Step(now);
  ASSERT_EQ(accepted, 1);
  close(peer);
  peer = -1;
  uint64_t closedAt = now;
  while (State() == DataLink_State_Connected && now < closedAt + 8000) {
    now += 50;
    Step(now);
  }
  EXPECT_EQ(State(), DataLink_State_Timeout);
  EXPECT_LE(now, closedAt + 6100);
  for (int i = 0; i < 100 && accepted < 2; i++, now += 50) Step(now);
  EXPECT_EQ(accepted, 2);
}

}  // namespace
