// The report engine: definitions, the device and its points, the pass and the requests.
#include "Report/ReportEngine.h"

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

static const char* const TAG = "ReportEngine";

static int s_MissesPoints(const ReportDefinition* d);

static int s_Parse(json_t* json, void** out) { return ReportDefinition_InitializePtr(json, (ReportDefinition**)out); }
static void s_Free(void** d) { ReportDefinition_DisposePtr((ReportDefinition**)d); }
static const uuid* s_Id(const void* d) { return &((const ReportDefinition*)d)->id; }
static json_t* s_Document(const void* d) { return ((const ReportDefinition*)d)->json; }
static int s_Save(const void* d) { return ReportDefinition_Save((const ReportDefinition*)d); }
static json_t* s_Summary(void* d) { return ReportDefinition_ToSummaryJSON((const ReportDefinition*)d); }
static json_t* s_Details(void* d, json_t*) { return ReportDefinition_ToDetailsJSON((const ReportDefinition*)d); }
static int s_DeleteOutput(void* d) { return ReportDefinition_DeleteOutput((const ReportDefinition*)d); }
static int s_Points(void* definition, VirtualPoint** slots[ENGINEDEFS_POINTS_MAX]) {
  ReportDefinition* d = (ReportDefinition*)definition;
  slots[0] = &d->triggerPoint;
  slots[1] = &d->lastGeneratedPoint;
  return 2;
}
static int s_Misses(const void* d) { return s_MissesPoints((const ReportDefinition*)d); }
static int s_Ensure(void* e, void* d) { return ReportEngine_EnsurePoint((ReportEngine*)e, (ReportDefinition*)d); }
static void s_Work(void* d, uint64_t now, uint32_t* budget) { ReportDefinition_Work((ReportDefinition*)d, now, budget); }

static constexpr VirtualOwnDevice kOwn = {REPORTENGINE_MODEL, "Reports", REPORTENGINE_DEVICE_NAME, ReportEngine_DeviceCreate,
                                          ReportEngine_DeviceGet, ReportEngine_DeviceDestroy};

static constexpr EngineDefsKind kReports = {
    .folder = REPORTS_FOLDER,
    .tag = "ReportEngine",
    .noun = "report",
    .title = "Report",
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
    .deleteOutput = s_DeleteOutput,
    .points = s_Points,
    .missesPoints = s_Misses,
    .ensurePoints = s_Ensure,
    .work = s_Work,
};

[[maybe_unused]] static EngineDefsHost s_Host(ReportEngine* e) {
  return {&kReports, e, &e->definitions, &e->model, &e->device, e->service};
}

// ---- loading ----

int ReportEngine_LoadAll(LinkedList* definitions) { return EngineDefs_LoadAll(&kReports, definitions); }

// ---- points ----

