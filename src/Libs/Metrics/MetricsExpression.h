// MetricsExpression: the formula language of metrics and report columns, a tree
// of numbers, per-source window statistics, the four binary operators and unary
// minus, evaluated in single precision.
//
// Grammar (left-associative, usual precedence; blanks, tabs, CR and LF between tokens):
//   expression = term { ("+" | "-") term }
//   term       = factor { ("*" | "/") factor }
//   factor     = "(" expression ")" | "-" factor | number | function "(" label ")"
// A number is a run of digits and '.' (at most 63 characters) read like atof; a
// function one of delta last first avg mean min max sum count; a label names a
// source of the table given to the parser (the first that carries it).
// Log tag "MetricsExpression".
#pragma once

#include <cstdint>

#define METRICSEXPRESSION_NAME_MAX 63
// Parentheses and minus signs nested deeper than this are a parse error, and so
// is a tree higher than METRICSEXPRESSION_HEIGHT_MAX (a long chain of operators):
// evaluation recurses along the tree.
#define METRICSEXPRESSION_DEPTH_MAX 64
#define METRICSEXPRESSION_HEIGHT_MAX 1024

enum : uint8_t {
  METRICSEXPRESSION_NUMBER = 0,
  METRICSEXPRESSION_STAT = 1,
  METRICSEXPRESSION_BINARY = 2,
  METRICSEXPRESSION_UNARY = 3,
};

enum : uint8_t {
  METRICS_STAT_DELTA = 0,
  METRICS_STAT_LAST = 1,
  METRICS_STAT_FIRST = 2,
  METRICS_STAT_AVG = 3,  // "avg" and "mean"
  METRICS_STAT_MIN = 4,
  METRICS_STAT_MAX = 5,
  METRICS_STAT_SUM = 6,
  METRICS_STAT_COUNT = 7,
};

struct MetricsExpression {
  uint8_t kind;  // METRICSEXPRESSION_*
  float number;
  uint8_t stat;         // METRICS_STAT_*
  int32_t sourceIndex;  // position in the parser's source table
  char op;              // '+', '-', '*', '/' (binary) or '-' (unary)
  MetricsExpression* left;   // owned; the operand of unary minus
  MetricsExpression* right;  // owned
};

// The statistics of one source over one window.
struct MetricsSourceStats {
  float delta;  // end value - start value
  float last;
  float first;
  float avg;
  float min;
  float max;
  float sum;
  int32_t count;      // slots with a value
  uint32_t expected;  // window length / source interval
  uint8_t deltaValid;
  uint8_t hasValues;   // count > 0
  uint8_t incomplete;  // count < expected
};

struct MetricsStatsTable {
  MetricsSourceStats* stats;  // one record per source, source order
  int32_t count;
};

// A new tree, or NULL for a NULL text or any parse error (logged). table holds
// count source records of stride bytes each whose first field is the label text
// (a const char*; NULL never matches): a plain array of labels by default.
MetricsExpression* MetricsExpression_Parse(const char* text, const void* table, int32_t count,
                                           uint32_t stride = sizeof(const char*));
// The value; 0 for a NULL tree or table. '/' by 0 gives 0; a source index
// outside the table gives 0.
float MetricsExpression_Evaluate(const MetricsExpression* tree, const MetricsStatsTable* table);
// 1 when every statistic the tree uses is available, else 0.
int MetricsExpression_CanEvaluate(const MetricsExpression* tree, const MetricsStatsTable* table);
// Sets flags[i] for every source index i the tree uses (outside the array ignored).
void MetricsExpression_CollectSources(const MetricsExpression* tree, uint8_t* flags, int32_t count);
void MetricsExpression_Dispose(MetricsExpression* tree);  // NULL allowed
