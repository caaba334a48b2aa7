// The UnsafeMode window: opened by the button pattern (or by itself on an
// always-open module), open for 120 s, sliding while the hold predicate answers
// 1. Every transition is reported to the listener exactly once.
#include <cstddef>

#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_Module.h"
#include "portability.h"

static int s_State = 0;
static uint64_t s_Deadline = 0;
static UnsafeModeHooks s_Hooks = {nullptr, nullptr, nullptr, nullptr};
static int s_Clicks = 1;
static uint64_t s_MinHold = 0;
static uint64_t s_MaxHold = 0;

void OwnerTrust_UM_Reset(void) {
  s_State = 0;
  s_Deadline = 0;
  s_Hooks = {nullptr, nullptr, nullptr, nullptr};
  s_Clicks = 1;
  s_MinHold = 0;
  s_MaxHold = 0;
}

const char* OwnerTrust_UM_Refusal(void) {
  const OwnerTrustModule* module = OwnerTrust_GetModule();
  if (!module) return "no module registered";
  if (!OwnerTrust_Module_IsRestored()) return "module state not restored yet";
  if (!module->multiOwner && OwnerTrust_GetState() != OwnershipState_Unowned) return "device is owned";
  if (module->admit(module->user) != 1) return "admission policy declined";
  return NULL;
}

static void s_Open(uint64_t now) {
  s_Deadline = now + OWNERTRUST_UM_WINDOW_MS;
  if (s_State == 1) return;
  s_State = 1;
  if (s_Hooks.listener) s_Hooks.listener(1, 0, s_Hooks.listenerContext);
}

int OwnerTrust_UM_OnButton(int clicks, uint64_t holdMs) {
  if (clicks != s_Clicks || holdMs < s_MinHold) return 0;
  if (s_MaxHold && holdMs >= s_MaxHold) return 0;
  if (OwnerTrust_UM_Refusal()) return 0;
  s_Open(SystemMonotonicMS(NULL));
  return 1;
}

void OwnerTrust_UM_ButtonTrampoline(void* context, int clicks, uint64_t holdMs) {
  (void)context;
  OwnerTrust_UM_OnButton(clicks, holdMs);
}

void OwnerTrust_UM_Work(uint64_t now) {
  OwnerTrust_Module_BootCheck(now);
  if (OwnerTrust_Module_AlwaysOpen()) {
    // Never times out; reopens on the pass after a close.
    if (s_State == 0 && now >= OWNERTRUST_UM_ALWAYS_OPEN_DELAY_MS && !OwnerTrust_UM_Refusal()) s_Open(now);
    return;
  }
  if (s_State != 1) return;
  if (s_Hooks.hold && s_Hooks.hold(s_Hooks.holdContext) == 1) {
    s_Deadline = now + OWNERTRUST_UM_WINDOW_MS;
  } else if (now >= s_Deadline) {
    OwnerTrust_UM_Close(1);
  }
}

int OwnerTrust_UM_IsOpen(void) { return s_State == 1 ? 1 : 0; }
int OwnerTrust_UM_GetState(void) { return s_State; }
uint64_t OwnerTrust_UM_Deadline(void) { return s_Deadline; }

void OwnerTrust_UM_Close(int reason) {
  if (s_State != 1) return;
  s_State = 0;
  s_Deadline = 0;
  if (s_Hooks.listener) s_Hooks.listener(0, reason, s_Hooks.listenerContext);
}

void OwnerTrust_UM_CloseOnClaim(void) { OwnerTrust_UM_Close(0); }

int OwnerTrust_UM_SetListener(OwnerTrustUMListener callback, void* context) {
  s_Hooks.listener = callback;
  s_Hooks.listenerContext = callback ? context : NULL;
  return 0;
}

int OwnerTrust_UM_SetHoldPredicate(OwnerTrustUMHold callback, void* context) {
  s_Hooks.hold = callback;
  s_Hooks.holdContext = callback ? context : NULL;
  return 0;
}

int OwnerTrust_UM_SetButtonPattern(int clicks, uint64_t minimumHold) {
  if (clicks == 0) return -1;
  s_Clicks = clicks;
  s_MinHold = minimumHold;
  return 0;
}

int OwnerTrust_UM_SetButtonMaxHold(uint64_t maximumHold) {
  if (maximumHold != 0 && maximumHold <= s_MinHold) return -1;
  s_MaxHold = maximumHold;
  return 0;
}
