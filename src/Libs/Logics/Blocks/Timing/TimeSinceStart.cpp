// TimeSinceStart: "Time" = the program time minus the monotonic clock at the
// block's creation. The worker passes the same clock, so both agree.
#include "Logics/Blocks/Timing/ClockBlock.h"
#include "Logics/Blocks/Timing/TimingBlocks.h"
#include "portability.h"

static void Logics_TimeSinceStart_Work(void* instance, double now, int32_t) {
  LogicsClock* c = static_cast<LogicsClock*>(instance);
  c->output = now - c->start;
}

int Logics_TimeSinceStart_Initialize(LogicBlock* block, void** instance) {
  int result = LogicsClock_Initialize(block, instance, "Time", Logics_TimeSinceStart_Work);
  if (result == 0) static_cast<LogicsClock*>(*instance)->start = (double)SystemMonotonicMS(nullptr) / 1000.0;
  return result;
}
