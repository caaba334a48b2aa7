// The service "WasmMcu": registered MCU modules as devices of the model "WASMMCU".
#include "WasmMcu/WasmMcuService.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "OLog/OLog.h"
#include "Services/Services.h"
#include "VirtualDevice/VirtualDevice.h"
#include "VirtualDevice/VirtualManager.h"
#include "VirtualDevice/VirtualPoint.h"
#include "WAllocator.h"
#include "WasmCode.h"
#include "WasmMcu/McuDef.h"
#include "WasmMcu/WasmMcu.h"
#include "WasmMcu/WasmMcuBlob.h"
#include "WasmMcu/WasmMcuScheduler.h"
#include "strlib.h"

static const char* const TAG = "WasmMcuService";

WasmMcuService* g_WasmMcuService = nullptr;

namespace {

// Log lines carry bundle paths and definition texts: control characters become '?'.
__attribute__((format(printf, 3, 4))) void s_Log(int level, uint16_t line, const char* format, ...) {
  if (!OLog_ShouldLog(level, TAG)) return;
  char text[OLOG_MESSAGE_SIZE], printable[OLOG_MESSAGE_SIZE];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  OLog_Write(level, TAG, __FILE__, line, "%s", strPrintable(text, printable, sizeof(printable)));
}
#define SVC_WRN(...) s_Log(OLOG_LEVEL_WRN, (uint16_t)__LINE__, __VA_ARGS__)
#define SVC_ERR(...) s_Log(OLOG_LEVEL_ERR, (uint16_t)__LINE__, __VA_ARGS__)

void s_Copy(char* out, size_t size, const char* text) {  // cut to size - 1 characters
  if (!size) return;
  size_t n = text ? strnlen(text, size - 1) : 0;
  if (n) memcpy(out, text, n);
  out[n] = 0;
}

uint32_t s_PointCount(const WasmMcuEntry* e) {
  return (uint32_t)e->inputCount + e->outputCount + e->inputRegisterCount + e->outputRegisterCount +
         WASMMCUSERVICE_STATUS_POINTS;
}
uint32_t s_StatusBase(const WasmMcuEntry* e) {
  return (uint32_t)e->inputCount + e->outputCount + e->inputRegisterCount + e->outputRegisterCount;
}

void s_Refuse(WasmMcuService* s, const char* bundle, const char* path, const char* reason) {
  SVC_WRN("bundle %s: MCU \"%s\" refused: %s", bundle, path, reason);
  WasmMcuRefusal* r = &s->refused[s->refusedNext];
  s_Copy(r->bundle, sizeof(r->bundle), bundle);
  s_Copy(r->path, sizeof(r->path), path);
  s_Copy(r->reason, sizeof(r->reason), reason);
  s->refusedNext = (s->refusedNext + 1) % WASMMCUSERVICE_REFUSALS;
  if (s->refusedCount < WASMMCUSERVICE_REFUSALS) s->refusedCount++;
}

// Index into the ring of the i-th refusal, oldest first.
uint32_t s_RefusalIndex(const WasmMcuService* s, uint32_t i) {
  return (s->refusedNext + WASMMCUSERVICE_REFUSALS - s->refusedCount + i) % WASMMCUSERVICE_REFUSALS;
}

void s_ForgetRefused(WasmMcuService* s, const char* bundle) {
  WasmMcuRefusal kept[WASMMCUSERVICE_REFUSALS];
  uint32_t n = 0;
  for (uint32_t i = 0; i < s->refusedCount; i++) {
    const WasmMcuRefusal* r = &s->refused[s_RefusalIndex(s, i)];
    if (strcmp(r->bundle, bundle) != 0) kept[n++] = *r;
  }
  memset(s->refused, 0, sizeof(s->refused));
  memcpy(s->refused, kept, n * sizeof(WasmMcuRefusal));
  s->refusedCount = n;
  s->refusedNext = n % WASMMCUSERVICE_REFUSALS;
}

void s_PublishStatus(WasmMcuEntry* e) {
  if (!e->device || !e->points || !e->mcu) return;
  WasmMcuStatus status;
  WasmMcu_GetStatus(e->mcu, &status);
  VirtualPoint** p = e->points + s_StatusBase(e);
  ComValue v;
  ComValue_SetUInt8(&v, (uint8_t)status.state);
  if (p[0]) VirtualPoint_SetValue(p[0], &v);
  ComValue_SetUInt32(&v, status.totalFaults);
  if (p[1]) VirtualPoint_SetValue(p[1], &v);
  ComValue_SetUInt32(&v, status.resets);
  if (p[2]) VirtualPoint_SetValue(p[2], &v);
  ComValue_SetFloat(&v, (float)status.load, true);
  if (p[3]) VirtualPoint_SetValue(p[3], &v);
}

// Stores an output value; during a detach it also goes at once to every connection.
void s_Output(WasmMcuEntry* e, VirtualPoint* point, const ComValue* value) {
  VirtualPoint_SetValue(point, value);
  if (!e->transmitting || !e->device) return;
  for (uint32_t i = 0; i < VIRTUALPOINT_CONNECTIONS; i++)
    if (point->connections[i]) VirtualDevice_TransmitPoint(e->device, point, point->connections[i], value);
}

void s_DestroyPoints(WasmMcuEntry* e, VirtualDevice* device) {
  if (!e->points) return;
  for (uint32_t i = 0; i < s_PointCount(e); i++)
    if (e->points[i]) VirtualDevice_DestroyPoint(device, &e->points[i]);
}

void s_DetachDevice(WasmMcuEntry* e) {
  if (!e->device) return;
  e->transmitting = 1;
  if (e->mcu && e->mcu->state != WASM_MCU_STOPPED) WasmMcu_Stop(e->mcu);
  s_PublishStatus(e);
  e->transmitting = 0;
  e->device->modelHandle = nullptr;
  e->device = nullptr;
  if (e->points) memset(e->points, 0, s_PointCount(e) * sizeof(VirtualPoint*));
}

void s_EntryFree(WasmMcuEntry* e) {
  if (e->mcu) WasmMcu_Dispose(e->mcu);
  WAllocator_Free(e->points);
  WAllocator_Free(e->outputTypes);
  WAllocator_Free(e->path);
  WAllocator_Free(e);
}

void s_EntryRemove(WasmMcuService* s, WasmMcuEntry* e, int deleteFiles) {
  VirtualDevice* device = e->device;
  s_DetachDevice(e);
  if (device && VirtualManager_DestroyDevice(&device, deleteFiles) != 0)
    SVC_ERR("VirtualManager_DestroyDevice(%s) failed", e->id.text);
  LinkedList_Remove(&s->entries, e);
  s->memory -= e->memory;
  s_EntryFree(e);
}

WasmMcuEntry* s_FindById(WasmMcuService* s, const uint8_t id[16]) {
  for (LinkedListNode* n = s->entries.first; n; n = n->next) {
    WasmMcuEntry* e = (WasmMcuEntry*)n->item;
    if (memcmp(e->id.bytes, id, 16) == 0) return e;
  }
  return nullptr;
}

uint32_t s_Estimate(const WasmMcu* mcu) {
  const McuDef* d = mcu->definition;
  uint64_t sum = d->ram;
  WasmCodeStats stats;
  if (WasmCode_GetStats(WasmMcuModule_Code(mcu->module), &stats) == 0)
    sum += (uint64_t)stats.codeBytes + stats.sideTableBytes;
  sum += 4ull * (((uint64_t)d->inputCount + d->outputCount) * 2 + d->inputRegisterCount + d->outputRegisterCount);
  sum += 8ull * mcu->executor.slotCount;
  sum += 12ull * ((uint64_t)mcu->executor.frameCapacity + 1);
  sum += 1240;
  return sum > UINT32_MAX ? UINT32_MAX : (uint32_t)sum;
}


// One point for the device; its JSON passes to the device.
int s_CreatePoint(VirtualDevice* device, const char* name, int direction, const ComValue* initial, const char* unit,
                  VirtualPoint** out) {
  json_t* description = json_object();
  if (!description) return -1;
  json_object_set_new(description, "name", json_string(name));
  json_object_set_new(description, "direction", json_integer(direction));
  json_object_set_new(description, "type", json_integer(initial->type));
  json_object_set_new(description, "value", json_string(ComValue_ToString(initial)));
  if (unit && *unit) json_object_set_new(description, "unit", json_string(unit));
  return VirtualDevice_CreatePoint(device, description, out) == 0 && *out ? 0 : -1;
}

int s_CreatePoints(WasmMcuEntry* e, VirtualDevice* device) {
  const McuDef* d = e->mcu->definition;
  ComValue v;
  for (uint16_t i = 0; i < d->ioCount; i++) {
    const McuDefIo* io = &d->io[i];
    int in = io->direction == MCU_DIR_IN;
    uint32_t at = in ? io->slot : (uint32_t)e->inputCount + io->slot;
    if (io->type == MCU_IO_BOOL) ComValue_SetBool(&v, io->defaultValue != 0.0);
    else ComValue_SetDouble(&v, io->defaultValue, true);
    if (s_CreatePoint(device, io->name, in ? 0 : 1, &v, in ? nullptr : io->unit, &e->points[at]) != 0) return -1;
  }
  uint32_t registers = (uint32_t)e->inputCount + e->outputCount;
  for (uint16_t i = 0; i < d->registerCount; i++) {
    const McuDefRegister* r = &d->registers[i];
    int in = r->direction == MCU_DIR_IN;
    uint32_t at = registers + (in ? r->slot : (uint32_t)e->inputRegisterCount + r->slot);
    ComValue_SetDouble(&v, (double)r->defaultValue, true);
    if (s_CreatePoint(device, r->name, in ? 0 : 1, &v, nullptr, &e->points[at]) != 0) return -1;
  }
  static const char* const names[WASMMCUSERVICE_STATUS_POINTS] = {"MCU_State", "MCU_Faults", "MCU_Restarts",
                                                                  "MCU_Load"};
  VirtualPoint** status = e->points + s_StatusBase(e);
  ComValue_SetUInt8(&v, 0);
  if (s_CreatePoint(device, names[0], 1, &v, nullptr, &status[0]) != 0) return -1;
  ComValue_SetUInt32(&v, 0);
  if (s_CreatePoint(device, names[1], 1, &v, nullptr, &status[1]) != 0) return -1;
  if (s_CreatePoint(device, names[2], 1, &v, nullptr, &status[2]) != 0) return -1;
  ComValue_SetFloat(&v, 0.0f, true);
  if (s_CreatePoint(device, names[3], 1, &v, "%", &status[3]) != 0) return -1;
  return 0;
}

void s_Free(WasmMcuService* s) {
  WAllocator_Free(s);
}

}  // namespace

