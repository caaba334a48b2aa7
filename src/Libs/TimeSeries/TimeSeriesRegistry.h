// TimeSeriesRegistry: the process-wide table of open series. One shared
// TimeSeries handle per uuid, one writer hold and any number of reader holds on
// it; the handle is closed when the last hold goes. SIGINT, SIGTERM and SIGHUP
// (where their disposition is the default) flush every open series before the
// process ends by the same signal. Names are lower-case 36-character uuid texts.
// Log tag "TimeSeriesRegistry".
#pragma once

#include <cstdint>

#include "LinkedList.h"
#include "TimeSeries/TimeSeries.h"
#include "uuid.h"

#define TIMESERIES_MODE_READER 0
#define TIMESERIES_MODE_WRITER 1

struct TimeSeriesRegistryEntry {
  TimeSeries* series;  // owned
  uuid id;             // parsed from the name at the first acquire
  int32_t readers;
  uint8_t writer;
};

extern LinkedList* g_TimeSeriesRegistry;  // of TimeSeriesRegistryEntry; NULL until initialised

// Creates the registry and installs the flush handlers: 0; 1 exists already; -1 no memory.
int TimeSeriesRegistry_Initialize(void);
// Disposes every entry still held (each logged as dangling) and frees the registry.
void TimeSeriesRegistry_Dispose(void);
// Takes a hold (mode 1 writer, 0 reader): 0 a formatted series; 1 a new empty
// file that the caller formats first; -1 writer hold taken already; -2 the file
// could not be opened (an unreadable one has been moved aside: the next acquire
// gets 1); -3 name or out pointer missing, or the name is not a lower-case uuid text.
int TimeSeriesRegistry_Acquire(const char* name, int mode, TimeSeries** series);
// Drops a hold; the last one syncs, closes and frees the handle. 0; -1 no name or
// no entry (logged); -2 mode 1 without the writer hold; -3 mode 0 without reader holds.
int TimeSeriesRegistry_Release(const char* name, int mode);
int TimeSeriesRegistry_HasWriter(const char* name);                     // 1 or 0
int TimeSeriesRegistry_Find(const char* name, TimeSeries** series);     // 0 and the handle; 1 none
void TimeSeriesRegistry_FlushAll(void);                                  // fflush and fsync of every entry
