// The MCU runtime: creation, resets and phases, credit and slices, pins,
// watchdog, faults with back-off, guest log lines.
//
// Credit: an MCU earns clock instructions per second of the monotonic clock,
// accrued in 64 bits with the thousandths carried, and may hold at most 100 ms
// worth; what is cut off while the loop keeps up counts as lost and marks the
// MCU underclocked, what is cut after a stall of more than 100 ms does not.
//
// Every log line goes through s_Log, which replaces control characters, so that
// neither a name nor guest text can start a forged line.
#include "WasmMcu/WasmMcu.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

#include "OLog/OLog.h"
#include "WasmInstance.h"
#include "WasmMcu/WasmMcuError.h"
#include "WasmMcu/WasmMcuScheduler.h"

#if defined(OVEX_ARC4RANDOM_FROM_LIBBSD)
#include <bsd/stdlib.h>
#else
#include <stdlib.h>
#endif

static const char* const TAG = "WasmMcu";

namespace {

constexpr uint64_t kStreakExpiryMs = 60000;
constexpr uint64_t kWindowMs = 1000;

__attribute__((format(printf, 2, 3))) void s_Log(uint16_t line, const char* format, ...) {
  if (!OLog_ShouldLog(OLOG_LEVEL_WRN, TAG)) return;
  char text[OLOG_MESSAGE_SIZE];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  for (char* p = text; *p; p++)
    if ((unsigned char)*p < 0x20 || *p == 0x7F) *p = '?';
  OLog_Write(OLOG_LEVEL_WRN, TAG, __FILE__, line, "%s", text);
}
#define MCU_LOG(...) s_Log((uint16_t)__LINE__, __VA_ARGS__)

// ---- Pins ----

double s_Bool(double v) { return v != 0.0 ? 1.0 : 0.0; }
uint32_t s_Mask(uint32_t v, uint8_t bits) { return bits >= 32 ? v : v & ((1u << bits) - 1u); }

void s_SetChanged(WasmMcu* m, uint32_t bit) { m->pins.changed[bit / 8] |= (uint8_t)(1u << (bit % 8)); }

// Default values of one direction's IO values and registers.
void s_Defaults(WasmMcu* m, uint8_t direction) {
  const McuDef* d = m->definition;
  WasmMcuPins* p = &m->pins;
  bool in = direction == MCU_DIR_IN;
  for (uint32_t i = 0; i < d->ioCount; i++) {
    const McuDefIo* io = &d->io[i];
    if (io->direction != direction || io->slot >= (in ? p->inputCount : p->outputCount)) continue;
    double v = io->type == MCU_IO_BOOL ? s_Bool(io->defaultValue) : io->defaultValue;
    (in ? p->inputs : p->outputs)[io->slot] = v;
  }
  for (uint32_t i = 0; i < d->registerCount; i++) {
    const McuDefRegister* r = &d->registers[i];
    if (r->direction != direction || r->slot >= (in ? p->inputRegisterCount : p->outputRegisterCount)) continue;
    (in ? p->inputRegisters : p->outputRegisters)[r->slot] = s_Mask(r->defaultValue, r->bits);
  }
}

// The array in guest memory when the whole of it lies inside; else NULL.
uint8_t* s_Array(WasmMcu* m, uint32_t which, uint32_t count) {
  if (!count || !m->instance) return nullptr;
  return WasmInstance_MemPtr(m->instance, m->arrays[which], count * g_McuDef_ArrayElementSize[which]);
}

void s_WriteDoubles(uint8_t* p, const double* v, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) {
    uint64_t bits;
    memcpy(&bits, &v[i], 8);
    WasmMem_WriteU64(p + 8 * i, bits);
  }
}

void s_WriteWords(uint8_t* p, const uint32_t* v, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) WasmMem_WriteU32(p + 4 * i, v[i]);
}

