// The page renderer in the frame buffer: element drawing, extents, focus box,
// scroll thumb, value texts (against python3's "%.*f"), Base64 icons, the
// carousel and the PIN dial.
#include "Quellix/Oled/OledView.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Quellix/Oled/DisplayFonts.h"

namespace {

const uint8_t* Font(const char* name, void*) {
  return name && !strcmp(name, "big") ? ArialMT_Plain_16 : Monospaced_plain_8;
}
int Point(const char* address, OledReading* r, void*) {
  std::string a = address;
  if (a == "dev.temp") *r = {1, 21.46, 0, nullptr, "\xC2\xB0" "C"};
  else if (a == "dev.neg") *r = {1, -3.25, 0, nullptr, "K"};
  else if (a == "dev.on") *r = {2, 0, 1, nullptr, nullptr};
  else if (a == "dev.text") *r = {3, 0, 0, "hello", nullptr};
  else return 0;
  return 1;
}
const OledResolvers kResolvers = {Font, Point, nullptr};

json_t* Parse(const char* text) {
  json_error_t error;
  json_t* j = json_loads(text, 0, &error);
  EXPECT_TRUE(j) << error.text;
  return j;
}

struct OledViewTest : ::testing::Test {
  Display* d = nullptr;
  void SetUp() override { ASSERT_EQ(0, Display_Initialize(128, 64, nullptr, nullptr, &d)); }
  void TearDown() override { Display_Dispose(d); }
  bool Pixel(int x, int y) { return d->buffer[x + 128 * (y / 8)] & (1 << (y % 8)); }
  int Lit() {
    int n = 0;
    for (int i = 0; i < DISPLAY_BUFFER_SIZE; i++) n += __builtin_popcount(d->buffer[i]);
    return n;
  }
};

TEST_F(OledViewTest, ValueTexts) {
  struct Case {
    const char* element;
    const char* want;
  } cases[] = {
      {R"({"type":"Value","point":"dev.temp","decimals":1,"showSign":true,"showUnit":true})", "+21.5\xC2\xB0" "C"},
      {R"({"type":"Value","point":"dev.temp"})", "21"},
      {R"({"type":"Value","point":"dev.neg","decimals":2,"showSign":true})", "-3.25"},
      {R"({"type":"Value","point":"dev.neg","decimals":-4})", "-3"},
      {R"({"type":"Value","point":"dev.on"})", "true"},
      {R"({"type":"Value","point":"dev.text"})", "hello"},
      {R"({"type":"Value","point":"dev.none"})", "--"},
      {R"({"type":"Value"})", "--"},
      {R"({"type":"Value","point":"dev.none","placeholder":"n/a"})", "n/a"},
      {R"({"type":"Value","point":"dev.none","placeholder":""})", "--"},
  };
  for (const Case& c : cases) {
    json_t* e = Parse(c.element);
    char text[OLEDVIEW_VALUE_SIZE];
    OledView_FormatValue(e, &kResolvers, text);
    EXPECT_STREQ(c.want, text) << c.element;
    json_decref(e);
  }
  // A huge precision is capped at 63 digits and cut to the 64-byte text; python3's "%.*f" agrees.
  json_t* e = Parse(R"({"type":"Value","point":"dev.temp","decimals":1000000000,"showUnit":true})");
  char text[OLEDVIEW_VALUE_SIZE];
  OledView_FormatValue(e, &kResolvers, text);
  FILE* p = popen("/usr/bin/python3 -c \"print(('%.*f' % (63, 21.46))[:63])\"", "r");
  char want[128] = {};
  ASSERT_TRUE(fgets(want, sizeof(want), p));
  pclose(p);
  want[strcspn(want, "\n")] = 0;
  EXPECT_STREQ(want, text);
  json_decref(e);
}

TEST_F(OledViewTest, EmptyPageAndScrollThumb) {
  json_t* page = Parse(R"({"id":"p"})");
  OledView_RenderPage(d, page, 0, -1, &kResolvers);
  EXPECT_EQ(0, Lit());
  json_decref(page);
  page = Parse(R"({"id":"p","canvas":{"height":200}})");
  EXPECT_EQ(200, OledView_ContentHeight(page, &kResolvers));
  OledView_RenderPage(d, page, 0, -1, &kResolvers);
  for (int y = 0; y < 64; y++) EXPECT_EQ(y < 20 || y % 2 == 0, Pixel(127, y)) << y;
  for (int y = 0; y < 64; y++) EXPECT_EQ(y < 20, Pixel(126, y)) << y;
  OledView_RenderPage(d, page, 150, -1, &kResolvers);  // 150 * 64 / 200 = 48, 48 + 20 > 64: 44
  EXPECT_FALSE(Pixel(126, 43));
  EXPECT_TRUE(Pixel(126, 44));
  EXPECT_TRUE(Pixel(126, 63));
  json_decref(page);
}

TEST_F(OledViewTest, LedsFocusAndExtents) {
  json_t* page = Parse(R"({"elements":[
      {"type":"Led","x":10,"y":10,"point":"dev.none"},
      {"type":"Led","x":30,"y":10,"radius":0,"point":"dev.on"},
      {"type":"Button","x":50,"y":70,"width":30,"height":12,"text":"Go","link":"next"},
      {"type":"Text","x":64,"y":90,"text":"abc","align":"center","link":"other"},
      {"type":"","link":"skipped"},
      {"type":"Line","x":0,"y":100,"x2":20,"y2":100}]})");
  OledView_RenderPage(d, page, 0, -1, &kResolvers);
  EXPECT_FALSE(Pixel(10, 10));  // outlined: no such point
  EXPECT_TRUE(Pixel(14, 10));
  EXPECT_TRUE(Pixel(30, 10));  // radius 1, filled
  EXPECT_EQ(2, OledView_FocusableCount(page));
  OledBox box;
  ASSERT_EQ(1, OledView_ElementBounds(page, 1, &box, &kResolvers));
  EXPECT_EQ(64 - 7, box.x);  // 15 wide, centred
  EXPECT_EQ(15, box.w);
  EXPECT_EQ(10, box.h);
  EXPECT_EQ(0, OledView_ElementBounds(page, 2, &box, &kResolvers));
  EXPECT_EQ(0, OledView_ElementBounds(page, -1, &box, &kResolvers));
  EXPECT_STREQ("next", OledView_FocusedLink(page, 0));
  EXPECT_EQ(nullptr, OledView_FocusedLink(page, 5));
  EXPECT_EQ(101, OledView_ContentHeight(page, &kResolvers));
  OledView_RenderPage(d, page, 40, 0, &kResolvers);  // the button at 30 with its focus box at 29
  EXPECT_TRUE(Pixel(50, 30));
  EXPECT_TRUE(Pixel(60, 29));   // an inverting outline: its corners are inverted twice
  EXPECT_TRUE(Pixel(49, 35));
  EXPECT_FALSE(Pixel(49, 29));
  json_decref(page);
}

