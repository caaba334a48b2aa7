// The notification engine: definitions, the device and its points, the pass and the requests.
#include "Notification/NotificationEngine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "EngineDefs/EngineDefs.h"
#include "File.h"
#include "Folder.h"
#include "OLog/OLog.h"
#include "Services/Services.h"
#include "VirtualDevice/VirtualManager.h"
#include "WAllocator.h"
#include "portability.h"

static const char* const TAG = "NotificationEngine";

static int s_MissesPoints(const NotificationDefinition* d);

static int s_Parse(json_t* json, void** out) { return NotificationDefinition_InitializePtr(json, (NotificationDefinition**)out); }
static void s_Free(void** d) { NotificationDefinition_DisposePtr((NotificationDefinition**)d); }
static const uuid* s_Id(const void* d) { return &((const NotificationDefinition*)d)->id; }
static json_t* s_Document(const void* d) { return ((const NotificationDefinition*)d)->json; }
static int s_Save(const void* d) { return NotificationDefinition_Save((const NotificationDefinition*)d); }
static json_t* s_Summary(void* d) { return NotificationDefinition_ToSummaryJSON((const NotificationDefinition*)d); }
static json_t* s_Details(void* d, json_t*) { return NotificationDefinition_ToDetailsJSON((const NotificationDefinition*)d); }
static int s_Points(void* definition, VirtualPoint** slots[ENGINEDEFS_POINTS_MAX]) {
  NotificationDefinition* d = (NotificationDefinition*)definition;
  slots[0] = &d->triggerPoint;
  slots[1] = &d->lastSentPoint;
  slots[2] = &d->lastStatusPoint;
  return 3;
}
static int s_Misses(const void* d) { return s_MissesPoints((const NotificationDefinition*)d); }
static int s_Ensure(void* e, void* d) { return NotificationEngine_EnsurePoint((NotificationEngine*)e, (NotificationDefinition*)d); }
static void s_Work(void* d, uint64_t now, uint32_t*) { NotificationDefinition_Work((NotificationDefinition*)d, now); }

static constexpr VirtualOwnDevice kOwn = {NOTIFICATIONENGINE_MODEL, "Notifications", NOTIFICATIONENGINE_DEVICE_NAME, NotificationEngine_DeviceCreate,
                                          NotificationEngine_DeviceGet, NotificationEngine_DeviceDestroy};

static constexpr EngineDefsKind kNotifications = {
    .folder = NOTIFICATIONS_FOLDER,
    .tag = "NotificationEngine",
    .noun = "notification",
    .title = "Notification",
    .own = &kOwn,
    .anyCase = 0,
    .parse = s_Parse,
    .free = s_Free,
    .id = s_Id,
    .document = s_Document,
    .save = s_Save,
    .summary = s_Summary,
    .details = s_Details,
    .created = NULL,
    .deleteOutput = NULL,
    .points = s_Points,
    .missesPoints = s_Misses,
    .ensurePoints = s_Ensure,
    .work = s_Work,
};

[[maybe_unused]] static EngineDefsHost s_Host(NotificationEngine* e) {
  return {&kNotifications, e, &e->definitions, &e->model, &e->device, e->service};
}

// ---- loading ----

int NotificationEngine_LoadAll(LinkedList* definitions) { return EngineDefs_LoadAll(&kNotifications, definitions); }

// ---- points ----

static int s_Point(NotificationEngine* e, const char* name, json_t* description, VirtualPoint** slot) {
  if (*slot) {
    json_decref(description);
    return 0;
  }
  VirtualPoint* point = NULL;
  if (VirtualDevice_GetPoint(e->device, name, &point) == 0 && point) {
    json_decref(description);
    *slot = point;
    return 0;
  }
  if (!description) return -1;
  int rc = VirtualDevice_CreatePoint(e->device, description, &point);
  if (rc != 0 || !point) {
    OLOG_ERR(TAG, "Failed to create point '%s' (%i)", name, rc);
    return -1;
  }
  *slot = point;
  return 0;
}

