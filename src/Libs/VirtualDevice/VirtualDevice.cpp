#include "VirtualDevice/VirtualDevice.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "File.h"
#include "Folder.h"
#include "JSON/JSON.h"
#include "OLog/OLog.h"
#include "VirtualDevice/VirtualManager.h"
#include "WAllocator.h"
#include "crc.h"
#include "portability.h"

static const char* const TAG = "VirtualDevice";

void VirtualDevice_FilePath(const VirtualDevice* device, char* out, size_t size) {
  const char* model = device->model && device->model->modelId ? device->model->modelId : "";
  snprintf(out, size, VIRTUALMANAGER_FOLDER "/%s.%s", device->id.text, model);
}

void VirtualDevice_StagingPath(const VirtualDevice* device, char* out, size_t size) {
  snprintf(out, size, VIRTUALMANAGER_FOLDER "/%s.save", device->id.text);
}

int VirtualDevice_FileReadFailed(const char* path, size_t maximum) {
  const char* resolved = Folder_ResolvePath(path);
  struct stat st;
  if (!resolved) return 0;
  if (stat(resolved, &st) != 0) return errno == ENOENT ? 0 : 1;
  if (!S_ISREG(st.st_mode)) return 1;
  return st.st_size > 0 && (uint64_t)st.st_size <= maximum ? 1 : 0;
}

// A JSON object read from a file after recovering a scratch copy a power cut
// left behind; NULL when missing, unreadable or not an object. With failed,
// *failed tells a file that is there but could not be read.
static json_t* s_ReadObject(const char* path, int* failed = nullptr) {
  if (failed) *failed = 0;
  File_RecoverTmp(path);
  size_t size = 0;
  uint8_t* bytes = File_ReadAllToHeap(path, VIRTUALDEVICE_FILE_MAX, &size);
  if (!bytes) {
    if (failed) *failed = VirtualDevice_FileReadFailed(path, VIRTUALDEVICE_FILE_MAX);
    return nullptr;
  }
  json_error_t error;
  json_t* json = json_loadb((const char*)bytes, size, 0, &error);
  WAllocator_Free(bytes);
  if (json && !json_is_object(json)) {
    json_decref(json);
    json = nullptr;
  }
  return json;
}

static int s_WriteObject(const char* path, const json_t* json) {
  char* text = json_dumps(json, JSON_INDENT(1));
  if (!text) return -1;
  int rc = File_WriteAtomicTmp(path, text, (long)strlen(text));
  JSON_FreeText(text);
  return rc == 0 ? 0 : -1;
}

static int s_RemoveFile(const char* path) {
  errno = 0;
  if (File_Remove(path) == 0 || errno == ENOENT) return 0;
  return -1;
}

static int s_CallCreate(VirtualDevice* device, json_t* data) {
  VirtualModel* model = device->model;
  return model->create(model, model->context, data, device);
}

int VirtualDevice_Initialize(VirtualDevice* device, VirtualModel* model, json_t* description) {
  memset(device, 0, sizeof *device);
  device->model = model;
  device->description = json_incref(description);
  json_t* bindings = json_object_get(description, "bindings");
  if (json_is_object(bindings)) device->bindings = json_incref(bindings);
  LinkedList_Initialize(&device->points);
  device->hashStale = 1;
  uuid_Parse(&device->id, JSON_getString(description, "id", "", nullptr));

  int loaded = VirtualDevice_LoadFile(device);
  if (loaded < 0) {
    // Written over, it would lose the stored values, connections and rights.
    OLOG_ERR(TAG, "VirtualDevice_Initialize: the file of device %s could not be read; it is kept", device->id.text);
    return -2;
  }
  if (loaded != 0) {
    int rc = VirtualDevice_SaveFile(device, 5);
    if (rc != 0) {
      OLOG_ERR(TAG, "VirtualDevice_SaveFile failed with error code: %d", rc);
      return -2;
    }
  }
  if (model && model->create) {
    json_t* data = json_object_get(device->description, "data");
    int rc = s_CallCreate(device, json_is_object(data) ? data : nullptr);
    if (rc != 0) {
      OLOG_ERR(TAG, "VirtualDevice_Initialize: create > _Model->create failed: %i", rc);
      return -3;
    }
  }
  return 0;
}

