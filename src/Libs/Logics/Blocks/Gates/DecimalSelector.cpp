// DecimalSelector: passes the second value while "Select" is non-zero, else the
// first. Connected value inputs replace the values, which stay after a
// disconnection; with "Select" unconnected nothing changes.
#include <cstddef>

#include "Logics/Blocks/Gates/GateBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"

namespace {

struct LogicsDecimalSelector {
  void* select;
  void* input1;
  void* input2;
  double value1;
  double value2;
  double output;
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_BOOL, "Select", offsetof(LogicsDecimalSelector, select)},
    {LOGIC_PORT_DEC, "Input1", offsetof(LogicsDecimalSelector, input1)},
    {LOGIC_PORT_DEC, "Input2", offsetof(LogicsDecimalSelector, input2)},
};
constexpr LogicPort kOutputs[] = {{LOGIC_PORT_DEC, "Output", offsetof(LogicsDecimalSelector, output)}};

}  // namespace

static int Logics_DecimalSelector_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_DecimalSelector_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_DecimalSelector_Work(void* instance, double, int32_t) {
  LogicsDecimalSelector* s = static_cast<LogicsDecimalSelector*>(instance);
  if (!s->select) return;
  if (s->input1) s->value1 = LogicPort_Dec(s->input1);
  if (s->input2) s->value2 = LogicPort_Dec(s->input2);
  s->output = LogicPort_Bool(s->select) != 0 ? s->value2 : s->value1;
}

static void Logics_DecimalSelector_Dispose(void* instance) { WAllocator_Free(instance); }

int Logics_DecimalSelector_Initialize(LogicBlock* block, void** instance) {
  LogicsDecimalSelector* s = LogicPort_New<LogicsDecimalSelector>();
  if (!s) return -1;
  LogicBlock_GetConstant_WLDEC(block, "Input1", &s->value1);
  LogicBlock_GetConstant_WLDEC(block, "Input2", &s->value2);
  block->GetOutputPtr = Logics_DecimalSelector_GetOutputPtr;
  block->GetInputPtr = Logics_DecimalSelector_GetInputPtr;
  block->Work = Logics_DecimalSelector_Work;
  block->Dispose = Logics_DecimalSelector_Dispose;
  *instance = s;
  return 0;
}
