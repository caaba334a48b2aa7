// The first-boot install against the board simulator program (ovex-board on a
// pseudo-terminal linked at <root>/dev/ttyUSB4, its bootloader expecting the ROM
// image) and the hardware service in this process, on a clock that follows real
// time: the board runs 7, the ROM folder holds images made by
// tools/firmware/make_tfw.py, the marker is laid; the board ends on the ROM
// version and the marker goes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "BoardPeers.h"
#include "Hardware/Hardware.h"
#include "Hardware/HardwareService.h"
#include "McuInstall.h"
#include "Quellix/Bootloader/QuellixBootloaderClient.h"
#include "Services/Services.h"
#include "StateMachineWorker.h"
#include "VirtualDeviceTestUtil.h"

namespace {

using vdtest::g_Mono;

struct McuInstallBoard : vdtest::Fixture {
  boardtest::BoardProgram board;
  std::string root;
  std::string roms;

  void SetUp() override {
    vdtest::Fixture::SetUp();
    // The program's records carry the real wall clock: the controller's must not lag behind it.
    vdtest::g_Wall = (uint64_t)time(nullptr) * 1000;
    root = folder.sys("");
    roms = root + "/usr/lib/ovex/firmware";
    ASSERT_EQ(system(("mkdir -p " + root + "/dev " + roms).c_str()), 0);
  }
  void TearDown() override {
    McuInstall_Initialize(nullptr);
    HardwareService_Dispose();
    Services_DisposeGlobal();
    board.Stop();
    vdtest::Fixture::TearDown();
  }
  // Real-time steps of 5 ms: the worker (the hardware master drives the link
  // and the board record), the device manager and the install.
  void Run(int ms) {
    for (int t = 0; t < ms; t += 5) {
      usleep(5000);
      vdtest::Advance(5);
      StateMachineWorker_Work(nullptr);
      VirtualManager_Work(g_Mono);
      McuInstall_Work(g_Mono);
    }
  }
};

TEST_F(McuInstallBoard, TheBoardGetsTheRomImageAndTheMarkerGoes) {
  // The production image 9 wins over the untagged 8; the beta 11 is not for this board.
  for (auto [name, version, kind] : {std::tuple{"OVX-IO_v3_production_9.tfw", 9u, "production"},
                                     std::tuple{"OVX-IO_v3_8.tfw", 8u, "production"},
                                     std::tuple{"OVX-IO_v3_beta_11.tfw", 11u, "beta"}})
    ASSERT_EQ(boardtest::MakeImage(roms + "/" + name, version, {"--kind", kind}), "") << name;
  ovextest::WriteFile(root + MCUINSTALL_MARKER, "");
  ASSERT_TRUE(board.Start(OVEX_BOARD_PROGRAM, root + "/dev/ttyUSB4", root + "/board.sock",
                          {"--image", roms + "/OVX-IO_v3_production_9.tfw"}, root + "/board.out"))
      << ovextest::ReadFile(root + "/board.out");
  ASSERT_EQ(board.Ask("firmware"), "ok 2 7");

  ASSERT_GE(Services_InitializeGlobal(), 0);
  ASSERT_EQ(HardwareService_Initialize(), 0);
  ASSERT_EQ(HardwareService_Start(nullptr), 0);
  ASSERT_NE(g_Hardware, nullptr);
  ASSERT_NE(g_Hardware->updater, nullptr);
  McuInstall_Initialize(g_Hardware);
  EXPECT_EQ(g_Hardware->updater->romLookup, &McuInstall_RomLookup);

  Run(10);
  EXPECT_EQ(McuInstall_GetState(), 1);
  EXPECT_EQ(vdtest::Lines("first-boot MCU install requested (/etc/ovex/mcu-install), waiting for the MCU"), 1);
  EXPECT_EQ(g_Hardware->updater->hold, 1);

  bool erased = false;
  for (int i = 0; i < 1200 && McuInstall_GetState() != 4 && McuInstall_GetState() != 0; i++) {
    Run(100);
    erased = erased || McuInstall_GetState() == 2;
  }
  ASSERT_EQ(McuInstall_GetState(), 4) << board.Ask("log") << "\n" << ovextest::ReadFile(root + "/board.out");
  EXPECT_TRUE(erased);  // the board ran its application: erased first
  EXPECT_EQ(board.Ask("firmware"), "ok 2 9");
  EXPECT_FALSE(ovextest::FileExists(root + MCUINSTALL_MARKER));
  EXPECT_EQ(g_Hardware->updater->hold, 0);
  EXPECT_EQ(vdtest::Lines("2 ROM firmware files for OVX-IO v3 (production) in /usr/lib/ovex/firmware (image build "
                          "error), using OVX-IO_v3_production_9.tfw"),
            1);
  EXPECT_EQ(vdtest::Lines("first-boot MCU install DONE: OVX-IO running (9)"), 1);
  EXPECT_EQ(vdtest::Lines("programming did not complete"), 0);
  EXPECT_EQ(vdtest::Lines("retried on the next boot"), 0);
  EXPECT_NE(board.Ask("log").find("Erase"), std::string::npos) << board.Ask("log");
  // The installed version is the target now: the client, free again, leaves the board on it.
  EXPECT_EQ(g_Hardware->record.fwTarget, 9);
  Run(25000);
  EXPECT_EQ(g_Hardware->updater->state, QLX_Idle);
  EXPECT_EQ(g_Hardware->updater->error, 0);
  EXPECT_EQ(board.Ask("firmware"), "ok 2 9");
}

}  // namespace
