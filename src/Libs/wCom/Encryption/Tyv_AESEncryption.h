// AES-256-CBC with PKCS#7 padding, keys derived with PBKDF2-HMAC-MD5, the
// one-time set-up of the RSA library with its Yarrow generator, and the system
// random source. Cipher, CBC, PBKDF2, RSA arithmetic and Yarrow are libtomcrypt's
// (libtommath as big-number provider); the padding is ours.
//
// The functions report codes only and never log; callers log with their own texts.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tomcrypt.h>

// The key record every caller fills and passes by pointer. It stays the caller's:
// clear it with Tyv_AESKey_Clear as soon as the operation that used it ends.
struct Tyv_AESKey {
  uint8_t key[32];
  int32_t keyLength;  // 32 after every derivation; 16 or 24 select AES-128/192
  uint8_t iv[16];     // never derived: the caller fills it
};

void Tyv_AESKey_Clear(Tyv_AESKey* key);

// PBKDF2 (PKCS #5 v2.0) with HMAC-MD5, 32-byte output into key->key, keyLength 32.
// Stored key files were made this way: not to be changed to a stronger PRF.
// 0; 1 missing record or argument, MD5 not registrable, or derivation failed
// (the record is untouched then).
int Tyv_AESKeyGenerateKeyFromPassphrase(const char* passphrase, const uint8_t* salt, int saltLength,
                                        int iterations, Tyv_AESKey* key);
int Tyv_AESKeyGenerateKey(const uint8_t secret[32], const uint8_t* salt, int saltLength, int iterations,
                          Tyv_AESKey* key);

// Streaming context for one encryption or one decryption.
struct Tyv_AESEncrypt;

// *ctx receives a new context started with the record's key and IV. 0; 1 no
// memory, 2 AES not registrable, 3 CBC start failed (e.g. a bad key length),
// 4 missing argument. On failure *ctx is NULL.
int Tyv_AESEncrypt_Initialize(Tyv_AESEncrypt** ctx, const Tyv_AESKey* key);

// *outSize is the capacity on entry and the bytes written on return.
// Whole blocks are written as they fill; the rest waits in the context.
int Tyv_AESEncrypt_EncryptBytes(Tyv_AESEncrypt* ctx, const uint8_t* data, size_t length, uint8_t* output,
                                size_t* outSize);  // 0; 1 cipher failure; 3 output too small
// Pads the waiting 0 to 15 bytes with PKCS#7 and writes the last block.
int Tyv_AESEncrypt_FinishEncryption(Tyv_AESEncrypt* ctx, uint8_t* output,
                                    size_t* outSize);  // 0; 1 padding, 2 cipher failure; 3 output too small
// The last full block is held back for the finish step (it carries the padding).
int Tyv_AESEncrypt_DecryptBytes(Tyv_AESEncrypt* ctx, const uint8_t* data, size_t length, uint8_t* output,
                                size_t* outSize);  // 0; 1 no data or cipher failure; 3 output too small
int Tyv_AESEncrypt_FinishDecryption(Tyv_AESEncrypt* ctx, uint8_t* output,
                                    size_t* outSize);  // 0; 1 cipher failure or partial block; 2 bad padding; 3 output too small
int Tyv_AESEncrypt_Dispose(Tyv_AESEncrypt** ctx);  // 0; 1 none; wipes and frees, *ctx = NULL

// Initialise, bytes, finish and dispose on one context. 0; -1 initialise,
// -2 bytes, -3 finish, -4 dispose failed. The output is undefined after a failure.
int Tyv_AESEncryption_QuickEncrypt(const Tyv_AESKey* key, const uint8_t* data, size_t length, uint8_t* output,
                                   size_t* outSize);
int Tyv_AESEncryption_QuickDecrypt(const Tyv_AESKey* key, const uint8_t* data, size_t length, uint8_t* output,
                                   size_t* outSize);

// Process-wide library state, filled once by Tyv_RSA_InitializeLib and never torn down.
struct Tyv_Internal {
  prng_state yarrow;  // RSA key generation and PKCS#1 v1.5 encryption padding draw from it
  int yarrowIndex;    // registry index of the Yarrow generator
  int sha1Index;      // registry index of SHA-1
  int isSetUp;
};
extern Tyv_Internal g_Tyv_Internal;

// Points the library at libtommath, registers Yarrow and SHA-1 and seeds Yarrow
// once with 16 bytes of s_read_Tyv_ChosenRandomFunc. 0 ready (also on every later
// call, which changes nothing); -1 generator, -2 SHA-1 not registrable.
int Tyv_RSA_InitializeLib(void);

// Fills the buffer from arc4random_buf; 0. The source of every IV, salt, session
// key, token, challenge and wrap key, and of the big-number provider.
int s_read_Tyv_ChosenRandomFunc(void* buffer, size_t length);