void s_WriteOutputArrays(WasmMcu* m) {
  WasmMcuPins* p = &m->pins;
  if (uint8_t* a = s_Array(m, MCU_ARRAY_OUT, p->outputCount)) s_WriteDoubles(a, p->outputs, p->outputCount);
  if (uint8_t* a = s_Array(m, MCU_ARRAY_REG_OUT, p->outputRegisterCount))
    s_WriteWords(a, p->outputRegisters, p->outputRegisterCount);
}

void s_WriteInputArrays(WasmMcu* m) {
  WasmMcuPins* p = &m->pins;
  if (uint8_t* a = s_Array(m, MCU_ARRAY_IN, p->inputCount)) s_WriteDoubles(a, p->inputs, p->inputCount);
  if (uint8_t* a = s_Array(m, MCU_ARRAY_REG_IN, p->inputRegisterCount))
    s_WriteWords(a, p->inputRegisters, p->inputRegisterCount);
}

void s_NormaliseInputs(WasmMcu* m) {
  const McuDef* d = m->definition;
  WasmMcuPins* p = &m->pins;
  for (uint32_t i = 0; i < d->ioCount; i++) {
    const McuDefIo* io = &d->io[i];
    if (io->direction == MCU_DIR_IN && io->type == MCU_IO_BOOL && io->slot < p->inputCount)
      p->inputs[io->slot] = s_Bool(p->inputs[io->slot]);
  }
  for (uint32_t i = 0; i < d->registerCount; i++) {
    const McuDefRegister* r = &d->registers[i];
    if (r->direction == MCU_DIR_IN && r->slot < p->inputRegisterCount)
      p->inputRegisters[r->slot] = s_Mask(p->inputRegisters[r->slot], r->bits);
  }
}

void s_ReadOutputs(WasmMcu* m) {
  const McuDef* d = m->definition;
  WasmMcuPins* p = &m->pins;
  memset(p->changed, 0, (size_t)m->changedBytes);
  bool any = false;
  if (const uint8_t* a = s_Array(m, MCU_ARRAY_OUT, p->outputCount)) {
    for (uint32_t i = 0; i < d->ioCount; i++) {
      const McuDefIo* io = &d->io[i];
      if (io->direction != MCU_DIR_OUT || io->slot >= p->outputCount) continue;
      uint64_t bits = WasmMem_ReadU64(a + 8u * io->slot);
      double v;
      memcpy(&v, &bits, 8);
      if (io->type == MCU_IO_BOOL) v = s_Bool(v);
      if (memcmp(&v, &p->outputs[io->slot], 8) != 0) {
        p->outputs[io->slot] = v;
        s_SetChanged(m, io->slot);
        any = true;
      }
    }
  }
  if (const uint8_t* a = s_Array(m, MCU_ARRAY_REG_OUT, p->outputRegisterCount)) {
    for (uint32_t i = 0; i < d->registerCount; i++) {
      const McuDefRegister* r = &d->registers[i];
      if (r->direction != MCU_DIR_OUT || r->slot >= p->outputRegisterCount) continue;
      uint32_t v = s_Mask(WasmMem_ReadU32(a + 4u * r->slot), r->bits);
      if (v != p->outputRegisters[r->slot]) {
        p->outputRegisters[r->slot] = v;
        s_SetChanged(m, p->outputCount + r->slot);
        any = true;
      }
    }
  }
  if (any && m->host.WriteOutputs) m->host.WriteOutputs(m->host.user, d, p);
}

void s_SafeOutputs(WasmMcu* m) {
  WasmMcuPins* p = &m->pins;
  s_Defaults(m, MCU_DIR_OUT);
  uint32_t bits = (uint32_t)p->outputCount + p->outputRegisterCount;
  memset(p->changed, 0, (size_t)m->changedBytes);
  for (uint32_t i = 0; i < bits; i++) s_SetChanged(m, i);
  if (bits && m->host.WriteOutputs) m->host.WriteOutputs(m->host.user, m->definition, p);
}

// ---- States ----

// Owner callbacks (WriteOutputs, StateChanged) may stop or restart the MCU; the
// code that called one goes on only while the MCU is as it left it.
struct Mark {
  int state;
  uint32_t resets;
};
Mark s_Mark(const WasmMcu* m) { return {m->state, m->resets}; }
bool s_Moved(const WasmMcu* m, Mark mark) { return m->state != mark.state || m->resets != mark.resets; }

