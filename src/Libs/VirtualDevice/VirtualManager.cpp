#include "VirtualDevice/VirtualManager.h"

#include <cstdio>
#include <cstring>

#include "CoreCalls.h"
#include "File.h"
#include "Folder.h"
#include "JSON/JSON.h"
#include "OLog/OLog.h"
#include "Scheduler.h"
#include "VirtualDevice/ProcessStore.h"
#include "VirtualDevice/RemotePoints.h"
#include "WAllocator.h"
#include "crc.h"
#include "portability.h"
#include "strlib.h"
#include "wCom/Client/CloudClient.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComSession.h"

static const char* const TAG = "VirtualManager";

VirtualManager* g_VirtualManager = nullptr;

// ---- start and stop ----

static int s_OpenRemoteSession(VirtualManager* manager) {
  if (!g_CloudNetwork || !g_CloudNetwork->device) {
    OLOG_ERR(TAG, "VirtualManager_Initialize: no cloud network - remote points have no session");
    return -1;
  }
  ComValue function, channel;
  ComValue_Parse("STRING(VirtualDevice)", &function);
  ComValue_Parse("UI8(0)", &channel);
  int rc = wComDevice_CreateSession(g_CloudNetwork->device, VIRTUALMANAGER_RPOINT_SESSION_TYPE, &function, &channel,
                                    nullptr, &manager->remoteSession);
  if (rc != 0 || !manager->remoteSession) {
    manager->remoteSession = nullptr;
    OLOG_ERR(TAG, "VirtualManager_Initialize: wComDevice_CreateSession failed: %i - remote points have no session", rc);
    return -1;
  }
  manager->remoteDevice = g_CloudNetwork->device;
  if ((rc = RemotePoints_Initialize(manager->remoteSession)) < 0) {
    OLOG_ERR(TAG, "VirtualManager_Initialize: RemotePoints_Initialize failed: %i", rc);
    return -1;
  }
  return 0;
}

static int s_OpenJSONSession(VirtualManager* manager) {
  ComValue channel;
  ComValue_Parse("STRING(VirtualDevice)", &channel);
  int rc = CoreCalls_SpawnSession(&channel, VIRTUALMANAGER_SESSION_TYPE, &manager->jsonSession);
  if (rc != 0) {
    OLOG_ERR(TAG, "VirtualManager_Initialize: OvexCore_SpawnSession failed: %i - no cloud session", rc);
    return -2;
  }
  manager->jsonSession->handlers.user = manager;
  manager->jsonSession->handlers.JSONReceived = VirtualManager_JSON_Received;
  return 0;
}

int VirtualManager_Initialize(void) {
  if (g_VirtualManager) return 1;
  VirtualManager* manager = (VirtualManager*)WAllocator_Calloc(sizeof(VirtualManager));
  if (!manager) return -1;
  LinkedList_Initialize(&manager->models);
  LinkedList_Initialize(&manager->devices);
  manager->devicesHashStale = 1;
  g_VirtualManager = manager;
  // A failed step is logged and the rest still runs, so devices work without a cloud link.
  int result = s_OpenRemoteSession(manager);
  int rc = s_OpenJSONSession(manager);
  if (result == 0) result = rc;
  manager->folder = strdup_(VIRTUALMANAGER_FOLDER);
  if (!manager->folder && result == 0) result = -3;
  if (Folder_Create(VIRTUALMANAGER_FOLDER) < 0) {
    OLOG_ERR(TAG, "Failed to create folder: %s", VIRTUALMANAGER_FOLDER);
    if (result == 0) result = -4;
  }
  ProcessStore_Initialize();
  VirtualManager_RegisterModel(nullptr, "process", "process", "Process controller");
  manager->task = StateMachineWorker_CreateTask(manager, VirtualManager_TaskWork, "VirtualManager", nullptr);
  if (!manager->task) OLOG_ERR(TAG, "VirtualManager_Initialize: StateMachineWorker_CreateTask failed");
  return result;
}

