// A log line that a peer can provoke at will is written at most once per
// window: the first occurrence is logged, later ones within the window are
// only counted, and the next line written carries that count.
#pragma once

#include <cstdint>

inline constexpr uint64_t LogWindow_MS = 10000;

struct LogWindow {
  uint64_t end;         // 0: no window open
  uint32_t suppressed;  // occurrences left out since the last line
};

// true: write the line now, with *skipped (may be NULL) occurrences left out
// before it; false: counted only.
inline bool LogWindow_Admit(LogWindow* window, uint64_t now, uint32_t* skipped) {
  if (window->end != 0 && now < window->end) {
    window->suppressed++;
    return false;
  }
  if (skipped) *skipped = window->suppressed;
  window->suppressed = 0;
  window->end = now + LogWindow_MS;
  return true;
}
