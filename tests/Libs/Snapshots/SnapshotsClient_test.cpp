// The snapshot server client without a session: refusals before the transport,
// answer routing by request id, exactly one callback per request, close and
// forget, and the session events that drive needsHello.
#include "Snapshots/SnapshotsClient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "wCom/Communication/ComMessage.h"
#include "wCom/Communication/wComSession.h"

namespace {

struct Seen {
  uint32_t tag;
  int code;
  std::string data;  // compact JSON, or "" for NULL
  std::string raw;
};

std::vector<Seen> g_seen;

void Record(void*, uint32_t tag, int code, json_t* data, const uint8_t* raw, size_t length) {
  Seen s{tag, code, "", ""};
  if (data) {
    char* text = json_dumps(data, JSON_COMPACT | JSON_ENCODE_ANY);
    s.data = text ? text : "";
    free(text);
  }
  if (raw) s.raw.assign(reinterpret_cast<const char*>(raw), length);
  g_seen.push_back(s);
}

void Busy(SnapshotsClient* c, int slot, uint32_t id, uint32_t tag) {
  c->slots[slot] = {id, Record, nullptr, tag};
}

void* Token(uint32_t id) { return reinterpret_cast<void*>(static_cast<uintptr_t>(id)); }

class SnapshotsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    SnapshotsClient_Initialize(&client);
  }
  void TearDown() override { SnapshotsClient_Detach(&client); }
  SnapshotsClient client;
};

TEST_F(SnapshotsClientTest, RefusesBeforeTheTransport) {
  EXPECT_EQ(SnapshotsClient_Active(), &client);
  EXPECT_EQ(client.nextId, 1u);
  json_t* body = json_object();
  EXPECT_EQ(SnapshotsClient_Request(&client, "has", body, 0, Record, nullptr, 1), SNAPSHOTS_CLIENT_NOT_READY);
  EXPECT_EQ(SnapshotsClient_Request(&client, "has", nullptr, 0, Record, nullptr, 1), -1);
  const uint8_t bytes[1] = {7};
  EXPECT_EQ(SnapshotsClient_Put(&client, bytes, 0, Record, nullptr, 1), -1);
  EXPECT_EQ(SnapshotsClient_Put(&client, nullptr, 1, Record, nullptr, 1), -1);
  EXPECT_EQ(SnapshotsClient_Put(&client, bytes, 1, Record, nullptr, 1), SNAPSHOTS_CLIENT_NOT_READY);
  EXPECT_EQ(SnapshotsClient_InFlight(&client), 0u);
  EXPECT_TRUE(g_seen.empty());
  json_decref(body);
}