void VirtualManager_Dispose(void) {
  VirtualManager* manager = g_VirtualManager;
  if (!manager) return;
  RemotePoints_Dispose();
  WAllocator_Free(manager->folder);
  manager->folder = nullptr;
  while (manager->devices.count > 0) {
    VirtualDevice* device = (VirtualDevice*)LinkedList_RemoveFirst(&manager->devices);
    VirtualDevice_DisposePtr(&device);
  }
  while (manager->models.count > 0) VirtualManager_UnregisterModel((VirtualModel*)LinkedList_GetFirst(&manager->models));
  if (manager->task) StateMachineWorker_DeleteTask(manager->task);
  if (manager->jsonSession) {
    manager->jsonSession->handlers.JSONReceived = nullptr;
    manager->jsonSession->handlers.user = nullptr;
    wComSession_RemoveCallbacks(manager->jsonSession, manager);
    CoreCalls_UnSpawnSession(&manager->jsonSession);
  }
  // The remote session goes with its device when the cloud network went first.
  if (manager->remoteSession && g_CloudNetwork && g_CloudNetwork->device == manager->remoteDevice)
    wComDevice_DestroySession(manager->remoteDevice, manager->remoteSession);
  LinkedList_Clear(&manager->devices);
  LinkedList_Clear(&manager->models);
  WAllocator_Free(manager);
  g_VirtualManager = nullptr;
}

// ---- work ----

void VirtualManager_TaskWork(StateMachineTask*, uint64_t now) { VirtualManager_Work(now); }

int VirtualManager_Work(uint64_t now) {
  VirtualManager* manager = g_VirtualManager;
  if (!manager) return 0;
  if (manager->heartbeatTime && now > manager->heartbeatTime + VIRTUALMANAGER_HEARTBEAT_MS) {
    OLOG_WRN(TAG, "VirtualManager_Work: Heartbeat timeout");
    manager->heartbeatTime = 0;
  }
  for (LinkedListNode* node = manager->devices.first; node; node = node->next)
    VirtualDevice_Work((VirtualDevice*)node->item, now);
  VirtualManager_PumpUpdates();
  RemotePoints_Work(now);
  return 0;
}

// ---- models ----

VirtualModel* VirtualManager_RegisterModel(void* context, const char* kind, const char* modelId, const char* title) {
  if (!g_VirtualManager || !kind || !modelId || !title) return nullptr;
  VirtualModel* model = (VirtualModel*)WAllocator_Calloc(sizeof(VirtualModel));
  if (!model) return nullptr;
  model->context = context;
  model->kind = strdup_(kind);
  model->modelId = strdup_(modelId);
  model->title = strdup_(title);
  if (!model->kind || !model->modelId || !model->title || LinkedList_AddLast(&g_VirtualManager->models, model) != 0) {
    WAllocator_Free(model->kind);
    WAllocator_Free(model->modelId);
    WAllocator_Free(model->title);
    WAllocator_Free(model);
    return nullptr;
  }
  if (!Scheduler_New(model, VirtualManager_LoadDevicesSchduler, VIRTUALMANAGER_LOAD_DELAY_MS, 0))
    OLOG_ERR(TAG, "VirtualManager_RegisterModel(%s): Scheduler_New failed - its stored devices are not loaded", modelId);
  return model;
}

void VirtualManager_UnregisterModel(VirtualModel* model) {
  if (!model) return;
  Scheduler_Remove(model);
  if (g_VirtualManager) LinkedList_Remove(&g_VirtualManager->models, model);
  WAllocator_Free(model->kind);
  WAllocator_Free(model->modelId);
  WAllocator_Free(model->title);
  WAllocator_Free(model);
}

VirtualModel* VirtualManager_GetModel(const char* modelId) {
  if (!g_VirtualManager || !modelId) return nullptr;
  for (LinkedListNode* node = g_VirtualManager->models.first; node; node = node->next) {
    VirtualModel* model = (VirtualModel*)node->item;
    if (strcmp(model->modelId, modelId) == 0) return model;
  }
  return nullptr;
}

// ---- devices ----

int VirtualManager_CreateDevice(const char* modelId, json_t* description, VirtualDevice** out) {
  if (out) *out = nullptr;
  VirtualModel* model = VirtualManager_GetModel(modelId);
  if (!model) return -1;
  if (!json_is_object(description)) return -2;
  json_object_set_new(description, "type", json_string(model->kind));
  VirtualDevice* found = nullptr;
  uuid id;
  if (uuid_Parse(&id, JSON_getString(description, "id", "", nullptr)) == 0) {
    VirtualManager_GetDeviceByID(id.text, &found);
  } else {
    const char* name = JSON_getString(description, "name", "", nullptr);
    if (!name[0]) return -2;
    uuid_Generate(&id);
    json_object_set_new(description, "id", json_string(id.text));
    VirtualManager_GetDeviceByName(name, &found);
  }
  if (found) {
    if (out) *out = found;
    return 1;
  }
  VirtualDevice* device = nullptr;
  int rc = VirtualDevice_InitializePtr(model, description, &device);
  if (rc != 0) {
    OLOG_ERR(TAG, "VirtualDevice_InitializePtr failed with error code: %d", rc);
    return -3;
  }
  if (LinkedList_AddLast(&g_VirtualManager->devices, device) != 0) {
    VirtualDevice_DisposePtr(&device);
    return -3;
  }
  VirtualManager_InvalidateHash();
  if (out) *out = device;
  return 0;
}

