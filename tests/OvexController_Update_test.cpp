// The controller's software-update install against the download host stand-in
// (tools/webapi over HTTPS on loopback): the controller in this process, its
// system root the test's folder, its data folder the test's working directory
// with a stand-in program file "OvexController". Only a download whose MD5 and
// detached signature hold on the copy in the data folder replaces the program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceType.h"
#include "DownloadHostTest.h"
#include "File.h"
#include "Libs/OwnerTrust/OwnerTestKeys.h"
#include "Libs/wCom/Client/AuthTestKeys.h"
#include "Linux/SystemRoot.h"
#include "OLog/OLog.h"
#include "OvexController.h"
#include "OvexCore.h"
#include "TestSupport.h"
#include "ota/OTA.h"
#include "portability.h"
#include "wCom/IP/TLSClient.h"

namespace {

std::vector<std::string> g_Errors;
void KeepErrors(OLogSink*, const OLogRecord* record) {
  if (record->level >= 4 && record->text) g_Errors.push_back(record->text);
}
OLogSink g_ErrorSink = {"errors", 4, KeepErrors, nullptr, nullptr};

// A copy whose writes into the scratch program fail.
FILE* (*g_RealOpen)(const char*, const char*) = fopen;
std::string g_FailWritesTo;
FILE* g_FailingFile = nullptr;
FILE* OpenMarking(const char* path, const char* mode) {
  FILE* file = g_RealOpen(path, mode);
  if (file && !g_FailWritesTo.empty() && std::string(path).find(g_FailWritesTo) != std::string::npos &&
      mode[0] == 'w')
    g_FailingFile = file;
  return file;
}
size_t WriteFailing(const void* bytes, size_t size, size_t count, FILE* file) {
  if (file == g_FailingFile) return 0;
  return fwrite(bytes, size, count, file);
}

class Update : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir((dir_ / "download").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir_ / "root").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir_ / "root/tmp").c_str(), 0700), 0);
    ASSERT_EQ(host_.Start(dir_ / "download"), "") << host_.Output();
    ASSERT_EQ(SystemRoot_Set((dir_ / "root").c_str()), 0);
    setenv("OVEX_MAC_INTERFACE", "lo", 1);
    ovextest::WriteFile(dir_ / "OvexController", "the running program");
    OLog_Initialize();
    OLog_AddSink(&g_ErrorSink);
    ASSERT_EQ(OvexController_Init(), 0);
    TLSClient_SetDefaultCABundle(host_.CaBundle().c_str());
  }
  void TearDown() override {
    File_SetHooks(nullptr);
    OvexController_Dispose();
    OLog_Shutdown();
    TLSClient_SetDefaultCABundle(nullptr);
    host_.Stop();
    SystemRoot_Set("");
    unsetenv("OVEX_MAC_INTERFACE");
  }
  // A release signed as the maker signs it.
  void Release(const std::string& name, const std::string& bytes) {
    host_.Put(name, bytes);
    ASSERT_TRUE(downloadtest::SignImage(
        host_.File(name),
        authtest::CertRecord(ownertest::OwnerId(80), ownertest::Key(1).publicBytes, ComKey_KeyType_Account, true),
        ownertest::Key(1).privateDer));
  }
  std::string Url(const std::string& name) const {
    return "https://" + host_.Host() + "/devices/" OVEXCORE_DEVICE_TYPE "/hw0/software/stable/" + name;
  }
  // Starts the install through the component's hook and runs the loop until it
  // has ended: a restart requested or an error logged by the controller.
  bool Install(const std::string& name, const std::string& md5Hex) {
    uint8_t md5[16];
    EXPECT_EQ(md5Hex.size(), 32u);
    for (int i = 0; i < 16; i++) md5[i] = (uint8_t)std::stoi(md5Hex.substr(2 * i, 2), nullptr, 16);
    g_Errors.clear();
    g_OvexCore.restartDeadline = 0;
    if (g_OTA->Start(Url(name).c_str(), md5) != 0) return false;
    const uint64_t until = SystemMonotonicMS(nullptr) + 30000;
    while (SystemMonotonicMS(nullptr) < until) {
      OvexCore_Work();
      if (g_OvexCore.restartDeadline) return true;
      for (const std::string& e : g_Errors)
        if (e.find("OTA_CheckLatestCallback") != std::string::npos ||
            e.find("OvexController_OTAStartCallback") != std::string::npos)
          return true;
      usleep(1000);
    }
    return false;
  }
  bool Logged(const std::string& text) const {
    for (const std::string& e : g_Errors)
      if (e.find(text) != std::string::npos) return true;
    return false;
  }

  ovextest::TempDir dir_;
  downloadtest::DownloadHost host_;
};

