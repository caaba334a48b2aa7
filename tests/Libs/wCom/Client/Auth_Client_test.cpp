// The auth client against a local auth server: two whole stacks (link, network
// layer, transport, device) over a socketpair on one injected clock. Stack a is
// the device with the auth client, whose cloud calls open its session on a's
// device; stack b plays the auth server with a session that records what
// arrives and answers it. Key files live in the test's own system root.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../../OwnerTrust/OwnerTestKeys.h"
#include "../../OwnerTrust/ShareTestRecords.h"
#include "../Communication/StackPair.h"
#include "AuthTestKeys.h"
#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust_Share.h"
#include "Scheduler.h"
#include "StateMachineWorker.h"
#include "TestSupport.h"
#include "portability.h"
#include "wCom/Client/Auth_Client.h"
#include "wCom/Client/CloudClient.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComLink.h"
#include "wCom/Communication/wComNetwork.h"
#include "wCom/Communication/wComSession.h"
#include "wCom/Communication/wComTransport.h"
#include "wCom/Encryption/md5.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint64_t s_Now = 0;
uint64_t FakeMonotonic() { return s_Now; }

std::vector<std::string> g_Log;
void CaptureWrite(OLogSink*, const OLogRecord* r) {
  if (r->tag && strcmp(r->tag, "Auth_Client") == 0) g_Log.push_back(r->text ? r->text : "");
}
OLogSink g_Sink = {"capture", 0, CaptureWrite, nullptr, nullptr};
int Lines(const char* part) {
  int n = 0;
  for (const std::string& l : g_Log) n += l.find(part) != std::string::npos;
  return n;
}

ComValue Str(const char* s) {
  ComValue v;
  ComValue_SetString(&v, s, false);
  return v;
}
uuid UuidOf(const ComValue& v) {
  uuid u;
  ComValue_ToUUID(&v, &u);
  return u;
}
uuid Id(int n) {
  uuid u;
  char text[40];
  snprintf(text, sizeof(text), "6f766578-0b00-4000-8000-%012d", n);
  uuid_Parse(&u, text);
  return u;
}

using stacktest::Stack;

// What reached the auth server's session.
struct Got {
  uint32_t type;
  std::string method;
  Bytes body;
  bool aes;
  uint64_t at;
};

// The auth server: records every message; a Request is answered with the bytes
// that answer() gives (none: no answer).
struct Server {
  wComSession* session = nullptr;
  std::vector<Got> got;
  std::function<Bytes(const Got&)> answer;
  std::function<void(const Got&)> seen;
  static int Received(void* u, ComMessage* m, uint64_t now) {
    Server* s = static_cast<Server*>(u);
    Got g{m->type, "", Bytes(m->body.read, m->body.read + m->body.unread), m->cryptography.AES_Decrypted != 0, now};
    if (m->method.type == ComValue_Type_STRING) g.method = ComValue_ToString_ex(&m->method);
    s->got.push_back(g);
    if (s->seen) s->seen(g);
    if (m->type == ComMessage_Type_Request && s->answer) {
      Bytes a = s->answer(g);
      if (!a.empty()) {
        ComMessage* r = nullptr;
        EXPECT_EQ(wComSession_CreateResponseMessage(s->session, -1, m, &r), 0);
        Buffer_AddBuffer(&r->body, a.data(), (uint32_t)a.size());
        EXPECT_EQ(wComSession_SendMessage(s->session, r, 3000, 0, nullptr, nullptr), 0);
      }
    }
    return 1;
  }
  int Count(const char* method) const {
    int n = 0;
    for (const Got& g : got) n += g.method == method;
    return n;
  }
  const Got* Last(const char* method) const {
    for (auto it = got.rbegin(); it != got.rend(); ++it)
      if (it->method == method) return &*it;
    return nullptr;
  }
};

// The cloud calls: the network is a's device; sessions are made on it.
struct FakeCloud {
  bool failNetwork = false, failSession = false;
  wComDevice* device = nullptr;
  CloudClientNetwork network{};
  CloudClientSession session{};
  int opened = 0;
};
FakeCloud s_Cloud;

int FakeNewNetwork(CloudClient*, const ComValue* id, CloudClientNetwork** out) {
  if (s_Cloud.failNetwork) return -1;
  s_Cloud.network.networkId = *id;
  s_Cloud.network.device = s_Cloud.device;
  *out = &s_Cloud.network;
  return 0;
}
int FakeOpenSession(CloudClientNetwork* network, const ComValue* function, const ComValue* channel,
                    const ComValue* peer, CloudClientSession** out) {
  if (s_Cloud.failSession) return -1;
  wComSession* s = nullptr;
  if (wComDevice_CreateSession(network->device, nullptr, function, channel, peer, &s) != 0) return -1;
  s_Cloud.session.network = network;
  s_Cloud.session.session = s;
  s_Cloud.opened++;
  *out = &s_Cloud.session;
  return 0;
}
void FakeCloseSession(CloudClientNetwork* network, CloudClientSession* session) {
  if (session->session) wComDevice_DestroySession(network->device, session->session);
  session->session = nullptr;
}
void FakeRemoveNetwork(CloudClient*, CloudClientNetwork** network) { *network = nullptr; }
const Auth_ClientLink kFakeLink = {FakeNewNetwork, FakeOpenSession, FakeCloseSession, FakeRemoveNetwork};

