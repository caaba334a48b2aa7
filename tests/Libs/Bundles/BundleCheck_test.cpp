// The checks of a bundle file on python-made archives (zipfile, openssl), the
// manifest identity, versions, staging names and the page-point rewrite.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <jansson.h>

#include <string>

#include "BundleMaker.h"
#include "Bundles/Bundles.h"
#include "Bundles/BundlesChannel.h"
#include "Bundles/BundlesInternal.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "wCom/Encryption/ComPublicKey.h"

using bundletest::MakeBundle;
using bundletest::Text;

namespace {

class BundleCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int result = 0;
    char id[37];
    master_ = Bundles_LoadMasterKey(&result, id);
    ASSERT_NE(nullptr, master_) << result;
  }
  void TearDown() override { ComPublicKey_DisposePtr(&master_); }
  ovextest::TempDir dir_;
  ComPublicKey* master_ = nullptr;
};

std::string Big(size_t n) { return std::string(n, 'a'); }

}  // namespace

TEST_F(BundleCheckTest, EachCheckRefusesWithItsCode) {
  const std::string page = Text("main.oled", "{\"id\":\"p\"}");
  const std::string big = "\"" + Big(1024 * 1024 + 1) + "\"";
  struct Case {
    const char* name;
    std::string spec;
    int code;
  } cases[] = {
      {"good", "{\"members\":[" + page + "]}", 0},
      {"no publickey.cpk", "{\"omit\":[\"publickey.cpk\"]}", -3},
      {"no manifest.json", "{\"omit\":[\"manifest.json\"]}", -4},
      {"no signature.bin", "{\"omit\":[\"signature.bin\"]}", -5},
      {"certificate garbage", "{\"certBytes\":\"0300\"}", -7},
      {"certificate over the record cap", "{\"certBytes\":\"" + std::string(2 * 4097, '0') + "\"}", -7},
      {"unsigned certificate", "{\"certSigner\":\"none\"}", -8},
      {"certificate signed by another key", "{\"certSigner\":\"other\"}", -9},
      {"device certificate (key type 1)", "{\"keyType\":1}", -9},
      {"manifest signed by another key", "{\"signWith\":\"other\"}", -10},
      {"signature of another manifest", "{\"signText\":\"{\\\"files\\\":[]}\"}", -10},
      {"signature over 512 bytes", "{\"signatureHex\":\"" + std::string(2 * 513, '1') + "\"}", -10},
      {"manifest does not parse", "{\"manifestText\":\"{\\\"files\\\": [\"}", -11},
      {"manifest over 1 MiB", "{\"manifestText\":" + big + "}", -11},
      {"no files array", "{\"manifest\":{\"files\":\"none\"}}", -12},
      {"files missing", "{\"manifestText\":\"{\\\"uuid\\\":\\\"5c1d2e3f-4a5b-4c6d-8e7f-001122334455\\\"}\"}", -12},
  };
  int i = 0;
  for (const Case& c : cases) {
    std::string path = "case" + std::to_string(i++) + ".bundle";
    MakeBundle(path, c.spec);
    EXPECT_EQ(c.code, Bundles_VerifyFile(path.c_str(), master_)) << c.name;
  }
  // A stored member whose bytes no longer match its CRC counts as missing.
  MakeBundle("crc.bundle", "{\"stored\":true}");
  ASSERT_EQ(0, ovextest::RunProcess({"/usr/bin/python3", "-c",
                                     "import struct, sys, zipfile\n"
                                     "i = zipfile.ZipFile(sys.argv[1]).getinfo('signature.bin')\n"
                                     "b = bytearray(open(sys.argv[1], 'rb').read())\n"
                                     "n, m = struct.unpack('<HH', b[i.header_offset + 26:i.header_offset + 30])\n"
                                     "b[i.header_offset + 30 + n + m + 7] ^= 0xFF\n"
                                     "open(sys.argv[1], 'wb').write(b)\n",
                                     "crc.bundle"})
                   .status);
  {
    ovextest::LogCapture log;
    EXPECT_EQ(-5, Bundles_VerifyFile("crc.bundle", master_));
    EXPECT_TRUE(log.has("bundle \"crc.bundle\": failed to extract \"signature.bin\""));
  }
  EXPECT_EQ(-1, Bundles_VerifyFile("case0.bundle", nullptr));
  ovextest::WriteFile("garbage.bundle", "PK\x03\x04 not really");
  EXPECT_EQ(-2, Bundles_VerifyFile("garbage.bundle", master_));
  EXPECT_EQ(-2, Bundles_VerifyFile("absent.bundle", master_));
}

