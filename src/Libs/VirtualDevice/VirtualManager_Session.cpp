// The device manager's cloud session "STRING(VirtualDevice)": every request is
// checked with one of four gates (root, group, device, endpoint) and then runs
// its method. A request that ends with 0 and no reply data is not answered.
#include <cstdio>
#include <cstring>

#include "JSON/JSON.h"
#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust_Authorize.h"
#include "OwnerTrust/OwnerTrust_Rights.h"
#include "Services/Services.h"
#include "VirtualDevice/ProcessStore.h"
#include "VirtualDevice/VirtualManager.h"
#include "WAllocator.h"

static const char* const TAG = "VirtualManager";

enum : int { OP_L = 0, OP_R = 1, OP_W = 2, OP_C = 3, OP_D = 4 };

// ---- gates ----

void VirtualManager_Chain(RightsChain* chain, const char* pointRights, const char* deviceRights, int group, char kind,
                          const char* name, const char* subName) {
  OwnerTrust_RightsChain_Make(chain, pointRights, deviceRights, kind, name, subName);
  OwnerTrust_RightsChain_Insert(chain, OwnerTrust_Rights_GroupAcl(group));
}

static int s_Decide(const ComMessage* message, int op, const RightsChain* chain) {
  return OwnerTrust_AuthorizeMessageOp(message, op, chain) == 1 ? 0 : -403;
}

int VirtualManager_GateRoot(const ComMessage* message, int op) {
  return OwnerTrust_AuthorizeMessageRoot(message, op, "VirtualDevice") == 1 ? 0 : -403;
}

int VirtualManager_GateGroup(const ComMessage* message, int op, int group) {
  RightsChain chain;
  VirtualManager_Chain(&chain, nullptr, nullptr, group, 'G', OwnerTrust_Rights_GroupName(group), nullptr);
  return s_Decide(message, op, &chain);
}

static void s_DeviceChain(RightsChain* chain, VirtualDevice* device) {
  VirtualManager_Chain(chain, VirtualDevice_GetRightsString(device), nullptr, VirtualManager_RightsGroupOf(device), 'D',
                       device->id.text, nullptr);
}

int VirtualManager_GateDevice(const ComMessage* message, int op, const char* deviceId) {
  VirtualDevice* device = nullptr;
  if (VirtualManager_GetDeviceByID(deviceId, &device) != 0) return VirtualManager_GateRoot(message, op);
  RightsChain chain;
  s_DeviceChain(&chain, device);
  return s_Decide(message, op, &chain);
}

// The local point an address names, without log lines; NULL when none.
static VirtualPoint* s_FindPoint(const char* address, VirtualDevice** device) {
  *device = nullptr;
  uuid id;
  const char* name = nullptr;
  if (VirtualManager_SplitAddress(address, &id, &name) != 0 || VirtualManager_GetDeviceByID(id.text, device) != 0)
    return nullptr;
  VirtualPoint* point = nullptr;
  return VirtualDevice_GetPoint(*device, name, &point) == 0 ? point : nullptr;
}

int VirtualManager_GateEndpoint(const ComMessage* message, int op, const char* address) {
  VirtualDevice* device = nullptr;
  VirtualPoint* point = s_FindPoint(address, &device);
  if (!point) return VirtualManager_GateRoot(message, op);
  RightsChain chain;
  VirtualManager_Chain(&chain, VirtualPoint_GetRightsString(point), VirtualDevice_GetRightsString(device),
                       VirtualManager_RightsGroupOf(device), 'P', device->id.text, point->name);
  return s_Decide(message, op, &chain);
}

int VirtualManager_MayList(const ComMessage* message, VirtualDevice* device) {
  RightsChain chain;
  s_DeviceChain(&chain, device);
  return OwnerTrust_AuthorizeMessageOpQuiet(message, OP_L, &chain) == 1 ? 1 : 0;
}

// ---- helpers ----

static const char* s_Str(const json_t* body, const char* key) { return json_string_value(json_object_get(body, key)); }