int VirtualDevice_InitializePtr(VirtualModel* model, json_t* description, VirtualDevice** out) {
  *out = nullptr;
  VirtualDevice* device = (VirtualDevice*)WAllocator_Alloc(sizeof(VirtualDevice));
  if (!device) return -1;
  int rc = VirtualDevice_Initialize(device, model, description);
  if (rc != 0) {
    OLOG_ERR(TAG, "VirtualDevice_InitializePtr failed with error code: %d", rc);
    VirtualDevice_Dispose(device);
    WAllocator_Free(device);
    return -2;
  }
  *out = device;
  return 0;
}

void VirtualDevice_Dispose(VirtualDevice* device) {
  if (!device) return;
  while (device->points.count > 0) {
    VirtualPoint* point = (VirtualPoint*)LinkedList_RemoveFirst(&device->points);
    VirtualPoint_DisposePtr(&point);
  }
  LinkedList_Clear(&device->points);
  json_decref(device->bindings);
  device->bindings = nullptr;
  json_decref(device->description);
  device->description = nullptr;
}

void VirtualDevice_DisposePtr(VirtualDevice** device) {
  if (!device || !*device) return;
  VirtualDevice_Dispose(*device);
  WAllocator_Free(*device);
  *device = nullptr;
}

int VirtualDevice_LoadFile(VirtualDevice* device) {
  char path[256];
  VirtualDevice_FilePath(device, path, sizeof path);
  int failed = 0;
  json_t* file = s_ReadObject(path, &failed);
  if (!file) return failed ? -1 : 1;
  json_t* connections = json_object_get(file, "connections");
  if (json_is_array(connections)) json_object_set(device->description, "connections", connections);
  json_t* values = json_object_get(file, "values");
  if (json_is_object(values)) json_object_set(device->description, "values", values);
  json_t* bindings = json_object_get(file, "bindings");
  if (json_is_object(bindings)) {
    json_object_set(device->description, "bindings", bindings);
    json_decref(device->bindings);
    device->bindings = json_incref(bindings);
  }
  const char* rights = json_string_value(json_object_get(file, "rights"));
  if (rights && rights[0]) json_object_set_new(device->description, "rights", json_string(rights));
  json_decref(file);
  return 0;
}

// "values" and "connections" as the points have them now.
static int s_StorePoints(VirtualDevice* device) {
  json_t* connections = json_object_get(device->description, "connections");
  if (!json_is_array(connections)) {
    connections = json_array();
    if (!connections || json_object_set_new(device->description, "connections", connections) != 0) return -1;
  }
  // Entries of points that do not exist (yet) stay: a point made after a save
  // still gets its stored connections. The others are rebuilt from the points.
  for (size_t i = json_array_size(connections); i-- > 0;) {
    const char* text = json_string_value(json_array_get(connections, i));
    if (!text || !strchr(text, '>') || VirtualDevice_GetPoint(device, text, nullptr) == 0)
      json_array_remove(connections, i);
  }
  json_t* values = json_object();
  if (!values) return -1;
  char entry[VIRTUALMANAGER_TEXT_MAX * 2 + 256];
  for (LinkedListNode* node = device->points.first; node; node = node->next) {
    const VirtualPoint* point = (const VirtualPoint*)node->item;
    const ComValue* stored = point->direction == 0 ? &point->requested : &point->value;
    json_t* settings = point->settings ? json_deep_copy(point->settings) : json_object();
    json_object_set_new(values, point->name,
                        json_pack("{s:s, s:o}", "value", ComValue_ToString(stored), "settings", settings));
    for (const char* connection : point->connections) {
      if (!connection) continue;
      snprintf(entry, sizeof entry, "%s>%s", point->name, connection);
      json_array_append_new(connections, json_string(entry));
    }
  }
  // Stored values of points that do not exist (yet) stay after them, as their connections do.
  const char* key;
  json_t* stored;
  json_object_foreach(json_object_get(device->description, "values"), key, stored) {
    if (VirtualDevice_GetPoint(device, key, nullptr) != 0 && !strchr(key, '>')) json_object_set(values, key, stored);
  }
  return json_object_set_new(device->description, "values", values) == 0 ? 0 : -1;
}

