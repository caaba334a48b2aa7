// The metrics engine: definitions, the device and its points, the pass and the requests.
#include "Metrics/MetricsEngine.h"

#include "EngineDefs/EngineDefs.h"
#include "VirtualDevice/VirtualManager.h"
#include "WAllocator.h"
#include "portability.h"

static constexpr const char* TAG = "MetricsEngine";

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
static int s_Misses(const void* definition) {
  const MetricsDefinition* d = (const MetricsDefinition*)definition;
  return !d->livePoint || !d->triggerPoint || (MetricsDefinition_HasCheck(d) && !d->deviationPoint);
}
static int s_Ensure(void* e, void* d) { return MetricsEngine_EnsurePoint((MetricsEngine*)e, (MetricsDefinition*)d); }
static void s_Work(void* d, uint64_t now, uint32_t* budget) {
  MetricsDefinition_Work((MetricsDefinition*)d, now, budget);
}

static constexpr VirtualOwnDevice kOwn = {METRICSENGINE_MODEL, "Metrics", METRICSENGINE_DEVICE_NAME,
                                          MetricsEngine_DeviceCreate, MetricsEngine_DeviceGet,
                                          MetricsEngine_DeviceDestroy};

static constexpr EngineDefsKind kKind = {
    .folder = METRICS_FOLDER,
    .outputFolder = NULL,
    .tag = TAG,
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

int MetricsEngine_EnsurePoint(MetricsEngine* e, MetricsDefinition* d) {
  if (!e || !d) return -1;
  if (!e->device) return -2;
  char live[METRICSDEFINITION_POINT_NAME_MAX], trigger[METRICSDEFINITION_POINT_NAME_MAX],
      deviation[METRICSDEFINITION_POINT_NAME_MAX];
  MetricsDefinition_LivePointName(d, live, sizeof live);
  MetricsDefinition_TriggerPointName(d, trigger, sizeof trigger);
  MetricsDefinition_DeviationPointName(d, deviation, sizeof deviation);
  if (!live[0] || !trigger[0] || !deviation[0]) return -3;
  if (EngineDefs_EnsureOutput(e->device, TAG, live, ComValue_Type_DOUBLE, "DOUBLE(0.00)", d->unit, &d->livePoint) != 0)
    return -4;
  if (EngineDefs_EnsureTrigger(e->device, TAG, trigger, &d->triggerPoint) != 0) return -5;
  if (MetricsDefinition_HasCheck(d) &&
      EngineDefs_EnsureOutput(e->device, TAG, deviation, ComValue_Type_DOUBLE, "DOUBLE(0.00)", d->unit,
                              &d->deviationPoint) != 0)
    return -6;
  MetricsDefinition_PublishValue(d);
  MetricsDefinition_PublishDeviation(d);
  return 0;
}

void MetricsEngine_RemovePoint(MetricsEngine* e, MetricsDefinition* d) {
  if (!d) return;
  if (!e) return EngineDefs_ForgetPoints(&kKind, d);
  EngineDefsHost host = s_Host(e);
  EngineDefs_ReleasePoints(&host, d);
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
  EngineDefsHost host = s_Host(e);
  if (EngineDefs_Open(&host) != 0) {
    WAllocator_Free(e);
    return -3;
  }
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
