// The slot computation of one metric: one cooperative step per engine pass.
// Order of a step: trigger, poll, binding of sources and output, rewrites,
// rebuild, at most one finished slot, repairs, the day check, progress, the
// running slot, publish. Every slot read counts against the pass's budget.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "CalendarInterval/CalendarInterval.h"
#include "Metrics/MetricsDefinition.h"
#include "OLog/OLog.h"
#include "Progress/Progress.h"
#include "TimeSeries/TimeSeries.h"
#include "TimeSeries/TimeSeriesMeta.h"
#include "TimeSeries/TimeSeriesRegistry.h"
#include "VirtualDevice/VirtualManager.h"
#include "VirtualDevice/VirtualPoint.h"
#include "WAllocator.h"
#include "portability.h"
#include "strlib.h"

static const char* const TAG = "MetricsDefinition";

static int s_BudgetUsed(const uint32_t* budget) { return budget && *budget == 0; }

static uint64_t s_SeriesInterval(const MetricsDefinition* d) {
  return d->intervalKind == CALENDAR_INTERVAL_FIXED ? d->intervalMs : METRICSDEFINITION_CALENDAR_SERIES_MS;
}

int MetricsDefinition_AggregateStep(MetricsDefinition* d, MetricsAggregate* cursor, uint64_t from, uint64_t to,
                                    uint64_t now, uint32_t* budget, MetricsStatsTable* table) {
  if (s_BudgetUsed(budget)) return METRICSAGGREGATE_BUDGET;
  TimeSeries* handles[64];
  TimeSeries** sources = handles;
  if (d->sourceCount > 64) {
    sources = (TimeSeries**)WAllocator_Alloc(sizeof(TimeSeries*) * (size_t)d->sourceCount);
    if (!sources) return -12;
  }
  int rc = 0;
  for (int32_t i = 0; i < d->sourceCount && rc == 0; i++) {
    sources[i] = d->sources[i].series;
    if (!sources[i]) rc = -10;
    else if (sources[i]->interval == 0) rc = -11;
  }
  if (rc == 0) {
    uint32_t reads = 0;
    rc = MetricsAggregate_Step(cursor, sources, d->sourceCount, from, to, now, 0, budget ? *budget : 0, &reads,
                               table);
    if (budget) *budget = reads >= *budget ? 0 : *budget - reads;
  }
  if (sources != handles) WAllocator_Free(sources);
  return rc;
}

int MetricsDefinition_DetermineNextSlot(MetricsDefinition* d) {
  if (!d || !d->output) return -1;
  TimeSeries* out = d->output;
  uint64_t wall = SystemTimeMS(NULL);
  uint64_t t = MetricsDefinition_AlignSlotStart(d, wall);
  uint64_t end = TimeSeries_GetEndTime(out);
  if (end > t) t = end;
  ComValue v;
  if (TimeSeries_GetValue(out, &t, &v, 1) != 0) {
    d->nextSlot = out->start ? out->start : MetricsDefinition_AlignSlotStart(d, wall);
  } else {
    d->nextSlot = MetricsDefinition_NextSlotBoundary(d, MetricsDefinition_AlignSlotStart(d, t));
    d->lastValue = ComValue_ToFloat(&v);
    d->lastValid = 1;
    d->writtenEnd = d->nextSlot;
  }
  if (d->repairWindow) {
    uint64_t floor = wall > d->repairWindow ? wall - d->repairWindow : 0;
    if (floor < out->start) floor = out->start;
    uint64_t s = d->nextSlot;
    for (int i = 0; i < METRICSDEFINITION_WALK_MAX && s > 0; i++) {
      s = MetricsDefinition_AlignSlotStart(d, s - 1);
      if (s < floor) break;
      uint64_t at = s;
      if (TimeSeries_GetValue(out, &at, &v, 0) != 0) MetricsDefinition_RepairAdd(d, s);
    }
  }
  return 0;
}

void MetricsDefinition_Rewind(MetricsDefinition* d, uint64_t t) {
  if (!d || !d->output) return;
  uint64_t limit = d->output->start > d->startTime ? d->output->start : d->startTime;
  if (t < limit) t = limit;
  uint64_t s = MetricsDefinition_AlignSlotStart(d, t);
  if (s < limit) s = MetricsDefinition_NextSlotBoundary(d, s);
  if (s >= d->nextSlot) return;
  d->nextSlot = s;
  d->main.active = 0;
  d->running.active = 0;
  MetricsDefinition_RepairDropFrom(d, s);
}