int VirtualManager_DestroyDevice(VirtualDevice** device, int deleteFile) {
  if (!device || !*device) return -1;
  if (deleteFile == 1) {
    int rc = VirtualDevice_Delete(*device);
    if (rc != 0) {
      OLOG_ERR(TAG, "VirtualManager_DestroyDevice: VirtualDevice_Delete failed with error code: %d", rc);
      return -2;
    }
  }
  if (g_VirtualManager) LinkedList_Remove(&g_VirtualManager->devices, *device);
  VirtualDevice_DisposePtr(device);
  VirtualManager_InvalidateHash();
  return 0;
}

int VirtualManager_GetDeviceByID(const char* id, VirtualDevice** out) {
  if (out) *out = nullptr;
  if (!g_VirtualManager || !id) return 1;
  for (LinkedListNode* node = g_VirtualManager->devices.first; node; node = node->next) {
    VirtualDevice* device = (VirtualDevice*)node->item;
    if (strcmp(device->id.text, id) == 0) {
      if (out) *out = device;
      return 0;
    }
  }
  return 1;
}

int VirtualManager_GetDeviceByName(const char* name, VirtualDevice** out) {
  if (out) *out = nullptr;
  if (!g_VirtualManager || !name) return 1;
  for (LinkedListNode* node = g_VirtualManager->devices.first; node; node = node->next) {
    VirtualDevice* device = (VirtualDevice*)node->item;
    const char* own = json_string_value(json_object_get(device->description, "name"));
    if (own && strcmp(own, name) == 0) {
      if (out) *out = device;
      return 0;
    }
  }
  return 1;
}

int VirtualManager_SplitAddress(const char* address, uuid* id, const char** pointName) {
  if (!address) return -1;
  const char* dot = strchr(address, '.');
  if (!dot) return -4;
  if (dot - address != 36) return -5;
  char text[37];
  memcpy(text, address, 36);
  text[36] = '\0';
  if (uuid_Parse(id, text) != 0) return -5;
  *pointName = dot + 1;
  return 0;
}

int VirtualManager_ParseDestination(const char* caller, const char* address, uuid* id, const char** pointName) {
  int rc = VirtualManager_SplitAddress(address, id, pointName);
  if (rc == -4) {
    OLOG_ERR(TAG, "%s: VirtualManager_ParseDestination: Failed to parse destination, missing point name: \"%s\"", caller,
             address);
  } else if (rc == -5) {
    OLOG_ERR(TAG, "%s: VirtualManager_ParseDestination: Failed to parse device ID from destination: \"%s\"", caller,
             address);
  }
  return rc;
}

int VirtualManager_GetPoint(const char* address, VirtualPoint** out) {
  if (out) *out = nullptr;
  uuid id;
  const char* name = nullptr;
  int rc = VirtualManager_ParseDestination("VirtualManager_GetPoint", address, &id, &name);
  if (rc != 0) {
    OLOG_ERR(TAG, "VirtualManager_GetPoint: VirtualManager_ParseDestination failed with error code: %d", rc);
    return -1;
  }
  VirtualDevice* device = nullptr;
  if (VirtualManager_GetDeviceByID(id.text, &device) != 0) return -3;
  rc = VirtualDevice_GetPoint(device, name, out);
  if (rc != 0) {
    OLOG_ERR(TAG, "VirtualManager_GetPoint(%s): VirtualDevice_GetPoint failed with error code %i", address, rc);
    return -2;
  }
  return 0;
}

// ---- values between points ----

int VirtualManager_TransmitPoint(VirtualPoint*, const char* address, const ComValue* value) {
  if (!address) return 0;
  uuid id;
  const char* name = nullptr;
  if (VirtualManager_ParseDestination("VirtualManager_TransmitPoint", address, &id, &name) != 0) return -2;
  VirtualDevice* device = nullptr;
  if (VirtualManager_GetDeviceByID(id.text, &device) == 0) {
    VirtualPoint* target = nullptr;
    if (VirtualDevice_GetPoint(device, name, &target) != 0) return -4;
    int rc = VirtualPoint_ReceivedValue(target, value);
    if (rc < 0) {
      OLOG_ERR(TAG, "VirtualManager_TransmitPoint: VirtualPoint_ReceivedValue failed with error code: %i", rc);
      return -3;
    }
    return 0;
  }
  if (RemotePoints_Send(address, value) != 0) return -5;
  return 0;
}

