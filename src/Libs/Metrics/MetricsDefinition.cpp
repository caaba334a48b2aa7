// Metric definitions: loading, saving, views, points, the slot writer and the
// repair list. The slot computation itself is MetricsDefinition_Work.cpp.
#include "Metrics/MetricsDefinition.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "CalendarInterval/CalendarInterval.h"
#include "DateTimeMS.h"
#include "EngineDefs/EngineDefs.h"
#include "File.h"
#include "JSON/JSON.h"
#include "Numeric.h"
#include "OLog/OLog.h"
#include "Progress/Progress.h"
#include "TimeSeries/TimeSeries.h"
#include "TimeSeries/TimeSeriesRegistry.h"
#include "VirtualDevice/VirtualPoint.h"
#include "WAllocator.h"
#include "portability.h"
#include "strlib.h"

static const char* const TAG = "MetricsDefinition";

namespace {
struct TypeName {
  const char* name;
  uint8_t code;
};
constexpr TypeName kTypes[] = {
    {"UINT8", ComValue_Type_UI8},  {"UINT16", ComValue_Type_UI16}, {"UINT32", ComValue_Type_UI32},
    {"UINT64", ComValue_Type_UI64}, {"INT8", ComValue_Type_I8},     {"INT16", ComValue_Type_I16},
    {"INT32", ComValue_Type_I32},   {"INT64", ComValue_Type_I64},   {"BOOL", ComValue_Type_BOOL},
    {"FLOAT", ComValue_Type_FLOAT}, {"DOUBLE", ComValue_Type_DOUBLE},
};
}  // namespace

// Integer keys also take reals (cut toward zero); negatives count as 0; any
// other type keeps the default.
static uint64_t s_GetU64(const json_t* json, const char* key, uint64_t def) {
  const json_t* v = json_object_get(json, key);
  if (json_is_integer(v)) return json_integer_value(v) < 0 ? 0 : (uint64_t)json_integer_value(v);
  if (json_is_real(v)) return json_real_value(v) < 0 ? 0 : Numeric_DoubleToUInt64(json_real_value(v));
  return def;
}

void MetricsDefinition_OutputId(const char* idText, uuid* out) {
  char text[64];
  snprintf(text, sizeof text, "metric:%s", idText);
  uuid_GenerateHash(out, text);
}

uint64_t MetricsDefinition_NextSlotBoundary(const MetricsDefinition* d, uint64_t t) {
  if (!d) return t;
  return CalendarInterval_NextBoundary(d->intervalKind, d->intervalMs, t);
}

uint64_t MetricsDefinition_AlignSlotStart(const MetricsDefinition* d, uint64_t t) {
  if (!d) return t;
  return CalendarInterval_AlignStart(d->intervalKind, d->intervalMs, t);
}

void MetricsDefinition_StoreStartTime(MetricsDefinition* d, uint64_t start) {
  d->startTime = start;
  if (!d->json) return;
  char text[32];
  if (DateTimeMS_FormatLocalDateOrDateTime(start, text, sizeof text) == 0)
    json_object_set_new(d->json, "startTime", json_string(text));
  else
    json_object_set_new(d->json, "startTime", json_integer((json_int_t)start));
}

static int s_LoadSources(MetricsDefinition* d, const json_t* array) {
  size_t n = json_array_size(array);
  d->sources = (MetricsSource*)WAllocator_Calloc(sizeof(MetricsSource) * n);
  if (!d->sources) return METRICSDEFINITION_ERR_NOMEM;
  d->sourceCount = (int32_t)n;
  for (size_t i = 0; i < n; i++) {
    MetricsSource* s = &d->sources[i];
    s->watcher = -1;
    const json_t* element = json_array_get(array, i);
    if (!json_is_object(element)) continue;  // an empty source never becomes ready
    const char* label = json_string_value(json_object_get(element, "id"));
    const char* address = json_string_value(json_object_get(element, "source"));
    s->label = strdup_(label ? label : "");
    s->address = strdup_(address ? address : "");
    if (!s->label || !s->address) return METRICSDEFINITION_ERR_NOMEM;
  }
  return 0;
}

