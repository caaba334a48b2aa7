// The first-boot board install on an injected clock: a board record and a real
// bootloader client whose fields the test sets (the client is never stepped, so
// each state it shows is the one the test put there), the ROM folder and the
// marker under a temporary system root.
#include "McuInstall.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "FileEEPROM.h"
#include "Hardware/HWFS/HWFS.h"
#include "Hardware/HWFS/HardwareMemory.h"
#include "Hardware/Hardware.h"
#include "LogCapture.h"
#include "Linux/SystemRoot.h"
#include "Quellix/Bootloader/QuellixBootloaderClient.h"
#include "TestSupport.h"

namespace {

constexpr const char* kFolder = "/usr/lib/ovex/firmware";
constexpr const char* kMarker = "/etc/ovex/mcu-install";
constexpr const char* kRequested = "first-boot MCU install requested (/etc/ovex/mcu-install), waiting for the MCU";

std::string GaveUp(const std::string& reason) {
  return "first-boot MCU install: " + reason + "; the marker /etc/ovex/mcu-install stays, retried on the next boot";
}

class McuInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SystemRoot_Set(root_.c_str()), 0);
    ASSERT_EQ(system(("mkdir -p " + Sys(kFolder) + " " + Sys("/etc/ovex")).c_str()), 0);
    ASSERT_EQ(QuellixBootloaderClient_Initialize("HW", "", nullptr, nullptr, &hw_.info, &client_), 0);
    hw_.updater = client_;
    // The board record's file store, where a new firmware target is saved.
    ASSERT_GE(FileEEPROM_Initialize(&eeprom_, "hardware.dat"), 0);
    HardwareMemory_Initialize(
        &memory_, &eeprom_, 32768,
        [](void* c, uint32_t o, void* b, uint32_t n) { return FileEEPROM_Read((FileEEPROM*)c, o, b, n) == (int)n ? 0 : -1; },
        [](void* c, uint32_t o, const void* b, uint32_t n) {
          return FileEEPROM_Write((FileEEPROM*)c, o, b, n) == (int)n ? 0 : -1;
        });
    ASSERT_EQ(HWFS_Initialize(&fs_, &memory_), 0);
    hw_.fs = &fs_;
    hw_.record.fwTarget = 7;  // pinned to the version the board ran
    g_Hardware = &hw_;
    log_.lines.clear();  // the new store's formatting
  }
  void TearDown() override {
    McuInstall_Initialize(nullptr);
    g_Hardware = nullptr;
    QuellixBootloaderClient_Dispose(client_);
    HWFS_Dispose(&fs_);
    HardwareMemory_Dispose(&memory_);
    FileEEPROM_Dispose(&eeprom_);
    SystemRoot_Set("");
  }
  std::string Sys(const std::string& path) const { return root_ + path; }
  void Rom(const std::string& name) { ovextest::WriteFile(Sys(kFolder) + "/" + name, "image"); }
  void Marker() { ovextest::WriteFile(Sys(kMarker), ""); }
  bool MarkerThere() const { return ovextest::FileExists(root_ + kMarker); }
  // The board: model X, id 3, production.
  void Board(uint8_t mode, uint32_t version = 7, uint8_t beta = 0) {
    snprintf(hw_.info.modelName, sizeof hw_.info.modelName, "X");
    hw_.info.modelID = 3;
    hw_.info.hwBeta = beta;
    hw_.info.mode = mode;
    hw_.info.fwVersion = version;
    hw_.online = 1;
    client_->lastHeartbeat = now_;
  }
  void Step(uint64_t ms = 0) {
    now_ += ms;
    McuInstall_Work(now_);
  }
  // Steps of step ms until done() holds or limit ms have passed; the time it took, or -1.
  int64_t Until(const std::function<bool()>& done, uint64_t limit, uint64_t step = 1000) {
    uint64_t start = now_;
    while (now_ - start <= limit) {
      Step(step);
      if (done()) return (int64_t)(now_ - start);
    }
    return -1;
  }
  int Lines(const std::string& part) const {
    int n = 0;
    for (const std::string& l : log_.lines) n += l.find(part) != std::string::npos;
    return n;
  }
  std::string Log() const {
    std::string all;
    for (const std::string& l : log_.lines) all += l + "\n";
    return all;
  }
  // From the marker to programming with the board in its bootloader (ROM X_v3_13.tfw).
  void ToProgramming() {
    Rom("X_v3_13.tfw");
    Marker();
    Board(1);
    McuInstall_Initialize(&hw_);
    Step();
    ASSERT_EQ(McuInstall_GetState(), 1);
    Step(10);
    ASSERT_EQ(McuInstall_GetState(), 3) << Log();
  }

  ovextest::TempDir dir_;
  std::string root_ = dir_ / "root";
  ovextest::LogCapture log_;
  FileEEPROM eeprom_{};
  HardwareMemory memory_{};
  HWFS fs_{};
  Hardware hw_{};
  QuellixBootloaderClient* client_ = nullptr;
  uint64_t now_ = 5000000;
};

