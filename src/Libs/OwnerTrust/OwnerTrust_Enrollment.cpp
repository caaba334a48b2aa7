#include "OwnerTrust/OwnerTrust_Enrollment.h"

#include <string.h>

#include "Buffer.h"
#include "CoreCalls.h"
#include "MatterCrypto.h"
#include "Memory.h"
#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_Attest.h"
#include "OwnerTrust/OwnerTrust_EnrollLabels.h"
#include "OwnerTrust/OwnerTrust_Key.h"
#include "OwnerTrust/OwnerTrust_Module.h"
#include "OwnerTrust/OwnerTrust_Passcode.h"
#include "WAllocator.h"
#include "uuid.h"
#include "wCom/Communication/ComID.h"
#include "wCom/Communication/ComMessage.h"
#include "wCom/Communication/ComValue.h"
#include "wCom/Encryption/ComKey.h"
#include "wCom/Encryption/ComPublicKey.h"

static const char* const TAG = "OwnerTrust";

void (*g_OwnerTrustEnrollFreeHook)(const uint8_t* buffer, size_t size) = nullptr;

namespace {

constexpr uint8_t kVersion = 1;
constexpr int kOverhead = 24;
constexpr int kTag = 16;
constexpr int kMtuMin = 448;
constexpr int kMtuMax = 4096;
constexpr int kLargePlainMax = 2008;
constexpr int kChunk = 445;
constexpr int kJoinedMax = 2048;
constexpr int kStackMax = 448;
constexpr uint64_t kIdleMs = 60000;
constexpr int kNameMax = 15;

enum State : uint32_t { Idle = 0, ParamsSent = 1, ShareSent = 2, Secure = 3, SecureSingle = 4, Failed = 5 };

struct SegTx {
  uint8_t* buffer;
  int size, sent, index, count;
};
struct SegRx {
  uint8_t* buffer;
  int capacity, received, next, count;
};

struct Enroll {
  uint32_t state;
  PasscodeSession passcode;
  uint8_t inKey[16];
  uint8_t outKey[16];
  uint8_t keysReady;
  uint64_t outCounter;
  uint64_t inNext;
  uint64_t lastActivity;
  uint8_t attestPending, claimHandled, ownerBound, proofAccepted, proofTried;
  char queuedName[kNameMax + 1];
  int queuedLength;
  uint8_t queued;
  uint8_t largeCarrier;
  SegTx tx;
  SegRx rx;
};

Enroll s_Enroll;
uint32_t s_PakeFails = 0;
uint64_t s_BackoffTill = 0;
OwnerTrustEnrollPredicate s_Predicate = nullptr;
void* s_PredicateContext = nullptr;
uint8_t* s_TxSlot = nullptr;
int s_Mtu = kMtuMin;
int s_SlotSize = 0;
bool s_Initialised = false;

void Release(uint8_t* buffer, int size) {
  if (buffer == nullptr) return;
  Memory_SetZero(buffer, static_cast<uint32_t>(size));
  if (g_OwnerTrustEnrollFreeHook) g_OwnerTrustEnrollFreeHook(buffer, static_cast<size_t>(size));
  WAllocator_Free(buffer);
}

bool Active() { return s_Enroll.state >= ParamsSent && s_Enroll.state <= SecureSingle; }
bool SecureState() { return s_Enroll.state == Secure || s_Enroll.state == SecureSingle; }

void DropQueued() {
  if (s_TxSlot) Memory_SetZero(s_TxSlot, static_cast<uint32_t>(s_SlotSize));
  s_Enroll.queued = 0;
  s_Enroll.queuedLength = 0;
  Memory_SetZero(s_Enroll.queuedName, sizeof s_Enroll.queuedName);
}

void Zeroize() {
  OwnerTrust_Passcode_EndSession(&s_Enroll.passcode);
  Memory_SetZero(s_Enroll.inKey, sizeof s_Enroll.inKey);
  Memory_SetZero(s_Enroll.outKey, sizeof s_Enroll.outKey);
  s_Enroll.keysReady = 0;
  DropQueued();
  OwnerTrust_Enrollment_SegTxDrop();
  OwnerTrust_Enrollment_SegRxDrop();
}

int Fail() {
  Zeroize();
  s_Enroll.state = Failed;
  s_Enroll.attestPending = 0;
  s_Enroll.largeCarrier = 0;
  return -1;
}

void Nonce(uint8_t direction, uint64_t counter, uint8_t out[13]) {
  out[0] = direction;
  Memory_UInt64ToBuffer(&counter, out + 1);
  memset(out + 9, 0, 4);
}

bool DeviceId16(uint8_t out[16]) {
  const char* text = g_OwnerTrustAttestHooks.deviceIdText ? g_OwnerTrustAttestHooks.deviceIdText() : nullptr;
  ComID id;
  if (text == nullptr || ComID_Parse(text, &id) != 1) return false;
  ComID_Pack(&id, out);
  return true;
}

uint8_t* Scratch(uint8_t* stackBuffer, int size) {
  if (size <= kStackMax) return stackBuffer;
  return static_cast<uint8_t*>(WAllocator_Calloc(static_cast<size_t>(size)));
}

// --- sealed requests -------------------------------------------------------

int ReplyAck(const char* name, uint8_t code, const uint8_t* id16) {
  uint8_t out[17] = {code};
  if (id16) Memory_Copy(out + 1, id16, 16);
  return OwnerTrust_Enrollment_QueueSealed(name, out, sizeof out);
}

int OnClaim(const uint8_t* p, int n) {
  bool multi = OwnerTrust_Module_MultiOwner() != 0;
  auto refuse = [&](uint8_t code) {
    s_Enroll.claimHandled = 1;
    s_Enroll.state = multi ? Secure : SecureSingle;
    return ReplyAck("OtClaimAck", code, nullptr);
  };
  if (s_Enroll.claimHandled || (!multi && OwnerTrust_GetState() != 0)) return refuse(2);
  if (!OwnerTrust_UM_IsOpen()) return refuse(1);
  ComPublicKey cert{};
  ComPublicKey_Initialize(&cert, nullptr, 0);
  int rc = OwnerTrust_Key_ParseOwnerKey(&cert, p, n, multi ? 1 : 0);
  if (rc != 0) {
    OLOG_WRN(TAG, "Enrollment: owner key intake refused (%i)", rc);
    ComPublicKey_Dispose(&cert);
    return refuse(3);
  }
  uint8_t id[16];
  Memory_Copy(id, cert.id.bytes, 16);
  if (multi) {
    rc = OwnerTrust_AddOwner(&cert);
    if (rc == -4 || rc == -6) {
      ComPublicKey_Dispose(&cert);
      return refuse(3);
    }
    if (rc != 0 && rc != -3) {
      OLOG_ERR(TAG, "Enrollment: could not add the owner (%i)", rc);
      ComPublicKey_Dispose(&cert);
      return refuse(4);
    }
  } else {
    rc = OwnerTrust_SetPendingOwner(&cert);
    if (rc != 0) {
      OLOG_ERR(TAG, "Enrollment: could not persist the pending owner (%i)", rc);
      ComPublicKey_Dispose(&cert);
      return refuse(4);
    }
    OwnerTrust_UM_CloseOnClaim();
  }
  ComPublicKey_Dispose(&cert);
  s_Enroll.claimHandled = 1;
  s_Enroll.ownerBound = 1;
  s_Enroll.state = multi ? Secure : SecureSingle;
  return ReplyAck("OtClaimAck", 0, id);
}

int OnOwnerAdd(const uint8_t* p, int n) {
  if (n < 1 || n > 1024) return Fail();
  if (!OwnerTrust_Module_MultiOwner()) return ReplyAck("OtOwnerAck", 4, nullptr);
  if (!OwnerTrust_UM_IsOpen()) return ReplyAck("OtOwnerAck", 5, nullptr);
  ComPublicKey cert{};
  ComPublicKey_Initialize(&cert, nullptr, 0);
  int rc = OwnerTrust_Key_ParseOwnerKey(&cert, p, n, 1);
  if (rc != 0) {
    OLOG_WRN(TAG, "Enrollment: OtOwnerAdd intake refused (%i)", rc);
    ComPublicKey_Dispose(&cert);
    return ReplyAck("OtOwnerAck", 2, nullptr);
  }
  uuid id = cert.id;
  uuid_Update(&id);
  rc = OwnerTrust_AddOwner(&cert);
  ComPublicKey_Dispose(&cert);
  uint8_t code;
  if (rc == 0) {
    s_Enroll.ownerBound = 1;
    OwnerInfo info;
    int index = OwnerTrust_FindOwner(&id);
    code = (index >= 0 && OwnerTrust_GetOwner(index, &info) == 0 && info.status == 2) ? 0 : 1;
  } else {
    code = rc == -7 ? 6 : (rc == -4 || rc == -6) ? 2 : rc == -3 ? 3 : 7;
    OLOG_WRN(TAG, "Enrollment: OtOwnerAdd for %s refused (%i -> status %i)", id.text, rc, code);
  }
  return ReplyAck("OtOwnerAck", code, id.bytes);
}

int OnOwnerRemove(const uint8_t* p, int n) {
  if (n != 16) return Fail();
  if (!OwnerTrust_Module_MultiOwner()) return ReplyAck("OtOwnerAck", 4, p);
  if (!OwnerTrust_UM_IsOpen()) return ReplyAck("OtOwnerAck", 5, p);
  uuid id;
  Memory_Copy(id.bytes, p, 16);
  uuid_Update(&id);
  int rc = OwnerTrust_RemoveOwner(&id);
  uint8_t code = rc == 0 ? 0 : rc == -1 ? 8 : 7;
  if (code != 0) OLOG_WRN(TAG, "Enrollment: OtOwnerRemove for %s refused (%i -> status %i)", id.text, rc, code);
  return ReplyAck("OtOwnerAck", code, p);
}

int OnInfo() {
  int limit = OwnerTrust_Enrollment_EgressPlainMax();
  uint8_t stack[kStackMax];
  uint8_t* out = Scratch(stack, limit);
  if (out == nullptr) return Fail();
  Buffer b;
  Buffer_Set(&b, out, static_cast<uint32_t>(limit));
  bool ok = true;
  uint8_t id[16] = {};
  DeviceId16(id);
  ok = Buffer_AddBuffer(&b, id, 16) == 0;
  uint8_t network[16] = {};
  const ComValue* nv = g_CoreCalls.networkId ? g_CoreCalls.networkId() : nullptr;
  if (nv && nv->type == ComValue_Type_UUID) Memory_Copy(network, nv->value, 16);
  ok = ok && Buffer_AddBuffer(&b, network, 16) == 0;
  ok = ok && Buffer_AddUInt8(&b, static_cast<uint8_t>(OwnerTrust_GetState())) == 0;
  const char* name = g_CoreCalls.deviceName ? g_CoreCalls.deviceName() : nullptr;
  size_t nameLength = name ? strnlen(name, 64) : 0;
  ok = ok && Buffer_AddUInt8(&b, static_cast<uint8_t>(nameLength)) == 0 &&
       (nameLength == 0 || Buffer_AddBuffer(&b, name, static_cast<uint32_t>(nameLength)) == 0);
  int count = OwnerTrust_OwnerCount();
  ok = ok && Buffer_AddUInt8(&b, static_cast<uint8_t>(count)) == 0;
  for (int i = 0; ok && i < count; ++i) {
    OwnerInfo info;
    if (OwnerTrust_GetOwner(i, &info) != 0) {
      ok = false;
      break;
    }
    size_t mail = strnlen(info.mail, sizeof info.mail);
    ok = Buffer_AddBuffer(&b, info.id.bytes, 16) == 0 && Buffer_AddUInt8(&b, info.keyType) == 0 &&
         Buffer_AddUInt8(&b, static_cast<uint8_t>(info.status)) == 0 &&
         Buffer_AddUInt8(&b, static_cast<uint8_t>(mail)) == 0 &&
         (mail == 0 || Buffer_AddBuffer(&b, info.mail, static_cast<uint32_t>(mail)) == 0);
  }
  int rc;
  if (!ok) {
    rc = Fail();
  } else {
    uint8_t caps = static_cast<uint8_t>(OwnerTrust_Module_Capabilities() | 0x30);
    if (Buffer_AddUInt8(&b, caps) != 0)
      OLOG_WRN(TAG, "Enrollment: OtInfoRsp capabilities byte omitted — no room after the owner list");
    rc = OwnerTrust_Enrollment_QueueSealed("OtInfoRsp", out, static_cast<int>(b.length));
  }
  OwnerTrust_Enrollment_ScratchFree(out, stack, limit);
  return rc;
}

int OnAttestReq() {
  s_Enroll.largeCarrier = 1;
  int limit = OwnerTrust_Enrollment_EgressPlainMax();
  void* cert = nullptr;
  int length = 0;
  if (OwnerTrust_Attest_GetCertBytes(&cert, &length) != 0 || cert == nullptr || length < 0) length = 0;
  if (length + 3 >= limit) {
    OLOG_WRN(TAG, "Enrollment: the attestation cert (%i B) does not fit this carrier — answering without it", length);
    length = 0;
  }
  int size = length + 4;
  uint8_t stack[kStackMax];
  uint8_t* out = Scratch(stack, size);
  if (out == nullptr) return Fail();
  uint16_t l16 = static_cast<uint16_t>(length);
  Memory_UInt16ToBuffer(&l16, out);
  if (length > 0) Memory_Copy(out + 2, cert, static_cast<uint32_t>(length));
  out[2 + length] = 0;
  out[3 + length] = 0;
  int rc = OwnerTrust_Enrollment_QueueSealed("OtAttest", out, size);
  OwnerTrust_Enrollment_ScratchFree(out, stack, size);
  return rc;
}

int OnOwnerProof(const uint8_t* p, int n) {
  uint8_t status[1];
  if (s_Enroll.proofTried) {
    status[0] = 4;
    return OwnerTrust_Enrollment_QueueSealed("OtOwnerProofAck", status, 1);
  }
  s_Enroll.proofTried = 1;
  int sigLength = -1;
  if (n >= 18) sigLength = (p[16] << 8) | p[17];
  if (n < 18 || (sigLength != 128 && sigLength != 256) || n != 18 + sigLength) {
    OLOG_WRN(TAG, "Enrollment: OtOwnerProof refused — %i byte payload, sigLen %i (badShape)", n, sigLength);
    status[0] = 3;
    return OwnerTrust_Enrollment_QueueSealed("OtOwnerProofAck", status, 1);
  }
  uuid owner;
  Memory_Copy(owner.bytes, p, 16);
  uuid_Update(&owner);
  int index = OwnerTrust_FindOwner(&owner);
  if (index < 0) {
    status[0] = 1;
    return OwnerTrust_Enrollment_QueueSealed("OtOwnerProofAck", status, 1);
  }
  uint8_t text[98];
  uint8_t keys[32];
  Memory_Copy(text, OWNERTRUST_OWNER_PROOF_LABEL, 34);
  DeviceId16(text + 34);
  Memory_Copy(text + 50, owner.bytes, 16);
  Memory_Copy(keys, s_Enroll.inKey, 16);
  Memory_Copy(keys + 16, s_Enroll.outKey, 16);
  int rc = MatterCrypto_HMAC_SHA256(keys, 32, reinterpret_cast<const uint8_t*>(OWNERTRUST_OWNER_PROOF_LABEL), 34,
                                    text + 66);
  Memory_SetZero(keys, sizeof keys);
  if (rc != 0) {
    OLOG_ERR(TAG, "Enrollment: OtOwnerProof — the session HMAC could not be computed");
    status[0] = 2;
  } else {
    ComPublicKey* key = nullptr;
    bool valid = OwnerTrust_GetOwnerKey(index, &key) == 0 && key != nullptr && key->key != nullptr &&
                 ComKey_VerifySignature(key->key, text, sizeof text, p + 18, static_cast<size_t>(sigLength)) == 0;
    if (key) ComPublicKey_DisposePtr(&key);
    if (valid) {
      status[0] = 0;
      s_Enroll.proofAccepted = 1;
    } else {
      OLOG_WRN(TAG, "Enrollment: OtOwnerProof for %s refused (badSignature)", owner.text);
      status[0] = 2;
    }
  }
  Memory_SetZero(text, sizeof text);
  return OwnerTrust_Enrollment_QueueSealed("OtOwnerProofAck", status, 1);
}

int OnSetNetwork(const uint8_t* p, int n) {
  uint8_t status[1];
  if (!OwnerTrust_UM_IsOpen() && !s_Enroll.ownerBound && !s_Enroll.proofAccepted) {
    status[0] = 2;
    return OwnerTrust_Enrollment_QueueSealed("OtSetNetworkAck", status, 1);
  }
  if (n != 16) {
    OLOG_WRN(TAG, "Enrollment: OtSetNetwork refused — %i byte payload, expected %i", n, 16);
    status[0] = 1;
    return OwnerTrust_Enrollment_QueueSealed("OtSetNetworkAck", status, 1);
  }
  uint8_t any = 0;
  for (int i = 0; i < 16; ++i) any |= p[i];
  if (any == 0) {
    OLOG_WRN(TAG, "Enrollment: OtSetNetwork refused — all-zero network id");
    status[0] = 1;
    return OwnerTrust_Enrollment_QueueSealed("OtSetNetworkAck", status, 1);
  }
  int rc = g_CoreCalls.setNetworkId ? g_CoreCalls.setNetworkId(p) : -1;
  status[0] = rc == 0 ? 0 : 3;
  int queued = OwnerTrust_Enrollment_QueueSealed("OtSetNetworkAck", status, 1);
  if (queued == 0 && rc == 0 && g_CoreCalls.reboot) g_CoreCalls.reboot(3000, 6);
  return queued;
}

int OnWifi(const uint8_t* p, int n) {
  if (n < 2) return Fail();
  int ssidLength = p[0];
  if (ssidLength > 32 || n < 2 + ssidLength) return Fail();
  int keyLength = p[1 + ssidLength];
  if (keyLength > 64 || n != 2 + ssidLength + keyLength) return Fail();
  char ssid[33] = {};
  uint8_t key[64];
  Memory_Copy(ssid, p + 1, static_cast<uint32_t>(ssidLength));
  Memory_Copy(key, p + 2 + ssidLength, static_cast<uint32_t>(keyLength));
  Memory_SetZero(key, sizeof key);  // no Wi-Fi on this device: checked for form only
  uint8_t status[1] = {2};
  return OwnerTrust_Enrollment_QueueSealed("OtWifiAck", status, 1);
}

int DispatchSealed(const char* name, const uint8_t* p, int n) {
  if (strcmp(name, "OtClaim") == 0) return OnClaim(p, n);
  if (strcmp(name, "OtOwnerAdd") == 0) return OnOwnerAdd(p, n);
  if (strcmp(name, "OtOwnerRemove") == 0) return OnOwnerRemove(p, n);
  if (strcmp(name, "OtInfo") == 0) return OnInfo();
  if (strcmp(name, "OtAttestReq") == 0) return OnAttestReq();
  if (strcmp(name, "OtOwnerProof") == 0) return OnOwnerProof(p, n);
  if (strcmp(name, "OtSetNetwork") == 0) return OnSetNetwork(p, n);
  if (strcmp(name, "OtWifiConnect") == 0) return OnWifi(p, n);
  return Fail();
}

// Opens a sealed request and hands it to its handler: 1, or -1 failed.
int OpenAndDispatch(const char* name, const uint8_t* sealed, int size, uint64_t now) {
  if (size < kOverhead) return Fail();
  int plainSize = size - kOverhead;
  uint8_t stack[kStackMax];
  uint8_t* plain = Scratch(stack, plainSize > 0 ? plainSize : 1);
  if (plain == nullptr) return Fail();
  int n = OwnerTrust_Enrollment_Open(name, sealed, size, plain, plainSize > 0 ? plainSize : 1);
  int rc;
  if (n < 0) {
    rc = Fail();
  } else {
    s_Enroll.lastActivity = now;
    rc = DispatchSealed(name, plain, n) < 0 ? -1 : 1;
  }
  OwnerTrust_Enrollment_ScratchFree(plain, stack, plainSize > 0 ? plainSize : 1);
  return rc;
}

// --- the PAKE --------------------------------------------------------------

int OnParams(uint64_t now) {
  if (s_Predicate && s_Predicate(s_PredicateContext) == 0) return Fail();
  if (!OwnerTrust_Passcode_IsProvisioned()) {
    OwnerTrust_Enrollment_Reset();
    OwnerTrust_Enrollment_QueueStatus(3);
  } else if (s_BackoffTill != 0 && s_BackoffTill > now) {
    OwnerTrust_Enrollment_Reset();
    OwnerTrust_Enrollment_QueueStatus(2);
  } else {
    OwnerTrust_Enrollment_Reset();
    int rc = OwnerTrust_Passcode_BeginSession(&s_Enroll.passcode);
    if (rc != 0) {
      OLOG_WRN(TAG, "Enrollment: BeginSession refused (%i)", rc);
      OwnerTrust_Enrollment_Reset();
      OwnerTrust_Enrollment_QueueStatus(3);
    } else {
      const PasscodeVerifier& v = s_Enroll.passcode.verifier;
      uint8_t out[1 + 32 + 4];
      out[0] = v.saltLength;
      Memory_Copy(out + 1, v.salt, v.saltLength);
      Memory_UInt32ToBuffer(&v.iterations, out + 1 + v.saltLength);
      OwnerTrust_Enrollment_Queue("OtParamsRsp", out, 1 + v.saltLength + 4);
      s_Enroll.state = ParamsSent;
    }
  }
  s_Enroll.lastActivity = now;
  return 1;
}

int OnPake1(const uint8_t* p, int n, uint64_t now) {
  if (s_Enroll.state != ParamsSent || n != 65) return Fail();
  uint8_t out[97];
  int outLength = 0;
  int rc = OwnerTrust_Passcode_Step(&s_Enroll.passcode, p, n, out, &outLength);
  if (rc != 0 || outLength != 97) {
    Memory_SetZero(out, sizeof out);
    return Fail();
  }
  rc = OwnerTrust_Enrollment_Queue("OtPake2", out, 97);
  Memory_SetZero(out, sizeof out);
  if (rc != 0) return Fail();
  s_Enroll.state = ShareSent;
  s_Enroll.lastActivity = now;
  return 1;
}

int OnPake3(const uint8_t* p, int n, uint64_t now) {
  if (s_Enroll.state != ShareSent || n != 32) return Fail();
  uint8_t out[97];
  int outLength = 0;
  int rc = OwnerTrust_Passcode_Step(&s_Enroll.passcode, p, n, out, &outLength);
  if (rc != 0) {
    if (s_PakeFails < 31) ++s_PakeFails;
    uint64_t delay = 10000;
    for (uint32_t i = 1; i < s_PakeFails && i <= 5; ++i) delay *= 2;
    if (delay > 300000) delay = 300000;
    s_BackoffTill = now + delay;
    OLOG_WRN(TAG, "Enrollment: PAKE confirmation failed (%i); backing off %u s", rc,
             static_cast<unsigned>(delay / 1000));
    Fail();
    s_Enroll.lastActivity = now;
    OwnerTrust_Enrollment_QueueStatus(1);
    return -1;
  }
  uint8_t keys[32];
  if (OwnerTrust_Passcode_SessionKey(&s_Enroll.passcode, keys) != 0) {
    Memory_SetZero(keys, sizeof keys);
    return Fail();
  }
  Memory_Copy(s_Enroll.inKey, keys, 16);
  Memory_Copy(s_Enroll.outKey, keys + 16, 16);
  Memory_SetZero(keys, sizeof keys);
  s_PakeFails = 0;
  s_BackoffTill = 0;
  s_Enroll.keysReady = 1;
  s_Enroll.outCounter = 0;
  s_Enroll.inNext = 0;
  OwnerTrust_Enrollment_QueueStatus(0);
  s_Enroll.state = Secure;
  s_Enroll.attestPending = 1;
  s_Enroll.lastActivity = now;
  return 1;
}

bool IsSealedName(const char* name) {
  static const char* const kNames[] = {"OtClaim", "OtWifiConnect", "OtInfo", "OtOwnerAdd",
                                       "OtOwnerRemove", "OtSetNetwork", "OtAttestReq", "OtOwnerProof"};
  for (const char* k : kNames)
    if (strcmp(name, k) == 0) return true;
  return false;
}

int OnSeg(const uint8_t* p, int n, uint64_t now) {
  if (!SecureState() || !OwnerTrust_Module_MultiOwner() || n < 2) return Fail();
  int index = p[0], count = p[1];
  if (count < 2 || count > 5) return Fail();
  SegRx& rx = s_Enroll.rx;
  if (rx.buffer == nullptr) {
    if (index != 0) return Fail();
    int capacity = count * kChunk;
    if (capacity > kJoinedMax) capacity = kJoinedMax;
    rx.buffer = static_cast<uint8_t*>(WAllocator_Calloc(static_cast<size_t>(capacity)));
    if (rx.buffer == nullptr) return Fail();
    rx.capacity = capacity;
    rx.count = count;
    rx.next = 0;
    rx.received = 0;
  } else if (index != rx.next || count != rx.count) {
    return Fail();
  }
  int chunk = n - 2;
  bool last = index + 1 == count;
  if (chunk < 1 || chunk > kChunk || (!last && chunk != kChunk) || chunk > rx.capacity - rx.received) return Fail();
  Memory_Copy(rx.buffer + rx.received, p + 2, static_cast<uint32_t>(chunk));
  rx.received += chunk;
  rx.next++;
  s_Enroll.lastActivity = now;
  if (!last) return 1;
  int nameLength = rx.buffer[0];
  if (nameLength < 1 || nameLength > kNameMax || nameLength >= rx.received) return Fail();
  char name[kNameMax + 1] = {};
  Memory_Copy(name, rx.buffer + 1, static_cast<uint32_t>(nameLength));
  if (strlen(name) != static_cast<size_t>(nameLength) || !IsSealedName(name)) return Fail();
  s_Enroll.largeCarrier = 1;
  int sealedSize = rx.received - 1 - nameLength;
  if (sealedSize < kOverhead) return Fail();
  // The joined buffer is handed over; the handlers may queue segmented replies.
  uint8_t* joined = rx.buffer;
  int joinedCapacity = rx.capacity;
  rx = SegRx{};
  int rc = OpenAndDispatch(name, joined + 1 + nameLength, sealedSize, now);
  Release(joined, joinedCapacity);
  return rc;
}

}  // namespace

