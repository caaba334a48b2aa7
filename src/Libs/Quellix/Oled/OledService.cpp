// The service "Oled"; see OledService.h.
#include "OledService.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Display.h"
#include "DisplayFonts.h"
#include "OLog/OLog.h"
#include "Quellix/SH1106.h"
#include "Services/Services.h"
#include "VirtualDevice/VirtualManager.h"
#include "VirtualDevice/VirtualPoint.h"
#include "WAllocator.h"
#include "portability.h"
#include "wCom/Communication/ComValue.h"

static const char* const TAG = "Oled";

OledService* g_OledService = nullptr;

// ---- registry -------------------------------------------------------------

static int s_IdFits(const char* id) { return id && id[0] && strlen(id) < OLEDSERVICE_ID_SIZE; }

// Page ids count by their first 36 characters (links name pages so).
static int s_SamePageId(const char* stored, const char* id) {
  const size_t max = OLEDSERVICE_ID_SIZE - 1;
  size_t n = strnlen(id, max);
  return strncmp(stored, id, max) == 0 && stored[n] == 0;
}

static void s_CopyPageId(char* out, const char* id) {
  size_t n = strnlen(id, OLEDSERVICE_ID_SIZE - 1);
  memcpy(out, id, n);
  out[n] = 0;
}

static void s_FreePage(OledPage* page) {
  json_decref(page->json);
  WAllocator_Free(page);
}

static void s_FreeFont(OledFont* font) {
  WAllocator_Free(font->bytes);
  WAllocator_Free(font);
}

static OledPage* s_FindPage(OledService* s, const char* bundleId, const char* pageId) {
  for (LinkedListNode* n = s->pages.first; n; n = n->next) {
    OledPage* p = (OledPage*)n->item;
    if (strcmp(p->bundleId, bundleId) == 0 && s_SamePageId(p->pageId, pageId)) return p;
  }
  return nullptr;
}

static OledFont* s_FindFont(OledService* s, const char* name) {
  for (LinkedListNode* n = s->fonts.first; n; n = n->next) {
    OledFont* f = (OledFont*)n->item;
    if (strcmp(f->name, name) == 0) return f;
  }
  return nullptr;
}

OledPage* OledService_FindPageById(const char* pageId) {
  OledService* s = g_OledService;
  if (!s || !pageId) return nullptr;
  for (LinkedListNode* n = s->pages.first; n; n = n->next) {
    OledPage* p = (OledPage*)n->item;
    if (s_SamePageId(p->pageId, pageId)) return p;
  }
  return nullptr;
}

// Takes the page out of the list after reconciling the navigator.
static void s_WithdrawPage(OledService* s, OledPage* page) {
  char id[OLEDSERVICE_ID_SIZE];
  memcpy(id, page->pageId, sizeof id);
  LinkedList_Remove(&s->pages, page);
  s_FreePage(page);
  // The navigator sees the list without the page; another bundle's page with
  // the same id keeps it on the stack's lower levels.
  OledNav_ReconcileAfterRemoval(&s->nav, id);
  s->redraw = 1;
}

int OledService_RegisterPage(const char* bundleId, json_t* page) {
  OledService* s = g_OledService;
  if (!s || !s_IdFits(bundleId) || !json_is_object(page)) return -1;
  const char* id = json_string_value(json_object_get(page, "id"));
  if (!id) return -2;
  OledPage* old = s_FindPage(s, bundleId, id);
  if (old) s_WithdrawPage(s, old);
  OledPage* p = (OledPage*)WAllocator_Calloc(sizeof(OledPage));
  if (!p) return -3;
  memcpy(p->bundleId, bundleId, strlen(bundleId) + 1);
  s_CopyPageId(p->pageId, id);
  p->json = json_incref(page);
  p->hasIcon = json_is_object(json_object_get(page, "icon")) ? 1 : 0;
  p->pinned = json_is_true(json_object_get(page, "pinnedToHome")) && p->hasIcon;
  p->name = json_string_value(json_object_get(page, "name"));
  if (LinkedList_AddLast(&s->pages, p) != 0) {
    s_FreePage(p);
    return -3;
  }
  s->redraw = 1;
  return 0;
}

