// The core's state record, start-up, work step and disposal. The device key is
// OvexCore_Key.cpp, the core session and the home network OvexCore_Session.cpp.
#include "OvexCore.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Button.h"
#include "CoreCalls.h"
#include "DateTimeMS.h"
#include "Folder.h"
#include "JSON/JSON.h"
#include "Linux/SystemRoot.h"
#include "OLog/OLog.h"
#include "OLog/OLog_Sink_File.h"
#include "Scheduler.h"
#include "StateMachineWorker.h"
#include "WAllocator.h"
#include "Watchdog.h"
#include "portability.h"
#include "uuid.h"
#include "Linux/Args.h"
#include "OvexCore_Session.h"
#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_Attest.h"
#include "OwnerTrust/OwnerTrust_CloudSync.h"
#include "OwnerTrust/OwnerTrust_Factory.h"
#include "OwnerTrust/OwnerTrust_Module.h"
#include "OwnerTrust/OwnerTrust_ShareBind.h"
#include "OwnerTrust/OwnerTrust_Rights.h"
#include "OwnerTrust/OwnerTrust_Share.h"
#include "Services/Services.h"
#include "wCom/Bridge/Bridge.h"
#include "wCom/Client/Auth_Client.h"
#include "wCom/Client/CloudClient.h"
#include "wCom/Communication/wComDevice.h"
#include "ota/OTA.h"

OvexCoreState g_OvexCore;
OvexCoreHooks g_OvexCoreHooks;
int g_OC_PlaceHolder_Value_INT;

static const char* const TAG = "OvexCore";

void g_OC_PlaceHolder_Function_VOID(void) {}
char g_OC_PlaceHolder_Function_CHAR(void) { return 0; }
int g_OC_PlaceHolder_Function_INT(void) { return 0; }

// The front panel's software I2C master: clock, data and read-back are the one
// placeholder value; acquiring and releasing call the placeholder function.
static void s_PlaceHolderLevel(int level) { g_OC_PlaceHolder_Value_INT = level; }
static int s_PlaceHolderRead(void) { return g_OC_PlaceHolder_Value_INT; }
const I2CLines g_OC_I2CLines = {s_PlaceHolderLevel, s_PlaceHolderLevel, s_PlaceHolderRead,
                                g_OC_PlaceHolder_Function_VOID, g_OC_PlaceHolder_Function_VOID};

void* Jansson_config_malloc(size_t size) { return WAllocator_Alloc(size); }
void Jansson_config_free(void* pointer) { WAllocator_Free(pointer); }

static int s_TimeZoneReady(void) { return g_OvexCore.timezoneApplied; }

void OvexCore_FormDeviceId(ComID* id, const uint8_t* mac, uint16_t index) {
  uuid type;
  uuid_Clear(&type);
  uuid_Parse(&type, OVEXCORE_DEVICE_TYPE);
  ComID_Clear(id);
  memcpy(id->prefix, type.bytes, 4);
  id->number = index;
  memcpy(id->hardware, mac ? mac : type.bytes + 10, 6);
}

int OvexCore_TimeZoneAcceptable(const char* tz) {
  if (!tz) return 0;
  const char* name = tz[0] == ':' ? tz + 1 : tz;
  // glibc reads a zone file named by the value: only names inside the zone database pass.
  return name[0] == '/' || strstr(name, "..") ? 0 : 1;
}

int OvexCore_ApplyTimeZone(const char* tz) {
  int result = 0;
  if (!tz) tz = OVEXCORE_DEFAULT_TZ;
  if (!OvexCore_TimeZoneAcceptable(tz)) {
    OLOG_WRN(TAG, "Time zone \"%s\" names a file outside the zone database - using the default rule", tz);
    tz = OVEXCORE_DEFAULT_TZ;
    result = 1;
  }
  setenv("TZ", tz, 1);
  tzset();
  return result;
}

uint16_t OvexCore_RouterPort(const char* text) {
  if (!text || !*text) return OVEXCORE_DEFAULT_ROUTER_PORT;
  return (uint16_t)atoi(text);
}

// A whole number of milliseconds, 1 to one day: 0; -1 otherwise.
static int s_Milliseconds(const char* text, uint64_t* out) {
  if (!text || text[0] < '0' || text[0] > '9') return -1;
  char* end = nullptr;
  errno = 0;
  unsigned long long n = strtoull(text, &end, 10);
  if (errno != 0 || *end || n == 0 || n > 86400000ULL) return -1;
  *out = n;
  return 0;
}