int NotificationEngine_EnsurePoint(NotificationEngine* e, NotificationDefinition* d) {
  if (!e || !d) return -1;
  if (!e->device) return -2;
  char trigger[NOTIFICATIONDEFINITION_POINT_NAME_MAX], sent[NOTIFICATIONDEFINITION_POINT_NAME_MAX],
      status[NOTIFICATIONDEFINITION_POINT_NAME_MAX];
  NotificationDefinition_TriggerPointName(d, trigger, sizeof trigger);
  NotificationDefinition_LastSentPointName(d, sent, sizeof sent);
  NotificationDefinition_LastStatusPointName(d, status, sizeof status);
  int rc = 0;
  int created = !d->triggerPoint && trigger[0] && VirtualDevice_GetPoint(e->device, trigger, &d->triggerPoint) != 0;
  if (!trigger[0] ||
      s_Point(e, trigger,
              d->triggerPoint ? NULL
                              : json_pack("{s:s, s:i, s:i, s:s, s:s, s:s, s:s}", "name", trigger, "direction", 0,
                                          "type", ComValue_Type_BOOL, "value", "BOOL(False)", "unit", "", "pulse",
                                          "BOOL(True)", "default", "BOOL(False)"),
              &d->triggerPoint) != 0)
    rc = -4;
  if (created && d->triggerPoint) {
    d->triggerPoint->value = d->triggerPoint->defaultValue;
    d->triggerPoint->requested = d->triggerPoint->defaultValue;
  }
  if (!sent[0] ||
      s_Point(e, sent,
              d->lastSentPoint ? NULL
                               : json_pack("{s:s, s:i, s:i, s:s, s:s}", "name", sent, "direction", 1, "type",
                                           ComValue_Type_UI64, "value", "UI64(0)", "unit", ""),
              &d->lastSentPoint) != 0)
    rc = -5;
  if (!status[0] ||
      s_Point(e, status,
              d->lastStatusPoint ? NULL
                                 : json_pack("{s:s, s:i, s:i, s:s, s:s}", "name", status, "direction", 1, "type",
                                             ComValue_Type_I32, "value", "I32(0)", "unit", ""),
              &d->lastStatusPoint) != 0)
    rc = -6;
  if (rc != 0) return rc;
  NotificationDefinition_PublishStatus(d);
  return 0;
}

static void s_ForgetPoints(NotificationDefinition* d) { d->triggerPoint = d->lastSentPoint = d->lastStatusPoint = NULL; }

// Definitions of one name share their points: a point goes with the last of them.
static bool s_HeldByAnother(const NotificationEngine* e, const NotificationDefinition* d, const VirtualPoint* point) {
  for (LinkedListNode* n = e->definitions.first; n; n = n->next) {
    const NotificationDefinition* other = (const NotificationDefinition*)n->item;
    if (other == d) continue;
    if (other->triggerPoint == point ||
        other->lastSentPoint == point ||
        other->lastStatusPoint == point)
      return true;
  }
  return false;
}

void NotificationEngine_RemovePoint(NotificationEngine* e, NotificationDefinition* d) {
  if (!d) return;
  if (e && e->device) {
    VirtualPoint** points[] = {&d->triggerPoint, &d->lastSentPoint, &d->lastStatusPoint};
    for (VirtualPoint** p : points)
      if (*p && !s_HeldByAnother(e, d, *p)) VirtualDevice_DestroyPoint(e->device, p);
  }
  s_ForgetPoints(d);
}

static int s_MissesPoints(const NotificationDefinition* d) {
  return !d->triggerPoint || !d->lastSentPoint || !d->lastStatusPoint;
}

// ---- the model ----

int NotificationEngine_DeviceCreate(VirtualModel*, void* context, json_t*, VirtualDevice* device) {
  NotificationEngine* e = (NotificationEngine*)context;
  if (!e || !device) return -1;
  e->device = device;
  for (LinkedListNode* n = e->definitions.first; n; n = n->next) {
    NotificationDefinition* d = (NotificationDefinition*)n->item;
    s_ForgetPoints(d);
    NotificationEngine_EnsurePoint(e, d);
  }
  return 0;
}

json_t* NotificationEngine_DeviceGet(void*) { return json_pack("{s:s}", "description", "Auto-generated Notifications device"); }

int NotificationEngine_DeviceDestroy(void* context, const char*) {
  NotificationEngine* e = (NotificationEngine*)context;
  if (!e) return 0;
  for (LinkedListNode* n = e->definitions.first; n; n = n->next) s_ForgetPoints((NotificationDefinition*)n->item);
  e->device = NULL;
  return 0;
}

static int s_SetUpDevice(NotificationEngine* e) {
  static const VirtualOwnDevice own = {NOTIFICATIONENGINE_MODEL, "Notifications", NOTIFICATIONENGINE_DEVICE_NAME, NotificationEngine_DeviceCreate,
                                       NotificationEngine_DeviceGet, NotificationEngine_DeviceDestroy};
  return VirtualManager_SetUpOwnDevice(&own, e, TAG, "NotificationEngine", &e->model, &e->device);
}

