// Device endpoints, segmented transfers and sessions: two whole stacks (link,
// network layer, transport, device, sessions) joined by a socketpair, on one
// injected clock; and a lone device fed hand-made messages where a peer's bytes
// must be exact.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../../OwnerTrust/OwnerTestKeys.h"
#include "../Client/AuthTestKeys.h"
#include "CertBuilder.h"
#include "KeyTestUtil.h"
#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_Authorize.h"
#include "StackPair.h"
#include "TestSupport.h"
#include "WAllocator.h"
#include "portability.h"
#include "wCom/Client/Auth_Client.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComLink.h"
#include "wCom/Communication/wComNetwork.h"
#include "wCom/Communication/wComSegment.h"
#include "wCom/Communication/wComSession.h"
#include "wCom/Communication/wComTransport.h"
#include "wCom/Encryption/ComKey.h"
#include "wCom/Encryption/ComPrivateKey.h"
#include "wCom/Encryption/Tyv_AESEncryption.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint64_t s_Now = 0;
uint64_t FakeMonotonic() { return s_Now; }

const char* kSessionType = "2e52ee94-b3e4-409e-9985-c25f4537de63";

Bytes RandomBytes(size_t n, unsigned seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1103515245u + 12345u;
    b[i] = (uint8_t)(seed >> 16);
  }
  return b;
}
Bytes Unread(const ComMessage* m) { return Bytes(m->body.read, m->body.read + m->body.unread); }
ComValue Str(const char* s) {
  ComValue v;
  ComValue_SetString(&v, s, false);
  return v;
}
ComValue U8(uint8_t x) {
  ComValue v;
  ComValue_SetUInt8(&v, x);
  return v;
}
using stacktest::Uuid;

// Log lines of the device and the segment code.
std::vector<std::string> g_Log;
void CaptureWrite(OLogSink*, const OLogRecord* r) {
  if (r->tag && strncmp(r->tag, "wCom", 4) == 0) g_Log.push_back(std::string(r->tag) + ": " + (r->text ? r->text : ""));
}
OLogSink g_Sink = {"capture", 0, CaptureWrite, nullptr, nullptr};

// What a message's callbacks saw.
struct Events {
  std::vector<std::string> list;
  Bytes response;
  uint32_t responseType = 0;
  uint32_t responseContent = 0;
  static int Callback(void* u, uint32_t event, ComMessage*, ComMessage* reply, uint64_t) {
    Events* e = static_cast<Events*>(u);
    e->list.push_back(ComMessage_Event_PRI[event]);
    if (reply && event == ComMessage_Event_RESPONSE) {
      e->response = Unread(reply);
      e->responseType = reply->type;
      e->responseContent = reply->content;
    }
    return 0;
  }
  bool Has(const char* name) const {
    for (const std::string& s : list)
      if (s == name) return true;
    return false;
  }
};

using stacktest::Stack;

// A session's owner: binary and JSON handlers that record and answer.
struct Owner {
  wComSession* session = nullptr;
  std::vector<Bytes> binary;
  std::vector<std::string> json;
  int jsonCode = 0;
  const char* jsonData = nullptr;  // reply data as JSON text, or none
  Bytes answer;                    // a binary Request is answered with these bytes
  static int Binary(void* u, ComMessage* m, uint64_t) {
    Owner* o = static_cast<Owner*>(u);
    o->binary.push_back(Unread(m));
    if (m->type == ComMessage_Type_Request && !o->answer.empty()) {
      ComMessage* r = nullptr;
      EXPECT_EQ(wComSession_CreateResponseMessage(o->session, -1, m, &r), 0);
      Buffer_AddBuffer(&r->body, o->answer.data(), (uint32_t)o->answer.size());
      EXPECT_EQ(wComSession_SendMessage(o->session, r, 3000, 0, nullptr, nullptr), 0);
    }
    return 1;
  }
  static int Json(void* u, ComMessage*, json_t* request, json_t** reply, uint64_t) {
    Owner* o = static_cast<Owner*>(u);
    char* text = json_dumps(request, JSON_COMPACT | JSON_SORT_KEYS);
    o->json.push_back(text);
    free(text);
    if (o->jsonData) *reply = json_loads(o->jsonData, 0, nullptr);
    return o->jsonCode;
  }
  void Attach(wComSession* s) {
    session = s;
    s->handlers.user = this;
    s->handlers.MessageReceived = Binary;
    s->handlers.JSONReceived = Json;
  }
};

class wComEndpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    s_Now = 0;
    g_Log.clear();
    PortabilityClockHooks hooks = {FakeMonotonic, nullptr, nullptr};
    Portability_SetClockHooks(&hooks);
    OLog_Initialize();
    OLog_AddSink(&g_Sink);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    fdA = fds[0];
    fdB = fds[1];
    a.Build(fdA, Uuid(0xA1), s_Now, 600000);
    b.Build(fdB, Uuid(0xB2), s_Now, 600000);
  }
  void TearDown() override {
    for (wComSession* s : sessions) wComSession_Dispose(s);
    a.Dispose();
    b.Dispose();
    close(fdA);
    close(fdB);
    OLog_Shutdown();
    Portability_SetClockHooks(nullptr);
    g_wComDevice_ConfigSource = nullptr;
  }
  void StepBoth(uint64_t now) {
    struct pollfd fds[2] = {{fdA, POLLIN, 0}, {fdB, POLLIN, 0}};
    poll(fds, 2, 1);
    s_Now = now;
    if (beforeStep) beforeStep(a);
    a.Step(now);
    if (beforeStep) beforeStep(b);
    b.Step(now);
  }
  // Steps of 10 ms until done() or the time limit.
  void RunUntil(uint64_t until, const std::function<bool()>& done) {
    for (uint64_t now = s_Now + 10; now <= until && !done(); now += 10) StepBoth(now);
  }
  wComSession* Session(Stack& s, const ComValue* function, const ComValue* channel, const ComValue* remote) {
    wComSession* session = nullptr;
    EXPECT_EQ(wComDevice_CreateSession(s.device, kSessionType, function, channel, remote, &session), 0);
    sessions.push_back(session);
    return session;
  }
  ComMessage* ServiceRequest(const char* method, const Bytes& body, Events* events) {
    ComMessage* m = nullptr;
    EXPECT_EQ(wComDevice_CreateMessage(a.device, ComMessage_Type_ServiceRequest, -1, &m), 0);
    m->dst = b.device->id;
    ComMessage_SetMethodString(m, method);
    Buffer_AddBuffer(&m->body, body.data(), (uint32_t)body.size());
    ComMessage_SetCallback(m, Events::Callback, events);
    EXPECT_EQ(wComDevice_SendMessage(a.device, m, 1000, 0), 0);
    return m;
  }
  // An UnAck from a to b's session of function and channel; events may be NULL.
  ComMessage* SendUnAck(const ComValue* function, const ComValue* channel, const Bytes& body, Events* events,
                        uint64_t timeout) {
    ComMessage* m = nullptr;
    EXPECT_EQ(wComDevice_CreateMessage(a.device, ComMessage_Type_UnAck, -1, &m), 0);
    m->dst = b.device->id;
    m->function = *function;
    m->channel = *channel;
    Buffer_AddBuffer(&m->body, body.data(), (uint32_t)body.size());
    if (events) ComMessage_SetCallback(m, Events::Callback, events);
    EXPECT_EQ(wComDevice_SendMessage(a.device, m, timeout, 0), 0);
    return m;
  }

  int fdA = -1, fdB = -1;
  Stack a, b;
  std::function<void(Stack&)> beforeStep;  // runs before each stack's step
  std::vector<wComSession*> sessions;
};

json_t* s_Config = nullptr;
json_t* ConfigSource() { return s_Config; }

// ---- "Discover" ----

TEST_F(wComEndpoint, DiscoverListsTheSessionsOpenToTheRequester) {
  ComValue core = Str("Core"), zero = U8(0), vd = Str("VirtualDevice"), other = Uuid(0x77);
  Session(b, &core, &zero, nullptr);           // no remote: listed
  Session(b, &core, &vd, &a.device->id);        // bound to the requester: listed
  Session(b, &core, &vd, &other);               // bound to another peer: left out
  Owner owner;
  owner.Attach(Session(b, &vd, nullptr, nullptr));  // listed; also sees what the device passes on
  struct Case {
    const char* config;
    uint8_t flag;
    bool answered;
    const char* name;
    const char* area;
  } cases[] = {
      {R"({"name": "TZQ05", "area": 4})", 1, true, "TZQ05", ""},  // a number is no area text
      {R"({"name": "Boiler room", "area": "north"})", 1, true, "Boiler room", "north"},
      {R"({"name": 3})", 1, true, "", ""},
      {R"({"name": "TZQ05"})", 0, false, "", ""},  // a silent device answers nothing
  };
  g_wComDevice_ConfigSource = ConfigSource;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    s_Config = json_loads(c.config, 0, nullptr);
    b.device->serviceAnswers = c.flag;
    Events events;
    ServiceRequest("Discover", {}, &events);
    RunUntil(s_Now + 1500, [&] { return events.Has("REMOVED"); });
    json_decref(s_Config);
    s_Config = nullptr;
    ASSERT_TRUE(events.Has("REMOVED"));
    EXPECT_EQ(events.Has("RESPONSE"), c.answered);
    if (!c.answered) {
      EXPECT_TRUE(events.Has("TIMEOUT"));
      continue;
    }
    EXPECT_EQ(events.responseType, (uint32_t)ComMessage_Type_ServiceResponse);
    Buffer body;
    Buffer_Set(&body, events.response.data(), (uint32_t)events.response.size());
    Buffer_ForwardWrite(&body, (uint32_t)events.response.size());
    uint8_t version = 0;
    ASSERT_EQ(Buffer_ReadUInt8(&body, &version), 0);
    EXPECT_EQ(version, 1);
    ASSERT_EQ(Buffer_ForwardRead(&body, 16), 0);
    char text[130];
    ASSERT_EQ(Buffer_ReadStringBuffer(&body, text, sizeof text), 0);
    EXPECT_STREQ(text, c.name);
    ASSERT_EQ(Buffer_ReadStringBuffer(&body, text, sizeof text), 0);
    EXPECT_STREQ(text, c.area);
    std::vector<std::string> listed;
    while (body.unread > 0) {
      uint8_t type[16];
      ASSERT_EQ(Buffer_ReadBuffer(&body, type, 16), 16u);
      char typeText[37];
      uuid_ToString(type, typeText);
      EXPECT_STREQ(typeText, kSessionType);
      ComValue f, ch;
      ASSERT_EQ(Buffer_ReadComValue(&body, &f), 0);
      ASSERT_EQ(Buffer_ReadComValue(&body, &ch), 0);
      std::string entry = ComValue_ToString(&f);
      entry += "/";
      entry += ComValue_ToString(&ch);
      listed.push_back(entry);
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"STRING(Core)/UI8(0)", "STRING(Core)/STRING(VirtualDevice)",
                                                 "STRING(VirtualDevice)/NONE()"}));
  }
  // Service messages never reach a session's owner, answered or not.
  EXPECT_TRUE(owner.binary.empty());
  EXPECT_TRUE(owner.json.empty());
}

