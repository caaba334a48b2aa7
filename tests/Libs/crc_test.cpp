#include "crc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

namespace {

const uint8_t* Check() { return (const uint8_t*)"123456789"; }

// Bit-at-a-time forms of the two CRC-16 rules and of CRC-32, written from their definitions.
uint16_t Crc16Bitwise(uint16_t start, const uint8_t* p, size_t n) {
  uint16_t reg = start;
  for (size_t i = 0; i < n; i++) {
    reg ^= p[i];
    for (int b = 0; b < 8; b++) reg = (reg & 1) ? (uint16_t)((reg >> 1) ^ 0x8408) : (uint16_t)(reg >> 1);
  }
  return (uint16_t)(start & ~reg);
}

uint32_t Crc32Bitwise(const uint8_t* p, size_t n) {
  uint32_t reg = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) {
    reg ^= p[i];
    for (int b = 0; b < 8; b++) reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
  }
  return ~reg;
}

std::vector<uint8_t> AllBytes() {
  std::vector<uint8_t> v;
  for (int round = 0; round < 3; round++) {
    for (int i = 0; i < 256; i++) v.push_back((uint8_t)(i * 37 + round));
  }
  return v;
}

TEST(Crc16, PublishedCheckValuesAndTheStoredStartValues) {
  EXPECT_EQ(crc16(0xFFFF, Check(), 9), 0x906E);  // CRC-16/X-25
  EXPECT_EQ(crc16(0x5A5A, Check(), 9), 0x1A4A);
  EXPECT_EQ(crc16(1, Check(), 9), 1);
  EXPECT_EQ(crc16(0xFFFF, Check(), 0), 0);  // nothing fed: start AND NOT start
}

TEST(Crc16, EveryStoredStartValueMatchesTheBitwiseRule) {
  const std::vector<uint8_t> data = AllBytes();
  for (uint16_t start : {0xFFFF, 0x5A5A, 0x5AC3, 0xAFAF, 0xFAFA, 1337, 1}) {
    SCOPED_TRACE(start);
    EXPECT_EQ(crc16(start, Check(), 9), Crc16Bitwise(start, Check(), 9));
    EXPECT_EQ(crc16(start, data.data(), data.size()), Crc16Bitwise(start, data.data(), data.size()));
  }
}

TEST(Crc16, NoTableFormIsCcittFalseAndXmodem) {
  EXPECT_EQ(crc16_no_table(0xFFFF, Check(), 9), 0x29B1);
  EXPECT_EQ(crc16_no_table(0, Check(), 9), 0x31C3);
}

TEST(Crc32, CheckValueInOneCallAndChained) {
  EXPECT_EQ(crc32(0u, Check(), (size_t)9), 0xCBF43926u);
  uint32_t first = crc32(0u, Check(), (size_t)4);
  EXPECT_EQ(crc32(first, Check() + 4, (size_t)5), 0xCBF43926u);
  EXPECT_EQ(crc32(0u, Check(), (size_t)0), 0u);
}

TEST(Crc32, MatchesZlibAndTheBitwiseRuleOnEveryByteValue) {
  const std::vector<uint8_t> data = AllBytes();
  uLong z = ::crc32((uLong)0, (const Bytef*)data.data(), (uInt)data.size());
  EXPECT_EQ(crc32(0u, data.data(), data.size()), (uint32_t)z);
  EXPECT_EQ(crc32(0u, data.data(), data.size()), Crc32Bitwise(data.data(), data.size()));
  EXPECT_EQ(crc32_table[1], 0x77073096u);
  EXPECT_EQ(crc16_table[1], 0x1189);
}

}  // namespace
