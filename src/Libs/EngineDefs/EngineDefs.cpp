// The shared code of the definition engines: files, requests, the own device and points.
#include "EngineDefs/EngineDefs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "CalendarInterval/CalendarInterval.h"
#include "File.h"
#include "Folder.h"
#include "JSON/JSON.h"
#include "OLog/OLog.h"
#include "Services/Services.h"
#include "VirtualDevice/VirtualManager.h"
#include "VirtualDevice/VirtualPoint.h"
#include "WAllocator.h"

json_t* EngineDefs_MakeOK(const char* text) { return json_pack("{s:b, s:s}", "ok", 1, "message", text); }
json_t* EngineDefs_MakeError(const char* text) { return json_pack("{s:b, s:s}", "ok", 0, "error", text); }

// The kind's text: format holds one "%s" for the noun or title.
static json_t* s_Error(const char* format, const char* noun) {
  char text[128];
  snprintf(text, sizeof text, format, noun);
  return EngineDefs_MakeError(text);
}

// ---- files ----

int EngineDefs_SaveDocument(const char* folder, const char* idText, const json_t* json, const char* tag,
                            const char* who) {
  char path[128];
  snprintf(path, sizeof path, "%s/%s.json", folder, idText);
  char* text = json ? json_dumps(json, JSON_INDENT(2)) : NULL;
  int rc = text ? File_WriteAtomic(path, text, (long)strlen(text)) : -1;
  JSON_FreeText(text);
  if (rc != 0) {
    OLOG_ERR(tag, "%s: Failed to write %s", who, path);
    return -1;
  }
  return 0;
}

json_t* EngineDefs_ReadJSON(const char* path, size_t max) {
  size_t size = 0;
  uint8_t* bytes = path ? File_ReadAllToHeap(path, max, &size) : NULL;
  if (!bytes) return NULL;
  json_t* json = json_loadb((const char*)bytes, size, 0, NULL);
  WAllocator_Free(bytes);
  return json;
}

int EngineDefs_LoadAll(const EngineDefsKind* kind, LinkedList* definitions) {
  if (!kind || !definitions) return 0;
  const char* tag = kind->tag;
  FolderIterator it;
  if (Folder_Open(&it, kind->folder) != 0) {
    OLOG_ERR(tag, "%s: Failed to open folder '%s'", tag, kind->folder);
    return 0;
  }
  int loaded = 0;
  for (; Folder_HasNext(&it); Folder_Next(&it)) {
    FolderItem item;
    if (Folder_ReadItem(&it, &item) != 0 || item.isDirectory) continue;
    const char* dot = strrchr(item.name, '.');
    if (!dot || strcmp(dot + 1, "json") != 0) continue;
    char path[512];
    if (snprintf(path, sizeof path, "%s/%s", kind->folder, item.name) >= (int)sizeof path) continue;
    size_t size = 0;
    uint8_t* bytes = File_ReadAllToHeap(path, ENGINEDEFS_FILE_MAX, &size);
    json_error_t error;
    memset(&error, 0, sizeof error);
    json_t* json = bytes ? json_loadb((const char*)bytes, size, 0, &error) : NULL;
    WAllocator_Free(bytes);
    if (!json) {
      OLOG_ERR(tag, "%s: Failed to load %s — %s", tag, path, bytes ? error.text : "not readable");
      continue;
    }
    void* d = NULL;
    int rc = kind->parse(json, &d);
    if (rc != 0) {
      OLOG_ERR(tag, "%s: Failed to parse %s (err=%i)", tag, path, rc);
      json_decref(json);
      continue;
    }
    if (LinkedList_AddLast(definitions, d) != 0) {
      kind->free(&d);
      continue;
    }
    loaded++;
  }
  Folder_Close(&it);
  return loaded;
}

int EngineDefs_CreateFolder(const char* tag, const char* folder) {
  if (Folder_Create(folder) >= 0) return 0;
  OLOG_ERR(tag, "%s: Failed to create folder '%s'", tag, folder);
  return -1;
}

// ---- the engine ----

