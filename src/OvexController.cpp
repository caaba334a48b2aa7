// Stand-in for the controller application until its own component lands: it
// starts the core, runs its passes and disposes it.
#include "OvexController.h"

#include "OLog/OLog.h"
#include "OvexCore.h"

static const char* const TAG = "OvexController";

int OvexController_Init(void) { return OvexCore_Init(nullptr, "OvexController"); }

int OvexController_DaemonWork(void) {
  OvexCore_Work();
  return g_OvexCore.restart ? 2 : 0;
}

void OvexController_Dispose(void) {
  OvexCore_Dispose();
  OLog_FlushAll();
}

void OvexController_SimulateButtonPress(void) { OLOG_WRN(TAG, "Simulated button press (no button in this build)"); }