int OledService_RegisterFont(const char* bundleId, const char* fontName, const uint8_t* bytes, size_t length) {
  OledService* s = g_OledService;
  if (!s || !s_IdFits(bundleId) || !fontName || !fontName[0] || !bytes || length == 0) return -1;
  if (strlen(fontName) >= OLEDSERVICE_FONT_NAME_SIZE) return -1;
  OledFont* existing = s_FindFont(s, fontName);
  if (existing) {
    existing->references++;
    return 0;
  }
  // Bundle bytes are outside input: a table entry or glyph past the end is refused.
  if (Display_FontCheck(bytes, length) != 0) return -1;
  OledFont* f = (OledFont*)WAllocator_Calloc(sizeof(OledFont));
  if (!f) return -2;
  f->bytes = (uint8_t*)WAllocator_Alloc(length);
  if (!f->bytes) {
    WAllocator_Free(f);
    return -2;
  }
  memcpy(f->bytes, bytes, length);
  f->length = length;
  f->references = 1;
  memcpy(f->bundleId, bundleId, strlen(bundleId) + 1);
  memcpy(f->name, fontName, strlen(fontName) + 1);
  if (LinkedList_AddLast(&s->fonts, f) != 0) {
    s_FreeFont(f);
    return -3;
  }
  s->redraw = 1;
  return 0;
}

int OledService_UnregisterPage(const char* bundleId, const char* pageId) {
  OledService* s = g_OledService;
  if (!s || !bundleId || !pageId) return -1;
  OledPage* p = s_FindPage(s, bundleId, pageId);
  if (!p) return -1;
  s_WithdrawPage(s, p);
  return 0;
}

int OledService_UnregisterFont(const char*, const char* fontName) {
  OledService* s = g_OledService;
  if (!s || !fontName) return -1;
  OledFont* f = s_FindFont(s, fontName);
  if (!f) return -1;
  if (--f->references <= 0) {
    LinkedList_Remove(&s->fonts, f);
    s_FreeFont(f);
    s->redraw = 1;
  }
  return 0;
}

int OledService_UnregisterBundle(const char* bundleId) {
  OledService* s = g_OledService;
  if (!s || !bundleId) return -1;
  for (LinkedListNode* n = s->pages.first; n;) {
    OledPage* p = (OledPage*)n->item;
    n = n->next;
    if (strcmp(p->bundleId, bundleId) == 0) s_WithdrawPage(s, p);
  }
  for (LinkedListNode* n = s->fonts.first; n;) {
    OledFont* f = (OledFont*)n->item;
    n = n->next;
    if (strcmp(f->bundleId, bundleId) == 0) {
      LinkedList_Remove(&s->fonts, f);
      s_FreeFont(f);
    }
  }
  s->redraw = 1;
  return 0;
}

static void s_ReleaseAll(OledService* s) {
  while (OledPage* p = (OledPage*)LinkedList_RemoveFirst(&s->pages)) s_FreePage(p);
  while (OledFont* f = (OledFont*)LinkedList_RemoveFirst(&s->fonts)) s_FreeFont(f);
  OledNav_ReconcileAfterRemoval(&s->nav, nullptr);
  s->redraw = 1;
}

// ---- life cycle -----------------------------------------------------------

int OledService_Start(void*) { return 0; }

int OledService_Stop(void*) {
  if (g_OledService) s_ReleaseAll(g_OledService);
  return 0;
}

int OledService_Initialize(void) {
  if (g_OledService) return 0;
  OledService* s = (OledService*)WAllocator_Calloc(sizeof(OledService));
  if (!s) return -1;
  LinkedList_Initialize(&s->pages);
  LinkedList_Initialize(&s->fonts);
  s->resolvers.font = OledService_FontResolver;
  s->resolvers.point = OledService_PointResolver;
  s->resolvers.user = s;
  s->port.user = s;
  s->port.pageExists = OledNavPort_PageExists;
  s->port.focusableCount = OledNavPort_FocusableCount;
  s->port.contentHeight = OledNavPort_ContentHeight;
  s->port.elementBounds = OledNavPort_ElementBounds;
  s->port.focusedLink = OledNavPort_FocusedLink;
  s->port.homepageCount = OledNavPort_HomepageCount;
  s->port.homepagePageIdAt = OledNavPort_HomepagePageIdAt;
  OledNav_Initialize(&s->nav, &s->port);
  s->nav.redraw = &s->redraw;
  s->redraw = 1;
  OledPin_Initialize(&s->pin);
  Service* service = nullptr;
  int rc = Services_Register(OLEDSERVICE_UUID, "Oled", OLEDSERVICE_ICON, 1, &service);
  if (rc != 0 || !service) {
    OLOG_ERR(TAG, "Services_Register: Failed to initialize Service for %s. Errorcode: %i", "Oled", rc);
    WAllocator_Free(s);
    return -2;
  }
  s->service = service;
  service->slots.ctx = s;
  service->slots.start = OledService_Start;
  service->slots.stop = OledService_Stop;
  g_OledService = s;
  return 0;
}

