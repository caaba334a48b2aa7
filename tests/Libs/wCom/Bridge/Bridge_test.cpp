// The message bus: a message is offered to every interface but its source, each
// seeing the whole unread body; links above the hop limit stay off the bus; a
// full queue is emptied first; a copy that cannot be made is logged; the
// transport behind "BUS" leaves what it queued, a bounded number per pass,
// with the bus sequence.
#include "wCom/Bridge/Bridge.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "OLog/OLog.h"
#include "StateMachineWorker.h"
#include "WAllocator.h"
#include "portability.h"
#include "wCom/Communication/wComTransport.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct LogLine {
  int level;
  std::string text;
};
std::vector<LogLine> g_Log;
void CaptureWrite(OLogSink*, const OLogRecord* r) {
  if (r->tag && strcmp(r->tag, "Bridge") == 0) g_Log.push_back({r->level, r->text ? r->text : ""});
}
OLogSink g_Sink = {"capture", 0, CaptureWrite, nullptr, nullptr};

size_t CountLog(int level, const std::string& part) {
  size_t n = 0;
  for (const LogLine& l : g_Log) n += (l.level == level && l.text.find(part) != std::string::npos) ? 1 : 0;
  return n;
}

// A layer above an interface that takes every message and reads its body to the end.
struct Taker {
  std::vector<Bytes> bodies;
  std::vector<uint64_t> sequences;
  static int Received(void* u, ComMessage* m, uint64_t) {
    Taker* t = static_cast<Taker*>(u);
    t->bodies.push_back(Bytes(m->body.read, m->body.read + m->body.unread));
    t->sequences.push_back(ComValue_ToUInt64(&m->sequence));
    Buffer_ForwardRead(&m->body, m->body.unread);
    return 1;
  }
};

int32_t Small(void*, ComMessage*) { return 200; }

// Fails the n-th allocation from now on (1 the next one).
int g_FailIn = 0;
void* FailingAlloc(size_t size) {
  if (g_FailIn > 0 && --g_FailIn == 0) return nullptr;
  return malloc(size);
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OLog_Initialize();
    OLog_AddSink(&g_Sink);
    g_Log.clear();
    ASSERT_EQ(Bridge_InitializePtr(nullptr, &bus), 0);
  }
  void TearDown() override {
    WAllocator_SetHooks(nullptr);
    Bridge_DisposePtr(&bus);
    OLog_Shutdown();
  }
  BridgeInterface* Add(const char* name, Taker* taker) {
    BridgeInterface* iface = nullptr;
    EXPECT_EQ(Bridge_CreateInterface(bus, name, 0, &iface), 0);
    if (taker) {
      iface->hooks.upper = taker;
      iface->hooks.MessageReceived = Taker::Received;
    }
    return iface;
  }
  // A message addressed to a network, whose first `consumed` body bytes were read by the layers below.
  void Make(ComMessage* m, const std::string& body, uint32_t consumed, bool network = true, bool dst = false) {
    ASSERT_EQ(ComMessage_Initialize(m, ComMessage_Type_Request, -1), 0);
    m->proto = ComMessage_ProtoType_WCOM;
    if (network) ComValue_SetUInt8(&m->network, 7);
    if (dst) ComValue_SetUInt8(&m->dst, 9);
    ComValue_SetString(&m->method, "Ping", false);
    Buffer_AddBuffer(&m->body, body.data(), (uint32_t)body.size());
    Buffer_ForwardRead(&m->body, consumed);
  }
  static std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

  Bridge* bus = nullptr;
};