int VirtualDevice_SaveFile(VirtualDevice* device, int level) {
  if (level < 1 || level > 5) return -1;
  if (!device || !device->description) return -2;
  if (s_StorePoints(device) != 0) return -3;
  if (device->bindings) {
    json_object_set(device->description, "bindings", device->bindings);
  } else {
    json_object_del(device->description, "bindings");
  }
  json_t* data = nullptr;
  bool keepsData = device->model && device->model->keepsData;
  if (keepsData) {
    data = json_incref(json_object_get(device->description, "data"));
    json_object_del(device->description, "data");
  }
  char path[256];
  VirtualDevice_FilePath(device, path, sizeof path);
  int rc = s_WriteObject(path, device->description);
  if (data) json_object_set_new(device->description, "data", data);
  if (rc != 0) return -3;
  for (LinkedListNode* node = device->points.first; node; node = node->next) ((VirtualPoint*)node->item)->saveLevel = 0;
  device->pendingLevel = 0;
  device->lastSave = SystemMonotonicMS(nullptr);
  return 0;
}

int VirtualDevice_Work(VirtualDevice* device, uint64_t now) {
  if (device->lastSave == 0) device->lastSave = now;
  int level = device->pendingLevel;
  for (LinkedListNode* node = device->points.first; node; node = node->next) {
    VirtualPoint* point = (VirtualPoint*)node->item;
    VirtualPoint_Work(point, now);
    if (point->saveLevel > level) level = point->saveLevel;
  }
  if (level >= 3 || (level > 0 && now >= device->lastSave + VIRTUALDEVICE_SAVE_INTERVAL_MS)) {
    VirtualDevice_SaveFile(device, level);
  }
  return 0;
}

int VirtualDevice_CreatePoint(VirtualDevice* device, json_t* description, VirtualPoint** out) {
  if (out) *out = nullptr;
  const char* name = json_string_value(json_object_get(description, "name"));
  if (!name) {
    json_decref(description);
    return -1;
  }
  const char* valueText = nullptr;
  const json_t* settings = nullptr;
  json_t* entry = json_object_get(json_object_get(device->description, "values"), name);
  if (json_is_object(entry)) {
    valueText = json_string_value(json_object_get(entry, "value"));
    json_t* stored = json_object_get(entry, "settings");
    if (json_is_object(stored)) settings = stored;
  } else if (json_is_string(entry)) {
    valueText = json_string_value(entry);
    device->pendingLevel = 5;
  } else if (entry) {
    OLOG_WRN(TAG, "VirtualDevice_CreatePoint: Unexpected entry type for point %s", name);
  }
  VirtualPoint* point = nullptr;
  int rc = VirtualPoint_InitializePtr(device, description, valueText, settings, &point);
  if (rc != 0) {
    OLOG_ERR(TAG, "VirtualPoint_InitializePtr failed with error code: %d", rc);
    return -2;
  }
  if (LinkedList_AddLast(&device->points, point) != 0) {
    VirtualPoint_DisposePtr(&point);
    return -2;
  }
  VirtualDevice_ConnectPoints(device);
  device->hashStale = 1;
  if (out) *out = point;
  return 0;
}

int VirtualDevice_DestroyPoint(VirtualDevice* device, VirtualPoint** point) {
  if (!point || !*point) return -1;
  LinkedList_Remove(&device->points, *point);
  VirtualPoint_DisposePtr(point);
  device->hashStale = 1;
  return 0;
}

int VirtualDevice_GetPoint(VirtualDevice* device, const char* name, VirtualPoint** out) {
  if (out) *out = nullptr;
  if (!device || !name) return 1;
  const char* end = strchr(name, '>');
  size_t length = end ? (size_t)(end - name) : strlen(name);
  for (LinkedListNode* node = device->points.first; node; node = node->next) {
    VirtualPoint* point = (VirtualPoint*)node->item;
    if (point->name && strlen(point->name) == length && memcmp(point->name, name, length) == 0) {
      if (out) *out = point;
      return 0;
    }
  }
  return 1;
}