static int s_Load(MetricsDefinition* d, json_t* json) {
  const json_t* id = json_object_get(json, "id");
  if (!id) {
    OLOG_ERR(TAG, "MetricsDefinition: Missing 'id' field");
    return METRICSDEFINITION_ERR_NO_ID;
  }
  const char* idText = json_string_value(id);
  if (!idText || uuid_Parse(&d->id, idText) != 0) {
    OLOG_ERR(TAG, "MetricsDefinition: Invalid id '%s'", idText ? idText : "");
    return METRICSDEFINITION_ERR_BAD_ID;
  }
  const json_t* name = json_object_get(json, "name");
  d->name = strdup_(json_is_string(name) ? json_string_value(name) : "(unnamed)");
  if (!d->name) return METRICSDEFINITION_ERR_NOMEM;
  const json_t* enabled = json_object_get(json, "enabled");
  d->enabled = json_is_boolean(enabled) ? (json_is_true(enabled) ? 1 : 0) : 1;

  d->intervalKind = CALENDAR_INTERVAL_FIXED;
  d->intervalMs = METRICSDEFINITION_DEFAULT_INTERVAL_MS;
  const json_t* interval = json_object_get(json, "interval");
  if (interval) {
    uint32_t kind = 0;
    uint64_t fixed = 0;
    json_t* integer = NULL;
    if (json_is_real(interval)) integer = json_integer((json_int_t)Numeric_DoubleToInt64(json_real_value(interval)));
    int rc = CalendarInterval_Parse(integer ? integer : interval, &kind, &fixed);
    json_decref(integer);
    if (rc != 0 || (kind == CALENDAR_INTERVAL_FIXED && fixed == 0)) {
      OLOG_ERR(TAG, "MetricsDefinition '%s': Failed to parse interval", d->name);
      return METRICSDEFINITION_ERR_INTERVAL;
    }
    d->intervalKind = kind;
    d->intervalMs = fixed;
  }
  d->pollInterval = s_GetU64(json, "pollInterval", METRICSDEFINITION_DEFAULT_POLL_MS);
  if (d->pollInterval == 0) d->pollInterval = METRICSDEFINITION_DEFAULT_POLL_MS;

  uint64_t start = 0;
  const json_t* startTime = json_object_get(json, "startTime");
  if (json_is_string(startTime)) {
    if (DateTimeMS_ParseLocalToEpoch(json_string_value(startTime), &start) != 0) start = 0;
  } else {
    start = s_GetU64(json, "startTime", 0);
  }
  d->maxLateness = s_GetU64(json, "maxLatenessIntervals", 0);
  d->scheduleOffset = s_GetU64(json, "scheduleOffsetMs", 0);
  d->repairWindow = s_GetU64(json, "repairWindowMs", METRICSDEFINITION_DEFAULT_REPAIR_MS);
  d->writeTotal = -1;

  const json_t* sources = json_object_get(json, "sources");
  if (!json_is_array(sources)) {
    OLOG_ERR(TAG, "MetricsDefinition '%s': Missing or invalid 'sources' array", d->name);
    return METRICSDEFINITION_ERR_SOURCES;
  }
  if (json_array_size(sources) == 0) return METRICSDEFINITION_ERR_NO_SOURCES;
  int rc = s_LoadSources(d, sources);
  if (rc != 0) return rc;

  const char* expression = json_string_value(json_object_get(json, "expression"));
  if (!expression) {
    OLOG_ERR(TAG, "MetricsDefinition '%s': Missing 'expression'", d->name);
    return METRICSDEFINITION_ERR_NO_EXPRESSION;
  }
  d->formulaText = strdup_(expression);
  if (!d->formulaText) return METRICSDEFINITION_ERR_NOMEM;
  d->formula = MetricsExpression_Parse(expression, d->sources, d->sourceCount, sizeof(MetricsSource));
  if (!d->formula) {
    OLOG_ERR(TAG, "MetricsDefinition '%s': Failed to parse expression \"%s\"", d->name, expression);
    return METRICSDEFINITION_ERR_EXPRESSION;
  }
  d->meterIndex = -1;
  if (d->formula->kind == METRICSEXPRESSION_STAT && d->formula->stat == METRICS_STAT_DELTA)
    d->meterIndex = d->formula->sourceIndex;

  d->outputType = ComValue_Type_FLOAT;
  const json_t* output = json_object_get(json, "output");
  const char* type = json_string_value(json_object_get(output, "type"));
  for (const TypeName& t : kTypes)
    if (type && strcmp(t.name, type) == 0) d->outputType = t.code;
  const char* unit = json_string_value(json_object_get(output, "unit"));
  if (unit) {
    strncpy(d->unit, unit, 8);
    d->unit[8] = 0;
  }
  MetricsDefinition_OutputId(d->id.text, &d->outputId);

  d->json = json;
  if (start > 0) MetricsDefinition_StoreStartTime(d, MetricsDefinition_AlignSlotStart(d, start));
  return 0;
}

