// The controller's enrolment window: a button-opened UnsafeMode window becomes
// a setup-code enrolment with the code on the front panel; drives the status LEDs.
// Log tag "OwnerTrust".
#pragma once

#include <cstddef>
#include <cstdint>

int ControllerEnroll_Initialize(void);  // 0; -1 the UnsafeMode listener could not be set
void ControllerEnroll_OnUM(int open, int reason, void* context);
void ControllerEnroll_Work(uint64_t now);
void ControllerEnroll_SetResetInProgress(void);
int ControllerEnroll_IsWindowOpen(void);
void ControllerEnroll_Dispose(void);

// Test seam: the random source of the setup code (NULL: MatterCrypto_RandomBytes,
// 0 or a negative failure) and the route table the cloud LED reads (NULL:
// /proc/net/route). NULL hooks restore both.
struct ControllerEnrollHooks {
  int (*randomBytes)(uint8_t* buffer, size_t n);
  const char* routeFile;
};
void ControllerEnroll_SetHooks(const ControllerEnrollHooks* hooks);