TEST_F(BundleCheckTest, PeekReadsTheIdentityAndWantsAUuidText) {
  std::string id = MakeBundle("a.bundle", "{\"manifest\":{\"version\":\"2.3.4\"},\"certSigner\":\"none\"}");
  char u[64], v[32];
  ASSERT_EQ(0, Bundles_PeekManifestIdentity("a.bundle", u, sizeof u, v, sizeof v));
  EXPECT_EQ(id, u);
  EXPECT_STREQ("2.3.4", v);
  ASSERT_EQ(0, Bundles_PeekManifestIdentity("a.bundle", u, sizeof u, nullptr, 0));
  MakeBundle("b.bundle", "{\"manifest\":{\"version\":null}}");
  ASSERT_EQ(0, Bundles_PeekManifestIdentity("b.bundle", u, sizeof u, v, sizeof v));
  EXPECT_STREQ("", v);
  EXPECT_EQ(-1, Bundles_PeekManifestIdentity(nullptr, u, sizeof u, v, sizeof v));
  EXPECT_EQ(-2, Bundles_PeekManifestIdentity("none.bundle", u, sizeof u, v, sizeof v));
  MakeBundle("c.bundle", "{\"omit\":[\"manifest.json\"]}");
  EXPECT_EQ(-3, Bundles_PeekManifestIdentity("c.bundle", u, sizeof u, v, sizeof v));
  MakeBundle("d.bundle", "{\"manifestText\":\"[1,\"}");
  EXPECT_EQ(-4, Bundles_PeekManifestIdentity("d.bundle", u, sizeof u, v, sizeof v));
  // The id names files: a missing, empty or path-like uuid gives no identity.
  for (const char* uuid : {"null", "\"\"", "\"../../etc/x\"", "\"5c1d2e3f-4a5b-4c6d-8e7f-00112233445\"", "7"}) {
    MakeBundle("e.bundle", std::string("{\"uuid\":") + uuid + "}");
    EXPECT_EQ(-5, Bundles_PeekManifestIdentity("e.bundle", u, sizeof u, v, sizeof v)) << uuid;
  }
}

TEST(BundleVersions, CompareMajorMinorPatch) {
  struct {
    const char *a, *b;
    int sign;
  } cases[] = {{"1.2.3", "1.2.3", 0}, {"1.2", "1.2.0", 0}, {"", "0.0.0", 0},     {nullptr, "0", 0},
               {"2", "1.9.9", 1},     {"1.10.0", "1.9", 1}, {"1.2.3", "1.2.4", -1}, {"0.9", "1", -1},
               {"x", "0.0.1", -1},    {"1.2.3-beta", "1.2.3", 0}};
  for (const auto& c : cases) {
    int r = Bundles_CompareVersions(c.a, c.b);
    EXPECT_EQ(c.sign, (r > 0) - (r < 0)) << (c.a ? c.a : "NULL") << " vs " << c.b;
  }
}

TEST(BundleStaging, Fnv1a64VectorsAndTheStagingName) {
  EXPECT_EQ(0xcbf29ce484222325ull, Bundles_Fnv1a64("", 0));
  EXPECT_EQ(0xaf63dc4c8601ec8cull, Bundles_Fnv1a64("a", 1));
  EXPECT_EQ(0x85944171f73967e8ull, Bundles_Fnv1a64("foobar", 6));
  char path[96];
  BundleUpload_StagingPath("a", path, sizeof path);
  EXPECT_STREQ("bundles/.staging/upload-af63dc4c8601ec8c.bundle", path);
  BundleUpload_StagingPath("", path, sizeof path);
  EXPECT_STREQ("bundles/.staging/upload-cbf29ce484222325.bundle", path);
}

