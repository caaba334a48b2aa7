// SHA-1 as FIPS 180-4 section 6.1 defines it: big-endian words, 80 steps.
#include "wCom/Encryption/sha1.h"

#include <string.h>

namespace {

inline uint32_t s_rotl(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }

void s_transform(uint32_t state[5], const uint8_t block[64]) {
  uint32_t w[80];
  for (int i = 0; i < 16; i++) {
    w[i] = ((uint32_t)block[i * 4] << 24) | ((uint32_t)block[i * 4 + 1] << 16) | ((uint32_t)block[i * 4 + 2] << 8) |
           (uint32_t)block[i * 4 + 3];
  }
  for (int i = 16; i < 80; i++) w[i] = s_rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int i = 0; i < 80; i++) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5a827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ed9eba1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8f1bbcdc;
    } else {
      f = b ^ c ^ d;
      k = 0xca62c1d6;
    }
    uint32_t t = s_rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = s_rotl(b, 30);
    b = a;
    a = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  explicit_bzero(w, sizeof(w));
}

}  // namespace

void sha1_init(sha1_ctx* ctx) {
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  ctx->state[4] = 0xc3d2e1f0;
  ctx->bitCount = 0;
  ctx->fill = 0;
  memset(ctx->buffer, 0, sizeof(ctx->buffer));
}

void sha1_update(sha1_ctx* ctx, const uint8_t* data, size_t n) {
  if (n == 0) return;
  ctx->bitCount += (uint64_t)n << 3;
  if (ctx->fill) {
    size_t take = 64 - ctx->fill;
    if (take > n) take = n;
    memcpy(ctx->buffer + ctx->fill, data, take);
    ctx->fill += (uint32_t)take;
    data += take;
    n -= take;
    if (ctx->fill < 64) return;
    s_transform(ctx->state, ctx->buffer);
    ctx->fill = 0;
  }
  while (n >= 64) {
    memcpy(ctx->buffer, data, 64);
    s_transform(ctx->state, ctx->buffer);
    data += 64;
    n -= 64;
  }
  if (n) {
    memcpy(ctx->buffer, data, n);
    ctx->fill = (uint32_t)n;
  }
}

void sha1_final(sha1_ctx* ctx, uint8_t out[20]) {
  uint64_t bits = ctx->bitCount;
  ctx->buffer[ctx->fill++] = 0x80;
  if (ctx->fill > 56) {
    memset(ctx->buffer + ctx->fill, 0, 64 - ctx->fill);
    s_transform(ctx->state, ctx->buffer);
    ctx->fill = 0;
  }
  memset(ctx->buffer + ctx->fill, 0, 56 - ctx->fill);
  for (int i = 0; i < 8; i++) ctx->buffer[56 + i] = (uint8_t)(bits >> (56 - 8 * i));
  s_transform(ctx->state, ctx->buffer);
  for (int i = 0; i < 5; i++) {
    for (int j = 0; j < 4; j++) out[i * 4 + j] = (uint8_t)(ctx->state[i] >> (24 - 8 * j));
  }
  explicit_bzero(ctx, sizeof(*ctx));
}