// ---- "Sign" ----

class wComEndpointSign : public wComEndpoint {
 protected:
  keytest::KeyFolder keys;
  authtest::Table table;  // the key table over keys' system root
};

TEST_F(wComEndpointSign, SignAnswersAsTheKeyAndTheRequestAllow) {
  keytest::OpensslKey k1024 = keytest::MakeOpensslKey(keys.data(""), "fixture", 1024);
  keytest::Bytes master = keytest::ReadBytes(keytest::MasterPrivateDerPath());
  std::string id = ComValue_ToString_ex(&b.device->id);

  const std::string data = "bytes a peer wants signed";
  Bytes good = {1, (uint8_t)data.size()};
  good.insert(good.end(), data.begin(), data.end());
  Bytes shortBody = {1, 40, 'a', 'b'};
  Bytes version2 = good;
  version2[0] = 2;
  // The device's private-key file, as the key table loads it for every "Sign".
  struct Case {
    const char* name;
    const Bytes* key;
    Bytes body;
    int answer;  // -1: no answer
    bool keyHooks = true;  // false: nobody filled the session layer's key hooks
  } cases[] = {
      {"1024-bit device key signs", &k1024.privateBytes, good, 0},
      {"2048-bit device key refused", &master, good, -4},
      {"short body", &k1024.privateBytes, shortBody, -1},
      {"version 2", &k1024.privateBytes, version2, -1},
      {"no key hooks", &k1024.privateBytes, good, -1, false},
      {"no key", nullptr, good, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.key) {
      ASSERT_TRUE(authtest::WritePrivateKey(id.c_str(), *c.key));
    } else {
      Auth_Client_RemoveKey(id.c_str());
      ASSERT_FALSE(ovextest::FileExists(authtest::PrivatePath(id.c_str())));
    }
    Events events;
    wComSessionKeyHooks filled = g_wComSessionKeyHooks;
    if (!c.keyHooks) g_wComSessionKeyHooks = {};
    ServiceRequest("Sign", c.body, &events);
    RunUntil(s_Now + 1500, [&] { return events.Has("REMOVED"); });
    g_wComSessionKeyHooks = filled;
    ASSERT_TRUE(events.Has("REMOVED"));
    ASSERT_EQ(events.Has("RESPONSE"), c.answer != -1);
    if (c.answer == -1) continue;
    ASSERT_FALSE(events.response.empty());
    EXPECT_EQ((int8_t)events.response[0], c.answer);
    if (c.answer != 0) {
      EXPECT_EQ(events.response.size(), 1u);
      continue;
    }
    ASSERT_EQ(events.response.size(), 2u + 128u);
    EXPECT_EQ(events.response[1], 128);
    keytest::WriteBytes(keys.data("data"), keytest::ToBytes(data));
    keytest::WriteBytes(keys.data("sig"), Bytes(events.response.begin() + 2, events.response.end()));
    ASSERT_EQ(keytest::Openssl({"dgst", "-sha256", "-binary", "-out", keys.data("digest"), keys.data("data")}), 0);
    std::string out;
    EXPECT_EQ(keytest::Openssl({"pkeyutl", "-verify", "-pubin", "-inkey", k1024.publicDer, "-keyform", "DER", "-in",
                                keys.data("digest"), "-sigfile", keys.data("sig")},
                               &out),
              0)
        << out;
  }
}

// ---- sessions ----

