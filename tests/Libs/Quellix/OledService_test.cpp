// The service "Oled": the bundles' registry of pages and fonts, the resolvers,
// the navigator and PIN entry, sleep, power assertion and both overlays on an
// injected clock.
#include "Quellix/Oled/OledService.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Quellix/Oled/Display.h"
#include "Quellix/Oled/DisplayFonts.h"
#include "Services/Services.h"
#include "TestSupport.h"
#include "portability.h"

namespace {

uint64_t g_Mono = 1000000;
uint64_t Mono() { return g_Mono; }

json_t* Parse(const char* text) {
  json_error_t error;
  json_t* json = json_loads(text, 0, &error);
  EXPECT_NE(json, nullptr) << text << ": " << error.text;
  return json;
}

// Registers a parsed page and drops the caller's reference.
int Page(const char* bundle, const char* text) {
  json_t* page = Parse(text);
  int rc = OledService_RegisterPage(bundle, page);
  json_decref(page);
  return rc;
}

// A small well-formed font: height 8, codes 'A'..'B', 'A' one column, 'B' none.
std::vector<uint8_t> TinyFont(uint8_t fill) {
  return {3, 8, 'A', 2, 0, 0, 1, 2, 0xFF, 0xFF, 0, 3, fill};
}

class OledServiceRegistry : public ::testing::Test {
 protected:
  ovextest::TempDir dir;
  void SetUp() override {
    PortabilityClockHooks hooks{Mono, nullptr, nullptr};
    Portability_SetClockHooks(&hooks);
    ASSERT_GE(Services_InitializeGlobal(), 0);
    ASSERT_EQ(OledService_Initialize(), 0);
    ASSERT_NE(g_OledService, nullptr);
  }
  void TearDown() override {
    OledService_Dispose();
    Services_DisposeGlobal();
    Portability_SetClockHooks(nullptr);
  }
};

TEST(OledServiceAbsent, EveryRegistryCallAnswersMinusOne) {
  ASSERT_EQ(g_OledService, nullptr);
  json_t* page = Parse(R"({"id": "p"})");
  EXPECT_EQ(OledService_RegisterPage("b", page), -1);
  json_decref(page);
  std::vector<uint8_t> font = TinyFont(1);
  EXPECT_EQ(OledService_RegisterFont("b", "f", font.data(), font.size()), -1);
  EXPECT_EQ(OledService_UnregisterBundle("b"), -1);
  EXPECT_EQ(OledService_UnregisterPage("b", "p"), -1);
  OledService_ShowSystemCode("1234", 1000);
  EXPECT_EQ(OledService_SystemCodeActive(), 0);
}

TEST_F(OledServiceRegistry, RegistersTheServiceEnabledByDefault) {
  Service* service = nullptr;
  ASSERT_EQ(Services_Get(OLEDSERVICE_UUID, &service), 0);
  EXPECT_STREQ(service->name, "Oled");
  EXPECT_STREQ(service->icon, "3132438");
  EXPECT_EQ(service->enabled, 1);
}

TEST_F(OledServiceRegistry, PagesReplaceWithinABundleAndCoexistAcrossBundles) {
  json_t* bad = Parse(R"({"name": "x"})");
  EXPECT_EQ(OledService_RegisterPage("b1", bad), -2);
  EXPECT_EQ(OledService_RegisterPage("b1", nullptr), -1);
  EXPECT_EQ(OledService_RegisterPage(nullptr, bad), -1);
  json_decref(bad);
  EXPECT_EQ(Page("b1", R"({"id": 7})"), -2);
  // Only the first 36 characters of an id count.
  EXPECT_EQ(Page("b1", R"({"id": "0123456789012345678901234567890123456789", "name": "long"})"), 0);
  ASSERT_NE(OledService_FindPageById("012345678901234567890123456789012345"), nullptr);
  EXPECT_NE(OledService_FindPageById("012345678901234567890123456789012345xyz"), nullptr);
  EXPECT_EQ(OledService_FindPageById("01234567890123456789012345678901234"), nullptr);
  EXPECT_EQ(OledService_UnregisterPage("b1", "012345678901234567890123456789012345"), 0);

  EXPECT_EQ(Page("b1", R"({"id": "main", "name": "one", "pinnedToHome": true, "icon": {"w": 1, "h": 1, "data": "AA=="}})"), 0);
  EXPECT_EQ(Page("b1", R"({"id": "main", "name": "two", "pinnedToHome": true})"), 0);
  EXPECT_EQ(g_OledService->pages.count, 1);
  OledPage* p = OledService_FindPageById("main");
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->name, "two");
  EXPECT_EQ(p->pinned, 0);  // pinned only with an icon