int MetricsDefinition_Initialize(MetricsDefinition* d, json_t* json) {
  if (!d || !json) return METRICSDEFINITION_ERR_ARG;
  memset(d, 0, sizeof(*d));
  d->meterIndex = -1;
  int rc = s_Load(d, json);
  if (rc != 0) {
    d->json = NULL;  // stays the caller's
    MetricsDefinition_Dispose(d);
  }
  return rc;
}

int MetricsDefinition_InitializePtr(json_t* json, MetricsDefinition** out) {
  if (!out) return METRICSDEFINITION_ERR_ARG;
  *out = NULL;
  MetricsDefinition* d = (MetricsDefinition*)WAllocator_Calloc(sizeof(MetricsDefinition));
  if (!d) return -1;
  int rc = MetricsDefinition_Initialize(d, json);
  if (rc != 0) {
    WAllocator_Free(d);
    return rc;
  }
  *out = d;
  return 0;
}

int MetricsDefinition_Save(const MetricsDefinition* d) {
  if (!d || !d->json) return -1;
  return EngineDefs_SaveDocument(METRICS_FOLDER, d->id.text, d->json, TAG, "MetricsDefinition_Save") == 0 ? 0 : -2;
}

json_t* MetricsDefinition_ToSummaryJSON(MetricsDefinition* d) {
  if (!d) return NULL;
  json_t* o = json_object();
  if (!o) return NULL;
  json_object_set_new(o, "id", json_string(d->id.text));
  json_object_set_new(o, "name", json_string(d->name ? d->name : ""));
  json_object_set_new(o, "enabled", json_boolean(d->enabled));
  json_object_set_new(o, "interval", EngineDefs_IntervalJSON(d->intervalKind, d->intervalMs));
  if (d->output) {
    uint64_t t = SystemTimeMS(NULL);
    ComValue v;
    if (TimeSeries_GetValue(d->output, &t, &v, 1) == 0) {
      json_object_set_new(o, "lastValue", json_real(ComValue_ToDouble(&v)));
      json_object_set_new(o, "lastTime", json_integer((json_int_t)t));
    }
  }
  return o;
}

json_t* MetricsDefinition_ToDetailsJSON(MetricsDefinition* d, int32_t n) {
  if (!d) return NULL;
  json_t* o = json_object();
  if (!o) return NULL;
  json_object_set(o, "definition", d->json ? d->json : json_null());
  if (!d->output || n <= 0) return o;
  json_t* history = json_array();
  uint64_t t = SystemTimeMS(NULL);
  for (int32_t i = 0; i < n; i++) {
    ComValue v;
    if (TimeSeries_GetValue(d->output, &t, &v, 1) != 0) break;
    json_t* entry = json_object();
    json_object_set_new(entry, "time", json_integer((json_int_t)t));
    json_object_set_new(entry, "value", json_real(ComValue_ToDouble(&v)));
    json_array_append_new(history, entry);
    if (t == 0 || t <= d->output->start || t < d->output->interval) break;
    t -= d->output->interval;
  }
  json_object_set_new(o, "history", history);
  return o;
}

// A name too long for the buffer is cut.
static void s_PointName(const MetricsDefinition* d, const char* kind, char* buffer, int size) {
  EngineDefs_PointName(METRICS_FOLDER, d ? d->name : NULL, d ? d->id.text : NULL, kind, 0, buffer, size);
}

void MetricsDefinition_LivePointName(const MetricsDefinition* d, char* b, int size) { s_PointName(d, "live", b, size); }
void MetricsDefinition_TriggerPointName(const MetricsDefinition* d, char* b, int size) {
  s_PointName(d, "trigger", b, size);
}
void MetricsDefinition_DeviationPointName(const MetricsDefinition* d, char* b, int size) {
  s_PointName(d, "deviation", b, size);
}

static void s_PublishDouble(VirtualPoint* point, double value) {
  ComValue v;
  ComValue_Clear(&v);
  ComValue_SetDouble(&v, value, true);
  VirtualPoint_SetValue(point, &v);
}

