// Converter: the first connected input among "Boolean", "Decimal" and "String"
// is shown on all three outputs; a pass converts only when the source differs
// from its matching output, or nothing was converted yet.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "Logics/Blocks/Conversion/ConversionBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"

namespace {

struct LogicsConverter {
  void* booleanIn;
  void* decimalIn;
  void* stringIn;
  uint8_t boolean;
  double decimal;
  wString string;
  uint8_t converted;
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_BOOL, "Boolean", offsetof(LogicsConverter, booleanIn)},
    {LOGIC_PORT_DEC, "Decimal", offsetof(LogicsConverter, decimalIn)},
    {LOGIC_PORT_STRING, "String", offsetof(LogicsConverter, stringIn)},
};
constexpr LogicPort kOutputs[] = {
    {LOGIC_PORT_BOOL, "Boolean", offsetof(LogicsConverter, boolean)},
    {LOGIC_PORT_DEC, "Decimal", offsetof(LogicsConverter, decimal)},
    {LOGIC_PORT_STRING, "String", offsetof(LogicsConverter, string)},
};

bool s_IsTrueWord(const char* s) { return strcmp(s, "True") == 0 || strcmp(s, "true") == 0 || strcmp(s, "TRUE") == 0; }

}  // namespace

static int Logics_Converter_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_Converter_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_Converter_Work(void* instance, double, int32_t) {
  LogicsConverter* c = static_cast<LogicsConverter*>(instance);
  if (c->booleanIn) {
    const uint8_t b = LogicPort_IsTrue(c->booleanIn);
    if (c->converted && b == c->boolean) return;
    c->boolean = b;
    c->decimal = b ? 1.0 : 0.0;
    wString_Set(&c->string, b ? "true" : "false");
  } else if (c->decimalIn) {
    const double x = LogicPort_Dec(c->decimalIn);
    if (c->converted && x == c->decimal) return;
    char text[400];  // the widest double is 309 digits before the point
    snprintf(text, sizeof text, "%2.4lf", x);
    c->boolean = x >= 1.0;
    c->decimal = x;
    wString_Set(&c->string, text);
  } else if (c->stringIn) {
    const char* s = LogicPort_Text(c->stringIn);
    const char* shown = c->string.data ? c->string.data : "";
    if (c->converted && (s == shown || strcmp(s, shown) == 0)) return;
    double x = 0.0;
    c->boolean = s_IsTrueWord(s);
    c->decimal = sscanf(s, "%lf", &x) == 1 ? x : (c->boolean ? 1.0 : 0.0);
    if (s != shown) wString_Set(&c->string, s);
  } else {
    return;
  }
  c->converted = 1;
}

static void Logics_Converter_Dispose(void* instance) {
  LogicsConverter* c = static_cast<LogicsConverter*>(instance);
  wString_Dispose(&c->string);
  WAllocator_Free(c);
}

int Logics_Converter_Initialize(LogicBlock* block, void** instance) {
  LogicsConverter* c = LogicPort_New<LogicsConverter>();
  if (!c) return -1;
  if (wString_Initialize(&c->string, 16) != 0) {
    WAllocator_Free(c);
    return -1;
  }
  block->GetOutputPtr = Logics_Converter_GetOutputPtr;
  block->GetInputPtr = Logics_Converter_GetInputPtr;
  block->Work = Logics_Converter_Work;
  block->Dispose = Logics_Converter_Dispose;
  *instance = c;
  return 0;
}