TEST_F(wComEndpoint, JsonRequestsAreAnsweredWithCodeAndData) {
  ComValue core = Str("Core"), zero = U8(0);
  Owner owner;
  owner.Attach(Session(b, &core, &zero, nullptr));
  wComSession* client = Session(a, &core, &zero, &b.device->id);
  struct Case {
    int code;
    const char* data;
    const char* answer;  // nullptr: none
  } cases[] = {
      {0, R"({"value": 21.5})", R"({"code":0,"data":{"value":21.5}})"},
      {-403, nullptr, R"({"code":-403})"},
      {0, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    owner.jsonCode = c.code;
    owner.jsonData = c.data;
    json_t* request = json_loads(R"({"cmd": "read", "id": "p1"})", 0, nullptr);
    ComMessage* m = nullptr;
    ASSERT_EQ(wComSession_CreateJSONMessage(client, nullptr, ComMessage_Type_Request, "point", request, &m), 0);
    json_decref(request);
    Events events;
    ASSERT_EQ(wComSession_SendMessage(client, m, 1000, 0, Events::Callback, &events), 0);
    RunUntil(s_Now + 1500, [&] { return events.Has("REMOVED"); });
    ASSERT_TRUE(events.Has("REMOVED"));
    ASSERT_EQ(owner.json.back(), R"({"cmd":"read","id":"p1"})");
    if (!c.answer) {
      EXPECT_FALSE(events.Has("RESPONSE"));
      continue;
    }
    ASSERT_TRUE(events.Has("RESPONSE"));
    ComMessage answer;
    ComMessage_Initialize(&answer, ComMessage_Type_Response, -1);
    EXPECT_EQ(events.responseContent, (uint32_t)ComMessage_Content_JSON);
    answer.content = ComMessage_Content_JSON;
    Buffer_AddBuffer(&answer.body, events.response.data(), (uint32_t)events.response.size());
    json_t* got = ComMessage_ReadJSON(&answer);
    ASSERT_NE(got, nullptr);
    char* text = json_dumps(got, JSON_COMPACT | JSON_SORT_KEYS);
    EXPECT_STREQ(text, c.answer);
    free(text);
    json_decref(got);
    ComMessage_Dispose(&answer);
  }
}

TEST_F(wComEndpoint, SpawnedSessionsTakeTheirChannelUntilUnspawned) {
  ComValue core = Str("Core"), zero = U8(0), vd = Str("VirtualDevice"), other = Uuid(0x33);
  Owner parent, child, bound;
  wComSession* p = Session(b, &core, &zero, nullptr);
  parent.Attach(p);
  wComSession* spawned = nullptr;
  ASSERT_EQ(wComSession_Spawn(p, nullptr, nullptr, &vd, nullptr, &spawned), 0);
  child.Attach(spawned);
  EXPECT_EQ(wComSession_Spawn(p, nullptr, nullptr, nullptr, nullptr, &spawned), -3);
  EXPECT_EQ(child.session->parent, p);
  EXPECT_STREQ(child.session->type.text, kSessionType);
  // A session bound to another peer takes nothing from A, and nothing else gets it.
  bound.Attach(Session(b, &core, &other, &other));

  auto send = [&](const ComValue* channel, const char* text) {
    SendUnAck(&core, channel, Bytes(text, text + strlen(text) + 1), nullptr, 1000);  // with its NUL
    RunUntil(s_Now + 300, [] { return false; });
  };
  send(&vd, "to the child");
  send(&zero, "to the parent");
  send(&other, "to the bound one");
  ASSERT_EQ(child.binary.size(), 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(child.binary[0].data()), "to the child");
  ASSERT_EQ(parent.binary.size(), 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(parent.binary[0].data()), "to the parent");
  EXPECT_TRUE(bound.binary.empty());

  size_t listed = b.device->sessions.count;
  wComSession_Unspawn(p, child.session);
  EXPECT_EQ(b.device->sessions.count, listed - 1);
  EXPECT_EQ(p->spawned.count, 0);
  send(&vd, "after the unspawn");
  EXPECT_EQ(parent.binary.size(), 1u);  // nobody has that channel now
}

TEST_F(wComEndpoint, KeepAlivesComeEverySecondThenEveryTenSeconds) {
  std::vector<uint64_t> seen;
  b.filter = [&](ComMessage* m) {
    if (m->type == ComMessage_Type_Service && m->method.type == ComValue_Type_STRING &&
        strcmp(reinterpret_cast<const char*>(m->method.value), "CF") == 0)
      seen.push_back(s_Now);
    return true;
  };
  ComValue core = Str("Core"), zero = U8(0);
  s_Now = 1000;
  Session(a, &core, &zero, &b.device->id);
  RunUntil(32000, [] { return false; });
  ASSERT_GE(seen.size(), 12u);
  // One keep-alive about every 1000 ms while the session is younger than 10 s,
  // then every 10000 ms; the wire adds at most a few 10 ms steps.
  EXPECT_LE(seen[0], 1000u + 50u);
  size_t young = 0;
  for (size_t i = 1; i < seen.size(); i++) {
    uint64_t gap = seen[i] - seen[i - 1];
    if (seen[i - 1] - seen[0] < 9000) {
      EXPECT_NEAR((double)gap, 1000.0, 50.0) << i;
      young++;
    } else if (seen[i - 1] - seen[0] >= 10000) {
      EXPECT_NEAR((double)gap, 10000.0, 50.0) << i;
    }
  }
  EXPECT_GE(young, 8u);
  EXPECT_EQ(seen.size(), 13u);  // 1..11 s, then 21 and 31 s
}

// ---- segmented transfers ----

// The channel may be any value: a BUFFER channel's count byte is part of every
// chunk's header too.
TEST_F(wComEndpoint, LargeBodiesTravelSegmentedBothWaysAndAnswerTheWaitingRequest) {
  ComValue bufferChannel;
  const uint8_t channelBytes[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  ComValue_SetBuffer(&bufferChannel, channelBytes, sizeof channelBytes);
  struct Case {
    const char* name;
    ComValue channel;
  } cases[] = {{"UI8 channel", U8(0)}, {"BUFFER channel", bufferChannel}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComValue core = Str(c.name);
    Owner server;
    server.Attach(Session(b, &core, &c.channel, nullptr));
    server.answer = RandomBytes(20 * 1024, 2);
    wComSession* client = Session(a, &core, &c.channel, &b.device->id);
    Bytes sent = RandomBytes(20 * 1024, 1);
    ComMessage* m = nullptr;
    ASSERT_EQ(wComSession_CreateMessage(client, nullptr, ComMessage_Type_Request, "blob", -1, &m), 0);
    Buffer_AddBuffer(&m->body, sent.data(), (uint32_t)sent.size());
    Events events;
    ASSERT_EQ(wComSession_SendMessage(client, m, 10000, 0, Events::Callback, &events), 0);
    RunUntil(s_Now + 30000, [&] { return events.Has("REMOVED"); });
    ASSERT_EQ(server.binary.size(), 1u);
    EXPECT_TRUE(server.binary[0] == sent);
    ASSERT_TRUE(events.Has("RESPONSE"));
    EXPECT_EQ(events.responseType, (uint32_t)ComMessage_Type_Response);
    EXPECT_TRUE(events.response == server.answer);
    EXPECT_EQ(events.list.front(), "SEGMENTED");
    EXPECT_TRUE(events.Has("SEGMENTEDRESPONSE"));  // the answer's pieces kept the request alive
    EXPECT_TRUE(events.Has("CONFIRMED"));
    EXPECT_FALSE(events.Has("ERROR"));
    EXPECT_FALSE(events.Has("TIMEOUT"));
    // Every transfer is over and freed on both sides.
    RunUntil(s_Now + 200, [] { return false; });
    EXPECT_EQ(a.device->senders.count + a.device->receivers.count, 0);
    EXPECT_EQ(b.device->senders.count + b.device->receivers.count, 0);
  }
}

TEST_F(wComEndpoint, ALargeUnAckArrivesAsAnAckAndIsConfirmed) {
  ComValue core = Str("Core"), zero = U8(0);
  Owner server;
  server.Attach(Session(b, &core, &zero, nullptr));
  std::vector<uint32_t> types;
  b.filter = [&](ComMessage* m) {
    types.push_back(m->type);
    return true;
  };
  Bytes sent = RandomBytes(600, 3);
  Events events;
  ComMessage* m = SendUnAck(&core, &zero, sent, &events, 2000);
  EXPECT_EQ(m->type, (uint32_t)ComMessage_Type_Ack);
  RunUntil(5000, [&] { return events.Has("REMOVED"); });
  ASSERT_EQ(server.binary.size(), 1u);
  EXPECT_TRUE(server.binary[0] == sent);
  for (uint32_t t : types) {
    EXPECT_NE(t, (uint32_t)ComMessage_Type_Ack);  // 600 bytes never go whole
    EXPECT_NE(t, (uint32_t)ComMessage_Type_UnAck);
  }
  size_t chunks = 0;
  for (const std::string& e : events.list) chunks += e == "TRANSFERING";
  EXPECT_EQ(chunks, 3u);  // two chunks and the confirmation
  EXPECT_TRUE(events.Has("CONFIRMED"));
  EXPECT_FALSE(events.Has("TIMEOUT"));  // its ConfirmAck came during the transfer: nothing left to wait for
}

TEST_F(wComEndpoint, ADroppedChunkIsSentAgainOrTheTransferTimesOut) {
  struct Case {
    const char* name;
    int drops;  // chunks the filter drops; -1 every one
    bool delivered;
  } cases[] = {{"one chunk lost", 1, true}, {"every chunk lost", -1, false}};
  ComValue core = Str("Core"), zero = U8(0);
  Owner server;
  server.Attach(Session(b, &core, &zero, nullptr));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.binary.clear();
    int drops = c.drops;
    b.filter = [&](ComMessage* m) {
      bool chunk = m->type == ComMessage_Type_SegmentRequest && m->segment.address != 0 && m->segment.size == 0;
      if (!chunk || drops == 0) return true;
      if (drops > 0) drops--;
      return false;
    };
    Bytes sent = RandomBytes(3000, 4);
    Events events;
    SendUnAck(&core, &zero, sent, &events, 1000);
    RunUntil(s_Now + 20000, [&] { return events.Has("REMOVED"); });
    ASSERT_TRUE(events.Has("REMOVED"));
    EXPECT_EQ(server.binary.size(), c.delivered ? 1u : 0u);
    if (c.delivered) {
      EXPECT_TRUE(server.binary[0] == sent);
    }
    EXPECT_EQ(events.Has("CONFIRMED"), c.delivered);
    EXPECT_EQ(events.Has("TIMEOUT"), !c.delivered);
    RunUntil(s_Now + 6000, [&] { return b.device->receivers.count == 0 && a.device->senders.count == 0; });
    EXPECT_EQ(b.device->receivers.count, 0);
    EXPECT_EQ(a.device->senders.count, 0);
  }
}

TEST_F(wComEndpoint, ASegmentedResponseThatAnswersNothingIsRefused) {
  // B sends A a segmented Response for which A waits for no Request: code 6,
  // then the sender asks again every second until its deadline.
  std::vector<std::pair<uint64_t, int>> refusals;
  b.filter = [&](ComMessage* m) {
    if (m->type == ComMessage_Type_SegmentResponse && m->body.unread >= 1)
      refusals.push_back({s_Now, m->body.read[0]});
    return true;
  };
  ComMessage* m = nullptr;
  ASSERT_EQ(wComDevice_CreateMessage(b.device, ComMessage_Type_Response, -1, &m), 0);
  m->dst = a.device->id;
  Bytes body = RandomBytes(2000, 5);
  Buffer_AddBuffer(&m->body, body.data(), (uint32_t)body.size());
  Events events;
  ComMessage_SetCallback(m, Events::Callback, &events);
  ASSERT_EQ(wComDevice_SendMessage(b.device, m, 1000, 0), 0);
  RunUntil(10000, [&] { return events.Has("REMOVED"); });
  EXPECT_TRUE(events.Has("TIMEOUT"));
  ASSERT_GE(refusals.size(), 3u);
  for (const auto& r : refusals) EXPECT_EQ(r.second, 6);
  EXPECT_NEAR((double)(refusals[1].first - refusals[0].first), 1000.0, 60.0);
}

// ---- session encryption ----

// "Encrypt" from one stack to the other: an encrypted child on both sides with
// the same key; a JSON request and its answer travel AES-encrypted.
TEST_F(wComEndpoint, EncryptMakesAChildThatCarriesJsonBothWays) {
  // b's key files in the test's system root, found through the key table.
  keytest::KeyFolder folder;
  authtest::Table table;
  keytest::OpensslKey k = keytest::MakeOpensslKey(folder.data(""), "b", 1024);
  uuid bId;
  ComValue_ToUUID(&b.device->id, &bId);
  ASSERT_TRUE(authtest::WriteDeviceKey(bId, k));

  ComValue core = Str("Core");
  Owner owner;
  owner.Attach(Session(b, &core, nullptr, nullptr));
  owner.jsonData = R"({"v":1})";
  wComSession* client = Session(a, &core, nullptr, &b.device->id);
  ASSERT_EQ(wComSession_Encrypt(client), 0);
  EXPECT_EQ(wComSession_Encrypt(client), 1);
  RunUntil(s_Now + 3000, [&] { return client->encryption == wComSession_Encryption_Negotiated; });
  ASSERT_EQ(client->encryption, wComSession_Encryption_Negotiated);
  ASSERT_EQ(owner.session->encryptedChildren.count, 1);
  wComSession* granted = static_cast<wComSession*>(owner.session->encryptedChildren.first->item);
  ASSERT_NE(client->negotiatedChild, nullptr);
  EXPECT_EQ(memcmp(granted->aesKey.key, client->negotiatedChild->aesKey.key, 32), 0);
  EXPECT_EQ(ComValue_Compare(&granted->function, &client->negotiatedChild->function), 0);

  int sealedRequests = 0, sealedAnswers = 0;
  b.filter = [&](ComMessage* m) {
    if (m->type == ComMessage_Type_Request && m->cryptography.AES_Encrypted) sealedRequests++;
    return true;
  };
  a.filter = [&](ComMessage* m) {
    if (m->type == ComMessage_Type_Response && m->cryptography.AES_Encrypted) sealedAnswers++;
    return true;
  };
  json_t* request = json_loads(R"({"cmd":"read"})", 0, nullptr);
  ComMessage* m = nullptr;
  ASSERT_EQ(wComSession_CreateJSONMessage(client, nullptr, ComMessage_Type_Request, "point", request, &m), 0);
  json_decref(request);
  Events events;
  ASSERT_EQ(wComSession_SendMessage(client, m, 1000, 0, Events::Callback, &events), 0);
  RunUntil(s_Now + 1500, [&] { return events.Has("REMOVED"); });
  ASSERT_FALSE(owner.json.empty());
  EXPECT_EQ(owner.json.back(), R"({"cmd":"read"})");
  ASSERT_TRUE(events.Has("RESPONSE"));
  EXPECT_FALSE(events.Has("DECRYPTION_ERROR"));
  EXPECT_EQ(sealedRequests, 1);
  EXPECT_EQ(sealedAnswers, 1);
  ComMessage answer;
  ComMessage_Initialize(&answer, ComMessage_Type_Response, -1);
  answer.content = ComMessage_Content_JSON;
  Buffer_AddBuffer(&answer.body, events.response.data(), (uint32_t)events.response.size());
  json_t* got = ComMessage_ReadJSON(&answer);
  ASSERT_NE(got, nullptr);
  char* text = json_dumps(got, JSON_COMPACT | JSON_SORT_KEYS);
  EXPECT_STREQ(text, R"({"code":0,"data":{"v":1}})");
  free(text);
  json_decref(got);
  ComMessage_Dispose(&answer);
  a.filter = nullptr;
  b.filter = nullptr;
}

// ---- signed requests ----

// What the answering session saw of a signed request: the body after the
// signature, the validated flag and the signer the gates would use.
struct SignedSeen {
  int calls = 0;
  std::string body;
  bool validated = false;
  uuid signer{};
  static int Record(void* u, ComMessage* m, uint64_t) {
    SignedSeen* s = static_cast<SignedSeen*>(u);
    s->calls++;
    const uint8_t* p = Buffer_GetReadPtr(&m->body);
    s->body.assign(p ? (const char*)p : "", p ? m->body.unread : 0);
    s->validated = m->cryptography.RSA_Validated;
    OwnerTrust_SignerFromMessage(m, &s->signer);
    return 1;
  }
};

class wComEndpointSigned : public wComEndpoint {
 protected:
  void SetUp() override {
    wComEndpoint::SetUp();
    ASSERT_EQ(OwnerTrust_Initialize(), 0);
  }
  void TearDown() override {
    wComEndpoint::TearDown();
    OwnerTrust_Dispose();
  }
  keytest::KeyFolder folder;  // its own system root, with an empty owner record
  authtest::Table table;      // the key table over that root
};

// One stack signs requests with a private key under an id; the other names the
// signer only when the signature holds against the key it trusts for that id:
// an owner's pinned key, or the key table's certificate for anyone else.
TEST_F(wComEndpointSigned, ASignedRequestNamesItsSignerOnlyWhenTheTrustedKeyVerifiesIt) {
  uuid ownerId = ownertest::OwnerId(1), stranger = ownertest::OwnerId(61), other = ownertest::OwnerId(60);
  ownertest::Cert owner = ownertest::OwnerCert(1, 0, false);
  ASSERT_EQ(OwnerTrust_SetPendingOwner(owner.get()), 0);
  authtest::WriteCert(other.text, ownertest::OwnerRecord(60, 1, false));

  ComValue core = Str("Core");
  SignedSeen seen;
  wComSession* server = Session(b, &core, nullptr, nullptr);
  server->handlers.user = &seen;
  server->handlers.MessageReceived = SignedSeen::Record;
  wComSession* client = Session(a, &core, nullptr, &b.device->id);

  enum Setup { None, NoPin, ForgedSigner };
  struct Row {
    const char* what;
    const uuid* id;
    int key;
    Setup setup;
    bool validated;
  } rows[] = {
      {"owner with its pinned key", &ownerId, 0, None, true},
      {"owner signing with another key", &ownerId, 1, None, false},
      {"key-table signer", &other, 1, None, true},
      {"owner without a pin, with a certificate file and a key-table entry", &ownerId, 0, NoPin, false},
      // A signer id arriving on the message without RSA_Validated names nobody.
      {"signer id without a validated signature", &stranger, 2, ForgedSigner, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.setup == NoPin) {
      // The certificate file makes the owner's key-table entry hold its key.
      keytest::WriteBytes(folder.certs(std::string(ownerId.text) + ".public"), ownertest::OwnerRecord(1, 0, false));
      Auth_ClientKey* entry = nullptr;
      ASSERT_EQ(Auth_Client_AddKey(ownerId.text, 0, &entry), 0);
      ASSERT_NE(entry->cert->key, nullptr);
      g_OwnerTrust.owners[0].key[8] ^= 0xFF;  // the stored key no longer parses: no pin
      OwnerTrust_Authorize_InvalidatePin();
    }
    b.filter = [&](ComMessage* m) {
      if (r.setup == ForgedSigner && m->type == ComMessage_Type_UnAck) memcpy(m->signer, ownerId.bytes, 16);
      return true;
    };
    ComPrivateKey pk{};
    ComPrivateKey_Initialize(&pk, nullptr, 1);
    pk.id = *r.id;
    pk.keyType = 2;
    pk.keySize = 1;
    const Bytes& der = ownertest::Key(r.key).privateBytes;
    pk.keyLength = (uint16_t)der.size();
    memcpy(pk.key, der.data(), der.size());
    ComMessage* m = nullptr;
    ASSERT_EQ(wComSession_CreateMessage(client, nullptr, ComMessage_Type_UnAck, "point", -1, &m), 0);
    Buffer_AddBuffer(&m->body, "signed payload", 14);
    seen = SignedSeen();
    ASSERT_EQ(wComSession_SendSignedMessage(client, &pk, m, 1000, 0, nullptr, nullptr), 0);
    RunUntil(s_Now + 1000, [&] { return seen.calls > 0; });
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.body, "signed payload");
    EXPECT_EQ(seen.validated, r.validated);
    uuid expected{};
    if (r.validated) expected = *r.id;
    EXPECT_EQ(memcmp(seen.signer.bytes, expected.bytes, 16), 0);
    ComPrivateKey_Dispose(&pk);
    if (r.setup == NoPin) {
      int refused = 0;
      for (const std::string& l : g_Log)
        refused += l.find("has no pinned key — refusing to resolve the owner identity from certs/") != std::string::npos;
      EXPECT_EQ(refused, 1);
      g_OwnerTrust.owners[0].key[8] ^= 0xFF;
      OwnerTrust_Authorize_InvalidatePin();
      Auth_Client_RemoveKey(ownerId.text);
    }
  }
  b.filter = nullptr;
}

