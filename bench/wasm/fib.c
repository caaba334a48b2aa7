/* Recursive Fibonacci: call-heavy. */
#include "kernel.h"

static u32 fib(u32 n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

static volatile u32 g_n = 15;

int run(void) {
  u32 sum = 0;
  for (i32 r = 0; r < SCALE; r++) sum += fib(g_n + (SCALE > 1 ? 12 : 0));
  return (int)sum;
}
