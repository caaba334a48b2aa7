// The page renderer (see OledView.h).
#include "OledView.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base64.h"

static int s_Int(json_t* object, const char* key, int fallback) {
  json_t* v = json_object_get(object, key);
  if (!json_is_number(v)) return fallback;
  double d = json_number_value(v);
  if (d < -32768) return -32768;
  if (d > 32767) return 32767;
  return (int)d;
}

static const char* s_String(json_t* object, const char* key) { return json_string_value(json_object_get(object, key)); }
static int s_True(json_t* object, const char* key) { return json_is_true(json_object_get(object, key)); }

static const uint8_t* s_Font(const OledResolvers* r, const char* name) {
  return r && r->font ? r->font(name, r->user) : nullptr;
}
static int s_FontHeight(const uint8_t* font) { return font ? font[1] : 8; }

static int s_Colour(json_t* element) {
  const char* c = s_String(element, "color");
  if (c && !strcmp(c, "black")) return 1;
  if (c && !strcmp(c, "inverse")) return 2;
  return 0;
}

static const char* s_Type(json_t* element) {
  const char* t = s_String(element, "type");
  return t && *t ? t : nullptr;
}

int OledView_AlignOf(json_t* element) {
  const char* a = s_String(element, "align");
  if (a && !strcmp(a, "right")) return 1;
  if (a && !strcmp(a, "center")) return 2;
  return 0;
}

int OledView_IsFocusable(json_t* element) {
  const char* type = s_Type(element);
  if (!type) return 0;
  const char* link = s_String(element, "link");
  return !strcmp(type, "Button") || (link && *link);
}

// Decodes exactly `want` bytes; 0 on any other count or a stray character.
static int s_DecodeXbm(const char* text, uint8_t* out, size_t want) {
  size_t n = 0;
  uint32_t bits = 0;
  int held = 0;
  for (const char* p = text; *p && *p != '='; p++) {
    if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') continue;
    if (!base64_is_base64(*p)) return 0;
    int v = base64_findChar(*p);
    bits = bits << 6 | (uint32_t)v;
    held += 6;
    if (held >= 8) {
      held -= 8;
      if (n == want) return 0;
      out[n++] = (uint8_t)(bits >> held);
    }
  }
  return n == want;
}

void OledView_DrawInlineIcon(Display* display, json_t* icon, int x, int y, int colour) {
  int w = s_Int(icon, "w", 0), h = s_Int(icon, "h", 0);
  const char* xbm = s_String(icon, "xbm");
  if (w <= 0 || h <= 0 || !xbm) return;
  size_t bytes = (size_t)h * (size_t)((w + 7) / 8);
  if (bytes < 1 || bytes > 512) return;
  uint8_t data[512];
  if (!s_DecodeXbm(xbm, data, bytes)) return;
  Display_DrawXbm(display, x, y, w, h, data, colour);
}

int OledView_TextWidth(const char* text, const uint8_t* font) {
  if (!text) return 0;
  size_t length = strnlen(text, DISPLAY_TEXT_SIZE);
  if (!font) return (int)(6 * length);
  if (length >= DISPLAY_TEXT_SIZE) return 0;
  char folded[DISPLAY_TEXT_SIZE];
  size_t k = 0;
  for (size_t i = 0; i < length; i++) {
    uint8_t c = Display_FontTableLookupFunction((uint8_t)text[i]);
    if (c) folded[k++] = (char)c;
  }
  return Display_GetStringWidth_Internal(folded, k, font);
}

void OledView_FormatValue(json_t* element, const OledResolvers* resolvers, char buffer[OLEDVIEW_VALUE_SIZE]) {
  OledReading reading = {};
  int have = 0;
  const char* point = s_String(element, "point");
  if (point && *point && resolvers && resolvers->point) have = resolvers->point(point, &reading, resolvers->user);
  if (have && reading.kind == 1) {
    int decimals = s_Int(element, "decimals", 0);
    if (decimals < 0) decimals = 0;
    if (decimals > OLEDVIEW_MAX_DECIMALS) decimals = OLEDVIEW_MAX_DECIMALS;
    const char* sign = s_True(element, "showSign") && reading.number >= 0 ? "+" : "";
    int n = snprintf(buffer, OLEDVIEW_VALUE_SIZE, "%s%.*f", sign, decimals, reading.number);
    if (s_True(element, "showUnit") && reading.unit && *reading.unit && n >= 1 && n <= 63)
      snprintf(buffer + n, OLEDVIEW_VALUE_SIZE - (size_t)n, "%s", reading.unit);
    return;
  }
  if (have && reading.kind == 2) {
    snprintf(buffer, OLEDVIEW_VALUE_SIZE, "%s", reading.boolean ? "true" : "false");
    return;
  }
  if (have && reading.kind == 3) {
    snprintf(buffer, OLEDVIEW_VALUE_SIZE, "%s", reading.text ? reading.text : "");
    return;
  }
  const char* placeholder = s_String(element, "placeholder");
  snprintf(buffer, OLEDVIEW_VALUE_SIZE, "%s", placeholder && *placeholder ? placeholder : "--");
}