// The events a session raised, in order.
struct SessionEvents {
  std::vector<int> list;
  static int Record(EventHooks*, int event, EventHook* record, void*) {
    static_cast<SessionEvents*>(record->context)->list.push_back(event);
    return 0;
  }
  bool Has(int event) const {
    for (int e : list)
      if (e == event) return true;
    return false;
  }
};

// Two stacks where the answering one (b) has a device key and certificate, so
// that "Encrypt" can make an encrypted child between them.
class wComEndpointEncrypted : public wComEndpoint {
 protected:
  void SetUp() override {
    wComEndpoint::SetUp();
    ComValue_ToUUID(&b.device->id, &bId);
    ASSERT_TRUE(authtest::WriteDeviceKey(bId, ownertest::Key(2)));
  }
  void TearDown() override {
    a.filter = nullptr;  // a failed test leaves filters that see its locals
    b.filter = nullptr;
    beforeStep = nullptr;
    wComEndpoint::TearDown();
  }
  // Runs "Encrypt" from client to b; the child b granted under server.
  wComSession* Negotiate(wComSession* client, wComSession* server) {
    EXPECT_EQ(wComSession_Encrypt(client), 0);
    RunUntil(s_Now + 3000, [&] { return client->encryption == wComSession_Encryption_Negotiated; });
    EXPECT_EQ(client->encryption, wComSession_Encryption_Negotiated);
    EXPECT_EQ(server->encryptedChildren.count, 1);
    if (server->encryptedChildren.count != 1) return nullptr;
    return static_cast<wComSession*>(server->encryptedChildren.first->item);
  }
  ComMessage* Request(wComSession* client, const char* body, Events* events) {
    ComMessage* m = nullptr;
    EXPECT_EQ(wComSession_CreateMessage(client, nullptr, ComMessage_Type_Request, "point", -1, &m), 0);
    Buffer_AddBuffer(&m->body, body, (uint32_t)strlen(body));
    EXPECT_EQ(wComSession_SendMessage(client, m, 1000, 0, Events::Callback, events), 0);
    return m;
  }
  int Lines(const char* part) {
    int n = 0;
    for (auto& l : g_Log) n += l.find(part) != std::string::npos;
    return n;
  }

  keytest::KeyFolder folder;  // b's key files in a system root of the test's own
  authtest::Table table;
  uuid bId{};
  // Hooked on sessions that raise events until the fixture disposes them.
  SessionEvents events, serverEvents;
};

// The answering side's handler keeps the reply to send later.
struct HeldReply {
  wComSession* session = nullptr;
  ComMessage* reply = nullptr;
  static int Hold(void* u, ComMessage* m, uint64_t) {
    HeldReply* h = static_cast<HeldReply*>(u);
    if (m->type == ComMessage_Type_Request) {
      EXPECT_EQ(wComSession_CreateResponseMessage(h->session, -1, m, &h->reply), 0);
    }
    return 1;
  }
  void Attach(wComSession* s) {
    session = s;
    s->handlers.user = this;
    s->handlers.MessageReceived = Hold;
  }
};

// The answer to an encrypted request leaves through the encrypted child; once
// that child is gone it is refused (-8), never sent in plaintext.
TEST_F(wComEndpointEncrypted, AReplyToAnEncryptedRequestIsRefusedWithoutItsEncryptedChild) {
  ComValue core = Str("Core");
  HeldReply held;
  wComSession* server = Session(b, &core, nullptr, nullptr);
  held.Attach(server);
  wComSession* client = Session(a, &core, nullptr, &b.device->id);
  wComSession* granted = Negotiate(client, server);
  ASSERT_NE(granted, nullptr);
  int plainAnswers = 0;
  a.filter = [&](ComMessage* m) {
    if (m->type == ComMessage_Type_Response && !m->cryptography.AES_Encrypted) plainAnswers++;
    return true;
  };

  Events first;
  Request(client, "read", &first);
  RunUntil(s_Now + 1000, [&] { return held.reply != nullptr; });
  ASSERT_NE(held.reply, nullptr);
  EXPECT_TRUE(held.reply->cryptography.AES_Required);
  Buffer_AddBuffer(&held.reply->body, "value", 5);
  EXPECT_EQ(wComSession_SendMessage(server, held.reply, 1000, 0, nullptr, nullptr), 0);
  RunUntil(s_Now + 1500, [&] { return first.Has("REMOVED"); });
  EXPECT_TRUE(first.Has("RESPONSE"));
  EXPECT_EQ(first.response, keytest::ToBytes("value"));

  held.reply = nullptr;
  Events second;
  Request(client, "read", &second);
  RunUntil(s_Now + 1000, [&] { return held.reply != nullptr; });
  ASSERT_NE(held.reply, nullptr);
  // The answer names the child's function, which no live child holds any more.
  std::string function = ComValue_ToString(&held.reply->function);
  EXPECT_EQ(function, ComValue_ToString(&granted->function));
  wComDevice_DestroySession(b.device, granted);
  EXPECT_EQ(server->encryptedChildren.count, 0);
  g_Log.clear();
  Buffer_AddBuffer(&held.reply->body, "value", 5);
  EXPECT_EQ(wComSession_SendMessage(server, held.reply, 1000, 0, nullptr, nullptr), -8);
  EXPECT_EQ(Lines(("Refusing a plaintext reply to an encrypted request: no live encrypted session for function " +
                   function)
                      .c_str()),
            1);
  EXPECT_EQ(Lines((std::string("  dst ") + ComValue_ToString(&a.device->id)).c_str()), 1);
  wComSession_DestroyMessage(server, held.reply);
  RunUntil(s_Now + 1500, [&] { return second.Has("REMOVED"); });
  EXPECT_FALSE(second.Has("RESPONSE"));
  EXPECT_EQ(plainAnswers, 0);
  a.filter = nullptr;
}