ComMessage* s_Reply = nullptr;
// A received answer with these body bytes (valid until the next call).
ComMessage* Reply(const Bytes& body) {
  ComMessage_DisposePtr(&s_Reply);
  ComMessage_InitializePtr(ComMessage_Type_Response, -1, &s_Reply);
  Buffer_AddBuffer(&s_Reply->body, body.data(), (uint32_t)body.size());
  s_Reply->state = ComMessage_State_RECEIVED;
  return s_Reply;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

using keytest::SignedBy;

ino_t Inode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class AuthClient : public ::testing::Test {
 protected:
  void SetUp() override {
    s_Now = 100000;
    g_Log.clear();
    PortabilityClockHooks hooks = {FakeMonotonic, nullptr, nullptr};
    Portability_SetClockHooks(&hooks);
    OLog_Initialize();
    OLog_AddSink(&g_Sink);
    StateMachineWorker_Initialize();
    ASSERT_EQ(Scheduler_Initialize(), 0);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    fdA = fds[0];
    fdB = fds[1];
    a.Build(fdA, stacktest::Uuid(0xA1), s_Now, 6000000);
    b.Build(fdB, stacktest::Uuid(0xB2), s_Now, 6000000);
    aId = UuidOf(a.device->id);
    bId = UuidOf(b.device->id);
    ASSERT_TRUE(authtest::WriteDeviceKey(bId, ownertest::Key(2)));
    ComValue core = Str("Core"), auth = Str("Auth");
    ASSERT_EQ(wComDevice_CreateSession(b.device, nullptr, &core, &auth, nullptr, &server.session), 0);
    server.session->handlers.user = &server;
    server.session->handlers.MessageReceived = Server::Received;
    s_Cloud = FakeCloud();
    s_Cloud.device = a.device;
    ASSERT_EQ(Auth_Client_SetServerId(bId.text), 0);
    ASSERT_EQ(Auth_Client_InitializePtr(&g_AuthClient), 0);
    client = g_AuthClient;
    client->link = &kFakeLink;
  }
  void TearDown() override {
    a.filter = nullptr;
    b.filter = nullptr;
    Auth_Client_DisposeGlobal();
    OwnerTrust_SetSharesRegion(nullptr, 0);
    wComDevice_DestroySession(b.device, server.session);
    a.Dispose();
    b.Dispose();
    close(fdA);
    close(fdB);
    ComMessage_DisposePtr(&s_Reply);
    Scheduler_Dispose();
    StateMachineWorker_Dispose();
    Auth_Client_SetServerId(nullptr);
    OLog_Shutdown();
    Portability_SetClockHooks(nullptr);
  }
  void Step(uint64_t now) {
    s_Now = now;
    a.Step(now);
    b.Step(now);
    Auth_Client_Step(client, now);
    if (g_Scheduler) Scheduler_Work(g_Scheduler->task, now);
  }
  // Steps of 10 ms until done() or the time limit.
  void RunUntil(uint64_t until, const std::function<bool()>& done) {
    for (uint64_t now = s_Now + 10; now <= until && !done(); now += 10) Step(now);
  }
  bool Connect() {
    RunUntil(s_Now + 20000, [&] { return Auth_Client_HasEncryptedSession(client) == 1; });
    return Auth_Client_HasEncryptedSession(client) == 1;
  }
  wComSession* Session() { return client->session ? client->session->session : nullptr; }
  // The "GetKey" answer of version 2 with a certificate record.
  static Bytes GetKeyAnswer(const Bytes& record) { return Cat({{2, 0, 0, 1}, record}); }

  keytest::KeyFolder folder;
  int fdA = -1, fdB = -1;
  Stack a, b;
  uuid aId{}, bId{};
  Server server;
  Auth_Client* client = nullptr;
};

// The client opens its session on the network, asks for encryption and holds
// the encrypted child; its "GetKey" requests then travel sealed, and a newer
// certificate from the server replaces the entry's file.
TEST_F(AuthClient, OpensAnEncryptedSessionAndRefreshesAKeyThroughIt) {
  uuid x = Id(1);
  Bytes local = authtest::CertRecord(x, ownertest::Key(0).publicBytes, 1, false);
  Bytes newer = authtest::CertRecord(x, ownertest::Key(1).publicBytes, 1, false);
  authtest::WriteCert(x.text, local);
  Auth_ClientKey* entry = nullptr;
  ASSERT_EQ(Auth_Client_AddKey(x.text, 0, &entry), 0);
  server.answer = [&](const Got& g) { return g.method == "GetKey" ? GetKeyAnswer(newer) : Bytes{}; };

  ASSERT_TRUE(Connect());
  EXPECT_EQ(s_Cloud.opened, 1);
  wComSession* s = Session();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(client->encrypted, s->negotiatedChild);
  EXPECT_EQ(ComValue_Compare(&s->remote, &b.device->id), 0);
  EXPECT_STREQ(ComValue_ToString(&s->function), "STRING(Core)");
  EXPECT_STREQ(ComValue_ToString(&s->channel), "STRING(Auth)");

  RunUntil(s_Now + 3000, [&] { return keytest::ReadBytes(authtest::CertPath(x.text)) == newer; });
  EXPECT_EQ(keytest::ReadBytes(authtest::CertPath(x.text)), newer);
  // Every entry asks (b's too); x's request:
  auto requestsFor = [&](const uuid& id) {
    std::vector<const Got*> out;
    for (const Got& g : server.got)
      if (g.method == "GetKey" && g.body.size() >= 17 && memcmp(g.body.data() + 1, id.bytes, 16) == 0)
        out.push_back(&g);
    return out;
  };
  ASSERT_EQ(requestsFor(x).size(), 1u);
  const Got* request = requestsFor(x)[0];
  EXPECT_TRUE(request->aes);
  // [2][id][what 2: a certificate and no private key][signed][self-signed][MD5 of the local record]
  uint8_t md5[16];
  MD5_CTX ctx;
  MD5_Init(&ctx);
  MD5_Update(&ctx, local.data(), local.size());
  MD5_Final(md5, &ctx);
  EXPECT_EQ(request->body, Cat({{2}, Bytes(x.bytes, x.bytes + 16), {2, 0, 0}, Bytes(md5, md5 + 16)}));
  ASSERT_EQ(Auth_Client_GetKey(x.text, &entry), 0);
  ASSERT_NE(entry->cert->key, nullptr);
  Bytes held(COMPUBLICKEY_RECORD_MAX);
  size_t heldSize = held.size();
  int heldLength = ComPublicKey_ToBytes(entry->cert, held.data(), &heldSize);
  held.resize(heldLength > 0 ? (size_t)heldLength : 0);
  EXPECT_EQ(held, newer);  // the entry holds the refreshed certificate

  // The next request waits for the retry interval.
  RunUntil(s_Now + 50000, [] { return false; });
  EXPECT_EQ(requestsFor(x).size(), 1u);
  RunUntil(s_Now + 15000, [&] { return requestsFor(x).size() > 1; });
  ASSERT_EQ(requestsFor(x).size(), 2u);
  // what 2 again, now with the MD5 of the saved copy
  MD5_Init(&ctx);
  MD5_Update(&ctx, newer.data(), newer.size());
  MD5_Final(md5, &ctx);
  EXPECT_EQ(requestsFor(x)[1]->body, Cat({{2}, Bytes(x.bytes, x.bytes + 16), {2, 0, 0}, Bytes(md5, md5 + 16)}));
  EXPECT_GE(requestsFor(x)[1]->at - requestsFor(x)[0]->at, 60000u);
}

// The received copy replaces the local certificate unless it would replace
// something this device trusts on its own.
TEST_F(AuthClient, GetKeyRefusesToReplaceTrustedCertificates) {
  Step(s_Now + 10);  // network and session: the device id is a's
  ASSERT_NE(Session(), nullptr);
  ASSERT_TRUE(authtest::WritePrivateKey(aId.text, ownertest::Key(0).privateBytes));
  const Bytes& k0 = ownertest::Key(0).publicBytes;
  const Bytes& k1 = ownertest::Key(1).publicBytes;
  uuid share = Id(2), identity = Id(3), plain = Id(4), other = Id(5);
  // A shares region whose one live grant names the identity (loading checks no signature).
  keytest::WriteBytes(folder.data("grant"), sharetest::Make("grant", {"--grant-id", sharetest::Id(1, "0c00"),
                                                                      "--recipient", identity.text, "--mail", "x@y"}));
  Bytes liveGrant = sharetest::Make("region", {"--grant", folder.data("grant")});
  Bytes deviceSignedShare = SignedBy(authtest::CertRecord(share, k0, 4, false, "guest@example.org"), aId.bytes,
                                     ownertest::Key(0).privateBytes);
  Bytes rootIdentity = authtest::CertRecord(identity, k0, 2, true, "owner@example.org");

  struct Row {
    const char* what;
    const uuid* id;
    Bytes local;  // empty: no file
    Bytes received;
    bool grant;
    bool saved;
    const char* line;  // expected log fragment, or NULL
  } rows[] = {
      {"a newer copy of another party's key", &plain, authtest::CertRecord(plain, k0, 1, false),
       authtest::CertRecord(plain, k1, 1, false), false, true, nullptr},
      {"an answer for another id", &plain, authtest::CertRecord(plain, k0, 1, false),
       authtest::CertRecord(other, k1, 1, false), false, false, "GetKey: received public key id"},
      {"a device-signed share certificate", &share, deviceSignedShare,
       authtest::CertRecord(share, k1, 4, true, "guest@example.org"), false, false,
       "refusing to overwrite the device-signed Share cert"},
      {"a root-signed identity with a live grant, other key", &identity, rootIdentity,
       authtest::CertRecord(identity, k1, 2, true, "owner@example.org"), true, false,
       "which authorizes a live share, with a copy that carries a DIFFERENT key"},
      {"a root-signed identity without a live grant", &identity, rootIdentity,
       authtest::CertRecord(identity, k1, 2, true, "owner@example.org"), false, true, nullptr},
      {"own key, master-signed, same key", &aId, authtest::CertRecord(aId, k0, 1, false),
       authtest::CertRecord(aId, k0, 1, true), false, true, nullptr},
      {"own key, master-signed, other key", &aId, authtest::CertRecord(aId, k0, 1, false),
       authtest::CertRecord(aId, k1, 1, true), false, false, "REFUSING own key"},
      {"own key, unsigned", &aId, authtest::CertRecord(aId, k0, 1, false), authtest::CertRecord(aId, k1, 1, false),
       false, false, "not masterkey-signed"},
      {"own key, self-signed", &aId, authtest::CertRecord(aId, k0, 1, false),
       SignedBy(authtest::CertRecord(aId, k0, 1, false), aId.bytes, ownertest::Key(0).privateBytes), false, false,
       "not masterkey-signed"},
      {"own key, signed by another key", &aId, authtest::CertRecord(aId, k0, 1, false),
       SignedBy(authtest::CertRecord(aId, k0, 1, false), plain.bytes, ownertest::Key(1).privateBytes), false, false,
       "signature does not verify against the baked root"},
      {"own key without a local certificate", &aId, {}, authtest::CertRecord(aId, k0, 1, true), false, false,
       "no local key to compare against"},
      {"the auth server's key", &bId, authtest::CertRecord(bId, ownertest::Key(2).publicBytes, 1, false),
       authtest::CertRecord(bId, k1, 1, true), false, false, "refusing to overwrite the pinned auth-server key"},
  };
  static std::string s_SavedIds;
  g_Auth_Client_CertSaved = [](const uuid* id) { s_SavedIds += id->text; };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    g_Log.clear();
    s_SavedIds.clear();
    std::string path = authtest::CertPath(r.id->text);
    remove(path.c_str());
    if (!r.local.empty()) authtest::WriteCert(r.id->text, r.local);
    ASSERT_EQ(OwnerTrust_SetSharesRegion(liveGrant.data(), r.grant ? (uint16_t)liveGrant.size() : 0), 0);
    Auth_ClientKey* entry = nullptr;
    ASSERT_EQ(Auth_Client_AddKey(r.id->text, 0, &entry), 0);
    Auth_ClientKey_GetKeyAnswer(entry, ComMessage_Event_RESPONSE, nullptr, Reply(GetKeyAnswer(r.received)), s_Now);
    Bytes now = ovextest::FileExists(path) ? keytest::ReadBytes(path) : Bytes{};
    EXPECT_EQ(now, r.saved ? r.received : r.local);
    EXPECT_EQ(s_SavedIds, r.saved ? r.id->text : "");  // the saved copy is announced
    if (r.saved) {
      EXPECT_EQ(entry->saveFailures, 0);
      size_t n = 0;
      Bytes again(COMPUBLICKEY_RECORD_MAX);
      n = again.size();
      int len = ComPublicKey_ToBytes(entry->cert, again.data(), &n);
      again.resize(len > 0 ? (size_t)len : 0);
      EXPECT_EQ(again, r.received);  // the entry holds the saved copy
    }
    if (r.line) {
      EXPECT_EQ(Lines(r.line), 1);
    }
  }
  g_Auth_Client_CertSaved = nullptr;
}

