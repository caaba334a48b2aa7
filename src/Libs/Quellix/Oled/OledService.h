// The service "Oled": the front panel's user interface. It keeps the pages and
// fonts that extension bundles register, routes the knob and the button to the
// page navigator (OledNav) or the PIN entry (OledPin), rebuilds the screen on
// the hardware master's render tick and flushes it, sleeps after 30 s without
// input (the display's power state re-asserted every 5 s) and shows two system
// overlays: the setup code and a countdown. Single instance g_OledService; all
// calls run on the main loop. Log tag "Oled".
#pragma once

#include <jansson.h>

#include <cstddef>
#include <cstdint>

#include "LinkedList.h"
#include "OledNav.h"
#include "OledPin.h"
#include "OledView.h"

struct Display;
struct Service;

#define OLEDSERVICE_UUID "5e7c1a04-3f2b-49d6-bd11-7a0c8e2f4b93"
#define OLEDSERVICE_ICON "3132438"
#define OLEDSERVICE_ID_SIZE 37         // bundle and page ids: 36 characters and a NUL
#define OLEDSERVICE_FONT_NAME_SIZE 64  // 63 characters and a NUL
#define OLEDSERVICE_CODE_SIZE 24       // overlay texts: 23 characters and a NUL
#define OLEDSERVICE_SLEEP_MS 30000
#define OLEDSERVICE_POWER_MS 5000
#define OLEDSERVICE_REFRESH_MS 200
#define OLEDSERVICE_DIAL_MS 40
#define OLEDSERVICE_CODE_REFRESH_MS 1000
#define OLEDSERVICE_HOME_MAX 64  // pinned pages shown on the carousel
#define OLEDSERVICE_DIAL_RING 25600

struct OledPage {
  char bundleId[OLEDSERVICE_ID_SIZE];
  char pageId[OLEDSERVICE_ID_SIZE];
  json_t* json;  // the service's reference
  uint8_t pinned;  // "pinnedToHome" true and an "icon" object
  const char* name;  // borrowed from json, NULL without one
  uint8_t hasIcon;
};

struct OledFont {
  char bundleId[OLEDSERVICE_ID_SIZE];
  char name[OLEDSERVICE_FONT_NAME_SIZE];
  uint8_t* bytes;  // a checked copy
  size_t length;
  int32_t references;
};

struct OledService {
  Service* service;
  LinkedList pages;  // OledPage, in registration order
  LinkedList fonts;  // OledFont
  OledNav nav;
  OledNavPort port;
  OledPin pin;
  uint8_t pinMode;
  int32_t dialPosition;  // 256 units per value, 0..25599
  // The setup-code overlay.
  uint8_t codeActive;
  char code[OLEDSERVICE_CODE_SIZE];
  uint64_t codeExpiry;
  uint8_t codeRedrawNow;
  // The countdown overlay.
  uint8_t countdownActive;
  char countdownTitle[OLEDSERVICE_CODE_SIZE];
  char countdownSubtitle[OLEDSERVICE_CODE_SIZE];
  uint64_t countdownRemaining;
  uint64_t countdownTotal;
  uint64_t countdownEnd;
  uint8_t countdownRedraw;
  OledResolvers resolvers;
  uint64_t nextRender;
  uint8_t redraw;  // shared with the navigator
  uint8_t activity;
  uint8_t activityKnown;
  uint64_t activityTime;
  uint8_t sleeping;
  uint64_t nextPowerAssert;  // 0 at once
  uint64_t nextDial;
  uint8_t flushPending;  // the last frame did not go out
};

extern OledService* g_OledService;

// Life cycle. 0; -1 out of memory; -2 not registered (logged, record freed).
int OledService_Initialize(void);
int OledService_Start(void* ctx);  // does nothing; 0
int OledService_Stop(void* ctx);   // releases every page and font; 0
void OledService_Dispose(void);    // stop, free, g_OledService NULL

// Registry of the bundles' pages and fonts; nothing is logged.
// 0; -1 no service or a missing argument (or a bundle id over 36 characters);
// -2 the page has no string "id"; -3 out of memory. Page ids count by their
// first 36 characters. A page of the same bundle and id is withdrawn first; the
// service takes its own reference to the JSON.
int OledService_RegisterPage(const char* bundleId, json_t* page);
// 0; -1 no service, a missing argument, a length of 0, a name over 63
// characters or bytes that are not a whole font (header, table or a glyph past
// the length); -2 or -3 out of memory. A name that exists (any bundle) only
// gains a reference and keeps its bytes and owner.
int OledService_RegisterFont(const char* bundleId, const char* fontName, const uint8_t* bytes, size_t length);
// Every page of the bundle, then every font it owns (whatever its references);
// 0; -1 no service or no id.
int OledService_UnregisterBundle(const char* bundleId);
int OledService_UnregisterPage(const char* bundleId, const char* pageId);  // 0; -1 not found
int OledService_UnregisterFont(const char* bundleId, const char* fontName);  // 0; -1 no font of that name
OledPage* OledService_FindPageById(const char* pageId);  // the first registered with that id, any bundle

// Input from the bridge (the hardware master).
void OledService_OnRotary(int steps);
void OledService_OnButtonDown(uint64_t now);
void OledService_OnButtonUp(uint64_t now);
void OledService_OnButton(int kind, uint64_t now);  // an already classified press

// Overlays. The code shows for durationMs (NULL clears it).
void OledService_ShowSystemCode(const char* code, uint64_t durationMs);
void OledService_ClearSystemCode(void);
int OledService_SystemCodeActive(void);
void OledService_ShowSystemCountdown(const char* title, const char* subtitle, uint64_t remainingMs, uint64_t totalMs,
                                     uint64_t keepMs);
void OledService_ClearSystemCountdown(void);
int OledService_SystemCountdownActive(void);

// The hardware master's tick, every 10 ms.
void OledService_RenderTick(Display* display, uint64_t now);
void OledService_AssertPower(Display* display, uint64_t now);

// The renderer's resolvers (user: the service).
const uint8_t* OledService_FontResolver(const char* name, void* user);
int OledService_PointResolver(const char* address, OledReading* reading, void* user);

// The navigator's port over the registered pages (user: the service).
int OledNavPort_PageExists(void* user, const char* pageId);
int OledNavPort_FocusableCount(void* user, const char* pageId);
int OledNavPort_ContentHeight(void* user, const char* pageId);
int OledNavPort_ElementBounds(void* user, const char* pageId, int n, OledBox* box);
const char* OledNavPort_FocusedLink(void* user, const char* pageId, int n);
int OledNavPort_HomepageCount(void* user);
const char* OledNavPort_HomepagePageIdAt(void* user, int index);
