#include "Spake2p.h"

#include <cstring>

#include "MatterCrypto.h"
#include "Memory.h"

// The fixed points of SPAKE2+ for P-256, uncompressed.
const uint8_t Spake2p_M[65] = {
    0x04, 0x88, 0x6e, 0x2f, 0x97, 0xac, 0xe4, 0x6e, 0x55, 0xba, 0x9d, 0xd7, 0x24, 0x25, 0x79, 0xf2, 0x99,
    0x3b, 0x64, 0xe1, 0x6e, 0xf3, 0xdc, 0xab, 0x95, 0xaf, 0xd4, 0x97, 0x33, 0x3d, 0x8f, 0xa1, 0x2f, 0x5f,
    0xf3, 0x55, 0x16, 0x3e, 0x43, 0xce, 0x22, 0x4e, 0x0b, 0x0e, 0x65, 0xff, 0x02, 0xac, 0x8e, 0x5c, 0x7b,
    0xe0, 0x94, 0x19, 0xc7, 0x85, 0xe0, 0xca, 0x54, 0x7d, 0x55, 0xa1, 0x2e, 0x2d, 0x20};
const uint8_t Spake2p_N[65] = {
    0x04, 0xd8, 0xbb, 0xd6, 0xc6, 0x39, 0xc6, 0x29, 0x37, 0xb0, 0x4d, 0x99, 0x7f, 0x38, 0xc3, 0x77, 0x07,
    0x19, 0xc6, 0x29, 0xd7, 0x01, 0x4d, 0x49, 0xa2, 0x4b, 0x4f, 0x98, 0xba, 0xa1, 0x29, 0x2b, 0x49, 0x07,
    0xd6, 0x0a, 0xa6, 0xbf, 0xad, 0xe4, 0x50, 0x08, 0xa6, 0x36, 0x33, 0x7f, 0x51, 0x68, 0xc6, 0x4d, 0x9b,
    0xd3, 0x60, 0x34, 0x80, 0x8c, 0xd5, 0x64, 0x49, 0x0b, 0x1e, 0x65, 0x6e, 0xdb, 0xe7};

