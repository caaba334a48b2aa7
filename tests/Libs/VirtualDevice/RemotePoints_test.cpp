// Points of other controllers in-process on the injected clock: the "rpoint"
// session lives on a lone device of a transport that is never worked, so every
// send stays in its queue for the test to read, and the test plays the peers:
// it hands messages to the handler and fires RESPONSE, TIMEOUT and REMOVED.
#include "VirtualDevice/RemotePoints.h"

#include <set>

#include "Linux/Args.h"
#include "VirtualDeviceTestUtil.h"

namespace {

using namespace vdtest;

constexpr uint8_t kSelf = 0xD0, kNet = 0x4E, kPeer1 = 0xA1, kPeer2 = 0xA2;
const char* kFar = "6f766578-0d00-4000-8000-0000000000ff";
const char* kFar2 = "6f766578-0d00-4000-8000-0000000000fe";

uuid U(uint8_t fill) {
  uuid u;
  uint8_t b[16];
  memset(b, fill, 16);
  uuid_Set(&u, b);
  return u;
}

struct Out {
  ComMessage* message;
  uint32_t type;
  std::string dst;  // uuid text or ""
  json_t* body;
  std::string cmd;
};

struct RemotePointsTest : Fixture {
  wComTransport transport;
  wComDevice* device = nullptr;
  wComSession* session = nullptr;
  std::set<ComMessage*> seen;
  std::vector<json_t*> bodies;

  void SetUp() override {
    Fixture::SetUp();
    wComTransport_Initialize(&transport);
    ComValue id, network, function, channel;
    uuid self = U(kSelf), net = U(kNet);
    ComValue_SetUUID(&id, self.bytes);
    ComValue_SetUUID(&network, net.bytes);
    ASSERT_EQ(wComTransport_CreateDevice(&transport, &id, &network, &device), 0);
    ComValue_Parse("STRING(VirtualDevice)", &function);
    ComValue_Parse("UI8(0)", &channel);
    ASSERT_EQ(wComDevice_CreateSession(device, VIRTUALMANAGER_RPOINT_SESSION_TYPE, &function, &channel, nullptr,
                                       &session),
              0);
    ASSERT_EQ(RemotePoints_Initialize(nullptr), -1);
    ASSERT_EQ(RemotePoints_Initialize(session), 0);
    ASSERT_EQ(session->handlers.JSONReceived, RemotePoints_JSON_Received);
  }
  void TearDown() override {
    RemotePoints_Dispose();
    EXPECT_EQ(session->handlers.JSONReceived, nullptr);
    for (json_t* b : bodies) json_decref(b);
    wComDevice_DestroySession(device, session);
    wComTransport_Dispose(&transport);
    Args_Dispose();
    Fixture::TearDown();
  }

  // A message from a peer: the handler's reply ("<none>" without one).
  std::string In(uint8_t from, const std::string& body, uint8_t network = kNet, const char* method = "rpoint") {
    ComMessage m;
    ComMessage_Initialize(&m, ComMessage_Type_Request, 0);
    uuid src = U(from), net = U(network);
    ComValue_SetUUID(&m.src, src.bytes);
    ComValue_SetUUID(&m.network, net.bytes);
    ComMessage_SetMethodString(&m, method);
    json_t* json = J(body);
    json_t* reply = nullptr;
    EXPECT_EQ(RemotePoints_JSON_Received(nullptr, &m, json, &reply, g_Mono), 0);
    std::string out = reply ? Dump(reply) : "<none>";
    json_decref(reply);
    json_decref(json);
    ComMessage_Dispose(&m);
    return out;
  }