static json_t* s_Hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "%x", (unsigned)value);
  return json_string(text);
}

static const char* s_Type(const VirtualDevice* device) {
  return JSON_getString(device->description, "type", "device", nullptr);
}

static const char* s_Name(const VirtualDevice* device) {
  return JSON_getString(device->description, "name", "No name!", nullptr);
}

static json_t* s_PointsArray(const VirtualDevice* device) {
  json_t* points = json_array();
  for (LinkedListNode* node = device->points.first; node && points; node = node->next)
    json_array_append_new(points, VirtualPoint_GetData((const VirtualPoint*)node->item));
  return points;
}

static json_t* s_Summary(const VirtualDevice* device) {
  json_t* summary = json_object();
  if (!summary) return nullptr;
  json_object_set_new(summary, "id", json_string(device->id.text));
  json_object_set_new(summary, "type", json_string(s_Type(device)));
  json_object_set_new(summary, "model", json_string(JSON_getString(device->description, "model", "", nullptr)));
  json_object_set_new(summary, "name", json_string(s_Name(device)));
  json_object_set_new(summary, "points", s_PointsArray(device));
  return summary;
}

static json_t* s_ValueAndSettings(const VirtualPoint* point, const ComValue* value) {
  json_t* reply = json_object();
  if (!reply) return nullptr;
  json_object_set_new(reply, "value", json_string(ComValue_ToString(value)));
  json_object_set_new(reply, "settings", point->settings ? json_deep_copy(point->settings) : json_object());
  return reply;
}

// Matches a client's hash against ours: its "%x" text (or the number itself).
static bool s_HashMatches(const json_t* given, uint32_t ours) {
  if (json_is_integer(given)) return (uint64_t)json_integer_value(given) == ours;
  const char* text = json_string_value(given);
  if (!text) return false;
  char own[16];
  snprintf(own, sizeof own, "%x", (unsigned)ours);
  return strcmp(text, own) == 0;
}

// The canonical form of a "rights" key of an administrator's body: 0 (replaced
// or removed), -1 malformed.
static int s_CanonicalRights(json_t* object) {
  json_t* rights = json_object_get(object, "rights");
  if (!rights) return 0;
  char* canonical = nullptr;
  if (!json_is_string(rights) || OwnerTrust_Rights_Canonicalize(json_string_value(rights), &canonical) != 0) return -1;
  if (canonical[0]) {
    json_object_set_new(object, "rights", json_string(canonical));
  } else {
    json_object_del(object, "rights");
  }
  WAllocator_Free(canonical);
  return 0;
}

// ---- methods without a device id ----

static int s_List(const ComMessage* message, json_t** reply) {
  json_t* devices = json_array();
  for (LinkedListNode* node = g_VirtualManager->devices.first; node && devices; node = node->next) {
    VirtualDevice* device = (VirtualDevice*)node->item;
    if (!VirtualManager_MayList(message, device)) continue;
    json_t* item = json_object();
    if (!item) continue;
    json_object_set_new(item, "id", json_string(device->id.text));
    json_object_set_new(item, "type", json_string(s_Type(device)));
    json_object_set_new(item, "model", json_string(device->model ? device->model->modelId : ""));
    json_object_set_new(item, "name", json_string(s_Name(device)));
    json_object_set_new(item, "pointHash", s_Hex(VirtualDevice_GetHash(device)));
    json_array_append_new(devices, item);
  }
  json_t* out = json_object();
  if (out) {
    json_object_set_new(out, "hash", s_Hex(VirtualManager_GetHash()));
    json_object_set_new(out, "pointsHash", s_Hex(VirtualManager_GetCombinedPointsHash()));
    json_object_set_new(out, "devices", devices ? devices : json_array());
  } else {
    json_decref(devices);
  }
  *reply = out;
  return 0;
}

