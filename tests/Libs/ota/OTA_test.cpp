// The software update: the task on the injected clock against the download-host
// stand-in (tools/webapi/download_host.py over HTTPS, its list hashes from
// md5sum), the hooks and their results, the channel handler's refusal of an
// unencrypted request, and the detached image check with images signed by
// openssl.
#include "ota/OTA.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "CoreCalls.h"
#include "DownloadHostTest.h"
#include "JSON/JSON.h"
#include "Libs/OwnerTrust/OwnerTestKeys.h"
#include "Libs/wCom/Client/AuthTestKeys.h"
#include "LogCapture.h"
#include "StateMachineWorker.h"
#include "TestSupport.h"
#include "hex.h"
#include "portability.h"
#include "wCom/IP/TLSClient.h"

namespace {

uint64_t g_Mono = 1000000;
uint64_t Mono() { return g_Mono; }

json_t* g_Config = nullptr;
int g_Writes = 0;
int g_ReadResult = 0;
std::string g_ConfigPath;
int ReadConfig(json_t** out) {
  *out = g_ReadResult == 0 ? json_incref(g_Config) : nullptr;
  return g_ReadResult;
}
int WriteConfig(json_t* config) {
  g_Writes++;
  if (config != g_Config) {
    json_incref(config);
    json_decref(g_Config);
    g_Config = config;
  }
  return json_dump_file(g_Config, g_ConfigPath.c_str(), JSON_COMPACT);
}

// The hooks a test installs: what Start received, what Status answers.
std::vector<std::string> g_Urls;
std::string g_Digest;
int g_StartResult = 0, g_StopResult = 0, g_Status = 0, g_Works = 0;
int Start(const char* url, const uint8_t digest[16]) {
  g_Urls.push_back(url);
  g_Digest = hex_toString(digest, 16);
  return g_StartResult;
}
int Stop() { return g_StopResult; }
int Status(int* progress) {
  if (progress) *progress = 42;
  return g_Status;
}
void Work(uint64_t) { g_Works++; }

class Update : public ::testing::Test {
 protected:
  void SetUp() override {
    PortabilityClockHooks hooks{Mono, nullptr, nullptr};
    Portability_SetClockHooks(&hooks);
    ASSERT_EQ(host_.Start(dir_.path()), "") << host_.Output();
    TLSClient_SetDefaultCABundle(host_.CaBundle().c_str());
    OTA_SetHost(host_.Host().c_str());
    g_ConfigPath = dir_ / "config.json";
    Target(OTA_RUNNING_VERSION);
    g_Writes = 0;
    g_ReadResult = 0;
    g_Urls.clear();
    g_StartResult = g_StopResult = g_Status = g_Works = 0;
    g_CoreCalls.readConfig = ReadConfig;
    g_CoreCalls.writeConfig = WriteConfig;
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    ASSERT_EQ(OTA_Initialize(), 0);
    EXPECT_EQ(OTA_Initialize(), 1);
    g_OTA->Start = Start;
  }
  void TearDown() override {
    OTA_Dispose();
    EXPECT_EQ(g_OTA, nullptr);
    StateMachineWorker_Dispose();
    memset(&g_CoreCalls, 0, sizeof g_CoreCalls);
    OTA_SetHost(nullptr);
    TLSClient_SetDefaultCABundle(nullptr);
    json_decref(g_Config);
    g_Config = nullptr;
    Portability_SetClockHooks(nullptr);
    host_.Stop();
  }
  static void Target(int version) {
    json_decref(g_Config);
    g_Config = json_pack("{s:s, s:{s:i, s:s}}", "name", "Lab", "software", "version", version, "channel", "stable");
  }
  static int Configured() { return JSON_getInt(g_Config, "software/version", -99, nullptr); }
  // Moves the monotonic clock on and gives the task its turns; then runs the
  // worker (in real time) until the list request that a turn made has ended.
  void Advance(uint64_t ms) {
    g_Mono += ms;
    StateMachineWorker_Work(nullptr);
    for (int i = 0; i < 10000 && g_StateMachineWorker.tasks.count > 1; i++) {
      StateMachineWorker_Work(nullptr);
      usleep(500);
    }
  }
  void Image(int version, const std::string& bytes) { host_.Put(std::to_string(version) + ".bin", bytes); }