  // The messages sent since the last call.
  std::vector<Out> Take() {
    std::vector<Out> out;
    for (LinkedListNode* n = transport.queue.first; n; n = n->next) {
      ComMessage* m = (ComMessage*)n->item;
      if (!seen.insert(m).second) continue;
      Buffer saved = m->body;
      json_t* body = ComMessage_ReadJSON(m);
      m->body = saved;
      bodies.push_back(body);
      uuid dst;
      std::string to = ComValue_ToUUID(&m->dst, &dst) == 0 && m->dst.type == ComValue_Type_UUID ? dst.text : "";
      out.push_back({m, m->type, to, body, JSON_getString(body, "cmd", "", nullptr)});
    }
    return out;
  }
  // Fires an event on a sent message; data makes a {"code": 0, "data"} answer from src.
  void Fire(const Out& o, uint32_t event, const std::string& data = "", uint8_t src = kPeer1) {
    ComMessage reply;
    ComMessage_Initialize(&reply, ComMessage_Type_Response, -1);
    uuid from = U(src);
    ComValue_SetUUID(&reply.src, from.bytes);
    if (!data.empty()) {
      // As received: the lower layers' header bytes precede the body's read position.
      for (int i = 0; i < 5; i++) Buffer_AddUInt8(&reply.body, 0xEE);
      Buffer_ForwardRead(&reply.body, 5);
      json_t* body = J("{\"code\": 0, \"data\": " + data + "}");
      ComMessage_SetJSON(&reply, body);
      json_decref(body);
    }
    for (int i = ComMessage_CALLBACK_SLOTS - 1; i >= 0; i--)
      if (o.message->callbacks[i].callback)
        o.message->callbacks[i].callback(o.message->callbacks[i].user, event, o.message, &reply, g_Mono);
    ComMessage_Dispose(&reply);
  }
  static void Step(uint64_t ms) {
    Advance(ms);
    RemotePoints_Work(g_Mono);
  }
  // An I32 value text of n characters (leading zeros).
  static std::string Int(int n, int v) { return "I32(" + std::string(n - 6, '0') + std::to_string(v) + ")"; }
};

TEST_F(RemotePointsTest, ReceiveGatesAndCommands) {
  VirtualDevice* a = Make(kDevA, R"j([{"name":"in","type":7},{"name":"s","type":12},{"name":"o","direction":1,"type":7}])j");
  const std::string pin = std::string(kDevA) + ".in", ps = std::string(kDevA) + ".s";
  const std::string pong = R"({"cmd":"pong","id":")" + std::string(U(kSelf).text) + R"(","v":1})";
  struct Row {
    uint8_t from, network;
    const char* method;
    std::string body, reply;
  };
  const Row rows[] = {
      {kPeer1, kNet, "rpoint", R"({"v":1,"cmd":"ping"})", pong},
      {kPeer1, kNet, "rpoint", R"({"cmd":"ping"})", pong},                  // no "v" is version 0
      {kPeer1, kNet, "rpoint", R"({"v":2,"cmd":"ping"})", "<none>"},        // a future version
      {kPeer1, 0x4F, "rpoint", R"({"v":1,"cmd":"ping"})", "<none>"},        // another network
      {kSelf, kNet, "rpoint", R"({"v":1,"cmd":"ping"})", "<none>"},         // our own echo
      {kPeer1, kNet, "other", R"({"v":1,"cmd":"ping"})", "<none>"},
      {kPeer1, kNet, "rpoint", R"({"v":1,"cmd":"nope"})", "<none>"},
      {kPeer1, kNet, "rpoint", R"({"v":1,"cmd":"resolve","id":")" + std::string(kFar) + "\"}", "<none>"},
      {kPeer1, kNet, "rpoint", R"({"v":1,"cmd":"get","src":")" + std::string(kDevA) + ".zz\"}", "<none>"},
      {kPeer1, kNet, "rpoint", R"({"v":1,"cmd":"get","src":")" + std::string(kDevA) + ".\"}", "<none>"},
      {kPeer1, kNet, "rpoint", R"({"v":1,"cmd":"get","src":")" + pin + "\"}",
       R"j({"cmd":"value","src":")j" + pin + R"j(","v":1,"value":"I32(0)"})j"},
  };
  for (const Row& row : rows) EXPECT_EQ(In(row.from, row.body, row.network, row.method), row.reply) << row.body;

  // "resolve" with an empty "id" is answered as one without; with a local id it echoes it.
  char hash[9];
  snprintf(hash, sizeof hash, "%08x", (unsigned)VirtualManager_GetHash());
  const std::string list = std::string(R"("count":1,"hash":")") + hash + R"(","ids":[")" + kDevA + "\"]";
  EXPECT_EQ(In(kPeer1, R"({"v":1,"cmd":"resolve","id":""})"), "{\"cmd\":\"resolved\"," + list + ",\"v\":1}");
  EXPECT_EQ(In(kPeer1, R"({"v":1,"cmd":"resolve"})"), "{\"cmd\":\"resolved\"," + list + ",\"v\":1}");
  EXPECT_EQ(In(kPeer1, std::string(R"({"v":1,"cmd":"resolve","id":")") + kDevA + "\"}"),
            std::string(R"({"cmd":"resolved","count":1,"hash":")") + hash + R"(","id":")" + kDevA + R"(","ids":[")" +
                kDevA + "\"],\"v\":1}");

  // "set": a 160-character value text is applied, 161 are dropped with one warning per 30 s.
  EXPECT_EQ(In(kPeer1, R"({"v":1,"cmd":"set","dst":")" + pin + R"(","value":")" + Int(160, 7) + "\"}"), "<none>");
  EXPECT_EQ(T(P(a, "in")->requested), "I32(7)");
  EXPECT_EQ(In(kPeer1, R"({"v":1,"cmd":"set","dst":")" + ps + R"j(","value":"STRING(abc)"})j"), "<none>");
  EXPECT_EQ(T(P(a, "s")->requested), "STRING(abc)");
  In(kPeer1, R"({"v":1,"cmd":"set","dst":")" + pin + R"(","value":")" + Int(161, 8) + "\"}");
  In(kPeer1, R"j({"v":1,"cmd":"set","dst":")j" + pin + R"j(","value":"NULL()"})j");
  EXPECT_EQ(T(P(a, "in")->requested), "I32(7)");
  EXPECT_EQ(Lines("RemotePoints: set from a1a1a1a1-a1a1-a1a1-a1a1-a1a1a1a1a1a1: bad value for " + pin + ", dropped"), 1);
  EXPECT_EQ(Lines("bad value for"), 1);
  Advance(30000);
  In(kPeer1, R"j({"v":1,"cmd":"set","dst":")j" + pin + R"j(","value":"I32("})j");
  EXPECT_EQ(Lines("bad value for"), 2);
  // The answer to "get" names another address with rp-evil-echo.
  Args_Add("rp-evil-echo", nullptr);
  EXPECT_EQ(In(kPeer1, R"({"v":1,"cmd":"get","src":")" + pin + "\"}"),
            R"j({"cmd":"value","src":"ffffffff-ffff-4fff-8fff-ffffffffffff.X","v":1,"value":"I32(0)"})j");
  EXPECT_TRUE(Take().empty());
}

