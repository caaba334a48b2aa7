// The "Spotprice" service: a user of the spot-price engine while it runs, and
// the device "Spotprice" (model "spotprice") whose points show the current
// price, the statistics and the area.
#include <cmath>

#include "OLog/OLog.h"
#include "Services/Services.h"
#include "Spotprice/Spotprice.h"
#include "VirtualDevice/VirtualManager.h"
#include "WAllocator.h"
#include "uuid.h"

static const char* const TAG = "SpotpriceService";

SpotpriceService* g_SpotpriceService = NULL;

static const char* const s_PointNames[SPOTPRICESERVICE_POINTS] = {
    "now",         "today_min",   "today_max", "today_avg", "forward_min", "forward_max",
    "forward_avg", "month_min", "month_max", "month_avg", "area",
};
#define SPOTPRICESERVICE_AREA_POINT 10

int SpotpriceService_Initialize(void) {
  if (g_SpotpriceService) return 1;
  SpotpriceService* context = (SpotpriceService*)WAllocator_Calloc(sizeof(SpotpriceService));
  if (!context) return -1;
  int result = Services_Register(SPOTPRICESERVICE_UUID, "Spotprice", "0000000", 0, &context->service);
  if (result != 0 || !context->service) {
    OLOG_ERR(TAG, "SpotpriceService: Services_Register failed: %i", result);
    WAllocator_Free(context);
    return -2;
  }
  context->service->slots.ctx = context;
  context->service->slots.start = SpotpriceService_Start;
  context->service->slots.stop = SpotpriceService_Stop;
  context->service->slots.work = SpotpriceService_Work;
  g_SpotpriceService = context;
  return 0;
}

void SpotpriceService_Dispose(void) {
  SpotpriceService* context = g_SpotpriceService;
  if (!context) return;
  if (context->service) Services_Unregister(context->service);
  // While the registry itself is being disposed it stops the service later:
  // the engine must not keep this context as a user.
  SpotpriceService_Stop(context);
  if (context->model && g_VirtualManager && VirtualManager_GetModel(SPOTPRICESERVICE_MODEL) == context->model &&
      context->model->context == context)
    context->model->context = NULL;
  g_SpotpriceService = NULL;
  WAllocator_Free(context);
}

static void s_Forget(SpotpriceService* s) {
  s->device = NULL;
  for (VirtualPoint*& p : s->points) p = NULL;
}

void SpotpriceService_BuildPoints(SpotpriceService* s) {
  if (!s || !s->device) return;
  for (int i = 0; i < SPOTPRICESERVICE_POINTS; i++) {
    const char* name = s_PointNames[i];
    VirtualPoint* point = NULL;
    if (VirtualDevice_GetPoint(s->device, name, &point) == 0 && point) {
      s->points[i] = point;
      continue;
    }
    s->points[i] = NULL;
    int area = i == SPOTPRICESERVICE_AREA_POINT;
    json_t* description = json_pack("{s:s, s:i, s:i, s:s, s:s}", "name", name, "direction", 1, "type",
                                    area ? ComValue_Type_UI8 : ComValue_Type_FLOAT, "value",
                                    area ? "UI8(0)" : "FLOAT(0.00)", "unit", area ? "" : SPOTPRICE_UNIT);
    if (!description) {
      OLOG_ERR(TAG, "SpotpriceService: jansson_pack failed for point '%s'", name);
      continue;
    }
    int rc = VirtualDevice_CreatePoint(s->device, description, &point);  // takes the reference
    if (rc != 0 || !point) {
      OLOG_ERR(TAG, "SpotpriceService: Failed to create point '%s' (%i)", name, rc);
      continue;
    }
    s->points[i] = point;
  }
}

int SpotpriceService_DeviceCreate(VirtualModel*, void* context, json_t*, VirtualDevice* device) {
  SpotpriceService* s = (SpotpriceService*)context;
  if (!s || !device) return -1;
  s_Forget(s);
  s->device = device;
  SpotpriceService_BuildPoints(s);
  return 0;
}

json_t* SpotpriceService_DeviceGet(void*) { return json_pack("{s:s}", "description", "Spot price (öre/kWh)"); }

