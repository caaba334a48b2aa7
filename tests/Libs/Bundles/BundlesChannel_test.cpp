// The channel "STRING(Bundles)" through its handler with the real owner gate:
// the display order, summaries, uploads driven through their file-transfer
// records (the download's state as the client sets it), updates that keep the
// old bundle when the new one fails, deletes, and the icon and file transfers.
#include <gtest/gtest.h>

#include <string>

#include "BundlesFixture.h"
#include "File.h"
#include "kite/Client/kiteClient.h"

using namespace bundletest;
using vdtest::Lines;

namespace {

constexpr const char* kA = "5c1d2e3f-4a5b-4c6d-8e7f-0000000000aa";
constexpr const char* kB = "5c1d2e3f-4a5b-4c6d-8e7f-0000000000bb";
constexpr const char* kC = "5c1d2e3f-4a5b-4c6d-8e7f-0000000000cc";

struct BundlesChannel : BundlesFixture {
  void SetUp() override {
    BundlesFixture::SetUp();
    Own(1);
  }
  static int Call(int who, const char* method, const std::string& body, std::string* reply) {
    ComMessage m = Request(who, method);
    json_t* request = body.empty() ? nullptr : vdtest::J(body);
    json_t* answer = nullptr;
    int rc = Bundles_JSONMessageReceived(g_Bundles, &m, request, &answer, vdtest::g_Mono);
    json_decref(request);
    *reply = answer ? vdtest::Dump(answer) : "<none>";
    json_decref(answer);
    return rc;
  }
  std::string Ok(const char* method, const std::string& body) {
    std::string reply;
    EXPECT_EQ(0, Call(1, method, body, &reply)) << method << " " << body << ": " << reply;
    return reply;
  }
  // A bundle installed from bundles/<name>.bundle.
  void Install(const char* id, const std::string& extra = "") {
    std::string path = std::string("bundles/") + id + ".bundle";
    MakeBundle(path, std::string("{\"uuid\":\"") + id + "\"" + extra + "}");
    ASSERT_EQ(0, Bundles_ProcessFile(path.c_str(), Master(), nullptr));
    ComPublicKey_DisposePtr(&master_);
  }
  // The upload's download finishes with this file in its staging place.
  static void Arrive(BundleUpload* u, const std::string& bundle) {
    ASSERT_NE(nullptr, u->file);
    ovextest::WriteFile(u->stagingPath, ovextest::ReadFile(bundle));
    u->file->state = KITEFILE_DOWNLOADED;
    Bundles_UploadWorkTask(g_Bundles_UploadTask, vdtest::g_Mono);
  }
  static bool Queued(const char* path) {
    kiteClientFile* file = nullptr;
    return kiteClient_GetFile(path, &file) == 0;
  }
  void SetUpBundles() {
    mkdir("bundles", 0755);
    ASSERT_EQ(0, Bundles_Initialize());
  }
};

}  // namespace

TEST_F(BundlesChannel, GateAndRefusals) {
  SetUpBundles();
  std::string reply;
  for (const char* method : {"list", "read", "getIcon", "getBundle", "setOrder", "create", "update", "delete", "other"}) {
    EXPECT_EQ(-403, Call(61, method, "{}", &reply)) << method;
    EXPECT_EQ("<none>", reply);
    EXPECT_EQ(-403, Call(0, method, "{}", &reply)) << method;
  }
  EXPECT_EQ(0, Call(1, nullptr, "{}", &reply));
  EXPECT_EQ("<none>", reply);
  EXPECT_EQ(0, Call(1, "other", "{}", &reply));
  EXPECT_EQ("<none>", reply);
  struct {
    const char* method;
    const char* body;
    const char* text;
  } refusals[] = {
      {"read", "{}", "\"Missing id\""},
      {"read", "{\"id\":\"5c1d2e3f-4a5b-4c6d-8e7f-000000000000\"}", "\"Bundle not found\""},
      {"getIcon", "{\"id\":7}", "\"Missing id\""},
      {"getBundle", "{\"id\":\"x\"}", "\"Bundle not found\""},
      {"delete", "{}", "\"Missing id\""},
      {"create", "{}", "\"Missing url\""},
      {"create", "{\"url\":\"\"}", "\"Missing url\""},
      {"update", "{\"url\":\"http://h/x\"}", "\"Missing id or url\""},
      {"update", "{\"id\":\"x\"}", "\"Missing id or url\""},
      {"setOrder", "{\"order\":{}}", "\"Missing or invalid order array\""},
  };
  for (const auto& r : refusals) {
    EXPECT_EQ(-1, Call(1, r.method, r.body, &reply)) << r.method << r.body;
    EXPECT_EQ(r.text, reply) << r.method << r.body;
  }
}