// ---- steps ----

static void s_Trigger(MetricsDefinition* d, uint64_t now) {
  VirtualPoint* point = d->triggerPoint;
  if (!point) return;
  bool value = ComValue_ToBool(&point->requested);
  bool accepted = false;
  if (value && !(d->triggerLevel && d->triggerSeen)) {
    uint64_t wall = SystemTimeMS(NULL);
    if (!d->triggerTime || wall - d->triggerTime >= METRICSDEFINITION_TRIGGER_GAP_MS || wall < d->triggerTime) {
      accepted = true;
      d->triggerTime = wall;
    }
  }
  d->triggerSeen = 1;
  if (value && !VirtualPoint_IsConnected(point, NULL)) {
    ComValue_SetBool(&point->requested, false);
    d->triggerLevel = 0;
  } else {
    d->triggerLevel = value ? 1 : 0;
  }
  if (accepted) {
    d->rebuild = 1;
    d->nextPoll = now;
  }
}

// 1 when every source is bound.
static int s_BindSources(MetricsDefinition* d) {
  int ready = 1;
  for (int32_t i = 0; i < d->sourceCount; i++) {
    MetricsSource* s = &d->sources[i];
    if (s->series) continue;
    ready = 0;
    if (!s->address || !s->address[0]) {
      OLOG_WRN(TAG, "MetricsDefinition '%s': Source[%i] has no address", d->name, (int)i);
      continue;
    }
    uuid parsed;
    const char* name;
    if (strchr(s->address, '.')) {
      VirtualPoint* point = NULL;
      if (VirtualManager_GetPoint(s->address, &point) != 0 || !point || !point->seriesHeld || !point->series)
        continue;
      name = point->logId.text;
    } else {
      // The registry takes lower-case texts only.
      name = uuid_Parse(&parsed, s->address) == 0 ? parsed.text : s->address;
    }
    TimeSeries* series = NULL;
    int rc = TimeSeriesRegistry_Acquire(name, TIMESERIES_MODE_READER, &series);
    if (rc == 1) {
      TimeSeriesRegistry_Release(name, TIMESERIES_MODE_READER);
      continue;
    }
    if (rc < 0) {
      OLOG_ERR(TAG, "MetricsDefinition '%s': Source[%i] '%s' acquire failed (%i)", d->name, (int)i, s->address, rc);
      continue;
    }
    s->seriesId = strdup_(name);
    if (!s->seriesId) {
      TimeSeriesRegistry_Release(name, TIMESERIES_MODE_READER);
      continue;
    }
    s->series = series;
    s->watcher = TimeSeries_Watch(series);
  }
  if (ready) return 1;
  for (int32_t i = 0; i < d->sourceCount; i++)
    if (!d->sources[i].series) return 0;
  return 1;
}

// 0 when the output series is bound and formatted as the definition wants.
static int s_BindOutput(MetricsDefinition* d, uint64_t wall) {
  TimeSeries* out = NULL;
  int rc = TimeSeriesRegistry_Acquire(d->outputId.text, TIMESERIES_MODE_WRITER, &out);
  if (rc < 0) {
    OLOG_ERR(TAG, "MetricsDefinition '%s': TimeSeriesRegistry_Acquire failed (%i)", d->name, rc);
    return -1;
  }
  uint64_t interval = s_SeriesInterval(d);
  uint64_t alignedStart = d->startTime ? MetricsDefinition_AlignSlotStart(d, d->startTime) : 0;
  int failed = 0;
  if (rc == 1) {
    uint64_t start = alignedStart ? alignedStart : MetricsDefinition_AlignSlotStart(d, wall);
    int created = TimeSeries_Create(out, start, interval, d->outputType);
    if (created != 0) {
      OLOG_ERR(TAG, "MetricsDefinition '%s': TimeSeries_Create failed (%i)", d->name, created);
      failed = 1;
    } else {
      TimeSeries_SetUnit(out, d->unit);
    }
  } else if (out->interval != interval || (alignedStart && alignedStart != out->start)) {
    uint64_t start = alignedStart ? alignedStart : MetricsDefinition_AlignSlotStart(d, out->start);
    int created = TimeSeries_Create(out, start, interval, d->outputType);
    if (created != 0) {
      OLOG_ERR(TAG, "MetricsDefinition '%s': TimeSeries_Create (reset) failed (%i)", d->name, created);
      failed = 1;
    } else {
      TimeSeries_SetUnit(out, d->unit);
      d->lastValid = 0;
    }
  }
  if (failed) {
    TimeSeriesRegistry_Release(d->outputId.text, TIMESERIES_MODE_WRITER);
    return -1;
  }
  d->output = out;
  d->outputHeld = 1;
  TimeSeriesMeta_Set(d->outputId.text, d->name, d->formulaText);
  MetricsDefinition_DetermineNextSlot(d);
  return 0;
}

