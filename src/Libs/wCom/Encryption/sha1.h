// SHA-1 (FIPS 180-4), incremental. Serves HMAC-SHA1 and version-5 identifiers.
#pragma once

#include <cstddef>
#include <cstdint>

struct sha1_ctx {
  uint32_t state[5];
  uint64_t bitCount;
  uint8_t buffer[64];
  uint32_t fill;  // bytes waiting in buffer
};

void sha1_init(sha1_ctx* ctx);
void sha1_update(sha1_ctx* ctx, const uint8_t* data, size_t n);
void sha1_final(sha1_ctx* ctx, uint8_t out[20]);  // writes the digest and wipes the context