// --- channel ---------------------------------------------------------------

int OwnerTrust_Enrollment_SetMtu(int mtu) {
  if (mtu < kMtuMin || mtu > kMtuMax) return -1;
  if (Active()) return -2;
  if (mtu == s_Mtu && s_TxSlot != nullptr) return 0;
  uint8_t* slot = static_cast<uint8_t*>(WAllocator_Calloc(static_cast<size_t>(mtu)));
  if (slot == nullptr) return -3;
  Release(s_TxSlot, s_SlotSize);
  s_TxSlot = slot;
  s_SlotSize = mtu;
  s_Mtu = mtu;
  s_Enroll.queued = 0;
  s_Enroll.queuedLength = 0;
  return 0;
}

int OwnerTrust_Enrollment_GetMtu() { return s_Mtu; }

int OwnerTrust_Enrollment_EgressPlainMax() {
  int limit = s_Mtu - kOverhead;
  if (s_Enroll.largeCarrier && limit < kLargePlainMax) limit = kLargePlainMax;
  return limit;
}

int OwnerTrust_Enrollment_Seal(const char* name, const uint8_t* plaintext, int n, uint8_t* out, int* size) {
  if (name == nullptr || out == nullptr || size == nullptr || !s_Enroll.keysReady || n < 0 ||
      n > OwnerTrust_Enrollment_EgressPlainMax() || (n > 0 && plaintext == nullptr)) {
    return -1;
  }
  uint8_t nonce[13];
  Nonce(2, s_Enroll.outCounter, nonce);
  Memory_UInt64ToBuffer(&s_Enroll.outCounter, out);
  if (MatterCrypto_AES128CCM_Encrypt(s_Enroll.outKey, nonce, sizeof nonce, reinterpret_cast<const uint8_t*>(name),
                                     strlen(name), plaintext, static_cast<size_t>(n), out + 8, out + 8 + n, kTag) != 0) {
    Memory_SetZero(out, static_cast<uint32_t>(n + kOverhead));
    return -1;
  }
  s_Enroll.outCounter++;
  *size = n + kOverhead;
  return 0;
}

