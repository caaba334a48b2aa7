// The service "Metrics": the engine exists while the service runs.
#include "Metrics/MetricsService.h"

#include "Metrics/MetricsEngine.h"
#include "OLog/OLog.h"
#include "Services/Services.h"
#include "WAllocator.h"

static const char* const TAG = "MetricsService";

MetricsService* g_MetricsService = NULL;

int MetricsService_Initialize(void) {
  if (g_MetricsService) return 1;
  MetricsService* s = (MetricsService*)WAllocator_Calloc(sizeof(MetricsService));
  if (!s) return -1;
  int rc = Services_Register(METRICSSERVICE_UUID, "Metrics", "0000000", 0, &s->service);
  if (rc != 0 || !s->service) {
    OLOG_ERR(TAG, "MetricsService: Services_Register failed: %i", rc);
    WAllocator_Free(s);
    return -2;
  }
  s->service->slots.ctx = s;
  s->service->slots.start = MetricsService_Start;
  s->service->slots.stop = MetricsService_Stop;
  s->service->slots.work = MetricsService_Work;
  s->service->slots.message = MetricsService_Received;
  g_MetricsService = s;
  return 0;
}

void MetricsService_Dispose(void) {
  MetricsService* s = g_MetricsService;
  if (!s) return;
  // Stops the service and frees its record, so that no slot keeps this context;
  // while the registry disposes itself it has done so already.
  if (s->service) Services_Unregister(s->service);
  MetricsEngine_Dispose(&s->engine);
  g_MetricsService = NULL;
  WAllocator_Free(s);
}

int MetricsService_Start(void* ctx) {
  MetricsService* s = (MetricsService*)ctx;
  if (!s) return -1;
  if (s->engine) return 0;
  int rc = MetricsEngine_Initialize(&s->engine);
  if (rc != 0) {
    OLOG_ERR(TAG, "MetricsService: MetricsEngine_Initialize failed: %i", rc);
    return -2;
  }
  s->engine->service = s->service;
  return 0;
}

int MetricsService_Stop(void* ctx) {
  MetricsService* s = (MetricsService*)ctx;
  if (!s) return -1;
  if (s->engine) MetricsEngine_SyncAll(&s->engine->definitions);
  MetricsEngine_Dispose(&s->engine);
  return 0;
}

int MetricsService_Work(void* ctx, uint64_t now) {
  MetricsService* s = (MetricsService*)ctx;
  if (s && s->engine) MetricsEngine_Work(s->engine, now);
  return 0;
}

int MetricsService_Received(void* ctx, ComMessage* message, json_t* body, json_t** reply, uint64_t) {
  MetricsService* s = (MetricsService*)ctx;
  if (!s || !s->engine) return -1;
  return MetricsEngine_HandleMessage(s->engine, message, body, reply);
}
