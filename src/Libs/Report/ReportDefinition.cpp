// Report definitions: loading, saving, views, points and the generation of one output.
#include "Report/ReportDefinition.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "JSON/JSON.h"
#include "CalendarInterval/CalendarInterval.h"
#include "DateTimeMS.h"
#include "EngineDefs/EngineDefs.h"
#include "File.h"
#include "Folder.h"
#include "Numeric.h"
#include "OLog/OLog.h"
#include "Progress/Progress.h"
#include "TimeSeries/TimeSeries.h"
#include "TimeSeries/TimeSeriesRegistry.h"
#include "VirtualDevice/VirtualPoint.h"
#include "WAllocator.h"
#include "portability.h"
#include "strlib.h"

static const char* const TAG = "ReportDefinition";

static int64_t s_GetInt(const json_t* json, const char* key, int64_t def) {
  const json_t* v = json_object_get(json, key);
  if (json_is_integer(v)) return (int64_t)json_integer_value(v);
  if (json_is_real(v)) return Numeric_DoubleToInt64(json_real_value(v));
  return def;
}

static char* s_Text(const json_t* json, const char* key) {
  const char* text = json_string_value(json_object_get(json, key));
  return strdup_(text ? text : "");
}

json_t* ReportDefinition_TimeJSON(uint64_t ms) {
  char text[32];
  if (DateTimeMS_IsTimeZoneReady() && DateTimeMS_FormatLocalDateTime(ms, text, sizeof text) == 0)
    return json_string(text);
  return json_integer((json_int_t)ms);
}

static json_t* s_StartTimeJSON(uint64_t ms) {
  char text[32];
  if (DateTimeMS_IsTimeZoneReady() && DateTimeMS_FormatLocalDateOrDateTime(ms, text, sizeof text) == 0)
    return json_string(text);
  return json_integer((json_int_t)ms);
}

static int s_LoadSources(ReportDefinition* d, const json_t* array) {
  size_t n = json_array_size(array);
  d->sources = (ReportSource*)WAllocator_Calloc(sizeof(ReportSource) * n);
  if (!d->sources) return REPORTDEFINITION_ERR_SOURCES_NOMEM;
  d->sourceCount = (int32_t)n;
  for (size_t i = 0; i < n; i++) d->sources[i].watcher = -1;
  for (size_t i = 0; i < n; i++) {
    const json_t* element = json_array_get(array, i);
    ReportSource* s = &d->sources[i];
    s->label = s_Text(json_is_object(element) ? element : NULL, "id");
    s->seriesId = s_Text(json_is_object(element) ? element : NULL, "ts");
    if (!s->label || !s->seriesId) return REPORTDEFINITION_ERR_SOURCES_NOMEM;
  }
  return 0;
}

static int s_LoadColumns(ReportDefinition* d, const json_t* array) {
  size_t n = json_array_size(array);
  d->columns = (ReportColumn*)WAllocator_Calloc(sizeof(ReportColumn) * n);
  if (!d->columns) return REPORTDEFINITION_ERR_COLUMNS_NOMEM;
  d->columnCount = (int32_t)n;
  for (size_t i = 0; i < n; i++) {
    const json_t* element = json_array_get(array, i);
    const json_t* e = json_is_object(element) ? element : NULL;
    ReportColumn* c = &d->columns[i];
    c->id = s_Text(e, "id");
    c->label = s_Text(e, "label");
    c->unit = s_Text(e, "unit");
    const char* expression = json_string_value(json_object_get(e, "expression"));
    if (!c->id || !c->label || !c->unit) return REPORTDEFINITION_ERR_COLUMNS_NOMEM;
    if (!expression) {
      OLOG_ERR(TAG, "'%s': Column[%i] missing expression", d->name, (int)i);
      return REPORTDEFINITION_ERR_EXPRESSION;
    }
    c->expressionText = strdup_(expression);
    if (!c->expressionText) return REPORTDEFINITION_ERR_EXPRESSION;
  }
  return 0;
}