int SpotpriceService_DeviceDestroy(void* context, const char*) {
  SpotpriceService* s = (SpotpriceService*)context;
  if (s) s_Forget(s);
  return 0;
}

static int s_SetUpDevice(SpotpriceService* s) {
  VirtualModel* model = VirtualManager_GetModel(SPOTPRICESERVICE_MODEL);
  if (model) {
    model->context = s;
  } else {
    model = VirtualManager_RegisterModel(s, "device", SPOTPRICESERVICE_MODEL, "Spotprice");
    if (!model) {
      OLOG_ERR(TAG, "SpotpriceService: VirtualManager_RegisterModel failed");
      return -1;
    }
  }
  model->create = SpotpriceService_DeviceCreate;
  model->get = SpotpriceService_DeviceGet;
  model->destroy = SpotpriceService_DeviceDestroy;
  s->model = model;
  uuid id;
  uuid_GenerateHash(&id, SPOTPRICESERVICE_DEVICE_NAME);
  VirtualDevice* device = NULL;
  if (VirtualManager_GetDeviceByID(id.text, &device) != 0 || !device) {
    json_t* description = json_pack("{s:s, s:s, s:s, s:{}, s:{}}", "id", id.text, "name", "Spotprice", "model",
                                     SPOTPRICESERVICE_MODEL, "data", "values");
    if (!description) {
      OLOG_ERR(TAG, "SpotpriceService: Failed to build device JSON");
      return -1;
    }
    int rc = VirtualManager_CreateDevice(SPOTPRICESERVICE_MODEL, description, &device);
    json_decref(description);
    if (rc < 0 || !device) {
      OLOG_ERR(TAG, "SpotpriceService: VirtualManager_CreateDevice failed (%i)", rc);
      return -1;
    }
  }
  s->device = device;
  SpotpriceService_BuildPoints(s);
  return 0;
}

int SpotpriceService_Start(void* ctx) {
  SpotpriceService* s = (SpotpriceService*)ctx;
  if (!s) return -1;
  int result = Spotprice_InitializeGlobal(s);
  if (result != 0) {
    OLOG_ERR(TAG, "SpotpriceService: Spotprice_InitializeGlobal failed: %i", result);
    return -2;
  }
  if (g_VirtualManager && s_SetUpDevice(s) != 0) OLOG_ERR(TAG, "SpotpriceService: Failed to set up VirtualDevice");
  return 0;
}

int SpotpriceService_Stop(void* ctx) {
  SpotpriceService* s = (SpotpriceService*)ctx;
  if (!s) return -1;
  Spotprice_DisposeGlobal(s);
  s_Forget(s);
  return 0;
}

static void s_Publish(VirtualPoint* point, float value) {
  if (!point || !std::isfinite(value) || value > 9000000.0f || value < -9000000.0f) return;
  ComValue v;
  ComValue_SetFloat(&v, value, true);
  VirtualPoint_SetValue(point, &v);
}

int SpotpriceService_Work(void* ctx, uint64_t now) {
  SpotpriceService* s = (SpotpriceService*)ctx;
  Spotprice* e = g_Spotprice;
  if (!s || !e || now < s->nextPush) return 1;
  s->nextPush = now + SPOTPRICESERVICE_PUSH_MS;
  if (s->device && !s->points[0]) SpotpriceService_BuildPoints(s);
  const float values[SPOTPRICESERVICE_POINTS - 1] = {
      e->now,         e->today.min,   e->today.max, e->today.avg, e->forward.min,
      e->forward.max, e->forward.avg, e->month.min, e->month.max, e->month.avg,
  };
  for (int i = 0; i < SPOTPRICESERVICE_POINTS - 1; i++) s_Publish(s->points[i], values[i]);
  VirtualPoint* area = s->points[SPOTPRICESERVICE_AREA_POINT];
  if (area && e->area >= 0 && e->area < 256) {
    ComValue v;
    ComValue_SetUInt8(&v, (uint8_t)e->area);
    VirtualPoint_SetValue(area, &v);
  }
  return 1;
}