static int s_Heartbeat(json_t* body, json_t** reply, uint64_t now) {
  g_VirtualManager->heartbeatTime = now;
  uint32_t hash = VirtualManager_GetHash();
  uint32_t points = VirtualManager_GetCombinedPointsHash();
  json_t* givenHash = json_object_get(body, "hash");
  json_t* givenPoints = json_object_get(body, "pointsHash");
  bool match = givenHash && givenPoints && s_HashMatches(givenHash, hash) && s_HashMatches(givenPoints, points);
  json_t* out = json_object();
  if (out) {
    json_object_set_new(out, "version", json_integer(1));
    json_object_set_new(out, "status", json_string("alive"));
    json_object_set_new(out, "hash", s_Hex(hash));
    json_object_set_new(out, "pointsHash", s_Hex(points));
    json_object_set_new(out, "match", json_boolean(match));
  }
  *reply = out;
  return 0;
}

static int s_Points(const ComMessage* message, json_t* body, json_t** reply) {
  const char* cmd = s_Str(body, "cmd");
  if (!cmd) {
    *reply = json_object();
    OLOG_ERR(TAG, "VirtualManager_JSON_Received: points > cmd missing");
    return -1;
  }
  json_t* array = json_array();
  if (strcmp(cmd, "get") == 0) {
    for (LinkedListNode* node = g_VirtualManager->devices.first; node && array; node = node->next) {
      VirtualDevice* device = (VirtualDevice*)node->item;
      if (!VirtualManager_MayList(message, device)) continue;
      for (LinkedListNode* p = device->points.first; p; p = p->next)
        json_array_append_new(array, json_pack("{s:s, s:s}", "id", device->id.text, "name", ((VirtualPoint*)p->item)->name));
    }
  }
  *reply = array;
  return 0;
}

static int s_Model(json_t* body, json_t** reply) {
  const char* cmd = s_Str(body, "cmd");
  if (!cmd) {
    *reply = json_object();
    OLOG_ERR(TAG, "VirtualManager_JSON_Received: model > cmd missing");
    return -1;
  }
  if (strcmp(cmd, "list") == 0) {
    json_t* array = json_array();
    for (LinkedListNode* node = g_VirtualManager->models.first; node && array; node = node->next) {
      const VirtualModel* model = (const VirtualModel*)node->item;
      json_array_append_new(array, json_pack("{s:s, s:s, s:s}", "type", model->kind, "model", model->modelId, "name",
                                             model->title));
    }
    *reply = array;
    return 0;
  }
  if (strcmp(cmd, "get") == 0) {
    const char* id = s_Str(body, "model");
    if (!id) return -1;
    VirtualModel* model = VirtualManager_GetModel(id);
    if (!model) return -2;
    json_t* out = json_pack("{s:s, s:s, s:s}", "type", model->kind, "model", model->modelId, "name", model->title);
    if (model->get && out) {
      json_t* data = model->get(model->context);
      if (json_is_object(data)) {
        json_object_set_new(out, "data", data);
      } else {
        json_decref(data);
      }
    }
    *reply = out;
    return 0;
  }
  OLOG_ERR(TAG, "VirtualManager_JSON_Received: model > unknown cmd: %s", cmd);
  return -3;
}

static int s_Create(const ComMessage* message, json_t* body, json_t** reply) {
  const char* modelId = s_Str(body, "model");
  if (!modelId) return -1;
  VirtualModel* model = VirtualManager_GetModel(modelId);
  if (!model) return -2;
  if (!model->create) return -3;
  if (!json_is_object(json_object_get(body, "data"))) return -4;
  if (OwnerTrust_IsAdminMessage(message)) {
    if (s_CanonicalRights(body) != 0) {
      *reply = json_string("Malformed rights!");
      return -6;
    }
  } else {
    VirtualDevice_StripRightsKey(body);
  }
  VirtualDevice* device = nullptr;
  // The model id text lives in the model record: the body's "model" may change below.
  int rc = VirtualManager_CreateDevice(model->modelId, body, &device);
  if (rc != 0) {
    OLOG_ERR(TAG, "VirtualManager_JSON_Received: create > VirtualManager_CreateDevice failed: %i", rc);
    return -5;
  }
  *reply = s_Summary(device);
  return 0;
}

