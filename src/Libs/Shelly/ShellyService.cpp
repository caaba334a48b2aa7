// The service "Shelly": the catalog, the model "SHELLY", the mDNS browser, the
// scans and one step of every relay device per work step.
#include <cstring>

#include "OLog/OLog.h"
#include "Shelly/Shelly.h"
#include "WAllocator.h"

static const char* const TAG = "Shelly";

ShellyService* g_ShellyService = nullptr;

namespace {

void s_ModelScan(void* context, json_t* body, json_t* devices, uint8_t* done) {
  (void)ShellyService_ModelScan(context, body, devices, done);
}

bool s_IsShelly(const VirtualDevice* device) {
  return device && device->model && device->model->modelId && strcmp(device->model->modelId, SHELLY_MODEL_ID) == 0;
}

}  // namespace

int ShellyService_Initialize(void) {
  if (g_ShellyService) return 1;
  ShellyService* s = (ShellyService*)WAllocator_Calloc(sizeof(ShellyService));
  if (!s) return -1;
  Mdns_Browser_Init(&s->browser);
  int rc = Services_Register(SHELLY_SERVICE_UUID, "Shelly", "0000000", 1, &s->service);
  if (rc != 0 || !s->service) {
    OLOG_ERR(TAG, "Services_Register failed: %d", rc);
    WAllocator_Free(s);
    return -2;
  }
  s->service->slots.ctx = s;
  s->service->slots.start = ShellyService_Start;
  s->service->slots.stop = ShellyService_Stop;
  s->service->slots.work = ShellyService_Work;
  g_ShellyService = s;
  return 0;
}

int ShellyService_Start(void* context) {
  ShellyService* s = (ShellyService*)context;
  if (!s) return -1;
  if (ShellyDescriptor_Load() != 0) OLOG_ERR(TAG, "ShellyDescriptor_Load failed (continuing with empty catalog)");
  if (Shelly_Register() == 0) {
    s->model = Shelly_Model();
    s->model->context = s;
    s->model->scan = s_ModelScan;
  }
  Mdns_Browser_Init(&s->browser);
  const char* interfaces = ShellyService_Interfaces();
  if (interfaces && !*interfaces) {
    OLOG_INF(TAG, "No discovery interface named (shelly-interfaces): mDNS and subnet sweep stay off");
    return 0;
  }
  Mdns_Browser_SetInterfaces(&s->browser, interfaces);
  if (Mdns_Browser_OpenSocket(&s->browser) == 0) {
    s->mdnsOpen = 1;
  } else {
    OLOG_ERR(TAG, "Mdns_Browser_OpenSocket failed");
  }
  return 0;
}

int ShellyService_Stop(void* context) {
  ShellyService* s = (ShellyService*)context;
  if (!s) return -1;
  if (s->mdnsOpen) Mdns_Browser_CloseSocket(&s->browser);
  s->mdnsOpen = 0;
  // No scan while stopped: nothing would step it to its end.
  if (s->model && s->model == Shelly_Model()) s->model->scan = nullptr;
  ShellyDescriptor_Dispose();
  return 0;
}

int ShellyService_Work(void* context, uint64_t now) {
  ShellyService* s = (ShellyService*)context;
  if (!s) return 1;
  if (s->mdnsOpen) {
    Mdns_Browser_Poll(&s->browser);
    Mdns_Browser_Tick(&s->browser, (uint32_t)(now / 1000));
    if (!s->scanning && now - s->lastIdleQuery >= SHELLY_IDLE_QUERY_MS) {
      s->lastIdleQuery = now;
      ShellyService_BrowseQuery(s);
    }
  }
  bool scanned = s->scanning != 0;
  if (s->scanning) ShellyService_ScanStep(s, now);
  bool any = false, unresolved = false;
  if (g_VirtualManager) {
    for (LinkedListNode* node = g_VirtualManager->devices.first; node; node = node->next) {
      VirtualDevice* device = (VirtualDevice*)node->item;
      if (!s_IsShelly(device)) continue;
      any = true;
      ShellyDevice* record = (ShellyDevice*)device->modelHandle;
      ShellyDevice_Work(record, s->mdnsOpen ? &s->browser : nullptr, now);
      unresolved = unresolved || ShellyDevice_IsUnresolved(record);
    }
  }
  if (unresolved && !s->scanning && now >= s->nextAutoScan) {
    s->nextAutoScan = now + SHELLY_AUTOSCAN_MS;
    s->autoScan = 1;
    ShellyService_StartScan(s, now);
    return 0;
  }
  return (!scanned && !any) ? 1 : 0;
}

void ShellyService_Dispose(void) {
  ShellyService* s = g_ShellyService;
  if (!s) return;
  if (s->service) Services_Unregister(s->service);  // stops it unless the registry is gone already
  ShellyService_AbortProbes(s);
  if (s->mdnsOpen) Mdns_Browser_CloseSocket(&s->browser);
  // The device manager frees its devices without calling a model slot: the
  // records and their open requests go here.
  Shelly_FreeRecords();
  VirtualModel* model = Shelly_Model();
  if (model && model->context == s) {
    model->context = nullptr;
    model->scan = nullptr;
  }
  ShellyDescriptor_Dispose();
  g_ShellyService = nullptr;
  WAllocator_Free(s);
}