void OledService_Dispose(void) {
  OledService* s = g_OledService;
  if (!s) return;
  // Stops the service and frees its registry record, so that no slot keeps this
  // context; while the registry disposes itself it has done so already.
  if (s->service) Services_Unregister(s->service);
  s_ReleaseAll(s);
  WAllocator_Free(s);
  g_OledService = nullptr;
}

// ---- resolvers --------------------------------------------------------------

const uint8_t* OledService_FontResolver(const char* name, void* user) {
  OledService* s = user ? (OledService*)user : g_OledService;
  if (s && name) {
    OledFont* f = s_FindFont(s, name);
    if (f) return f->bytes;
  }
  return Monospaced_plain_8;
}

int OledService_PointResolver(const char* address, OledReading* reading, void* user) {
  if (!reading) return 0;
  memset(reading, 0, sizeof *reading);
  (void)user;
  VirtualPoint* point = nullptr;
  if (!address || VirtualManager_GetPoint(address, &point) != 0 || !point) return 0;
  // Every point is peeked: taking over a receiving point's requested value is
  // its owner's step (the board, a logic program), which a panel must not steal.
  ComValue value;
  if (VirtualPoint_PeekValue(point, &value) < 0) return 0;
  reading->unit = point->unit;
  if (value.type == ComValue_Type_BOOL) {
    reading->kind = 2;
    reading->boolean = ComValue_ToBool(&value) ? 1 : 0;
  } else if (value.type == ComValue_Type_STRING) {
    reading->kind = 3;
    reading->text = ComValue_ToString_ex(&value);  // the shared text buffer, used before the next call
  } else {
    reading->kind = 1;
    reading->number = ComValue_ToDouble(&value);
  }
  return 1;
}

// ---- the navigator's port ---------------------------------------------------

static json_t* s_PageJson(const char* pageId) {
  OledPage* p = OledService_FindPageById(pageId);
  return p ? p->json : nullptr;
}

int OledNavPort_PageExists(void*, const char* pageId) { return s_PageJson(pageId) ? 1 : 0; }

int OledNavPort_FocusableCount(void*, const char* pageId) {
  json_t* page = s_PageJson(pageId);
  return page ? OledView_FocusableCount(page) : 0;
}

int OledNavPort_ContentHeight(void* user, const char* pageId) {
  json_t* page = s_PageJson(pageId);
  OledService* s = (OledService*)user;
  return page && s ? OledView_ContentHeight(page, &s->resolvers) : 64;
}

int OledNavPort_ElementBounds(void* user, const char* pageId, int n, OledBox* box) {
  json_t* page = s_PageJson(pageId);
  OledService* s = (OledService*)user;
  return page && s ? OledView_ElementBounds(page, n, box, &s->resolvers) : 0;
}

const char* OledNavPort_FocusedLink(void*, const char* pageId, int n) {
  json_t* page = s_PageJson(pageId);
  return page ? OledView_FocusedLink(page, n) : nullptr;
}

// The pinned pages sorted by name without regard to case (missing: empty),
// ties by page id in byte order; at most OLEDSERVICE_HOME_MAX.
static size_t s_HomePages(OledService* s, OledPage** out) {
  size_t count = 0;
  for (LinkedListNode* n = s->pages.first; n && count < OLEDSERVICE_HOME_MAX; n = n->next) {
    OledPage* p = (OledPage*)n->item;
    if (p->pinned) out[count++] = p;
  }
  std::stable_sort(out, out + count, [](const OledPage* a, const OledPage* b) {
    int c = strcasecmp(a->name ? a->name : "", b->name ? b->name : "");
    if (c != 0) return c < 0;
    return strcmp(a->pageId, b->pageId) < 0;
  });
  return count;
}

int OledNavPort_HomepageCount(void* user) {
  OledService* s = (OledService*)user;
  if (!s) return 0;
  OledPage* pages[OLEDSERVICE_HOME_MAX];
  return (int)s_HomePages(s, pages);
}