// ---- points ----

static int s_PointFail(json_t** reply, const char* text, int code) {
  *reply = json_string(text);
  return code;
}

static int s_PointWrite(VirtualPoint* point, json_t* body, json_t** reply) {
  const char* text = s_Str(body, "value");
  if (!text) {
    OLOG_ERR(TAG, "VirtualManager_JSON_Received: point > write > value missing");
    return s_PointFail(reply, "Value missing!", -1);
  }
  ComValue value;
  ComValue_Clear(&value);
  int parsed = ComValue_Parse(text, &value);
  if (parsed < 1) {
    OLOG_ERR(TAG, "VirtualManager_JSON_Received: point > write > ComValue_Parse failed: %d", parsed);
    return s_PointFail(reply, "Invalid value!", -1);
  }
  if (value.type == ComValue_Type_NONE) {
    OLOG_ERR(TAG, "VirtualManager_JSON_Received: point > write > value invalid");
    return s_PointFail(reply, "Invalid value!", -2);
  }
  int rc = VirtualPoint_WriteValue(point, &value);
  if (rc != 0) {
    OLOG_ERR(TAG, "VirtualManager_JSON_Received: point > set > VirtualPoint_WriteValue failed: %d", rc);
    return s_PointFail(reply, "Failed to write value!", 1);
  }
  *reply = json_pack("{s:s}", "value", ComValue_ToString(&point->requested));
  return 0;
}

static int s_PointSet(const ComMessage* message, VirtualDevice* device, VirtualPoint* point, json_t* body, bool pulse,
                      json_t** reply) {
  json_t* settings = json_object_get(body, "settings");
  if (settings && !json_is_object(settings)) return s_PointFail(reply, "Settings must be an object!", -7);
  json_t* valueJson = json_object_get(body, "value");
  ComValue value;
  ComValue_Clear(&value);
  if (!valueJson && !pulse && !settings) {
    OLOG_ERR(TAG, "VirtualManager_JSON_Received: point > set > value missing");
    return s_PointFail(reply, "Value missing!", -5);
  }
  if (valueJson) {
    const char* text = json_string_value(valueJson);
    int parsed = text ? ComValue_Parse(text, &value) : -1;
    if (parsed < 1) {
      ComValue_Clear(&value);
      if (!pulse) {
        OLOG_ERR(TAG, "VirtualManager_JSON_Received: point > set > ComValue_Parse failed: %d", parsed);
        return s_PointFail(reply, "Invalid value!", -6);
      }
    }
  }
  if (settings) {
    int rc = VirtualPoint_SetSettingsProtected(point, settings, OwnerTrust_IsAdminMessage(message));
    if (rc == -4) return s_PointFail(reply, "Malformed rights!", -8);
    if (rc != 0) {
      OLOG_ERR(TAG, "VirtualManager_JSON_Received: point > set > VirtualPoint_SetSettings failed: %d", rc);
      return s_PointFail(reply, "Failed to set settings!", -8);
    }
    VirtualDevice_InvalidateHash(device);
  }
  int rc = 0;
  bool apply = true;
  if (value.type != ComValue_Type_NONE) {
    rc = VirtualPoint_ReceivedValue(point, &value);
  } else if (valueJson || pulse) {
    rc = VirtualPoint_ReceivedValue(point, nullptr);
  } else {
    apply = false;
  }
  if (apply && rc != 0 && rc != 1) {
    OLOG_ERR(TAG, "VirtualManager_JSON_Received: point > set > VirtualPoint_ReceivedValue failed: %d", rc);
    return s_PointFail(reply, "Failed to set value!", 1);
  }
  *reply = s_ValueAndSettings(point, &point->requested);
  return 0;
}