// ---- Life cycle ----

int WasmMcuService_Initialize(void) {
  if (g_WasmMcuService) return 1;
  if (!WasmMcuScheduler_IsInitialized()) {
    OLOG_ERR(TAG, "WasmMcuScheduler_Initialize must run first");
    return -1;
  }
  WasmMcuService* s = (WasmMcuService*)WAllocator_Calloc(sizeof(WasmMcuService));
  if (!s) return -2;
  LinkedList_Initialize(&s->entries);
  int rc = Services_Register(WASMMCUSERVICE_UUID, "WasmMcu", "3132438", 1, &s->service);
  if (rc != 0 || !s->service) {
    OLOG_ERR(TAG, "Services_Register: %i", rc);
    s_Free(s);
    return -3;
  }
  s->service->slots.ctx = s;
  s->service->slots.start = McuService_Start;
  s->service->slots.stop = McuService_Stop;
  s->model = VirtualManager_RegisterModel(s, "device", WASMMCUSERVICE_MODEL_ID, "WebAssembly MCU");
  if (!s->model) {
    OLOG_ERR(TAG, "VirtualManager_RegisterModel failed");
    Services_Unregister(s->service);
    s_Free(s);
    return -4;
  }
  s->model->keepsData = 1;
  s->model->create = Model_Create;
  s->model->get = Model_Get;
  s->model->destroy = Model_Destroy;
  s->task = StateMachineWorker_CreateTask(s, McuService_Work, "WasmMcu", "status");
  if (!s->task) {
    OLOG_ERR(TAG, "StateMachineWorker_CreateTask failed");
    VirtualManager_UnregisterModel(s->model);
    Services_Unregister(s->service);
    s_Free(s);
    return -5;
  }
  g_WasmMcuService = s;
  return 0;
}

