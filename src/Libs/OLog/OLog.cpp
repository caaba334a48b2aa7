// The logging facility: the level gate, the sink chain and the line format.
// Every buffer is static and the process has one thread, so there are no locks;
// the only re-entry is a log call made from inside a sink, which gets a message
// buffer of its own (see OLog_Write).
#include "OLog/OLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "portability.h"

struct OLogTagOverride {
  const char* tag;
  int level;
};

static const char* const s_LevelNames[] = {"TRC", "DBG", "INF", "WRN", "ERR", "FTL", "OFF"};

static uint8_t s_Initialized;
static int s_GlobalLevel;
static OLogSink* s_FirstSink;
static OLogTagOverride s_Overrides[OLOG_MAX_TAG_OVERRIDES];
static uint8_t s_OverrideCount;
// The sinks read the text of the record in hand from s_Message; a nested call
// must not overwrite it, so it formats into s_NestedMessage.
static char s_Message[OLOG_MESSAGE_SIZE];
static char s_NestedMessage[OLOG_MESSAGE_SIZE];
static uint8_t s_DispatchDepth;

int OLog_Initialize(void) {
  if (s_Initialized) return 1;
  s_FirstSink = NULL;
  s_GlobalLevel = 0;
  s_OverrideCount = 0;
  s_DispatchDepth = 0;
  s_Initialized = 1;
  return 0;
}

void OLog_AddSink(OLogSink* sink) {
  if (sink == NULL) return;
  OLogSink** link = &s_FirstSink;
  while (*link != NULL) {
    if (*link == sink) return;
    link = &(*link)->next;
  }
  sink->next = NULL;
  *link = sink;
}

void OLog_FlushAll(void) {
  for (OLogSink* sink = s_FirstSink; sink != NULL; sink = sink->next)
    if (sink->flush != NULL) sink->flush(sink);
}

void OLog_Shutdown(void) {
  OLog_FlushAll();
  OLogSink* sink = s_FirstSink;
  while (sink != NULL) {
    OLogSink* next = sink->next;
    sink->next = NULL;
    sink = next;
  }
  s_FirstSink = NULL;
  s_OverrideCount = 0;
  s_Initialized = 0;
}

void OLog_SetGlobalLevel(int level) { s_GlobalLevel = level; }

int OLog_GetGlobalLevel(void) { return s_GlobalLevel; }

void OLog_SetTagLevel(const char* tag, int level) {
  if (tag == NULL) return;
  for (uint8_t i = 0; i < s_OverrideCount; i++) {
    OLogTagOverride* entry = &s_Overrides[i];
    if (entry->tag == tag || strcmp(entry->tag, tag) == 0) {
      entry->tag = tag;
      entry->level = level;
      return;
    }
  }
  if (s_OverrideCount >= OLOG_MAX_TAG_OVERRIDES) return;
  s_Overrides[s_OverrideCount].tag = tag;
  s_Overrides[s_OverrideCount].level = level;
  s_OverrideCount++;
}

int OLog_ShouldLog(int level, const char* tag) {
  int deciding = s_GlobalLevel;
  if (tag != NULL) {
    // By pointer only: every call site passes its component's one constant tag.
    for (uint8_t i = 0; i < s_OverrideCount; i++)
      if (s_Overrides[i].tag == tag) {
        deciding = s_Overrides[i].level;
        break;
      }
  }
  return level >= deciding ? 1 : 0;
}

int OLog_GetCompileLevel(void) { return OLOG_COMPILE_LEVEL; }

const char* OLog_LevelString(int level) {
  return (level >= OLOG_LEVEL_TRC && level <= OLOG_LEVEL_OFF) ? s_LevelNames[level] : "???";
}

int OLog_LevelFromString(const char* text, int* level) {
  if (text == NULL || level == NULL) return -1;
  for (int i = OLOG_LEVEL_TRC; i <= OLOG_LEVEL_OFF; i++)
    if (strcmp(text, s_LevelNames[i]) == 0) {
      *level = i;
      return 0;
    }
  return -1;
}

// The sinks that take nested records: both rings only copy the line and call
// nothing that logs. The file sink is left out (it is the one that calls out).
static int s_TakesNestedRecords(const OLogSink* sink) {
  return sink->name != NULL && (strcmp(sink->name, "ramring") == 0 || strcmp(sink->name, "wcom") == 0);
}

void OLog_Write(int level, const char* tag, const char* file, uint16_t line, const char* format, ...) {
  if (!s_Initialized) return;
  // Depth 0 is an ordinary call, 1 a call from inside a sink; anything deeper
  // has no buffer left and is dropped.
  if (s_DispatchDepth > 1) return;
  uint8_t nested = s_DispatchDepth;
  char* message = nested ? s_NestedMessage : s_Message;

  OLogRecord record;
  record.monotonicMs = SystemMonotonicMS(NULL);
  record.wallMs = SystemTimeMS(NULL);
  record.level = level;
  record.tag = tag;
  record.file = file;
  record.line = line;

  int printed = -1;
  if (format != NULL) {
    va_list args;
    va_start(args, format);
    printed = vsnprintf(message, OLOG_MESSAGE_SIZE, format, args);
    va_end(args);
  }
  uint32_t length = printed < 0 ? 0 : (uint32_t)printed;
  if (length > OLOG_MESSAGE_SIZE - 1) length = OLOG_MESSAGE_SIZE - 1;
  message[length] = 0;
  // Peer text reaches messages through %s: no control character may end the
  // line or start another one in any sink.
  for (uint32_t i = 0; i < length; i++)
    if ((unsigned char)message[i] < 0x20 || message[i] == 0x7F) message[i] = '?';
  record.text = message;
  record.length = (uint16_t)length;

  s_DispatchDepth++;
  for (OLogSink* sink = s_FirstSink; sink != NULL; sink = sink->next) {
    if (sink->write == NULL || sink->minimumLevel > level) continue;
    if (nested && !s_TakesNestedRecords(sink)) continue;
    sink->write(sink, &record);
  }
  s_DispatchDepth--;
}

int OLog_FormatLine(const OLogRecord* record, char* buffer, uint32_t size) {
  if (buffer == NULL || size == 0) return 0;
  buffer[0] = 0;
  if (record == NULL) return 0;

  const char* levelName = OLog_LevelString(record->level);
  const char* tag = record->tag != NULL ? record->tag : "-";
  const char* text = record->text != NULL ? record->text : "";

  time_t seconds = (time_t)(record->wallMs / 1000u);
  unsigned milliseconds = (unsigned)(record->wallMs % 1000u);
  struct tm parts;
  int printed;
  if (gmtime_r(&seconds, &parts) != NULL) {
    printed = snprintf(buffer, size, "{%04d-%02d-%02d %02d:%02d:%02d.%03u}{%s}{%s} %s", parts.tm_year + 1900,
                       parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, milliseconds,
                       levelName, tag, text);
  } else {
    printed = snprintf(buffer, size, "[%s][%s] %s", levelName, tag, text);
  }
  if (printed < 0) {
    buffer[0] = 0;
    return 0;
  }
  uint32_t length = (uint32_t)printed < size - 1 ? (uint32_t)printed : size - 1;

  if (record->level >= OLOG_LEVEL_WRN && record->file != NULL && size - length >= 2) {
    int appended = snprintf(buffer + length, size - length, " (%s:%u)", record->file, (unsigned)record->line);
    if (appended < 0) {
      buffer[length] = 0;
    } else {
      uint32_t room = size - length - 1;
      length += (uint32_t)appended < room ? (uint32_t)appended : room;
    }
  }
  return (int)length;
}
