#include "random.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "portability.h"

namespace {

uint64_t s_fakeMonotonic = 0;
uint64_t FakeMonotonic() { return s_fakeMonotonic; }

struct ClockGuard {
  ClockGuard() {
    PortabilityClockHooks hooks = {FakeMonotonic, nullptr, nullptr};
    Portability_SetClockHooks(&hooks);
  }
  ~ClockGuard() { Portability_SetClockHooks(nullptr); }
};

TEST(Random, FirstUseSeedsFromTheMonotonicClock) {
  ClockGuard clock;
  s_fakeMonotonic = 0x123456789ABCull;
  g_LastRandomSeedNumber = 0;
  uint16_t first = getRandomUInt16(100, 1100);
  EXPECT_EQ(g_LastRandomSeedNumber, 0x123456789ABCull);
  uint8_t second = getRandomUInt8(3, 9);

  srand(0x56789ABCu);  // the low 32 bits of the seed
  int r1 = rand();
  int r2 = rand();
  EXPECT_EQ(first, 100 + r1 % 1000);
  EXPECT_EQ(second, 3 + r2 % 6);

  s_fakeMonotonic = 1;  // seeded once only
  getRandomUInt16(0, 10);
  EXPECT_EQ(g_LastRandomSeedNumber, 0x123456789ABCull);
}

TEST(Random, IntegersStayInTheHalfOpenRange) {
  std::set<uint16_t> seen;
  for (int i = 0; i < 200000; i++) {
    uint16_t v = getRandomUInt16(0, 0xFFFF);
    ASSERT_NE(v, 0xFFFF);
    uint8_t small = getRandomUInt8(10, 13);
    ASSERT_GE(small, 10);
    ASSERT_LT(small, 13);
    seen.insert(small);
  }
  EXPECT_EQ(seen.size(), 3u);
}

TEST(Random, EqualBoundsGiveTheBoundInsteadOfDividingByZero) {
  EXPECT_EQ(getRandomUInt16(77, 77), 77);
  EXPECT_EQ(getRandomUInt8(0, 0), 0);
  EXPECT_EQ(getRandomUInt8(255, 255), 255);
  EXPECT_EQ(getRandomFloat(2.5f, 2.5f), 2.5f);
  EXPECT_EQ(getRandomFloat(3.0f, 1.0f), 0.0f);
  for (int i = 0; i < 10000; i++) {
    float f = getRandomFloat(-1.0f, 1.0f);
    ASSERT_GE(f, -1.0f);
    ASSERT_LT(f, 1.0f);
  }
}

TEST(Random, BuffersFillExactlyTheirLength) {
  uint8_t buffer[48];
  memset(buffer, 0xEE, sizeof(buffer));
  EXPECT_EQ(Random_Buffer(buffer, 40), 0);
  for (int i = 40; i < 48; i++) EXPECT_EQ(buffer[i], 0xEE);

  // generateRandom takes bytes 0 to 14 of successive version-4 ids: byte 6 of
  // every 15-byte piece carries the version nibble 4.
  memset(buffer, 0xEE, sizeof(buffer));
  generateRandom(buffer, 40);
  EXPECT_EQ(buffer[6] >> 4, 4);
  EXPECT_EQ(buffer[15 + 6] >> 4, 4);
  EXPECT_EQ(buffer[30 + 6] >> 4, 4);
  for (int i = 40; i < 48; i++) EXPECT_EQ(buffer[i], 0xEE);
}

TEST(Random, UniqueIdsDiffer) {
  uint8_t a[8], b[8];
  GenerateUniqueID(a);
  GenerateUniqueID(b);
  EXPECT_NE(memcmp(a, b, 8), 0);
}

}  // namespace