// ---- ROM names ----

TEST(McuInstallRomName, FormsAndLimits) {
  struct Case {
    const char* name;
    int fits;
    const char* model;
    unsigned id;
    const char* tag;
    uint32_t version;
  };
  const std::string model63(63, 'm'), model64(64, 'm');
  const std::string long63 = model63 + "_v1_2.tfw", long64 = model64 + "_v1_2.tfw";
  const Case cases[] = {
      {"X_v3_12.tfw", 1, "X", 3, "", 12},
      {"X_v3_beta_14.tfw", 1, "X", 3, "beta", 14},
      {"X_v3_production_13.tfw", 1, "X", 3, "production", 13},
      {"OVX-IO_v3_production_9.tfw", 1, "OVX-IO", 3, "production", 9},
      {"A_B_v255_stable_4294967295.tfw", 1, "A_B", 255, "stable", 4294967295u},  // the first "_v" ends the model
      {"X_v03_012.tfw", 1, "X", 3, "", 12},
      {long63.c_str(), 1, model63.c_str(), 1, "", 2},
      {long64.c_str(), 0, "", 0, "", 0},
      {"_v3_5.tfw", 0, "", 0, "", 0},
      {"X_v3_0.tfw", 0, "", 0, "", 0},
      {"X_v0_5.tfw", 0, "", 0, "", 0},
      {"X_v256_5.tfw", 0, "", 0, "", 0},
      {"X_v3_4294967296.tfw", 0, "", 0, "", 0},
      {"X_v3_5.tfw.bak", 0, "", 0, "", 0},
      {"X_v3_5.TFW", 0, "", 0, "", 0},
      {"X_v3_5tfw", 0, "", 0, "", 0},
      {"X_v3_5", 0, "", 0, "", 0},
      {"X_v3__5.tfw", 0, "", 0, "", 0},
      {"X_v3_beta_.tfw", 0, "", 0, "", 0},
      {"X_v3_beta_5_6.tfw", 0, "", 0, "", 0},
      {"X_vx_5.tfw", 0, "", 0, "", 0},
      {"X_v3-5.tfw", 0, "", 0, "", 0},
      {"X_v3_+5.tfw", 0, "", 0, "", 0},
      {"X3_5.tfw", 0, "", 0, "", 0},
      {"", 0, "", 0, "", 0},
      {".", 0, "", 0, "", 0},
  };
  for (const Case& c : cases) {
    McuInstallRomName n{"untouched", 99, "untouched", 99};
    EXPECT_EQ(McuInstall_ParseRomName(c.name, &n), c.fits) << c.name;
    if (!c.fits) {
      EXPECT_EQ(n.model, "untouched") << c.name;
      continue;
    }
    EXPECT_EQ(n.model, c.model) << c.name;
    EXPECT_EQ(n.modelId, c.id) << c.name;
    EXPECT_EQ(n.tag, c.tag) << c.name;
    EXPECT_EQ(n.version, c.version) << c.name;
  }
  // A name that is not NUL-terminated: only the view counts.
  const char text[] = "X_v3_12.tfwXYZ";
  McuInstallRomName n{};
  EXPECT_EQ(McuInstall_ParseRomName(std::string_view(text, 11), &n), 1);
  EXPECT_EQ(McuInstall_ParseRomName(std::string_view(text, 10), &n), 0);
}