// An identical copy (same MD5) is not written again; answers without a
// certificate, refusals by code, unknown versions and a private-key record
// leave the key files as they were: no private key comes from the server.
TEST_F(AuthClient, GetKeyAnswersThatChangeNothing) {
  Step(s_Now + 10);
  uuid x = Id(7);
  Bytes local = authtest::CertRecord(x, ownertest::Key(0).publicBytes, 1, false);
  Bytes newer = authtest::CertRecord(x, ownertest::Key(1).publicBytes, 1, false);
  ComPrivateKey pk{};
  ComPrivateKey_Initialize(&pk, nullptr, 1);
  pk.id = x;
  pk.keyType = 1;
  pk.keySize = 1;
  const Bytes& der = ownertest::Key(1).privateBytes;
  pk.keyLength = (uint16_t)der.size();
  memcpy(pk.key, der.data(), der.size());
  Bytes privateRecord(2048);
  size_t size = privateRecord.size();
  int len = ComPrivateKey_ToBytes(&pk, privateRecord.data(), &size);
  ASSERT_GT(len, 0);
  privateRecord.resize((size_t)len);
  ComPrivateKey_Dispose(&pk);

  struct Row {
    const char* what;
    Bytes answer;
    bool saved;
    const char* line;
  } rows[] = {
      {"the same record", GetKeyAnswer(local), false, nullptr},
      {"code 1", {2, 1}, false, nullptr},
      {"version 2 without a certificate", {2, 0, 0, 0}, false, nullptr},
      {"version 3", Cat({{3, 0, 0, 1}, newer}), false, "Received unknown response version! > 3"},
      {"version 1 with a private key", Cat({{1, 0}, privateRecord, newer}), true, nullptr},
      {"version 2 with a private key", Cat({{2, 0, 1}, privateRecord, {1}, newer}), true, nullptr},
      {"a private-key record that does not parse", Cat({{2, 0, 1}, {9, 9, 9}, {1}, newer}), false, "does not parse"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    g_Log.clear();
    authtest::WriteCert(x.text, local);
    remove(authtest::PrivatePath(x.text).c_str());
    ino_t before = Inode(authtest::CertPath(x.text));
    Auth_ClientKey* entry = nullptr;
    ASSERT_EQ(Auth_Client_AddKey(x.text, 0, &entry), 0);
    Auth_ClientKey_GetKeyAnswer(entry, ComMessage_Event_RESPONSE, nullptr, Reply(r.answer), s_Now);
    EXPECT_EQ(keytest::ReadBytes(authtest::CertPath(x.text)), r.saved ? newer : local);
    if (!r.saved) {
      EXPECT_EQ(Inode(authtest::CertPath(x.text)), before);  // not rewritten
    }
    EXPECT_FALSE(ovextest::FileExists(authtest::PrivatePath(x.text)));
    EXPECT_FALSE(ComPrivateKey_IsValid(entry->privateKey));
    if (r.line) {
      EXPECT_EQ(Lines(r.line), 1);
    }
  }
}

// Failed saves of an entry's certificate stretch its retry interval: 60 s
// doubled per failure (at most six times), at most one hour.
TEST_F(AuthClient, FailedSavesStretchAnEntrysRetryInterval) {
  Step(s_Now + 10);
  ComValue core = Str("Core");
  wComSession* sealed = nullptr;  // stands in for the encrypted child
  ASSERT_EQ(wComDevice_CreateSession(a.device, nullptr, &core, nullptr, &b.device->id, &sealed), 0);
  client->encrypted = sealed;
  Auth_ClientKey* entry = nullptr;
  ASSERT_EQ(Auth_Client_AddKey(Id(20).text, 0, &entry), 0);
  struct Row {
    uint8_t failures;
    uint64_t wait;
  } rows[] = {{0, 60000}, {1, 120000}, {3, 480000}, {5, 1920000}, {6, 3600000}, {9, 3600000}, {255, 3600000}};
  uint64_t t = 10000000;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.failures);
    entry->state = 0;
    entry->saveFailures = r.failures;
    entry->lastRequest = t;
    Auth_ClientKey_Work(entry, t + r.wait - 1);
    EXPECT_EQ(entry->state, 0);
    Auth_ClientKey_Work(entry, t + r.wait);
    EXPECT_EQ(entry->state, 1);
    EXPECT_EQ(entry->lastRequest, t + r.wait);
    // Pending: back to idle after 30 s, or at once without the encrypted session.
    Auth_ClientKey_Work(entry, t + r.wait + 29999);
    EXPECT_EQ(entry->state, 1);
    Auth_ClientKey_Work(entry, t + r.wait + 30000);
    EXPECT_EQ(entry->state, 0);
    t += 10000000;
  }
  entry->state = 1;
  client->encrypted = nullptr;
  Auth_ClientKey_Work(entry, t);
  EXPECT_EQ(entry->state, 0);
  wComSession_RemoveCallbacks(sealed, entry);
  wComDevice_DestroySession(a.device, sealed);
}