static int s_Point(ReportEngine* e, const char* name, json_t* description, VirtualPoint** slot) {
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

int ReportEngine_EnsurePoint(ReportEngine* e, ReportDefinition* d) {
  if (!e || !d) return -1;
  if (!e->device) return -2;
  char trigger[REPORTDEFINITION_POINT_NAME_MAX], last[REPORTDEFINITION_POINT_NAME_MAX];
  ReportDefinition_TriggerPointName(d, trigger, sizeof trigger);
  ReportDefinition_LastGeneratedPointName(d, last, sizeof last);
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
  if (!last[0] ||
      s_Point(e, last,
              d->lastGeneratedPoint ? NULL
                                    : json_pack("{s:s, s:i, s:i, s:s, s:s}", "name", last, "direction", 1, "type",
                                                ComValue_Type_UI64, "value", "UI64(0)", "unit", ""),
              &d->lastGeneratedPoint) != 0)
    rc = -5;
  if (rc != 0) return rc;
  ReportDefinition_PublishLastGenerated(d);
  return 0;
}

static void s_ForgetPoints(ReportDefinition* d) { d->triggerPoint = d->lastGeneratedPoint = NULL; }

// Definitions of one name share their points: a point goes with the last of them.
static bool s_HeldByAnother(const ReportEngine* e, const ReportDefinition* d, const VirtualPoint* point) {
  for (LinkedListNode* n = e->definitions.first; n; n = n->next) {
    const ReportDefinition* other = (const ReportDefinition*)n->item;
    if (other == d) continue;
    if (other->triggerPoint == point ||
        other->lastGeneratedPoint == point)
      return true;
  }
  return false;
}

void ReportEngine_RemovePoint(ReportEngine* e, ReportDefinition* d) {
  if (!d) return;
  if (e && e->device) {
    VirtualPoint** points[] = {&d->triggerPoint, &d->lastGeneratedPoint};
    for (VirtualPoint** p : points)
      if (*p && !s_HeldByAnother(e, d, *p)) VirtualDevice_DestroyPoint(e->device, p);
  }
  s_ForgetPoints(d);
}

static int s_MissesPoints(const ReportDefinition* d) { return !d->triggerPoint || !d->lastGeneratedPoint; }

// ---- the model ----

int ReportEngine_DeviceCreate(VirtualModel*, void* context, json_t*, VirtualDevice* device) {
  ReportEngine* e = (ReportEngine*)context;
  if (!e || !device) return -1;
  e->device = device;
  for (LinkedListNode* n = e->definitions.first; n; n = n->next) {
    ReportDefinition* d = (ReportDefinition*)n->item;
    s_ForgetPoints(d);
    ReportEngine_EnsurePoint(e, d);
  }
  return 0;
}

json_t* ReportEngine_DeviceGet(void*) { return json_pack("{s:s}", "description", "Auto-generated Reports device"); }

int ReportEngine_DeviceDestroy(void* context, const char*) {
  ReportEngine* e = (ReportEngine*)context;
  if (!e) return 0;
  for (LinkedListNode* n = e->definitions.first; n; n = n->next) s_ForgetPoints((ReportDefinition*)n->item);
  e->device = NULL;
  return 0;
}

static int s_SetUpDevice(ReportEngine* e) {
  static const VirtualOwnDevice own = {REPORTENGINE_MODEL, "Reports", REPORTENGINE_DEVICE_NAME, ReportEngine_DeviceCreate,
                                       ReportEngine_DeviceGet, ReportEngine_DeviceDestroy};
  return VirtualManager_SetUpOwnDevice(&own, e, TAG, "ReportEngine", &e->model, &e->device);
}

int ReportEngine_Initialize(ReportEngine** out) {
  if (!out) return -1;
  *out = NULL;
  ReportEngine* e = (ReportEngine*)WAllocator_Calloc(sizeof(ReportEngine));
  if (!e) return -2;
  LinkedList_Initialize(&e->definitions);
  if (Folder_Create(REPORTS_FOLDER) < 0) {
    OLOG_ERR(TAG, "ReportEngine: Failed to create folder '%s'", REPORTS_FOLDER);
    WAllocator_Free(e);
    return -3;
  }
  if (Folder_Create(REPORTS_OUTPUT_FOLDER) < 0)
    OLOG_ERR(TAG, "ReportEngine: Failed to create folder '%s'", REPORTS_OUTPUT_FOLDER);
  ReportEngine_LoadAll(&e->definitions);
  if (s_SetUpDevice(e) != 0) OLOG_ERR(TAG, "ReportEngine: Warning — failed to set up VirtualDevice");
  if (e->device)
    for (LinkedListNode* n = e->definitions.first; n; n = n->next)
      ReportEngine_EnsurePoint(e, (ReportDefinition*)n->item);
  *out = e;
  return 0;
}

void ReportEngine_Dispose(ReportEngine** engine) {
  if (!engine || !*engine) return;
  ReportEngine* e = *engine;
  while (e->definitions.count > 0) {
    ReportDefinition* d = (ReportDefinition*)LinkedList_RemoveFirst(&e->definitions);
    ReportDefinition_DisposePtr(&d);
  }
  LinkedList_Dispose(&e->definitions);
  // The model and the device stay registered with their points; the model's
  // slots must not reach the freed engine.
  if (e->model && g_VirtualManager && VirtualManager_GetModel(REPORTENGINE_MODEL) == e->model &&
      e->model->context == e)
    e->model->context = NULL;
  WAllocator_Free(e);
  *engine = NULL;
}

// ---- one pass ----

void ReportEngine_Work(ReportEngine* e, uint64_t now) {
  if (!e) return;
  int32_t n = (int32_t)e->definitions.count;
  if (n <= 0) return;
  uint32_t budget = REPORTENGINE_PASS_BUDGET;
  e->rotation = e->rotation + 1 < n ? e->rotation + 1 : 0;
  LinkedListNode* node = e->definitions.first;
  for (int32_t i = 0; i < e->rotation && node; i++) node = node->next;
  for (int32_t i = 0; i < n && node; i++) {
    ReportDefinition* d = (ReportDefinition*)node->item;
    if (e->device && s_MissesPoints(d)) ReportEngine_EnsurePoint(e, d);
    ReportDefinition_Work(d, now, &budget);
    node = node->next ? node->next : e->definitions.first;
  }
  e->passReads = REPORTENGINE_PASS_BUDGET - budget;
}

// ---- requests ----

ReportDefinition* ReportEngine_FindByID(ReportEngine* e, const char* id) {
  if (!e || !id) return NULL;
  for (LinkedListNode* n = e->definitions.first; n; n = n->next) {
    ReportDefinition* d = (ReportDefinition*)n->item;
    if (strcmp(d->id.text, id) == 0) return d;
  }
  return NULL;
}

static json_t* s_List(ReportEngine* e, json_t* body) {
  int full = json_is_true(json_object_get(body, "definitions"));
  json_t* array = json_array();
  for (LinkedListNode* n = e->definitions.first; n && array; n = n->next) {
    ReportDefinition* d = (ReportDefinition*)n->item;
    if (full)
      json_array_append(array, d->json);
    else
      json_array_append_new(array, ReportDefinition_ToSummaryJSON(d));
  }
  return array;
}

static json_t* s_Get(ReportEngine* e, json_t* body) {
  if (!json_is_object(body)) return EngineDefs_MakeError("Missing request body");
  const char* id = json_string_value(json_object_get(body, "id"));
  if (!id) return EngineDefs_MakeError("Missing 'id'");
  ReportDefinition* d = ReportEngine_FindByID(e, id);
  if (!d) return EngineDefs_MakeError("Report not found");
  return ReportDefinition_ToDetailsJSON(d);
}

static json_t* s_Create(ReportEngine* e, json_t* body) {
  if (!json_is_object(body)) return EngineDefs_MakeError("Missing request body");
  json_t* source = json_object_get(body, "definition");
  if (!json_is_object(source)) source = body;
  json_t* copy = json_deep_copy(source);
  if (!copy) return EngineDefs_MakeError("Failed to copy definition");
  uuid id;
  const char* idText = json_string_value(json_object_get(copy, "id"));
  if (idText && uuid_Validate(idText) && uuid_Parse(&id, idText) == 0) {
    if (ReportEngine_FindByID(e, id.text)) {
      json_decref(copy);
      return EngineDefs_MakeError("A report with this id already exists");
    }
  } else {
    uuid_Generate(&id);
  }
  json_object_set_new(copy, "id", json_string(id.text));
  ReportDefinition* d = NULL;
  int rc = ReportDefinition_InitializePtr(copy, &d);
  if (rc != 0) {
    OLOG_ERR(TAG, "Failed to initialize report (err=%i)", rc);
    json_decref(copy);
    return EngineDefs_MakeError("Failed to initialize report");
  }
  if (ReportDefinition_Save(d) != 0) {
    ReportDefinition_DisposePtr(&d);
    return EngineDefs_MakeError("Failed to save report file");
  }
  if (LinkedList_AddLast(&e->definitions, d) != 0) {
    ReportDefinition_DisposePtr(&d);
    return EngineDefs_MakeError("Failed to initialize report");
  }
  ReportEngine_EnsurePoint(e, d);
  return json_pack("{s:b, s:s}", "ok", 1, "id", d->id.text);
}

static int s_SameName(const char* a, const char* b) {
  if (!a || !b) return a == b;
  return strcmp(a, b) == 0;
}

static json_t* s_Update(ReportEngine* e, json_t* body) {
  if (!json_is_object(body)) return EngineDefs_MakeError("Missing request body");
  const char* id = json_string_value(json_object_get(body, "id"));
  if (!id) return EngineDefs_MakeError("Missing 'id'");
  ReportDefinition* old = ReportEngine_FindByID(e, id);
  if (!old) return EngineDefs_MakeError("Report not found");
  json_t* copy = old->json ? json_deep_copy(old->json) : NULL;
  if (!copy) return EngineDefs_MakeError("Failed to copy old definition");
  const char* key;
  json_t* value;
  json_object_foreach(body, key, value) {
    if (strcmp(key, "id") == 0 || strcmp(key, "method") == 0) continue;
    json_object_set(copy, key, value);
  }
  json_object_set_new(copy, "id", json_string(old->id.text));
  ReportDefinition* d = NULL;
  if (ReportDefinition_InitializePtr(copy, &d) != 0) {
    json_decref(copy);
    return EngineDefs_MakeError("Failed to initialize updated report");
  }
  if (ReportDefinition_Save(d) != 0) {
    ReportDefinition_DisposePtr(&d);
    return EngineDefs_MakeError("Failed to save report file");
  }
  const char* oldName = json_string_value(json_object_get(old->json, "name"));
  const char* newName = json_string_value(json_object_get(d->json, "name"));
  if (!s_SameName(oldName, newName)) ReportEngine_RemovePoint(e, old);
  LinkedList_Remove(&e->definitions, old);
  ReportDefinition_DisposePtr(&old);
  if (LinkedList_AddLast(&e->definitions, d) != 0) {
    ReportDefinition_DisposePtr(&d);
    return EngineDefs_MakeError("Failed to initialize updated report");
  }
  ReportEngine_EnsurePoint(e, d);
  return EngineDefs_MakeOK("Updated");
}

json_t* ReportEngine_HandleDelete(ReportEngine* e, json_t* body) {
  if (!json_is_object(body)) return EngineDefs_MakeError("Missing request body");
  const char* id = json_string_value(json_object_get(body, "id"));
  if (!id) return EngineDefs_MakeError("Missing 'id'");
  ReportDefinition* d = ReportEngine_FindByID(e, id);
  if (!d) return EngineDefs_MakeError("Report not found");
  char path[128];
  snprintf(path, sizeof path, "%s/%s.json", REPORTS_FOLDER, d->id.text);
  errno = 0;
  // A file that stays would bring the report back at the next start.
  if (File_Remove(path) != 0 && errno != ENOENT) {
    OLOG_ERR(TAG, "ReportEngine: Failed to remove %s (%s)", path, strerror(errno));
    return EngineDefs_MakeError("Failed to delete report file");
  }
  ReportEngine_RemovePoint(e, d);
  ReportDefinition_DeleteOutput(d);
  LinkedList_Remove(&e->definitions, d);
  ReportDefinition_DisposePtr(&d);
  return EngineDefs_MakeOK("Deleted");
}

static const char* s_MessageMethod(const ComMessage* message) {
  if (message->method.type != ComValue_Type_STRING) return NULL;
  const char* text = (const char*)message->method.value;
  return text[0] ? text : NULL;
}

int ReportEngine_HandleMessage(ReportEngine* e, ComMessage* message, json_t* body, json_t** reply) {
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
  else if (strcmp(method, "delete") == 0) *reply = ReportEngine_HandleDelete(e, body);
  else {
    *reply = EngineDefs_MakeError("Unknown method");
    return -3;
  }
  return 0;
}
