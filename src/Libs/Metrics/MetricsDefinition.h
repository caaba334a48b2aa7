// MetricsDefinition: one user-defined periodic value. For every slot of its
// interval (fixed ms or a local calendar period) the formula is evaluated over
// the statistics of its sources in that slot and stored in the metric's own
// output series (uuid of "metric:<id>", 3600000 ms slots for calendar kinds).
// The latest value goes to the point "metrics/<name>/live", a press of
// "metrics/<name>/trigger" recomputes from the start, and a formula that is the
// delta of one meter checks every finished day against the meter
// ("metrics/<name>/deviation").
//
// The definition file metrics/<id>.json is written with an indentation of 2
// through a scratch sibling (metrics/<id>.tmp, never read by the loader).
// Slot computation (MetricsDefinition_Work.cpp) runs within the engine pass's
// shared budget of slot reads. Log tag "MetricsDefinition".
#pragma once

#include <jansson.h>

#include <cstdint>

#include "Metrics/MetricsAggregate.h"
#include "Metrics/MetricsExpression.h"
#include "uuid.h"

struct TimeSeries;
struct VirtualPoint;

#define METRICS_FOLDER "metrics"
#define METRICSDEFINITION_DEFAULT_INTERVAL_MS 900000ULL
#define METRICSDEFINITION_DEFAULT_POLL_MS 60000ULL
#define METRICSDEFINITION_DEFAULT_REPAIR_MS 604800000ULL
#define METRICSDEFINITION_CALENDAR_SERIES_MS 3600000ULL
#define METRICSDEFINITION_REPAIR_MAX 1024
#define METRICSDEFINITION_REPAIR_INITIAL 16
#define METRICSDEFINITION_ANCHOR_BUDGET 1024
#define METRICSDEFINITION_WALK_MAX 1024
#define METRICSDEFINITION_REPAIR_GAP_MS 60000ULL
#define METRICSDEFINITION_TRIGGER_GAP_MS 1000ULL
#define METRICSDEFINITION_DAY_SETTLE_MS 900000ULL
#define METRICSDEFINITION_POINT_NAME_MAX 160

struct MetricsSource {
  char* label;  // first: the parser reads the labels from these records
  char* address;
  char* seriesId;      // uuid text of the bound series, or NULL
  TimeSeries* series;  // held as a reader
  int32_t watcher;     // -1 none
};

// One aggregation in progress: the main slot, a repaired slot or the running slot.
struct MetricsSlotContext {
  MetricsAggregate cursor;
  MetricsStatsTable table;
  uint8_t active;
  uint64_t from;
  uint64_t to;
  uint64_t time;  // wall time at which the aggregation began (its "now")
};

struct MetricsDefinition {
  uuid id;
  char* name;
  uint8_t enabled;
  uint32_t intervalKind;  // CalendarInterval kind
  uint64_t intervalMs;    // kind 0
  uint64_t pollInterval;
  uint64_t nextPoll;   // monotonic
  uint64_t startTime;  // wall; 0 = none
  uint64_t maxLateness;
  uint64_t scheduleOffset;
  MetricsSource* sources;
  int32_t sourceCount;
  MetricsExpression* formula;
  char* formulaText;
  TimeSeries* output;
  uuid outputId;
  uint8_t outputHeld;
  uint8_t outputType;
  char unit[9];
  uint64_t nextSlot;
  uint8_t sourcesReady;
  VirtualPoint* livePoint;
  VirtualPoint* triggerPoint;
  float lastValue;
  uint8_t lastValid;
  uint8_t triggerLevel;
  uint8_t triggerSeen;
  uint64_t triggerTime;  // wall
  uint8_t rebuild;
  MetricsSlotContext main;
  MetricsSlotContext repair;
  MetricsSlotContext running;
  uint32_t progressId;
  uint64_t catchUpStart;
  uint64_t repairWindow;
  uint64_t writtenEnd;
  uint64_t* repairs;  // sorted ascending, no duplicates
  int32_t repairCount;
  int32_t repairCapacity;
  int32_t repairIndex;
  uint8_t repairActive;
  int64_t writeTotal;  // -1 at load
  uint64_t nextRepair;  // wall
  int32_t meterIndex;   // -1 without a day check
  uint64_t checkDay;
  uint64_t recomputedDay;
  VirtualPoint* deviationPoint;
  float deviation;
  uint8_t deviationValid;
  json_t* json;  // the definition document, owned
};