// The answer to a request sent on an encrypted child that arrives in plaintext,
// or flagged encrypted but not sealed with the child's key, reaches the
// requester as DECRYPTION_ERROR and never as its answer.
TEST_F(wComEndpointEncrypted, AnAnswerTheChildCannotOpenIsADecryptionError) {
  struct Case {
    const char* what;
    bool flaggedEncrypted;
  } cases[] = {
      {"plaintext answer", false},
      {"answer flagged encrypted with a foreign body", true},
  };
  ComValue core = Str("Core");
  HeldReply held;
  wComSession* server = Session(b, &core, nullptr, nullptr);
  held.Attach(server);
  wComSession* client = Session(a, &core, nullptr, &b.device->id);
  wComSession* child = Negotiate(client, server);
  ASSERT_NE(child, nullptr);
  // Without a MAC a foreign body opens under the child's key about once in 256
  // tries (its last block happens to end in valid padding); take one that does not.
  Bytes foreign;
  for (unsigned seed = 7;; ++seed) {
    foreign = RandomBytes(32, seed);
    Tyv_AESKey key = child->aesKey;
    memcpy(key.iv, foreign.data(), sizeof(key.iv));
    uint8_t plain[32];
    size_t plainSize = sizeof(plain);
    if (Tyv_AESEncryption_QuickDecrypt(&key, foreign.data() + 16, 16, plain, &plainSize) != 0) break;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    held.reply = nullptr;
    Events events;
    Request(client, "read", &events);
    RunUntil(s_Now + 1000, [&] { return held.reply != nullptr; });
    ASSERT_NE(held.reply, nullptr);
    // A peer that answers past its encrypted child, straight from the device.
    held.reply->cryptography.AES_Required = 0;
    held.reply->cryptography.AES_Encrypted = c.flaggedEncrypted;
    Bytes body = c.flaggedEncrypted ? foreign : keytest::ToBytes("value");
    Buffer_AddBuffer(&held.reply->body, body.data(), (uint32_t)body.size());
    ASSERT_EQ(wComDevice_SendMessage(b.device, held.reply, 1000, 0), 0);
    RunUntil(s_Now + 1500, [&] { return events.Has("REMOVED"); });
    EXPECT_TRUE(events.Has("DECRYPTION_ERROR"));
    EXPECT_FALSE(events.Has("RESPONSE"));
  }
}

bool IsEncrypt(const ComMessage* m) {
  return m->method.type == ComValue_Type_STRING && strcmp((const char*)m->method.value, "Encrypt") == 0;
}
bool IsRelease(const ComMessage* m) {
  return m->method.type == ComValue_Type_STRING && strcmp((const char*)m->method.value, "EncryptRelease") == 0;
}
int RefuseChild(EventHooks*, int event, EventHook*, void*) { return event == wComSessionEvent_ChildRequested ? -5 : 0; }

