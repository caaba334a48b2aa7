// The RAM ring sink "ramring": the newest formatted log lines in a 10240-byte
// ring of records {level byte, 16-bit little-endian length, text}.
#pragma once

#include <cstdint>

#include "OLog/OLog.h"

#define OLOG_RAMRING_SIZE 10240

// Sets the minimum level, empties the ring and its counters and registers the sink.
void OLog_Sink_RamRing_Initialize(int minimumLevel);
uint32_t OLog_Sink_RamRing_Count(void);         // lines kept
uint32_t OLog_Sink_RamRing_DroppedCount(void);  // lines evicted or refused so far
// Replays the kept lines, oldest first, into sink's write slot as raw records
// (tag NULL, times 0, at most 1151 text bytes), skipping lines below minimumLevel.
// The ring is not changed; a NULL sink or write slot, or the ring itself, does nothing.
void OLog_Sink_RamRing_Dump(OLogSink* sink, int minimumLevel);
