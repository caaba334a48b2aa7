// Pulser: a free-running train of OnPeriod on and OffPeriod off. Each
// switching time is the previous one plus a period, so the train keeps its
// phase (after a pause it switches once per pass until caught up); a period
// shortened while it runs is cut to the new length from now. The first pass,
// and the first after enabling or a rising "Reset", switches on.
#include <cstddef>

#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Blocks/Timing/TimingBlocks.h"
#include "Logics/Logic.h"

namespace {

struct LogicsPulser {
  void* enabled;
  void* reset;
  void* onPeriodIn;
  void* offPeriodIn;
  uint8_t state;
  double timeToOn;
  double timeToOff;
  double onPeriod;
  double offPeriod;
  uint8_t started;
  uint8_t resetMemory;
  double next;  // next switching time; 0.0 none
};

constexpr double kShortest = 0.001;

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_BOOL, "Enabled", offsetof(LogicsPulser, enabled)},
    {LOGIC_PORT_BOOL, "Reset", offsetof(LogicsPulser, reset)},
    {LOGIC_PORT_DEC, "OnPeriod", offsetof(LogicsPulser, onPeriodIn)},
    {LOGIC_PORT_DEC, "OffPeriod", offsetof(LogicsPulser, offPeriodIn)},
};
constexpr LogicPort kOutputs[] = {
    {LOGIC_PORT_BOOL, "State", offsetof(LogicsPulser, state)},
    {LOGIC_PORT_DEC, "TimeToOn", offsetof(LogicsPulser, timeToOn)},
    {LOGIC_PORT_DEC, "TimeToOff", offsetof(LogicsPulser, timeToOff)},
};

}  // namespace

static int Logics_Pulser_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_Pulser_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_Pulser_Work(void* instance, double now, int32_t) {
  LogicsPulser* p = static_cast<LogicsPulser*>(instance);
  if (p->enabled && !LogicPort_IsTrue(p->enabled)) {
    p->state = 0;
    p->timeToOn = p->timeToOff = 0.0;
    p->started = 0;
    p->next = 0.0;
    p->resetMemory = 0;
    return;
  }
  if (p->reset) {
    if (!LogicPort_IsTrue(p->reset)) {
      p->resetMemory = 0;
    } else if (!p->resetMemory) {
      p->resetMemory = 1;
      p->state = 0;
      p->started = 0;
      p->next = 0.0;
    }
  }
  if (p->offPeriodIn) p->offPeriod = LogicPort_Dec(p->offPeriodIn);
  if (p->onPeriodIn) p->onPeriod = LogicPort_Dec(p->onPeriodIn);
  if (p->onPeriod < kShortest) p->onPeriod = kShortest;
  if (p->offPeriod < kShortest) p->offPeriod = kShortest;

  if (!p->started || now >= p->next) {
    const double from = p->next == 0.0 ? now : p->next;
    p->state = !p->state;
    if (p->state) {
      p->timeToOn = 0.0;
      p->timeToOff = p->onPeriod;
      p->next = from + p->onPeriod;
    } else {
      p->timeToOff = 0.0;
      p->timeToOn = p->offPeriod;
      p->next = from + p->offPeriod;
    }
    p->started = 1;
  } else if (p->state) {
    p->timeToOn = 0.0;
    p->timeToOff = p->next - now;
    if (p->timeToOff > p->onPeriod) {
      p->timeToOff = p->onPeriod;
      p->next = now + p->onPeriod;
    }
  } else {
    p->timeToOff = 0.0;
    p->timeToOn = p->next - now;
    if (p->timeToOn > p->offPeriod) {
      p->timeToOn = p->offPeriod;
      p->next = now + p->offPeriod;
    }
  }
}

static void Logics_Pulser_Dispose(void* instance) { WAllocator_Free(instance); }

int Logics_Pulser_Initialize(LogicBlock* block, void** instance) {
  LogicsPulser* p = LogicPort_New<LogicsPulser>();
  if (!p) return -1;
  p->onPeriod = p->offPeriod = 1.0;
  LogicBlock_GetConstant_WLDEC(block, "OnPeriod", &p->onPeriod);
  LogicBlock_GetConstant_WLDEC(block, "OffPeriod", &p->offPeriod);
  block->GetOutputPtr = Logics_Pulser_GetOutputPtr;
  block->GetInputPtr = Logics_Pulser_GetInputPtr;
  block->Work = Logics_Pulser_Work;
  block->Dispose = Logics_Pulser_Dispose;
  *instance = p;
  return 0;
}
