// The service "WasmMcu": runs the MCU modules that extension bundles carry and
// shows each as a device of the model "WASMMCU", whose id is the MCU's "id", with
// one point per IO value and register of its definition plus four status points
// ("MCU_State", "MCU_Faults", "MCU_Restarts", "MCU_Load"). Input points feed the
// input pins before every slice; changed output pins are written to the output
// points. The last 16 refusals are kept with their reason and shown in the
// model's overview; the status points are published once a second by the task
// "WasmMcu"/"status".
//
// Log tag "WasmMcuService"; every line has its control characters replaced.
#pragma once

#include <jansson.h>

#include <cstdint>

#include "LinkedList.h"
#include "StateMachineWorker.h"
#include "uuid.h"
#include "wCom/Communication/ComValue.h"

struct McuDef;
struct Service;
struct VirtualDevice;
struct VirtualModel;
struct VirtualPoint;
struct WasmMcu;
struct WasmMcuPins;

#define WASMMCUSERVICE_UUID "0b9e6c1e-7a21-4e6b-9c4f-5d2a8f1e3c07"
#define WASMMCUSERVICE_MODEL_ID "WASMMCU"
constexpr uint32_t WASMMCUSERVICE_REFUSALS = 16;
constexpr uint32_t WASMMCUSERVICE_MEMORY_MAX = 4194304;
constexpr uint32_t WASMMCUSERVICE_RAM_MAX = 1048576;
constexpr uint32_t WASMMCUSERVICE_CLOCK_MAX = 250000;
constexpr uint32_t WASMMCUSERVICE_STATUS_MS = 1000;
constexpr uint32_t WASMMCUSERVICE_STATUS_POINTS = 4;

struct WasmMcuRefusal {
  char bundle[37];
  char path[128];
  char reason[128];
};

struct WasmMcuEntry {
  char bundle[37];
  char* path;
  char sha256[65];
  uuid id;
  WasmMcu* mcu;
  VirtualDevice* device;  // while attached
  VirtualPoint** points;  // inputs, outputs, input registers, output registers, the status points
  uint8_t* outputTypes;   // MCU_IO_* of each output slot
  uint16_t inputCount, outputCount, inputRegisterCount, outputRegisterCount;
  uint32_t memory;        // estimated bytes
  uint8_t transmitting;   // while the device is being detached
};

struct WasmMcuService {
  Service* service;  // owned by the registry
  VirtualModel* model;
  StateMachineTask* task;
  LinkedList entries;  // WasmMcuEntry*, registration order
  WasmMcuRefusal refused[WASMMCUSERVICE_REFUSALS];
  uint32_t refusedCount;
  uint32_t refusedNext;
  uint32_t memory;  // sum of the entries' estimates
  uint64_t lastStatus;
};
extern WasmMcuService* g_WasmMcuService;

// 0; 1 exists; -1 no MCU scheduler; -2 no memory; -3 registration failed; -4 no
// model; -5 no task. Every failure is logged and frees the record.
int WasmMcuService_Initialize(void);
// Removes every entry (devices destroyed, their files kept), the task, the model
// and the record.
void WasmMcuService_Dispose(void);
// 0 the MCU runs as a device; 1 no MCU module for this controller (nothing
// recorded); -1 bad arguments; -2 no service; -3 refused by the MCU layer; -4 a
// limit (the MCU layer's or the memory budget); -5 its id is registered already;
// -6 no device; -7 no memory. The caller keeps the bytes.
int WasmMcuService_RegisterModule(const char* bundleId, const char* path, const uint8_t* bytes, uint32_t length);
// Removes the bundle's entries (safe outputs, devices destroyed, their files too
// when deleteFiles is 1) and its refusals. 0 removed some; 1 none; -1 NULL id;
// -2 no service.
int WasmMcuService_UnregisterBundle(const char* bundleId, int deleteFiles);
uint32_t WasmMcuService_Count(void);  // entries; 0 without service

// A point value as an IO pin (pin type MCU_IO_BOOL gives 1.0 or 0.0) and as a register.
double WasmMcuService_ToPin(const ComValue* value, uint8_t pinType);
uint32_t WasmMcuService_ToRegister(const ComValue* value);

// Service slots.
int McuService_Start(void* ctx);  // starts every attached MCU that is stopped; 0
int McuService_Stop(void* ctx);   // stops every MCU that runs; 0
void McuService_Work(StateMachineTask* task, uint64_t now);

// Model slots.
int Model_Create(VirtualModel* model, void* context, json_t* data, VirtualDevice* device);  // 0; -1; -2; -3; -4
json_t* Model_Get(void* context);  // the overview; NULL without memory
int Model_Destroy(void* context, const char* deviceId);  // 0 detached; 1 no such device; -1

// Host callbacks of every MCU (user: the entry).
void Binding_ReadInputs(void* user, const McuDef* definition, WasmMcuPins* pins);
void Binding_WriteOutputs(void* user, const McuDef* definition, const WasmMcuPins* pins);
void Binding_StateChanged(void* user, int oldState, int newState, uint32_t reason);