void WasmMcuService_Dispose(void) {
  WasmMcuService* s = g_WasmMcuService;
  if (!s) return;
  // With the device manager gone its devices are freed already: the entries only drop them.
  while (WasmMcuEntry* e = (WasmMcuEntry*)LinkedList_GetFirst(&s->entries)) {
    if (!g_VirtualManager) e->device = nullptr;
    s_EntryRemove(s, e, 0);
  }
  if (s->task) StateMachineWorker_DeleteTask(s->task);
  if (s->model && g_VirtualManager) VirtualManager_UnregisterModel(s->model);
  // Stops the service and frees its record; while the registry disposes itself it has done so already.
  if (s->service) Services_Unregister(s->service);
  g_WasmMcuService = nullptr;
  s_Free(s);
}

uint32_t WasmMcuService_Count(void) {
  return g_WasmMcuService ? (uint32_t)g_WasmMcuService->entries.count : 0;
}

// ---- Registration ----

int WasmMcuService_RegisterModule(const char* bundleId, const char* path, const uint8_t* bytes, uint32_t length) {
  if (!bundleId || !*bundleId || !path || !*path || !bytes || !length) return -1;
  WasmMcuService* s = g_WasmMcuService;
  if (!s) return -2;
  WasmMcuEntry* e = (WasmMcuEntry*)WAllocator_Calloc(sizeof(WasmMcuEntry));
  if (!e) return -7;
  s_Copy(e->bundle, sizeof(e->bundle), bundleId);
  char reason[256];
  auto refuse = [&](int result) {
    s_Refuse(s, bundleId, path, reason);
    s_EntryFree(e);
    return result;
  };

  WasmMcuHost host = {e, Binding_ReadInputs, Binding_WriteOutputs, Binding_StateChanged};
  WasmError error;
  int rc = WasmMcu_Create(bytes, length, nullptr, &host, &e->mcu, &error);
  if (rc == -1) {
    s_EntryFree(e);
    return 1;
  }
  if (rc != 0) {
    if (error.text[0]) snprintf(reason, sizeof(reason), "%s: %s", WasmMcu_CodeText(rc), error.text);
    else snprintf(reason, sizeof(reason), "%s", WasmMcu_CodeText(rc));
    return refuse(rc == -5 ? -4 : -3);
  }
  const McuDef* d = e->mcu->definition;
  uuid_Set(&e->id, d->id);

  if (const WasmMcuEntry* other = s_FindById(s, e->id.bytes)) {
    snprintf(reason, sizeof(reason), "MCU id %s is registered already by bundle %s (\"%s\")", e->id.text,
             other->bundle, other->path ? other->path : "");
    return refuse(-5);
  }

  uint32_t estimate = s_Estimate(e->mcu);
  if (estimate > WASMMCUSERVICE_MEMORY_MAX || s->memory > WASMMCUSERVICE_MEMORY_MAX - estimate) {
    snprintf(reason, sizeof(reason), "memory %u bytes would exceed this controller's MCU budget (%u of %u used)",
             estimate, s->memory, WASMMCUSERVICE_MEMORY_MAX);
    return refuse(-4);
  }
  e->memory = estimate;

  e->path = strdup_(path);
  WasmMcuBlob_Sha256Hex(bytes, length, e->sha256);
  e->inputCount = d->inputCount;
  e->outputCount = d->outputCount;
  e->inputRegisterCount = d->inputRegisterCount;
  e->outputRegisterCount = d->outputRegisterCount;
  e->points = (VirtualPoint**)WAllocator_Calloc(s_PointCount(e) * sizeof(VirtualPoint*));
  e->outputTypes = (uint8_t*)WAllocator_Calloc(e->outputCount ? e->outputCount : 1);
  if (!e->path || !e->points || !e->outputTypes) {
    s_EntryFree(e);
    return -7;
  }
  for (uint16_t i = 0; i < d->ioCount; i++)
    if (d->io[i].direction == MCU_DIR_OUT && d->io[i].slot < e->outputCount) e->outputTypes[d->io[i].slot] = d->io[i].type;

  if (LinkedList_AddLast(&s->entries, e) != 0) {
    s_EntryFree(e);
    return -7;
  }
  s->memory += e->memory;

  json_t* description = json_pack("{s:{s:s, s:s, s:s}, s:s, s:s}", "data", "bundle", e->bundle, "path", e->path,
                                  "sha256", e->sha256, "id", e->id.text, "name", d->name);
  if (!description) {
    s_EntryRemove(s, e, 0);
    return -7;
  }
  VirtualDevice* device = nullptr;
  rc = VirtualManager_CreateDevice(WASMMCUSERVICE_MODEL_ID, description, &device);
  json_decref(description);
  if (rc != 0 || !e->device) {
    snprintf(reason, sizeof(reason), "the device %s could not be created (%d)", e->id.text, rc);
    s_Refuse(s, bundleId, path, reason);
    // A device of this id that is not ours stays; one made here without an entry is not kept.
    if (rc == 0 && device) VirtualManager_DestroyDevice(&device, 0);
    s_EntryRemove(s, e, 0);
    return -6;
  }
  return 0;
}

