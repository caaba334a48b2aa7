// Memory: "Value" follows the "Value" input while "Store" is true or
// unconnected and holds it otherwise; the value goes to storage "value" (with
// the periodic save) and is read back at creation.
#include <cstddef>

#include "Logics/Blocks/Conversion/ConversionBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"

namespace {

struct LogicsMemory {
  LogicBlock* block;
  void* valueIn;
  void* store;
  double value;
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_DEC, "Value", offsetof(LogicsMemory, valueIn)},
    {LOGIC_PORT_BOOL, "Store", offsetof(LogicsMemory, store)},
};
constexpr LogicPort kOutputs[] = {{LOGIC_PORT_DEC, "Value", offsetof(LogicsMemory, value)}};

}  // namespace

static int Logics_Memory_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_Memory_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_Memory_Work(void* instance, double, int32_t) {
  LogicsMemory* m = static_cast<LogicsMemory*>(instance);
  if (!m->valueIn) return;
  if (m->store && !LogicPort_IsTrue(m->store)) return;
  const double v = LogicPort_Dec(m->valueIn);
  if (v == m->value) return;
  m->value = v;
  LogicBlock_SetStorage_WLDEC(m->block, "value", v);
}

static void Logics_Memory_Dispose(void* instance) { WAllocator_Free(instance); }

int Logics_Memory_Initialize(LogicBlock* block, void** instance) {
  LogicsMemory* m = LogicPort_New<LogicsMemory>();
  if (!m) return -1;
  m->block = block;
  LogicBlock_GetStorage_WLDEC(block, "value", &m->value);
  block->GetOutputPtr = Logics_Memory_GetOutputPtr;
  block->GetInputPtr = Logics_Memory_GetInputPtr;
  block->Work = Logics_Memory_Work;
  block->Dispose = Logics_Memory_Dispose;
  *instance = m;
  return 0;
}
