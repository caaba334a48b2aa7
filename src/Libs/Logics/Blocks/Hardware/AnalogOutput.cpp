// AnalogOutput (104): Input as a FLOAT becomes the value an AnalogOutput
// channel (direction MWSR) is to take; Feedback is the board's FLOAT report.
// The output's scaling travels to the board with the peripheral record.
#include <cstddef>

#include "Logics/Blocks/Hardware/HardwareBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"

namespace {

struct LogicsAnalogOutput {
  void* input;
  double feedback;
  uint8_t overriden, error;
  wString description;
  uint32_t channel;
  HardwareBlockHold hold;
};

constexpr LogicPort kInputs[] = {{LOGIC_PORT_DEC, "Input", offsetof(LogicsAnalogOutput, input)}};
constexpr LogicPort kOutputs[] = {{LOGIC_PORT_DEC, "Feedback", offsetof(LogicsAnalogOutput, feedback)},
                                  {LOGIC_PORT_BOOL, "Overriden", offsetof(LogicsAnalogOutput, overriden)},
                                  {LOGIC_PORT_BOOL, "Error", offsetof(LogicsAnalogOutput, error)}};

}  // namespace

static int Logics_AnalogOutput_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static int Logics_AnalogOutput_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static void Logics_AnalogOutput_Work(void* instance, double, int32_t) {
  LogicsAnalogOutput* b = static_cast<LogicsAnalogOutput*>(instance);
  int state = HardwareBlock_Reserve(&b->hold, b, Peripheral_Type_AnalogOutput, (uint8_t)b->channel,
                                    Peripheral_Direction_MWSR, nullptr);
  b->error = 1;
  if (state == HardwareBlock_NoHardware) return;  // Feedback is kept
  if (state != HardwareBlock_Held) {
    b->feedback = 0;
    return;
  }
  Peripheral* p = b->hold.peripheral;
  ComValue v;
  ComValue_SetFloat(&v, b->input ? (float)LogicPort_Dec(b->input) : 0.0f, true);
  Peripheral_SetValue(p, &v);
  if (p->valueReceived.type == ComValue_Type_FLOAT) {
    b->feedback = (double)ComValue_ToFloat(&p->valueReceived);
    b->error = 0;
  } else {
    b->feedback = 0;
  }
}

static void Logics_AnalogOutput_Dispose(void* instance) {
  LogicsAnalogOutput* b = static_cast<LogicsAnalogOutput*>(instance);
  HardwareBlock_Free(&b->hold, &b->description, b);
}

int Logics_AnalogOutput_Initialize(LogicBlock* block, void** instance) {
  LogicsAnalogOutput* b = LogicPort_New<LogicsAnalogOutput>();
  if (!b) return -1;
  if (HardwareBlock_ReadDescription(block, &b->description) != 0) {
    WAllocator_Free(b);
    return -1;
  }
  LogicBlock_GetConstant_ENUM(block, "Channel", &b->channel);
  block->GetOutputPtr = Logics_AnalogOutput_GetOutputPtr;
  block->GetInputPtr = Logics_AnalogOutput_GetInputPtr;
  block->Work = Logics_AnalogOutput_Work;
  block->Dispose = Logics_AnalogOutput_Dispose;
  *instance = b;
  return 0;
}
