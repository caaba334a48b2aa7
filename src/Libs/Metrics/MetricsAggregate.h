// MetricsAggregate: the resumable cursor that walks the sources of a window
// [from, to) slot by slot and fills one MetricsSourceStats record per source.
// It works within a budget of slot reads (every read counts, the probes of the
// boundary interpolation too) and continues on the next call where it stopped;
// the caller repeats the call with identical arguments until the result is not 1.
// All times are wall-clock ms. Log tag "MetricsAggregate".
#pragma once

#include <cstdint>

#include "Metrics/MetricsExpression.h"

struct TimeSeries;

enum : uint8_t {
  METRICSAGGREGATE_SCAN = 0,
  METRICSAGGREGATE_END_VALUE = 1,
  METRICSAGGREGATE_START_VALUE = 2,
  METRICSAGGREGATE_FINISH = 3,
};

enum : uint8_t {
  METRICSINTERP_LOOK_BACK = 0,
  METRICSINTERP_LOOK_FORWARD = 1,
  METRICSINTERP_DONE = 2,
};

// The value of a series at an anchor time: the last value at or before it and
// the first at or after it, interpolated linearly.
struct MetricsInterp {
  uint8_t phase;  // METRICSINTERP_*
  uint64_t anchor;
  uint8_t beforeFound;
  uint64_t beforeTime;  // also where an interrupted look-back resumes
  float beforeValue;
  uint8_t afterFound;
  uint64_t afterTime;  // also the forward position
  float afterValue;
  uint8_t resultValid;
  float resultValue;
};

struct MetricsAggregate {
  uint8_t started;
  int32_t sourceIndex;
  uint8_t phase;  // METRICSAGGREGATE_*
  uint64_t scanPosition;
  uint64_t interval;
  uint8_t firstSeen;
  float first, last, min, max, sum;
  int32_t count;
  MetricsInterp interp;
  uint8_t endValid;
  float endValue;
  uint8_t startValid;
  float startValue;
};

enum : int {
  METRICSAGGREGATE_DONE = 0,
  METRICSAGGREGATE_BUDGET = 1,
  METRICSAGGREGATE_NOT_DUE = 4,  // now is before to + lateness
  METRICSAGGREGATE_ERR_ARG = -1,
};

void MetricsAggregate_CursorReset(MetricsAggregate* cursor);  // NULL allowed
// One step over the sources (entries may be NULL); budget 0 = none. *reads (may
// be NULL) receives the slot reads of this call. 0 all done and the table
// filled; 1 the budget ran out; 4 now < to + lateness (nothing done); -1 no
// cursor, no table or no records.
int MetricsAggregate_Step(MetricsAggregate* cursor, TimeSeries* const* sources, int32_t count, uint64_t from,
                          uint64_t to, uint64_t now, uint64_t lateness, uint32_t budget, uint32_t* reads,
                          MetricsStatsTable* table);
float MetricsAggregate_CursorProgress(const MetricsAggregate* cursor, int32_t count, uint64_t from, uint64_t to);
// 1 and *value: the series' value at time (interpolated); 0 when none can be
// determined or the interval is 0.
int MetricsAggregate_InterpolateMeter(TimeSeries* series, uint64_t time, uint64_t now, uint64_t interval,
                                      float* value);
// The slot start of the last value before t (searched back from t - 1 within the
// budget; where the budget stops the search, the point reached), or t itself.
uint64_t MetricsAggregate_ChangeAnchor(TimeSeries* series, uint64_t t, uint32_t budget);
// One complete aggregation on a fresh cursor, without a budget.
int MetricsAggregate_Slot(TimeSeries* const* sources, int32_t count, uint64_t from, uint64_t to, uint64_t now,
                          uint64_t lateness, MetricsStatsTable* table);
// One step of the interpolation at interp->anchor: 1 the budget ran out, else 0
// (done; the result in the record). *reads counts on.
int MetricsAggregate_InterpStep(MetricsInterp* interp, TimeSeries* series, uint64_t now, uint32_t budget,
                                uint32_t* reads);
