/* Shared helpers of the wasm32 test programs: an FNV-1a style checksum and a
   pseudo-random source the optimiser cannot fold away. No libc. */
#ifndef WASM_DIFF_H
#define WASM_DIFF_H

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef unsigned long long u64;
typedef int i32;
typedef long long i64;

static u32 g_hash = 2166136261u;
static volatile u32 g_seed = 12345u;

static void fold(u32 x) { g_hash = (g_hash ^ x) * 16777619u; }
static inline void fold64(u64 x) {
  fold((u32)x);
  fold((u32)(x >> 32));
}
static u32 rnd(void) {
  u32 s = g_seed * 1103515245u + 12345u;
  g_seed = s;
  return s ^ (s >> 15);
}

/* NaNs are folded as one canonical value: engines may differ in NaN bits. */
static inline u32 bits32(float f) {
  u32 b;
  __builtin_memcpy(&b, &f, 4);
  return f != f ? 0x7FC00000u : b;
}
static inline u64 bits64(double d) {
  u64 b;
  __builtin_memcpy(&b, &d, 8);
  return d != d ? 0x7FF8000000000000ull : b;
}

#endif
