#include "OvexController.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Linux/SystemRoot.h"
#include "Alarms/Alarms.h"
#include "BOS/BOSService.h"
#include "Button.h"
#include "ControllerModule.h"
#include "DeviceType.h"
#include "portability.h"
#include "DeviceCalendar/DeviceCalendarService.h"
#include "Hardware/Hardware.h"
#include "Logics/LogicsService.h"
#include "Mcp/McpService.h"
#include "Metrics/MetricsService.h"
#include "Modbus/ModbusService.h"
#include "Notification/NotificationService.h"
#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_Module.h"
#include "Quellix/Oled/OledService.h"
#include "Replay/Replay.h"
#include "Report/ReportService.h"
#include "Shelly/Shelly.h"
#include "Snapshots/SnapshotsService.h"
#include "Spotprice/Spotprice.h"
#include "WasmMcu/WasmMcuService.h"
#include "Weather/Weather.h"
#include "ota/OTA.h"
#include "OLog/OLog.h"
#include "OvexCore.h"
#include "TestSupport.h"
#include "Services/Services.h"
#include "TimeSeries/TimeSeriesRegistry.h"
#include "VirtualDevice/VirtualManager.h"

namespace {

const std::string kHeader = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

std::string Route(const char* iface, const char* destination) {
  return std::string(iface) + "\t" + destination + "\t0101A8C0\t0003\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";
}

TEST(OvexController, DefaultRouteInterfaceIsTheFirstRouteToDestinationZero) {
  ovextest::TempDir dir;
  struct Case {
    const char* what;
    std::string table;
    int result;
    const char* iface;
  } cases[] = {
      {"default route first", kHeader + Route("eth0", "00000000") + Route("eth0", "0001A8C0"), 0, "eth0"},
      {"default route after others", kHeader + Route("eth0", "0001A8C0") + Route("wlan0", "00000000"), 0, "wlan0"},
      {"two default routes: the first", kHeader + Route("br-lan", "00000000") + Route("eth1", "00000000"), 0, "br-lan"},
      {"a line that does not parse is skipped", kHeader + "garbage\n" + Route("eth0", "00000000"), 0, "eth0"},
      {"only routes with non-zero destinations", kHeader + Route("eth0", "0001A8C0") + Route("lo", "0000007F"), -1, ""},
      {"the header alone", kHeader, -1, ""},
      {"a default route in the header's place", Route("eth0", "00000000"), -1, ""},
      {"an empty file", "", -1, ""},
  };
  for (const Case& c : cases) {
    ovextest::WriteFile("route", c.table);
    char name[16] = "";
    EXPECT_EQ(get_default_route_interface_from("route", name), c.result) << c.what;
    if (c.result == 0) {
      EXPECT_STREQ(name, c.iface) << c.what;
    }
  }
  char name[16];
  EXPECT_EQ(get_default_route_interface_from("missing", name), -1);
  EXPECT_EQ(get_default_route_interface_from(nullptr, name), -1);
}

// The MAC error names the interface that was read, and the process ends with 1.
void ErrorsToStderr(OLogSink*, const OLogRecord* record) {
  fprintf(stderr, "%s\n", record->text ? record->text : "");
}
OLogSink g_Stderr = {"stderr", 0, ErrorsToStderr, nullptr, nullptr};

void InitWithoutMac() {
  OLog_Initialize();
  OLog_AddSink(&g_Stderr);
  setenv("OVEX_MAC_INTERFACE", "ovexnone0", 1);
  OvexController_Init();
}

TEST(OvexController, MissingMacEndsTheProcessNamingTheInterface) {
  ovextest::TempDir dir;
  EXPECT_EXIT(InitWithoutMac(), ::testing::ExitedWithCode(1), "Failed to get MAC from ovexnone0\\.");
}

// The controller in the test's system root: its service is the registry's
// first; the registry's first round runs its start slot.
class Controller : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SystemRoot_Set(dir_.path().c_str()), 0);
    setenv("OVEX_MAC_INTERFACE", "lo", 1);
  }
  void TearDown() override {
    SystemRoot_Set("");
    unsetenv("OVEX_MAC_INTERFACE");
  }
  static std::vector<std::string> Names() {
    std::vector<std::string> names;
    LinkedList* list = Services_GetList();
    for (LinkedListNode* n = list ? list->first : nullptr; n; n = n->next)
      names.push_back(static_cast<Service*>(n->item)->name);
    return names;
  }
  ovextest::TempDir dir_;
};

const std::vector<std::string> kStartOrder = {"OvexController", "Hardware", "Calendar", "BOS", "Logics", "Oled",
                                              "WasmMcu", "Spotprice", "Weather", "Snapshots", "Metrics", "Report",
                                              "Notification", "MCP", "Modbus", "Shelly"};

