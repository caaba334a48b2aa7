// WasmMcu: a WebAssembly module from the program JSON ("module" base64 with
// its "sha256") run as an MCU under the MCU scheduler. The definition's pins
// and registers are the block's ports (pins first, then registers, then the
// three status outputs); the scheduler asks for inputs before and hands over
// changed outputs after each slice through the host callbacks. A block that
// cannot have its MCU is refused: it stays inert with "MCU_Fault" true, logged
// once at WRN.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Blocks/Wasm/WasmBlocks.h"
#include "Logics/Logic.h"
#include "OLog/OLog.h"
#include "WasmMcu/WasmMcu.h"
#include "WasmMcu/WasmMcuBlob.h"
#include "WasmMcu/WasmMcuScheduler.h"

namespace {

// The pin image, one allocation, each array indexed by slot.
struct PinImage {
  double* outputs;          // output pins
  uint8_t* outputBytes;     // the same as 0 or 1
  double* outputRegisters;  // output registers
  void** inputs;            // input pin slots: the connected source or NULL
  void** inputRegisters;    // input register slots
};

struct LogicsWasmMcu {
  LogicBlock* block;
  WasmMcu* mcu;  // NULL when refused
  const McuDef* definition;
  PinImage image;
  void* imageStorage;
  uint8_t running;
  uint8_t fault;
  double faults;
  uint8_t refused;
  uint8_t started;
  char name[48];
};

constexpr const char* kRunning = "MCU_Running";
constexpr const char* kFault = "MCU_Fault";
constexpr const char* kFaults = "MCU_Faults";

bool s_IsType(const char* type, const char* want) { return type && strcmp(type, want) == 0; }

// The scheduler still holds the MCU (its dispose frees every MCU left).
bool s_Alive(const WasmMcu* mcu) {
  if (!mcu || !WasmMcuScheduler_IsInitialized()) return false;
  for (uint32_t i = 0; i < WasmMcuScheduler_Count(); i++) {
    if (WasmMcuScheduler_Get(i) == mcu) return true;
  }
  return false;
}

void s_UpdateStatus(LogicsWasmMcu* w) {
  if (!w->mcu) return;
  WasmMcuStatus status;
  WasmMcu_GetStatus(w->mcu, &status);
  w->running = status.state >= WASM_MCU_RUN && status.state <= WASM_MCU_YIELD;
  w->fault = status.state == WASM_MCU_FAULT_WAIT;
  w->faults = status.totalFaults;
}

void s_Refuse(LogicsWasmMcu* w, const char* reason, const char* detail) {
  const bool hasDetail = detail && detail[0];
  OLOG_WRN("Logics", "block #%u \"%s\": MCU refused: %s%s%s", w->block->blockId, w->name, reason,
           hasDetail ? ": " : "", hasDetail ? detail : "");
  w->running = 0;
  w->fault = 1;
  w->refused = 1;
}

void s_ReadInputs(void* user, const McuDef* d, WasmMcuPins* pins) {
  LogicsWasmMcu* w = static_cast<LogicsWasmMcu*>(user);
  if (!w->imageStorage || !d) return;
  for (uint16_t i = 0; i < d->ioCount; i++) {
    const McuDefIo& io = d->io[i];
    if (io.direction != MCU_DIR_IN || io.slot >= pins->inputCount || io.slot >= d->inputCount) continue;
    const void* source = w->image.inputs[io.slot];
    double value = io.defaultValue;
    if (source) value = io.type == MCU_IO_BOOL ? (LogicPort_Bool(source) ? 1.0 : 0.0) : LogicPort_Dec(source);
    pins->inputs[io.slot] = value;
  }
  for (uint16_t i = 0; i < d->registerCount; i++) {
    const McuDefRegister& r = d->registers[i];
    if (r.direction != MCU_DIR_IN || r.slot >= pins->inputRegisterCount || r.slot >= d->inputRegisterCount) continue;
    const void* source = w->image.inputRegisters[r.slot];
    pins->inputRegisters[r.slot] = source ? Logics_WasmMcu_RegisterValue(LogicPort_Dec(source)) : r.defaultValue;
  }
}

bool s_Changed(const WasmMcuPins* pins, uint32_t bit) { return (pins->changed[bit / 8] >> (bit % 8)) & 1; }

void s_WriteOutputs(void* user, const McuDef* d, const WasmMcuPins* pins) {
  LogicsWasmMcu* w = static_cast<LogicsWasmMcu*>(user);
  if (!w->imageStorage || !d || !pins->changed) return;
  for (uint16_t slot = 0; slot < pins->outputCount && slot < d->outputCount; slot++) {
    if (!s_Changed(pins, slot)) continue;
    w->image.outputs[slot] = pins->outputs[slot];
    w->image.outputBytes[slot] = pins->outputs[slot] != 0 ? 1 : 0;
  }
  for (uint16_t slot = 0; slot < pins->outputRegisterCount && slot < d->outputRegisterCount; slot++) {
    if (s_Changed(pins, (uint32_t)pins->outputCount + slot)) w->image.outputRegisters[slot] = pins->outputRegisters[slot];
  }
}

void s_StateChanged(void* user, int, int, uint32_t) { s_UpdateStatus(static_cast<LogicsWasmMcu*>(user)); }

// The image for the definition's slot counts, outputs at their defaults: 0; -1 no memory.
int s_MakeImage(LogicsWasmMcu* w) {
  const McuDef* d = w->definition;
  size_t doubles = (size_t)d->outputCount + d->outputRegisterCount;
  size_t pointers = (size_t)d->inputCount + d->inputRegisterCount;
  size_t size = doubles * sizeof(double) + pointers * sizeof(void*) + d->outputCount + 1;
  uint8_t* storage = static_cast<uint8_t*>(WAllocator_Calloc(size));
  if (!storage) return -1;
  w->imageStorage = storage;
  w->image.outputs = reinterpret_cast<double*>(storage);
  w->image.outputRegisters = w->image.outputs + d->outputCount;
  w->image.inputs = reinterpret_cast<void**>(storage + doubles * sizeof(double));
  w->image.inputRegisters = w->image.inputs + d->inputCount;
  w->image.outputBytes = storage + doubles * sizeof(double) + pointers * sizeof(void*);
  for (uint16_t i = 0; i < d->ioCount; i++) {
    const McuDefIo& io = d->io[i];
    if (io.direction != MCU_DIR_OUT || io.slot >= d->outputCount) continue;
    w->image.outputs[io.slot] = io.defaultValue;
    w->image.outputBytes[io.slot] = io.defaultValue != 0 ? 1 : 0;
  }
  for (uint16_t i = 0; i < d->registerCount; i++) {
    const McuDefRegister& r = d->registers[i];
    if (r.direction == MCU_DIR_OUT && r.slot < d->outputRegisterCount) w->image.outputRegisters[r.slot] = r.defaultValue;
  }
  return 0;
}

// The port of a pin, then of a register, of the direction: its address in the
// image, or NULL (no such name, another type, or a slot beyond the counts).
void* s_FindPort(LogicsWasmMcu* w, uint8_t direction, const char* type, const char* name) {
  const McuDef* d = w->definition;
  if (!d || !w->imageStorage) return nullptr;
  for (uint16_t i = 0; i < d->ioCount; i++) {
    const McuDefIo& io = d->io[i];
    if (io.direction != direction || strcmp(io.name, name) != 0) continue;
    if (!s_IsType(type, io.type == MCU_IO_BOOL ? LOGIC_PORT_BOOL : LOGIC_PORT_DEC)) return nullptr;
    if (direction == MCU_DIR_IN) return io.slot < d->inputCount ? &w->image.inputs[io.slot] : nullptr;
    if (io.slot >= d->outputCount) return nullptr;
    return io.type == MCU_IO_BOOL ? static_cast<void*>(&w->image.outputBytes[io.slot])
                                  : static_cast<void*>(&w->image.outputs[io.slot]);
  }
  for (uint16_t i = 0; i < d->registerCount; i++) {
    const McuDefRegister& r = d->registers[i];
    if (r.direction != direction || strcmp(r.name, name) != 0) continue;
    if (!s_IsType(type, LOGIC_PORT_DEC)) return nullptr;
    if (direction == MCU_DIR_IN) return r.slot < d->inputRegisterCount ? &w->image.inputRegisters[r.slot] : nullptr;
    return r.slot < d->outputRegisterCount ? &w->image.outputRegisters[r.slot] : nullptr;
  }
  return nullptr;
}

void s_Create(LogicsWasmMcu* w, LogicBlock* block) {
  if (!WasmMcuScheduler_IsInitialized()) return s_Refuse(w, "the MCU scheduler is not initialized", nullptr);
  const char* module = nullptr;
  const char* sha256 = nullptr;
  if (!LogicBlock_GetConstant_STRING(block, "module", &module))
    return s_Refuse(w, "the constant \"module\" is missing", nullptr);
  if (!LogicBlock_GetConstant_STRING(block, "sha256", &sha256))
    return s_Refuse(w, "the constant \"sha256\" is missing", nullptr);

  const WasmAllocator* allocator = WasmMcuScheduler_Allocator();
  uint8_t* bytes = nullptr;
  size_t length = 0;
  WasmError error{};
  int rc = WasmMcuBlob_Decode(allocator, module, strlen(module), sha256, LOGICS_WASMMCU_MODULE_MAX, &bytes, &length,
                              &error);
  if (rc != 0) return s_Refuse(w, WasmMcuBlob_CodeText(rc), error.text);

  WasmMcuHost host{w, s_ReadInputs, s_WriteOutputs, s_StateChanged};
  error = WasmError{};
  rc = WasmMcu_Create(bytes, (uint32_t)length, w->name, &host, &w->mcu, &error);
  WasmMcuBlob_Free(allocator, bytes);
  if (rc != 0) {
    w->mcu = nullptr;
    return s_Refuse(w, WasmMcu_CodeText(rc), rc == -1 ? "no ovex.mcu section for this controller" : error.text);
  }
  w->definition = w->mcu->definition;
  if (s_MakeImage(w) != 0) {
    WasmMcu_Dispose(w->mcu);
    w->mcu = nullptr;
    w->definition = nullptr;
    return s_Refuse(w, "out of memory", nullptr);
  }
  s_UpdateStatus(w);
}

}  // namespace

