// Session bodies of encrypted children (AES-256-CBC, checked against OpenSSL)
// and signed bodies: who counts as the validated signer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../OwnerTrust/OwnerTestKeys.h"
#include "../Client/AuthTestKeys.h"
#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_Authorize.h"
#include "portability.h"
#include "wCom/Client/Auth_Client.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComSession.h"
#include "wCom/Communication/wComTransport.h"
#include "wCom/Encryption/ComPrivateKey.h"

namespace {

using keytest::Bytes;
using keytest::Openssl;

uint64_t s_Now = 0;
uint64_t FakeMonotonic() { return s_Now; }
std::vector<std::string> g_Log;
void CaptureWrite(OLogSink*, const OLogRecord* r) { g_Log.push_back(r->text ? r->text : ""); }
OLogSink g_Sink = {"capture", 0, CaptureWrite, nullptr, nullptr};
const char* kType = "2e52ee94-b3e4-409e-9985-c25f4537de63";

ComValue Uuid(uint8_t last) {
  uint8_t b[16] = {0x6f, 0x76, 0x65, 0x78, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, last};
  ComValue v;
  ComValue_SetUUID(&v, b);
  return v;
}

std::string Hex(const uint8_t* b, size_t n) {
  std::string s;
  char t[3];
  for (size_t i = 0; i < n; i++) snprintf(t, sizeof(t), "%02x", b[i]), s += t;
  return s;
}

// What the session's binary handler saw.
struct Seen {
  int calls = 0;
  std::string body;
  ComMessageCryptography crypto{};
  uint8_t signer[16] = {};
};
int Record(void* u, ComMessage* m, uint64_t) {
  Seen* s = static_cast<Seen*>(u);
  s->calls++;
  const uint8_t* p = Buffer_GetReadPtr(&m->body);
  s->body.assign(p ? (const char*)p : "", p ? m->body.unread : 0);
  s->crypto = m->cryptography;
  memcpy(s->signer, m->signer, 16);
  return 1;
}

std::vector<Bytes> ServiceAnswers(wComTransport* transport);

class SessionCrypto : public ::testing::Test {
 protected:
  void SetUp() override {
    s_Now = 1000;
    g_Log.clear();
    PortabilityClockHooks hooks = {FakeMonotonic, nullptr, nullptr};
    Portability_SetClockHooks(&hooks);
    OLog_Initialize();
    OLog_AddSink(&g_Sink);
    ASSERT_EQ(OwnerTrust_Initialize(), 0);
    wComTransport_Initialize(&transport);
    ComValue id = Uuid(0xD0), none;
    ComValue_Clear(&none);
    ASSERT_EQ(wComTransport_CreateDevice(&transport, &id, &none, &device), 0);
    ComValue fn = Uuid(0x51);
    ASSERT_EQ(wComDevice_CreateSession(device, kType, &fn, nullptr, &peer, &session), 0);
    session->handlers.user = &seen;
    session->handlers.MessageReceived = Record;
    for (int i = 0; i < 32; i++) key[i] = (uint8_t)(0xA0 ^ i);
  }
  void TearDown() override {
    wComDevice_DestroySession(device, session);
    wComTransport_Dispose(&transport);
    OwnerTrust_Dispose();
    OLog_Shutdown();
    Portability_SetClockHooks(nullptr);
  }
  void Deliver(const Bytes& body, bool aes, bool signedBody) {
    ComMessage m;
    ComMessage_Initialize(&m, ComMessage_Type_UnAck, (int32_t)(body.size() + 1));
    m.src = peer;
    Buffer_AddBuffer(&m.body, body.data(), (uint32_t)body.size());
    m.cryptography.AES_Encrypted = aes;
    m.cryptography.RSA_Signed = signedBody;
    wComSession_MessageReceived(session, &m, s_Now);
    ComMessage_Dispose(&m);
  }
  std::string Tmp(const std::string& name) { return dir / name; }
  // OpenSSL's AES-256-CBC of the bytes with our key and iv.
  Bytes OpensslEncrypt(const Bytes& plain, const uint8_t iv[16], bool pad = true) {
    keytest::WriteBytes(Tmp("plain"), plain);
    std::vector<std::string> args{"enc", "-aes-256-cbc", "-K", Hex(key, 32), "-iv", Hex(iv, 16), "-in", Tmp("plain"),
                                  "-out", Tmp("cipher")};
    if (!pad) args.push_back("-nopad");
    EXPECT_EQ(Openssl(args), 0);
    return keytest::ReadBytes(Tmp("cipher"));
  }
  // A signed body over rest, signed by OpenSSL with key k under the id.
  Bytes SignedBody(const uuid& id, int k, const std::string& rest) {
    keytest::WriteBytes(Tmp("rest"), keytest::ToBytes(rest));
    EXPECT_EQ(Openssl({"dgst", "-sha256", "-binary", "-out", Tmp("digest"), Tmp("rest")}), 0);
    EXPECT_EQ(Openssl({"pkeyutl", "-sign", "-inkey", ownertest::Key(k).pem, "-in", Tmp("digest"), "-out", Tmp("sig")}),
              0);
    Bytes sig = keytest::ReadBytes(Tmp("sig"));
    Bytes body(id.bytes, id.bytes + 16);
    body.push_back((uint8_t)sig.size());
    body.insert(body.end(), sig.begin(), sig.end());
    body.insert(body.end(), rest.begin(), rest.end());
    return body;
  }
  int Lines(const char* part) {
    int n = 0;
    for (auto& l : g_Log) n += l.find(part) != std::string::npos;
    return n;
  }