// The server's own certificate is taken only with the master key's signature.
TEST_F(AuthClient, PubKeyTakesOnlyAMasterSignedServerKey) {
  const Bytes& key = ownertest::Key(2).publicBytes;
  Bytes unsignedRecord = authtest::CertRecord(bId, key, 1, false);
  struct Row {
    const char* what;
    Bytes answer;
    bool saved;
    const char* line;
  } rows[] = {
      {"self-signed", Cat({{1, 0}, SignedBy(unsignedRecord, bId.bytes, ownertest::Key(2).privateBytes)}), false,
       "not signed by the masterkey"},
      {"unsigned", Cat({{1, 0}, unsignedRecord}), false, "not signed by the masterkey"},
      {"signed by another key", Cat({{1, 0}, SignedBy(unsignedRecord, Id(9).bytes, ownertest::Key(0).privateBytes)}),
       false, "failed verification against the masterkey"},
      {"master-signed, another id", Cat({{1, 0}, authtest::CertRecord(Id(9), key, 1, true)}), false,
       "Refusing server key: id is"},
      {"no key to offer", {1, 1}, false, "Auth server has no public key to offer (code=1)"},
      {"version 2", Cat({{2, 0}, authtest::CertRecord(bId, key, 1, true)}), false, nullptr},
      {"a record that does not parse", {1, 0, 3, 0, 1}, false, "the certificate record does not parse"},
      {"master-signed", Cat({{1, 0}, authtest::CertRecord(bId, key, 1, true)}), true, nullptr},
  };
  std::string path = authtest::CertPath(bId.text);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    g_Log.clear();
    authtest::WriteCert(bId.text, unsignedRecord);
    Auth_Client_PubKeyAnswer(nullptr, ComMessage_Event_RESPONSE, nullptr, Reply(r.answer), s_Now);
    EXPECT_EQ(keytest::ReadBytes(path), r.saved ? authtest::CertRecord(bId, key, 1, true) : unsignedRecord);
    if (r.line) {
      EXPECT_EQ(Lines(r.line), 1);
    }
  }
}

