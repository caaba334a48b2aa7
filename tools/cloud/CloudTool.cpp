#include "CloudTool.h"

#include "JSON/JSON.h"

static void s_StderrWrite(OLogSink*, const OLogRecord* record) {
  fprintf(stderr, "[%s] %s: %s\n", OLog_LevelString(record->level), record->tag, record->text ? record->text : "");
}
static OLogSink s_Stderr = {"stderr", OLOG_LEVEL_WRN, s_StderrWrite, nullptr, nullptr};

void CloudTool_LogToStderr(int level) {
  OLog_Initialize();
  OLog_SetGlobalLevel(level);
  s_Stderr.minimumLevel = level;
  OLog_AddSink(&s_Stderr);
}

void CloudTool_PrintLine(FILE* out, json_t* record) {
  char* text = record ? json_dumps(record, JSON_COMPACT) : nullptr;
  if (!text) return;
  fprintf(out, "%s\n", text);
  fflush(out);
  JSON_FreeText(text);
}

std::string CloudTool_Hex(const uint8_t* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; i++) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

const char* CloudTool_DefaultRun(void) {
#ifdef OVEX_RUN_DIR
  return OVEX_RUN_DIR;
#else
  return "";
#endif
}
