// The MCU scheduler: the single owner of all MCUs. It hands out the allocator of
// every WebAssembly layer, shares loaded and pre-decoded modules between MCUs
// with identical bytes, limits the MCUs to 8 and their summed "ram" to 4 MiB,
// runs the worker's priority task that ticks every started MCU and shares an
// instruction budget among them on every pass, and tells the worker how long it
// may sleep.
#pragma once

#include <cstdint>

#include "WasmCode.h"
#include "WasmModule.h"

struct WasmMcu;

constexpr uint32_t WASM_MCU_MAX = 8;
constexpr uint32_t WASM_MCU_CACHE_ENTRIES = 8;
constexpr uint32_t WASM_MCU_RAM_BUDGET = 4194304;
constexpr uint32_t WASM_MCU_DISPATCH_BUDGET = 250;

// One cached module; module NULL marks a free entry.
struct WasmMcuModule {
  uint8_t* bytes;  // private copy
  uint32_t length;
  uint64_t hash;   // FNV-1a 64 of the bytes
  WasmModule* module;
  WasmCode* code;
  uint32_t refs;
};

struct WasmMcuSchedulerStats {
  uint32_t mcuCount;
  uint32_t startedCount;
  uint64_t passes;
  uint64_t instructions;
  uint32_t largestPass;
  uint32_t dispatchBudget;
  uint32_t ramSum;
  uint32_t cacheEntries;
};

int WasmMcuScheduler_Initialize(void);  // 0; -1 already initialised
void WasmMcuScheduler_Dispose(void);    // disposes every MCU left, the last first
int WasmMcuScheduler_IsInitialized(void);
const WasmAllocator* WasmMcuScheduler_Allocator(void);
uint64_t WasmMcuScheduler_Now(void);  // monotonic ms

// A referenced cache entry for the bytes: 0; -4 bad arguments; -6 not
// initialised; -5 all entries hold other modules; -3 no memory; -2 too large or
// refused by the module reader or pre-decoder (their code and text in error).
int WasmMcuScheduler_AcquireModule(const uint8_t* bytes, uint32_t length, WasmMcuModule** entry, WasmError* error);
void WasmMcuScheduler_ReleaseModule(WasmMcuModule* entry);  // the last reference frees it
const WasmModule* WasmMcuModule_Module(const WasmMcuModule* entry);
const WasmCode* WasmMcuModule_Code(const WasmMcuModule* entry);
uint32_t WasmMcuModule_Refs(const WasmMcuModule* entry);

int WasmMcuScheduler_Add(WasmMcu* mcu);  // 0; -4 NULL or no definition; -5 table full or RAM budget
void WasmMcuScheduler_Remove(WasmMcu* mcu);
int WasmMcuScheduler_Register(WasmMcu* mcu);  // 0; -6 NULL or not initialised; -5 no priority task
void WasmMcuScheduler_Unregister(WasmMcu* mcu);
void WasmMcuScheduler_Dispatch(uint64_t now);
// The worker's deadline function: 1 with the smallest wait of a started MCU.
int WasmMcuScheduler_NextDeadlineMs(uint64_t now, uint32_t* ms);

void WasmMcuScheduler_SetDispatchBudget(uint32_t n);  // 0 restores 250
uint32_t WasmMcuScheduler_GetDispatchBudget(void);
void WasmMcuScheduler_GetStats(WasmMcuSchedulerStats* stats);
uint32_t WasmMcuScheduler_Count(void);
WasmMcu* WasmMcuScheduler_Get(uint32_t index);  // NULL beyond the count