// The requesting side of "Encrypt" when no child comes of it: an exchange that
// times out or is refused is tried again (event 3); a declined one (event 5)
// leaves the session plain and is not repeated.
TEST_F(wComEndpointEncrypted, AnExchangeWithoutAChildFailsAndIsRetriedOrIsDeclined) {
  enum Peer { Silent, HookRefuses, Declines };
  struct Case {
    const char* what;
    Peer peer;
    int event;
    uint32_t state;   // the session's state after the answer or its absence
    const char* log;  // an ERR line of the failure, or none
  } cases[] = {
      {"no answer", Silent, wComSessionEvent_KeyExchangeFailed, wComSession_Encryption_Wanted, ": Timeout"},
      {"refused by the granter's hook", HookRefuses, wComSessionEvent_KeyExchangeFailed,
       wComSession_Encryption_Wanted, "Remote returned errorcode: -4"},
      {"declined", Declines, wComSessionEvent_KeyExchangeDeclined, wComSession_Encryption_Plain, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ComValue core = Str(c.what);  // a pair of sessions of its own
    wComSession* server = Session(b, &core, nullptr, nullptr);
    EventHook* refuse = c.peer == HookRefuses ? EventHooks_Hook(&server->hooks, nullptr, RefuseChild) : nullptr;
    wComSession* client = Session(a, &core, nullptr, &b.device->id);
    events = SessionEvents();
    EventHook* recorder = EventHooks_Hook(&client->hooks, &events, SessionEvents::Record);
    int requests = 0;
    b.filter = [&](ComMessage* m) {
      if (!IsEncrypt(m) || m->type != ComMessage_Type_ServiceRequest) return true;
      requests++;
      return c.peer != Silent;
    };
    a.filter = [&](ComMessage* m) {
      if (c.peer == Declines && IsEncrypt(m) && m->type == ComMessage_Type_ServiceResponse) {
        Buffer_Reset(&m->body);
        Buffer_AddUInt8(&m->body, 1);
      }
      return true;
    };
    g_Log.clear();
    ASSERT_EQ(wComSession_Encrypt(client), 0);
    RunUntil(s_Now + 30000, [&] { return events.Has(c.event); });
    ASSERT_TRUE(events.Has(c.event));
    EXPECT_EQ(client->encryption, c.state);
    EXPECT_EQ(client->negotiatedChild, nullptr);
    if (c.peer != Declines) {  // the decline is made on the way back, after the granter made its child
      EXPECT_EQ(server->encryptedChildren.count, 0);
    }
    EXPECT_FALSE(events.Has(wComSessionEvent_Encrypted));
    if (c.log) {
      bool logged = false;
      for (const std::string& l : g_Log) logged |= l.find(c.log) != std::string::npos;
      EXPECT_TRUE(logged);
    }
    // A failed exchange is sent again; a declined one is not.
    int before = requests;
    RunUntil(s_Now + 10000, [&] { return requests > before; });
    EXPECT_EQ(requests > before, c.peer != Declines);
    b.filter = nullptr;
    a.filter = nullptr;
    if (refuse) EventHooks_Unhook(&server->hooks, refuse);
    EventHooks_Unhook(&client->hooks, recorder);
  }
}

// Without the remote's public key the exchange waits for it (5 s between
// looks) and sends nothing; once the key is there the child is made.
TEST_F(wComEndpointEncrypted, AnExchangeWaitsForTheRemoteKey) {
  ComValue core = Str("Core");
  wComSession* server = Session(b, &core, nullptr, nullptr);
  wComSession* client = Session(a, &core, nullptr, &b.device->id);
  int requests = 0;
  b.filter = [&](ComMessage* m) {
    if (IsEncrypt(m) && m->type == ComMessage_Type_ServiceRequest) requests++;
    return true;
  };
  Bytes record = keytest::ReadBytes(authtest::CertPath(bId.text));
  ASSERT_EQ(remove(authtest::CertPath(bId.text).c_str()), 0);  // the entry exists, its key not yet
  ASSERT_EQ(wComSession_Encrypt(client), 0);
  RunUntil(s_Now + 12000, [] { return false; });
  EXPECT_EQ(requests, 0);
  EXPECT_EQ(client->encryption, wComSession_Encryption_Wanted);
  Auth_ClientKey* entry = nullptr;
  ASSERT_EQ(Auth_Client_GetKey(bId.text, &entry), 0);
  EXPECT_EQ(entry->cert->key, nullptr);
  authtest::WriteCert(bId.text, record);
  uint64_t arrived = s_Now;
  RunUntil(s_Now + 6000, [&] { return client->encryption == wComSession_Encryption_Negotiated; });
  EXPECT_EQ(client->encryption, wComSession_Encryption_Negotiated);
  EXPECT_GT(requests, 0);
  EXPECT_LE(s_Now - arrived, 5000u + 1000u);  // at the next look
  EXPECT_EQ(server->encryptedChildren.count, 1);
  b.filter = nullptr;
}

// A negotiated child that carries nothing expires: it is released at the
// granter (event 4 here, the child ended there) and a new one is negotiated
// with a new key.
TEST_F(wComEndpointEncrypted, AnExpiredChildIsReleasedAndRenegotiated) {
  ComValue core = Str("Core");
  wComSession* server = Session(b, &core, nullptr, nullptr);
  EventHooks_Hook(&server->hooks, &serverEvents, SessionEvents::Record);
  wComSession* client = Session(a, &core, nullptr, &b.device->id);
  EventHooks_Hook(&client->hooks, &events, SessionEvents::Record);
  wComSession* granted = Negotiate(client, server);
  ASSERT_NE(granted, nullptr);
  uint8_t firstKey[32];
  memcpy(firstKey, client->negotiatedChild->aesKey.key, 32);
  std::string firstFunction = ComValue_ToString(&client->negotiatedChild->function);
  // The child's keep-alives are lost both ways, so it carries nothing.
  ComValue childFunction = client->negotiatedChild->function;
  int releases = 0;
  b.filter = [&](ComMessage* m) {
    if (IsRelease(m)) releases++;
    return ComValue_Compare(&m->function, &childFunction) != 0;
  };
  a.filter = [&](ComMessage* m) { return ComValue_Compare(&m->function, &childFunction) != 0; };
  RunUntil(s_Now + 30000, [&] { return events.Has(wComSessionEvent_ChildExpired); });
  ASSERT_TRUE(events.Has(wComSessionEvent_ChildExpired));
  RunUntil(s_Now + 5000, [&] { return client->encryption == wComSession_Encryption_Negotiated; });
  ASSERT_EQ(client->encryption, wComSession_Encryption_Negotiated);
  ASSERT_NE(client->negotiatedChild, nullptr);
  EXPECT_GT(releases, 0);
  EXPECT_TRUE(serverEvents.Has(wComSessionEvent_ChildEnded));
  EXPECT_NE(memcmp(firstKey, client->negotiatedChild->aesKey.key, 32), 0);
  EXPECT_NE(ComValue_ToString(&client->negotiatedChild->function), firstFunction);
  ASSERT_EQ(server->encryptedChildren.count, 1);
  wComSession* again = static_cast<wComSession*>(server->encryptedChildren.first->item);
  EXPECT_EQ(memcmp(again->aesKey.key, client->negotiatedChild->aesKey.key, 32), 0);
  b.filter = nullptr;
}

// Disposing the requesting session releases its child at the granter.
TEST_F(wComEndpointEncrypted, DisposingTheRequesterReleasesItsChild) {
  ComValue core = Str("Core");
  wComSession* server = Session(b, &core, nullptr, nullptr);
  EventHooks_Hook(&server->hooks, &serverEvents, SessionEvents::Record);
  wComSession* client = Session(a, &core, nullptr, &b.device->id);
  ASSERT_NE(Negotiate(client, server), nullptr);
  int releases = 0;
  b.filter = [&](ComMessage* m) {
    if (IsRelease(m)) releases++;
    return true;
  };
  sessions.erase(std::find(sessions.begin(), sessions.end(), client));
  wComDevice_DestroySession(a.device, client);
  RunUntil(s_Now + 1000, [&] { return server->encryptedChildren.count == 0; });
  EXPECT_GT(releases, 0);
  EXPECT_EQ(server->encryptedChildren.count, 0);
  EXPECT_TRUE(serverEvents.Has(wComSessionEvent_ChildEnded));
  // The ended child is freed by b's next session work step.
  RunUntil(s_Now + 1000, [] { return false; });
  b.filter = nullptr;
}

ComMessage* QueuedEncrypt(wComTransport* t) {
  for (LinkedListNode* n = t->queue.first; n; n = n->next) {
    ComMessage* m = static_cast<ComMessage*>(n->item);
    if (IsEncrypt(m) && m->type == ComMessage_Type_ServiceRequest) return m;
  }
  return nullptr;
}

// An "Encrypt" request that leaves the queue before its answer ends the
// exchange at once: event 3 and state Wanted, and where the requester keeps its
// device the next attempt makes the child. A requester disposed meanwhile is
// not called back.
TEST_F(wComEndpointEncrypted, AnExchangeWhoseRequestIsLostFailsAndIsTriedAgain) {
  enum Loss { Destroyed, Failed, DeviceDisposed, TransportDisposed, RequesterDisposed };
  struct Case {
    const char* what;
    Loss loss;
  } cases[] = {
      {"destroyed in the queue", Destroyed},
      {"failed in the queue", Failed},
      {"the requester's device disposed", DeviceDisposed},
      {"the requester's transport disposed", TransportDisposed},
      {"the requesting session disposed", RequesterDisposed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ComValue core = Str(c.what);
    wComSession* server = Session(b, &core, nullptr, nullptr);
    wComSession* client = Session(a, &core, nullptr, &b.device->id);
    events = SessionEvents();
    EventHook* recorder = EventHooks_Hook(&client->hooks, &events, SessionEvents::Record);
    bool answer = false;
    b.filter = [&](ComMessage* m) { return answer || !IsEncrypt(m); };
    ASSERT_EQ(wComSession_Encrypt(client), 0);
    RunUntil(s_Now + 1000, [&] { return client->encryption == wComSession_Encryption_Sent; });
    ASSERT_EQ(client->encryption, wComSession_Encryption_Sent);
    ComMessage* request = QueuedEncrypt(&a.transport);
    ASSERT_NE(request, nullptr);
    g_Log.clear();
    uint64_t lost = s_Now;
    switch (c.loss) {
      case Destroyed: wComTransport_DestroyMessage(&a.transport, request); break;
      case Failed: request->state = ComMessage_State_ERROR; break;
      case DeviceDisposed: wComDevice_Dispose(a.device); break;
      case TransportDisposed: {
        auto hooks = a.transport.hooks;
        wComTransport_Dispose(&a.transport);
        wComTransport_Initialize(&a.transport);  // emptied: the stack steps on without devices
        a.transport.hooks = hooks;
        break;
      }
      case RequesterDisposed:
        sessions.erase(std::find(sessions.begin(), sessions.end(), client));
        wComDevice_DestroySession(a.device, client);
        client = nullptr;
        break;
    }
    if (c.loss == RequesterDisposed) {
      // Its request times out and is freed without calling into the freed session.
      RunUntil(s_Now + 10000, [&] { return QueuedEncrypt(&a.transport) == nullptr; });
      EXPECT_EQ(QueuedEncrypt(&a.transport), nullptr);
      EXPECT_EQ(events.list, std::vector<int>{wComSessionEvent_Disposing});
      b.filter = nullptr;
      continue;
    }
    RunUntil(s_Now + 1000, [&] { return events.Has(wComSessionEvent_KeyExchangeFailed); });
    ASSERT_TRUE(events.Has(wComSessionEvent_KeyExchangeFailed));
    EXPECT_LE(s_Now - lost, 200u);
    EXPECT_EQ(client->encryption, wComSession_Encryption_Wanted);
    EXPECT_EQ(Lines("Failed to establish encrypted session to "), 1);
    if (c.loss == DeviceDisposed || c.loss == TransportDisposed) {
      EXPECT_EQ(client->device, nullptr);
      // Rebuilt for the cases after it.
      ComValue id = Uuid(0xA1), none;
      ComValue_Clear(&none);
      ASSERT_EQ(wComTransport_CreateDevice(&a.transport, &id, &none, &a.device), 0);
    } else {
      answer = true;
      RunUntil(s_Now + 10000, [&] { return client->encryption == wComSession_Encryption_Negotiated; });
      EXPECT_EQ(client->encryption, wComSession_Encryption_Negotiated);
      EXPECT_EQ(server->encryptedChildren.count, 1);
    }
    EXPECT_EQ(std::count(events.list.begin(), events.list.end(), (int)wComSessionEvent_KeyExchangeFailed), 1);
    EventHooks_Unhook(&client->hooks, recorder);
    b.filter = nullptr;
  }
}

// A requester with a device key signs "Encrypt" and sends each attempt 4 times
// within its 8 s, one without a key once. After a time-out the next attempt is
// a new request, signed again, which the granter accepts when it knows the
// signer's certificate and declines (event 5) when it does not. Both stacks
// share the key table: the requester signs while its private-key file exists.
TEST_F(wComEndpointEncrypted, ASignedExchangeIsSignedAgainOnEveryAttempt) {
  const keytest::OpensslKey& k = ownertest::Key(1);
  uuid aId;
  ComValue_ToUUID(&a.device->id, &aId);

  struct Case {
    const char* what;
    bool signs;
    bool certKnown;
    int sends;  // of one attempt
    int event;
  } cases[] = {
      {"signed, the signer known", true, true, 4, wComSessionEvent_Encrypted},
      {"signed, the signer unknown", true, false, 4, wComSessionEvent_KeyExchangeDeclined},
      {"unsigned", false, false, 1, wComSessionEvent_Encrypted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Auth_Client_RemoveKey(aId.text);
    if (c.certKnown) {
      ASSERT_TRUE(authtest::WriteDeviceKey(aId, k));
    } else if (c.signs) {
      ASSERT_TRUE(authtest::WritePrivateKey(aId.text, k.privateBytes));
    }
    ComValue core = Str(c.what);
    Session(b, &core, nullptr, nullptr);
    wComSession* client = Session(a, &core, nullptr, &b.device->id);
    events = SessionEvents();
    EventHook* recorder = EventHooks_Hook(&client->hooks, &events, SessionEvents::Record);
    struct Arrival {
      uint64_t at;
      uint16_t id;
      Bytes body;
      bool signedFlag;
    };
    std::vector<Arrival> arrivals;
    b.filter = [&](ComMessage* m) {
      if (!IsEncrypt(m) || m->type != ComMessage_Type_ServiceRequest) return true;
      arrivals.push_back({s_Now, (uint16_t)ComValue_ToUInt32(&m->id), Unread(m), m->cryptography.RSA_Signed != 0});
      return arrivals.front().id != arrivals.back().id;  // the first attempt never arrives
    };
    ASSERT_EQ(wComSession_Encrypt(client), 0);
    RunUntil(s_Now + 20000, [&] { return events.Has(c.event); });
    ASSERT_TRUE(events.Has(c.event));
    EXPECT_TRUE(events.Has(wComSessionEvent_KeyExchangeFailed));
    ASSERT_EQ((int)arrivals.size(), c.sends + 1);
    const Arrival& first = arrivals.front();
    const Arrival& again = arrivals.back();
    for (int i = 0; i < c.sends; i++) {
      EXPECT_EQ(arrivals[i].id, first.id);
      EXPECT_EQ(arrivals[i].body, first.body);  // resent as it was
      EXPECT_NEAR((double)(arrivals[i].at - first.at), 2000.0 * i, 60.0);
    }
    EXPECT_NE(again.id, first.id);
    EXPECT_NEAR((double)(again.at - first.at), 8000.0, 300.0);
    for (const Arrival* r : {&first, &again}) {
      EXPECT_EQ(r->signedFlag, c.signs);
      if (c.signs) {  // [signer id][0x80][128-byte signature][128-byte ciphertext]
        ASSERT_EQ(r->body.size(), 17u + 128u + 128u);
        EXPECT_EQ(memcmp(r->body.data(), aId.bytes, 16), 0);
        EXPECT_EQ(r->body[16], 0x80);
      } else {
        EXPECT_EQ(r->body.size(), 128u);
      }
    }
    EXPECT_NE(again.body, first.body);  // encrypted, and signed, anew
    uint32_t state = c.event == wComSessionEvent_Encrypted ? wComSession_Encryption_Negotiated
                                                            : wComSession_Encryption_Plain;
    EXPECT_EQ(client->encryption, state);
    EventHooks_Unhook(&client->hooks, recorder);
    b.filter = nullptr;
  }
  Auth_Client_RemoveKey(aId.text);
}

// The heap blocks allocated while it is installed and not yet freed.
struct LiveBlocks {
  static std::set<void*>& Set() {
    static std::set<void*> live;
    return live;
  }
  static void* Alloc(size_t size) {
    void* p = malloc(size);
    if (p) Set().insert(p);
    return p;
  }
  static void* Realloc(void* block, size_t size) {
    void* p = realloc(block, size);
    if (p) {
      Set().erase(block);
      Set().insert(p);
    }
    return p;
  }
  static void Free(void* block) {
    Set().erase(block);
    free(block);
  }
  LiveBlocks() {
    Set().clear();
    static const WAllocatorHooks hooks = {Alloc, Realloc, Free};
    WAllocator_SetHooks(&hooks);
  }
  ~LiveBlocks() { WAllocator_SetHooks(nullptr); }
  bool Holds(const void* p) const { return Set().count(const_cast<void*>(p)) != 0; }
};

// A granted child ended by the release is freed with its device or transport
// when either goes before the session work step that would free it; the
// granting session itself stays its creator's, without a device.
TEST_F(wComEndpointEncrypted, AnEndedChildIsFreedWhenItsDeviceOrTransportGoesFirst) {
  enum Gone { Device, Transport };
  struct Case {
    const char* what;
    Gone gone;
  } cases[] = {
      {"the device disposed", Device},
      {"the transport disposed", Transport},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LiveBlocks live;
    ComValue core = Str(c.what);
    wComSession* server = Session(b, &core, nullptr, nullptr);
    EventHooks_Hook(&server->hooks, &serverEvents, SessionEvents::Record);
    wComSession* client = Session(a, &core, nullptr, &b.device->id);
    wComSession* granted = Negotiate(client, server);
    ASSERT_NE(granted, nullptr);
    ASSERT_TRUE(live.Holds(granted));
    sessions.erase(std::find(sessions.begin(), sessions.end(), client));
    wComDevice_DestroySession(a.device, client);
    b.device->nextSessionWork = UINT64_MAX;  // b's session steps are held: the ended child stays marked
    RunUntil(s_Now + 1000, [&] { return server->encryptedChildren.count == 0; });
    ASSERT_EQ(server->encryptedChildren.count, 0);
    ASSERT_TRUE(live.Holds(granted));
    EXPECT_EQ(granted->removal, 1);
    if (c.gone == Device) {
      wComDevice_Dispose(b.device);
      b.Step(s_Now + 10);
    } else {
      auto hooks = b.transport.hooks;
      wComTransport_Dispose(&b.transport);
      wComTransport_Initialize(&b.transport);
      b.transport.hooks = hooks;
    }
    EXPECT_FALSE(live.Holds(granted));
    EXPECT_EQ(server->device, nullptr);
    ComValue id = Uuid(0xB2), none;
    ComValue_Clear(&none);
    ASSERT_EQ(wComTransport_CreateDevice(&b.transport, &id, &none, &b.device), 0);
  }
}

// Freed blocks are filled with 0xA5 and held until the end of the test, so
// that a read through a freed list node fails in every build, not only under
// the address sanitizer.
struct PoisonedFrees {
  static std::map<void*, size_t>& Sizes() {
    static std::map<void*, size_t> sizes;
    return sizes;
  }
  static std::vector<void*>& Held() {
    static std::vector<void*> held;
    return held;
  }
  static void* Alloc(size_t size) {
    void* p = malloc(size ? size : 1);
    if (p) Sizes()[p] = size;
    return p;
  }
  static void* Realloc(void* block, size_t size) {
    if (!block) return Alloc(size);
    void* p = Alloc(size);
    if (!p) return nullptr;
    memcpy(p, block, std::min(size, Sizes()[block]));
    Free(block);
    return p;
  }
  static void Free(void* block) {
    if (!block) return;
    auto it = Sizes().find(block);
    if (it == Sizes().end()) {
      free(block);  // allocated before the test began
      return;
    }
    memset(block, 0xA5, it->second);
    Sizes().erase(it);
    Held().push_back(block);
  }
  bool Holds(const void* p) const { return Sizes().count(const_cast<void*>(p)) != 0; }
  PoisonedFrees() {
    static const WAllocatorHooks hooks = {Alloc, Realloc, Free};
    WAllocator_SetHooks(&hooks);
  }
  ~PoisonedFrees() {
    WAllocator_SetHooks(nullptr);
    for (void* p : Held()) free(p);
    Held().clear();
  }
};

// Every session grants "Encrypt", its encrypted children included, so a peer
// can place a grandchild right after its child on the device's list; ending
// the child (released, or expired) frees both in one session work step, and
// the pass goes on with the sessions still listed.
TEST_F(wComEndpointEncrypted, AChildEndingWithItsGrandchildLeavesTheSessionPassSound) {
  enum End { Released, Expired };
  struct Case {
    const char* what;
    End end;
  } cases[] = {{"the child released", Released}, {"the child expired", Expired}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PoisonedFrees poisoned;
    ComValue core = Str(c.what);
    wComSession* server = Session(b, &core, nullptr, nullptr);
    wComSession* client = Session(a, &core, nullptr, &b.device->id);
    wComSession* child = Negotiate(client, server);
    ASSERT_NE(child, nullptr);
    // A second requester addresses the child's own function.
    wComSession* deeper = Session(a, &child->function, nullptr, &b.device->id);
    ASSERT_EQ(wComSession_Encrypt(deeper), 0);
    RunUntil(s_Now + 3000, [&] { return deeper->encryption == wComSession_Encryption_Negotiated; });
    ASSERT_EQ(deeper->encryption, wComSession_Encryption_Negotiated);
    ASSERT_EQ(child->encryptedChildren.count, 1);
    wComSession* grandchild = static_cast<wComSession*>(child->encryptedChildren.first->item);
    LinkedListNode* at = b.device->sessions.first;
    while (at && at->item != child) at = at->next;
    ASSERT_NE(at, nullptr);
    ASSERT_NE(at->next, nullptr);
    ASSERT_EQ(at->next->item, grandchild);  // right after its child
    wComSession* after = Session(b, &core, nullptr, &a.device->id);  // listed behind both
    uint64_t afterDue = after->keepAliveDue;
    if (c.end == Released) {
      sessions.erase(std::find(sessions.begin(), sessions.end(), client));
      wComDevice_DestroySession(a.device, client);
    } else {
      child->expiry = s_Now;
    }
    RunUntil(s_Now + 1000, [&] { return !poisoned.Holds(child); });
    EXPECT_FALSE(poisoned.Holds(child));
    EXPECT_FALSE(poisoned.Holds(grandchild));
    EXPECT_EQ(server->encryptedChildren.count, 0);
    EXPECT_NE(after->keepAliveDue, afterDue);  // the pass reached the sessions behind them
    for (wComSession* s : {deeper, after, server}) {
      sessions.erase(std::find(sessions.begin(), sessions.end(), s));
      wComDevice_DestroySession(s->device, s);
    }
    if (c.end == Expired) {
      sessions.erase(std::find(sessions.begin(), sessions.end(), client));
      wComDevice_DestroySession(a.device, client);
    }
    RunUntil(s_Now + 300, [] { return false; });
  }
}

// An answer that arrives after the child that sent its request is gone reaches
// the requester as DECRYPTION_ERROR.
TEST_F(wComEndpointEncrypted, AnAnswerAfterItsChildIsGoneIsADecryptionError) {
  ComValue core = Str("Core");
  HeldReply held;
  wComSession* server = Session(b, &core, nullptr, nullptr);
  held.Attach(server);
  wComSession* client = Session(a, &core, nullptr, &b.device->id);
  ASSERT_NE(Negotiate(client, server), nullptr);
  Events answered;
  Request(client, "read", &answered);
  RunUntil(s_Now + 1000, [&] { return held.reply != nullptr; });
  ASSERT_NE(held.reply, nullptr);
  // The requester's child expires; its release never reaches b, whose child lives on.
  b.filter = [](ComMessage* m) { return !IsRelease(m); };
  wComSession* child = client->negotiatedChild;
  child->expiry = s_Now;
  RunUntil(s_Now + 300, [&] { return client->negotiatedChild != child; });
  ASSERT_NE(client->negotiatedChild, child);
  RunUntil(s_Now + 300, [] { return false; });  // freed by the next session step
  Buffer_AddBuffer(&held.reply->body, "value", 5);
  ASSERT_EQ(wComSession_SendMessage(server, held.reply, 1000, 0, nullptr, nullptr), 0);
  RunUntil(s_Now + 1500, [&] { return answered.Has("REMOVED"); });
  EXPECT_TRUE(answered.Has("DECRYPTION_ERROR"));
  EXPECT_FALSE(answered.Has("RESPONSE"));
  EXPECT_GE(Lines("Undecryptable response to an encrypted request (-4): "), 1);
}

// ---- one device fed by hand ----

class wComLoneDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    s_Now = 0;
    g_Log.clear();
    PortabilityClockHooks hooks = {FakeMonotonic, nullptr, nullptr};
    Portability_SetClockHooks(&hooks);
    OLog_Initialize();
    OLog_AddSink(&g_Sink);
    wComTransport_Initialize(&transport);
    ComValue id = Uuid(0xD0), none;
    ComValue_Clear(&none);
    ASSERT_EQ(wComTransport_CreateDevice(&transport, &id, &none, &device), 0);
  }
  void TearDown() override {
    wComTransport_Dispose(&transport);
    OLog_Shutdown();
    Portability_SetClockHooks(nullptr);
  }
  // A step of a transfer from the peer, with segment id 7.
  void Step(uint32_t address, uint32_t size, const Bytes& body, uint16_t id = 7, const ComValue* src = nullptr,
            uint16_t segmentId = 7) {
    ComMessage m;
    ComMessage_Initialize(&m, ComMessage_Type_SegmentRequest, -1);
    m.proto = ComMessage_ProtoType_WCOM;
    ComValue_SetUInt16(&m.id, id);
    m.src = src ? *src : peer;
    m.dst = device->id;
    ComValue_SetUInt16(&m.segment.id, segmentId);
    m.segment.address = address;
    m.segment.size = size;
    Buffer_AddBuffer(&m.body, body.data(), (uint32_t)body.size());
    m.state = ComMessage_State_RECEIVED;
    wComTransport_MessageReceived(&transport, &m, s_Now);
    ComMessage_Dispose(&m);
  }
  static Bytes Request(uint8_t type) {
    Bytes b = {1, type, ComValue_Type_UI16, 0, 42, 0, 0, 0x13, 0x88};  // id UI16(42), span 5000 ms
    return b;
  }
  // The answers queued since the last call, as their bodies.
  std::vector<Bytes> Answers() {
    std::vector<Bytes> out;
    for (LinkedListNode* n = transport.queue.first; n; n = n->next) {
      ComMessage* q = static_cast<ComMessage*>(n->item);
      if (q->type == ComMessage_Type_SegmentResponse && q->state == ComMessage_State_ENQUEUED) {
        out.push_back(Unread(q));
        q->state = ComMessage_State_REMOVE;
      }
    }
    return out;
  }
  // Opens a transfer of 1000 bytes with the segment id from src, announcing
  // the span: the answer's first byte.
  uint8_t OpenTransfer(const ComValue& src, uint16_t segmentId, uint32_t span) {
    Bytes body = {1, ComMessage_Type_Ack, ComValue_Type_UI16, 0, 42};
    for (int shift = 24; shift >= 0; shift -= 8) body.push_back((uint8_t)(span >> shift));
    Step(0, 1000, body, segmentId, &src, segmentId);
    std::vector<Bytes> answers = Answers();
    return answers.size() == 1 && !answers[0].empty() ? answers[0][0] : 0xFF;
  }
  wComTransport transport;
  wComDevice* device = nullptr;
  ComValue peer = Uuid(0xEE);
};

TEST_F(wComLoneDevice, ReceiverRefusesWhatItCannotHoldSafely) {
  struct Case {
    const char* name;
    uint32_t size;
    Bytes first;
    uint8_t code;
  } cases[] = {
      {"no version", 100, {}, 2},
      {"version 2", 100, {2, ComMessage_Type_Ack}, 3},
      {"type 14", 100, {1, 14}, 4},
      {"above 1 MiB", wComSegment_MAX_BODY + 1, Request(ComMessage_Type_Ack), 5},
      {"4 GiB", 0xFFFFFFFFu, Request(ComMessage_Type_Ack), 5},
      {"a Response nobody waits for", 100, Request(ComMessage_Type_Response), 6},
      {"1 MiB", wComSegment_MAX_BODY, Request(ComMessage_Type_Ack), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Step(0, c.size, c.first);
    std::vector<Bytes> answers = Answers();
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_GE(answers[0].size(), 1u);
    EXPECT_EQ(answers[0][0], c.code);
    ASSERT_EQ(device->receivers.count, 1);
    wComSegmentReceiver* r = static_cast<wComSegmentReceiver*>(device->receivers.first->item);
    EXPECT_EQ(r->state, c.code == 0 ? (uint32_t)wComSegmentReceiver_State_Requested
                                    : (uint32_t)wComSegmentReceiver_State_Error);
    if (c.code == 5) {
      EXPECT_EQ(r->message, nullptr);  // nothing was allocated
    }
    wComDevice_Cleanup(device);
  }
}

TEST_F(wComLoneDevice, ChunksStayInsideTheAnnouncedBodyWhichStartsZeroed) {
  Step(0, 10, Request(ComMessage_Type_UnAck));
  ASSERT_EQ(Answers(), (std::vector<Bytes>{{0, 0}}));
  Step(9, 0, {1, 'x', 'y', 'z'});  // bytes 8..10 of a 10-byte body
  EXPECT_EQ(Answers(), (std::vector<Bytes>{{3}}));
  Step(3, 0, {1, 'a', 'b'});
  EXPECT_EQ(Answers(), (std::vector<Bytes>{{0, 0, 0, 0, 2}}));
  std::vector<Bytes> delivered;
  device->hooks.upper = &delivered;
  device->hooks.MessageReceived = [](void* u, ComMessage* m, uint64_t) {
    static_cast<std::vector<Bytes>*>(u)->push_back(Unread(m));
    return 1;
  };
  Step(1, 10, {1});
  EXPECT_EQ(Answers(), (std::vector<Bytes>{{0}}));
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0], (Bytes{0, 0, 'a', 'b', 0, 0, 0, 0, 0, 0}));  // the gaps are zero, never old heap bytes
  Step(1, 10, {1});  // a repeated confirmation is answered and delivers nothing
  EXPECT_EQ(Answers(), (std::vector<Bytes>{{0}}));
  EXPECT_EQ(delivered.size(), 1u);
}