int VirtualManager_ReceivePoint(const char* address, ComValue* out, void*, void*) {
  if (!out) return -1;
  uuid id;
  const char* name = nullptr;
  int rc = VirtualManager_ParseDestination("VirtualManager_ReceivePoint", address, &id, &name);
  if (rc != 0) {
    OLOG_ERR(TAG, "VirtualManager_ReceivePoint: VirtualManager_ParseDestination failed with error code: %d", rc);
    return -2;
  }
  VirtualDevice* device = nullptr;
  if (VirtualManager_GetDeviceByID(id.text, &device) == 0) {
    VirtualPoint* source = nullptr;
    if (VirtualDevice_GetPoint(device, name, &source) != 0) {
      OLOG_ERR(TAG, "VirtualManager_ReceivePoint: VirtualDevice_GetPoint failed");
      return -2;
    }
    *out = source->value;
    return 0;
  }
  return RemotePoints_GetCached(address, out);
}

// ---- value events ----

int VirtualManager_PointUpdate(VirtualPoint* point, void*, const ComValue* value, void*) {
  if (!point || !value) return -1;
  char address[VIRTUALMANAGER_TEXT_MAX];
  snprintf(address, sizeof address, "%s.%s", point->device ? point->device->id.text : "", point->name);
  int rc = VirtualManager_EnqueueUpdate(address, ComValue_ToString(value), 0);
  if (rc != 0) return rc;
  VirtualManager_PumpUpdates();
  return 0;
}

int VirtualManager_EnqueueUpdate(const char* address, const char* valueText, int kind) {
  VirtualManager* manager = g_VirtualManager;
  if (!address || !valueText) return -1;
  if (!manager) return -1;
  for (int i = 0, at = manager->ringHead; i < manager->ringCount; i++, at = (at + 1) % VIRTUALMANAGER_RING) {
    PointUpdateEntry* entry = &manager->ring[at];
    if (strcmp(entry->address, address) == 0) {
      snprintf(entry->value, sizeof entry->value, "%s", valueText);
      return 0;
    }
  }
  if (manager->ringCount >= VIRTUALMANAGER_RING) return -2;
  PointUpdateEntry* entry = &manager->ring[manager->ringTail];
  snprintf(entry->address, sizeof entry->address, "%s", address);
  snprintf(entry->value, sizeof entry->value, "%s", valueText);
  entry->kind = kind;
  manager->ringTail = (manager->ringTail + 1) % VIRTUALMANAGER_RING;
  manager->ringCount++;
  return 0;
}

static void s_EmptyRing(VirtualManager* manager) {
  manager->ringHead = manager->ringTail = manager->ringCount = 0;
}

int VirtualManager_PumpUpdates(void) {
  VirtualManager* manager = g_VirtualManager;
  if (!manager) return 0;
  uint64_t now = SystemMonotonicMS(nullptr);
  // Without a session nobody can listen.
  if (!manager->jsonSession || manager->lastRequestTime == 0 || now > manager->lastRequestTime + VIRTUALMANAGER_LISTEN_MS) {
    s_EmptyRing(manager);
    return 0;
  }
  while (manager->ringCount > 0 && manager->inFlight < VIRTUALMANAGER_IN_FLIGHT_MAX &&
         now >= manager->lastSendTime + VIRTUALMANAGER_SEND_GAP_MS) {
    const PointUpdateEntry* entry = &manager->ring[manager->ringHead];
    json_t* body = entry->kind == 0
                       ? json_pack("{s:s, s:s}", "src", entry->address, "value", entry->value)
                       : json_pack("{s:s, s:s, s:s}", "cmd", "set", "id", entry->address, "value", entry->value);
    ComMessage* message = nullptr;
    int rc = body ? wComSession_CreateJSONMessage(manager->jsonSession, nullptr, ComMessage_Type_UnAck,
                                                 entry->kind == 0 ? "value" : "point", body, &message)
                 : -1;
    json_decref(body);
    if (rc != 0 || !message) {
      OLOG_ERR(TAG, "VirtualManager_PumpUpdates: wComSession_CreateJSONMessage failed for %s", entry->address);
      return 0;
    }
    rc = wComSession_SendMessage(manager->jsonSession, message, 0, 0, VirtualManager_PointUpdateCallback, manager);
    if (rc != 0) {
      wComSession_DestroyMessage(manager->jsonSession, message);
      OLOG_ERR(TAG, "VirtualManager_PumpUpdates: wComSession_SendMessage failed with error code: %d", rc);
      return 0;
    }
    manager->inFlight++;
    manager->lastSendTime = now;
    manager->ringHead = (manager->ringHead + 1) % VIRTUALMANAGER_RING;
    manager->ringCount--;
  }
  return 0;
}

