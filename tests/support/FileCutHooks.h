// Crash points of the File seam (header only): with kCutHooks installed every
// stream and name operation is one numbered step. Count mode only counts; at
// step g_cutTarget, Exit mode ends the process (a crash) and Fail mode makes the
// step fail with EIO.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "File.h"

namespace ovextest {

enum class CutMode { Count, Exit, Fail };
inline CutMode g_cutMode = CutMode::Count;
inline int g_cutStep = 0;
inline int g_cutTarget = -1;

// True when this step is the one to cut: the process ends here, or the step fails.
inline bool Cut() {
  bool hit = g_cutMode != CutMode::Count && g_cutStep == g_cutTarget;
  g_cutStep++;
  if (hit && g_cutMode == CutMode::Exit) _exit(0);
  if (hit) errno = EIO;
  return hit;
}

inline const FileHooks kCutHooks = {
    [](const char* path, const char* mode) -> FILE* { return Cut() ? nullptr : fopen(path, mode); },
    [](void* b, size_t s, size_t c, FILE* f) -> size_t { return Cut() ? 0 : fread(b, s, c, f); },
    [](const void* b, size_t s, size_t c, FILE* f) -> size_t { return Cut() ? 0 : fwrite(b, s, c, f); },
    [](FILE* f) -> int { return Cut() ? EOF : fflush(f); },
    [](int fd) -> int { return Cut() ? -1 : fsync(fd); },
    [](FILE* f) -> int {
      bool cut = Cut();
      int rc = fclose(f);
      return cut ? EOF : rc;
    },
    [](const char* from, const char* to) -> int { return Cut() ? -1 : rename(from, to); },
    [](const char* path) -> int { return Cut() ? -1 : remove(path); },
};

// Installs hooks for the scope, counting from step 0 in the given mode; the C
// library and Count mode come back afterwards.
struct CutScope {
  CutScope(const FileHooks* hooks, CutMode mode, int target) {
    g_cutMode = mode;
    g_cutStep = 0;
    g_cutTarget = target;
    File_SetHooks(hooks);
  }
  ~CutScope() {
    File_SetHooks(nullptr);
    g_cutMode = CutMode::Count;
  }
  CutScope(const CutScope&) = delete;
  CutScope& operator=(const CutScope&) = delete;
};

}  // namespace ovextest