static int s_Load(ReportDefinition* d, json_t* json) {
  int idRc = EngineDefs_ParseId(json, TAG, "ReportDefinition", &d->id);
  if (idRc != 0) return idRc == -1 ? REPORTDEFINITION_ERR_NO_ID : REPORTDEFINITION_ERR_BAD_ID;
  const json_t* name = json_object_get(json, "name");
  d->name = strdup_(json_is_string(name) ? json_string_value(name) : "(unnamed)");
  if (!d->name) return REPORTDEFINITION_ERR_SOURCES_NOMEM;
  d->enabled = EngineDefs_Enabled(json);

  int intervalRc = EngineDefs_ParseInterval(json, CALENDAR_INTERVAL_MONTHLY, &d->intervalKind, &d->intervalMs);
  if (intervalRc == -1) {
    OLOG_ERR(TAG, "ReportDefinition '%s': Failed to parse interval", d->name);
    return REPORTDEFINITION_ERR_INTERVAL;
  }
  if (intervalRc != 0) return REPORTDEFINITION_ERR_ZERO_INTERVAL;
  int64_t periods = s_GetInt(json, "periods", REPORTDEFINITION_PERIODS_DEFAULT);
  d->periods = periods < 1 ? 1 : periods > REPORTDEFINITION_PERIODS_MAX ? REPORTDEFINITION_PERIODS_MAX : (int32_t)periods;

  uint64_t start = 0;
  const json_t* startTime = json_object_get(json, "startTime");
  if (json_is_string(startTime)) {
    if (DateTimeMS_ParseLocalToEpoch(json_string_value(startTime), &start) != 0) start = 0;
  } else if (json_is_integer(startTime) && json_integer_value(startTime) > 0) {
    start = (uint64_t)json_integer_value(startTime);
  }
  int64_t offset = s_GetInt(json, "scheduleOffsetMs", 0);
  d->scheduleOffset = offset < 0 ? 0 : (uint64_t)offset;

  const json_t* sources = json_object_get(json, "sources");
  if (!json_is_array(sources)) {
    OLOG_ERR(TAG, "ReportDefinition '%s': Missing or invalid 'sources' array", d->name);
    return REPORTDEFINITION_ERR_SOURCES;
  }
  if (json_array_size(sources) == 0) return REPORTDEFINITION_ERR_NO_SOURCES;
  int rc = s_LoadSources(d, sources);
  if (rc != 0) return rc;
  const json_t* columns = json_object_get(json, "columns");
  if (!json_is_array(columns)) {
    OLOG_ERR(TAG, "ReportDefinition '%s': Missing or invalid 'columns' array", d->name);
    return REPORTDEFINITION_ERR_COLUMNS;
  }
  if (json_array_size(columns) == 0) return REPORTDEFINITION_ERR_NO_COLUMNS;
  rc = s_LoadColumns(d, columns);
  if (rc != 0) return rc;
  for (int32_t i = 0; i < d->columnCount; i++) {
    ReportColumn* c = &d->columns[i];
    c->expression = MetricsExpression_Parse(c->expressionText, d->sources, d->sourceCount, sizeof(ReportSource));
    if (!c->expression) {
      OLOG_ERR(TAG, "'%s': Failed to parse column[%i] expression \"%s\"", d->name, (int)i, c->expressionText);
      return REPORTDEFINITION_ERR_EXPRESSION;
    }
  }
  d->json = json;
  json_object_set_new(json, "id", json_string(d->id.text));
  if (start > 0) {
    d->startTime = CalendarInterval_AlignStart(d->intervalKind, d->intervalMs, start);
    json_object_set_new(json, "startTime", s_StartTimeJSON(d->startTime));
  }
  return 0;
}