void s_SetState(WasmMcu* m, int state, uint32_t reason) {
  int old = m->state;
  m->state = state;
  bool always = reason == WASM_MCU_REASON_START || reason == WASM_MCU_REASON_RESTART ||
                reason == WASM_MCU_REASON_RESTART_TIMER;
  if ((old != state || always) && m->host.StateChanged) m->host.StateChanged(m->host.user, old, state, reason);
}

void s_DropInstance(WasmMcu* m) {
  WasmInstance_Dispose(m->instance);
  m->instance = nullptr;
}

void s_Fault(WasmMcu* m, uint64_t now, uint32_t reason) {
  const McuDef* d = m->definition;
  m->totalFaults++;
  uint32_t k = m->consecutiveFaults++;
  m->lastFaultReason = reason;
  uint64_t backoff = d->restart;
  if (k > 0) {
    backoff = d->restart > 100 ? d->restart : 100;
    for (uint32_t i = 0; i < k && backoff < WASM_MCU_BACKOFF_MAX_MS; i++) backoff *= 2;
  }
  if (backoff > WASM_MCU_BACKOFF_MAX_MS) backoff = WASM_MCU_BACKOFF_MAX_MS;
  m->restartTime = now + backoff;
  WasmMcuWasi_Flush(&m->wasi);
  Mark mark = s_Mark(m);
  s_SafeOutputs(m);
  if (s_Moved(m, mark)) return;
  s_DropInstance(m);
  if (k == 0 || backoff != m->lastAnnouncedBackoff) {
    unsigned long long ms = backoff;
    switch (reason) {
      case WASM_MCU_REASON_TRAP:
        MCU_LOG("%s: fault %u: trap %s in function %u at pc %u; outputs safe, restart in %llu ms", m->name,
              m->consecutiveFaults, WasmExec_TrapText(m->trap.code), m->trap.functionIndex, m->trap.position, ms);
        break;
      case WASM_MCU_REASON_HOST_FAILED:
        MCU_LOG("%s: fault %u: host function failed (%d) in function %u at pc %u; outputs safe, restart in %llu ms",
              m->name, m->consecutiveFaults, m->hostError, m->trap.functionIndex, m->trap.position, ms);
        break;
      case WASM_MCU_REASON_WATCHDOG:
        MCU_LOG("%s: fault %u: watchdog (%u ms without wdt_kick); outputs safe, restart in %llu ms", m->name,
              m->consecutiveFaults, d->watchdog, ms);
        break;
      default:
        MCU_LOG("%s: fault %u: reset failed (%s); outputs safe, restart in %llu ms", m->name, m->consecutiveFaults,
              WasmMcu_ReasonText(reason), ms);
        break;
    }
  }
  m->lastAnnouncedBackoff = (uint32_t)backoff;
  s_SetState(m, WASM_MCU_FAULT_WAIT, reason);
}

// Starts the current phase, skipping the ones the module lacks; 0 or -1.
int s_BeginPhase(WasmMcu* m) {
  if (m->phase == 0 && !m->hasStart) m->phase = 1;
  if (m->phase == 1 && !m->hasInitialize) m->phase = 2;
  uint32_t function = m->phase == 0 ? m->startFunction : m->phase == 1 ? m->initializeFunction : m->mainFunction;
  return WasmExec_Start(&m->executor, m->instance, function, nullptr, 0) == 0 ? 0 : -1;
}

