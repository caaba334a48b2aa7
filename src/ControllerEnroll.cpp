// The enrolment window of the controller. An UnsafeMode opening draws a fresh
// setup code, arms the session verifier from it, opens the enrolment carrier
// named after it and shows it on the front panel; the work step keeps the code
// on the panel, closes the window when the carrier is gone for 2 s, and sets
// the three status LEDs. The setup code is secret: it goes to the panel only,
// never to a log, and is wiped as soon as it is not needed.
#include "ControllerEnroll.h"

#include <stdio.h>
#include <string.h>

#include "Linux/StatusLed.h"
#include "Memory.h"
#include "OLog/OLog.h"
#include "OvexController.h"
#include "OwnerTrust/MatterCrypto.h"
#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_EnrollSession.h"
#include "OwnerTrust/OwnerTrust_Module.h"
#include "OwnerTrust/OwnerTrust_Passcode.h"
#include "Quellix/Oled/OledService.h"
#include "portability.h"
#include "wCom/Client/Auth_Client.h"

static const char* const TAG = "OwnerTrust";

#define CONTROLLERENROLL_CODE_SHOW_MS 120000
#define CONTROLLERENROLL_CODE_REFRESH_MS 30000
#define CONTROLLERENROLL_CHANNEL_LOST_MS 2000
#define CONTROLLERENROLL_ITERATIONS 10000
#define CONTROLLERENROLL_DERIVE_BUDGET_MS 1500
#define CONTROLLERENROLL_LED_MS 250
#define CONTROLLERENROLL_ROUTE_MS 2000

enum : int { ENROLL_IDLE = 0, ENROLL_ARMED = 2 };
enum : int { LED_OFF = 0, LED_ON = 1, LED_SLOW = 2 };

// The setup code's alphabet: 32 symbols, one per low 5 bits of a random byte.
static_assert(sizeof OWNERTRUST_PASSCODE_ALPHABET == 33, "32 symbols");

struct ControllerEnrollState {
  uint8_t initialized;
  int state;
  char setupCode[OWNERTRUST_PASSCODE_LENGTH + 1];
  char displayCode[OWNERTRUST_PASSCODE_LENGTH + 3 + 1];  // four groups of four joined by '-'
  uint64_t armedAt;
  uint64_t deriveMs;
  uint64_t nextRefresh;
  uint64_t lostSince;  // 0: the enrolment session is open
  uint8_t abortRequested;
  uint8_t resetInProgress;
  uint64_t nextLed;  // 0: at once
  uint64_t nextRoute;
  uint8_t networkUp;
};

static ControllerEnrollState m_Enroll;
static ControllerEnrollHooks s_Hooks = {nullptr, nullptr};

void ControllerEnroll_SetHooks(const ControllerEnrollHooks* hooks) {
  s_Hooks = hooks ? *hooks : ControllerEnrollHooks{nullptr, nullptr};
}

static int s_Random(uint8_t* buffer, size_t n) {
  return s_Hooks.randomBytes ? s_Hooks.randomBytes(buffer, n) : MatterCrypto_RandomBytes(buffer, n);
}

static int s_HasDefaultRoute(void) {
  char name[16];
  int rc = s_Hooks.routeFile ? get_default_route_interface_from(s_Hooks.routeFile, name)
                             : get_default_route_interface(name);
  return rc == 0 ? 1 : 0;
}

static int s_Hold(void*) { return OwnerTrust_EnrollSession_HoldPredicate(); }

// LED 0 stays on for a factory reset, whatever the window does.
static void s_SetWindowLed(int mode) {
  if (!m_Enroll.resetInProgress) StatusLed_Set(0, mode);
}

static void s_Teardown(void) {
  OwnerTrust_EnrollSession_Close();
  OwnerTrust_Passcode_DisarmSessionVerifier();
  OledService_ClearSystemCode();
  Memory_SetZero(m_Enroll.setupCode, sizeof m_Enroll.setupCode);
  Memory_SetZero(m_Enroll.displayCode, sizeof m_Enroll.displayCode);
  m_Enroll.armedAt = 0;
  m_Enroll.nextRefresh = 0;
  m_Enroll.lostSince = 0;
  m_Enroll.state = ENROLL_IDLE;
  s_SetWindowLed(LED_OFF);
  m_Enroll.nextLed = 0;
}