int EngineDefs_Open(const EngineDefsHost* h) {
  const EngineDefsKind* k = h->kind;
  if (EngineDefs_CreateFolder(k->tag, k->folder) != 0) return -1;
  if (k->outputFolder) EngineDefs_CreateFolder(k->tag, k->outputFolder);
  EngineDefs_LoadAll(k, h->definitions);
  if (VirtualManager_SetUpOwnDevice(k->own, h->engine, k->tag, k->tag, h->model, h->device) != 0)
    OLOG_ERR(k->tag, "%s: Warning — failed to set up VirtualDevice", k->tag);
  if (*h->device)
    for (LinkedListNode* n = h->definitions->first; n; n = n->next) k->ensurePoints(h->engine, n->item);
  return 0;
}

void EngineDefs_Close(const EngineDefsHost* h) {
  const EngineDefsKind* k = h->kind;
  while (h->definitions->count > 0) {
    void* d = LinkedList_RemoveFirst(h->definitions);
    k->free(&d);
  }
  LinkedList_Dispose(h->definitions);
  // The model and the device stay registered with their points.
  VirtualModel* model = *h->model;
  if (model && g_VirtualManager && VirtualManager_GetModel(k->own->modelId) == model && model->context == h->engine)
    model->context = NULL;
}

void EngineDefs_Pass(const EngineDefsHost* h, int32_t* rotation, uint64_t now, uint32_t* budget) {
  const EngineDefsKind* k = h->kind;
  int32_t n = (int32_t)h->definitions->count;
  if (n <= 0) return;
  LinkedListNode* node = h->definitions->first;
  if (rotation) {
    *rotation = *rotation + 1 < n ? *rotation + 1 : 0;
    for (int32_t i = 0; i < *rotation && node; i++) node = node->next;
  }
  for (int32_t i = 0; i < n && node; i++) {
    void* d = node->item;
    if (*h->device && k->missesPoints(d)) k->ensurePoints(h->engine, d);
    k->work(d, now, budget);
    node = node->next ? node->next : rotation ? h->definitions->first : NULL;
  }
}

int EngineDefs_DeviceCreate(const EngineDefsHost* h, VirtualDevice* device) {
  if (!device) return -1;
  *h->device = device;
  for (LinkedListNode* n = h->definitions->first; n; n = n->next) {
    EngineDefs_ForgetPoints(h->kind, n->item);
    h->kind->ensurePoints(h->engine, n->item);
  }
  return 0;
}

int EngineDefs_DeviceDestroy(const EngineDefsHost* h) {
  for (LinkedListNode* n = h->definitions->first; n; n = n->next) EngineDefs_ForgetPoints(h->kind, n->item);
  *h->device = NULL;
  return 0;
}

// ---- requests ----

void* EngineDefs_Find(const EngineDefsHost* h, const char* id) {
  if (!h || !id) return NULL;
  for (LinkedListNode* n = h->definitions->first; n; n = n->next) {
    const char* text = h->kind->id(n->item)->text;
    if (h->kind->anyCase ? strcasecmp(text, id) == 0 : strcmp(text, id) == 0) return n->item;
  }
  return NULL;
}

static json_t* s_List(const EngineDefsHost* h, json_t* body) {
  int full = json_is_true(json_object_get(body, "definitions"));
  json_t* array = json_array();
  for (LinkedListNode* n = h->definitions->first; n && array; n = n->next) {
    if (full)
      json_array_append(array, h->kind->document(n->item));
    else
      json_array_append_new(array, h->kind->summary(n->item));
  }
  return array;
}

// The definition the body's "id" names, or NULL with *error the answer.
static void* s_Named(const EngineDefsHost* h, json_t* body, json_t** error) {
  if (!json_is_object(body)) {
    *error = EngineDefs_MakeError("Missing request body");
    return NULL;
  }
  const char* id = json_string_value(json_object_get(body, "id"));
  if (!id) {
    *error = EngineDefs_MakeError("Missing 'id'");
    return NULL;
  }
  void* d = EngineDefs_Find(h, id);
  if (!d) *error = s_Error("%s not found", h->kind->title);
  return d;
}