TEST_F(RemotePointsTest, AnnounceWindowAndDeviceListRequests) {
  // An unknown announcer becomes a peer and is asked for its list.
  In(kPeer1, R"({"v":1,"cmd":"announce","hash":"0000abcd","count":1})");
  auto sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, (uint32_t)ComMessage_Type_Request);
  EXPECT_EQ(sent[0].dst, U(kPeer1).text);
  EXPECT_EQ(Dump(sent[0].body), R"({"cmd":"resolve","v":1})");
  // Not again while that request is open.
  In(kPeer1, R"({"v":1,"cmd":"announce","hash":"0000abce"})");
  EXPECT_TRUE(Take().empty());
  // A timeout: not within 5000 ms.
  Fire(sent[0], ComMessage_Event_TIMEOUT);
  Advance(4999);
  In(kPeer1, R"({"v":1,"cmd":"announce","hash":"0000abce"})");
  EXPECT_TRUE(Take().empty());
  Advance(1);
  In(kPeer1, R"({"v":1,"cmd":"announce","hash":"0000abce"})");
  sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  Fire(sent[0], ComMessage_Event_RESPONSE,
       std::string(R"({"v":1,"cmd":"resolved","ids":[")") + kFar + R"(", 5, "bad"],"hash":"0000abce","count":1})");
  uuid holder;
  EXPECT_EQ(RemotePoints_Resolve(kFar, &holder), 0);
  EXPECT_STREQ(holder.text, U(kPeer1).text);
  // The same hash asks nothing; another one does.
  Advance(6000);
  In(kPeer1, R"({"v":1,"cmd":"announce","hash":"0000abce"})");
  EXPECT_TRUE(Take().empty());
  In(kPeer1, R"({"v":1,"cmd":"announce","hash":"00000001"})");
  EXPECT_EQ(Take().size(), 1u);

  // A device listed by a second controller follows it.
  const uuid peer1 = U(kPeer1), peer2 = U(kPeer2);
  json_t* ids = J(std::string("[\"") + kFar + "\"]");
  RemotePoints_IngestPeerSet(&peer2, ids, "1", g_Mono);
  json_decref(ids);
  uuid now;
  EXPECT_EQ(RemotePoints_Resolve(kFar, &now), 0);
  EXPECT_STREQ(now.text, U(kPeer2).text);
  // The first peer's next list without it leaves it with the second.
  ids = J("[]");
  RemotePoints_IngestPeerSet(&peer1, ids, "", g_Mono);
  json_decref(ids);
  EXPECT_EQ(RemotePoints_Resolve(kFar, &now), 0);
  EXPECT_STREQ(now.text, U(kPeer2).text);

  // The receive window of a known peer: 64 messages per 1000 ms.
  Advance(2000);
  int answered = 0;
  for (int i = 0; i < 65; i++) answered += In(kPeer1, R"({"v":1,"cmd":"ping"})") != "<none>";
  EXPECT_EQ(answered, 64);
  Advance(1000);
  EXPECT_EQ(In(kPeer1, R"({"v":1,"cmd":"ping"})"), "<none>");  // the window ends only after 1000 ms
  Advance(1);
  EXPECT_NE(In(kPeer1, R"({"v":1,"cmd":"ping"})"), "<none>");
}

