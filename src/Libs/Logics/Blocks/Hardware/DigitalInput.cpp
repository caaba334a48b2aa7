// DigitalInput (101): the board's raw BOOL report of a DigitalInput channel
// (direction MRSW), without the peripheral's inversion and timing filter.
#include <cstddef>

#include "Logics/Blocks/Hardware/HardwareBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"

namespace {

struct LogicsDigitalInput {
  uint8_t output, overriden, error;
  wString description;
  uint32_t channel;
  HardwareBlockHold hold;
};

constexpr LogicPort kOutputs[] = {{LOGIC_PORT_BOOL, "Output", offsetof(LogicsDigitalInput, output)},
                                  {LOGIC_PORT_BOOL, "Overriden", offsetof(LogicsDigitalInput, overriden)},
                                  {LOGIC_PORT_BOOL, "Error", offsetof(LogicsDigitalInput, error)}};

}  // namespace

static int Logics_DigitalInput_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static int Logics_DigitalInput_GetInputPtr(void*, const char*, const char*, void**) { return 0; }

static void Logics_DigitalInput_Work(void* instance, double, int32_t) {
  LogicsDigitalInput* b = static_cast<LogicsDigitalInput*>(instance);
  int state = HardwareBlock_Reserve(&b->hold, b, Peripheral_Type_DigitalInput, (uint8_t)b->channel,
                                    Peripheral_Direction_MRSW, nullptr);
  b->error = 1;
  if (state == HardwareBlock_Refused) return;  // the output is kept
  const ComValue* v = state == HardwareBlock_Held ? &b->hold.peripheral->valueReceived : nullptr;
  if (v && v->type == ComValue_Type_BOOL) {
    b->output = ComValue_ToBool(v) ? 1 : 0;
    b->error = 0;
  } else {
    b->output = 0;
  }
}

static void Logics_DigitalInput_Dispose(void* instance) {
  LogicsDigitalInput* b = static_cast<LogicsDigitalInput*>(instance);
  HardwareBlock_Free(&b->hold, &b->description, b);
}

int Logics_DigitalInput_Initialize(LogicBlock* block, void** instance) {
  LogicsDigitalInput* b = LogicPort_New<LogicsDigitalInput>();
  if (!b) return -1;
  if (HardwareBlock_ReadDescription(block, &b->description) != 0) {
    WAllocator_Free(b);
    return -1;
  }
  LogicBlock_GetConstant_ENUM(block, "Channel", &b->channel);
  block->GetOutputPtr = Logics_DigitalInput_GetOutputPtr;
  block->GetInputPtr = Logics_DigitalInput_GetInputPtr;
  block->Work = Logics_DigitalInput_Work;
  block->Dispose = Logics_DigitalInput_Dispose;
  *instance = b;
  return 0;
}
