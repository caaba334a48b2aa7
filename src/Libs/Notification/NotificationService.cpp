// The service "Notification": the engine exists while the service runs.
#include "Notification/NotificationService.h"

#include "Notification/NotificationEngine.h"
#include "OLog/OLog.h"
#include "Services/Services.h"
#include "WAllocator.h"

static const char* const TAG = "NotificationService";

NotificationService* g_NotificationService = NULL;

int NotificationService_Initialize(void) {
  if (g_NotificationService) return 1;
  NotificationService* s = (NotificationService*)WAllocator_Calloc(sizeof(NotificationService));
  if (!s) return -1;
  int rc = Services_Register(NOTIFICATIONSERVICE_UUID, "Notification", "0000000", 0, &s->service);
  if (rc != 0 || !s->service) {
    OLOG_ERR(TAG, "NotificationService: Services_Register failed: %i", rc);
    WAllocator_Free(s);
    return -2;
  }
  s->service->slots.ctx = s;
  s->service->slots.start = NotificationService_Start;
  s->service->slots.stop = NotificationService_Stop;
  s->service->slots.work = NotificationService_Work;
  s->service->slots.message = NotificationService_Received;
  g_NotificationService = s;
  return 0;
}

void NotificationService_Dispose(void) {
  NotificationService* s = g_NotificationService;
  if (!s) return;
  // Stops the service and frees its record, so that no slot keeps this context;
  // while the registry disposes itself it has done so already.
  if (s->service) Services_Unregister(s->service);
  NotificationEngine_Dispose(&s->engine);
  g_NotificationService = NULL;
  WAllocator_Free(s);
}

int NotificationService_Start(void* ctx) {
  NotificationService* s = (NotificationService*)ctx;
  if (!s) return -1;
  if (s->engine) return 0;
  int rc = NotificationEngine_Initialize(&s->engine);
  if (rc != 0) {
    OLOG_ERR(TAG, "NotificationService: NotificationEngine_Initialize failed: %i", rc);
    return -2;
  }
  s->engine->service = s->service;
  return 0;
}

int NotificationService_Stop(void* ctx) {
  NotificationService* s = (NotificationService*)ctx;
  if (!s) return -1;
  NotificationEngine_Dispose(&s->engine);
  return 0;
}

int NotificationService_Work(void* ctx, uint64_t now) {
  NotificationService* s = (NotificationService*)ctx;
  if (s && s->engine) NotificationEngine_Work(s->engine, now);
  return 0;
}

int NotificationService_Received(void* ctx, ComMessage* message, json_t* body, json_t** reply, uint64_t) {
  NotificationService* s = (NotificationService*)ctx;
  if (!s || !s->engine) return -1;
  return NotificationEngine_HandleMessage(s->engine, message, body, reply);
}
