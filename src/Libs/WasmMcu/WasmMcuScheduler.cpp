// The MCU scheduler: module cache, MCU table with its budgets, dispatch.
//
// Dispatch shares a budget of instructions per pass of the worker loop: sweeps
// over the table start after the MCU that ran last, so service is fair over
// passes, and repeat while something ran and budget remains, so that an MCU
// whose credit is spent leaves its share to the others.
#include "WasmMcu/WasmMcuScheduler.h"

#include <cstring>

#include "StateMachineWorker.h"
#include "WAllocator.h"
#include "WasmMcu/WasmMcu.h"
#include "WasmMcu/WasmMcuError.h"
#include "portability.h"

namespace {

struct SchedulerState {
  uint8_t initialized;
  WasmAllocator allocator;
  WasmMcu* mcus[WASM_MCU_MAX];
  uint32_t count;
  uint32_t started;
  uint32_t cursor;
  StateMachineTask* task;
  uint32_t budget;
  uint32_t ramSum;
  uint64_t passes;
  uint64_t instructions;
  uint32_t largestPass;
  WasmMcuModule cache[WASM_MCU_CACHE_ENTRIES];
};

SchedulerState s_state;

void* s_Alloc(size_t size) { return WAllocator_Alloc(size); }
void s_Free(void* block) { WAllocator_Free(block); }

uint64_t s_Fnv1a(const uint8_t* bytes, uint32_t length) {
  uint64_t h = 14695981039346656037ull;
  for (uint32_t i = 0; i < length; i++) h = (h ^ bytes[i]) * 1099511628211ull;
  return h;
}

void s_FreeEntry(WasmMcuModule* e) {
  WasmCode_Dispose(e->code);
  WasmModule_Dispose(e->module);
  if (e->bytes) s_state.allocator.Free(e->bytes);
  memset(e, 0, sizeof(*e));
}

int s_MapModuleCode(int rc) {
  switch (rc) {
    case 0: return 0;
    case -6: return -4;
    case -5: return -3;
    default: return -2;
  }
}

void Task_Dispatch(StateMachineTask*, uint64_t now) { WasmMcuScheduler_Dispatch(now); }

}  // namespace

int WasmMcuScheduler_Initialize(void) {
  if (s_state.initialized) return -1;
  memset(&s_state, 0, sizeof(s_state));
  s_state.allocator = {s_Alloc, s_Free};
  s_state.budget = WASM_MCU_DISPATCH_BUDGET;
  s_state.initialized = 1;
  StateMachineWorker_SetDeadlineFunc(WasmMcuScheduler_NextDeadlineMs);
  return 0;
}

void WasmMcuScheduler_Dispose(void) {
  if (!s_state.initialized) return;
  while (s_state.count) WasmMcu_Dispose(s_state.mcus[s_state.count - 1]);
  // Entries still referenced here have no MCU left to release them.
  for (WasmMcuModule& e : s_state.cache)
    if (e.module) s_FreeEntry(&e);
  if (s_state.task) StateMachineWorker_DeleteTask(s_state.task);
  StateMachineWorker_SetDeadlineFunc(nullptr);
  memset(&s_state, 0, sizeof(s_state));
}

int WasmMcuScheduler_IsInitialized(void) { return s_state.initialized ? 1 : 0; }

const WasmAllocator* WasmMcuScheduler_Allocator(void) { return &s_state.allocator; }

uint64_t WasmMcuScheduler_Now(void) { return SystemMonotonicMS(nullptr); }

int WasmMcuScheduler_AcquireModule(const uint8_t* bytes, uint32_t length, WasmMcuModule** entry, WasmError* error) {
  if (entry) *entry = nullptr;
  if (!bytes || !length || !entry) return -4;
  if (!s_state.initialized) return -6;
  if (length > WASM_MAX_MODULE_BYTES) {
    WasmMcuError_Clear(error);
    WasmMcuError_Set(error, -4, 0, "module larger than WASM_MAX_MODULE_BYTES");
    return -2;
  }
  uint64_t hash = s_Fnv1a(bytes, length);
  WasmMcuModule* free = nullptr;
  for (WasmMcuModule& e : s_state.cache) {
    if (!e.module) {
      if (!free) free = &e;
      continue;
    }
    if (e.length == length && e.hash == hash && memcmp(e.bytes, bytes, length) == 0) {
      e.refs++;
      *entry = &e;
      return 0;
    }
  }
  if (!free) return -5;
  free->bytes = (uint8_t*)s_state.allocator.Alloc(length);
  if (!free->bytes) return -3;
  memcpy(free->bytes, bytes, length);
  free->length = length;
  free->hash = hash;
  int rc = WasmModule_Load(&s_state.allocator, free->bytes, length, &free->module, error);
  if (rc == 0) rc = WasmCode_Build(&s_state.allocator, free->module, &free->code, error);
  if (rc != 0) {
    s_FreeEntry(free);
    return s_MapModuleCode(rc);
  }
  free->refs = 1;
  *entry = free;
  return 0;
}

void WasmMcuScheduler_ReleaseModule(WasmMcuModule* entry) {
  if (!entry || !entry->module) return;
  if (--entry->refs == 0) s_FreeEntry(entry);
}