TEST_F(wComLoneDevice, OnlyAFewTransfersAtOnce) {
  // One source holds at most two places; others still find theirs, up to four.
  EXPECT_EQ(OpenTransfer(peer, 100, 5000), 0);
  EXPECT_EQ(OpenTransfer(peer, 101, 5000), 0);
  EXPECT_EQ(OpenTransfer(peer, 102, 5000), 5);
  EXPECT_EQ(OpenTransfer(Uuid(0x11), 103, 5000), 0);
  EXPECT_EQ(OpenTransfer(Uuid(0x12), 104, 5000), 0);
  EXPECT_EQ(OpenTransfer(Uuid(0x13), 105, 5000), 5);
  EXPECT_EQ(device->receivers.count, (int)wComDevice_MAX_RECEIVERS);
  // Unfinished transfers end at their span (5000 ms) and free their places.
  for (s_Now = 100; s_Now <= 5600; s_Now += 100) wComTransport_Work(&transport, s_Now);
  EXPECT_EQ(device->receivers.count, 0);
}

// Made-up sources that announce a span of weeks hold their places only as
// long as the longest span a sender of this stack announces.
TEST_F(wComLoneDevice, AnAnnouncedSpanIsCutToTheStacksLongest) {
  for (uint8_t i = 0; i < wComDevice_MAX_RECEIVERS; i++)
    EXPECT_EQ(OpenTransfer(Uuid((uint8_t)(0x20 + i)), (uint16_t)(200 + i), 0xFFFFFFFFu), 0);
  EXPECT_EQ(OpenTransfer(peer, 300, 5000), 5);
  uint64_t start = s_Now;
  for (; s_Now <= start + wComSegment_MAX_SPAN_MS - 100; s_Now += 100) wComTransport_Work(&transport, s_Now);
  EXPECT_EQ(device->receivers.count, (int)wComDevice_MAX_RECEIVERS);  // still within the span
  for (; s_Now <= start + wComSegment_MAX_SPAN_MS + 500; s_Now += 100) wComTransport_Work(&transport, s_Now);
  EXPECT_EQ(device->receivers.count, 0);
  EXPECT_EQ(OpenTransfer(peer, 301, 5000), 0);
}

