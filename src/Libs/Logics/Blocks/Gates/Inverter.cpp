// Inverter: while the input is connected, Output = not Input; while it is
// unconnected, Output keeps its last value (false at first).
#include <cstddef>

#include "Logics/Blocks/Gates/GateBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"

namespace {

struct LogicsInverter {
  void* input;
  uint8_t output;
};

constexpr LogicPort kInputs[] = {{LOGIC_PORT_BOOL, "Input", offsetof(LogicsInverter, input)}};
constexpr LogicPort kOutputs[] = {{LOGIC_PORT_BOOL, "Output", offsetof(LogicsInverter, output)}};

}  // namespace

static int Logics_Inverter_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_Inverter_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_Inverter_Work(void* instance, double, int32_t) {
  LogicsInverter* gate = static_cast<LogicsInverter*>(instance);
  if (gate->input) gate->output = LogicPort_IsTrue(gate->input) ? 0 : 1;
}

static void Logics_Inverter_Dispose(void* instance) { WAllocator_Free(instance); }

int Logics_Inverter_Initialize(LogicBlock* block, void** instance) {
  LogicsInverter* gate = LogicPort_New<LogicsInverter>();
  if (!gate) return -1;
  block->GetOutputPtr = Logics_Inverter_GetOutputPtr;
  block->GetInputPtr = Logics_Inverter_GetInputPtr;
  block->Work = Logics_Inverter_Work;
  block->Dispose = Logics_Inverter_Dispose;
  *instance = gate;
  return 0;
}