const char* OledNavPort_HomepagePageIdAt(void* user, int index) {
  OledService* s = (OledService*)user;
  if (!s || index < 0) return nullptr;
  OledPage* pages[OLEDSERVICE_HOME_MAX];
  size_t count = s_HomePages(s, pages);
  return (size_t)index < count ? pages[index]->pageId : nullptr;
}

// ---- input -------------------------------------------------------------------

static OledService* s_Input(void) {
  OledService* s = g_OledService;
  if (!s) return nullptr;
  s->activity = 1;
  if (s->codeActive || s->countdownActive) return nullptr;
  return s;
}

void OledService_OnRotary(int steps) {
  OledService* s = s_Input();
  if (!s) return;
  if (s->pinMode) OledPin_OnRotary(&s->pin, steps);
  else OledNav_OnRotary(&s->nav, steps);
}

void OledService_OnButtonDown(uint64_t now) {
  OledService* s = s_Input();
  if (!s) return;
  if (s->pinMode) OledPin_OnButtonDown(&s->pin, now);
  else OledNav_OnButtonDown(&s->nav, now);
}

void OledService_OnButtonUp(uint64_t now) {
  OledService* s = s_Input();
  if (!s) return;
  if (s->pinMode) OledPin_OnButtonUp(&s->pin);
  else OledNav_OnButtonUp(&s->nav, now);
}

void OledService_OnButton(int kind, uint64_t now) {
  OledService* s = s_Input();
  if (!s || s->pinMode) return;
  OledNav_OnButton(&s->nav, kind, now);
}

// ---- overlays ----------------------------------------------------------------

static void s_CopyText(char* out, const char* text) {
  snprintf(out, OLEDSERVICE_CODE_SIZE, "%s", text ? text : "");
}

void OledService_ClearSystemCode(void) {
  OledService* s = g_OledService;
  if (!s || !s->codeActive) return;
  s->codeActive = 0;
  memset(s->code, 0, sizeof s->code);
  s->redraw = 1;
}

void OledService_ShowSystemCode(const char* code, uint64_t durationMs) {
  OledService* s = g_OledService;
  if (!s) return;
  if (!code) {
    OledService_ClearSystemCode();
    return;
  }
  uint64_t now = SystemMonotonicMS(nullptr);
  s_CopyText(s->code, code);
  s->codeActive = 1;
  s->codeExpiry = now + durationMs;
  s->codeRedrawNow = 1;
  s->activity = 1;
  s->nextRender = now;
}

int OledService_SystemCodeActive(void) { return g_OledService && g_OledService->codeActive ? 1 : 0; }

void OledService_ClearSystemCountdown(void) {
  OledService* s = g_OledService;
  if (!s || !s->countdownActive) return;
  s->countdownActive = 0;
  s->redraw = 1;
  if (s->codeActive) s->codeRedrawNow = 1;
}

static uint64_t s_WholeSeconds(uint64_t ms) { return (ms + 999) / 1000; }

static int s_Percent(uint64_t remaining, uint64_t total) {
  if (total == 0) return 0;
  return remaining >= total ? 100 : (int)(remaining * 100 / total);
}

void OledService_ShowSystemCountdown(const char* title, const char* subtitle, uint64_t remainingMs, uint64_t totalMs,
                                     uint64_t keepMs) {
  OledService* s = g_OledService;
  if (!s) return;
  uint64_t now = SystemMonotonicMS(nullptr);
  if (remainingMs > totalMs) remainingMs = totalMs;
  char t[OLEDSERVICE_CODE_SIZE], u[OLEDSERVICE_CODE_SIZE];
  s_CopyText(t, title);
  s_CopyText(u, subtitle);
  if (!s->countdownActive) {
    s->activity = 1;
    s->nextRender = now;
    s->countdownRedraw = 1;
  } else if (totalMs != s->countdownTotal || strcmp(t, s->countdownTitle) != 0 || strcmp(u, s->countdownSubtitle) != 0 ||
             s_WholeSeconds(remainingMs) != s_WholeSeconds(s->countdownRemaining) ||
             s_Percent(remainingMs, totalMs) != s_Percent(s->countdownRemaining, s->countdownTotal)) {
    s->countdownRedraw = 1;
  }
  memcpy(s->countdownTitle, t, sizeof t);
  memcpy(s->countdownSubtitle, u, sizeof u);
  s->countdownRemaining = remainingMs;
  s->countdownTotal = totalMs;
  s->countdownEnd = now + keepMs;
  s->countdownActive = 1;
}

int OledService_SystemCountdownActive(void) { return g_OledService && g_OledService->countdownActive ? 1 : 0; }