// A flood of service requests from one source queues only a few answers to
// it: the device's own messages and other sources' answers still find room.
TEST_F(wComLoneDevice, ServiceRequestsFromOneSourceQueueOnlyAFewAnswers) {
  struct Case {
    const char* method;
    Bytes body;
  } cases[] = {{"Discover", {}}, {"PubKey", {1}}};
  ComValue core = Str("Core");
  wComSession* session = nullptr;
  ASSERT_EQ(wComDevice_CreateSession(device, kSessionType, &core, nullptr, nullptr, &session), 0);
  auto answersTo = [&](const ComValue& to) {
    uint32_t n = 0;
    for (LinkedListNode* q = transport.queue.first; q; q = q->next) {
      ComMessage* m = static_cast<ComMessage*>(q->item);
      n += m->type == ComMessage_Type_ServiceResponse && ComValue_Compare(&m->dst, &to) == 0;
    }
    return n;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    g_Log.clear();
    s_Now += LogWindow_MS;  // a new window for the drop line
    auto request = [&](const ComValue& src) {
      ComMessage m;
      ComMessage_Initialize(&m, ComMessage_Type_ServiceRequest, -1);
      m.proto = ComMessage_ProtoType_WCOM;
      m.src = src;
      m.dst = device->id;
      m.function = core;
      ComMessage_SetMethodString(&m, c.method);
      Buffer_AddBuffer(&m.body, c.body.data(), (uint32_t)c.body.size());
      m.state = ComMessage_State_RECEIVED;
      wComTransport_MessageReceived(&transport, &m, s_Now);
      ComMessage_Dispose(&m);
    };
    for (int i = 0; i < 300; i++) request(peer);
    EXPECT_EQ(answersTo(peer), wComDevice_MAX_SERVICE_ANSWERS_PER_SOURCE);
    request(Uuid(0x33));
    EXPECT_EQ(answersTo(Uuid(0x33)), 1u);
    ComMessage* own = nullptr;
    EXPECT_EQ(wComDevice_CreateMessage(device, ComMessage_Type_Request, -1, &own), 0);
    if (own) wComDevice_DestroyMessage(device, own);
    ASSERT_EQ(g_Log.size(), 1u);
    EXPECT_NE(g_Log[0].find("Dropping service requests from UUID("), std::string::npos) << g_Log[0];
    // The answers end at their timeout; then the source is answered again.
    for (uint64_t end = s_Now + 5000; answersTo(peer) > 0 && s_Now < end; s_Now += 100) wComTransport_Work(&transport, s_Now);
    EXPECT_EQ(answersTo(peer), 0u);
    request(peer);
    EXPECT_EQ(answersTo(peer), 1u);
    for (uint64_t end = s_Now + 5000; answersTo(peer) > 0 && s_Now < end; s_Now += 100) wComTransport_Work(&transport, s_Now);
  }
  wComDevice_DestroySession(device, session);
}

TEST_F(wComLoneDevice, APlaintextReplyToAnEncryptedRequestIsRefused) {
  ComMessage request;
  ComMessage_Initialize(&request, ComMessage_Type_Request, 0);
  request.src = peer;
  request.dst = device->id;
  ComMessage_SetMethodString(&request, "point");
  request.cryptography.AES_Decrypted = 1;
  ComMessage* reply = nullptr;
  ASSERT_EQ(wComDevice_CreateResponseMessage(device, -1, &request, &reply), 0);
  EXPECT_EQ(wComDevice_SendMessage(device, reply, 1000, 0), -4);
  EXPECT_EQ(reply->state, (uint32_t)ComMessage_State_INIT);
  ASSERT_EQ(g_Log.size(), 1u);
  EXPECT_EQ(g_Log[0],
            "wComDevice: Refusing to send a plaintext reply that answers an encrypted request: STRING(point)");
  reply->cryptography.AES_Encrypted = 1;  // what the encrypted session does
  EXPECT_EQ(wComDevice_SendMessage(device, reply, 1000, 0), 0);
  ComMessage_Dispose(&request);
}

TEST_F(wComLoneDevice, AnEncryptedMessageFindsTheSessionWithoutChannel) {
  ComValue core = Str("Core"), zero = U8(0);
  wComSession *plain = nullptr, *open = nullptr;
  ASSERT_EQ(wComDevice_CreateSession(device, kSessionType, &core, &zero, nullptr, &plain), 0);
  ASSERT_EQ(wComDevice_CreateSession(device, kSessionType, &core, nullptr, nullptr, &open), 0);
  int hits[2] = {0, 0};
  plain->handlers.user = &hits[0];
  open->handlers.user = &hits[1];
  auto count = [](void* u, ComMessage*, uint64_t) {
    ++*static_cast<int*>(u);
    return 1;
  };
  plain->handlers.MessageReceived = count;
  open->handlers.MessageReceived = count;
  ComMessage m;
  ComMessage_Initialize(&m, ComMessage_Type_UnAck, 0);
  m.src = peer;
  m.function = core;
  m.channel = Str("Elsewhere");
  EXPECT_EQ(wComDevice_MessageReceived(device, &m, 0), 0);  // plain: no session has that channel
  // An AES body the session without channel can open: [IV][ciphertext].
  uint8_t key[32];
  for (int i = 0; i < 32; i++) key[i] = (uint8_t)(i * 7 + 1);
  ASSERT_EQ(wComSession_SetEncryptionKey(open, key), 0);
  Tyv_AESKey aes{};
  memcpy(aes.key, key, 32);
  aes.keyLength = 32;
  uint8_t sealed[48];
  memset(aes.iv, 0x3c, 16);
  memcpy(sealed, aes.iv, 16);
  size_t sealedSize = 32;
  ASSERT_EQ(Tyv_AESEncryption_QuickEncrypt(&aes, (const uint8_t*)"hello", 5, sealed + 16, &sealedSize), 0);
  ComMessage_Alloc(&m, 16 + (uint32_t)sealedSize);
  Buffer_AddBuffer(&m.body, sealed, 16 + (uint32_t)sealedSize);
  m.cryptography.AES_Encrypted = 1;
  EXPECT_EQ(wComDevice_MessageReceived(device, &m, 0), 1);
  EXPECT_EQ(hits[0], 0);
  EXPECT_EQ(hits[1], 1);
  wComSession* found = nullptr;
  EXPECT_EQ(wComDevice_GetSession(device, kSessionType, &core, nullptr, nullptr, &found), 0);
  EXPECT_EQ(found, open);
  EXPECT_EQ(wComDevice_GetSession(device, "00000000-0000-4000-8000-000000000000", &core, nullptr, nullptr, &found), 1);
  ComMessage_Dispose(&m);
  wComDevice_DestroySession(device, plain);
  wComDevice_DestroySession(device, open);
  EXPECT_EQ(device->sessions.count, 0);
}

}  // namespace
