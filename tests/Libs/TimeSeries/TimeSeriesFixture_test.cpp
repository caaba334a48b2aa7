// Files made on x86-64 and checked in, read on every target (the cross builds run
// this on big-endian s390x, 32-bit i386): the stored form must not depend on the
// byte order or the word size of the machine that wrote it. Each case also
// writes its series anew and expects the checked-in bytes exactly.
// OVEX_WRITE_FIXTURES=1 rewrites the checked-in files instead (on x86-64 only).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "TimeSeriesTestUtil.h"

using namespace tstest;

namespace {

struct FixtureCase {
  const char* file;
  uint8_t type;
  uint64_t capacity;  // 0 linear
  std::vector<std::pair<uint64_t, ComValue>> writes;  // minute slot, value
};

std::vector<FixtureCase> Cases() {
  ComValue u64;
  ComValue_SetUInt64(&u64, 0xFEDCBA9876543210ull);
  return {
      {"ring_double.ts", ComValue_Type_DOUBLE, 20,
       {{10, Double(21.5)}, {11, Double(-0.125)}, {19, Double(1e300)}, {30, Double(3.0e-8)}}},  // blocks 1 to 3 kept
      {"linear_i32.ts", ComValue_Type_I32, 0, {{0, Int32(-2)}, {3, Int32(0x12345678)}, {17, Int32(INT32_MIN)}}},
      {"linear_float.ts", ComValue_Type_FLOAT, 0, {{1, Float(-19.75f)}, {8, Float(1.5e-40f)}}},
      {"linear_u64.ts", ComValue_Type_UI64, 0, {{2, u64}}},
  };
}

std::string FixturePath(const char* file) {
  return ovextest::SourceDir() + "/tests/Libs/TimeSeries/fixtures/" + file;
}

class TimeSeriesFixture : public Fixture {};

TEST_F(TimeSeriesFixture, FilesWrittenOnX86ReadTheSameAndAreWrittenAlike) {
  const bool rewrite = getenv("OVEX_WRITE_FIXTURES") != nullptr;
  for (FixtureCase& c : Cases()) {
    SCOPED_TRACE(c.file);
    // Written here.
    TimeSeries s;
    OpenFormatted(&s, c.type, kMinute, c.capacity);
    ASSERT_EQ(TimeSeries_SetUnit(&s, "degC"), 0);
    for (auto& [slot, v] : c.writes) ASSERT_EQ(Put(&s, kNow + slot * kMinute, v), 0);
    TimeSeries_Dispose(&s);
    const std::vector<uint8_t> written = ReadBytes(dir_ / kPath);
    if (rewrite) {
      WriteBytes(FixturePath(c.file), written);
      continue;
    }
    const std::vector<uint8_t> fixture = ReadBytes(FixturePath(c.file));
    ASSERT_FALSE(fixture.empty());
    EXPECT_EQ(ovextest::Hex(written.data(), written.size()), ovextest::Hex(fixture.data(), fixture.size()));

    // Read back from the checked-in file.
    WriteBytes(dir_ / kPath, fixture);
    TimeSeries r;
    ASSERT_EQ(TimeSeries_Initialize(&r, kId), 0);
    for (auto& [slot, v] : c.writes) {
      SCOPED_TRACE(slot);
      uint64_t t = kNow + slot * kMinute;
      ComValue got;
      ComValue_Clear(&got);
      ASSERT_EQ(TimeSeries_GetValue(&r, &t, &got, 0), 0);
      EXPECT_EQ(t, kNow + slot * kMinute);
      ASSERT_EQ(got.type, v.type);
      if (v.type == ComValue_Type_DOUBLE) EXPECT_EQ(ComValue_ToDouble(&got), ComValue_ToDouble(&v));
      else if (v.type == ComValue_Type_FLOAT) EXPECT_EQ(ComValue_ToFloat(&got), ComValue_ToFloat(&v));
      else if (v.type == ComValue_Type_I32) EXPECT_EQ(ComValue_ToInt32(&got), ComValue_ToInt32(&v));
      else EXPECT_EQ(ComValue_ToUInt64(&got), ComValue_ToUInt64(&v));
    }
    TimeSeries_Dispose(&r);
  }
  if (rewrite) GTEST_SKIP() << "fixtures rewritten";
}

}  // namespace
