// AnalogFilter: after a settling time, Output moves toward "Input" by
// e / (Strength + 1), Strength = (d + 1) × L where L is Level, plus Aggression
// while the difference e is below Threshold (small changes are filtered
// harder). d is the elapsed seconds divided by 1000, kept as the stored
// behaviour. Output goes to storage "output" on ticks and is read back at
// creation. A step whose input or change is not finite is skipped (Output
// kept, time advanced): one NaN sample must not stick the output.
#include <cmath>
#include <cstddef>

#include "Logics/Blocks/Filter/FilterBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"

namespace {

struct LogicsAnalogFilter {
  LogicBlock* block;
  void* input;
  void* bypass;
  void* levelIn;
  void* thresholdIn;
  void* aggressionIn;
  double output;
  double strength;
  double startupTime;
  double level;
  double threshold;
  double aggression;
  double settled;    // end of the settling time; 0.0 before the first step
  double last;       // 0.0 none
  double lastInput;
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_DEC, "Input", offsetof(LogicsAnalogFilter, input)},
    {LOGIC_PORT_BOOL, "Bypass", offsetof(LogicsAnalogFilter, bypass)},
    {LOGIC_PORT_DEC, "Level", offsetof(LogicsAnalogFilter, levelIn)},
    {LOGIC_PORT_DEC, "Threshold", offsetof(LogicsAnalogFilter, thresholdIn)},
    {LOGIC_PORT_DEC, "Aggression", offsetof(LogicsAnalogFilter, aggressionIn)},
};
constexpr LogicPort kOutputs[] = {
    {LOGIC_PORT_DEC, "Output", offsetof(LogicsAnalogFilter, output)},
    {LOGIC_PORT_DEC, "Strength", offsetof(LogicsAnalogFilter, strength)},
};

}  // namespace

static int Logics_AnalogFilter_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_AnalogFilter_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_AnalogFilter_Work(void* instance, double now, int32_t tick) {
  LogicsAnalogFilter* f = static_cast<LogicsAnalogFilter*>(instance);
  if (!f->input) return;
  if (f->levelIn) f->level = LogicPort_Dec(f->levelIn);
  if (f->thresholdIn) f->threshold = LogicPort_Dec(f->thresholdIn);
  if (f->aggressionIn) f->aggression = LogicPort_Dec(f->aggressionIn);
  if (f->settled == 0.0) {
    f->settled = now + f->startupTime;
    return;
  }
  if (now < f->settled) return;
  const double w = LogicPort_Dec(f->input);
  if (std::isfinite(w)) {
    if (f->last == 0.0) {
      f->last = now;
      f->lastInput = w;
    }
    if (LogicPort_IsTrue(f->bypass)) {
      f->output = w;
    } else {
      const double d = (now - f->last) / 1000.0;
      const double e = w - f->output;
      const double L = f->threshold > std::fabs(e) ? f->level + f->aggression : f->level;
      const double strength = (d + 1.0) * L;
      const double change = e / (strength + 1.0);
      if (std::isfinite(change)) {
        f->strength = strength;
        f->output += change;
        f->lastInput = w;
      }
    }
  }
  f->last = now;
  if (tick >= 0) LogicBlock_SetStorage_WLDEC(f->block, "output", f->output);
}

static void Logics_AnalogFilter_Dispose(void* instance) { WAllocator_Free(instance); }

int Logics_AnalogFilter_Initialize(LogicBlock* block, void** instance) {
  LogicsAnalogFilter* f = LogicPort_New<LogicsAnalogFilter>();
  if (!f) return -1;
  f->block = block;
  f->startupTime = f->level = f->threshold = f->aggression = 10.0;
  LogicBlock_GetConstant_WLDEC(block, "StartupTime", &f->startupTime);
  LogicBlock_GetConstant_WLDEC(block, "Level", &f->level);
  LogicBlock_GetConstant_WLDEC(block, "Threshold", &f->threshold);
  LogicBlock_GetConstant_WLDEC(block, "Aggression", &f->aggression);
  LogicBlock_GetStorage_WLDEC(block, "output", &f->output);
  block->GetOutputPtr = Logics_AnalogFilter_GetOutputPtr;
  block->GetInputPtr = Logics_AnalogFilter_GetInputPtr;
  block->Work = Logics_AnalogFilter_Work;
  block->Dispose = Logics_AnalogFilter_Dispose;
  *instance = f;
  return 0;
}
