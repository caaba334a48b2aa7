// The service "Report": the engine exists while the service runs.
#include "Report/ReportService.h"

#include "Report/ReportEngine.h"
#include "OLog/OLog.h"
#include "Services/Services.h"
#include "WAllocator.h"

static const char* const TAG = "ReportService";

ReportService* g_ReportService = NULL;

int ReportService_Initialize(void) {
  if (g_ReportService) return 1;
  ReportService* s = (ReportService*)WAllocator_Calloc(sizeof(ReportService));
  if (!s) return -1;
  int rc = Services_Register(REPORTSERVICE_UUID, "Report", "0000000", 0, &s->service);
  if (rc != 0 || !s->service) {
    OLOG_ERR(TAG, "ReportService: Services_Register failed: %i", rc);
    WAllocator_Free(s);
    return -2;
  }
  s->service->slots.ctx = s;
  s->service->slots.start = ReportService_Start;
  s->service->slots.stop = ReportService_Stop;
  s->service->slots.work = ReportService_Work;
  s->service->slots.message = ReportService_Received;
  g_ReportService = s;
  return 0;
}

void ReportService_Dispose(void) {
  ReportService* s = g_ReportService;
  if (!s) return;
  // Stops the service and frees its record, so that no slot keeps this context;
  // while the registry disposes itself it has done so already.
  if (s->service) Services_Unregister(s->service);
  ReportEngine_Dispose(&s->engine);
  g_ReportService = NULL;
  WAllocator_Free(s);
}

int ReportService_Start(void* ctx) {
  ReportService* s = (ReportService*)ctx;
  if (!s) return -1;
  if (s->engine) return 0;
  int rc = ReportEngine_Initialize(&s->engine);
  if (rc != 0) {
    OLOG_ERR(TAG, "ReportService: ReportEngine_Initialize failed: %i", rc);
    return -2;
  }
  s->engine->service = s->service;
  return 0;
}

int ReportService_Stop(void* ctx) {
  ReportService* s = (ReportService*)ctx;
  if (!s) return -1;
  ReportEngine_Dispose(&s->engine);
  return 0;
}

int ReportService_Work(void* ctx, uint64_t now) {
  ReportService* s = (ReportService*)ctx;
  if (s && s->engine) ReportEngine_Work(s->engine, now);
  return 0;
}

int ReportService_Received(void* ctx, ComMessage* message, json_t* body, json_t** reply, uint64_t) {
  ReportService* s = (ReportService*)ctx;
  if (!s || !s->engine) return -1;
  return ReportEngine_HandleMessage(s->engine, message, body, reply);
}