static void s_Rewrites(MetricsDefinition* d) {
  uint64_t earliest = UINT64_MAX;
  for (int32_t i = 0; i < d->sourceCount; i++) {
    MetricsSource* s = &d->sources[i];
    uint64_t t = 0;
    if (!s->series || s->watcher < 0 || !TimeSeries_TakeRewrite(s->series, s->watcher, &t)) continue;
    uint64_t anchor = MetricsAggregate_ChangeAnchor(s->series, t, METRICSDEFINITION_ANCHOR_BUDGET);
    if (anchor < earliest) earliest = anchor;
  }
  if (earliest != UINT64_MAX) MetricsDefinition_Rewind(d, earliest);
}

static void s_Rebuild(MetricsDefinition* d, uint64_t wall) {
  if (!d->rebuild) return;
  d->rebuild = 0;
  uint64_t s = d->startTime ? d->startTime : (d->output->start ? d->output->start : wall);
  s = MetricsDefinition_AlignSlotStart(d, s);
  d->nextSlot = s;
  d->lastValid = 0;
  d->main.active = 0;
  d->running.active = 0;
  MetricsDefinition_RepairDropFrom(d, s);
}

static int s_Begin(MetricsDefinition* d, MetricsSlotContext* c, uint64_t from, uint64_t to, uint64_t wall) {
  if (MetricsDefinition_EnsureSlotBuffer(d->sourceCount, &c->table) != 0) return -1;
  MetricsAggregate_CursorReset(&c->cursor);
  c->active = 1;
  c->from = from;
  c->to = to;
  c->time = wall;
  return 0;
}

static float s_Value(MetricsDefinition* d, const MetricsStatsTable* table) {
  float v = MetricsExpression_Evaluate(d->formula, table);
  return std::isfinite(v) ? v : 0.0f;
}

static uint64_t s_LargestSourceInterval(const MetricsDefinition* d) {
  uint64_t largest = 0;
  for (int32_t i = 0; i < d->sourceCount; i++)
    if (d->sources[i].series && d->sources[i].series->interval > largest) largest = d->sources[i].series->interval;
  return largest;
}

// Finished slots: at most one per call. 1 when work is pending.
static int s_MainSlot(MetricsDefinition* d, uint64_t wall, uint32_t* budget) {
  int computed = 0;
  for (;;) {
    uint64_t a = d->nextSlot;
    uint64_t b = MetricsDefinition_NextSlotBoundary(d, a);
    if (!(a < wall && wall >= b + d->scheduleOffset)) return 0;
    if (computed || s_BudgetUsed(budget)) return 1;
    if (!d->main.active || d->main.from != a) {
      if (s_Begin(d, &d->main, a, b, wall) != 0) {
        OLOG_ERR(TAG, "MetricsDefinition '%s': Failed to allocate slot data. Will retry.", d->name);
        return 0;
      }
    }
    int rc = MetricsDefinition_AggregateStep(d, &d->main.cursor, a, b, d->main.time, budget, &d->main.table);
    if (rc == METRICSAGGREGATE_BUDGET) return 1;
    d->main.active = 0;
    if (rc != 0) return 0;
    if (MetricsExpression_CanEvaluate(d->formula, &d->main.table)) {
      float v = s_Value(d, &d->main.table);
      if (MetricsDefinition_WriteSlot(d, a, v) < 0) return 0;
      d->lastValue = v;
      d->lastValid = 1;
    } else {
      if (wall < b + d->maxLateness * s_LargestSourceInterval(d)) return 0;  // waiting for late data
      TimeSeries_ClearValue(d->output, a);
      if (b > d->writtenEnd) d->writtenEnd = b;
      if (d->repairWindow && wall < a + d->repairWindow) MetricsDefinition_RepairAdd(d, a);
    }
    d->nextSlot = b;
    computed = 1;
  }
}

