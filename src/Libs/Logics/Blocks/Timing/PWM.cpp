// PWM: a cycle of "Interval" seconds, on for Duty percent of it; neither phase
// is shorter than MinWidth. Duty at or below 0 holds the output off, at or
// above 100 on, and a new cycle then starts with StartMode.
#include <cstddef>

#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Blocks/Timing/TimingBlocks.h"
#include "Logics/Logic.h"

namespace {

struct LogicsPWM {
  void* duty;
  void* intervalIn;
  uint8_t output;
  double timeToNext;
  double interval;
  double minWidth;
  uint8_t startMode;
  double phase;  // start of the current phase; -1 when no cycle runs
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_DEC, "Duty", offsetof(LogicsPWM, duty)},
    {LOGIC_PORT_DEC, "Interval", offsetof(LogicsPWM, intervalIn)},
};
constexpr LogicPort kOutputs[] = {
    {LOGIC_PORT_BOOL, "Output", offsetof(LogicsPWM, output)},
    {LOGIC_PORT_DEC, "TimeToNext", offsetof(LogicsPWM, timeToNext)},
};

}  // namespace

static int Logics_PWM_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_PWM_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_PWM_Work(void* instance, double now, int32_t) {
  LogicsPWM* p = static_cast<LogicsPWM*>(instance);
  if (!p->duty) return;
  const double period = p->intervalIn ? LogicPort_Dec(p->intervalIn) : p->interval;
  const double duty = LogicPort_Dec(p->duty);
  if (duty <= 0.0 || duty >= 100.0) {
    p->output = duty >= 100.0;
    p->timeToNext = 0.0;
    p->phase = -1.0;
    return;
  }
  const double on = duty / 100.0 * period;
  double onTime = on, offTime = period - on;
  if (on < p->minWidth) {
    onTime = p->minWidth;
    offTime = period - p->minWidth;
  } else if (period - on < p->minWidth) {
    onTime = period - p->minWidth;
    offTime = p->minWidth;
  }
  if (p->phase < 0.0) {
    p->phase = now;
    p->output = p->startMode;
  }
  const double end = p->phase + (p->output ? onTime : offTime);
  p->timeToNext = end - now;
  if (end <= now) {
    p->phase = now;
    p->output = !p->output;
  }
  if (p->timeToNext < 0.0) p->timeToNext = 0.0;
}

static void Logics_PWM_Dispose(void* instance) { WAllocator_Free(instance); }

int Logics_PWM_Initialize(LogicBlock* block, void** instance) {
  LogicsPWM* p = LogicPort_New<LogicsPWM>();
  if (!p) return -1;
  p->interval = 240.0;
  p->minWidth = 1.0;
  p->phase = -1.0;
  LogicBlock_GetConstant_WLDEC(block, "Interval", &p->interval);
  LogicBlock_GetConstant_WLDEC(block, "MinWidth", &p->minWidth);
  LogicBlock_GetConstant_BOOL(block, "StartMode", &p->startMode);
  block->GetOutputPtr = Logics_PWM_GetOutputPtr;
  block->GetInputPtr = Logics_PWM_GetInputPtr;
  block->Work = Logics_PWM_Work;
  block->Dispose = Logics_PWM_Dispose;
  *instance = p;
  return 0;
}