TEST_F(BridgeTest, EveryOtherInterfaceSeesTheWholeUnreadBody) {
  Taker a, c;
  BridgeInterface* from = Add("A", &a);
  BridgeInterface* plain = Add("B", nullptr);
  Add("C", &c);
  ComMessage m;
  Make(&m, "hdrpayload", 3);
  EXPECT_EQ(Bridge_MessageReceived(bus, from, &m, 5), 1);
  EXPECT_TRUE(a.bodies.empty());  // never back to the source
  ASSERT_EQ(c.bodies.size(), 1u);
  EXPECT_EQ(Text(c.bodies[0]), "payload");  // B's copy and the transport did not move it
  EXPECT_EQ(Buffer_GetReadAddress(&m.body), 3u);
  // The queued copy holds exactly the unread bytes and the header.
  ASSERT_EQ(plain->queue.count, 1);
  ComMessage* copy = static_cast<ComMessage*>(Queue_Peek(&plain->queue));
  EXPECT_EQ(Text(Bytes(copy->body.data, copy->body.data + copy->body.length)), "payload");
  EXPECT_EQ(copy->body.capacity, 7u);
  EXPECT_EQ(copy->type, (uint32_t)ComMessage_Type_Request);
  EXPECT_EQ(ComValue_Compare(&copy->network, &m.network), 0);
  EXPECT_STREQ(ComValue_ToString(&copy->method), "STRING(Ping)");

  // The caller's message receives the copy whole; the queue gives it once.
  ComMessage out;
  ASSERT_EQ(ComMessage_Initialize(&out, ComMessage_Type_NONE, 500), 0);
  EXPECT_EQ(BridgeInterface_NextMessage(plain, &out, 6), 1);
  EXPECT_EQ(Text(Bytes(out.body.data, out.body.data + out.body.length)), "payload");
  EXPECT_EQ(out.type, (uint32_t)ComMessage_Type_Request);
  EXPECT_EQ(BridgeInterface_NextMessage(plain, &out, 7), 0);
  ComMessage_Dispose(&out);

  // Neither network nor destination: nobody is offered it. A destination alone is enough.
  ComMessage unaddressed, direct;
  Make(&unaddressed, "x", 0, false, false);
  Make(&direct, "y", 0, false, true);
  EXPECT_EQ(Bridge_MessageReceived(bus, from, &unaddressed, 8), 0);
  EXPECT_EQ(c.bodies.size(), 1u);
  EXPECT_EQ(plain->queue.count, 0);
  EXPECT_EQ(Bridge_MessageReceived(bus, from, &direct, 9), 1);
  EXPECT_EQ(c.bodies.size(), 2u);
  EXPECT_EQ(plain->queue.count, 1);
  ComMessage_Dispose(&m);
  ComMessage_Dispose(&unaddressed);
  ComMessage_Dispose(&direct);
}

TEST_F(BridgeTest, LinksEnterOnlyBelowFourHopsAndWhenEnabled) {
  struct Row {
    uint8_t hops;
    uint8_t sourceEnabled;
    uint8_t targetEnabled;
    int result;
    size_t taken;
  };
  const Row rows[] = {{0, 1, 1, 1, 1}, {3, 1, 1, 1, 1}, {4, 1, 1, 0, 0}, {200, 1, 1, 0, 0},
                      {0, 0, 1, 0, 0}, {0, 1, 0, 1, 0}};
  Taker other;
  BridgeInterface* link = Add("link", nullptr);
  BridgeInterface* target = Add("other", &other);
  for (const Row& row : rows) {
    SCOPED_TRACE("hops " + std::to_string(row.hops) + " enabled " + std::to_string(row.sourceEnabled) + "/" +
                 std::to_string(row.targetEnabled));
    other.bodies.clear();
    BridgeInterface_SetEnabled(link, row.sourceEnabled);
    BridgeInterface_SetEnabled(target, row.targetEnabled);
    ComMessage m;
    Make(&m, "body", 0);
    m.hops = row.hops;
    EXPECT_EQ(BridgeInterface_MessageReceived(link, &m, 1), row.result);
    EXPECT_EQ(other.bodies.size(), row.taken);
    ComMessage_Dispose(&m);
  }
  // A disabled interface gives nothing either.
  BridgeInterface_SetEnabled(link, 1);
  ComMessage m, out;
  Make(&m, "q", 0);
  EXPECT_EQ(BridgeInterface_QueueMessage(link, &m, 2), 1);
  ASSERT_EQ(ComMessage_Initialize(&out, ComMessage_Type_NONE, 500), 0);
  BridgeInterface_SetEnabled(link, 0);
  EXPECT_EQ(BridgeInterface_QueueMessage(link, &m, 3), 0);
  EXPECT_EQ(BridgeInterface_NextMessage(link, &out, 3), 0);
  EXPECT_EQ(link->queue.count, 1);
  ComMessage_Dispose(&m);
  ComMessage_Dispose(&out);
}

