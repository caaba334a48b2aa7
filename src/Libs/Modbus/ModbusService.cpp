#include "Modbus/ModbusService.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "JSON/JSON.h"
#include "Linux/SystemRoot.h"
#include "Modbus/ModbusDevice.h"
#include "Modbus/ModbusMaster.h"
#include "OLog/OLog.h"
#include "Services/Services.h"
#include "VirtualDevice/VirtualManager.h"
#include "WAllocator.h"
#include "strlib.h"

static const char* const TAG = "ModbusService";

ModbusService* g_ModbusService = nullptr;

static const char* const kAdminKeys[] = {"daemon_path", nullptr};

int ModbusService_Initialize(void) {
  if (g_ModbusService) return 1;
  ModbusService* context = (ModbusService*)WAllocator_Calloc(sizeof(ModbusService));
  if (!context) return -1;
  snprintf(context->daemonPath, sizeof context->daemonPath, "%s", MODBUSSERVICE_DEFAULT_DAEMON);
  int result = Services_Register(MODBUSSERVICE_UUID, "Modbus", "5881095", 1, &context->service);
  if (result != 0 || !context->service) {
    if (OLog_ShouldLog(OLOG_LEVEL_ERR, TAG)) OLOG_ERR(TAG, "ModbusService: Services_Register failed: %d", result);
    WAllocator_Free(context);
    return -2;
  }
  context->service->adminKeys = kAdminKeys;
  context->service->slots.ctx = context;
  context->service->slots.start = ModbusService_Start;
  context->service->slots.configure = ModbusService_Configure;
  context->service->slots.work = ModbusService_Work;
  context->service->slots.stop = ModbusService_Stop;
  g_ModbusService = context;
  return 0;
}

void ModbusService_Dispose(void) {
  ModbusService* context = g_ModbusService;
  if (!context) return;
  // Called after the registry went: it stopped the service and freed its record.
  if (g_Services && context->service) Services_Unregister(context->service);
  ModbusMasterRegistry_DisposeGlobal();
  g_ModbusService = nullptr;
  WAllocator_Free(context);
}

// 1 when the system path names an executable regular file.
static int s_Executable(const char* path) {
  char full[MODBUSDAEMON_PATH_MAX];
  struct stat st;
  if (!path || path[0] != '/' || !SystemRoot_PathTo(path, full, sizeof full)) return 0;
  return stat(full, &st) == 0 && S_ISREG(st.st_mode) && access(full, X_OK) == 0 ? 1 : 0;
}

json_t* ModbusService_Configure(void* ctx, json_t* app) {
  ModbusService* context = (ModbusService*)ctx;
  if (!context || !json_is_object(app)) return app;
  const char* path = JSON_getString(app, "daemon_path", MODBUSSERVICE_DEFAULT_DAEMON, nullptr);
  if (strcmp(path, context->daemonPath) != 0) {
    if (strlen(path) < sizeof context->daemonPath && (strcmp(path, MODBUSSERVICE_DEFAULT_DAEMON) == 0 || s_Executable(path))) {
      snprintf(context->daemonPath, sizeof context->daemonPath, "%s", path);
    } else if (OLog_ShouldLog(OLOG_LEVEL_ERR, TAG)) {
      char shown[96];
      strPrintable(path, shown, sizeof shown);
      OLOG_ERR(TAG, "ModbusService: daemon_path '%s' is not an executable file - keeping %s", shown,
               context->daemonPath);
    }
  }
  json_object_set_new(app, "daemon_path", json_string(context->daemonPath));
  return app;
}

int ModbusService_Start(void* ctx) {
  ModbusService* context = (ModbusService*)ctx;
  if (!context) return -1;
  char full[MODBUSDAEMON_PATH_MAX];
  const char* path = SystemRoot_PathTo(context->daemonPath, full, sizeof full);
  int rc = path ? ModbusMasterRegistry_InitializeGlobal(path) : -2;
  if (rc != 0 && rc != 1) {
    if (OLog_ShouldLog(OLOG_LEVEL_ERR, TAG))
      OLOG_ERR(TAG, "ModbusService: ModbusMasterRegistry_InitializeGlobal failed: %d", rc);
    return -1;
  }
  MBS_Register();
  return 0;
}

static int s_IsMBS(const VirtualDevice* device) {
  return device->model && device->model->modelId && strcmp(device->model->modelId, "MBS") == 0;
}

int ModbusService_Work(void* ctx, uint64_t) {
  if (!ctx || !g_VirtualManager) return 0;
  int result = 1;
  for (LinkedListNode* node = g_VirtualManager->devices.first; node; node = node->next) {
    VirtualDevice* device = (VirtualDevice*)node->item;
    if (!s_IsMBS(device) || !device->modelHandle) continue;
    const char* type = JSON_getString(device->description, "data/type", "", nullptr);
    int rc = 1;
    if (strcmp(type, "master") == 0) rc = ModbusMasterDevice_Work((ModbusMasterDevice*)device->modelHandle);
    else if (strcmp(type, "slave") == 0) rc = ModbusSlaveDevice_Work((ModbusSlaveDevice*)device->modelHandle);
    if (rc != 1) result = 0;
  }
  return result;
}

int ModbusService_Stop(void* ctx) {
  (void)ctx;
  if (g_VirtualManager)
    for (LinkedListNode* node = g_VirtualManager->devices.first; node; node = node->next) {
      VirtualDevice* device = (VirtualDevice*)node->item;
      if (!s_IsMBS(device) || !device->modelHandle) continue;
      MBS_Destroy(nullptr, device->id.text);
      device->modelHandle = nullptr;
    }
  ModbusMasterRegistry_DisposeGlobal();
  return 0;
}