TEST_F(McuInstall, TaggedImagePreferredAndTheCountLogged) {
  for (const char* name : {"X_v3_12.tfw", "X_v3_beta_14.tfw", "X_v3_production_13.tfw", "X_v3_stable_20.tfw"}) Rom(name);
  struct Case {
    uint8_t beta;
    const char* file;
    uint32_t version;
    const char* kind;
  };
  for (const Case& c : {Case{0, "X_v3_production_13.tfw", 13, "production"}, Case{1, "X_v3_beta_14.tfw", 14, "beta"}}) {
    log_.lines.clear();
    char path[512] = "";
    uint32_t version = 0;
    ASSERT_EQ(McuInstall_FindRomFile("X", 3, c.beta, path, sizeof path, &version), 0) << c.kind;
    EXPECT_EQ(std::string(path), Sys(kFolder) + "/" + c.file);
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(Lines(std::string("2 ROM firmware files for X v3 (") + c.kind +
                    ") in /usr/lib/ovex/firmware (image build error), using " + c.file),
              1)
        << Log();
  }
}

TEST_F(McuInstall, AmongEqualPreferencesTheHighestVersionAndOneFileLogsNothing) {
  Rom("X_v3_9.tfw");
  uint32_t version = 0;
  char path[512];
  ASSERT_EQ(McuInstall_FindRomFile("X", 3, 0, path, sizeof path, &version), 0);
  EXPECT_EQ(version, 9u);
  EXPECT_EQ(Lines("ROM firmware files"), 0);
  for (const char* name : {"X_v3_12.tfw", "X_v3_10.tfw"}) Rom(name);
  ASSERT_EQ(McuInstall_FindRomFile("X", 3, 0, path, sizeof path, &version), 0);
  EXPECT_EQ(std::string(path), Sys(kFolder) + "/X_v3_12.tfw");
  EXPECT_EQ(version, 12u);
  EXPECT_EQ(Lines("3 ROM firmware files for X v3 (production)"), 1) << Log();
  for (const char* name : {"X_v3_production_2.tfw", "X_v3_production_3.tfw"}) Rom(name);
  ASSERT_EQ(McuInstall_FindRomFile("X", 3, 0, path, sizeof path, &version), 0);
  EXPECT_EQ(version, 3u);  // tagged before untagged, whatever the version
}

TEST_F(McuInstall, NamesThatNeverMatchAndTheResultCodes) {
  for (const char* name : {"X_v3_0.tfw", "X_v0_5.tfw", "X_v256_5.tfw", "X_v3_5.tfw.bak", "Y_v3_5.tfw", "XX_v3_5.tfw",
                           "x_v3_5.tfw", "X_v4_5.tfw", "X_v3_beta_5.tfw"})
    Rom(name);
  char path[512] = "untouched";
  uint32_t version = 77;
  EXPECT_EQ(McuInstall_FindRomFile("X", 3, 0, path, sizeof path, &version), -3);
  EXPECT_STREQ(path, "untouched");
  EXPECT_EQ(version, 77u);
  EXPECT_EQ(McuInstall_FindRomFile(nullptr, 3, 0, path, sizeof path, &version), -1);
  EXPECT_EQ(McuInstall_FindRomFile("", 3, 0, path, sizeof path, &version), -1);
  // The beta image only for a beta board; a NULL path or version is skipped.
  EXPECT_EQ(McuInstall_FindRomFile("X", 3, 1, nullptr, 0, nullptr), 0);
  EXPECT_EQ(McuInstall_FindRomFile("X", 3, 1, nullptr, 0, &version), 0);
  EXPECT_EQ(version, 5u);
  // The path must fit with its NUL.
  std::string full = Sys(kFolder) + "/X_v3_beta_5.tfw";
  std::vector<char> exact(full.size() + 1), shorter(full.size());
  EXPECT_EQ(McuInstall_FindRomFile("X", 3, 1, exact.data(), exact.size(), nullptr), 0);
  EXPECT_EQ(std::string(exact.data()), full);
  EXPECT_EQ(McuInstall_FindRomFile("X", 3, 1, shorter.data(), shorter.size(), nullptr), -4);
  // The lookup callback of the client answers the same.
  EXPECT_EQ(McuInstall_RomLookup(nullptr, "X", 3, 1, exact.data(), (uint32_t)exact.size(), &version), 0);
  EXPECT_EQ(McuInstall_RomLookup(nullptr, "X", 3, 0, exact.data(), (uint32_t)exact.size(), &version), -3);
  // No folder; a folder that is a file.
  McuInstall_SetPaths("/usr/lib/ovex/none", nullptr);
  EXPECT_EQ(McuInstall_FindRomFile("X", 3, 1, path, sizeof path, &version), -2);
  McuInstall_SetPaths("/usr/lib/ovex/firmware/X_v3_beta_5.tfw", nullptr);
  EXPECT_EQ(McuInstall_FindRomFile("X", 3, 1, path, sizeof path, &version), -2);
  McuInstall_SetPaths(kFolder, nullptr);
}