TEST_F(BridgeTest, AFullQueueIsEmptiedBeforeTheNextCopy) {
  BridgeInterface* plain = Add("plain", nullptr);
  for (int i = 0; i <= BridgeInterface_QUEUE_LIMIT; i++) {
    ComMessage m;
    Make(&m, "m" + std::to_string(i), 0);
    EXPECT_EQ(BridgeInterface_QueueMessage(plain, &m, 1), 1);
    ComMessage_Dispose(&m);
    if (i == BridgeInterface_QUEUE_LIMIT - 1) {
      EXPECT_EQ(plain->queue.count, BridgeInterface_QUEUE_LIMIT);
    }
  }
  ASSERT_EQ(plain->queue.count, 1);
  ComMessage* only = static_cast<ComMessage*>(Queue_Peek(&plain->queue));
  EXPECT_EQ(Text(Bytes(only->body.data, only->body.data + only->body.length)),
            "m" + std::to_string(BridgeInterface_QUEUE_LIMIT));
  EXPECT_EQ(CountLog(OLOG_LEVEL_WRN, "queue full"), 1u);
}

// A copy that cannot be allocated stays reported as taken, but no longer silently.
TEST_F(BridgeTest, ACopyThatCannotBeMadeIsLoggedAsLost) {
  struct Row {
    int failAt;  // 1 the message record, 2 its body, 3 the queue node
    int result;
    const char* log;
  };
  const Row rows[] = {{1, 1, "BridgeInput message lost! No memory for a copy"},
                      {2, 1, "BridgeInput message lost! No memory for a copy"},
                      {3, 0, "BridgeInput message lost! Failed to queue!"}};
  BridgeInterface* plain = Add("plain", nullptr);
  const WAllocatorHooks failing = {FailingAlloc, nullptr, nullptr};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.failAt);
    g_Log.clear();
    ComMessage m;
    Make(&m, "lost", 0);
    g_FailIn = row.failAt;
    WAllocator_SetHooks(&failing);
    int rc = BridgeInterface_QueueMessage(plain, &m, 1);
    WAllocator_SetHooks(nullptr);
    g_FailIn = 0;
    EXPECT_EQ(rc, row.result);
    EXPECT_EQ(plain->queue.count, 0);
    ASSERT_EQ(g_Log.size(), 1u);
    EXPECT_EQ(g_Log[0].level, OLOG_LEVEL_ERR);
    EXPECT_EQ(g_Log[0].text.rfind(row.log, 0), 0u) << g_Log[0].text;
    ComMessage_Dispose(&m);
  }
}

