// The window cursor: scan, end value, start value, finish, per source.
#include "Metrics/MetricsAggregate.h"

#include <cfloat>
#include <cstring>

#include "TimeSeries/TimeSeries.h"

void MetricsAggregate_CursorReset(MetricsAggregate* cursor) {
  if (cursor) memset(cursor, 0, sizeof(*cursor));
}

static int s_Read(TimeSeries* series, uint64_t t, float* value) {
  ComValue v;
  uint64_t at = t;
  if (TimeSeries_GetValue(series, &at, &v, 0) != 0) return 0;
  *value = ComValue_ToFloat(&v);
  return 1;
}

static void s_InterpReset(MetricsInterp* interp, uint64_t anchor) {
  memset(interp, 0, sizeof(*interp));
  interp->anchor = anchor;
  interp->beforeTime = anchor;
}

int MetricsAggregate_InterpStep(MetricsInterp* interp, TimeSeries* series, uint64_t now, uint32_t budget,
                                uint32_t* reads) {
  uint64_t interval = series->interval;
  if (interp->phase == METRICSINTERP_LOOK_BACK) {
    if (budget && *reads >= budget) return 1;
    uint64_t t = interp->beforeTime;
    ComValue v;
    uint32_t done = 0;
    int rc = TimeSeries_GetValueBudgeted(series, &t, &v, 1, budget ? budget - *reads : 0, &done);
    *reads += done;
    if (rc == 1) {
      interp->beforeTime = t;
      return 1;
    }
    if (rc == 0) {
      interp->beforeFound = 1;
      interp->beforeTime = t;
      interp->beforeValue = ComValue_ToFloat(&v);
    } else {
      interp->beforeFound = 0;
    }
    uint64_t a = interp->anchor;
    if (a < series->start) {
      interp->afterTime = series->start;
    } else {
      uint64_t steps = interval ? (a - series->start + interval - 1) / interval : 0;
      interp->afterTime = series->start + steps * interval;
    }
    interp->phase = METRICSINTERP_LOOK_FORWARD;
  }
  if (interp->phase == METRICSINTERP_LOOK_FORWARD) {
    // Past the series' end no slot holds a value: the search ends there too.
    uint64_t end = TimeSeries_GetEndTime(series);
    while (interp->afterTime <= now && interp->afterTime < end && interval) {
      if (budget && *reads >= budget) return 1;
      (*reads)++;
      float value;
      if (s_Read(series, interp->afterTime, &value)) {
        interp->afterFound = 1;
        interp->afterValue = value;
        break;
      }
      interp->afterTime += interval;
    }
    interp->phase = METRICSINTERP_DONE;
    interp->resultValid = 0;
    if (interp->afterFound) {
      interp->resultValid = 1;
      if (!interp->beforeFound) {
        interp->resultValue = interp->afterValue;
      } else if (interp->beforeTime < interp->afterTime) {
        double ratio = (double)(interp->anchor - interp->beforeTime) / (double)(interp->afterTime - interp->beforeTime);
        interp->resultValue =
            (float)(interp->beforeValue + (interp->afterValue - interp->beforeValue) * ratio);
      } else {
        interp->resultValue = interp->beforeValue;
      }
    }
  }
  return 0;
}

int MetricsAggregate_InterpolateMeter(TimeSeries* series, uint64_t time, uint64_t now, uint64_t interval,
                                      float* value) {
  if (!series || !interval || series->interval == 0) return 0;
  MetricsInterp interp;
  s_InterpReset(&interp, time);
  uint32_t reads = 0;
  MetricsAggregate_InterpStep(&interp, series, now, 0, &reads);
  if (!interp.resultValid) return 0;
  if (value) *value = interp.resultValue;
  return 1;
}

uint64_t MetricsAggregate_ChangeAnchor(TimeSeries* series, uint64_t t, uint32_t budget) {
  if (!series || series->interval == 0 || t <= series->start) return t;
  uint64_t at = t - 1;
  ComValue v;
  int rc = TimeSeries_GetValueBudgeted(series, &at, &v, 1, budget, nullptr);
  if (rc == 0 || rc == 1) return at;
  return t;
}

static void s_SetUp(MetricsAggregate* c, TimeSeries* const* sources, uint64_t from) {
  TimeSeries* series = sources[c->sourceIndex];
  c->phase = METRICSAGGREGATE_SCAN;
  c->scanPosition = from;
  c->interval = series ? series->interval : 0;
  c->min = FLT_MAX;
  c->max = -FLT_MAX;
  c->firstSeen = 0;
  c->first = c->last = c->sum = 0.0f;
  c->count = 0;
  c->endValid = c->startValid = 0;
  c->endValue = c->startValue = 0.0f;
}