int NotificationEngine_Initialize(NotificationEngine** out) {
  if (!out) return -1;
  *out = NULL;
  NotificationEngine* e = (NotificationEngine*)WAllocator_Calloc(sizeof(NotificationEngine));
  if (!e) return -2;
  LinkedList_Initialize(&e->definitions);
  if (Folder_Create(NOTIFICATIONS_FOLDER) < 0) {
    OLOG_ERR(TAG, "NotificationEngine: Failed to create folder '%s'", NOTIFICATIONS_FOLDER);
    WAllocator_Free(e);
    return -3;
  }
  NotificationEngine_LoadAll(&e->definitions);
  if (s_SetUpDevice(e) != 0) OLOG_ERR(TAG, "NotificationEngine: Warning — failed to set up VirtualDevice");
  if (e->device)
    for (LinkedListNode* n = e->definitions.first; n; n = n->next)
      NotificationEngine_EnsurePoint(e, (NotificationDefinition*)n->item);
  *out = e;
  return 0;
}

void NotificationEngine_Dispose(NotificationEngine** engine) {
  if (!engine || !*engine) return;
  NotificationEngine* e = *engine;
  while (e->definitions.count > 0) {
    NotificationDefinition* d = (NotificationDefinition*)LinkedList_RemoveFirst(&e->definitions);
    NotificationDefinition_DisposePtr(&d);
  }
  LinkedList_Dispose(&e->definitions);
  // The model and the device stay registered with their points; the model's
  // slots must not reach the freed engine.
  if (e->model && g_VirtualManager && VirtualManager_GetModel(NOTIFICATIONENGINE_MODEL) == e->model &&
      e->model->context == e)
    e->model->context = NULL;
  WAllocator_Free(e);
  *engine = NULL;
}

// ---- one pass ----

void NotificationEngine_Work(NotificationEngine* e, uint64_t now) {
  if (!e) return;
  for (LinkedListNode* n = e->definitions.first; n; n = n->next) {
    NotificationDefinition* d = (NotificationDefinition*)n->item;
    if (e->device && s_MissesPoints(d)) NotificationEngine_EnsurePoint(e, d);
    NotificationDefinition_Work(d, now);
  }
}

// ---- requests ----

NotificationDefinition* NotificationEngine_FindByID(NotificationEngine* e, const char* id) {
  if (!e || !id) return NULL;
  for (LinkedListNode* n = e->definitions.first; n; n = n->next) {
    NotificationDefinition* d = (NotificationDefinition*)n->item;
    if (strcmp(d->id.text, id) == 0) return d;
  }
  return NULL;
}

static json_t* s_List(NotificationEngine* e, json_t* body) {
  int full = json_is_true(json_object_get(body, "definitions"));
  json_t* array = json_array();
  for (LinkedListNode* n = e->definitions.first; n && array; n = n->next) {
    NotificationDefinition* d = (NotificationDefinition*)n->item;
    if (full)
      json_array_append(array, d->json);
    else
      json_array_append_new(array, NotificationDefinition_ToSummaryJSON(d));
  }
  return array;
}

static json_t* s_Get(NotificationEngine* e, json_t* body) {
  if (!json_is_object(body)) return EngineDefs_MakeError("Missing request body");
  const char* id = json_string_value(json_object_get(body, "id"));
  if (!id) return EngineDefs_MakeError("Missing 'id'");
  NotificationDefinition* d = NotificationEngine_FindByID(e, id);
  if (!d) return EngineDefs_MakeError("Notification not found");
  return NotificationDefinition_ToDetailsJSON(d);
}

static json_t* s_Create(NotificationEngine* e, json_t* body) {
  if (!json_is_object(body)) return EngineDefs_MakeError("Missing request body");
  json_t* source = json_object_get(body, "definition");
  if (!json_is_object(source)) source = body;
  json_t* copy = json_deep_copy(source);
  if (!copy) return EngineDefs_MakeError("Failed to copy definition");
  uuid id;
  const char* idText = json_string_value(json_object_get(copy, "id"));
  if (idText && uuid_Validate(idText) && uuid_Parse(&id, idText) == 0) {
    if (NotificationEngine_FindByID(e, id.text)) {
      json_decref(copy);
      return EngineDefs_MakeError("A notification with this id already exists");
    }
  } else {
    uuid_Generate(&id);
  }
  json_object_set_new(copy, "id", json_string(id.text));
  NotificationDefinition* d = NULL;
  int rc = NotificationDefinition_InitializePtr(copy, &d);
  if (rc != 0) {
    OLOG_ERR(TAG, "Failed to initialize notification (err=%i)", rc);
    json_decref(copy);
    return EngineDefs_MakeError("Failed to initialize notification");
  }
  if (NotificationDefinition_Save(d) != 0) {
    NotificationDefinition_DisposePtr(&d);
    return EngineDefs_MakeError("Failed to save notification file");
  }
  if (LinkedList_AddLast(&e->definitions, d) != 0) {
    NotificationDefinition_DisposePtr(&d);
    return EngineDefs_MakeError("Failed to initialize notification");
  }
  NotificationEngine_EnsurePoint(e, d);
  return json_pack("{s:b, s:s}", "ok", 1, "id", d->id.text);
}