int OvexCore_CloudTiming(const char* watchdog, const char* backoff, CloudClientTiming* timing) {
  int result = 0;
  uint64_t ms = 0;
  if (watchdog && *watchdog) {
    if (s_Milliseconds(watchdog, &ms) == 0) {
      timing->upMs = timing->silentMs = timing->failingMs = ms;
    } else {
      OLOG_ERR(TAG, "rp-cloud-watchdog-ms=\"%s\" is not 1 to 86400000 ms - keeping %u ms", watchdog,
               (unsigned)timing->silentMs);
      result = -1;
    }
  }
  if (backoff && *backoff) {
    if (s_Milliseconds(backoff, &ms) == 0) {
      timing->backoffMs = ms;
      timing->backoffMaxMs = ms * 10;
    } else {
      OLOG_ERR(TAG, "rp-cloud-backoff-ms=\"%s\" is not 1 to 86400000 ms - keeping %u ms", backoff,
               (unsigned)timing->backoffMs);
      result = -1;
    }
  }
  return result;
}

static json_t* s_ConfigSource(void) { return g_OvexCore.config; }

// The device id text for the ownership code (attestation, the certificate purge),
// kept apart from ComID_ToString's shared buffer.
static char s_DeviceIdText[40];
static const char* s_DeviceIdSource(void) { return s_DeviceIdText; }

static const ComValue* s_NetworkId(void) { return &g_OvexCore.networkId; }
static const char* s_DeviceName(void) { return JSON_getString(g_OvexCore.config, "name", "", nullptr); }

static void s_LogStep(const char* call, int result) {
  if (result < 0) OLOG_ERR(TAG, "%s failed: %i", call, result);
}

