#include "portability.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>

namespace {

uint64_t g_Mono = 0;
uint64_t g_Wall = 0;
uint64_t g_Slept = 0;
uint64_t FakeMono() { return g_Mono; }
uint64_t FakeWall() { return g_Wall; }
void FakeSleep(uint32_t us) { g_Slept += us; }

uint64_t RealWallMs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

class PortabilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Portability_SetClockHooks(NULL);
    g_SystemTimeMS_IsSet = 0;
    g_Mono = 5000;
    g_Wall = 1704067200123ull;  // 2024-01-01 00:00:00.123 UTC
    g_Slept = 0;
  }
  void TearDown() override {
    Portability_SetClockHooks(NULL);
    g_SystemTimeMS_IsSet = 0;
  }
  void InjectAll() {
    PortabilityClockHooks hooks = {FakeMono, FakeWall, FakeSleep};
    Portability_SetClockHooks(&hooks);
  }
};

TEST_F(PortabilityTest, ClocksReadTheInjectedSources) {
  InjectAll();
  uint64_t out = 0;
  EXPECT_EQ(SystemTimeMS(&out), g_Wall);
  EXPECT_EQ(out, g_Wall);
  EXPECT_EQ(SystemTime(), 1704067200u);
  out = 0;
  EXPECT_EQ(SystemMonotonicMS(&out), 5000u);
  EXPECT_EQ(out, 5000u);
  EXPECT_EQ(SystemMonotonic(), 5u);
  Portability_SleepUs(1234);
  EXPECT_EQ(g_Slept, 1234u);
}

TEST_F(PortabilityTest, SetSystemTimeMSIgnoresSmallCorrectionsAndMovesTheOffset) {
  struct Case {
    int64_t delta;
    int result;
    int64_t offset;
  } cases[] = {
      {999, 1, 0}, {-999, 1, 0}, {0, 1, 0}, {1000, 0, 1000}, {-1000, 0, -1000}, {-86400000, 0, -86400000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delta);
    Portability_SetClockHooks(NULL);
    InjectAll();
    g_SystemTimeMS_IsSet = 0;
    uint64_t target = (uint64_t)((int64_t)g_Wall + c.delta);
    EXPECT_EQ(SetSystemTimeMS(&target), c.result);
    EXPECT_EQ(g_SystemTimeMS_IsSet, 1);
    EXPECT_EQ(Portability_WallOffsetMs(), c.offset);
    EXPECT_EQ(SystemTimeMS(NULL), c.result == 0 ? target : g_Wall);
  }
}

// No target and a target of 0 would set the clock to 1970: both are ignored.
TEST_F(PortabilityTest, SetSystemTimeMSWithoutTargetChangesNothing) {
  InjectAll();
  uint64_t zero = 0;
  EXPECT_EQ(SetSystemTimeMS(&zero), 1);
  EXPECT_EQ(SetSystemTimeMS(NULL), 1);
  EXPECT_EQ(g_SystemTimeMS_IsSet, 0);
  EXPECT_EQ(Portability_WallOffsetMs(), 0);
  EXPECT_EQ(SystemTimeMS(NULL), g_Wall);
}

// Without injected clocks the real wall clock is read, and setting it only moves
// the private offset: the machine's clock stays where it is.
TEST_F(PortabilityTest, SetSystemTimeMSNeverMovesTheRealClock) {
  uint64_t target = SystemTimeMS(NULL) + 3600000u;
  ASSERT_EQ(SetSystemTimeMS(&target), 0);
  int64_t offset = Portability_WallOffsetMs();
  EXPECT_NEAR((double)offset, 3600000.0, 1000.0);
  uint64_t real = RealWallMs();
  uint64_t shown = SystemTimeMS(NULL);
  EXPECT_NEAR((double)(int64_t)(shown - real), (double)offset, 50.0);

  Portability_SetClockHooks(NULL);  // clears the offset
  EXPECT_EQ(Portability_WallOffsetMs(), 0);
  EXPECT_NEAR((double)(int64_t)(SystemTimeMS(NULL) - RealWallMs()), 0.0, 50.0);
}

TEST_F(PortabilityTest, OffsetSurvivesAnInjectedWallClockStep) {
  InjectAll();
  uint64_t target = g_Wall + 5000u;
  ASSERT_EQ(SetSystemTimeMS(&target), 0);
  g_Wall += 250;  // the source runs on; the offset stays on top of it
  EXPECT_EQ(SystemTimeMS(NULL), target + 250u);
}

}  // namespace
