// SPAKE2+ over P-256 with SHA-256, in the commissioning form: the transcript with
// 8-byte little-endian lengths, Ka and Ke halves of its hash, confirmation keys by
// HKDF and confirmation MACs by HMAC. The device uses the verifier role. Results: 0
// ok, -1 a NULL or malformed argument, -2 an inner failure, -3 confirmation
// mismatch, -4 out of order. A failure leaves no usable output.
#pragma once

#include <cstddef>
#include <cstdint>

extern const uint8_t Spake2p_M[65];
extern const uint8_t Spake2p_N[65];

struct Spake2pVerifierState {
  uint8_t context[32];
  uint8_t w0[32];
  uint8_t L[65];
  uint8_t X[65];
  uint8_t Y[65];
  uint8_t cA[32];  // expected from the prover
  uint8_t cB[32];
  uint8_t Ke[16];
  uint8_t ready;
};

struct Spake2pProverState {
  uint8_t context[32];
  uint8_t w0[32];
  uint8_t w1[32];
  uint8_t x[32];
  uint8_t X[65];
  uint8_t Y[65];
  uint8_t cB[32];  // expected from the verifier
  uint8_t cA[32];
  uint8_t Ke[16];
  uint8_t shareMade;
  uint8_t confirmed;
};

int Spake2p_Verifier_Begin(Spake2pVerifierState* state, const uint8_t context[32], const uint8_t w0[32],
                           const uint8_t L[65]);
int Spake2p_Verifier_Process(Spake2pVerifierState* state, const uint8_t X[65], const uint8_t* y, uint8_t Y[65],
                             uint8_t cB[32]);
int Spake2p_Verifier_Confirm(Spake2pVerifierState* state, const uint8_t cA[32]);
int Spake2p_Verifier_SessionKeys(const Spake2pVerifierState* state, uint8_t out[48]);

int Spake2p_Prover_Begin(Spake2pProverState* state, const uint8_t context[32], const uint8_t w0[32],
                         const uint8_t w1[32]);
int Spake2p_Prover_MakeShare(Spake2pProverState* state, const uint8_t* x, uint8_t X[65]);
int Spake2p_Prover_Process(Spake2pProverState* state, const uint8_t Y[65], const uint8_t cB[32], uint8_t cA[32]);
int Spake2p_Prover_SessionKeys(const Spake2pProverState* state, uint8_t out[48]);

int Spake2p_DeriveW0W1(uint32_t pin, const uint8_t* salt, size_t saltLength, uint32_t iterations, uint8_t w0[32],
                       uint8_t w1[32]);
int Spake2p_DeriveW0L(uint32_t pin, const uint8_t* salt, size_t saltLength, uint32_t iterations, uint8_t w0[32],
                      uint8_t L[65]);
int Spake2p_Context(const uint8_t* a, size_t aLength, const uint8_t* b, size_t bLength, uint8_t out[32]);

// Test seams: the point step of each role and the transcript with free-length
// context and identities (the roles use a 32-byte context and empty identities).
constexpr size_t Spake2p_MaxTranscript = 1024;
int Spake2p_Verifier_PointsZV(const uint8_t y[32], const uint8_t w0[32], const uint8_t L[65], const uint8_t X[65],
                              uint8_t Z[65], uint8_t V[65]);
int Spake2p_Prover_PointsZV(const uint8_t x[32], const uint8_t w0[32], const uint8_t w1[32], const uint8_t Y[65],
                            uint8_t Z[65], uint8_t V[65]);
int Spake2p_Transcript(const uint8_t* context, size_t contextLength, const uint8_t* idProver, size_t idProverLength,
                       const uint8_t* idVerifier, size_t idVerifierLength, const uint8_t X[65], const uint8_t Y[65],
                       const uint8_t Z[65], const uint8_t V[65], const uint8_t w0[32], uint8_t* out,
                       size_t capacity, size_t* length);
