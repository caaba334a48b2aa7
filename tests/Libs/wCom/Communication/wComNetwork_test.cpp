// The network layer: header bytes, the header size and its side effect, parse
// errors, the round trip of every field, and the "UTC" clock message on the
// injected wall clock.
#include "wCom/Communication/wComNetwork.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "OLog/OLog.h"
#include "TestSupport.h"
#include "portability.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Body {
  uint8_t storage[600];
  ComMessage message;
  explicit Body(const Bytes& bytes = {}) {
    ComMessage_Clear(&message);
    Buffer_Set(&message.body, storage, sizeof(storage));
    Buffer_AddBuffer(&message.body, bytes.data(), (uint32_t)bytes.size());
  }
  Bytes Written() const { return Bytes(message.body.data, message.body.data + message.body.length); }
};

Bytes Build(ComMessage* from) {
  wComNetwork network;
  wComNetwork_Initialize(&network);
  Body to;
  EXPECT_EQ(wComNetwork_BuildMessage(&network, &to.message, from), 0);
  return to.Written();
}

struct Up {
  std::vector<ComMessage> got;
  int result = 1;
  static int Received(void* u, ComMessage* m, uint64_t) {
    Up* up = static_cast<Up*>(u);
    up->got.push_back(*m);
    return up->result;
  }
};

TEST(wComNetwork, ASequenceOnlyMessageIsEightBytes) {
  Body from;
  from.message.type = ComMessage_Type_Request;
  from.message.proto = ComMessage_ProtoType_WCOM;
  from.message.content = ComMessage_Content_JSON;
  EXPECT_EQ(Build(&from.message), (Bytes{0x01, 0x02, 0x00, 0x01, 0x08, 0x01, 0x02, 0x00}));
}

TEST(wComNetwork, GetMaxSizeSetsTheSequence) {
  wComNetwork network;
  wComNetwork_Initialize(&network);
  Body from;
  from.message.type = ComMessage_Type_UnAck;
  // 7 fixed bytes and the sequence UI64 0 (type byte and 8 bytes).
  EXPECT_EQ(wComNetwork_GetMaxSize(&network, &from.message), 500 - 16);
  EXPECT_EQ(from.message.sequence.type, ComValue_Type_UI64);
  Bytes built = Build(&from.message);
  EXPECT_EQ(Bytes(built.begin() + 7, built.end()), (Bytes{4, 0, 0, 0, 0, 0, 0, 0, 0}));

  network.hooks.lower = &network;
  network.hooks.GetMaxSize = [](void*, ComMessage*) -> int32_t { return 10; };
  EXPECT_EQ(wComNetwork_GetMaxSize(&network, &from.message), 0);  // never below 0
  network.hooks.GetMaxSize = [](void*, ComMessage*) -> int32_t { return 200; };
  ComValue_SetString(&from.message.method, "point", false);
  from.message.cryptography.AES_Encrypted = 1;
  ComValue_SetUInt16(&from.message.segment.id, 3);
  // + method (1 + 6) + segment (1 + 2 + 4 + 4) + cryptography 2
  EXPECT_EQ(wComNetwork_GetMaxSize(&network, &from.message), 200 - 16 - 7 - 11 - 2);
  EXPECT_EQ((int)Build(&from.message).size(), 16 + 7 + 11 + 2);
}

// The size the header is given equals the bytes the build writes, for every
// value type and every length of text and buffer, in any header field and as
// the segment id.
TEST(wComNetwork, TheHeaderSizeIsTheBuiltHeaderForEveryValue) {
  struct Case {
    const char* name;
    uint8_t type;
    uint32_t length;  // STRING characters or BUFFER bytes
  };
  std::vector<Case> cases;
  for (uint8_t t = ComValue_Type_UI8; t < ComValue_Type_COUNT; t++)
    if (t != ComValue_Type_STRING && t != ComValue_Type_BUFFER) cases.push_back({"number or id", t, 0});
  for (uint32_t n : {0u, 1u, 126u, 127u, 128u}) cases.push_back({"STRING", ComValue_Type_STRING, n});
  for (uint32_t n : {0u, 1u, 128u, 129u}) cases.push_back({"BUFFER", ComValue_Type_BUFFER, n});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " type " + std::to_string(c.type) + " length " + std::to_string(c.length));
    ComValue v;
    ComValue_Clear(&v);
    if (c.type == ComValue_Type_STRING) {
      std::string text(c.length, 'x');
      ComValue_SetString(&v, text.c_str(), true);
    } else if (c.type == ComValue_Type_BUFFER) {
      uint8_t bytes[129];
      memset(bytes, 0x5a, sizeof bytes);
      ASSERT_EQ(ComValue_SetBuffer(&v, bytes, c.length), 0);
    } else {
      ASSERT_EQ(ComValue_Randomize(&v, c.type), 0);
    }
    for (int field = 0; field < 9; field++) {
      Body from;
      from.message.type = ComMessage_Type_Request;
      ComValue* slots[] = {&from.message.id,       &from.message.sequence, &from.message.network,
                           &from.message.src,      &from.message.dst,      &from.message.function,
                           &from.message.channel,  &from.message.method,   &from.message.segment.id};
      *slots[field] = v;
      if (field == 0) from.message.cryptography.RSA_Signed = 1;
      int32_t size = wComNetwork_GetHeaderSize(&from.message);
      EXPECT_EQ(size, (int32_t)Build(&from.message).size()) << "field " << field;
    }
  }
}

