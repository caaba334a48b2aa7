// Factory reset: ownership cleared, the I/O board reset, then the detached reset
// script that formats the data volume and resets the OS overlay. Also the
// trigger files of the controller's work step. Log tag "FactoryReset".
#pragma once

#include <cstdint>

#define FACTORYRESET_BUTTON_TRIGGER "/tmp/ovex-button-press"
#define FACTORYRESET_RESET_TRIGGER "/tmp/ovex-factory-reset"
#define FACTORYRESET_SCRIPT "/tmp/ovex-factory-reset.sh"

int OvexController_FactoryReset(void);  // 0 started; -1 refused
void OvexController_StartFactoryReset(void);
void OvexController_ResetHold_Work(uint64_t now);
void OvexController_FactoryReset_Finish(void);
int OvexController_FactoryReset_RunScript(void);  // 0 runs; -1 not created; -2 not written; -3 not started

// The trigger files, each called every 250 ms by the controller's work step.
void OvexController_RemotePress_Poll(void);
void OvexController_ResetTrigger_Poll(void);

// The built-in reset script.
const char* FactoryReset_ScriptText(void);
