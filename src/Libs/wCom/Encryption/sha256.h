// SHA-256 (FIPS 180-4), incremental.
#pragma once

#include <cstddef>
#include <cstdint>

struct sha256_hash_ctx {
  uint32_t state[8];
  uint8_t buffer[64];
  uint32_t fill;  // bytes waiting in buffer
  uint64_t bitCount;
};

void sha256_hash_init(sha256_hash_ctx* ctx);
void sha256_hash_update(sha256_hash_ctx* ctx, const uint8_t* data, size_t n);
void sha256_hash_final(sha256_hash_ctx* ctx, uint8_t out[32]);  // writes the digest and wipes the context
// The digest of the bytes as 64 lower-case hexadecimal digits and a NUL.
void sha256_hex(const uint8_t* data, size_t n, char out[65]);