TEST_F(McuInstall, SetPathsKeepsWhatIsNullAndCutsTo255) {
  ASSERT_EQ(system(("mkdir -p " + Sys("/opt/roms") + " " + Sys("/var/flag")).c_str()), 0);
  ovextest::WriteFile(Sys("/opt/roms/X_v3_4.tfw"), "image");
  McuInstall_SetPaths("/opt/roms", nullptr);
  uint32_t version = 0;
  EXPECT_EQ(McuInstall_FindRomFile("X", 3, 0, nullptr, 0, &version), 0);
  EXPECT_EQ(version, 4u);
  // The marker moves; the folder stays.
  McuInstall_SetPaths(nullptr, "/var/flag/install");
  ovextest::WriteFile(Sys("/var/flag/install"), "");
  McuInstall_Initialize(&hw_);
  Step();
  EXPECT_EQ(McuInstall_GetState(), 1);
  EXPECT_EQ(Lines("first-boot MCU install requested (/var/flag/install)"), 1) << Log();
  EXPECT_EQ(McuInstall_FindRomFile("X", 3, 0, nullptr, 0, &version), 0);
  // 300 characters become 255.
  std::string longFolder = "/" + std::string(299, 'f');
  McuInstall_SetPaths(longFolder.c_str(), nullptr);
  EXPECT_EQ(McuInstall_FindRomFile("X", 3, 0, nullptr, 0, &version), -2);
  Board(2);
  log_.lines.clear();
  Step(1000);
  EXPECT_EQ(Lines("no ROM firmware for X v3 (production) in " + longFolder.substr(0, 255)), 1) << Log();
  EXPECT_EQ(Lines(longFolder.substr(0, 256)), 0) << Log();
  McuInstall_SetPaths(kFolder, kMarker);
}

// ---- binding ----

TEST_F(McuInstall, BindsToTheBoardWithABootloaderClient) {
  EXPECT_EQ(McuInstall_Bind(nullptr), 0);
  Hardware bare{};
  EXPECT_EQ(McuInstall_Bind(&bare), 0);
  EXPECT_EQ(client_->romLookup, nullptr);
  EXPECT_EQ(McuInstall_Bind(&hw_), 1);
  EXPECT_EQ(client_->romLookup, &McuInstall_RomLookup);
  EXPECT_EQ(client_->romUser, nullptr);
}

// Initialized before the board exists: nothing happens until g_Hardware is
// there, then the lookup is registered and the marker found.
TEST_F(McuInstall, WaitsForTheBoardInstance) {
  Marker();
  g_Hardware = nullptr;
  McuInstall_Initialize(nullptr);
  for (int i = 0; i < 5; i++) Step(60000);
  EXPECT_EQ(McuInstall_GetState(), 0);
  EXPECT_TRUE(log_.lines.empty()) << Log();
  g_Hardware = &hw_;
  Step(10);
  EXPECT_EQ(client_->romLookup, &McuInstall_RomLookup);
  EXPECT_EQ(McuInstall_GetState(), 1);
  EXPECT_EQ(client_->hold, 1);
}

// The hardware service stopped and started again mid-install: the old record
// is never read again; the new one gets the lookup and the hold.
TEST_F(McuInstall, FollowsAReplacedBoardInstance) {
  Marker();
  auto* old = new Hardware{};
  *old = hw_;
  hw_.updater = nullptr;
  g_Hardware = old;
  McuInstall_Initialize(g_Hardware);
  Step();
  ASSERT_EQ(McuInstall_GetState(), 1);
  g_Hardware = nullptr;
  delete old;  // under ASan a later read of it fails the test
  Step(1000);
  QuellixBootloaderClient* fresh = nullptr;
  ASSERT_EQ(QuellixBootloaderClient_Initialize("HW", "", nullptr, nullptr, &hw_.info, &fresh), 0);
  Hardware next{};
  next.updater = fresh;
  g_Hardware = &next;
  Step(1000);
  EXPECT_EQ(fresh->romLookup, &McuInstall_RomLookup);
  EXPECT_EQ(fresh->hold, 1);
  EXPECT_EQ(McuInstall_GetState(), 1);
  McuInstall_Initialize(nullptr);
  g_Hardware = &hw_;
  QuellixBootloaderClient_Dispose(fresh);
}

