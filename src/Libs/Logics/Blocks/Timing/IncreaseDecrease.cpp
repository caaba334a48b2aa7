// IncreaseDecrease: positions an actuator driven by an increase and a decrease
// contact, a full stroke taking Time seconds. After creation (and after an
// abandoned start-up) it drives Decrease for Time seconds to find its zero;
// then Position follows "Input" outside the dead zone, and near the ends the
// contact stays pressed against the end stop.
#include <cmath>
#include <cstddef>

#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Blocks/Timing/TimingBlocks.h"
#include "Logics/Logic.h"

namespace {

struct LogicsIncreaseDecrease {
  void* input;
  void* disable;
  double position;
  uint8_t increase;
  uint8_t decrease;
  double startup;
  double time;
  double max;
  double min;
  double edges;
  double deadZone;
  double startupEnd;  // 0 not started, -1 finished
  double last;        // 0.0 none
  uint8_t moving;
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_DEC, "Input", offsetof(LogicsIncreaseDecrease, input)},
    {LOGIC_PORT_BOOL, "Disable", offsetof(LogicsIncreaseDecrease, disable)},
};
constexpr LogicPort kOutputs[] = {
    {LOGIC_PORT_DEC, "Position", offsetof(LogicsIncreaseDecrease, position)},
    {LOGIC_PORT_BOOL, "Increase", offsetof(LogicsIncreaseDecrease, increase)},
    {LOGIC_PORT_BOOL, "Decrease", offsetof(LogicsIncreaseDecrease, decrease)},
    {LOGIC_PORT_DEC, "Startup", offsetof(LogicsIncreaseDecrease, startup)},
};

}  // namespace

static int Logics_IncreaseDecrease_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_IncreaseDecrease_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_IncreaseDecrease_Work(void* instance, double now, int32_t) {
  LogicsIncreaseDecrease* a = static_cast<LogicsIncreaseDecrease*>(instance);
  a->increase = a->decrease = 0;
  if (LogicPort_IsTrue(a->disable)) {
    a->last = now;
    if (a->startupEnd > 0.0) a->startupEnd = 0.0;
    return;
  }
  if (a->startupEnd == 0.0) {
    a->position = a->min;
    a->last = 0.0;
    a->startupEnd = now + a->time;
    a->startup = a->time;
    return;
  }
  if (a->startupEnd > 0.0) {
    if (now < a->startupEnd) {
      a->position = a->min;
      a->last = 0.0;
      a->decrease = 1;
      a->startup = a->startupEnd - now;
      return;
    }
    a->startup = 0.0;
    a->startupEnd = -1.0;
  }
  if (!a->input) return;
  double target = LogicPort_Dec(a->input);
  if (target < a->min) target = a->min;
  if (target > a->max) target = a->max;
  if (a->last != 0.0) {
    if (a->moving || std::fabs(a->position - target) > a->deadZone) {
      a->moving = 1;
      const double step = (a->max - a->min) / a->time * (now - a->last);
      if (a->position >= target) {
        a->decrease = 1;
        a->position -= step;
        if (a->position <= target) {
          a->position = target;
          a->moving = 0;
        }
      } else {
        a->increase = 1;
        a->position += step;
        if (a->position >= target) {
          a->position = target;
          a->moving = 0;
        }
      }
    }
    if (a->min + a->edges > target && !a->increase) {
      a->decrease = 1;
    } else if (a->max - a->edges < target && !a->decrease) {
      a->increase = 1;
    }
  }
  a->last = now;
}

static void Logics_IncreaseDecrease_Dispose(void* instance) { WAllocator_Free(instance); }

int Logics_IncreaseDecrease_Initialize(LogicBlock* block, void** instance) {
  LogicsIncreaseDecrease* a = LogicPort_New<LogicsIncreaseDecrease>();
  if (!a) return -1;
  a->time = 120.0;
  a->max = 100.0;
  a->edges = 0.2;
  a->deadZone = 0.2;
  LogicBlock_GetConstant_WLDEC(block, "Time", &a->time);
  LogicBlock_GetConstant_WLDEC(block, "Max", &a->max);
  LogicBlock_GetConstant_WLDEC(block, "Min", &a->min);
  LogicBlock_GetConstant_WLDEC(block, "Edges", &a->edges);
  LogicBlock_GetConstant_WLDEC(block, "DeadZone", &a->deadZone);
  if (a->time == 0.0) a->time = 120.0;
  if (a->deadZone < 0.0) a->deadZone = 0.2;
  block->GetOutputPtr = Logics_IncreaseDecrease_GetOutputPtr;
  block->GetInputPtr = Logics_IncreaseDecrease_GetInputPtr;
  block->Work = Logics_IncreaseDecrease_Work;
  block->Dispose = Logics_IncreaseDecrease_Dispose;
  *instance = a;
  return 0;
}