// Tears down and asks the next work step to close the UnsafeMode window, so that
// a window never stays open without a code and a channel.
static void s_Abort(const char* reason) {
  OLOG_ERR(TAG, "Enrollment window aborted: %s", reason);
  s_Teardown();
  m_Enroll.abortRequested = 1;
}

static void s_Arm(uint64_t now) {
  char reason[64];
  uint64_t started = SystemMonotonicMS(nullptr);
  int rc = OwnerTrust_Passcode_ArmFromCode(m_Enroll.setupCode, CONTROLLERENROLL_ITERATIONS);
  m_Enroll.deriveMs = SystemMonotonicMS(nullptr) - started;
  if (rc != 0) {
    snprintf(reason, sizeof reason, "session verifier derivation failed (%i)", rc);
    s_Abort(reason);
    return;
  }
  if (m_Enroll.deriveMs > CONTROLLERENROLL_DERIVE_BUDGET_MS)
    OLOG_WRN(TAG,
             "PBKDF2 took %llu ms, over the %u ms budget: lower OVEXCORE_ENROLL_SESSION_ITERATIONS towards the floor, "
             "then define OVEXCORE_ENROLL_SESSION_DEFER_DERIVE",
             (unsigned long long)m_Enroll.deriveMs, (unsigned)CONTROLLERENROLL_DERIVE_BUDGET_MS);
  rc = OwnerTrust_EnrollSession_Open(m_Enroll.setupCode);
  if (rc != 0) {
    snprintf(reason, sizeof reason, "OwnerTrust_EnrollSession_Open failed (%i)", rc);
    s_Abort(reason);
    return;
  }
  char* out = m_Enroll.displayCode;
  for (int i = 0; i < OWNERTRUST_PASSCODE_LENGTH; ++i) {
    if (i > 0 && i % 4 == 0) *out++ = '-';
    *out++ = m_Enroll.setupCode[i];
  }
  *out = 0;
  Memory_SetZero(m_Enroll.setupCode, sizeof m_Enroll.setupCode);
  OledService_ShowSystemCode(m_Enroll.displayCode, CONTROLLERENROLL_CODE_SHOW_MS);
  s_SetWindowLed(LED_SLOW);
  m_Enroll.state = ENROLL_ARMED;
  m_Enroll.armedAt = now;
  m_Enroll.nextRefresh = now + CONTROLLERENROLL_CODE_REFRESH_MS;
  m_Enroll.lostSince = 0;
  m_Enroll.nextLed = 0;
}

static void s_Open(void) {
  if (m_Enroll.state == ENROLL_ARMED) {
    OLOG_WRN(TAG, "UM opened while a window was still armed — rebuilding it");
    s_Teardown();
  }
  m_Enroll.abortRequested = 0;
  uint8_t random[OWNERTRUST_PASSCODE_LENGTH] = {};
  int rc = s_Random(random, sizeof random);
  if (rc == 0)
    for (int i = 0; i < OWNERTRUST_PASSCODE_LENGTH; ++i) m_Enroll.setupCode[i] = OWNERTRUST_PASSCODE_ALPHABET[random[i] & 0x1F];
  m_Enroll.setupCode[OWNERTRUST_PASSCODE_LENGTH] = 0;
  Memory_SetZero(random, sizeof random);
  if (rc != 0 || !OwnerTrust_Passcode_IsCanonical(m_Enroll.setupCode)) {
    Memory_SetZero(m_Enroll.setupCode, sizeof m_Enroll.setupCode);
    s_Abort("CSPRNG failed");
    return;
  }
  s_Arm(SystemMonotonicMS(nullptr));
}

void ControllerEnroll_OnUM(int open, int reason, void* context) {
  (void)reason;
  (void)context;
  if (open) {
    s_Open();
    return;
  }
  s_Teardown();
  m_Enroll.abortRequested = 0;
}

