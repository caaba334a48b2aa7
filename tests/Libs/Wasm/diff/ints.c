/* Integer operators, extensions, comparisons, calls through pointers, switch
   tables, recursion and memory copies. */
#include "wasm_diff.h"

typedef i32 (*binop)(i32, i32);
static i32 op_add(i32 a, i32 b) { return (i32)((u32)a + (u32)b); }
static i32 op_sub(i32 a, i32 b) { return (i32)((u32)a - (u32)b); }
static i32 op_xor(i32 a, i32 b) { return a ^ b; }
static i32 op_min(i32 a, i32 b) { return a < b ? a : b; }
static i32 op_mulhi(i32 a, i32 b) { return (i32)(((i64)a * (i64)b) >> 32); }
static binop g_ops[] = {op_add, op_sub, op_xor, op_min, op_mulhi};

static u32 classify(u32 x) {
  switch (x % 9) {
    case 0: return 11;
    case 1: return 23;
    case 2: return x >> 3;
    case 3: return 47;
    case 4: return x * 3;
    case 5: return 5;
    case 6: return 91;
    case 7: return x ^ 0xABCDu;
    default: return 1;
  }
}

static u32 ackermann(u32 m, u32 n) {
  if (m == 0) return n + 1;
  if (n == 0) return ackermann(m - 1, 1);
  return ackermann(m - 1, ackermann(m, n - 1));
}

static u8 g_buf[4096];
struct block { u32 w[24]; };
static struct block g_a, g_b;

int run(void) {
  for (int i = 0; i < 1500; i++) {
    u32 a = rnd(), b = rnd() | 1u;
    i32 sa = (i32)a, sb = (i32)b;
    if (sb == -1) sb = 3;
    fold(a + b);
    fold(a * b);
    fold(a / b);
    fold(a % b);
    fold((u32)(sa / sb));
    fold((u32)(sa % sb));
    fold(a << (b & 31));
    fold(a >> (b & 31));
    fold((u32)(sa >> (b & 31)));
    fold((a << (b & 31)) | (a >> ((32 - (b & 31)) & 31)));
    fold((u32)__builtin_clz(a | 1));
    fold((u32)__builtin_ctz(b));
    fold((u32)__builtin_popcount(a));
    u64 x = ((u64)a << 32) | b, y = ((u64)rnd() << 29) | rnd() | 1u;
    i64 sx = (i64)x, sy = (i64)y;
    if (sy == -1) sy = 5;
    fold64(x * y);
    fold64(x / y);
    fold64(x % y);
    fold64((u64)(sx / sy));
    fold64((u64)(sx % sy));
    fold64(x >> (a & 63));
    fold64((u64)(sx >> (a & 63)));
    fold64(x << (b & 63));
    fold64((u64)__builtin_clzll(x | 1));
    fold64((u64)__builtin_ctzll(y));
    fold64((u64)__builtin_popcountll(x));
    fold((u32)(signed char)a);
    fold((u32)(short)a);
    fold64((u64)(i64)(signed char)x);
    fold64((u64)(i64)(short)x);
    fold64((u64)(i64)(i32)x);
    fold64((u64)(u32)x);
    fold(a < b);
    fold(sa < sb);
    fold(x < y);
    fold(sx < sy);
    fold(a == b || sa >= sb);
    fold((u32)g_ops[a % 5](sa, sb));
    fold(classify(a));
    g_buf[a % sizeof g_buf] = (u8)b;
  }
  fold(ackermann(2, 9));
  for (int i = 0; i < 24; i++) g_a.w[i] = rnd();
  g_b = g_a;
  for (int i = 0; i < 24; i++) fold(g_b.w[i]);
  __builtin_memmove(g_buf + 7, g_buf + 3, 1500);
  __builtin_memmove(g_buf + 100, g_buf + 900, 2000);
  __builtin_memset(g_buf + 1000, 0x5A, 333);
  for (u32 i = 0; i + 16 <= sizeof g_buf; i += 5) {
    u32 w;
    u64 d;
    u16 h;
    __builtin_memcpy(&w, g_buf + i, 4);
    __builtin_memcpy(&d, g_buf + i + 1, 8);
    __builtin_memcpy(&h, g_buf + i + 3, 2);
    fold(w);
    fold((u32)d);
    fold(h);
  }
  return (int)g_hash;
}
