// The schedule of one report: sources, trigger, period boundaries, rewrites and
// repairs, then the walk from the floor to the current period that generates
// every output that is missing or not "closed", within the pass's read budget.
#include <cstdio>
#include <cstring>

#include "CalendarInterval/CalendarInterval.h"
#include "EngineDefs/EngineDefs.h"
#include "File.h"
#include "OLog/OLog.h"
#include "Progress/Progress.h"
#include "Report/ReportDefinition.h"
#include "TimeSeries/TimeSeries.h"
#include "TimeSeries/TimeSeriesRegistry.h"
#include "VirtualDevice/VirtualPoint.h"
#include "WAllocator.h"
#include "portability.h"

static const char* const TAG = "ReportDefinition";

static uint64_t s_Align(const ReportDefinition* d, uint64_t t) {
  return CalendarInterval_AlignStart(d->intervalKind, d->intervalMs, t);
}
static uint64_t s_Next(const ReportDefinition* d, uint64_t t) {
  return CalendarInterval_NextBoundary(d->intervalKind, d->intervalMs, t);
}
static uint64_t s_Floor(const ReportDefinition* d, uint64_t current) { return d->startTime ? d->startTime : current; }

static void s_Restart(ReportDefinition* d, uint64_t current, uint64_t now) {
  d->caughtUp = 0;
  d->cursor = s_Floor(d, current);
  d->nextWork = now;
}