void MetricsDefinition_PublishValue(MetricsDefinition* d) {
  if (d && d->livePoint && d->lastValid) s_PublishDouble(d->livePoint, d->lastValue);
}

void MetricsDefinition_PublishDeviation(MetricsDefinition* d) {
  if (d && d->deviationPoint && d->deviationValid) s_PublishDouble(d->deviationPoint, d->deviation);
}

int MetricsDefinition_HasCheck(const MetricsDefinition* d) { return d && d->meterIndex >= 0 ? 1 : 0; }

void MetricsDefinition_Sync(MetricsDefinition* d) {
  if (d && d->output) TimeSeries_Sync(d->output);
}

static void s_ReleaseOutput(MetricsDefinition* d) {
  if (d->outputHeld) TimeSeriesRegistry_Release(d->outputId.text, TIMESERIES_MODE_WRITER);
  d->outputHeld = 0;
  d->output = NULL;
}

int MetricsDefinition_DeleteOutput(MetricsDefinition* d) {
  if (!d || !d->output) return -1;
  int rc = TimeSeries_Delete(d->output);
  s_ReleaseOutput(d);
  return rc;
}

void MetricsDefinition_FreeSources(MetricsDefinition* d) {
  if (!d || !d->sources) return;
  for (int32_t i = 0; i < d->sourceCount; i++) {
    MetricsSource* s = &d->sources[i];
    if (s->series) {
      if (s->watcher >= 0) TimeSeries_Unwatch(s->series, s->watcher);
      TimeSeriesRegistry_Release(s->seriesId, TIMESERIES_MODE_READER);
    }
    WAllocator_Free(s->label);
    WAllocator_Free(s->address);
    WAllocator_Free(s->seriesId);
  }
  WAllocator_Free(d->sources);
  d->sources = NULL;
  d->sourceCount = 0;
  d->sourcesReady = 0;
}

void MetricsDefinition_FreeSlotData(MetricsStatsTable* table) {
  if (!table) return;
  WAllocator_Free(table->stats);
  table->stats = NULL;
  table->count = 0;
}

int MetricsDefinition_EnsureSlotBuffer(int32_t count, MetricsStatsTable* table) {
  if (count <= 0 || !table) return -1;
  if (table->stats && table->count == count) {
    memset(table->stats, 0, sizeof(MetricsSourceStats) * (size_t)count);
    return 0;
  }
  MetricsDefinition_FreeSlotData(table);
  table->stats = (MetricsSourceStats*)WAllocator_Calloc(sizeof(MetricsSourceStats) * (size_t)count);
  if (!table->stats) return -2;
  table->count = count;
  return 0;
}

void MetricsDefinition_Dispose(MetricsDefinition* d) {
  if (!d) return;
  MetricsDefinition_Sync(d);
  s_ReleaseOutput(d);
  MetricsExpression_Dispose(d->formula);
  d->formula = NULL;
  WAllocator_Free(d->formulaText);
  d->formulaText = NULL;
  MetricsDefinition_FreeSources(d);
  MetricsDefinition_FreeSlotData(&d->main.table);
  MetricsDefinition_FreeSlotData(&d->repair.table);
  MetricsDefinition_FreeSlotData(&d->running.table);
  WAllocator_Free(d->repairs);
  d->repairs = NULL;
  d->repairCount = d->repairCapacity = 0;
  if (d->progressId) Progress_End(&d->progressId);
  d->livePoint = d->triggerPoint = d->deviationPoint = NULL;
  WAllocator_Free(d->name);
  d->name = NULL;
  if (d->json) json_decref(d->json);
  d->json = NULL;
}

void MetricsDefinition_DisposePtr(MetricsDefinition** d) {
  if (!d || !*d) return;
  MetricsDefinition_Dispose(*d);
  WAllocator_Free(*d);
  *d = NULL;
}

// ---- storing a slot ----

