// The byte-stream link: frames against an independent reader, the parser on
// damaged input, keep-alives, silence, opening, the passive flag and the
// handshake with a scripted peer. Time is the "now" given to each step.
#include "wCom/Communication/wComLink.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "ProcessRun.h"
#include "TestSupport.h"
#include "wCom/Communication/ComMessage.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Frame(uint8_t kind, const Bytes& body) {
  wComLinkBuffer buffer;
  wComLink_ResetBuffer(&buffer);
  std::copy(body.begin(), body.end(), buffer.frame + wComFrame_HEADER_SIZE);
  buffer.length = (uint32_t)body.size();
  wComLink_PrepareBuffer(&buffer, kind);
  return Bytes(buffer.frame, buffer.frame + buffer.length);
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = (uint8_t)(i * 7 + 1);
  return b;
}

// A scripted stream: what the peer sends waits in input, what the link writes
// lands in output.
struct Stream {
  std::deque<uint8_t> input;
  Bytes output;
  int openResult = 0;
  int opens = 0;
  int closes = 0;
  int writeLimit = 1 << 20;  // bytes a Write takes
  std::vector<std::pair<int, uint64_t>> states;  // (down, now)
  std::vector<Bytes> received;
  std::deque<Bytes> toSend;  // bodies the layer above produces

  static int Open(void* u) {
    Stream* s = static_cast<Stream*>(u);
    s->opens++;
    return s->openResult;
  }
  static int Read(void* u, uint8_t* buffer, int maximum) {
    Stream* s = static_cast<Stream*>(u);
    int n = 0;
    while (n < maximum && !s->input.empty()) {
      buffer[n++] = s->input.front();
      s->input.pop_front();
    }
    return n;
  }
  static int Write(void* u, const uint8_t* bytes, int count) {
    Stream* s = static_cast<Stream*>(u);
    int n = count < s->writeLimit ? count : s->writeLimit;
    s->output.insert(s->output.end(), bytes, bytes + n);
    return n;
  }
  static int Close(void* u) {
    static_cast<Stream*>(u)->closes++;
    return 1;
  }
  static void StateChanged(void* u, uint8_t down, uint64_t now) {
    static_cast<Stream*>(u)->states.push_back({down, now});
  }
  static int Received(void* u, ComMessage* m, uint64_t) {
    static_cast<Stream*>(u)->received.push_back(Bytes(m->body.read, m->body.read + m->body.unread));
    EXPECT_EQ(m->state, (uint32_t)ComMessage_State_RECEIVED);
    return 1;
  }
  static int Next(void* u, ComMessage* m, uint64_t) {
    Stream* s = static_cast<Stream*>(u);
    if (s->toSend.empty()) return 0;
    EXPECT_EQ(m->proto, (uint32_t)ComMessage_ProtoType_WCOM);
    EXPECT_EQ(m->body.capacity, ComMessage_MAX_SIZE);
    Buffer_AddBuffer(&m->body, s->toSend.front().data(), (uint32_t)s->toSend.front().size());
    s->toSend.pop_front();
    return 1;
  }

  void Feed(const Bytes& b) { input.insert(input.end(), b.begin(), b.end()); }
  Bytes TakeOutput() {
    Bytes out;
    out.swap(output);
    return out;
  }
};

class wComLinkTest : public ::testing::Test {
 protected:
  void Init(bool withOpen) {
    wComLink_Initialize(&link, &stream, withOpen ? Stream::Open : nullptr, Stream::Read, Stream::Write,
                        Stream::Close);
    link.hooks.upper = &stream;
    link.hooks.MessageReceived = Stream::Received;
    link.hooks.NextMessage = Stream::Next;
    link.state.user = &stream;
    link.state.StateChanged = Stream::StateChanged;
    link.activityDeadline = withOpen ? 0 : 6000;
    link.nextSend = 0;
  }
  void Step(uint64_t now) { wComLink_Work(&link, now); }

  Stream stream;
  wComLink link;
};

const Bytes kKeepAlive = Frame(wComFrame_KIND_KEEPALIVE, {});

