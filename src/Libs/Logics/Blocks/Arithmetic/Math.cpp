// Math: two-operand arithmetic and one-operand functions chosen by "Type".
// Division and remainder give 0.0 when either operand is 0; Error tells a
// result that is not a number. Connected inputs replace the operands, which
// keep the last value read after a disconnection.
#include <cmath>
#include <cstddef>

#include "Logics/Blocks/Arithmetic/ArithmeticBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"

namespace {

struct LogicsMath {
  void* input1;
  void* input2;
  uint32_t type;
  double a;
  double b;
  double output;
  uint8_t error;
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_DEC, "Input1", offsetof(LogicsMath, input1)},
    {LOGIC_PORT_DEC, "Input2", offsetof(LogicsMath, input2)},
};
constexpr LogicPort kOutputs[] = {
    {LOGIC_PORT_DEC, "Output", offsetof(LogicsMath, output)},
    {LOGIC_PORT_BOOL, "Error", offsetof(LogicsMath, error)},
};

}  // namespace

static int Logics_Math_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_Math_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_Math_Work(void* instance, double, int32_t) {
  LogicsMath* m = static_cast<LogicsMath*>(instance);
  if (m->input1) m->a = LogicPort_Dec(m->input1);
  if (m->input2) m->b = LogicPort_Dec(m->input2);
  const double a = m->a, b = m->b;
  switch (m->type) {
    case 0: m->output = a + b; break;
    case 1: m->output = a - b; break;
    case 2: m->output = a * b; break;
    case 3: m->output = (a == 0.0 || b == 0.0) ? 0.0 : a / b; break;
    case 4: m->output = (a == 0.0 || b == 0.0) ? 0.0 : std::fmod(a, b); break;
    case 5: m->output = std::fabs(a); break;
    case 6: m->output = std::floor(a); break;
    case 7: m->output = std::ceil(a); break;
    case 8: m->output = std::sin(a); break;
    case 9: m->output = std::cos(a); break;
    default: break;
  }
  m->error = std::isnan(m->output) ? 1 : 0;
}

static void Logics_Math_Dispose(void* instance) { WAllocator_Free(instance); }

int Logics_Math_Initialize(LogicBlock* block, void** instance) {
  LogicsMath* m = LogicPort_New<LogicsMath>();
  if (!m) return -1;
  LogicBlock_GetConstant_ENUM(block, "Type", &m->type);
  LogicBlock_GetConstant_WLDEC(block, "Input1", &m->a);
  LogicBlock_GetConstant_WLDEC(block, "Input2", &m->b);
  block->GetOutputPtr = Logics_Math_GetOutputPtr;
  block->GetInputPtr = Logics_Math_GetInputPtr;
  block->Work = Logics_Math_Work;
  block->Dispose = Logics_Math_Dispose;
  *instance = m;
  return 0;
}