int WasmMcuService_UnregisterBundle(const char* bundleId, int deleteFiles) {
  if (!bundleId) return -1;
  WasmMcuService* s = g_WasmMcuService;
  if (!s) return -2;
  int removed = 0;
  LinkedListNode* n = s->entries.first;
  while (n) {
    WasmMcuEntry* e = (WasmMcuEntry*)n->item;
    n = n->next;
    if (strcmp(e->bundle, bundleId) != 0) continue;
    s_EntryRemove(s, e, deleteFiles);
    removed++;
  }
  s_ForgetRefused(s, bundleId);
  return removed ? 0 : 1;
}

// ---- Conversions ----

double WasmMcuService_ToPin(const ComValue* value, uint8_t pinType) {
  double d = 0.0;
  if (value) {
    switch (value->type) {
      case ComValue_Type_UI8: case ComValue_Type_UI16: case ComValue_Type_UI32: case ComValue_Type_UI64:
      case ComValue_Type_I8: case ComValue_Type_I16: case ComValue_Type_I32: case ComValue_Type_I64:
      case ComValue_Type_BOOL: case ComValue_Type_FLOAT: case ComValue_Type_DOUBLE:
        d = ComValue_ToDouble(value);
        break;
      default:
        break;
    }
  }
  if (pinType == MCU_IO_BOOL) return d != 0.0 ? 1.0 : 0.0;
  return d;
}