// Failed saves of the server certificate skip the next 2^n - 1 requests, at most 120.
TEST_F(AuthClient, FailedServerKeySavesBackOffThePubKeyRequests) {
  Step(s_Now + 10);
  ASSERT_NE(Session(), nullptr);
  Bytes good = Cat({{1, 0}, authtest::CertRecord(bId, ownertest::Key(2).publicBytes, 1, true)});
  std::string path = authtest::CertPath(bId.text);
  struct Row {
    int failures;
    int skipped;
  } rows[] = {{1, 1}, {3, 7}, {5, 31}, {7, 120}, {9, 120}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.failures);
    // A saved key clears the back-off.
    std::filesystem::remove_all(path);
    Auth_Client_PubKeyAnswer(nullptr, ComMessage_Event_RESPONSE, nullptr, Reply(good), s_Now);
    ASSERT_EQ(Auth_Client_RequestServerKey(Session()), 0);
    // A folder where the file goes: every save fails.
    remove(path.c_str());
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    keytest::WriteBytes(path + "/keep", {1});
    g_Log.clear();
    for (int i = 0; i < r.failures; i++)
      Auth_Client_PubKeyAnswer(nullptr, ComMessage_Event_RESPONSE, nullptr, Reply(good), s_Now);
    EXPECT_EQ(Lines("in a row, skipping the next"), r.failures);
    std::string last = "failure " + std::to_string(r.failures) + " in a row, skipping the next " +
                       std::to_string(r.skipped) + " requests";
    EXPECT_EQ(Lines(last.c_str()), 1);
    int skipped = 0;
    while (skipped <= 200 && Auth_Client_RequestServerKey(Session()) == 2) skipped++;
    EXPECT_EQ(skipped, r.skipped);
  }
  std::filesystem::remove_all(path);
  // Only a session to the server asks it.
  ComValue core = Str("Core");
  wComSession* elsewhere = nullptr;
  ComValue other = stacktest::Uuid(0x33);
  ASSERT_EQ(wComDevice_CreateSession(a.device, nullptr, &core, nullptr, &other, &elsewhere), 0);
  EXPECT_EQ(Auth_Client_RequestServerKey(elsewhere), 1);
  wComDevice_DestroySession(a.device, elsewhere);
}

