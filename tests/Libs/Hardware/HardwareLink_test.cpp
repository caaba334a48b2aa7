// The board link against the board simulator in-process: both stacks on a
// socketpair, stepped on one injected clock, the device manager up, the file
// store in hardware.dat of the test's folder.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../VirtualDevice/VirtualDeviceTestUtil.h"
#include "BoardLinkFixture.h"
#include "BoardPeers.h"
#include "BoardSim.h"
#include "FileEEPROM.h"
#include "Linux/SystemRoot.h"
#include "ProcessRun.h"
#include "Logics/Blocks/Hardware/HardwareBlocks.h"
#include "Logics/Logic.h"
#include "Logics/LogicTypes.h"
#include "Serial.h"
#include "Hardware/Hardware.h"
#include "Hardware/HardwareMaster.h"
#include "Hardware/HardwareService.h"
#include "Quellix/Oled/OledService.h"
#include "Services/Services.h"

namespace {

using boardtest::Link;
using vdtest::g_Mono;
using vdtest::g_Wall;

TEST_F(Link, FreshControllerAdoptsTheBoardAndExchangesValues) {
  EXPECT_EQ(g_Hardware->record.fwTarget, -1);
  EXPECT_STREQ(g_Hardware->record.channel, "stable");
  ASSERT_NE(IO(), nullptr);
  Run(15000);
  EXPECT_TRUE(g_Hardware->online);
  ASSERT_EQ(g_Hardware->peripherals.count, 8);
  EXPECT_TRUE(AllSynced());
  // Answered requests end: nothing is sent again once in step.
  board.log.clear();
  Run(15000);
  EXPECT_TRUE(board.log.empty()) << board.log.front();
  EXPECT_TRUE(AllSynced());
  Peripheral* di = Hardware_GetPeripheral(g_Hardware, 0);
  EXPECT_STREQ(di->settings.name, "DI1");
  EXPECT_EQ(di->settings.saveTime, board.channels[0].saveTime);
  ASSERT_NE(Point("DI1"), nullptr);
  ASSERT_NE(Point("DO1"), nullptr);
  ASSERT_NE(Point("INT/RTC"), nullptr);
  // An input change shows on its point; a point write reaches the board.
  ComValue on;
  ComValue_SetBool(&on, true);
  boardsim::Board_SetInput(&board, 0, &on);
  Run(500);
  ComValue seen;
  VirtualPoint_PeekValue(Point("DI1"), &seen);
  EXPECT_EQ(seen.type, ComValue_Type_BOOL);
  EXPECT_TRUE(ComValue_ToBool(&seen));
  VirtualPoint_ReceivedValue(Point("DO1"), &on);
  Run(500);
  EXPECT_TRUE(ComValue_ToBool(boardsim::Board_GetOutput(&board, 2)));
  // The data of "IO" lists the peripherals.
  json_t* data = json_object_get(IO()->description, "data");
  EXPECT_EQ(json_array_size(json_object_get(data, "peripherals")), 8u);
  EXPECT_EQ(json_integer_value(json_object_get(data, "version")), 2);

  // Restart on the same file store: every record loads; nothing new is adopted.
  Hardware_DisposeGlobal();
  ASSERT_EQ(Hardware_InitializeGlobal(HARDWARE_ROLE_MASTER, &link, &fs), 0);
  EXPECT_EQ(g_Hardware->peripherals.count, 8);
  EXPECT_STREQ(Hardware_GetPeripheral(g_Hardware, 3)->settings.name, "AI1");
  Run(10000);
  EXPECT_TRUE(AllSynced());
  EXPECT_NE(std::find(board.log.begin(), board.log.end(), "Peripheral 3 1"), board.log.end());
}

TEST_F(Link, CountsGrowAndShrink) {
  board.defaultCount = 4;
  boardsim::Board_SetDefaults(&board, 4);
  Run(10000);
  ASSERT_EQ(g_Hardware->peripherals.count, 4);
  vdtest::Advance(1000);
  boardsim::Board_SetCount(&board, 6);
  Run(10000);
  EXPECT_EQ(g_Hardware->peripherals.count, 6);
  EXPECT_NE(Hardware_GetPeripheral(g_Hardware, 5), nullptr);
  vdtest::Advance(1000);
  boardsim::Board_SetCount(&board, 3);
  Run(10000);
  EXPECT_EQ(g_Hardware->peripherals.count, 3);
  EXPECT_EQ(Hardware_GetPeripheral(g_Hardware, 3), nullptr);
  EXPECT_EQ(Point("AI1"), nullptr);
}

TEST_F(Link, LinkHoldAndOnline) {
  Run(8000);
  ASSERT_TRUE(g_Hardware->online);
  board.faults.silent = true;
  Run(4000);
  EXPECT_FALSE(g_Hardware->online);
  EXPECT_TRUE(g_Hardware->linkHold);
  EXPECT_TRUE(link.passive);
  json_t* status = Hardware_ResetStatus(g_Hardware);
  EXPECT_TRUE(json_is_false(json_object_get(status, "peerOnline")));
  json_decref(status);
  board.faults.silent = false;
  Run(2000);
  EXPECT_TRUE(g_Hardware->online);
  EXPECT_FALSE(g_Hardware->linkHold);
  EXPECT_FALSE(link.passive);
}

TEST_F(Link, EepromResetWithResyncAndFailures) {
  ovextest::LogCapture* log = &*this->log;
  (void)log;
  // Offline: error 1, -2.
  EXPECT_EQ(Hardware_Reset(g_Hardware, nullptr), -2);
  EXPECT_EQ(g_Hardware->eraseError, 1);
  Run(10000);
  ASSERT_TRUE(AllSynced());
  EXPECT_EQ(Hardware_Reset(g_Hardware, nullptr), 0);
  EXPECT_EQ(Hardware_Reset(g_Hardware, nullptr), 0);
  EXPECT_EQ(vdtest::Lines("EEPROM reset already in progress (Sent)"), 1);
  Run(30000);
  EXPECT_EQ(g_Hardware->eraseState, 4) << Hardware_EraseState_Str[g_Hardware->eraseState] << " "
                                       << Hardware_EraseError_Str[g_Hardware->eraseError];
  EXPECT_NE(std::find(board.log.begin(), board.log.end(), "EraseEEPROM"), board.log.end());
  EXPECT_EQ(Hardware_GetPeripheral(g_Hardware, 0)->settings.saveTime, board.channels[0].saveTime);
  // The board drops the request: it never restarts (error 4).
  board.faults.ignoreErase = true;
  board.log.clear();
  EXPECT_EQ(Hardware_ResetNoSync(g_Hardware), 0);
  Run(20000);
  EXPECT_EQ(g_Hardware->eraseState, 5);
  EXPECT_EQ(g_Hardware->eraseError, 4);
}

TEST_F(Link, SyncRecordOfTypeElevenIsRefused) {
  board.faults.typeEleven = true;
  Run(10000);
  for (LinkedListNode* n = g_Hardware->peripherals.first; n; n = n->next)
    EXPECT_LE(((Peripheral*)n->item)->settings.type, 10);
  EXPECT_GT(vdtest::Lines("invalid type 11 refused"), 0);
}

TEST_F(Link, DeletedIODeviceIsNoticed) {
  Run(10000);
  VirtualDevice* io = IO();
  ASSERT_NE(io, nullptr);
  ASSERT_NE(Hardware_GetPeripheral(g_Hardware, 0)->point, nullptr);
  ASSERT_EQ(VirtualManager_DestroyDevice(&io, 1), 0);
  Run(1000);  // the peripherals' steps must not touch the freed points
  EXPECT_EQ(IO(), nullptr);
  EXPECT_EQ(Hardware_GetPeripheral(g_Hardware, 0)->point, nullptr);
  EXPECT_EQ(vdtest::Lines("has no virtual point"), 8);  // once per enabled peripheral, not on every pass
}

// The hourly network time against the board clock: 5 s off is corrected, 3 s
// is not; a logic block holding "INT/RTC" makes the write fail (logged) while
// a board clock report still reaches the wall clock.
TEST_F(Link, NetworkTimeAndTheBoardClock) {
  HardwareMaster m{};  // zeroed: Initialize keeps the panel fields
  ASSERT_EQ(HardwareMaster_Initialize(&m, g_Hardware), 0);
  master = &m;
  struct Case {
    int64_t offset;
    bool written;
  } cases[] = {{-5000, true}, {-3000, false}, {5000, true}};
  for (const Case& c : cases) {
    board.rtcOffset = c.offset;
    board.log.clear();
    Run(12000);
    HardwareMaster_NTP_Callback(&m, 0, g_Wall, g_Mono);
    Run(1000);
    bool written = std::find(board.log.begin(), board.log.end(), "RTC set") != board.log.end();
    EXPECT_EQ(written, c.written) << c.offset;
    if (c.written) {
      EXPECT_LT(std::llabs(board.rtcOffset), 1000) << c.offset;
    }
  }
  // Held by a block: refused and logged; the board's report still sets the wall clock.
  Peripheral* rtc = Hardware_SearchPeripheralByName(g_Hardware, "INT/RTC");
  ASSERT_NE(rtc, nullptr);
  int block = 0;
  ASSERT_EQ(Peripheral_TakeOwnership(rtc, nullptr, &block), 0);
  board.rtcOffset = 60000;
  Run(12000);
  uint64_t before = SystemTimeMS(nullptr);
  HardwareMaster_NTP_Callback(&m, 0, g_Wall, g_Mono);
  EXPECT_EQ(vdtest::Lines("Failed to take ownership of RTC!"), 1);
  EXPECT_GT(SystemTimeMS(nullptr), before + 50000);
  master = nullptr;
  HardwareMaster_Dispose(&m);
  HardwareMaster_DisposePanel(&m);
}

// The master's panel steps: a board that comes online has the display probed
// again, the EEPROM reset's "Sent" wakes the panel, and the render tick runs
// every 10 ms.
TEST_F(Link, MasterPanelStepsFollowTheBoard) {
  ASSERT_GE(Services_InitializeGlobal(), 0);
  ASSERT_EQ(OledService_Initialize(), 0);
  HardwareMaster m{};
  ASSERT_EQ(HardwareMaster_Initialize(&m, g_Hardware), 0);
  master = &m;
  ASSERT_TRUE(m.bridge && m.driver && m.display);
  Run(10000);
  ASSERT_TRUE(g_Hardware->online);
  EXPECT_EQ(g_OledService->activityKnown, 1);  // the render tick has run
  m.driver->present = 1;
  m.onlineBefore = 0;
  HardwareMaster_Work(m.task, g_Mono);
  EXPECT_EQ(m.driver->present, 0);
  m.driver->present = 1;
  HardwareMaster_Work(m.task, g_Mono);
  EXPECT_EQ(m.driver->present, 1);  // only when it comes online
  m.nextRender = g_Mono + 1000;     // no tick to take the flag
  g_OledService->activity = 0;
  ASSERT_EQ(Hardware_ResetNoSync(g_Hardware), 0);  // "Sent", the request 300 ms later
  HardwareMaster_Work(m.task, g_Mono);
  ASSERT_EQ(g_Hardware->eraseState, 1);
  EXPECT_EQ(g_OledService->activity, 1);
  g_OledService->activity = 0;
  HardwareMaster_Work(m.task, g_Mono);
  EXPECT_EQ(g_OledService->activity, 0);  // only on reaching it
  uint64_t before = m.nextRender;
  vdtest::Advance(1000);
  HardwareMaster_Work(m.task, g_Mono);
  EXPECT_EQ(m.nextRender, g_Mono + 10);
  EXPECT_GT(m.nextRender, before);
  master = nullptr;
  HardwareMaster_Dispose(&m);
  HardwareMaster_DisposePanel(&m);
  OledService_Dispose();
  Services_DisposeGlobal();
}

// The simulator program beside the board link: its terminal linked at
// <root>/dev/ttyUSB4 and opened as the serial port, its control socket.
TEST_F(Link, SimulatorProgramOnAPseudoTerminal) {
  Hardware_DisposeGlobal();
  // The program's records carry the real wall clock: the controller's must not lag behind it.
  g_Wall = (uint64_t)time(nullptr) * 1000;
  std::string root = folder.sys("");
  ASSERT_EQ(system(("mkdir -p " + root + "/dev").c_str()), 0);
  std::string linkPath = root + "/dev/ttyUSB4", control = root + "/board.sock";
  boardtest::BoardProgram program;
  ASSERT_TRUE(program.Start(OVEX_BOARD_PROGRAM, linkPath, control, {}, root + "/board.out"));
  Serial port;
  ASSERT_EQ(Serial_Initialize(&port, SystemRoot_Path("/dev/ttyUSB4"), 115200, 8, 'n', 1), 0);
  wComLink serial{};
  wComLink_Initialize(
      &serial, &port, [](void* p) { return Serial_Open((Serial*)p) == 0 ? 0 : -1; },
      [](void* p, uint8_t* b, int n) { return Serial_Read((Serial*)p, b, n); },
      [](void* p, const uint8_t* b, int n) { return Serial_Write((Serial*)p, b, n); },
      [](void* p) { return Serial_Close((Serial*)p); });
  ASSERT_EQ(Hardware_InitializeGlobal(HARDWARE_ROLE_MASTER, &serial, &fs), 0);
  auto runReal = [&](int ms) {
    for (int t = 0; t < ms; t += 5) {
      usleep(5000);
      vdtest::Advance(5);
      wComLink_Work(&serial, g_Mono);
      Hardware_Work(g_Hardware, g_Mono);
      VirtualManager_Work(g_Mono);
    }
  };
  auto ask = [&](const std::string& line) { return program.Ask(line); };
  // In step once the board's firmware version has become the target too.
  for (int i = 0; i < 60 && (!AllSynced() || g_Hardware->record.fwTarget == -1); i++) runReal(250);
  EXPECT_TRUE(AllSynced());
  EXPECT_EQ(g_Hardware->record.fwTarget, 7);
  EXPECT_EQ(g_Hardware->peripherals.count, 8);
  std::string before = ask("log");
  runReal(3000);
  EXPECT_EQ(ask("log"), before);  // in step: no request is repeated
  EXPECT_EQ(ask("set 0 BOOL(true)"), "ok");
  runReal(600);
  ComValue seen;
  ASSERT_NE(Point("DI1"), nullptr);
  VirtualPoint_PeekValue(Point("DI1"), &seen);
  EXPECT_TRUE(ComValue_ToBool(&seen));
  ComValue on;
  ComValue_SetBool(&on, true);
  VirtualPoint_ReceivedValue(Point("DO1"), &on);
  runReal(600);
  EXPECT_EQ(ask("get 2"), "ok BOOL(True)");
  EXPECT_EQ(program.Stop(), 0);
  Hardware_DisposeGlobal();
  wComLink_Dispose(&serial);
  Serial_Dispose(&port);
  ASSERT_EQ(Hardware_InitializeGlobal(HARDWARE_ROLE_MASTER, &link, &fs), 0);  // for the tear-down
}

// One block of a hardware I/O type on its own record, stepped by hand.
struct TestBlock {
  LogicBlock block{};
  json_t* constants;
  void* instance = nullptr;
  TestBlock(uint32_t type, const char* constantsJson) {
    constants = vdtest::J(constantsJson);
    block.constant = constants;
    block.type = type;
    EXPECT_EQ(LogicBlockType_Find(type)->initialize(&block, &instance), 0);
  }
  ~TestBlock() {
    if (instance) block.Dispose(instance);
    json_decref(constants);
  }
  template <typename T>
  T Out(const char* type, const char* name) {
    void* p = nullptr;
    EXPECT_EQ(block.GetOutputPtr(instance, type, name, &p), 1) << name;
    return p ? *static_cast<T*>(p) : T{};
  }
  void Connect(const char* type, const char* name, const void* source) {
    void* slot = nullptr;
    ASSERT_EQ(block.GetInputPtr(instance, type, name, &slot), 1) << name;
    *static_cast<const void**>(slot) = source;
  }
  void Step() { block.Work(instance, 0, 0); }
};

TEST_F(Link, HardwareBlocksOverTheSimulator) {
  Run(10000);
  ASSERT_TRUE(AllSynced());
  TestBlock di(101, R"({"Channel": 0})"), missing(101, R"({"Channel": 7})");
  TestBlock ai(102, R"({"Channel": 0, "SensorType": 6})");
  TestBlock dout(103, R"({"Channel": 0})"), second(103, R"({"Channel": 0})");
  TestBlock rgb(105, R"({"Channel": 1, "Brightness": 50, "Color_LED1": "#ff8000", "Color_LED2": "ff8000"})");
  TestBlock a5v(106, "{}"), a5vSecond(106, "{}");
  ComValue on, reading;
  ComValue_SetBool(&on, true);
  ComValue_SetFloat(&reading, 4.2f, true);
  boardsim::Board_SetInput(&board, 0, &on);
  boardsim::Board_SetInput(&board, 3, &reading);
  uint8_t input = 1;
  double speed = 90;
  dout.Connect("BOOL", "Input", &input);
  a5v.Connect("BOOL", "Input", &input);
  rgb.Connect("DEC", "Speed", &speed);
  for (int i = 0; i < 60; i++) {
    for (TestBlock* b : {&di, &missing, &ai, &dout, &second, &rgb, &a5v, &a5vSecond}) b->Step();
    Run(50);
  }
  EXPECT_EQ(di.Out<uint8_t>("BOOL", "Output"), 1);
  EXPECT_EQ(di.Out<uint8_t>("BOOL", "Error"), 0);
  EXPECT_EQ(missing.Out<uint8_t>("BOOL", "Output"), 0);
  EXPECT_EQ(missing.Out<uint8_t>("BOOL", "Error"), 1);
  EXPECT_NEAR(ai.Out<double>("DEC", "Raw"), 4.2, 1e-6);
  EXPECT_NEAR(ai.Out<double>("DEC", "Output"), 42.0, 1e-4);
  EXPECT_EQ(ai.Out<uint8_t>("BOOL", "Overriden"), 0);
  EXPECT_TRUE(ComValue_ToBool(boardsim::Board_GetOutput(&board, 2)));
  EXPECT_EQ(dout.Out<uint8_t>("BOOL", "Error"), 0);
  EXPECT_EQ(second.Out<uint8_t>("BOOL", "Feedback"), 0);  // the first block holds the channel
  EXPECT_EQ(second.Out<uint8_t>("BOOL", "Error"), 1);
  EXPECT_EQ(a5vSecond.Out<uint8_t>("BOOL", "Error"), 0);  // refused: every output kept (all start at 0)
  EXPECT_TRUE(ComValue_ToBool(boardsim::Board_GetOutput(&board, 7)));
  const ComValue* light = boardsim::Board_GetOutput(&board, 6);
  ASSERT_EQ(light->type, ComValue_Type_BUFFER);
  EXPECT_EQ(ovextest::Hex(light->value, 16), "01ea607fff8000000000000000000000");
  // Sensor type 6 on a voltage input changes nothing; sensor type 3 switches it to resistance once.
  TestBlock pt(102, R"({"Channel": 0, "SensorType": 3})");
  ai.block.Dispose(ai.instance);
  ai.instance = nullptr;
  pt.Step();
  Peripheral* p = Hardware_GetPeripheral(g_Hardware, 3);
  EXPECT_EQ(static_cast<Peripheral_AnalogInput*>(p->typeObject)->measurement, 1);
  EXPECT_EQ(p->syncState, Peripheral_Sync_Pending);
  Run(3000);
  EXPECT_EQ(p->syncState, Peripheral_Sync_Done);
  EXPECT_EQ(board.channels[3].block[1], 1);  // the board has the new measurement
  // Without a board link: Output 0, Error 1.
  Hardware_DisposeGlobal();
  di.Step();
  EXPECT_EQ(di.Out<uint8_t>("BOOL", "Output"), 0);
  EXPECT_EQ(di.Out<uint8_t>("BOOL", "Error"), 1);
  dout.Step();
  EXPECT_EQ(dout.Out<uint8_t>("BOOL", "Feedback"), 1);  // kept
  ASSERT_EQ(Hardware_InitializeGlobal(HARDWARE_ROLE_MASTER, &link, &fs), 0);
}

// The service: without a board terminal it still brings the link up and runs;
// a stop and a second start reuse the open hardware.dat and the front panel's
// bridge, driver and display (no second set on the panel's port); Dispose stops it.
TEST_F(Link, ServiceRestartsOnTheSameFileStore) {
  Hardware_DisposeGlobal();
  ASSERT_GE(Services_InitializeGlobal(), 0);
  ASSERT_EQ(HardwareService_Initialize(), 0);
  ASSERT_NE(g_HardwareService, nullptr);
  EXPECT_EQ(HardwareService_Start(nullptr), 0);
  ASSERT_NE(g_Hardware, nullptr);
  FILE* store = g_HardwareService->eeprom.file;
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(g_Hardware->record.fwTarget, -1);
  HardwareMaster& master = g_HardwareService->master;
  I2C_Serial* bridge = master.bridge;
  SH1106* driver = master.driver;
  Display* display = master.display;
  ASSERT_TRUE(bridge && driver && display);
  EXPECT_EQ(display->user, driver);
  EXPECT_EQ(driver->bridge, bridge);
  EXPECT_EQ(driver->probeEnabled, 1);
  EXPECT_EQ(bridge->slots[0].used, 1);
  EXPECT_EQ(bridge->slots[0].address, 0x78);
  EXPECT_EQ(HardwareService_Stop(nullptr), 0);
  EXPECT_EQ(g_Hardware, nullptr);
  EXPECT_EQ(master.bridge, bridge);  // the panel outlives the stop
  EXPECT_EQ(HardwareService_Start(nullptr), 0);
  EXPECT_EQ(g_HardwareService->eeprom.file, store);
  EXPECT_EQ(master.bridge, bridge);
  EXPECT_EQ(master.driver, driver);
  EXPECT_EQ(master.display, display);
  EXPECT_EQ(bridge->slots[1].used, 0);
  ASSERT_NE(g_Hardware, nullptr);
  EXPECT_NE(g_Hardware->record.saveTime, 0u);  // the record written by the first start
  Services_DisposeGlobal();
  HardwareService_Dispose();
  EXPECT_EQ(g_HardwareService, nullptr);
  EXPECT_EQ(g_Hardware, nullptr);
  ASSERT_EQ(Hardware_InitializeGlobal(HARDWARE_ROLE_MASTER, &link, &fs), 0);  // for the tear-down
}

// The cloud's configuration: a rename re-creates the point, "enabled": false
// removes it, a new logInterval re-creates it; each change is stamped and sent
// to the board, which then holds the controller's record.
TEST_F(Link, CloudConfigurationOfPeripherals) {
  Run(10000);
  ASSERT_TRUE(AllSynced());
  VirtualPoint* before = Point("DI2");
  ASSERT_NE(before, nullptr);
  json_t* data = vdtest::J(R"({"hardware": {"fwRelease": "beta-channel-longer-than-16"},
    "peripherals": [{"index": 1, "name": "Door"}, {"index": 2, "enabled": false},
                    {"index": 3, "logInterval": 60000, "settings": {"sensor": "Linear", "linear": {"inMax": 5}}},
                    {"index": 99, "name": "nobody"}, {"name": "no index"}]})");
  EXPECT_EQ(Hardware_CreateHandle(nullptr, g_Hardware, data, nullptr), 0);
  json_decref(data);
  EXPECT_STREQ(g_Hardware->record.channel, "beta-channel-lon");
  EXPECT_EQ(Point("DI2"), nullptr);
  EXPECT_NE(Point("Door"), nullptr);
  EXPECT_EQ(Point("DO1"), nullptr);
  ASSERT_NE(Point("AI1"), nullptr);
  EXPECT_FLOAT_EQ(static_cast<Peripheral_AnalogInput*>(Hardware_GetPeripheral(g_Hardware, 3)->typeObject)->inMax, 5.0f);
  Run(10000);
  EXPECT_TRUE(AllSynced());
  EXPECT_EQ(board.channels[1].name, "Door");
  EXPECT_EQ(board.channels[2].flags & 0x40, 0);
  EXPECT_EQ(board.channels[3].logInterval, 60000u);
  EXPECT_EQ(board.channelName, "beta-channel-lon");
}

}  // namespace
