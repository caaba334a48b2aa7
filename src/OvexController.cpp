// The controller application: start-up, its service whose start slot brings up
// every feature component in a fixed order and whose stop slot takes them down
// in reverse, the user button and LEDs, and the software-update install.
#include "OvexController.h"

#include <net/if.h>
#include <errno.h>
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
#include "File.h"
#include "FileHash.h"
#include "Linux/SystemRoot.h"
#include "ota/OTA.h"
#include "wCom/HTTP/SimpleHTTPClient.h"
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
  if (g_OTA) g_OTA->Start = OvexController_OTAStart;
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

// ---- software update ----

// One install at a time: a start makes the earlier downloads' completions stale.
static struct {
  uint32_t generation;
  uint8_t md5[16];
  int finished;  // completions of the current generation (image and signature)
  int failed;
} s_Update;

static void s_RemoveUpdateFiles(const char* image, const char* signature) {
  File_Remove(image);
  File_Remove(signature);
}

static int s_UpdateFail(const char* what, int rc) {
  OLOG_ERR(TAG, "OvexController_OTAStartCallback: %s (%i) - the running program stays", what, rc);
  s_RemoveUpdateFiles(OVEXCONTROLLER_OTA_SCRATCH, OVEXCONTROLLER_OTA_SCRATCH OTA_SIGNATURE_SUFFIX);
  return -1;
}

// Copies the checked download into the data folder under a scratch name, checks
// that copy (the file in /tmp may have changed since the client's check), makes
// it executable, syncs it and renames it over the program; 0, -1 (logged).
static int s_InstallDownload(const char* image, const char* signature) {
  s_RemoveUpdateFiles(OVEXCONTROLLER_OTA_SCRATCH, OVEXCONTROLLER_OTA_SCRATCH OTA_SIGNATURE_SUFFIX);
  int rc = File_Copy(image, OVEXCONTROLLER_OTA_SCRATCH);
  if (rc != 0) return s_UpdateFail("File_Copy of the program failed", rc);
  rc = File_Copy(signature, OVEXCONTROLLER_OTA_SCRATCH OTA_SIGNATURE_SUFFIX);
  if (rc != 0) return s_UpdateFail("File_Copy of the signature failed", rc);
  rc = MD5_ValidateFile(OVEXCONTROLLER_OTA_SCRATCH, s_Update.md5);
  if (rc != 1) return s_UpdateFail("the copy does not have the expected MD5", rc);
  rc = OTA_VerifyImage(OVEXCONTROLLER_OTA_SCRATCH);
  if (rc != 0) return s_UpdateFail("the copy's signature does not verify", rc);
  rc = File_Executable(OVEXCONTROLLER_OTA_SCRATCH);
  if (rc != 0) return s_UpdateFail("chmod failed", rc);
  FILE* copy = nullptr;
  rc = File_Open(&copy, OVEXCONTROLLER_OTA_SCRATCH, "rb");
  if (rc == 0) rc = File_Sync(copy);
  if (copy && File_Close(copy) != 0 && rc == 0) rc = -1;
  if (rc != 0) return s_UpdateFail("fsync failed", rc);
  rc = File_Rename(OVEXCONTROLLER_OTA_SCRATCH, OVEXCONTROLLER_PROGRAM);
  if (rc != 0) return s_UpdateFail("rename over the program failed", rc);
  File_Remove(OVEXCONTROLLER_OTA_SCRATCH OTA_SIGNATURE_SUFFIX);
  // The rename is on disk before the restart runs the new program.
  rc = File_SyncParentDirectory(OVEXCONTROLLER_PROGRAM);
  if (rc != 0) OLOG_ERR(TAG, "OvexController_OTAStartCallback: the data folder could not be synced (%i)", rc);
  return 0;
}