  keytest::KeyFolder folder;
  authtest::Table table;  // the key table over folder's system root
  ovextest::TempDir dir{false};
  wComTransport transport;
  wComDevice* device = nullptr;
  wComSession* session = nullptr;
  ComValue peer = Uuid(0xEE);
  Seen seen;
  uint8_t key[32];
};

TEST_F(SessionCrypto, AnEncryptedChildSealsAndOpensBodiesLikeOpenssl) {
  // A plain session drops an AES body: it has no key.
  uint8_t iv[16];
  memset(iv, 0x5a, 16);
  Bytes sealed(iv, iv + 16);
  Bytes c = OpensslEncrypt(keytest::ToBytes("{\"method\":\"get\"}"), iv);
  sealed.insert(sealed.end(), c.begin(), c.end());
  Deliver(sealed, true, false);
  EXPECT_EQ(seen.calls, 0);
  EXPECT_EQ(Lines("wComSession_DecryptMessage(AES): -4"), 1);

  ASSERT_EQ(wComSession_SetEncryptionKey(session, key), 0);
  EXPECT_EQ(session->encryption, wComSession_Encryption_Child);
  EXPECT_EQ(wComSession_SetEncryptionKey(session, key), -1);
  session->expiry = s_Now + 10;
  s_Now += 5;
  Deliver(sealed, true, false);
  ASSERT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.body, "{\"method\":\"get\"}");
  EXPECT_TRUE(seen.crypto.AES_Decrypted);
  EXPECT_FALSE(seen.crypto.AES_Encrypted);
  EXPECT_EQ(session->expiry, s_Now + 10000);

  // Refused bodies: no IV, bad padding (a last byte of 0), and the wrong key.
  Deliver(Bytes(15, 1), true, false);
  Bytes badPad(iv, iv + 16);
  Bytes block = OpensslEncrypt(Bytes(16, 0), iv, false);
  badPad.insert(badPad.end(), block.begin(), block.end());
  Deliver(badPad, true, false);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(Lines("wComSession_DecryptMessage(AES): -5"), 1);
  EXPECT_EQ(Lines("wComSession_DecryptMessage(AES): -6"), 1);

