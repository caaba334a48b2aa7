// Placeholder until the controller's module lands.
#include "ControllerModule.h"

int ControllerModule_Admit(void*) { return 1; }
int ControllerModule_ResetAllowed(void*) { return 1; }
int ControllerModule_Save(void*, uint8_t*, int) { return -1; }
void ControllerModule_Restore(void*, const uint8_t[64], int) {}
int ControllerModule_Register(void) { return -1; }
