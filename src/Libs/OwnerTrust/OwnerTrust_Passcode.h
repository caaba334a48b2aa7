// The setup code and the commissioning verifier: the code's alphabet and normal
// form, the derivation of (w0, L), the file certs/commissioning.verifier under
// /etc/ovex, the armed session verifier and the passcode session that runs the
// SPAKE2+ verifier side and ends in the 32 session-key bytes of the sealed channel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Spake2p.h"

constexpr int OWNERTRUST_PASSCODE_LENGTH = 16;
// The 32 symbols of a setup code: symbol i is the low 5 bits i of a random byte.
constexpr char OWNERTRUST_PASSCODE_ALPHABET[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr uint32_t OWNERTRUST_PASSCODE_MIN_ITERATIONS = 10000;
#define OWNERTRUST_VERIFIER_FILE "/etc/ovex/certs/commissioning.verifier"  // under the system root

struct PasscodeVerifier {
  uint8_t version;  // 1
  uint8_t kind;     // equals the version
  uint8_t saltLength;  // 16 to 32
  uint8_t reserved;
  uint32_t iterations;  // at least 10000
  uint8_t w0[32];
  uint8_t L[65];
  uint8_t salt[32];
};

enum class PasscodeState : uint8_t { None = 0, Begun = 1, Shares = 2, Confirmed = 3, Poisoned = 4 };

struct PasscodeSession {
  PasscodeState state;
  PasscodeVerifier verifier;
  uint8_t context[32];
  Spake2pVerifierState spake;
};

int OwnerTrust_Passcode_IsCanonical(const char* text);
int OwnerTrust_Passcode_Normalize(const char* text, char out[17]);
int OwnerTrust_Passcode_Derive(const char* code, const uint8_t* salt, size_t saltLength, uint32_t iterations,
                               uint8_t w0[32], uint8_t L[65]);
// The prover's side (an owner's app): w0 and w1 of a canonical code, as Derive
// makes them before L = w1*G. 0; -1 bad arguments; -5 derivation failed.
int OwnerTrust_Passcode_DeriveW0W1(const char* code, const uint8_t* salt, size_t saltLength, uint32_t iterations,
                                   uint8_t w0[32], uint8_t w1[32]);
int OwnerTrust_Passcode_Validate(const PasscodeVerifier* verifier);
int OwnerTrust_Passcode_LoadVerifier(PasscodeVerifier* out);
int OwnerTrust_Passcode_WriteVerifier(const PasscodeVerifier* verifier);
int OwnerTrust_Passcode_ArmFromCode(const char* code, uint32_t iterations);
int OwnerTrust_Passcode_ArmSessionVerifier(const PasscodeVerifier* verifier);
void OwnerTrust_Passcode_DisarmSessionVerifier();
int OwnerTrust_Passcode_SessionVerifierArmed();
int OwnerTrust_Passcode_IsProvisioned();
int OwnerTrust_Passcode_BeginSession(PasscodeSession* session);
int OwnerTrust_Passcode_BeginSessionWith(PasscodeSession* session, const PasscodeVerifier* verifier);
int OwnerTrust_Passcode_Step(PasscodeSession* session, const uint8_t* input, int n, uint8_t* out, int* outLength);
int OwnerTrust_Passcode_SessionKey(const PasscodeSession* session, uint8_t out[32]);
void OwnerTrust_Passcode_EndSession(PasscodeSession* session);

// The verifier file's bytes (107 + salt length) and their reading, for the file
// functions, the factory console and the fuzz target. Serialize: the size, -2 a
// salt length above 32, -3 too small a buffer. Parse: 0, or the load detail code
// (-3 salt length, -4 size, -5 check value, -12 to -17 validation).
int OwnerTrust_Passcode_Serialize(const PasscodeVerifier* verifier, uint8_t* out, size_t capacity);
int OwnerTrust_Passcode_Parse(const uint8_t* bytes, size_t size, PasscodeVerifier* out);
// The device's context hash for a verifier (0; -1; -5 inputs too long or no device id).
int OwnerTrust_Passcode_ContextHash(const PasscodeVerifier* verifier, uint8_t out[32]);
// The same for a device's short id text (ComID_ToShortString), as an app computes it.
int OwnerTrust_Passcode_ContextHashFor(const char* shortId, const uint8_t* salt, size_t saltLength,
                                       uint32_t iterations, uint8_t out[32]);
// The 32 session-key bytes from Ke and the context hash (both sides): 0; -1; -5.
int OwnerTrust_Passcode_SessionKeyFrom(const uint8_t Ke[16], const uint8_t context[32], uint8_t out[32]);