void OvexController_OTAStartCallback(void* user, int status, SimpleHTTPClient* request) {
  (void)request;
  if (status == SIMPLEHTTPCLIENT_EVENT_PROGRESS) return;
  if ((uint32_t)(uintptr_t)user != s_Update.generation) return;  // an earlier install's request
  if (status != SIMPLEHTTPCLIENT_EVENT_DONE) s_Update.failed++;
  if (++s_Update.finished < 2) return;
  char image[SIMPLEHTTPCLIENT_TEXT_SIZE], signature[SIMPLEHTTPCLIENT_TEXT_SIZE];
  SystemRoot_PathTo(OVEXCONTROLLER_OTA_DOWNLOAD, image, sizeof image);
  SystemRoot_PathTo(OVEXCONTROLLER_OTA_DOWNLOAD OTA_SIGNATURE_SUFFIX, signature, sizeof signature);
  if (s_Update.failed) {
    OLOG_ERR(TAG, "OTA_CheckLatestCallback: HTTP error");
  } else if (s_InstallDownload(image, signature) == 0) {
    OLOG_WRN(TAG, "The new program is in place; restarting in %u ms", (unsigned)OVEXCONTROLLER_OTA_RESTART_MS);
    OvexCore_Reboot(OVEXCONTROLLER_OTA_RESTART_MS, 3);
  }
  s_RemoveUpdateFiles(image, signature);
}

// The download of one file into path, created anew after whatever stood there
// is removed; md5 NULL: no check. The SimpleHTTPClient_DOWNLOAD result.
static int s_Download(const char* url, const char* suffix, const char* path, const uint8_t* md5) {
  SimpleHTTPClient_Config config;
  memset(&config, 0, sizeof config);
  if (snprintf(config.url, sizeof config.url, "%s%s", url, suffix) >= (int)sizeof config.url) return -1;
  if (snprintf(config.localPath, sizeof config.localPath, "%s", path) >= (int)sizeof config.localPath) return -1;
  if (unlink(path) != 0 && errno != ENOENT) return -1;
  if (md5) memcpy(config.expectedMD5, md5, 16);
  config.exclusive = 1;
  config.timeout = OVEXCONTROLLER_OTA_TIMEOUT_MS;
  config.done = OvexController_OTAStartCallback;
  config.user = (void*)(uintptr_t)s_Update.generation;
  return SimpleHTTPClient_DOWNLOAD(&config);
}

int OvexController_OTAStart(const char* url, const uint8_t md5[16]) {
  s_Update.generation++;
  s_Update.finished = s_Update.failed = 0;
  int rc = -1;
  char image[SIMPLEHTTPCLIENT_TEXT_SIZE], signature[SIMPLEHTTPCLIENT_TEXT_SIZE];
  if (url && md5 && strnlen(url, SIMPLEHTTPCLIENT_TEXT_SIZE) < SIMPLEHTTPCLIENT_TEXT_SIZE &&
      SystemRoot_PathTo(OVEXCONTROLLER_OTA_DOWNLOAD, image, sizeof image) &&
      SystemRoot_PathTo(OVEXCONTROLLER_OTA_DOWNLOAD OTA_SIGNATURE_SUFFIX, signature, sizeof signature)) {
    memcpy(s_Update.md5, md5, 16);
    rc = s_Download(url, "", image, md5);
    if (rc == 0) {
      rc = s_Download(url, OTA_SIGNATURE_SUFFIX, signature, nullptr);
      if (rc != 0) s_Update.generation++;  // the image's completion does nothing
    }
  }
  if (rc != 0) {
    OLOG_ERR(TAG, "OvexController_OTAStart: SimpleHTTPClient_DOWNLOAD failed: %i", rc);
    return -1;
  }
  return 0;
}

void OvexController_SimulateButtonPress(void) {
  Button* button = &g_OvexController.button;
  if (button->pressed) return;
  button->clicks++;
  if (button->clicks == 1) button->firstPress = SystemMonotonicMS(nullptr);
  button->pressed = 1;
  OLOG_WRN(TAG, "Simulated button press (click %u of this window)", (unsigned)button->clicks);
}
