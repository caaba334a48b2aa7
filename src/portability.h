// Clocks of the whole program. Every time is an unsigned 64-bit count of
// milliseconds: the monotonic clock serves time-outs and due times, the wall
// clock (UTC since 1970) serves dates. Every wall-clock read goes through here.
//
// The device build sets the system clock with settimeofday. Any other build
// keeps a private offset instead (wall = real time + offset), so a dev run or a
// test never moves the clock of the machine it runs on.
#pragma once

#include <cstdint>

extern uint8_t g_SystemTimeMS_IsSet;  // set once the program has set the wall clock

uint64_t SystemTimeMS(uint64_t* out);       // wall clock in ms; also stored in out when not NULL
uint32_t SystemTime(void);                  // wall clock in whole seconds
uint64_t SystemMonotonicMS(uint64_t* out);  // monotonic clock in ms; also stored in out when not NULL
uint32_t SystemMonotonic(void);             // monotonic clock in whole seconds

// Sets the wall clock to *ms. 1 when the target lies within 1000 ms of the
// current wall clock (nothing set), 0 when set, -1 when setting failed. Any
// target sets g_SystemTimeMS_IsSet; a NULL ms or a target of 0 is ignored
// (result 1, clock and flag unchanged).
int SetSystemTimeMS(const uint64_t* ms);

// Sleeps for the given microseconds (usleep, or the injected sleep).
void Portability_SleepUs(uint32_t us);

// Test seam: replaces the clock sources and the sleep. A NULL member keeps the
// real source; Portability_SetClockHooks(NULL) restores all of them and clears
// the private wall-clock offset.
struct PortabilityClockHooks {
  uint64_t (*monotonicMs)(void);  // replaces CLOCK_MONOTONIC
  uint64_t (*wallMs)(void);       // replaces CLOCK_REALTIME (before the offset)
  void (*sleepUs)(uint32_t us);   // replaces usleep
};
void Portability_SetClockHooks(const PortabilityClockHooks* hooks);

// The private offset a non-device build applies to the real wall clock (ms).
int64_t Portability_WallOffsetMs(void);
