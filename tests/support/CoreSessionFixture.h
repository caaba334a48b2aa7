// A core session on a lone device, so that components spawn their sessions from
// it (OvexCore_SpawnSession), over a temporary system root with the real owner
// record and gates. Requests carry the validated signer and cryptography flags
// that the session layer sets, and come through the peer's encrypted child
// (its function); what the sessions send is taken from the transport's queue
// and opened with that child's key.
#pragma once

#include <gtest/gtest.h>
#include <jansson.h>

#include <cstring>
#include <string>
#include <vector>

#include "../Libs/OwnerTrust/OwnerTestKeys.h"
#include "OLog/OLog.h"
#include "OvexCore.h"
#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_Authorize.h"
#include "OwnerTrust/OwnerTrust_Rights.h"
#include "StateMachineWorker.h"
#include "TestSupport.h"
#include "portability.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComSession.h"
#include "wCom/Communication/wComTransport.h"
#include "wCom/Encryption/Tyv_AESEncryption.h"

namespace coresessiontest {

inline uint64_t g_Now = 1000;
inline uint64_t NowMs() { return g_Now; }

inline std::string Dump(const json_t* json) {
  if (!json) return "<none>";
  char* text = json_dumps(json, JSON_COMPACT | JSON_SORT_KEYS | JSON_ENCODE_ANY);
  std::string s = text ? text : "<dump failed>";
  free(text);
  return s;
}

enum class Who { Nobody, Owner, Stranger };

typedef int (*Handler)(void* context, ComMessage* message, json_t* body, json_t** reply, uint64_t now);

// One message a session sent: its type, method, destination and JSON body.
struct Sent {
  uint32_t type;
  std::string method;
  ComValue dst;
  ComValue function;
  std::string body;  // compact, sorted
  json_t* json;      // released by the fixture
};

class CoreSessionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    PortabilityClockHooks hooks{NowMs, nullptr, nullptr};
    Portability_SetClockHooks(&hooks);
    g_Now = 1000;
    OLog_Initialize();
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    OwnerTrust_Authorize_ResetDenialLog();
    OwnerTrust_Rights_GroupsDispose();
    ASSERT_EQ(OwnerTrust_Initialize(), 0);
    wComTransport_Initialize(&transport_);
    uint8_t id[16];
    memset(id, 0xD0, 16);
    ComValue deviceId, none;
    ComValue_SetUUID(&deviceId, id);
    ComValue_Clear(&none);
    ASSERT_EQ(wComTransport_CreateDevice(&transport_, &deviceId, &none, &device_), 0);
    ComValue core;
    ComValue_Parse("STRING(Core)", &core);
    ASSERT_EQ(wComDevice_CreateSession(device_, nullptr, &core, nullptr, nullptr, &core_), 0);
    g_OvexCore.coreSession = core_;
    uint8_t peer[16];
    memset(peer, 0xEE, 16);
    ComValue_SetUUID(&peer_, peer);
    uint8_t function[16];
    memset(function, 0xF1, 16);
    ComValue_SetUUID(&childFunction_, function);
    ASSERT_EQ(wComDevice_CreateSession(device_, nullptr, &childFunction_, nullptr, &peer_, &child_), 0);
    memset(key_, 0x4B, sizeof key_);
    ASSERT_EQ(wComSession_SetEncryptionKey(child_, key_), 0);
  }
  void TearDown() override {
    for (Sent& s : sent_) json_decref(s.json);
    g_OvexCore.coreSession = nullptr;
    wComDevice_DestroySession(device_, child_);
    wComDevice_DestroySession(device_, core_);
    wComTransport_Dispose(&transport_);
    OwnerTrust_Dispose();
    OwnerTrust_Rights_GroupsDispose();
    StateMachineWorker_Dispose();
    if (g_OvexCore.config) json_decref(g_OvexCore.config);
    memset(&g_OvexCore, 0, sizeof g_OvexCore);
    OLog_Shutdown();
    Portability_SetClockHooks(nullptr);
  }
  void Own() {
    ownertest::Cert pending = ownertest::OwnerCert(1, 0, false);
    ASSERT_EQ(OwnerTrust_SetPendingOwner(pending.get()), 0);
    ownertest::Cert verified = ownertest::OwnerCert(1, 0, true);
    ASSERT_EQ(OwnerTrust_SetVerifiedOwner(verified.get()), 0);
    ASSERT_EQ(OwnerTrust_GetState(), 2);
  }
  // A request as the session layer hands it up; body NULL: no JSON body.
  int Ask(Handler handler, const char* method, const char* body, Who who, std::string* reply,
          bool decrypted = true, uint32_t type = ComMessage_Type_Request) {
    ComMessage m;
    ComMessage_Clear(&m);
    m.type = type;
    m.src = peer_;
    m.function = childFunction_;
    if (method) ComMessage_SetMethodString(&m, method);
    else ComValue_SetUInt8(&m.method, 7);  // a method that is not a STRING value
    if (who != Who::Nobody) {
      uuid signer = ownertest::OwnerId(who == Who::Owner ? 1 : 61);
      memcpy(m.signer, signer.bytes, 16);
      m.cryptography.RSA_Validated = 1;
    }
    m.cryptography.AES_Decrypted = decrypted ? 1 : 0;
    json_t* request = body ? json_loads(body, 0, nullptr) : nullptr;
    json_t* answer = nullptr;
    int rc = handler(nullptr, &m, request, &answer, g_Now);
    json_decref(request);
    if (reply) *reply = Dump(answer);
    json_decref(answer);
    return rc;
  }
  // Everything the sessions queued since the last call, oldest first.
  std::vector<Sent> Drain() {
    std::vector<Sent> out;
    for (;;) {
      uint8_t storage[4096];
      ComMessage m;
      ComMessage_Clear(&m);
      Buffer_Set(&m.body, storage, sizeof storage);
      if (wComTransport_NextMessage(&transport_, &m, g_Now) != 1) break;
      if (m.type == ComMessage_Type_Service) continue;  // keep-alives
      Sent s;
      s.type = m.type;
      s.function = m.function;
      if (m.cryptography.AES_Encrypted) Open(&m);
      s.method = m.method.type == ComValue_Type_STRING ? reinterpret_cast<const char*>(m.method.value) : "";
      s.dst = m.dst;
      s.json = ComMessage_ReadJSON(&m);
      s.body = Dump(s.json);
      out.push_back(s);
      sent_.push_back(s);
    }
    return out;
  }

  // Opens a body sealed by the child: [16-byte IV][AES-256-CBC ciphertext].
  void Open(ComMessage* m) {
    static uint8_t plain[4096];
    Tyv_AESKey key{};
    memcpy(key.key, key_, 32);
    key.keyLength = 32;
    const uint8_t* p = Buffer_GetReadPtr(&m->body);
    uint32_t n = m->body.unread;
    ASSERT_GE(n, 16u);
    memcpy(key.iv, p, 16);
    size_t size = sizeof plain;
    ASSERT_EQ(Tyv_AESEncryption_QuickDecrypt(&key, p + 16, n - 16, plain, &size), 0);
    Buffer_Set(&m->body, plain, sizeof plain);
    Buffer_ForwardWrite(&m->body, (uint32_t)size);
    m->cryptography.AES_Encrypted = 0;
    m->cryptography.AES_Decrypted = 1;
  }

  keytest::KeyFolder folder_;
  wComTransport transport_;
  wComDevice* device_ = nullptr;
  wComSession* core_ = nullptr;
  ComValue peer_;
  ComValue childFunction_;
  wComSession* child_ = nullptr;  // the peer's encrypted child on the device
  uint8_t key_[32];
  std::vector<Sent> sent_;
};

}  // namespace coresessiontest
