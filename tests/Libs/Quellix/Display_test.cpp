// The frame buffer: colours, clipping, folding, text placement, the tile flush,
// font checks and glyphs against python3-pil's rendering of the source fonts.
#include "Quellix/Oled/Display.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Quellix/Oled/DisplayFonts.h"
#include "WAllocator.h"

namespace {

struct Flushes {
  int result = 0;
  int calls = 0;
  int lastTiles = 0;
};

int Flush(const uint8_t*, const uint8_t* dirty, void* user) {
  Flushes* f = (Flushes*)user;
  f->calls++;
  f->lastTiles = 0;
  for (int i = 0; i < DISPLAY_TILES; i++) f->lastTiles += dirty[i];
  return f->result;
}

bool Pixel(const Display* d, int x, int y) { return d->buffer[x + d->width * (y / 8)] & (1 << (y % 8)); }

struct DisplayTest : ::testing::Test {
  Flushes flushes;
  Display* d = nullptr;
  void SetUp() override { ASSERT_EQ(0, Display_Initialize(128, 64, Flush, &flushes, &d)); }
  void TearDown() override { Display_Dispose(d); }
  int Lit() {
    int n = 0;
    for (int i = 0; i < DISPLAY_BUFFER_SIZE; i++) n += __builtin_popcount(d->buffer[i]);
    return n;
  }
};

TEST_F(DisplayTest, ColoursSetClearInvertAndIgnoreOthers) {
  Display_SetPixel(d, 3, 9, 0);
  EXPECT_TRUE(Pixel(d, 3, 9));
  EXPECT_EQ(0x02, d->buffer[3 + 128]);
  Display_SetPixel(d, 3, 9, 3);
  EXPECT_TRUE(Pixel(d, 3, 9));
  Display_SetPixel(d, 3, 9, 1);
  EXPECT_FALSE(Pixel(d, 3, 9));
  Display_SetPixel(d, 3, 9, 2);
  EXPECT_TRUE(Pixel(d, 3, 9));
  Display_SetPixel(d, 3, 9, 2);
  EXPECT_FALSE(Pixel(d, 3, 9));
  Display_SetPixel(d, -1, 0, 0);
  Display_SetPixel(d, 128, 0, 0);
  Display_SetPixel(d, 0, 64, 0);
  EXPECT_EQ(0, Lit());
}

TEST_F(DisplayTest, LinesClipToTheDisplay) {
  Display_DrawHorizontalLine(d, -5, 0, 10, 0);
  for (int x = 0; x < 128; x++) EXPECT_EQ(x <= 4, Pixel(d, x, 0)) << x;
  Display_Clear(d);
  Display_DrawVerticalLine(d, 127, 60, 10, 0);
  EXPECT_EQ(4, Lit());
  Display_DrawHorizontalLine(d, -10, 5, 10, 0);
  Display_DrawVerticalLine(d, 5, -3, 3, 0);
  EXPECT_EQ(4, Lit());
  Display_Clear(d);
  Display_DrawLine(d, 0, 0, 3, 10, 0);  // steep: one pixel per row, end points included
  EXPECT_EQ(11, Lit());
  EXPECT_TRUE(Pixel(d, 0, 0));
  EXPECT_TRUE(Pixel(d, 3, 10));
  Display_Clear(d);
  Display_DrawRect(d, 10, 10, 5, 4, 0);
  EXPECT_EQ(14, Lit());
  Display_FillRect(d, 10, 10, 5, 4, 2);
  EXPECT_EQ(6, Lit());  // the inside remains
}

TEST_F(DisplayTest, CirclesAndProgressBarStayInsideTheirBox) {
  Display_DrawCircle(d, 20, 20, 5, 0);
  EXPECT_TRUE(Pixel(d, 25, 20));
  EXPECT_TRUE(Pixel(d, 20, 15));
  EXPECT_FALSE(Pixel(d, 20, 20));
  Display_Clear(d);
  Display_FillCircle(d, 20, 20, 5, 0);
  EXPECT_TRUE(Pixel(d, 20, 20));
  EXPECT_FALSE(Pixel(d, 26, 20));
  Display_Clear(d);
  Display_DrawCircleQuads(d, 20, 20, 5, 1, 0);  // upper right only
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 128; x++)
      if (Pixel(d, x, y)) { EXPECT_TRUE(x >= 20 && y <= 20) << x << "," << y; }
  Display_Clear(d);
  Display_DrawProgressBar(d, 0, 0, 100, 10, 50, 0);
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 128; x++)
      if (Pixel(d, x, y)) { EXPECT_TRUE(x <= 100 && y <= 10) << x << "," << y; }
  EXPECT_TRUE(Pixel(d, 40, 5));   // filled half
  EXPECT_FALSE(Pixel(d, 80, 5));  // empty half
}