int ReportDefinition_Initialize(ReportDefinition* d, json_t* json) {
  if (!d || !json) return REPORTDEFINITION_ERR_ARG;
  memset(d, 0, sizeof(*d));
  int rc = s_Load(d, json);
  if (rc != 0) {
    d->json = NULL;  // stays the caller's
    ReportDefinition_Dispose(d);
  }
  return rc;
}

int ReportDefinition_InitializePtr(json_t* json, ReportDefinition** out) {
  if (!out) return REPORTDEFINITION_ERR_ARG;
  *out = NULL;
  ReportDefinition* d = (ReportDefinition*)WAllocator_Calloc(sizeof(ReportDefinition));
  if (!d) return REPORTDEFINITION_ERR_ARG;
  int rc = ReportDefinition_Initialize(d, json);
  if (rc != 0) {
    WAllocator_Free(d);
    return rc;
  }
  *out = d;
  return 0;
}

void ReportDefinition_Dispose(ReportDefinition* d) {
  if (!d) return;
  ReportDefinition_GenAbort(d);
  if (d->progressId) Progress_End(&d->progressId);
  for (int32_t i = 0; i < d->columnCount; i++) {
    ReportColumn* c = &d->columns[i];
    MetricsExpression_Dispose(c->expression);
    WAllocator_Free(c->id);
    WAllocator_Free(c->label);
    WAllocator_Free(c->unit);
    WAllocator_Free(c->expressionText);
  }
  WAllocator_Free(d->columns);
  for (int32_t i = 0; d->sources && i < d->sourceCount; i++) {
    ReportSource* s = &d->sources[i];
    if (s->series) {
      if (s->watcher >= 0) TimeSeries_Unwatch(s->series, s->watcher);
      TimeSeriesRegistry_Release(s->seriesId, TIMESERIES_MODE_READER);
    }
    WAllocator_Free(s->label);
    WAllocator_Free(s->seriesId);
  }
  WAllocator_Free(d->sources);
  WAllocator_Free(d->name);
  json_decref(d->json);
  memset(d, 0, sizeof(*d));
}

void ReportDefinition_DisposePtr(ReportDefinition** d) {
  if (!d || !*d) return;
  ReportDefinition_Dispose(*d);
  WAllocator_Free(*d);
  *d = NULL;
}

int ReportDefinition_Save(const ReportDefinition* d) {
  if (!d || !d->json) return -1;
  return EngineDefs_SaveDocument(REPORTS_FOLDER, d->id.text, d->json, TAG, "ReportDefinition_Save") == 0 ? 0 : -3;
}

static void s_OutputFolder(const char* idText, char* buffer, int size) {
  snprintf(buffer, (size_t)size, "%s/%s", REPORTS_OUTPUT_FOLDER, idText);
}

int ReportDefinition_DeleteOutput(const ReportDefinition* d) {
  if (!d) return -1;
  char folder[128];
  s_OutputFolder(d->id.text, folder, sizeof folder);
  if (!Folder_Exists(folder)) return 0;
  return Folder_Remove(folder) == 0 ? 0 : -1;
}

int ReportDefinition_LatestOutputPathForId(const char* id, char* buffer, int size) {
  uuid parsed;
  // Only a uuid names an output folder: any other text could reach another folder.
  if (!id || !buffer || size <= 0 || !uuid_Validate(id) || uuid_Parse(&parsed, id) != 0) return -1;
  buffer[0] = 0;
  char folder[128];
  s_OutputFolder(parsed.text, folder, sizeof folder);
  FolderIterator it;
  if (Folder_Open(&it, folder) != 0) return -3;
  char best[256] = "";
  for (; Folder_HasNext(&it); Folder_Next(&it)) {
    FolderItem item;
    if (Folder_ReadItem(&it, &item) != 0 || item.isDirectory) continue;
    size_t n = strlen(item.name);
    if (n < 5 || strcmp(item.name + n - 5, ".json") != 0 || n >= sizeof best) continue;
    if (strcmp(item.name, best) > 0) memcpy(best, item.name, n + 1);
  }
  Folder_Close(&it);
  if (!best[0]) return -4;
  if (snprintf(buffer, (size_t)size, "%s/%s", folder, best) >= size) {
    buffer[0] = 0;
    return -1;
  }
  return 0;
}