static int s_Repairs(MetricsDefinition* d, uint64_t wall, uint32_t* budget) {
  if (d->repairCount == 0) {
    d->repairActive = 0;
    d->repair.active = 0;
    return 0;
  }
  if (!d->repairActive) {
    int64_t total = 0;
    for (int32_t i = 0; i < d->sourceCount; i++)
      if (d->sources[i].series) total += d->sources[i].series->writeCounter;
    if (total == d->writeTotal || wall < d->nextRepair) return 0;
    d->writeTotal = total;
    d->nextRepair = wall + METRICSDEFINITION_REPAIR_GAP_MS;
    d->repairActive = 1;
    d->repairIndex = 0;
    while (d->repairCount > 0 && d->repairs[0] + d->repairWindow <= wall) MetricsDefinition_RepairRemoveAt(d, 0);
  }
  for (;;) {
    if (d->repairIndex >= d->repairCount) {
      d->repairActive = 0;
      return 0;
    }
    if (s_BudgetUsed(budget)) return 1;
    uint64_t e = d->repairs[d->repairIndex];
    if (e >= d->nextSlot) {
      MetricsDefinition_RepairDropFrom(d, e);
      continue;
    }
    if (!d->repair.active || d->repair.from != e) {
      if (s_Begin(d, &d->repair, e, MetricsDefinition_NextSlotBoundary(d, e), wall) != 0) return 0;
    }
    int rc = MetricsDefinition_AggregateStep(d, &d->repair.cursor, d->repair.from, d->repair.to, d->repair.time,
                                             budget, &d->repair.table);
    if (rc == METRICSAGGREGATE_BUDGET) return 1;
    d->repair.active = 0;
    if (rc == 0 && MetricsExpression_CanEvaluate(d->formula, &d->repair.table) &&
        MetricsDefinition_WriteSlot(d, e, s_Value(d, &d->repair.table)) >= 0) {
      MetricsDefinition_RepairRemoveAt(d, d->repairIndex);
    } else {
      d->repairIndex++;
    }
  }
}

static void s_DayCheck(MetricsDefinition* d, uint64_t wall, uint32_t* budget) {
  if (d->meterIndex < 0 || d->meterIndex >= d->sourceCount || !d->output || s_BudgetUsed(budget)) return;
  TimeSeries* meter = d->sources[d->meterIndex].series;
  if (!meter || meter->interval == 0) return;
  TimeSeries* out = d->output;
  const uint32_t day = CALENDAR_INTERVAL_DAILY;
  if (!d->checkDay) {
    uint64_t lookBack = d->repairWindow ? d->repairWindow : METRICSDEFINITION_DEFAULT_REPAIR_MS;
    uint64_t base = wall > lookBack ? wall - lookBack : out->start;
    if (base < out->start) base = out->start;
    uint64_t first = CalendarInterval_AlignStart(day, 0, base);
    if (first < out->start) first = CalendarInterval_NextBoundary(day, 0, first);
    d->checkDay = first;
  }
  uint64_t D = d->checkDay;
  uint64_t E = CalendarInterval_NextBoundary(day, 0, D);
  if (d->nextSlot < E || wall < E + METRICSDEFINITION_DAY_SETTLE_MS) return;
  if (MetricsDefinition_AlignSlotStart(d, D) != D || MetricsDefinition_AlignSlotStart(d, E) != E) {
    d->checkDay = E;
    return;
  }
  int retry = d->repairWindow && wall < E + d->repairWindow;
  if (retry) {
    for (int32_t i = 0; i < d->repairCount; i++)
      if (d->repairs[i] >= D && d->repairs[i] < E) return;  // wait for the repair
  }
  float atD = 0.0f, atE = 0.0f;
  if (!MetricsAggregate_InterpolateMeter(meter, D, wall, meter->interval, &atD) ||
      !MetricsAggregate_InterpolateMeter(meter, E, wall, meter->interval, &atE)) {
    if (!retry) d->checkDay = E;
    return;
  }
  double sum = 0.0;
  int missing = 0;
  uint32_t visited = 0;
  for (uint64_t t = D; t < E; t = MetricsDefinition_NextSlotBoundary(d, t)) {
    ComValue v;
    uint64_t at = t;
    visited++;
    if (TimeSeries_GetValue(out, &at, &v, 0) == 0)
      sum += ComValue_ToDouble(&v);
    else
      missing++;
  }
  if (budget) *budget = visited >= *budget ? 0 : *budget - visited;
  double delta = (double)atE - (double)atD;
  double difference = sum - delta;
  double tolerance = 0.001 * fabs(delta) + 0.01;
  if (fabs(difference) <= tolerance) {
    d->deviation = 0.0f;
    d->deviationValid = 1;
    d->checkDay = E;
    MetricsDefinition_PublishDeviation(d);
    return;
  }
  if (d->recomputedDay != D) {
    d->recomputedDay = D;
    OLOG_WRN(TAG,
             "MetricsDefinition '%s': day %llu sums to %.3f but the meter advanced %.3f (%i slot(s) missing) — "
             "recomputing the day",
             d->name, (unsigned long long)D, sum, delta, missing);
    MetricsDefinition_Rewind(d, D);
    return;
  }
  OLOG_WRN(TAG, "MetricsDefinition '%s': day %llu still deviates by %.3f after recomputing (%i slot(s) missing)",
           d->name, (unsigned long long)D, difference, missing);
  d->deviation = (float)difference;
  d->deviationValid = 1;
  d->checkDay = E;
  MetricsDefinition_PublishDeviation(d);
}

