// TimeToString: on ticks, the wall clock (or "Time", truncated to whole
// seconds) formatted by the C library's strftime, in UTC or local time. A time
// that cannot be broken down (not finite, beyond 64 bits or a year tm_year can
// hold) or a result that does not fit 1024 bytes shows the empty text.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <ctime>

#include "DateTimeMS.h"
#include "Logics/Blocks/Conversion/ConversionBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"
#include "portability.h"
#include "strlib.h"

namespace {

struct LogicsTimeToString {
  void* timeIn;
  void* formatIn;
  void* utcIn;
  wString string;
  char* format;
  uint8_t utc;
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_DEC, "Time", offsetof(LogicsTimeToString, timeIn)},
    {LOGIC_PORT_STRING, "Format", offsetof(LogicsTimeToString, formatIn)},
    {LOGIC_PORT_BOOL, "UTC", offsetof(LogicsTimeToString, utcIn)},
};
constexpr LogicPort kOutputs[] = {{LOGIC_PORT_STRING, "String", offsetof(LogicsTimeToString, string)}};

// The formatted time into text (LOGICS_TEXT_MAX + 1 bytes); the empty text when it cannot be made.
void s_Format(const LogicsTimeToString* s, double seconds, char* text) {
  text[0] = '\0';
  // The range check comes before any conversion; the breakdown does not go
  // through time_t, which is 32 bits on the device.
  if (!std::isfinite(seconds) || seconds <= -9.2e18 || seconds >= 9.2e18) return;
  const int64_t whole = (int64_t)seconds;
  struct tm broken;
  if ((s->utc ? DateTimeMS_GmTime(whole, &broken) : DateTimeMS_LocalTime(whole, &broken)) != 0) return;
  if (strftime(text, LOGICS_TEXT_MAX + 1, s->format, &broken) == 0) text[0] = '\0';
}

}  // namespace

static int Logics_TimeToString_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_TimeToString_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_TimeToString_Work(void* instance, double, int32_t) {
  LogicsTimeToString* s = static_cast<LogicsTimeToString*>(instance);
  const double seconds = s->timeIn ? std::trunc(LogicPort_Dec(s->timeIn)) : (double)SystemTime();
  if (s->formatIn) {
    const char* format = LogicPort_Text(s->formatIn);
    if (strcmp(format, s->format) != 0) {
      char* copy = strdup_(format);
      if (copy) {
        WAllocator_Free(s->format);
        s->format = copy;
      }
    }
  }
  if (s->utcIn) s->utc = LogicPort_IsTrue(s->utcIn);
  char text[LOGICS_TEXT_MAX + 1];
  s_Format(s, seconds, text);
  if (strcmp(text, s->string.data ? s->string.data : "") != 0) wString_Set(&s->string, text);
}

static void Logics_TimeToString_Dispose(void* instance) {
  LogicsTimeToString* s = static_cast<LogicsTimeToString*>(instance);
  wString_Dispose(&s->string);
  WAllocator_Free(s->format);
  WAllocator_Free(s);
}

int Logics_TimeToString_Initialize(LogicBlock* block, void** instance) {
  LogicsTimeToString* s = LogicPort_New<LogicsTimeToString>();
  if (!s) return -1;
  const char* format = "";
  LogicBlock_GetConstant_STRING(block, "Format", &format);
  LogicBlock_GetConstant_BOOL(block, "UTC", &s->utc);
  s->format = strdup_(format);
  if (!s->format || wString_Initialize(&s->string, 32) != 0) {
    wString_Dispose(&s->string);
    WAllocator_Free(s->format);
    WAllocator_Free(s);
    return -1;
  }
  block->interval = 1;
  block->GetOutputPtr = Logics_TimeToString_GetOutputPtr;
  block->GetInputPtr = Logics_TimeToString_GetInputPtr;
  block->Work = Logics_TimeToString_Work;
  block->Dispose = Logics_TimeToString_Dispose;
  *instance = s;
  return 0;
}
