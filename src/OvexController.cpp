// The controller application. The feature components and the service registry
// come with later work and are reached through g_OvexControllerHooks until then.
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

OvexControllerHooks g_OvexControllerHooks;

static const char* const TAG = "OvexController";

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
  // Before any component that logs or reads a series.
  if (TimeSeriesRegistry_Initialize() < 0) OLOG_ERR(TAG, "TimeSeriesRegistry_Initialize failed - no value series.");
  if (Alarms_Initialize() < 0) OLOG_ERR(TAG, "Alarms_Initialize failed - no alarms.");
  if (Replay_Initialize() < 0) OLOG_ERR(TAG, "Replay_Initialize failed - no replay.");
  // The device manager; a part that failed is logged by it and the rest runs.
  int manager = VirtualManager_Initialize();
  if (manager < 0) OLOG_ERR(TAG, "VirtualManager_Initialize failed: %i", manager);
#ifndef OVEX_DEVICE_BUILD
  // A development run fetches board firmware from the host named here (the build's host when absent).
  QuellixBootloaderClient_SetDownloadHost(Args_Read("firmware-host"));
#endif
  if (HardwareService_Initialize() < 0) OLOG_ERR(TAG, "HardwareService_Initialize failed - no I/O board.");
  if (OledService_Initialize() < 0) OLOG_ERR(TAG, "OledService_Initialize failed - no front panel.");
  DeviceCalendarService_SetConfigSource(s_CoreConfig);
  if (DeviceCalendarService_Initialize() < 0) OLOG_ERR(TAG, "DeviceCalendarService_Initialize failed - no calendars.");
  if (BOSService_Initialize() < 0) OLOG_ERR(TAG, "BOSService_Initialize failed - no booking systems.");
  Weather_SetHost(Args_Read("weather-host"));
  Weather_SetConfigReader(OvexCore_ReadConfig);
  Logics_PredictiveOptimumStart_SetConfigReader(OvexCore_ReadConfig);  // the optimum start block's location
  if (LogicsService_Initialize() < 0) OLOG_ERR(TAG, "LogicsService_Initialize failed - no logic programs.");
  if (WasmMcuService_Initialize() < 0) OLOG_ERR(TAG, "WasmMcuService_Initialize failed - no WebAssembly MCU devices.");
  // The bundles register their pages, fonts, programs and modules with the services
  // above; the registry lives until the process ends (it is never disposed).
  if (Bundles_Initialize() < 0) OLOG_ERR(TAG, "Bundles_Initialize failed - no extension bundles.");
  I2C_SetLines(&g_OC_I2CLines);  // the panel's software I2C master drives no real lines here
  Spotprice_SetHost(Args_Read("spotprice-host"));
  Spotprice_SetConfigReader(OvexCore_ReadConfig);
  if (SpotpriceService_Initialize() < 0) OLOG_ERR(TAG, "SpotpriceService_Initialize failed - no spot prices.");
  if (WeatherService_Initialize() < 0) OLOG_ERR(TAG, "WeatherService_Initialize failed - no weather forecast.");
  const SnapshotsCoreLink snapshotsLink = {s_SnapshotsName, s_SnapshotsNetwork, OvexCore_Reboot};
  SnapshotsService_SetCoreLink(&snapshotsLink);
  if (SnapshotsService_Initialize() < 0) OLOG_ERR(TAG, "SnapshotsService_Initialize failed - no backups.");
  if (MetricsService_Initialize() < 0) OLOG_ERR(TAG, "MetricsService_Initialize failed - no metrics.");
  if (ReportService_Initialize() < 0) OLOG_ERR(TAG, "ReportService_Initialize failed - no reports.");
  if (NotificationService_Initialize() < 0) OLOG_ERR(TAG, "NotificationService_Initialize failed - no notifications.");
  if (McpService_Initialize() < 0) OLOG_ERR(TAG, "McpService_Initialize failed - no tool server.");
  if (ModbusService_Initialize() < 0) OLOG_ERR(TAG, "ModbusService_Initialize failed - no Modbus devices.");
#ifndef OVEX_DEVICE_BUILD
  // A development run sweeps and queries only the interfaces named here (none when absent).
  ShellyService_SetInterfaces(Args_Read("shelly-interfaces"));
#endif
  if (ShellyService_Initialize() < 0) OLOG_ERR(TAG, "ShellyService_Initialize failed - no networked relays.");
  if (g_OvexControllerHooks.startComponents && g_OvexControllerHooks.startComponents() < 0) return -1;
  return 0;
}

int OvexController_DaemonWork(void) {
  OvexCore_Work();
  return g_OvexCore.restart ? 2 : 0;
}

void OvexController_Dispose(void) {
  McpService_Dispose();
  WeatherService_Dispose();
  if (g_OvexControllerHooks.disposeComponents) g_OvexControllerHooks.disposeComponents();
  // Services hold devices: every service stops before the device manager goes,
  // which writes no file (the stopped services have removed their points).
  Services_DisposeGlobal();
  NotificationService_Dispose();
  ReportService_Dispose();
  MetricsService_Dispose();
  SnapshotsService_Dispose();
  SpotpriceService_Dispose();
  WasmMcuService_Dispose();  // before the MCU scheduler and the device manager
  OledService_Dispose();
  LogicsService_Dispose();  // the registry's stop has disposed the engine while its devices existed
  BOSService_Dispose();
  DeviceCalendarService_Dispose();
  ShellyService_Dispose();
  ModbusService_Dispose();
  HardwareService_Dispose();
  VirtualManager_Dispose();
  Alarms_Dispose();
  TimeSeriesRegistry_Dispose();  // after every holder of a series
  Bash_Dispose();
  ProgressService_Dispose();
  OLog_Sink_WCom_Dispose();
  WasmMcuScheduler_Dispose();
  OvexCore_Dispose();
  OLog_FlushAll();
}

void OvexController_SimulateButtonPress(void) {
  if (g_OvexControllerHooks.simulateButtonPress) g_OvexControllerHooks.simulateButtonPress();
}
