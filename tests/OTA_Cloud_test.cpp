// The software update and the analytic uploader end to end: the core in this
// process with its router an ovex-cloud on loopback and its download host the
// stand-in of tools/webapi (HTTPS, "download-host" on the command line);
// ovex-owner (started by pid) as the seeded owner on the encrypted "STRING(OTA)"
// session. The test's Start hook downloads into the test's folder, checks the
// image's detached signature and replaces a stand-in program file there only
// for a signed image. An uploader started by the test sends a folder of ".oac"
// files to the analytics stand-in, which checks every signature with openssl.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "Analytic/OAS.h"
#include "AnalyticsTest.h"
#include "CoreOnCloud.h"
#include "DownloadHostTest.h"
#include "File.h"
#include "Folder.h"
#include "JSON/JSON.h"
#include "Linux/Args.h"
#include "OvexCore.h"
#include "TestSupport.h"
#include "portability.h"
#include "wCom/Client/Auth_Client.h"
#include "wCom/HTTP/SimpleHTTPClient.h"
#include "wCom/IP/TLSClient.h"
#include "ota/OTA.h"

namespace {

constexpr const char* kChannel = "STRING(OTA)";

// The install as the controller's Start hook would run it, into the test's
// folder: the image (checked against the list's MD5), then its signature; the
// stand-in program file is replaced only when the image check passes.
struct Install {
  std::string folder;
  std::string url;
  int starts = 0;
  int downloads = 0;  // finished requests of the current install
  int failedDownloads = 0;
  int verified = 99;  // OTA_VerifyImage's result, 99 before it ran
  std::string Image() const { return folder + "/software.bin"; }
  std::string Program() const { return folder + "/program"; }
};
Install g_Install;

void Downloaded(void*, int event, SimpleHTTPClient*) {
  if (event == SIMPLEHTTPCLIENT_EVENT_PROGRESS) return;
  if (event == SIMPLEHTTPCLIENT_EVENT_FAILED) g_Install.failedDownloads++;
  if (++g_Install.downloads < 2) return;
  if (g_Install.failedDownloads) return;  // nothing is copied
  g_Install.verified = OTA_VerifyImage(g_Install.Image().c_str());
  if (g_Install.verified == 0) File_Copy(g_Install.Image().c_str(), g_Install.Program().c_str());
}

int Fetch(const std::string& url, const std::string& path, const uint8_t* digest) {
  SimpleHTTPClient_Config config;
  memset(&config, 0, sizeof config);
  snprintf(config.url, sizeof config.url, "%s", url.c_str());
  snprintf(config.localPath, sizeof config.localPath, "%s", path.c_str());
  if (digest) memcpy(config.expectedMD5, digest, 16);
  config.timeout = 15000;
  config.done = Downloaded;
  return SimpleHTTPClient_DOWNLOAD(&config);
}

int Start(const char* url, const uint8_t digest[16]) {
  g_Install.url = url;
  g_Install.starts++;
  g_Install.downloads = g_Install.failedDownloads = 0;
  g_Install.verified = 99;
  unlink(g_Install.Image().c_str());
  unlink((g_Install.Image() + ".sig").c_str());
  if (Fetch(url, g_Install.Image(), digest) != 0) return -1;
  return Fetch(std::string(url) + OTA_SIGNATURE_SUFFIX, g_Install.Image() + ".sig", nullptr);
}

class UpdateCloud : public CoreOnCloud {
 protected:
  UpdateCloud() : CoreOnCloud(0x50) {}
  void SetUp() override {
    ASSERT_EQ(mkdir((dir_ / "download").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir_ / "analytics").c_str(), 0700), 0);
    ASSERT_EQ(host_.Start(dir_ / "download"), "") << host_.Output();
    g_Install = Install{};
    g_Install.folder = dir_ / "install";
    ASSERT_EQ(mkdir(g_Install.folder.c_str(), 0700), 0);
    ovextest::WriteFile(g_Install.Program(), "the running program");
    CoreOnCloud::SetUp();
    ASSERT_NE(g_OTA, nullptr);
    g_OTA->Start = Start;  // as the controller installs its own
  }
  int StartCore() override {
    Args_Add("download-host", host_.Host().c_str());
    int rc = OvexCore_Init(mac_, "OvexController");
    TLSClient_SetDefaultCABundle(host_.CaBundle().c_str());
    return rc;
  }
  void StopCore() override {
    OAS_Dispose();
    OvexCore_Dispose();
    TLSClient_SetDefaultCABundle(nullptr);
    g_SystemTimeMS_IsSet = 0;
  }
  void TearDown() override {
    CoreOnCloud::TearDown();
    host_.Stop();
    analytics_.Stop();
  }
  // The test owns the uploader: it tells it of new files whenever it is idle.
  void AfterPass() override {
    if (!g_OAS) return;
    if (!g_OAS->inFlight) OAS_Notify();
    OAS_Work(SystemMonotonicMS(nullptr));
  }
  int Ask(const std::string& request, std::string* out, int n = 1, int k = 0) {
    return Request(request, n, k, kChannel, out, 20000);
  }
  // A release signed as the maker signs it: a master-signed certificate of a key
  // that is no device key, then its signature over the image's SHA-256.
  void Release(int version, const std::string& bytes) {
    host_.Put(std::to_string(version) + ".bin", bytes);
    uuid signer = ownertest::OwnerId(80);
    ASSERT_TRUE(downloadtest::SignImage(
        host_.File(std::to_string(version) + ".bin"),
        authtest::CertRecord(signer, ownertest::Key(1).publicBytes, ComKey_KeyType_Account, true),
        ownertest::Key(1).privateDer));
  }
  std::string StartRequest(int version) {
    return R"({"method": "start", "version": )" + std::to_string(version) + R"(, "hash": ")" +
           downloadtest::Md5(host_.File(std::to_string(version) + ".bin")) + "\"}";
  }
  bool Installed() {
    return Run([] { return g_Install.downloads >= 2; }, 30000);
  }

  downloadtest::DownloadHost host_;
  analyticstest::Analytics analytics_;
};

