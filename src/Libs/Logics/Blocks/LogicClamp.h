// Reals of block inputs and constants turned into integers: clamped into the
// target's range first, then converted without the undefined C cast (NaN gives
// the low end).
#pragma once

#include <cmath>
#include <cstdint>

#include "Numeric.h"

// NaN and values not above low give low, values at or above high give high, the
// rest are cut toward zero.
inline int64_t LogicClamp_Int64(double value, int64_t low, int64_t high) {
  if (std::isnan(value) || value <= (double)low) return low;
  if (value >= (double)high) return high;
  const int64_t v = Numeric_DoubleToInt64(value);
  return v < low ? low : v > high ? high : v;
}

inline uint32_t LogicClamp_UInt32(double value) { return (uint32_t)LogicClamp_Int64(value, 0, UINT32_MAX); }

// Rounded to the nearest integer (halves away from zero), then clamped.
inline int64_t LogicClamp_Round(double value, int64_t low, int64_t high) {
  return LogicClamp_Int64(std::round(value), low, high);
}