static json_t* s_Get(const EngineDefsHost* h, json_t* body) {
  json_t* error = NULL;
  void* d = s_Named(h, body, &error);
  return d ? h->kind->details(d, body) : error;
}

static json_t* s_Create(const EngineDefsHost* h, json_t* body) {
  const EngineDefsKind* k = h->kind;
  if (!json_is_object(body)) return EngineDefs_MakeError("Missing request body");
  json_t* source = json_object_get(body, "definition");
  if (!json_is_object(source)) source = body;
  json_t* copy = json_deep_copy(source);
  if (!copy) return EngineDefs_MakeError("Failed to copy definition");
  uuid id;
  const char* idText = json_string_value(json_object_get(copy, "id"));
  if (idText && uuid_Validate(idText) && uuid_Parse(&id, idText) == 0) {
    if (EngineDefs_Find(h, id.text)) {
      json_decref(copy);
      return s_Error("A %s with this id already exists", k->noun);
    }
  } else {
    uuid_Generate(&id);
  }
  json_object_set_new(copy, "id", json_string(id.text));
  void* d = NULL;
  int rc = k->parse(copy, &d);
  if (rc != 0) {
    OLOG_ERR(k->tag, "Failed to initialize %s (err=%i)", k->noun, rc);
    json_decref(copy);
    return s_Error("Failed to initialize %s", k->noun);
  }
  if (k->created) k->created(d);
  if (k->save(d) != 0) {
    k->free(&d);
    return s_Error("Failed to save %s file", k->noun);
  }
  if (LinkedList_AddLast(h->definitions, d) != 0) {
    k->free(&d);
    return s_Error("Failed to initialize %s", k->noun);
  }
  k->ensurePoints(h->engine, d);
  return json_pack("{s:b, s:s}", "ok", 1, "id", k->id(d)->text);
}

static int s_SameName(const char* a, const char* b) {
  if (!a || !b) return a == b;
  return strcmp(a, b) == 0;
}

static json_t* s_Update(const EngineDefsHost* h, json_t* body) {
  const EngineDefsKind* k = h->kind;
  json_t* error = NULL;
  void* old = s_Named(h, body, &error);
  if (!old) return error;
  json_t* oldJson = k->document(old);
  json_t* copy = oldJson ? json_deep_copy(oldJson) : NULL;
  if (!copy) return EngineDefs_MakeError("Failed to copy old definition");
  const char* key;
  json_t* value;
  json_object_foreach(body, key, value) {
    if (strcmp(key, "id") == 0 || strcmp(key, "method") == 0) continue;
    json_object_set(copy, key, value);
  }
  json_object_set_new(copy, "id", json_string(k->id(old)->text));
  void* d = NULL;
  if (k->parse(copy, &d) != 0) {
    json_decref(copy);
    return s_Error("Failed to initialize updated %s", k->noun);
  }
  if (k->save(d) != 0) {
    k->free(&d);
    return s_Error("Failed to save %s file", k->noun);
  }
  const char* oldName = json_string_value(json_object_get(k->document(old), "name"));
  const char* newName = json_string_value(json_object_get(k->document(d), "name"));
  if (!s_SameName(oldName, newName)) EngineDefs_ReleasePoints(h, old);
  LinkedList_Remove(h->definitions, old);
  k->free(&old);
  if (LinkedList_AddLast(h->definitions, d) != 0) {
    k->free(&d);
    return s_Error("Failed to initialize updated %s", k->noun);
  }
  k->ensurePoints(h->engine, d);
  return EngineDefs_MakeOK("Updated");
}