// What a service registered after the controller sees when the registry stops it:
// the registry stops the feature services first and the controller's slot last.
struct StopProbe {
  int stops = 0;
  bool componentsStood = false;
  std::vector<std::string> listedAtStop;
};
StopProbe g_Probe;
int ProbeStop(void*) {
  g_Probe.stops++;
  g_Probe.componentsStood = g_VirtualManager && g_TimeSeriesRegistry && g_Alarms && g_LogicsService &&
                            g_OledService && g_McpService && g_OvexCore.button == &g_OvexController.button;
  LinkedList* list = Services_GetList();
  for (LinkedListNode* n = list ? list->first : nullptr; n; n = n->next)
    g_Probe.listedAtStop.push_back(static_cast<Service*>(n->item)->name);
  return 0;
}

std::vector<std::string> g_DisposeLines;
void KeepDisposeLines(OLogSink*, const OLogRecord* record) {
  g_DisposeLines.push_back(std::string(record->tag ? record->tag : "") + ": " + (record->text ? record->text : ""));
}
OLogSink g_DisposeSink = {"dispose", 3, KeepDisposeLines, nullptr, nullptr};

// Init registers the controller's service alone; the first round starts it and,
// from its start slot, every feature service in order, each running in that
// round; Dispose takes all of it down. Twice in one process: the second cycle
// finds nothing left of the first.
TEST_F(Controller, StartSlotBringsUpEveryServiceInOrderAndDisposeTakesThemDown) {
  for (int cycle = 0; cycle < 2; cycle++) {
    SCOPED_TRACE(cycle);
    g_Probe = StopProbe{};
    ASSERT_EQ(OvexController_Init(), 0);
    ASSERT_NE(g_OvexController.service, nullptr);
    EXPECT_STREQ(g_OvexController.service->id.text, OVEXCONTROLLER_SERVICE_UUID);
    EXPECT_STREQ(g_OvexController.service->icon, "5881095");
    EXPECT_EQ(g_OvexController.service->enabled, 1);
    EXPECT_EQ(Names(), std::vector<std::string>{"OvexController"});
    EXPECT_EQ(g_TimeSeriesRegistry, nullptr);  // nothing before the start slot
    EXPECT_EQ(g_VirtualManager, nullptr);
    ASSERT_NE(g_OTA, nullptr);

    Services_Work(g_Services->task, 0);
    EXPECT_EQ(Names(), kStartOrder);
    for (LinkedListNode* n = Services_GetList()->first; n; n = n->next) {
      Service* service = static_cast<Service*>(n->item);
      EXPECT_EQ(service->running, service->enabled) << service->name;
    }
    EXPECT_NE(g_TimeSeriesRegistry, nullptr);
    EXPECT_NE(g_Alarms, nullptr);
    EXPECT_NE(g_Replay, nullptr);
    EXPECT_NE(g_VirtualManager, nullptr);
    EXPECT_EQ(g_OvexCore.button, &g_OvexController.button);
    EXPECT_EQ(g_OvexController.button.gpio, OVEXCONTROLLER_BUTTON_GPIO);
    const OwnerTrustModule* module = OwnerTrust_GetModule();  // the first cycle's, in the second
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->admit, ControllerModule_Admit);
    for (int pass = 0; pass < 3; pass++) OvexCore_Work();

    Service* probe = nullptr;
    ASSERT_EQ(Services_Register("6f766578-0b00-4000-8000-0000000000f1", "Probe", "0000000", 1, &probe), 0);
    probe->slots.stop = ProbeStop;
    probe->running = 1;
    // A clean shutdown: no component complains of another that went before it.
    OLog_Initialize();
    OLog_AddSink(&g_DisposeSink);
    g_DisposeLines.clear();
    OvexController_Dispose();
    OLog_Shutdown();
    for (const std::string& line : g_DisposeLines) ADD_FAILURE() << line;
    EXPECT_EQ(g_Probe.stops, 1);
    EXPECT_TRUE(g_Probe.componentsStood);
    // The probe goes before any of them; Dispose has taken the MCU service down
    // before the core (and with it the registry).
    std::vector<std::string> listed = kStartOrder;
    listed.erase(listed.begin() + 6);
    EXPECT_EQ(g_Probe.listedAtStop, listed);
    EXPECT_EQ(g_Services, nullptr);
    EXPECT_EQ(g_OvexController.service, nullptr);
    EXPECT_EQ(g_OvexCore.button, nullptr);
    EXPECT_EQ(g_OvexController.button.gpio, -1);
    for (void* left : {(void*)g_TimeSeriesRegistry, (void*)g_Alarms, (void*)g_VirtualManager, (void*)g_LogicsService,
                       (void*)g_OledService, (void*)g_WasmMcuService, (void*)g_McpService, (void*)g_ShellyService,
                       (void*)g_ModbusService, (void*)g_Hardware, (void*)g_DeviceCalendar, (void*)g_BOSService,
                       (void*)g_SpotpriceService, (void*)g_WeatherService, (void*)g_SnapshotsService,
                       (void*)g_MetricsService, (void*)g_ReportService, (void*)g_NotificationService})
      EXPECT_EQ(left, nullptr);
  }
}

