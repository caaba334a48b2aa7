// Device attestation: the device key pair (loaded and soft-unlocked once, kept
// for the life of the process), the self-check of the device certificate
// against the master key and the device key, attestation challenges and the
// installation of a new device certificate. Log tag "OwnerTrust".
//
// Transcript of an attestation signature: the 18-byte label, the challenge
// (16 to 64 bytes), the device uuid (16 bytes).
#pragma once

#include <cstddef>
#include <cstdint>

#include "uuid.h"
#include "wCom/Encryption/ComKey.h"
#include "wCom/Encryption/ComPrivateKey.h"
#include "wCom/Encryption/ComPublicKey.h"

// Shared with the owners' apps; any fixed value, the same on every side.
inline constexpr uint8_t OwnerTrust_Attest_Label[18] = {'O', 'v', 'e', 'x', 'D', 'e', 'v', 'i', 'c',
                                                        'e', 'A', 't', 't', 'e', 's', 't', '0', '1'};
#define OWNERTRUST_ATTEST_CERT_MAX 1024
#define OWNERTRUST_CHALLENGE_MIN 16
#define OWNERTRUST_CHALLENGE_MAX 64

struct OwnerTrustAttestState {
  uint8_t initialized;
  uint8_t valid;  // the last self-check passed
  int selfCheckResult;
  uuid deviceUuid;
  ComPrivateKey* deviceKey;  // owned, soft-unlocked
  uint8_t* cert;             // owned, kept only when the self-check passed
  int certLength;
};
extern OwnerTrustAttestState g_Attest;

// The device id text (the core's device id). An explicit empty hook until the
// core start-up fills it in: without it the device has no identity here.
struct OwnerTrustAttestHooks {
  const char* (*deviceIdText)(void);
};
extern OwnerTrustAttestHooks g_OwnerTrustAttestHooks;

int OwnerTrust_Attest_Initialize(void);  // 0 or the failing code
// 0 with the open device key (borrowed) and/or its uuid; -1 both NULL; -7 the
// device key cannot be loaded or is locked.
int OwnerTrust_Attest_GetDeviceSigner(ComKey** key, uuid* id);
// 0 with the kept device certificate (borrowed); -1 NULL arguments; -2 none kept.
int OwnerTrust_Attest_GetCertBytes(void** bytes, int* length);
// 0 with *capacity the signature length; -1 bad arguments; -7 no unlocked device key; -8 signing failed.
int OwnerTrust_Attest_SignChallenge(const uint8_t* challenge, int length, uint8_t* signature, int* capacity);
// 0 valid; -8 invalid; -1 bad arguments.
int OwnerTrust_Attest_VerifyChallenge(ComPublicKey* deviceCert, const uuid* deviceUuid, const uint8_t* challenge,
                                      int length, const uint8_t* signature, int signatureLength);
// 0 with the device's certificate record, *capacity its length; -1 bad
// arguments; -7 no device id or no such certificate; -3 it does not fit.
int OwnerTrust_Attest_GetDevicePublicKey(uint8_t* buffer, int* capacity);
// The new self-check result (0 valid); -1 length outside 1..1024 or NULL; -7 not
// initialized or no device key; -3..-6 the certificate check; -9 not written.
// The old certificate is replaced by a rename over it, never deleted first.
int OwnerTrust_Attest_StoreCert(const uint8_t* bytes, int length);
// 0 with the device certificate file parsed; -1 NULL; -2 no device id or no
// file; -3 impossible size, short read or not parsable.
int OwnerTrust_Attest_LoadCert(ComPublicKey* cert);
// The self-check: 0, -7 no device key, -2 no usable file, -3..-6 the check.
int OwnerTrust_Attest_RunCheck(void);
// The device certificate check: -3 does not parse; -4 fails the master chain;
// -5 names another device; -6 not this device's key pair.
int OwnerTrust_Attest_VerifyCertCrypto(const uint8_t* bytes, int length);
int OwnerTrust_Attest_IsValid(void);
int OwnerTrust_Attest_SelfCheckResult(void);  // -2 before initialization
void OwnerTrust_Attest_Dispose(void);