void s_Reset(WasmMcu* m, uint64_t now, uint32_t reason) {
  const McuDef* d = m->definition;
  s_DropInstance(m);
  m->now = now;
  WasmMcuWasi_Reset(&m->wasi);
  WasmInstanceOptions options = {d->ram / 65536, 0, 0};
  WasmError error;
  int rc = WasmInstance_Create(&m->allocator, WasmMcuModule_Module(m->module), WasmMcuModule_Code(m->module),
                               g_Imports, WASM_MCU_IMPORT_COUNT, &m->wasi, &options, &m->instance, &error);
  m->phase = 0;
  m->watchdogDeadline = now + d->watchdog;
  m->streakStart = m->creditTime = m->loadWindowStart = now;
  m->credit = 0;
  m->creditRemainder = 0;
  m->hostDebt = 0;
  m->instructions = m->windowInstructions = m->lostCredit = 0;
  m->wakeTime = 0;
  m->delayRequested = m->watchdogKicked = 0;
  m->resets++;
  if (rc != 0) {
    m->instance = nullptr;
    s_Fault(m, now, WASM_MCU_REASON_RESET_FAILED);
    return;
  }
  s_Defaults(m, MCU_DIR_IN);
  s_WriteOutputArrays(m);
  if (s_BeginPhase(m) != 0) {
    s_Fault(m, now, WASM_MCU_REASON_RESET_FAILED);
    return;
  }
  s_SetState(m, WASM_MCU_RUN, reason);
}

// Ends the run for good: halt with the exit code, outputs safe.
void s_Halt(WasmMcu* m, int exitCode, uint32_t reason) {
  m->exitCode = exitCode;
  WasmMcuWasi_Flush(&m->wasi);
  Mark mark = s_Mark(m);
  s_SafeOutputs(m);
  if (s_Moved(m, mark)) return;
  s_DropInstance(m);
  s_SetState(m, WASM_MCU_HALT, reason);
}

// ---- Host services ----

WasmMcu* s_Mcu(void* user) { return (WasmMcu*)user; }

uint64_t Host_ClockNs(void* user, uint32_t) { return s_Mcu(user)->now * 1000000ull; }

void Host_Sleep(void* user, uint64_t ns) {
  WasmMcu* m = s_Mcu(user);
  uint64_t ms = ns / 1000000ull + (ns % 1000000ull ? 1 : 0);
  m->delayRequested = 1;
  m->sleepRequest = ms > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)ms;
}

void Host_Yield(void*) {}

void Host_WdtKick(void* user) { s_Mcu(user)->watchdogKicked = 1; }

void Host_Line(void* user, uint32_t fd, const char* text, uint32_t, uint8_t) {
  WasmMcu* m = s_Mcu(user);
  if (m->now - m->logWindowStart >= kWindowMs) {
    if (m->droppedLines)
      MCU_LOG("%s: %u guest log lines dropped (more than %u per second)", m->name, m->droppedLines,
            WASM_MCU_LOG_LINES_PER_SECOND);
    m->logWindowStart = m->now;
    m->logLines = 0;
    m->droppedLines = 0;
  }
  if (m->logLines >= WASM_MCU_LOG_LINES_PER_SECOND) {
    m->droppedLines++;
    return;
  }
  m->logLines++;
  if (fd == 2) MCU_LOG("%s: %s", m->name, text);
}

// Guest randomness comes from the system's cryptographic source: the C
// library's rand() repeats its sequence after every equal seed.
int Host_Random(void*, uint8_t* buffer, uint32_t length) {
  if (buffer && length) arc4random_buf(buffer, length);
  return 0;
}

void Host_Unsupported(void* user, const char* module, const char* field) {
  MCU_LOG("%s: unsupported import %s.%s (ENOSYS)", s_Mcu(user)->name, module, field);
}

// ---- Creation ----

int s_MapDefCode(int rc) {
  switch (rc) {
    case -5: return -4;
    case -4: return -3;
    default: return -2;
  }
}

bool s_IsType(const WasmFuncType* t, uint32_t params, uint32_t results) {
  return t && t->paramCount == params && t->resultCount == results;
}

}  // namespace

