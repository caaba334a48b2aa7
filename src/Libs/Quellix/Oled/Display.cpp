// The frame buffer, its primitives, text and the tile flush (see Display.h).
#include "Display.h"

#include <cstring>
#include <cstdlib>

#include "WAllocator.h"

static uint8_t s_LastFolded;  // the folding state runs on from one text to the next

static int s_FloorDiv8(int v) { return v >= 0 ? v / 8 : -((-v + 7) / 8); }

static void s_Apply(uint8_t* byte, uint8_t bits, int colour) {
  switch (colour) {
    case 0: *byte |= bits; break;
    case 1: *byte &= (uint8_t)~bits; break;
    case 2: *byte ^= bits; break;
    default: break;
  }
}

int Display_Initialize(uint16_t width, uint16_t height, DisplayFlushCallback flush, void* user, Display** display) {
  if (!display || (uint32_t)width * height / 8 > DISPLAY_BUFFER_SIZE) return -1;
  Display* d = (Display*)WAllocator_Calloc(sizeof(Display));
  if (!d) return -1;
  d->width = width;
  d->height = height;
  d->flush = flush;
  d->user = user;
  *display = d;
  return 0;
}

void Display_Dispose(Display* display) { WAllocator_Free(display); }

void Display_Clear(Display* display) { memset(display->buffer, 0, sizeof(display->buffer)); }

void Display_SetPixel(Display* display, int x, int y, int colour) {
  if (x < 0 || y < 0 || x >= display->width || y >= display->height) return;
  s_Apply(&display->buffer[x + display->width * (y / 8)], (uint8_t)(1u << (y & 7)), colour);
}

void Display_DrawHorizontalLine(Display* display, int x, int y, int length, int colour) {
  if (y < 0 || y >= display->height) return;
  if (x < 0) {
    length += x;
    x = 0;
  }
  if (x + length > display->width) length = display->width - x;
  if (length <= 0) return;
  uint8_t* p = &display->buffer[x + display->width * (y / 8)];
  uint8_t bit = (uint8_t)(1u << (y & 7));
  for (int i = 0; i < length; i++) s_Apply(p + i, bit, colour);
}

void Display_DrawVerticalLine(Display* display, int x, int y, int length, int colour) {
  if (x < 0 || x >= display->width) return;
  if (y < 0) {
    length += y;
    y = 0;
  }
  if (y + length > display->height) length = display->height - y;
  if (length <= 0) return;
  for (int i = 0; i < length; i++) Display_SetPixel(display, x, y + i, colour);
}

void Display_DrawLine(Display* display, int x0, int y0, int x1, int y1, int colour) {
  bool steep = abs(y1 - y0) > abs(x1 - x0);
  if (steep) {
    int t = x0; x0 = y0; y0 = t;
    t = x1; x1 = y1; y1 = t;
  }
  if (x0 > x1) {
    int t = x0; x0 = x1; x1 = t;
    t = y0; y0 = y1; y1 = t;
  }
  int dx = x1 - x0, dy = abs(y1 - y0);
  int err = dx / 2;
  int ystep = y0 < y1 ? 1 : -1;
  for (; x0 <= x1; x0++) {
    if (steep) Display_SetPixel(display, y0, x0, colour);
    else Display_SetPixel(display, x0, y0, colour);
    err -= dy;
    if (err < 0) {
      y0 += ystep;
      err += dx;
    }
  }
}

void Display_DrawRect(Display* display, int x, int y, int w, int h, int colour) {
  Display_DrawHorizontalLine(display, x, y, w, colour);
  Display_DrawVerticalLine(display, x, y, h, colour);
  Display_DrawVerticalLine(display, x + w - 1, y, h, colour);
  Display_DrawHorizontalLine(display, x, y + h - 1, w, colour);
}

void Display_FillRect(Display* display, int x, int y, int w, int h, int colour) {
  for (int i = x; i < x + w; i++) Display_DrawVerticalLine(display, i, y, h, colour);
}

// One step of the shared circle recurrence.
static void s_CircleStep(int* x, int* y, int* d) {
  (*x)++;
  if (*d < 0) {
    *d += 2 * *x + 3;
  } else {
    (*y)--;
    *d += 2 * (*x - *y) + 5;
  }
}