TEST_F(DisplayTest, XbmBitsAreLeastSignificantFirst) {
  const uint8_t xbm[] = {0x01, 0x00, 0x02, 0x00};  // 9 x 2 pixels, two bytes a row
  Display_DrawXbm(d, 10, 10, 9, 2, xbm, 0);
  EXPECT_TRUE(Pixel(d, 10, 10));
  EXPECT_FALSE(Pixel(d, 17, 10));
  EXPECT_TRUE(Pixel(d, 11, 11));
  EXPECT_EQ(2, Lit());
}

TEST(DisplayFold, Utf8FoldsToLatin1AndEuro) {
  Display* d;
  ASSERT_EQ(0, Display_Initialize(128, 64, nullptr, nullptr, &d));
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"\xC2\xB0" "C", "\xB0" "C"},
      {"\xE2\x82\xAC", "\x80"},
      {"\xE2\x9C\x93", ""},
      {"\xC3\xA4x", "\xE4x"},
      {"plain", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, std::string(Display_UTF8ascii(d, c.in))) << c.in;
  std::string big(2048, 'A');
  EXPECT_EQ(nullptr, Display_UTF8ascii(d, big.c_str()));
  EXPECT_EQ(0, Display_GetStringWidth(d, big.c_str(), Monospaced_plain_8));
  Display_DrawString(d, 0, 0, big.c_str(), Monospaced_plain_8, 0, 0);
  for (int i = 0; i < DISPLAY_BUFFER_SIZE; i++) ASSERT_EQ(0, d->buffer[i]);
  big.resize(2047);
  EXPECT_EQ(2047 * 5 > 0xFFFF ? 0xFFFF : 2047 * 5, Display_GetStringWidth(d, big.c_str(), Monospaced_plain_8));
  Display_Dispose(d);
}

TEST_F(DisplayTest, MultilineTextCentresVertically) {
  EXPECT_EQ(10, Display_GetStringWidth(d, "A\nBC", Monospaced_plain_8));
  EXPECT_EQ(5, Display_GetStringWidth(d, "\x01" "A", Monospaced_plain_8));  // below the first code: nothing
  // Alignment 3 at y 30 with height 10: the first line's top row is 20, the second's 30.
  Display_DrawString(d, 64, 30, "A\nBC", Monospaced_plain_8, 3, 0);
  Display* want;
  ASSERT_EQ(0, Display_Initialize(128, 64, nullptr, nullptr, &want));
  Display_DrawString(want, 64 - 2, 20, "A", Monospaced_plain_8, 0, 0);
  Display_DrawString(want, 64 - 5, 30, "BC", Monospaced_plain_8, 0, 0);
  EXPECT_GT(Lit(), 0);
  EXPECT_EQ(0, memcmp(want->buffer, d->buffer, DISPLAY_BUFFER_SIZE));
  Display_Dispose(want);
}

TEST_F(DisplayTest, TextOffTheScreenIsClipped) {
  Display_DrawString(d, -3, -4, "W", ArialMT_Plain_16, 0, 0);
  Display_DrawString(d, 125, 60, "W", ArialMT_Plain_16, 0, 0);
  Display_DrawString(d, 0, 70, "W", ArialMT_Plain_16, 0, 0);
  Display_DrawString(d, 200, 0, "W", ArialMT_Plain_16, 0, 0);
  EXPECT_GT(Lit(), 0);
  Display_DrawString(d, 0, 0, "\xFF\x7F", ArialMT_Plain_16, 0, 9);  // colour 9 draws nothing
}

TEST_F(DisplayTest, FlushSendsWholeFramesAfterInvalidationAndEveryHundredth) {
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(0, Display_Update(d, 0));
    EXPECT_EQ(64, flushes.lastTiles);
  }
  EXPECT_EQ(1, Display_Update(d, 0));  // nothing changed
  EXPECT_EQ(4, flushes.calls);
  Display_SetPixel(d, 17, 9, 0);
  EXPECT_EQ(0, Display_Update(d, 0));
  EXPECT_EQ(1, flushes.lastTiles);
  flushes.result = 5;  // refused: the previous frame stays
  Display_SetPixel(d, 0, 0, 0);
  EXPECT_EQ(5, Display_Update(d, 0));
  flushes.result = 0;
  EXPECT_EQ(0, Display_Update(d, 0));
  EXPECT_EQ(1, flushes.lastTiles);
  while (d->framesSent < 100) {
    Display_SetPixel(d, 0, 0, 2);
    ASSERT_EQ(0, Display_Update(d, 0));
    ASSERT_EQ(1, flushes.lastTiles);
  }
  Display_SetPixel(d, 0, 0, 2);
  EXPECT_EQ(0, Display_Update(d, 0));
  EXPECT_EQ(64, flushes.lastTiles);
  EXPECT_EQ(0, Display_Update(d, 1));  // forced: whole even unchanged
  EXPECT_EQ(64, flushes.lastTiles);
  Display_Invalidate(d);
  EXPECT_EQ(0, Display_Update(d, 0));
  EXPECT_EQ(64, flushes.lastTiles);
}