int WasmMcu_Create(const uint8_t* bytes, uint32_t length, const char* name, const WasmMcuHost* host, WasmMcu** out,
                   WasmError* error) {
  WasmMcuError_Clear(error);
  if (out) *out = nullptr;
  if (!out || !bytes || !length) return -4;
  if (!WasmMcuScheduler_IsInitialized()) return -6;
  WasmMcuModule* entry = nullptr;
  int rc = WasmMcuScheduler_AcquireModule(bytes, length, &entry, error);
  if (rc) return rc;
  const WasmAllocator* allocator = WasmMcuScheduler_Allocator();
  const WasmModule* module = WasmMcuModule_Module(entry);

  McuDef* d = nullptr;
  rc = McuDef_FromModule(allocator, module, &d, error);
  if (rc == -1 || (rc == 0 && d->target != MCU_TARGET_CONTROLLER)) {
    McuDef_Dispose(d);
    WasmMcuScheduler_ReleaseModule(entry);
    WasmMcuError_Clear(error);
    return -1;
  }
  if (rc == 0) rc = McuDef_CheckModule(d, module, error);
  if (rc) {
    McuDef_Dispose(d);
    WasmMcuScheduler_ReleaseModule(entry);
    return s_MapDefCode(rc);
  }

  WasmMcu* m = (WasmMcu*)allocator->Alloc(sizeof(WasmMcu));
  if (!m) {
    McuDef_Dispose(d);
    WasmMcuScheduler_ReleaseModule(entry);
    return WasmMcuError_Set(error, -3, 0, "out of memory");
  }
  memset(m, 0, sizeof(*m));
  m->allocator = *allocator;
  m->module = entry;
  m->definition = d;
  if (host) m->host = *host;
  snprintf(m->name, sizeof(m->name), "%s", name && *name ? name : d->name);
  m->state = WASM_MCU_STOPPED;
  m->executor.state = WASM_EXEC_NO_CALL;

  // The record now owns the definition and the module reference.
  auto fail = [&](int code) {
    McuDef_Dispose(d);
    WasmMcuScheduler_ReleaseModule(entry);
    allocator->Free(m);
    return code;
  };
  if ((rc = McuDef_FindArrays(module, m->arrays, error))) return fail(s_MapDefCode(rc));
  const WasmExport* main = WasmModule_FindExport(module, "ovex_main", WASM_KIND_FUNCTION);
  if (!main) {
    WasmMcuError_Set(error, -6, 0, "ovex.mcu: ovex_main is not exported");
    return fail(-2);
  }
  const WasmFuncType* t = WasmModule_GetFuncType(module, main->index);
  if (!s_IsType(t, 0, 0) && !(s_IsType(t, 0, 1) && t->results[0] == WASM_TYPE_I32)) {
    WasmMcuError_Set(error, -6, 0, "ovex.mcu: ovex_main is not () -> i32");
    return fail(-2);
  }
  m->mainFunction = main->index;
  if (const WasmExport* init = WasmModule_FindExport(module, "_initialize", WASM_KIND_FUNCTION)) {
    if (!s_IsType(WasmModule_GetFuncType(module, init->index), 0, 0)) {
      WasmMcuError_Set(error, -6, 0, "ovex.mcu: _initialize is not () -> ()");
      return fail(-2);
    }
    m->initializeFunction = init->index;
    m->hasInitialize = 1;
  }
  if (module->hasStart) {
    m->startFunction = module->startIndex;
    m->hasStart = 1;
  }

  if ((rc = WasmMcuScheduler_Add(m)) != 0) {
    WasmMcuError_Set(error, rc, 0, "too many MCUs, or the total MCU RAM budget is spent");
    return fail(rc);
  }

  // Pins: input doubles, output doubles, input words, output words, changed bits.
  WasmMcuPins* p = &m->pins;
  p->inputCount = d->inputCount;
  p->outputCount = d->outputCount;
  p->inputRegisterCount = d->inputRegisterCount;
  p->outputRegisterCount = d->outputRegisterCount;
  uint32_t bits = (uint32_t)p->outputCount + p->outputRegisterCount;
  m->changedBytes = (int)(bits + 7) / 8 > 1 ? (int)(bits + 7) / 8 : 1;
  size_t doubles = 8u * ((size_t)p->inputCount + p->outputCount);
  size_t words = 4u * ((size_t)p->inputRegisterCount + p->outputRegisterCount);
  size_t total = doubles + words + (size_t)m->changedBytes;
  m->pinStorage = allocator->Alloc(total);
  if (!m->pinStorage) {
    WasmMcuScheduler_Remove(m);
    WasmMcuError_Set(error, -3, 0, "out of memory");
    return fail(-3);
  }
  memset(m->pinStorage, 0, total);
  uint8_t* s = (uint8_t*)m->pinStorage;
  p->inputs = (double*)s;
  p->outputs = p->inputs + p->inputCount;
  p->inputRegisters = (uint32_t*)(s + doubles);
  p->outputRegisters = p->inputRegisters + p->inputRegisterCount;
  p->changed = s + doubles + words;
  if (WasmExec_Init(&m->executor, allocator, 0, 0) != 0) {
    allocator->Free(m->pinStorage);
    WasmMcuScheduler_Remove(m);
    WasmMcuError_Set(error, -3, 0, "out of memory");
    return fail(-3);
  }

  WasmMcuWasiHost services = {m,         nullptr,    Host_Line,    Host_ClockNs,    Host_Random,
                              Host_Sleep, Host_Yield, Host_WdtKick, Host_Unsupported};
  WasmMcuWasi_Init(&m->wasi, &services, m->name);
  s_Defaults(m, MCU_DIR_OUT);
  s_Defaults(m, MCU_DIR_IN);
  *out = m;
  return 0;
}