static void s_Convert(uint8_t type, float v, ComValue* out) {
  double d = (double)v;
  // Unsigned types take 0 for negative values; every conversion saturates
  // before it is narrowed to the type's width.
  uint64_t u64 = d < 0 ? 0 : Numeric_DoubleToUInt64(d);
  uint32_t u32 = u64 > UINT32_MAX ? UINT32_MAX : (uint32_t)u64;
  int64_t i64 = Numeric_DoubleToInt64(d);
  int32_t i32 = i64 > INT32_MAX ? INT32_MAX : i64 < INT32_MIN ? INT32_MIN : (int32_t)i64;
  switch (type) {
    case ComValue_Type_UI8: ComValue_SetUInt8(out, (uint8_t)u32); return;
    case ComValue_Type_UI16: ComValue_SetUInt16(out, (uint16_t)u32); return;
    case ComValue_Type_UI32: ComValue_SetUInt32(out, u32); return;
    case ComValue_Type_UI64: ComValue_SetUInt64(out, u64); return;
    case ComValue_Type_I8: ComValue_SetInt8(out, (int8_t)i32); return;
    case ComValue_Type_I16: ComValue_SetInt16(out, (int16_t)i32); return;
    case ComValue_Type_I32: ComValue_SetInt32(out, i32); return;
    case ComValue_Type_I64: ComValue_SetInt64(out, i64); return;
    case ComValue_Type_BOOL: ComValue_SetBool(out, v >= 1.0f); return;
    case ComValue_Type_DOUBLE:
      ComValue_Clear(out);
      ComValue_SetDouble(out, d, true);
      return;
    default:
      ComValue_Clear(out);
      ComValue_SetFloat(out, v, true);
      return;
  }
}

int MetricsDefinition_WriteSlot(MetricsDefinition* d, uint64_t slot, float value) {
  if (!d || !d->output) return -1;
  ComValue v;
  s_Convert(d->outputType, value, &v);
  uint64_t t = slot;
  int rc = TimeSeries_SetValue(d->output, &t, &v, 1);
  if (rc < 0) {
    OLOG_ERR(TAG, "MetricsDefinition '%s': TimeSeries_SetValue failed (%i)", d->name, rc);
    return rc;
  }
  // A gap filled behind the newest slot changes history for consumers of this metric.
  if (rc == 0 && d->writtenEnd && slot < d->writtenEnd) TimeSeries_NotifyRewrite(d->output, slot);
  uint64_t end = MetricsDefinition_NextSlotBoundary(d, slot);
  if (end > d->writtenEnd) d->writtenEnd = end;
  return rc;
}

// ---- repair list ----

void MetricsDefinition_RepairAdd(MetricsDefinition* d, uint64_t t) {
  if (!d) return;
  int32_t at = 0;
  while (at < d->repairCount && d->repairs[at] < t) at++;
  if (at < d->repairCount && d->repairs[at] == t) return;
  if (d->repairCount >= METRICSDEFINITION_REPAIR_MAX) {
    if (at == 0) return;  // older than every entry
    MetricsDefinition_RepairRemoveAt(d, 0);
    at--;
  }
  if (d->repairCount >= d->repairCapacity) {
    int32_t capacity = d->repairCapacity ? d->repairCapacity * 2 : METRICSDEFINITION_REPAIR_INITIAL;
    if (capacity > METRICSDEFINITION_REPAIR_MAX) capacity = METRICSDEFINITION_REPAIR_MAX;
    void* block = d->repairs;
    if (WAllocator_Realloc(&block, sizeof(uint64_t) * (size_t)d->repairCapacity, sizeof(uint64_t) * (size_t)capacity) !=
        0)
      return;
    d->repairs = (uint64_t*)block;
    d->repairCapacity = capacity;
  }
  memmove(&d->repairs[at + 1], &d->repairs[at], sizeof(uint64_t) * (size_t)(d->repairCount - at));
  d->repairs[at] = t;
  d->repairCount++;
  if (at < d->repairIndex) d->repairIndex++;
}

void MetricsDefinition_RepairRemoveAt(MetricsDefinition* d, int32_t i) {
  if (!d || i < 0 || i >= d->repairCount) return;
  memmove(&d->repairs[i], &d->repairs[i + 1], sizeof(uint64_t) * (size_t)(d->repairCount - i - 1));
  d->repairCount--;
  if (d->repairIndex > i) d->repairIndex--;
}

void MetricsDefinition_RepairDropFrom(MetricsDefinition* d, uint64_t t) {
  if (!d) return;
  while (d->repairCount > 0 && d->repairs[d->repairCount - 1] >= t) d->repairCount--;
  if (d->repairIndex > d->repairCount) d->repairIndex = d->repairCount;
  if (d->repair.active && d->repair.from >= t) d->repair.active = 0;
}
