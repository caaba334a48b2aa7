// SineWave: Output = sin(phase) × Amplitude + Offset, the phase (degrees, 0 to
// 360) advancing by Frequency × 360 per second of program time. The first step
// only records the time (rounded down to a whole second); a rising "Sync"
// restarts the phase at 0; while paused the time moves on without the phase.
#include <cmath>
#include <cstddef>

#include "Logics/Blocks/Arithmetic/ArithmeticBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"

namespace {

struct LogicsSineWave {
  void* enable;
  void* sync;
  void* pause;
  void* frequencyIn;
  void* amplitudeIn;
  void* offsetIn;
  double frequency;
  double amplitude;
  double offset;
  double output;
  double phase;
  double last;     // time of the last step; 0.0 none
  uint8_t synced;  // the sync memory
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_BOOL, "Enable", offsetof(LogicsSineWave, enable)},
    {LOGIC_PORT_BOOL, "Sync", offsetof(LogicsSineWave, sync)},
    {LOGIC_PORT_BOOL, "Pause", offsetof(LogicsSineWave, pause)},
    {LOGIC_PORT_DEC, "Frequency", offsetof(LogicsSineWave, frequencyIn)},
    {LOGIC_PORT_DEC, "Amplitude", offsetof(LogicsSineWave, amplitudeIn)},
    {LOGIC_PORT_DEC, "Offset", offsetof(LogicsSineWave, offsetIn)},
};
constexpr LogicPort kOutputs[] = {
    {LOGIC_PORT_DEC, "Output", offsetof(LogicsSineWave, output)},
    {LOGIC_PORT_DEC, "Phase", offsetof(LogicsSineWave, phase)},
};

}  // namespace

static int Logics_SineWave_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_SineWave_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_SineWave_Work(void* instance, double now, int32_t) {
  LogicsSineWave* s = static_cast<LogicsSineWave*>(instance);
  if (s->enable && !LogicPort_IsTrue(s->enable)) {
    s->output = 0.0;
    s->phase = 0.0;
    return;
  }
  if (s->sync) {
    if (s->synced) {
      if (!LogicPort_IsTrue(s->sync)) s->synced = 0;
    } else if (LogicPort_IsTrue(s->sync)) {
      s->synced = 1;
      s->last = now;
      s->phase = 0.0;
    }
  }
  if (!LogicPort_IsTrue(s->pause)) {
    if (s->frequencyIn) s->frequency = LogicPort_Dec(s->frequencyIn);
    if (s->amplitudeIn) s->amplitude = LogicPort_Dec(s->amplitudeIn);
    if (s->offsetIn) s->offset = LogicPort_Dec(s->offsetIn);
    if (s->last == 0.0) {
      s->last = std::floor(now);
      return;
    }
    const double dt = now - s->last;
    s->phase = std::fmod(s->phase + s->frequency * 360.0 * dt, 360.0);
    s->output = std::sin(s->phase * M_PI / 180.0) * s->amplitude + s->offset;
  }
  s->last = now;
}

static void Logics_SineWave_Dispose(void* instance) { WAllocator_Free(instance); }

int Logics_SineWave_Initialize(LogicBlock* block, void** instance) {
  LogicsSineWave* s = LogicPort_New<LogicsSineWave>();
  if (!s) return -1;
  s->frequency = s->amplitude = s->offset = 1.0;
  LogicBlock_GetConstant_WLDEC(block, "Frequency", &s->frequency);
  LogicBlock_GetConstant_WLDEC(block, "Amplitude", &s->amplitude);
  LogicBlock_GetConstant_WLDEC(block, "Offset", &s->offset);
  block->GetOutputPtr = Logics_SineWave_GetOutputPtr;
  block->GetInputPtr = Logics_SineWave_GetInputPtr;
  block->Work = Logics_SineWave_Work;
  block->Dispose = Logics_SineWave_Dispose;
  *instance = s;
  return 0;
}