TEST_F(RemotePointsTest, ResolveBackoffNegativeCacheAndFullQueryTable) {
  struct Step {
    uint64_t advance;
    int result;
    bool request;
  };
  // Asked at once, then 1000 and 2000 ms after the unanswered ends, then not for 30 s.
  EXPECT_EQ(RemotePoints_Resolve(kFar, nullptr), 1);
  auto sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].dst, "");
  EXPECT_EQ(Dump(sent[0].body), std::string(R"({"cmd":"resolve","id":")") + kFar + R"(","v":1})");
  Fire(sent[0], ComMessage_Event_TIMEOUT);
  const Step steps[] = {{999, 1, false}, {1, 1, true}, {1999, 1, false}, {1, 1, true}};
  for (const Step& s : steps) {
    Advance(s.advance);
    EXPECT_EQ(RemotePoints_Resolve(kFar, nullptr), s.result);
    sent = Take();
    ASSERT_EQ(sent.size(), s.request ? 1u : 0u) << s.advance;
    if (s.request) Fire(sent[0], ComMessage_Event_TIMEOUT);
  }
  EXPECT_EQ(Lines(std::string("RemotePoints: ") + kFar + " unresolved after 3 queries, negative-cached for 30s"), 1);
  Advance(29999);
  EXPECT_EQ(RemotePoints_Resolve(kFar, nullptr), 1);
  EXPECT_TRUE(Take().empty());
  Advance(1);
  EXPECT_EQ(RemotePoints_Resolve(kFar, nullptr), 1);
  EXPECT_EQ(Take().size(), 1u);
  EXPECT_EQ(RemotePoints_Resolve(nullptr, nullptr), -1);
  EXPECT_EQ(RemotePoints_Resolve("nope", nullptr), -3);

  // 16 queries in flight: a 17th device cannot be searched for until one ends.
  RemotePoints_Dispose();
  ASSERT_EQ(RemotePoints_Initialize(session), 0);
  Take();
  char id[40];
  for (int i = 0; i < 16; i++) {
    snprintf(id, sizeof id, "6f766578-0d00-4000-8000-0000000001%02x", i);
    Advance(1);
    EXPECT_EQ(RemotePoints_Resolve(id, nullptr), 1);
  }
  sent = Take();
  ASSERT_EQ(sent.size(), 16u);
  EXPECT_EQ(RemotePoints_Resolve(kFar2, nullptr), 1);
  EXPECT_TRUE(Take().empty());
  for (const RemotePointsQuery& q : g_RemotePoints->queries) EXPECT_STRNE(q.device.text, kFar2);
  Fire(sent[0], ComMessage_Event_TIMEOUT);
  Advance(1);
  EXPECT_EQ(RemotePoints_Resolve(kFar2, nullptr), 1);
  EXPECT_EQ(Take().size(), 1u);
}

