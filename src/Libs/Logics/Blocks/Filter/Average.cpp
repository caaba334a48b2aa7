// Average: Output = p × Input1 + (1 - p) × Input2, p = Percent / 100. Each
// connected input replaces its constant and stays after a disconnection.
#include <cstddef>

#include "Logics/Blocks/Filter/FilterBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"

namespace {

struct LogicsAverage {
  void* input1In;
  void* input2In;
  void* percentIn;
  double output;
  double input1;
  double input2;
  double share;  // Percent / 100
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_DEC, "Input1", offsetof(LogicsAverage, input1In)},
    {LOGIC_PORT_DEC, "Input2", offsetof(LogicsAverage, input2In)},
    {LOGIC_PORT_DEC, "Percent", offsetof(LogicsAverage, percentIn)},
};
constexpr LogicPort kOutputs[] = {{LOGIC_PORT_DEC, "Output", offsetof(LogicsAverage, output)}};

}  // namespace

static int Logics_Average_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_Average_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_Average_Work(void* instance, double, int32_t) {
  LogicsAverage* a = static_cast<LogicsAverage*>(instance);
  if (a->input1In) a->input1 = LogicPort_Dec(a->input1In);
  if (a->input2In) a->input2 = LogicPort_Dec(a->input2In);
  if (a->percentIn) a->share = LogicPort_Dec(a->percentIn) / 100.0;
  a->output = a->share * a->input1 + (1.0 - a->share) * a->input2;
}

static void Logics_Average_Dispose(void* instance) { WAllocator_Free(instance); }

int Logics_Average_Initialize(LogicBlock* block, void** instance) {
  LogicsAverage* a = LogicPort_New<LogicsAverage>();
  if (!a) return -1;
  a->input1 = a->input2 = 1.0;
  double percent = 50.0;
  LogicBlock_GetConstant_WLDEC(block, "Input1", &a->input1);
  LogicBlock_GetConstant_WLDEC(block, "Input2", &a->input2);
  LogicBlock_GetConstant_WLDEC(block, "Percent", &percent);
  a->share = percent / 100.0;
  block->GetOutputPtr = Logics_Average_GetOutputPtr;
  block->GetInputPtr = Logics_Average_GetInputPtr;
  block->Work = Logics_Average_Work;
  block->Dispose = Logics_Average_Dispose;
  *instance = a;
  return 0;
}