uint32_t WasmMcuService_ToRegister(const ComValue* value) {
  if (!value) return 0;
  switch (value->type) {
    case ComValue_Type_UI8: case ComValue_Type_UI16: case ComValue_Type_UI32:
      return ComValue_ToUInt32(value);
    case ComValue_Type_UI64:
      return (uint32_t)ComValue_ToUInt64(value);
    case ComValue_Type_I8: case ComValue_Type_I16: case ComValue_Type_I32: {
      int32_t v = ComValue_ToInt32(value);
      return v < 0 ? 0 : (uint32_t)v;
    }
    case ComValue_Type_I64: {
      int64_t v = ComValue_ToInt64(value);
      return v < 0 ? 0 : (uint32_t)(uint64_t)v;
    }
    case ComValue_Type_BOOL:
      return ComValue_ToBool(value) ? 1 : 0;
    case ComValue_Type_FLOAT: case ComValue_Type_DOUBLE: {
      double v = ComValue_ToDouble(value);
      if (!std::isfinite(v) || v < 0.0 || v >= 18446744073709551616.0) return 0;
      return (uint32_t)(uint64_t)v;
    }
    default:
      return 0;
  }
}

// ---- Service slots ----

int McuService_Start(void* ctx) {
  WasmMcuService* s = (WasmMcuService*)ctx;
  if (!s) return -1;
  for (LinkedListNode* n = s->entries.first; n; n = n->next) {
    WasmMcuEntry* e = (WasmMcuEntry*)n->item;
    if (e->device && e->mcu && e->mcu->state == WASM_MCU_STOPPED) WasmMcu_Start(e->mcu);
  }
  return 0;
}

int McuService_Stop(void* ctx) {
  WasmMcuService* s = (WasmMcuService*)ctx;
  if (!s) return -1;
  for (LinkedListNode* n = s->entries.first; n; n = n->next) {
    WasmMcuEntry* e = (WasmMcuEntry*)n->item;
    if (e->mcu && e->mcu->state != WASM_MCU_STOPPED) WasmMcu_Stop(e->mcu);
  }
  return 0;
}