int VirtualDevice_ConnectPoints(VirtualDevice* device) {
  json_t* connections = json_object_get(device->description, "connections");
  if (!json_is_array(connections)) return 0;
  int made = 0;
  for (size_t i = 0; i < json_array_size(connections); i++) {
    const char* text = json_string_value(json_array_get(connections, i));
    if (!text) continue;
    const char* mark = strchr(text, '>');
    VirtualPoint* point = nullptr;
    if (!mark || VirtualDevice_GetPoint(device, text, &point) != 0) continue;
    if (VirtualPoint_Connect(point, mark + 1) == 0) made++;
  }
  return made;
}

int VirtualDevice_ConnectPoint(VirtualDevice* device, const char* pointName, const char* address) {
  VirtualPoint* point = nullptr;
  if (VirtualDevice_GetPoint(device, pointName, &point) != 0) return -1;
  return VirtualPoint_Connect(point, address);
}

int VirtualDevice_DisconnectPoint(VirtualDevice* device, const char* pointName, const char* address) {
  VirtualPoint* point = nullptr;
  if (VirtualDevice_GetPoint(device, pointName, &point) != 0) return -1;
  return VirtualPoint_Disconnect(point, address);
}

int VirtualDevice_TransmitPoint(VirtualDevice*, VirtualPoint* point, const char* address, const ComValue* value) {
  return VirtualManager_TransmitPoint(point, address, value);
}

int VirtualDevice_ReceivePoint(VirtualDevice*, const char* address, ComValue* out) {
  return VirtualManager_ReceivePoint(address, out, nullptr, nullptr);
}

int VirtualDevice_PointUpdate(VirtualDevice*, VirtualPoint* point, void*, const ComValue* value) {
  return VirtualManager_PointUpdate(point, nullptr, value, nullptr);
}

json_t* VirtualDevice_GetData(VirtualDevice* device) {
  char path[256];
  VirtualDevice_StagingPath(device, path, sizeof path);
  File_RecoverTmp(path);
  if (File_Exist(path)) {
    json_t* staged = s_ReadObject(path);
    if (staged) {
      json_object_set_new(staged, "commited", json_false());
      return staged;
    }
    OLOG_ERR(TAG, "VirtualDevice_GetData: Failed to load save file for device %s, deleting save file", device->id.text);
    File_Remove(path);
  }
  json_t* data = json_object_get(device->description, "data");
  if (!data) return nullptr;
  json_t* copy = json_is_object(data) ? json_deep_copy(data) : nullptr;
  if (!copy) {
    OLOG_ERR(TAG, "VirtualDevice_GetData: Failed to copy data for device %s", device->id.text);
    return nullptr;
  }
  json_object_set_new(copy, "commited", json_true());
  return copy;
}

int VirtualDevice_SetData(VirtualDevice* device, const json_t* data) {
  char path[256];
  VirtualDevice_StagingPath(device, path, sizeof path);
  return s_WriteObject(path, data) == 0 ? 0 : -1;
}

int VirtualDevice_CommitData(VirtualDevice* device) {
  char path[256];
  VirtualDevice_StagingPath(device, path, sizeof path);
  File_RecoverTmp(path);
  if (!File_Exist(path)) return -1;
  json_t* staged = s_ReadObject(path);
  if (!staged) {
    OLOG_ERR(TAG, "VirtualDevice_CommitData: Failed to load save file for device %s", device->id.text);
    File_Remove(path);
    return -2;
  }
  VirtualModel* model = device->model;
  const char* id = device->id.text;
  int rc = 0;
  if (model && model->destroy && (rc = model->destroy(model->context, id)) != 0) {
    OLOG_ERR(TAG, "VirtualDevice_CommitData: Model destroy function failed for device %s with error code: %d", id, rc);
    json_decref(staged);
    return -3;
  }
  json_t* old = json_incref(json_object_get(device->description, "data"));
  if (model && model->create && (rc = s_CallCreate(device, staged)) != 0) {
    OLOG_ERR(TAG, "VirtualDevice_CommitData: Model create failed for device %s with error code: %d", id, rc);
    if (old && (rc = s_CallCreate(device, old)) != 0)
      OLOG_ERR(TAG, "VirtualDevice_CommitData: Restore create also failed for device %s with error code: %d", id, rc);
    json_decref(old);
    json_decref(staged);
    return -4;
  }
  json_object_set(device->description, "data", staged);
  rc = VirtualDevice_SaveFile(device, 5);
  if (rc != 0) {
    OLOG_ERR(TAG, "VirtualDevice_CommitData: VirtualDevice_SaveFile failed with error code: %d", rc);
    if (old) {
      json_object_set(device->description, "data", old);
    } else {
      json_object_del(device->description, "data");
    }
    if (model && model->destroy && (rc = model->destroy(model->context, id)) != 0)
      OLOG_ERR(TAG, "VirtualDevice_CommitData: Rollback destroy failed for device %s with error code: %d", id, rc);
    if (model && model->create && old && (rc = s_CallCreate(device, old)) != 0)
      OLOG_ERR(TAG, "VirtualDevice_CommitData: Rollback create failed for device %s with error code: %d", id, rc);
    json_decref(old);
    json_decref(staged);
    return -5;
  }
  json_decref(old);
  json_decref(staged);
  File_Remove(path);
  return 0;
}

