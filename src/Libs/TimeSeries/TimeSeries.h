// TimeSeries: the fixed-interval value history of one series in TS/<uuid>.ts.
//
// Time is cut into slots of one interval counted from the series start; a slot
// holds at most one value. A linear series grows at its end; a ring series keeps
// a fixed number of the newest slots and reuses its oldest blocks.
//
// File layout (every integer big-endian, byte offsets 32-bit):
//   header v3, 68 bytes: version 3 | uuid 16 | start 8 | end 8 | interval 8 |
//     ring capacity 8 (slots, 0 linear) | ring offset 8 (absolute oldest block) |
//     value type 1 | unit 8 (NUL padded) | CRC-16/X-25 over bytes 1..65
//   header v1/v2, 52 bytes: version | uuid | start | end | interval | type |
//     unit | CRC over bytes 1..49 (kept as they are when rewritten)
//   data: blocks of 8 slots, each B + 2 bytes (B = bit size of the type): the 8
//     values (W = B / 8 bytes each; BOOL: bit i of the first byte), the valid
//     byte (bit i set while slot i holds a value), a reserved byte written 0.
// A value reaches the disk before its valid bit: value bytes, reserved byte and
// valid byte are each written and synced in that order.
//
// Handles are borrowed from the registry (TimeSeriesRegistry.h); a handle whose
// open reported 1 must be formatted (TimeSeries_Create, TimeSeries_SetCircular)
// before anything else. Log tag "TimeSeries".
#pragma once

#include <cstdint>

#include "FileEEPROM.h"
#include "uuid.h"
#include "wCom/Communication/ComValue.h"

struct Buffer;

#define TIMESERIES_FOLDER "TS"
#define TIMESERIES_HEADER_V3 68
#define TIMESERIES_HEADER_V2 52
#define TIMESERIES_VERSION 3
#define TIMESERIES_WATCHERS 8

struct TimeSeriesWatcher {
  uint8_t active;
  uint8_t pending;
  uint64_t earliest;  // earliest rewritten time while pending
};

struct TimeSeries {
  uuid id;     // parsed from the name the series was opened with
  char* path;  // TS/<uuid>.ts, WAllocator text
  // Header fields.
  uint8_t version;
  uuid headerId;  // as stored; never compared with the file name
  uint64_t start;
  uint64_t end;
  uint64_t interval;
  uint64_t ringCapacity;  // slots; 0 for a linear series
  uint64_t ringOffset;    // absolute number of the oldest block held
  uint8_t valueType;
  char unit[9];
  uint16_t crc;
  uint32_t headerLength;  // 52 or 68
  FileEEPROM file;
  uint32_t writeCounter;  // every value stored and every slot cleared
  TimeSeriesWatcher watchers[TIMESERIES_WATCHERS];
};

// Opens TS/<uuid>.ts, creating the folder and an empty file when missing.
// 0 valid header (versions 0 to 2 keep their 52 bytes); 1 new or empty file
// (header fields 0, header length 68): format it; -1 folder not made; -6 not a
// uuid; -2 no memory; -3 file not opened, or its header could not be read (the
// file is left as it is); -4 header unreadable (too short, bad version byte,
// version above 3, CRC): the file is moved to TS/<uuid>.ts.corrupt, so that the
// next open starts anew (1).
int TimeSeries_Initialize(TimeSeries* series, const char* uuidText);
// Allocates and opens: 0 or 1 as above; -1 no memory; -2 open failed (nothing kept).
int TimeSeries_InitializePtr(const char* uuidText, TimeSeries** out);
void TimeSeries_Dispose(TimeSeries* series);      // sync, close, free the path
void TimeSeries_DisposePtr(TimeSeries** series);  // also frees the handle; *series = NULL

// Reformats as an empty linear v3 series; start 0 = now, rounded down to the
// interval. 0; -1 cutting the file failed; -2 interval 0 (nothing changed).
int TimeSeries_Create(TimeSeries* series, uint64_t start, uint64_t interval, uint8_t valueType);
// Reformats as an empty ring of capacity slots (rounded up to a multiple of 8; 0
// leaves a linear series), keeping interval, type and unit; start 0 = now.
// 0; -1 interval 0; -2 cutting the file failed; else TimeSeries_WriteHeader's result.
int TimeSeries_SetCircular(TimeSeries* series, uint64_t capacity, uint64_t start);
int TimeSeries_SetUnit(TimeSeries* series, const char* unit);  // first 8 bytes; TimeSeries_WriteHeader's result
// Header at offset 0, flushed: 0; -1 header not built; -2 short write.
int TimeSeries_WriteHeader(TimeSeries* series);

