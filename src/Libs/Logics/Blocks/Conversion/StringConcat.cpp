// StringConcat: on ticks, "Output" = the first part followed by the second,
// each the connected input's text or else its constant. The text is built in a
// fresh buffer (a part may be this block's own output, wired back) and capped
// at 1024 bytes, cut before a partial UTF-8 sequence, so blocks wired into
// each other cannot grow without end.
#include <cstddef>
#include <cstring>

#include "Logics/Blocks/Conversion/ConversionBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"
#include "strlib.h"

namespace {

struct LogicsStringConcat {
  void* input1;
  void* input2;
  wString output;
  char* constant1;
  char* constant2;
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_STRING, "Input1", offsetof(LogicsStringConcat, input1)},
    {LOGIC_PORT_STRING, "Input2", offsetof(LogicsStringConcat, input2)},
};
constexpr LogicPort kOutputs[] = {{LOGIC_PORT_STRING, "Output", offsetof(LogicsStringConcat, output)}};

// Appends text to buffer (length *n) up to LOGICS_TEXT_MAX bytes, never splitting a UTF-8 sequence.
void s_Append(char* buffer, size_t* n, const char* text) {
  size_t add = strlen(text);
  if (add > LOGICS_TEXT_MAX - *n) {
    add = LOGICS_TEXT_MAX - *n;
    while (add > 0 && (static_cast<unsigned char>(text[add]) & 0xC0) == 0x80) add--;
  }
  memcpy(buffer + *n, text, add);
  *n += add;
  buffer[*n] = '\0';
}

}  // namespace

static int Logics_StringConcat_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_StringConcat_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_StringConcat_Work(void* instance, double, int32_t) {
  LogicsStringConcat* s = static_cast<LogicsStringConcat*>(instance);
  char text[LOGICS_TEXT_MAX + 1];
  size_t n = 0;
  text[0] = '\0';
  s_Append(text, &n, s->input1 ? LogicPort_Text(s->input1) : s->constant1);
  s_Append(text, &n, s->input2 ? LogicPort_Text(s->input2) : s->constant2);
  wString_Set(&s->output, text);
}

static void Logics_StringConcat_Dispose(void* instance) {
  LogicsStringConcat* s = static_cast<LogicsStringConcat*>(instance);
  wString_Dispose(&s->output);
  WAllocator_Free(s->constant1);
  WAllocator_Free(s->constant2);
  WAllocator_Free(s);
}

int Logics_StringConcat_Initialize(LogicBlock* block, void** instance) {
  LogicsStringConcat* s = LogicPort_New<LogicsStringConcat>();
  if (!s) return -1;
  const char* text1 = "";
  const char* text2 = "";
  LogicBlock_GetConstant_STRING(block, "Input1", &text1);
  LogicBlock_GetConstant_STRING(block, "Input2", &text2);
  s->constant1 = strdup_(text1);
  s->constant2 = strdup_(text2);
  if (!s->constant1 || !s->constant2 || wString_Initialize(&s->output, 16) != 0) {
    Logics_StringConcat_Dispose(s);
    return -1;
  }
  block->interval = 1;
  block->GetOutputPtr = Logics_StringConcat_GetOutputPtr;
  block->GetInputPtr = Logics_StringConcat_GetInputPtr;
  block->Work = Logics_StringConcat_Work;
  block->Dispose = Logics_StringConcat_Dispose;
  *instance = s;
  return 0;
}
