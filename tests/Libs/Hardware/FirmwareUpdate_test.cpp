// The board firmware updater against the board simulator's bootloader, in
// process on the injected clock, with tools/firmware/firmware_host.py as the
// download host over HTTPS (a test CA made with openssl) and images built by
// tools/firmware/make_tfw.py (python's hashlib.md5).
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "BoardLinkFixture.h"
#include "BoardPeers.h"
#include "ProcessRun.h"
#include "Quellix/Bootloader/QuellixBootloaderClient.h"
#include "TestCertificates.h"
#include "TestSupport.h"
#include "wCom/IP/TLSClient.h"

namespace {

using vdtest::g_Mono;

using boardtest::Host;
using boardtest::MakeImage;

std::vector<uint8_t> Bytes(const std::string& path) {
  std::string text = ovextest::ReadFile(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

struct Firmware : boardtest::Link {
  static Host* host;
  static void SetUpTestSuite() {
    host = new Host;
    std::string started = host->Start();
    if (!started.empty()) {
      delete host;
      host = nullptr;
      FAIL() << started;
    }
  }
  static void TearDownTestSuite() {
    delete host;
    host = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(host, nullptr);
    TLSClient_SetDefaultCABundle((host->dir.path() + "/ca.pem").c_str());
    QuellixBootloaderClient_SetDownloadHost(("localhost:" + std::to_string(host->port)).c_str());
    boardtest::Link::SetUp();
    ASSERT_NE(g_Hardware->updater, nullptr);
    boardsim::Board_SetImage(&board, Bytes(host->Image(9)));
  }
  void TearDown() override {
    boardtest::Link::TearDown();
    QuellixBootloaderClient_SetDownloadHost(nullptr);
    TLSClient_SetDefaultCABundle(nullptr);
  }
  QuellixBootloaderClient* U() { return g_Hardware->updater; }
  // Steps of 10 ms; an HTTP request in flight is worked in real time on a held clock.
  void Step(uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += 10) {
      Run(10);
      StateMachineWorker_Work(nullptr);
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (U() && U()->request && std::chrono::steady_clock::now() < until) {
        StateMachineWorker_Work(nullptr);
        usleep(300);
      }
    }
  }
  // Steps until the updater is in state, at most ms.
  bool Until(uint8_t state, uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += 100) {
      if (U()->state == state) return true;
      Step(100);
    }
    return U()->state == state;
  }
  // An update to version without changing the board record's target (the
  // board's heartbeats then carry the old one back).
  void StartOnce(int version) {
    g_Hardware->info.fwTarget = version;
    EXPECT_EQ(QuellixBootloaderClient_StartUpdate(U(), (uint32_t)version), 0);
  }
  void Start(int version) {
    json_t* body = json_pack("{s:i}", "version", version);
    EXPECT_EQ(Hardware_FirmwareStart(g_Hardware, nullptr, body), 0);
    json_decref(body);
  }
  std::string Status(const char* key) {
    json_t* s = Hardware_FirmwareStatus(g_Hardware);
    json_t* v = json_object_get(s, key);
    std::string out = json_is_string(v) ? json_string_value(v) : std::to_string(json_integer_value(v));
    json_decref(s);
    return out;
  }
  size_t Count(const std::string& line) { return std::count(board.log.begin(), board.log.end(), line); }
};
Host* Firmware::host = nullptr;

// The board runs 7 (the target is pinned to it); "firmwareStart" 9 downloads
// 9.tfw over a corrupt cached copy, erases, programs every record (two lost
// acknowledgements bring the same record again), verifies and restarts: the
// board runs 9, the cache holds the image, a reset meanwhile fails with error 2.
TEST_F(Firmware, FirmwareStartLeavesTheBoardOnTheNewVersion) {
  Step(10000);
  EXPECT_EQ(g_Hardware->record.fwTarget, 7);
  EXPECT_EQ(g_Hardware->info.mode, 2);
  EXPECT_STREQ(g_Hardware->info.modelName, "OVX-IO");
  EXPECT_EQ(Status("stateStr"), "Idle");
  std::string cached = "HW/OVX-IO_v3_stable_stable_9.tfw";
  ASSERT_EQ(MakeImage(cached, 9, {"--corrupt"}), "");
  board.faults.dropAcks = 2;
  Start(9);
  ASSERT_TRUE(Until(QLX_Programing, 20000)) << QuellixBootloaderClient_State_Str[U()->state] << " " << U()->error;
  EXPECT_EQ(Hardware_Reset(g_Hardware, nullptr), -1);
  EXPECT_EQ(g_Hardware->eraseError, 2);
  ASSERT_TRUE(Until(QLX_Restarting, 30000)) << QuellixBootloaderClient_State_Str[U()->state] << " " << U()->error;
  EXPECT_EQ(vdtest::Lines("Hash error!"), 1);
  EXPECT_EQ(vdtest::Lines("RETRY"), 2);
  EXPECT_EQ(Count("Programmed dropped"), 2u);
  EXPECT_EQ(board.boot.records.size(), 8u);  // each record once
  EXPECT_EQ(Count("Running 9"), 1u);
  ASSERT_TRUE(Until(QLX_Idle, 20000));
  Step(8000);
  EXPECT_EQ(board.fwVersion, 9u);
  EXPECT_EQ(board.boot.mode, 2);
  EXPECT_EQ(Status("current"), "9");
  EXPECT_EQ(Status("error"), "0");
  EXPECT_EQ(g_Hardware->record.fwTarget, 9);
  EXPECT_EQ(board.fwTarget, 9);  // the record went to the board afterwards
  EXPECT_EQ(ovextest::ReadFile(cached), ovextest::ReadFile(host->Image(9)));
  Step(10000);
  EXPECT_EQ(Count("Erase"), 1u);  // and it stays there
}

// A board following the newest release: the list (7, 12, notes.txt and a
// folder named 13.tfw) gives 12, which is programmed; once it runs 12 the
// list is asked again and nothing starts.
TEST_F(Firmware, FollowsTheNewestReleaseOfTheList) {
  boardsim::Board_SetImage(&board, Bytes(host->Image(12)));
  Step(6000);
  json_t* data = vdtest::J(R"({"hardware": {"fwTarget": 0}})");
  Hardware_CreateHandle(nullptr, g_Hardware, data, nullptr);
  json_decref(data);
  // Synced to the board, its next heartbeat starts the check.
  for (int i = 0; i < 600 && !(board.fwVersion == 12 && U()->state == QLX_Idle); i++) Step(100);
  EXPECT_EQ(U()->targetVersion, 12u);
  EXPECT_EQ(g_Hardware->info.fwLatest, 12u);
  EXPECT_EQ(Count("Running 12"), 1u);
  size_t lists = host->RequestCount();
  board.log.clear();
  Step(12000);
  EXPECT_EQ(board.fwVersion, 12u);
  EXPECT_GT(host->RequestCount(), lists);  // asked again, nothing to do
  EXPECT_EQ(Count("Erase"), 0u);
  EXPECT_EQ(U()->state, QLX_Idle);
}

// Failures, each from a fresh link: the state the job ends in, its error code
// and a log line.
TEST_F(Firmware, FailuresEndInTheirErrors) {
  Step(10000);
  std::string other = "other.tfw", big = "big.tfw", corrupt = "corrupt.tfw";
  ASSERT_EQ(MakeImage(other, 9, {"--model", "OVX-IX"}), "");
  ASSERT_EQ(MakeImage(corrupt, 9, {"--corrupt"}), "");
  ASSERT_EQ(MakeImage(big, 9, {"--pad", "1100000"}), "");
  // Larger than the download bound, on the host.
  std::string hosted = host->Image(14);
  ASSERT_EQ(MakeImage(hosted, 14, {"--pad", "1200000"}), "");
  struct Case {
    const char* name;
    const char* file;  // a given image, or NULL for "firmwareStart"
    int version;
    int32_t error;
    const char* line;
  } cases[] = {
      {"another model name in the file", "other.tfw", 9, QLX_ERR_FILE_UNFIT, "does not fit this MCU (-3)"},
      {"a corrupt given file", "corrupt.tfw", 9, QLX_ERR_FILE_UNFIT, "does not fit this MCU (-123)"},
      {"a given file past 1 MiB", "big.tfw", 9, QLX_ERR_FILE_UNFIT, "does not fit this MCU (-7)"},
      {"an unreadable given file", "HW", 9, QLX_ERR_FILE_UNREADABLE, "cannot read HW"},
      {"a download past 1 MiB", nullptr, 14, QLX_ERR_NONE, "exceeds 1048576 bytes"},
      {"an image the host does not have", nullptr, 30, QLX_ERR_NONE, "DownloadFirmware_Callback"},
  };
  for (const Case& c : cases) {
    vdtest::ClearLog();
    if (c.file) {
      EXPECT_EQ(QuellixBootloaderClient_StartUpdateFromFile(U(), c.file, (uint32_t)c.version), 0) << c.name;
    } else {
      StartOnce(c.version);
    }
    EXPECT_TRUE(Until(QLX_ERRORWAIT, 20000)) << c.name << ": " << QuellixBootloaderClient_State_Str[U()->state];
    EXPECT_EQ(U()->error, c.error) << c.name;
    EXPECT_EQ(vdtest::Lines(c.line), 1) << c.name;
    EXPECT_EQ(Count("Erase"), 0u) << c.name;
    EXPECT_TRUE(Until(QLX_Idle, 20000)) << c.name;
    EXPECT_FALSE(ovextest::FileExists("HW/OVX-IO_v3_stable_stable_" + std::to_string(c.version) + ".tfw")) << c.name;
  }
  // Another model name reported by the board: the host has nothing for it.
  remove(hosted.c_str());
  board.faults.otherModel = true;
  Step(6000);
  vdtest::ClearLog();
  StartOnce(9);
  EXPECT_TRUE(Until(QLX_ERRORWAIT, 20000));
  EXPECT_EQ(vdtest::Lines("DownloadFirmware_Callback"), 1);
  EXPECT_NE(host->Requests().find("/OVX-IO-B/v3/"), std::string::npos);
  EXPECT_TRUE(Until(QLX_Idle, 20000));
  // A model name or channel that is no plain name starts nothing: no URL, no cache path.
  board.faults.otherModel = false;
  board.channelName = "../../x";
  Step(6000);
  vdtest::ClearLog();
  size_t before = host->Requests().size();
  StartOnce(9);
  EXPECT_TRUE(Until(QLX_ERRORWAIT, 5000));
  EXPECT_EQ(vdtest::Lines("is not a plain name"), 1);
  EXPECT_EQ(host->Requests().size(), before);
  EXPECT_EQ(Count("Erase"), 0u);
}

// Erase only leaves the board in its bootloader; a board in its bootloader
// with the host unreachable takes the image built into the controller.
TEST_F(Firmware, EraseOnlyAndTheRomFallback) {
  Step(10000);
  QuellixBootloaderClient_HoldUpdates(U(), 1);  // as the factory reset does: the bootloader is not programmed again
  EXPECT_EQ(QuellixBootloaderClient_EraseApp(U()), 0);
  EXPECT_EQ(QuellixBootloaderClient_EraseApp(U()), -3);
  Step(2000);
  EXPECT_EQ(U()->state, QLX_Idle);
  EXPECT_EQ(board.boot.mode, 1);
  EXPECT_EQ(Count("Erase"), 1u);
  EXPECT_EQ(Count("Program"), 0u);
  // Following the newest release, with no host to ask.
  QuellixBootloaderClient_HoldUpdates(U(), 0);
  g_Hardware->info.fwTarget = 0;
  g_Hardware->record.fwTarget = 0;
  std::string rom = host->Image(9);
  QuellixBootloaderClient_SetRomLookup(
      U(),
      [](void* user, const char* model, uint8_t id, uint8_t beta, char* path, uint32_t size, uint32_t* version) {
        if (strcmp(model, "OVX-IO") != 0 || id != 3 || beta != 0) return -1;
        snprintf(path, size, "%s", ((std::string*)user)->c_str());
        *version = 9;
        return 0;
      },
      &rom);
  wString_Set(&U()->base, "https://localhost:1/devices/x/hw0/firmware");
  ASSERT_TRUE(Until(QLX_Restarting, 60000)) << QuellixBootloaderClient_State_Str[U()->state] << " " << U()->error;
  EXPECT_EQ(vdtest::Lines("programming the ROM firmware"), 1);
  ASSERT_TRUE(Until(QLX_Idle, 20000));
  EXPECT_EQ(board.fwVersion, 9u);
  EXPECT_EQ(board.boot.mode, 2);
}

// A board that never verifies: every attempt times out; the fifth halts the
// updater for good ("SPRCHALT").
TEST_F(Firmware, FifthAttemptHalts) {
  Step(10000);
  boardsim::Board_SetImage(&board, Bytes(host->Image(12)));  // another trailer than 9's
  ASSERT_EQ(system(("cp " + host->Image(9) + " HW/OVX-IO_v3_stable_stable_9.tfw").c_str()), 0);
  Start(9);
  ASSERT_TRUE(Until(QLX_SPRCHALT, 400000)) << QuellixBootloaderClient_State_Str[U()->state] << " " << U()->error;
  EXPECT_EQ(Count("Erase"), 5u);
  EXPECT_EQ(vdtest::Lines("QuellixBootloaderClient TIMEOUT!"), 4);
  EXPECT_EQ(Status("stateStr"), "SPRCHALT");
  Step(30000);
  EXPECT_EQ(U()->state, QLX_SPRCHALT);
  EXPECT_EQ(board.boot.mode, 1);
}

}  // namespace