static int s_TextBox(json_t* element, const char* text, OledBox* box, const OledResolvers* resolvers) {
  const uint8_t* font = s_Font(resolvers, s_String(element, "font"));
  int w = OledView_TextWidth(text, font);
  int x = s_Int(element, "x", 0);
  int align = OledView_AlignOf(element);
  if (align == 2) x -= w / 2;
  if (align == 1) x -= w;
  *box = {x, s_Int(element, "y", 0), w, s_FontHeight(font)};
  return 1;
}

int OledView_ElementExtent(json_t* element, OledBox* box, const OledResolvers* resolvers) {
  const char* type = s_Type(element);
  if (!type) return 0;
  int x = s_Int(element, "x", 0), y = s_Int(element, "y", 0);
  if (!strcmp(type, "Button") || !strcmp(type, "Rectangle")) {
    *box = {x, y, s_Int(element, "width", 0), s_Int(element, "height", 0)};
  } else if (!strcmp(type, "Circle") || !strcmp(type, "Led")) {
    int r = s_Int(element, "radius", !strcmp(type, "Led") ? 4 : 0);
    *box = {x - r, y - r, 2 * r, 2 * r};
  } else if (!strcmp(type, "Icon")) {
    json_t* icon = json_object_get(element, "icon");
    *box = {x, y, s_Int(icon, "w", 0), s_Int(icon, "h", 0)};
  } else if (!strcmp(type, "Line")) {
    int x2 = s_Int(element, "x2", x), y2 = s_Int(element, "y2", y);
    *box = {x < x2 ? x : x2, y < y2 ? y : y2, abs(x2 - x) + 1, abs(y2 - y) + 1};
  } else if (!strcmp(type, "Text")) {
    return s_TextBox(element, s_String(element, "text"), box, resolvers);
  } else if (!strcmp(type, "Value")) {
    char text[OLEDVIEW_VALUE_SIZE];
    OledView_FormatValue(element, resolvers, text);
    return s_TextBox(element, text, box, resolvers);
  } else {
    return 0;
  }
  return 1;
}

int OledView_ContentHeight(json_t* page, const OledResolvers* resolvers) {
  int height = s_Int(json_object_get(page, "canvas"), "height", 64);
  json_t* elements = json_object_get(page, "elements");
  size_t i;
  json_t* e;
  json_array_foreach(elements, i, e) {
    OledBox box;
    if (OledView_ElementExtent(e, &box, resolvers) && box.y + box.h > height) height = box.y + box.h;
  }
  return height;
}

static json_t* s_Focusable(json_t* page, int n) {
  if (n < 0) return nullptr;
  size_t i;
  json_t* e;
  json_array_foreach(json_object_get(page, "elements"), i, e) {
    if (OledView_IsFocusable(e) && n-- == 0) return e;
  }
  return nullptr;
}

int OledView_FocusableCount(json_t* page) {
  int count = 0;
  size_t i;
  json_t* e;
  json_array_foreach(json_object_get(page, "elements"), i, e) count += OledView_IsFocusable(e);
  return count;
}

int OledView_ElementBounds(json_t* page, int n, OledBox* box, const OledResolvers* resolvers) {
  json_t* e = s_Focusable(page, n);
  return e ? OledView_ElementExtent(e, box, resolvers) : 0;
}

const char* OledView_FocusedLink(json_t* page, int n) {
  const char* link = s_String(s_Focusable(page, n), "link");
  return link && *link ? link : nullptr;
}