TEST_F(SnapshotsClientTest, AnswersReachTheirRequestOnce) {
  Busy(&client, 0, 11, 100);
  Busy(&client, 3, 12, 200);
  Busy(&client, 5, 13, 300);
  Busy(&client, 6, 14, 400);
  Busy(&client, 7, 15, 500);
  EXPECT_EQ(SnapshotsClient_InFlight(&client), 5u);

  ComMessage json, nocode, binary, broken;
  ASSERT_EQ(ComMessage_Initialize(&json, ComMessage_Type_Response, -1), 0);
  ASSERT_EQ(ComMessage_Initialize(&nocode, ComMessage_Type_Response, -1), 0);
  ASSERT_EQ(ComMessage_Initialize(&binary, ComMessage_Type_Response, -1), 0);
  ASSERT_EQ(ComMessage_Initialize(&broken, ComMessage_Type_Response, -1), 0);
  json_t* a = json_pack("{s:i,s:{s:s}}", "code", -6, "data", "missing", "x");
  json_t* b = json_pack("{s:{s:b}}", "data", "parentKnown", 1);
  ASSERT_EQ(ComMessage_SetJSON(&json, a), 0);
  ASSERT_EQ(ComMessage_SetJSON(&nocode, b), 0);
  Buffer_AddBuffer(&binary.body, "\x01\x02\x03", 3);
  Buffer_AddBuffer(&broken.body, "{\"code\":", 8);
  broken.content = ComMessage_Content_JSON;

  SnapshotsClient_MessageCallback(Token(12), ComMessage_Event_RESPONSE, nullptr, &json, 0);
  SnapshotsClient_MessageCallback(Token(11), ComMessage_Event_RESPONSE, nullptr, &nocode, 0);
  SnapshotsClient_MessageCallback(Token(13), ComMessage_Event_RESPONSE, nullptr, &binary, 0);
  SnapshotsClient_MessageCallback(Token(14), ComMessage_Event_RESPONSE, nullptr, &broken, 0);
  SnapshotsClient_MessageCallback(Token(15), ComMessage_Event_TIMEOUT, nullptr, nullptr, 0);
  // Later events of the same requests, and ids without a slot, reach nobody.
  SnapshotsClient_MessageCallback(Token(15), ComMessage_Event_REMOVED, nullptr, nullptr, 0);
  SnapshotsClient_MessageCallback(Token(12), ComMessage_Event_RESPONSE, nullptr, &json, 0);
  SnapshotsClient_MessageCallback(Token(99), ComMessage_Event_ERROR, nullptr, nullptr, 0);
  SnapshotsClient_MessageCallback(Token(0), ComMessage_Event_ERROR, nullptr, nullptr, 0);

  ASSERT_EQ(g_seen.size(), 5u);
  EXPECT_EQ(g_seen[0].tag, 200u);
  EXPECT_EQ(g_seen[0].code, -6);
  EXPECT_EQ(g_seen[0].data, "{\"missing\":\"x\"}");
  EXPECT_EQ(g_seen[1].tag, 100u);
  EXPECT_EQ(g_seen[1].code, 0);  // no "code": 0
  EXPECT_EQ(g_seen[1].data, "{\"parentKnown\":true}");
  EXPECT_EQ(g_seen[2].code, 0);  // a binary answer
  EXPECT_EQ(g_seen[2].raw, std::string("\x01\x02\x03", 3));
  EXPECT_EQ(g_seen[3].code, SNAPSHOTS_CLIENT_NO_ANSWER);  // JSON that does not parse
  EXPECT_EQ(g_seen[4].tag, 500u);
  EXPECT_EQ(g_seen[4].code, SNAPSHOTS_CLIENT_NO_ANSWER);
  EXPECT_EQ(SnapshotsClient_InFlight(&client), 0u);

  json_decref(a);
  json_decref(b);
  ComMessage_Dispose(&json);
  ComMessage_Dispose(&nocode);
  ComMessage_Dispose(&binary);
  ComMessage_Dispose(&broken);
}

TEST_F(SnapshotsClientTest, CloseFailsBusySlotsInOrderAndForgetIsSilent) {
  Busy(&client, 4, 21, 4);
  Busy(&client, 1, 22, 1);
  client.needsHello = 0;
  SnapshotsClient_Close(&client);
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].tag, 1u);
  EXPECT_EQ(g_seen[1].tag, 4u);
  EXPECT_EQ(g_seen[0].code, SNAPSHOTS_CLIENT_NO_ANSWER);
  EXPECT_EQ(client.needsHello, 1);

  g_seen.clear();
  Busy(&client, 0, 31, 9);
  SnapshotsClient_Forget(&client);
  EXPECT_EQ(SnapshotsClient_InFlight(&client), 0u);
  SnapshotsClient_MessageCallback(Token(31), ComMessage_Event_TIMEOUT, nullptr, nullptr, 0);
  EXPECT_TRUE(g_seen.empty());
}

