// PulseCounter: adds Factor on every rising edge of "Input", back to 0 when
// AutoResetAt (> 0) is reached or while "Reset" is true. The count goes to
// storage "output" and is read back at creation.
#include <cstddef>

#include "Logics/Blocks/Filter/FilterBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"

namespace {

struct LogicsPulseCounter {
  LogicBlock* block;
  void* input;
  void* reset;
  double output;
  double factor;
  double autoResetAt;
  uint8_t memory;
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_BOOL, "Input", offsetof(LogicsPulseCounter, input)},
    {LOGIC_PORT_BOOL, "Reset", offsetof(LogicsPulseCounter, reset)},
};
constexpr LogicPort kOutputs[] = {{LOGIC_PORT_DEC, "Output", offsetof(LogicsPulseCounter, output)}};

}  // namespace

static int Logics_PulseCounter_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_PulseCounter_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_PulseCounter_Work(void* instance, double, int32_t) {
  LogicsPulseCounter* c = static_cast<LogicsPulseCounter*>(instance);
  if (!c->input) return;
  if (LogicPort_IsTrue(c->reset)) {
    if (c->output != 0.0) {
      c->output = 0.0;
      LogicBlock_SetStorage_WLDEC(c->block, "output", 0.0);
    }
    return;
  }
  const uint8_t in = LogicPort_IsTrue(c->input);
  if (in == c->memory) return;
  c->memory = in;
  if (!in) return;
  c->output += c->factor;
  if (c->autoResetAt > 0.0 && c->output >= c->autoResetAt) c->output = 0.0;
  LogicBlock_SetStorage_WLDEC(c->block, "output", c->output);
}

static void Logics_PulseCounter_Dispose(void* instance) { WAllocator_Free(instance); }

int Logics_PulseCounter_Initialize(LogicBlock* block, void** instance) {
  LogicsPulseCounter* c = LogicPort_New<LogicsPulseCounter>();
  if (!c) return -1;
  c->block = block;
  c->factor = 1.0;
  LogicBlock_GetConstant_WLDEC(block, "Factor", &c->factor);
  LogicBlock_GetConstant_WLDEC(block, "AutoResetAt", &c->autoResetAt);
  LogicBlock_GetStorage_WLDEC(block, "output", &c->output);
  block->GetOutputPtr = Logics_PulseCounter_GetOutputPtr;
  block->GetInputPtr = Logics_PulseCounter_GetInputPtr;
  block->Work = Logics_PulseCounter_Work;
  block->Dispose = Logics_PulseCounter_Dispose;
  *instance = c;
  return 0;
}