// ---- the marker ----

// Checked every 60000 ms from the first step: a marker laid in between is seen
// only at the next check.
TEST_F(McuInstall, NoMarkerOnlyACheckEveryMinute) {
  struct Case {
    uint64_t laidAt;  // ms after the first step
    uint64_t seenAt;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 60000}, Case{59999, 60000}, Case{60000, 60000}, Case{60001, 120000}}) {
    remove(Sys(kMarker).c_str());
    log_.lines.clear();
    McuInstall_Initialize(&hw_);
    const uint64_t start = now_;
    int64_t seen = -1;
    for (uint64_t t = 0; t <= 200000 && seen < 0; t++) {
      if (t == c.laidAt) Marker();
      now_ = start + t;
      McuInstall_Work(now_);
      if (McuInstall_GetState() == 1) seen = (int64_t)t;
      if (seen < 0) {
        ASSERT_TRUE(log_.lines.empty()) << t << "\n" << Log();
      }
    }
    EXPECT_EQ(seen, (int64_t)c.seenAt) << c.laidAt;
    EXPECT_EQ(Lines(kRequested), 1) << Log();
    EXPECT_EQ(client_->hold, 1);
    client_->hold = 0;
    now_ += 1000;
  }
  // Without a marker nothing moves for an hour: no hold, no line.
  remove(Sys(kMarker).c_str());
  log_.lines.clear();
  McuInstall_Initialize(&hw_);
  Board(2);
  EXPECT_EQ(Until([] { return McuInstall_GetState() != 0; }, 3600000), -1);
  EXPECT_EQ(client_->hold, 0);
  EXPECT_EQ(client_->state, QLX_Idle);
  EXPECT_TRUE(log_.lines.empty()) << Log();
}

// Any file at the marker path counts, a folder or a dangling link too.
TEST_F(McuInstall, AnyFileAtTheMarkerPath) {
  for (int kind = 0; kind < 2; kind++) {
    remove(Sys(kMarker).c_str());
    int made = kind == 0 ? mkdir(Sys(kMarker).c_str(), 0700) : symlink("nowhere", Sys(kMarker).c_str());
    ASSERT_EQ(made, 0) << kind;
    McuInstall_Initialize(&hw_);
    Step();
    EXPECT_EQ(McuInstall_GetState(), 1) << kind;
  }
}

TEST_F(McuInstall, ABoardThatNeverReportsItsModel) {
  Rom("X_v3_13.tfw");
  Marker();
  McuInstall_Initialize(&hw_);
  Step();
  ASSERT_EQ(McuInstall_GetState(), 1);
  EXPECT_EQ(client_->hold, 1);
  EXPECT_EQ(Until([] { return McuInstall_GetState() != 1; }, 400000), 300000);
  EXPECT_EQ(McuInstall_GetState(), 0);
  EXPECT_EQ(Lines(GaveUp("the MCU never reported its model")), 1) << Log();
  EXPECT_EQ(client_->hold, 0);
  EXPECT_TRUE(MarkerThere());
  EXPECT_EQ(client_->state, QLX_Idle);  // nothing was erased or programmed
  // Not checked again in this run, even with a board that is ready now.
  Board(2);
  log_.lines.clear();
  EXPECT_EQ(Until([] { return McuInstall_GetState() != 0; }, 600000), -1);
  EXPECT_TRUE(log_.lines.empty()) << Log();
  EXPECT_EQ(client_->hold, 0);
}

