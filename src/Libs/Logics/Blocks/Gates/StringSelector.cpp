// StringSelector: passes "Input2" (or its constant while unconnected) while
// "Select" is true, else "Input1" (or its constant); with "Select" unconnected
// nothing changes. The output text is rewritten only when it differs.
#include <cstddef>
#include <cstring>

#include "Logics/Blocks/Gates/GateBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"
#include "strlib.h"

namespace {

struct LogicsStringSelector {
  void* select;
  void* input1;
  void* input2;
  char* constant1;
  char* constant2;
  wString output;
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_BOOL, "Select", offsetof(LogicsStringSelector, select)},
    {LOGIC_PORT_STRING, "Input1", offsetof(LogicsStringSelector, input1)},
    {LOGIC_PORT_STRING, "Input2", offsetof(LogicsStringSelector, input2)},
};
constexpr LogicPort kOutputs[] = {{LOGIC_PORT_STRING, "Output", offsetof(LogicsStringSelector, output)}};

}  // namespace

static int Logics_StringSelector_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_StringSelector_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_StringSelector_Work(void* instance, double, int32_t) {
  LogicsStringSelector* s = static_cast<LogicsStringSelector*>(instance);
  if (!s->select) return;
  const char* chosen;
  if (LogicPort_Bool(s->select) == 1) {
    chosen = s->input2 ? LogicPort_Text(s->input2) : s->constant2;
  } else {
    chosen = s->input1 ? LogicPort_Text(s->input1) : s->constant1;
  }
  // An output wired back to an input hands over the output's own text.
  if (chosen != s->output.data && strcmp(chosen, s->output.data) != 0) wString_Set(&s->output, chosen);
}

static void Logics_StringSelector_Dispose(void* instance) {
  LogicsStringSelector* s = static_cast<LogicsStringSelector*>(instance);
  WAllocator_Free(s->constant1);
  WAllocator_Free(s->constant2);
  wString_Dispose(&s->output);
  WAllocator_Free(s);
}

int Logics_StringSelector_Initialize(LogicBlock* block, void** instance) {
  LogicsStringSelector* s = LogicPort_New<LogicsStringSelector>();
  if (!s) return -1;
  const char* text1 = "";
  const char* text2 = "";
  LogicBlock_GetConstant_STRING(block, "Input1", &text1);
  LogicBlock_GetConstant_STRING(block, "Input2", &text2);
  s->constant1 = strdup_(text1);
  s->constant2 = strdup_(text2);
  if (!s->constant1 || !s->constant2 || wString_Initialize(&s->output, 16) != 0) {
    Logics_StringSelector_Dispose(s);
    return -1;
  }
  block->GetOutputPtr = Logics_StringSelector_GetOutputPtr;
  block->GetInputPtr = Logics_StringSelector_GetInputPtr;
  block->Work = Logics_StringSelector_Work;
  block->Dispose = Logics_StringSelector_Dispose;
  *instance = s;
  return 0;
}