// The health line names why there is no encrypted session: first 30 s after
// the link went unhealthy, then every 60 s.
TEST_F(AuthClient, TheHealthLineNamesWhyThereIsNoEncryptedSession) {
  enum Setup { NoNetwork, NoSession, Silent, SilentWithoutServerKey };
  struct Row {
    Setup setup;
    const char* reason;
  } rows[] = {
      {NoNetwork, "no cloud network could be opened"},
      {NoSession, "no session to the server could be opened"},
      {Silent, "the session never became encrypted"},
      {SilentWithoutServerKey, "the server does not answer (its PubKey requests time out)"},
  };
  std::string serverCert = authtest::CertPath(bId.text);
  Bytes serverRecord = keytest::ReadBytes(serverCert);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.reason);
    Auth_Client_DisposeGlobal();
    ASSERT_EQ(Auth_Client_InitializePtr(&g_AuthClient), 0);
    client = g_AuthClient;
    client->link = &kFakeLink;
    s_Cloud.failNetwork = r.setup == NoNetwork;
    s_Cloud.failSession = r.setup == NoSession;
    b.filter = [](ComMessage*) { return false; };
    if (r.setup == SilentWithoutServerKey) remove(serverCert.c_str());
    g_Log.clear();
    uint64_t start = s_Now + 10;
    RunUntil(start + 29990 - 10, [] { return false; });
    EXPECT_EQ(Lines("No encrypted session to the auth server"), 0);
    RunUntil(start + 30000, [] { return false; });
    ASSERT_EQ(Lines("No encrypted session to the auth server"), 1);
    EXPECT_EQ(Lines(r.reason), 1) << g_Log.back();
    EXPECT_EQ(Lines("for 30 s"), 1);
    RunUntil(start + 89990, [] { return false; });
    EXPECT_EQ(Lines("No encrypted session to the auth server"), 1);
    RunUntil(start + 90000, [] { return false; });
    EXPECT_EQ(Lines("No encrypted session to the auth server"), 2);
    EXPECT_EQ(Lines("for 90 s"), 1);
    authtest::WriteCert(bId.text, serverRecord);
  }
  // Encrypted: no more lines.
  Auth_Client_DisposeGlobal();
  s_Cloud = FakeCloud();
  s_Cloud.device = a.device;
  b.filter = nullptr;
  ASSERT_EQ(Auth_Client_InitializePtr(&g_AuthClient), 0);
  client = g_AuthClient;
  client->link = &kFakeLink;
  ASSERT_TRUE(Connect());
  g_Log.clear();
  RunUntil(s_Now + 40000, [] { return false; });
  EXPECT_EQ(Lines("No encrypted session to the auth server"), 0);
  EXPECT_EQ(client->unhealthySince, 0u);
}

// A mail waits for the encrypted session: it leaves at the first check (one a
// second) after the session became encrypted, or is dropped at the 61st check.
TEST_F(AuthClient, AMailWaitsForTheEncryptedSession) {
  bool open = false;
  b.filter = [&](ComMessage*) { return open; };
  EXPECT_EQ(Auth_Client_SendMail(client, "a@example.org", "S", "T"), -1);  // no network yet
  Step(s_Now + 10);
  uint64_t requested = s_Now;
  ASSERT_EQ(Auth_Client_SendMail(client, "owner@example.org", "Subject", "Text"), 0);
  RunUntil(requested + 5500, [] { return false; });
  open = true;
  RunUntil(s_Now + 20000, [&] { return Auth_Client_HasEncryptedSession(client) == 1; });
  ASSERT_EQ(Auth_Client_HasEncryptedSession(client), 1);
  uint64_t encrypted = s_Now;
  ASSERT_EQ(server.Count("SendMail"), 0);
  RunUntil(s_Now + 2000, [&] { return server.Count("SendMail") > 0; });
  ASSERT_EQ(server.Count("SendMail"), 1);
  uint64_t check = requested + ((encrypted - requested + 999) / 1000) * 1000;
  const Got* mail = server.Last("SendMail");
  EXPECT_GE(mail->at, check);
  EXPECT_LE(mail->at, check + 200);
  EXPECT_TRUE(mail->aes);
  EXPECT_EQ(mail->type, (uint32_t)ComMessage_Type_Request);
  std::string text = "\x01owner@example.org";
  Bytes expected(text.begin(), text.end());
  expected.push_back(0);
  for (const char* s : {"Subject", "Text"}) {
    expected.insert(expected.end(), s, s + strlen(s));
    expected.push_back(0);
  }
  EXPECT_EQ(mail->body, expected);

  // Never encrypted: dropped at the 61st check, nothing sent.
  open = false;
  Auth_Client_DisposeGlobal();
  ASSERT_EQ(Auth_Client_InitializePtr(&g_AuthClient), 0);
  client = g_AuthClient;
  client->link = &kFakeLink;
  server.got.clear();
  Step(s_Now + 10);
  requested = s_Now;
  ASSERT_EQ(Auth_Client_SendMail(client, "late@example.org", "S", "T"), 0);
  RunUntil(requested + 60990, [] { return false; });
  EXPECT_EQ(Lines("SendMail: auth session not online after 60s, dropping mail to late@example.org"), 0);
  RunUntil(requested + 61000, [] { return false; });
  EXPECT_EQ(Lines("SendMail: auth session not online after 60s, dropping mail to late@example.org"), 1);
  open = true;
  RunUntil(s_Now + 20000, [&] { return Auth_Client_HasEncryptedSession(client) == 1; });
  RunUntil(s_Now + 3000, [] { return false; });
  EXPECT_EQ(server.Count("SendMail"), 0);
  // A job still waiting when the client goes is freed with it.
  ASSERT_EQ(Auth_Client_SendMail(client, "x@example.org", "S", "T"), 0);
}

