// SystemTime: "Time" = the wall clock in seconds since 1970, with the
// milliseconds as fraction.
#include "Logics/Blocks/Timing/ClockBlock.h"
#include "Logics/Blocks/Timing/TimingBlocks.h"
#include "portability.h"

static void Logics_SystemTime_Work(void* instance, double, int32_t) {
  static_cast<LogicsClock*>(instance)->output = (double)SystemTimeMS(nullptr) / 1000.0;
}

int Logics_SystemTime_Initialize(LogicBlock* block, void** instance) {
  return LogicsClock_Initialize(block, instance, "Time", Logics_SystemTime_Work);
}