TEST_F(OledViewTest, XbmIconsDecodeExactly) {
  // 8 x 2: bytes 0x81 0x01 ("gQE="); base64 of the exact count only.
  struct Case {
    const char* xbm;
    int lit;
  } cases[] = {{"gQE=", 3}, {"g Q\\nE\\t", 3}, {"gQ==", 0}, {"gQEB", 0}, {"gQ*E", 0}};
  for (const Case& c : cases) {
    std::string text = std::string(R"({"elements":[{"type":"Icon","x":0,"y":0,"icon":{"w":8,"h":2,"xbm":")") +
                       c.xbm + "\"}}]}";
    json_t* page = Parse(text.c_str());
    OledView_RenderPage(d, page, 0, -1, &kResolvers);
    EXPECT_EQ(c.lit, Lit()) << c.xbm;
    if (c.lit) {
      EXPECT_TRUE(Pixel(0, 0));
      EXPECT_TRUE(Pixel(7, 0));
      EXPECT_TRUE(Pixel(0, 1));
    }
    json_decref(page);
  }
}

TEST_F(OledViewTest, CarouselStartsAndPinSlots) {
  json_t* pages[3];
  for (auto& p : pages) p = Parse(R"({"icon":{"w":40,"h":16,"xbm":""}})");
  // Three 40-pixel cells: T = 132. The selected cell's outline shows where it starts.
  OledView_RenderHomepage(d, pages, 3, 0, 0, &kResolvers);
  int y = (64 - (16 + 10 + 2)) / 2;
  EXPECT_TRUE(Pixel(2, y + 5));  // outline column X - 1 = 2
  EXPECT_FALSE(Pixel(1, y + 5));
  OledView_RenderHomepage(d, pages, 3, 2, 0, &kResolvers);  // X = -7: the last cell at 85..124
  EXPECT_TRUE(Pixel(84, y + 5));
  EXPECT_TRUE(Pixel(125, y + 5));
  for (auto& p : pages) json_decref(p);
  OledView_RenderHomepage(d, nullptr, 0, 0, 0, &kResolvers);
  EXPECT_GT(Lit(), 0);  // "No pages"
  int values[4] = {5, 99, 0, 0};
  OledView_RenderPinEntry(d, values, 2, 4, 0, &kResolvers);
  for (int x : {10, 38, 94}) EXPECT_TRUE(Pixel(x, 12)) << x;
  EXPECT_TRUE(Pixel(66, 0));  // the slot being entered is outlined
  EXPECT_FALSE(Pixel(9, 12));
  EXPECT_TRUE(Pixel(64, 17));
}

}  // namespace
