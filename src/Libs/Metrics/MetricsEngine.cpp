// The metrics engine: definitions, the device and its points, the pass and the requests.
#include "Metrics/MetricsEngine.h"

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

static const char* const TAG = "MetricsEngine";

static int s_MissesPoints(const MetricsDefinition* d);

static int s_Parse(json_t* json, void** out) { return MetricsDefinition_InitializePtr(json, (MetricsDefinition**)out); }
static void s_Free(void** d) { MetricsDefinition_DisposePtr((MetricsDefinition**)d); }
static const uuid* s_Id(const void* d) { return &((const MetricsDefinition*)d)->id; }
static json_t* s_Document(const void* d) { return ((const MetricsDefinition*)d)->json; }
static int s_Save(const void* d) { return MetricsDefinition_Save((const MetricsDefinition*)d); }
static json_t* s_Summary(void* d) { return MetricsDefinition_ToSummaryJSON((MetricsDefinition*)d); }
static json_t* s_Details(void* d, json_t* body) {
  int32_t history = METRICSENGINE_HISTORY_DEFAULT;
  const json_t* h = json_object_get(body, "history");
  if (json_is_integer(h)) {
    json_int_t v = json_integer_value(h);
    history = v < 0 ? 0 : v > METRICSENGINE_HISTORY_MAX ? METRICSENGINE_HISTORY_MAX : (int32_t)v;
  }
  return MetricsDefinition_ToDetailsJSON((MetricsDefinition*)d, history);
}
static void s_Created(void* definition) {
  MetricsDefinition* d = (MetricsDefinition*)definition;
  if (!d->startTime) MetricsDefinition_StoreStartTime(d, MetricsDefinition_AlignSlotStart(d, SystemTimeMS(NULL)));
}
static int s_DeleteOutput(void* d) { return MetricsDefinition_DeleteOutput((MetricsDefinition*)d); }
static int s_Points(void* definition, VirtualPoint** slots[ENGINEDEFS_POINTS_MAX]) {
  MetricsDefinition* d = (MetricsDefinition*)definition;
  slots[0] = &d->livePoint;
  slots[1] = &d->triggerPoint;
  slots[2] = &d->deviationPoint;
  return 3;
}
static int s_Misses(const void* d) { return s_MissesPoints((const MetricsDefinition*)d); }
static int s_Ensure(void* e, void* d) { return MetricsEngine_EnsurePoint((MetricsEngine*)e, (MetricsDefinition*)d); }
static void s_Work(void* d, uint64_t now, uint32_t* budget) { MetricsDefinition_Work((MetricsDefinition*)d, now, budget); }

static constexpr VirtualOwnDevice kOwn = {METRICSENGINE_MODEL, "Metrics", METRICSENGINE_DEVICE_NAME,
                                          MetricsEngine_DeviceCreate, MetricsEngine_DeviceGet,
                                          MetricsEngine_DeviceDestroy};

static constexpr EngineDefsKind kMetrics = {
    .folder = METRICS_FOLDER,
    .tag = "MetricsEngine",
    .noun = "metric",
    .title = "Metric",
    .own = &kOwn,
    .anyCase = 1,  // the stored text is lower case; clients may send either
    .parse = s_Parse,
    .free = s_Free,
    .id = s_Id,
    .document = s_Document,
    .save = s_Save,
    .summary = s_Summary,
    .details = s_Details,
    .created = s_Created,
    .deleteOutput = s_DeleteOutput,
    .points = s_Points,
    .missesPoints = s_Misses,
    .ensurePoints = s_Ensure,
    .work = s_Work,
};

[[maybe_unused]] static EngineDefsHost s_Host(MetricsEngine* e) {
  return {&kMetrics, e, &e->definitions, &e->model, &e->device, e->service};
}

// ---- loading ----

int MetricsEngine_LoadAll(LinkedList* definitions) { return EngineDefs_LoadAll(&kMetrics, definitions); }

