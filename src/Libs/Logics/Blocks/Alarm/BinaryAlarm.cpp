// BinaryAlarm: latches after LatchCount rising edges of "Input" within a window
// of LatchTime seconds (since the last Reset when LatchTime is not above 0).
#include <cmath>
#include <cstddef>

#include "Logics/Blocks/Alarm/AlarmBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"

namespace {

struct LogicsBinaryAlarm {
  void* input;
  void* reset;
  void* latchTimeIn;
  void* latchCountIn;
  uint8_t status;
  uint8_t latch;
  double latchCounter;
  double latchTimer;
  double latchTime;
  double latchCount;
  uint8_t lastInput;
  double windowStart;  // 0: no window
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_BOOL, "Input", offsetof(LogicsBinaryAlarm, input)},
    {LOGIC_PORT_BOOL, "Reset", offsetof(LogicsBinaryAlarm, reset)},
    {LOGIC_PORT_DEC, "LatchTime", offsetof(LogicsBinaryAlarm, latchTimeIn)},
    {LOGIC_PORT_DEC, "LatchCount", offsetof(LogicsBinaryAlarm, latchCountIn)},
};
constexpr LogicPort kOutputs[] = {
    {LOGIC_PORT_BOOL, "Status", offsetof(LogicsBinaryAlarm, status)},
    {LOGIC_PORT_BOOL, "Latch", offsetof(LogicsBinaryAlarm, latch)},
    {LOGIC_PORT_DEC, "LatchCounter", offsetof(LogicsBinaryAlarm, latchCounter)},
    {LOGIC_PORT_DEC, "LatchTimer", offsetof(LogicsBinaryAlarm, latchTimer)},
};

}  // namespace

static int Logics_BinaryAlarm_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_BinaryAlarm_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_BinaryAlarm_Work(void* instance, double now, int32_t) {
  LogicsBinaryAlarm* b = static_cast<LogicsBinaryAlarm*>(instance);
  if (LogicPort_IsTrue(b->reset)) {
    b->status = 0;
    b->latch = 0;
    b->latchTimer = 0;
    b->latchCounter = 0;
    b->windowStart = 0;
    return;
  }
  if (!b->input) return;
  const double time = b->latchTimeIn ? LogicPort_Dec(b->latchTimeIn) : b->latchTime;
  const double count = b->latchCountIn ? LogicPort_Dec(b->latchCountIn) : b->latchCount;
  if (b->latch == 1) {
    b->status = 1;
    b->latchTimer = time;
    b->latchCounter = count + 1;
    return;
  }
  const bool open = time <= 0 || (b->windowStart != 0 && b->windowStart + time > now);
  if (!open) {
    b->windowStart = now;
    b->latchCounter = 0;
    b->latchTimer = std::floor(time + b->windowStart - now);
    return;
  }
  const uint8_t input = LogicPort_Bool(b->input);
  if (input != b->lastInput) {
    if (input) {
      b->latchCounter += 1;
      if (b->latchCounter >= count) b->latch = 1;
    }
    b->lastInput = input;
  }
  b->status = b->latch == 1 ? 1 : input;
  b->latchTimer = time <= 0 ? 0 : std::floor(time + b->windowStart - now);
}

static void Logics_BinaryAlarm_Dispose(void* instance) { WAllocator_Free(instance); }

int Logics_BinaryAlarm_Initialize(LogicBlock* block, void** instance) {
  LogicsBinaryAlarm* b = LogicPort_New<LogicsBinaryAlarm>();
  if (!b) return -1;
  LogicBlock_GetConstant_WLDEC(block, "LatchTime", &b->latchTime);
  LogicBlock_GetConstant_WLDEC(block, "LatchCount", &b->latchCount);
  block->GetInputPtr = Logics_BinaryAlarm_GetInputPtr;
  block->GetOutputPtr = Logics_BinaryAlarm_GetOutputPtr;
  block->Work = Logics_BinaryAlarm_Work;
  block->Dispose = Logics_BinaryAlarm_Dispose;
  *instance = b;
  return 0;
}
