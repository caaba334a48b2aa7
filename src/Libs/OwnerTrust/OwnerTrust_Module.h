// The ownership module that the application registers once: the policy flags
// and callbacks that decide whether the enrolment window may open, whether more
// than one owner is accepted and whether a factory reset may proceed; and the
// UnsafeMode window itself (OwnerTrust_UnsafeMode.cpp). Registration and the
// missing-module banner report on standard output. Log tag "OwnerTrust".
#pragma once

#include <cstdint>

#include "uuid.h"

#define OWNERTRUST_UM_WINDOW_MS 120000
#define OWNERTRUST_UM_ALWAYS_OPEN_DELAY_MS 60000
#define OWNERTRUST_MODULE_BANNER_MS 10000

struct OwnerTrustModule {
  uuid deviceType;  // must be OVEXCORE_DEVICE_TYPE
  uint8_t permissive;
  int (*admit)(void* user);         // 1 lets the window open
  int (*resetAllowed)(void* user);  // 1 allows a factory reset
  void* user;
  uint8_t multiOwner;  // several owners; additions over an enrolment session
  uint8_t alwaysOpen;  // the window opens by itself; the setup code is the only gate
};

typedef int (*OwnerTrustModuleSave)(void* user, uint8_t* buffer, int capacity);
typedef void (*OwnerTrustModuleRestore)(void* user, const uint8_t state[64], int valid);

// 0; -1 NULL or no admit/resetAllowed; -2 registered already; -3 type; -4
// multiOwner without permissive; -5 alwaysOpen without multiOwner.
int OwnerTrust_RegisterModule(const OwnerTrustModule* module);
const OwnerTrustModule* OwnerTrust_GetModule(void);  // borrowed or NULL
int OwnerTrust_Module_MultiOwner(void);
int OwnerTrust_Module_AlwaysOpen(void);
uint32_t OwnerTrust_Module_Capabilities(void);  // 3 multi-owner, else 4
// 0 and restore called at once; -1 no module or NULL callback; -2 state unreadable.
int OwnerTrust_Module_SetPersistence(OwnerTrustModuleSave save, OwnerTrustModuleRestore restore);
// 0; -1 no module or no save callback; -2 more than 64 bytes; else the store's result.
int OwnerTrust_Module_StateChanged(void);
int OwnerTrust_Module_IsRestored(void);
void OwnerTrust_Module_BootCheck(uint64_t now);
void OwnerTrust_Module_ResetForTest(void);  // forgets the module and the window (tests only)

// The UnsafeMode window. Close reasons: 0 claim, 1 time-out, 2 channel lost or withdrawn.
typedef void (*OwnerTrustUMListener)(int open, int reason, void* context);
typedef int (*OwnerTrustUMHold)(void* context);

struct UnsafeModeHooks {
  OwnerTrustUMListener listener;
  void* listenerContext;
  OwnerTrustUMHold hold;
  void* holdContext;
};

void OwnerTrust_UM_ButtonTrampoline(void* context, int clicks, uint64_t holdMs);  // a Button listener
int OwnerTrust_UM_OnButton(int clicks, uint64_t holdMs);  // 1 opened or extended, else 0
void OwnerTrust_UM_Work(uint64_t now);
int OwnerTrust_UM_IsOpen(void);
int OwnerTrust_UM_GetState(void);
void OwnerTrust_UM_Close(int reason);
void OwnerTrust_UM_CloseOnClaim(void);
int OwnerTrust_UM_SetListener(OwnerTrustUMListener callback, void* context);  // 0
int OwnerTrust_UM_SetHoldPredicate(OwnerTrustUMHold callback, void* context);  // 0
int OwnerTrust_UM_SetButtonPattern(int clicks, uint64_t minimumHold);  // 0; -1 for 0 clicks
int OwnerTrust_UM_SetButtonMaxHold(uint64_t maximumHold);  // 0; -1 not above the minimum
const char* OwnerTrust_UM_Refusal(void);  // NULL may open, else the reason
uint64_t OwnerTrust_UM_Deadline(void);    // the close deadline, 0 closed
void OwnerTrust_UM_Reset(void);           // closed, default pattern, no hooks (tests and the module reset)