uint32_t Logics_WasmMcu_RegisterValue(double value) {
  if (!std::isfinite(value) || value < 0 || value >= 18446744073709551616.0) return 0;
  return (uint32_t)(uint64_t)value;  // in range: truncated, the low 32 bits kept
}

static int Logics_WasmMcu_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  LogicsWasmMcu* w = static_cast<LogicsWasmMcu*>(instance);
  if (!w || !type || !name || !out) return 0;
  void* port = s_FindPort(w, MCU_DIR_IN, type, name);
  if (!port) return 0;
  *out = port;
  return 1;
}

static int Logics_WasmMcu_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  LogicsWasmMcu* w = static_cast<LogicsWasmMcu*>(instance);
  if (!w || !type || !name || !out) return 0;
  void* port = s_FindPort(w, MCU_DIR_OUT, type, name);
  if (!port && s_IsType(type, LOGIC_PORT_BOOL) && strcmp(name, kRunning) == 0) port = &w->running;
  if (!port && s_IsType(type, LOGIC_PORT_BOOL) && strcmp(name, kFault) == 0) port = &w->fault;
  if (!port && s_IsType(type, LOGIC_PORT_DEC) && strcmp(name, kFaults) == 0) port = &w->faults;
  if (!port) return 0;
  *out = port;
  return 1;
}