  ovextest::TempDir dir_;
  ovextest::LogCapture log_;
  downloadtest::DownloadHost host_;
};

TEST_F(Update, NoListWhileTheTargetIsTheRunningVersion) {
  Image(132610, "newer");
  Advance(0);
  Advance(60000);
  Advance(60000);
  EXPECT_EQ(host_.RequestCount(), 0u);
  EXPECT_TRUE(g_Urls.empty());
}

TEST_F(Update, NewestIsStartedWithItsUrlAndDigestAndBadEntriesArePassedOver) {
  Image(132609, "running");
  Image(132700, "newest good");
  Image(132800, "newer but its hash is short");
  host_.Put("x.bin", "letters");
  host_.Put("5.txt", "another extension");
  host_.Put("0132900.bin", "leading zero");
  // Numbers beyond the signed range would be fetched as negative names.
  host_.Faults(R"({"short-hash": ["132800.bin"], "extra": [
      {"name": "4294967295.bin", "hash": "0123456789abcdef0123456789abcdef"},
      {"name": "-1.bin", "hash": "0123456789abcdef0123456789abcdef"},
      {"name": "2147483648.bin", "hash": "0123456789abcdef0123456789abcdef"},
      {"name": "132950.bin"}]})");
  Target(0);
  Advance(0);
  ASSERT_EQ(g_Urls.size(), 1u) << host_.Log();
  EXPECT_EQ(g_Urls[0], "https://" + host_.Host() + "/devices/" OVEXCORE_DEVICE_TYPE "/hw0/software/stable/132700.bin");
  EXPECT_EQ(g_Digest, downloadtest::Md5(host_.File("132700.bin")));
  EXPECT_TRUE(log_.has("OTA_CheckLatestCallback: Invalid hash for version 132800"));
  EXPECT_EQ(g_OTA->running, 1);
  EXPECT_EQ(g_OTA->targetVersion, 132700);
  EXPECT_NE(host_.Log().find("/software/stable/?json=true"), std::string::npos) << host_.Log();
}

TEST_F(Update, NothingAboveTheRunningVersionStartsNothing) {
  Image(132000, "older");
  Image(132609, "running");
  Target(0);
  g_OTA->attempts = 3;
  Advance(0);
  EXPECT_EQ(host_.RequestCount(), 1u);
  EXPECT_TRUE(g_Urls.empty());
  EXPECT_EQ(g_OTA->attempts, 0);
}

TEST_F(Update, ListFaultsAreLoggedAndTriedAgainAMinuteLater) {
  Image(132700, "listed");
  Target(132750);
  Advance(0);
  EXPECT_TRUE(log_.has("OTA_CheckLatestCallback: Target software version 132750 not found on server."));
  host_.Faults(R"({"not-json": true})");
  Advance(30000);
  EXPECT_EQ(host_.RequestCount(), 1u);  // not before a minute has passed
  Advance(30000);
  EXPECT_EQ(host_.RequestCount(), 2u);
  EXPECT_TRUE(log_.has("OTA_CheckLatestCallback: Failed to parse JSON"));
  host_.Faults(R"({"status": 503})");
  Advance(60000);
  EXPECT_TRUE(log_.has("OTA_CheckLatestCallback error: "));
  g_ReadResult = -7;
  g_OTA->Work = Work;
  g_Mono += 60000;
  StateMachineWorker_Work(nullptr);
  EXPECT_TRUE(log_.has("OTA_TaskFunc: Failed to read config: -7"));
  EXPECT_EQ(g_Works, 0);  // not on that turn
  StateMachineWorker_Work(nullptr);
  EXPECT_EQ(g_Works, 1);
  EXPECT_TRUE(g_Urls.empty());
}

