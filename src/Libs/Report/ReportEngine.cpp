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

static constexpr EngineDefsKind kKind = {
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

static EngineDefsHost s_Host(ReportEngine* e) {
  return {&kKind, e, &e->definitions, &e->model, &e->device, e->service};
}

// ---- loading ----

int ReportEngine_LoadAll(LinkedList* definitions) { return EngineDefs_LoadAll(&kKind, definitions); }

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
  if (EngineDefs_CreateFolder(TAG, kKind.folder) != 0) {
    WAllocator_Free(e);
    return -3;
  }
  EngineDefs_CreateFolder(TAG, REPORTS_OUTPUT_FOLDER);
  EngineDefsHost host = s_Host(e);
  EngineDefs_Open(&host);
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
