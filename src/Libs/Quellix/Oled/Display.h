// The front panel's 1-bit frame buffer of up to 1024 bytes with its drawing
// primitives, proportional bitmap fonts, the folding of UTF-8 text into the fonts'
// 8-bit codes and the flush that sends only the 16 x 8 tiles that changed.
//
// Layout: pages of 8 rows; pixel (x, y) is bit (y mod 8) of byte x + width * (y div 8).
// Colours: 0 set, 1 clear, 2 invert; any other value draws nothing.
// Alignment: 0 left, 1 right, 2 centred on x, 3 centred on x and y.
// Font bytes: max width, height, first code, count n, n jump entries (offset high,
// offset low, size, advance; offset 0xFFFF = no glyph), glyph data at 4 + 4n + offset;
// size 0 means raster height * advance bytes. Drawing never reads past a font's
// declared glyphs: a font is trusted to be checked (OledService registers only
// checked bytes; Display_FontCheck). No primitive allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#define DISPLAY_BUFFER_SIZE 1024
#define DISPLAY_TILES 64
#define DISPLAY_TEXT_SIZE 2048

// Returns 0 when sent, non-zero when not.
typedef int (*DisplayFlushCallback)(const uint8_t* frame, const uint8_t* dirty, void* user);

struct Display {
  uint16_t width;
  uint16_t height;
  uint8_t buffer[DISPLAY_BUFFER_SIZE];
  uint8_t previous[DISPLAY_BUFFER_SIZE];  // as last sent successfully
  int32_t framesSent;                      // since the last invalidation
  char text[DISPLAY_TEXT_SIZE];            // folded text being drawn or measured
  DisplayFlushCallback flush;
  void* user;
};

// 0; -1 out of memory or width * height / 8 beyond the buffer.
int Display_Initialize(uint16_t width, uint16_t height, DisplayFlushCallback flush, void* user, Display** display);
void Display_Dispose(Display* display);
void Display_Clear(Display* display);
void Display_SetPixel(Display* display, int x, int y, int colour);
void Display_DrawHorizontalLine(Display* display, int x, int y, int length, int colour);
void Display_DrawVerticalLine(Display* display, int x, int y, int length, int colour);
void Display_DrawLine(Display* display, int x0, int y0, int x1, int y1, int colour);
void Display_DrawRect(Display* display, int x, int y, int w, int h, int colour);
void Display_FillRect(Display* display, int x, int y, int w, int h, int colour);
void Display_DrawCircle(Display* display, int x0, int y0, int r, int colour);
void Display_FillCircle(Display* display, int x0, int y0, int r, int colour);
// quadrants: bit 0 upper right, 1 upper left, 2 lower left, 3 lower right.
void Display_DrawCircleQuads(Display* display, int x0, int y0, int r, int quadrants, int colour);
void Display_DrawProgressBar(Display* display, int x, int y, int w, int h, int percent, int colour);
// XBM: rows of (w + 7) / 8 bytes, top row first, least significant bit leftmost.
void Display_DrawXbm(Display* display, int x, int y, int w, int h, const uint8_t* data, int colour);
void Display_DrawString(Display* display, int x, int y, const char* text, const uint8_t* font, int alignment, int colour);
void Display_DrawStringMaxWidth(Display* display, int x, int y, int maxWidth, const char* text, const uint8_t* font,
                                int alignment, int colour);
uint16_t Display_GetStringWidth(Display* display, const char* text, const uint8_t* font);  // 0 when not foldable
uint16_t Display_GetStringWidth_Internal(const char* text, size_t length, const uint8_t* font);
// Folds text into display->text; NULL for texts of DISPLAY_TEXT_SIZE bytes or more.
char* Display_UTF8ascii(Display* display, const char* text);
// One folding step; returns 0 when the byte is dropped. Keeps the previous byte.
uint8_t Display_FontTableLookupFunction(uint8_t byte);
// 1 nothing changed (nothing sent); else the callback's result (0 sent).
int Display_Update(Display* display, int force);
void Display_Invalidate(Display* display);

// 0 when the font bytes of length `length` are whole: header, table and every
// glyph lie within them; -1 otherwise.
int Display_FontCheck(const uint8_t* font, size_t length);