int WasmMcu_Start(WasmMcu* m) {
  if (!m) return -4;
  if (m->state != WASM_MCU_STOPPED) return -6;
  int rc = WasmMcuScheduler_Register(m);
  if (rc) return rc;
  m->consecutiveFaults = 0;
  m->lastAnnouncedBackoff = 0;
  s_Reset(m, WasmMcuScheduler_Now(), WASM_MCU_REASON_START);
  return 0;
}

int WasmMcu_Stop(WasmMcu* m) {
  if (!m) return -4;
  if (m->state == WASM_MCU_STOPPED) return -6;
  WasmMcuWasi_Flush(&m->wasi);
  s_SafeOutputs(m);
  s_DropInstance(m);
  s_SetState(m, WASM_MCU_STOPPED, WASM_MCU_REASON_STOP);
  WasmMcuScheduler_Unregister(m);
  return 0;
}

int WasmMcu_Restart(WasmMcu* m) {
  if (!m) return -4;
  if (m->state == WASM_MCU_STOPPED) return -6;
  WasmMcuWasi_Flush(&m->wasi);
  s_SafeOutputs(m);
  if (m->state == WASM_MCU_STOPPED) return -6;  // stopped by the owner's callback
  m->consecutiveFaults = 0;
  m->lastAnnouncedBackoff = 0;
  s_Reset(m, WasmMcuScheduler_Now(), WASM_MCU_REASON_RESTART);
  return 0;
}

void WasmMcu_Dispose(WasmMcu* m) {
  if (!m) return;
  if (m->state != WASM_MCU_STOPPED) WasmMcu_Stop(m);
  s_DropInstance(m);
  WasmExec_Dispose(&m->executor);
  WasmMcuScheduler_Remove(m);
  WasmAllocator a = m->allocator;
  if (m->pinStorage) a.Free(m->pinStorage);
  McuDef_Dispose(m->definition);
  WasmMcuScheduler_ReleaseModule(m->module);
  a.Free(m);
}

