// Byte-order codecs against fixed byte patterns (IEEE-754 included), at
// unaligned addresses, and the block helpers.
#include "Memory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A scratch area whose codec address is deliberately odd.
struct Scratch {
  uint8_t raw[24];
  uint8_t* at() { return raw + 1; }
  Scratch() { memset(raw, 0xEE, sizeof(raw)); }
  Bytes take(size_t n) { return Bytes(at(), at() + n); }
  bool untouchedFrom(size_t n) {
    for (size_t i = n + 1; i < sizeof(raw); i++)
      if (raw[i] != 0xEE) return false;
    return raw[0] == 0xEE;
  }
};

template <typename T>
void ExpectStoreParse(int (*store)(const T*, void*), int (*parse)(const void*, T*), T value, const Bytes& expected) {
  Scratch s;
  ASSERT_EQ(store(&value, s.at()), (int)expected.size());
  EXPECT_EQ(s.take(expected.size()), expected);
  EXPECT_TRUE(s.untouchedFrom(expected.size()));
  T back{};
  ASSERT_EQ(parse(s.at(), &back), (int)expected.size());
  EXPECT_EQ(back, value);
}

TEST(MemoryCodec, IntegersBigAndLittleEndianAgainstFixedBytes) {
  ExpectStoreParse<uint8_t>(Memory_UInt8ToBuffer, Memory_ParseUInt8, 0xA5, {0xA5});
  ExpectStoreParse<int8_t>(Memory_Int8ToBuffer, Memory_ParseInt8, -2, {0xFE});
  uint8_t one[2] = {0, 0x77};
  EXPECT_EQ(Memory_WriteUInt8(one, 0xC3), 1);
  EXPECT_EQ(one[0], 0xC3);
  EXPECT_EQ(one[1], 0x77);

  ExpectStoreParse<uint16_t>(Memory_UInt16ToBuffer, Memory_ParseUInt16, 0x0102, {0x01, 0x02});
  ExpectStoreParse<uint16_t>(Memory_UInt16ToBufferLE, Memory_ParseUInt16LE, 0x0102, {0x02, 0x01});
  ExpectStoreParse<int16_t>(Memory_Int16ToBuffer, Memory_ParseInt16, -2, {0xFF, 0xFE});
  ExpectStoreParse<int16_t>(Memory_Int16ToBufferLE, Memory_ParseInt16LE, -2, {0xFE, 0xFF});
  ExpectStoreParse<int16_t>(Memory_Int16ToBuffer, Memory_ParseInt16, INT16_MIN, {0x80, 0x00});

  ExpectStoreParse<uint32_t>(Memory_UInt32ToBuffer, Memory_ParseUInt32, 0x01020304u, {1, 2, 3, 4});
  ExpectStoreParse<uint32_t>(Memory_UInt32ToBufferLE, Memory_ParseUInt32LE, 0x01020304u, {4, 3, 2, 1});
  ExpectStoreParse<int32_t>(Memory_Int32ToBuffer, Memory_ParseInt32, -123456789, {0xF8, 0xA4, 0x32, 0xEB});
  ExpectStoreParse<int32_t>(Memory_Int32ToBufferLE, Memory_ParseInt32LE, -123456789, {0xEB, 0x32, 0xA4, 0xF8});

  ExpectStoreParse<uint64_t>(Memory_UInt64ToBuffer, Memory_ParseUInt64, 0x0102030405060708ull,
                             {1, 2, 3, 4, 5, 6, 7, 8});
  ExpectStoreParse<uint64_t>(Memory_UInt64ToBufferLE, Memory_ParseUInt64LE, 0x0102030405060708ull,
                             {8, 7, 6, 5, 4, 3, 2, 1});
  ExpectStoreParse<int64_t>(Memory_Int64ToBuffer, Memory_ParseInt64, -2,
                            {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE});
  ExpectStoreParse<int64_t>(Memory_Int64ToBufferLE, Memory_ParseInt64LE, INT64_MIN, {0, 0, 0, 0, 0, 0, 0, 0x80});
}

TEST(MemoryCodec, UInt24StoresWriteTheLowThreeBytesOnly) {
  const uint32_t value = 0x11223344u;
  Scratch be, le;
  EXPECT_EQ(Memory_UInt24ToBuffer(&value, be.at()), 3);
  EXPECT_EQ(be.take(3), (Bytes{0x22, 0x33, 0x44}));
  EXPECT_TRUE(be.untouchedFrom(3));
  EXPECT_EQ(Memory_UInt24ToBufferLE(&value, le.at()), 3);
  EXPECT_EQ(le.take(3), (Bytes{0x44, 0x33, 0x22}));
  EXPECT_TRUE(le.untouchedFrom(3));
}

struct FloatCase {
  float value;
  Bytes bytes;
};

struct DoubleCase {
  double value;
  Bytes bytes;
};

