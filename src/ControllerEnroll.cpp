// Placeholder until the enrolment window lands.
#include "ControllerEnroll.h"

int ControllerEnroll_Initialize(void) { return 0; }
void ControllerEnroll_OnUM(int, int, void*) {}
void ControllerEnroll_Work(uint64_t) {}
void ControllerEnroll_SetResetInProgress(void) {}
int ControllerEnroll_IsWindowOpen(void) { return 0; }
void ControllerEnroll_Dispose(void) {}