int OwnerTrust_Enrollment_Open(const char* name, const uint8_t* sealed, int size, uint8_t* out, int capacity) {
  if (name == nullptr || sealed == nullptr || out == nullptr || !s_Enroll.keysReady || size < kOverhead ||
      capacity < size - kOverhead) {
    return -1;
  }
  uint64_t counter = 0;
  Memory_ParseUInt64(sealed, &counter);
  if (counter < s_Enroll.inNext) return -1;
  uint8_t nonce[13];
  Nonce(1, counter, nonce);
  int n = size - kOverhead;
  if (MatterCrypto_AES128CCM_Decrypt(s_Enroll.inKey, nonce, sizeof nonce, reinterpret_cast<const uint8_t*>(name),
                                     strlen(name), sealed + 8, static_cast<size_t>(n), sealed + 8 + n, kTag,
                                     out) != 0) {
    return -1;
  }
  s_Enroll.inNext = counter + 1;
  return n;
}

int OwnerTrust_Enrollment_Queue(const char* name, const uint8_t* payload, int n) {
  if (s_TxSlot == nullptr || name == nullptr || n < 0 || n > s_Mtu || strlen(name) > kNameMax ||
      (n > 0 && payload == nullptr)) {
    return -1;
  }
  Memory_SetZero(s_TxSlot, static_cast<uint32_t>(s_SlotSize));
  if (n > 0) Memory_Copy(s_TxSlot, payload, static_cast<uint32_t>(n));
  Memory_SetZero(s_Enroll.queuedName, sizeof s_Enroll.queuedName);
  Memory_Copy(s_Enroll.queuedName, name, static_cast<uint32_t>(strlen(name)));
  s_Enroll.queuedLength = n;
  s_Enroll.queued = 1;
  return 0;
}