TEST(wComLinkFrames, MatchAnIndependentReaderBothWays) {
  ovextest::TempDir dir;
  const std::string peer = ovextest::SourceDir() + "/tests/Libs/wCom/Communication/frame_peer.py";
  Bytes stream = Join({Frame(0xFF, {}), Frame(0xFF, {0x42}), Frame(0xFF, Counting(500)), Frame(0xAA, {}),
                       Frame(0xAB, {}), Frame(0xAC, {}), Frame(0xFF, Counting(77))});
  ovextest::WriteFile(dir / "ours.bin", std::string(stream.begin(), stream.end()));
  ovextest::ProcessResult r = ovextest::RunProcess({"/usr/bin/python3", peer, "decode", dir / "ours.bin"});
  ASSERT_EQ(r.status, 0);
  std::string expected = "ff \nff 42\nff " + ovextest::Hex(Counting(500).data(), 500) + "\naa \nab \nac \nff " +
                         ovextest::Hex(Counting(77).data(), 77) + "\ncrc-check 906e\n";
  EXPECT_EQ(r.out, expected);

  // The reverse: frames written by the reader, parsed by the link.
  r = ovextest::RunProcess({"/usr/bin/python3", peer, "encode", dir / "theirs.bin", "ff:0102", "aa:", "ff:",
                            "ff:" + ovextest::Hex(Counting(300).data(), 300)});
  ASSERT_EQ(r.status, 0);
  std::string theirs = ovextest::ReadFile(dir / "theirs.bin");
  Stream s;
  wComLink link;
  wComLink_Initialize(&link, &s, nullptr, Stream::Read, Stream::Write, nullptr);
  link.hooks.upper = &s;
  link.hooks.MessageReceived = Stream::Received;
  s.Feed(Bytes(theirs.begin(), theirs.end()));
  wComLink_ProcessRead(&link, 0);
  ASSERT_EQ(s.received.size(), 3u);
  EXPECT_EQ(s.received[0], (Bytes{1, 2}));
  EXPECT_EQ(s.received[1], Bytes{});
  EXPECT_EQ(s.received[2], Counting(300));
  EXPECT_EQ(link.framesReceived, 4u);
  EXPECT_EQ(link.rxStats.crcErrors, 0u);
}

