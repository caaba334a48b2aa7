// Installing bundles on the real logic, front-panel and MCU services: the codes
// of Bundles_ProcessFile over python-made archives, the assets and their skips,
// the page points, removal, the start-up scan and the factory seed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "BundlesFixture.h"
#include "File.h"

using namespace bundletest;
using logics_test::kProg;
using logics_test::ProgramText;
using vdtest::Lines;

namespace {

struct BundlesProcess : BundlesFixture {
  void SetUp() override {
    BundlesFixture::SetUp();
    ASSERT_EQ(0, Bundles_Initialize());
    ASSERT_NE(nullptr, Master());
  }
};

std::string Members(std::initializer_list<std::string> members) {
  std::string s = "[";
  for (const std::string& m : members) s += (s.size() > 1 ? "," : "") + m;
  return s + "]";
}

std::string Summary(const Bundle* b) {
  json_t* j = Bundle_ToSummaryJSON(b);
  std::string s = vdtest::Dump(j);
  json_decref(j);
  return s;
}


}  // namespace

TEST_F(BundlesProcess, EveryCodeRegistersNothing) {
  const std::string page = Text("main.oled", "{\"id\":\"p\"}");
  struct Case {
    const char* name;
    std::string spec;
    int code;
  } cases[] = {
      {"no publickey.cpk", "{\"omit\":[\"publickey.cpk\"]}", -3},
      {"no manifest.json", "{\"omit\":[\"manifest.json\"]}", -4},
      {"no signature.bin", "{\"omit\":[\"signature.bin\"]}", -5},
      {"certificate garbage", "{\"certBytes\":\"03000100\"}", -7},
      {"unsigned certificate", "{\"certSigner\":\"none\"}", -8},
      {"certificate of another signer", "{\"certSigner\":\"other\"}", -9},
      {"device certificate", "{\"keyType\":1}", -9},
      {"manifest of another key", "{\"signWith\":\"other\"}", -10},
      {"manifest does not parse", "{\"manifestText\":\"{\"}", -11},
      {"no files", "{\"manifest\":{\"files\":{}}}", -12},
      {"no uuid", "{\"uuid\":null}", -14},
      {"empty uuid", "{\"uuid\":\"\"}", -14},
      {"uuid that is a path", "{\"uuid\":\"../../etc/passwd\"}", -14},
  };
  int i = 0;
  for (Case& c : cases) {
    c.spec.insert(1, "\"members\":" + Members({page}) + ",");
    std::string path = "c" + std::to_string(i++) + ".bundle";
    MakeBundle(path, c.spec);
    Bundle* b = reinterpret_cast<Bundle*>(1);
    EXPECT_EQ(c.code, Bundles_ProcessFile(path.c_str(), master_, &b)) << c.name;
    EXPECT_EQ(nullptr, b) << c.name;
  }
  EXPECT_EQ(-1, Bundles_ProcessFile("c0.bundle", nullptr, nullptr));
  ovextest::WriteFile("zero.bundle", "");
  EXPECT_EQ(-2, Bundles_ProcessFile("zero.bundle", master_, nullptr));
  EXPECT_EQ(0, PageCount());
  EXPECT_EQ(0u, g_Bundles->bundles.count);

  std::string id = MakeBundle("one.bundle", "{\"members\":" + Members({page}) + "}");
  ASSERT_EQ(0, Bundles_ProcessFile("one.bundle", master_, nullptr));
  EXPECT_EQ(-15, Bundles_ProcessFile("one.bundle", master_, nullptr));
  EXPECT_EQ(1u, g_Bundles->bundles.count);
  EXPECT_EQ(1, PageCount());
  EXPECT_EQ(1, Lines("bundle \"one.bundle\": id " + id + " already installed"));
}

