// OnOff: "On" sets and "Off" clears the output (On wins), a rising "Trigger"
// flips it. Only On and Off reach the block storage ("output"), so after a
// restart the block starts from the last value they set.
#include <cstddef>

#include "Logics/Blocks/Gates/GateBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"

namespace {

struct LogicsOnOff {
  LogicBlock* block;
  void* on;
  void* off;
  void* trigger;
  uint8_t output;
  uint8_t memory;  // the trigger's last state
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_BOOL, "On", offsetof(LogicsOnOff, on)},
    {LOGIC_PORT_BOOL, "Off", offsetof(LogicsOnOff, off)},
    {LOGIC_PORT_BOOL, "Trigger", offsetof(LogicsOnOff, trigger)},
};
constexpr LogicPort kOutputs[] = {{LOGIC_PORT_BOOL, "Output", offsetof(LogicsOnOff, output)}};

}  // namespace

static int Logics_OnOff_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_OnOff_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_OnOff_Work(void* instance, double, int32_t) {
  LogicsOnOff* o = static_cast<LogicsOnOff*>(instance);
  if (LogicPort_IsTrue(o->on)) {
    o->output = 1;
    LogicBlock_SetStorageValue(o->block, "output", json_true(), 0);
    return;
  }
  if (LogicPort_IsTrue(o->off)) {
    o->output = 0;
    LogicBlock_SetStorageValue(o->block, "output", json_false(), 0);
    return;
  }
  if (o->trigger) {
    if (!LogicPort_IsTrue(o->trigger)) {
      o->memory = 0;
    } else if (!o->memory) {
      o->memory = 1;
      o->output = !o->output;
    }
  }
}

static void Logics_OnOff_Dispose(void* instance) { WAllocator_Free(instance); }

int Logics_OnOff_Initialize(LogicBlock* block, void** instance) {
  LogicsOnOff* o = LogicPort_New<LogicsOnOff>();
  if (!o) return -1;
  o->block = block;
  uint8_t stored = 0;
  if (LogicBlock_GetStorage_Bool(block, "output", &stored) == 0) o->output = stored;
  block->GetOutputPtr = Logics_OnOff_GetOutputPtr;
  block->GetInputPtr = Logics_OnOff_GetInputPtr;
  block->Work = Logics_OnOff_Work;
  block->Dispose = Logics_OnOff_Dispose;
  *instance = o;
  return 0;
}