  // Sending: [IV][ciphertext] that OpenSSL opens; an empty body becomes 15 random bytes.
  for (const std::string& text : {std::string("hello, encrypted world"), std::string()}) {
    ComMessage* m = nullptr;
    ASSERT_EQ(wComSession_CreateMessage(session, nullptr, ComMessage_Type_UnAck, "x", -1, &m), 0);
    Buffer_AddBuffer(&m->body, text.data(), (uint32_t)text.size());
    ASSERT_EQ(wComSession_SendMessage(session, m, 1000, 0, nullptr, nullptr), 0);
    EXPECT_TRUE(m->cryptography.AES_Encrypted);
    ASSERT_GE(m->body.length, 32u);
    Bytes cipher(m->body.data + 16, m->body.data + m->body.length);
    keytest::WriteBytes(Tmp("cipher"), cipher);
    ASSERT_EQ(Openssl({"enc", "-d", "-aes-256-cbc", "-K", Hex(key, 32), "-iv", Hex(m->body.data, 16), "-in",
                       Tmp("cipher"), "-out", Tmp("plain")}),
              0);
    Bytes plain = keytest::ReadBytes(Tmp("plain"));
    if (text.empty())
      EXPECT_EQ(plain.size(), 15u);
    else
      EXPECT_EQ(keytest::ToString(plain), text);
  }
}

struct Events {
  std::vector<uint32_t> events;
  std::string body;
};
int RecordEvent(void* u, uint32_t event, ComMessage*, ComMessage* reply, uint64_t) {
  Events* e = static_cast<Events*>(u);
  e->events.push_back(event);
  if (reply) e->body.assign((const char*)reply->body.data + (Buffer_GetReadPtr(&reply->body) - reply->body.data),
                            reply->body.unread);
  return 1;
}

// "PubKey": the device certificate when there is one, else [1][1].
TEST_F(SessionCrypto, PubKeyAnswersTheDeviceCertificate) {
  auto ask = [&]() {
    ComMessage m;
    ComMessage_Initialize(&m, ComMessage_Type_ServiceRequest, 8);
    ComMessage_SetMethodString(&m, "PubKey");
    m.src = peer;
    ComValue_SetUInt16(&m.id, 3);
    Buffer_AddUInt8(&m.body, 1);
    wComSession_MessageReceived(session, &m, s_Now);
    ComMessage_Dispose(&m);
    return ServiceAnswers(&transport);
  };
  std::vector<Bytes> a = ask();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0], (Bytes{1, 1}));
  uuid deviceId;
  ComValue_ToUUID(&device->id, &deviceId);
  keytest::CertFields f;
  memcpy(f.id, deviceId.bytes, 16);
  f.mail = "";
  f.keyType = 1;
  f.keyBits = 1024;
  f.der = ownertest::Key(2).publicBytes;
  Bytes record = keytest::BuildCert(f);
  keytest::WriteBytes(folder.certs(std::string(deviceId.text) + ".public"), record);
  a = ask();
  ASSERT_EQ(a.size(), 1u);
  ASSERT_GT(a[0].size(), 2u);
  EXPECT_EQ(a[0][0], 1);
  EXPECT_EQ(a[0][1], 0);
  EXPECT_EQ(Bytes(a[0].begin() + 2, a[0].end()), record);
}