int OwnerTrust_Enrollment_QueueStatus(uint8_t code) { return OwnerTrust_Enrollment_Queue("OtStatus", &code, 1); }

int OwnerTrust_Enrollment_QueueSealed(const char* name, const uint8_t* plaintext, int n) {
  if (name == nullptr || n < 0) return Fail();
  if (s_Enroll.tx.buffer != nullptr) return Fail();
  int sealedSize = n + kOverhead;
  if (!s_Enroll.largeCarrier || sealedSize <= s_Mtu) {
    uint8_t stack[kStackMax];
    uint8_t* work = Scratch(stack, sealedSize);
    if (work == nullptr) return Fail();
    int size = 0;
    int rc = OwnerTrust_Enrollment_Seal(name, plaintext, n, work, &size);
    if (rc == 0) rc = OwnerTrust_Enrollment_Queue(name, work, size);
    OwnerTrust_Enrollment_ScratchFree(work, stack, sealedSize);
    return rc == 0 ? 0 : Fail();
  }
  int nameLength = static_cast<int>(strlen(name));
  int total = 1 + nameLength + sealedSize;
  if (nameLength < 1 || nameLength > kNameMax || total > kJoinedMax) return Fail();
  uint8_t* joined = static_cast<uint8_t*>(WAllocator_Calloc(static_cast<size_t>(total)));
  if (joined == nullptr) return Fail();
  joined[0] = static_cast<uint8_t>(nameLength);
  Memory_Copy(joined + 1, name, static_cast<uint32_t>(nameLength));
  int size = 0;
  if (OwnerTrust_Enrollment_Seal(name, plaintext, n, joined + 1 + nameLength, &size) != 0) {
    Release(joined, total);
    return Fail();
  }
  s_Enroll.tx = SegTx{joined, total, 0, 0, (total + kChunk - 1) / kChunk};
  return 0;
}