TEST_F(BundlesChannel, ListFollowsTheOrderFileThenInstallation) {
  SetUpBundles();
  Install(kA, ",\"manifest\":{\"name\":\"A\",\"version\":\"1.0\"}");
  Install(kB);
  Install(kC);
  auto ids = [&]() {
    json_t* list = vdtest::J(Ok("list", "{}"));
    std::string s;
    for (size_t i = 0; i < json_array_size(list); i++)
      s += std::string(json_string_value(json_object_get(json_array_get(list, i), "id"))).substr(34) + " ";
    json_decref(list);
    return s;
  };
  EXPECT_EQ("aa bb cc ", ids());
  EXPECT_EQ("{\"ok\":true}", Ok("setOrder", std::string("{\"order\":[\"") + kB + "\",\"nobody\",\"" + kB + "\",7]}"));
  EXPECT_EQ(std::string("[\n  \"") + kB + "\",\n  \"nobody\",\n  \"" + kB + "\",\n  7\n]",
            ovextest::ReadFile("bundles/_order.json"));
  EXPECT_EQ("bb aa cc ", ids());
  ovextest::WriteFile("bundles/_order.json", "{\"not\":\"an array\"}");
  EXPECT_EQ("aa bb cc ", ids());
  EXPECT_EQ(std::string("{\"authors\":[],\"autostart\":false,\"description\":\"\",\"entry\":\"\",\"id\":\"") + kA +
                "\",\"name\":\"A\",\"path\":\"bundles/" + kA + ".bundle\",\"version\":\"1.0\"}",
            Ok("read", std::string("{\"id\":\"") + kA + "\"}"));
}

TEST_F(BundlesChannel, CreateInstallsOnceAndAFailedDownloadIsLetGo) {
  SetUpBundles();
  const std::string url = "http://127.0.0.1/store/a.bundle?key=1";
  EXPECT_EQ("{\"progress\":0.0,\"state\":\"working\"}", Ok("create", "{\"url\":\"" + url + "\"}"));
  EXPECT_EQ("{\"progress\":0.0,\"state\":\"working\"}", Ok("create", "{\"url\":\"" + url + "\"}"));
  ASSERT_EQ(1u, g_Bundles->uploads.count);
  BundleUpload* u = BundleUpload_FindByURL(url.c_str());
  ASSERT_NE(nullptr, u);
  char staging[96];
  BundleUpload_StagingPath(url.c_str(), staging, sizeof staging);
  EXPECT_STREQ(staging, u->stagingPath);
  EXPECT_TRUE(Queued(staging));
  u->file->progress = 42.5f;
  EXPECT_EQ("{\"progress\":42.5,\"state\":\"working\"}", Ok("create", "{\"url\":\"" + url + "\"}"));

  MakeBundle("a.bundle", std::string("{\"uuid\":\"") + kA + "\",\"manifest\":{\"name\":\"A\",\"version\":\"2.0.1\"},"
                                                         "\"members\":[" + Text("p.oled", "{\"id\":\"pa\"}") + "]}");
  Arrive(u, "a.bundle");
  const std::string ready = std::string("{\"id\":\"") + kA + "\",\"name\":\"A\",\"state\":\"ready\",\"version\":\"2.0.1\"}";
  EXPECT_EQ(ready, Ok("create", "{\"url\":\"" + url + "\"}"));
  EXPECT_NE(nullptr, Bundles_FindByID(kA));
  EXPECT_NE(nullptr, OledService_FindPageById("pa"));
  EXPECT_EQ(ovextest::ReadFile("a.bundle"), ovextest::ReadFile(std::string("bundles/") + kA + ".bundle"));
  EXPECT_FALSE(Queued(staging));  // the finished download is let go
  EXPECT_FALSE(Exists(staging));

  // Another URL with the same bundle: -24, and its download is let go too.
  const std::string again = "http://127.0.0.1/store/again.bundle";
  Ok("create", "{\"url\":\"" + again + "\"}");
  BundleUpload* second = BundleUpload_FindByURL(again.c_str());
  std::string secondStaging = second->stagingPath;
  Arrive(second, "a.bundle");
  EXPECT_EQ("{\"code\":-24,\"state\":\"failed\"}", Ok("create", "{\"url\":\"" + again + "\"}"));
  EXPECT_FALSE(Queued(secondStaging.c_str()));

  // A download that fails: the upload fails with the transfer's state, lets go
  // of it and keeps answering so for that URL.
  const std::string dead = "http://127.0.0.1/store/dead.bundle";
  Ok("create", "{\"url\":\"" + dead + "\"}");
  BundleUpload* failing = BundleUpload_FindByURL(dead.c_str());
  std::string deadStaging = failing->stagingPath;
  failing->file->state = KITEFILE_FAILED_ATTEMPT;
  Bundles_UploadWorkTask(g_Bundles_UploadTask, vdtest::g_Mono);
  EXPECT_EQ(nullptr, failing->file);
  EXPECT_FALSE(Queued(deadStaging.c_str()));
  for (int i = 0; i < 2; i++) EXPECT_EQ("{\"code\":11,\"state\":\"failed\"}", Ok("create", "{\"url\":\"" + dead + "\"}"));
  EXPECT_EQ(3u, g_Bundles->uploads.count);
}