TEST_F(BridgeTest, TheTransportLeavesABoundedNumberPerPassWithTheBusSequence) {
  Taker probe;
  Add("probe", &probe);
  uint64_t now = SystemMonotonicMS(nullptr);
  const uint32_t queued = BridgeInterface_FETCH_PER_PASS + 3;
  std::string sent;
  for (uint32_t i = 0; i < queued; i++) {
    ComMessage* m = nullptr;
    ASSERT_EQ(wComTransport_CreateMessage(bus->transport, ComMessage_Type_UnAck, -1, &m), 0);
    m->proto = ComMessage_ProtoType_WCOM;
    ComValue_SetUInt8(&m->network, 7);
    sent += (char)('a' + i);
    Buffer_AddUInt8(&m->body, (uint8_t)sent.back());
    ASSERT_EQ(wComTransport_SendMessage(bus->transport, m, 10000, 0), 0);
  }
  // More queued in one cycle of the bus task than one per pass: none waits out its time.
  for (uint32_t expected : {BridgeInterface_FETCH_PER_PASS, queued, queued}) {
    Bridge_Work(bus, now);
    EXPECT_EQ(probe.bodies.size(), expected);
  }
  ASSERT_EQ(probe.bodies.size(), queued);
  std::string arrived;
  for (uint32_t i = 0; i < queued; i++) {
    arrived += Text(probe.bodies[i]);
    EXPECT_EQ(probe.sequences[i], i);
  }
  EXPECT_EQ(arrived, sent);

  // A message from a link reaches the transport through "BUS".
  ComMessage* waiting = nullptr;
  ASSERT_EQ(wComTransport_CreateMessage(bus->transport, ComMessage_Type_Request, 0, &waiting), 0);
  ComValue_SetUInt8(&waiting->src, 1);
  ComValue_SetUInt8(&waiting->dst, 2);
  ComValue_SetUInt8(&waiting->network, 7);
  ASSERT_EQ(wComTransport_SendMessage(bus->transport, waiting, 10000, 0), 0);
  Bridge_Work(bus, now);
  ASSERT_EQ(waiting->state, (uint32_t)ComMessage_State_WAITING);
  ComMessage answer;
  ASSERT_EQ(ComMessage_Initialize(&answer, ComMessage_Type_Response, 0), 0);
  answer.id = waiting->id;
  answer.src = waiting->dst;
  answer.dst = waiting->src;
  answer.network = waiting->network;
  answer.hops = 1;
  BridgeInterface* link = Add("link", nullptr);
  EXPECT_EQ(BridgeInterface_MessageReceived(link, &answer, now), 1);
  EXPECT_EQ(waiting->state, (uint32_t)ComMessage_State_REMOVE);  // answered
  ComMessage_Dispose(&answer);
}

TEST_F(BridgeTest, TheMaxSizeIsTheSmallestOfTheInterfaces) {
  ComMessage m;
  ComMessage_Clear(&m);
  Add("plain", nullptr);
  EXPECT_EQ(Bridge_GetMaxSize(bus, &m), 500);
  BridgeInterface* small = Add("small", nullptr);
  small->hooks.GetMaxSize = Small;
  EXPECT_EQ(Bridge_GetMaxSize(bus, &m), 200);
  EXPECT_EQ(wComTransport_GetMaxSize(bus->transport, &m), 200);
}

TEST(BridgeHandlerTest, TheBusListHoldsTheDefaultBusAndFurtherOnes) {
  StateMachineWorker_Initialize();
  ASSERT_EQ(BridgeHandler_Initialize(), 0);
  EXPECT_EQ(BridgeHandler_Initialize(), 1);
  ASSERT_NE(g_BusHandler->bus, nullptr);
  EXPECT_STREQ(ComValue_ToString(&g_BusHandler->bus->name), "STRING(MainBus)");
  EXPECT_STREQ(g_BusHandler->task->name.data, "BridgeHandler");
  ASSERT_NE(g_BusHandler->bus->own, nullptr);
  EXPECT_EQ(g_BusHandler->bus->interfaces.first->item, g_BusHandler->bus->own);
  EXPECT_STREQ(g_BusHandler->bus->own->name, "BUS");

  ComValue mainName, other;
  ComValue_SetString(&mainName, "MainBus", false);
  ComValue_SetString(&other, "Local", false);
  Bridge* found = nullptr;
  EXPECT_EQ(BridgeHandler_GetBus(&mainName, &found), 0);
  EXPECT_EQ(found, g_BusHandler->bus);
  EXPECT_EQ(BridgeHandler_GetBus(&other, &found), 1);
  Bridge* local = nullptr;
  EXPECT_EQ(BridgeHandler_GetOrCreateBus(&other, &local), 0);
  EXPECT_EQ(BridgeHandler_GetOrCreateBus(&other, &found), 1);
  EXPECT_EQ(found, local);
  EXPECT_EQ(g_BusHandler->buses.count, 2);
  EXPECT_EQ(BridgeHandler_Dispose(), 0);
  EXPECT_EQ(g_BusHandler, nullptr);
  StateMachineWorker_Dispose();
}

}  // namespace