// Answers to a request sent on an encrypted child: a sealed one reaches the
// caller opened; a plaintext one only as DECRYPTION_ERROR.
TEST_F(SessionCrypto, AnswersToEncryptedRequestsAreOpenedOrReportedAsDecryptionErrors) {
  ASSERT_EQ(wComSession_SetEncryptionKey(session, key), 0);
  uint8_t iv[16];
  memset(iv, 0x11, 16);
  Bytes sealed(iv, iv + 16);
  Bytes c = OpensslEncrypt(keytest::ToBytes("the answer"), iv);
  sealed.insert(sealed.end(), c.begin(), c.end());
  struct Row {
    Bytes body;
    bool aes;
    uint32_t event;
    const char* body_;
  } rows[] = {
      {sealed, true, ComMessage_Event_RESPONSE, "the answer"},
      {keytest::ToBytes("plain answer"), false, ComMessage_Event_DECRYPTION_ERROR, "plain answer"},
      {Bytes(20, 3), true, ComMessage_Event_DECRYPTION_ERROR, nullptr},
  };
  for (const Row& r : rows) {
    ComMessage* request = nullptr;
    ASSERT_EQ(wComSession_CreateMessage(session, nullptr, ComMessage_Type_Request, "get", -1, &request), 0);
    Events seenEvents;
    ASSERT_EQ(wComSession_SendMessage(session, request, 1000, 0, RecordEvent, &seenEvents), 0);
    ComMessage reply;
    ComMessage_Initialize(&reply, ComMessage_Type_Response, (int32_t)r.body.size() + 1);
    ComMessage_SetMethodString(&reply, "get");
    Buffer_AddBuffer(&reply.body, r.body.data(), (uint32_t)r.body.size());
    reply.cryptography.AES_Encrypted = r.aes;
    EXPECT_EQ(ComMessage_EventCallback(request, ComMessage_Event_RESPONSE, &reply, s_Now), 1);
    ASSERT_EQ(seenEvents.events.size(), 1u);
    EXPECT_EQ(seenEvents.events[0], r.event);
    if (r.body_) {
      EXPECT_EQ(seenEvents.body, r.body_);
    }
    ComMessage_Dispose(&reply);
  }
  EXPECT_EQ(Lines("Plaintext response to an encrypted request: get"), 1);
  EXPECT_EQ(Lines("Undecryptable response to an encrypted request (-6): get"), 1);
}

// Owners count as signers only through the key the owner record pins; other
// signers through the key table's certificate.
TEST_F(SessionCrypto, OnlyAVerifiedSignatureNamesTheSigner) {
  ownertest::Cert owner = ownertest::OwnerCert(1, 0, false);
  ASSERT_EQ(OwnerTrust_SetPendingOwner(owner.get()), 0);
  uuid ownerId = ownertest::OwnerId(1), other = ownertest::OwnerId(60), unknown = ownertest::OwnerId(61);
  authtest::WriteCert(other.text, ownertest::OwnerRecord(60, 1, false));

  struct Row {
    const char* what;
    const uuid* id;
    int key;
    bool validated;
  } rows[] = {
      {"owner with its pinned key", &ownerId, 0, true},
      {"owner signing with another key", &ownerId, 1, false},
      {"key-table signer", &other, 1, true},
      {"signer without a certificate", &unknown, 1, false},
  };
  for (const Row& r : rows) {
    seen = Seen();
    Deliver(SignedBody(*r.id, r.key, "payload"), false, true);
    ASSERT_EQ(seen.calls, 1) << r.what;
    EXPECT_EQ(seen.body, "payload") << r.what;
    EXPECT_EQ((bool)seen.crypto.RSA_Validated, r.validated) << r.what;
    if (r.validated) {
      EXPECT_EQ(memcmp(seen.signer, r.id->bytes, 16), 0) << r.what;
    }
  }
  EXPECT_EQ(Lines("Owner signature failed against the pinned key"), 1);

  // An owner whose stored key cannot be pinned is never resolved from a
  // certificate, neither a file nor the key table.
  keytest::WriteBytes(folder.certs(std::string(ownerId.text) + ".public"), ownertest::OwnerRecord(1, 0, false));
  Auth_ClientKey* entry = nullptr;
  ASSERT_EQ(Auth_Client_AddKey(ownerId.text, 0, &entry), 0);
  ASSERT_NE(entry->cert->key, nullptr);
  OwnerTrust_Authorize_InvalidatePin();
  g_OwnerTrust.owners[0].key[8] ^= 0xFF;
  seen = Seen();
  Deliver(SignedBody(ownerId, 0, "payload"), false, true);
  ASSERT_EQ(seen.calls, 1);
  EXPECT_FALSE(seen.crypto.RSA_Validated);
  EXPECT_EQ(Lines("has no pinned key — refusing to resolve the owner identity from certs/"), 1);
  g_OwnerTrust.owners[0].key[8] ^= 0xFF;

  // A malformed prefix drops the message.
  Bytes bad = SignedBody(other, 1, "payload");
  bad[16] = 100;
  seen = Seen();
  Deliver(bad, false, true);
  Deliver(Bytes(ownerId.bytes, ownerId.bytes + 10), false, true);
  EXPECT_EQ(seen.calls, 0);
  EXPECT_EQ(Lines("Invalid signature size: 100"), 1);
  EXPECT_EQ(Lines("Failed to read signature id data from message!"), 1);
}

