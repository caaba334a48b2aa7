// Bit helpers: reading, setting and clearing single bits.
#include "BitHelper.h"

#include <gtest/gtest.h>

namespace {

TEST(BitHelper, GetBitTakesNModulo32) {
  const uint32_t v = 0x80000002u;
  EXPECT_EQ(BitHelper_GetBit(v, 1), 1);
  EXPECT_EQ(BitHelper_GetBit(v, 0), 0);
  EXPECT_EQ(BitHelper_GetBit(v, 31), 1);
  EXPECT_EQ(BitHelper_GetBit(v, 33), 1);  // 33 mod 32 = 1
  EXPECT_EQ(BitHelper_GetBit(v, 32), 0);
}

TEST(BitHelper, SetBitSetsOnlyForOneAndClearsOtherwise) {
  struct Case {
    uint8_t start, n, v, expected;
  };
  const Case cases[] = {
      {0x00, 0, 1, 0x01}, {0x00, 7, 1, 0x80}, {0xFF, 3, 0, 0xF7},
      {0xFF, 3, 2, 0xF7},  // any v but 1 clears
      {0x08, 3, 1, 0x08},  // already set
      {0x5A, 8, 1, 0x5A},  // out of range: unchanged
  };
  for (const auto& c : cases) {
    uint8_t b = c.start;
    BitHelper_SetBit(&b, c.n, c.v);
    EXPECT_EQ(b, c.expected) << "start " << int(c.start) << " n " << int(c.n) << " v " << int(c.v);
  }
}

TEST(BitHelper, SixteenBitForms) {
  uint16_t v = 0;
  BitHelper_SetBit16(&v, 9, 1);
  EXPECT_EQ(v, 512);
  EXPECT_EQ(BitHelper_GetBit16(512, 9), 1);
  EXPECT_EQ(BitHelper_GetBit16(512, 8), 0);

  v = 0xFFFF;
  BitHelper_SetBit16(&v, 9, 0);
  EXPECT_EQ(v, 0xFFFF & ~(1u << 9));
  BitHelper_SetBit16(&v, 15, 7);  // not 1: clears
  EXPECT_EQ(v, 0x7DFF);
  BitHelper_SetBit16(&v, 16, 1);  // out of range: unchanged
  EXPECT_EQ(v, 0x7DFF);
  EXPECT_EQ(BitHelper_GetBit16(0xFFFF, 16), 0);
}

TEST(BitHelper, ByteOrderOfTheFormatsIsBigEndian) { EXPECT_EQ(isLittleEndian(), 0); }

}  // namespace
