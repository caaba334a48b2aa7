// The controller application: start-up, its service whose start slot brings up
// every feature component in a fixed order and whose stop slot takes them down
// in reverse, the user button and LEDs, and the software-update install.
#include "OvexController.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Alarms/Alarms.h"
#include "BOS/BOSService.h"
#include "Bash/Bash.h"
#include "Bundles/Bundles.h"
#include "Button.h"
#include "ControllerEnroll.h"
#include "ControllerModule.h"
#include "FactoryReset.h"
#include "FactoryResetMcu.h"
#include "McuInstall.h"
#include "Linux/StatusLed.h"
#include "OwnerTrust/OwnerTrust_Module.h"
#include "portability.h"
#include "DeviceCalendar/DeviceCalendarService.h"
#include "Hardware/HardwareService.h"
#include "Quellix/Oled/OledService.h"
#include "OLog/OLog.h"
#include "Linux/Args.h"
#include "Logics/Blocks/Scheduling/SchedulingBlocks.h"
#include "Logics/LogicsService.h"
#include "Modbus/ModbusService.h"
#include "Mcp/McpService.h"
#include "OLog/Stream/OLog_WCom_Stream.h"
#include "OvexCore.h"
#include "Quellix/I2C.h"
#include "Metrics/MetricsService.h"
#include "Notification/NotificationService.h"
#include "Replay/Replay.h"
#include "Report/ReportService.h"
#include "Progress/ProgressService.h"
#include "Quellix/Bootloader/QuellixBootloaderClient.h"
#include "Services/Services.h"
#include "Storage_Migrate.h"
#include "TimeSeries/TimeSeriesRegistry.h"
#include "VirtualDevice/VirtualManager.h"
#include "Spotprice/Spotprice.h"
#include "Snapshots/SnapshotsService.h"
#include "Weather/Weather.h"
#include "Shelly/Shelly.h"
#include "WasmMcu/WasmMcuScheduler.h"
#include "WasmMcu/WasmMcuService.h"

OvexControllerState g_OvexController;

static const char* const TAG = "OvexController";

// The work step's own timers of the two trigger files (monotonic ms).
static uint64_t s_NextPressPoll, s_NextResetPoll;

static const json_t* s_CoreConfig(void) { return g_OvexCore.config; }

int get_mac_address(const char* name, uint8_t out[6]) {
  if (!name || !out) return -1;
  int sock = socket(AF_INET, SOCK_DGRAM, 0);
  if (sock < 0) return -1;
  struct ifreq request;
  memset(&request, 0, sizeof request);
  memcpy(request.ifr_name, name, strnlen(name, IFNAMSIZ - 1));  // cut to 15 characters, NUL from the memset
  int result = ioctl(sock, SIOCGIFHWADDR, &request);
  close(sock);
  if (result < 0) return -1;
  memcpy(out, request.ifr_hwaddr.sa_data, 6);
  return 0;
}

int get_default_route_interface(char out[16]) { return get_default_route_interface_from("/proc/net/route", out); }

int get_default_route_interface_from(const char* routeFile, char out[16]) {
  if (!routeFile || !out) return -1;
  FILE* routes = fopen(routeFile, "r");
  if (!routes) return -1;
  char line[512];
  int found = -1;
  if (fgets(line, sizeof line, routes)) {  // the header line
    while (fgets(line, sizeof line, routes)) {
      char name[16];
      unsigned long destination;
      if (sscanf(line, "%15s %lx", name, &destination) == 2 && destination == 0) {
        memcpy(out, name, sizeof name);
        found = 0;
        break;
      }
    }
  }
  fclose(routes);
  return found;
}

int get_mac_default_route(uint8_t out[6]) {
  char name[16];
  if (get_default_route_interface(name) != 0) return -1;
  return get_mac_address(name, out);
}

const char* OvexController_MacInterface(void) {
#ifndef OVEX_DEVICE_BUILD
  const char* name = getenv("OVEX_MAC_INTERFACE");
  if (name && *name) return name;
#endif
  return "eth0";
}