TEST_F(SessionCrypto, SignedSendingCarriesASignatureOpensslAccepts) {
  ComPrivateKey pk{};
  ComPrivateKey_Initialize(&pk, nullptr, 1);
  pk.id = ownertest::OwnerId(70);
  pk.keyType = 2;
  pk.keySize = 1;
  const Bytes& der = ownertest::Key(2).privateBytes;
  pk.keyLength = (uint16_t)der.size();
  memcpy(pk.key, der.data(), der.size());
  ComMessage* m = nullptr;
  ASSERT_EQ(wComSession_CreateMessage(session, nullptr, ComMessage_Type_UnAck, "x", -1, &m), 0);
  Buffer_AddBuffer(&m->body, "signed payload", 14);
  EXPECT_EQ(wComSession_SendSignedMessage(session, nullptr, m, 1000, 0, nullptr, nullptr), -1);
  ASSERT_EQ(wComSession_SendSignedMessage(session, &pk, m, 1000, 0, nullptr, nullptr), 0);
  EXPECT_TRUE(m->cryptography.RSA_Signed);
  ASSERT_EQ(m->body.length, 16u + 1 + 128 + 14);
  EXPECT_EQ(memcmp(m->body.data, pk.id.bytes, 16), 0);
  EXPECT_EQ(m->body.data[16], 0x80);
  keytest::WriteBytes(Tmp("sig"), Bytes(m->body.data + 17, m->body.data + 17 + 128));
  keytest::WriteBytes(Tmp("rest"), Bytes(m->body.data + 145, m->body.data + m->body.length));
  ASSERT_EQ(Openssl({"dgst", "-sha256", "-binary", "-out", Tmp("digest"), Tmp("rest")}), 0);
  EXPECT_EQ(Openssl({"pkeyutl", "-verify", "-inkey", ownertest::Key(2).pem, "-in", Tmp("digest"), "-sigfile",
                     Tmp("sig")}),
            0);
  ComPrivateKey_Dispose(&pk);
}

// The answers queued since the last call, as their bodies.
std::vector<Bytes> ServiceAnswers(wComTransport* transport) {
  std::vector<Bytes> out;
  for (LinkedListNode* n = transport->queue.first; n; n = n->next) {
    ComMessage* q = static_cast<ComMessage*>(n->item);
    if (q->type == ComMessage_Type_ServiceResponse && q->state != ComMessage_State_REMOVE) {
      out.push_back(Bytes(q->body.data, q->body.data + q->body.length));
      q->state = ComMessage_State_REMOVE;
    }
  }
  return out;
}

int s_ChildEvents[9];
int CountEvent(EventHooks*, int event, EventHook*, void*) {
  if (event >= 0 && event < 9) s_ChildEvents[event]++;
  return 0;
}

