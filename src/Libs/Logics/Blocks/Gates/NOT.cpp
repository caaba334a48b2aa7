// NOT gate: Output is true while the input is connected and not true; an
// unconnected input gives false (unlike the Inverter, which keeps its output).
#include <cstddef>

#include "Logics/Blocks/Gates/GateBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"

namespace {

struct LogicsNOT {
  void* input;
  uint8_t output;
};

constexpr LogicPort kInputs[] = {{LOGIC_PORT_BOOL, "Input", offsetof(LogicsNOT, input)}};
constexpr LogicPort kOutputs[] = {{LOGIC_PORT_BOOL, "Output", offsetof(LogicsNOT, output)}};

}  // namespace

static int Logics_NOT_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_NOT_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_NOT_Work(void* instance, double, int32_t) {
  LogicsNOT* gate = static_cast<LogicsNOT*>(instance);
  gate->output = gate->input && !LogicPort_IsTrue(gate->input) ? 1 : 0;
}

static void Logics_NOT_Dispose(void* instance) { WAllocator_Free(instance); }

int Logics_NOT_Initialize(LogicBlock* block, void** instance) {
  LogicsNOT* gate = LogicPort_New<LogicsNOT>();
  if (!gate) return -1;
  block->GetOutputPtr = Logics_NOT_GetOutputPtr;
  block->GetInputPtr = Logics_NOT_GetInputPtr;
  block->Work = Logics_NOT_Work;
  block->Dispose = Logics_NOT_Dispose;
  *instance = gate;
  return 0;
}
