// The log file sink "file": lines are buffered (8192 bytes) and appended to
// "O_cur.log" in the working directory when the oldest has waited 30000 ms, when
// the buffer is full, or at once (with fsync) from ERR upwards. At 1048576 bytes
// the file becomes "O_prev.log". Lost bytes are counted and reported in the file
// by a marker line.
#pragma once

#include <cstdint>

#include "OLog/OLog.h"

#define OLOG_FILE_BUFFER_SIZE 8192
#define OLOG_FILE_ROTATE_SIZE 1048576u
#define OLOG_FILE_TRUNCATE_SIZE 2097152u
#define OLOG_FILE_FLUSH_DELAY_MS 30000u

// Sets the minimum level, empties the buffer, clears the pending time and both
// dropped counts, resolves the two paths once and registers the sink. A file
// left open by an earlier initialisation is closed; the file opens at the next flush.
void OLog_Sink_File_Initialize(int minimumLevel);
// The timed flush; the main loop calls it on every pass with the monotonic now.
void OLog_Sink_File_Work(uint64_t now);
uint32_t OLog_Sink_File_DroppedCount(void);  // bytes lost so far
