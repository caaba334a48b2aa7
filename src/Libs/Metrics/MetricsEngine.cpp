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

static constexpr EngineDefsKind kKind = {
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

static EngineDefsHost s_Host(MetricsEngine* e) {
  return {&kKind, e, &e->definitions, &e->model, &e->device, e->service};
}

// ---- loading ----

int MetricsEngine_LoadAll(LinkedList* definitions) { return EngineDefs_LoadAll(&kKind, definitions); }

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
  if (!e) return -1;
  EngineDefsHost host = s_Host(e);
  return EngineDefs_DeviceCreate(&host, device);
}

json_t* MetricsEngine_DeviceGet(void*) { return json_pack("{s:s}", "description", "Auto-generated Metrics device"); }

int MetricsEngine_DeviceDestroy(void* context, const char*) {
  MetricsEngine* e = (MetricsEngine*)context;
  if (!e) return 0;
  EngineDefsHost host = s_Host(e);
  return EngineDefs_DeviceDestroy(&host);
}

int MetricsEngine_Initialize(MetricsEngine** out) {
  if (!out) return -1;
  *out = NULL;
  MetricsEngine* e = (MetricsEngine*)WAllocator_Calloc(sizeof(MetricsEngine));
  if (!e) return -2;
  LinkedList_Initialize(&e->definitions);
  if (EngineDefs_CreateFolder(TAG, kKind.folder) != 0) {
    WAllocator_Free(e);
    return -3;
  }
  EngineDefsHost host = s_Host(e);
  EngineDefs_Open(&host);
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
  EngineDefsHost host = s_Host(e);
  EngineDefs_Close(&host);
  WAllocator_Free(e);
  *engine = NULL;
}

// ---- one pass ----

void MetricsEngine_Work(MetricsEngine* e, uint64_t now) {
  if (!e || e->definitions.count == 0) return;
  uint32_t budget = METRICSENGINE_PASS_BUDGET;
  EngineDefsHost host = s_Host(e);
  EngineDefs_Pass(&host, &e->rotation, now, &budget);
  e->passReads = METRICSENGINE_PASS_BUDGET - budget;
}

// ---- requests ----

MetricsDefinition* MetricsEngine_FindByID(MetricsEngine* e, const char* id) {
  if (!e) return NULL;
  EngineDefsHost host = s_Host(e);
  return (MetricsDefinition*)EngineDefs_Find(&host, id);
}

json_t* MetricsEngine_HandleDelete(MetricsEngine* e, json_t* body) {
  EngineDefsHost host = s_Host(e);
  return EngineDefs_HandleDelete(&host, body);
}

int MetricsEngine_HandleMessage(MetricsEngine* e, ComMessage* message, json_t* body, json_t** reply) {
  if (!e) return -1;
  EngineDefsHost host = s_Host(e);
  return EngineDefs_HandleMessage(&host, message, body, reply);
}