// ---- points ----

static int s_Point(MetricsEngine* e, const char* name, json_t* description, VirtualPoint** slot) {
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

int MetricsEngine_EnsurePoint(MetricsEngine* e, MetricsDefinition* d) {
  if (!e || !d) return -1;
  if (!e->device) return -2;
  char live[METRICSDEFINITION_POINT_NAME_MAX], trigger[METRICSDEFINITION_POINT_NAME_MAX],
      deviation[METRICSDEFINITION_POINT_NAME_MAX];
  MetricsDefinition_LivePointName(d, live, sizeof live);
  MetricsDefinition_TriggerPointName(d, trigger, sizeof trigger);
  MetricsDefinition_DeviationPointName(d, deviation, sizeof deviation);
  if (!live[0] || !trigger[0] || !deviation[0]) return -3;
  if (s_Point(e, live,
              d->livePoint ? NULL
                           : json_pack("{s:s, s:i, s:i, s:s, s:s}", "name", live, "direction", 1, "type",
                                       ComValue_Type_DOUBLE, "value", "DOUBLE(0.00)", "unit", d->unit),
              &d->livePoint) != 0)
    return -4;
  int created = !d->triggerPoint && VirtualDevice_GetPoint(e->device, trigger, &d->triggerPoint) != 0;
  if (s_Point(e, trigger,
              d->triggerPoint ? NULL
                              : json_pack("{s:s, s:i, s:i, s:s, s:s, s:s, s:s}", "name", trigger, "direction", 0,
                                          "type", ComValue_Type_BOOL, "value", "BOOL(False)", "unit", "", "pulse",
                                          "BOOL(True)", "default", "BOOL(False)"),
              &d->triggerPoint) != 0)
    return -5;
  if (created && d->triggerPoint) {
    d->triggerPoint->value = d->triggerPoint->defaultValue;
    d->triggerPoint->requested = d->triggerPoint->defaultValue;
  }
  if (MetricsDefinition_HasCheck(d) &&
      s_Point(e, deviation,
              d->deviationPoint ? NULL
                                : json_pack("{s:s, s:i, s:i, s:s, s:s}", "name", deviation, "direction", 1, "type",
                                            ComValue_Type_DOUBLE, "value", "DOUBLE(0.00)", "unit", d->unit),
              &d->deviationPoint) != 0)
    return -6;
  MetricsDefinition_PublishValue(d);
  MetricsDefinition_PublishDeviation(d);
  return 0;
}

static void s_ForgetPoints(MetricsDefinition* d) { d->livePoint = d->triggerPoint = d->deviationPoint = NULL; }

// Definitions of one name share their points: a point goes with the last of them.
static bool s_HeldByAnother(const MetricsEngine* e, const MetricsDefinition* d, const VirtualPoint* point) {
  for (LinkedListNode* n = e->definitions.first; n; n = n->next) {
    const MetricsDefinition* other = (const MetricsDefinition*)n->item;
    if (other == d) continue;
    if (other->livePoint == point ||
        other->triggerPoint == point ||
        other->deviationPoint == point)
      return true;
  }
  return false;
}

void MetricsEngine_RemovePoint(MetricsEngine* e, MetricsDefinition* d) {
  if (!d) return;
  if (e && e->device) {
    VirtualPoint** points[] = {&d->livePoint, &d->triggerPoint, &d->deviationPoint};
    for (VirtualPoint** p : points)
      if (*p && !s_HeldByAnother(e, d, *p)) VirtualDevice_DestroyPoint(e->device, p);
  }
  s_ForgetPoints(d);
}

static int s_MissesPoints(const MetricsDefinition* d) {
  return !d->livePoint || !d->triggerPoint || (MetricsDefinition_HasCheck(d) && !d->deviationPoint);
}

// ---- the model ----

int MetricsEngine_DeviceCreate(VirtualModel*, void* context, json_t*, VirtualDevice* device) {
  MetricsEngine* e = (MetricsEngine*)context;
  if (!e || !device) return -1;
  e->device = device;
  for (LinkedListNode* n = e->definitions.first; n; n = n->next) {
    MetricsDefinition* d = (MetricsDefinition*)n->item;
    s_ForgetPoints(d);
    MetricsEngine_EnsurePoint(e, d);
  }
  return 0;
}

json_t* MetricsEngine_DeviceGet(void*) { return json_pack("{s:s}", "description", "Auto-generated Metrics device"); }

int MetricsEngine_DeviceDestroy(void* context, const char*) {
  MetricsEngine* e = (MetricsEngine*)context;
  if (!e) return 0;
  for (LinkedListNode* n = e->definitions.first; n; n = n->next) s_ForgetPoints((MetricsDefinition*)n->item);
  e->device = NULL;
  return 0;
}

static int s_SetUpDevice(MetricsEngine* e) {
  static const VirtualOwnDevice own = {METRICSENGINE_MODEL, "Metrics", METRICSENGINE_DEVICE_NAME, MetricsEngine_DeviceCreate,
                                       MetricsEngine_DeviceGet, MetricsEngine_DeviceDestroy};
  return VirtualManager_SetUpOwnDevice(&own, e, TAG, "MetricsEngine", &e->model, &e->device);
}

int MetricsEngine_Initialize(MetricsEngine** out) {
  if (!out) return -1;
  *out = NULL;
  MetricsEngine* e = (MetricsEngine*)WAllocator_Calloc(sizeof(MetricsEngine));
  if (!e) return -2;
  LinkedList_Initialize(&e->definitions);
  if (Folder_Create(METRICS_FOLDER) < 0) {
    OLOG_ERR(TAG, "MetricsEngine: Failed to create folder '%s'", METRICS_FOLDER);
    WAllocator_Free(e);
    return -3;
  }
  MetricsEngine_LoadAll(&e->definitions);
  if (s_SetUpDevice(e) != 0) OLOG_ERR(TAG, "MetricsEngine: Warning — failed to set up VirtualDevice");
  if (e->device)
    for (LinkedListNode* n = e->definitions.first; n; n = n->next)
      MetricsEngine_EnsurePoint(e, (MetricsDefinition*)n->item);
  *out = e;
  return 0;
}

void MetricsEngine_SyncAll(LinkedList* definitions) {
  if (!definitions) return;
  for (LinkedListNode* n = definitions->first; n; n = n->next) MetricsDefinition_Sync((MetricsDefinition*)n->item);
}

void MetricsEngine_Dispose(MetricsEngine** engine) {
  if (!engine || !*engine) return;
  MetricsEngine* e = *engine;
  MetricsEngine_SyncAll(&e->definitions);
  while (e->definitions.count > 0) {
    MetricsDefinition* d = (MetricsDefinition*)LinkedList_RemoveFirst(&e->definitions);
    MetricsDefinition_DisposePtr(&d);
  }
  LinkedList_Dispose(&e->definitions);
  // The model and the device stay registered with their points; the model's
  // slots must not reach the freed engine.
  if (e->model && g_VirtualManager && VirtualManager_GetModel(METRICSENGINE_MODEL) == e->model &&
      e->model->context == e)
    e->model->context = NULL;
  WAllocator_Free(e);
  *engine = NULL;
}

// ---- one pass ----

void MetricsEngine_Work(MetricsEngine* e, uint64_t now) {
  if (!e) return;
  int32_t n = (int32_t)e->definitions.count;
  if (n <= 0) return;
  uint32_t budget = METRICSENGINE_PASS_BUDGET;
  e->rotation = e->rotation + 1 < n ? e->rotation + 1 : 0;
  LinkedListNode* node = e->definitions.first;
  for (int32_t i = 0; i < e->rotation && node; i++) node = node->next;
  for (int32_t i = 0; i < n && node; i++) {
    MetricsDefinition* d = (MetricsDefinition*)node->item;
    if (e->device && s_MissesPoints(d)) MetricsEngine_EnsurePoint(e, d);
    MetricsDefinition_Work(d, now, &budget);
    node = node->next ? node->next : e->definitions.first;
  }
  e->passReads = METRICSENGINE_PASS_BUDGET - budget;
}

// ---- requests ----

MetricsDefinition* MetricsEngine_FindByID(MetricsEngine* e, const char* id) {
  if (!e || !id) return NULL;
  for (LinkedListNode* n = e->definitions.first; n; n = n->next) {
    MetricsDefinition* d = (MetricsDefinition*)n->item;
    if (strcasecmp(d->id.text, id) == 0) return d;  // the stored text is lower case; clients may send either
  }
  return NULL;
}

static json_t* s_List(MetricsEngine* e, json_t* body) {
  int full = json_is_true(json_object_get(body, "definitions"));
  json_t* array = json_array();
  for (LinkedListNode* n = e->definitions.first; n && array; n = n->next) {
    MetricsDefinition* d = (MetricsDefinition*)n->item;
    if (full)
      json_array_append(array, d->json);
    else
      json_array_append_new(array, MetricsDefinition_ToSummaryJSON(d));
  }
  return array;
}

static json_t* s_Get(MetricsEngine* e, json_t* body) {
  if (!json_is_object(body)) return EngineDefs_MakeError("Missing request body");
  const char* id = json_string_value(json_object_get(body, "id"));
  if (!id) return EngineDefs_MakeError("Missing 'id'");
  MetricsDefinition* d = MetricsEngine_FindByID(e, id);
  if (!d) return EngineDefs_MakeError("Metric not found");
  int32_t history = METRICSENGINE_HISTORY_DEFAULT;
  const json_t* h = json_object_get(body, "history");
  if (json_is_integer(h)) {
    json_int_t v = json_integer_value(h);
    history = v < 0 ? 0 : v > METRICSENGINE_HISTORY_MAX ? METRICSENGINE_HISTORY_MAX : (int32_t)v;
  }
  return MetricsDefinition_ToDetailsJSON(d, history);
}

static json_t* s_Create(MetricsEngine* e, json_t* body) {
  if (!json_is_object(body)) return EngineDefs_MakeError("Missing request body");
  json_t* source = json_object_get(body, "definition");
  if (!json_is_object(source)) source = body;
  json_t* copy = json_deep_copy(source);
  if (!copy) return EngineDefs_MakeError("Failed to copy definition");
  uuid id;
  const char* idText = json_string_value(json_object_get(copy, "id"));
  if (idText && uuid_Validate(idText) && uuid_Parse(&id, idText) == 0) {
    if (MetricsEngine_FindByID(e, id.text)) {
      json_decref(copy);
      return EngineDefs_MakeError("A metric with this id already exists");
    }
  } else {
    uuid_Generate(&id);
  }
  json_object_set_new(copy, "id", json_string(id.text));
  MetricsDefinition* d = NULL;
  int rc = MetricsDefinition_InitializePtr(copy, &d);
  if (rc != 0) {
    OLOG_ERR(TAG, "Failed to initialize metric (err=%i)", rc);
    json_decref(copy);
    return EngineDefs_MakeError("Failed to initialize metric");
  }
  if (!d->startTime)
    MetricsDefinition_StoreStartTime(d, MetricsDefinition_AlignSlotStart(d, SystemTimeMS(NULL)));
  if (MetricsDefinition_Save(d) != 0) {
    MetricsDefinition_DisposePtr(&d);
    return EngineDefs_MakeError("Failed to save metric file");
  }
  if (LinkedList_AddLast(&e->definitions, d) != 0) {
    MetricsDefinition_DisposePtr(&d);
    return EngineDefs_MakeError("Failed to initialize metric");
  }
  MetricsEngine_EnsurePoint(e, d);
  return json_pack("{s:b, s:s}", "ok", 1, "id", d->id.text);
}

static int s_SameName(const char* a, const char* b) {
  if (!a || !b) return a == b;
  return strcmp(a, b) == 0;
}

static json_t* s_Update(MetricsEngine* e, json_t* body) {
  if (!json_is_object(body)) return EngineDefs_MakeError("Missing request body");
  const char* id = json_string_value(json_object_get(body, "id"));
  if (!id) return EngineDefs_MakeError("Missing 'id'");
  MetricsDefinition* old = MetricsEngine_FindByID(e, id);
  if (!old) return EngineDefs_MakeError("Metric not found");
  json_t* copy = old->json ? json_deep_copy(old->json) : NULL;
  if (!copy) return EngineDefs_MakeError("Failed to copy old definition");
  const char* key;
  json_t* value;
  json_object_foreach(body, key, value) {
    if (strcmp(key, "id") == 0 || strcmp(key, "method") == 0) continue;
    json_object_set(copy, key, value);
  }
  json_object_set_new(copy, "id", json_string(old->id.text));
  MetricsDefinition* d = NULL;
  if (MetricsDefinition_InitializePtr(copy, &d) != 0) {
    json_decref(copy);
    return EngineDefs_MakeError("Failed to initialize updated metric");
  }
  if (MetricsDefinition_Save(d) != 0) {
    MetricsDefinition_DisposePtr(&d);
    return EngineDefs_MakeError("Failed to save metric file");
  }
  const char* oldName = json_string_value(json_object_get(old->json, "name"));
  const char* newName = json_string_value(json_object_get(d->json, "name"));
  if (!s_SameName(oldName, newName)) MetricsEngine_RemovePoint(e, old);
  LinkedList_Remove(&e->definitions, old);
  MetricsDefinition_DisposePtr(&old);
  if (LinkedList_AddLast(&e->definitions, d) != 0) {
    MetricsDefinition_DisposePtr(&d);
    return EngineDefs_MakeError("Failed to initialize updated metric");
  }
  MetricsEngine_EnsurePoint(e, d);
  return EngineDefs_MakeOK("Updated");
}

json_t* MetricsEngine_HandleDelete(MetricsEngine* e, json_t* body) {
  if (!json_is_object(body)) return EngineDefs_MakeError("Missing request body");
  const char* id = json_string_value(json_object_get(body, "id"));
  if (!id) return EngineDefs_MakeError("Missing 'id'");
  MetricsDefinition* d = MetricsEngine_FindByID(e, id);
  if (!d) return EngineDefs_MakeError("Metric not found");
  char path[128];
  snprintf(path, sizeof path, "%s/%s.json", METRICS_FOLDER, d->id.text);
  errno = 0;
  // A file that stays would bring the metric back at the next start.
  if (File_Remove(path) != 0 && errno != ENOENT) {
    OLOG_ERR(TAG, "MetricsEngine: Failed to remove %s (%s)", path, strerror(errno));
    return EngineDefs_MakeError("Failed to delete metric file");
  }
  MetricsEngine_RemovePoint(e, d);
  MetricsDefinition_DeleteOutput(d);
  LinkedList_Remove(&e->definitions, d);
  MetricsDefinition_DisposePtr(&d);
  return EngineDefs_MakeOK("Deleted");
}

static const char* s_MessageMethod(const ComMessage* message) {
  if (message->method.type != ComValue_Type_STRING) return NULL;
  const char* text = (const char*)message->method.value;
  return text[0] ? text : NULL;
}

int MetricsEngine_HandleMessage(MetricsEngine* e, ComMessage* message, json_t* body, json_t** reply) {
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
  else if (strcmp(method, "delete") == 0) *reply = MetricsEngine_HandleDelete(e, body);
  else {
    *reply = EngineDefs_MakeError("Unknown method");
    return -3;
  }
  return 0;
}
