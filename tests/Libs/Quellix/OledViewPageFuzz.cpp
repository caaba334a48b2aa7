// Page JSON through the renderer and the geometry calls.
#include <cstdint>

#include "Quellix/Oled/DisplayFonts.h"
#include "Quellix/Oled/OledView.h"

static const uint8_t* s_Font(const char*, void*) { return Monospaced_plain_8; }
static int s_Point(const char*, OledReading* r, void*) {
  *r = {1, 1e300, 0, nullptr, "unit"};
  return 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Display* d = nullptr;
  if (!d && Display_Initialize(128, 64, nullptr, nullptr, &d) != 0) return 0;
  json_t* page = json_loadb((const char*)data, size, 0, nullptr);
  if (!page) return 0;
  OledResolvers r = {s_Font, s_Point, nullptr};
  int count = OledView_FocusableCount(page);
  int height = OledView_ContentHeight(page, &r);
  for (int i = -1; i <= count; i++) {
    OledBox box;
    OledView_ElementBounds(page, i, &box, &r);
    OledView_FocusedLink(page, i);
    OledView_RenderPage(d, page, height, i, &r);
  }
  OledView_RenderHomepage(d, &page, 1, 0, 0, &r);
  int values[4] = {-7, 250, 3, 4};
  OledView_RenderPinEntry(d, values, 3, 4, height * 977, &r);
  json_decref(page);
  return 0;
}
