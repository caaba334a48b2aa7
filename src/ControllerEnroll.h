// The controller's enrolment window: a button-opened UnsafeMode window becomes
// a setup-code enrolment with the code on the front panel; drives the status LEDs.
// Log tag "OwnerTrust".
#pragma once

#include <cstdint>

int ControllerEnroll_Initialize(void);  // 0; -1 the UnsafeMode listener could not be set
void ControllerEnroll_OnUM(int open, int reason, void* context);
void ControllerEnroll_Work(uint64_t now);
void ControllerEnroll_SetResetInProgress(void);
int ControllerEnroll_IsWindowOpen(void);
void ControllerEnroll_Dispose(void);
