// The logging facility: levels, the level gate with per-tag overrides, the sink
// chain and the line format. Nothing here allocates: every buffer is static, so
// logging works before and after every other component.
//
// Call sites use the OLOG_* macros: they test OLog_ShouldLog first, pass the
// source position, and drop levels below OLOG_COMPILE_LEVEL at compile time.
#pragma once

#include <cstdint>

#define OLOG_LEVEL_TRC 0
#define OLOG_LEVEL_DBG 1
#define OLOG_LEVEL_INF 2
#define OLOG_LEVEL_WRN 3
#define OLOG_LEVEL_ERR 4
#define OLOG_LEVEL_FTL 5
#define OLOG_LEVEL_OFF 6

#define OLOG_COMPILE_LEVEL 3
#define OLOG_MESSAGE_SIZE 1024
#define OLOG_MAX_TAG_OVERRIDES 32
// The line buffers of the sinks: a formatted line never exceeds 1151 bytes.
#define OLOG_LINE_BUFFER_SIZE 1152

// One log record, built on the stack for each call and lent to every sink.
// A record with a NULL tag and a text is raw: an already formatted line.
struct OLogRecord {
  uint64_t monotonicMs;
  uint64_t wallMs;
  int level;
  const char* tag;
  const char* file;
  uint16_t line;
  const char* text;
  uint16_t length;  // 0: unknown, the sink measures the text
};

struct OLogSink {
  const char* name;
  int minimumLevel;
  void (*write)(OLogSink* sink, const OLogRecord* record);
  void (*flush)(OLogSink* sink);
  OLogSink* next;
};

// 0; 1 when already initialised (nothing changes). Starts with an empty sink
// chain, global level 0 and no tag overrides.
int OLog_Initialize(void);
// Appends a sink to the chain; NULL or a sink already in the chain is ignored.
void OLog_AddSink(OLogSink* sink);
// Calls every sink's flush slot, in chain order.
void OLog_FlushAll(void);
// OLog_FlushAll, then unlinks every sink, clears the overrides and marks the
// facility uninitialised.
void OLog_Shutdown(void);
void OLog_SetGlobalLevel(int level);
int OLog_GetGlobalLevel(void);
// Sets a tag's override. An entry matches by the same pointer or an equal text
// and then takes the given pointer; a 33rd distinct tag and a NULL tag are ignored.
void OLog_SetTagLevel(const char* tag, int level);
// 1 when the level passes for the tag: the first override with the same tag
// pointer decides, else (and for a NULL tag) the global level.
int OLog_ShouldLog(int level, const char* tag);
// Formats the message (cut to 1023 bytes, every control character, tab and
// DEL included, replaced by '?') and hands the record to every sink
// whose minimum level it reaches. Does not check the global level. A call made
// while a record is being handed to the sinks formats into a buffer of its own
// and reaches the two rings only.
void OLog_Write(int level, const char* tag, const char* file, uint16_t line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
int OLog_GetCompileLevel(void);  // 3
// "TRC" to "OFF"; "???" for a value outside 0 to 6.
const char* OLog_LevelString(int level);
// 0 and *level when text is exactly one of the seven names; -1 otherwise or for NULL.
int OLog_LevelFromString(const char* text, int* level);
// Formats a record as "{YYYY-MM-DD hh:mm:ss.mmm}{LVL}{tag} text", with
// " (file:line)" from WRN upwards when the file is known; the whole line is cut
// to size - 1. Returns the length without the NUL (0 for a NULL buffer or size,
// 0 and an empty buffer for a NULL record or a printing error).
int OLog_FormatLine(const OLogRecord* record, char* buffer, uint32_t size);

#define OLOG(level, tag, ...)                                                      \
  do {                                                                             \
    if ((level) >= OLOG_COMPILE_LEVEL && OLog_ShouldLog((level), (tag)))           \
      OLog_Write((level), (tag), __FILE__, (uint16_t)__LINE__, __VA_ARGS__);       \
  } while (0)

#define OLOG_TRC(tag, ...) OLOG(OLOG_LEVEL_TRC, tag, __VA_ARGS__)
#define OLOG_DBG(tag, ...) OLOG(OLOG_LEVEL_DBG, tag, __VA_ARGS__)
#define OLOG_INF(tag, ...) OLOG(OLOG_LEVEL_INF, tag, __VA_ARGS__)
#define OLOG_WRN(tag, ...) OLOG(OLOG_LEVEL_WRN, tag, __VA_ARGS__)
#define OLOG_ERR(tag, ...) OLOG(OLOG_LEVEL_ERR, tag, __VA_ARGS__)
#define OLOG_FTL(tag, ...) OLOG(OLOG_LEVEL_FTL, tag, __VA_ARGS__)
