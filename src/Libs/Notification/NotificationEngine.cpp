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

static constexpr EngineDefsKind kKind = {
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

static EngineDefsHost s_Host(NotificationEngine* e) {
  return {&kKind, e, &e->definitions, &e->model, &e->device, e->service};
}

// ---- loading ----

int NotificationEngine_LoadAll(LinkedList* definitions) { return EngineDefs_LoadAll(&kKind, definitions); }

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
  if (!e) return -1;
  EngineDefsHost host = s_Host(e);
  return EngineDefs_DeviceCreate(&host, device);
}

json_t* NotificationEngine_DeviceGet(void*) { return json_pack("{s:s}", "description", "Auto-generated Notifications device"); }

int NotificationEngine_DeviceDestroy(void* context, const char*) {
  NotificationEngine* e = (NotificationEngine*)context;
  if (!e) return 0;
  EngineDefsHost host = s_Host(e);
  return EngineDefs_DeviceDestroy(&host);
}

int NotificationEngine_Initialize(NotificationEngine** out) {
  if (!out) return -1;
  *out = NULL;
  NotificationEngine* e = (NotificationEngine*)WAllocator_Calloc(sizeof(NotificationEngine));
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

void NotificationEngine_Dispose(NotificationEngine** engine) {
  if (!engine || !*engine) return;
  NotificationEngine* e = *engine;
  EngineDefsHost host = s_Host(e);
  EngineDefs_Close(&host);
  WAllocator_Free(e);
  *engine = NULL;
}

// ---- one pass ----

void NotificationEngine_Work(NotificationEngine* e, uint64_t now) {
  if (!e) return;
  EngineDefsHost host = s_Host(e);
  EngineDefs_Pass(&host, NULL, now, NULL);
}

// ---- requests ----

NotificationDefinition* NotificationEngine_FindByID(NotificationEngine* e, const char* id) {
  if (!e) return NULL;
  EngineDefsHost host = s_Host(e);
  return (NotificationDefinition*)EngineDefs_Find(&host, id);
}

json_t* NotificationEngine_HandleDelete(NotificationEngine* e, json_t* body) {
  EngineDefsHost host = s_Host(e);
  return EngineDefs_HandleDelete(&host, body);
}

int NotificationEngine_HandleMessage(NotificationEngine* e, ComMessage* message, json_t* body, json_t** reply) {
  if (!e) return -1;
  EngineDefsHost host = s_Host(e);
  return EngineDefs_HandleMessage(&host, message, body, reply);
}