static int s_PointCheck(const ComMessage* message, json_t* body) {
  const char* cmd = s_Str(body, "cmd");
  const char* id = s_Str(body, "id");
  if (cmd && strcmp(cmd, "list") == 0) return VirtualManager_GateDevice(message, OP_L, id);
  if (cmd && strcmp(cmd, "get") == 0) return VirtualManager_GateEndpoint(message, OP_R, id);
  if (cmd && strcmp(cmd, "write") == 0) return VirtualManager_GateEndpoint(message, OP_W, id);
  bool pulse = cmd && strcmp(cmd, "pulse") == 0;
  if (cmd && (pulse || strcmp(cmd, "set") == 0)) {
    bool hasSettings = json_object_get(body, "settings") != nullptr;
    if (json_object_get(body, "value") || pulse || !hasSettings) {
      int rc = VirtualManager_GateEndpoint(message, OP_W, id);
      if (rc != 0 || !hasSettings) return rc;
    }
    return VirtualManager_GateEndpoint(message, OP_C, id);
  }
  return VirtualManager_GateEndpoint(message, OP_C, id);
}

static int s_Point(const ComMessage* message, json_t* body, json_t** reply) {
  const char* cmd = s_Str(body, "cmd");
  if (!cmd) {
    *reply = json_object();
    OLOG_ERR(TAG, "VirtualManager_JSON_Received: point > cmd missing");
    return -1;
  }
  const char* id = s_Str(body, "id");
  if (strcmp(cmd, "list") == 0) {
    if (!id) {
      OLOG_ERR(TAG, "VirtualManager_JSON_Received: point > list > id missing");
      return s_PointFail(reply, "Device id missing!", -1);
    }
    VirtualDevice* device = nullptr;
    if (VirtualManager_GetDeviceByID(id, &device) != 0) return s_PointFail(reply, "Device not found!", -2);
    json_t* out = json_object();
    if (out) {
      json_object_set_new(out, "hash", s_Hex(VirtualDevice_GetHash(device)));
      json_object_set_new(out, "points", s_PointsArray(device));
    }
    *reply = out;
    return 0;
  }
  uuid deviceId;
  const char* name = nullptr;
  int rc = VirtualManager_ParseDestination("VirtualManager_JSON_Received.point", id, &deviceId, &name);
  if (rc != 0) {
    *reply = json_object();
    OLOG_ERR(TAG, "VirtualManager_JSON_Received: point > ParseDestination failed: %d", rc);
    return -1;
  }
  // A device that is not here answers as a missing point does.
  VirtualDevice* device = nullptr;
  VirtualPoint* point = nullptr;
  rc = VirtualManager_GetDeviceByID(deviceId.text, &device);
  if (rc == 0) rc = VirtualDevice_GetPoint(device, name, &point);
  if (rc != 0) {
    OLOG_ERR(TAG, "VirtualManager_JSON_Received: point > VirtualDevice_GetPoint failed: %d", rc);
    return s_PointFail(reply, "Point not found!", -2);
  }
  if (strcmp(cmd, "get") == 0) {
    *reply = s_ValueAndSettings(point, &point->value);
    return 0;
  }
  if (strcmp(cmd, "write") == 0) return s_PointWrite(point, body, reply);
  if (strcmp(cmd, "set") == 0) return s_PointSet(message, device, point, body, false, reply);
  if (strcmp(cmd, "pulse") == 0) return s_PointSet(message, device, point, body, true, reply);
  return s_PointFail(reply, "Unknown command!", -3);
}

// ---- connections ----

static int s_Connect(const char* method, json_t* body, json_t** reply, bool connect) {
  const char* src = s_Str(body, "src");
  const char* dst = s_Str(body, "dst");
  if (!src || !dst) return 0;
  uuid srcId, dstId;
  char head[37];
  snprintf(head, sizeof head, "%s", src);
  bool ok = uuid_tryParse(&srcId, head) == 1;
  snprintf(head, sizeof head, "%s", dst);
  ok = ok && uuid_tryParse(&dstId, head) == 1;
  if (!ok) {
    OLOG_ERR(TAG, "VirtualManager_JSON_Received: %s > uuid_tryParse failed", method);
    return 0;
  }
  VirtualDevice* device = nullptr;
  const char* dot = strchr(src, '.');
  if (VirtualManager_GetDeviceByID(srcId.text, &device) != 0 || !dot || !dot[1]) return 0;
  int rc = connect ? VirtualDevice_ConnectPoint(device, dot + 1, dst) : VirtualDevice_DisconnectPoint(device, dot + 1, dst);
  if (rc == 0) VirtualDevice_InvalidateHash(device);
  *reply = json_object();
  return rc;
}

