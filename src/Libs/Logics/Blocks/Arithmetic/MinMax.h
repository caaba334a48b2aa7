// Min and Max share their record and ports: Factor1 × Input1 against
// Factor2 × Input2, each input used instead of its constant while connected.
// Equal operands take the second, and "Selected" tells that the second was taken.
#pragma once

#include <cstddef>

#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"

struct LogicMinMax {
  void* input1;
  void* input2;
  double constant1;
  double constant2;
  double factor1;
  double factor2;
  double output;
  uint8_t selected;
};

inline constexpr LogicPort LogicMinMax_Inputs[] = {
    {LOGIC_PORT_DEC, "Input1", offsetof(LogicMinMax, input1)},
    {LOGIC_PORT_DEC, "Input2", offsetof(LogicMinMax, input2)},
};
inline constexpr LogicPort LogicMinMax_Outputs[] = {
    {LOGIC_PORT_DEC, "Output", offsetof(LogicMinMax, output)},
    {LOGIC_PORT_BOOL, "Selected", offsetof(LogicMinMax, selected)},
};

inline int LogicMinMax_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(LogicMinMax_Inputs, instance, type, name, out);
}
inline int LogicMinMax_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(LogicMinMax_Outputs, instance, type, name, out);
}
inline void LogicMinMax_Dispose(void* instance) { WAllocator_Free(instance); }

// Keeps a when FirstWins(a, b) holds, else b (Selected).
template <bool (*FirstWins)(double a, double b)>
inline void LogicMinMax_Work(void* instance, double, int32_t) {
  LogicMinMax* m = static_cast<LogicMinMax*>(instance);
  const double a = m->factor1 * (m->input1 ? LogicPort_Dec(m->input1) : m->constant1);
  const double b = m->factor2 * (m->input2 ? LogicPort_Dec(m->input2) : m->constant2);
  const bool first = FirstWins(a, b);
  m->output = first ? a : b;
  m->selected = first ? 0 : 1;
}

template <bool (*FirstWins)(double a, double b)>
inline int LogicMinMax_Initialize(LogicBlock* block, void** instance) {
  LogicMinMax* m = LogicPort_New<LogicMinMax>();
  if (!m) return -1;
  m->constant1 = m->constant2 = m->factor1 = m->factor2 = 1.0;
  LogicBlock_GetConstant_WLDEC(block, "Input1", &m->constant1);
  LogicBlock_GetConstant_WLDEC(block, "Input2", &m->constant2);
  LogicBlock_GetConstant_WLDEC(block, "Factor1", &m->factor1);
  LogicBlock_GetConstant_WLDEC(block, "Factor2", &m->factor2);
  block->GetOutputPtr = LogicMinMax_GetOutputPtr;
  block->GetInputPtr = LogicMinMax_GetInputPtr;
  block->Work = LogicMinMax_Work<FirstWins>;
  block->Dispose = LogicMinMax_Dispose;
  *instance = m;
  return 0;
}