int ControllerEnroll_Initialize(void) {
  Memory_SetZero(&m_Enroll, sizeof m_Enroll);
  OwnerTrust_EnrollSession_Close();
  OwnerTrust_Passcode_DisarmSessionVerifier();
  OledService_ClearSystemCode();
  int rc = OwnerTrust_UM_SetListener(ControllerEnroll_OnUM, nullptr);
  if (rc != 0) {
    OLOG_ERR(TAG, "OwnerTrust_UM_SetListener failed (%i) — a button press would open UM with no code, no channel", rc);
    return -1;
  }
  rc = OwnerTrust_UM_SetHoldPredicate(s_Hold, nullptr);
  if (rc != 0) OLOG_WRN(TAG, "OwnerTrust_UM_SetHoldPredicate failed (%i) — the window will not slide during a session", rc);
  m_Enroll.initialized = 1;
  return 0;
}

static void s_WorkArmed(uint64_t now) {
  if (!OwnerTrust_UM_IsOpen()) {
    s_Teardown();
    return;
  }
  if (now >= m_Enroll.nextRefresh) {
    OledService_ShowSystemCode(m_Enroll.displayCode, CONTROLLERENROLL_CODE_SHOW_MS);
    m_Enroll.nextRefresh += CONTROLLERENROLL_CODE_REFRESH_MS;
  }
  if (OwnerTrust_EnrollSession_IsOpen()) {
    m_Enroll.lostSince = 0;
  } else if (m_Enroll.lostSince == 0) {
    m_Enroll.lostSince = now ? now : 1;
  } else if (now - m_Enroll.lostSince >= CONTROLLERENROLL_CHANNEL_LOST_MS) {
    OLOG_WRN(TAG, "Enrollment channel lost while the window is open — closing UM");
    OwnerTrust_UM_Close(2);
  }
}

static void s_UpdateLeds(void) {
  int leds[3];
  if (m_Enroll.resetInProgress) {
    leds[0] = LED_ON, leds[1] = LED_OFF, leds[2] = LED_OFF;
  } else if (OwnerTrust_UM_IsOpen()) {
    leds[0] = LED_SLOW, leds[1] = LED_OFF, leds[2] = LED_OFF;
  } else {
    int ownership = OwnerTrust_GetState();
    leds[0] = LED_OFF;
    leds[1] = ownership == OwnershipState_Owned ? LED_ON : ownership == OwnershipState_Pending ? LED_SLOW : LED_OFF;
    leds[2] = Auth_Client_HasEncryptedSession(g_AuthClient) ? LED_ON : m_Enroll.networkUp ? LED_SLOW : LED_OFF;
  }
  for (int i = 0; i < 3; ++i) StatusLed_Set(i, leds[i]);
}

void ControllerEnroll_Work(uint64_t now) {
  if (!m_Enroll.initialized) return;
  OwnerTrust_EnrollSession_Work(now);
  if (m_Enroll.abortRequested) {
    m_Enroll.abortRequested = 0;
    if (OwnerTrust_UM_IsOpen()) OwnerTrust_UM_Close(2);
  }
  if (m_Enroll.state == ENROLL_ARMED) {
    s_WorkArmed(now);
  } else if (OledService_SystemCodeActive() && !OwnerTrust_UM_IsOpen()) {
    OledService_ClearSystemCode();
  }
  if (now >= m_Enroll.nextLed) {
    m_Enroll.nextLed = now + CONTROLLERENROLL_LED_MS;
    if (now >= m_Enroll.nextRoute) {
      m_Enroll.nextRoute = now + CONTROLLERENROLL_ROUTE_MS;
      m_Enroll.networkUp = (uint8_t)s_HasDefaultRoute();
    }
    s_UpdateLeds();
  }
}

void ControllerEnroll_SetResetInProgress(void) {
  m_Enroll.resetInProgress = 1;
  StatusLed_Set(0, LED_ON);
  StatusLed_Set(1, LED_OFF);
  StatusLed_Set(2, LED_OFF);
  m_Enroll.nextLed = 0;
}

int ControllerEnroll_IsWindowOpen(void) {
  return m_Enroll.state == ENROLL_ARMED && OwnerTrust_UM_IsOpen() && OwnerTrust_EnrollSession_IsOpen() ? 1 : 0;
}

void ControllerEnroll_Dispose(void) {
  if (!m_Enroll.initialized) return;
  s_Teardown();
  OwnerTrust_UM_SetHoldPredicate(nullptr, nullptr);
  OwnerTrust_UM_SetListener(nullptr, nullptr);
  m_Enroll.initialized = 0;
}