// ---- methods on one device ----

static int s_Lookup(const char* method, json_t* body, VirtualDevice** device) {
  const char* id = s_Str(body, "id");
  if (!id) return -1;
  int rc = VirtualManager_GetDeviceByID(id, device);
  if (rc != 0) {
    OLOG_ERR(TAG, "VirtualManager_JSON_Received: %s > VirtualManager_GetDeviceByID(%s) failed: %i", method, id, rc);
    return -2;
  }
  return 0;
}

// The slot-backed methods answer -5 without a slot and -4 when it fails.
static int s_NoSlot(const char* method, const char* slot) {
  OLOG_ERR(TAG, "VirtualManager_JSON_Received: %s > model has no %s handler", method, slot);
  return -5;
}

static int s_StatusSlot(const char* method, json_t* (*slot)(void*), VirtualModel* model, json_t** reply) {
  if (!slot) return s_NoSlot(method, method);
  json_t* out = slot(model->context);
  if (!out) {
    OLOG_ERR(TAG, "VirtualManager_JSON_Received: %s > handler returned NULL", method);
    return -4;
  }
  *reply = out;
  return 0;
}

static int s_DeviceMethod(const ComMessage* message, const char* method, json_t* body, json_t** reply) {
  VirtualDevice* device = nullptr;
  int rc = s_Lookup(method, body, &device);
  if (rc != 0) return rc;
  VirtualModel* model = device->model;
  const char* id = s_Str(body, "id");
  if (strcmp(method, "get") == 0) {
    const char* type = JSON_getString(body, "type", "data", nullptr);
    if (strcmp(type, "device") == 0) {
      *reply = s_Summary(device);
      return 0;
    }
    json_t* data = VirtualDevice_GetData(device);
    if (!data) {
      OLOG_ERR(TAG, "VirtualManager_JSON_Received: VirtualDevice_GetData failed!");
      return -3;
    }
    if (model && model->secretKeys) {
      json_t* shown = Services_MaskSecrets(data, model->secretKeys, OwnerTrust_IsAdminMessage(message));
      json_decref(data);
      if (!shown) return -3;
      data = shown;
    }
    *reply = data;
    return 0;
  }
  if (strcmp(method, "set") == 0) {
    json_t* data = json_object_get(body, "data");
    json_t* restored = nullptr;
    if (json_is_object(data) && model && model->secretKeys) {
      // The mask stands for the value stored (staged, else committed).
      json_t* stored = VirtualDevice_GetData(device);
      restored = json_deep_copy(data);
      if (!restored || Services_RestoreSecrets(restored, stored, model->secretKeys) != 0) {
        json_decref(stored);
        json_decref(restored);
        return -4;
      }
      json_decref(stored);
      data = restored;
    }
    rc = json_is_object(data) ? VirtualDevice_SetData(device, data) : 0;
    json_decref(restored);
    if (rc != 0) {
      OLOG_ERR(TAG, "VirtualManager_JSON_Received: set > VirtualDevice_SetData failed: %i", rc);
      return -4;
    }
    json_t* bindings = json_object_get(body, "bindings");
    if (json_is_object(bindings) && (rc = VirtualDevice_SetBindings(device, bindings)) != 0) {
      OLOG_ERR(TAG, "VirtualManager_JSON_Received: set > VirtualDevice_SetBindings failed: %i", rc);
      return -4;
    }
    *reply = json_object();
    return 0;
  }
  if (strcmp(method, "commit") == 0) {
    rc = VirtualDevice_CommitData(device);
    if (rc != 0) {
      OLOG_ERR(TAG, "VirtualManager_JSON_Received: commit > VirtualDevice_CommitData failed: %i", rc);
      return -4;
    }
    VirtualManager_InvalidateHash();
    VirtualDevice_InvalidateHash(device);
    *reply = json_object();
    return 0;
  }
  if (strcmp(method, "reset") == 0) {
    if (!model || !model->reset) return s_NoSlot(method, "reset");
    if ((rc = model->reset(model->context, id)) != 0) {
      OLOG_ERR(TAG, "VirtualManager_JSON_Received: reset > model->reset failed: %i", rc);
      return -4;
    }
    *reply = json_object();
    return 0;
  }
  if (strcmp(method, "resetStatus") == 0) return s_StatusSlot(method, model ? model->resetStatus : nullptr, model, reply);
  if (strcmp(method, "firmwareStatus") == 0)
    return s_StatusSlot(method, model ? model->firmwareStatus : nullptr, model, reply);
  if (strcmp(method, "firmwareStart") == 0) {
    if (!model || !model->firmwareStart) return s_NoSlot(method, method);
    if ((rc = model->firmwareStart(model->context, id, body)) != 0) {
      OLOG_ERR(TAG, "VirtualManager_JSON_Received: firmwareStart > handler failed: %i", rc);
      return -4;
    }
    *reply = json_object();
    return 0;
  }
  if (strcmp(method, "installSensor") == 0) {
    if (!model || !model->sensorInstall) return s_NoSlot(method, "sensorInstall");
    const char* name = s_Str(body, "name");
    json_t* curve = json_object_get(body, "curve");
    if (!name || !json_is_object(curve)) {
      OLOG_ERR(TAG, "VirtualManager_JSON_Received: installSensor > missing name/curve");
      return -3;
    }
    if ((rc = model->sensorInstall(model->context, name, curve)) != 0) {
      OLOG_ERR(TAG, "VirtualManager_JSON_Received: installSensor > handler failed: %i", rc);
      return -4;
    }
    *reply = json_object();
    return 0;
  }
  if (strcmp(method, "deleteSensor") == 0) {
    if (!model || !model->sensorDelete) return s_NoSlot(method, "sensorDelete");
    const char* name = s_Str(body, "name");
    if (!name) {
      OLOG_ERR(TAG, "VirtualManager_JSON_Received: deleteSensor > missing name");
      return -3;
    }
    if ((rc = model->sensorDelete(model->context, name)) != 0) {
      OLOG_ERR(TAG, "VirtualManager_JSON_Received: deleteSensor > handler failed: %i", rc);
      return -4;
    }
    *reply = json_object();
    return 0;
  }
  // "delete": the model's answer does not stop the removal.
  if (model && model->destroy) model->destroy(model->context, device->id.text);
  rc = VirtualManager_DestroyDevice(&device, 1);
  if (rc != 0) {
    OLOG_ERR(TAG, "VirtualManager_JSON_Received: delete > VirtualManager_DestroyDevice failed: %i", rc);
    return -3;
  }
  *reply = json_object();
  return 0;
}

