// If: compares the two operands by "Type" (0 =, 1 >, 2 <, 3 >=, 4 <=); any other
// type leaves Output unchanged. Connected inputs replace the operands.
#include <cstddef>

#include "Logics/Blocks/Arithmetic/ArithmeticBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"

namespace {

struct LogicsIf {
  void* input1;
  void* input2;
  uint32_t type;
  double a;
  double b;
  uint8_t output;
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_DEC, "Input1", offsetof(LogicsIf, input1)},
    {LOGIC_PORT_DEC, "Input2", offsetof(LogicsIf, input2)},
};
constexpr LogicPort kOutputs[] = {{LOGIC_PORT_BOOL, "Output", offsetof(LogicsIf, output)}};

}  // namespace

static int Logics_If_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_If_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_If_Work(void* instance, double, int32_t) {
  LogicsIf* c = static_cast<LogicsIf*>(instance);
  if (c->input1) c->a = LogicPort_Dec(c->input1);
  if (c->input2) c->b = LogicPort_Dec(c->input2);
  const double a = c->a, b = c->b;
  switch (c->type) {
    case 0: c->output = a == b; break;
    case 1: c->output = a > b; break;
    case 2: c->output = a < b; break;
    case 3: c->output = a >= b; break;
    case 4: c->output = a <= b; break;
    default: break;
  }
}

static void Logics_If_Dispose(void* instance) { WAllocator_Free(instance); }

int Logics_If_Initialize(LogicBlock* block, void** instance) {
  LogicsIf* c = LogicPort_New<LogicsIf>();
  if (!c) return -1;
  LogicBlock_GetConstant_ENUM(block, "Type", &c->type);
  LogicBlock_GetConstant_WLDEC(block, "Input1", &c->a);
  LogicBlock_GetConstant_WLDEC(block, "Input2", &c->b);
  block->GetOutputPtr = Logics_If_GetOutputPtr;
  block->GetInputPtr = Logics_If_GetInputPtr;
  block->Work = Logics_If_Work;
  block->Dispose = Logics_If_Dispose;
  *instance = c;
  return 0;
}
