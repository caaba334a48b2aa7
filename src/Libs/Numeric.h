// Floating-point to integer conversions that stay defined for every double: a C
// cast is undefined for NaN and out-of-range values, so NaN gives 0 and the rest
// saturate at the 64-bit limits; values in range are cut toward zero. Callers
// narrow the result to their own width.
#pragma once

#include <cmath>
#include <cstdint>

inline int64_t Numeric_DoubleToInt64(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return INT64_MAX;
  if (d < -9223372036854775808.0) return INT64_MIN;
  return (int64_t)d;
}

// Negative values wrap as the signed integer would.
inline uint64_t Numeric_DoubleToUInt64(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 18446744073709551616.0) return UINT64_MAX;
  if (d >= 9223372036854775808.0) return (uint64_t)d;
  return (uint64_t)Numeric_DoubleToInt64(d);
}