// ---- the method table ----

enum class Gate : uint8_t { Root, Group, Device, Endpoints, ByModel, ByPoint, ByModelCmd };

struct MethodRow {
  const char* name;
  Gate gate;
  int op;
  int group;  // Gate::Group
};

static constexpr MethodRow s_Methods[] = {
    {"list", Gate::Root, OP_L, 0},           {"heartbeat", Gate::Root, OP_L, 0},
    {"points", Gate::Root, OP_L, 0},         {"scan", Gate::Group, OP_L, 0},
    {"model", Gate::ByModelCmd, OP_R, 0},    {"processList", Gate::Group, OP_L, 1},
    {"processGet", Gate::Group, OP_R, 1},    {"processSave", Gate::Group, OP_C, 1},
    {"processDelete", Gate::Group, OP_D, 1}, {"create", Gate::ByModel, OP_C, 0},
    {"point", Gate::ByPoint, OP_C, 0},       {"connect", Gate::Endpoints, OP_C, 0},
    {"disconnect", Gate::Endpoints, OP_C, 0}, {"get", Gate::Device, OP_R, 0},
    {"set", Gate::Device, OP_C, 0},          {"commit", Gate::Device, OP_C, 0},
    {"reset", Gate::Device, OP_C, 0},        {"resetStatus", Gate::Device, OP_R, 0},
    {"firmwareStatus", Gate::Device, OP_R, 0}, {"firmwareStart", Gate::Device, OP_C, 0},
    {"installSensor", Gate::Device, OP_C, 0}, {"deleteSensor", Gate::Device, OP_D, 0},
    {"delete", Gate::Device, OP_D, 0},
};