void Display_DrawCircle(Display* display, int x0, int y0, int r, int colour) {
  int x = 0, y = r, d = 1 - r;
  do {
    s_CircleStep(&x, &y, &d);
    Display_SetPixel(display, x0 + x, y0 + y, colour);
    Display_SetPixel(display, x0 - x, y0 + y, colour);
    Display_SetPixel(display, x0 + x, y0 - y, colour);
    Display_SetPixel(display, x0 - x, y0 - y, colour);
    Display_SetPixel(display, x0 + y, y0 + x, colour);
    Display_SetPixel(display, x0 - y, y0 + x, colour);
    Display_SetPixel(display, x0 + y, y0 - x, colour);
    Display_SetPixel(display, x0 - y, y0 - x, colour);
  } while (x < y);
  Display_SetPixel(display, x0 + r, y0, colour);
  Display_SetPixel(display, x0, y0 + r, colour);
  Display_SetPixel(display, x0 - r, y0, colour);
  Display_SetPixel(display, x0, y0 - r, colour);
}

void Display_FillCircle(Display* display, int x0, int y0, int r, int colour) {
  int x = 0, y = r, d = 1 - r;
  do {
    s_CircleStep(&x, &y, &d);
    Display_DrawHorizontalLine(display, x0 - x, y0 - y, 2 * x, colour);
    Display_DrawHorizontalLine(display, x0 - x, y0 + y, 2 * x, colour);
    Display_DrawHorizontalLine(display, x0 - y, y0 - x, 2 * y, colour);
    Display_DrawHorizontalLine(display, x0 - y, y0 + x, 2 * y, colour);
  } while (x < y);
  Display_DrawHorizontalLine(display, x0 - r, y0, 2 * r, colour);
}

void Display_DrawCircleQuads(Display* display, int x0, int y0, int r, int quadrants, int colour) {
  int x = 0, y = r, d = 1 - r;
  while (x < y) {
    s_CircleStep(&x, &y, &d);
    if (quadrants & 1) {
      Display_SetPixel(display, x0 + x, y0 - y, colour);
      Display_SetPixel(display, x0 + y, y0 - x, colour);
    }
    if (quadrants & 2) {
      Display_SetPixel(display, x0 - y, y0 - x, colour);
      Display_SetPixel(display, x0 - x, y0 - y, colour);
    }
    if (quadrants & 4) {
      Display_SetPixel(display, x0 - y, y0 + x, colour);
      Display_SetPixel(display, x0 - x, y0 + y, colour);
    }
    if (quadrants & 8) {
      Display_SetPixel(display, x0 + x, y0 + y, colour);
      Display_SetPixel(display, x0 + y, y0 + x, colour);
    }
  }
  if ((quadrants & 9) == 9) Display_SetPixel(display, x0 + r, y0, colour);
  if ((quadrants & 12) == 12) Display_SetPixel(display, x0, y0 + r, colour);
  if ((quadrants & 6) == 6) Display_SetPixel(display, x0 - r, y0, colour);
  if ((quadrants & 3) == 3) Display_SetPixel(display, x0, y0 - r, colour);
}

void Display_DrawProgressBar(Display* display, int x, int y, int w, int h, int percent, int colour) {
  int r = h / 2;
  Display_DrawCircleQuads(display, x + r, y + r, r, 2 | 4, colour);
  int inner = w - 2 * r + 1;
  Display_DrawHorizontalLine(display, x + r, y, inner, colour);
  Display_DrawHorizontalLine(display, x + r, y + h, inner, colour);
  Display_DrawCircleQuads(display, x + w - r, y + r, r, 1 | 8, colour);
  Display_FillCircle(display, x + r, y + r, r - 2, colour);
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  int fill = percent * inner / 100;
  Display_FillRect(display, x + r + 1, y + 2, fill, h - 3, colour);
  Display_FillCircle(display, x + r + fill, y + r, r - 2, colour);
}

