// A log sink of the tests: every line logged while the capture lives (header
// only; the test links the base library's OLog).
#pragma once

#include <string>
#include <vector>

#include "OLog/OLog.h"

namespace ovextest {

struct LogCapture {
  static inline std::vector<std::string>* s_lines = nullptr;
  std::vector<std::string> lines;
  OLogSink sink;
  static void Write(OLogSink*, const OLogRecord* r) {
    if (s_lines && r->text) s_lines->push_back(r->text);
  }
  LogCapture() : sink{"capture", 0, Write, nullptr, nullptr} {
    OLog_Initialize();
    OLog_SetGlobalLevel(0);
    OLog_AddSink(&sink);
    s_lines = &lines;
  }
  ~LogCapture() {
    s_lines = nullptr;
    OLog_Shutdown();
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  bool has(const std::string& part) const {
    for (const std::string& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

}  // namespace ovextest