TEST_F(RemotePointsTest, PushedValuesWaitForTheHolderAndCoalesce) {
  const std::string far = std::string(kFar) + ".X";
  ComValue v1 = V("I32(1)"), v2 = V("I32(2)");
  EXPECT_EQ(RemotePoints_Send(far.c_str(), &v1), 0);
  EXPECT_EQ(RemotePoints_Send(far.c_str(), &v2), 0);
  ComValue big;
  uint8_t bytes[100] = {};
  ASSERT_EQ(ComValue_SetBuffer(&big, bytes, sizeof bytes), 0);
  EXPECT_EQ(RemotePoints_Send((std::string(kFar) + ".Y").c_str(), &big), 0);  // dropped
  EXPECT_EQ(RemotePoints_Send("nope.X", &v1), -3);
  EXPECT_EQ(RemotePoints_Send(nullptr, &v1), -1);
  int used = 0;
  for (const RemotePointsSend& s : g_RemotePoints->sends) used += s.inUse;
  EXPECT_EQ(used, 1);
  auto sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].cmd, "resolve");
  // The holder answers: the set goes to it as UnAck with the newer value.
  Fire(sent[0], ComMessage_Event_RESPONSE,
       std::string(R"({"v":1,"cmd":"resolved","id":")") + kFar + R"(","ids":[")" + kFar + R"("],"hash":"1"})");
  Step(1);
  sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, (uint32_t)ComMessage_Type_UnAck);
  EXPECT_EQ(sent[0].dst, U(kPeer1).text);
  EXPECT_EQ(Dump(sent[0].body), R"j({"cmd":"set","dst":")j" + far + R"j(","v":1,"value":"I32(2)"})j");
  // At most 4 in flight per peer, 20 ms apart; a REMOVED frees a place.
  char address[64];
  for (int i = 0; i < 5; i++) {
    snprintf(address, sizeof address, "%s.P%d", kFar, i);
    ComValue v = V("I32(9)");
    EXPECT_EQ(RemotePoints_Send(address, &v), 0);
  }
  EXPECT_TRUE(Take().empty());  // within 20 ms of the last send
  for (int i = 0; i < 5; i++) Step(20);
  EXPECT_EQ(Take().size(), 3u);
  EXPECT_EQ(g_RemotePoints->peers[0].inFlight, 4);
  Fire(sent[0], ComMessage_Event_REMOVED);
  EXPECT_EQ(g_RemotePoints->peers[0].inFlight, 3);
  Step(20);
  EXPECT_EQ(Take().size(), 1u);
  // A full queue overwrites the slot queued longest ago.
  for (int i = 0; i < REMOTEPOINTS_SENDS + 1; i++) {
    snprintf(address, sizeof address, "%s.Q%d", kFar2, i);
    ComValue v = V("I32(3)");
    Advance(1);
    EXPECT_EQ(RemotePoints_Send(address, &v), 0);
  }
  bool firstKept = false, lastKept = false;
  for (const RemotePointsSend& q : g_RemotePoints->sends) {
    firstKept |= std::string(q.address) == std::string(kFar2) + ".Q0";
    lastKept |= std::string(q.address) == std::string(kFar2) + ".Q32";
  }
  EXPECT_FALSE(firstKept);
  EXPECT_TRUE(lastKept);
}