json_t* ReportDefinition_ToSummaryJSON(const ReportDefinition* d) {
  if (!d) return NULL;
  return json_pack("{s:s, s:s, s:b, s:o, s:i, s:I}", "id", d->id.text, "name", d->name ? d->name : "", "enabled",
                   d->enabled ? 1 : 0, "interval", EngineDefs_IntervalJSON(d->intervalKind, d->intervalMs),
                   "periods", (int)d->periods, "lastGenerated", (json_int_t)d->lastGenerated);
}

json_t* ReportDefinition_ToDetailsJSON(const ReportDefinition* d) {
  if (!d) return NULL;
  json_t* details = json_pack("{s:O?, s:I}", "definition", d->json, "lastGenerated", (json_int_t)d->lastGenerated);
  char path[384];
  if (details && ReportDefinition_LatestOutputPathForId(d->id.text, path, sizeof path) == 0) {
    json_t* output = EngineDefs_ReadJSON(path, REPORTDEFINITION_OUTPUT_MAX);
    if (output) json_object_set_new(details, "output", output);
  }
  return details;
}

// A name too long for the buffer gives none.
static void s_PointName(const ReportDefinition* d, const char* suffix, char* buffer, int size) {
  EngineDefs_PointName("reports", d ? d->name : NULL, d ? d->id.text : NULL, suffix, 1, buffer, size);
}

void ReportDefinition_TriggerPointName(const ReportDefinition* d, char* buffer, int size) {
  s_PointName(d, "trigger", buffer, size);
}

void ReportDefinition_LastGeneratedPointName(const ReportDefinition* d, char* buffer, int size) {
  s_PointName(d, "lastGenerated", buffer, size);
}

void ReportDefinition_PublishLastGenerated(ReportDefinition* d) {
  if (!d || !d->lastGeneratedPoint || !d->lastGenerated) return;
  ComValue v;
  ComValue_Clear(&v);
  ComValue_SetUInt64(&v, d->lastGenerated);
  VirtualPoint_SetValue(d->lastGeneratedPoint, &v);
}

// ---- generation ----

int ReportDefinition_PeriodPath(const ReportDefinition* d, uint64_t anchor, char* buffer, int size) {
  if (!d || !buffer || size <= 0) return -1;
  char name[32];
  if (DateTimeMS_IsTimeZoneReady() && DateTimeMS_FormatLocalDateTime(anchor, name, sizeof name) == 0) {
    for (char* p = name; *p; p++)
      if (*p == ' ') *p = '_';
      else if (*p == ':') *p = '-';
  } else {
    snprintf(name, sizeof name, "%llu", (unsigned long long)anchor);
  }
  if (snprintf(buffer, (size_t)size, "%s/%s/%s.json", REPORTS_OUTPUT_FOLDER, d->id.text, name) >= size) {
    buffer[0] = 0;
    return -1;
  }
  return 0;
}

void ReportDefinition_GenAbort(ReportDefinition* d) {
  if (!d) return;
  json_decref(d->output);
  WAllocator_Free(d->bounds);
  WAllocator_Free(d->usedSources);
  WAllocator_Free(d->table.stats);
  d->output = d->rows = NULL;
  d->bounds = NULL;
  d->usedSources = NULL;
  d->table.stats = NULL;
  d->table.count = 0;
  d->generating = 0;
  d->anchor = d->generatedTime = 0;
  memset(&d->aggregate, 0, sizeof d->aggregate);
  d->inPeriod = 0;
  d->periodStart = d->periodEnd = 0;
  d->periodIndex = 0;
  d->incomplete = d->open = 0;
}

