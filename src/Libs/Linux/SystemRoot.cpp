// System root prefix for absolute system paths (see SystemRoot.h).
#include "Linux/SystemRoot.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>

#define SYSTEMROOT_MAX 512
#define SYSTEMROOT_SLOTS 8
#define SYSTEMROOT_PATH_MAX 1024

static char s_Root[SYSTEMROOT_MAX];
static uint8_t s_RootSet;
static char s_Paths[SYSTEMROOT_SLOTS][SYSTEMROOT_PATH_MAX];
static unsigned s_NextSlot;

int SystemRoot_Set(const char* root) {
  if (!root) root = "";
  size_t n = strlen(root);
  while (n > 1 && root[n - 1] == '/') n--;  // "/x/" and "/x" name the same root
  if (n == 1 && root[0] == '/') n = 0;      // "/" is the empty root
  if (n >= SYSTEMROOT_MAX) return -1;
  memcpy(s_Root, root, n);
  s_Root[n] = 0;
  s_RootSet = 1;
  return 0;
}

int SystemRoot_Initialize(void) {
#ifdef OVEX_DEVICE_BUILD
  s_Root[0] = 0;
  s_RootSet = 1;
  return 0;
#else
  if (!s_RootSet || !s_Root[0]) {
    const char* env = getenv("OVEX_SYSTEM_ROOT");
    if (!env || !*env || SystemRoot_Set(env) != 0 || !s_Root[0]) return -1;
  }
  struct stat st;
  if (stat(s_Root, &st) != 0 || !S_ISDIR(st.st_mode)) return -2;
  return 0;
#endif
}

const char* SystemRoot_Get(void) { return s_Root; }

int SystemRoot_IsReady(void) {
#ifdef OVEX_DEVICE_BUILD
  return 1;
#else
  return (s_RootSet && s_Root[0]) ? 1 : 0;
#endif
}

char* SystemRoot_PathTo(const char* path, char* out, size_t size) {
  if (!path || !out || size == 0 || path[0] != '/') return nullptr;
  if (!SystemRoot_IsReady()) return nullptr;
  int n = snprintf(out, size, "%s%s", s_Root, path);
  if (n < 0 || (size_t)n >= size) return nullptr;
  return out;
}

const char* SystemRoot_Path(const char* path) {
  char* slot = s_Paths[s_NextSlot++ % SYSTEMROOT_SLOTS];
  if (SystemRoot_PathTo(path, slot, SYSTEMROOT_PATH_MAX)) return slot;
  // Never hand out the bare system path: one under /proc instead, where nothing
  // can be created, so a caller without a root fails rather than writing anywhere.
  snprintf(slot, SYSTEMROOT_PATH_MAX, "/proc/ovex-no-system-root%s", (path && path[0] == '/') ? path : "/");
  return slot;
}
