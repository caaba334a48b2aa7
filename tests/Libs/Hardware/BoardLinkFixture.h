// The board link against the board simulator in-process: both stacks on a
// socketpair, stepped on one injected clock, the device manager up, the file
// store in hardware.dat of the test's folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "../VirtualDevice/VirtualDeviceTestUtil.h"
#include "BoardSim.h"
#include "FileEEPROM.h"
#include "Hardware/Hardware.h"
#include "Hardware/HardwareMaster.h"

namespace boardtest {

using vdtest::g_Mono;
using vdtest::g_Wall;

struct Carrier {
  int fd = -1;
  static int Read(void* u, uint8_t* buffer, int maximum) {
    ssize_t n = read(((Carrier*)u)->fd, buffer, (size_t)maximum);
    return n > 0 ? (int)n : (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ? 0 : (int)n;
  }
  static int Write(void* u, const uint8_t* bytes, int count) {
    ssize_t n = send(((Carrier*)u)->fd, bytes, (size_t)count, MSG_NOSIGNAL);
    return n > 0 ? (int)n : 0;
  }
};

struct Link : vdtest::Fixture {
  int fds[2] = {-1, -1};
  Carrier carrier;
  wComLink link{};
  FileEEPROM eeprom{};
  HardwareMemory memory{};
  HWFS fs{};
  boardsim::Board board;

  void SetUp() override {
    vdtest::Fixture::SetUp();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    carrier.fd = fds[0];
    wComLink_Initialize(&link, &carrier, nullptr, Carrier::Read, Carrier::Write, nullptr);
    link.activityDeadline = g_Mono + 6000;
    boardsim::Board_Initialize(&board, fds[1], true, g_Mono, g_Wall - 5000);
    Mount();
    ASSERT_EQ(Hardware_InitializeGlobal(HARDWARE_ROLE_MASTER, &link, &fs), 0);
  }
  void Mount() {
    ASSERT_GE(FileEEPROM_Initialize(&eeprom, "hardware.dat"), 0);
    HardwareMemory_Initialize(
        &memory, &eeprom, 32768,
        [](void* c, uint32_t o, void* b, uint32_t n) { return FileEEPROM_Read((FileEEPROM*)c, o, b, n) == (int)n ? 0 : -1; },
        [](void* c, uint32_t o, const void* b, uint32_t n) {
          return FileEEPROM_Write((FileEEPROM*)c, o, b, n) == (int)n ? 0 : -1;
        });
    ASSERT_EQ(HWFS_Initialize(&fs, &memory), 0);
  }
  void TearDown() override {
    Hardware_DisposeGlobal();
    boardsim::Board_Dispose(&board);
    FileEEPROM_Dispose(&eeprom);
    close(fds[0]);
    close(fds[1]);
    vdtest::Fixture::TearDown();
  }
  // Steps of 10 ms on both sides and the device manager.
  HardwareMaster* master = nullptr;  // when set, its pass drives the link
  void Run(uint64_t ms, bool boardRuns = true) {
    for (uint64_t t = 0; t < ms; t += 10) {
      vdtest::Advance(10);
      if (master) {
        HardwareMaster_Work(master->task, g_Mono);
      } else {
        wComLink_Work(&link, g_Mono);
        Hardware_Work(g_Hardware, g_Mono);
      }
      if (boardRuns) boardsim::Board_Step(&board, g_Mono, g_Wall);
      VirtualManager_Work(g_Mono);
    }
  }
  VirtualDevice* IO() { return Hardware_GetIODevice(g_Hardware); }
  VirtualPoint* Point(const char* name) {
    VirtualPoint* p = nullptr;
    VirtualDevice* io = IO();
    if (io) VirtualDevice_GetPoint(io, name, &p);
    return p;
  }
  bool AllSynced() {
    if (!g_Hardware->deviceSynced) return false;
    for (LinkedListNode* n = g_Hardware->peripherals.first; n; n = n->next)
      if (((Peripheral*)n->item)->syncState != Peripheral_Sync_Done) return false;
    return true;
  }
};

}  // namespace boardtest
