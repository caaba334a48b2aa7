// The transport on the injected monotonic clock: the clock SendMessage reads
// and the "now" given to each step are the same. The device endpoint is still a
// stand-in: tests set proto, src and dst themselves and watch devices through
// their own hooks.
#include "wCom/Communication/wComTransport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portability.h"
#include "wCom/Communication/wComDevice.h"

namespace {

uint64_t s_Now = 0;
uint64_t FakeMonotonic() { return s_Now; }

struct Event {
  uint32_t event;
  uint64_t at;
  bool operator==(const Event& o) const { return event == o.event && at == o.at; }
};

std::string Describe(const std::vector<Event>& events) {
  std::string out;
  for (const Event& e : events) out += std::string(ComMessage_Event_PRI[e.event]) + "@" + std::to_string(e.at) + " ";
  return out;
}

struct Recorder {
  std::vector<Event> events;
  std::vector<ComMessage> replies;
  int result = 0;  // returned for answers
  static int Callback(void* user, uint32_t event, ComMessage*, ComMessage* reply, uint64_t now) {
    Recorder* r = static_cast<Recorder*>(user);
    r->events.push_back({event, now});
    if (reply) r->replies.push_back(*reply);
    return (event == ComMessage_Event_RESPONSE || event == ComMessage_Event_CONFIRMED) ? r->result : 0;
  }
};

class wComTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s_Now = 0;
    PortabilityClockHooks hooks = {FakeMonotonic, nullptr, nullptr};
    Portability_SetClockHooks(&hooks);
    wComTransport_Initialize(&t);
    ComValue_SetUInt8(&a, 0xA);
    ComValue_SetUInt8(&b, 0xB);
  }
  void TearDown() override {
    wComTransport_Dispose(&t);
    Portability_SetClockHooks(nullptr);
  }

  ComMessage* Queue(uint32_t type, Recorder* recorder = nullptr) {
    ComMessage* m = nullptr;
    EXPECT_EQ(wComTransport_CreateMessage(&t, type, -1, &m), 0);
    m->proto = ComMessage_ProtoType_WCOM;
    m->src = a;
    m->dst = b;
    if (recorder) ComMessage_SetCallback(m, Recorder::Callback, recorder);
    return m;
  }
  // A message handed down, in a buffer of the link's size.
  bool HandDown(ComMessage* out) {
    ComMessage_Clear(out);
    Buffer_Set(&out->body, linkBody, sizeof(linkBody));
    return wComTransport_NextMessage(&t, out, s_Now) == 1;
  }
  void Step(uint64_t now) {
    s_Now = now;
    wComTransport_Work(&t, now);
    ComMessage out;
    while (HandDown(&out)) handed.push_back(out);
  }
  // The answer from b to a message sent to b.
  ComMessage AnswerTo(const ComMessage* m, uint32_t type, uint32_t proto = ComMessage_ProtoType_WCOM) {
    ComMessage answer;
    ComMessage_Clear(&answer);
    answer.type = type;
    answer.proto = proto;
    answer.id = m->id;
    answer.src = m->dst.type ? m->dst : b;
    answer.dst = m->src;
    return answer;
  }
  size_t Queued() const { return (size_t)t.queue.count; }

  wComTransport t;
  ComValue a, b;
  uint8_t linkBody[500];
  std::vector<ComMessage> handed;
};

TEST_F(wComTransportTest, QueueLimitsKeepRoomForServiceTraffic) {
  ComMessage* m = nullptr;
  for (int i = 0; i < 224; i++) ASSERT_EQ(wComTransport_CreateMessage(&t, ComMessage_Type_Request, 0, &m), 0);
  EXPECT_EQ(ComValue_ToUInt32(&m->id), 223u);
  EXPECT_EQ(m->id.type, ComValue_Type_UI16);
  EXPECT_EQ(m->state, (uint32_t)ComMessage_State_INIT);
  EXPECT_EQ(wComTransport_CreateMessage(&t, ComMessage_Type_Request, 0, &m), 1);
  EXPECT_EQ(m, nullptr);
  for (int i = 0; i < 32; i++) ASSERT_EQ(wComTransport_CreateMessage(&t, ComMessage_Type_ServiceRequest, 0, &m), 0);
  EXPECT_EQ(wComTransport_CreateMessage(&t, ComMessage_Type_ServiceRequest, 0, &m), 1);
  EXPECT_EQ(Queued(), 256u);
}