// The module template and callbacks; a second registration after a stop keeps
// the first; a module of another owner is reported on standard output.
TEST_F(Controller, ModuleIsRegisteredFromTheTemplate) {
  uint8_t buffer[64];
  memset(buffer, 0xAA, sizeof buffer);
  EXPECT_EQ(ControllerModule_Save(nullptr, nullptr, 64), -1);
  EXPECT_EQ(ControllerModule_Save(nullptr, buffer, 0), -1);
  EXPECT_EQ(ControllerModule_Save(nullptr, buffer, -5), -1);
  EXPECT_EQ(buffer[0], 0xAA);
  EXPECT_EQ(ControllerModule_Save(nullptr, buffer, 64), 1);
  EXPECT_EQ(buffer[0], 1);
  for (int i = 1; i < 64; i++) ASSERT_EQ(buffer[i], 0) << i;
  EXPECT_EQ(ControllerModule_Admit(nullptr), 1);
  EXPECT_EQ(ControllerModule_ResetAllowed(nullptr), 1);

  ASSERT_EQ(OvexController_Init(), 0);
  OwnerTrust_Module_ResetForTest();
  EXPECT_EQ(ControllerModule_Register(), 0);
  const OwnerTrustModule* module = OwnerTrust_GetModule();
  ASSERT_NE(module, nullptr);
  EXPECT_STREQ(module->deviceType.text, OVEXCORE_DEVICE_TYPE);
  EXPECT_EQ(module->permissive, 1);
  EXPECT_EQ(module->multiOwner, 1);
  EXPECT_EQ(module->alwaysOpen, 0);
  EXPECT_EQ(module->resetAllowed, ControllerModule_ResetAllowed);
  EXPECT_EQ(module->user, nullptr);
  EXPECT_EQ(OwnerTrust_Module_IsRestored(), 1);
  EXPECT_EQ(OwnerTrust_Module_Capabilities(), 3u);
  EXPECT_EQ(ControllerModule_Register(), 0);  // a start after a stop

  OwnerTrustModule other = *module;
  OwnerTrust_Module_ResetForTest();
  other.admit = [](void*) { return 0; };
  ASSERT_EQ(OwnerTrust_RegisterModule(&other), 0);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ControllerModule_Register(), -2);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("❌ ControllerModule: OwnerTrust_RegisterModule failed (-2) — UnsafeMode will never open and "
                     "enrollment is impossible"),
            std::string::npos)
      << out;
  OwnerTrust_Module_ResetForTest();
  OvexController_Dispose();
}

// A fake GPIO tree: the LED lines and the button line, which reads released.
void LayGpio(const std::string& root) {
  const std::string base = root + "/sys/class/gpio";
  std::filesystem::create_directories(base);
  ovextest::WriteFile(base + "/export", "");
  for (int gpio : {18, 22, 23, 24}) {
    const std::string line = base + "/gpio" + std::to_string(gpio);
    std::filesystem::create_directories(line);
    ovextest::WriteFile(line + "/direction", "");
    ovextest::WriteFile(line + "/active_low", "");
    ovextest::WriteFile(line + "/value", "0");
  }
}

std::vector<std::string> g_Warnings;
void KeepWarnings(OLogSink*, const OLogRecord* record) {
  if (record->level == 3 && record->text) g_Warnings.push_back(record->text);
}
OLogSink g_WarningSink = {"warnings", 3, KeepWarnings, nullptr, nullptr};

struct Clicks {
  int calls = 0, clicks = 0;
};
void CountClicks(void* user, int clicks, uint64_t) {
  static_cast<Clicks*>(user)->calls++;
  static_cast<Clicks*>(user)->clicks = clicks;
}

