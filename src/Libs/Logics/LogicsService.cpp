// The service "Logics" (see LogicsService.h).
#include "Logics/LogicsService.h"

#include "OLog/OLog.h"
#include "Services/Services.h"
#include "VirtualDevice/VirtualManager.h"
#include "WAllocator.h"

static const char* const TAG = "Logics";

LogicsService* g_LogicsService = nullptr;

static int s_StartSlot(void*) { return LogicsService_Start(); }
static int s_StopSlot(void*) { return LogicsService_Stop(); }

int LogicsService_Initialize(void) {
  if (g_LogicsService) return 1;
  LogicsService* record = static_cast<LogicsService*>(WAllocator_Calloc(sizeof(LogicsService)));
  if (!record) return LOGICSSERVICE_ERR_NOMEM;
  int result = Services_Register(LOGICSSERVICE_UUID, "Logics", "3132438", 1, &record->service);
  if (result != 0 || !record->service) {
    OLOG_ERR(TAG, "Services_Register: Failed to initialize Service for %s. Errorocode: %i", "Logics", result);
    WAllocator_Free(record);
    return LOGICSSERVICE_ERR_REGISTER;
  }
  record->service->slots.ctx = record;
  record->service->slots.start = s_StartSlot;
  record->service->slots.stop = s_StopSlot;
  g_LogicsService = record;
  result = Logics_Initialize(&record->engine);
  if (result != 0) {
    // The service stays registered without an engine, as after a stop.
    OLOG_ERR(TAG, "Failed to initialize Logics! Errorcode: %i", result);
    return LOGICSSERVICE_ERR_ENGINE;
  }
  return 0;
}

int LogicsService_Start(void) { return g_LogicsService ? 0 : -1; }

int LogicsService_Stop(void) {
  if (!g_LogicsService) return -1;
  Logics* engine = g_LogicsService->engine;
  g_LogicsService->engine = nullptr;
  Logics_Dispose(engine);
  return 0;
}

void LogicsService_Dispose(void) {
  LogicsService* record = g_LogicsService;
  if (!record) return;
  LogicsService_Stop();
  // The record is found again by its uuid: after Services_DisposeGlobal the
  // pointer kept here is gone with the registry.
  Service* service = nullptr;
  if (Services_Get(LOGICSSERVICE_UUID, &service) == 0 && service == record->service) Services_Unregister(service);
  g_LogicsService = nullptr;
  WAllocator_Free(record);
}

int LogicsService_RegisterLogic(const char* id, const char* name, json_t* program) {
  if (!id || !name || !program) return LOGICSSERVICE_REGISTER_ERR_ARG;
  json_t* description = json_object();
  if (!description) return LOGICSSERVICE_REGISTER_ERR_NOMEM;
  if (json_object_set_new(description, "id", json_string(id)) != 0 ||
      json_object_set_new(description, "name", json_string(name)) != 0 ||
      json_object_set(description, "data", program) != 0) {
    json_decref(description);
    return LOGICSSERVICE_REGISTER_ERR_DESCRIPTION;
  }
  int result = VirtualManager_CreateDevice(LOGICS_MODEL_ID, description, nullptr);
  json_decref(description);
  if (result != 0) {
    OLOG_ERR(TAG, "VirtualManager_CreateDevice(%s/%s): %i", LOGICS_MODEL_ID, id, result);
    return LOGICSSERVICE_REGISTER_ERR_CREATE;
  }
  return 0;
}

int LogicsService_UnregisterLogic(const char* id, int deleteFlag) {
  if (!id) return LOGICSSERVICE_UNREGISTER_ERR_ARG;
  VirtualDevice* device = nullptr;
  if (VirtualManager_GetDeviceByID(id, &device) != 0 || !device) return LOGICSSERVICE_UNREGISTER_ERR_NODEVICE;
  // The programs' blocks remove their points while the device still exists.
  VirtualModel* model = device->model;
  if (model && model->destroy) model->destroy(model->context, device->id.text);
  int result = VirtualManager_DestroyDevice(&device, deleteFlag);
  if (result != 0) {
    OLOG_ERR(TAG, "VirtualManager_DestroyDevice(%s): %i", id, result);
    return LOGICSSERVICE_UNREGISTER_ERR_DESTROY;
  }
  return 0;
}