TEST_F(BundlesProcess, AssetsGoToTheirServicesAndBadOnesAreSkipped) {
  const std::string logic = ProgramText(kProg, "[]");
  const std::string spec =
      "{\"manifest\":{\"name\":\"Boiler\",\"version\":\"1.2.3\",\"description\":\"d\",\"entry\":\"main\","
      "\"autostart\":true,\"authors\":[\"Ann\",\"\",7,\"Bo\"]},\"dirs\":[\"pages/\",\"fonts/\"],\"members\":[" +
      std::string("{\"name\":\"fonts/Small.font\",\"hex\":\"") + kFontHex + "\"}," +
      Text("pages/main.oled",
           "{\"id\":\"main\",\"elements\":[{\"point\":\"boiler.temp\"},{\"point\":\"boiler2.x\"},{\"point\":\"boiler\"}]}") +
      "," + Text("boiler.logic", logic) + "," + "{\"name\":\"toggle.wasm\",\"file\":\"" + FixtureWasm("toggle.wasm") +
      "\",\"stored\":true}," + "{\"name\":\"upper.oled\",\"text\":\"{\\\"id\\\":\\\"upper\\\"}\",\"digest\":\"upper\"}," +
      "{\"name\":\"unlisted.oled\",\"text\":\"{\\\"id\\\":\\\"u\\\"}\",\"listed\":false}," +
      "{\"name\":\"bad.OLED\",\"text\":\"{\\\"id\\\":\\\"bad\\\"}\",\"digest\":\"bad\"}," +
      "{\"name\":\"Case.oled\",\"text\":\"{\\\"id\\\":\\\"case\\\"}\",\"listAs\":\"case.oled\"}," +
      Text("noid.oled", "{\"name\":\"x\"}") + "," + Text("broken.logic", "{\"id\":") + "," +
      Text("readme.txt", "ignored") + "]}";
  std::string id = MakeBundle("assets.bundle", spec);
  ASSERT_EQ(36u, id.size());
  Bundle* b = nullptr;
  ASSERT_EQ(0, Bundles_ProcessFile("assets.bundle", master_, &b));
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(id, b->id);
  EXPECT_STREQ("assets.bundle", b->path);
  EXPECT_EQ(1, b->autostart);
  ASSERT_EQ(2u, b->authorCount);
  EXPECT_STREQ("Bo", b->authors[1]);
  EXPECT_EQ("{\"authors\":[\"Ann\",\"Bo\"],\"autostart\":true,\"description\":\"d\",\"entry\":\"main\",\"id\":\"" + id +
                "\",\"name\":\"Boiler\",\"version\":\"1.2.3\"}",
            Summary(b));

  // The pages: main (points rewritten) and the upper-case digest; the font; the program; the MCU.
  EXPECT_EQ(2, PageCount());
  OledPage* main = OledService_FindPageById("main");
  ASSERT_NE(nullptr, main);
  EXPECT_EQ(id, main->bundleId);
  json_t* elements = json_object_get(main->json, "elements");
  EXPECT_EQ(std::string(kProg) + ".temp", json_string_value(json_object_get(json_array_get(elements, 0), "point")));
  EXPECT_STREQ("boiler2.x", json_string_value(json_object_get(json_array_get(elements, 1), "point")));
  EXPECT_STREQ("boiler", json_string_value(json_object_get(json_array_get(elements, 2), "point")));
  EXPECT_NE(nullptr, OledService_FindPageById("upper"));
  EXPECT_EQ(1, FontCount());
  ASSERT_NE(nullptr, Device(kProg));
  ASSERT_EQ(1u, b->logicIds.count);
  EXPECT_STREQ(kProg, static_cast<const char*>(b->logicIds.first->item));
  EXPECT_EQ(1u, WasmMcuService_Count());
  EXPECT_NE(nullptr, Device("6f1c2a4e-0d7b-4c1e-9a52-3b8e7f4d2c10"));

  EXPECT_EQ(1, Lines("bundle \"assets.bundle\": .oled file \"unlisted.oled\" not listed in manifest"));
  EXPECT_EQ(1, Lines("bundle \"assets.bundle\": .oled file \"Case.oled\" not listed in manifest"));
  EXPECT_EQ(1, Lines("bundle \"assets.bundle\": sha256 mismatch for \"bad.OLED\" (expected "));
  EXPECT_EQ(1, Lines("bundle \"assets.bundle\": page \"noid.oled\" missing required id"));
  EXPECT_EQ(1, Lines("bundle \"assets.bundle\": failed to parse \"broken.logic\" as JSON at line 1"));
  EXPECT_EQ(1, Lines("bundle " + id + ": .oled point 'boiler2.x' — no .logic named matching its prefix"));
  EXPECT_EQ(1, Lines("bundle " + id + ": .oled point 'boiler' — no .logic"));

  // Deleting unregisters everything and removes the device files.
  ASSERT_TRUE(Exists(std::string("virtual/") + kProg + ".LOGIC"));
  Bundles_UnregisterLogicsAndRemove(b, 1);
  EXPECT_EQ(0u, g_Bundles->bundles.count);
  EXPECT_EQ(0, PageCount());
  EXPECT_EQ(0, FontCount());
  EXPECT_EQ(nullptr, Device(kProg));
  EXPECT_FALSE(Exists(std::string("virtual/") + kProg + ".LOGIC"));
  EXPECT_EQ(0u, WasmMcuService_Count());
  EXPECT_EQ(nullptr, Bundles_FindByID(id.c_str()));
}