// A body of exactly the room the network layer gives fits the frame, whatever
// values the header carries.
TEST(wComNetwork, ABodyOfTheWholeRoomIsBuilt) {
  wComNetwork network;
  wComNetwork_Initialize(&network);
  Body from;
  from.message.type = ComMessage_Type_SegmentRequest;
  uint8_t bytes[20];
  memset(bytes, 1, sizeof bytes);
  ComValue_SetBuffer(&from.message.channel, bytes, sizeof bytes);
  ComValue_SetBuffer(&from.message.segment.id, bytes, 3);
  ComValue_SetString(&from.message.method, std::string(128, 'm').c_str(), true);
  int32_t room = wComNetwork_GetMaxSize(&network, &from.message);
  for (int32_t i = 0; i < room; i++) Buffer_AddUInt8(&from.message.body, (uint8_t)i);
  wComNetwork_Initialize(&network);
  uint8_t frame[ComMessage_MAX_SIZE];
  ComMessage to;
  ComMessage_Clear(&to);
  Buffer_Set(&to.body, frame, sizeof frame);
  EXPECT_EQ(wComNetwork_BuildMessage(&network, &to, &from.message), 0);
  EXPECT_EQ(to.body.length, (uint32_t)ComMessage_MAX_SIZE);
}

TEST(wComNetwork, EveryFieldSurvivesTheRoundTrip) {
  Body from;
  ComMessage& m = from.message;
  m.type = ComMessage_Type_SegmentRequest;
  m.proto = ComMessage_ProtoType_MODBUS;
  m.content = ComMessage_Content_STRING;
  m.hops = 2;
  m.highSpeed = 1;
  ComValue_SetUInt16(&m.id, 0x1234);
  ComValue_SetUInt32(&m.sequence, 99);
  uint8_t net[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  ComValue_SetUUID(&m.network, net);
  uint8_t mac[6] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  ComValue_SetE48ID(&m.src, mac);
  ComValue_SetMAC(&m.dst, mac);
  ComValue_SetString(&m.function, "Core", false);
  ComValue_SetUInt8(&m.channel, 7);
  ComValue_SetString(&m.method, "point", false);
  ComValue_SetUInt16(&m.segment.id, 65535);
  m.segment.address = 0x01020304;
  m.segment.size = 0xA0B0C0D0;
  m.cryptography.RSA_Signed = 1;
  m.cryptography.AES_Encrypted = 1;
  Buffer_AddString(&m.body, "hello");
  Bytes wire = Build(&m);
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 7), (Bytes{1, 0xFF, 0x07, 3, 11, 3, 1}));
  EXPECT_EQ(Bytes(wire.end() - 6 - 2, wire.end() - 6), (Bytes{1, 0x05}));  // the cryptography part

  wComNetwork network;
  wComNetwork_Initialize(&network);
  Up up;
  network.hooks.upper = &up;
  network.hooks.MessageReceived = Up::Received;
  Body in(wire);
  in.message.cryptography.RSA_Validated = 1;  // a stale flag is cleared
  EXPECT_EQ(wComNetwork_MessageReceived(&network, &in.message, 777), 1);
  ASSERT_EQ(up.got.size(), 1u);
  const ComMessage& r = up.got[0];
  EXPECT_EQ(r.type, m.type);
  EXPECT_EQ(r.proto, m.proto);
  EXPECT_EQ(r.content, m.content);
  EXPECT_EQ(r.hops, 3);
  EXPECT_EQ(r.highSpeed, 1);
  for (auto pair : {std::make_pair(&r.id, &m.id), std::make_pair(&r.sequence, &m.sequence),
                    std::make_pair(&r.network, &m.network), std::make_pair(&r.src, &m.src),
                    std::make_pair(&r.dst, &m.dst), std::make_pair(&r.function, &m.function),
                    std::make_pair(&r.channel, &m.channel), std::make_pair(&r.method, &m.method),
                    std::make_pair(&r.segment.id, &m.segment.id)})
    EXPECT_EQ(ComValue_Compare(pair.first, pair.second), 0) << ComValue_ToString(pair.second);
  EXPECT_EQ(r.segment.address, m.segment.address);
  EXPECT_EQ(r.segment.size, m.segment.size);
  EXPECT_EQ(r.cryptography.RSA_Signed, 1);
  EXPECT_EQ(r.cryptography.RSA_Encrypted, 0);
  EXPECT_EQ(r.cryptography.AES_Encrypted, 1);
  EXPECT_EQ(r.cryptography.RSA_Validated, 0);
  EXPECT_EQ(r.time, 777u);
  // The read position is left at the body.
  EXPECT_EQ(r.body.unread, 6u);
  EXPECT_STREQ(reinterpret_cast<const char*>(r.body.read), "hello");
}