int OwnerTrust_Enrollment_ReadPayload(ComMessage* message, uint8_t* buffer, int max) {
  if (message == nullptr || buffer == nullptr) return -1;
  int remaining = static_cast<int>(message->body.unread);
  if (remaining > max) return -1;
  if (remaining > 0 && Buffer_ReadBuffer(&message->body, buffer, static_cast<uint32_t>(remaining)) !=
                           static_cast<uint32_t>(remaining)) {
    return -1;
  }
  return remaining;
}

void OwnerTrust_Enrollment_SegTxDrop() {
  Release(s_Enroll.tx.buffer, s_Enroll.tx.size);
  s_Enroll.tx = SegTx{};
}

void OwnerTrust_Enrollment_SegRxDrop() {
  Release(s_Enroll.rx.buffer, s_Enroll.rx.capacity);
  s_Enroll.rx = SegRx{};
}

void OwnerTrust_Enrollment_ScratchFree(uint8_t* buffer, uint8_t* stackBuffer, int size) {
  if (buffer == nullptr) return;
  if (buffer == stackBuffer) {
    Memory_SetZero(buffer, static_cast<uint32_t>(size < kStackMax ? size : kStackMax));
    return;
  }
  Release(buffer, size);
}

// --- engine ----------------------------------------------------------------

