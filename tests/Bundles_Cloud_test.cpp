// Extension bundles end to end, the router an ovex-cloud on loopback: the core in
// this process with the device manager, the logic, front-panel and "WasmMcu"
// services and the bundle registry. An openssl-signed bundle in "bundles"
// installs at start (its ".wasm" a "WASMMCU" device whose LED point follows the
// pin, its ".logic" a "LOGIC" device, its page on the panel), a tampered one
// installs nothing; ovex-owner, the seeded owner, installs another from a URL on
// the kite store (tools/webapi/kitestore.py, a GET only with the file's read
// key) and polls it to "ready", lists both, and two updates fail (another uuid
// -22, a bad signature -10) and keep the installed bundle.
#include <string>

#include "ControllerProcess.h"
#include "CoreOnCloud.h"
#include "Libs/Bundles/BundlesFixture.h"

namespace {

const char* kBoot = "5c1d2e3f-4a5b-4c6d-8e7f-00000000b007";
const char* kNew = "5c1d2e3f-4a5b-4c6d-8e7f-0000000000ee";
const char* kOther = "5c1d2e3f-4a5b-4c6d-8e7f-0000000000ff";
const char* kLogic = "6f766578-0b00-4000-8000-0000000000b1";
const char* kMcu = "6f1c2a4e-0d7b-4c1e-9a52-3b8e7f4d2c10";  // the toggle fixture's "id"

class BundlesCloud : public CoreOnCloud {
 protected:
  BundlesCloud() : CoreOnCloud(0x47) {}
  void SetUp() override {
    CoreOnCloud::SetUp();
    ASSERT_EQ(VirtualManager_Initialize(), 0);
    bundletest::StartBundleServices();
  }
  void TearDown() override {
    store_.Stop();
    bundletest::StopBundleServices();
    VirtualManager_Dispose();
    CoreOnCloud::TearDown();
  }
  std::string Make(const std::string& name, const std::string& spec) {
    return bundletest::MakeBundle(dir_ / name, spec, dir_ / "keys");
  }
  int Ask(const std::string& request, std::string* out) {
    return Request(request, 1, 0, "STRING(Bundles)", out, 20000);
  }
  // Repeats the request until its answer holds the text.
  bool AskUntil(const std::string& request, const std::string& text, std::string* out) {
    for (int i = 0; i < 40; i++) {
      if (Ask(request, out) == 0 && out->find(text) != std::string::npos) return true;
      Run([] { return false; }, 200);
    }
    return false;
  }
  // The LED point of the MCU's device as last published.
  static std::string Led() {
    VirtualDevice* device = nullptr;
    VirtualPoint* point = nullptr;
    if (VirtualManager_GetDeviceByID(kMcu, &device) != 0 || VirtualDevice_GetPoint(device, "LED", &point) != 0)
      return "";
    ComValue value;
    VirtualPoint_PeekValue(point, &value);
    return ComValue_ToString(&value);
  }
  // Puts the bundle made as name into the store as the kite server names its
  // files ("<md5>-<size>", keys beside it): its URL with the read key.
  std::string Put(const std::string& name) {
    std::string path = dir_ / name;
    ovextest::ProcessResult md5 = ovextest::RunProcess({"md5sum", path}, false);
    std::string bytes = ovextest::ReadFile(path);
    std::string stored = md5.out.substr(0, 32) + "-" + std::to_string(bytes.size());
    ovextest::WriteFile(dir_ / ("store/" + stored), bytes);
    ovextest::WriteFile(dir_ / ("store/" + stored + ".keys"),
                        "{\"read\": \"00112233445566778899aabbccddeeff\", \"write\": \"ffeeddccbbaa99887766554433221100\"}");
    return "http://127.0.0.1:" + port_ + "/" + stored + "?key=00112233445566778899aabbccddeeff";
  }
  bool StartStore() {
    mkdir((dir_ / "store").c_str(), 0755);
    if (!store_.Start({"/usr/bin/python3", ovextest::SourceDir() + "/tools/webapi/kitestore.py", "--dir", dir_ / "store"},
                      dir_ / "store.out"))
      return false;
    if (!store_.WaitFor("port ", 10000)) return false;
    std::string out = store_.Output();
    port_ = out.substr(5, out.find('\n') - 5);
    return true;
  }
  cloudtest::Process store_;
  std::string port_;
};

}  // namespace