TEST_F(BundlesChannel, UpdateChecksTheNewFileBeforeTheOldOneGoes) {
  SetUpBundles();
  Install(kA, ",\"manifest\":{\"version\":\"1.0.0\"},\"members\":[" + Text("p.oled", "{\"id\":\"old\"}") + "]");
  const std::string idA = std::string("\"id\":\"") + kA + "\"";
  struct Case {
    const char* url;
    std::string spec;
    const char* answer;
  } cases[] = {
      {"http://h/other", std::string("{\"uuid\":\"") + kB + "\"}", "{\"code\":-22,\"state\":\"failed\"}"},
      {"http://h/tampered", std::string("{\"uuid\":\"") + kA + "\",\"signWith\":\"other\"}",
       "{\"code\":-10,\"state\":\"failed\"}"},
      {"http://h/device-key", std::string("{\"uuid\":\"") + kA + "\",\"keyType\":1}", "{\"code\":-9,\"state\":\"failed\"}"},
  };
  for (Case& c : cases) {
    Ok("update", std::string("{") + idA + ",\"url\":\"" + c.url + "\"}");
    MakeBundle("new.bundle", c.spec);
    Arrive(BundleUpload_FindByURL(c.url), "new.bundle");
    EXPECT_EQ(c.answer, Ok("update", std::string("{") + idA + ",\"url\":\"" + c.url + "\"}")) << c.url;
    Bundle* old = Bundles_FindByID(kA);
    ASSERT_NE(nullptr, old) << c.url;
    EXPECT_STREQ("1.0.0", old->version);
    EXPECT_NE(nullptr, OledService_FindPageById("old")) << c.url;
    EXPECT_TRUE(Exists(std::string("bundles/") + kA + ".bundle"));
  }
  Ok("update", std::string("{\"id\":\"") + kC + "\",\"url\":\"http://h/c\"}");
  MakeBundle("c.bundle", std::string("{\"uuid\":\"") + kC + "\"}");
  Arrive(BundleUpload_FindByURL("http://h/c"), "c.bundle");
  EXPECT_EQ("{\"code\":-23,\"state\":\"failed\"}", Ok("update", std::string("{\"id\":\"") + kC + "\",\"url\":\"http://h/c\"}"));

  Ok("update", std::string("{") + idA + ",\"url\":\"http://h/good\"}");
  MakeBundle("good.bundle", std::string("{\"uuid\":\"") + kA + "\",\"manifest\":{\"version\":\"1.1.0\"},\"members\":[" +
                                Text("p.oled", "{\"id\":\"new\"}") + "]}");
  Arrive(BundleUpload_FindByURL("http://h/good"), "good.bundle");
  EXPECT_EQ(std::string("{") + idA + ",\"name\":\"Test bundle\",\"state\":\"ready\",\"version\":\"1.1.0\"}",
            Ok("update", std::string("{") + idA + ",\"url\":\"http://h/good\"}"));
  EXPECT_STREQ("1.1.0", Bundles_FindByID(kA)->version);
  EXPECT_EQ(nullptr, OledService_FindPageById("old"));
  EXPECT_NE(nullptr, OledService_FindPageById("new"));
  EXPECT_EQ(1u, g_Bundles->bundles.count);
}

