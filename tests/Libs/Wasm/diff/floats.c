/* Float and double arithmetic, rounding, min/max, conversions (saturating with
   -mnontrapping-fptoint), comparisons with NaNs and infinities. */
#include "wasm_diff.h"

static volatile float g_zero = 0.0f;

int run(void) {
  float inf = 1.0f / g_zero, nan = g_zero / g_zero;
  float special[] = {0.0f, -0.0f, 0.5f, -0.5f, 1.5f, -2.5f, 1e30f, -1e-30f, inf, -inf, nan, 3e9f, -3e9f, 8388609.0f};
  for (int i = 0; i < 1200; i++) {
    float a = (float)(i32)rnd() / 777.0f, b = (float)(i32)rnd() / 1e7f;
    if (i % 10 == 0) a = special[(u32)i / 10 % 14];
    if (i % 7 == 0) b = special[(u32)i / 7 % 14];
    double da = (double)a * 1.0000001, db = (double)b / 3.0;
    fold(bits32(a + b));
    fold(bits32(a - b));
    fold(bits32(a * b));
    fold(bits32(a / b));
    fold(bits32(__builtin_sqrtf(a)));
    fold(bits32(__builtin_floorf(a)));
    fold(bits32(__builtin_ceilf(a)));
    fold(bits32(__builtin_truncf(a)));
    fold(bits32(__builtin_rintf(a)));
    fold(bits32(__builtin_fabsf(b)));
    fold(bits32(__builtin_copysignf(a, b)));
    fold(bits32(__builtin_wasm_min_f32(a, b)));
    fold(bits32(__builtin_wasm_max_f32(a, b)));
    fold64(bits64(da + db));
    fold64(bits64(da * db - da));
    fold64(bits64(da / db));
    fold64(bits64(__builtin_sqrt(da)));
    fold64(bits64(__builtin_floor(da)));
    fold64(bits64(__builtin_ceil(db)));
    fold64(bits64(__builtin_trunc(da)));
    fold64(bits64(__builtin_rint(da)));
    fold64(bits64(__builtin_wasm_min_f64(da, db)));
    fold64(bits64(__builtin_wasm_max_f64(da, db)));
    fold64(bits64(__builtin_copysign(da, db)));
    fold((u32)(i32)a);
    fold((u32)a);
    fold64((u64)(i64)a);
    fold64((u64)da);
    fold((u32)(i32)db);
    fold(bits32((float)da));
    fold64(bits64((double)b));
    fold(bits32((float)(i32)rnd()));
    fold(bits32((float)rnd()));
    u64 big = ((u64)rnd() << 32) | rnd();
    fold(bits32((float)big));
    fold(bits32((float)(i64)big));
    fold64(bits64((double)big));
    fold64(bits64((double)(i64)big));
    fold(a < b);
    fold(a <= b);
    fold(a == b);
    fold(a != b);
    fold(da > db);
    fold(da >= db);
  }
  return (int)g_hash;
}
