// The two-input gates AND, OR and XOR share their record, ports and constants;
// each type's file gives only its operation.
#pragma once

#include <cstddef>

#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"

struct LogicGate2 {
  void* input1;
  void* input2;
  uint8_t output;
  uint8_t invertInput1;
  uint8_t invertInput2;
  uint8_t invertOutput;
};

inline constexpr LogicPort LogicGate2_Inputs[] = {
    {LOGIC_PORT_BOOL, "Input1", offsetof(LogicGate2, input1)},
    {LOGIC_PORT_BOOL, "Input2", offsetof(LogicGate2, input2)},
};
inline constexpr LogicPort LogicGate2_Outputs[] = {{LOGIC_PORT_BOOL, "Output", offsetof(LogicGate2, output)}};

inline int LogicGate2_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(LogicGate2_Inputs, instance, type, name, out);
}
inline int LogicGate2_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(LogicGate2_Outputs, instance, type, name, out);
}
inline void LogicGate2_Dispose(void* instance) { WAllocator_Free(instance); }

// Output = op(a, b) with the inversions applied; unconnected inputs read as false.
template <uint8_t (*Op)(uint8_t a, uint8_t b)>
inline void LogicGate2_Work(void* instance, double, int32_t) {
  LogicGate2* gate = static_cast<LogicGate2*>(instance);
  uint8_t a = LogicPort_IsTrue(gate->input1);
  uint8_t b = LogicPort_IsTrue(gate->input2);
  if (gate->invertInput1) a = !a;
  if (gate->invertInput2) b = !b;
  uint8_t output = Op(a, b);
  gate->output = gate->invertOutput ? !output : output;
}

template <uint8_t (*Op)(uint8_t a, uint8_t b)>
inline int LogicGate2_Initialize(LogicBlock* block, void** instance) {
  LogicGate2* gate = LogicPort_New<LogicGate2>();
  if (!gate) return -1;
  LogicBlock_GetConstant_BOOL(block, "InvertInput1", &gate->invertInput1);
  LogicBlock_GetConstant_BOOL(block, "InvertInput2", &gate->invertInput2);
  LogicBlock_GetConstant_BOOL(block, "InvertOutput", &gate->invertOutput);
  block->GetOutputPtr = LogicGate2_GetOutputPtr;
  block->GetInputPtr = LogicGate2_GetInputPtr;
  block->Work = LogicGate2_Work<Op>;
  block->Dispose = LogicGate2_Dispose;
  *instance = gate;
  return 0;
}
