// SecondsToString: on ticks, "Input" as whole seconds in days, hours, minutes
// and seconds ("1d 1h 0m 0s", "1h 2m 5s", "59s"). Below 0 shows "0s", not a
// number the empty text, and values beyond 4294967295 are clamped to it.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "Logics/Blocks/Conversion/ConversionBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"

namespace {

struct LogicsSecondsToString {
  void* input;
  wString output;
};

constexpr LogicPort kInputs[] = {{LOGIC_PORT_DEC, "Input", offsetof(LogicsSecondsToString, input)}};
constexpr LogicPort kOutputs[] = {{LOGIC_PORT_STRING, "Output", offsetof(LogicsSecondsToString, output)}};

}  // namespace

static int Logics_SecondsToString_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_SecondsToString_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_SecondsToString_Work(void* instance, double, int32_t) {
  LogicsSecondsToString* s = static_cast<LogicsSecondsToString*>(instance);
  if (!s->input) return;
  const double v = LogicPort_Dec(s->input);
  char text[64] = "";
  if (!std::isnan(v)) {
    const uint32_t all = v <= 0.0 ? 0u : v >= 4294967295.0 ? 4294967295u : (uint32_t)v;
    const unsigned d = all / 86400, h = all % 86400 / 3600, m = all % 3600 / 60, sec = all % 60;
    if (d > 0) {
      snprintf(text, sizeof text, "%ud %uh %um %us", d, h, m, sec);
    } else if (h > 0) {
      snprintf(text, sizeof text, "%uh %um %us", h, m, sec);
    } else if (m > 0) {
      snprintf(text, sizeof text, "%um %us", m, sec);
    } else {
      snprintf(text, sizeof text, "%us", sec);
    }
  }
  if (strcmp(text, s->output.data ? s->output.data : "") != 0) wString_Set(&s->output, text);
}

static void Logics_SecondsToString_Dispose(void* instance) {
  LogicsSecondsToString* s = static_cast<LogicsSecondsToString*>(instance);
  wString_Dispose(&s->output);
  WAllocator_Free(s);
}

int Logics_SecondsToString_Initialize(LogicBlock* block, void** instance) {
  LogicsSecondsToString* s = LogicPort_New<LogicsSecondsToString>();
  if (!s) return -1;
  if (wString_Initialize(&s->output, 16) != 0) {
    WAllocator_Free(s);
    return -1;
  }
  block->interval = 1;
  block->GetOutputPtr = Logics_SecondsToString_GetOutputPtr;
  block->GetInputPtr = Logics_SecondsToString_GetInputPtr;
  block->Work = Logics_SecondsToString_Work;
  block->Dispose = Logics_SecondsToString_Dispose;
  *instance = s;
  return 0;
}
