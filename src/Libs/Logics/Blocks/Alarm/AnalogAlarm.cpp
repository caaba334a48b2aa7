// AnalogAlarm: a limit alarm on "Input" at Reference + ReferenceShift, high
// (Type 0) or low (Type 1), raised once the trigger has held for DelayTime
// seconds and ended past the Differential.
#include <cstddef>

#include "Logics/Blocks/Alarm/AlarmBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"

namespace {

struct LogicsAnalogAlarm {
  void* input;
  void* referenceIn;
  void* referenceShiftIn;
  void* differentialIn;
  void* delayTimeIn;
  void* disable;
  uint8_t status;
  double timeToAlarm;
  uint32_t type;
  double reference;
  double referenceShift;
  double differential;
  double delayTime;
  double pendingSince;  // 0: not waiting
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_DEC, "Input", offsetof(LogicsAnalogAlarm, input)},
    {LOGIC_PORT_DEC, "Reference", offsetof(LogicsAnalogAlarm, referenceIn)},
    {LOGIC_PORT_DEC, "ReferenceShift", offsetof(LogicsAnalogAlarm, referenceShiftIn)},
    {LOGIC_PORT_DEC, "Differential", offsetof(LogicsAnalogAlarm, differentialIn)},
    {LOGIC_PORT_DEC, "DelayTime", offsetof(LogicsAnalogAlarm, delayTimeIn)},
    {LOGIC_PORT_BOOL, "Disable", offsetof(LogicsAnalogAlarm, disable)},
};
constexpr LogicPort kOutputs[] = {
    {LOGIC_PORT_BOOL, "Status", offsetof(LogicsAnalogAlarm, status)},
    {LOGIC_PORT_DEC, "TimeToAlarm", offsetof(LogicsAnalogAlarm, timeToAlarm)},
};

void s_Quiet(LogicsAnalogAlarm* a) {
  a->status = 0;
  a->timeToAlarm = 0;
  a->pendingSince = 0;
}

}  // namespace

static int Logics_AnalogAlarm_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_AnalogAlarm_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_AnalogAlarm_Work(void* instance, double now, int32_t) {
  LogicsAnalogAlarm* a = static_cast<LogicsAnalogAlarm*>(instance);
  if (!a->input) return;
  if (LogicPort_IsTrue(a->disable)) {
    s_Quiet(a);
    return;
  }
  if (a->referenceIn) a->reference = LogicPort_Dec(a->referenceIn);
  if (a->referenceShiftIn) a->referenceShift = LogicPort_Dec(a->referenceShiftIn);
  if (a->differentialIn) a->differential = LogicPort_Dec(a->differentialIn);
  if (a->delayTimeIn) a->delayTime = LogicPort_Dec(a->delayTimeIn);
  const double input = LogicPort_Dec(a->input);
  const double limit = a->reference + a->referenceShift;
  if (a->status == 1) {
    if ((a->type == 0 && input <= limit - a->differential) || (a->type == 1 && input >= limit + a->differential))
      s_Quiet(a);
    return;
  }
  const bool trigger = (a->type == 0 && input >= limit) || (a->type == 1 && input <= limit);
  if (!trigger) {
    s_Quiet(a);
    return;
  }
  if (a->pendingSince <= 0) {
    a->pendingSince = now;
    a->timeToAlarm = (now + a->delayTime) - now;
    return;
  }
  const double due = a->pendingSince + a->delayTime;
  if (due <= now) {
    a->status = 1;
    a->timeToAlarm = 0;
  } else {
    a->timeToAlarm = due - now;
  }
}

static void Logics_AnalogAlarm_Dispose(void* instance) { WAllocator_Free(instance); }

int Logics_AnalogAlarm_Initialize(LogicBlock* block, void** instance) {
  LogicsAnalogAlarm* a = LogicPort_New<LogicsAnalogAlarm>();
  if (!a) return -1;
  LogicBlock_GetConstant_ENUM(block, "Type", &a->type);
  LogicBlock_GetConstant_WLDEC(block, "Reference", &a->reference);
  LogicBlock_GetConstant_WLDEC(block, "ReferenceShift", &a->referenceShift);
  LogicBlock_GetConstant_WLDEC(block, "Differential", &a->differential);
  LogicBlock_GetConstant_WLDEC(block, "DelayTime", &a->delayTime);
  block->GetInputPtr = Logics_AnalogAlarm_GetInputPtr;
  block->GetOutputPtr = Logics_AnalogAlarm_GetOutputPtr;
  block->Work = Logics_AnalogAlarm_Work;
  block->Dispose = Logics_AnalogAlarm_Dispose;
  *instance = a;
  return 0;
}
