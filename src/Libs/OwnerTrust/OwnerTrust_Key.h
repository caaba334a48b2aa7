// Key checks: the master-chain check that owner, account, team, share-mail and
// device certificates pass before anything trusts them, the check of share
// certificates signed by this device, the intake rules for a new owner key and a
// cheap peek at a stored certificate record that builds no RSA key.
//
// Every check returns 0 when the certificate passes, else a distinct negative
// code; callers treat any non-zero result as a refusal. Expiry: master-signed
// certificates carry milliseconds since 1970 UTC (expired when before now),
// device-signed share certificates whole seconds (expired once now reaches it);
// 0 never expires. Log tag "OwnerTrust".
#pragma once

#include <cstddef>
#include <cstdint>

#include "uuid.h"
#include "wCom/Encryption/ComPublicKey.h"

// Predicate masks over key types (bit t allows type t).
#define OWNERTRUST_MASK_OWNER_CLASS 44u  // 2, 3, 5; mail required
#define OWNERTRUST_MASK_SHARE_MAIL 60u   // 2, 3, 4, 5; mail required
#define OWNERTRUST_MASK_DEVICE 2u        // 1; mail must be empty

// The master-chain check, in this order: -1 NULL or no key; -2 unsigned; -4 no
// master id; -3 the signer is not the master; -6 version below 3; -10 a device
// certificate with a mail; -7 any other without one; -4 master record
// unavailable; -5 signature rejected; -11 key type refused by the predicate;
// -9 wall clock not set (non-zero expiry); -8 expired.
int OwnerTrust_VerifyCertChainSet(ComPublicKey* cert, uint32_t mask, const char* predicateName);
int OwnerTrust_VerifyOwnerCert(ComPublicKey* cert);      // "owner-class"
int OwnerTrust_VerifyShareMailCert(ComPublicKey* cert);  // "share-mail"
int OwnerTrust_VerifyDeviceCert(ComPublicKey* cert);     // "device"

// A share certificate signed by this device: -1 NULL or no key; -2 unsigned;
// -4 the device signer is not available; -3 signer is not the device; -6 version
// below 3; -7 no mail; -4 the device certificate is unavailable (or, for the
// With form, not given with a key and the device's id); -5 signature rejected;
// -11 key type not 4; -9 clock not set; -8 expired (now in seconds >= expiry).
int OwnerTrust_VerifyShareCert(ComPublicKey* cert);
int OwnerTrust_VerifyShareCertWith(ComPublicKey* cert, ComPublicKey* deviceCert);

// 1 when both hold keys with the same id, mail and public key; else 0.
int OwnerTrust_CertMatchesPending(ComPublicKey* cert, ComPublicKey* pending);

int OwnerTrust_Key_IsOwnerType(uint8_t type);  // 1 for 2, 3 and 5

// Owner key intake into the caller's record: 0; -1 NULL arguments, length <= 0
// or no key; -2 does not parse; -3 version below 3; -8 key type not owner class;
// -4 signed while signed keys are refused; -5 no mail; -6 modulus below 2048
// bits (measured on the key itself, not its size field); -7 nil or master id.
int OwnerTrust_Key_ParseOwnerKey(ComPublicKey* cert, const uint8_t* bytes, int length, int allowSigned);
int OwnerTrust_Key_ParseUnsignedOwnerKey(ComPublicKey* cert, const uint8_t* bytes, int length);

struct OwnerTrustKeyPeek {
  uint8_t version;
  uuid id;
  char mail[COMPUBLICKEY_MAIL_MAX + 1];
  uint8_t keyType;  // 0 before version 3
  uint8_t isSigned;  // the signature size field is not zero
};

// 0; -1 NULL or length below 5; -2 version not 1..3; -3 n not below length - 4;
// -4 checksum; -10 the body ends before a field; -11 a version-3 mail above 64.
int OwnerTrust_Key_Peek(const uint8_t* bytes, int length, OwnerTrustKeyPeek* peek);
// ComPublicKey_FromBytes (bytes used or its code); -1 NULL arguments or length <= 0.
int OwnerTrust_Key_FromBlob(ComPublicKey* cert, const uint8_t* bytes, int length);
// ComPublicKey_ToBytes; -1 NULL arguments.
int OwnerTrust_Key_ToBlob(ComPublicKey* cert, uint8_t* buffer, int* length);
