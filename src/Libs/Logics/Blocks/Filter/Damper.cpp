// Damper: Output follows "Input" at Span / Time units per second and stops
// exactly at it. "Set" copies the input at once, "Pause" holds the output; a
// Span or Time of 0 passes the input through.
#include <cmath>
#include <cstddef>

#include "Logics/Blocks/Filter/FilterBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"

namespace {

struct LogicsDamper {
  void* input;
  void* set;
  void* pause;
  void* spanIn;
  void* timeIn;
  double output;
  double span;
  double time;
  double rate;
  double last;  // 0.0 none
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_DEC, "Input", offsetof(LogicsDamper, input)},
    {LOGIC_PORT_BOOL, "Set", offsetof(LogicsDamper, set)},
    {LOGIC_PORT_BOOL, "Pause", offsetof(LogicsDamper, pause)},
    {LOGIC_PORT_DEC, "Span", offsetof(LogicsDamper, spanIn)},
    {LOGIC_PORT_DEC, "Time", offsetof(LogicsDamper, timeIn)},
};
constexpr LogicPort kOutputs[] = {{LOGIC_PORT_DEC, "Output", offsetof(LogicsDamper, output)}};

}  // namespace

static int Logics_Damper_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_Damper_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_Damper_Work(void* instance, double now, int32_t) {
  LogicsDamper* d = static_cast<LogicsDamper*>(instance);
  if (d->last == 0.0) {
    d->last = now;
    return;
  }
  if (d->input) {
    const double v = LogicPort_Dec(d->input);
    if (LogicPort_IsTrue(d->set)) {
      d->output = v;
      return;
    }
    if (LogicPort_IsTrue(d->pause)) {
      d->last = now;
      return;
    }
    bool changed = false;
    if (d->spanIn && LogicPort_Dec(d->spanIn) != d->span) {
      d->span = LogicPort_Dec(d->spanIn);
      changed = true;
    }
    if (d->timeIn && LogicPort_Dec(d->timeIn) != d->time) {
      d->time = LogicPort_Dec(d->timeIn);
      changed = true;
    }
    if (d->span == 0.0 || d->time == 0.0) {
      d->output = v;
      return;
    }
    if (changed) d->rate = d->span / d->time;
    const double step = (now - d->last) * d->rate;
    if (d->output < v) {
      d->output = d->output + step > v ? v : d->output + step;
    } else {
      d->output = d->output - step < v ? v : d->output - step;
    }
    d->last = now;
  }
  if (std::isnan(d->output)) d->output = 0.0;
}

static void Logics_Damper_Dispose(void* instance) { WAllocator_Free(instance); }

int Logics_Damper_Initialize(LogicBlock* block, void** instance) {
  LogicsDamper* d = LogicPort_New<LogicsDamper>();
  if (!d) return -1;
  d->span = d->time = 1.0;
  LogicBlock_GetConstant_WLDEC(block, "Span", &d->span);
  LogicBlock_GetConstant_WLDEC(block, "Time", &d->time);
  d->rate = d->span / d->time;
  block->GetOutputPtr = Logics_Damper_GetOutputPtr;
  block->GetInputPtr = Logics_Damper_GetInputPtr;
  block->Work = Logics_Damper_Work;
  block->Dispose = Logics_Damper_Dispose;
  *instance = d;
  return 0;
}
