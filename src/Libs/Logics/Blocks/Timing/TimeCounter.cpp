// TimeCounter: adds up the program time while "Active" is true; "Reset" clears
// it. With "Persistent" the count goes to storage "time" on ticks and is read
// back at creation.
#include <cstddef>

#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Blocks/Timing/TimingBlocks.h"
#include "Logics/Logic.h"

namespace {

struct LogicsTimeCounter {
  LogicBlock* block;
  void* active;
  void* reset;
  double time;
  double last;  // program time of the last counted pass; 0.0 none
  uint8_t persistent;
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_BOOL, "Active", offsetof(LogicsTimeCounter, active)},
    {LOGIC_PORT_BOOL, "Reset", offsetof(LogicsTimeCounter, reset)},
};
constexpr LogicPort kOutputs[] = {{LOGIC_PORT_DEC, "Time", offsetof(LogicsTimeCounter, time)}};

}  // namespace

static int Logics_TimeCounter_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_TimeCounter_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_TimeCounter_Work(void* instance, double now, int32_t tick) {
  LogicsTimeCounter* c = static_cast<LogicsTimeCounter*>(instance);
  if (c->active) {
    if (LogicPort_IsTrue(c->active)) {
      if (c->last > 0.0) c->time += now - c->last;
      c->last = now;
    } else {
      c->last = 0.0;
    }
  }
  if (LogicPort_IsTrue(c->reset)) {
    c->time = 0.0;
    c->last = 0.0;
  }
  if (tick >= 0 && c->persistent) LogicBlock_SetStorage_WLDEC(c->block, "time", c->time);
}

static void Logics_TimeCounter_Dispose(void* instance) { WAllocator_Free(instance); }

int Logics_TimeCounter_Initialize(LogicBlock* block, void** instance) {
  LogicsTimeCounter* c = LogicPort_New<LogicsTimeCounter>();
  if (!c) return -1;
  c->block = block;
  c->persistent = 1;
  LogicBlock_GetConstant_BOOL(block, "Persistent", &c->persistent);
  if (c->persistent) LogicBlock_GetStorage_WLDEC(block, "time", &c->time);
  block->GetOutputPtr = Logics_TimeCounter_GetOutputPtr;
  block->GetInputPtr = Logics_TimeCounter_GetInputPtr;
  block->Work = Logics_TimeCounter_Work;
  block->Dispose = Logics_TimeCounter_Dispose;
  *instance = c;
  return 0;
}