void Display_DrawXbm(Display* display, int x, int y, int w, int h, const uint8_t* data, int colour) {
  if (!data || w <= 0 || h <= 0) return;
  int stride = (w + 7) / 8;
  for (int j = 0; j < h; j++)
    for (int i = 0; i < w; i++)
      if (data[j * stride + i / 8] & (1u << (i & 7))) Display_SetPixel(display, x + i, y + j, colour);
}

uint8_t Display_FontTableLookupFunction(uint8_t byte) {
  if (byte < 0x80) {
    s_LastFolded = 0;
    return byte;
  }
  uint8_t previous = s_LastFolded;
  s_LastFolded = byte;
  switch (previous) {
    case 0xC2: return byte;
    case 0xC3: return (uint8_t)(byte | 0xC0);
    case 0x82: return byte == 0xAC ? 0x80 : 0;
    default: return 0;
  }
}

char* Display_UTF8ascii(Display* display, const char* text) {
  if (!text) return NULL;
  size_t length = strnlen(text, DISPLAY_TEXT_SIZE);
  if (length >= DISPLAY_TEXT_SIZE) return NULL;
  size_t k = 0;
  for (size_t i = 0; i < length; i++) {
    uint8_t c = Display_FontTableLookupFunction((uint8_t)text[i]);
    if (c) display->text[k++] = (char)c;
  }
  display->text[k] = 0;
  return display->text;
}

static int s_Advance(const uint8_t* font, uint8_t code) {
  if (code < font[2] || code - font[2] >= font[3]) return 0;
  return font[4 + 4 * (code - font[2]) + 3];
}

uint16_t Display_GetStringWidth_Internal(const char* text, size_t length, const uint8_t* font) {
  if (!text || !font) return 0;
  uint32_t widest = 0, line = 0;
  for (size_t i = 0; i < length; i++) {
    if (text[i] == '\n') {
      if (line > widest) widest = line;
      line = 0;
      continue;
    }
    line += s_Advance(font, (uint8_t)text[i]);
  }
  if (line > widest) widest = line;
  return widest > 0xFFFF ? 0xFFFF : (uint16_t)widest;
}

uint16_t Display_GetStringWidth(Display* display, const char* text, const uint8_t* font) {
  char* folded = Display_UTF8ascii(display, text);
  if (!folded || !font) return 0;
  return Display_GetStringWidth_Internal(folded, strlen(folded), font);
}

// Draws one glyph's column-major bytes with its top-left corner at (x, y).
static void s_DrawGlyph(Display* display, int x, int y, const uint8_t* data, int size, int raster, int colour) {
  int page = s_FloorDiv8(y);
  int shift = y - page * 8;
  int pages = display->height / 8;
  for (int i = 0; i < size; i++) {
    int column = x + i / raster;
    if (column < 0 || column >= display->width) continue;
    int p = page + i % raster;
    uint16_t bits = (uint16_t)(data[i] << shift);
    if (p >= 0 && p < pages) s_Apply(&display->buffer[column + p * display->width], (uint8_t)bits, colour);
    if (shift && p + 1 >= 0 && p + 1 < pages)
      s_Apply(&display->buffer[column + (p + 1) * display->width], (uint8_t)(bits >> 8), colour);
  }
}

static void s_DrawLine(Display* display, int x, int y, const char* text, size_t length, int width, const uint8_t* font,
                       int alignment, int colour) {
  int height = font[1];
  int first = font[2], count = font[3];
  int raster = (height - 1) / 8 + 1;
  switch (alignment) {
    case 1: x -= width; break;
    case 2: x -= width / 2; break;
    case 3: x -= width / 2; y -= height / 2; break;
    default: break;
  }
  if (x + width < 0 || x > display->width || y + height < 0) return;
  const uint8_t* data = font + 4 + 4 * count;
  uint8_t pen = 0;  // an 8-bit quantity, as the format's advance
  for (size_t i = 0; i < length; i++) {
    uint8_t code = (uint8_t)text[i];
    if (code < first || code - first >= count) continue;
    const uint8_t* entry = font + 4 + 4 * (code - first);
    int advance = entry[3];
    if (!(entry[0] == 0xFF && entry[1] == 0xFF)) {
      int size = entry[2] ? entry[2] : raster * advance;
      int at = x + pen;
      if (at + advance >= 0 && at <= display->width && y <= display->height)
        s_DrawGlyph(display, at, y, data + ((entry[0] << 8) | entry[1]), size, raster, colour);
    }
    pen = (uint8_t)(pen + advance);
  }
}