// When the board counts as ready: its model name and either its application
// online or its bootloader with a heartbeat at most 10000 ms old.
TEST_F(McuInstall, ReadyBoards) {
  struct Case {
    const char* name;
    uint8_t mode;
    uint8_t online;
    uint64_t heartbeatAge;  // ms; UINT64_MAX none
    bool named;
    int after;  // the state after the step that sees the board
  };
  const Case cases[] = {
      {"application online", 2, 1, UINT64_MAX, true, 2},
      {"application offline", 2, 0, 0, true, 1},
      {"bootloader, fresh heartbeat", 1, 0, 0, true, 3},
      {"bootloader, heartbeat 10000 ms old", 1, 0, 10000, true, 3},
      {"bootloader, heartbeat 10001 ms old", 1, 1, 10001, true, 1},
      {"bootloader, no heartbeat", 1, 1, UINT64_MAX, true, 1},
      {"mode unknown", 0, 1, 0, true, 1},
      {"no model name", 2, 1, 0, false, 1},
  };
  Rom("X_v3_13.tfw");
  for (const Case& c : cases) {
    Marker();
    McuInstall_Initialize(&hw_);
    hw_.info = HWInfo{};
    hw_.online = 0;
    client_->lastHeartbeat = 0;
    client_->state = QLX_Idle;
    Step(1000);
    ASSERT_EQ(McuInstall_GetState(), 1) << c.name;
    Board(c.mode);
    if (!c.named) hw_.info.modelName[0] = 0;
    hw_.online = c.online;
    client_->lastHeartbeat = c.heartbeatAge == UINT64_MAX ? 0 : now_ + 1000 - c.heartbeatAge;
    Step(1000);
    EXPECT_EQ(McuInstall_GetState(), c.after) << c.name;
    EXPECT_EQ(client_->state, c.after == 2 ? QLX_Erase : QLX_Idle) << c.name;
  }
}

TEST_F(McuInstall, NoRomImageForTheBoard) {
  Rom("Y_v3_13.tfw");
  Marker();
  Board(2);
  McuInstall_Initialize(&hw_);
  Step();
  Step(10);
  EXPECT_EQ(McuInstall_GetState(), 0);
  EXPECT_EQ(Lines("first-boot MCU install: no ROM firmware for X v3 (production) in /usr/lib/ovex/firmware"), 1) << Log();
  EXPECT_EQ(Lines(GaveUp("no ROM firmware for this model")), 1) << Log();
  EXPECT_EQ(client_->hold, 0);
  EXPECT_EQ(client_->state, QLX_Idle);
  EXPECT_TRUE(MarkerThere());
}

// ---- erase ----

TEST_F(McuInstall, ThreeErasesWithoutTheBootloader) {
  Rom("X_v3_13.tfw");
  Marker();
  Board(2);
  McuInstall_Initialize(&hw_);
  Step();
  std::vector<uint64_t> erases;  // ms after the board was seen
  const uint64_t seen = now_ + 10;
  for (uint64_t t = 10; t <= 200000; t += 10) {
    Step(10);
    if (client_->state == QLX_Erase) {
      erases.push_back(now_ - seen);
      client_->state = QLX_Idle;  // erased, but the board never reports its bootloader
    }
    if (McuInstall_GetState() == 0) break;
  }
  EXPECT_EQ(erases, (std::vector<uint64_t>{0, 30000, 60000}));
  EXPECT_EQ(McuInstall_GetState(), 0);
  EXPECT_EQ(now_ - seen, 90000u);
  EXPECT_EQ(Lines("first-boot MCU install: no bootloader-mode heartbeat within 30 s of Erase"), 3) << Log();
  EXPECT_EQ(Lines(GaveUp("the MCU application never reported the bootloader after Erase")), 1) << Log();
  EXPECT_EQ(client_->hold, 0);
  EXPECT_TRUE(MarkerThere());
}

