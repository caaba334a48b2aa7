// The cloud ring sink. Invariant: base sequence + count is the sequence number
// of the next line written. Eviction removes whole records from the oldest end
// and moves the base sequence with them, so a send cursor left behind is put
// back on the oldest kept line.
#include "OLog/OLog_Sink_WCom.h"

#include <cstddef>

#define WCOM_MASK (OLOG_WCOM_RING_SIZE - 1u)
#define WCOM_HEADER 3u

static void s_Write(OLogSink* sink, const OLogRecord* record);

static OLogSink s_Sink = {"wcom", 0, s_Write, NULL, NULL};
static uint8_t s_Ring[OLOG_WCOM_RING_SIZE];
static uint32_t s_Head;
static uint32_t s_Tail;
static uint32_t s_Used;
static uint32_t s_Count;
static uint32_t s_BaseSequence;
static uint32_t s_Dropped;
static uint32_t s_SendSequence;
static uint32_t s_SendOffset;
static char s_Line[OLOG_LINE_BUFFER_SIZE];
static uint8_t s_InWrite;

static uint16_t s_LengthAt(uint32_t position) {
  return (uint16_t)(s_Ring[(position + 1) & WCOM_MASK] | ((uint16_t)s_Ring[(position + 2) & WCOM_MASK] << 8));
}

static void s_Put(const uint8_t* bytes, uint32_t length) {
  for (uint32_t i = 0; i < length; i++) {
    s_Ring[s_Head] = bytes[i];
    s_Head = (s_Head + 1) & WCOM_MASK;
  }
}

void OLog_Sink_WCom_ResyncCursor(void) {
  if (s_SendSequence - s_BaseSequence > s_Count) {
    s_SendSequence = s_BaseSequence;
    s_SendOffset = s_Tail;
  }
}

static void s_Write(OLogSink*, const OLogRecord* record) {
  // The line buffer and the ring positions are in use until the append ends.
  if (s_InWrite) {
    s_Dropped++;
    return;
  }
  s_InWrite = 1;
  const char* text = s_Line;
  uint32_t length;
  if (record->tag == NULL && record->text != NULL) {
    text = record->text;
    length = record->length;
  } else {
    length = (uint32_t)OLog_FormatLine(record, s_Line, sizeof s_Line);
  }
  if (length == 0) {
    s_InWrite = 0;
    return;
  }
  if (length > 65535u) length = 65535u;  // the header holds 16 bits

  while (s_Used + length + WCOM_HEADER > OLOG_WCOM_RING_SIZE) {
    if (s_Count > 0 && s_Used > 2) {
      uint32_t size = WCOM_HEADER + s_LengthAt(s_Tail);
      if (size > s_Used) size = s_Used;
      s_Tail = (s_Tail + size) & WCOM_MASK;
      s_Used -= size;
      s_Count--;
      s_Dropped++;
      s_BaseSequence++;
      OLog_Sink_WCom_ResyncCursor();
    } else {
      s_BaseSequence += s_Count;
      s_Head = 0;
      s_Tail = 0;
      s_Used = 0;
      s_Count = 0;
      s_SendOffset = 0;
      s_SendSequence = s_BaseSequence;
    }
    if (s_Count == 0) break;
  }
  uint8_t header[WCOM_HEADER] = {(uint8_t)record->level, (uint8_t)(length & 0xFF), (uint8_t)(length >> 8)};
  s_Put(header, WCOM_HEADER);
  s_Put((const uint8_t*)text, length);
  s_Used += WCOM_HEADER + length;
  s_Count++;
  s_InWrite = 0;
}

// The log stream session comes with its own component; until then it keeps no state.
void OLog_Sink_WCom_ResetStream(void) {}

void OLog_Sink_WCom_Initialize(int minimumLevel) {
  s_Sink.minimumLevel = minimumLevel;
  s_Head = 0;
  s_Tail = 0;
  s_Used = 0;
  s_Count = 0;
  s_BaseSequence = 0;
  s_Dropped = 0;
  s_SendSequence = 0;
  s_SendOffset = 0;
  s_InWrite = 0;
  OLog_Sink_WCom_ResetStream();
  OLog_AddSink(&s_Sink);
}

uint32_t OLog_Sink_WCom_Count(void) { return s_Count; }

uint32_t OLog_Sink_WCom_DroppedCount(void) { return s_Dropped; }

void OLog_Sink_WCom_Clear(void) {
  s_BaseSequence += s_Count;
  s_Count = 0;
  s_Used = 0;
  s_Tail = s_Head;
  s_SendSequence = s_BaseSequence;
  s_SendOffset = s_Head;
}

void OLog_Sink_WCom_GetInfo(OLogWComRingInfo* info) {
  if (info == NULL) return;
  info->head = s_Head;
  info->tail = s_Tail;
  info->used = s_Used;
  info->count = s_Count;
  info->baseSequence = s_BaseSequence;
  info->dropped = s_Dropped;
  info->sendSequence = s_SendSequence;
  info->sendOffset = s_SendOffset;
}

void OLog_Sink_WCom_RewindCursor(void) {
  s_SendSequence = s_BaseSequence;
  s_SendOffset = s_Tail;
}

int OLog_Sink_WCom_PeekCursor(char* buffer, uint32_t size, uint32_t* sequence, int* level) {
  if (buffer == NULL || size == 0) return -1;
  OLog_Sink_WCom_ResyncCursor();
  if (s_SendSequence == s_BaseSequence + s_Count) return -1;
  uint32_t length = s_LengthAt(s_SendOffset);
  uint32_t copied = length < size - 1 ? length : size - 1;
  for (uint32_t i = 0; i < copied; i++) buffer[i] = (char)s_Ring[(s_SendOffset + WCOM_HEADER + i) & WCOM_MASK];
  buffer[copied] = 0;
  if (sequence != NULL) *sequence = s_SendSequence;
  if (level != NULL) *level = s_Ring[s_SendOffset];
  return (int)length;
}

void OLog_Sink_WCom_AdvanceCursor(uint32_t sequence, uint32_t length) {
  if (s_SendSequence != sequence) return;
  s_SendSequence++;
  s_SendOffset = (s_SendOffset + WCOM_HEADER + length) & WCOM_MASK;
}