static int s_LedOn(json_t* element, const OledResolvers* resolvers) {
  const char* point = s_String(element, "point");
  OledReading reading = {};
  if (!point || !*point || !resolvers || !resolvers->point || !resolvers->point(point, &reading, resolvers->user))
    return 0;
  return (reading.kind == 1 && reading.number != 0) || (reading.kind == 2 && reading.boolean);
}

static void s_DrawElement(Display* d, json_t* e, int scroll, const OledResolvers* resolvers) {
  const char* type = s_Type(e);
  if (!type) return;
  int colour = s_Colour(e);
  int x = s_Int(e, "x", 0), y = s_Int(e, "y", 0) - scroll;
  const uint8_t* font = s_Font(resolvers, s_String(e, "font"));
  if (!strcmp(type, "Button")) {
    int w = s_Int(e, "width", 0), h = s_Int(e, "height", 0);
    Display_DrawRect(d, x, y, w, h, colour);
    const char* text = s_String(e, "text");
    if (text) Display_DrawString(d, x + w / 2, y + h / 2, text, font, 3, colour);
  } else if (!strcmp(type, "Circle")) {
    int r = s_Int(e, "radius", 0);
    if (s_True(e, "fill")) Display_FillCircle(d, x, y, r, colour);
    else Display_DrawCircle(d, x, y, r, colour);
  } else if (!strcmp(type, "Icon")) {
    OledView_DrawInlineIcon(d, json_object_get(e, "icon"), x, y, colour);
  } else if (!strcmp(type, "Led")) {
    int r = s_Int(e, "radius", 4);
    if (r < 1) r = 1;
    if (s_LedOn(e, resolvers)) Display_FillCircle(d, x, y, r, colour);
    else Display_DrawCircle(d, x, y, r, colour);
  } else if (!strcmp(type, "Line")) {
    int x2 = s_Int(e, "x2", x), y2 = s_Int(e, "y2", y + scroll) - scroll;
    if (y2 == y) Display_DrawHorizontalLine(d, x < x2 ? x : x2, y, abs(x2 - x) + 1, colour);
    else if (x2 == x) Display_DrawVerticalLine(d, x, y < y2 ? y : y2, abs(y2 - y) + 1, colour);
    else Display_DrawLine(d, x, y, x2, y2, colour);
  } else if (!strcmp(type, "Rectangle")) {
    int w = s_Int(e, "width", 0), h = s_Int(e, "height", 0);
    if (s_True(e, "fill")) Display_FillRect(d, x, y, w, h, colour);
    else Display_DrawRect(d, x, y, w, h, colour);
  } else if (!strcmp(type, "Text")) {
    const char* text = s_String(e, "text");
    if (text) Display_DrawString(d, x, y, text, font, OledView_AlignOf(e), colour);
  } else if (!strcmp(type, "Value")) {
    char text[OLEDVIEW_VALUE_SIZE];
    OledView_FormatValue(e, resolvers, text);
    Display_DrawString(d, x, y, text, font, OledView_AlignOf(e), colour);
  }
}

void OledView_RenderPage(Display* display, json_t* page, int scroll, int focus, const OledResolvers* resolvers) {
  Display_Clear(display);
  if (scroll < -32768) scroll = -32768;
  if (scroll > 32767) scroll = 32767;
  size_t i;
  json_t* e;
  json_array_foreach(json_object_get(page, "elements"), i, e) s_DrawElement(display, e, scroll, resolvers);
  OledBox box;
  if (focus >= 0 && OledView_ElementBounds(page, focus, &box, resolvers))
    Display_DrawRect(display, box.x - 1, box.y - scroll - 1, box.w + 2, box.h + 2, 2);
  int content = OledView_ContentHeight(page, resolvers);
  if (content > 64) {
    for (int y = 0; y <= 62; y += 2) Display_SetPixel(display, 127, y, 0);
    int thumb = 4096 / content;
    if (thumb < 4) thumb = 4;
    int at = scroll * 64 / content;
    if (at < 0) at = 0;
    if (at + thumb > 64) at = 64 - thumb;
    Display_FillRect(display, 126, at, 2, thumb, 0);
  }
}

int OledView_HomeCellWidth(json_t* page, const OledResolvers* resolvers) {
  int w = s_Int(json_object_get(page, "icon"), "w", 0);
  int text = OledView_TextWidth(s_String(page, "name"), s_Font(resolvers, nullptr));
  if (text > w) w = text;
  return w > 0 ? w : 8;
}