void WasmMcu_Tick(WasmMcu* m, uint64_t now) {
  if (!m || m->state == WASM_MCU_STOPPED || m->state == WASM_MCU_HALT) return;
  m->now = now;
  if (m->state == WASM_MCU_FAULT_WAIT) {
    if (now >= m->restartTime) s_Reset(m, now, WASM_MCU_REASON_RESTART_TIMER);
    return;
  }
  if ((m->state == WASM_MCU_DELAY && now >= m->wakeTime) || m->state == WASM_MCU_YIELD) {
    m->creditTime = now;
    Mark mark = {WASM_MCU_RUN, m->resets};
    s_SetState(m, WASM_MCU_RUN, WASM_MCU_REASON_WAKE);
    if (s_Moved(m, mark)) return;
  }
  const McuDef* d = m->definition;
  if (d->watchdog && now >= m->watchdogDeadline) {
    s_Fault(m, now, WASM_MCU_REASON_WATCHDOG);
    return;
  }
  if (m->consecutiveFaults && now - m->streakStart >= kStreakExpiryMs) {
    m->consecutiveFaults = 0;
    m->lastAnnouncedBackoff = 0;
  }
  uint64_t elapsed = now - m->loadWindowStart;
  if (elapsed < kWindowMs) return;
  uint64_t expected = (uint64_t)d->clock * elapsed / 1000u;
  m->load = expected ? (uint32_t)(m->windowInstructions * 100u / expected) : 0;
  if (!m->lostCredit) m->underclocked = 0;
  m->loadWindowStart = now;
  m->windowInstructions = 0;
  m->lostCredit = 0;
}

uint32_t WasmMcu_Slice(WasmMcu* m, uint64_t now, uint32_t budget) {
  if (!m || m->state != WASM_MCU_RUN || !m->instance || budget == 0) return 0;
  const McuDef* d = m->definition;
  uint64_t cap = (uint64_t)d->clock * 100u / 1000u;
  bool largeGap = false;
  if (now > m->creditTime) {
    uint64_t gap = now - m->creditTime;
    uint64_t x = (uint64_t)d->clock * gap + m->creditRemainder;
    m->credit += x / 1000u;
    m->creditRemainder = (uint32_t)(x % 1000u);
    m->creditTime = now;
    largeGap = gap > 100;
    uint64_t paid = m->hostDebt < m->credit ? m->hostDebt : m->credit;
    m->hostDebt -= paid;
    m->credit -= paid;
  }
  if (m->credit > cap) {
    if (!largeGap) {
      m->lostCredit += m->credit - cap;
      if (!m->underclocked) {
        m->underclocked = 1;
        MCU_LOG("%s: underclocked: the scheduler cannot deliver %u Hz", m->name, d->clock);
      }
    }
    m->credit = cap;
  }
  uint64_t n = m->credit;
  if (n > WASM_MCU_SLICE_MAX) n = WASM_MCU_SLICE_MAX;
  if (n > budget) n = budget;
  if (n == 0) return 0;

  m->now = now;
  m->delayRequested = 0;
  m->watchdogKicked = 0;
  Mark mark = s_Mark(m);
  if (m->host.ReadInputs) m->host.ReadInputs(m->host.user, d, &m->pins);
  if (s_Moved(m, mark) || !m->instance) return 0;
  s_NormaliseInputs(m);
  s_WriteInputArrays(m);

  // Host calls that move bytes are paid from the same credit; once their cost
  // reaches what this slice may run, the call ends the run.
  m->wasi.charge = 0;
  m->wasi.chargeLimit = n;
  m->wasi.chargeStopped = 0;
  uint32_t executed = 0;
  int rc = WasmExec_Run(&m->executor, (uint32_t)n, &executed);
  uint64_t cost = executed + m->wasi.charge;
  m->wasi.chargeLimit = 0;
  if (rc == WASM_EXEC_YIELDED && m->wasi.chargeStopped) rc = WASM_EXEC_RUNNING;
  uint64_t paid = cost < m->credit ? cost : m->credit;
  m->credit -= paid;
  m->hostDebt += cost - paid;
  m->instructions += executed;
  m->windowInstructions += cost;
  if (m->watchdogKicked && d->watchdog) m->watchdogDeadline = now + d->watchdog;
  uint32_t spent = cost > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)cost;

  switch (rc) {
    case WASM_EXEC_RUNNING: s_ReadOutputs(m); break;
    case WASM_EXEC_YIELDED:
      s_ReadOutputs(m);
      if (s_Moved(m, mark)) break;
      m->credit = 0;
      m->creditRemainder = 0;
      if (m->delayRequested && m->sleepRequest > 0) {
        m->wakeTime = now + m->sleepRequest;
        s_SetState(m, WASM_MCU_DELAY, WASM_MCU_REASON_DELAY);
      } else {
        s_SetState(m, WASM_MCU_YIELD, WASM_MCU_REASON_YIELD);
      }
      break;
    case WASM_EXEC_DONE:
      if (m->phase < 2) {
        s_ReadOutputs(m);
        if (s_Moved(m, mark)) break;
        m->phase++;
        if (s_BeginPhase(m) != 0) s_Fault(m, now, WASM_MCU_REASON_RESET_FAILED);
      } else {
        WasmValue results[1];
        uint32_t count = 0;
        int exitCode = 0;
        if (WasmExec_GetResults(&m->executor, results, 1, &count) == 0 && count == 1 &&
            results[0].type == WASM_TYPE_I32)
          exitCode = results[0].value.i32;
        s_Halt(m, exitCode, WASM_MCU_REASON_MAIN_RETURNED);
      }
      break;
    case WASM_EXEC_EXITED: s_Halt(m, WasmInstance_GetExitCode(m->instance), WASM_MCU_REASON_PROC_EXIT); break;
    case WASM_EXEC_TRAPPED: {
      const WasmTrap* trap = WasmExec_GetTrap(&m->executor);
      if (trap) m->trap = *trap;
      else memset(&m->trap, 0, sizeof(m->trap));
      m->hostError = m->trap.hostError;
      s_Fault(m, now, m->trap.code == WASM_TRAP_HOST ? WASM_MCU_REASON_HOST_FAILED : WASM_MCU_REASON_TRAP);
      break;
    }
    default: s_Fault(m, now, WASM_MCU_REASON_RESET_FAILED); break;
  }
  return spent;
}

