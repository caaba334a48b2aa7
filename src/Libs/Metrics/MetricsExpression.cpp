// Recursive-descent parser and evaluator of metric formulas.
#include "Metrics/MetricsExpression.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "OLog/OLog.h"
#include "WAllocator.h"

static const char* const TAG = "MetricsExpression";

namespace {

struct Parser {
  const char* text;
  int pos;
  const void* table;
  int32_t count;
  uint32_t stride;
  int depth;  // nesting of parentheses and minus signs
};

struct FunctionName {
  const char* name;
  uint8_t stat;
};
constexpr FunctionName kFunctions[] = {
    {"delta", METRICS_STAT_DELTA}, {"last", METRICS_STAT_LAST}, {"first", METRICS_STAT_FIRST},
    {"avg", METRICS_STAT_AVG},     {"mean", METRICS_STAT_AVG},  {"min", METRICS_STAT_MIN},
    {"max", METRICS_STAT_MAX},     {"sum", METRICS_STAT_SUM},   {"count", METRICS_STAT_COUNT},
};

}  // namespace

static MetricsExpression* parse_expression(Parser* p, int* height);

static void skip_whitespace(Parser* p) {
  for (;;) {
    char c = p->text[p->pos];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return;
    p->pos++;
  }
}

static char peek_char(Parser* p) {
  skip_whitespace(p);
  return p->text[p->pos];
}

static char next_char(Parser* p) {
  skip_whitespace(p);
  char c = p->text[p->pos];
  if (c) p->pos++;
  return c;
}

static MetricsExpression* node_new(uint8_t kind) {
  MetricsExpression* node = (MetricsExpression*)WAllocator_Calloc(sizeof(MetricsExpression));
  if (node) node->kind = kind;
  return node;
}

static int s_IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
static int s_IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads letters, digits and '_' (at most 63) at the position into name.
static int parse_identifier(Parser* p, char* name) {
  int n = 0;
  for (char c = p->text[p->pos]; (s_IsLetter(c) || s_IsDigit(c)) && n < METRICSEXPRESSION_NAME_MAX;
       c = p->text[p->pos]) {
    name[n++] = c;
    p->pos++;
  }
  name[n] = 0;
  return n;
}

static int s_FindSource(const Parser* p, const char* label) {
  for (int32_t i = 0; i < p->count; i++) {
    const char* candidate = *(const char* const*)((const uint8_t*)p->table + (size_t)i * p->stride);
    if (candidate && strcmp(candidate, label) == 0) return i;
  }
  return -1;
}

static MetricsExpression* s_Binary(char op, MetricsExpression* left, MetricsExpression* right) {
  MetricsExpression* node = node_new(METRICSEXPRESSION_BINARY);
  if (!node) {
    MetricsExpression_Dispose(left);
    MetricsExpression_Dispose(right);
    return NULL;
  }
  node->op = op;
  node->left = left;
  node->right = right;
  return node;
}

static MetricsExpression* s_Function(Parser* p) {
  char name[METRICSEXPRESSION_NAME_MAX + 1];
  parse_identifier(p, name);
  int stat = -1;
  for (const FunctionName& f : kFunctions)
    if (strcmp(f.name, name) == 0) stat = f.stat;
  if (stat < 0) {
    OLOG_ERR(TAG, "MetricsExpression: Unknown function '%s'", name);
    return NULL;
  }
  if (next_char(p) != '(') {
    OLOG_ERR(TAG, "Expected '(' after identifier '%s' at pos %i", name, p->pos);
    return NULL;
  }
  skip_whitespace(p);
  char label[METRICSEXPRESSION_NAME_MAX + 1];
  if (parse_identifier(p, label) == 0) return NULL;
  int index = s_FindSource(p, label);
  if (index < 0) {
    OLOG_ERR(TAG, "MetricsExpression: Unknown source '%s'", label);
    return NULL;
  }
  if (next_char(p) != ')') return NULL;
  MetricsExpression* node = node_new(METRICSEXPRESSION_STAT);
  if (!node) return NULL;
  node->stat = (uint8_t)stat;
  node->sourceIndex = index;
  return node;
}

static MetricsExpression* parse_factor(Parser* p, int* height) {
  *height = 1;
  char c = peek_char(p);
  if (c == '(' || c == '-') {
    if (++p->depth > METRICSEXPRESSION_DEPTH_MAX) return NULL;
    p->pos++;
    MetricsExpression* node;
    if (c == '(') {
      node = parse_expression(p, height);
      if (node && next_char(p) != ')') {
        MetricsExpression_Dispose(node);
        node = NULL;
      }
    } else {
      MetricsExpression* operand = parse_factor(p, height);
      node = operand ? node_new(METRICSEXPRESSION_UNARY) : NULL;
      if (node) {
        node->op = '-';
        node->left = operand;
        (*height)++;
      } else {
        MetricsExpression_Dispose(operand);
      }
    }
    p->depth--;
    return node;
  }
  if (s_IsDigit(c) || c == '.') {
    char digits[METRICSEXPRESSION_NAME_MAX + 1];
    int n = 0;
    for (char d = p->text[p->pos]; (s_IsDigit(d) || d == '.') && n < METRICSEXPRESSION_NAME_MAX;
         d = p->text[p->pos]) {
      digits[n++] = d;
      p->pos++;
    }
    digits[n] = 0;
    MetricsExpression* node = node_new(METRICSEXPRESSION_NUMBER);
    if (node) node->number = (float)atof(digits);
    return node;
  }
  if (s_IsLetter(c)) return s_Function(p);
  OLOG_WRN(TAG, "MetricsExpression: Unexpected character '%c' at position %i", c, p->pos);
  return NULL;
}