TEST_F(SnapshotsClientTest, SessionEventsAndDetach) {
  wComSession child;
  memset(&child, 0, sizeof(child));
  client.needsHello = 0;
  SnapshotsClient_SessionEvent(&client, wComSessionEvent_Encrypted, &child);
  EXPECT_EQ(client.encrypted, &child);
  EXPECT_EQ(client.needsHello, 1);  // a new encryption wants a new hello
  EXPECT_EQ(SnapshotsClient_Ready(&client), 0);  // no session
  SnapshotsClient_SessionEvent(&client, wComSessionEvent_ChildExpired, nullptr);
  EXPECT_EQ(client.encrypted, nullptr);
  SnapshotsClient_SessionEvent(&client, wComSessionEvent_Encrypted, &child);
  SnapshotsClient_SessionEvent(&client, wComSessionEvent_KeyExchangeFailed, nullptr);
  EXPECT_EQ(client.encrypted, nullptr);

  SnapshotsClient other;
  SnapshotsClient_Initialize(&other);
  EXPECT_EQ(SnapshotsClient_Active(), &other);
  SnapshotsClient_Detach(&client);  // not the active one: nothing changes
  EXPECT_EQ(SnapshotsClient_Active(), &other);
  SnapshotsClient_Detach(&other);
  EXPECT_EQ(SnapshotsClient_Active(), nullptr);
  // Without an active client answers are dropped.
  Busy(&client, 0, 41, 1);
  SnapshotsClient_MessageCallback(Token(41), ComMessage_Event_TIMEOUT, nullptr, nullptr, 0);
  EXPECT_TRUE(g_seen.empty());
  // An open without a cloud client fails and leaves the client closed.
  EXPECT_EQ(SnapshotsClient_Open(&client, "6f766578-0c10-4d00-8000-0000000ce417",
                                 "6f766578-0c10-4d00-8000-00000000c0de"), -1);
  EXPECT_EQ(SnapshotsClient_Active(), &client);
  EXPECT_EQ(client.session, nullptr);
  EXPECT_EQ(g_seen.size(), 1u);  // the close on failure ended the busy slot
}

}  // namespace

namespace {

int s_Take(void* user, uint32_t, const char*, const json_t*, const uint8_t*, size_t, int) {
  ++*static_cast<int*>(user);
  return 0;
}

TEST_F(SnapshotsClientTest, EightInFlightAndTheNinthRefused) {
  int taken = 0;
  SnapshotsClientTransport transport = {&taken, s_Take};
  SnapshotsClient_SetTransport(&transport);
  json_t* body = json_object();
  client.needsHello = 1;
  EXPECT_EQ(SnapshotsClient_Request(&client, "hello", body, 0, Record, nullptr, 1), 0);
  EXPECT_EQ(client.needsHello, 1);  // an unsigned hello does not count
  EXPECT_EQ(SnapshotsClient_Request(&client, "hello", body, 1, Record, nullptr, 2), 0);
  EXPECT_EQ(client.needsHello, 0);
  const uint8_t bytes[3] = {1, 2, 3};
  for (int i = 0; i < 6; i++) EXPECT_EQ(SnapshotsClient_Put(&client, bytes, 3, Record, nullptr, 10 + i), 0);
  EXPECT_EQ(SnapshotsClient_InFlight(&client), 8u);
  EXPECT_EQ(SnapshotsClient_Request(&client, "has", body, 0, Record, nullptr, 99), -2);
  EXPECT_EQ(taken, 8);
  EXPECT_EQ(client.nextId, 9u);
  EXPECT_EQ(client.bytesSent, 2u + 2u + 6u * 3u);
  SnapshotsClient_Answer(3, 0, nullptr, nullptr, 0);
  EXPECT_EQ(SnapshotsClient_InFlight(&client), 7u);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].tag, 10u);
  // Ids skip 0 when they wrap.
  client.nextId = 0xFFFFFFFFu;
  EXPECT_EQ(SnapshotsClient_Put(&client, bytes, 3, Record, nullptr, 20), 0);
  EXPECT_EQ(client.nextId, 1u);
  SnapshotsClient_SetTransport(nullptr);
  SnapshotsClient_Forget(&client);
  json_decref(body);
}

}  // namespace