  EXPECT_EQ(Page("b2", R"({"id": "main", "name": "other"})"), 0);
  EXPECT_EQ(g_OledService->pages.count, 2);
  EXPECT_STREQ(OledService_FindPageById("main")->name, "two");  // the first registered wins

  EXPECT_EQ(OledService_UnregisterPage("b1", "nope"), -1);
  EXPECT_EQ(OledService_UnregisterPage("b1", "main"), 0);
  EXPECT_STREQ(OledService_FindPageById("main")->name, "other");
  EXPECT_EQ(OledService_UnregisterBundle("b2"), 0);
  EXPECT_EQ(OledService_FindPageById("main"), nullptr);
}

TEST_F(OledServiceRegistry, TheServiceHoldsItsOwnReferenceToAPage) {
  json_t* page = Parse(R"({"id": "p", "name": "kept"})");
  ASSERT_EQ(OledService_RegisterPage("b", page), 0);
  EXPECT_EQ(page->refcount, 2u);
  json_decref(page);
  EXPECT_STREQ(OledService_FindPageById("p")->name, "kept");
  EXPECT_EQ(OledService_UnregisterBundle("b"), 0);
}

TEST_F(OledServiceRegistry, FontsAreSharedByNameAndOwnedByTheirFirstBundle) {
  std::vector<uint8_t> a = TinyFont(0x11), b = TinyFont(0x22);
  EXPECT_EQ(OledService_RegisterFont("b1", "tiny", a.data(), 0), -1);
  EXPECT_EQ(OledService_RegisterFont("b1", nullptr, a.data(), a.size()), -1);
  EXPECT_EQ(OledService_RegisterFont("b1", "tiny", a.data(), a.size()), 0);
  EXPECT_EQ(OledService_RegisterFont("b2", "tiny", b.data(), b.size()), 0);
  ASSERT_EQ(g_OledService->fonts.count, 1);
  const uint8_t* bytes = OledService_FontResolver("tiny", g_OledService);
  EXPECT_EQ(bytes[12], 0x11);  // the first bytes stay
  EXPECT_EQ(OledService_FontResolver("unknown", g_OledService), Monospaced_plain_8);
  EXPECT_EQ(OledService_FontResolver(nullptr, g_OledService), Monospaced_plain_8);

  // One reference dropped keeps it; withdrawing the owner removes it whatever its count.
  EXPECT_EQ(OledService_RegisterFont("b2", "other", b.data(), b.size()), 0);
  EXPECT_EQ(OledService_UnregisterFont("b2", "tiny"), 0);
  EXPECT_EQ(g_OledService->fonts.count, 2);
  EXPECT_EQ(OledService_RegisterFont("b2", "tiny", b.data(), b.size()), 0);
  EXPECT_EQ(OledService_UnregisterBundle("b1"), 0);
  EXPECT_EQ(g_OledService->fonts.count, 1);
  EXPECT_EQ(OledService_FontResolver("tiny", g_OledService), Monospaced_plain_8);
  EXPECT_EQ(OledService_UnregisterFont("b2", "tiny"), -1);
  EXPECT_EQ(OledService_UnregisterFont("b2", "other"), 0);
  EXPECT_EQ(g_OledService->fonts.count, 0);
}

// Bundle font bytes are checked before use: a header, table entry or glyph past
// the length is refused.
TEST_F(OledServiceRegistry, FontBytesBeyondTheirLengthAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"header cut", {3, 8, 'A'}},
      {"table cut", {3, 8, 'A', 2, 0, 0, 1, 2, 0xFF}},
      {"glyph offset past the end", {3, 8, 'A', 1, 0, 9, 1, 2, 0}},
      {"sized glyph past the end", {3, 8, 'A', 1, 0, 0, 4, 2, 0}},
      {"size 0: height x advance past the end", {3, 8, 'A', 1, 0, 0, 0, 3, 0, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OledService_RegisterFont("b", c.what, c.bytes.data(), c.bytes.size()), -1) << c.what;
  EXPECT_EQ(g_OledService->fonts.count, 0);
  std::vector<uint8_t> ok = TinyFont(1);
  EXPECT_EQ(OledService_RegisterFont("b", "ok", ok.data(), ok.size()), 0);
  EXPECT_EQ(OledService_RegisterFont("b", "ok", ok.data(), ok.size()), 0);
}

TEST_F(OledServiceRegistry, StoppingTheServiceReleasesEveryPageAndFont) {
  std::vector<uint8_t> f = TinyFont(1);
  ASSERT_EQ(Page("b", R"({"id": "p"})"), 0);
  ASSERT_EQ(OledService_RegisterFont("b", "f", f.data(), f.size()), 0);
  EXPECT_EQ(OledService_Stop(g_OledService), 0);
  EXPECT_EQ(g_OledService->pages.count, 0);
  EXPECT_EQ(g_OledService->fonts.count, 0);
  EXPECT_EQ(Page("b", R"({"id": "p"})"), 0);  // bundles can register again
}

}  // namespace