// A notification carries at most 255 extra strings; an absent one is sent empty.
TEST_F(AuthClient, ANotificationCarriesAtMost255Strings) {
  Step(s_Now + 10);
  uint8_t recipient[16];
  memset(recipient, 0x5A, sizeof recipient);
  std::vector<std::string> texts;
  for (int i = 0; i < 300; i++) texts.push_back("s" + std::to_string(i));
  std::vector<const char*> strings;
  for (const std::string& t : texts) strings.push_back(t.c_str());
  strings[7] = nullptr;
  struct Row {
    int version;
    const char* const* list;
    int count;
    int n;
  } rows[] = {{2, strings.data(), 300, 255}, {2, strings.data(), -1, 0}, {2, nullptr, 4, 0}, {1, nullptr, 0, -1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.count);
    server.got.clear();
    int rc = r.version == 2 ? Auth_Client_SendNotificationEx(client, recipient, "Title", "Text", r.list, r.count)
                            : Auth_Client_SendNotification(client, recipient, "Title", "Text");
    ASSERT_EQ(rc, 0);
    RunUntil(s_Now + 3000, [&] { return server.Count("SendNotification") > 0; });
    const Got* g = server.Last("SendNotification");
    ASSERT_NE(g, nullptr);
    Bytes expected = Cat({{(uint8_t)r.version}, Bytes(recipient, recipient + 16)});
    for (const char* s : {"Title", "Text"}) {
      expected.insert(expected.end(), s, s + strlen(s));
      expected.push_back(0);
    }
    if (r.version == 2) {
      expected.push_back((uint8_t)r.n);
      for (int i = 0; i < r.n; i++) {
        const char* s = i == 7 ? "" : texts[i].c_str();
        expected.insert(expected.end(), s, s + strlen(s));
        expected.push_back(0);
      }
    }
    EXPECT_EQ(g->body, expected);
  }
  // No session: -2; no network: -1.
  Auth_Client_DisposeGlobal();
  ASSERT_EQ(Auth_Client_InitializePtr(&g_AuthClient), 0);
  client = g_AuthClient;
  EXPECT_EQ(Auth_Client_SendNotification(client, recipient, "T", "T"), -1);
  client->network = &s_Cloud.network;
  EXPECT_EQ(Auth_Client_SendNotification(client, recipient, "T", "T"), -2);
  EXPECT_EQ(Auth_Client_SendMail(client, "m", "s", "t"), -2);
  client->network = nullptr;
}

// Lookups of ever new ids keep at most 32 such entries: the oldest goes from
// memory, its certificate file stays; the device's own key, keys this device
// holds, the server key and the keys of live session peers always stay.
TEST_F(AuthClient, LookupsKeepABoundedTable) {
  Step(s_Now + 10);
  ASSERT_NE(Session(), nullptr);
  ASSERT_TRUE(authtest::WritePrivateKey(Id(50).text, ownertest::Key(1).privateBytes, 2));
  ComValue core = Str("Core"), peerId;
  uuid peer = Id(51);
  ComValue_SetUUID(&peerId, peer.bytes);
  wComSession* peerSession = nullptr;
  ASSERT_EQ(wComDevice_CreateSession(a.device, nullptr, &core, nullptr, &peerId, &peerSession), 0);
  for (const uuid* id : {&aId, &bId, &peer}) ASSERT_EQ(Auth_Client_AddKey(id->text, 0, nullptr), 0);
  ASSERT_NE(Auth_Client_AddAndUnlockKey(Id(50).text, 0), nullptr);
  authtest::WriteCert(Id(100).text, authtest::CertRecord(Id(100), ownertest::Key(0).publicBytes, 1, false));
  for (int i = 0; i < 40; i++) ASSERT_EQ(Auth_Client_AddKey(Id(100 + i).text, 0, nullptr), 0);
  EXPECT_EQ(client->keys.count, 4 + 32);
  for (int i = 0; i < 40; i++) EXPECT_EQ(Auth_Client_GetKey(Id(100 + i).text, nullptr), i < 8 ? 1 : 0) << i;
  for (const uuid* id : {&aId, &bId, &peer}) EXPECT_EQ(Auth_Client_GetKey(id->text, nullptr), 0) << id->text;
  EXPECT_EQ(Auth_Client_GetKey(Id(50).text, nullptr), 0);
  EXPECT_TRUE(ovextest::FileExists(authtest::CertPath(Id(100).text)));
  // Looked up again, it comes back from its file.
  Auth_ClientKey* entry = nullptr;
  ASSERT_EQ(Auth_Client_AddKey(Id(100).text, 0, &entry), 0);
  EXPECT_NE(entry->cert->key, nullptr);
  EXPECT_EQ(client->keys.count, 4 + 32);
  EXPECT_EQ(Auth_Client_GetKey(Id(108).text, nullptr), 1);
  wComDevice_DestroySession(a.device, peerSession);
}