TEST_F(wComTransportTest, SendMessageClampsTimeoutAndRetries) {
  s_Now = 40;
  ComMessage* m = Queue(ComMessage_Type_Request);
  EXPECT_EQ(wComTransport_SendMessage(&t, m, 50, 1), 0);
  EXPECT_EQ(m->time, 40u);
  EXPECT_EQ(m->timeout, 100u);
  EXPECT_EQ(m->retries, 0u);
  EXPECT_EQ(m->nextResend, 0u);
  EXPECT_EQ(m->state, (uint32_t)ComMessage_State_ENQUEUED);
  EXPECT_EQ(wComTransport_SendMessage(&t, m, 50, 1), 1);  // not in INIT
  ComMessage* r = Queue(ComMessage_Type_Request);
  wComTransport_SendMessage(&t, r, 3000, 4);
  EXPECT_EQ(r->nextResend, 40u + 750u);
}

// Resends and endings, one step per millisecond. The Request sent with 1000 ms
// and 3 retries waits after its last send and times out at 1000 ms (it used to
// be removed at 999 ms with REMOVED only).
TEST_F(wComTransportTest, ResendsAndTimeoutsAsATable) {
  struct Row {
    uint32_t type;
    uint64_t timeout;
    uint32_t retries;
    std::vector<Event> expected;
  };
  const uint32_t SENT = ComMessage_Event_SENT, RESENT = ComMessage_Event_RESENT, TIMEOUT = ComMessage_Event_TIMEOUT,
                 DONE = ComMessage_Event_DONE, REMOVED = ComMessage_Event_REMOVED;
  const std::vector<Row> rows = {
      {ComMessage_Type_Request, 3000, 3, {{SENT, 0}, {RESENT, 1000}, {RESENT, 2000}, {TIMEOUT, 3000}, {REMOVED, 3001}}},
      {ComMessage_Type_Request, 1000, 3, {{SENT, 0}, {RESENT, 333}, {RESENT, 666}, {TIMEOUT, 1000}, {REMOVED, 1001}}},
      {ComMessage_Type_Request, 500, 0, {{SENT, 0}, {TIMEOUT, 500}, {REMOVED, 501}}},
      {ComMessage_Type_Request, 50, 1, {{SENT, 0}, {TIMEOUT, 100}, {REMOVED, 101}}},
      {ComMessage_Type_UnAck, 1000, 0, {{SENT, 0}, {REMOVED, 1}}},
      {ComMessage_Type_UnAck, 900, 3, {{SENT, 0}, {RESENT, 300}, {RESENT, 600}, {DONE, 900}, {REMOVED, 901}}},
      {ComMessage_Type_UnAck, 1000, 3, {{SENT, 0}, {RESENT, 333}, {RESENT, 666}, {DONE, 1000}, {REMOVED, 1001}}},
      {ComMessage_Type_Ack, 600, 2, {{SENT, 0}, {RESENT, 300}, {TIMEOUT, 600}, {REMOVED, 601}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(ComMessage_Type_PRI[row.type]) + " " + std::to_string(row.timeout) + "/" +
                 std::to_string(row.retries));
    wComTransport_Dispose(&t);
    wComTransport_Initialize(&t);
    handed.clear();
    Recorder rec;
    s_Now = 0;
    ComMessage* m = Queue(row.type, &rec);
    wComTransport_SendMessage(&t, m, row.timeout, row.retries);
    for (uint64_t now = 0; now <= row.expected.back().at + 5; now++) Step(now);
    EXPECT_EQ(rec.events, row.expected) << Describe(rec.events);
    EXPECT_EQ(Queued(), 0u);
    size_t sends = 0;
    for (const Event& e : row.expected) sends += (e.event == SENT || e.event == RESENT) ? 1 : 0;
    EXPECT_EQ(handed.size(), sends);
  }
}

TEST_F(wComTransportTest, AResponsePairsWithItsRequestAndIsConfirmed) {
  Recorder rec;
  ComMessage* request = Queue(ComMessage_Type_Request, &rec);
  ComValue_SetString(&request->function, "Core", false);
  wComTransport_SendMessage(&t, request, 3000, 0);
  Step(0);
  ASSERT_EQ(handed.size(), 1u);

  ComMessage response = AnswerTo(request, ComMessage_Type_Response);
  ComValue_SetString(&response.function, "Core", false);
  ComValue_SetUInt32(&response.sequence, 5);
  ComMessage wrong = response;
  ComValue_SetUInt16(&wrong.id, 999);
  EXPECT_EQ(wComTransport_MessageReceived(&t, &wrong, 10), 0);  // answers nothing
  EXPECT_EQ(wComTransport_MessageReceived(&t, &response, 10), 1);
  EXPECT_EQ(rec.events.back(), (Event{ComMessage_Event_RESPONSE, 10}));
  EXPECT_EQ(request->state, (uint32_t)ComMessage_State_REMOVE);

  // A second copy of the answer finds its request REMOVE: 0 and no event.
  size_t events = rec.events.size();
  EXPECT_EQ(wComTransport_MessageReceived(&t, &response, 11), 0);
  EXPECT_EQ(rec.events.size(), events);

  // The confirmation goes back with the same id and the addresses swapped.
  ComValue requestId = request->id;
  handed.clear();
  Step(20);
  ASSERT_EQ(handed.size(), 1u);
  const ComMessage& confirm = handed[0];
  EXPECT_EQ(confirm.type, (uint32_t)ComMessage_Type_ConfirmResponse);
  EXPECT_EQ(ComValue_Compare(&confirm.id, &requestId), 0);
  EXPECT_EQ(ComValue_Compare(&confirm.src, &a), 0);
  EXPECT_EQ(ComValue_Compare(&confirm.dst, &b), 0);
  EXPECT_EQ(ComValue_ToUInt32(&confirm.sequence), 5u);
  EXPECT_STREQ(ComValue_ToString_ex(&confirm.function), "Core");
  EXPECT_EQ(confirm.body.length, 0u);
}

TEST_F(wComTransportTest, OnlyWCOMResponsesAreConfirmed) {
  Recorder rec;
  ComMessage* request = Queue(ComMessage_Type_Request, &rec);
  wComTransport_SendMessage(&t, request, 3000, 0);
  Step(0);
  ComMessage response = AnswerTo(request, ComMessage_Type_Response, ComMessage_ProtoType_MODBUS);
  EXPECT_EQ(wComTransport_MessageReceived(&t, &response, 1), 1);
  EXPECT_EQ(Queued(), 1u);  // the request alone, marked REMOVE
}

TEST_F(wComTransportTest, CallbackResultsForARequestToOneDevice) {
  struct Row {
    int result;
    uint32_t state;
    bool resendDue;
  };
  for (const Row& row : std::vector<Row>{{0, ComMessage_State_REMOVE, true},
                                          {7, ComMessage_State_REMOVE, true},
                                          {2, ComMessage_State_WAITING, true},
                                          {3, ComMessage_State_WAITING, false}}) {
    SCOPED_TRACE(row.result);
    Recorder rec;
    rec.result = row.result;
    ComMessage* request = Queue(ComMessage_Type_Request, &rec);
    wComTransport_SendMessage(&t, request, 3000, 3);
    Step(0);
    ComMessage response = AnswerTo(request, ComMessage_Type_Response, ComMessage_ProtoType_NONE);
    EXPECT_EQ(wComTransport_MessageReceived(&t, &response, 5), 1);
    EXPECT_EQ(request->state, row.state);
    EXPECT_EQ(request->nextResend, row.resendDue ? request->time + 1000 : 0u);
    wComTransport_DestroyMessage(&t, request);
    Step(6);
  }
}

TEST_F(wComTransportTest, ARequestToEveryDeviceWaitsUntilACallbackEndsIt) {
  Recorder rec;
  ComMessage* request = Queue(ComMessage_Type_Request, &rec);
  ComValue_Clear(&request->dst);
  wComTransport_SendMessage(&t, request, 3000, 0);
  Step(0);
  ComValue c;
  ComValue_SetUInt8(&c, 0xC);
  ComMessage fromB = AnswerTo(request, ComMessage_Type_Response, ComMessage_ProtoType_NONE);
  ComMessage fromC = fromB;
  fromC.src = c;
  EXPECT_EQ(wComTransport_MessageReceived(&t, &fromB, 1), 1);
  EXPECT_EQ(request->state, (uint32_t)ComMessage_State_WAITING);
  rec.result = 1;
  EXPECT_EQ(wComTransport_MessageReceived(&t, &fromC, 2), 1);
  EXPECT_EQ(request->state, (uint32_t)ComMessage_State_REMOVE);
  ASSERT_EQ(rec.replies.size(), 2u);
  EXPECT_EQ(ComValue_Compare(&rec.replies[1].src, &c), 0);
}

TEST_F(wComTransportTest, AConfirmationEndsOurAnswer) {
  ComMessage request;
  ComMessage_Clear(&request);
  request.type = ComMessage_Type_Request;
  request.src = b;
  request.dst = a;
  ComValue_SetUInt16(&request.id, 77);
  request.cryptography.AES_Decrypted = 1;
  ComValue_SetString(&request.method, "point", false);
  ComValue_SetUInt16(&request.segment.id, 4);
  Recorder rec;
  ComMessage* response = nullptr;
  ASSERT_EQ(wComTransport_CreateReponseMessage(&t, -1, &request, &response), 0);
  EXPECT_EQ(response->type, (uint32_t)ComMessage_Type_Response);
  EXPECT_EQ(ComValue_ToUInt32(&response->id), 77u);
  EXPECT_EQ(ComValue_Compare(&response->src, &a), 0);
  EXPECT_EQ(ComValue_Compare(&response->dst, &b), 0);
  EXPECT_STREQ(ComValue_ToString_ex(&response->method), "point");
  EXPECT_EQ(ComValue_ToUInt32(&response->segment.id), 4u);
  EXPECT_EQ(response->cryptography.AES_Required, 1);
  EXPECT_EQ(response->state, (uint32_t)ComMessage_State_INIT);
  ComMessage_SetCallback(response, Recorder::Callback, &rec);
  response->proto = ComMessage_ProtoType_WCOM;
  wComTransport_SendMessage(&t, response, 1000, 0);
  Step(0);
  ComMessage confirm = AnswerTo(response, ComMessage_Type_ConfirmResponse);
  EXPECT_EQ(wComTransport_MessageReceived(&t, &confirm, 3), 1);
  EXPECT_EQ(rec.events.back(), (Event{ComMessage_Event_CONFIRMED, 3}));
  EXPECT_EQ(response->state, (uint32_t)ComMessage_State_REMOVE);

  ComMessage* other = nullptr;
  request.type = ComMessage_Type_UnAck;
  EXPECT_EQ(wComTransport_CreateReponseMessage(&t, 0, &request, &other), -2);
  request.type = ComMessage_Type_ServiceRequest;
  ASSERT_EQ(wComTransport_CreateReponseMessage(&t, 0, &request, &other), 0);
  EXPECT_EQ(other->type, (uint32_t)ComMessage_Type_ServiceResponse);
  EXPECT_EQ(other->cryptography.AES_Required, 0);  // only a Response carries the flag
}

TEST_F(wComTransportTest, SegmentAnswersNeedEqualSegmentIds) {
  Recorder rec;
  ComMessage* request = Queue(ComMessage_Type_SegmentRequest, &rec);
  ComValue_SetUInt16(&request->segment.id, 9);
  wComTransport_SendMessage(&t, request, 3000, 0);
  Step(0);
  ComMessage answer = AnswerTo(request, ComMessage_Type_SegmentResponse, ComMessage_ProtoType_NONE);
  EXPECT_EQ(wComTransport_MessageReceived(&t, &answer, 1), 0);  // no segment id
  ComValue_SetUInt16(&answer.segment.id, 8);
  EXPECT_EQ(wComTransport_MessageReceived(&t, &answer, 1), 0);
  ComValue_SetUInt16(&answer.segment.id, 9);
  EXPECT_EQ(wComTransport_MessageReceived(&t, &answer, 1), 1);
}

TEST_F(wComTransportTest, CopiesCountersAndCallbacks) {
  Recorder rec;
  ComMessage* m = Queue(ComMessage_Type_Request, &rec);
  Buffer_AddString(&m->body, "body");
  Buffer_ForwardRead(&m->body, 2);
  ComMessage* copy = nullptr;
  ASSERT_EQ(wComTransport_CopyMessage(&t, m, &copy), 0);
  EXPECT_EQ(copy->type, m->type);
  EXPECT_EQ(ComValue_Compare(&copy->id, &m->id), 0);
  EXPECT_EQ(copy->body.length, 5u);
  EXPECT_EQ(copy->callbacks[0].callback, nullptr);

  wComTransport_RemoveCallbacks(&t, &rec);
  EXPECT_EQ(m->callbacks[0].callback, nullptr);

  EXPECT_EQ(wComTransport_GetNextMessageID(&t), 2);
  EXPECT_EQ(wComTransport_GetNextMessageID(&t), 3);
  ComValue seg;
  wComTransport_GetNextSegmentID(&t, &seg);
  EXPECT_EQ(seg.type, ComValue_Type_UI16);
  EXPECT_EQ(ComValue_ToUInt32(&seg), 1u);
  ComValue_SetUInt16(&t.segmentId, 65535);
  wComTransport_GetNextSegmentID(&t, &seg);
  EXPECT_EQ(ComValue_ToUInt32(&seg), 0u);

  EXPECT_EQ(wComTransport_GetMaxSize(&t, m), 500);
  t.hooks.lower = &t;
  t.hooks.GetMaxSize = [](void*, ComMessage*) -> int32_t { return 321; };
  EXPECT_EQ(wComTransport_GetMaxSize(&t, m), 321);
}

// ---- devices ----

struct Taker {
  std::vector<std::string> got;
  int result = 1;
  static int Received(void* u, ComMessage* m, uint64_t) {
    Taker* k = static_cast<Taker*>(u);
    uint8_t first = 0;
    EXPECT_EQ(Buffer_ReadUInt8(&m->body, &first), 0) << "the read position was not restored";
    k->got.push_back(std::to_string(first));
    return k->result;
  }
};

TEST_F(wComTransportTest, DeliveryFollowsNetworkSrcAndDst) {
  ComValue n1, n2, none;
  ComValue_SetUInt8(&n1, 1);
  ComValue_SetUInt8(&n2, 2);
  ComValue_Clear(&none);
  wComDevice *d1 = nullptr, *d2 = nullptr, *d3 = nullptr;
  ASSERT_EQ(wComTransport_CreateDevice(&t, &a, &n1, &d1), 0);
  ASSERT_EQ(wComTransport_CreateDevice(&t, &b, &n2, &d2), 0);
  ASSERT_EQ(wComTransport_CreateDevice(&t, nullptr, &none, &d3), 0);
  EXPECT_EQ(d3->id.type, ComValue_Type_UUID);
  Taker k1, k2, k3;
  d1->hooks = {&k1, nullptr, Taker::Received, 0, nullptr, nullptr};
  d2->hooks = {&k2, nullptr, Taker::Received, 0, nullptr, nullptr};
  d3->hooks = {&k3, nullptr, Taker::Received, 0, nullptr, nullptr};

  uint8_t storage[8] = {42};
  auto deliver = [&](const ComValue* network, const ComValue* src, const ComValue* dst, uint32_t type) {
    ComMessage m;
    ComMessage_Clear(&m);
    m.type = type;
    Buffer_Set(&m.body, storage, sizeof(storage));
    Buffer_ForwardWrite(&m.body, 1);
    if (network) m.network = *network;
    if (src) m.src = *src;
    if (dst) m.dst = *dst;
    k1.got.clear();
    k2.got.clear();
    k3.got.clear();
    return wComTransport_MessageReceived(&t, &m, 0);
  };
  ComValue x;
  ComValue_SetUInt8(&x, 0x77);
  EXPECT_EQ(deliver(&n1, &x, nullptr, ComMessage_Type_Request), 1);
  EXPECT_EQ(k1.got.size(), 1u);  // its network
  EXPECT_EQ(k2.got.size(), 0u);  // another network
  EXPECT_EQ(k3.got.size(), 1u);  // no network: every network
  EXPECT_EQ(deliver(nullptr, &a, nullptr, ComMessage_Type_Request), 1);
  EXPECT_EQ(k1.got.size(), 0u);  // its own message
  EXPECT_EQ(k2.got.size(), 1u);
  EXPECT_EQ(deliver(nullptr, &x, &d3->id, ComMessage_Type_Request), 1);
  EXPECT_EQ(k1.got.size() + k2.got.size(), 0u);
  EXPECT_EQ(k3.got, std::vector<std::string>{"42"});

  // Nobody takes it: the upward hook is asked, then -3.
  k1.result = k2.result = k3.result = 0;
  EXPECT_EQ(deliver(nullptr, &x, nullptr, ComMessage_Type_Request), -3);
  Taker above;
  t.hooks.upper = &above;
  t.hooks.MessageReceived = Taker::Received;
  EXPECT_EQ(deliver(nullptr, &x, nullptr, ComMessage_Type_Request), 1);
  EXPECT_EQ(above.got.size(), 1u);
  t.hooks.MessageReceived = nullptr;

  // A taken Ack is confirmed, an UnAck is not.
  k3.result = 1;
  EXPECT_EQ(deliver(nullptr, &x, &d3->id, ComMessage_Type_UnAck), 1);
  EXPECT_EQ(Queued(), 0u);
  EXPECT_EQ(deliver(nullptr, &x, &d3->id, ComMessage_Type_Ack), 1);
  ASSERT_EQ(Queued(), 1u);
  ComMessage* confirm = static_cast<ComMessage*>(t.queue.first->item);
  EXPECT_EQ(confirm->type, (uint32_t)ComMessage_Type_ConfirmAck);
  EXPECT_EQ(ComValue_Compare(&confirm->dst, &x), 0);
  EXPECT_EQ(ComValue_Compare(&confirm->src, &d3->id), 0);
  EXPECT_EQ(confirm->state, (uint32_t)ComMessage_State_ENQUEUED);

  // Removal: gone for GetDevice at once, freed on the next step.
  wComDevice* found = nullptr;
  EXPECT_EQ(wComTransport_GetDevice(&t, &b, &n2, &found), 0);
  EXPECT_EQ(found, d2);
  EXPECT_EQ(wComTransport_GetDevice(&t, &b, &n1, &found), 1);
  wComTransport_RemoveDevice(&t, &d2);
  EXPECT_EQ(d2, nullptr);
  EXPECT_EQ(wComTransport_GetDevice(&t, &b, &n2, &found), 1);
  EXPECT_EQ(t.devices.count, 3);
  Step(1);
  EXPECT_EQ(t.devices.count, 2);
}

struct Producer {
  std::vector<std::string>* order;
  std::string name;
  int produce = 0;
  static int Next(void* u, ComMessage* m, uint64_t) {
    Producer* p = static_cast<Producer*>(u);
    p->order->push_back(p->name);
    if (p->produce <= 0) return 0;
    p->produce--;
    m->type = ComMessage_Type_UnAck;
    Buffer_AddString(&m->body, p->name.c_str());
    return 1;
  }
};

TEST_F(wComTransportTest, ProducersAreAskedInTurnAfterTheQueue) {
  std::vector<std::string> order;
  Producer above{&order, "above"}, p1{&order, "d1"}, p2{&order, "d2"};
  t.hooks.upper = &above;
  t.hooks.NextMessage = Producer::Next;
  wComDevice *d1 = nullptr, *d2 = nullptr;
  ComValue none;
  ComValue_Clear(&none);
  wComTransport_CreateDevice(&t, &a, &none, &d1);
  wComTransport_CreateDevice(&t, &b, &none, &d2);
  d1->hooks.upper = &p1;
  d1->hooks.NextMessage = Producer::Next;
  d2->hooks.upper = &p2;
  d2->hooks.NextMessage = Producer::Next;
  ComMessage out;
  EXPECT_FALSE(HandDown(&out));  // the hook: nothing, the cursor goes to the first device
  EXPECT_FALSE(HandDown(&out));  // both devices: nothing, the cursor is NULL again
  EXPECT_EQ(order, (std::vector<std::string>{"above", "d1", "d2"}));
  p2.produce = 1;
  order.clear();
  EXPECT_FALSE(HandDown(&out));
  EXPECT_TRUE(HandDown(&out));
  EXPECT_EQ(order, (std::vector<std::string>{"above", "d1", "d2"}));
  EXPECT_STREQ(reinterpret_cast<const char*>(out.body.data), "d2");
  EXPECT_EQ(ComValue_Compare(&out.src, &b), 0);  // stamped by its device
  EXPECT_EQ(Queued(), 0u);  // produced on demand: never queued

  // A queued message goes first.
  ComMessage* m = Queue(ComMessage_Type_UnAck);
  wComTransport_SendMessage(&t, m, 1000, 0);
  order.clear();
  EXPECT_TRUE(HandDown(&out));
  EXPECT_TRUE(order.empty());
}

TEST_F(wComTransportTest, AMessageTooLargeForTheLinkFailsInsteadOfLeavingCut) {
  Recorder rec;
  ComMessage* m = Queue(ComMessage_Type_Request, &rec);
  for (int i = 0; i < 600; i++) Buffer_AddUInt8(&m->body, (uint8_t)i);
  wComTransport_SendMessage(&t, m, 1000, 0);
  ComMessage out;
  EXPECT_FALSE(HandDown(&out));
  Step(1);
  Step(2);
  EXPECT_EQ(rec.events, (std::vector<Event>{{ComMessage_Event_ERROR, 1}, {ComMessage_Event_REMOVED, 2}}));
}

}  // namespace
