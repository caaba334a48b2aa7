// The page navigator; see OledNav.h.
#include "OledNav.h"

#include <cstring>

static void s_Redraw(OledNav* nav) { *nav->redraw = 1; }

static int s_Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The view of the page now current: scroll 0, focus on its first focusable element.
static void s_RestoreView(OledNav* nav) {
  nav->scroll = 0;
  const char* id = OledNav_CurrentPageId(nav);
  nav->focus = id && nav->port.focusableCount && nav->port.focusableCount(nav->port.user, id) > 0 ? 0 : -1;
}

void OledNav_Initialize(OledNav* nav, const OledNavPort* port) {
  if (!nav) return;
  memset(nav, 0, sizeof *nav);
  nav->redraw = &nav->ownRedraw;
  if (port) nav->port = *port;
  nav->focus = -1;
  s_Redraw(nav);
}

const char* OledNav_CurrentPageId(OledNav* nav) {
  if (!nav || nav->depth <= 0) return nullptr;
  return nav->stack[nav->depth - 1];
}

void OledNav_Push(OledNav* nav, const char* pageId) {
  if (!nav || !pageId || nav->depth >= OLEDNAV_DEPTH) return;
  if (!nav->port.pageExists || !nav->port.pageExists(nav->port.user, pageId)) return;
  char* slot = nav->stack[nav->depth];
  strncpy(slot, pageId, OLEDNAV_ID_SIZE - 1);
  slot[OLEDNAV_ID_SIZE - 1] = 0;
  nav->depth++;
  s_RestoreView(nav);
  s_Redraw(nav);
}

void OledNav_Pop(OledNav* nav) {
  if (!nav) return;
  if (nav->depth > 0) nav->depth--;
  s_RestoreView(nav);
  s_Redraw(nav);
}

void OledNav_PopToHome(OledNav* nav) {
  if (!nav) return;
  nav->depth = 0;
  s_RestoreView(nav);
  s_Redraw(nav);
}

static int s_MaxScroll(OledNav* nav, const char* id) {
  int height = nav->port.contentHeight ? nav->port.contentHeight(nav->port.user, id) : 64;
  return height > 64 ? height - 64 : 0;
}

void OledNav_OnRotary(OledNav* nav, int steps) {
  if (!nav || steps == 0) return;
  const char* id = OledNav_CurrentPageId(nav);
  if (!id) {
    int count = nav->port.homepageCount ? nav->port.homepageCount(nav->port.user) : 0;
    if (count <= 0) {
      nav->homeIndex = 0;
      return;
    }
    nav->homeIndex = s_Clamp(nav->homeIndex + steps, 0, count - 1);
    nav->homeIndexCopy = nav->homeIndex;
    s_Redraw(nav);
    return;
  }
  int count = nav->port.focusableCount ? nav->port.focusableCount(nav->port.user, id) : 0;
  int maxScroll = s_MaxScroll(nav, id);
  if (count > 0) {
    nav->focus = s_Clamp(nav->focus + steps, 0, count - 1);
    OledBox box;
    if (nav->port.elementBounds && nav->port.elementBounds(nav->port.user, id, nav->focus, &box)) {
      if (box.y < nav->scroll) nav->scroll = box.y;
      if (box.y + box.h > nav->scroll + 64) nav->scroll = box.y + box.h - 64;
    }
  } else {
    nav->scroll += 8 * steps;
  }
  nav->scroll = s_Clamp(nav->scroll, 0, maxScroll);
  s_Redraw(nav);
}

void OledNav_OnButtonDown(OledNav* nav, uint64_t now) {
  if (!nav) return;
  nav->pressStart = now ? now : 1;
  nav->pressPhase = 0;
}

void OledNav_OnButtonTick(OledNav* nav, uint64_t now) {
  if (!nav || !nav->pressStart || now < nav->pressStart) return;
  uint64_t held = now - nav->pressStart;
  if (held >= OLEDNAV_HOME_MS && nav->pressPhase != 2) {
    OledNav_PopToHome(nav);
    nav->pressPhase = 2;
  } else if (held >= OLEDNAV_BACK_MS && nav->pressPhase == 0) {
    OledNav_Pop(nav);
    nav->pressPhase = 1;
  }
}

int OledNav_ClassifyPress(int fired, uint64_t heldMs) {
  if (fired || heldMs >= OLEDNAV_HOME_MS) return OLEDNAV_HOME;
  return heldMs >= OLEDNAV_BACK_MS ? OLEDNAV_BACK : OLEDNAV_SELECT;
}

void OledNav_OnButtonUp(OledNav* nav, uint64_t now) {
  if (!nav || !nav->pressStart) return;
  uint64_t held = now > nav->pressStart ? now - nav->pressStart : 0;
  int fired = nav->pressPhase != 0;
  nav->pressStart = 0;
  nav->pressPhase = 0;
  if (!fired) OledNav_OnButton(nav, OledNav_ClassifyPress(0, held), now);
}

void OledNav_OnButton(OledNav* nav, int kind, uint64_t) {
  if (!nav) return;
  const char* id = OledNav_CurrentPageId(nav);
  if (kind == OLEDNAV_SELECT) {
    if (id) {
      const char* link = nav->focus >= 0 && nav->port.focusedLink ? nav->port.focusedLink(nav->port.user, id, nav->focus)
                                                                   : nullptr;
      if (link) {
        // Only the first 36 characters of a link count; copied before the stack changes.
        char target[OLEDNAV_ID_SIZE];
        strncpy(target, link, sizeof target - 1);
        target[sizeof target - 1] = 0;
        OledNav_Push(nav, target);
      }
    } else {
      const char* page = nav->port.homepagePageIdAt ? nav->port.homepagePageIdAt(nav->port.user, nav->homeIndex) : nullptr;
      if (page) OledNav_Push(nav, page);
    }
  } else if (kind == OLEDNAV_BACK) {
    OledNav_Pop(nav);
  } else if (kind == OLEDNAV_HOME) {
    OledNav_PopToHome(nav);
  }
  s_Redraw(nav);
}

void OledNav_ReconcileAfterRemoval(OledNav* nav, const char* pageId) {
  if (!nav) return;
  if (pageId) {
    for (int i = nav->depth - 1; i >= 0; i--) {
      if (strcmp(nav->stack[i], pageId) == 0) {
        nav->depth = i;
        break;
      }
    }
  }
  while (nav->depth > 0 &&
         (!nav->port.pageExists || !nav->port.pageExists(nav->port.user, nav->stack[nav->depth - 1])))
    nav->depth--;
  s_RestoreView(nav);
  s_Redraw(nav);
}