void McuService_Work(StateMachineTask* task, uint64_t now) {
  (void)task;
  WasmMcuService* s = g_WasmMcuService;
  if (!s || now - s->lastStatus < WASMMCUSERVICE_STATUS_MS) return;
  s->lastStatus = now;
  for (LinkedListNode* n = s->entries.first; n; n = n->next) s_PublishStatus((WasmMcuEntry*)n->item);
}

// ---- Model slots ----

int Model_Create(VirtualModel* model, void* context, json_t* data, VirtualDevice* device) {
  (void)model;
  (void)context;
  (void)data;
  WasmMcuService* s = g_WasmMcuService;
  if (!s || !device) return -1;
  WasmMcuEntry* e = nullptr;
  for (LinkedListNode* n = s->entries.first; n && !e; n = n->next) {
    WasmMcuEntry* candidate = (WasmMcuEntry*)n->item;
    if (!candidate->device && memcmp(candidate->id.bytes, device->id.bytes, 16) == 0) e = candidate;
  }
  if (!e) {
    SVC_WRN("create %s: no registered MCU with that id (a %s device comes from a bundle only)", device->id.text,
            WASMMCUSERVICE_MODEL_ID);
    return -2;
  }
  if (s_CreatePoints(e, device) != 0) {
    s_DestroyPoints(e, device);
    SVC_ERR("create %s: the points could not be created", device->id.text);
    return -3;
  }
  e->device = device;
  device->modelHandle = e;
  int rc = WasmMcu_Start(e->mcu);
  if (rc != 0) {
    SVC_ERR("create %s: the MCU could not be started (%s)", device->id.text, WasmMcu_CodeText(rc));
    e->device = nullptr;
    device->modelHandle = nullptr;
    s_DestroyPoints(e, device);
    return -4;
  }
  s_PublishStatus(e);
  return 0;
}

int Model_Destroy(void* context, const char* deviceId) {
  (void)context;
  WasmMcuService* s = g_WasmMcuService;
  if (!s || !deviceId) return -1;
  for (LinkedListNode* n = s->entries.first; n; n = n->next) {
    WasmMcuEntry* e = (WasmMcuEntry*)n->item;
    if (e->device && strcmp(e->device->id.text, deviceId) == 0) {
      s_DetachDevice(e);
      return 0;
    }
  }
  return 1;
}

json_t* Model_Get(void* context) {
  (void)context;
  WasmMcuService* s = g_WasmMcuService;
  json_t* mcus = json_array();
  json_t* refused = json_array();
  json_t* o = json_object();
  if (!s || !mcus || !refused || !o) {
    json_decref(mcus);
    json_decref(refused);
    json_decref(o);
    return nullptr;
  }
  json_object_set_new(o, "version", json_integer(1));
  json_object_set_new(o, "memory", json_integer(s->memory));
  json_object_set_new(o, "memoryMax", json_integer(WASMMCUSERVICE_MEMORY_MAX));
  json_object_set_new(o, "ramMax", json_integer(WASMMCUSERVICE_RAM_MAX));
  json_object_set_new(o, "clockMax", json_integer(WASMMCUSERVICE_CLOCK_MAX));
  json_object_set_new(o, "countMax", json_integer(WASM_MCU_MAX));
  int failed = 0;
  for (LinkedListNode* n = s->entries.first; n; n = n->next) {
    const WasmMcuEntry* e = (const WasmMcuEntry*)n->item;
    WasmMcuStatus status;
    WasmMcu_GetStatus(e->mcu, &status);
    const McuDef* d = e->mcu->definition;
    json_t* m = json_object();
    if (!m) {
      failed = 1;
      break;
    }
    json_object_set_new(m, "id", json_string(e->id.text));
    json_object_set_new(m, "name", json_string(d->name));
    json_object_set_new(m, "bundle", json_string(e->bundle));
    json_object_set_new(m, "path", json_string(e->path ? e->path : ""));
    json_object_set_new(m, "sha256", json_string(e->sha256));
    json_object_set_new(m, "device", json_boolean(e->device != nullptr));
    json_object_set_new(m, "state", json_string(WasmMcu_StateText((int)status.state)));
    json_object_set_new(m, "clock", json_integer(d->clock));
    json_object_set_new(m, "ram", json_integer(d->ram));
    json_object_set_new(m, "memory", json_integer(e->memory));
    json_object_set_new(m, "faults", json_integer(status.totalFaults));
    json_object_set_new(m, "restarts", json_integer(status.resets));
    json_object_set_new(m, "load", json_integer(status.load));
    if (json_array_append_new(mcus, m) != 0) failed = 1;
  }
  for (uint32_t i = 0; i < s->refusedCount && !failed; i++) {
    const WasmMcuRefusal* r = &s->refused[s_RefusalIndex(s, i)];
    json_t* item = json_pack("{s:s, s:s, s:s}", "bundle", r->bundle, "path", r->path, "reason", r->reason);
    if (!item || json_array_append_new(refused, item) != 0) failed = 1;
  }
  if (failed || json_object_set_new(o, "mcus", mcus) != 0) {
    if (!failed) mcus = nullptr;
    json_decref(mcus);
    json_decref(refused);
    json_decref(o);
    return nullptr;
  }
  if (json_object_set_new(o, "refused", refused) != 0) {
    json_decref(o);
    return nullptr;
  }
  return o;
}