json_t* EngineDefs_HandleDelete(const EngineDefsHost* h, json_t* body) {
  const EngineDefsKind* k = h->kind;
  json_t* error = NULL;
  void* d = s_Named(h, body, &error);
  if (!d) return error;
  char path[128];
  snprintf(path, sizeof path, "%s/%s.json", k->folder, k->id(d)->text);
  errno = 0;
  // A file that stays would bring the definition back at the next start.
  if (File_Remove(path) != 0 && errno != ENOENT) {
    OLOG_ERR(k->tag, "%s: Failed to remove %s (%s)", k->tag, path, strerror(errno));
    return s_Error("Failed to delete %s file", k->noun);
  }
  EngineDefs_ReleasePoints(h, d);
  if (k->deleteOutput) k->deleteOutput(d);
  LinkedList_Remove(h->definitions, d);
  k->free(&d);
  return EngineDefs_MakeOK("Deleted");
}

static const char* s_MessageMethod(const ComMessage* message) {
  if (message->method.type != ComValue_Type_STRING) return NULL;
  const char* text = (const char*)message->method.value;
  return text[0] ? text : NULL;
}

int EngineDefs_HandleMessage(const EngineDefsHost* h, ComMessage* message, json_t* body, json_t** reply) {
  if (!h || !message || !reply) return -1;
  const char* method = s_MessageMethod(message);
  if (!method) {
    method = json_string_value(json_object_get(body, "method"));
    if (!method || !method[0]) {
      *reply = EngineDefs_MakeError("Missing 'method'");
      return -2;
    }
    if (Services_Gate(message, Service_DefaultPermission(method), h->service) != 0) return -403;
  }
  if (strcmp(method, "list") == 0) *reply = s_List(h, body);
  else if (strcmp(method, "get") == 0) *reply = s_Get(h, body);
  else if (strcmp(method, "create") == 0) *reply = s_Create(h, body);
  else if (strcmp(method, "update") == 0) *reply = s_Update(h, body);
  else if (strcmp(method, "delete") == 0) *reply = EngineDefs_HandleDelete(h, body);
  else {
    *reply = EngineDefs_MakeError("Unknown method");
    return -3;
  }
  return 0;
}

// ---- points ----

void EngineDefs_ForgetPoints(const EngineDefsKind* kind, void* d) {
  VirtualPoint** slots[ENGINEDEFS_POINTS_MAX];
  int n = kind->points(d, slots);
  for (int i = 0; i < n; i++) *slots[i] = NULL;
}

int EngineDefs_HeldByAnother(const EngineDefsHost* h, const void* d, const VirtualPoint* point) {
  for (LinkedListNode* n = h->definitions->first; n; n = n->next) {
    if (n->item == d) continue;
    VirtualPoint** slots[ENGINEDEFS_POINTS_MAX];
    int count = h->kind->points(n->item, slots);
    for (int i = 0; i < count; i++)
      if (*slots[i] == point) return 1;
  }
  return 0;
}

void EngineDefs_ReleasePoints(const EngineDefsHost* h, void* d) {
  if (!d) return;
  VirtualPoint** slots[ENGINEDEFS_POINTS_MAX];
  int n = h->kind->points(d, slots);
  if (*h->device)
    for (int i = 0; i < n; i++)
      if (*slots[i] && !EngineDefs_HeldByAnother(h, d, *slots[i])) VirtualDevice_DestroyPoint(*h->device, slots[i]);
  for (int i = 0; i < n; i++) *slots[i] = NULL;
}

int EngineDefs_Point(VirtualDevice* device, const char* tag, const char* name, json_t* description,
                     VirtualPoint** slot) {
  if (*slot) {
    json_decref(description);
    return 0;
  }
  VirtualPoint* point = NULL;
  if (VirtualDevice_GetPoint(device, name, &point) == 0 && point) {
    json_decref(description);
    *slot = point;
    return 0;
  }
  if (!description) return -1;
  int rc = VirtualDevice_CreatePoint(device, description, &point);
  if (rc != 0 || !point) {
    OLOG_ERR(tag, "Failed to create point '%s' (%i)", name, rc);
    return -1;
  }
  *slot = point;
  return 0;
}