TEST(wComNetwork, BadHeadersGiveTheirCodes) {
  // 01 | presence | flags | hops type proto content | values...
  struct Case {
    const char* name;
    Bytes bytes;
    int result;
  };
  const std::vector<Case> cases = {
      {"empty", {}, 0},
      {"version 0", {0, 2, 0, 1, 8, 1, 0, 0}, 0},
      {"no flags byte", {1, 2}, -1},
      {"no content byte", {1, 2, 0, 1, 8, 1}, -2},
      {"content 3", {1, 2, 0, 1, 8, 1, 3, 0}, -3},
      {"id missing", {1, 3, 0, 1, 8, 1, 0}, -4},
      {"sequence cut", {1, 2, 0, 1, 8, 1, 0, 3, 0, 0}, -5},
      {"network of an unknown type", {1, 6, 0, 1, 8, 1, 0, 0, 99}, -6},
      {"src missing", {1, 0x0A, 0, 1, 8, 1, 0, 0}, -7},
      {"dst missing", {1, 0x12, 0, 1, 8, 1, 0, 0}, -8},
      {"function missing", {1, 0x22, 0, 1, 8, 1, 0, 0}, -9},
      {"channel missing", {1, 0x42, 0, 1, 8, 1, 0, 0}, -10},
      {"method missing", {1, 0x82, 0, 1, 8, 1, 0, 0}, -11},
      {"segment id missing", {1, 2, 1, 1, 8, 1, 0, 0}, -12},
      {"segment address cut", {1, 2, 1, 1, 8, 1, 0, 0, 1, 5, 0, 0}, -13},
      {"segment size cut", {1, 2, 1, 1, 8, 1, 0, 0, 1, 5, 0, 0, 0, 0, 0}, -14},
      {"no cryptography version", {1, 2, 4, 1, 8, 1, 0, 0}, -15},
      {"cryptography version 2", {1, 2, 4, 1, 8, 1, 0, 0, 2, 0}, -16},
      {"no cryptography bits", {1, 2, 4, 1, 8, 1, 0, 0, 1}, -17},
      {"cryptography bits 8", {1, 2, 4, 1, 8, 1, 0, 0, 1, 8}, -18},
      {"version 2 reads as 1", {2, 2, 0, 1, 8, 1, 0, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wComNetwork network;
    wComNetwork_Initialize(&network);
    Up up;
    network.hooks.upper = &up;
    network.hooks.MessageReceived = Up::Received;
    Body in(c.bytes);
    EXPECT_EQ(wComNetwork_MessageReceived(&network, &in.message, 0), c.result);
    EXPECT_EQ(up.got.size(), c.result == 1 ? 1u : 0u);
  }
  // A layer above that refuses, or none at all: 0.
  wComNetwork network;
  wComNetwork_Initialize(&network);
  Body in({1, 2, 0, 1, 8, 1, 0, 0});
  EXPECT_EQ(wComNetwork_MessageReceived(&network, &in.message, 0), 0);
}

TEST(wComNetwork, NextMessageBuildsFromAboveAndDropsWhatDoesNotFit) {
  wComNetwork network;
  wComNetwork_Initialize(&network);
  struct Producer {
    uint32_t bodyBytes;
    static int Next(void* u, ComMessage* m, uint64_t) {
      EXPECT_EQ(m->type, (uint32_t)ComMessage_Type_UnAck);
      for (uint32_t i = 0; i < static_cast<Producer*>(u)->bodyBytes; i++) Buffer_AddUInt8(&m->body, (uint8_t)i);
      return 1;
    }
  } producer{10};
  Body link;
  EXPECT_EQ(wComNetwork_NextMessage(&network, &link.message, 0), 0);  // no layer above
  network.hooks.upper = &producer;
  network.hooks.NextMessage = Producer::Next;
  EXPECT_EQ(wComNetwork_NextMessage(&network, &link.message, 0), 1);
  EXPECT_EQ(link.message.body.length, 8u + 10u);
  // 500 body bytes cannot fit a 500-byte frame body behind the header: not sent.
  producer.bodyBytes = 500;
  uint8_t small[500];
  ComMessage_Clear(&link.message);
  Buffer_Set(&link.message.body, small, sizeof(small));
  testing::internal::CaptureStdout();
  EXPECT_EQ(wComNetwork_NextMessage(&network, &link.message, 0), 0);
  testing::internal::GetCapturedStdout();
}

// ---- "UTC" ----

uint64_t s_Wall = 0;
uint64_t FakeWall() { return s_Wall; }

class wComNetworkUTC : public ::testing::Test {
 protected:
  void SetUp() override {
    s_Wall = 1'800'000'000'000ULL;
    PortabilityClockHooks hooks = {nullptr, FakeWall, nullptr};
    Portability_SetClockHooks(&hooks);
    wComNetwork_Initialize(&network);
    network.hooks.upper = &up;
    network.hooks.MessageReceived = Up::Received;
  }
  void TearDown() override { Portability_SetClockHooks(nullptr); }

  // A "UTC" service message of a version with the time, built by our builder.
  Bytes UTC(uint8_t version, uint64_t ms, bool withNetwork = false) {
    Body from;
    from.message.type = ComMessage_Type_Service;
    ComMessage_SetMethodString(&from.message, "UTC");
    if (withNetwork) ComValue_SetUInt8(&from.message.network, 1);
    Buffer_AddUInt8(&from.message.body, version);
    if (version == 1)
      Buffer_AddDouble(&from.message.body, (double)ms);
    else
      Buffer_AddUInt64(&from.message.body, ms);
    return Build(&from.message);
  }
  int Receive(const Bytes& bytes, uint64_t now = 5) {
    Body in(bytes);
    return wComNetwork_MessageReceived(&network, &in.message, now);
  }

  wComNetwork network;
  Up up;
};

TEST_F(wComNetworkUTC, SetsTheClockOnlyBeyondOneSecond) {
  uint64_t wall = SystemTimeMS(nullptr);
  EXPECT_EQ(Receive(UTC(2, wall + 500)), 1);
  EXPECT_EQ(SystemTimeMS(nullptr), wall);  // within 1000 ms: left alone
  EXPECT_EQ(network.utc.count, 1u);
  EXPECT_EQ(network.utc.lastOffset, -500);

  EXPECT_EQ(Receive(UTC(1, wall + 5000), 42), 1);
  EXPECT_EQ(SystemTimeMS(nullptr), wall + 5000);
  EXPECT_EQ(network.utc.lastTime, 42u);
  EXPECT_TRUE(up.got.empty());  // taken here, never passed up

  EXPECT_EQ(Receive(UTC(3, wall)), 1);  // unknown version: taken, clock untouched
  EXPECT_EQ(network.utc.count, 2u);
  network.acceptUTC = 0;
  EXPECT_EQ(Receive(UTC(2, wall + 99999)), 1);
  EXPECT_EQ(SystemTimeMS(nullptr), wall + 5000);
}

TEST_F(wComNetworkUTC, StatisticsStartNewExtremesAfterTheyAreTaken) {
  uint64_t wall = SystemTimeMS(nullptr);
  Receive(UTC(2, wall + 200));
  Receive(UTC(2, wall - 300));
  Receive(UTC(2, wall + 100));
  wComNetworkUTCStats stats;
  wComNetwork_TakeUTCStats(&network, &stats);
  EXPECT_EQ(stats.count, 3u);
  EXPECT_EQ(stats.minOffset, -200);
  EXPECT_EQ(stats.maxOffset, 300);
  EXPECT_EQ(stats.lastOffset, -100);
  EXPECT_EQ(network.utc.count, 0u);
  Receive(UTC(2, wall + 50));
  EXPECT_EQ(network.utc.minOffset, -50);
  EXPECT_EQ(network.utc.maxOffset, -50);
}

TEST_F(wComNetworkUTC, AUTCMessageWithAnAddressIsAnOrdinaryMessage) {
  uint64_t wall = SystemTimeMS(nullptr);
  EXPECT_EQ(Receive(UTC(2, wall + 99999, true)), 1);
  EXPECT_EQ(up.got.size(), 1u);
  EXPECT_EQ(network.utc.count, 0u);
  EXPECT_EQ(SystemTimeMS(nullptr), wall);
}

// A peer may send any time at all: a time before the build date or after the
// year 2200 is ignored (one WRN line per 10 s), whatever its arithmetic (the
// sanitizer build stops on a signed overflow); the bounds themselves are taken.
TEST_F(wComNetworkUTC, OnlyAPlausibleTimeIsTaken) {
  uint64_t wall = SystemTimeMS(nullptr);
  struct Case {
    const char* name;
    uint8_t version;
    double asDouble;
    uint64_t ms;
    bool taken;
  } cases[] = {
      {"NaN", 1, std::nan(""), 0, false},
      {"negative", 1, -5000.0, 0, false},
      {"1970", 2, 0, 1, false},
      {"the day before the build", 2, 0, wComNetwork_UTC_EARLIEST_MS - 86400000ULL, false},
      {"2^63 ms", 2, 0, (uint64_t)1 << 63, false},
      {"INT64_MAX + 10", 2, 0, (uint64_t)INT64_MAX + 10, false},
      {"UINT64_MAX - 5", 2, 0, UINT64_MAX - 5, false},
      {"1e300 as a double", 1, 1e300, 0, false},
      {"just after 2200", 2, 0, wComNetwork_UTC_LATEST_MS + 1, false},
      {"the build date", 2, 0, wComNetwork_UTC_EARLIEST_MS, true},
      {"2200", 2, 0, wComNetwork_UTC_LATEST_MS, true},
      {"now and a minute", 1, (double)(wall + 60000), 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t before = SystemTimeMS(nullptr);
    uint32_t count = network.utc.count;
    Bytes message;
    if (c.version == 1) {
      Body from;
      from.message.type = ComMessage_Type_Service;
      ComMessage_SetMethodString(&from.message, "UTC");
      Buffer_AddUInt8(&from.message.body, 1);
      Buffer_AddDouble(&from.message.body, c.asDouble);
      message = Build(&from.message);
    } else {
      message = UTC(2, c.ms);
    }
    EXPECT_EQ(Receive(message), 1);
    EXPECT_TRUE(up.got.empty());
    if (c.taken) {
      uint64_t expected = c.version == 1 ? (uint64_t)c.asDouble : c.ms;
      EXPECT_EQ(SystemTimeMS(nullptr), expected);
      EXPECT_EQ(network.utc.count, count + 1);
      EXPECT_EQ(network.utc.lastOffset, (int64_t)(before - expected));
    } else {
      EXPECT_EQ(SystemTimeMS(nullptr), before);
      EXPECT_EQ(network.utc.count, count);
    }
  }
  // The build date is a real day of this century, in the compiler's own words.
  EXPECT_GT(wComNetwork_UTC_EARLIEST_MS, 1'600'000'000'000ULL);
  EXPECT_EQ(wComNetwork_UTC_EARLIEST_MS % 86400000ULL, 0u);
}

// The refusal is one WRN line per 10 s, and the place it names is the source
// file below the tree's top, never a folder of the build machine.
std::vector<std::string> s_Lines;
std::vector<std::string> s_Files;
void CaptureWrite(OLogSink*, const OLogRecord* r) {
  s_Lines.push_back(r->text ? r->text : "");
  s_Files.push_back(r->file ? r->file : "");
}

TEST_F(wComNetworkUTC, AnImplausibleTimeIsLoggedOncePerWindowFromItsSourceFile) {
  OLog_Initialize();
  OLogSink sink = {"capture", 0, CaptureWrite, nullptr, nullptr};
  OLog_AddSink(&sink);
  for (uint64_t now = 0; now < 25000; now += 100) Receive(UTC(2, 1), now);
  OLog_Shutdown();
  ASSERT_EQ(s_Lines.size(), 3u);
  EXPECT_EQ(s_Lines[0], "Ignoring a \"UTC\" time outside the build date to 2200: 1 ms (0 more in the last 10 s)");
  EXPECT_EQ(s_Lines[1], "Ignoring a \"UTC\" time outside the build date to 2200: 1 ms (99 more in the last 10 s)");
  EXPECT_EQ(s_Files[0], "src/Libs/wCom/Communication/wComNetwork.cpp");
}

}  // namespace
