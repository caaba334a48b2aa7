// Clock sources of the program and the one place where the wall clock is set.
// The injected hooks (tests) replace the raw sources; the private wall-clock
// offset of a non-device build sits on top of whichever source is in use.
#include "portability.h"

#include <sys/time.h>
#include <time.h>
#include <unistd.h>

uint8_t g_SystemTimeMS_IsSet = 0;

static PortabilityClockHooks s_Hooks = {NULL, NULL, NULL};
static int64_t s_WallOffsetMs = 0;

static uint64_t s_ReadClockMs(clockid_t id) {
  struct timespec ts;
  if (clock_gettime(id, &ts) != 0) return 0;
  return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

// The wall clock before the private offset.
static uint64_t s_RawWallMs(void) {
  if (s_Hooks.wallMs != NULL) return s_Hooks.wallMs();
  return s_ReadClockMs(CLOCK_REALTIME);
}

uint64_t SystemTimeMS(uint64_t* out) {
  // Unsigned arithmetic: a peer may set any time, and the sum must wrap, not overflow.
  uint64_t now = s_RawWallMs() + (uint64_t)s_WallOffsetMs;
  if (out != NULL) *out = now;
  return now;
}

uint32_t SystemTime(void) { return (uint32_t)(SystemTimeMS(NULL) / 1000u); }

uint64_t SystemMonotonicMS(uint64_t* out) {
  uint64_t now = s_Hooks.monotonicMs != NULL ? s_Hooks.monotonicMs() : s_ReadClockMs(CLOCK_MONOTONIC);
  if (out != NULL) *out = now;
  return now;
}

uint32_t SystemMonotonic(void) { return (uint32_t)(SystemMonotonicMS(NULL) / 1000u); }

int SetSystemTimeMS(const uint64_t* ms) {
  // No target, or 0: never a real time. Setting it would put the clock at 1970.
  if (ms == NULL || *ms == 0) return 1;
  uint64_t target = *ms;
  g_SystemTimeMS_IsSet = 1;

  uint64_t now = SystemTimeMS(NULL);
  uint64_t distance = target > now ? target - now : now - target;
  if (distance < 1000u) return 1;

#if defined(OVEX_DEVICE_BUILD)
  // An injected wall clock is not the system's: never move the real one for it.
  if (s_Hooks.wallMs == NULL) {
    struct timeval tv;
    tv.tv_sec = (time_t)(target / 1000u);
    tv.tv_usec = (suseconds_t)((target % 1000u) * 1000u);
    if (settimeofday(&tv, NULL) != 0) return -1;
    s_WallOffsetMs = 0;
    return 0;
  }
#endif
  s_WallOffsetMs = (int64_t)((uint64_t)s_WallOffsetMs + (target - now));
  return 0;
}

void Portability_SleepUs(uint32_t us) {
  if (s_Hooks.sleepUs != NULL) {
    s_Hooks.sleepUs(us);
    return;
  }
  usleep(us);
}

void Portability_SetClockHooks(const PortabilityClockHooks* hooks) {
  if (hooks == NULL) {
    s_Hooks = PortabilityClockHooks{NULL, NULL, NULL};
    s_WallOffsetMs = 0;
    return;
  }
  s_Hooks = *hooks;
}

int64_t Portability_WallOffsetMs(void) { return s_WallOffsetMs; }