int OwnerTrust_Enrollment_Init() {
  if (s_Initialised) return 0;
  if (s_TxSlot == nullptr) {
    s_TxSlot = static_cast<uint8_t*>(WAllocator_Calloc(static_cast<size_t>(s_Mtu)));
    if (s_TxSlot == nullptr) {
      OLOG_ERR(TAG, "Enrollment: could not allocate the %i byte TX slot", s_Mtu);
      return -1;
    }
    s_SlotSize = s_Mtu;
  }
  Memory_SetZero(&s_Enroll, sizeof s_Enroll);
  s_Initialised = true;
  return 0;
}

void OwnerTrust_Enrollment_Reset() {
  Zeroize();
  Memory_SetZero(&s_Enroll, sizeof s_Enroll);
  s_Enroll.state = Idle;
}

int OwnerTrust_Enrollment_SetTransportPredicate(OwnerTrustEnrollPredicate predicate, void* context) {
  s_Predicate = predicate;
  s_PredicateContext = predicate ? context : nullptr;
  return 0;
}

int OwnerTrust_Enrollment_SessionActive() { return Active() ? 1 : 0; }

int OwnerTrust_Enrollment_MessageReceived(ComMessage* message, uint64_t now) {
  if (message == nullptr) return 0;
  if (OwnerTrust_Enrollment_Init() != 0) return 0;
  if (message->method.type != ComValue_Type_STRING) return 0;
  char name[kNameMax + 1] = {};
  const char* method = reinterpret_cast<const char*>(message->method.value);
  if (strnlen(method, sizeof name) > kNameMax) return 0;
  strcpy(name, method);
  bool plain = strcmp(name, "OtParams") == 0 || strcmp(name, "OtPake1") == 0 || strcmp(name, "OtPake3") == 0 ||
               strcmp(name, "OtSeg") == 0;
  if (!plain && !IsSealedName(name)) return 0;
  uint8_t version = 0;
  if (message->body.unread < 1 || Buffer_ReadUInt8(&message->body, &version) < 0 || version != kVersion) return Fail();
  if (Active() && now > s_Enroll.lastActivity && now - s_Enroll.lastActivity > kIdleMs) OwnerTrust_Enrollment_Reset();
  int max = s_Mtu;
  uint8_t stack[kStackMax];
  uint8_t* body = Scratch(stack, max);
  if (body == nullptr) return Fail();
  int n = OwnerTrust_Enrollment_ReadPayload(message, body, max);
  int rc;
  if (strcmp(name, "OtParams") == 0) rc = OnParams(now);
  else if (n < 0) rc = Fail();
  else if (strcmp(name, "OtPake1") == 0) rc = OnPake1(body, n, now);
  else if (strcmp(name, "OtPake3") == 0) rc = OnPake3(body, n, now);
  else if (strcmp(name, "OtSeg") == 0) rc = OnSeg(body, n, now);
  else if (!SecureState()) rc = Fail();
  else rc = OpenAndDispatch(name, body, n, now);
  OwnerTrust_Enrollment_ScratchFree(body, stack, max);
  return rc < 0 ? -1 : 1;
}