// "Encrypt" from a peer: RSA-encrypted by OpenSSL to the device key; granted
// children, repeated requests, refusals, expiry and replies that must leave
// encrypted.
TEST_F(SessionCrypto, EncryptGrantsAChildThatCarriesTheReplies) {
  uuid deviceId;
  ComValue_ToUUID(&device->id, &deviceId);
  ASSERT_TRUE(authtest::WritePrivateKey(deviceId.text, ownertest::Key(2).privateBytes));
  memset(s_ChildEvents, 0, sizeof(s_ChildEvents));
  EventHooks_Hook(&session->hooks, nullptr, CountEvent);

  auto request = [&](const Bytes& plain, bool rsa = true, const uuid* signer = nullptr) {
    Bytes body = plain;
    if (rsa) {
      keytest::WriteBytes(Tmp("p"), plain);
      EXPECT_EQ(Openssl({"pkeyutl", "-encrypt", "-inkey", ownertest::Key(2).pem, "-in", Tmp("p"), "-out", Tmp("c")}),
                0);
      body = keytest::ReadBytes(Tmp("c"));
    }
    if (signer) body = SignedBody(*signer, 1, keytest::ToString(body));
    ComMessage m;
    ComMessage_Initialize(&m, ComMessage_Type_ServiceRequest, (int32_t)body.size() + 1);
    ComMessage_SetMethodString(&m, "Encrypt");
    m.src = peer;
    m.function = session->function;
    ComValue_SetUInt16(&m.id, 9);
    Buffer_AddBuffer(&m.body, body.data(), (uint32_t)body.size());
    m.cryptography.RSA_Encrypted = rsa;
    m.cryptography.RSA_Signed = signer != nullptr;
    m.state = ComMessage_State_RECEIVED;
    wComSession_MessageReceived(session, &m, s_Now);
    ComMessage_Dispose(&m);
    return ServiceAnswers(&transport);
  };
  auto plainOf = [&](uint8_t keyByte, uint8_t tokenByte, uint8_t keyLength = 32) {
    Bytes p{1, 1, keyLength};
    p.insert(p.end(), keyLength, keyByte);
    p.push_back(16);
    p.insert(p.end(), 16, tokenByte);
    return p;
  };

  std::vector<Bytes> a = request(plainOf(0x11, 0x22));
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(a[0].size(), 1u + 17);
  EXPECT_EQ(a[0][0], 0);
  Bytes function(a[0].begin() + 2, a[0].end());
  EXPECT_EQ(session->encryptedChildren.count, 1);
  EXPECT_EQ(s_ChildEvents[wComSessionEvent_ChildRequested], 1);
  // The same key and token again: the same child. Another key: a new one.
  a = request(plainOf(0x11, 0x22));
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(Bytes(a[0].begin() + 2, a[0].end()), function);
  a = request(plainOf(0x33, 0x22));
  ASSERT_EQ(a.size(), 1u);
  EXPECT_NE(Bytes(a[0].begin() + 2, a[0].end()), function);
  EXPECT_EQ(session->encryptedChildren.count, 2);
  // Refusals: key length 16 (-1), a wrong start (no answer), not RSA-encrypted (no answer).
  a = request(plainOf(0x11, 0x22, 16));
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ((int8_t)a[0][0], -1);
  Bytes wrongStart = plainOf(0x11, 0x22);
  wrongStart[1] = 2;
  EXPECT_TRUE(request(wrongStart).empty());
  EXPECT_TRUE(request(plainOf(0x11, 0x22), false).empty());
  // Signed by a device whose certificate cannot be had: declined (1).
  uuid stranger = ownertest::OwnerId(80);
  a = request(plainOf(0x11, 0x22), true, &stranger);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0], Bytes{1});
  EXPECT_EQ(Lines("Warning! Received non RSA encrypted message!"), 1);

  // "EncryptRelease" naming an unknown function: by token and key digest only.
  auto release = [&](uint8_t keyByte) {
    keytest::WriteBytes(Tmp("k"), Bytes(32, keyByte));
    EXPECT_EQ(Openssl({"dgst", "-sha256", "-binary", "-out", Tmp("d"), Tmp("k")}), 0);
    Bytes digest = keytest::ReadBytes(Tmp("d"));
    ComMessage m;
    ComMessage_Initialize(&m, ComMessage_Type_ServiceRequest, 128);
    ComMessage_SetMethodString(&m, "EncryptRelease");
    m.src = peer;
    ComValue unknown = Uuid(0x99);
    Buffer_AddUInt8(&m.body, 1);
    Buffer_AddComValue(&m.body, &unknown);
    Buffer_AddUInt8(&m.body, 16);
    Buffer_AddBuffer(&m.body, Bytes(16, 0x22).data(), 16);
    Buffer_AddUInt8(&m.body, 16);
    Buffer_AddBuffer(&m.body, digest.data(), 16);
    wComSession_MessageReceived(session, &m, s_Now);
    ComMessage_Dispose(&m);
  };
  release(0x44);
  EXPECT_EQ(session->encryptedChildren.count, 2);
  release(0x33);
  EXPECT_EQ(session->encryptedChildren.count, 1);
  EXPECT_EQ(s_ChildEvents[wComSessionEvent_ChildEnded], 1);

  // A Response to a request the child opened goes out through the child, sealed.
  wComSession* child = static_cast<wComSession*>(session->encryptedChildren.first->item);
  ComValue childFunction = child->function;
  ComMessage* reply = nullptr;
  ASSERT_EQ(wComSession_CreateMessage(session, &peer, ComMessage_Type_Response, "get", -1, &reply), 0);
  reply->function = child->function;
  reply->cryptography.AES_Required = 1;
  Buffer_AddBuffer(&reply->body, "answer", 6);
  ASSERT_EQ(wComSession_SendMessage(session, reply, 1000, 0, nullptr, nullptr), 0);
  EXPECT_TRUE(reply->cryptography.AES_Encrypted);
  EXPECT_GE(reply->body.length, 32u);

  // Without traffic for 10 s the children end (event 1); then a reply that must
  // leave encrypted is refused.
  s_Now += 10000;
  wComSession_Work(session, s_Now);
  wComSession_Work(session, s_Now);
  EXPECT_EQ(session->encryptedChildren.count, 0);
  EXPECT_EQ(s_ChildEvents[wComSessionEvent_ChildEnded], 2);  // the release and the expiry
  wComDevice_Work(device, s_Now + 200);
  ASSERT_EQ(wComSession_CreateMessage(session, &peer, ComMessage_Type_Response, "get", -1, &reply), 0);
  reply->function = childFunction;
  reply->cryptography.AES_Required = 1;
  EXPECT_EQ(wComSession_SendMessage(session, reply, 1000, 0, nullptr, nullptr), -8);
  EXPECT_EQ(Lines("Refusing a plaintext reply to an encrypted request: no live encrypted session for function"), 1);
  wComSession_DestroyMessage(session, reply);
}

