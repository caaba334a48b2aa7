// PBKDF2 with HMAC-SHA-256 (PKCS #5 v2.0), the derivation of passphrase-locked
// private keys of lock kind 2. The one mbedtls wrapper of the key code: every
// mbedtls call stays in Tyv_Pbkdf2.cpp, so a move to another mbedtls version
// changes that file only. Reports codes only and never logs.
#pragma once

#include <cstddef>
#include <cstdint>

// Derives outLength bytes from the password and salt with the iteration count.
// 0; -1 bad arguments (NULL pointers with a length, iterations 0, outLength 0);
// -2 the library refused (set-up or derivation). On failure out is zeroed.
int Tyv_Pbkdf2_HmacSha256(const uint8_t* password, size_t passwordLength, const uint8_t* salt, size_t saltLength,
                          uint32_t iterations, uint8_t* out, size_t outLength);