TEST_F(UpdateCloud, OwnerStartsASignedReleaseAndATamperedOneReplacesNothing) {
  Release(132700, "release 132700");
  Release(132800, "release 132800");
  // Changed on the host after it was signed: its listed MD5 matches, its signature does not.
  host_.Put("132800.bin", "release 132800 with something added");
  Release(132900, "release 132900");
  host_.Faults(R"({"tamper": ["132900.bin"]})");  // served bytes differ from the listed hash

  const std::string hash = "0123456789abcdef0123456789abcdef";
  struct Row {
    std::string request;
    int owner, key;
    int status;  // of ovex-owner: 0 code 0, 3 another code
    std::string expect;
  } rows[] = {
      {R"({"method": "status"})", 1, 0, 0, R"("data":{"state":-1,"progress":0,"version":0})"},
      {R"({"method": "start", "version": 132609, "hash": ")" + hash + "\"}", 1, 0, 3,
       R"("data":"Version is already installed")"},
      {R"({"method": "start", "version": "132700", "hash": ")" + hash + "\"}", 1, 0, 3, R"("data":"Invalid version")"},
      {R"({"method": "start", "version": -2, "hash": ")" + hash + "\"}", 1, 0, 3, R"("data":"Invalid version")"},
      {R"({"method": "start", "version": 4294967295, "hash": ")" + hash + "\"}", 1, 0, 3, R"("data":"Invalid version")"},
      {R"({"method": "start", "version": 132700})", 1, 0, 3, R"("data":"Invalid hash")"},
      {R"({"method": "start", "version": 132700, "hash": ")" + hash.substr(1) + "\"}", 1, 0, 3,
       R"("data":"Invalid hash")"},
      {R"({"method": "pause"})", 1, 0, 3, R"({"code":-1,"data":"OTA_Pause failed"})"},
      {R"({"method": "resume"})", 1, 0, 3, R"({"code":-1,"data":"OTA_Resume failed"})"},
      {R"({"method": "bogus"})", 1, 0, 3, R"("data":"Unknown method")"},
      {R"({"method": "status"})", 61, 2, 3, R"({"code":-403})"},
      {StartRequest(132700), 61, 2, 3, R"({"code":-403})"},
  };
  for (const Row& r : rows) {
    std::string out;
    EXPECT_EQ(Ask(r.request, &out, r.owner, r.key), r.status) << r.request << "\n" << out;
    EXPECT_NE(out.find(r.expect), std::string::npos) << r.request << "\n" << out;
  }
  EXPECT_EQ(g_Install.starts, 0);

  // A signed release: downloaded, checked and copied over the program.
  std::string out;
  ASSERT_EQ(Ask(StartRequest(132700), &out), 0) << out;
  EXPECT_NE(out.find(R"("data":"Unknown error")"), std::string::npos) << out;
  EXPECT_EQ(g_Install.url, "https://" + host_.Host() + "/devices/" OVEXCORE_DEVICE_TYPE "/hw0/software/stable/132700.bin");
  EXPECT_EQ(JSON_getInt(g_OvexCore.config, "software/version", 0, nullptr), 132700);
  ASSERT_TRUE(Installed()) << host_.Log();
  EXPECT_EQ(g_Install.verified, 0);
  EXPECT_EQ(ovextest::ReadFile(g_Install.Program()), "release 132700");
  ASSERT_EQ(Ask(R"({"method": "status"})", &out), 0) << out;
  EXPECT_NE(out.find(R"("version":132700)"), std::string::npos) << out;

  // Changed after signing: the download passes its MD5, the image check refuses it.
  ASSERT_EQ(Ask(StartRequest(132800), &out), 0) << out;
  ASSERT_TRUE(Installed()) << host_.Log();
  EXPECT_EQ(g_Install.failedDownloads, 0);
  EXPECT_EQ(g_Install.verified, -5);
  // Bytes that differ from the listed hash fail the download itself.
  ASSERT_EQ(Ask(StartRequest(132900), &out), 0) << out;
  ASSERT_TRUE(Installed()) << host_.Log();
  EXPECT_GE(g_Install.failedDownloads, 1);
  EXPECT_EQ(g_Install.verified, 99);
  EXPECT_EQ(ovextest::ReadFile(g_Install.Program()), "release 132700");

  // "stop" records the running version as the target again.
  ASSERT_EQ(Ask(R"({"method": "stop"})", &out), 0) << out;
  EXPECT_EQ(JSON_getInt(g_OvexCore.config, "software/version", 0, nullptr), OVEXCORE_DEFAULT_SOFTWARE_VERSION);
  EXPECT_EQ(g_OTA->running, 0);
  // The core session reports the component.
  ASSERT_EQ(Request(R"({"method": "Hardware"})", 1, 0, "NONE()", &out), 0) << out;
  EXPECT_NE(out.find(R"("ota":true)"), std::string::npos) << out;
}