uint32_t BitsOf(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

uint64_t BitsOf(double d) {
  uint64_t u;
  memcpy(&u, &d, 8);
  return u;
}

// The IEEE 754-2008 quiet NaN by its bits: quiet_NaN() is 0x7FBFFFFF on mips,
// whose legacy encoding marks a quiet NaN with the top fraction bit clear.
float QuietNaN32() {
  const uint32_t u = 0x7FC00000u;
  float f;
  memcpy(&f, &u, 4);
  return f;
}

double QuietNaN64() {
  const uint64_t u = 0x7FF8000000000000ull;
  double d;
  memcpy(&d, &u, 8);
  return d;
}

TEST(MemoryCodec, FloatIsTheIeeeSinglePatternMostSignificantFirst) {
  const FloatCase cases[] = {
      {1.0f, {0x3F, 0x80, 0x00, 0x00}},
      {-2.5f, {0xC0, 0x20, 0x00, 0x00}},
      {0.1f, {0x3D, 0xCC, 0xCC, 0xCD}},
      {-0.0f, {0x80, 0x00, 0x00, 0x00}},
      {std::numeric_limits<float>::denorm_min(), {0x00, 0x00, 0x00, 0x01}},
      {std::numeric_limits<float>::max(), {0x7F, 0x7F, 0xFF, 0xFF}},
      {std::numeric_limits<float>::infinity(), {0x7F, 0x80, 0x00, 0x00}},
      {-std::numeric_limits<float>::infinity(), {0xFF, 0x80, 0x00, 0x00}},
      {QuietNaN32(), {0x7F, 0xC0, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Scratch s;
    ASSERT_EQ(Memory_Float32ToBuffer(&c.value, s.at()), 4);
    EXPECT_EQ(s.take(4), c.bytes);
    EXPECT_TRUE(s.untouchedFrom(4));

    float back = 0;
    ASSERT_EQ(Memory_ParseFloat32(c.bytes.data(), &back), 4);
    EXPECT_EQ(BitsOf(back), BitsOf(c.value));

    const Bytes reversed(c.bytes.rbegin(), c.bytes.rend());
    float backLE = 0;
    ASSERT_EQ(Memory_ParseRealFloat32LE(reversed.data(), &backLE), 4);
    EXPECT_EQ(BitsOf(backLE), BitsOf(c.value));
  }
  // A signalling NaN's payload passes through unchanged (no arithmetic on the way).
  const Bytes snan = {0x7F, 0xA0, 0x00, 0x01};
  float f = 0;
  Memory_ParseFloat32(snan.data(), &f);
  // The bits are read from memory: a float passed by value on i386 goes through
  // an x87 register, which quiets a signalling NaN.
  uint32_t bits = 0;
  memcpy(&bits, &f, 4);
  EXPECT_EQ(bits, 0x7FA00001u);
  EXPECT_TRUE(std::isnan(f));
}

TEST(MemoryCodec, DoubleIsTheIeeeDoublePatternMostSignificantFirst) {
  const DoubleCase cases[] = {
      {1.0, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
      {-2.5, {0xC0, 0x04, 0, 0, 0, 0, 0, 0}},
      {0.1, {0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A}},
      {-0.0, {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {std::numeric_limits<double>::denorm_min(), {0, 0, 0, 0, 0, 0, 0, 0x01}},
      {std::numeric_limits<double>::infinity(), {0x7F, 0xF0, 0, 0, 0, 0, 0, 0}},
      {-std::numeric_limits<double>::infinity(), {0xFF, 0xF0, 0, 0, 0, 0, 0, 0}},
      {QuietNaN64(), {0x7F, 0xF8, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Scratch s;
    ASSERT_EQ(Memory_Double64ToBuffer(&c.value, s.at()), 8);
    EXPECT_EQ(s.take(8), c.bytes);
    EXPECT_TRUE(s.untouchedFrom(8));
    double back = 0;
    ASSERT_EQ(Memory_ParseDouble64(c.bytes.data(), &back), 8);
    EXPECT_EQ(BitsOf(back), BitsOf(c.value));
    // The little-endian form is the same pattern least significant first.
    const Bytes reversed(c.bytes.rbegin(), c.bytes.rend());
    Scratch le;
    ASSERT_EQ(Memory_Double64ToBufferLE(&c.value, le.at()), 8);
    EXPECT_EQ(le.take(8), reversed);
    ASSERT_EQ(Memory_ParseDouble64LE(reversed.data(), &back), 8);
    EXPECT_EQ(BitsOf(back), BitsOf(c.value));
  }
}

TEST(MemoryBlock, SetCopyAndFind) {
  uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(Memory_SetZero(a + 2, 3), 3);
  EXPECT_EQ(Bytes(a, a + 8), (Bytes{1, 2, 0, 0, 0, 6, 7, 8}));
  EXPECT_EQ(Memory_Set(a, 0xAB, 2), 2);
  EXPECT_EQ(Bytes(a, a + 8), (Bytes{0xAB, 0xAB, 0, 0, 0, 6, 7, 8}));
  EXPECT_EQ(Memory_SetZero(nullptr, 0), 0);

  uint8_t d[6] = {0};
  const uint8_t src[5] = {10, 11, 12, 13, 14};
  EXPECT_EQ(Memory_Copy(d, src, 3), 3);
  EXPECT_EQ(Bytes(d, d + 6), (Bytes{10, 11, 12, 0, 0, 0}));
  EXPECT_EQ(Memory_CopyS(d, 4, src, 3, 2), 2);  // src[3..4] to d[4..5]
  EXPECT_EQ(Bytes(d, d + 6), (Bytes{10, 11, 12, 0, 13, 14}));

  // Overlapping copy moves the content up without smearing it.
  uint8_t o[6] = {1, 2, 3, 4, 0, 0};
  Memory_Copy(o + 2, o, 4);
  EXPECT_EQ(Bytes(o, o + 6), (Bytes{1, 2, 1, 2, 3, 4}));

  const uint8_t f[5] = {9, 7, 5, 7, 3};
  EXPECT_EQ(Memory_Find(f, 7, 5), 1);
  EXPECT_EQ(Memory_Find(f, 3, 5), 4);
  EXPECT_EQ(Memory_Find(f, 3, 4), -1);  // outside the n bytes
  EXPECT_EQ(Memory_Find(f, 42, 5), -1);
  EXPECT_EQ(Memory_Find(f, 9, 0), -1);
}

}  // namespace