TEST_F(BundlesChannel, DeleteUnregistersAndReportsAMissingFile) {
  SetUpBundles();
  Install(kA, ",\"members\":[" + Text("p.oled", "{\"id\":\"pa\"}") + "]");
  Install(kB);
  EXPECT_EQ(std::string("{\"id\":\"") + kA + "\"}", Ok("delete", std::string("{\"id\":\"") + kA + "\"}"));
  EXPECT_EQ(nullptr, Bundles_FindByID(kA));
  EXPECT_EQ(nullptr, OledService_FindPageById("pa"));
  EXPECT_FALSE(Exists(std::string("bundles/") + kA + ".bundle"));
  File_Remove((std::string("bundles/") + kB + ".bundle").c_str());
  std::string reply;
  EXPECT_EQ(-1, Call(1, "delete", std::string("{\"id\":\"") + kB + "\"}", &reply));
  EXPECT_EQ(std::string("{\"error\":\"file_remove_failed\",\"path\":\"bundles/") + kB + ".bundle\"}", reply);
  EXPECT_EQ(1, Lines(std::string("delete: File_Remove(\"bundles/") + kB + ".bundle\") failed: "));
  EXPECT_EQ("[]", Ok("list", "{}"));
}

TEST_F(BundlesChannel, IconAndBundleFilesArePublished) {
  SetUpBundles();
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
  Install(kA, ",\"members\":[" + Text("icon.svg", svg) + "]");
  Install(kB);
  const std::string a = std::string("{\"id\":\"") + kA + "\"}";
  EXPECT_EQ("{\"progress\":0.0,\"state\":\"working\"}", Ok("getIcon", a));
  const std::string icon = std::string("bundles/.staging/") + kA + ".svg";
  EXPECT_EQ(svg, ovextest::ReadFile(icon));
  Bundle* b = Bundles_FindByID(kA);
  ASSERT_NE(nullptr, b->iconFile);
  EXPECT_TRUE(Queued(icon.c_str()));
  b->iconFile->state = KITEFILE_DONE;
  wString_Set(&b->iconFile->url, "http://store/x");
  memset(b->iconFile->readKey, 0xAB, 16);
  EXPECT_EQ("{\"state\":\"ready\",\"url\":\"http://store/x?key=abababababababababababababababab\"}", Ok("getIcon", a));
  wString_Set(&b->iconFile->url, "");
  EXPECT_EQ("{\"code\":-100,\"state\":\"failed\"}", Ok("getIcon", a));
  b->iconFile->state = KITEFILE_FAILED;
  EXPECT_EQ("{\"code\":13,\"state\":\"failed\"}", Ok("getIcon", a));
  EXPECT_EQ("{\"code\":-6,\"state\":\"failed\"}", Ok("getIcon", std::string("{\"id\":\"") + kB + "\"}"));
  EXPECT_EQ("{\"progress\":0.0,\"state\":\"working\"}", Ok("getBundle", a));
  EXPECT_TRUE(Queued(b->path));
  // Deleting lets go of both transfers and removes the extracted icon.
  std::string path = b->path;
  Ok("delete", a);
  EXPECT_FALSE(Queued(icon.c_str()));
  EXPECT_FALSE(Queued(path.c_str()));
  EXPECT_FALSE(Exists(icon));
}
