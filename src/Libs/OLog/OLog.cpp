// Stand-in for the logging facility: the final interface, writing every line to
// standard error. The sinks come with the logging component.
#include "OLog/OLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

static const char* const s_LevelNames[] = {"TRC", "DBG", "INF", "WRN", "ERR", "FTL", "OFF"};
static uint8_t s_Initialized;
static int s_GlobalLevel;

int OLog_Initialize(void) {
  if (s_Initialized) return 1;
  s_Initialized = 1;
  s_GlobalLevel = 0;
  return 0;
}
void OLog_AddSink(OLogSink*) {}
void OLog_FlushAll(void) { fflush(stderr); }
void OLog_Shutdown(void) { s_Initialized = 0; }
void OLog_SetGlobalLevel(int level) { s_GlobalLevel = level; }
int OLog_GetGlobalLevel(void) { return s_GlobalLevel; }
void OLog_SetTagLevel(const char*, int) {}
int OLog_ShouldLog(int level, const char*) { return level >= s_GlobalLevel; }
int OLog_GetCompileLevel(void) { return OLOG_COMPILE_LEVEL; }
const char* OLog_LevelString(int level) { return (level >= 0 && level <= 6) ? s_LevelNames[level] : "???"; }
int OLog_LevelFromString(const char* text, int* level) {
  if (!text || !level) return -1;
  for (int i = 0; i <= 6; i++)
    if (strcmp(text, s_LevelNames[i]) == 0) {
      *level = i;
      return 0;
    }
  return -1;
}
int OLog_FormatLine(const OLogRecord*, char* buffer, uint32_t size) {
  if (buffer && size) buffer[0] = 0;
  return 0;
}
void OLog_Write(int level, const char* tag, const char* file, uint16_t line, const char* format, ...) {
  if (!s_Initialized) return;
  char message[OLOG_MESSAGE_SIZE];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  fprintf(stderr, "{%s}{%s} %s", OLog_LevelString(level), tag ? tag : "-", message);
  if (level >= OLOG_LEVEL_WRN && file) fprintf(stderr, " (%s:%u)", file, line);
  fputc('\n', stderr);
}