// 1 when every source is open.
static int s_OpenSources(ReportDefinition* d) {
  int ready = 1;
  for (int32_t i = 0; i < d->sourceCount; i++) {
    ReportSource* s = &d->sources[i];
    if (s->series) continue;
    ready = 0;
    if (!s->seriesId || !s->seriesId[0]) {
      OLOG_WRN(TAG, "'%s': Source[%i] has no ts UUID", d->name, (int)i);
      continue;
    }
    uuid parsed;
    if (uuid_Parse(&parsed, s->seriesId) == 0 && strcmp(parsed.text, s->seriesId) != 0) {
      // The registry takes lower-case texts only.
      memcpy(s->seriesId, parsed.text, strlen(parsed.text) + 1);
    }
    TimeSeries* series = NULL;
    int rc = TimeSeriesRegistry_Acquire(s->seriesId, TIMESERIES_MODE_READER, &series);
    if (rc < 0 || !series) {
      OLOG_ERR(TAG, "'%s': Source[%i] '%s' acquire failed (%i)", d->name, (int)i, s->seriesId, rc);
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

static void s_Trigger(ReportDefinition* d, uint64_t wall, uint64_t current, uint64_t now) {
  VirtualPoint* point = d->triggerPoint;
  if (!point) return;
  if (EngineDefs_TriggerPressed(point, d->triggerLevel, d->triggerSeen, &d->triggerTime, wall,
                                REPORTDEFINITION_TRIGGER_GAP_MS)) {
    ReportDefinition_GenAbort(d);
    s_Restart(d, current, now);
  }
  EngineDefs_TriggerSettle(point, &d->triggerLevel, &d->triggerSeen);
}

static void s_Rewrites(ReportDefinition* d, uint64_t wall, uint64_t current) {
  for (int32_t i = 0; i < d->sourceCount; i++) {
    ReportSource* s = &d->sources[i];
    uint64_t t = 0;
    if (!s->series || s->watcher < 0 || !TimeSeries_TakeRewrite(s->series, s->watcher, &t)) continue;
    t = MetricsAggregate_ChangeAnchor(s->series, t, REPORTDEFINITION_ANCHOR_BUDGET);
    if (t >= current) continue;
    if (!d->rewritePending) {
      d->rewritePending = 1;
      d->rewriteEarliest = t;
      d->rewriteFirstSeen = wall;
    } else if (t < d->rewriteEarliest) {
      d->rewriteEarliest = t;
    }
    d->rewriteLastSeen = wall;
  }
}

static void s_Repair(ReportDefinition* d, uint64_t wall, uint64_t current, uint64_t now) {
  if (!d->rewritePending) return;
  if (wall < d->rewriteLastSeen + REPORTDEFINITION_REPAIR_QUIET_MS &&
      wall < d->rewriteFirstSeen + REPORTDEFINITION_REPAIR_MAX_WAIT_MS)
    return;
  d->rewritePending = 0;
  uint64_t t = s_Align(d, d->rewriteEarliest);
  uint64_t floor = s_Floor(d, current);
  if (t < floor) t = floor;
  uint64_t z = t;
  for (int32_t i = 0; i < d->periods - 1; i++) z = s_Next(d, z);
  if (!d->repairEnd) {
    d->repairStart = t;
    d->repairEnd = z;
  } else {
    if (t < d->repairStart) d->repairStart = t;
    if (z > d->repairEnd) d->repairEnd = z;
  }
  if (d->generating && d->anchor >= t) {
    ReportDefinition_GenAbort(d);
    if (t < d->cursor) d->cursor = t;
  } else if (!d->generating && (d->caughtUp || t < d->cursor)) {
    d->cursor = t;
  }
  d->caughtUp = 0;
  d->nextWork = now;
}

// 1 when the stored output of the anchor is "closed".
static int s_StoredClosed(const ReportDefinition* d, uint64_t anchor) {
  char path[256];
  if (ReportDefinition_PeriodPath(d, anchor, path, sizeof path) != 0) return 0;
  json_t* json = EngineDefs_ReadJSON(path, REPORTDEFINITION_OUTPUT_MAX);
  const char* state = json_string_value(json_object_get(json, "state"));
  int closed = state && strcmp(state, "closed") == 0;
  json_decref(json);
  return closed;
}

static void s_Generate(ReportDefinition* d, uint32_t* budget) {
  if (ReportDefinition_GenBegin(d, d->cursor) != 0) {
    d->cursor = s_Next(d, d->cursor);
    return;
  }
  if (ReportDefinition_GenStep(d, budget) != 1) d->cursor = s_Next(d, d->cursor);
}

void ReportDefinition_ReportProgress(ReportDefinition* d, uint64_t wall) {
  if (!d) return;
  uint64_t length = s_Next(d, d->cursor) - d->cursor;
  if (!d->caughtUp && length > 0 && d->cursor < wall && wall - d->cursor > 2 * length) {
    if (!d->progressId) {
      char title[48];
      snprintf(title, sizeof title, "Generating %s", d->name && d->name[0] ? d->name : d->id.text);
      d->progressId = Progress_Begin("Reports", title);
      if (!d->progressId) return;
      d->progressStart = d->cursor;
    }
    char label[48];
    CalendarInterval_Label(d->intervalKind, d->intervalMs, d->cursor, label, sizeof label);
    float done = 0.0f;
    if (d->generating && d->periods > 0) {
      float share = d->periodIndex;
      if (d->inPeriod)
        share += MetricsAggregate_CursorProgress(&d->aggregate, d->sourceCount, d->periodStart,
                                                 d->periodEnd < d->generatedTime ? d->periodEnd : d->generatedTime);
      if (share > (float)d->periods) share = (float)d->periods;
      done = share / (float)d->periods;
    }
    float overall = 0.0f;
    if (d->progressStart && d->progressStart < wall && d->progressStart <= d->cursor)
      overall = (float)(d->cursor - d->progressStart) / (float)(wall - d->progressStart);
    Progress_Update(d->progressId, label, done, overall);
    return;
  }
  if (d->progressId) Progress_End(&d->progressId);
  d->progressStart = 0;
}

void ReportDefinition_Work(ReportDefinition* d, uint64_t now, uint32_t* budget) {
  if (!d || !d->enabled || !g_SystemTimeMS_IsSet) return;
  uint64_t wall = SystemTimeMS(NULL);
  uint64_t current = s_Align(d, wall);
  if (!d->ready) {
    if (!s_OpenSources(d)) return;
    d->dueBoundary = s_Next(d, current);
    s_Restart(d, current, now);
    d->ready = 1;
  }
  s_Trigger(d, wall, current, now);
  if (wall >= d->dueBoundary + d->scheduleOffset) {
    while (wall >= d->dueBoundary + d->scheduleOffset) {
      uint64_t next = s_Next(d, d->dueBoundary);
      if (next <= d->dueBoundary) break;
      d->dueBoundary = next;
    }
    ReportDefinition_GenAbort(d);
    s_Restart(d, current, now);
  }
  s_Rewrites(d, wall, current);
  s_Repair(d, wall, current, now);
  if (now < d->nextWork) return;
  d->nextWork = now + REPORTDEFINITION_IDLE_MS;
  if (d->caughtUp && !d->generating) {
    ReportDefinition_ReportProgress(d, wall);
    return;
  }
  int worked = 0;
  if (d->generating) {
    worked = 1;
    if (ReportDefinition_GenStep(d, budget) != 1) d->cursor = s_Next(d, d->cursor);
  } else if (d->cursor <= current) {
    worked = 1;
    int inRepair = d->repairEnd && d->cursor >= d->repairStart && d->cursor <= d->repairEnd;
    if (d->cursor == current || inRepair || !s_StoredClosed(d, d->cursor))
      s_Generate(d, budget);
    else
      d->cursor = s_Next(d, d->cursor);
  }
  if (d->cursor > current && !d->generating) {
    d->caughtUp = 1;
    d->repairStart = d->repairEnd = 0;
  }
  ReportDefinition_ReportProgress(d, wall);
  if (worked && (!d->caughtUp || d->generating)) d->nextWork = now;
}