// Result codes of the loader.
enum : int {
  METRICSDEFINITION_ERR_ARG = -1,
  METRICSDEFINITION_ERR_NO_ID = -2,
  METRICSDEFINITION_ERR_BAD_ID = -3,
  METRICSDEFINITION_ERR_INTERVAL = -4,
  METRICSDEFINITION_ERR_SOURCES = -5,
  METRICSDEFINITION_ERR_NO_SOURCES = -6,
  METRICSDEFINITION_ERR_NOMEM = -7,
  METRICSDEFINITION_ERR_NO_EXPRESSION = -8,
  METRICSDEFINITION_ERR_EXPRESSION = -9,
};

// Takes json over on success (0); else one of the codes above, logged, and the
// JSON stays the caller's.
int MetricsDefinition_Initialize(MetricsDefinition* definition, json_t* json);
// Allocates and initialises: 0; -1 no memory; else Initialize's code (record freed).
int MetricsDefinition_InitializePtr(json_t* json, MetricsDefinition** out);
// metrics/<id>.json: 0; -1 no definition or document; -2 write failed (logged).
int MetricsDefinition_Save(const MetricsDefinition* definition);
// One step of the slot computation; budget (may be NULL) is the pass's remaining reads.
void MetricsDefinition_Work(MetricsDefinition* definition, uint64_t now, uint32_t* budget);
json_t* MetricsDefinition_ToSummaryJSON(MetricsDefinition* definition);
json_t* MetricsDefinition_ToDetailsJSON(MetricsDefinition* definition, int32_t history);
void MetricsDefinition_LivePointName(const MetricsDefinition* definition, char* buffer, int size);
void MetricsDefinition_TriggerPointName(const MetricsDefinition* definition, char* buffer, int size);
void MetricsDefinition_DeviationPointName(const MetricsDefinition* definition, char* buffer, int size);
void MetricsDefinition_PublishValue(MetricsDefinition* definition);
void MetricsDefinition_PublishDeviation(MetricsDefinition* definition);
int MetricsDefinition_HasCheck(const MetricsDefinition* definition);
void MetricsDefinition_Sync(MetricsDefinition* definition);
// Removes the output series and its side file and drops the writer hold: the
// removal's result; -1 without a definition or output.
int MetricsDefinition_DeleteOutput(MetricsDefinition* definition);
void MetricsDefinition_Dispose(MetricsDefinition* definition);
void MetricsDefinition_DisposePtr(MetricsDefinition** definition);
uint64_t MetricsDefinition_NextSlotBoundary(const MetricsDefinition* definition, uint64_t t);
uint64_t MetricsDefinition_AlignSlotStart(const MetricsDefinition* definition, uint64_t t);
// The uuid text of a metric's output series ("metric:<id>" hashed) into out.
void MetricsDefinition_OutputId(const char* idText, uuid* out);
// The start time as the document keeps it: local date, local date-time, or the
// integer while local time is not known.
void MetricsDefinition_StoreStartTime(MetricsDefinition* definition, uint64_t start);

// Steps of the slot computation.
int MetricsDefinition_WriteSlot(MetricsDefinition* definition, uint64_t slot, float value);
int MetricsDefinition_DetermineNextSlot(MetricsDefinition* definition);  // 0; -1 no output
void MetricsDefinition_Rewind(MetricsDefinition* definition, uint64_t t);
// MetricsAggregate_Step's result; -10 a source without series; -11 a source
// interval of 0; -12 no memory; 1 when *budget is 0.
int MetricsDefinition_AggregateStep(MetricsDefinition* definition, MetricsAggregate* cursor, uint64_t from,
                                    uint64_t to, uint64_t now, uint32_t* budget, MetricsStatsTable* table);
int MetricsDefinition_EnsureSlotBuffer(int32_t count, MetricsStatsTable* table);  // 0; -1 no sources; -2 no memory
void MetricsDefinition_FreeSlotData(MetricsStatsTable* table);
void MetricsDefinition_FreeSources(MetricsDefinition* definition);
void MetricsDefinition_RepairAdd(MetricsDefinition* definition, uint64_t t);
void MetricsDefinition_RepairRemoveAt(MetricsDefinition* definition, int32_t index);
void MetricsDefinition_RepairDropFrom(MetricsDefinition* definition, uint64_t t);