// What the backup service reads of the core: the device name, the network id,
// the restart after a restore.
static void s_SnapshotsName(char* out, size_t size) {
  out[0] = 0;
  json_t* config = nullptr;
  if (OvexCore_ReadConfig(&config) == 0 && json_is_string(json_object_get(config, "name")))
    snprintf(out, size, "%s", json_string_value(json_object_get(config, "name")));
  json_decref(config);
}

static void s_SnapshotsNetwork(char out[40]) {
  uuid id;
  out[0] = 0;
  if (ComValue_ToUUID(&g_OvexCore.networkId, &id) == 0) snprintf(out, 40, "%s", id.text);
}

int OvexController_Init(void) {
  Storage_Migrate_Run();
  uint8_t mac[6];
  const char* interface = OvexController_MacInterface();
  if (get_mac_address(interface, mac) != 0) {
    OLOG_ERR(TAG, "Failed to get MAC from %s.", interface);
    OLog_FlushAll();
    exit(1);
  }
  OvexCore_Init(mac, "OvexController");
  if (WasmMcuScheduler_Initialize() != 0) OLOG_ERR(TAG, "WasmMcuScheduler_Initialize failed - no WebAssembly MCUs.");
  if (Bash_Init() < 0) OLOG_ERR(TAG, "Bash_Init failed - no shell session.");
  OLog_Sink_WCom_Start();
  ProgressService_Start();
  int rc = Services_Register(OVEXCONTROLLER_SERVICE_UUID, "OvexController", "5881095", 1, &g_OvexController.service);
  if (rc != 0 || !g_OvexController.service) {
    OLOG_ERR(TAG, "Services_Register: Failed to initialize Service. Errorocode: %i", rc);
    return -1;
  }
  g_OvexController.service->slots.start = OvexController_Start;
  g_OvexController.service->slots.work = OvexController_Work;
  g_OvexController.service->slots.stop = OvexController_Stop;
  g_OvexController.service->slots.ctx = &g_OvexController;
  return 0;
}

int OvexController_Start(void*) {
  // Records and devices first: the services below keep series and points.
  TimeSeriesRegistry_Initialize();
  Alarms_Initialize();
  Replay_Initialize();
  VirtualManager_Initialize();
#ifndef OVEX_DEVICE_BUILD
  // A development run fetches board firmware from the host named here (the build's host when absent).
  QuellixBootloaderClient_SetDownloadHost(Args_Read("firmware-host"));
#endif
  HardwareService_Initialize();
  McuInstall_Initialize(g_Hardware);
  DeviceCalendarService_SetConfigSource(s_CoreConfig);
  DeviceCalendarService_Initialize();
  BOSService_Initialize();
  Weather_SetHost(Args_Read("weather-host"));  // the logic blocks read the forecast store too
  Weather_SetConfigReader(OvexCore_ReadConfig);
  Logics_PredictiveOptimumStart_SetConfigReader(OvexCore_ReadConfig);  // the optimum start block's location
  LogicsService_Initialize();
  I2C_SetLines(&g_OC_I2CLines);  // the panel's software I2C master drives no real lines here
  OledService_Initialize();
  WasmMcuService_Initialize();
  // The bundles register their pages, fonts, programs and modules with the services
  // above; the registry lives until the process ends (it is never disposed).
  Bundles_Initialize();
  Spotprice_SetHost(Args_Read("spotprice-host"));
  Spotprice_SetConfigReader(OvexCore_ReadConfig);
  SpotpriceService_Initialize();
  WeatherService_Initialize();
  static const SnapshotsCoreLink snapshotsLink = {s_SnapshotsName, s_SnapshotsNetwork, OvexCore_Reboot};
  SnapshotsService_SetCoreLink(&snapshotsLink);
  SnapshotsService_Initialize();
  MetricsService_Initialize();
  ReportService_Initialize();
  NotificationService_Initialize();
  McpService_Initialize();
  ModbusService_Initialize();
#ifndef OVEX_DEVICE_BUILD
  // A development run sweeps and queries only the interfaces named here (none when absent).
  ShellyService_SetInterfaces(Args_Read("shelly-interfaces"));
#endif
  ShellyService_Initialize();
  ControllerModule_Register();
  OwnerTrust_UM_SetButtonMaxHold(1000);
  StatusLed_Initiate(OVEXCONTROLLER_LED0_GPIO, OVEXCONTROLLER_LED1_GPIO, OVEXCONTROLLER_LED2_GPIO);
  Button* button = &g_OvexController.button;
  int rc = Button_InitiateLinux(button, OVEXCONTROLLER_BUTTON_GPIO, OVEXCONTROLLER_BUTTON_RELEASE_MS, 1);
  if (rc != 0)
    OLOG_ERR(TAG, "Button_InitiateLinux(gpio%i) failed (%i) — the button will never fire and UM can never open",
             OVEXCONTROLLER_BUTTON_GPIO, rc);
  Button_Attach(button, OvexController_ButtonEvent, &g_OvexController);
  rc = OvexCore_RegisterButton(button);
  if (rc != 0) OLOG_ERR(TAG, "OvexCore_RegisterButton failed (%i) — the button is unpumped and UM can never open", rc);
  s_NextPressPoll = s_NextResetPoll = 0;
  ControllerEnroll_Initialize();
  return 0;
}