TEST(BundlePagePoints, RewrittenThroughTheLogicNames) {
  ovextest::LogCapture log;
  json_t* map = json_pack("{s:s, s:s, s:s, s:i}", "boiler", "L1", "boiler.hot", "L2", "empty", "", "number", 5);
  json_t* page = json_loads(
      "{\"id\":\"p\",\"elements\":[{\"point\":\"boiler.temp\"},{\"point\":\"boiler2.x\"},{\"point\":\"boiler\"},"
      "{\"point\":\"5c1d2e3f-4a5b-4c6d-8e7f-001122334455.temp\"},{\"point\":\"boiler.hot.water\"},"
      "{\"point\":\"empty.x\"},{\"point\":\"number.x\"},{\"point\":7},{\"point\":\"\"},\"text\",{\"label\":\"a\"},"
      "{\"point\":\"boiler.\"}]}",
      0, nullptr);
  ASSERT_NE(nullptr, page);
  Bundles_RewritePagePoints("b1", page, map);
  const char* expected[] = {"L1.temp", "boiler2.x", "boiler", "5c1d2e3f-4a5b-4c6d-8e7f-001122334455.temp",
                            "L2.water", "empty.x", "number.x"};
  json_t* elements = json_object_get(page, "elements");
  for (size_t i = 0; i < sizeof expected / sizeof expected[0]; i++)
    EXPECT_STREQ(expected[i], json_string_value(json_object_get(json_array_get(elements, i), "point"))) << i;
  EXPECT_EQ(7, json_integer_value(json_object_get(json_array_get(elements, 7), "point")));
  EXPECT_STREQ("boiler.", json_string_value(json_object_get(json_array_get(elements, 11), "point")));
  EXPECT_TRUE(log.has("bundle b1: .oled point 'boiler2.x' — no .logic named matching its prefix in this bundle; "
                      "value will render placeholder"));
  EXPECT_TRUE(log.has(".oled point 'boiler' — no .logic"));
  EXPECT_FALSE(log.has("'boiler.temp'"));
  json_decref(page);
  json_decref(map);
}

// The publishing commands of the README: a key, its master-signed certificate and a bundle.
TEST_F(BundleCheckTest, ThePublishingCommandsMakeABundleThatVerifies) {
  const std::string tool = ovextest::SourceDir() + "/tools/bundles/make_bundle.py";
  ASSERT_EQ(0, ovextest::RunProcess({"openssl", "genrsa", "-out", "publisher.pem", "2048"}, true).status);
  ovextest::ProcessResult r = ovextest::RunProcess(
      {"/usr/bin/python3", tool, "cert", "--key", "publisher.pem", "--master-key",
       ovextest::SourceDir() + "/tests/Libs/wCom/Encryption/keys/master.private.der", "--out", "publickey.cpk"},
      true);
  ASSERT_EQ(0, r.status) << r.out;
  ovextest::WriteFile("manifest.json", "{\"uuid\": \"5c1d2e3f-4a5b-4c6d-8e7f-001122334455\", \"version\": \"1.0.0\"}");
  ovextest::WriteFile("main.oled", "{\"id\": \"main\"}");
  r = ovextest::RunProcess({"/usr/bin/python3", tool, "bundle", "--key", "publisher.pem", "--cert", "publickey.cpk",
                            "--manifest", "manifest.json", "--out", "my.bundle", "pages/main.oled=main.oled"},
                           true);
  ASSERT_EQ(0, r.status) << r.out;
  EXPECT_EQ(0, Bundles_VerifyFile("my.bundle", master_));
  ovextest::ProcessResult list = ovextest::RunProcess({"unzip", "-Z1", "my.bundle"}, false);
  EXPECT_EQ("publickey.cpk\nmanifest.json\nsignature.bin\npages/main.oled\n", list.out);
  // Unpacked and packed again by Info-ZIP's zip, with its folder entries: the same bundle.
  mkdir("x", 0755);
  ASSERT_EQ(0, ovextest::RunProcess({"unzip", "-q", "my.bundle", "-d", "x"}, true).status);
  ASSERT_EQ(0, ovextest::RunProcess({"sh", "-c", "cd x && zip -q -r -9 ../zipped.bundle ."}, true).status);
  list = ovextest::RunProcess({"unzip", "-Z1", "zipped.bundle"}, false);
  EXPECT_NE(std::string::npos, list.out.find("pages/\n")) << list.out;
  EXPECT_EQ(0, Bundles_VerifyFile("zipped.bundle", master_));
}