// An "Encrypt" RSA-encrypted by OpenSSL to the device key (Key(2)) with the
// key byte and token byte, from src: the answers queued.
std::vector<Bytes> SendEncrypt(wComSession* session, wComTransport* transport, const ComValue& src,
                               uint8_t keyByte, uint8_t tokenByte, const std::string& dir) {
  Bytes plain{1, 1, 32};
  plain.insert(plain.end(), 32, keyByte);
  plain.push_back(16);
  plain.insert(plain.end(), 16, tokenByte);
  keytest::WriteBytes(dir + "/p", plain);
  EXPECT_EQ(Openssl({"pkeyutl", "-encrypt", "-inkey", ownertest::Key(2).pem, "-in", dir + "/p", "-out", dir + "/c"}),
            0);
  Bytes body = keytest::ReadBytes(dir + "/c");
  ComMessage m;
  ComMessage_Initialize(&m, ComMessage_Type_ServiceRequest, (int32_t)body.size() + 1);
  ComMessage_SetMethodString(&m, "Encrypt");
  m.src = src;
  m.function = session->function;
  ComValue_SetUInt16(&m.id, 9);
  Buffer_AddBuffer(&m.body, body.data(), (uint32_t)body.size());
  m.cryptography.RSA_Encrypted = 1;
  m.state = ComMessage_State_RECEIVED;
  wComSession_MessageReceived(session, &m, s_Now);
  ComMessage_Dispose(&m);
  return ServiceAnswers(transport);
}