TEST_F(Update, DropsWaitOneTwoFiveTenFifteenThenThirtyMinutes) {
  Image(132700, "target");
  Target(132700);
  g_OTA->Work = Work;
  g_OTA->Status = Status;
  g_Status = OTA_STATUS_DROPPED;
  const int minutes[] = {1, 2, 5, 10, 15, 30, 30};
  for (int attempt = 1; attempt <= 7; attempt++) {
    ASSERT_EQ(g_Urls.size(), (size_t)attempt - 1);
    // The check that is due starts the target; the next turn sees the drop.
    Advance(0);
    ASSERT_EQ(g_Urls.size(), (size_t)attempt) << host_.Log();
    if (g_OTA->running) Advance(0);
    ASSERT_EQ(g_OTA->running, 0);
    EXPECT_EQ(g_OTA->attempts, attempt);
    const uint64_t wait = (uint64_t)minutes[attempt - 1] * 60000;
    EXPECT_TRUE(log_.has("OTA to version 132700 dropped (attempt " + std::to_string(attempt) +
                         ") \xe2\x80\x94 retrying in " + std::to_string(minutes[attempt - 1]) + " min"));
    Advance(wait - 1);
    EXPECT_EQ(g_Urls.size(), (size_t)attempt) << "retried early after attempt " << attempt;
    g_Mono += 1;
  }
}

TEST_F(Update, AFailedInstallRevertsTheTargetAndWritesTheConfiguration) {
  for (int status : {OTA_STATUS_FAILED, OTA_STATUS_FAILED_INSTALL}) {
    Image(132700, "target");
    Target(132700);
    g_Writes = 0;
    g_OTA->Work = Work;
    g_OTA->Status = Status;
    g_Status = 3;  // only reported
    Advance(60000);
    ASSERT_EQ(g_OTA->running, 1) << status;
    Advance(0);
    EXPECT_EQ(g_OTA->running, 1);
    g_Status = status;
    Advance(0);
    EXPECT_EQ(g_OTA->running, 0);
    EXPECT_EQ(Configured(), OTA_RUNNING_VERSION);
    EXPECT_EQ(g_Writes, 1);
    EXPECT_NE(ovextest::ReadFile(g_ConfigPath).find(R"("version":132609)"), std::string::npos);
    EXPECT_TRUE(log_.has("OTA to version 132700 failed \xe2\x80\x94 reverting config target to running version 132609"));
    g_OTA->Status = nullptr;
  }
}

TEST_F(Update, OperationsAndTheirHooks) {
  const uint8_t digest[16] = {1};
  g_OTA->Start = nullptr;
  EXPECT_EQ(OTA_Start(7, digest), -3);
  EXPECT_EQ(g_OTA->targetVersion, 7);
  g_OTA->Start = Start;
  g_StartResult = 5;
  EXPECT_EQ(OTA_Start(8, digest), -4);
  EXPECT_TRUE(log_.has("g_OTA->Start failed: 5"));
  EXPECT_EQ(g_OTA->running, 0);
  g_StartResult = 0;
  EXPECT_EQ(OTA_Start(9, digest), 0);
  EXPECT_EQ(g_Urls.back(), "https://" + host_.Host() + "/devices/" OVEXCORE_DEVICE_TYPE "/hw0/software/stable/9.bin");
  g_OTA->Stop = Stop;
  g_StopResult = 2;
  EXPECT_EQ(OTA_Start(10, digest), -2);  // the running install does not stop
  EXPECT_TRUE(log_.has("OTA_Stop failed: -2"));
  EXPECT_EQ(OTA_Stop(), -2);
  EXPECT_EQ(g_OTA->running, 1);
  g_StopResult = 0;
  EXPECT_EQ(OTA_Stop(), 0);
  EXPECT_EQ(OTA_Stop(), 1);
  EXPECT_EQ(OTA_Pause(), -1);
  EXPECT_EQ(OTA_Resume(), -1);
  int progress = -5;
  EXPECT_EQ(OTA_Status(&progress), -1);
  EXPECT_EQ(progress, -5);
  g_OTA->Pause = [] { return 3; };
  g_OTA->Resume = [] { return 0; };
  EXPECT_EQ(OTA_Pause(), -2);
  EXPECT_TRUE(log_.has("g_OTA->Pause failed: 3"));
  EXPECT_EQ(OTA_Resume(), 0);
}

