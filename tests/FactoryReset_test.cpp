// The factory reset: the trigger files, the button hold (through the button's
// value file), the ownership phase, the board phase on a board record driven by
// the test, and the reset script. The script never runs: the system root's
// /bin/sh is a script of the test that records its arguments, the script file
// it was handed and its process, and runs nothing.
#include "FactoryReset.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Button.h"
#include "FactoryResetMcu.h"
#include "Hardware/Hardware.h"
#include <jansson.h>
#include "Linux/StatusLed.h"
#include "Linux/SystemRoot.h"
#include "LogCapture.h"
#include "OvexController.h"
#include "OwnerTestKeys.h"
#include "OwnerTestModule.h"
#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_Attest.h"
#include "OwnerTrust/OwnerTrust_Module.h"
#include "ProcessRun.h"
#include "Quellix/Bootloader/QuellixBootloaderClient.h"
#include "Quellix/Oled/OledService.h"
#include "RecordingShell.h"
#include "Services/Services.h"
#include "TestSupport.h"
#include "portability.h"

namespace {

const char* const kDeviceId = "6f766578-0001-4000-8000-aabbccddeeff";

uint64_t s_Now = 1000000;
uint64_t Now() { return s_Now; }

// The ROM lookup of the board phase, answering as set.
int s_RomResult = -3;
int FindRom(const char*, unsigned, uint8_t, char* path, size_t size, uint32_t* version) {
  if (s_RomResult == 0) {
    snprintf(path, size, "/usr/lib/ovex/firmware/OVX-IO_v3_9.tfw");
    *version = 9;
  }
  return s_RomResult;
}

int s_Finished = 0;
void Finish() { s_Finished++; }

int Refuse(void*) { return 0; }

struct FactoryResetTest : ::testing::Test {
  ovextest::TempDir dir;
  std::string root = dir / "root";
  ovextest::LogCapture log;
  Hardware* board = nullptr;
  QuellixBootloaderClient* client = nullptr;

  std::string sys(const std::string& path) const { return root + path; }

  void SetUp() override {
    for (const char* d : {"", "/tmp", "/bin", "/etc", "/etc/ovex", "/etc/ovex/certs", "/sys", "/sys/class",
                          "/sys/class/gpio"})
      ASSERT_EQ(mkdir(sys(d).c_str(), 0755), 0) << d;
    ovextest::WriteFile(sys("/sys/class/gpio/export"), "");
    for (int line : {18, 22, 23, 24}) {
      std::string d = sys("/sys/class/gpio/gpio" + std::to_string(line));
      mkdir(d.c_str(), 0755);
      for (const char* attr : {"direction", "active_low", "edge"}) ovextest::WriteFile(d + "/" + attr, "");
      ovextest::WriteFile(d + "/value", "0");
    }
    ASSERT_EQ(SystemRoot_Set(root.c_str()), 0);
    PortabilityClockHooks hooks = {Now, nullptr, [](uint32_t) {}};
    Portability_SetClockHooks(&hooks);
    s_Now = 1000000;
    s_RomResult = -3;
    s_Finished = 0;
    FactoryResetMcu_Clear();
    FactoryResetMcu_SetRomFinder(FindRom);
    g_OwnerTrustAttestHooks.deviceIdText = [] { return kDeviceId; };
    ASSERT_EQ(OwnerTrust_Initialize(), 0);
    ASSERT_EQ(ownertest::RegisterModule(true), 0);
    ASSERT_EQ(StatusLed_Initiate(22, 18, 23), 0);
    ASSERT_EQ(Button_InitiateLinux(&g_OvexController.button, 24, 500, 1), 0);
    ASSERT_GE(Services_InitializeGlobal(), 0);
    ASSERT_EQ(OledService_Initialize(), 0);
    g_Hardware = nullptr;
  }
  void TearDown() override {
    g_Hardware = nullptr;
    FactoryResetMcu_Clear();
    FactoryResetMcu_SetRomFinder(nullptr);
    OledService_Dispose();
    Services_DisposeGlobal();
    Button_Dispose(&g_OvexController.button);
    memset(&g_OvexController.button, 0, sizeof g_OvexController.button);
    StatusLed_Dispose();
    OwnerTrust_Dispose();
    OwnerTrust_Module_ResetForTest();
    g_OwnerTrustAttestHooks.deviceIdText = nullptr;
    Portability_SetClockHooks(nullptr);
    SystemRoot_Set("");
    delete client;
    delete board;
  }

