// The stateless page renderer: reads a page's JSON on every call and draws it
// into the frame buffer; answers the navigator's geometry (focusable elements,
// their boxes, content height, links), draws the home carousel of pinned pages
// and the PIN-entry dial. Page integers are clamped to 16 bits before any
// geometry, so sums and scroll * 64 cannot overflow. No call allocates.
#pragma once

#include <jansson.h>

#include <cstddef>
#include <cstdint>

#include "Display.h"

#define OLEDVIEW_VALUE_SIZE 64
#define OLEDVIEW_MAX_DECIMALS 63  // the 64-byte value text cannot hold more

struct OledReading {
  int kind;  // 0 none, 1 number, 2 boolean, 3 text
  double number;
  int boolean;
  const char* text;
  const char* unit;
};

// Always yields a font (the default one for a NULL or unknown name).
typedef const uint8_t* (*OledFontResolver)(const char* name, void* user);
// Fills the reading; 1 when the point exists, else 0.
typedef int (*OledPointResolver)(const char* address, OledReading* reading, void* user);

struct OledResolvers {
  OledFontResolver font;
  OledPointResolver point;
  void* user;
};

struct OledBox {
  int x, y, w, h;
};

void OledView_RenderPage(Display* display, json_t* page, int scroll, int focus, const OledResolvers* resolvers);
void OledView_RenderHomepage(Display* display, json_t* const* pages, size_t count, int selected, int second,
                             const OledResolvers* resolvers);
void OledView_RenderPinEntry(Display* display, const int* values, int entered, int slots, int dialPosition,
                             const OledResolvers* resolvers);
int OledView_ContentHeight(json_t* page, const OledResolvers* resolvers);
int OledView_FocusableCount(json_t* page);
int OledView_ElementBounds(json_t* page, int n, OledBox* box, const OledResolvers* resolvers);  // 1 box; 0 none
const char* OledView_FocusedLink(json_t* page, int n);  // the non-empty link, else NULL

int OledView_AlignOf(json_t* element);
int OledView_IsFocusable(json_t* element);
void OledView_DrawInlineIcon(Display* display, json_t* icon, int x, int y, int colour);
int OledView_TextWidth(const char* text, const uint8_t* font);
int OledView_HomeCellWidth(json_t* page, const OledResolvers* resolvers);
void OledView_FormatValue(json_t* element, const OledResolvers* resolvers, char buffer[OLEDVIEW_VALUE_SIZE]);
int OledView_ElementExtent(json_t* element, OledBox* box, const OledResolvers* resolvers);  // 1 box; 0 none