TEST_F(UpdateCloud, AnUploaderStartedByTheTestSendsSignedFiles) {
  // The device's own public key, as the analytics server holds it.
  Auth_ClientKey* entry = nullptr;
  ASSERT_EQ(Auth_Client_GetKey(id_.c_str(), &entry), 0);
  ASSERT_TRUE(entry && entry->cert && entry->cert->key);
  uint8_t der[1024];
  size_t length = 0;
  ASSERT_EQ(ComKey_ToBytes(entry->cert->key, 1, der, sizeof der, &length), 0);
  ovextest::WriteFile(dir_ / "device.der", std::string((const char*)der, length));
  ASSERT_EQ(analytics_.Start(dir_ / "analytics", dir_ / "device.der"), "") << analytics_.Output();
  const std::string bundle = ovextest::ReadFile(host_.CaBundle()) + ovextest::ReadFile(analytics_.CaBundle());
  ovextest::WriteFile(dir_ / "bundle.pem", bundle);
  TLSClient_SetDefaultCABundle((dir_ / "bundle.pem").c_str());
  g_SystemTimeMS_IsSet = 1;

  ASSERT_EQ(Folder_Create("analytic"), 0);
  for (const char* name : {"a.oac", "b.oac", "c.oac"}) ovextest::WriteFile(folder_.data(std::string("analytic/") + name), name);
  analytics_.Queue(400, R"({"error":"malformed"})", "b.oac");
  ASSERT_EQ(OAS_Initialize(analytics_.Url().c_str(), nullptr, "OvexController", "Lab"), 0);
  ASSERT_TRUE(Run([] { return OAS_Uploaded() + OAS_Failed() == 3; }, 60000)) << analytics_.Output();
  EXPECT_TRUE(ovextest::FileExists(folder_.data("analytic/a.oac.sent")));
  EXPECT_TRUE(ovextest::FileExists(folder_.data("analytic/b.oac.failed")));
  EXPECT_TRUE(ovextest::FileExists(folder_.data("analytic/c.oac.sent")));
  std::vector<json_t*> requests = analytics_.Requests();
  EXPECT_EQ(requests.size(), 4u);  // the access record and three files
  for (json_t* r : requests) {
    EXPECT_TRUE(json_is_true(json_object_get(r, "sigOk")));
    EXPECT_TRUE(json_is_true(json_object_get(r, "shaOk")));
    EXPECT_STREQ(json_string_value(json_object_get(r, "id")), id_.c_str());
    json_decref(r);
  }
}

}  // namespace
