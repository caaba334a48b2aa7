// Shared pieces of the time-series tests: a temporary data folder with a fixed
// wall clock, value makers and whole-file access to TS/<uuid>.ts.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "TimeSeries/TimeSeries.h"
#include "portability.h"

namespace tstest {

constexpr const char* kId = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
constexpr const char* kPath = "TS/0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.ts";
constexpr uint64_t kNow = 1709294400000ull;  // 2024-03-01 12:00:00 UTC, a whole hour
constexpr uint64_t kMinute = 60000;

inline uint64_t g_WallMs = kNow;
inline uint64_t FakeWall() { return g_WallMs; }

class Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    g_WallMs = kNow;
    PortabilityClockHooks hooks = {nullptr, FakeWall, nullptr};
    Portability_SetClockHooks(&hooks);
    TimeSeries_SetFileOps(nullptr);
  }
  void TearDown() override {
    TimeSeries_SetFileOps(nullptr);
    Portability_SetClockHooks(nullptr);
  }
  ovextest::TempDir dir_;
};

inline ComValue Double(double d) {
  ComValue v;
  ComValue_Clear(&v);
  ComValue_SetDouble(&v, d, true);
  return v;
}
inline ComValue Float(float f) {
  ComValue v;
  ComValue_Clear(&v);
  ComValue_SetFloat(&v, f, true);
  return v;
}
inline ComValue Int32(int32_t x) {
  ComValue v;
  ComValue_SetInt32(&v, x);
  return v;
}
inline ComValue Bool(bool b) {
  ComValue v;
  ComValue_SetBool(&v, b);
  return v;
}
inline ComValue Text(const std::string& s) {
  ComValue v;
  ComValue_SetString(&v, s.c_str(), true);
  return v;
}
inline ComValue None() {
  ComValue v;
  ComValue_Clear(&v);
  return v;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::string s = ovextest::ReadFile(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}
inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  ovextest::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// Opens kId and formats it: linear, or a ring of capacity slots.
inline void OpenFormatted(TimeSeries* s, uint8_t type, uint64_t interval, uint64_t capacity = 0,
                          uint64_t start = kNow) {
  ASSERT_GE(TimeSeries_Initialize(s, kId), 0);
  ASSERT_EQ(TimeSeries_Create(s, start, interval, type), 0);
  if (capacity) {
    ASSERT_EQ(TimeSeries_SetCircular(s, capacity, start), 0);
  }
}

inline int Put(TimeSeries* s, uint64_t t, const ComValue& v, uint8_t overwrite = 1) {
  uint64_t at = t;
  return TimeSeries_SetValue(s, &at, &v, overwrite);
}

}  // namespace tstest