static void s_Finish(MetricsAggregate* c, uint64_t from, uint64_t to, MetricsSourceStats* s) {
  if (c->count > 0) {
    s->hasValues = 1;
    s->first = c->first;
    s->last = c->last;
    s->min = c->min;
    s->max = c->max;
    s->sum = c->sum;
    s->count = c->count;
    s->avg = c->sum / (float)c->count;
  }
  s->expected = to > from ? (uint32_t)((to - from) / c->interval) : 0;
  s->incomplete = (uint32_t)(c->count < 0 ? 0 : c->count) < s->expected ? 1 : 0;
  if (c->endValid && c->startValid) {
    s->delta = c->endValue - c->startValue;
    s->deltaValid = 1;
  }
}

int MetricsAggregate_Step(MetricsAggregate* c, TimeSeries* const* sources, int32_t count, uint64_t from, uint64_t to,
                          uint64_t now, uint64_t lateness, uint32_t budget, uint32_t* reads,
                          MetricsStatsTable* table) {
  uint32_t done = 0;
  if (reads) *reads = 0;
  if (!c || !table || !table->stats || table->count <= 0) return METRICSAGGREGATE_ERR_ARG;
  if (now < to + lateness) return METRICSAGGREGATE_NOT_DUE;
  if (count > table->count) count = table->count;
  if (!c->started) {
    memset(table->stats, 0, sizeof(MetricsSourceStats) * (size_t)table->count);
    c->started = 1;
    c->sourceIndex = 0;
    if (count <= 0 || !sources) return METRICSAGGREGATE_DONE;
    s_SetUp(c, sources, from);
  }
  while (c->sourceIndex < count) {
    TimeSeries* series = sources[c->sourceIndex];
    if (series && c->interval) {
      if (c->phase == METRICSAGGREGATE_SCAN) {
        for (; c->scanPosition < to; c->scanPosition += c->interval) {
          if (budget && done >= budget) {
            if (reads) *reads = done;
            return METRICSAGGREGATE_BUDGET;
          }
          done++;
          float v;
          if (!s_Read(series, c->scanPosition, &v)) continue;
          if (!c->firstSeen) {
            c->first = v;
            c->firstSeen = 1;
          }
          c->last = v;
          if (c->min > v) c->min = v;
          if (c->max < v) c->max = v;
          c->sum += v;
          c->count++;
        }
        c->phase = METRICSAGGREGATE_END_VALUE;
        s_InterpReset(&c->interp, to);
      }
      if (c->phase == METRICSAGGREGATE_END_VALUE || c->phase == METRICSAGGREGATE_START_VALUE) {
        if (MetricsAggregate_InterpStep(&c->interp, series, now, budget, &done) == 1) {
          if (reads) *reads = done;
          return METRICSAGGREGATE_BUDGET;
        }
        if (c->phase == METRICSAGGREGATE_END_VALUE) {
          c->endValid = c->interp.resultValid;
          c->endValue = c->interp.resultValue;
          if (c->endValid) {
            c->phase = METRICSAGGREGATE_START_VALUE;
            s_InterpReset(&c->interp, from);
            continue;
          }
        } else {
          c->startValid = c->interp.resultValid;
          c->startValue = c->interp.resultValue;
        }
        c->phase = METRICSAGGREGATE_FINISH;
      }
      if (c->phase == METRICSAGGREGATE_FINISH) s_Finish(c, from, to, &table->stats[c->sourceIndex]);
    }
    c->sourceIndex++;
    if (c->sourceIndex < count) s_SetUp(c, sources, from);
  }
  if (reads) *reads = done;
  return METRICSAGGREGATE_DONE;
}

float MetricsAggregate_CursorProgress(const MetricsAggregate* c, int32_t count, uint64_t from, uint64_t to) {
  if (!c || count <= 0 || !c->started) return 0.0f;
  if (c->sourceIndex >= count) return 1.0f;
  float n = (float)count;
  if (c->phase == METRICSAGGREGATE_SCAN && from < to) {
    if (c->scanPosition <= from) return (float)c->sourceIndex / n;
    if (c->scanPosition < to)
      return ((float)c->sourceIndex + (float)((double)(c->scanPosition - from) / (double)(to - from))) / n;
  }
  return ((float)c->sourceIndex + 1.0f) / n;
}

int MetricsAggregate_Slot(TimeSeries* const* sources, int32_t count, uint64_t from, uint64_t to, uint64_t now,
                          uint64_t lateness, MetricsStatsTable* table) {
  MetricsAggregate cursor;
  MetricsAggregate_CursorReset(&cursor);
  return MetricsAggregate_Step(&cursor, sources, count, from, to, now, lateness, 0, nullptr, table);
}