TEST(wComLinkFrames, ParserOnDamagedInput) {
  Bytes good = Frame(0xFF, {0xA1, 0xA2, 0xA3});
  Bytes badHeader = Frame(0xFF, {9, 9});
  badHeader[3] ^= 0x01;
  Bytes badBody = Frame(0xFF, {9, 9});
  badBody[5] ^= 0x80;
  // Cut after 4 body bytes; it announces exactly what the next frame fills,
  // so that frame is eaten whole (its last two bytes read as the CRC).
  Bytes truncated = Frame(0xFF, Counting(4 + good.size() - 2));
  truncated.resize(5 + 4);
  struct Case {
    const char* name;
    Bytes input;
    std::vector<Bytes> delivered;
    uint32_t crcErrors;
  };
  Bytes frame500 = Frame(0xFF, Counting(500));
  std::vector<Case> cases = {
      {"two frames back to back", Join({good, Frame(0xFF, {7})}), {{0xA1, 0xA2, 0xA3}, {7}}, 0},
      {"noise before a frame", Join({Bytes{0x00, 0x13, 0x37}, good}), {{0xA1, 0xA2, 0xA3}}, 0},
      {"a bad header costs its five bytes only", Join({badHeader, good}), {{0xA1, 0xA2, 0xA3}}, 1},
      {"a bad body CRC drops the frame", Join({badBody, good}), {{0xA1, 0xA2, 0xA3}}, 1},
      {"a truncated frame eats the next one", Join({truncated, good, good}), {{0xA1, 0xA2, 0xA3}}, 1},
      {"an empty data frame goes up empty", Frame(0xFF, {}), {{}}, 0},
      {"500 body bytes are taken", frame500, {Counting(500)}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream s;
    wComLink link;
    wComLink_Initialize(&link, &s, nullptr, Stream::Read, Stream::Write, nullptr);
    link.hooks.upper = &s;
    link.hooks.MessageReceived = Stream::Received;
    s.Feed(c.input);
    while (!s.input.empty()) wComLink_ProcessRead(&link, 0);
    EXPECT_EQ(s.received, c.delivered);
    EXPECT_EQ(link.rxStats.crcErrors, c.crcErrors);
    EXPECT_EQ(link.rxStats.dataFrames, c.delivered.size());
  }
}

TEST(wComLinkFrames, AnOversizedFrameIsDroppedBeforeItsBody) {
  // A 501-byte frame from the reader's encoder: its header is valid, the link's
  // limit is 500. The hunt for the next kind byte starts right after the header.
  ovextest::TempDir dir;
  const std::string peer = ovextest::SourceDir() + "/tests/Libs/wCom/Communication/frame_peer.py";
  Bytes body(501, 0x00);  // no kind byte inside
  ASSERT_EQ(ovextest::RunProcess({"/usr/bin/python3", peer, "encode", dir / "big.bin",
                                  "ff:" + ovextest::Hex(body.data(), body.size()), "ff:55"})
                .status,
            0);
  std::string bytes = ovextest::ReadFile(dir / "big.bin");
  Stream s;
  wComLink link;
  wComLink_Initialize(&link, &s, nullptr, Stream::Read, Stream::Write, nullptr);
  link.hooks.upper = &s;
  link.hooks.MessageReceived = Stream::Received;
  s.Feed(Bytes(bytes.begin(), bytes.end()));
  while (!s.input.empty()) wComLink_ProcessRead(&link, 0);
  // The big frame's body CRC bytes may look like a kind byte; the small frame must arrive.
  ASSERT_FALSE(s.received.empty());
  EXPECT_EQ(s.received.back(), Bytes{0x55});
  EXPECT_EQ(link.rxStats.dataFrames, 1u);
}

TEST_F(wComLinkTest, KeepAlivesEverySecondAndSilenceReopens) {
  Init(false);
  for (uint64_t t = 0; t < 6000; t += 100) Step(t);
  Bytes out = stream.TakeOutput();
  EXPECT_EQ(out.size(), 6u * 5);  // at 0, 1000, ..., 5000
  for (size_t i = 0; i < out.size(); i += 5) EXPECT_EQ(Bytes(out.begin() + i, out.begin() + i + 5), kKeepAlive);
  EXPECT_TRUE(stream.states.empty());
  EXPECT_EQ(link.open, 1);

  // Nothing valid received for 6000 ms: closed, reported down, opened again.
  Step(6000);
  ASSERT_EQ(stream.states.size(), 2u);
  EXPECT_EQ(stream.states[0], std::make_pair(1, (uint64_t)6000));
  EXPECT_EQ(stream.states[1], std::make_pair(0, (uint64_t)6000));
  EXPECT_EQ(stream.closes, 1);
  EXPECT_EQ(link.open, 1);

  // A valid frame from the peer postpones the deadline.
  stream.Feed(kKeepAlive);
  Step(11000);
  Step(16999);
  EXPECT_EQ(stream.states.size(), 2u);
  Step(17000);
  EXPECT_EQ(stream.states.size(), 4u);
}

TEST_F(wComLinkTest, DataGoesOutBetweenKeepAlives) {
  Init(false);
  Step(0);  // keep-alive
  stream.TakeOutput();
  stream.toSend.push_back({1, 2, 3});
  Step(10);
  EXPECT_EQ(stream.TakeOutput(), Frame(0xFF, {1, 2, 3}));
  Step(500);
  Step(1009);
  EXPECT_TRUE(stream.TakeOutput().empty());  // the data frame reset the keep-alive timer
  Step(1010);
  EXPECT_EQ(stream.TakeOutput(), kKeepAlive);

  // A frame the stream takes in pieces is finished before anything else.
  stream.writeLimit = 4;
  stream.toSend.push_back(Counting(10));
  Step(1100);
  Step(1200);
  Step(1300);
  Step(1400);
  Step(1500);
  EXPECT_EQ(stream.TakeOutput(), Frame(0xFF, Counting(10)));
  EXPECT_EQ(link.txStats.framesWritten, 2u);  // since the statistics rolled over at 1009: keep-alive and data
}

TEST_F(wComLinkTest, OpenPendingAndFailing) {
  Init(true);
  stream.openResult = 2;
  Step(0);
  Step(10);
  EXPECT_EQ(stream.opens, 2);  // asked again on the next step
  EXPECT_EQ(link.open, 0);
  EXPECT_TRUE(stream.states.empty());

  stream.openResult = 3;
  Step(20);
  ASSERT_EQ(stream.states.size(), 1u);
  EXPECT_EQ(stream.states[0].first, 1);
  Step(6019);
  EXPECT_EQ(stream.opens, 3);  // the next attempt after 6000 ms
  stream.openResult = 0;
  Step(6020);
  EXPECT_EQ(stream.opens, 4);
  EXPECT_EQ(link.open, 1);
  EXPECT_EQ(stream.states.back(), std::make_pair(0, (uint64_t)6020));
  EXPECT_EQ(stream.TakeOutput(), kKeepAlive);

  // Both directions off: the link closes.
  link.rx.enabled = 0;
  link.tx.enabled = 0;
  Step(6030);
  EXPECT_EQ(link.open, 0);
  EXPECT_EQ(stream.states.back().first, 1);
}

TEST_F(wComLinkTest, APassiveLinkReceivesButSendsNothing) {
  Init(false);
  link.passive = 1;
  stream.toSend.push_back({1});
  stream.Feed(Join({kKeepAlive, Frame(0xFF, {5})}));
  for (uint64_t t = 0; t < 3000; t += 100) Step(t);
  EXPECT_TRUE(stream.output.empty());
  EXPECT_EQ(link.framesReceived, 2u);
  EXPECT_EQ(stream.received.size(), 1u);
}

TEST_F(wComLinkTest, HandshakeWithAScriptedPeer) {
  Init(false);
  Step(0);
  EXPECT_EQ(stream.TakeOutput(), kKeepAlive);
  // The peer asks for a handshake: we confirm, and from now on never send 0xAA.
  stream.Feed(Frame(0xAB, {}));
  Step(100);
  EXPECT_EQ(link.handshakeMode, 1);
  EXPECT_EQ(stream.TakeOutput(), Frame(0xAC, {}));

  // Data waits for our own request to be confirmed.
  stream.toSend.push_back({0xD1});
  Step(200);
  EXPECT_EQ(stream.TakeOutput(), Frame(0xAB, {}));
  Step(300);
  Step(400);
  EXPECT_TRUE(stream.TakeOutput().empty());  // waiting for the 0xAC
  stream.Feed(Frame(0xAC, {}));
  Step(500);
  EXPECT_EQ(stream.TakeOutput(), Frame(0xFF, {0xD1}));

  // The next data frame needs a fresh request and confirmation.
  stream.toSend.push_back({0xD2});
  Step(600);
  EXPECT_EQ(stream.TakeOutput(), Frame(0xAB, {}));
  stream.Feed(Frame(0xAC, {}));
  Step(700);
  EXPECT_EQ(stream.TakeOutput(), Frame(0xFF, {0xD2}));

  // Idle: requests about every second take the place of keep-alives; the
  // peer's confirmations keep the link open.
  int requests = 0;
  for (uint64_t t = 800; t < 10000; t += 100) {
    Step(t);
    Bytes o = stream.TakeOutput();
    for (size_t i = 0; i + 5 <= o.size(); i += 5) {
      Bytes f(o.begin() + i, o.begin() + i + 5);
      EXPECT_NE(f, kKeepAlive) << "at " << t;
      if (f == Frame(0xAB, {})) {
        requests++;
        stream.Feed(Frame(0xAC, {}));
      }
    }
  }
  EXPECT_GE(requests, 4);
  EXPECT_TRUE(stream.states.empty());
}

TEST_F(wComLinkTest, RequestAfterAnIdleSecondIsNotAnswered) {
  Init(false);
  stream.Feed(Frame(0xAB, {}));
  Step(0);  // reads the request, then the due idle second drops the owed confirmation
  EXPECT_EQ(link.owed, 0);
  EXPECT_TRUE(stream.TakeOutput().empty());
  stream.Feed(Frame(0xAB, {}));
  Step(100);
  EXPECT_EQ(stream.TakeOutput(), Frame(0xAC, {}));
}

TEST_F(wComLinkTest, StatisticsOfTheLastSecond) {
  Init(false);
  stream.Feed(Join({Frame(0xFF, {1}), Frame(0xFF, {2}), Frame(0xFF, {})}));
  Step(0);  // statistics due at once, then the step counts
  Step(500);
  Step(1000);  // rolls over
  EXPECT_EQ(link.rxStatsLast.dataFrames, 3u);
  EXPECT_EQ(link.rxStatsLast.bytesRead, 8u + 8u + 5u);
  EXPECT_EQ(link.rxStatsLast.readCalls, 2u);
  EXPECT_EQ(link.txStatsLast.framesWritten, 1u);  // the keep-alive at 0
  EXPECT_EQ(link.rxStats.dataFrames, 0u);
}

TEST(wComLinkHooks, GetMaxSizeAndInitialisation) {
  wComLink* link = nullptr;
  ASSERT_EQ(wComLink_InitializePtr(nullptr, nullptr, nullptr, nullptr, nullptr, &link), 0);
  EXPECT_EQ(wComLink_GetMaxSize(link, nullptr), 500);
  link->hooks.lower = link;
  link->hooks.GetMaxSize = [](void*, ComMessage*) -> int32_t { return 123; };
  EXPECT_EQ(wComLink_GetMaxSize(link, nullptr), 123);
  EXPECT_EQ(link->rx.enabled, 1);
  EXPECT_EQ(link->tx.enabled, 1);
  EXPECT_EQ(link->open, 1);
  wComLink_DisposePtr(&link);
  EXPECT_EQ(link, nullptr);
}

}  // namespace
