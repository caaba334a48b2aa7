// SpotpriceDisplacement: the current price as a signed share of the range of
// today's and the coming prices, in single precision: "Value" +100 at the lowest
// price and -100 at the highest; "Higher" (more consumption) takes the positive
// part, "Lower" (less) the negative part.
#include <cstddef>
#include <cstdint>

#include "Logics/Blocks/Energy/EnergyBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"
#include "Spotprice/Spotprice.h"

namespace {

struct LogicsSpotpriceDisplacement {
  LogicBlock* block;
  double lower;
  double higher;
  double value;
  uint8_t error;
};

constexpr LogicPort kOutputs[] = {
    {LOGIC_PORT_DEC, "Lower", offsetof(LogicsSpotpriceDisplacement, lower)},
    {LOGIC_PORT_DEC, "Higher", offsetof(LogicsSpotpriceDisplacement, higher)},
    {LOGIC_PORT_DEC, "Value", offsetof(LogicsSpotpriceDisplacement, value)},
    {LOGIC_PORT_BOOL, "Error", offsetof(LogicsSpotpriceDisplacement, error)},
};

}  // namespace

static int Logics_SpotpriceDisplacement_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_SpotpriceDisplacement_Work(void* instance, double, int32_t) {
  LogicsSpotpriceDisplacement* d = static_cast<LogicsSpotpriceDisplacement*>(instance);
  const Spotprice* e = g_Spotprice;
  d->lower = d->higher = d->value = 0;
  d->error = e ? 0 : 1;
  // No usable prices: the minimum equals the maximum, or today has no price at
  // all (the engine then keeps its minimum above its maximum).
  if (!e || !(e->today.min < e->today.max)) return;
  float low = e->today.min < e->forward.min ? e->today.min : e->forward.min;
  float high = e->today.max > e->forward.max ? e->today.max : e->forward.max;
  float h = 1.0f - 2.0f * (e->now - low) / (high - low);
  d->value = h * 100.0f;
  if (h < 0) d->lower = -h * 100.0f;
  else d->higher = h * 100.0f;
}

static void Logics_SpotpriceDisplacement_Dispose(void* instance) {
  Spotprice_DisposeGlobal(instance);
  WAllocator_Free(instance);
}

int Logics_SpotpriceDisplacement_Initialize(LogicBlock* block, void** instance) {
  LogicsSpotpriceDisplacement* d = LogicPort_New<LogicsSpotpriceDisplacement>();
  if (!d) return -1;
  if (Spotprice_InitializeGlobal(d) != 0) {
    WAllocator_Free(d);
    return -2;
  }
  d->block = block;
  block->GetOutputPtr = Logics_SpotpriceDisplacement_GetOutputPtr;
  block->Work = Logics_SpotpriceDisplacement_Work;
  block->Dispose = Logics_SpotpriceDisplacement_Dispose;
  block->interval = 1;
  *instance = d;
  return 0;
}