static void s_Progress(MetricsDefinition* d, uint64_t wall) {
  uint64_t a = d->nextSlot;
  uint64_t b = MetricsDefinition_NextSlotBoundary(d, a);
  uint64_t length = b > a ? b - a : 0;
  if (wall >= b + d->scheduleOffset && length > 0 && a < wall && wall - a > 2 * length) {
    if (!d->progressId) {
      char text[PROGRESS_TEXT_SIZE];
      const char* name = d->name && d->name[0] ? d->name : d->id.text;
      int n = snprintf(text, sizeof text, "Calculating ");
      strncpy(text + n, name, sizeof text - (size_t)n - 1);
      text[sizeof text - 1] = 0;
      d->progressId = Progress_Begin("Metrics", text);
      d->catchUpStart = a;
      return;
    }
    char label[48];
    CalendarInterval_Label(d->intervalKind, d->intervalMs, a, label, sizeof label);
    float slot = d->main.active
                     ? MetricsAggregate_CursorProgress(&d->main.cursor, d->sourceCount, d->main.from, d->main.to)
                     : 0.0f;
    uint64_t cs = d->catchUpStart;
    float overall = cs && cs < wall && cs <= a ? (float)((double)(a - cs) / (double)(wall - cs)) : 0.0f;
    Progress_Update(d->progressId, label, slot, overall);
    return;
  }
  if (d->progressId) Progress_End(&d->progressId);
  d->catchUpStart = 0;
}

static int s_Running(MetricsDefinition* d, uint64_t wall, uint32_t* budget) {
  uint64_t a = d->nextSlot;
  uint64_t b = MetricsDefinition_NextSlotBoundary(d, a);
  if (!(a < wall && wall < b)) {
    d->running.active = 0;
    return 0;
  }
  if (d->running.active && d->running.from != a) d->running.active = 0;
  if (!d->running.active && !s_BudgetUsed(budget) && s_Begin(d, &d->running, a, wall, wall) != 0) return 0;
  if (!d->running.active) return 0;
  int rc = MetricsDefinition_AggregateStep(d, &d->running.cursor, d->running.from, d->running.time, d->running.time,
                                           budget, &d->running.table);
  if (rc == METRICSAGGREGATE_BUDGET) return 1;
  d->running.active = 0;
  if (rc == 0 && MetricsExpression_CanEvaluate(d->formula, &d->running.table)) {
    d->lastValue = MetricsExpression_Evaluate(d->formula, &d->running.table);
    d->lastValid = 1;
  }
  return 0;
}

void MetricsDefinition_Work(MetricsDefinition* d, uint64_t now, uint32_t* budget) {
  if (!d || !d->enabled || !g_SystemTimeMS_IsSet) return;
  s_Trigger(d, now);
  if (now < d->nextPoll) return;
  d->nextPoll = now + d->pollInterval;
  if (!d->sourcesReady) {
    if (!s_BindSources(d)) return;
    if (s_BindOutput(d, SystemTimeMS(NULL)) != 0) return;
    d->sourcesReady = 1;
  }
  uint64_t wall = SystemTimeMS(NULL);
  s_Rewrites(d);
  s_Rebuild(d, wall);
  int pending = s_MainSlot(d, wall, budget);
  if (s_Repairs(d, wall, budget)) pending = 1;
  s_DayCheck(d, wall, budget);
  s_Progress(d, wall);
  if (s_Running(d, wall, budget)) pending = 1;
  MetricsDefinition_PublishValue(d);
  if (pending) d->nextPoll = now;
}