int OvexCore_Init(const uint8_t* mac, const char* name) {
  (void)name;
  // 1. The state, the JSON allocation.
  EventHooks_Dispose(&g_OvexCore.hooks);
  memset(&g_OvexCore, 0, sizeof g_OvexCore);
  json_set_alloc_funcs(Jansson_config_malloc, Jansson_config_free);
  // The core's calls for every component below it (sessions are spawned from
  // the core session once step 15 has opened it).
  g_CoreCalls.spawnSession = OvexCore_SpawnSession;
  g_CoreCalls.unSpawnSession = OvexCore_UnSpawnSession;
  g_CoreCalls.hasCoreSession = [] { return g_OvexCore.coreSession ? 1 : 0; };
  g_CoreCalls.networkId = s_NetworkId;
  g_CoreCalls.deviceName = s_DeviceName;
  g_CoreCalls.setNetworkId = OvexCore_SetNetworkId;
  g_CoreCalls.reboot = OvexCore_Reboot;
  g_CoreCalls.deviceIdText = [](void) -> const char* { return ComID_ToString(&g_OvexCore.deviceId); };
  g_CoreCalls.readConfig = OvexCore_ReadConfig;
  g_CoreCalls.writeConfig = OvexCore_WriteConfig;
  // 2. The one-time central data rebuild 30000 ms after start.
  g_OvexCore.updateCheckDue = SystemMonotonicMS(nullptr) + 30000;
  // 3. Identity, hooks; local time is refused until the time zone is in force.
  OvexCore_FormDeviceId(&g_OvexCore.deviceId, mac, 0);
  ComValue_Clear(&g_OvexCore.networkId);
  EventHooks_Initialize(&g_OvexCore.hooks, &g_OvexCore);
  DateTimeMS_SetTimeZoneReadyFunc(s_TimeZoneReady);
  g_wComDevice_ConfigSource = s_ConfigSource;
  // 4. The data folder's scratch folder.
  if (Folder_Create("tmp") < 0) OLOG_ERR(TAG, "Folder_Create(\"tmp\") failed");
  // 5. The worker and the timed callbacks.
  int result = StateMachineWorker_Initialize();
  if (result != 0) OLOG_ERR(TAG, "StateMachineWorker_Initialize failed: %i", result);
  s_LogStep("Scheduler_Initialize", Scheduler_Initialize());
  // 6. The DNS and NTP clients.
  if (g_OvexCoreHooks.initNetworkClients) g_OvexCoreHooks.initNetworkClients();
  // 7. 50 cycles per second, tolerance 5, gain 70 %, window 1000 ms.
  StateMachineWorker_SetThrottle(1, 50, 5, 70, 1000);
  // 8. The certificate folder.
  if (Folder_CreateRecursive(SystemRoot_Path("/etc/ovex/certs")) < 0)
    OLOG_ERR(TAG, "Folder_Create(\"/etc/ovex/certs\") failed");
  // 9. The configuration; "index" has completed the device id.
  OvexCore_LoadConfig();
  // 10. The auth client.
  s_LogStep("Auth_Client_InitializeGlobal", Auth_Client_InitializeGlobal());
  // 11. The device key.
  result = OvexCore_InitializeKey();
  if (result != 0) OLOG_ERR(TAG, "OvexCore_InitializeKey: %i", result);
  // 12. Ownership.
  snprintf(s_DeviceIdText, sizeof s_DeviceIdText, "%s", ComID_ToString(&g_OvexCore.deviceId));
  g_OwnerTrustAttestHooks.deviceIdText = s_DeviceIdSource;
  g_OwnerTrustShareHooks.accessChanged = OvexCore_OnAccessChanged;
  OwnerTrust_HoldFreshRecord((OvexCore_HeldIdentity() & OvexCoreIdentity_OwnerRecord) != 0);
  s_LogStep("OwnerTrust_Initialize", OwnerTrust_Initialize());
  OwnerTrust_CloudSync_BootVerify();
  s_LogStep("OwnerTrust_Attest_Initialize", OwnerTrust_Attest_Initialize());
  g_Auth_Client_CertSaved = OvexCore_OnCertSaved;
  OwnerTrust_Factory_Initialize();
  // 13. The message bus.
  s_LogStep("BridgeHandler_Initialize", BridgeHandler_Initialize());
  // 14 to 16. The cloud client, the core session, the home network.
  const char* host = Args_Read("rp-router");
  if (!*host) host = CLOUDCLIENT_DEFAULT_ROUTER_HOST;
  uint16_t port = OvexCore_RouterPort(Args_Read("rp-router-port"));
  ComValue deviceId;
  ComID_ToComValue(&g_OvexCore.deviceId, &deviceId);
  result = CloudClient_InitializeGlobal(host, port, &deviceId);
  if (result < 0 || !g_CloudClient) {
    OLOG_ERR(TAG, "CloudClient_InitializeGlobal(%s:%u) failed: %i - no cloud link", host, (unsigned)port, result);
  } else {
    CloudClientTiming timing = CloudClientTiming_DEFAULT;
    const char* watchdog = Args_Read("rp-cloud-watchdog-ms");
    const char* backoff = Args_Read("rp-cloud-backoff-ms");
    OvexCore_CloudTiming(watchdog, backoff, &timing);
    if (*watchdog || *backoff) {
      CloudClient_SetTiming(g_CloudClient, &timing);
      OLOG_WRN(TAG, "Cloud link times from the command line: watchdog %u ms, back-off %u ms", (unsigned)timing.silentMs,
               (unsigned)timing.backoffMs);
    }
    OvexCore_OpenCoreSession();
    OvexCore_HomeNetwork_Join();
  }
  // 17. The central data record.
  OvexCore_UpdateCloudClientData();
  // 18. Shares, the service registry, the software update (its download host
  // from "download-host", empty: the build's default).
  g_OwnerTrustShareCoreHooks = {OvexCore_SpawnSession, OvexCore_UnSpawnSession, OvexCore_SetNetworkId, s_NetworkId,
                                OvexCore_Reboot, s_DeviceName};
  OwnerTrust_Share_Initialize();
  s_LogStep("Services_InitializeGlobal", Services_InitializeGlobal());
  OTA_SetHost(Args_Read("download-host"));
  s_LogStep("OTA_Initialize", OTA_Initialize());
  return 0;
}

