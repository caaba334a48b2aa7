// SystemMonotonic: "Monotonic" = the program time (monotonic seconds since boot).
#include "Logics/Blocks/Timing/ClockBlock.h"
#include "Logics/Blocks/Timing/TimingBlocks.h"

static void Logics_SystemMonotonic_Work(void* instance, double now, int32_t) {
  static_cast<LogicsClock*>(instance)->output = now;
}

int Logics_SystemMonotonic_Initialize(LogicBlock* block, void** instance) {
  return LogicsClock_Initialize(block, instance, "Monotonic", Logics_SystemMonotonic_Work);
}
