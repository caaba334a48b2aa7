// MinOnMinOff: the output follows "Input" but holds each state for at least
// MinOn (on) or MinOff (off) seconds. The deadline is wall-clock seconds and
// lives in storage ("currentOutput", "nextTime"), so a restart resumes it; a
// changed "nextTime" is saved at once.
//
// A stored deadline is only as good as the clock: on the first pass after
// creation, and whenever the wall clock went backwards, a deadline further
// ahead than the larger minimum time is pulled back to wall + that time.
#include <cmath>
#include <cstddef>

#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Blocks/Timing/TimingBlocks.h"
#include "Logics/Logic.h"
#include "portability.h"

namespace {

struct LogicsMinOnMinOff {
  LogicBlock* block;
  void* input;
  void* minOnIn;
  void* minOffIn;
  uint8_t output;
  uint8_t blocked;
  double time;
  double minOn;
  double minOff;
  uint8_t started;
  double deadline;  // wall-clock seconds; 0.0 none
  double lastWall;
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_BOOL, "Input", offsetof(LogicsMinOnMinOff, input)},
    {LOGIC_PORT_DEC, "MinOn", offsetof(LogicsMinOnMinOff, minOnIn)},
    {LOGIC_PORT_DEC, "MinOff", offsetof(LogicsMinOnMinOff, minOffIn)},
};
constexpr LogicPort kOutputs[] = {
    {LOGIC_PORT_BOOL, "Output", offsetof(LogicsMinOnMinOff, output)},
    {LOGIC_PORT_BOOL, "Blocked", offsetof(LogicsMinOnMinOff, blocked)},
    {LOGIC_PORT_DEC, "Time", offsetof(LogicsMinOnMinOff, time)},
};

// "currentOutput" first: its write keeps a pending save-now, and the "nextTime"
// write that follows sets save-now when the deadline changed.
void s_Store(LogicsMinOnMinOff* m) {
  LogicBlock* block = m->block;
  uint8_t held = 0;
  if (LogicBlock_GetStorage_Bool(block, "currentOutput", &held) != 0 || held != m->output) {
    LogicBlock_SetStorageValue(block, "currentOutput", json_boolean(m->output), block->saveNow);
  }
  json_t* stored = nullptr;
  if (LogicBlock_GetStorageValue(block, "nextTime", &stored) == 0 && json_is_number(stored) &&
      json_number_value(stored) == m->deadline) {
    return;
  }
  LogicBlock_SetStorageValue(block, "nextTime", json_real(m->deadline), 1);
}

}  // namespace

static int Logics_MinOnMinOff_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_MinOnMinOff_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_MinOnMinOff_Work(void* instance, double, int32_t) {
  LogicsMinOnMinOff* m = static_cast<LogicsMinOnMinOff*>(instance);
  if (!m->input) {
    m->output = 0;
    m->time = 0.0;
    return;
  }
  const double wall = (double)SystemTimeMS(nullptr) / 1000.0;
  const double minOn = m->minOnIn ? LogicPort_Dec(m->minOnIn) : m->minOn;
  const double minOff = m->minOffIn ? LogicPort_Dec(m->minOffIn) : m->minOff;
  const bool first = !m->started;
  const bool backwards = m->started && wall < m->lastWall;
  m->started = 1;
  m->lastWall = wall;
  if (first || backwards) {
    const double limit = std::fmax(std::fmax(minOn, minOff), 0.0);
    if (m->deadline != 0.0 && m->deadline - wall > limit) {
      m->deadline = wall + limit;
      s_Store(m);
    }
  }
  if (first) return;

  if (m->deadline != 0.0 && m->deadline <= wall) {
    m->deadline = 0.0;
    s_Store(m);
  }
  const uint8_t input = LogicPort_IsTrue(m->input);
  if (m->deadline == 0.0 && input != m->output) {
    m->output = input;
    m->deadline = wall + (m->output ? minOn : minOff);
    s_Store(m);
  }
  if (m->deadline > wall) {
    m->blocked = 1;
    m->time = m->deadline - wall;
  } else {
    m->blocked = 0;
    m->time = 0.0;
  }
}

static void Logics_MinOnMinOff_Dispose(void* instance) { WAllocator_Free(instance); }

int Logics_MinOnMinOff_Initialize(LogicBlock* block, void** instance) {
  LogicsMinOnMinOff* m = LogicPort_New<LogicsMinOnMinOff>();
  if (!m) return -1;
  m->block = block;
  m->minOn = m->minOff = 60.0;
  LogicBlock_GetConstant_WLDEC(block, "MinOn", &m->minOn);
  LogicBlock_GetConstant_WLDEC(block, "MinOff", &m->minOff);
  LogicBlock_GetStorage_Bool(block, "currentOutput", &m->output);
  LogicBlock_GetStorage_WLDEC(block, "nextTime", &m->deadline);
  if (!std::isfinite(m->deadline)) m->deadline = 0.0;
  block->GetOutputPtr = Logics_MinOnMinOff_GetOutputPtr;
  block->GetInputPtr = Logics_MinOnMinOff_GetInputPtr;
  block->Work = Logics_MinOnMinOff_Work;
  block->Dispose = Logics_MinOnMinOff_Dispose;
  *instance = m;
  return 0;
}