TEST_F(BundlesProcess, WasmAtTheModuleLimitOnly) {
  for (int size : {524289, 524288}) {
    std::string name = "w" + std::to_string(size) + ".bundle";
    std::string id = MakeBundle(name, "{\"members\":[{\"name\":\"m/toggle.WASM\",\"file\":\"" + FixtureWasm("toggle.wasm") +
                                    "\",\"padTo\":" + std::to_string(size) + "}]}");
    Bundle* b = nullptr;
    ASSERT_EQ(0, Bundles_ProcessFile(name.c_str(), master_, &b)) << size;
    EXPECT_EQ(size == 524288 ? 1u : 0u, WasmMcuService_Count()) << size;
    EXPECT_EQ(size == 524288 ? 0 : 1,
              Lines("bundle \"" + name + "\": .wasm file \"m/toggle.WASM\" is 524289 bytes, over this controller's "
                                         "module limit of 524288; left alone"));
    Bundles_UnregisterLogicsAndRemove(b, 0);
  }
}

TEST_F(BundlesFixture, StartUpScanInstallsEachIdOnceAndKeepsTheFiles) {
  mkdir("bundles", 0755);
  mkdir("bundles/x.bundle.d", 0755);
  std::string a = MakeBundle("bundles/a.bundle", "{\"uuid\":\"5c1d2e3f-4a5b-4c6d-8e7f-001122334455\",\"members\":[" +
                                               Text("a.oled", "{\"id\":\"a\"}") + "]}");
  MakeBundle("bundles/b.BUNDLE", "{\"uuid\":\"5c1d2e3f-4a5b-4c6d-8e7f-001122334455\",\"members\":[" +
                               Text("b.oled", "{\"id\":\"b\"}") + "]}");
  std::string c = MakeBundle("bundles/c.bundle", "{\"members\":[" + Text("c.oled", "{\"id\":\"c\"}") + "]}");
  MakeBundle("bundles/tampered.bundle", "{\"signWith\":\"other\",\"members\":[" + Text("t.oled", "{\"id\":\"t\"}") + "]}");
  ovextest::WriteFile("bundles/readme.txt", "not a bundle");
  ASSERT_EQ(0, Bundles_Initialize());
  EXPECT_EQ(1, Bundles_Initialize());
  ASSERT_EQ(2u, g_Bundles->bundles.count);
  EXPECT_NE(nullptr, Bundles_FindByID(a.c_str()));
  EXPECT_NE(nullptr, Bundles_FindByID(c.c_str()));
  EXPECT_EQ(1, Lines("id " + a + " already installed"));
  EXPECT_EQ(1, Lines("bundle \"bundles/tampered.bundle\": manifest.json signature verification failed"));
  EXPECT_EQ(nullptr, OledService_FindPageById("t"));
  EXPECT_EQ(1, (OledService_FindPageById("a") != nullptr) + (OledService_FindPageById("b") != nullptr));
  for (const char* f : {"bundles/a.bundle", "bundles/b.BUNDLE", "bundles/tampered.bundle"}) EXPECT_TRUE(Exists(f)) << f;
  EXPECT_NE(nullptr, g_Bundles->session);
  EXPECT_NE(nullptr, g_Bundles_UploadTask);
}

TEST_F(BundlesFixture, FactorySeedPlacesTheNewerBundleOnly) {
  std::string v1 = MakeBundle("v1.bundle", "{\"uuid\":\"5c1d2e3f-4a5b-4c6d-8e7f-0011223344aa\",\"manifest\":{\"version\":\"1.0.0\"}}");
  MakeBundle("v2.bundle", "{\"uuid\":\"5c1d2e3f-4a5b-4c6d-8e7f-0011223344aa\",\"manifest\":{\"version\":\"1.1\"}}");
  std::string one = ovextest::ReadFile("v1.bundle"), two = ovextest::ReadFile("v2.bundle");
  auto seed = [](const std::string& bytes) {
    return Bundles_SeedFactoryDefault(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  };
  const std::string placed = "bundles/" + v1 + ".bundle";
  ASSERT_EQ(0, seed(one));
  EXPECT_EQ(one, ovextest::ReadFile(placed));
  EXPECT_EQ("{\n  \"uuid\": \"" + v1 + "\",\n  \"version\": \"1.0.0\"\n}", ovextest::ReadFile("bundles/_factory.json"));
  EXPECT_EQ(1, seed(one));
  EXPECT_EQ(0, seed(two));
  EXPECT_EQ(two, ovextest::ReadFile(placed));
  EXPECT_EQ(1, seed(one));  // the marker names 1.1
  File_Remove("bundles/_factory.json");
  EXPECT_EQ(1, seed(one));  // the installed file carries 1.1
  EXPECT_EQ(two, ovextest::ReadFile(placed));
  EXPECT_EQ(-1, Bundles_SeedFactoryDefault(nullptr, 5));
  EXPECT_EQ(-6, seed("not a zip"));
  EXPECT_FALSE(Exists("bundles/.staging/_factory.bundle"));
  // Nothing was installed: seeding only places the file.
  EXPECT_EQ(nullptr, g_Bundles);
}
