// Placeholder until the factory reset lands.
#include "FactoryReset.h"

int OvexController_FactoryReset(void) { return -1; }
void OvexController_StartFactoryReset(void) {}
void OvexController_ResetHold_Work(uint64_t) {}
void OvexController_FactoryReset_Finish(void) {}
int OvexController_FactoryReset_RunScript(void) { return -1; }
void OvexController_RemotePress_Poll(void) {}
void OvexController_ResetTrigger_Poll(void) {}
const char* FactoryReset_ScriptText(void) { return ""; }
