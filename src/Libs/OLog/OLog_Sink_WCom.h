// The cloud ring sink "wcom": a 131072-byte ring of formatted log lines that the
// log stream session sends to a cloud client. Records are {level byte, 16-bit
// little-endian length, text}. Lines are numbered from 0 since start-up: the
// oldest kept line has the base sequence, the next line written gets base
// sequence + count. The send cursor (sequence, offset) is the next line to send.
#pragma once

#include <cstdint>

#include "OLog/OLog.h"

#define OLOG_WCOM_RING_SIZE 131072u  // a power of two: positions wrap by masking

struct OLogWComRingInfo {
  uint32_t head;  // next write position
  uint32_t tail;  // oldest record
  uint32_t used;
  uint32_t count;
  uint32_t baseSequence;
  uint32_t dropped;
  uint32_t sendSequence;
  uint32_t sendOffset;
};

// Sets the minimum level, empties the ring (every counter and the send cursor 0),
// clears the streaming state and registers the sink.
void OLog_Sink_WCom_Initialize(int minimumLevel);
uint32_t OLog_Sink_WCom_Count(void);         // lines kept
uint32_t OLog_Sink_WCom_DroppedCount(void);  // lines dropped so far
// Discards every kept line: the base sequence moves past them and the send cursor
// to the head. The dropped count stays.
void OLog_Sink_WCom_Clear(void);
void OLog_Sink_WCom_GetInfo(OLogWComRingInfo* info);

// The send cursor, for the log stream.
// Restarts the cursor at the oldest kept line.
void OLog_Sink_WCom_RewindCursor(void);
// When the cursor points neither at a kept line nor at the end (its line was
// evicted), it restarts at the oldest kept line.
void OLog_Sink_WCom_ResyncCursor(void);
// Resynchronises, then reads the line at the cursor: its sequence and level, and
// at most size - 1 text bytes into buffer (NUL-terminated). Returns the line's
// full text length, or -1 when every line has been sent (or buffer is NULL or size 0).
int OLog_Sink_WCom_PeekCursor(char* buffer, uint32_t size, uint32_t* sequence, int* level);
// Moves the cursor past the line of that sequence and text length, but only when
// the cursor still points at it (a log call during the send may have moved it).
void OLog_Sink_WCom_AdvanceCursor(uint32_t sequence, uint32_t length);

// The log stream session's state, cleared by OLog_Sink_WCom_Initialize.
void OLog_Sink_WCom_ResetStream(void);