static const MethodRow* s_Find(const char* method) {
  for (const MethodRow& row : s_Methods)
    if (strcmp(row.name, method) == 0) return &row;
  return nullptr;
}

static int s_Check(const ComMessage* message, const MethodRow* row, json_t* body) {
  if (!row) return VirtualManager_GateRoot(message, OP_C);
  switch (row->gate) {
    case Gate::Root:
      return VirtualManager_GateRoot(message, row->op);
    case Gate::Group:
      return VirtualManager_GateGroup(message, row->op, row->group);
    case Gate::Device:
      return VirtualManager_GateDevice(message, row->op, s_Str(body, "id"));
    case Gate::Endpoints: {
      int rc = VirtualManager_GateEndpoint(message, OP_C, s_Str(body, "src"));
      return rc != 0 ? rc : VirtualManager_GateEndpoint(message, OP_C, s_Str(body, "dst"));
    }
    case Gate::ByModel: {
      VirtualModel* model = VirtualManager_GetModel(s_Str(body, "model"));
      if (!model) return VirtualManager_GateRoot(message, OP_C);
      return VirtualManager_GateGroup(message, OP_C, VirtualManager_RightsGroupOfModel(model));
    }
    case Gate::ByPoint:
      return s_PointCheck(message, body);
    case Gate::ByModelCmd: {
      const char* cmd = s_Str(body, "cmd");
      return VirtualManager_GateRoot(message, cmd && strcmp(cmd, "list") == 0 ? OP_L : OP_R);
    }
  }
  return -403;
}

int VirtualManager_JSON_Received(void*, ComMessage* message, json_t* body, json_t** reply, uint64_t now) {
  VirtualManager* manager = g_VirtualManager;
  if (!manager || !message) return 0;
  if (message->method.type != ComValue_Type_STRING) {
    manager->lastRequestTime = now;
    return 0;
  }
  const char* method = (const char*)message->method.value;
  if (strcmp(method, "value") == 0) return 0;
  const MethodRow* row = s_Find(method);
  if (s_Check(message, row, body) != 0) return -403;
  manager->lastRequestTime = now;
  if (!row) return 0;
  if (strcmp(method, "list") == 0) return s_List(message, reply);
  if (strcmp(method, "heartbeat") == 0) return s_Heartbeat(body, reply, now);
  if (strcmp(method, "points") == 0) return s_Points(message, body, reply);
  if (strcmp(method, "scan") == 0) {
    *reply = VirtualManager_Scan(body);
    return 0;
  }
  if (strcmp(method, "model") == 0) return s_Model(body, reply);
  if (strcmp(method, "processList") == 0) return ProcessStore_List(body, reply);
  if (strcmp(method, "processGet") == 0) return ProcessStore_Get(body, reply);
  if (strcmp(method, "processSave") == 0) return ProcessStore_Save(body, reply);
  if (strcmp(method, "processDelete") == 0) return ProcessStore_Delete(body, reply);
  if (strcmp(method, "create") == 0) return s_Create(message, body, reply);
  if (strcmp(method, "point") == 0) return s_Point(message, body, reply);
  if (strcmp(method, "connect") == 0) return s_Connect(method, body, reply, true);
  if (strcmp(method, "disconnect") == 0) return s_Connect(method, body, reply, false);
  return s_DeviceMethod(message, method, body, reply);
}
