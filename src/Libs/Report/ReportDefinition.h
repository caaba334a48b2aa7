// ReportDefinition: one report, a table with one row per calendar period and
// one column per formula over the sources' statistics of that period. The
// definition file is reports/<id>.json (indentation 2); each generation writes
// reports/output/<id>/<anchor period start>.json. Generation is resumable within
// a shared budget of series reads; the schedule (ReportDefinition_Work.cpp)
// decides which outputs to generate. Log tag "ReportDefinition".
#pragma once

#include <jansson.h>

#include <cstdint>

#include "Metrics/MetricsAggregate.h"
#include "Metrics/MetricsExpression.h"
#include "uuid.h"

struct TimeSeries;
struct VirtualPoint;

#define REPORTS_FOLDER "reports"
#define REPORTS_OUTPUT_FOLDER "reports/output"
#define REPORTDEFINITION_PERIODS_DEFAULT 12
#define REPORTDEFINITION_PERIODS_MAX 1000
#define REPORTDEFINITION_POINT_NAME_MAX 160  // names of at most 159 characters
#define REPORTDEFINITION_IDLE_MS 1000ULL
#define REPORTDEFINITION_TRIGGER_GAP_MS 1000ULL
#define REPORTDEFINITION_ANCHOR_BUDGET 1024
#define REPORTDEFINITION_REPAIR_QUIET_MS 60000ULL
#define REPORTDEFINITION_REPAIR_MAX_WAIT_MS 900000ULL
#define REPORTDEFINITION_OUTPUT_MAX (16u << 20)  // an output file larger than this is not read

struct ReportSource {
  char* label;  // first: the parser reads the labels from these records
  char* seriesId;
  TimeSeries* series;  // held as a reader
  int32_t watcher;     // -1 none
};

struct ReportColumn {
  char* id;
  char* label;
  char* unit;
  char* expressionText;
  MetricsExpression* expression;
};

struct ReportDefinition {
  uuid id;
  char* name;
  uint8_t enabled;
  uint32_t intervalKind;
  uint64_t intervalMs;
  int32_t periods;
  uint64_t startTime;  // wall; 0 = none
  uint64_t scheduleOffset;
  ReportSource* sources;
  int32_t sourceCount;
  ReportColumn* columns;
  int32_t columnCount;
  // schedule
  uint64_t dueBoundary;
  uint8_t ready;
  uint64_t lastGenerated;
  uint64_t cursor;
  uint8_t caughtUp;
  uint64_t nextWork;  // monotonic
  VirtualPoint* triggerPoint;
  VirtualPoint* lastGeneratedPoint;
  uint8_t triggerLevel;
  uint8_t triggerSeen;
  uint64_t triggerTime;
  // generation
  uint8_t generating;
  uint64_t anchor;
  uint64_t generatedTime;
  uint64_t* bounds;  // periods + 1
  uint8_t* usedSources;
  json_t* output;
  json_t* rows;
  MetricsStatsTable table;
  MetricsAggregate aggregate;
  uint8_t inPeriod;
  uint64_t periodStart;
  uint64_t periodEnd;
  int32_t periodIndex;
  uint8_t incomplete;
  uint8_t open;
  // repair
  uint8_t rewritePending;
  uint64_t rewriteEarliest;
  uint64_t rewriteFirstSeen;
  uint64_t rewriteLastSeen;
  uint64_t repairStart;
  uint64_t repairEnd;  // 0 = no range
  // progress
  uint32_t progressId;
  uint64_t progressStart;
  json_t* json;  // owned
};

enum : int {
  REPORTDEFINITION_ERR_ARG = -1,
  REPORTDEFINITION_ERR_NO_ID = -2,
  REPORTDEFINITION_ERR_BAD_ID = -3,
  REPORTDEFINITION_ERR_INTERVAL = -4,
  REPORTDEFINITION_ERR_ZERO_INTERVAL = -5,
  REPORTDEFINITION_ERR_SOURCES = -6,
  REPORTDEFINITION_ERR_NO_SOURCES = -7,
  REPORTDEFINITION_ERR_SOURCES_NOMEM = -8,
  REPORTDEFINITION_ERR_COLUMNS = -9,
  REPORTDEFINITION_ERR_NO_COLUMNS = -10,
  REPORTDEFINITION_ERR_COLUMNS_NOMEM = -11,
  REPORTDEFINITION_ERR_EXPRESSION = -12,
};

// Takes json over on success (0); else a code above and the JSON stays the caller's.
int ReportDefinition_Initialize(ReportDefinition* definition, json_t* json);
int ReportDefinition_InitializePtr(json_t* json, ReportDefinition** out);
void ReportDefinition_Dispose(ReportDefinition* definition);
void ReportDefinition_DisposePtr(ReportDefinition** definition);
// reports/<id>.json: 0; -1 no definition or JSON; -3 write failed (logged).
int ReportDefinition_Save(const ReportDefinition* definition);
int ReportDefinition_DeleteOutput(const ReportDefinition* definition);  // 0, -1
// The newest output of the report with that uuid text: 0; -1 bad argument or
// not a uuid; -3 folder not opened; -4 no output.
int ReportDefinition_LatestOutputPathForId(const char* id, char* buffer, int size);
json_t* ReportDefinition_ToSummaryJSON(const ReportDefinition* definition);
json_t* ReportDefinition_ToDetailsJSON(const ReportDefinition* definition);
void ReportDefinition_TriggerPointName(const ReportDefinition* definition, char* buffer, int size);
void ReportDefinition_LastGeneratedPointName(const ReportDefinition* definition, char* buffer, int size);
void ReportDefinition_PublishLastGenerated(ReportDefinition* definition);
// The schedule step: now monotonic ms, budget the pass's shared read budget.
void ReportDefinition_Work(ReportDefinition* definition, uint64_t now, uint32_t* budget);
int ReportDefinition_Generate(ReportDefinition* definition);
void ReportDefinition_Invalidate(ReportDefinition* definition);

// Generation steps. Begin: 0; -1 no definition; -2/-3 no memory. Step: 1 to be
// continued; else the write's result. budget NULL = no limit.
int ReportDefinition_GenBegin(ReportDefinition* definition, uint64_t anchor);
int ReportDefinition_GenStep(ReportDefinition* definition, uint32_t* budget);
int ReportDefinition_GenWrite(ReportDefinition* definition);
void ReportDefinition_GenAbort(ReportDefinition* definition);
void ReportDefinition_ReportProgress(ReportDefinition* definition, uint64_t wall);
// reports/output/<id>/<anchor>.json: 0; -1 no room or no text.
int ReportDefinition_PeriodPath(const ReportDefinition* definition, uint64_t anchor, char* buffer, int size);
// The time text of outputs: local date-time, or decimal ms while local time is not ready.
json_t* ReportDefinition_TimeJSON(uint64_t ms);