int ReportDefinition_GenBegin(ReportDefinition* d, uint64_t anchor) {
  if (!d) return -1;
  ReportDefinition_GenAbort(d);
  d->anchor = anchor;
  d->generatedTime = SystemTimeMS(NULL);
  int32_t P = d->periods;
  d->bounds = (uint64_t*)WAllocator_Calloc(sizeof(uint64_t) * (size_t)(P + 1));
  if (!d->bounds) return -2;
  d->bounds[P] = CalendarInterval_NextBoundary(d->intervalKind, d->intervalMs, anchor);
  for (int32_t i = P - 1; i >= 0; i--) {
    uint64_t b = d->bounds[i + 1];
    d->bounds[i] = b > 0 ? CalendarInterval_AlignStart(d->intervalKind, d->intervalMs, b - 1) : 0;
  }
  d->usedSources = (uint8_t*)WAllocator_Calloc((size_t)d->sourceCount);
  d->table.stats = (MetricsSourceStats*)WAllocator_Calloc(sizeof(MetricsSourceStats) * (size_t)d->sourceCount);
  d->table.count = d->sourceCount;
  json_t* columns = json_array();
  for (int32_t i = 0; columns && i < d->columnCount; i++) {
    ReportColumn* c = &d->columns[i];
    json_array_append_new(columns, json_pack("{s:s, s:s, s:s}", "id", c->id, "label", c->label, "unit", c->unit));
  }
  d->output = json_object();
  d->rows = json_array();
  if (!d->usedSources || !d->table.stats || !columns || !d->output || !d->rows) {
    json_decref(columns);
    json_decref(d->rows);
    d->rows = NULL;
    ReportDefinition_GenAbort(d);
    return -3;
  }
  for (int32_t i = 0; i < d->columnCount; i++)
    MetricsExpression_CollectSources(d->columns[i].expression, d->usedSources, d->sourceCount);
  json_object_set_new(d->output, "id", json_string(d->id.text));
  json_object_set_new(d->output, "name", json_string(d->name ? d->name : ""));
  json_object_set_new(d->output, "generated", ReportDefinition_TimeJSON(d->generatedTime));
  if (d->startTime) json_object_set_new(d->output, "startTime", s_StartTimeJSON(d->startTime));
  json_object_set_new(d->output, "interval", EngineDefs_IntervalJSON(d->intervalKind, d->intervalMs));
  json_object_set_new(d->output, "periods", json_integer(d->periods));
  json_object_set_new(d->output, "columns", columns);
  json_object_set(d->output, "rows", d->rows);
  json_decref(d->rows);  // the output holds it
  d->generating = 1;
  d->periodIndex = 0;
  return 0;
}

static const char* s_RowState(ReportDefinition* d) {
  if (d->periodEnd > d->generatedTime) return "open";
  for (int32_t i = 0; i < d->sourceCount; i++) {
    if (!d->usedSources[i]) continue;
    if (!d->sources[i].series || d->table.stats[i].incomplete) return "incomplete";
  }
  return "closed";
}

static void s_AddRow(ReportDefinition* d) {
  d->inPeriod = 0;
  const char* state = s_RowState(d);
  if (strcmp(state, "open") == 0) d->open = 1;
  else if (strcmp(state, "incomplete") == 0) d->incomplete = 1;
  json_t* values = json_array();
  for (int32_t i = 0; values && i < d->columnCount; i++) {
    const MetricsExpression* e = d->columns[i].expression;
    if (!e || !MetricsExpression_CanEvaluate(e, &d->table)) {
      json_array_append_new(values, json_null());
      continue;
    }
    float v = MetricsExpression_Evaluate(e, &d->table);
    json_array_append_new(values, json_real(std::isfinite(v) ? (double)v : 0.0));
  }
  json_t* row = json_pack("{s:{s:o, s:o}, s:s, s:o}", "period", "start", ReportDefinition_TimeJSON(d->periodStart),
                          "end", ReportDefinition_TimeJSON(d->periodEnd), "state", state, "values",
                          values ? values : json_array());
  if (row) json_array_append_new(d->rows, row);
}