  void InstallShell() {
    mkdir(sys("/shell").c_str(), 0700);
    ovextest::WriteFile(sys("/bin/sh"), ovextest::RecordingShell(sys("/shell")));
    chmod(sys("/bin/sh").c_str(), 0755);
  }
  // The test shell's record, once it has run (it runs detached).
  json_t* ShellRecord() { return ovextest::WaitForShellRecord(sys("/shell")); }
  int Count(const std::string& part) const {
    return (int)std::count_if(log.lines.begin(), log.lines.end(),
                              [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
  // The next case of a table: an empty log, the board phase idle.
  void NextCase() {
    log.lines.clear();
    FactoryResetMcu_Clear();
  }
  // A new online board running its application, with its bootloader client idle.
  Hardware* Board() {
    delete client;
    delete board;
    board = new Hardware{};
    client = new QuellixBootloaderClient{};
    board->updater = client;
    client->info = &board->info;
    board->online = 1;
    board->info.mode = 2;
    board->info.modelID = 3;
    board->info.hwVersion = 7;
    snprintf(board->info.modelName, sizeof board->info.modelName, "OVX-IO");
    return board;
  }
  void AddOwner() {
    ownertest::Cert claim = ownertest::OwnerCert(1, 0, false);
    ASSERT_EQ(OwnerTrust_SetPendingOwner(claim.get()), 0);
    ASSERT_EQ(OwnerTrust_OwnerCount(), 1);
  }
};

// ---- trigger files ----

enum class Plant { Nothing, RootFile, LinkToRootFile, ForeignFile, EmptyFolder, Fifo };

void PlantAt(const std::string& path, Plant kind, const std::string& target) {
  switch (kind) {
    case Plant::Nothing:
      break;
    case Plant::RootFile:
      ovextest::WriteFile(path, "");
      break;
    case Plant::LinkToRootFile:
      ovextest::WriteFile(target, "kept");
      ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
      break;
    case Plant::ForeignFile:
      ovextest::WriteFile(path, "");
      ASSERT_EQ(chown(path.c_str(), 1000, 1000), 0);
      break;
    case Plant::EmptyFolder:
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
      break;
    case Plant::Fifo:
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      break;
  }
}

TEST_F(FactoryResetTest, TriggerFilesAreRemovedAndOnlyRootOwnedRegularFilesCount) {
  struct Case {
    const char* name;
    Plant plant;
    bool accepted;
  };
  const Case cases[] = {
      {"nothing", Plant::Nothing, false},          {"root-owned file", Plant::RootFile, true},
      {"link to a root file", Plant::LinkToRootFile, false}, {"file of uid 1000", Plant::ForeignFile, false},
      {"folder", Plant::EmptyFolder, false},       {"fifo", Plant::Fifo, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NextCase();
    std::string target = sys("/etc/target");
    // The reset trigger.
    PlantAt(sys(FACTORYRESET_RESET_TRIGGER), c.plant, target);
    OvexController_ResetTrigger_Poll();
    struct stat st;
    EXPECT_NE(lstat(sys(FACTORYRESET_RESET_TRIGGER).c_str(), &st), 0);
    EXPECT_EQ(Count("Factory reset: requested by factory_reset"), c.accepted ? 1 : 0);
    EXPECT_EQ(FactoryResetMcu_GetState(), c.accepted ? 3 : 0);  // no board: straight to the hand-over
    bool refused = c.plant != Plant::Nothing && !c.accepted;
    EXPECT_EQ(Count("Factory reset: " FACTORYRESET_RESET_TRIGGER " is not a root-owned regular file, ignored"),
              refused ? 1 : 0);
    // The remote press.
    PlantAt(sys(FACTORYRESET_BUTTON_TRIGGER), c.plant, target);
    OvexController_RemotePress_Poll();
    EXPECT_NE(lstat(sys(FACTORYRESET_BUTTON_TRIGGER).c_str(), &st), 0);
    EXPECT_EQ(Count("Remote press: trigger file consumed (TEMPORARY, OVEXCORE_OWNERTRUST_REMOTE_PRESS)"),
              c.accepted ? 1 : 0);
    EXPECT_EQ(Count("Remote press: " FACTORYRESET_BUTTON_TRIGGER " is not a root-owned regular file — ignored"),
              refused ? 1 : 0);
    if (c.plant == Plant::LinkToRootFile) {
      EXPECT_EQ(ovextest::ReadFile(target), "kept");  // the link went, not its target
    }
    unlink(target.c_str());
  }
}

// A folder that cannot be removed is refused once, not at every poll.
TEST_F(FactoryResetTest, AStuckTriggerIsReportedOnce) {
  ASSERT_EQ(mkdir(sys(FACTORYRESET_RESET_TRIGGER).c_str(), 0755), 0);
  ovextest::WriteFile(sys(FACTORYRESET_RESET_TRIGGER "/inside"), "");
  for (int i = 0; i < 4; i++) OvexController_ResetTrigger_Poll();
  EXPECT_EQ(Count("is not a root-owned regular file, ignored"), 1);
  EXPECT_EQ(FactoryResetMcu_GetState(), 0);
}

// ---- the button hold ----

TEST_F(FactoryResetTest, HoldingTheButtonCountsDownAndFiresOnce) {
  struct Case {
    const char* name;
    uint64_t releaseAt;  // ms after the press; 0 never
    uint64_t until;
    int fired;
  };
  const Case cases[] = {
      {"short press", 800, 3000, 0},
      {"released after 15 s", 15000, 18000, 0},
      {"held 21 s", 21500, 25000, 1},
      {"held on for 40 s", 0, 40000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NextCase();
    OledService_ClearSystemCountdown();
    const std::string value = sys("/sys/class/gpio/gpio24/value");
    uint64_t start = s_Now;
    // The line is active low: the kernel inverts it (active_low), so "1" reads pressed.
    ovextest::WriteFile(value, "1");
    bool countdownSeen = false, countdownAfterRelease = false;
    for (uint64_t t = 0; t <= c.until; t += 10) {
      s_Now = start + t;
      if (c.releaseAt && t == c.releaseAt) ovextest::WriteFile(value, "0");
      Button_Work(&g_OvexController.button, s_Now);
      OvexController_ResetHold_Work(s_Now);
      FactoryResetMcu_Work(s_Now);
      if (OledService_SystemCountdownActive() && strcmp(g_OledService->countdownSubtitle, "Release to cancel") == 0) {
        countdownSeen = true;
        if (c.releaseAt && t > c.releaseAt + 100) countdownAfterRelease = true;
      }
    }
    ovextest::WriteFile(value, "0");
    for (int i = 0; i < 30; i++) {
      s_Now += 50;
      Button_Work(&g_OvexController.button, s_Now);
      OvexController_ResetHold_Work(s_Now);
    }
    bool long_enough = c.releaseAt == 0 || c.releaseAt > 1100;
    EXPECT_EQ(countdownSeen, long_enough);
    EXPECT_FALSE(countdownAfterRelease);
    EXPECT_EQ(Count("Factory reset: button held 1 s, the reset starts in 20 s unless it is released"),
              long_enough ? 1 : 0);
    EXPECT_EQ(Count("Factory reset: button held 21 s"), c.fired);
    EXPECT_EQ(Count("Factory reset: MCU phase over (no hardware)"), c.fired);
    EXPECT_EQ(FactoryResetMcu_GetState(), c.fired ? 4 : 0);
    if (c.fired) {
      // The reset's overlay stays; the hold's went with the release only when nothing fired.
      ASSERT_EQ(OledService_SystemCountdownActive(), 1);
      EXPECT_STREQ(g_OledService->countdownSubtitle, "Resetting...");
    } else {
      EXPECT_EQ(OledService_SystemCountdownActive(), 0);
    }
    s_Now += 10000;
  }
}

// ---- the ownership phase ----

TEST_F(FactoryResetTest, AnAllowedResetClearsTheOwnershipAndStartsTheBoardPhase) {
  AddOwner();
  ovextest::WriteFile(sys("/etc/ovex/owner.trust.bak"), "old");
  ovextest::WriteFile(sys("/etc/ovex/owner.trust.tmp"), "old");
  ovextest::WriteFile(sys("/etc/ovex/certs/6f766578-0a00-4000-8000-000000000001.public"), "owner");
  ovextest::WriteFile(sys(std::string("/etc/ovex/certs/") + kDeviceId + ".public"), "device");
  ovextest::WriteFile(sys("/etc/ovex/certs/commissioning.verifier"), "verifier");
  ASSERT_EQ(OwnerTrust_UM_OnButton(1, 100), 1);
  ASSERT_EQ(OwnerTrust_UM_IsOpen(), 1);

  OvexController_StartFactoryReset();
  EXPECT_EQ(OwnerTrust_OwnerCount(), 0);
  EXPECT_EQ(OwnerTrust_UM_IsOpen(), 0);
  EXPECT_FALSE(ovextest::FileExists(sys("/etc/ovex/owner.trust.bak")));
  EXPECT_FALSE(ovextest::FileExists(sys("/etc/ovex/owner.trust.tmp")));
  EXPECT_EQ(ovextest::Listing(sys("/etc/ovex/certs")),
            (std::vector<std::string>{std::string(kDeviceId) + ".public", "commissioning.verifier"}));
  EXPECT_EQ(FactoryResetMcu_GetState(), 3);
  ASSERT_EQ(OledService_SystemCountdownActive(), 1);
  EXPECT_STREQ(g_OledService->countdownTitle, "FACTORY RESET");
  EXPECT_STREQ(g_OledService->countdownSubtitle, "Resetting...");
  // A second request while the board phase runs.
  OvexController_StartFactoryReset();
  EXPECT_EQ(Count("Factory reset: already in progress"), 1);
}

TEST_F(FactoryResetTest, ARefusedResetChangesNothingAndBlinksTheLed) {
  AddOwner();
  ovextest::WriteFile(sys("/etc/ovex/certs/6f766578-0a00-4000-8000-000000000001.public"), "owner");
  struct Case {
    const char* name;
    bool registered;
  };
  for (const Case& c : {Case{"module says no", true}, Case{"no module", false}}) {
    SCOPED_TRACE(c.name);
    log.lines.clear();
    StatusLed_Set(0, 0);
    OwnerTrust_Module_ResetForTest();
    if (c.registered) {
      OwnerTrustModule m{};
      uuid_Parse(&m.deviceType, OVEXCORE_DEVICE_TYPE);
      m.permissive = 1;
      m.admit = ownertest::Admit;
      m.resetAllowed = Refuse;
      testing::internal::CaptureStdout();
      ASSERT_EQ(OwnerTrust_RegisterModule(&m), 0);
      testing::internal::GetCapturedStdout();
    }
    OledService_ShowSystemCountdown("FACTORY RESET", "Release to cancel", 1000, 20000, 2000);
    OvexController_StartFactoryReset();
    EXPECT_EQ(Count("Factory reset refused by the module"), 1);
    EXPECT_EQ(StatusLed_GetMode(0), 3);
    EXPECT_EQ(OwnerTrust_OwnerCount(), 1);
    EXPECT_TRUE(ovextest::FileExists(sys("/etc/ovex/certs/6f766578-0a00-4000-8000-000000000001.public")));
    EXPECT_EQ(FactoryResetMcu_GetState(), 0);
    EXPECT_EQ(OledService_SystemCountdownActive(), 0);
  }
}

// ---- the board phase ----

TEST_F(FactoryResetTest, TheBoardPhaseShortcutsHandOverAtOnce) {
  struct Case {
    const char* name;
    void (*arrange)(Hardware*);
    const char* reason;
  };
  const Case cases[] = {
      {"offline", [](Hardware* hw) { hw->online = 0; }, "MCU offline, nothing to reset"},
      {"updating", [](Hardware* hw) { hw->updater->state = QLX_Programing; }, "firmware update in progress"},
      {"in its bootloader", [](Hardware* hw) { hw->info.mode = 1; }, "MCU already in its bootloader"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NextCase();
    Hardware* hw = Board();
    c.arrange(hw);
    s_Finished = 0;
    FactoryResetMcu_Start(hw, s_Now, Finish);
    EXPECT_EQ(Count(std::string("Factory reset: MCU phase over (") + c.reason +
                    "), handing over to the storage/OS reset"),
              1);
    EXPECT_EQ(FactoryResetMcu_GetState(), 3);
    EXPECT_EQ(FactoryResetMcu_Active(), 1);
    EXPECT_EQ(hw->eraseState, 0);  // no EEPROM reset asked for
    EXPECT_EQ(client->hold, 1);
    FactoryResetMcu_Work(s_Now);
    FactoryResetMcu_Work(s_Now + 1);
    EXPECT_EQ(FactoryResetMcu_GetState(), 4);
    EXPECT_EQ(FactoryResetMcu_Active(), 0);
    EXPECT_EQ(s_Finished, 1);
  }
}

TEST_F(FactoryResetTest, EepromResetThenApplicationEraseThenHandOver) {
  Hardware* hw = Board();
  // The first-boot install's lookup in the ROM folder: the names carry the
  // model id (3), not the hardware version (7).
  FactoryResetMcu_SetRomFinder(nullptr);
  for (const char* d : {"/usr", "/usr/lib", "/usr/lib/ovex", "/usr/lib/ovex/firmware"}) mkdir(sys(d).c_str(), 0755);
  ovextest::WriteFile(sys("/usr/lib/ovex/firmware/OVX-IO_v7_production_9.tfw"), "");
  FactoryResetMcu_Start(hw, s_Now, Finish);
  EXPECT_TRUE(log.has("Factory reset: no ROM firmware for OVX-IO v3 (production) on this unit"));
  FactoryResetMcu_Clear();
  hw->eraseState = 0;
  ovextest::WriteFile(sys("/usr/lib/ovex/firmware/OVX-IO_v3_production_9.tfw"), "");
  log.lines.clear();
  FactoryResetMcu_Start(hw, s_Now, Finish);
  EXPECT_FALSE(log.has("no ROM firmware"));
  EXPECT_EQ(client->hold, 1);
  EXPECT_EQ(FactoryResetMcu_GetState(), 1);
  EXPECT_EQ(hw->eraseState, 1);  // "Sent"
  EXPECT_TRUE(log.has("Factory reset: EEPROM reset requested, waiting for the MCU to format and reboot"));
  // A second start while it runs.
  FactoryResetMcu_Start(hw, s_Now, Finish);
  EXPECT_TRUE(log.has("Factory reset: MCU phase already running (state 1), ignoring"));
  FactoryResetMcu_Work(s_Now + 100);
  EXPECT_EQ(FactoryResetMcu_GetState(), 1);
  hw->eraseState = 4;  // "Done"
  FactoryResetMcu_Work(s_Now + 2000);
  EXPECT_EQ(FactoryResetMcu_GetState(), 2);
  client->state = QLX_Restarting;  // busy: the erase waits
  FactoryResetMcu_Work(s_Now + 2100);
  EXPECT_FALSE(log.has("EraseApp"));
  client->state = QLX_ERRORWAIT;
  FactoryResetMcu_Work(s_Now + 2200);
  EXPECT_EQ(client->state, QLX_Erase);
  EXPECT_EQ(client->eraseOnly, 1);
  // Past the ceiling the erase wait goes on: it has its own deadline.
  FactoryResetMcu_Work(s_Now + 9000);
  EXPECT_EQ(FactoryResetMcu_GetState(), 2);
  hw->info.mode = 1;  // the bootloader's heartbeat
  FactoryResetMcu_Work(s_Now + 9100);
  EXPECT_TRUE(log.has("Factory reset: MCU application erased, the MCU is in its bootloader"));
  EXPECT_TRUE(log.has("Factory reset: MCU phase over (done), handing over to the storage/OS reset"));
  EXPECT_EQ(s_Finished, 0);
  FactoryResetMcu_Work(s_Now + 9200);
  EXPECT_EQ(s_Finished, 1);
  EXPECT_EQ(FactoryResetMcu_GetState(), 4);
}

TEST_F(FactoryResetTest, TheBoardPhaseEndsOnFailuresAndTimeLimits) {
  struct Case {
    const char* name;
    int rom;                 // the lookup's answer
    uint8_t disabled;        // the bootloader client refuses EraseApp
    uint8_t eepromOutcome;   // 0 no answer, 4 Done, 5 Failed
    uint64_t endsAt;         // ms after the start: the hand-over is due
    const char* reason;
    const char* line;        // another line expected, or nullptr
  };
  const Case cases[] = {
      {"ceiling", -3, 0, 0, 5000, "ceiling reached during the EEPROM reset", nullptr},
      {"failed", -3, 0, 5, 500, "application kept", "Factory reset: EEPROM reset failed (MCU went down but did not come back), continuing"},
      {"no image", -3, 0, 4, 500, "application kept",
       "Factory reset: no ROM firmware for OVX-IO v3 (production) on this unit, the MCU application is kept (EEPROM "
       "reset only)"},
      {"no bootloader after the erase", 0, 0, 4, 500 + 30000, "no bootloader-mode heartbeat after Erase", nullptr},
      {"erase refused", 0, 1, 4, 500 + 30000, "no bootloader-mode heartbeat after Erase",
       "Factory reset: EraseApp refused (-2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NextCase();
    Hardware* hw = Board();
    s_RomResult = c.rom;
    client->disabled = c.disabled;
    uint64_t start = s_Now;
    FactoryResetMcu_Start(hw, start, Finish);
    ASSERT_EQ(FactoryResetMcu_GetState(), 1);
    for (uint64_t t = 100; t <= c.endsAt; t += 100) {
      if (t == 500 && c.eepromOutcome) {
        hw->eraseState = c.eepromOutcome;
        if (c.eepromOutcome == 5) hw->eraseError = 5;
      }
      FactoryResetMcu_Work(start + t);
      if (t < c.endsAt) {
        ASSERT_NE(FactoryResetMcu_GetState(), 3) << t;
      }
    }
    EXPECT_EQ(FactoryResetMcu_GetState(), 3);
    EXPECT_EQ(Count(std::string("Factory reset: MCU phase over (") + c.reason + ")"), 1);
    if (c.line) {
      EXPECT_TRUE(log.has(c.line));
    }
  }
}

// ---- the reset script ----

TEST_F(FactoryResetTest, TheScriptIsWrittenWholeThenHandedToTheShellDetached) {
  InstallShell();
  ASSERT_EQ(OvexController_FactoryReset_RunScript(), 0);
  json_t* record = ShellRecord();
  ASSERT_NE(record, nullptr);
  const std::string script = sys(FACTORYRESET_SCRIPT);
  json_t* argv = json_object_get(record, "argv");
  ASSERT_EQ(json_array_size(argv), 1u);
  EXPECT_STREQ(json_string_value(json_array_get(argv, 0)), script.c_str());
  EXPECT_TRUE(json_is_true(json_object_get(record, "regular")));
  EXPECT_EQ(json_integer_value(json_object_get(record, "mode")), 0700);
  EXPECT_STREQ(json_string_value(json_object_get(record, "script")), FactoryReset_ScriptText());
  // Its own session, its standard streams on /dev/null, no descriptor of ours.
  EXPECT_NE(json_integer_value(json_object_get(record, "sid")), (json_int_t)getsid(0));
  json_t* std = json_object_get(record, "std");
  for (size_t i = 0; i < 3; i++) EXPECT_STREQ(json_string_value(json_array_get(std, i)), "/dev/null") << i;
  EXPECT_LE(json_array_size(json_object_get(record, "fds")), 5u);  // 0-2, python's listing and its own file
  json_decref(record);
  struct stat st;
  ASSERT_EQ(lstat(script.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(FactoryResetTest, TheScriptPassesShellcheckAndDash) {
  const std::string text = FactoryReset_ScriptText();
  EXPECT_EQ(text.rfind("#!/bin/sh\n", 0), 0u);
  // umask 077 comes before any other command: the keep archive holds private keys.
  size_t umask = text.find("\numask 077\n");
  ASSERT_NE(umask, std::string::npos);
  for (size_t at = 0; at < umask; at = text.find('\n', at) + 1)
    EXPECT_TRUE(text[at] == '#' || text[at] == '\n') << text.substr(at, 40);
  for (const char* step : {"cd / || exit 1", "echo 1 > \"$LED/value\"", "keep set saved", "stopping controller",
                           "fuser -km", "formatting $DISK", "resetting the OS overlay", "done, rebooting"})
    EXPECT_NE(text.find(step), std::string::npos) << step;
  InstallShell();
  ASSERT_EQ(OvexController_FactoryReset_RunScript(), 0);
  const std::string script = sys(FACTORYRESET_SCRIPT);
  ovextest::ProcessResult check = ovextest::RunProcess({"shellcheck", "-s", "sh", script}, true);
  EXPECT_EQ(check.status, 0) << check.out;
  ovextest::ProcessResult dash = ovextest::RunProcess({"dash", "-n", script}, true);
  EXPECT_EQ(dash.status, 0) << dash.out;
  json_decref(ShellRecord());
}

TEST_F(FactoryResetTest, WhatIsPlantedAtTheScriptPathIsNeverWrittenThrough) {
  InstallShell();
  const std::string script = sys(FACTORYRESET_SCRIPT);
  const std::string victim = sys("/etc/victim");
  struct Case {
    const char* name;
    bool link;
  };
  for (const Case& c : {Case{"link", true}, Case{"file", false}}) {
    SCOPED_TRACE(c.name);
    for (const std::string& r : ovextest::ShellRecords(sys("/shell"))) unlink(r.c_str());
    unlink(script.c_str());
    ovextest::WriteFile(victim, "precious");
    if (c.link) {
      ASSERT_EQ(symlink(victim.c_str(), script.c_str()), 0);
    } else {
      ovextest::WriteFile(script, "echo planted\n");
      chmod(script.c_str(), 0777);
    }
    ASSERT_EQ(OvexController_FactoryReset_RunScript(), 0);
    EXPECT_EQ(ovextest::ReadFile(victim), "precious");
    struct stat st;
    ASSERT_EQ(lstat(script.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(ovextest::ReadFile(script), FactoryReset_ScriptText());
    json_decref(ShellRecord());
  }
}

TEST_F(FactoryResetTest, ScriptFailuresAreReported) {
  // No shell in the root: the exec fails and the pipe says why.
  ASSERT_EQ(OvexController_FactoryReset_RunScript(), -3);
  EXPECT_TRUE(log.has("exec /bin/sh " FACTORYRESET_SCRIPT " failed: errno=2"));
  EXPECT_EQ(ovextest::ReadFile(sys(FACTORYRESET_SCRIPT)), FactoryReset_ScriptText());
  // A folder with entries at the path cannot be replaced.
  unlink(sys(FACTORYRESET_SCRIPT).c_str());
  ASSERT_EQ(mkdir(sys(FACTORYRESET_SCRIPT).c_str(), 0755), 0);
  ovextest::WriteFile(sys(FACTORYRESET_SCRIPT "/x"), "");
  EXPECT_EQ(OvexController_FactoryReset_RunScript(), -1);
  EXPECT_TRUE(log.has("cannot create " FACTORYRESET_SCRIPT ": errno=17"));
  // The finish function logs the failure.
  OvexController_FactoryReset_Finish();
  EXPECT_TRUE(log.has("Factory reset: handing over to the embedded reset script (/tmp)"));
  EXPECT_TRUE(log.has("Factory reset: the reset script could not be started (-1)"));
}

// The whole chain: a trigger file, the board phase, the hand-over to the shell.
TEST_F(FactoryResetTest, ATriggerFileEndsInTheShell) {
  InstallShell();
  AddOwner();
  g_Hardware = Board();
  g_Hardware->online = 0;
  ovextest::WriteFile(sys(FACTORYRESET_RESET_TRIGGER), "");
  OvexController_ResetTrigger_Poll();
  EXPECT_EQ(OwnerTrust_OwnerCount(), 0);
  EXPECT_EQ(FactoryResetMcu_GetState(), 3);
  FactoryResetMcu_Work(s_Now);
  EXPECT_EQ(FactoryResetMcu_GetState(), 4);
  json_t* record = ShellRecord();
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(json_string_value(json_object_get(record, "script")), FactoryReset_ScriptText());
  json_decref(record);
  EXPECT_FALSE(log.has("could not be started"));
}

}  // namespace
