// The cloud client on an injected clock: the heartbeat schedule and its reply
// bytes, the "Data" record (its digest checked by python3's hashlib), the link
// watchdog with its back-off, and one end-to-end run over loopback TCP against
// a central server built from our own stack on the accepted socket.
//
// In-process tests replace the router link's stream operations with a fake
// that feeds keep-alives, and watch the bus through an interface of their own.
#include "wCom/Client/CloudClient.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "OLog/OLog.h"
#include "ProcessRun.h"
#include "ServerStack.h"
#include "StateMachineWorker.h"
#include "TestSupport.h"
#include "crc.h"
#include "portability.h"
#include "uuid.h"
#include "wCom/Bridge/Bridge.h"
#include "wCom/Client/DataLink.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComNetwork.h"
#include "wCom/Communication/wComSession.h"
#include "wCom/Communication/wComTransport.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint64_t s_Now = 0;
uint64_t FakeMonotonic() { return s_Now; }
void NoSleep(uint32_t) {}

struct LogLine {
  int level;
  std::string text;
};
std::vector<LogLine> g_Log;
void CaptureWrite(OLogSink*, const OLogRecord* r) {
  if (r->tag && strcmp(r->tag, "CloudClient") == 0) g_Log.push_back({r->level, r->text ? r->text : ""});
}
OLogSink g_Sink = {"capture", 0, CaptureWrite, nullptr, nullptr};

ComValue UUIDValue(const char* text) {
  uuid u;
  EXPECT_EQ(uuid_Parse(&u, text), 0);
  ComValue v;
  ComValue_SetUUID(&v, u.bytes);
  return v;
}

const char* const kDevice = "0d0e0f10-1112-4314-9516-1718191a1b1c";