int VirtualDevice_Delete(VirtualDevice* device) {
  char path[256];
  VirtualDevice_FilePath(device, path, sizeof path);
  char scratch[261];
  snprintf(scratch, sizeof scratch, "%s.tmp", path);
  s_RemoveFile(scratch);
  // A file that is gone already counts as removed.
  if (s_RemoveFile(path) != 0) {
    OLOG_ERR(TAG, "VirtualDevice_Delete: Failed to remove file %s with error code: %d", path, errno);
    return -1;
  }
  return 0;
}

json_t* VirtualDevice_GetBindings(VirtualDevice* device) { return device ? device->bindings : nullptr; }

int VirtualDevice_SetBindings(VirtualDevice* device, json_t* bindings) {
  if (!device) return -1;
  json_incref(bindings);
  json_decref(device->bindings);
  device->bindings = bindings;
  return VirtualDevice_SaveFile(device, 5);
}

const char* VirtualDevice_GetRightsString(const VirtualDevice* device) {
  if (!device) return nullptr;
  const char* rights = json_string_value(json_object_get(device->description, "rights"));
  return rights && rights[0] ? rights : nullptr;
}

int VirtualDevice_SetRightsString(VirtualDevice* device, const char* rights) {
  if (!device || !device->description) return -1;
  if (!rights || !rights[0]) {
    json_object_del(device->description, "rights");
  } else if (json_object_set_new(device->description, "rights", json_string(rights)) != 0) {
    return -2;
  }
  return VirtualDevice_SaveFile(device, 5);
}

void VirtualDevice_StripRightsKey(json_t* object) {
  if (json_is_object(object)) json_object_del(object, "rights");
}

uint32_t VirtualDevice_GetHash(VirtualDevice* device) {
  if (!device) return 0;
  if (!device->hashStale) return device->pointsHash;
  json_t* array = json_array();
  for (LinkedListNode* node = device->points.first; array && node; node = node->next) {
    const VirtualPoint* point = (const VirtualPoint*)node->item;
    json_t* item = json_object();
    if (!item) continue;
    json_object_set_new(item, "name", json_string(point->name ? point->name : ""));
    json_object_set_new(item, "direction", json_integer(point->direction));
    json_object_set_new(item, "type", json_integer(point->value.type));
    json_object_set_new(item, "unit", json_string(point->unit ? point->unit : ""));
    json_object_set_new(item, "description", json_string(point->description ? point->description : ""));
    json_object_set_new(item, "mcp", json_boolean(point->mcp));
    json_object_set_new(item, "isPulse", json_boolean(point->pulse.type != ComValue_Type_NONE));
    json_object_set_new(item, "settings", point->settings ? json_deep_copy(point->settings) : json_object());
    json_object_set_new(item, "connections", VirtualPoint_ConnectionsArray(point));
    json_array_append_new(array, item);
  }
  char* text = array ? json_dumps(array, JSON_COMPACT | JSON_SORT_KEYS) : nullptr;
  json_decref(array);
  device->pointsHash = text ? crc32(0, (const uint8_t*)text, strlen(text)) : 0;
  device->hashStale = text ? 0 : 1;
  JSON_FreeText(text);
  return device->pointsHash;
}

void VirtualDevice_InvalidateHash(VirtualDevice* device) {
  if (device) device->hashStale = 1;
}
