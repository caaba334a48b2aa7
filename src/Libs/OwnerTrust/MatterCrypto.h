// The crypto layer of enrolment by setup code: the CTR-DRBG, SHA-256, HMAC, HKDF,
// PBKDF2, AES-128-CCM and P-256 point and scalar arithmetic. Every mbedtls call of
// enrolment lives in MatterCrypto.cpp. Points are uncompressed SEC 1 (65 bytes),
// scalars 32-byte big-endian. Results: 0 ok, -1 NULL or malformed argument (a point
// that does not decode or is not on the curve), -2 a library failure, further codes
// per function. Nothing here logs.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t MatterCrypto_PointSize = 65;
constexpr size_t MatterCrypto_ScalarSize = 32;

int MatterCrypto_Initialize();  // seeds the generator once; later calls return 0 at once
void MatterCrypto_Dispose();
int MatterCrypto_RandomBytes(uint8_t* buffer, size_t n);  // n = 0 only seeds

int MatterCrypto_SHA256(const uint8_t* data, size_t n, uint8_t out[32]);
int MatterCrypto_HMAC_SHA256(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t n, uint8_t out[32]);
int MatterCrypto_HKDF_SHA256(const uint8_t* ikm, size_t ikmLength, const uint8_t* salt, size_t saltLength,
                             const uint8_t* info, size_t infoLength, uint8_t* out, size_t outLength);
int MatterCrypto_PBKDF2_HMAC_SHA256(const uint8_t* password, size_t length, const uint8_t* salt, size_t saltLength,
                                    uint32_t iterations, uint8_t* out, size_t outLength);

// -4 on decryption: the tag does not match (the plaintext is then wiped).
int MatterCrypto_AES128CCM_Encrypt(const uint8_t key[16], const uint8_t* nonce, size_t nonceLength,
                                   const uint8_t* aad, size_t aadLength, const uint8_t* plaintext, size_t n,
                                   uint8_t* ciphertext, uint8_t* tag, size_t tagLength);
int MatterCrypto_AES128CCM_Decrypt(const uint8_t key[16], const uint8_t* nonce, size_t nonceLength,
                                   const uint8_t* aad, size_t aadLength, const uint8_t* ciphertext, size_t n,
                                   const uint8_t* tag, size_t tagLength, uint8_t* plaintext);

int MatterCrypto_P256_PointValid(const uint8_t P[65]);                      // -1 invalid or the identity
int MatterCrypto_P256_ScalarReduce(const uint8_t* bytes, size_t n, uint8_t out[32]);
int MatterCrypto_P256_RandomScalar(uint8_t out[32]);                         // -3 generator not ready
int MatterCrypto_P256_MulG(const uint8_t k[32], uint8_t out[65]);            // -3 generator not ready
int MatterCrypto_P256_Mul(const uint8_t k[32], const uint8_t P[65], uint8_t out[65]);  // -1, -3
int MatterCrypto_P256_PointAdd(const uint8_t A[65], const uint8_t B[65], uint8_t out[65]);
int MatterCrypto_P256_PointSub(const uint8_t A[65], const uint8_t B[65], uint8_t out[65]);
int MatterCrypto_P256_GenerateKeypair(uint8_t out[97]);  // private scalar, then public point
int MatterCrypto_P256_ECDH(const uint8_t privateKey[32], const uint8_t publicKey[65], uint8_t out[32]);
int MatterCrypto_P256_ECDSA_Sign(const uint8_t privateKey[32], const uint8_t* message, size_t n, uint8_t out[64]);
int MatterCrypto_P256_ECDSA_Verify(const uint8_t publicKey[65], const uint8_t* message, size_t n,
                                   const uint8_t signature[64]);  // -4 bad signature, -1 public invalid
