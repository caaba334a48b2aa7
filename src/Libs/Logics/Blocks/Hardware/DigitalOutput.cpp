// DigitalOutput (103) and InternalDigtalOutput (106): Input becomes the value
// the board is to take (a DigitalOutput channel with direction MWSR, or
// "INT/A5V_OUT_ENABLE" for channel 1); Feedback is the board's BOOL report.
#include <cstddef>

#include "Logics/Blocks/Hardware/HardwareBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"

namespace {

struct LogicsDigitalOutput {
  void* input;
  uint8_t feedback, overriden, error;
  uint8_t internal;  // 106: found by name, and a refused reservation keeps every output
  wString description;
  uint32_t channel;
  HardwareBlockHold hold;
};

constexpr LogicPort kInputs[] = {{LOGIC_PORT_BOOL, "Input", offsetof(LogicsDigitalOutput, input)}};
constexpr LogicPort kOutputs[] = {{LOGIC_PORT_BOOL, "Feedback", offsetof(LogicsDigitalOutput, feedback)},
                                  {LOGIC_PORT_BOOL, "Overriden", offsetof(LogicsDigitalOutput, overriden)},
                                  {LOGIC_PORT_BOOL, "Error", offsetof(LogicsDigitalOutput, error)}};

}  // namespace

static int Logics_DigitalOutput_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static int Logics_DigitalOutput_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static void Logics_DigitalOutput_Work(void* instance, double, int32_t) {
  LogicsDigitalOutput* b = static_cast<LogicsDigitalOutput*>(instance);
  const char* name = nullptr;
  if (b->internal) name = (b->channel & 0xFF) == 1 ? "INT/A5V_OUT_ENABLE" : "";
  int state = name && !*name ? (g_Hardware ? HardwareBlock_NotFound : HardwareBlock_NoHardware)
                             : HardwareBlock_Reserve(&b->hold, b, Peripheral_Type_DigitalOutput, (uint8_t)b->channel,
                                                     Peripheral_Direction_MWSR, name);
  if (state == HardwareBlock_Refused && b->internal) return;  // every output is kept
  b->error = 1;
  if (state == HardwareBlock_NoHardware && !b->internal) return;  // Feedback is kept
  if (state != HardwareBlock_Held) {
    b->feedback = 0;
    return;
  }
  Peripheral* p = b->hold.peripheral;
  ComValue v;
  ComValue_SetBool(&v, LogicPort_IsTrue(b->input) != 0);
  Peripheral_SetValue(p, &v);
  if (p->valueReceived.type == ComValue_Type_BOOL) {
    b->feedback = ComValue_ToBool(&p->valueReceived) ? 1 : 0;
    b->error = 0;
  } else {
    b->feedback = 0;
  }
}

static void Logics_DigitalOutput_Dispose(void* instance) {
  LogicsDigitalOutput* b = static_cast<LogicsDigitalOutput*>(instance);
  HardwareBlock_Free(&b->hold, &b->description, b);
}

static int s_Initialize(LogicBlock* block, void** instance, uint8_t internal) {
  LogicsDigitalOutput* b = LogicPort_New<LogicsDigitalOutput>();
  if (!b) return -1;
  b->internal = internal;
  b->channel = internal ? 1 : 0;
  if (HardwareBlock_ReadDescription(block, &b->description) != 0) {
    WAllocator_Free(b);
    return -1;
  }
  LogicBlock_GetConstant_ENUM(block, "Channel", &b->channel);
  block->GetOutputPtr = Logics_DigitalOutput_GetOutputPtr;
  block->GetInputPtr = Logics_DigitalOutput_GetInputPtr;
  block->Work = Logics_DigitalOutput_Work;
  block->Dispose = Logics_DigitalOutput_Dispose;
  *instance = b;
  return 0;
}

int Logics_DigitalOutput_Initialize(LogicBlock* block, void** instance) { return s_Initialize(block, instance, 0); }

int Logics_InternalDigtalOutput_Initialize(LogicBlock* block, void** instance) {
  return s_Initialize(block, instance, 1);
}
