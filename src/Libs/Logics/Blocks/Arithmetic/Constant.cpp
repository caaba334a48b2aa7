// Constant: one text ("Value") offered as a boolean ("true", "True", "TRUE"),
// a number (read from its start, 0.0 when none) and the text itself. A value
// that is not a JSON text counts as empty. The block never steps.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "Logics/Blocks/Arithmetic/ArithmeticBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"

namespace {

struct LogicsConstant {
  uint8_t boolean;
  double decimal;
  wString text;
};

constexpr LogicPort kOutputs[] = {
    {LOGIC_PORT_BOOL, "Boolean", offsetof(LogicsConstant, boolean)},
    {LOGIC_PORT_DEC, "Decimal", offsetof(LogicsConstant, decimal)},
    {LOGIC_PORT_STRING, "String", offsetof(LogicsConstant, text)},
};

}  // namespace

static int Logics_Constant_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_Constant_Dispose(void* instance) {
  LogicsConstant* c = static_cast<LogicsConstant*>(instance);
  wString_Dispose(&c->text);
  WAllocator_Free(c);
}

int Logics_Constant_Initialize(LogicBlock* block, void** instance) {
  LogicsConstant* c = LogicPort_New<LogicsConstant>();
  if (!c) return -1;
  const char* value = "";
  LogicBlock_GetConstant_STRING(block, "Value", &value);
  if (wString_Initialize(&c->text, 16) != 0 || wString_Set(&c->text, value) != 0) {
    Logics_Constant_Dispose(c);
    return -1;
  }
  c->boolean = strcmp(value, "true") == 0 || strcmp(value, "True") == 0 || strcmp(value, "TRUE") == 0;
  if (sscanf(value, "%lf", &c->decimal) != 1) c->decimal = 0.0;
  block->GetOutputPtr = Logics_Constant_GetOutputPtr;
  block->Dispose = Logics_Constant_Dispose;
  *instance = c;
  return 0;
}