TEST_F(Update, TheRightDigestAndSignatureReplaceTheProgramAndRestartIn4000Ms) {
  ASSERT_EQ(g_OTA->Start, OvexController_OTAStart);
  Release("132700.bin", "release 132700");
  // Planted at the download's name in /tmp: removed, never written through.
  ovextest::WriteFile(dir_ / "elsewhere", "not to be touched");
  ASSERT_EQ(symlink((dir_ / "elsewhere").c_str(), (dir_ / "root/tmp/software.bin").c_str()), 0);
  const uint64_t before = SystemMonotonicMS(nullptr);
  ASSERT_TRUE(Install("132700.bin", downloadtest::Md5(host_.File("132700.bin")))) << host_.Log();
  const uint64_t after = SystemMonotonicMS(nullptr);
  for (const std::string& e : g_Errors) EXPECT_EQ(e.find("OvexController"), std::string::npos) << e;
  EXPECT_EQ(ovextest::ReadFile(dir_ / "OvexController"), "release 132700");
  struct stat st;
  ASSERT_EQ(stat((dir_ / "OvexController").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IXUSR, 0u);
  EXPECT_GE(g_OvexCore.restartDeadline, before + 4000);
  EXPECT_LE(g_OvexCore.restartDeadline, after + 4000);
  EXPECT_EQ(g_OvexCore.restart, 0);
  EXPECT_EQ(ovextest::ReadFile(dir_ / "elsewhere"), "not to be touched");
  for (const char* left : {"OvexController.new", "OvexController.new.sig", "root/tmp/software.bin",
                           "root/tmp/software.bin.sig"})
    EXPECT_FALSE(ovextest::FileExists(dir_ / left)) << left;
}

TEST_F(Update, AFailedDownloadCheckOrCopyKeepsTheRunningProgramAndDoesNotRestart) {
  Release("1.bin", "release 1");
  host_.Put("2.bin", "release 2 without a signature");
  Release("3.bin", "release 3");
  host_.Put("3.bin", "release 3, changed after it was signed");
  Release("4.bin", "release 4");
  const FileHooks failingWrites = {OpenMarking, nullptr, WriteFailing, nullptr, nullptr, nullptr, nullptr, nullptr};
  struct Case {
    const char* what;
    std::string name, md5, faults;
    const FileHooks* hooks;
    std::string logged;
  } cases[] = {
      {"an HTTP error", "1.bin", downloadtest::Md5(host_.File("1.bin")), R"({"status": 500})", nullptr,
       "OTA_CheckLatestCallback: HTTP error"},
      {"a wrong digest", "1.bin", "0123456789abcdef0123456789abcdef", "{}", nullptr,
       "OTA_CheckLatestCallback: HTTP error"},
      // The client checks no all-zero digest: the copy's check refuses it.
      {"an all-zero digest", "1.bin", std::string(32, '0'), "{}", nullptr,
       "the copy does not have the expected MD5"},
      {"bytes that differ from the digest", "1.bin", downloadtest::Md5(host_.File("1.bin")),
       R"({"tamper": ["1.bin"]})", nullptr, "OTA_CheckLatestCallback: HTTP error"},
      {"a missing signature", "2.bin", downloadtest::Md5(host_.File("2.bin")), "{}", nullptr,
       "OTA_CheckLatestCallback: HTTP error"},
      {"a bad signature", "3.bin", downloadtest::Md5(host_.File("3.bin")), "{}", nullptr,
       "the copy's signature does not verify (-5)"},
      {"a failed copy", "4.bin", downloadtest::Md5(host_.File("4.bin")), "{}", &failingWrites,
       "File_Copy of the program failed (-3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_.Faults(c.faults);
    g_FailWritesTo = c.hooks ? "OvexController.new" : "";
    g_FailingFile = nullptr;
    File_SetHooks(c.hooks);
    ASSERT_TRUE(Install(c.name, c.md5)) << host_.Log();
    File_SetHooks(nullptr);
    EXPECT_TRUE(Logged(c.logged)) << (g_Errors.empty() ? "" : g_Errors.back());
    EXPECT_EQ(ovextest::ReadFile(dir_ / "OvexController"), "the running program");
    EXPECT_EQ(g_OvexCore.restartDeadline, 0u);
    EXPECT_FALSE(ovextest::FileExists(dir_ / "OvexController.new"));
    EXPECT_FALSE(ovextest::FileExists(dir_ / "root/tmp/software.bin"));
  }
  // The same release then installs.
  host_.Faults("{}");
  ASSERT_TRUE(Install("4.bin", downloadtest::Md5(host_.File("4.bin"))));
  EXPECT_EQ(ovextest::ReadFile(dir_ / "OvexController"), "release 4");
  EXPECT_NE(g_OvexCore.restartDeadline, 0u);
}

}  // namespace