void OledView_RenderHomepage(Display* display, json_t* const* pages, size_t count, int selected, int,
                             const OledResolvers* resolvers) {
  Display_Clear(display);
  const uint8_t* font = s_Font(resolvers, nullptr);
  if (count == 0) {
    Display_DrawString(display, 64, 28, "No pages", font, 2, 0);
    return;
  }
  int total = 0, selectedStart = 0, selectedWidth = 0;
  for (size_t i = 0; i < count; i++) {
    int w = OledView_HomeCellWidth(pages[i], resolvers);
    if ((int)i == selected) {
      selectedStart = total;
      selectedWidth = w;
    }
    total += w + (i + 1 < count ? 6 : 0);
  }
  int x;
  if (total <= 122) {
    x = (128 - total) / 2;
  } else {
    int s = 64 - selectedStart - selectedWidth / 2;
    if (s > 3) s = 3;
    x = s > 125 - total ? s : 125 - total;
  }
  int f = s_FontHeight(font);
  for (size_t i = 0; i < count; i++) {
    int w = OledView_HomeCellWidth(pages[i], resolvers);
    json_t* icon = json_object_get(pages[i], "icon");
    int h = icon ? s_Int(icon, "h", 0) : 0, g = icon ? 2 : 0;
    int cell = h + f + g;
    int y = (64 - cell) / 2;
    if (y < 0) y = 0;
    if (icon) OledView_DrawInlineIcon(display, icon, x + (w - s_Int(icon, "w", 0)) / 2, y, 0);
    const char* name = s_String(pages[i], "name");
    if (name) Display_DrawString(display, x + w / 2, y + h + g, name, font, 2, 0);
    if ((int)i == selected) Display_DrawRect(display, x - 1, y - 1, w + 2, cell + 2, 2);
    x += w + 6;
  }
}

static int s_Ring(int t) {
  while (t > 12800) t -= 25600;
  while (t < -12799) t += 25600;
  return t;
}

void OledView_RenderPinEntry(Display* display, const int* values, int entered, int slots, int dialPosition,
                             const OledResolvers* resolvers) {
  Display_Clear(display);
  const uint8_t* font = s_Font(resolvers, nullptr);
  int f = s_FontHeight(font);
  char text[8];
  int first = (132 - 28 * slots) / 2;
  if (first < 0) first = 0;
  for (int i = 0; i < slots; i++) {
    int x = first + 28 * i;
    if (i == entered) Display_DrawRect(display, x, 0, 24, 13, 0);
    else Display_DrawHorizontalLine(display, x, 12, 24, 0);
    if (i < entered) {
      snprintf(text, sizeof(text), "%02d", ((values[i] % 100) + 100) % 100);
      Display_DrawString(display, x + 12, (13 - f) / 2 - 1, text, font, 2, 0);
    }
  }
  Display_DrawHorizontalLine(display, 62, 15, 5, 0);
  Display_DrawHorizontalLine(display, 63, 16, 3, 0);
  Display_SetPixel(display, 64, 17, 0);
  int p = ((dialPosition % 25600) + 25600) % 25600;
  int g = ((p + 128) / 256) % 100;
  int chained = 0, px = 0, py = 0;
  for (int i = -6; i <= 6; i++) {
    int t = s_Ring((2 * g + i) * 128 - p);
    int offset = 26 * t / 256;
    int col = 64 - offset, row = 32 + f + t * t / 16384;
    if (offset < -63 || offset > 63 || row >= 64) {
      chained = 0;
      continue;
    }
    Display_DrawVerticalLine(display, col, row, (i & 1) ? 3 : 6, 0);
    if (chained) Display_DrawLine(display, px, py, col, row, 0);
    chained = 1;
    px = col;
    py = row;
  }
  for (int i = -3; i <= 3; i++) {
    int r = ((g + i) % 100 + 100) % 100;
    int t = s_Ring(256 * r - p);
    int offset = 26 * t / 256;
    int row = 30 + t * t / 16384;
    if (offset < -74 || offset > 74 || row > 64) continue;
    snprintf(text, sizeof(text), "%02d", r);
    Display_DrawString(display, 64 - offset, row, text, font, 2, 0);
  }
  int w = OledView_TextWidth("00", font);
  Display_DrawRect(display, 62 - w / 2, 28, w + 4, f + 4, 0);
}