TEST_F(RemotePointsTest, CachedValuesPollingAndStaleness) {
  const std::string far = std::string(kFar) + ".O";
  const uuid peer = U(kPeer1);
  json_t* ids = J(std::string("[\"") + kFar + "\"]");
  RemotePoints_IngestPeerSet(&peer, ids, "abc", g_Mono);
  json_decref(ids);
  struct Bad {
    const char* address;
    int rc;
  };
  const std::string longName = std::string(kFar) + "." + std::string(91, 'n');  // 128 characters
  const Bad bad[] = {{"nope", -2}, {"6f766578-0d00-4000-8000-0000000000ff.", -2}, {"x.O", -2}, {longName.c_str(), -2}};
  ComValue out;
  for (const Bad& b : bad) EXPECT_EQ(RemotePoints_GetCached(b.address, &out), b.rc) << b.address;
  EXPECT_EQ(RemotePoints_GetCached(far.c_str(), nullptr), -1);
  EXPECT_EQ(RemotePoints_GetCached(far.c_str(), &out), -100);
  Step(1);
  auto sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].dst, U(kPeer1).text);
  EXPECT_EQ(Dump(sent[0].body), R"({"cmd":"get","src":")" + far + R"(","v":1})");
  // An answer with a bad value is ignored; a good one is served for 9999 ms.
  Fire(sent[0], ComMessage_Event_RESPONSE, R"j({"cmd":"value","src":"x","value":"I32("})j");
  EXPECT_EQ(RemotePoints_GetCached(far.c_str(), &out), -100);
  Fire(sent[0], ComMessage_Event_RESPONSE, R"j({"cmd":"value","src":"elsewhere","value":"I32(41)"})j");
  Fire(sent[0], ComMessage_Event_REMOVED);
  EXPECT_EQ(g_RemotePoints->peers[0].inFlight, 0);
  ASSERT_EQ(RemotePoints_GetCached(far.c_str(), &out), 0);
  EXPECT_EQ(T(out), "I32(41)");
  Advance(9999);
  EXPECT_EQ(RemotePoints_GetCached(far.c_str(), &out), 0);
  Advance(1);
  EXPECT_EQ(RemotePoints_GetCached(far.c_str(), &out), -100);
  // No answers: polled every 2000 ms; the stale warning comes once per silence.
  int gets = 0;
  for (int i = 0; i < 20; i++) {
    Step(250);
    for (const Out& o : Take()) {
      gets += o.cmd == "get";
      Fire(o, ComMessage_Event_REMOVED);
    }
    RemotePoints_GetCached(far.c_str(), &out);
  }
  EXPECT_GE(gets, 2);
  EXPECT_LE(gets, 3);
  EXPECT_EQ(Lines("RemotePoints: source " + far + " stale (no value for 1"), 1);
  EXPECT_EQ(Lines("stale (no value"), 1);
  // A source nobody reads for 10 s is freed.
  for (int i = 0; i < 12; i++) Step(1000);
  for (const RemotePointsSource& s : g_RemotePoints->sources) EXPECT_FALSE(s.inUse);
}

TEST_F(RemotePointsTest, AnnouncesAndExpiry) {
  Step(1);
  EXPECT_TRUE(Take().empty());
  Step(2000);
  auto sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, (uint32_t)ComMessage_Type_UnAck);
  EXPECT_EQ(sent[0].dst, "");
  EXPECT_EQ(sent[0].cmd, "announce");
  EXPECT_EQ(json_integer_value(json_object_get(sent[0].body, "count")), 0);
  // A local change announces within 1000 ms.
  Make(kDevA, "[]");
  Step(1);
  Step(999);
  EXPECT_TRUE(Take().empty());
  Step(1);
  sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(json_integer_value(json_object_get(sent[0].body, "count")), 1);
  // A silent peer is forgotten after 210 s with its entries.
  const uuid peer = U(kPeer1);
  json_t* ids = J(std::string("[\"") + kFar + "\"]");
  RemotePoints_IngestPeerSet(&peer, ids, "1", g_Mono);
  json_decref(ids);
  ASSERT_EQ(RemotePoints_Resolve(kFar, nullptr), 0);
  for (int i = 0; i < 211; i++) Step(1000);
  EXPECT_EQ(RemotePoints_Resolve(kFar, nullptr), 1);
  for (const RemotePointsPeer& p : g_RemotePoints->peers) EXPECT_FALSE(p.inUse);
}

}  // namespace
