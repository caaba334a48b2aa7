// The hardware master: the priority task that drives the board link on every
// pass, the cloud session "Hardware" ("Discover"), and the hourly network time
// that keeps the board's clock ("INT/RTC") and the wall clock in step.
// The front panel (its bridge, display and driver, their steps in the pass and
// the render tick) is added here by the front-panel component; this record
// holds the board half only. Log tag "HardwareMaster".
#pragma once

#include <cstdint>

#include "Hardware/Hardware.h"
#include "StateMachineWorker.h"

#define HARDWAREMASTER_SESSION_TYPE "420e25aa-b2ae-4ea8-9db0-5487dc11fb35"
#define HARDWAREMASTER_NTP_PERIOD_MS 3600000
#define HARDWAREMASTER_CLOCK_TOLERANCE_MS 4000

struct HardwareMaster {
  Hardware* hardware;
  wComSession* session;  // "Hardware", or NULL without a cloud link
  StateMachineTask* task;
  uint64_t nextRender;
  uint8_t onlineBefore;
  uint8_t eraseStateBefore;
  // The last board clock reported, carried forward on the monotonic clock.
  uint8_t boardClockKnown;
  uint64_t boardClock;         // wall ms
  uint64_t boardClockAtMono;   // monotonic ms of its arrival
  uint8_t scheduled;           // the hourly timer is registered
};

// 0; -1 the task could not be made. A missing cloud session is logged and the
// board link runs without it.
int HardwareMaster_Initialize(HardwareMaster* master, Hardware* hardware);
int HardwareMaster_InitializePtr(Hardware* hardware, HardwareMaster** out);  // 0, -1 no memory, else Initialize's
void HardwareMaster_Work(StateMachineTask* task, uint64_t now);
// The NTP answer: failed 1 when no time came; networkMs wall ms.
void HardwareMaster_NTP_Callback(HardwareMaster* master, int failed, uint64_t networkMs, uint64_t monotonicNow);
int HardwareMaster_MessageReceived(void* master, ComMessage* message, uint64_t now);
void HardwareMaster_Dispose(HardwareMaster* master);
void HardwareMaster_DisposePtr(HardwareMaster** master);