namespace {

// A navigator over a port of made-up pages: "a".."z" exist; "tall" is 200
// pixels high with no focusable elements; "form" has five focusable elements
// 30 pixels apart, 12 high, linking to "a".."e".
struct FakePages {
  std::vector<std::string> gone;
  int homeCount = 3;
};
int Exists(void* u, const char* id) {
  FakePages* f = (FakePages*)u;
  for (const std::string& g : f->gone)
    if (g == id) return 0;
  return strlen(id) == 1 || !strcmp(id, "tall") || !strcmp(id, "form");
}
int Focusable(void*, const char* id) { return !strcmp(id, "form") ? 5 : 0; }
int Height(void*, const char* id) { return !strcmp(id, "tall") ? 200 : !strcmp(id, "form") ? 150 : 64; }
int Bounds(void*, const char* id, int n, OledBox* box) {
  if (strcmp(id, "form") || n < 0 || n >= 5) return 0;
  *box = {0, 30 * n, 60, 12};
  return 1;
}
const char* Link(void*, const char* id, int n) {
  static const char* links[] = {"a", "b", "c", "d", "missing-page"};
  return !strcmp(id, "form") && n >= 0 && n < 5 ? links[n] : nullptr;
}
int HomeCount(void* u) { return ((FakePages*)u)->homeCount; }
const char* HomeAt(void* u, int i) {
  static const char* ids[] = {"form", "tall", "a"};
  return i >= 0 && i < ((FakePages*)u)->homeCount ? ids[i] : nullptr;
}

struct Nav : ::testing::Test {
  FakePages pages;
  OledNav nav;
  void SetUp() override {
    OledNavPort port{&pages, Exists, Focusable, Height, Bounds, Link, HomeCount, HomeAt};
    OledNav_Initialize(&nav, &port);
  }
  std::string Top() {
    const char* id = OledNav_CurrentPageId(&nav);
    return id ? id : "<home>";
  }
};

TEST_F(Nav, TheStackHoldsSixteenExistingPages) {
  OledNav_Push(&nav, "unknown");
  EXPECT_EQ(nav.depth, 0);
  for (int i = 0; i < 17; i++) OledNav_Push(&nav, std::string(1, (char)('a' + i)).c_str());
  EXPECT_EQ(nav.depth, 16);
  EXPECT_EQ(Top(), "p");  // the 17th ("q") is ignored
  OledNav_Pop(&nav);
  EXPECT_EQ(Top(), "o");
  OledNav_PopToHome(&nav);
  EXPECT_EQ(Top(), "<home>");
  OledNav_Pop(&nav);
  EXPECT_EQ(nav.depth, 0);
}

TEST_F(Nav, FocusKeepsTheElementInViewAndPagesWithoutFocusScroll) {
  OledNav_Push(&nav, "form");
  EXPECT_EQ(nav.focus, 0);
  struct Step {
    int steps, focus, scroll;
  };
  // Boxes at y 0, 30, 60, 90, 120 (12 high); content 150: scroll at most 86.
  for (Step s : {Step{+1, 1, 0}, Step{+1, 2, 8}, Step{+4, 4, 68}, Step{-1, 3, 68}, Step{-4, 0, 0}}) {
    OledNav_OnRotary(&nav, s.steps);
    EXPECT_EQ(nav.focus, s.focus) << s.steps;
    EXPECT_EQ(nav.scroll, s.scroll) << s.steps;
  }
  OledNav_Push(&nav, "tall");
  EXPECT_EQ(nav.focus, -1);
  for (Step s : {Step{+1, -1, 8}, Step{+4, -1, 40}, Step{+4, -1, 72}, Step{+4, -1, 104}, Step{+4, -1, 136},
                 Step{+4, -1, 136}, Step{-1, -1, 128}}) {
    OledNav_OnRotary(&nav, s.steps);
    EXPECT_EQ(nav.scroll, s.scroll) << s.steps;
  }
  OledNav_Pop(&nav);  // the view of the page below is restored
  EXPECT_EQ(nav.focus, 0);
  EXPECT_EQ(nav.scroll, 0);
}

TEST_F(Nav, PressesSelectGoBackAndHome) {
  EXPECT_EQ(OledNav_ClassifyPress(0, 599), OLEDNAV_SELECT);
  EXPECT_EQ(OledNav_ClassifyPress(0, 600), OLEDNAV_BACK);
  EXPECT_EQ(OledNav_ClassifyPress(0, 1999), OLEDNAV_BACK);
  EXPECT_EQ(OledNav_ClassifyPress(0, 2000), OLEDNAV_HOME);
  EXPECT_EQ(OledNav_ClassifyPress(1, 10), OLEDNAV_HOME);
  // Select at home opens the selected pinned page; on a page, the focused link.
  OledNav_OnRotary(&nav, +1);
  OledNav_OnRotary(&nav, -4);
  EXPECT_EQ(nav.homeIndex, 0);
  OledNav_OnButtonDown(&nav, 1000);
  OledNav_OnButtonUp(&nav, 1100);
  EXPECT_EQ(Top(), "form");
  OledNav_OnRotary(&nav, +1);
  OledNav_OnButton(&nav, OLEDNAV_SELECT, 0);
  EXPECT_EQ(Top(), "b");
  OledNav_Pop(&nav);
  OledNav_OnRotary(&nav, +4);
  OledNav_OnButton(&nav, OLEDNAV_SELECT, 0);  // a link to no page does nothing
  EXPECT_EQ(Top(), "form");
  // Held: back once at 600 ms, home at 2000 ms, nothing more on release.
  OledNav_Push(&nav, "a");
  OledNav_Push(&nav, "b");
  OledNav_OnButtonDown(&nav, 5000);
  OledNav_OnButtonTick(&nav, 5599);
  EXPECT_EQ(Top(), "b");
  OledNav_OnButtonTick(&nav, 5600);
  EXPECT_EQ(Top(), "a");
  EXPECT_EQ(nav.pressPhase, 1);
  OledNav_OnButtonTick(&nav, 6000);
  EXPECT_EQ(Top(), "a");
  OledNav_OnButtonTick(&nav, 7000);
  EXPECT_EQ(Top(), "<home>");
  EXPECT_EQ(nav.pressPhase, 2);
  OledNav_OnButtonUp(&nav, 7100);
  EXPECT_EQ(Top(), "<home>");
  EXPECT_EQ(nav.pressStart, 0u);
  // No pinned pages: the selection stays 0 and asks for no redraw.
  pages.homeCount = 0;
  nav.homeIndex = 2;
  *nav.redraw = 0;
  OledNav_OnRotary(&nav, +1);
  EXPECT_EQ(nav.homeIndex, 0);
  EXPECT_EQ(*nav.redraw, 0);
}

TEST_F(Nav, AWithdrawnPageCutsTheStackBelowItsTopmostOccurrence) {
  for (const char* id : {"a", "b", "a", "c", "d"}) OledNav_Push(&nav, id);
  pages.gone = {"a"};
  OledNav_ReconcileAfterRemoval(&nav, "a");
  EXPECT_EQ(nav.depth, 2);  // below the second "a": "a" "b", then the missing "a" popped
  EXPECT_EQ(Top(), "b");
  pages.gone = {"b", "a"};
  OledNav_ReconcileAfterRemoval(&nav, "zzz");
  EXPECT_EQ(Top(), "<home>");
}

TEST(OledPin, EntersFourValuesRemovesOnAHoldAndCancelsOnALongOne) {
  OledPin pin;
  OledPin_Initialize(&pin);
  EXPECT_EQ(pin.changed, 1);
  EXPECT_EQ(OledPin_Status(nullptr), OLEDPIN_CANCELLED);
  OledPin_OnRotary(&pin, -1);
  EXPECT_EQ(pin.value, 99);
  OledPin_OnRotary(&pin, +4);
  EXPECT_EQ(pin.value, 3);
  OledPin_OnButtonDown(&pin, 100);
  OledPin_OnButtonUp(&pin);
  OledPin_OnRotary(&pin, +1);
  OledPin_OnButtonDown(&pin, 200);
  OledPin_OnButtonUp(&pin);
  EXPECT_EQ(pin.count, 2);
  EXPECT_EQ(pin.entered[1], 4);
  OledPin_OnButtonDown(&pin, 1000);  // 600 ms: the last value removed, once
  OledPin_OnButtonTick(&pin, 1600);
  OledPin_OnButtonTick(&pin, 1900);
  OledPin_OnButtonUp(&pin);
  EXPECT_EQ(pin.count, 1);
  for (int i = 0; i < 3; i++) {
    OledPin_OnButtonDown(&pin, 3000 + i * 100);
    OledPin_OnButtonUp(&pin);
  }
  EXPECT_EQ(OledPin_Status(&pin), OLEDPIN_COMPLETE);
  OledPin_Initialize(&pin);
  OledPin_OnButtonDown(&pin, 100);
  OledPin_OnButtonTick(&pin, 2100);
  EXPECT_EQ(OledPin_Status(&pin), OLEDPIN_CANCELLED);
  OledPin_OnRotary(&pin, +1);  // nothing once it is over
  EXPECT_EQ(pin.value, 0);
}

}  // namespace