int EngineDefs_EnsureTrigger(VirtualDevice* device, const char* tag, const char* name, VirtualPoint** slot) {
  if (!name || !name[0]) return -1;
  int created = !*slot && VirtualDevice_GetPoint(device, name, slot) != 0;
  json_t* description = *slot ? NULL
                              : json_pack("{s:s, s:i, s:i, s:s, s:s, s:s, s:s}", "name", name, "direction", 0, "type",
                                          ComValue_Type_BOOL, "value", "BOOL(False)", "unit", "", "pulse",
                                          "BOOL(True)", "default", "BOOL(False)");
  int rc = EngineDefs_Point(device, tag, name, description, slot);
  if (created && *slot) {
    (*slot)->value = (*slot)->defaultValue;
    (*slot)->requested = (*slot)->defaultValue;
  }
  return rc;
}

int EngineDefs_EnsureOutput(VirtualDevice* device, const char* tag, const char* name, int type, const char* value,
                            const char* unit, VirtualPoint** slot) {
  if (!name || !name[0]) return -1;
  json_t* description = *slot ? NULL
                              : json_pack("{s:s, s:i, s:i, s:s, s:s}", "name", name, "direction", 1, "type", type,
                                          "value", value, "unit", unit);
  return EngineDefs_Point(device, tag, name, description, slot);
}

int EngineDefs_PointName(const char* prefix, const char* name, const char* idText, const char* suffix,
                         uint8_t whole, char* buffer, int size) {
  if (!buffer || size <= 0) return -1;
  buffer[0] = 0;
  if (!idText) return -1;
  const char* shown = name && name[0] ? name : idText;
  if (snprintf(buffer, (size_t)size, "%s/%s/%s", prefix, shown, suffix) < size) return 0;
  if (whole) buffer[0] = 0;
  return -1;
}

// ---- definition documents ----

uint8_t EngineDefs_Enabled(const json_t* json) {
  const json_t* enabled = json_object_get(json, "enabled");
  if (json_is_boolean(enabled)) return json_is_true(enabled) ? 1 : 0;
  if (json_is_number(enabled)) return json_number_value(enabled) > 0 ? 1 : 0;
  return 1;
}

int EngineDefs_ParseId(const json_t* json, const char* tag, const char* who, uuid* out) {
  const char* idText = json_string_value(json_object_get(json, "id"));
  if (!idText) {
    OLOG_ERR(tag, "%s: Missing 'id' field", who);
    return -1;
  }
  if (!uuid_Validate(idText) || uuid_Parse(out, idText) != 0) {
    OLOG_ERR(tag, "%s: Invalid id '%s'", who, idText);
    return -2;
  }
  return 0;
}

int EngineDefs_ParseInterval(const json_t* json, uint32_t defaultKind, uint32_t* kind, uint64_t* ms) {
  *kind = defaultKind;
  *ms = 0;
  const json_t* interval = json_object_get(json, "interval");
  if (interval) {
    if (!(json_is_integer(interval) || json_is_string(interval)) || CalendarInterval_Parse(interval, kind, ms) != 0)
      return -1;
  }
  if (*kind == CALENDAR_INTERVAL_FIXED && *ms == 0) return -2;
  return 0;
}

json_t* EngineDefs_IntervalJSON(uint32_t kind, uint64_t ms) {
  if (kind == CALENDAR_INTERVAL_FIXED) return json_integer((json_int_t)ms);
  return json_string(CalendarInterval_TypeName(kind));
}

// ---- the trigger point ----

int EngineDefs_TriggerPressed(const VirtualPoint* point, uint8_t level, uint8_t seen, uint64_t* time, uint64_t wall,
                              uint64_t gap) {
  if (!point || !ComValue_ToBool(&point->requested) || (seen && level)) return 0;
  if (*time && wall >= *time && wall - *time < gap) return 0;
  *time = wall;
  return 1;
}

void EngineDefs_TriggerSettle(VirtualPoint* point, uint8_t* level, uint8_t* seen) {
  if (!point) return;
  bool value = ComValue_ToBool(&point->requested);
  if (value && !VirtualPoint_IsConnected(point, NULL)) {
    ComValue_SetBool(&point->requested, false);
    value = false;
  }
  *level = value ? 1 : 0;
  *seen = 1;
}
