// The front panel's page navigator: a stack of page ids above the home carousel,
// the focus and scroll offset of the current page, the selected home page and
// the button press (select under 600 ms, back from 600 ms, home from 2000 ms).
// It sees the pages only through its port (OledNavPort, filled by the panel
// service); every operation ignores a missing record.
#pragma once

#include <cstdint>

#include "OledView.h"

#define OLEDNAV_DEPTH 16
#define OLEDNAV_ID_SIZE 37  // 36 characters and a NUL
#define OLEDNAV_BACK_MS 600
#define OLEDNAV_HOME_MS 2000

enum : int { OLEDNAV_SELECT = 0, OLEDNAV_BACK = 1, OLEDNAV_HOME = 2 };

// The navigator's view of the pages; user is the panel service.
struct OledNavPort {
  void* user;
  int (*pageExists)(void* user, const char* pageId);       // 1 or 0
  int (*focusableCount)(void* user, const char* pageId);
  int (*contentHeight)(void* user, const char* pageId);    // 64 when no page has that id
  int (*elementBounds)(void* user, const char* pageId, int n, OledBox* box);  // 1 box; 0 none
  const char* (*focusedLink)(void* user, const char* pageId, int n);        // NULL none
  int (*homepageCount)(void* user);
  const char* (*homepagePageIdAt)(void* user, int index);  // NULL beyond the pinned pages
};

struct OledNav {
  char stack[OLEDNAV_DEPTH][OLEDNAV_ID_SIZE];
  int32_t depth;  // 0 the home carousel
  int32_t focus;  // -1 none
  int32_t scroll;  // pixels
  int32_t homeIndex;
  int32_t homeIndexCopy;
  uint64_t pressStart;  // 0 no press
  uint8_t pressPhase;   // 0 nothing fired, 1 back fired, 2 home fired
  uint8_t* redraw;      // the service's redraw flag (the record's own when not shared)
  uint8_t ownRedraw;
  OledNavPort port;
};

void OledNav_Initialize(OledNav* nav, const OledNavPort* port);
const char* OledNav_CurrentPageId(OledNav* nav);  // NULL at home
void OledNav_Push(OledNav* nav, const char* pageId);
void OledNav_Pop(OledNav* nav);
void OledNav_PopToHome(OledNav* nav);
void OledNav_OnRotary(OledNav* nav, int steps);
void OledNav_OnButtonDown(OledNav* nav, uint64_t now);
void OledNav_OnButtonTick(OledNav* nav, uint64_t now);
void OledNav_OnButtonUp(OledNav* nav, uint64_t now);
void OledNav_OnButton(OledNav* nav, int kind, uint64_t now);  // OLEDNAV_SELECT, _BACK or _HOME
void OledNav_ReconcileAfterRemoval(OledNav* nav, const char* pageId);
int OledNav_ClassifyPress(int fired, uint64_t heldMs);  // 2 fired or >= 2000 ms, 1 >= 600 ms, else 0
