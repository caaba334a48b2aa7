// SHA-256 as FIPS 180-4 section 6.2 defines it: big-endian words, 64 steps.
#include "wCom/Encryption/sha256.h"

#include <string.h>

namespace {

constexpr uint32_t s_K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline uint32_t s_rotr(uint32_t x, uint32_t n) { return (x >> n) | (x << (32 - n)); }

void s_transform(uint32_t state[8], const uint8_t block[64]) {
  uint32_t w[64];
  for (int i = 0; i < 16; i++) {
    w[i] = ((uint32_t)block[i * 4] << 24) | ((uint32_t)block[i * 4 + 1] << 16) | ((uint32_t)block[i * 4 + 2] << 8) |
           (uint32_t)block[i * 4 + 3];
  }
  for (int i = 16; i < 64; i++) {
    uint32_t s0 = s_rotr(w[i - 15], 7) ^ s_rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = s_rotr(w[i - 2], 17) ^ s_rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int i = 0; i < 64; i++) {
    uint32_t S1 = s_rotr(e, 6) ^ s_rotr(e, 11) ^ s_rotr(e, 25);
    uint32_t ch = (e & f) ^ (~e & g);
    uint32_t t1 = h + S1 + ch + s_K[i] + w[i];
    uint32_t S0 = s_rotr(a, 2) ^ s_rotr(a, 13) ^ s_rotr(a, 22);
    uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
    uint32_t t2 = S0 + maj;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
  explicit_bzero(w, sizeof(w));
}

}  // namespace

void sha256_hash_init(sha256_hash_ctx* ctx) {
  static constexpr uint32_t s_H0[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  memcpy(ctx->state, s_H0, sizeof(s_H0));
  memset(ctx->buffer, 0, sizeof(ctx->buffer));
  ctx->fill = 0;
  ctx->bitCount = 0;
}

void sha256_hash_update(sha256_hash_ctx* ctx, const uint8_t* data, size_t n) {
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
    s_transform(ctx->state, data);
    data += 64;
    n -= 64;
  }
  if (n) {
    memcpy(ctx->buffer, data, n);
    ctx->fill = (uint32_t)n;
  }
}

void sha256_hash_final(sha256_hash_ctx* ctx, uint8_t out[32]) {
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
  for (int i = 0; i < 8; i++) {
    for (int j = 0; j < 4; j++) out[i * 4 + j] = (uint8_t)(ctx->state[i] >> (24 - 8 * j));
  }
  explicit_bzero(ctx, sizeof(*ctx));
}

void sha256_hex(const uint8_t* data, size_t n, char out[65]) {
  static const char digits[] = "0123456789abcdef";
  sha256_hash_ctx ctx;
  uint8_t digest[32];
  sha256_hash_init(&ctx);
  sha256_hash_update(&ctx, data, n);
  sha256_hash_final(&ctx, digest);
  for (int i = 0; i < 32; i++) {
    out[2 * i] = digits[digest[i] >> 4];
    out[2 * i + 1] = digits[digest[i] & 15];
  }
  out[64] = 0;
}