// MD5 of a text as python3's hashlib computes it.
std::string ExternalMd5(const std::string& text) {
  ovextest::ProcessResult r = ovextest::RunProcess(
      {"/usr/bin/python3", "-c", "import hashlib,os,sys; print(hashlib.md5(os.fsencode(sys.argv[1])).hexdigest())", text});
  EXPECT_EQ(r.status, 0);
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

// The router link's stream operations: connects when told to and feeds a
// keep-alive frame on every read, so the link stays up as long as wanted.
struct FakeRouter {
  int connectResult = STREAMCLIENT_CONNECT_READY;
  int connects = 0;
  static int Connect(void* u) {
    FakeRouter* f = static_cast<FakeRouter*>(u);
    f->connects++;
    return f->connectResult;
  }
  static int Read(void*, uint8_t* buffer, uint32_t capacity) {
    if (capacity < 5) return 0;
    buffer[0] = 0xAA;
    buffer[1] = buffer[2] = 0;
    uint16_t crc = crc16(0xFFFF, buffer, 3);
    buffer[3] = (uint8_t)(crc >> 8);
    buffer[4] = (uint8_t)crc;
    return 5;
  }
  static int Write(void*, const uint8_t*, uint32_t length) { return (int)length; }
  static int Disconnect(void*) { return 1; }
};

// What the bus carries from the transport.
struct Seen {
  uint64_t at;
  uint32_t type;
  std::string method;
  Bytes body;
  ComValue id, src, dst, network, function, channel;
};
struct Probe {
  std::vector<Seen> seen;
  static int Received(void* u, ComMessage* m, uint64_t now) {
    Seen s;
    s.at = now;
    s.type = m->type;
    s.method = m->method.type == ComValue_Type_STRING ? reinterpret_cast<const char*>(m->method.value) : "";
    s.body.assign(m->body.read, m->body.read + m->body.unread);
    s.id = m->id;
    s.src = m->src;
    s.dst = m->dst;
    s.network = m->network;
    s.function = m->function;
    s.channel = m->channel;
    static_cast<Probe*>(u)->seen.push_back(s);
    return 1;
  }
  std::vector<Seen> Of(const std::string& method) const {
    std::vector<Seen> out;
    for (const Seen& s : seen)
      if (s.method == method) out.push_back(s);
    return out;
  }
};

class CloudClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s_Now = 100000;
    PortabilityClockHooks hooks = {FakeMonotonic, nullptr, NoSleep};
    Portability_SetClockHooks(&hooks);
    OLog_Initialize();
    OLog_AddSink(&g_Sink);
    g_Log.clear();
    StateMachineWorker_Initialize();
    ASSERT_EQ(BridgeHandler_Initialize(), 0);
    device = UUIDValue(kDevice);
    ASSERT_EQ(CloudClient_InitializeGlobal("127.0.0.1", 9, &device), 0);
    client = g_CloudClient;
    StreamClientOps ops;
    memset(&ops, 0, sizeof ops);
    ops.user = &router;
    ops.Connect = FakeRouter::Connect;
    ops.Read = FakeRouter::Read;
    ops.Write = FakeRouter::Write;
    ops.Disconnect = FakeRouter::Disconnect;
    ASSERT_EQ(DataLink_Setup(client->link, &ops), 0);
    BridgeInterface* iface = nullptr;
    ASSERT_EQ(Bridge_CreateInterface(g_BusHandler->bus, "Probe", 0, &iface), 0);
    iface->hooks.upper = &probe;
    iface->hooks.MessageReceived = Probe::Received;
    probeIface = iface;
  }
  void TearDown() override {
    CloudClient_DisposeGlobal();
    EXPECT_EQ(g_BusHandler, nullptr);
    StateMachineWorker_Dispose();
    OLog_Shutdown();
    Portability_SetClockHooks(nullptr);
  }
  // Passes of the loop in steps of step ms; with a hint the watchdog runs too.
  void Pass(uint64_t ms, uint64_t step = 10, int hint = -1) {
    for (uint64_t t = 0; t < ms; t += step) {
      s_Now += step;
      StateMachineWorker_Work(&s_Now);
      if (hint >= 0) CloudClient_CheckLink(nullptr, hint, s_Now);
    }
  }
  // The central server's answer to a request seen on the bus.
  void Answer(const Seen& request, const Bytes& body) {
    ComMessage m;
    ASSERT_EQ(ComMessage_Initialize(&m, ComMessage_Type_Response, -1), 0);
    m.proto = ComMessage_ProtoType_WCOM;
    m.id = request.id;
    m.src = request.dst;
    m.dst = request.src;
    m.network = request.network;
    m.function = request.function;
    m.channel = request.channel;
    m.hops = 1;
    if (!body.empty()) Buffer_AddBuffer(&m.body, body.data(), (uint32_t)body.size());
    EXPECT_EQ(BridgeInterface_MessageReceived(probeIface, &m, s_Now), 1);
    ComMessage_Dispose(&m);
  }
  int Reply(uint32_t event, const Bytes& body) {
    ComMessage m;
    EXPECT_EQ(ComMessage_Initialize(&m, ComMessage_Type_Response, -1), 0);
    if (!body.empty()) Buffer_AddBuffer(&m.body, body.data(), (uint32_t)body.size());
    int rc = OvexCentralHeartbeat_Callback(client, event, nullptr, &m, s_Now);
    ComMessage_Dispose(&m);
    return rc;
  }
  std::string Digest() const { return ovextest::Hex(client->centralDigest, 16); }

  ComValue device;
  CloudClient* client = nullptr;
  FakeRouter router;
  Probe probe;
  BridgeInterface* probeIface = nullptr;
};

TEST_F(CloudClientTest, HeartbeatsLeaveAfterOneSecondThenEveryTenSeconds) {
  Pass(35000);
  std::vector<Seen> beats = probe.Of("Heartbeat");
  ASSERT_EQ(beats.size(), 4u);
  // The first work step is at 100010.
  const uint64_t expected[] = {101010, 111010, 121010, 131010};
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(beats[i].at, expected[i]) << i;
    EXPECT_EQ(beats[i].type, (uint32_t)ComMessage_Type_Request);
    EXPECT_STREQ(ComValue_ToString(&beats[i].function), "STRING(Central)");
    EXPECT_STREQ(ComValue_ToString(&beats[i].channel), "UI8(0)");
    EXPECT_EQ(ComValue_Compare(&beats[i].dst, &client->centralSession->session->remote), 0);
    EXPECT_EQ(ComValue_Compare(&beats[i].src, &device), 0);
  }
  // Before the first update the digest is 16 zero bytes.
  EXPECT_EQ(beats[0].body, Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  json_object_set_new(client->centralData, "name", json_string("TZQ05"));
  ASSERT_EQ(CloudClient_CentralData_Updated(nullptr), 0);
  Pass(10000);
  beats = probe.Of("Heartbeat");
  ASSERT_EQ(beats.size(), 5u);
  ASSERT_EQ(beats[4].body.size(), 17u);
  EXPECT_EQ(beats[4].body[0], 1);
  EXPECT_EQ(ovextest::Hex(beats[4].body.data() + 1, 16), Digest());
  EXPECT_TRUE(probe.Of("Data").empty());
}

