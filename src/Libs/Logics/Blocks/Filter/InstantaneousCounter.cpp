// InstantaneousCounter: integrates "Value" over program time, Output growing
// by elapsed / Timeframe × Value × Factor per step (watts into watt-hours with
// the default 3600 s). Output goes to storage "output" on ticks and is read
// back at creation. A step whose increment is not finite is skipped (Output
// kept, time advanced): one NaN sample must not stick the count.
#include <cmath>
#include <cstddef>

#include "Logics/Blocks/Filter/FilterBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"

namespace {

struct LogicsInstantaneousCounter {
  LogicBlock* block;
  void* value;
  void* enable;
  void* factorIn;
  void* reset;
  double output;
  double timeframe;
  double factor;
  double last;  // 0.0 none
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_DEC, "Value", offsetof(LogicsInstantaneousCounter, value)},
    {LOGIC_PORT_BOOL, "Enable", offsetof(LogicsInstantaneousCounter, enable)},
    {LOGIC_PORT_DEC, "Factor", offsetof(LogicsInstantaneousCounter, factorIn)},
    {LOGIC_PORT_BOOL, "Reset", offsetof(LogicsInstantaneousCounter, reset)},
};
constexpr LogicPort kOutputs[] = {{LOGIC_PORT_DEC, "Output", offsetof(LogicsInstantaneousCounter, output)}};

}  // namespace

static int Logics_InstantaneousCounter_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_InstantaneousCounter_GetOutputPtr(void* instance, const char* type, const char* name,
                                                    void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_InstantaneousCounter_Work(void* instance, double now, int32_t tick) {
  LogicsInstantaneousCounter* c = static_cast<LogicsInstantaneousCounter*>(instance);
  if (!c->value) return;
  if (c->last == 0.0) {
    c->last = now;
    return;
  }
  if (c->factorIn) c->factor = LogicPort_Dec(c->factorIn);
  if (!c->enable || LogicPort_IsTrue(c->enable)) {
    const double increment = (now - c->last) / c->timeframe * LogicPort_Dec(c->value) * c->factor;
    if (std::isfinite(increment)) c->output += increment;
  }
  c->last = now;
  if (LogicPort_IsTrue(c->reset)) c->output = 0.0;
  if (tick >= 0) LogicBlock_SetStorage_WLDEC(c->block, "output", c->output);
}

static void Logics_InstantaneousCounter_Dispose(void* instance) { WAllocator_Free(instance); }

int Logics_InstantaneousCounter_Initialize(LogicBlock* block, void** instance) {
  LogicsInstantaneousCounter* c = LogicPort_New<LogicsInstantaneousCounter>();
  if (!c) return -1;
  c->block = block;
  c->timeframe = 3600.0;
  c->factor = 1.0;
  LogicBlock_GetConstant_WLDEC(block, "Timeframe", &c->timeframe);
  LogicBlock_GetConstant_WLDEC(block, "Factor", &c->factor);
  LogicBlock_GetStorage_WLDEC(block, "output", &c->output);
  block->GetOutputPtr = Logics_InstantaneousCounter_GetOutputPtr;
  block->GetInputPtr = Logics_InstantaneousCounter_GetInputPtr;
  block->Work = Logics_InstantaneousCounter_Work;
  block->Dispose = Logics_InstantaneousCounter_Dispose;
  *instance = c;
  return 0;
}