TEST_F(Update, TheChannelAnswersOnlyEncryptedRequests) {
  ComMessage message;
  memset(&message, 0, sizeof message);
  ComValue_Parse("STRING(status)", &message.method);
  json_t* reply = nullptr;
  EXPECT_EQ(OTA_JSONMessageReceived(g_OTA, &message, nullptr, &reply, 0), -1);
  EXPECT_EQ(reply, nullptr);
  ComValue_Clear(&message.method);
  ComValue_Parse("STRING(start)", &message.method);
  json_t* start = json_pack("{s:i, s:s}", "version", 132700, "hash", "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(OTA_JSONMessageReceived(g_OTA, &message, start, &reply, 0), -1);
  EXPECT_EQ(reply, nullptr);
  EXPECT_TRUE(g_Urls.empty());
  json_decref(start);
  ComValue_Clear(&message.method);
}

class ImageCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    signer_ = ownertest::OwnerId(70);
    image_ = folder_.data("software.bin");
    ovextest::WriteFile(image_, std::string(70000, 'p') + "program");
  }
  bool Sign(uint8_t keyType, bool masterSigned, int key = 1) {
    return downloadtest::SignImage(
        image_, authtest::CertRecord(signer_, ownertest::Key(key).publicBytes, keyType, masterSigned),
        ownertest::Key(key).privateDer);
  }
  keytest::KeyFolder folder_;
  ovextest::LogCapture log_;
  uuid signer_;
  std::string image_;
};

TEST_F(ImageCheck, OnlyAMasterSignedReleaseKeyOverTheImageIsAccepted) {
  EXPECT_EQ(OTA_VerifyImage(image_.c_str()), -1);  // no signature file
  ASSERT_TRUE(Sign(ComKey_KeyType_Account, true));
  EXPECT_EQ(OTA_VerifyImage(image_.c_str()), 0);
  // The image changes after it was signed.
  ovextest::WriteFile(image_, std::string(70000, 'p') + "progran");
  EXPECT_EQ(OTA_VerifyImage(image_.c_str()), -5);
  struct Row {
    const char* what;
    uint8_t keyType;
    bool masterSigned;
    int result;
  } rows[] = {
      {"a device key", ComKey_KeyType_Device, true, -3},
      {"an unsigned certificate", ComKey_KeyType_Account, false, -3},
  };
  for (const Row& r : rows) {
    ASSERT_TRUE(Sign(r.keyType, r.masterSigned)) << r.what;
    EXPECT_EQ(OTA_VerifyImage(image_.c_str()), r.result) << r.what;
  }
  // A certificate whose signature is not the master's.
  ASSERT_TRUE(Sign(ComKey_KeyType_Account, true));
  std::string sig = ovextest::ReadFile(image_ + ".sig");
  sig[60] ^= 1;
  ovextest::WriteFile(image_ + ".sig", sig);
  EXPECT_NE(OTA_VerifyImage(image_.c_str()), 0);
  // The signature of another key behind a valid certificate.
  std::vector<uint8_t> cert = authtest::CertRecord(signer_, ownertest::Key(1).publicBytes, ComKey_KeyType_Account, true);
  ASSERT_TRUE(downloadtest::SignImage(image_, cert, ownertest::Key(2).privateDer));
  EXPECT_EQ(OTA_VerifyImage(image_.c_str()), -5);
  ovextest::WriteFile(image_ + ".sig", "not a certificate");
  EXPECT_EQ(OTA_VerifyImage(image_.c_str()), -2);
  EXPECT_TRUE(log_.has("OTA_VerifyImage("));
}

}  // namespace