// One level of left-associative operators: term (ops "*/") over factors, or
// expression (ops "+-") over terms.
static MetricsExpression* s_Chain(Parser* p, const char* ops, MetricsExpression* (*operand)(Parser*, int*),
                                  int* height) {
  MetricsExpression* left = operand(p, height);
  while (left) {
    char c = peek_char(p);
    if (!c || !strchr(ops, c)) break;
    p->pos++;
    int rightHeight = 0;
    MetricsExpression* right = operand(p, &rightHeight);
    if (!right) {
      MetricsExpression_Dispose(left);
      return NULL;
    }
    *height = 1 + (*height > rightHeight ? *height : rightHeight);
    left = s_Binary(c, left, right);
    if (left && *height > METRICSEXPRESSION_HEIGHT_MAX) {
      MetricsExpression_Dispose(left);
      return NULL;
    }
  }
  return left;
}

static MetricsExpression* parse_term(Parser* p, int* height) { return s_Chain(p, "*/", parse_factor, height); }

static MetricsExpression* parse_expression(Parser* p, int* height) { return s_Chain(p, "+-", parse_term, height); }

MetricsExpression* MetricsExpression_Parse(const char* text, const void* table, int32_t count, uint32_t stride) {
  if (!text) return NULL;
  Parser p = {text, 0, table, table ? count : 0, stride ? stride : (uint32_t)sizeof(const char*), 0};
  int height = 0;
  MetricsExpression* tree = parse_expression(&p, &height);
  if (tree && peek_char(&p) != 0) {
    MetricsExpression_Dispose(tree);
    tree = NULL;
  }
  if (!tree) OLOG_ERR(TAG, "Parse error in \"%s\" at position %i", text, p.pos);
  return tree;
}

static const MetricsSourceStats* s_Stats(const MetricsExpression* node, const MetricsStatsTable* table) {
  if (node->sourceIndex < 0 || node->sourceIndex >= table->count) return NULL;
  return &table->stats[node->sourceIndex];
}

static float s_Evaluate(const MetricsExpression* node, const MetricsStatsTable* table) {
  switch (node->kind) {
    case METRICSEXPRESSION_NUMBER:
      return node->number;
    case METRICSEXPRESSION_STAT: {
      const MetricsSourceStats* s = s_Stats(node, table);
      if (!s) return 0.0f;
      switch (node->stat) {
        case METRICS_STAT_DELTA: return s->delta;
        case METRICS_STAT_LAST: return s->last;
        case METRICS_STAT_FIRST: return s->first;
        case METRICS_STAT_AVG: return s->avg;
        case METRICS_STAT_MIN: return s->min;
        case METRICS_STAT_MAX: return s->max;
        case METRICS_STAT_SUM: return s->sum;
        case METRICS_STAT_COUNT: return (float)s->count;
      }
      return 0.0f;
    }
    case METRICSEXPRESSION_BINARY: {
      float a = node->left ? s_Evaluate(node->left, table) : 0.0f;
      float b = node->right ? s_Evaluate(node->right, table) : 0.0f;
      switch (node->op) {
        case '+': return a + b;
        case '-': return a - b;
        case '*': return a * b;
        case '/': return b == 0.0f ? 0.0f : a / b;
      }
      return 0.0f;
    }
    case METRICSEXPRESSION_UNARY:
      return node->left ? -s_Evaluate(node->left, table) : 0.0f;
  }
  return 0.0f;
}

float MetricsExpression_Evaluate(const MetricsExpression* tree, const MetricsStatsTable* table) {
  if (!tree || !table) return 0.0f;
  return s_Evaluate(tree, table);
}

int MetricsExpression_CanEvaluate(const MetricsExpression* tree, const MetricsStatsTable* table) {
  if (!tree || !table) return 0;
  switch (tree->kind) {
    case METRICSEXPRESSION_NUMBER:
      return 1;
    case METRICSEXPRESSION_STAT: {
      const MetricsSourceStats* s = s_Stats(tree, table);
      if (!s) return 0;
      if (tree->stat == METRICS_STAT_DELTA) return s->deltaValid ? 1 : 0;
      if (tree->stat == METRICS_STAT_SUM || tree->stat == METRICS_STAT_COUNT) return 1;
      return s->hasValues ? 1 : 0;
    }
    case METRICSEXPRESSION_BINARY:
      return MetricsExpression_CanEvaluate(tree->left, table) && MetricsExpression_CanEvaluate(tree->right, table);
    case METRICSEXPRESSION_UNARY:
      return MetricsExpression_CanEvaluate(tree->left, table);
  }
  return 0;
}

void MetricsExpression_CollectSources(const MetricsExpression* tree, uint8_t* flags, int32_t count) {
  if (!tree || !flags) return;
  if (tree->kind == METRICSEXPRESSION_STAT && tree->sourceIndex >= 0 && tree->sourceIndex < count)
    flags[tree->sourceIndex] = 1;
  MetricsExpression_CollectSources(tree->left, flags, count);
  MetricsExpression_CollectSources(tree->right, flags, count);
}

void MetricsExpression_Dispose(MetricsExpression* tree) {
  if (!tree) return;
  MetricsExpression_Dispose(tree->left);
  MetricsExpression_Dispose(tree->right);
  WAllocator_Free(tree);
}
