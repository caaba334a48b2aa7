// The RAM ring sink. Records are whole or absent: eviction always removes the
// oldest record entirely. Positions wrap modulo the ring size.
#include "OLog/OLog_Sink_RamRing.h"

#include <cstddef>

#define RAMRING_HEADER 3u

static void s_Write(OLogSink* sink, const OLogRecord* record);

static OLogSink s_Sink = {"ramring", 0, s_Write, NULL, NULL};
static uint8_t s_Ring[OLOG_RAMRING_SIZE];
static uint32_t s_Head;
static uint32_t s_Tail;
static uint32_t s_Used;
static uint32_t s_Count;
static uint32_t s_Dropped;
static char s_Line[OLOG_LINE_BUFFER_SIZE];
static char s_DumpBuffer[OLOG_LINE_BUFFER_SIZE];
static uint8_t s_InWrite;

static uint8_t s_ByteAt(uint32_t position) { return s_Ring[position % OLOG_RAMRING_SIZE]; }

static uint16_t s_LengthAt(uint32_t position) {
  return (uint16_t)(s_ByteAt(position + 1) | ((uint16_t)s_ByteAt(position + 2) << 8));
}

static void s_Put(const uint8_t* bytes, uint32_t length) {
  for (uint32_t i = 0; i < length; i++) {
    s_Ring[s_Head] = bytes[i];
    s_Head = (s_Head + 1) % OLOG_RAMRING_SIZE;
  }
}

static void s_Reset(void) {
  s_Head = 0;
  s_Tail = 0;
  s_Used = 0;
  s_Count = 0;
}

static void s_Write(OLogSink*, const OLogRecord* record) {
  // The line buffer and the ring positions are in use until the append ends.
  if (s_InWrite) {
    s_Dropped++;
    return;
  }
  s_InWrite = 1;
  uint32_t length = (uint32_t)OLog_FormatLine(record, s_Line, sizeof s_Line);
  if (length == 0) {
    s_InWrite = 0;
    return;
  }
  if (length + RAMRING_HEADER > OLOG_RAMRING_SIZE) {
    s_Dropped++;
    s_InWrite = 0;
    return;
  }
  while (s_Used + RAMRING_HEADER + length > OLOG_RAMRING_SIZE) {
    if (s_Count == 0 || s_Used < RAMRING_HEADER) {
      s_Reset();
      break;
    }
    uint32_t size = RAMRING_HEADER + s_LengthAt(s_Tail);
    if (size > s_Used) size = s_Used;
    s_Tail = (s_Tail + size) % OLOG_RAMRING_SIZE;
    s_Used -= size;
    s_Count--;
    s_Dropped++;
    if (s_Count == 0) break;
  }
  uint8_t header[RAMRING_HEADER] = {(uint8_t)record->level, (uint8_t)(length & 0xFF), (uint8_t)(length >> 8)};
  s_Put(header, RAMRING_HEADER);
  s_Put((const uint8_t*)s_Line, length);
  s_Used += RAMRING_HEADER + length;
  s_Count++;
  s_InWrite = 0;
}

void OLog_Sink_RamRing_Initialize(int minimumLevel) {
  s_Sink.minimumLevel = minimumLevel;
  s_Reset();
  s_Dropped = 0;
  s_InWrite = 0;
  OLog_AddSink(&s_Sink);
}

uint32_t OLog_Sink_RamRing_Count(void) { return s_Count; }

uint32_t OLog_Sink_RamRing_DroppedCount(void) { return s_Dropped; }

void OLog_Sink_RamRing_Dump(OLogSink* sink, int minimumLevel) {
  if (sink == NULL || sink->write == NULL || sink == &s_Sink) return;
  uint32_t position = s_Tail;
  uint32_t remaining = s_Used;
  while (remaining > 2) {
    int level = s_ByteAt(position);
    uint32_t length = s_LengthAt(position);
    uint32_t size = RAMRING_HEADER + length;
    if (size > remaining) break;
    uint32_t copied = length < sizeof s_DumpBuffer - 1 ? length : (uint32_t)sizeof s_DumpBuffer - 1;
    for (uint32_t i = 0; i < copied; i++) s_DumpBuffer[i] = (char)s_ByteAt(position + RAMRING_HEADER + i);
    s_DumpBuffer[copied] = 0;
    if (level >= minimumLevel) {
      OLogRecord raw = {0, 0, level, NULL, NULL, 0, s_DumpBuffer, (uint16_t)copied};
      sink->write(sink, &raw);
    }
    position = (position + size) % OLOG_RAMRING_SIZE;
    remaining -= size;
  }
}