TEST_F(CloudClientTest, HeartbeatRepliesRecordTheTimeAndOnlyOneZeroOneAsksForData) {
  struct Row {
    uint32_t event;
    Bytes body;
    uint8_t requested;
    bool recorded;
  };
  const Row rows[] = {
      {ComMessage_Event_RESPONSE, {1, 0, 1}, 1, true},    {ComMessage_Event_RESPONSE, {1, 7, 1, 9}, 1, true},
      {ComMessage_Event_RESPONSE, {1, 0, 0}, 0, true},    {ComMessage_Event_RESPONSE, {1}, 0, true},
      {ComMessage_Event_RESPONSE, {1, 0}, 0, true},       {ComMessage_Event_RESPONSE, {}, 0, true},
      {ComMessage_Event_RESPONSE, {2, 0, 1}, 0, true},    {ComMessage_Event_RESPONSE, {1, 0, 2}, 0, true},
      {ComMessage_Event_TIMEOUT, {1, 0, 1}, 0, false},    {ComMessage_Event_CONFIRMED, {1, 0, 1}, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(ovextest::Hex(row.body.data(), row.body.size()) + " event " + std::to_string(row.event));
    client->dataRequested = 0;
    client->lastHeartbeatReply = 0;
    s_Now += 7;
    EXPECT_EQ(Reply(row.event, row.body), 0);
    EXPECT_EQ(client->dataRequested, row.requested);
    EXPECT_EQ(client->lastHeartbeatReply, row.recorded ? s_Now : 0u);
  }
  // Only a sent "Data" clears the request.
  client->dataRequested = 0;
  Reply(ComMessage_Event_RESPONSE, {1, 0, 1});
  Reply(ComMessage_Event_RESPONSE, {1, 0, 0});
  Reply(ComMessage_Event_RESPONSE, {1});
  EXPECT_EQ(client->dataRequested, 1);
}

TEST_F(CloudClientTest, TheServerGetsTheDataRecordItAsksFor) {
  json_t* data = client->centralData;
  json_object_set_new(data, "name", json_string("TZQ05 \xc3\xa4"));
  json_object_set_new(data, "owners", json_pack("[s,s]", "6f0a8d2e-0c10-4d00-8000-0000000000a1", "b"));
  json_object_set_new(data, "area", json_integer(4));
  ASSERT_EQ(CloudClient_CentralData_Updated(nullptr), 0);
  char* dumped = json_dumps(data, JSON_COMPACT);
  std::string text = dumped;
  free(dumped);
  EXPECT_EQ(Digest(), ExternalMd5(text));

  Pass(1100);
  std::vector<Seen> beats = probe.Of("Heartbeat");
  ASSERT_EQ(beats.size(), 1u);
  Answer(beats[0], {1, 0, 1});
  EXPECT_EQ(client->dataRequested, 1);
  EXPECT_EQ(client->lastHeartbeatReply, s_Now);
  Pass(200);
  std::vector<Seen> sent = probe.Of("Data");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(client->dataRequested, 0);
  EXPECT_EQ(sent[0].type, (uint32_t)ComMessage_Type_Ack);
  const Bytes& body = sent[0].body;
  ASSERT_EQ(body.size(), 1 + 16 + text.size() + 1);
  EXPECT_EQ(body[0], 1);
  EXPECT_EQ(ovextest::Hex(body.data() + 1, 16), ExternalMd5(text));
  EXPECT_EQ(std::string(body.begin() + 17, body.end() - 1), text);
  EXPECT_EQ(body.back(), 0);

  // Without a further request, only heartbeats follow.
  Pass(20000);
  EXPECT_EQ(probe.Of("Data").size(), 1u);
  EXPECT_EQ(probe.Of("Heartbeat").size(), 3u);
}

TEST_F(CloudClientTest, NoHeartbeatWhileARequestedDataRecordCannotBeSent) {
  Pass(1100);
  ASSERT_EQ(probe.Of("Heartbeat").size(), 1u);
  // A transport queue full of messages nobody sends refuses every new one but service traffic.
  // It is topped up as the transport frees places (the first heartbeat times out).
  wComTransport* transport = g_BusHandler->bus->transport;
  std::vector<ComMessage*> fillers;
  auto fill = [&]() {
    for (;;) {
      ComMessage* m = nullptr;
      if (wComTransport_CreateMessage(transport, ComMessage_Type_Request, 0, &m) != 0) break;
      fillers.push_back(m);
    }
  };
  fill();
  ASSERT_FALSE(fillers.empty());
  Reply(ComMessage_Event_RESPONSE, {1, 0, 1});
  // The pending record holds the heartbeat back: its time is not even moved on.
  const uint64_t due = client->nextHeartbeat;
  for (int i = 0; i < 250; i++) {
    fill();
    Pass(100);
  }
  EXPECT_EQ(client->nextHeartbeat, due);
  EXPECT_LT(due + 10000, s_Now);  // two heartbeat times have passed
  EXPECT_EQ(probe.Of("Heartbeat").size(), 1u);
  EXPECT_TRUE(probe.Of("Data").empty());
  EXPECT_EQ(client->dataRequested, 1);

  for (ComMessage* m : fillers) wComTransport_DestroyMessage(transport, m);
  Pass(300);
  std::vector<Seen> sent = probe.Of("Data");
  std::vector<Seen> beats = probe.Of("Heartbeat");
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(beats.size(), 2u);  // overdue, it follows on the next step
  EXPECT_LT(sent[0].at, beats[1].at);
  EXPECT_EQ(client->dataRequested, 0);
}

// Forced reconnects on a link that stays up while the server is silent and the
// end-to-end proof is missing: the table of back-offs, then a healthy link
// resets it. Run with the product's times and with times ten times shorter.
class CloudClientWatchdog : public CloudClientTest, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(CloudClientWatchdog, BackOffDoublesToItsCapAndAHealthyLinkResetsIt) {
  const uint64_t scale = GetParam();
  CloudClientTiming timing = CloudClientTiming_DEFAULT;
  for (uint64_t* t : {&timing.upMs, &timing.silentMs, &timing.failingMs, &timing.backoffMs, &timing.backoffMaxMs,
                      &timing.backoffResetMs, &timing.heartbeatMs, &timing.firstHeartbeatMs})
    *t /= scale;
  if (scale != 1) {
    ASSERT_EQ(CloudClient_SetTiming(nullptr, &timing), 0);
  }
  const uint64_t step = 100;

  while (client->linkUpTime == 0 && s_Now < 200000) Pass(step, step, 0);
  const uint64_t start = s_Now;
  std::vector<uint64_t> at, ups;  // forced reconnects, and when the link they dropped had come up
  while (at.size() < 6 && s_Now < start + 3600000) {
    uint32_t before = client->reconnectCount;
    uint64_t up = client->linkUpTime;
    Pass(step, step, 0);
    if (client->reconnectCount != before) {
      at.push_back(s_Now);
      ups.push_back(up);
    }
  }
  ASSERT_EQ(at.size(), 6u);
  EXPECT_EQ(at[0], ups[0] + timing.upMs);  // up, silent and failing for 30 s
  // Each next one as soon as both the back-off has passed and the new link has been up long enough.
  const uint64_t backoffs[] = {30000, 60000, 120000, 240000, 300000, 300000};
  for (size_t i = 1; i < 6; i++) {
    EXPECT_GT(ups[i], at[i - 1]);
    EXPECT_EQ(at[i], std::max(at[i - 1] + backoffs[i - 1] / scale, ups[i] + timing.upMs)) << i;
    EXPECT_GE(at[i] - at[i - 1], backoffs[i - 1] / scale) << i;
  }
  EXPECT_EQ(at[2] - at[1], backoffs[1] / scale);  // from here on the back-off alone decides
  ASSERT_EQ(g_Log.size(), 6u);
  for (size_t i = 0; i < 6; i++) {
    EXPECT_EQ(g_Log[i].level, OLOG_LEVEL_WRN);
    EXPECT_EQ(g_Log[i].text, "Forcing router reconnect #" + std::to_string(i + 1) +
                                 ": no server reply end to end on a live link (next forced reconnect earliest in " +
                                 std::to_string(backoffs[i] / scale / 1000) + " s)");
  }
  EXPECT_EQ(client->backoff, 300000 / scale);
  EXPECT_EQ(router.connects, 6);  // the first link and five rebuilt ones; the sixth is on its way

  // Too early: nothing changes.
  EXPECT_EQ(CloudClient_Reconnect(nullptr, "test", s_Now + 1), 1);
  EXPECT_EQ(client->reconnectCount, 6u);
  EXPECT_EQ(client->backoff, 300000 / scale);

  // Healthy: proof and a server that answers every heartbeat period. The
  // back-off comes back once the reset time has passed since the last forced reconnect.
  const uint64_t last = at[5];
  while (s_Now < last + timing.backoffResetMs - step) {
    if ((s_Now - last) % timing.heartbeatMs == 0) Reply(ComMessage_Event_RESPONSE, {1, 0, 0});
    Pass(step, step, 1);
  }
  EXPECT_EQ(client->backoff, 300000 / scale);
  Reply(ComMessage_Event_RESPONSE, {1, 0, 0});
  Pass(step, step, 1);
  EXPECT_EQ(client->backoff, 30000 / scale);

  // Proof alone never forces a reconnect, however long the server is silent.
  Pass(600000 / scale, step, 1);
  EXPECT_EQ(client->reconnectCount, 6u);
  EXPECT_GE(CloudClient_ServerSilentFor(nullptr, s_Now), 600000 / scale);

  // Without proof again, the next one starts the table over.
  g_Log.clear();
  while (client->reconnectCount == 6 && s_Now < start + 7200000) Pass(step, step, 0);
  ASSERT_EQ(g_Log.size(), 1u);
  EXPECT_NE(g_Log[0].text.find("earliest in " + std::to_string(30 / scale) + " s"), std::string::npos)
      << g_Log[0].text;
}

INSTANTIATE_TEST_SUITE_P(Timing, CloudClientWatchdog, ::testing::Values(1u, 10u));

TEST_F(CloudClientTest, NothingIsForcedWhileTheLinkIsDownAndCountingStartsAtLinkUp) {
  router.connectResult = STREAMCLIENT_CONNECT_PENDING;
  Pass(600000, 100, 0);
  EXPECT_EQ(client->linkUpTime, 0u);
  EXPECT_EQ(client->reconnectCount, 0u);
  EXPECT_EQ(CloudClient_ServerSilentFor(nullptr, s_Now), 0u);
  EXPECT_GT(client->failureStart, 0u);

  router.connectResult = STREAMCLIENT_CONNECT_READY;
  while (client->linkUpTime == 0) Pass(100, 100, 0);
  const uint64_t up = client->linkUpTime;
  while (client->reconnectCount == 0 && s_Now < up + 60000) Pass(100, 100, 0);
  EXPECT_EQ(client->reconnectCount, 1u);
  EXPECT_EQ(s_Now, up + 30000);
  EXPECT_EQ(client->linkUpTime, 0u);
  EXPECT_EQ(client->link->state, (uint8_t)DataLink_State_Disconnect);
  EXPECT_EQ(CloudClient_Reconnect(nullptr, nullptr, s_Now + 29999), 1);
  EXPECT_EQ(client->reconnectCount, 1u);
  EXPECT_EQ(client->backoff, 60000u);
}

TEST_F(CloudClientTest, NetworksAndSessionsOfTheCloudLink) {
  // The central session exists; its network is not one of the listed ones.
  ASSERT_NE(client->centralSession, nullptr);
  EXPECT_STREQ(ComValue_ToString(&client->centralSession->session->function), "STRING(Central)");
  CloudClientNetwork* network = nullptr;
  ComValue central = UUIDValue(CLOUDCLIENT_CENTRAL_NETWORK);
  EXPECT_EQ(CloudClient_GetNetwork(nullptr, &central, &network), 1);

  ComValue id = UUIDValue("11111111-2222-4333-8444-555555555555");
  ComValue other = UUIDValue("11111111-2222-4333-8444-666666666666");
  ASSERT_EQ(CloudClient_NewNetwork(nullptr, &id, &network), 0);
  CloudClientNetwork* found = nullptr;
  EXPECT_EQ(CloudClient_GetNetwork(nullptr, &id, &found), 0);
  EXPECT_EQ(found, network);
  EXPECT_EQ(CloudClient_GetNetwork(nullptr, &other, &found), 1);
  ASSERT_NE(network->device, nullptr);
  EXPECT_EQ(ComValue_Compare(&network->device->id, &device), 0);
  EXPECT_EQ(ComValue_Compare(&network->device->network, &id), 0);

  ComValue function, channel, peer = UUIDValue("99999999-2222-4333-8444-555555555555");
  ComValue_SetString(&function, "Auth", false);
  ComValue_SetUInt8(&channel, 3);
  CloudClientSession* session = nullptr;
  ASSERT_EQ(CloudClientNetwork_OpenSession(network, &function, &channel, &peer, &session), 0);
  EXPECT_EQ(CloudClientNetwork_GetSession(network, &function), session);
  EXPECT_EQ(CloudClientNetwork_GetSession(network, nullptr), session);
  ComMessage* message = nullptr;
  ASSERT_EQ(CloudClientSession_CreateMessage(session, ComMessage_Type_Request, "Ping", -1, &message), 0);
  EXPECT_EQ(ComValue_Compare(&message->dst, &peer), 0);
  EXPECT_EQ(message->body.growable, 1);
  Buffer_AddBuffer(&message->body, "ping", 4);
  ASSERT_EQ(CloudClientSession_SendMessage(session, message, 1000, 1, nullptr, nullptr), 0);
  Pass(200);
  std::vector<Seen> pings = probe.Of("Ping");
  ASSERT_EQ(pings.size(), 1u);
  EXPECT_EQ(ComValue_Compare(&pings[0].network, &id), 0);
  EXPECT_EQ(pings[0].body, Bytes({'p', 'i', 'n', 'g'}));

  // Moving the network moves its device.
  CloudClientNetwork_SetNetworkID(network, &other);
  EXPECT_EQ(ComValue_Compare(&network->device->network, &other), 0);

  EXPECT_EQ(CloudClientSession_SetUtilizer(session, "not-a-uuid"), -1);
  ASSERT_EQ(g_Log.size(), 1u);
  EXPECT_EQ(g_Log[0].level, OLOG_LEVEL_ERR);
  EXPECT_EQ(g_Log[0].text, "uuid_Parse(not-a-uuid) failed: 1");
  EXPECT_EQ(CloudClientSession_SetUtilizer(session, "2e52ee94-b3e4-409e-9985-c25f4537de63"), 0);
  char typeText[37];
  uuid_ToString(session->session->type.bytes, typeText);
  EXPECT_STREQ(typeText, "2e52ee94-b3e4-409e-9985-c25f4537de63");

  CloudClientNetwork_CloseSession(network, session);
  EXPECT_EQ(CloudClientNetwork_GetSession(network, nullptr), nullptr);
  CloudClient_RemoveNetwork(nullptr, &network);
  EXPECT_EQ(network, nullptr);
  EXPECT_EQ(CloudClient_GetNetwork(nullptr, &other, &found), 1);

  EXPECT_EQ(CloudClientNetwork_InitializeGlobal(&id), 0);
  EXPECT_EQ(CloudClientNetwork_InitializeGlobal(&id), 1);
  ASSERT_NE(g_CloudNetwork, nullptr);
  EXPECT_EQ(client->networks.count, 0);  // not listed; the client's disposal takes it along
}

// ---- end to end over loopback TCP ----

// The central server: a device with the central server's id on the central
// network; its session answers "Heartbeat" with 1, 0, 1 and keeps every "Data"
// body.
struct CentralServer {
  stacktest::ServerStack stack;
  int heartbeats = 0;
  std::vector<Bytes> data;

  void Build(int fd) {
    ComValue function, channel;
    ComValue_SetString(&function, "Central", false);
    ComValue_SetUInt8(&channel, 0);
    stack.Build(fd, UUIDValue(CLOUDCLIENT_CENTRAL_SERVER), UUIDValue(CLOUDCLIENT_CENTRAL_NETWORK), function, channel,
                this, Received);
  }
  static int Received(void* u, ComMessage* m, uint64_t) {
    CentralServer* s = static_cast<CentralServer*>(u);
    std::string method = m->method.type == ComValue_Type_STRING ? (const char*)m->method.value : "";
    if (method == "Heartbeat" && m->type == ComMessage_Type_Request) {
      s->heartbeats++;
      ComMessage* reply = nullptr;
      EXPECT_EQ(wComSession_CreateResponseMessage(s->stack.session, 3, m, &reply), 0);
      const uint8_t body[3] = {1, 0, 1};
      Buffer_AddBuffer(&reply->body, body, 3);
      EXPECT_EQ(wComSession_SendMessage(s->stack.session, reply, 1000, 0, nullptr, nullptr), 0);
      return 1;
    }
    if (method == "Data") {
      s->data.push_back(Bytes(m->body.read, m->body.read + m->body.unread));
      return 1;
    }
    return 0;
  }
};

TEST_F(CloudClientTest, EndToEndOverLoopbackTcpWithAReconnect) {
  // A client of its own on a real TCP link: the fixture's one goes first.
  CloudClient_DisposeGlobal();
  ASSERT_EQ(BridgeHandler_Initialize(), 0);
  uint16_t port = 0;
  int listener = stacktest::ListenLoopback(&port);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(CloudClient_InitializeGlobal("127.0.0.1", port, &device), 0);
  client = g_CloudClient;
  CloudClientTiming timing = CloudClientTiming_DEFAULT;
  timing.firstHeartbeatMs = 200;
  timing.heartbeatMs = 1000;
  ASSERT_EQ(CloudClient_SetTiming(nullptr, &timing), 0);
  json_object_set_new(client->centralData, "name", json_string("TZQ05"));
  json_object_set_new(client->centralData, "area", json_integer(4));
  ASSERT_EQ(CloudClient_CentralData_Updated(nullptr), 0);

  CentralServer server;
  int accepted = 0;
  auto step = [&]() {
    int fd = server.stack.Wait(listener);
    if (fd >= 0) {
      accepted++;
      server.heartbeats = 0;
      server.Build(fd);
    }
    s_Now += 20;
    StateMachineWorker_Work(&s_Now);
    server.stack.Step(s_Now);
  };

  const uint64_t start = s_Now;
  while ((server.data.empty() || server.heartbeats < 2) && s_Now < start + 20000) step();
  ASSERT_EQ(accepted, 1);
  ASSERT_GE(server.heartbeats, 2);
  ASSERT_FALSE(server.data.empty());
  EXPECT_GT(client->lastHeartbeatReply, start);
  EXPECT_GT(client->linkUpTime, 0u);
  char* dumped = json_dumps(client->centralData, JSON_COMPACT);
  std::string text = dumped;
  free(dumped);
  const Bytes& body = server.data[0];
  ASSERT_EQ(body.size(), 17 + text.size() + 1);
  EXPECT_EQ(body[0], 1);
  EXPECT_EQ(ovextest::Hex(body.data() + 1, 16), ExternalMd5(text));
  EXPECT_EQ(std::string(body.begin() + 17, body.end() - 1), text);

  // The server goes away: the link falls silent, drops and connects again.
  server.stack.Close();
  const uint64_t closed = s_Now;
  bool wentDown = false;
  while ((accepted < 2 || server.heartbeats < 1 || client->lastHeartbeatReply <= closed) && s_Now < closed + 30000) {
    step();
    if (client->linkUpTime == 0) wentDown = true;
  }
  EXPECT_TRUE(wentDown);
  EXPECT_EQ(accepted, 2);
  EXPECT_GE(server.heartbeats, 1);
  EXPECT_GT(client->lastHeartbeatReply, closed);
  EXPECT_GT(client->linkUpTime, closed);
  server.stack.Close();
  close(listener);
}

}  // namespace