static int s_SameName(const char* a, const char* b) {
  if (!a || !b) return a == b;
  return strcmp(a, b) == 0;
}

static json_t* s_Update(NotificationEngine* e, json_t* body) {
  if (!json_is_object(body)) return EngineDefs_MakeError("Missing request body");
  const char* id = json_string_value(json_object_get(body, "id"));
  if (!id) return EngineDefs_MakeError("Missing 'id'");
  NotificationDefinition* old = NotificationEngine_FindByID(e, id);
  if (!old) return EngineDefs_MakeError("Notification not found");
  json_t* copy = old->json ? json_deep_copy(old->json) : NULL;
  if (!copy) return EngineDefs_MakeError("Failed to copy old definition");
  const char* key;
  json_t* value;
  json_object_foreach(body, key, value) {
    if (strcmp(key, "id") == 0 || strcmp(key, "method") == 0) continue;
    json_object_set(copy, key, value);
  }
  json_object_set_new(copy, "id", json_string(old->id.text));
  NotificationDefinition* d = NULL;
  if (NotificationDefinition_InitializePtr(copy, &d) != 0) {
    json_decref(copy);
    return EngineDefs_MakeError("Failed to initialize updated notification");
  }
  if (NotificationDefinition_Save(d) != 0) {
    NotificationDefinition_DisposePtr(&d);
    return EngineDefs_MakeError("Failed to save notification file");
  }
  const char* oldName = json_string_value(json_object_get(old->json, "name"));
  const char* newName = json_string_value(json_object_get(d->json, "name"));
  if (!s_SameName(oldName, newName)) NotificationEngine_RemovePoint(e, old);
  LinkedList_Remove(&e->definitions, old);
  NotificationDefinition_DisposePtr(&old);
  if (LinkedList_AddLast(&e->definitions, d) != 0) {
    NotificationDefinition_DisposePtr(&d);
    return EngineDefs_MakeError("Failed to initialize updated notification");
  }
  NotificationEngine_EnsurePoint(e, d);
  return EngineDefs_MakeOK("Updated");
}

json_t* NotificationEngine_HandleDelete(NotificationEngine* e, json_t* body) {
  if (!json_is_object(body)) return EngineDefs_MakeError("Missing request body");
  const char* id = json_string_value(json_object_get(body, "id"));
  if (!id) return EngineDefs_MakeError("Missing 'id'");
  NotificationDefinition* d = NotificationEngine_FindByID(e, id);
  if (!d) return EngineDefs_MakeError("Notification not found");
  char path[128];
  snprintf(path, sizeof path, "%s/%s.json", NOTIFICATIONS_FOLDER, d->id.text);
  errno = 0;
  // A file that stays would bring the notification back at the next start.
  if (File_Remove(path) != 0 && errno != ENOENT) {
    OLOG_ERR(TAG, "NotificationEngine: Failed to remove %s (%s)", path, strerror(errno));
    return EngineDefs_MakeError("Failed to delete notification file");
  }
  NotificationEngine_RemovePoint(e, d);
  LinkedList_Remove(&e->definitions, d);
  NotificationDefinition_DisposePtr(&d);
  return EngineDefs_MakeOK("Deleted");
}

static const char* s_MessageMethod(const ComMessage* message) {
  if (message->method.type != ComValue_Type_STRING) return NULL;
  const char* text = (const char*)message->method.value;
  return text[0] ? text : NULL;
}

int NotificationEngine_HandleMessage(NotificationEngine* e, ComMessage* message, json_t* body, json_t** reply) {
  if (!e || !message || !reply) return -1;
  const char* method = s_MessageMethod(message);
  if (!method) {
    method = json_string_value(json_object_get(body, "method"));
    if (!method || !method[0]) {
      *reply = EngineDefs_MakeError("Missing 'method'");
      return -2;
    }
    if (Services_Gate(message, Service_DefaultPermission(method), e->service) != 0) return -403;
  }
  if (strcmp(method, "list") == 0) *reply = s_List(e, body);
  else if (strcmp(method, "get") == 0) *reply = s_Get(e, body);
  else if (strcmp(method, "create") == 0) *reply = s_Create(e, body);
  else if (strcmp(method, "update") == 0) *reply = s_Update(e, body);
  else if (strcmp(method, "delete") == 0) *reply = NotificationEngine_HandleDelete(e, body);
  else {
    *reply = EngineDefs_MakeError("Unknown method");
    return -3;
  }
  return 0;
}