// The board in its bootloader after the erase: programming starts, without
// waiting for the erase deadline.
TEST_F(McuInstall, EraseThenProgramThenDone) {
  Rom("X_v3_13.tfw");
  Marker();
  Board(2, 7);
  McuInstall_Initialize(&hw_);
  Step();
  Step(1000);
  ASSERT_EQ(McuInstall_GetState(), 2);
  ASSERT_EQ(client_->state, QLX_Erase);
  EXPECT_EQ(client_->hold, 1);
  client_->state = QLX_Idle;
  hw_.info.mode = 1;
  Step(1000);
  ASSERT_EQ(McuInstall_GetState(), 3);
  Step(10);
  EXPECT_EQ(client_->state, QLX_Parse);
  EXPECT_EQ(std::string(client_->explicitPath.data), Sys(kFolder) + "/X_v3_13.tfw");
  EXPECT_EQ(client_->targetVersion, 13u);
  for (uint8_t s : {QLX_Erasing, QLX_Programing, QLX_Veryfing, QLX_Restarting}) {
    client_->state = s;
    Step(60000);
    EXPECT_EQ(McuInstall_GetState(), 3);
  }
  hw_.info.mode = 2;
  hw_.info.fwVersion = 13;
  Step(1000);
  EXPECT_EQ(McuInstall_GetState(), 4);
  EXPECT_FALSE(MarkerThere());
  EXPECT_EQ(client_->hold, 0);
  EXPECT_EQ(Lines("first-boot MCU install DONE: X running (13), 243 s"), 1) << Log();
  EXPECT_EQ(hw_.record.fwTarget, 13);
  EXPECT_EQ(Lines("cannot remove"), 0);
  // Nothing more: state 4 stays, the marker is not looked for again.
  Marker();
  log_.lines.clear();
  EXPECT_EQ(Until([] { return McuInstall_GetState() != 4; }, 300000), -1);
  EXPECT_TRUE(log_.lines.empty()) << Log();
}

// ---- programming ----

// A target of "newest" is the owner's choice and stays; a pinned version
// becomes the ROM version, saved in the board record.
TEST_F(McuInstall, TheFirmwareTargetAfterTheInstall) {
  for (int32_t before : {7, 0, 13}) {
    log_.lines.clear();
    ToProgramming();
    hw_.record.fwTarget = before;
    hw_.info.fwTarget = before;
    hw_.record.saveTime = 0;
    Step(10);
    client_->state = QLX_Restarting;
    hw_.info.mode = 2;
    hw_.info.fwVersion = 13;
    Step(10);
    ASSERT_EQ(McuInstall_GetState(), 4) << Log();
    EXPECT_EQ(hw_.record.fwTarget, before == 0 ? 0 : 13) << before;
    EXPECT_EQ(hw_.info.fwTarget, before == 0 ? 0 : 13) << before;
    EXPECT_EQ(hw_.record.saveTime != 0, before == 7) << before;  // saved only when changed
    if (before == 7) {
      hw_.record.fwTarget = -1;
      ASSERT_EQ(Hardware_Load(&hw_), 0);
      EXPECT_EQ(hw_.record.fwTarget, 13);
    }
    client_->state = QLX_Idle;
  }
}

// Each way an attempt fails, three times: an ERROR-like client is retried at
// once; an Idle client after progress with the application on another version
// goes back to an erase, and a silent one times out after 900000 ms.
TEST_F(McuInstall, FailedProgrammingAttempts) {
  struct Case {
    const char* name;
    std::function<void(QuellixBootloaderClient*, Hardware*)> fail;
    const char* line;
    uint64_t wait;  // ms from the start of the attempt to its failure
  };
  const Case cases[] = {
      {"ERROR", [](QuellixBootloaderClient* c, Hardware*) { c->state = QLX_ERROR, c->error = 20; },
       "programming did not complete (client ERROR, error 20)", 10},
      {"ERRORWAIT", [](QuellixBootloaderClient* c, Hardware*) { c->state = QLX_ERRORWAIT, c->error = 5; },
       "programming did not complete (client ERRORWAIT, error 5)", 10},
      {"SPRCHALT", [](QuellixBootloaderClient* c, Hardware*) { c->state = QLX_SPRCHALT, c->error = 0; },
       "programming did not complete (client SPRCHALT, error 0)", 10},
      {"refused: Idle without progress", [](QuellixBootloaderClient* c, Hardware*) { c->state = QLX_Idle; },
       "programming did not complete (client Idle, error 0)", 10},
      {"stuck in Programing", [](QuellixBootloaderClient* c, Hardware*) { c->state = QLX_Programing; },
       "first-boot MCU install: programming timed out", 899990}  // the deadline runs from the dispatch,
  };
  for (const Case& c : cases) {
    log_.lines.clear();
    ToProgramming();
    for (int attempt = 0; attempt < 3; attempt++) {
      client_->state = QLX_ERRORWAIT;  // free, as a failed job leaves it
      client_->error = 0;
      Step(10);
      ASSERT_EQ(client_->state, QLX_Parse) << c.name << " attempt " << attempt;  // started at once
      c.fail(client_, &hw_);
      const uint64_t start = now_;
      while (Lines(c.line) == attempt && now_ - start < 1000000) Step(10);
      EXPECT_EQ(now_ - start, c.wait) << c.name << " attempt " << attempt;
      EXPECT_EQ(McuInstall_GetState(), attempt < 2 ? 3 : 0) << c.name;
    }
    while (McuInstall_GetState() == 3) Step(10);
    EXPECT_EQ(Lines(c.line), 3) << c.name << "\n" << Log();
    EXPECT_EQ(Lines(GaveUp("programming failed repeatedly")), 1) << c.name << "\n" << Log();
    EXPECT_EQ(McuInstall_GetState(), 0);
    EXPECT_EQ(client_->hold, 0);
    EXPECT_TRUE(MarkerThere());
    client_->state = QLX_Idle;
  }
}