// Stores a value in the slot of *time (NULL or 0: now); *time receives the slot
// start on 0, 1 and 2. 0 stored; 1 equal value already there (nothing written);
// 2 slot taken and overwrite 0; -1 type differs (FLOAT and DOUBLE convert); -2 type
// code above 17; -3 before start, off the ring or beyond the 32-bit file range,
// or the ring header rewrite failed; -4 the write failed.
int TimeSeries_SetValue(TimeSeries* series, uint64_t* time, const ComValue* value, uint8_t overwrite);
// Reads the slot of *time; with searchBack the nearest earlier value. On 0 *time
// becomes the found slot's start. 0 found; -1 type above 17; -2 off the ring;
// -3 empty (without search back) or unreadable; -4 before start.
int TimeSeries_GetValue(TimeSeries* series, uint64_t* time, ComValue* value, uint8_t searchBack);
// As TimeSeries_GetValue with at most budget slot reads (0 = no limit); 1 when the
// budget ran out, *time then holding the next slot to look at. *reads (may be
// NULL) receives the slot reads done.
int TimeSeries_GetValueBudgeted(TimeSeries* series, uint64_t* time, ComValue* value, uint8_t searchBack,
                                uint32_t budget, uint32_t* reads);
// 0 cleared (value bytes kept); 1 nothing to clear; -1 interval 0; -2 write failed.
int TimeSeries_ClearValue(TimeSeries* series, uint64_t time);

// Linear: start + whole blocks in the file × 8 intervals; ring: the stored end.
uint64_t TimeSeries_GetEndTime(TimeSeries* series);
// Ring: the stored end; linear: start + (whole blocks - 7) × 8 intervals, never below start.
uint64_t TimeSeries_GetMinEndTime(TimeSeries* series);
// base + (next slot boundary after the wall clock - the wall clock): with the
// monotonic now as base, the monotonic time of the next boundary. Before start
// the next boundary is start; interval 0 gives base.
uint64_t TimeSeries_GetNextMonTime(TimeSeries* series, uint64_t base);

// Watchers: consumers of derived data learn the earliest rewritten time.
int TimeSeries_Watch(TimeSeries* series);                 // slot 0..7; -1 none free (logged)
void TimeSeries_Unwatch(TimeSeries* series, int index);  // out-of-range indexes ignored
// 1 and *earliest (may be NULL) when the watcher is active and pending (then
// cleared); else 0.
int TimeSeries_TakeRewrite(TimeSeries* series, int index, uint64_t* earliest);
void TimeSeries_NotifyRewrite(TimeSeries* series, uint64_t time);  // series may be NULL

void TimeSeries_Sync(TimeSeries* series);  // fflush and fsync; series may be NULL
// Removes TS/<uuid>.ts, then the side file: 0; -1 removal failed (logged). The
// handle stays open either way.
int TimeSeries_Delete(TimeSeries* series);
void TimeSeries_Print(TimeSeries* series);
// Appends the current header bytes: Buffer_AddBuffer's result; -1 header not built.
int TimeSeries_ExportHeaderToBuffer(TimeSeries* series, Buffer* buffer);
// Copies [from, to) of source into destination as a new linear series of the
// given interval (values with search back, each at its source slot's time).
// 0; -1 empty range; -2 destination not created.
int TimeSeries_Export(TimeSeries* source, uint64_t from, uint64_t to, uint64_t interval,
                      TimeSeries* destination);

// Test seam: every file operation of the component (series files and side
// files). NULL members keep the defaults (FileEEPROM and the C library);
// TimeSeries_SetFileOps(NULL) restores all of them.
struct TimeSeriesFileOps {
  int (*open)(FileEEPROM* file, const char* path);  // FileEEPROM_Initialize
  int (*read)(FileEEPROM* file, uint32_t offset, void* buffer, uint32_t n);
  int (*write)(FileEEPROM* file, uint32_t offset, const void* bytes, uint32_t n);
  int (*format)(FileEEPROM* file, uint32_t offset, uint32_t n);  // zeros, then cut there
  void (*sync)(FileEEPROM* file);                                // fflush and fsync
  void (*close)(FileEEPROM* file);                               // sync, close, free
  int (*remove)(const char* path);
  int (*rename)(const char* from, const char* to);
};
void TimeSeries_SetFileOps(const TimeSeriesFileOps* ops);
const TimeSeriesFileOps* TimeSeries_FileOps(void);  // the operations in force