// ---- Host callbacks ----

void Binding_ReadInputs(void* user, const McuDef* definition, WasmMcuPins* pins) {
  WasmMcuEntry* e = (WasmMcuEntry*)user;
  if (!e || !e->device || !e->points || !definition || !pins) return;
  ComValue v;
  for (uint16_t i = 0; i < definition->ioCount; i++) {
    const McuDefIo* io = &definition->io[i];
    if (io->direction != MCU_DIR_IN || io->slot >= e->inputCount || io->slot >= pins->inputCount) continue;
    VirtualPoint* p = e->points[io->slot];
    if (!p) continue;
    VirtualPoint_GetValue(p, &v);
    pins->inputs[io->slot] = WasmMcuService_ToPin(&v, io->type);
  }
  uint32_t base = (uint32_t)e->inputCount + e->outputCount;
  for (uint16_t i = 0; i < definition->registerCount; i++) {
    const McuDefRegister* r = &definition->registers[i];
    if (r->direction != MCU_DIR_IN || r->slot >= e->inputRegisterCount || r->slot >= pins->inputRegisterCount)
      continue;
    VirtualPoint* p = e->points[base + r->slot];
    if (!p) continue;
    VirtualPoint_GetValue(p, &v);
    pins->inputRegisters[r->slot] = WasmMcuService_ToRegister(&v);
  }
}

void Binding_WriteOutputs(void* user, const McuDef* definition, const WasmMcuPins* pins) {
  (void)definition;
  WasmMcuEntry* e = (WasmMcuEntry*)user;
  if (!e || !e->device || !e->points || !pins || !pins->changed) return;
  ComValue v;
  for (uint16_t i = 0; i < pins->outputCount && i < e->outputCount; i++) {
    if (!(pins->changed[i / 8] & (1u << (i % 8)))) continue;
    VirtualPoint* p = e->points[e->inputCount + i];
    if (!p) continue;
    if (e->outputTypes[i] == MCU_IO_BOOL) ComValue_SetBool(&v, pins->outputs[i] != 0.0);
    else ComValue_SetDouble(&v, pins->outputs[i], true);
    s_Output(e, p, &v);
  }
  uint32_t base = (uint32_t)e->inputCount + e->outputCount + e->inputRegisterCount;
  for (uint16_t j = 0; j < pins->outputRegisterCount && j < e->outputRegisterCount; j++) {
    uint32_t bit = (uint32_t)pins->outputCount + j;
    if (!(pins->changed[bit / 8] & (1u << (bit % 8)))) continue;
    VirtualPoint* p = e->points[base + j];
    if (!p) continue;
    ComValue_SetDouble(&v, (double)pins->outputRegisters[j], true);
    s_Output(e, p, &v);
  }
}

void Binding_StateChanged(void* user, int oldState, int newState, uint32_t reason) {
  (void)oldState;
  (void)newState;
  (void)reason;
  s_PublishStatus((WasmMcuEntry*)user);
}