int OvexController_Stop(void*) {
  ControllerEnroll_Dispose();
  OvexCore_UnregisterButton(&g_OvexController.button);
  Button_Dispose(&g_OvexController.button);
  StatusLed_Dispose();
  // The registry runs this slot last while it disposes itself: every feature
  // service has stopped, and its record is gone, before its state goes here.
  McpService_Dispose();
  NotificationService_Dispose();
  ReportService_Dispose();
  MetricsService_Dispose();
  SnapshotsService_Dispose();
  WeatherService_Dispose();
  SpotpriceService_Dispose();
  WasmMcuService_Dispose();  // before the MCU scheduler and the device manager
  OledService_Dispose();
  LogicsService_Dispose();
  BOSService_Dispose();
  DeviceCalendarService_Dispose();
  ShellyService_Dispose();
  ModbusService_Dispose();
  HardwareService_Dispose();
  FactoryResetMcu_Clear();  // it held the board record
  // Services hold devices: they have stopped before the device manager goes.
  VirtualManager_Dispose();
  Alarms_Dispose();
  TimeSeriesRegistry_Dispose();  // after every holder of a series
  return 0;
}

int OvexController_Work(void*, uint64_t now) {
  ControllerEnroll_Work(now);
  StatusLed_Work(now);
  if (now >= s_NextPressPoll) {
    s_NextPressPoll = now + OVEXCONTROLLER_TRIGGER_POLL_MS;
    OvexController_RemotePress_Poll();
  }
  OvexController_ResetHold_Work(now);
  if (now >= s_NextResetPoll) {
    s_NextResetPoll = now + OVEXCONTROLLER_TRIGGER_POLL_MS;
    OvexController_ResetTrigger_Poll();
  }
  FactoryResetMcu_Work(now);
  McuInstall_Work(now);
  return 0;
}

void OvexController_ButtonEvent(void*, int, uint64_t) {}

int OvexController_DaemonWork(void) {
  OvexCore_Work();
  return g_OvexCore.restart ? 2 : 0;
}

void OvexController_Dispose(void) {
  Bash_Dispose();
  ProgressService_Dispose();
  OLog_Sink_WCom_Dispose();
  WasmMcuService_Dispose();  // the stop slot has done so when the controller's service ran
  WasmMcuScheduler_Dispose();
  // The registry goes first in here: the controller's stop slot runs last.
  OvexCore_Dispose();
  g_OvexController.service = nullptr;
  OLog_FlushAll();
}

void OvexController_SimulateButtonPress(void) {
  Button* button = &g_OvexController.button;
  if (button->pressed) return;
  button->clicks++;
  if (button->clicks == 1) button->firstPress = SystemMonotonicMS(nullptr);
  button->pressed = 1;
  OLOG_WRN(TAG, "Simulated button press (click %u of this window)", (unsigned)button->clicks);
}