int VirtualManager_PointUpdateCallback(void*, uint32_t event, ComMessage*, ComMessage*, uint64_t) {
  if (event == 12 && g_VirtualManager) {
    if (g_VirtualManager->inFlight > 0) g_VirtualManager->inFlight--;
    VirtualManager_PumpUpdates();
  }
  return 0;
}

// ---- the start-up load ----

static int s_StoredDeviceName(const FolderItem* item, const VirtualModel* model, char uuidText[37]) {
  if (item->isDirectory || strlen(item->name) < 8) return 0;
  const char* dot = strrchr(item->name, '.');
  if (!dot || strcmp(dot + 1, model->modelId) != 0) return 0;
  uuid id;
  char head[37];
  snprintf(head, sizeof head, "%s", item->name);
  if (uuid_Parse(&id, head) != 0) return 0;
  memcpy(uuidText, id.text, 37);
  return 1;
}

void VirtualManager_LoadDevices(VirtualModel* model) {
  if (!model || model->keepsData || !model->create) return;
  // A power cut between writing a scratch copy and renaming it leaves only
  // "<name>.tmp": promote those first, then load.
  FolderIterator it;
  char path[FOLDER_PATH_MAX];
  if (Folder_Open(&it, VIRTUALMANAGER_FOLDER) == 0) {
    char suffix[160];
    snprintf(suffix, sizeof suffix, ".%s.tmp", model->modelId);
    while (Folder_HasNext(&it)) {
      FolderItem item;
      if (Folder_ReadItem(&it, &item) == 0 && !item.isDirectory && strEndsWith(item.name, suffix)) {
        snprintf(path, sizeof path, VIRTUALMANAGER_FOLDER "/%.*s", (int)(strlen(item.name) - 4), item.name);
        File_RecoverTmp(path);
      }
      Folder_Next(&it);
    }
    Folder_Close(&it);
  }
  if (Folder_Open(&it, VIRTUALMANAGER_FOLDER) != 0) return;
  while (Folder_HasNext(&it)) {
    FolderItem item;
    char uuidText[37];
    if (Folder_ReadItem(&it, &item) == 0 && s_StoredDeviceName(&item, model, uuidText)) {
      int rc = VirtualManager_LoadDevice(model, uuidText);
      if (rc != 0) OLOG_ERR(TAG, "VirtualManager_LoadDevices(%s): %i", item.path, rc);
    }
    Folder_Next(&it);
  }
  Folder_Close(&it);
}

void VirtualManager_LoadDevicesSchduler(void* user, uint64_t, uint64_t, uint64_t) {
  if (user) VirtualManager_LoadDevices((VirtualModel*)user);
}

int VirtualManager_LoadDevice(VirtualModel* model, const char* uuidText) {
  char path[256];
  snprintf(path, sizeof path, VIRTUALMANAGER_FOLDER "/%s.%s", uuidText, model->modelId);
  File_RecoverTmp(path);
  size_t size = 0;
  uint8_t* bytes = File_ReadAllToHeap(path, VIRTUALDEVICE_FILE_MAX, &size);
  json_t* json = nullptr;
  if (bytes) {
    json_error_t error;
    json = json_loadb((const char*)bytes, size, 0, &error);
    WAllocator_Free(bytes);
  }
  if (!json_is_object(json)) {
    json_decref(json);
    OLOG_ERR(TAG, "Failed to load virtual device data from file: %s", path);
    return -1;
  }
  if (!model->create) {
    json_decref(json);
    return -4;
  }
  if (!json_is_object(json_object_get(json, "data"))) {
    json_decref(json);
    OLOG_ERR(TAG, "Data object missing in device file: %s", path);
    return -5;
  }
  int rc = VirtualManager_CreateDevice(model->modelId, json, nullptr);
  json_decref(json);
  if (rc != 0) {
    OLOG_ERR(TAG, "VirtualManager_LoadDevice: VirtualManager_CreateDevice(%s) failed with error code: %d", uuidText, rc);
    return -2;
  }
  return 0;
}