// After progress, the board back in its application on another version: the
// attempt failed and, out of the bootloader, the next step is an erase.
TEST_F(McuInstall, AnotherVersionAfterProgressErasesAgain) {
  ToProgramming();
  Step(10);
  client_->state = QLX_Restarting;
  Step(10);
  hw_.info.mode = 2;
  hw_.info.fwVersion = 12;
  Step(10);
  EXPECT_EQ(McuInstall_GetState(), 3);  // still restarting
  client_->state = QLX_Idle;
  Step(10);
  EXPECT_EQ(Lines("programming did not complete (client Idle, error 0)"), 1) << Log();
  EXPECT_EQ(McuInstall_GetState(), 2);
  EXPECT_EQ(client_->state, QLX_Erase);
}

// The right version without any progress seen is not the install's doing.
TEST_F(McuInstall, TheRightVersionWithoutProgressIsNoSuccess) {
  ToProgramming();
  Step(10);
  hw_.info.mode = 2;
  hw_.info.fwVersion = 13;
  client_->state = QLX_Idle;
  Step(10);
  EXPECT_NE(McuInstall_GetState(), 4);
  EXPECT_TRUE(MarkerThere());
}

TEST_F(McuInstall, ABusyClientNeverStarts) {
  Rom("X_v3_13.tfw");
  Marker();
  Board(1);
  McuInstall_Initialize(&hw_);
  Step();
  client_->state = QLX_DownloadingFirmware;  // an update of its own, begun before the hold
  Step(10);
  ASSERT_EQ(McuInstall_GetState(), 3);
  EXPECT_EQ(Until([] { return McuInstall_GetState() != 3; }, 1000000), 900000);
  EXPECT_EQ(Lines("first-boot MCU install: the bootloader client never became idle"), 1) << Log();
  EXPECT_EQ(Lines(GaveUp("bootloader client busy")), 1) << Log();
  EXPECT_EQ(client_->hold, 0);
  EXPECT_EQ(client_->explicitPath.length, 0u);
}

TEST_F(McuInstall, SuccessFromTheBootloaderAndAMarkerThatStays) {
  for (bool removable : {true, false}) {
    log_.lines.clear();
    remove(Sys(kMarker).c_str());
    ToProgramming();
    hw_.record.fwTarget = 7;
    if (!removable) {  // a folder with something in it cannot be removed
      remove(Sys(kMarker).c_str());
      ASSERT_EQ(mkdir(Sys(kMarker).c_str(), 0700), 0);
      ovextest::WriteFile(Sys(kMarker) + "/keep", "");
    }
    Step(10);
    client_->state = QLX_Programing;
    Step(30000);
    client_->state = QLX_Idle;  // the client done before the board reports
    hw_.info.mode = 2;
    hw_.info.fwVersion = 13;
    Step(1000);
    EXPECT_EQ(McuInstall_GetState(), 4) << Log();
    EXPECT_EQ(client_->hold, 0);
    EXPECT_EQ(hw_.record.fwTarget, 13);  // no way back to 7 once the hold is gone
    EXPECT_EQ(hw_.info.fwTarget, 13);
    EXPECT_EQ(Lines("first-boot MCU install DONE: X running (13), 31 s"), 1) << Log();
    EXPECT_EQ(MarkerThere(), !removable);
    EXPECT_EQ(Lines("first-boot MCU install: cannot remove /etc/ovex/mcu-install"), removable ? 0 : 1) << Log();
    if (!removable) {
      ovextest::RemoveTree(Sys(kMarker));
    }
  }
}

}  // namespace