// ---- render tick ---------------------------------------------------------------

// The driver behind the display, when the display flushes into one.
static SH1106* s_Driver(Display* display) {
  return display && display->flush == SH1106_OnUpdate ? (SH1106*)display->user : nullptr;
}

void OledService_AssertPower(Display* display, uint64_t now) {
  OledService* s = g_OledService;
  if (!s || now < s->nextPowerAssert) return;
  SH1106* driver = s_Driver(display);
  if (!driver || driver->state != 5 || (driver->probeEnabled && !driver->present)) return;
  if (SH1106_SendCommand(driver, s->sleeping ? 0xAE : 0xAF) == 0) s->nextPowerAssert = now + OLEDSERVICE_POWER_MS;
}

// A frame that did not go out (bridge busy, display not up) is sent again on
// the next tick: a screen that is drawn only on change would stay stale.
static void s_Flush(OledService* s, Display* d) {
  int32_t before = d->framesSent;
  Display_Update(d, 0);
  s->flushPending = d->framesSent == before && (before <= 3 || memcmp(d->buffer, d->previous, sizeof d->buffer) != 0);
}

static void s_DrawCountdown(OledService* s, Display* d) {
  Display_Clear(d);
  Display_DrawString(d, 64, 4, s->countdownTitle, Monospaced_plain_8, 2, 0);
  if (s->countdownTotal != 0) {
    char text[24];
    snprintf(text, sizeof text, "%u", (unsigned)s_WholeSeconds(s->countdownRemaining));
    Display_DrawString(d, 64, 16, text, ArialMT_Plain_16, 2, 0);
    Display_DrawProgressBar(d, 4, 39, 119, 8, s_Percent(s->countdownRemaining, s->countdownTotal), 0);
  }
  Display_DrawString(d, 64, 53, s->countdownSubtitle, Monospaced_plain_8, 2, 0);
  s_Flush(s, d);
}

static void s_DrawCodePart(Display* d, int y, const char* text) {
  const uint8_t* font = Display_GetStringWidth(d, text, ArialMT_Plain_16) <= 124 ? ArialMT_Plain_16 : Monospaced_plain_8;
  Display_DrawString(d, 64, y, text, font, 2, 0);
}

static void s_DrawCode(OledService* s, Display* d) {
  Display_Clear(d);
  Display_DrawString(d, 64, 5, "SETUP CODE", Monospaced_plain_8, 2, 0);
  const char* code = s->code;
  int length = (int)strlen(code);
  if (Display_GetStringWidth(d, code, ArialMT_Plain_16) <= 124) {
    Display_DrawString(d, 64, 31, code, ArialMT_Plain_16, 2, 0);
  } else {
    // The '-' nearest the middle, the first of equally near ones.
    int best = -1, bestDistance = 0;
    for (int i = 0; i < length; i++) {
      if (code[i] != '-') continue;
      int distance = 2 * i - length;
      if (distance < 0) distance = -distance;
      if (best < 0 || distance < bestDistance) {
        best = i;
        bestDistance = distance;
      }
    }
    if (best >= 1 && best <= 23 && best < length - 1 && length - best < 25) {
      char first[OLEDSERVICE_CODE_SIZE];
      memcpy(first, code, (size_t)best);
      first[best] = 0;
      s_DrawCodePart(d, 21, first);
      s_DrawCodePart(d, 41, code + best + 1);
    } else {
      Display_DrawString(d, 64, 31, code, Monospaced_plain_8, 2, 0);
    }
  }
  s_Flush(s, d);
}

static void s_OpenPin(OledService* s, uint64_t now) {
  OledPin_Initialize(&s->pin);
  s->dialPosition = s->pin.value * 256;
  s->pinMode = 1;
  s->nextRender = now;
  s->nextDial = now;
  s->nav.pressStart = 0;
  s->nav.pressPhase = 0;
}

// The signed distance on the dial's ring, in -12799..12800.
static int s_RingDistance(int from, int to) {
  int d = ((to - from) % OLEDSERVICE_DIAL_RING + OLEDSERVICE_DIAL_RING) % OLEDSERVICE_DIAL_RING;
  return d > OLEDSERVICE_DIAL_RING / 2 ? d - OLEDSERVICE_DIAL_RING : d;
}