TEST(DisplayFonts, BuiltInFontsMatchTheirTable) {
  EXPECT_EQ(0, Display_FontCheck(Monospaced_plain_8, sizeof(Monospaced_plain_8)));
  EXPECT_EQ(0, Display_FontCheck(ArialMT_Plain_16, sizeof(ArialMT_Plain_16)));
  const uint8_t m[] = {5, 10, 32, 224}, a[] = {16, 19, 32, 224};
  EXPECT_EQ(0, memcmp(m, Monospaced_plain_8, 4));
  EXPECT_EQ(0, memcmp(a, ArialMT_Plain_16, 4));
  for (int c = 32; c < 256; c++) {
    const uint8_t* e = Monospaced_plain_8 + 4 + 4 * (c - 32);
    EXPECT_EQ(c == 32 || c == 160, e[0] == 0xFF && e[1] == 0xFF) << c;
    e = ArialMT_Plain_16 + 4 + 4 * (c - 32);
    EXPECT_EQ(c == 32 || (c >= 127 && c <= 160), e[0] == 0xFF && e[1] == 0xFF) << c;
    EXPECT_LE(e[3], 16);
  }
}

TEST(DisplayFonts, CheckRefusesGlyphsPastTheBytes) {
  std::vector<uint8_t> f = {5, 8, 65, 1, 0, 0, 0, 2, 0xAA, 0xBB};  // size 0: 1 x 2 bytes
  EXPECT_EQ(0, Display_FontCheck(f.data(), f.size()));
  EXPECT_EQ(-1, Display_FontCheck(f.data(), f.size() - 1));
  f[7] = 3;
  EXPECT_EQ(-1, Display_FontCheck(f.data(), f.size()));
  EXPECT_EQ(-1, Display_FontCheck(f.data(), 3));
  const uint8_t table[] = {5, 8, 65, 2, 0xFF, 0xFF, 0, 3};  // table longer than the bytes
  EXPECT_EQ(-1, Display_FontCheck(table, sizeof(table)));
}

size_t g_Allocations;
void* CountAlloc(size_t n) {
  g_Allocations++;
  return malloc(n);
}

TEST_F(DisplayTest, PrimitivesDoNotAllocate) {
  WAllocatorHooks hooks{};
  hooks.alloc = CountAlloc;
  hooks.realloc = realloc;
  hooks.free = free;
  WAllocator_SetHooks(&hooks);
  g_Allocations = 0;
  Display_DrawString(d, 0, 0, "Hello \xE2\x82\xAC", ArialMT_Plain_16, 0, 0);
  Display_DrawStringMaxWidth(d, 0, 20, 40, "one two-three four", Monospaced_plain_8, 0, 0);
  Display_DrawProgressBar(d, 0, 40, 100, 10, 30, 0);
  Display_DrawCircle(d, 64, 32, 20, 2);
  Display_Update(d, 0);
  WAllocator_SetHooks(nullptr);
  EXPECT_EQ(0u, g_Allocations);
}

// Our drawing of the fixed font against python3-pil's rendering of xfonts-base's 5x8.
TEST_F(DisplayTest, MonospacedGlyphsMatchTheSourceFont) {
  const char* text = "Ag9{|}\xC3\xA9\xC3\xBF";
  Display_DrawString(d, 3, 5, text, Monospaced_plain_8, 0, 0);
  std::string path = ::testing::TempDir() + "display_glyphs.pbm";
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_TRUE(f);
  fprintf(f, "P1\n128 64\n");
  for (int y = 0; y < 64; y++) {
    for (int x = 0; x < 128; x++) fputc(Pixel(d, x, y) ? '1' : '0', f);
    fputc('\n', f);
  }
  fclose(f);
  std::string cmd = std::string("/usr/bin/python3 ") + OVEX_TEST_SOURCE_DIR + "/glyph_oracle.py " + path;
  EXPECT_EQ(0, system(cmd.c_str()));
}

}  // namespace
