// ComKey: one RSA key (libtomcrypt's) with its four operations. Every signature
// of the system is PKCS#1 v1.5 over the bare 32-byte SHA-256 digest of the data,
// without the ASN.1 DigestInfo prefix (peers verify it as such; not to be
// "fixed"). The public exponent is always 65537.
//
// A key imported or generated as private can sign and decrypt but never
// verifies: verification takes a key imported as public (a certificate's key).
// Reports codes only and never logs.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tomcrypt.h>

enum class ComKey_Kind : uint8_t { None = 0, Public = 1, Private = 2 };

// Key sizes by index: 0 none, 1 = 1024 bits, 2 = 2048 bits.
inline constexpr int ComKey_Size_Value[3] = {0, 1024, 2048};
inline constexpr const char* ComKey_Size_Pri[3] = {"None", "1024", "2048"};
// Signature bytes by the same index.
inline constexpr int ComKey_Sign_Size_Value[3] = {0, 128, 256};

struct ComKey {
  uint8_t isHeap;  // allocated by ComKey_InitializePtr, freed by its dispose
  ComKey_Kind kind;
  rsa_key key;  // valid while kind is not None
};

// 0; -1 when Tyv_RSA_InitializeLib fails. The record is empty (kind None).
int ComKey_Initialize(ComKey* key);
// 0 with *out a new empty record; -1 no memory; -2 set-up failed.
int ComKey_InitializePtr(ComKey** out);
// New key pair of size index 1 or 2 (e = 65537, from the Yarrow generator).
// 0; -1 index above 2 or generation failed; -2 index 0. An existing key is freed first.
int ComKey_Generate(ComKey* key, int sizeIndex);
// Imports DER (PKCS#1 RSAPublicKey or RSAPrivateKey). 0; -1 not a DER RSA key.
// An existing key is freed first.
int ComKey_FromBytes(ComKey* key, const uint8_t* der, size_t length);
// Exports kind 1 as DER RSAPublicKey, kind 2 as DER RSAPrivateKey into out
// (capacity bytes); *outLength the bytes written. 0; -1 bad kind; -2 no key (or
// no private half for kind 2); -3 export failed or does not fit.
int ComKey_ToBytes(const ComKey* key, int kind, uint8_t* out, size_t capacity, size_t* outLength);
// The modulus in bits; 0 without a key.
int ComKey_ModulusBits(const ComKey* key);

// RSA PKCS#1 v1.5 encryption (block type 2). *outSize: capacity in, bytes out.
// 0; -1 no key; -2 failure.
int ComKey_Encrypt(ComKey* key, const uint8_t* data, size_t length, uint8_t* out, size_t* outSize);
// 0; -1 no private key; -2 library failure; -3 invalid padding.
int ComKey_Decrypt(ComKey* key, const uint8_t* data, size_t length, uint8_t* out, size_t* outSize);
// PKCS#1 v1.5 signature over SHA-256(data), bare digest. *outSize: capacity in,
// signature bytes out (the modulus size). 0; -1 not a private key; -2 to -4
// hashing failed; -5 signing failed.
int ComKey_CreateSignature(ComKey* key, const uint8_t* data, size_t length, uint8_t* out, size_t* outSize);
// 0 valid; -1 not a public key; -2 to -4 hashing failed; -5 library failure
// (such as a wrong length); -6 signature does not match.
int ComKey_VerifySignature(ComKey* key, const uint8_t* data, size_t length, const uint8_t* signature,
                           size_t signatureLength);

// Frees the key (and the record when it was allocated).
void ComKey_Dispose(ComKey* key);
void ComKey_DisposePtr(ComKey** key);  // the same; *key = NULL