static void s_DrawPin(OledService* s, Display* d, uint64_t now) {
  if (now < s->nextDial) return;
  s->nextDial = now + OLEDSERVICE_DIAL_MS;
  int target = (s->pin.value % 100) * 256;
  int distance = s_RingDistance(s->dialPosition, target);
  if (distance == 0 && !s->pin.changed) return;
  if (distance >= -64 && distance <= 64) s->dialPosition = target;
  else s->dialPosition = ((s->dialPosition + distance / 2) % OLEDSERVICE_DIAL_RING + OLEDSERVICE_DIAL_RING) % OLEDSERVICE_DIAL_RING;
  s->pin.changed = 0;
  Display_Clear(d);
  OledView_RenderPinEntry(d, s->pin.entered, s->pin.count, OLEDPIN_SLOTS, s->dialPosition, &s->resolvers);
  s_Flush(s, d);
}

static void s_NormalScreen(OledService* s, Display* d, uint64_t now) {
  if (s->pinMode) {
    OledPin_OnButtonTick(&s->pin, now);
    int status = OledPin_Status(&s->pin);
    if (status == OLEDPIN_COMPLETE || status == OLEDPIN_CANCELLED) {
      s->pinMode = 0;
      s->redraw = 1;
    }
  } else {
    OledNav_OnButtonTick(&s->nav, now);
    // A hold of 600 ms or more that ended at home opens the PIN entry.
    if (s->nav.depth == 0 && s->nav.pressPhase != 0) s_OpenPin(s, now);
  }
  if (s->pinMode) {
    s_DrawPin(s, d, now);
    return;
  }
  if (!s->redraw && now < s->nextRender) return;
  s->nextRender = now + OLEDSERVICE_REFRESH_MS;
  s->redraw = 0;
  Display_Clear(d);
  const char* id = OledNav_CurrentPageId(&s->nav);
  if (id) {
    OledPage* page = OledService_FindPageById(id);
    if (!page) {
      OledNav_PopToHome(&s->nav);
      s->redraw = 1;
      return;
    }
    OledView_RenderPage(d, page->json, s->nav.scroll, s->nav.focus, &s->resolvers);
  } else {
    OledPage* pages[OLEDSERVICE_HOME_MAX];
    size_t count = s_HomePages(s, pages);
    json_t* docs[OLEDSERVICE_HOME_MAX];
    for (size_t i = 0; i < count; i++) docs[i] = pages[i]->json;
    if (count == 0) s->nav.homeIndex = 0;
    else if (s->nav.homeIndex >= (int)count) s->nav.homeIndex = (int)count - 1;
    else if (s->nav.homeIndex < 0) s->nav.homeIndex = 0;
    OledView_RenderHomepage(d, docs, count, s->nav.homeIndex, s->nav.homeIndexCopy, &s->resolvers);
  }
  s_Flush(s, d);
}

void OledService_RenderTick(Display* display, uint64_t now) {
  OledService* s = g_OledService;
  if (!s || !display) return;
  if (s->activity || !s->activityKnown) {
    s->activity = 0;
    s->activityKnown = 1;
    s->activityTime = now;
  }
  int overlay = s->codeActive || s->countdownActive;
  if (!overlay && now >= s->activityTime + OLEDSERVICE_SLEEP_MS) {
    if (!s->sleeping) {
      s->sleeping = 1;
      s->nextPowerAssert = 0;
    }
    OledService_AssertPower(display, now);
    return;
  }
  if (s->sleeping) {
    s->sleeping = 0;
    s->nextPowerAssert = 0;
    Display_Invalidate(display);
    s->nextRender = now;
    s->redraw = 1;
    s->codeRedrawNow = 1;
    s->countdownRedraw = 1;
  }
  OledService_AssertPower(display, now);
  if (s->flushPending) s_Flush(s, display);
  if (s->countdownActive) {
    if (now >= s->countdownEnd) {
      OledService_ClearSystemCountdown();
      return;
    }
    if (s->countdownRedraw && now >= s->nextRender) {
      s->nextRender = now + OLEDSERVICE_REFRESH_MS;
      s->countdownRedraw = 0;
      s_DrawCountdown(s, display);
    }
    return;
  }
  if (!s->codeActive) {
    s_NormalScreen(s, display, now);
    return;
  }
  if (now >= s->codeExpiry) {
    OledService_ClearSystemCode();
    return;
  }
  if (s->codeRedrawNow || now >= s->nextRender) {
    s->nextRender = now + OLEDSERVICE_CODE_REFRESH_MS;
    s->codeRedrawNow = 0;
    s_DrawCode(s, display);
  }
}