static void Logics_WasmMcu_Work(void* instance, double, int32_t) {
  LogicsWasmMcu* w = static_cast<LogicsWasmMcu*>(instance);
  if (w->mcu && !s_Alive(w->mcu)) w->mcu = nullptr;  // freed with the scheduler
  if (!w->mcu) return;
  if (!w->started) {
    w->started = 1;
    int rc = WasmMcu_Start(w->mcu);
    if (rc != 0) {
      WasmMcu_Dispose(w->mcu);
      w->mcu = nullptr;
      s_Refuse(w, "the MCU could not be started", WasmMcu_CodeText(rc));
      return;
    }
  }
  s_UpdateStatus(w);
}

static void Logics_WasmMcu_Dispose(void* instance) {
  LogicsWasmMcu* w = static_cast<LogicsWasmMcu*>(instance);
  if (s_Alive(w->mcu)) WasmMcu_Dispose(w->mcu);
  WAllocator_Free(w->imageStorage);
  WAllocator_Free(w);
}

int Logics_WasmMcu_Initialize(LogicBlock* block, void** instance) {
  LogicsWasmMcu* w = LogicPort_New<LogicsWasmMcu>();
  if (!w) return -1;
  w->block = block;
  const char* name = nullptr;
  if (!LogicBlock_GetConstant_STRING(block, "Name", &name) || !name[0]) name = block->id.text;
  snprintf(w->name, sizeof w->name, "%s", name);
  s_Create(w, block);
  block->GetInputPtr = Logics_WasmMcu_GetInputPtr;
  block->GetOutputPtr = Logics_WasmMcu_GetOutputPtr;
  block->Work = Logics_WasmMcu_Work;
  block->Dispose = Logics_WasmMcu_Dispose;
  *instance = w;
  return 0;
}
