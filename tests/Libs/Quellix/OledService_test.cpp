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
