// Stand-in for the framework core until its own component lands: the least that
// lets main start, run the cooperative loop and quit.
#include "OvexCore.h"

#include <cstring>

#include "OLog/OLog.h"
#include "OLog/OLog_Sink_File.h"
#include "Scheduler.h"
#include "StateMachineWorker.h"
#include "portability.h"

OvexCoreState g_OvexCore;

static const char* const TAG = "OvexCore";

int OvexCore_Init(const uint8_t* mac, const char* name) {
  (void)mac;
  (void)name;
  memset(&g_OvexCore, 0, sizeof g_OvexCore);
  StateMachineWorker_Initialize();
  int result = Scheduler_Initialize();
  if (result < 0) OLOG_ERR(TAG, "Scheduler_Initialize: Failed to initialize the scheduler: %i", result);
  StateMachineWorker_SetThrottle(1, 50, 5, 70, 1000);
  return 0;
}

uint64_t OvexCore_Work(void) {
  uint64_t now = StateMachineWorker_Work(nullptr);
  OLog_Sink_File_Work(now);
  if (g_OvexCore.restartDeadline && now >= g_OvexCore.restartDeadline) g_OvexCore.restart = 1;
  return now;
}

void OvexCore_Reboot(uint64_t delayMs, int reason) {
  (void)reason;
  g_OvexCore.restartDeadline = SystemMonotonicMS(nullptr) + delayMs;
}

void OvexCore_Dispose(void) {
  Scheduler_Dispose();
  StateMachineWorker_Dispose();
}
