// The notification engine: definitions, the device and its points, the pass and the requests.
#include "Notification/NotificationEngine.h"

#include "EngineDefs/EngineDefs.h"
#include "VirtualDevice/VirtualManager.h"
#include "WAllocator.h"

static constexpr const char* TAG = "NotificationEngine";

static int s_Parse(json_t* json, void** out) {
  return NotificationDefinition_InitializePtr(json, (NotificationDefinition**)out);
}
static void s_Free(void** d) { NotificationDefinition_DisposePtr((NotificationDefinition**)d); }
static const uuid* s_Id(const void* d) { return &((const NotificationDefinition*)d)->id; }
static json_t* s_Document(const void* d) { return ((const NotificationDefinition*)d)->json; }
static int s_Save(const void* d) { return NotificationDefinition_Save((const NotificationDefinition*)d); }
static json_t* s_Summary(void* d) { return NotificationDefinition_ToSummaryJSON((const NotificationDefinition*)d); }
static json_t* s_Details(void* d, json_t*) {
  return NotificationDefinition_ToDetailsJSON((const NotificationDefinition*)d);
}
static int s_Points(void* definition, VirtualPoint** slots[ENGINEDEFS_POINTS_MAX]) {
  NotificationDefinition* d = (NotificationDefinition*)definition;
  slots[0] = &d->triggerPoint;
  slots[1] = &d->lastSentPoint;
  slots[2] = &d->lastStatusPoint;
  return 3;
}
static int s_Misses(const void* definition) {
  const NotificationDefinition* d = (const NotificationDefinition*)definition;
  return !d->triggerPoint || !d->lastSentPoint || !d->lastStatusPoint;
}
static int s_Ensure(void* e, void* d) {
  return NotificationEngine_EnsurePoint((NotificationEngine*)e, (NotificationDefinition*)d);
}
static void s_Work(void* d, uint64_t now, uint32_t*) { NotificationDefinition_Work((NotificationDefinition*)d, now); }

static constexpr VirtualOwnDevice kOwn = {NOTIFICATIONENGINE_MODEL, "Notifications", NOTIFICATIONENGINE_DEVICE_NAME,
                                          NotificationEngine_DeviceCreate, NotificationEngine_DeviceGet,
                                          NotificationEngine_DeviceDestroy};

static constexpr EngineDefsKind kKind = {
    .folder = NOTIFICATIONS_FOLDER,
    .outputFolder = NULL,
    .tag = TAG,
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

int NotificationEngine_EnsurePoint(NotificationEngine* e, NotificationDefinition* d) {
  if (!e || !d) return -1;
  if (!e->device) return -2;
  char trigger[NOTIFICATIONDEFINITION_POINT_NAME_MAX], sent[NOTIFICATIONDEFINITION_POINT_NAME_MAX],
      status[NOTIFICATIONDEFINITION_POINT_NAME_MAX];
  NotificationDefinition_TriggerPointName(d, trigger, sizeof trigger);
  NotificationDefinition_LastSentPointName(d, sent, sizeof sent);
  NotificationDefinition_LastStatusPointName(d, status, sizeof status);
  int rc = 0;
  if (EngineDefs_EnsureTrigger(e->device, TAG, trigger, &d->triggerPoint) != 0) rc = -4;
  if (EngineDefs_EnsureOutput(e->device, TAG, sent, ComValue_Type_UI64, "UI64(0)", "", &d->lastSentPoint) != 0)
    rc = -5;
  if (EngineDefs_EnsureOutput(e->device, TAG, status, ComValue_Type_I32, "I32(0)", "", &d->lastStatusPoint) != 0)
    rc = -6;
  if (rc != 0) return rc;
  NotificationDefinition_PublishStatus(d);
  return 0;
}

void NotificationEngine_RemovePoint(NotificationEngine* e, NotificationDefinition* d) {
  if (!d) return;
  if (!e) return EngineDefs_ForgetPoints(&kKind, d);
  EngineDefsHost host = s_Host(e);
  EngineDefs_ReleasePoints(&host, d);
}

// ---- the model ----

int NotificationEngine_DeviceCreate(VirtualModel*, void* context, json_t*, VirtualDevice* device) {
  NotificationEngine* e = (NotificationEngine*)context;
  if (!e) return -1;
  EngineDefsHost host = s_Host(e);
  return EngineDefs_DeviceCreate(&host, device);
}

json_t* NotificationEngine_DeviceGet(void*) {
  return json_pack("{s:s}", "description", "Auto-generated Notifications device");
}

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
  EngineDefsHost host = s_Host(e);
  if (EngineDefs_Open(&host) != 0) {
    WAllocator_Free(e);
    return -3;
  }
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
