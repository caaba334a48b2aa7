// The "Weather" service: a user of the weather store while it runs.
#include "OLog/OLog.h"
#include "Services/Services.h"
#include "WAllocator.h"
#include "Weather/Weather.h"

static const char* const TAG = "WeatherService";

WeatherService* g_WeatherService = NULL;

int WeatherService_Initialize(void) {
  if (g_WeatherService) return 1;
  WeatherService* context = (WeatherService*)WAllocator_Calloc(sizeof(WeatherService));
  if (!context) return -1;
  int result = Services_Register(WEATHERSERVICE_UUID, "Weather", "0000000", 0, &context->service);
  if (result != 0 || !context->service) {
    OLOG_ERR(TAG, "WeatherService: Services_Register failed: %i", result);
    WAllocator_Free(context);
    return -2;
  }
  context->service->slots.ctx = context;
  context->service->slots.start = WeatherService_Start;
  context->service->slots.stop = WeatherService_Stop;
  context->service->slots.work = WeatherService_Work;
  g_WeatherService = context;
  return 0;
}

int WeatherService_Start(void* ctx) {
  if (!ctx) return -1;
  int result = Weather_InitializeGlobal(ctx);
  if (result != 0) {
    OLOG_ERR(TAG, "WeatherService: Weather_InitializeGlobal failed: %i", result);
    return -2;
  }
  return 0;
}

int WeatherService_Stop(void* ctx) {
  if (!ctx) return -1;
  Weather_DisposeGlobal(ctx);
  return 0;
}

int WeatherService_Work(void* ctx, uint64_t now) {
  (void)ctx;
  (void)now;
  return 1;
}

void WeatherService_Dispose(void) {
  WeatherService* context = g_WeatherService;
  if (!context) return;
  if (context->service) Services_Unregister(context->service);
  // While the registry itself is being disposed it stops the service later:
  // the store must not keep this context as a user.
  Weather_DisposeGlobal(context);
  g_WeatherService = NULL;
  WAllocator_Free(context);
}