int WasmMcu_NextDeadline(const WasmMcu* m, uint64_t now, uint32_t* ms) {
  if (!m || !ms) return 0;
  uint64_t t;
  switch (m->state) {
    case WASM_MCU_RUN:
    case WASM_MCU_YIELD: *ms = 1; return 1;
    case WASM_MCU_DELAY:
      t = m->wakeTime;
      if (m->definition->watchdog && m->watchdogDeadline < t) t = m->watchdogDeadline;
      break;
    case WASM_MCU_FAULT_WAIT: t = m->restartTime; break;
    default: return 0;
  }
  uint64_t wait = t > now ? t - now : 0;
  *ms = wait > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)wait;
  return 1;
}

void WasmMcu_GetStatus(const WasmMcu* m, WasmMcuStatus* s) {
  if (!s) return;
  memset(s, 0, sizeof(*s));
  if (!m) return;
  s->state = (uint32_t)m->state;
  s->lastFaultReason = m->lastFaultReason;
  s->trapCode = (uint32_t)m->trap.code;
  s->trapFunction = m->trap.functionIndex;
  s->trapPosition = m->trap.position;
  s->hostError = m->hostError;
  s->consecutiveFaults = m->consecutiveFaults;
  s->totalFaults = m->totalFaults;
  s->resets = m->resets;
  s->load = m->load;
  s->underclocked = m->underclocked;
  s->exitCode = m->exitCode;
  s->instructions = m->instructions;
  s->wakeTime = m->wakeTime;
  s->restartTime = m->restartTime;
  s->credit = m->credit;
}

const char* WasmMcu_StateText(int state) {
  static const char* const texts[] = {"stopped", "run", "delay", "yield", "halt", "fault-wait"};
  return state >= 0 && state <= 5 ? texts[state] : "?";
}

const char* WasmMcu_ReasonText(uint32_t reason) {
  static const char* const texts[] = {"none",  "start", "stop",           "restart",           "restart timer",
                                      "delay", "yield", "wake",           "trap",              "watchdog",
                                      "host function failed", "main returned", "proc_exit", "reset failed"};
  return reason <= 13 ? texts[reason] : "?";
}

const char* WasmMcu_CodeText(int code) {
  switch (code) {
    case 0: return "ok";
    case -1: return "not an MCU module";
    case -2: return "module refused";
    case -3: return "out of memory";
    case -4: return "bad argument";
    case -5: return "limit";
    case -6: return "wrong state";
    default: return "?";
  }
}