void OvexCore_Dispose(void) {
  OTA_Dispose();  // its channel and task go before the core session and the worker
  // The controller's service goes last (it was registered first): its stop slot
  // takes the feature components down while the sessions and the worker stand.
  Services_DisposeGlobal();
  // The channel is a child of the core session, which goes with the cloud client.
  OwnerTrust_Share_Dispose();
  g_OwnerTrustShareCoreHooks = {};
  OwnerTrust_CloudSync_Dispose();
  memset(&g_CoreCalls, 0, sizeof g_CoreCalls);
  Auth_Client_DisposeGlobal();
  if (g_Auth_Client_CertSaved == OvexCore_OnCertSaved) g_Auth_Client_CertSaved = nullptr;
  OvexCore_HomeNetwork_Leave();
  CloudClient_DisposeGlobal();  // closes the core session with its network
  g_OvexCore.coreSession = nullptr;
  g_OvexCore.coreCloudSession = nullptr;
  BridgeHandler_Dispose();
  OwnerTrust_Attest_Dispose();
  OwnerTrust_Dispose();
  OvexCore_HoldIdentity(0);
  OwnerTrust_Rights_GroupsDispose();
  if (g_OwnerTrustAttestHooks.deviceIdText == s_DeviceIdSource) g_OwnerTrustAttestHooks.deviceIdText = nullptr;
  if (g_OwnerTrustShareHooks.accessChanged == OvexCore_OnAccessChanged) g_OwnerTrustShareHooks.accessChanged = nullptr;
  if (g_OvexCoreHooks.disposeNetworkClients) g_OvexCoreHooks.disposeNetworkClients();
  // The hooks belong to the components just disposed: none may outlive them.
  memset(&g_OvexCoreHooks, 0, sizeof g_OvexCoreHooks);
  Scheduler_Dispose();
  StateMachineWorker_Dispose();
  EventHooks_Dispose(&g_OvexCore.hooks);
  if (g_wComDevice_ConfigSource == s_ConfigSource) g_wComDevice_ConfigSource = nullptr;
  if (g_OvexCore.config) {
    json_decref(g_OvexCore.config);
    g_OvexCore.config = nullptr;
  }
}

uint64_t OvexCore_Work(void) {
  uint64_t now = StateMachineWorker_Work(nullptr);

  Watchdog_Where("OwnerTrust");
  OwnerTrust_Work(now);
  Watchdog_Where("OwnerTrust CloudSync");
  OwnerTrust_CloudSync_Work(now);
  Watchdog_Where("OvexCore");
  if (g_OvexCore.button) Button_Work(g_OvexCore.button, now);
  OwnerTrust_UM_Work(now);
  Watchdog_Where("OLog file");
  OLog_Sink_File_Work(now);

  Watchdog_Where("OvexCore");
  if (g_CloudClient && g_AuthClient)
    CloudClient_CheckLink(g_CloudClient, Auth_Client_HasEncryptedSession(g_AuthClient) ? 1 : 0, now);

  Watchdog_Where("Central data rebuild");
  if (g_OvexCore.accessChanged) {
    g_OvexCore.accessChanged = 0;
    OvexCore_UpdateCloudClientData();
  }
  Watchdog_Where("OTA check");
  if (!g_OvexCore.updateCheckDone && now >= g_OvexCore.updateCheckDue) {
    g_OvexCore.updateCheckDone = 1;
    OvexCore_UpdateCloudClientData();
  }

  Watchdog_Where("OvexCore");
  // The deadline stays: the flag is set again on every later pass.
  if (g_OvexCore.restartDeadline && now >= g_OvexCore.restartDeadline) g_OvexCore.restart = 1;

  if (!g_OvexCore.timezoneApplied && (!g_SystemTimeMS_IsSet || now < SystemTimeMS(nullptr))) {
    const char* tz = JSON_getString(g_OvexCore.config, "timezone/TZ", OVEXCORE_DEFAULT_TZ, nullptr);
    OvexCore_ApplyTimeZone(tz);
    g_OvexCore.timezoneApplied = 1;
  }
  return now;
}

void OvexCore_Reboot(uint64_t delayMs, int reason) {
  (void)reason;
  g_OvexCore.restartDeadline = SystemMonotonicMS(nullptr) + delayMs;
}

void OvexCore_OnAccessChanged(void) { g_OvexCore.accessChanged = 1; }
void OvexCore_CheckOTA(void) { g_OvexCore.updateCheckDone = 1; }
void OvexCore_Shutdown(void) { g_OvexCore.shuttingDown = 1; }

int OvexCore_RegisterButton(Button* button) {
  if (!button) return -1;
  if (g_OvexCore.button) return -2;
  if (Button_Attach(button, OwnerTrust_UM_ButtonTrampoline, nullptr) != 0) return -3;
  g_OvexCore.button = button;
  return 0;
}

int OvexCore_UnregisterButton(Button* button) {
  if (!button) return -1;
  if (g_OvexCore.button != button) return -2;
  Button_Detach(button, OwnerTrust_UM_ButtonTrampoline, nullptr);
  g_OvexCore.button = nullptr;
  return 0;
}

int OvixCore_FactoryReset(void) {
  Folder_RemoveAll(".");
  return 0;
}