int ReportDefinition_GenWrite(ReportDefinition* d) {
  if (!d || !d->output) return -1;
  json_object_set_new(d->output, "state",
                      json_string(d->incomplete ? "incomplete" : d->open ? "open" : "closed"));
  char folder[128];
  s_OutputFolder(d->id.text, folder, sizeof folder);
  Folder_Create(REPORTS_OUTPUT_FOLDER);
  if (Folder_Create(folder) < 0) {
    OLOG_ERR(TAG, "ReportDefinition '%s': Failed to create output dir %s", d->name, folder);
    return -4;
  }
  char path[256];
  if (ReportDefinition_PeriodPath(d, d->anchor, path, sizeof path) != 0) return -4;
  char* text = json_dumps(d->output, JSON_INDENT(2));
  // Through a synced scratch copy (<period>.json.tmp, which no reader takes for
  // an output): a failed write or a power cut keeps the stored output.
  int rc = text ? File_WriteAtomicTmp(path, text, (long)strlen(text)) : -1;
  JSON_FreeText(text);
  if (rc != 0) {
    OLOG_ERR(TAG, "ReportDefinition '%s': Failed to write %s", d->name, path);
    return -5;
  }
  d->lastGenerated = d->generatedTime;
  ReportDefinition_PublishLastGenerated(d);
  return 0;
}

int ReportDefinition_GenStep(ReportDefinition* d, uint32_t* budget) {
  if (!d || !d->generating) return -1;
  TimeSeries* handles[64];
  TimeSeries** series = handles;
  if (d->sourceCount > 64) {
    series = (TimeSeries**)WAllocator_Alloc(sizeof(TimeSeries*) * (size_t)d->sourceCount);
    if (!series) return 1;
  }
  for (int32_t i = 0; i < d->sourceCount; i++) series[i] = d->sources[i].series;
  int result = 0;
  for (; d->periodIndex < d->periods; d->periodIndex++) {
    uint64_t start = d->bounds[d->periodIndex], end = d->bounds[d->periodIndex + 1];
    if (d->startTime && start < d->startTime) continue;
    if (budget && *budget == 0) {
      result = 1;
      break;
    }
    if (!d->inPeriod) {
      memset(d->table.stats, 0, sizeof(MetricsSourceStats) * (size_t)d->sourceCount);
      MetricsAggregate_CursorReset(&d->aggregate);
      d->periodStart = start;
      d->periodEnd = end;
      d->inPeriod = 1;
    }
    uint64_t to = end < d->generatedTime ? end : d->generatedTime;
    uint32_t reads = 0;
    int rc = MetricsAggregate_Step(&d->aggregate, series, d->sourceCount, start, to, d->generatedTime, 0,
                                   budget ? *budget : 0, &reads, &d->table);
    if (budget) *budget = reads >= *budget ? 0 : *budget - reads;
    if (rc == METRICSAGGREGATE_BUDGET) {
      result = 1;
      break;
    }
    s_AddRow(d);
  }
  if (series != handles) WAllocator_Free(series);
  if (result == 1) return 1;
  int rc = ReportDefinition_GenWrite(d);
  ReportDefinition_GenAbort(d);
  return rc;
}

int ReportDefinition_Generate(ReportDefinition* d) {
  if (!d) return -1;
  uint64_t wall = SystemTimeMS(NULL);
  if (ReportDefinition_GenBegin(d, CalendarInterval_AlignStart(d->intervalKind, d->intervalMs, wall)) != 0) return -1;
  return ReportDefinition_GenStep(d, NULL);
}

void ReportDefinition_Invalidate(ReportDefinition* d) {
  if (!d) return;
  ReportDefinition_GenAbort(d);
  d->ready = 0;
  d->caughtUp = 0;
  d->cursor = 0;
  d->dueBoundary = 0;
  d->nextWork = 0;
  d->rewritePending = 0;
  d->repairStart = d->repairEnd = 0;
}