TEST_F(BundlesCloud, InstallsAtStartAndFromAUrlAndBadUpdatesKeepIt) {
  mkdir("bundles", 0755);
  const std::string members = "[{\"name\":\"mcu/toggle.wasm\",\"file\":\"" + bundletest::FixtureWasm("toggle.wasm") +
                              "\"}," + bundletest::Text("boiler.logic", logics_test::ProgramText(kLogic, "[]")) + "," +
                              bundletest::Text("pages/main.oled", "{\"id\":\"main\",\"elements\":[{\"point\":\"boiler.x\"}]}") +
                              "]";
  ASSERT_EQ(kBoot, Make("boot.bundle", std::string("{\"uuid\":\"") + kBoot + "\",\"members\":" + members + "}"));
  ASSERT_EQ(0, rename((dir_ / "boot.bundle").c_str(), "bundles/boot.bundle"));
  Make("tampered.bundle", std::string("{\"uuid\":\"") + kOther + "\",\"signWith\":\"other\",\"members\":[" +
                              bundletest::Text("t.oled", "{\"id\":\"t\"}") + "]}");
  ASSERT_EQ(0, rename((dir_ / "tampered.bundle").c_str(), "bundles/tampered.bundle"));

  ASSERT_EQ(0, Bundles_Initialize());
  ASSERT_NE(nullptr, g_Bundles->session);
  ASSERT_NE(nullptr, Bundles_FindByID(kBoot));
  EXPECT_EQ(nullptr, Bundles_FindByID(kOther));
  EXPECT_EQ(nullptr, OledService_FindPageById("t"));
  VirtualDevice* logic = nullptr;
  EXPECT_EQ(0, VirtualManager_GetDeviceByID(kLogic, &logic));
  OledPage* page = OledService_FindPageById("main");
  ASSERT_NE(nullptr, page);
  EXPECT_EQ(std::string(kLogic) + ".x",
            json_string_value(json_object_get(json_array_get(json_object_get(page->json, "elements"), 0), "point")));
  // The MCU runs once its service has started: its LED point follows the pin both ways.
  bool on = false, off = false;
  ASSERT_TRUE(Run([&] {
    std::string led = Led();
    on = on || led == "BOOL(True)";
    off = off || led == "BOOL(False)";
    return on && off;
  }, 20000)) << Led();

  // An install from a URL, polled to "ready".
  ASSERT_TRUE(StartStore()) << store_.Output();
  ASSERT_EQ(kNew, Make("new.bundle", std::string("{\"uuid\":\"") + kNew +
                                          "\",\"manifest\":{\"name\":\"New\",\"version\":\"1.0.0\"}}"));
  std::string out;
  const std::string create = "{\"method\":\"create\",\"url\":\"" + Put("new.bundle") + "\"}";
  ASSERT_TRUE(AskUntil(create, "\"state\":\"ready\"", &out)) << out << store_.Output();
  EXPECT_NE(out.find(std::string("\"id\":\"") + kNew + "\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"version\":\"1.0.0\""), std::string::npos) << out;
  // The same file without its read key: the store refuses it, the upload fails
  // with the transfer's failed attempt (11) and is not fetched again.
  const std::string bare = Put("new.bundle").substr(0, Put("new.bundle").find('?'));
  const std::string refused = "{\"method\":\"create\",\"url\":\"" + bare + "\"}";
  ASSERT_TRUE(AskUntil(refused, "\"state\":\"failed\"", &out)) << out << store_.Output();
  EXPECT_NE(out.find("\"code\":11"), std::string::npos) << out;
  Run([] { return false; }, 7000);  // past the client's 5 s retry
  const std::string path = bare.substr(bare.find('/', 7));
  EXPECT_EQ(1u, controllertest::Count(store_.Output(), "\"method\": \"GET\", \"path\": \"" + path + "\"")) << store_.Output();
  ASSERT_EQ(0, Ask("{\"method\":\"list\"}", &out)) << out;
  EXPECT_NE(out.find(kBoot), std::string::npos) << out;
  EXPECT_NE(out.find(kNew), std::string::npos) << out;

  // An update with another uuid, and one whose manifest signature fails: the bundle stays.
  Make("other.bundle", std::string("{\"uuid\":\"") + kOther + "\"}");
  Make("bad.bundle", std::string("{\"uuid\":\"") + kNew + "\",\"signWith\":\"other\",\"manifest\":{\"version\":\"2.0.0\"}}");
  for (const auto& [name, code] : {std::pair<const char*, const char*>{"other.bundle", "-22"}, {"bad.bundle", "-10"}}) {
    const std::string update =
        std::string("{\"method\":\"update\",\"id\":\"") + kNew + "\",\"url\":\"" + Put(name) + "\"}";
    ASSERT_TRUE(AskUntil(update, "\"state\":\"failed\"", &out)) << name << ": " << out;
    EXPECT_NE(out.find(std::string("\"code\":") + code), std::string::npos) << name << ": " << out;
    Bundle* kept = Bundles_FindByID(kNew);
    ASSERT_NE(nullptr, kept) << name;
    EXPECT_STREQ("1.0.0", kept->version) << name;
  }
  EXPECT_EQ(nullptr, Bundles_FindByID(kOther));
  ASSERT_EQ(0, Ask("{\"method\":\"read\",\"id\":\"" + std::string(kNew) + "\"}", &out)) << out;
  EXPECT_NE(out.find("\"version\":\"1.0.0\""), std::string::npos) << out;
}
