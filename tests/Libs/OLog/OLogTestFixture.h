// Shared fixture of the logging tests: a temporary working folder (the log files
// are relative to it), injected clocks, a freshly initialised facility, and
// capture sinks that keep copies of what they receive.
#pragma once

#include <gtest/gtest.h>

#include <list>
#include <map>
#include <string>
#include <vector>

#include "OLog/OLog.h"
#include "TestSupport.h"
#include "portability.h"

namespace olog_test {

// 2024-03-01 12:00:05.042 UTC
constexpr uint64_t kWallMs = 1709294405042ull;

inline uint64_t g_MonotonicMs = 1000;
inline uint64_t g_WallMs = kWallMs;
inline uint64_t FakeMonotonic() { return g_MonotonicMs; }
inline uint64_t FakeWall() { return g_WallMs; }

struct Captured {
  int level;
  std::string tag;  // "(null)" for a NULL tag
  std::string file;
  uint16_t line;
  std::string text;
  uint16_t length;
  uint64_t monotonicMs;
  uint64_t wallMs;
};

inline std::map<const OLogSink*, std::vector<Captured>> g_Captured;

inline void CaptureWrite(OLogSink* sink, const OLogRecord* r) {
  g_Captured[sink].push_back({r->level, r->tag ? r->tag : "(null)", r->file ? r->file : "", r->line,
                              r->text ? r->text : "", r->length, r->monotonicMs, r->wallMs});
}

inline OLogSink MakeCaptureSink(const char* name, int minimumLevel) {
  return OLogSink{name, minimumLevel, CaptureWrite, nullptr, nullptr};
}

inline std::vector<std::string> Texts(const OLogSink* sink) {
  std::vector<std::string> texts;
  for (const Captured& c : g_Captured[sink]) texts.push_back(c.text);
  return texts;
}

// "{2024-03-01 12:00:05.042}{LVL}{tag} text" as the formatter prints the fixture's wall time.
inline std::string Line(const char* level, const char* tag, const std::string& text) {
  return std::string("{2024-03-01 12:00:05.042}{") + level + "}{" + tag + "} " + text;
}

class OLogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    g_MonotonicMs = 1000;
    g_WallMs = kWallMs;
    PortabilityClockHooks hooks = {FakeMonotonic, FakeWall, nullptr};
    Portability_SetClockHooks(&hooks);
    OLog_Shutdown();
    ASSERT_EQ(OLog_Initialize(), 0);
    g_Captured.clear();
  }
  void TearDown() override {
    OLog_Shutdown();
    Portability_SetClockHooks(nullptr);
    g_Captured.clear();
  }

  // A sink the test adds lives until after TearDown, whose OLog_Shutdown still
  // flushes the chain: a sink on the test body's stack would be gone by then.
  OLogSink& Keep(const OLogSink& sink) { return kept_.emplace_back(sink); }

  ovextest::TempDir dir_;
  std::list<OLogSink> kept_;
};

}  // namespace olog_test
