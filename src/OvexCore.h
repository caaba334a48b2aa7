// The framework core: its state record and its work step (one pass of the main loop).
#pragma once

#include <cstdint>

struct OvexCoreState {
  uint8_t restart;           // set once the restart deadline has passed; main ends the loop on it
  uint64_t restartDeadline;  // monotonic ms; 0 = none
  uint8_t timezoneApplied;   // set once the configured time zone is in force
};

extern OvexCoreState g_OvexCore;

// Start-up of the core: the worker and timed-callback schedulers and the throttle.
int OvexCore_Init(const uint8_t* mac, const char* name);
// One pass of the main loop; returns the monotonic time of the pass.
uint64_t OvexCore_Work(void);
// Sets the restart deadline to now + delay; the reason is not used.
void OvexCore_Reboot(uint64_t delayMs, int reason);
void OvexCore_Dispose(void);
