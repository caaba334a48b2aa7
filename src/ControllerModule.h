// The controller's ownership module: it always admits the window and allows a
// factory reset; its saved state is one marker byte.
#pragma once

#include <cstdint>

int ControllerModule_Admit(void* user);
int ControllerModule_ResetAllowed(void* user);
int ControllerModule_Save(void* user, uint8_t* buffer, int capacity);
void ControllerModule_Restore(void* user, const uint8_t state[64], int valid);
int ControllerModule_Register(void);  // 0; -1 device type; -2 registration; -3 persistence
