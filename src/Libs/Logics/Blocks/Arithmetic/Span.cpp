// Span: linear range scaling of "Input" from X1..X2 to Y1..Y2; below X1 and
// above X2 the output is clamped to Y1 or Y2, or the input passes unchanged
// when that clamp is off. The X1 test comes first, so with X1 above X2 every
// value at or above X1 takes the X2 rule.
#include <cstddef>

#include "Logics/Blocks/Arithmetic/ArithmeticBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"

namespace {

struct LogicsSpan {
  void* input;
  void* x1In;
  void* x2In;
  void* y1In;
  void* y2In;
  double x1;
  double x2;
  double y1;
  double y2;
  uint8_t y1Clamp;
  uint8_t y2Clamp;
  double output;
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_DEC, "Input", offsetof(LogicsSpan, input)}, {LOGIC_PORT_DEC, "X1", offsetof(LogicsSpan, x1In)},
    {LOGIC_PORT_DEC, "X2", offsetof(LogicsSpan, x2In)},     {LOGIC_PORT_DEC, "Y1", offsetof(LogicsSpan, y1In)},
    {LOGIC_PORT_DEC, "Y2", offsetof(LogicsSpan, y2In)},
};
constexpr LogicPort kOutputs[] = {{LOGIC_PORT_DEC, "Output", offsetof(LogicsSpan, output)}};

}  // namespace

static int Logics_Span_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_Span_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_Span_Work(void* instance, double, int32_t) {
  LogicsSpan* s = static_cast<LogicsSpan*>(instance);
  if (!s->input) return;
  if (s->x1In) s->x1 = LogicPort_Dec(s->x1In);
  if (s->x2In) s->x2 = LogicPort_Dec(s->x2In);
  if (s->y1In) s->y1 = LogicPort_Dec(s->y1In);
  if (s->y2In) s->y2 = LogicPort_Dec(s->y2In);
  const double v = LogicPort_Dec(s->input);
  if (v < s->x1) {
    s->output = s->y1Clamp ? s->y1 : v;
  } else if (v > s->x2) {
    s->output = s->y2Clamp ? s->y2 : v;
  } else if (s->x2 != s->x1) {
    s->output = (s->y2 - s->y1) * (v - s->x1) / (s->x2 - s->x1) + s->y1;
  } else {
    s->output = s->y1Clamp ? s->y1 : v;  // X1 = X2 = v: the X1 rule
  }
}

static void Logics_Span_Dispose(void* instance) { WAllocator_Free(instance); }

int Logics_Span_Initialize(LogicBlock* block, void** instance) {
  LogicsSpan* s = LogicPort_New<LogicsSpan>();
  if (!s) return -1;
  s->y1Clamp = s->y2Clamp = 1;
  LogicBlock_GetConstant_WLDEC(block, "X1", &s->x1);
  LogicBlock_GetConstant_WLDEC(block, "X2", &s->x2);
  LogicBlock_GetConstant_WLDEC(block, "Y1", &s->y1);
  LogicBlock_GetConstant_WLDEC(block, "Y2", &s->y2);
  LogicBlock_GetConstant_BOOL(block, "Y1Clamp", &s->y1Clamp);
  LogicBlock_GetConstant_BOOL(block, "Y2Clamp", &s->y2Clamp);
  block->GetOutputPtr = Logics_Span_GetOutputPtr;
  block->GetInputPtr = Logics_Span_GetInputPtr;
  block->Work = Logics_Span_Work;
  block->Dispose = Logics_Span_Dispose;
  *instance = s;
  return 0;
}