int OwnerTrust_Enrollment_NextMessage(ComMessage* message, uint64_t now) {
  if (!s_Initialised || message == nullptr) return 0;
  if (Active() && now > s_Enroll.lastActivity && now - s_Enroll.lastActivity > kIdleMs) {
    OwnerTrust_Enrollment_Reset();
    return 0;
  }
  if (s_Enroll.state == Secure && s_Enroll.attestPending && !s_Enroll.queued) {
    s_Enroll.attestPending = 0;
    uint8_t empty[4] = {};
    if (OwnerTrust_Enrollment_QueueSealed("OtAttest", empty, 4) != 0) return 0;
  }
  if (s_Enroll.queued) {
    if (ComMessage_SetMethodString(message, s_Enroll.queuedName) != 0 ||
        Buffer_AddUInt8(&message->body, kVersion) != 0 ||
        Buffer_AddBuffer(&message->body, s_TxSlot, static_cast<uint32_t>(s_Enroll.queuedLength)) != 0) {
      DropQueued();
      return 0;
    }
    DropQueued();
    s_Enroll.lastActivity = now;
    return 1;
  }
  SegTx& tx = s_Enroll.tx;
  if (tx.buffer != nullptr) {
    if (tx.sent >= tx.size) {
      OwnerTrust_Enrollment_SegTxDrop();
      return 0;
    }
    int chunk = tx.size - tx.sent < kChunk ? tx.size - tx.sent : kChunk;
    if (ComMessage_SetMethodString(message, "OtSeg") != 0 || Buffer_AddUInt8(&message->body, kVersion) != 0 ||
        Buffer_AddUInt8(&message->body, static_cast<uint8_t>(tx.index)) != 0 ||
        Buffer_AddUInt8(&message->body, static_cast<uint8_t>(tx.count)) != 0 ||
        Buffer_AddBuffer(&message->body, tx.buffer + tx.sent, static_cast<uint32_t>(chunk)) != 0) {
      return 0;
    }
    tx.sent += chunk;
    tx.index++;
    if (tx.sent >= tx.size) OwnerTrust_Enrollment_SegTxDrop();
    s_Enroll.lastActivity = now;
    return 1;
  }
  return 0;
}

int OwnerTrust_Enrollment_State() { return static_cast<int>(s_Enroll.state); }
uint32_t OwnerTrust_Enrollment_PakeFails() { return s_PakeFails; }
uint64_t OwnerTrust_Enrollment_BackoffTill() { return s_BackoffTill; }
void OwnerTrust_Enrollment_ResetBackoff() {
  s_PakeFails = 0;
  s_BackoffTill = 0;
}