// ---- hashes, groups, scan ----

uint32_t VirtualManager_GetHash(void) {
  VirtualManager* manager = g_VirtualManager;
  if (!manager) return 0;
  if (!manager->devicesHashStale) return manager->devicesHash;
  json_t* array = json_array();
  for (LinkedListNode* node = manager->devices.first; array && node; node = node->next) {
    const VirtualDevice* device = (const VirtualDevice*)node->item;
    json_array_append_new(array, json_pack("{s:s, s:s, s:s, s:s}", "id", device->id.text, "type",
                                           JSON_getString(device->description, "type", "device", nullptr), "model",
                                           device->model ? device->model->modelId : "", "name",
                                           JSON_getString(device->description, "name", "", nullptr)));
  }
  char* text = array ? json_dumps(array, JSON_COMPACT | JSON_SORT_KEYS) : nullptr;
  json_decref(array);
  manager->devicesHash = text ? crc32(0, (const uint8_t*)text, strlen(text)) : 0;
  manager->devicesHashStale = text ? 0 : 1;
  JSON_FreeText(text);
  return manager->devicesHash;
}

uint32_t VirtualManager_GetCombinedPointsHash(void) {
  if (!g_VirtualManager) return 0;
  uint32_t crc = 0;
  char text[16];
  for (LinkedListNode* node = g_VirtualManager->devices.first; node; node = node->next) {
    int n = snprintf(text, sizeof text, "%x", (unsigned)VirtualDevice_GetHash((VirtualDevice*)node->item));
    crc = crc32(crc, (const uint8_t*)text, (size_t)n);
  }
  return crc;
}

void VirtualManager_InvalidateHash(void) {
  if (g_VirtualManager) g_VirtualManager->devicesHashStale = 1;
  RemotePoints_NotifyLocalChange();
}

int VirtualManager_RightsGroupOfModel(const VirtualModel* model) {
  return model && model->kind && strcmp(model->kind, "process") == 0 ? 1 : 0;
}

int VirtualManager_RightsGroupOf(const VirtualDevice* device) {
  return device ? VirtualManager_RightsGroupOfModel(device->model) : 0;
}

json_t* VirtualManager_Scan(json_t* body) {
  json_t* devices = json_array();
  bool done = true;
  if (g_VirtualManager) {
    for (LinkedListNode* node = g_VirtualManager->models.first; node && devices; node = node->next) {
      VirtualModel* model = (VirtualModel*)node->item;
      if (!model->scan) continue;
      uint8_t modelDone = 1;
      model->scan(model->context, body, devices, &modelDone);
      if (!modelDone) done = false;
    }
  }
  return json_pack("{s:b, s:o}", "done", done, "devices", devices ? devices : json_array());
}

int VirtualManager_SetUpOwnDevice(const VirtualOwnDevice* own, void* context, const char* tag, const char* who,
                                  VirtualModel** model, VirtualDevice** device) {
  if (!own || !model || !device || !g_VirtualManager) return -1;
  VirtualModel* m = VirtualManager_GetModel(own->modelId);
  if (m) {
    m->context = context;
  } else {
    m = VirtualManager_RegisterModel(context, "device", own->modelId, own->title);
    if (!m) {
      OLOG_ERR(tag, "%s: VirtualManager_RegisterModel failed", who);
      return -1;
    }
  }
  m->create = own->create;
  m->get = own->get;
  m->destroy = own->destroy;
  *model = m;
  uuid id;
  uuid_GenerateHash(&id, own->deviceName);
  VirtualDevice* found = NULL;
  if (VirtualManager_GetDeviceByID(id.text, &found) == 0 && found) {
    *device = found;
    return 0;
  }
  json_t* description = json_pack("{s:s, s:s, s:s, s:{}, s:{}}", "id", id.text, "name", own->title, "model",
                                  own->modelId, "data", "values");
  if (!description) {
    OLOG_ERR(tag, "%s: Failed to build device JSON", who);
    return -1;
  }
  int rc = VirtualManager_CreateDevice(own->modelId, description, &found);
  json_decref(description);
  if (rc < 0 || !found) {
    OLOG_ERR(tag, "%s: VirtualManager_CreateDevice failed (%i)", who, rc);
    return -1;
  }
  *device = found;
  return 0;
}