// "Encrypt" binds a child to its source: refused unless the source is a uuid,
// and one remote holds only a few children on the device (children grant too).
TEST_F(SessionCrypto, EncryptNeedsAUuidSourceAndGrantsOneRemoteOnlyAFewChildren) {
  uuid deviceId;
  ComValue_ToUUID(&device->id, &deviceId);
  ASSERT_TRUE(authtest::WritePrivateKey(deviceId.text, ownertest::Key(2).privateBytes));
  ComValue none, text;
  ComValue_Clear(&none);
  ComValue_SetString(&text, "peer\x1b[2J", false);
  struct Case {
    const char* name;
    ComValue src;
  } refused[] = {{"no source", none}, {"a STRING source", text}};
  wComSession* open = nullptr;  // bound to no remote
  ComValue fn = Uuid(0x52);
  ASSERT_EQ(wComDevice_CreateSession(device, kType, &fn, nullptr, nullptr, &open), 0);
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(SendEncrypt(open, &transport, c.src, 0x11, 0x22, dir.path()).empty());
    EXPECT_EQ(open->encryptedChildren.count, 0);
  }
  EXPECT_EQ(Lines("Refusing \"Encrypt\" from a source that is no uuid: NONE()"), 1);

  for (uint8_t i = 0; i < wComSession_MAX_CHILDREN_PER_REMOTE; i++) {
    std::vector<Bytes> a = SendEncrypt(session, &transport, peer, (uint8_t)(0x40 + i), (uint8_t)i, dir.path());
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0][0], 0);
  }
  // A child's own grant counts for the same remote.
  wComSession* child = static_cast<wComSession*>(session->encryptedChildren.first->item);
  std::vector<Bytes> a = SendEncrypt(child, &transport, peer, 0x50, 0x50, dir.path());
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ((int8_t)a[0][0], -3);
  a = SendEncrypt(session, &transport, peer, 0x51, 0x51, dir.path());
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ((int8_t)a[0][0], -3);
  EXPECT_EQ(session->encryptedChildren.count, (int)wComSession_MAX_CHILDREN_PER_REMOTE);
  // A repeated request still finds its child; another remote still gets one.
  a = SendEncrypt(session, &transport, peer, 0x40, 0, dir.path());
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0][0], 0);
  a = SendEncrypt(open, &transport, Uuid(0x77), 0x60, 0x60, dir.path());
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0][0], 0);
  wComDevice_DestroySession(device, open);
}

// Anyone may flag a body RSA-encrypted: a body that is no RSA block of the
// device key is refused before the key is looked for, and the failure lines
// come once per 10 s.
TEST_F(SessionCrypto, RsaFlaggedBodiesAreCheckedCheaplyAndLoggedOncePerWindow) {
  auto flagged = [&](size_t length) {
    ComMessage m;
    ComMessage_Initialize(&m, ComMessage_Type_UnAck, (int32_t)length + 1);
    m.src = peer;
    Bytes body(length, 0x5c);
    Buffer_AddBuffer(&m.body, body.data(), (uint32_t)body.size());
    m.cryptography.RSA_Encrypted = 1;
    wComSession_MessageReceived(session, &m, s_Now);
    ComMessage_Dispose(&m);
  };
  // No device key at all: a wrong length never gets as far as looking for it.
  for (int i = 0; i < 100; i++) flagged(10);
  EXPECT_EQ(Lines("Failed to SoftUnlock private key!"), 0);
  EXPECT_EQ(Lines("wComSession_DecryptMessage(RSA): -3"), 1);
  EXPECT_EQ(seen.calls, 0);
  // The device key is 1024 bits: 256 bytes are refused too; 128 bytes reach
  // the key and fail to decrypt, logged only after the window.
  uuid deviceId;
  ComValue_ToUUID(&device->id, &deviceId);
  ASSERT_TRUE(authtest::WritePrivateKey(deviceId.text, ownertest::Key(2).privateBytes));
  for (int i = 0; i < 50; i++) flagged(i % 2 ? 256 : 128);
  EXPECT_EQ(Lines("wComSession_DecryptMessage(RSA)"), 1);
  EXPECT_EQ(Lines("ComKey_Decrypt("), 0);
  s_Now += 10000;
  flagged(128);
  EXPECT_EQ(Lines("more RSA-encrypted bodies failed in the last 10 s"), 1);
  EXPECT_EQ(Lines("149 more RSA-encrypted bodies failed in the last 10 s"), 1);
  EXPECT_EQ(Lines("ComKey_Decrypt(128): "), 1);
  EXPECT_EQ(seen.calls, 0);
}

}  // namespace
