// The enrolment engine over any sequence of names and bodies: after a first byte
// (bit 0: reach the secure state through a real PAKE first; bit 1: MTU 448), each
// input is a series of records (name byte, body length u16, body). With keys, a
// name byte with its high bit set has its body sealed with the app's key, so the
// sealed handlers and the "OtSeg" joiner see chosen plaintext.
#include <cstdint>
#include <cstring>
#include <vector>

#include "MatterCrypto.h"
#include "OwnerTrust/OwnerTrust_Attest.h"
#include "OwnerTrust/OwnerTrust_EnrollLabels.h"
#include "OwnerTrust/OwnerTrust_Enrollment.h"
#include "OwnerTrust/OwnerTrust_Passcode.h"
#include "Spake2p.h"
#include "wCom/Communication/ComMessage.h"

static const char* const kNames[] = {"OtParams", "OtPake1", "OtPake3", "OtClaim", "OtWifiConnect", "OtInfo",
                                     "OtOwnerAdd", "OtOwnerRemove", "OtSetNetwork", "OtAttestReq", "OtOwnerProof",
                                     "OtSeg", "Other"};
static const char* const kCode = "7K3M9QZXR2TV0WHA";

static std::vector<uint8_t> s_Last;  // the payload of the last reply

static void s_Drain(uint64_t now) {
  for (int i = 0; i < 8; ++i) {
    ComMessage m;
    ComMessage_Initialize(&m, 0, -1);
    int rc = OwnerTrust_Enrollment_NextMessage(&m, now);
    if (rc == 1 && m.body.length > 0) s_Last.assign(m.body.data + 1, m.body.data + m.body.length);
    ComMessage_Dispose(&m);
    if (rc != 1) break;
  }
}

static int s_Send(const char* name, const uint8_t* body, size_t n, uint64_t now, bool version = true) {
  ComMessage m;
  ComMessage_Initialize(&m, 0, -1);
  ComMessage_SetMethodString(&m, name);
  if (version) Buffer_AddUInt8(&m.body, 1);
  if (n > 0) Buffer_AddBuffer(&m.body, body, static_cast<uint32_t>(n));
  int rc = OwnerTrust_Enrollment_MessageReceived(&m, now);
  ComMessage_Dispose(&m);
  s_Last.clear();
  s_Drain(now);
  return rc;
}

// A PAKE as the app; the inbound key of the device in key.
static bool s_Pake(uint64_t now, uint8_t key[16]) {
  static uint8_t w0[32], w1[32], context[32];
  static bool derived = false;
  if (s_Send("OtParams", nullptr, 0, now) != 1 || s_Last.size() < 21) return false;
  if (!derived) {
    PasscodeVerifier v{};
    v.saltLength = s_Last[0];
    memcpy(v.salt, s_Last.data() + 1, v.saltLength);
    v.iterations = 10000;
    uint8_t ws[80];
    MatterCrypto_PBKDF2_HMAC_SHA256(reinterpret_cast<const uint8_t*>(kCode), 16, v.salt, v.saltLength, 10000, ws, 80);
    MatterCrypto_P256_ScalarReduce(ws, 40, w0);
    MatterCrypto_P256_ScalarReduce(ws + 40, 40, w1);
    OwnerTrust_Passcode_ContextHash(&v, context);
    derived = true;
  }
  Spake2pProverState p;
  Spake2p_Prover_Begin(&p, context, w0, w1);
  uint8_t X[65], cA[32];
  Spake2p_Prover_MakeShare(&p, nullptr, X);
  if (s_Send("OtPake1", X, 65, now) != 1 || s_Last.size() != 97) return false;
  if (Spake2p_Prover_Process(&p, s_Last.data(), s_Last.data() + 65, cA) != 0) return false;
  uint8_t keys[32];
  MatterCrypto_HKDF_SHA256(p.Ke, 16, context, 32, reinterpret_cast<const uint8_t*>(OWNERTRUST_SESSION_KEY_LABEL),
                           OWNERTRUST_SESSION_KEY_LABEL_LENGTH, keys, 32);
  memcpy(key, keys, 16);
  return s_Send("OtPake3", cA, 32, now) == 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static bool armed = false;
  if (!armed) {
    g_OwnerTrustAttestHooks.deviceIdText = [] { return "6f766578-0001-0102-0003-aabbccddeeff"; };
    armed = OwnerTrust_Passcode_ArmFromCode(kCode, 10000) == 0;
  }
  OwnerTrust_Enrollment_Reset();
  OwnerTrust_Enrollment_ResetBackoff();
  OwnerTrust_Enrollment_SetMtu((data[0] & 2) ? 448 : 2048);
  uint64_t now = 1000;
  uint8_t key[16] = {};
  bool keys = (data[0] & 1) && s_Pake(now, key);
  uint64_t counter = 0;
  size_t at = 1;
  while (at + 3 <= size) {
    uint8_t pick = data[at];
    const char* name = kNames[(pick & 0x7f) % (sizeof kNames / sizeof kNames[0])];
    size_t length = (static_cast<size_t>(data[at + 1]) << 8) | data[at + 2];
    at += 3;
    if (length > size - at) length = size - at;
    now += 1000;
    if (keys && (pick & 0x80) && length <= 4096) {
      std::vector<uint8_t> sealed(8 + length + 16);
      uint8_t nonce[13] = {1};
      for (int i = 0; i < 8; ++i) sealed[i] = nonce[1 + i] = static_cast<uint8_t>(counter >> (56 - 8 * i));
      counter++;
      MatterCrypto_AES128CCM_Encrypt(key, nonce, 13, reinterpret_cast<const uint8_t*>(name), strlen(name), data + at,
                                     length, sealed.data() + 8, sealed.data() + 8 + length, 16);
      s_Send(name, sealed.data(), sealed.size(), now);
    } else {
      s_Send(name, data + at, length, now, false);  // the version byte is the body's first
    }
    at += length;
  }
  OwnerTrust_Enrollment_Reset();
  OwnerTrust_Enrollment_ResetBackoff();
  return 0;
}