void Display_DrawString(Display* display, int x, int y, const char* text, const uint8_t* font, int alignment,
                        int colour) {
  if (!font || colour < 0 || colour > 2) return;
  char* folded = Display_UTF8ascii(display, text);
  if (!folded) return;
  int height = font[1];
  if (alignment == 3) {
    int lines = 0;
    for (const char* p = folded; *p; p++) lines += *p == '\n';
    y -= height * lines / 2;
  }
  const char* line = folded;
  for (;;) {
    const char* end = strchr(line, '\n');
    size_t length = end ? (size_t)(end - line) : strlen(line);
    s_DrawLine(display, x, y, line, length, Display_GetStringWidth_Internal(line, length, font), font, alignment, colour);
    if (!end) break;
    line = end + 1;
    y += height;
  }
}

void Display_DrawStringMaxWidth(Display* display, int x, int y, int maxWidth, const char* text, const uint8_t* font,
                                int alignment, int colour) {
  if (!font || colour < 0 || colour > 2) return;
  char* folded = Display_UTF8ascii(display, text);
  if (!folded) return;
  size_t length = strlen(folded);
  int height = font[1];
  size_t drawn = 0, breakAt = 0;
  int width = 0, widthAtBreak = 0, line = 0;
  for (size_t i = 0; i < length; i++) {
    width += s_Advance(font, (uint8_t)folded[i]);
    if (folded[i] == ' ' || folded[i] == '-') {
      breakAt = i;
      widthAtBreak = width;
    }
    if (width >= maxWidth) {
      if (breakAt == 0 || breakAt < drawn) {
        breakAt = i;
        widthAtBreak = width;
      }
      s_DrawLine(display, x, y + line * height, folded + drawn, breakAt - drawn, widthAtBreak, font, alignment, colour);
      drawn = breakAt + 1;
      width -= widthAtBreak;
      breakAt = 0;
      line++;
    }
  }
  if (drawn < length)
    s_DrawLine(display, x, y + line * height, folded + drawn, length - drawn,
               Display_GetStringWidth_Internal(folded + drawn, length - drawn, font), font, alignment, colour);
}

int Display_Update(Display* display, int force) {
  uint8_t dirty[DISPLAY_TILES];
  int columns = display->width / 16, pages = display->height / 8;
  if (force != 1 && display->framesSent > 3 && display->framesSent % 100 != 0) {
    int any = 0;
    memset(dirty, 0, sizeof(dirty));
    for (int p = 0; p < pages; p++)
      for (int c = 0; c < columns && 8 * p + c < DISPLAY_TILES; c++) {
        size_t at = (size_t)p * display->width + (size_t)c * 16;
        dirty[8 * p + c] = memcmp(display->buffer + at, display->previous + at, 16) != 0;
        any |= dirty[8 * p + c];
      }
    if (!any) return 1;
  } else {
    memset(dirty, 1, sizeof(dirty));
  }
  int result = display->flush ? display->flush(display->buffer, dirty, display->user) : -1;
  if (result == 0) {
    display->framesSent++;
    memcpy(display->previous, display->buffer, sizeof(display->buffer));
  }
  return result;
}

void Display_Invalidate(Display* display) { display->framesSent = 0; }

int Display_FontCheck(const uint8_t* font, size_t length) {
  if (!font || length < 4) return -1;
  size_t count = font[3];
  size_t data = 4 + 4 * count;
  if (data > length || font[1] == 0) return -1;
  size_t raster = (font[1] - 1) / 8 + 1;
  for (size_t i = 0; i < count; i++) {
    const uint8_t* e = font + 4 + 4 * i;
    if (e[0] == 0xFF && e[1] == 0xFF) continue;
    size_t size = e[2] ? e[2] : raster * e[3];
    if (data + (((size_t)e[0] << 8) | e[1]) + size > length) return -1;
  }
  return 0;
}
