// The controller application that the program entry runs.
#pragma once

int OvexController_Init(void);        // 0, -1 when the start-up failed
int OvexController_DaemonWork(void);  // one core pass; 2 when the core asks for a restart, else 0
void OvexController_Dispose(void);
void OvexController_SimulateButtonPress(void);
