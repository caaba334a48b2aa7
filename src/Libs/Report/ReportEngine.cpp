// The report engine: definitions, the device and its points, the pass and the requests.
#include "Report/ReportEngine.h"

#include "EngineDefs/EngineDefs.h"
#include "VirtualDevice/VirtualManager.h"
#include "WAllocator.h"

static constexpr const char* TAG = "ReportEngine";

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
static int s_Misses(const void* definition) {
  const ReportDefinition* d = (const ReportDefinition*)definition;
  return !d->triggerPoint || !d->lastGeneratedPoint;
}
static int s_Ensure(void* e, void* d) { return ReportEngine_EnsurePoint((ReportEngine*)e, (ReportDefinition*)d); }
static void s_Work(void* d, uint64_t now, uint32_t* budget) {
  ReportDefinition_Work((ReportDefinition*)d, now, budget);
}

static constexpr VirtualOwnDevice kOwn = {REPORTENGINE_MODEL, "Reports", REPORTENGINE_DEVICE_NAME,
                                          ReportEngine_DeviceCreate, ReportEngine_DeviceGet,
                                          ReportEngine_DeviceDestroy};

static constexpr EngineDefsKind kKind = {
    .folder = REPORTS_FOLDER,
    .outputFolder = REPORTS_OUTPUT_FOLDER,
    .tag = TAG,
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

static EngineDefsHost s_Host(ReportEngine* e) {
  return {&kKind, e, &e->definitions, &e->model, &e->device, e->service};
}

// ---- loading ----

int ReportEngine_LoadAll(LinkedList* definitions) { return EngineDefs_LoadAll(&kKind, definitions); }

// ---- points ----

int ReportEngine_EnsurePoint(ReportEngine* e, ReportDefinition* d) {
  if (!e || !d) return -1;
  if (!e->device) return -2;
  char trigger[REPORTDEFINITION_POINT_NAME_MAX], last[REPORTDEFINITION_POINT_NAME_MAX];
  ReportDefinition_TriggerPointName(d, trigger, sizeof trigger);
  ReportDefinition_LastGeneratedPointName(d, last, sizeof last);
  int rc = 0;
  if (EngineDefs_EnsureTrigger(e->device, TAG, trigger, &d->triggerPoint) != 0) rc = -4;
  if (EngineDefs_EnsureOutput(e->device, TAG, last, ComValue_Type_UI64, "UI64(0)", "", &d->lastGeneratedPoint) != 0)
    rc = -5;
  if (rc != 0) return rc;
  ReportDefinition_PublishLastGenerated(d);
  return 0;
}

void ReportEngine_RemovePoint(ReportEngine* e, ReportDefinition* d) {
  if (!d) return;
  if (!e) return EngineDefs_ForgetPoints(&kKind, d);
  EngineDefsHost host = s_Host(e);
  EngineDefs_ReleasePoints(&host, d);
}

// ---- the model ----

int ReportEngine_DeviceCreate(VirtualModel*, void* context, json_t*, VirtualDevice* device) {
  ReportEngine* e = (ReportEngine*)context;
  if (!e) return -1;
  EngineDefsHost host = s_Host(e);
  return EngineDefs_DeviceCreate(&host, device);
}

json_t* ReportEngine_DeviceGet(void*) { return json_pack("{s:s}", "description", "Auto-generated Reports device"); }

int ReportEngine_DeviceDestroy(void* context, const char*) {
  ReportEngine* e = (ReportEngine*)context;
  if (!e) return 0;
  EngineDefsHost host = s_Host(e);
  return EngineDefs_DeviceDestroy(&host);
}

int ReportEngine_Initialize(ReportEngine** out) {
  if (!out) return -1;
  *out = NULL;
  ReportEngine* e = (ReportEngine*)WAllocator_Calloc(sizeof(ReportEngine));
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

void ReportEngine_Dispose(ReportEngine** engine) {
  if (!engine || !*engine) return;
  ReportEngine* e = *engine;
  EngineDefsHost host = s_Host(e);
  EngineDefs_Close(&host);
  WAllocator_Free(e);
  *engine = NULL;
}

// ---- one pass ----

void ReportEngine_Work(ReportEngine* e, uint64_t now) {
  if (!e || e->definitions.count == 0) return;
  uint32_t budget = REPORTENGINE_PASS_BUDGET;
  EngineDefsHost host = s_Host(e);
  EngineDefs_Pass(&host, &e->rotation, now, &budget);
  e->passReads = REPORTENGINE_PASS_BUDGET - budget;
}

// ---- requests ----

ReportDefinition* ReportEngine_FindByID(ReportEngine* e, const char* id) {
  if (!e) return NULL;
  EngineDefsHost host = s_Host(e);
  return (ReportDefinition*)EngineDefs_Find(&host, id);
}

json_t* ReportEngine_HandleDelete(ReportEngine* e, json_t* body) {
  EngineDefsHost host = s_Host(e);
  return EngineDefs_HandleDelete(&host, body);
}

int ReportEngine_HandleMessage(ReportEngine* e, ComMessage* message, json_t* body, json_t** reply) {
  if (!e) return -1;
  EngineDefsHost host = s_Host(e);
  return EngineDefs_HandleMessage(&host, message, body, reply);
}
