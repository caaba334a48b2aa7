// ToggleSwitch: a press of the input held for at least "MinTime" seconds flips
// the state once; the next flip needs a release first. The state survives a
// restart in the block storage under "output".
#include <cstddef>

#include "Logics/Blocks/Gates/GateBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"

namespace {

struct LogicsToggleSwitch {
  LogicBlock* block;
  void* input;
  uint8_t output;
  uint8_t state;
  uint8_t latch;         // set by a flip until the input is released
  uint8_t invertInput;
  uint8_t invertOutput;
  double deadline;       // when the held press flips; 0.0 none
  double minTime;
};

constexpr LogicPort kInputs[] = {{LOGIC_PORT_BOOL, "Input", offsetof(LogicsToggleSwitch, input)}};
constexpr LogicPort kOutputs[] = {{LOGIC_PORT_BOOL, "Output", offsetof(LogicsToggleSwitch, output)}};

}  // namespace

static int Logics_ToggleSwitch_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_ToggleSwitch_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_ToggleSwitch_Work(void* instance, double now, int32_t) {
  LogicsToggleSwitch* t = static_cast<LogicsToggleSwitch*>(instance);
  if (t->input) {
    uint8_t pressed = LogicPort_IsTrue(t->input);
    if (t->invertInput) pressed = !pressed;
    if (!t->latch && pressed) {
      if (t->deadline == 0.0) {
        t->deadline = now + t->minTime;
      } else if (t->deadline <= now) {
        t->latch = 1;
        t->state = !t->state;
        t->deadline = 0.0;
        LogicBlock_SetStorageValue(t->block, "output", json_boolean(t->state), 0);
      }
    } else if (!t->latch) {
      t->deadline = 0.0;
    } else if (!pressed) {
      t->latch = 0;
    }
  }
  t->output = t->invertOutput ? !t->state : t->state;
}

static void Logics_ToggleSwitch_Dispose(void* instance) { WAllocator_Free(instance); }

int Logics_ToggleSwitch_Initialize(LogicBlock* block, void** instance) {
  LogicsToggleSwitch* t = LogicPort_New<LogicsToggleSwitch>();
  if (!t) return -1;
  t->block = block;
  t->minTime = 0.1;
  LogicBlock_GetConstant_WLDEC(block, "MinTime", &t->minTime);
  LogicBlock_GetConstant_BOOL(block, "InvertInput", &t->invertInput);
  LogicBlock_GetConstant_BOOL(block, "InvertOutput", &t->invertOutput);
  uint8_t stored = 0;
  if (LogicBlock_GetStorage_Bool(block, "output", &stored) == 0) t->state = stored;
  t->output = t->invertOutput ? !t->state : t->state;
  block->GetOutputPtr = Logics_ToggleSwitch_GetOutputPtr;
  block->GetInputPtr = Logics_ToggleSwitch_GetInputPtr;
  block->Work = Logics_ToggleSwitch_Work;
  block->Dispose = Logics_ToggleSwitch_Dispose;
  *instance = t;
  return 0;
}