const WasmModule* WasmMcuModule_Module(const WasmMcuModule* entry) { return entry ? entry->module : nullptr; }
const WasmCode* WasmMcuModule_Code(const WasmMcuModule* entry) { return entry ? entry->code : nullptr; }
uint32_t WasmMcuModule_Refs(const WasmMcuModule* entry) { return entry ? entry->refs : 0; }

int WasmMcuScheduler_Add(WasmMcu* mcu) {
  if (!mcu || !mcu->definition) return -4;
  if (s_state.count >= WASM_MCU_MAX) return -5;
  if ((uint64_t)s_state.ramSum + mcu->definition->ram > WASM_MCU_RAM_BUDGET) return -5;
  s_state.mcus[s_state.count++] = mcu;
  s_state.ramSum += mcu->definition->ram;
  return 0;
}

void WasmMcuScheduler_Remove(WasmMcu* mcu) {
  if (!mcu) return;
  for (uint32_t i = 0; i < s_state.count; i++) {
    if (s_state.mcus[i] != mcu) continue;
    memmove(&s_state.mcus[i], &s_state.mcus[i + 1], (s_state.count - i - 1) * sizeof(WasmMcu*));
    s_state.mcus[--s_state.count] = nullptr;
    s_state.ramSum -= mcu->definition ? mcu->definition->ram : 0;
    if (s_state.cursor > s_state.count) s_state.cursor = 0;
    return;
  }
}

int WasmMcuScheduler_Register(WasmMcu* mcu) {
  if (!mcu || !s_state.initialized) return -6;
  if (mcu->registered) return 0;
  if (!s_state.task) {
    s_state.task = StateMachineWorker_CreatePrio(&s_state, Task_Dispatch);
    if (!s_state.task) return -5;
  }
  mcu->registered = 1;
  s_state.started++;
  return 0;
}

void WasmMcuScheduler_Unregister(WasmMcu* mcu) {
  if (!mcu || !mcu->registered) return;
  mcu->registered = 0;
  if (s_state.started) s_state.started--;
  if (s_state.started == 0 && s_state.task) {
    StateMachineWorker_DeleteTask(s_state.task);
    s_state.task = nullptr;
  }
}

void WasmMcuScheduler_Dispatch(uint64_t now) {
  if (!s_state.initialized || !s_state.started || !s_state.count) return;
  for (uint32_t i = 0; i < s_state.count; i++)
    if (s_state.mcus[i]->registered) WasmMcu_Tick(s_state.mcus[i], now);
  uint32_t remaining = s_state.budget, total = 0;
  if (s_state.cursor >= s_state.count) s_state.cursor = 0;
  bool ran = true;
  while (ran && remaining > 0 && s_state.count) {
    ran = false;
    uint32_t count = s_state.count, last = 0;
    for (uint32_t k = 0; k < count && remaining > 0; k++) {
      uint32_t i = (s_state.cursor + k) % count;
      if (i >= s_state.count) break;
      WasmMcu* m = s_state.mcus[i];
      if (!m->registered || m->state != WASM_MCU_RUN) continue;
      uint32_t executed = WasmMcu_Slice(m, now, remaining);
      remaining -= executed < remaining ? executed : remaining;
      total += executed;
      if (executed) {
        ran = true;
        last = i;
      }
    }
    if (ran) s_state.cursor = s_state.count ? (last + 1) % s_state.count : 0;
  }
  s_state.passes++;
  s_state.instructions += total;
  if (total > s_state.largestPass) s_state.largestPass = total;
}

int WasmMcuScheduler_NextDeadlineMs(uint64_t now, uint32_t* ms) {
  if (!ms || !s_state.initialized || !s_state.started) return 0;
  int found = 0;
  uint32_t best = 0;
  for (uint32_t i = 0; i < s_state.count; i++) {
    uint32_t wait;
    if (!s_state.mcus[i]->registered || !WasmMcu_NextDeadline(s_state.mcus[i], now, &wait)) continue;
    if (!found || wait < best) best = wait;
    found = 1;
  }
  if (found) *ms = best;
  return found;
}

void WasmMcuScheduler_SetDispatchBudget(uint32_t n) { s_state.budget = n ? n : WASM_MCU_DISPATCH_BUDGET; }
uint32_t WasmMcuScheduler_GetDispatchBudget(void) { return s_state.budget; }

void WasmMcuScheduler_GetStats(WasmMcuSchedulerStats* stats) {
  if (!stats) return;
  memset(stats, 0, sizeof(*stats));
  stats->mcuCount = s_state.count;
  stats->startedCount = s_state.started;
  stats->passes = s_state.passes;
  stats->instructions = s_state.instructions;
  stats->largestPass = s_state.largestPass;
  stats->dispatchBudget = s_state.budget;
  stats->ramSum = s_state.ramSum;
  for (const WasmMcuModule& e : s_state.cache) stats->cacheEntries += e.module ? 1 : 0;
}

uint32_t WasmMcuScheduler_Count(void) { return s_state.count; }

WasmMcu* WasmMcuScheduler_Get(uint32_t index) { return index < s_state.count ? s_state.mcus[index] : nullptr; }