// Two simulated presses before the button's step count one click; the step
// sees the line released and completes it; listeners hear one click after the
// 500 ms release time-out. The LEDs and the button are on their lines.
TEST_F(Controller, SimulatedPressesBeforeTheButtonsStepCountOneClick) {
  LayGpio(dir_.path());
  ASSERT_EQ(OvexController_Init(), 0);
  Services_Work(g_Services->task, 0);
  Button* button = &g_OvexController.button;
  ASSERT_GE(button->fd, 0);
  EXPECT_EQ(button->activeLow, 1);
  EXPECT_EQ(ovextest::ReadFile(dir_.path() + "/sys/class/gpio/gpio24/direction"), "in");
  EXPECT_EQ(ovextest::ReadFile(dir_.path() + "/sys/class/gpio/gpio24/active_low"), "1");
  for (int led : {18, 22, 23})
    EXPECT_EQ(ovextest::ReadFile(dir_.path() + "/sys/class/gpio/gpio" + std::to_string(led) + "/direction"), "out");
  Clicks heard;
  ASSERT_EQ(Button_Attach(button, CountClicks, &heard), 0);
  OLog_Initialize();
  OLog_AddSink(&g_WarningSink);
  g_Warnings.clear();
  const uint64_t start = SystemMonotonicMS(nullptr);
  OvexController_SimulateButtonPress();
  OvexController_SimulateButtonPress();
  EXPECT_EQ(button->clicks, 1);
  EXPECT_EQ(button->pressed, 1);
  EXPECT_EQ(std::count(g_Warnings.begin(), g_Warnings.end(), "Simulated button press (click 1 of this window)"), 1);
  Button_Work(button, start + 100);
  EXPECT_EQ(button->pressed, 0);
  EXPECT_EQ(button->pending, 1);
  Button_Work(button, start + 599);
  EXPECT_EQ(heard.calls, 0);
  Button_Work(button, start + 600);
  EXPECT_EQ(heard.calls, 1);
  EXPECT_EQ(heard.clicks, 1);
  // After the sequence a new press counts again.
  OvexController_SimulateButtonPress();
  EXPECT_EQ(button->clicks, 1);
  EXPECT_EQ(g_Warnings.size(), 2u);
  Button_Detach(button, CountClicks, &heard);
  OvexController_Dispose();
  OLog_Shutdown();
}

// The logic service starts with the controller; the registry's stop disposes
// the engine while its devices exist, and the service's disposal after it
// touches nothing the registry freed.
TEST_F(Controller, LogicServiceLivesFromStartToDispose) {
  ASSERT_EQ(OvexController_Init(), 0);
  Services_Work(g_Services->task, 0);
  ASSERT_NE(g_LogicsService, nullptr);
  ASSERT_NE(g_LogicsService->engine, nullptr);
  Service* service = nullptr;
  ASSERT_EQ(Services_Get(LOGICSSERVICE_UUID, &service), 0);
  ASSERT_NE(VirtualManager_GetModel("LOGIC"), nullptr);
  EXPECT_EQ(service->running, 1);
  json_t* program = json_loads(
      R"j({"version":3,"id":"6f766578-0b00-4000-8000-0000000000e1","block":[{"id":1,"type":4,)j"
      R"j("uuid":"6f766578-0b00-4000-8000-0000000000e2","constant":{"Scope":3,"Name":"x"}}]})j",
      0, nullptr);
  EXPECT_EQ(LogicsService_RegisterLogic("6f766578-0b00-4000-8000-0000000000e1", "p", program), 0);
  json_decref(program);
  OvexController_Dispose();
  EXPECT_EQ(g_LogicsService, nullptr);
}

// Old copies of the wrap key and the owner record on the card that cannot be
// read (looping links): the start generates no wrap key or key pair and writes
// no fresh owner record; ownership fails closed.
TEST_F(Controller, UnreadableCardCopiesAreNotReplacedByNewOnes) {
  uint8_t mac[6];
  ASSERT_EQ(get_mac_address("lo", mac), 0);
  ComID id;
  OvexCore_FormDeviceId(&id, mac, 0);
  const std::string root = dir_.path(), deviceId = ComID_ToString(&id);
  std::filesystem::create_directories(root + "/mnt/Ovex");
  for (const std::string& name : {deviceId + ".key", std::string("owner.trust")}) {
    const std::string path = root + "/mnt/Ovex/" + name;
    ASSERT_EQ(symlink(path.c_str(), path.c_str()), 0);
  }
  ASSERT_EQ(OvexController_Init(), 0);
  EXPECT_EQ(OwnerTrust_IsRecordUnloaded(), 1);
  OvexController_Dispose();
  for (const char* path : {"/etc/wrap.key", "/etc/ovex/owner.trust", "/etc/ovex/owner.trust.bak"})
    EXPECT_FALSE(ovextest::FileExists(root + path)) << path;
  EXPECT_EQ(ovextest::Listing(root + "/etc/ovex/certs"), std::vector<std::string>{});
}

}  // namespace