// A server that cannot validate this device's signature declines the exchange;
// the client uploads the device certificate ("SetPublicKey") and, once the
// server confirms it, asks for encryption again on the same session.
TEST_F(AuthClient, AfterTheUploadTheSameSessionIsEncrypted) {
  // The certificate the server checks against does not match the signing key.
  ASSERT_TRUE(authtest::WritePrivateKey(aId.text, ownertest::Key(0).privateBytes));
  Bytes right = authtest::CertRecord(aId, ownertest::Key(0).publicBytes, 1, false);
  Bytes wrong = authtest::CertRecord(aId, ownertest::Key(1).publicBytes, 1, false);
  authtest::WriteCert(aId.text, wrong);
  server.seen = [&](const Got& g) {
    if (g.method == "SetPublicKey") authtest::WriteCert(aId.text, right);  // the server takes the upload
  };
  RunUntil(s_Now + 30000, [&] { return server.Count("SetPublicKey") > 0; });
  ASSERT_EQ(server.Count("SetPublicKey"), 1);
  EXPECT_EQ(Lines("Remote auth server wants this device public key. ("), 1);
  const Got* upload = server.Last("SetPublicKey");
  EXPECT_EQ(upload->type, (uint32_t)ComMessage_Type_Ack);
  EXPECT_FALSE(upload->aes);
  EXPECT_EQ(upload->body, Cat({{3}, wrong}));
  wComSession* s = Session();
  ASSERT_NE(s, nullptr);
  RunUntil(s_Now + 20000, [&] { return Auth_Client_HasEncryptedSession(client) == 1; });
  EXPECT_EQ(Auth_Client_HasEncryptedSession(client), 1);
  EXPECT_EQ(Session(), s);
  EXPECT_EQ(s_Cloud.opened, 1);

  // Without a device certificate there is nothing to upload.
  Auth_Client_DisposeGlobal();
  ASSERT_EQ(Auth_Client_InitializePtr(&g_AuthClient), 0);
  client = g_AuthClient;
  client->link = &kFakeLink;
  g_Log.clear();
  server.seen = nullptr;
  server.got.clear();
  remove(authtest::CertPath(aId.text).c_str());
  // b declines: a signature it cannot check (a's certificate is gone).
  RunUntil(s_Now + 20000, [&] { return Lines("but we do not have it!") > 0; });
  EXPECT_EQ(Lines("Warning! Remote auth server wants this device public key, but we do not have it!"), 1);
  EXPECT_EQ(server.Count("SetPublicKey"), 0);
}

// Disposal while requests wait: no callback reaches the freed records.
TEST_F(AuthClient, DisposingWithPendingRequestsIsClean) {
  uuid x = Id(60);
  ASSERT_EQ(Auth_Client_AddKey(x.text, 0, nullptr), 0);
  ASSERT_TRUE(Connect());
  b.filter = [](ComMessage*) { return false; };
  RunUntil(s_Now + 200, [] { return false; });
  Auth_ClientKey* entry = nullptr;
  ASSERT_EQ(Auth_Client_GetKey(x.text, &entry), 0);
  EXPECT_EQ(entry->state, 1);
  ASSERT_EQ(Auth_Client_SendNotification(client, x.bytes, "T", "T"), 0);
  Auth_Client_DisposeGlobal();
  client = nullptr;
  for (int i = 0; i < 600; i++) {
    s_Now += 10;
    a.Step(s_Now);
    b.Step(s_Now);
  }
  EXPECT_EQ(g_AuthClient, nullptr);

  // A session closed while its "Encrypt" waits for an answer: the request's
  // time-out finds no callback into the freed session.
  ASSERT_EQ(Auth_Client_InitializePtr(&g_AuthClient), 0);
  client = g_AuthClient;
  client->link = &kFakeLink;
  RunUntil(s_Now + 300, [] { return false; });
  ASSERT_NE(Session(), nullptr);
  ASSERT_EQ(Session()->encryption, wComSession_Encryption_Sent);
  Auth_Client_DisposeGlobal();
  client = nullptr;
  for (int i = 0; i < 1000; i++) {
    s_Now += 10;
    a.Step(s_Now);
    b.Step(s_Now);
  }
}

}  // namespace

namespace {

// The server and network ids are runtime settings with build defaults; a text
// that is not a bare uuid stops the initialise with its own code and line.
TEST(AuthClientSettings, BadIdsStopTheInitialise) {
  keytest::KeyFolder folder;
  OLog_Initialize();
  OLog_AddSink(&g_Sink);
  StateMachineWorker_Initialize();
  struct Row {
    const char* server;
    const char* network;
    int result;
    const char* line;
  } rows[] = {
      {nullptr, nullptr, 0, nullptr},
      {"6f766578-0000-4000-8000-000000000001", "6f766578-0000-4000-8000-000000000002", 0, nullptr},
      {"{6f766578-0000-4000-8000-000000000001}", nullptr, -2,
       "Auth_Client: failed to parse CONFIG_SERVERID \"{6f766578-0000-4000-8000-000000000001}\" (must be a bare uuid)"},
      {nullptr, "UUID(6f766578-0000-4000-8000-000000000002)", -3, "failed to parse CONFIG_NETWORK"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.result);
    g_Log.clear();
    ASSERT_EQ(Auth_Client_SetServerId(r.server), 0);
    ASSERT_EQ(Auth_Client_SetNetworkId(r.network), 0);
    Auth_Client client{};
    EXPECT_EQ(Auth_Client_Initialize(&client), r.result);
    if (r.line) {
      EXPECT_EQ(Lines(r.line), 1);
    }
    if (r.result == 0) {
      uuid server = UuidOf(client.serverId), network = UuidOf(client.networkId);
      EXPECT_STREQ(server.text, r.server ? r.server : Auth_Client_CONFIG_SERVERID);
      EXPECT_STREQ(network.text, r.network ? r.network : Auth_Client_CONFIG_NETWORK);
    }
    Auth_Client_Dispose(&client);
  }
  EXPECT_EQ(Auth_Client_SetServerId(std::string(64, 'a').c_str()), -1);
  Auth_Client_SetServerId(nullptr);
  Auth_Client_SetNetworkId(nullptr);
  StateMachineWorker_Dispose();
  OLog_Shutdown();
}

}  // namespace