namespace {

constexpr char kConfirmationKeysInfo[] = "ConfirmationKeys";
constexpr char kSessionKeysInfo[] = "SessionKeys";
constexpr char kContextPrefix[] = "CHIP PAKE V1 Commissioning";
static_assert(sizeof(kContextPrefix) - 1 == 26);
constexpr size_t kContextInputsMax = 742;
constexpr size_t kTranscriptMax = 534;

void Append(uint8_t* out, size_t& at, const uint8_t* item, size_t n) {
  uint64_t length = n;
  Memory_UInt64ToBufferLE(&length, out + at);
  at += 8;
  if (n > 0) Memory_Copy(out + at, item, static_cast<uint32_t>(n));
  at += n;
}

// Ka ‖ Ke from the transcript, then cA = HMAC(KcA, Y) and cB = HMAC(KcB, X).
int Confirmations(const uint8_t context[32], const uint8_t X[65], const uint8_t Y[65], const uint8_t Z[65],
                  const uint8_t V[65], const uint8_t w0[32], uint8_t cA[32], uint8_t cB[32], uint8_t Ke[16]) {
  uint8_t tt[kTranscriptMax];
  size_t length = 0;
  uint8_t h[32];
  uint8_t kc[32];
  int rc = Spake2p_Transcript(context, 32, nullptr, 0, nullptr, 0, X, Y, Z, V, w0, tt, sizeof tt, &length);
  if (rc == 0 && MatterCrypto_SHA256(tt, length, h) != 0) rc = -2;
  if (rc == 0 && MatterCrypto_HKDF_SHA256(h, 16, nullptr, 0, reinterpret_cast<const uint8_t*>(kConfirmationKeysInfo),
                                          sizeof(kConfirmationKeysInfo) - 1, kc, sizeof kc) != 0) {
    rc = -2;
  }
  if (rc == 0 && (MatterCrypto_HMAC_SHA256(kc, 16, Y, 65, cA) != 0 || MatterCrypto_HMAC_SHA256(kc + 16, 16, X, 65, cB) != 0)) {
    rc = -2;
  }
  if (rc == 0) Memory_Copy(Ke, h + 16, 16);
  Memory_SetZero(tt, sizeof tt);
  Memory_SetZero(h, sizeof h);
  Memory_SetZero(kc, sizeof kc);
  return rc;
}

int Equal32(const uint8_t* a, const uint8_t* b) {
  uint8_t diff = 0;
  for (int i = 0; i < 32; ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

int SessionKeys(const uint8_t Ke[16], uint8_t out[48]) {
  return MatterCrypto_HKDF_SHA256(Ke, 16, nullptr, 0, reinterpret_cast<const uint8_t*>(kSessionKeysInfo),
                                  sizeof(kSessionKeysInfo) - 1, out, 48) == 0
             ? 0
             : -2;
}

int Scalar(const uint8_t* given, uint8_t out[32]) {
  if (given != nullptr) {
    Memory_Copy(out, given, 32);
    return 0;
  }
  return MatterCrypto_P256_RandomScalar(out) == 0 ? 0 : -2;
}

}  // namespace

int Spake2p_Transcript(const uint8_t* context, size_t contextLength, const uint8_t* idProver, size_t idProverLength,
                       const uint8_t* idVerifier, size_t idVerifierLength, const uint8_t X[65], const uint8_t Y[65],
                       const uint8_t Z[65], const uint8_t V[65], const uint8_t w0[32], uint8_t* out,
                       size_t capacity, size_t* length) {
  if ((context == nullptr && contextLength > 0) || (idProver == nullptr && idProverLength > 0) ||
      (idVerifier == nullptr && idVerifierLength > 0) || X == nullptr || Y == nullptr || Z == nullptr ||
      V == nullptr || w0 == nullptr || out == nullptr || length == nullptr) {
    return -1;
  }
  size_t total = 10 * 8 + contextLength + idProverLength + idVerifierLength + 6 * 65 + 32;
  if (contextLength > Spake2p_MaxTranscript || idProverLength > Spake2p_MaxTranscript ||
      idVerifierLength > Spake2p_MaxTranscript || total > capacity) {
    return -1;
  }
  size_t at = 0;
  Append(out, at, context, contextLength);
  Append(out, at, idProver, idProverLength);
  Append(out, at, idVerifier, idVerifierLength);
  Append(out, at, Spake2p_M, 65);
  Append(out, at, Spake2p_N, 65);
  Append(out, at, X, 65);
  Append(out, at, Y, 65);
  Append(out, at, Z, 65);
  Append(out, at, V, 65);
  Append(out, at, w0, 32);
  *length = at;
  return 0;
}

int Spake2p_Verifier_PointsZV(const uint8_t y[32], const uint8_t w0[32], const uint8_t L[65], const uint8_t X[65],
                              uint8_t Z[65], uint8_t V[65]) {
  if (y == nullptr || w0 == nullptr || L == nullptr || X == nullptr || Z == nullptr || V == nullptr) return -1;
  uint8_t t[65];
  int rc = MatterCrypto_P256_Mul(w0, Spake2p_M, t);
  if (rc == 0) rc = MatterCrypto_P256_PointSub(X, t, t);
  if (rc == 0) rc = MatterCrypto_P256_Mul(y, t, Z);
  if (rc == 0) rc = MatterCrypto_P256_Mul(y, L, V);
  Memory_SetZero(t, sizeof t);
  return rc == 0 ? 0 : (rc == -1 ? -1 : -2);
}

int Spake2p_Prover_PointsZV(const uint8_t x[32], const uint8_t w0[32], const uint8_t w1[32], const uint8_t Y[65],
                            uint8_t Z[65], uint8_t V[65]) {
  if (x == nullptr || w0 == nullptr || w1 == nullptr || Y == nullptr || Z == nullptr || V == nullptr) return -1;
  uint8_t t[65];
  int rc = MatterCrypto_P256_Mul(w0, Spake2p_N, t);
  if (rc == 0) rc = MatterCrypto_P256_PointSub(Y, t, t);
  if (rc == 0) rc = MatterCrypto_P256_Mul(x, t, Z);
  if (rc == 0) rc = MatterCrypto_P256_Mul(w1, t, V);
  Memory_SetZero(t, sizeof t);
  return rc == 0 ? 0 : (rc == -1 ? -1 : -2);
}

int Spake2p_Verifier_Begin(Spake2pVerifierState* state, const uint8_t context[32], const uint8_t w0[32],
                           const uint8_t L[65]) {
  if (state == nullptr || context == nullptr || w0 == nullptr || L == nullptr) return -1;
  Memory_SetZero(state, sizeof *state);
  Memory_Copy(state->context, context, 32);
  Memory_Copy(state->w0, w0, 32);
  Memory_Copy(state->L, L, 65);
  return 0;
}

int Spake2p_Verifier_Process(Spake2pVerifierState* state, const uint8_t X[65], const uint8_t* y, uint8_t Y[65],
                             uint8_t cB[32]) {
  if (state == nullptr || X == nullptr || Y == nullptr || cB == nullptr) return -1;
  if (MatterCrypto_P256_PointValid(X) != 0) return -1;
  state->ready = 0;
  Memory_Copy(state->X, X, 65);
  uint8_t scalar[32], share[65], t[65], Z[65], V[65], a[32], b[32], ke[16];
  int rc = Scalar(y, scalar);
  if (rc == 0) rc = MatterCrypto_P256_MulG(scalar, share);
  if (rc == 0) rc = MatterCrypto_P256_Mul(state->w0, Spake2p_N, t);
  if (rc == 0) rc = MatterCrypto_P256_PointAdd(share, t, share);
  if (rc == 0) rc = Spake2p_Verifier_PointsZV(scalar, state->w0, state->L, X, Z, V);
  if (rc == 0) rc = Confirmations(state->context, X, share, Z, V, state->w0, a, b, ke);
  if (rc == 0) {
    Memory_Copy(state->Y, share, 65);
    Memory_Copy(state->cA, a, 32);
    Memory_Copy(state->cB, b, 32);
    Memory_Copy(state->Ke, ke, 16);
    Memory_Copy(Y, share, 65);
    Memory_Copy(cB, b, 32);
    state->ready = 1;
  }
  Memory_SetZero(scalar, sizeof scalar);
  Memory_SetZero(share, sizeof share);
  Memory_SetZero(t, sizeof t);
  Memory_SetZero(Z, sizeof Z);
  Memory_SetZero(V, sizeof V);
  Memory_SetZero(a, sizeof a);
  Memory_SetZero(b, sizeof b);
  Memory_SetZero(ke, sizeof ke);
  return rc == 0 ? 0 : -2;
}

int Spake2p_Verifier_Confirm(Spake2pVerifierState* state, const uint8_t cA[32]) {
  if (state == nullptr || cA == nullptr) return -1;
  if (!state->ready) return -4;
  return Equal32(state->cA, cA) ? 0 : -3;
}

int Spake2p_Verifier_SessionKeys(const Spake2pVerifierState* state, uint8_t out[48]) {
  if (state == nullptr || out == nullptr) return -1;
  if (!state->ready) return -4;
  return SessionKeys(state->Ke, out);
}

int Spake2p_Prover_Begin(Spake2pProverState* state, const uint8_t context[32], const uint8_t w0[32],
                         const uint8_t w1[32]) {
  if (state == nullptr || context == nullptr || w0 == nullptr || w1 == nullptr) return -1;
  Memory_SetZero(state, sizeof *state);
  Memory_Copy(state->context, context, 32);
  Memory_Copy(state->w0, w0, 32);
  Memory_Copy(state->w1, w1, 32);
  return 0;
}

int Spake2p_Prover_MakeShare(Spake2pProverState* state, const uint8_t* x, uint8_t X[65]) {
  if (state == nullptr || X == nullptr) return -1;
  uint8_t scalar[32], share[65], t[65];
  int rc = Scalar(x, scalar);
  if (rc == 0) rc = MatterCrypto_P256_MulG(scalar, share);
  if (rc == 0) rc = MatterCrypto_P256_Mul(state->w0, Spake2p_M, t);
  if (rc == 0) rc = MatterCrypto_P256_PointAdd(share, t, share);
  if (rc == 0) {
    Memory_Copy(state->x, scalar, 32);
    Memory_Copy(state->X, share, 65);
    Memory_Copy(X, share, 65);
    state->shareMade = 1;
  }
  Memory_SetZero(scalar, sizeof scalar);
  Memory_SetZero(share, sizeof share);
  Memory_SetZero(t, sizeof t);
  return rc == 0 ? 0 : -2;
}

int Spake2p_Prover_Process(Spake2pProverState* state, const uint8_t Y[65], const uint8_t cB[32], uint8_t cA[32]) {
  if (state == nullptr || Y == nullptr || cB == nullptr || cA == nullptr) return -1;
  if (!state->shareMade) return -4;
  if (MatterCrypto_P256_PointValid(Y) != 0) return -1;
  uint8_t Z[65], V[65], a[32], b[32], ke[16];
  int rc = Spake2p_Prover_PointsZV(state->x, state->w0, state->w1, Y, Z, V);
  if (rc == 0) rc = Confirmations(state->context, state->X, Y, Z, V, state->w0, a, b, ke) == 0 ? 0 : -2;
  else rc = -2;
  if (rc == 0 && !Equal32(b, cB)) rc = -3;
  if (rc == 0) {
    Memory_Copy(state->Y, Y, 65);
    Memory_Copy(state->cB, b, 32);
    Memory_Copy(state->cA, a, 32);
    Memory_Copy(state->Ke, ke, 16);
    Memory_Copy(cA, a, 32);
    state->confirmed = 1;
  }
  Memory_SetZero(Z, sizeof Z);
  Memory_SetZero(V, sizeof V);
  Memory_SetZero(a, sizeof a);
  Memory_SetZero(b, sizeof b);
  Memory_SetZero(ke, sizeof ke);
  return rc;
}

int Spake2p_Prover_SessionKeys(const Spake2pProverState* state, uint8_t out[48]) {
  if (state == nullptr || out == nullptr) return -1;
  if (!state->confirmed) return -4;
  return SessionKeys(state->Ke, out);
}

int Spake2p_DeriveW0W1(uint32_t pin, const uint8_t* salt, size_t saltLength, uint32_t iterations, uint8_t w0[32],
                       uint8_t w1[32]) {
  if (salt == nullptr || w0 == nullptr || w1 == nullptr) return -1;
  uint8_t password[4];
  Memory_UInt32ToBufferLE(&pin, password);
  uint8_t ws[80];
  int rc = MatterCrypto_PBKDF2_HMAC_SHA256(password, sizeof password, salt, saltLength, iterations, ws, sizeof ws);
  if (rc == 0 && (MatterCrypto_P256_ScalarReduce(ws, 40, w0) != 0 || MatterCrypto_P256_ScalarReduce(ws + 40, 40, w1) != 0)) {
    rc = -2;
  }
  if (rc != 0) {
    Memory_SetZero(w0, 32);
    Memory_SetZero(w1, 32);
  }
  Memory_SetZero(password, sizeof password);
  Memory_SetZero(ws, sizeof ws);
  return rc == 0 ? 0 : (rc == -1 ? -1 : -2);
}

int Spake2p_DeriveW0L(uint32_t pin, const uint8_t* salt, size_t saltLength, uint32_t iterations, uint8_t w0[32],
                      uint8_t L[65]) {
  if (L == nullptr) return -1;
  uint8_t w1[32];
  int rc = Spake2p_DeriveW0W1(pin, salt, saltLength, iterations, w0, w1);
  if (rc == 0 && MatterCrypto_P256_MulG(w1, L) != 0) {
    rc = -2;
    Memory_SetZero(w0, 32);
  }
  Memory_SetZero(w1, sizeof w1);
  return rc;
}

int Spake2p_Context(const uint8_t* a, size_t aLength, const uint8_t* b, size_t bLength, uint8_t out[32]) {
  if ((a == nullptr && aLength > 0) || (b == nullptr && bLength > 0) || out == nullptr) return -1;
  if (aLength > kContextInputsMax || bLength > kContextInputsMax - aLength) return -1;
  uint8_t buffer[26 + kContextInputsMax];
  std::memcpy(buffer, kContextPrefix, 26);
  if (aLength > 0) Memory_Copy(buffer + 26, a, static_cast<uint32_t>(aLength));
  if (bLength > 0) Memory_Copy(buffer + 26 + aLength, b, static_cast<uint32_t>(bLength));
  int rc = MatterCrypto_SHA256(buffer, 26 + aLength + bLength, out);
  Memory_SetZero(buffer, sizeof buffer);
  return rc == 0 ? 0 : -2;
}
