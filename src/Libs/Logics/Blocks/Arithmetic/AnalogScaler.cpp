// AnalogScaler: a piecewise-linear curve given as "x>y" points separated by ';'
// (for example "0>0;10>50;20>100"). Points are kept sorted by x; a repeated x
// or a piece that is not two numbers marks the curve as faulty, and a faulty
// or empty curve shows only Error. Outside the curve the end value holds.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "Logics/Blocks/Arithmetic/ArithmeticBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"

namespace {

struct LogicsCurvePoint {
  double x;
  double y;
};

struct LogicsAnalogScaler {
  void* input;
  double output;
  uint8_t error;
  uint8_t saturatedHigh;
  uint8_t saturatedLow;
  uint8_t curveError;
  LogicsCurvePoint* points;  // ascending x
  size_t count;
};

constexpr LogicPort kInputs[] = {{LOGIC_PORT_DEC, "Input", offsetof(LogicsAnalogScaler, input)}};
constexpr LogicPort kOutputs[] = {
    {LOGIC_PORT_DEC, "Output", offsetof(LogicsAnalogScaler, output)},
    {LOGIC_PORT_BOOL, "Error", offsetof(LogicsAnalogScaler, error)},
    {LOGIC_PORT_BOOL, "SaturatedHigh", offsetof(LogicsAnalogScaler, saturatedHigh)},
    {LOGIC_PORT_BOOL, "SaturatedLow", offsetof(LogicsAnalogScaler, saturatedLow)},
};

constexpr size_t kPieceMax = 128;

}  // namespace

static int Logics_AnalogScaler_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_AnalogScaler_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

// Inserts a point in x order: 0; -1 its x is present already.
static int Logics_AnalogScaler_Insert(LogicsAnalogScaler* s, double x, double y) {
  size_t at = 0;
  while (at < s->count && s->points[at].x < x) at++;
  if (at < s->count && s->points[at].x == x) return -1;
  memmove(&s->points[at + 1], &s->points[at], (s->count - at) * sizeof(LogicsCurvePoint));
  s->points[at] = {x, y};
  s->count++;
  return 0;
}

// Reads the curve text: 0; -1 no memory. Refused pieces set the curve-error flag.
static int Logics_AnalogScaler_ReadCurve(LogicsAnalogScaler* s, const char* curve) {
  if (*curve == '\0') {
    s->curveError = 1;
    return 0;
  }
  size_t pieces = 1;
  for (const char* c = curve; *c; c++) pieces += *c == ';';
  s->points = static_cast<LogicsCurvePoint*>(WAllocator_Alloc(pieces * sizeof(LogicsCurvePoint)));
  if (!s->points) return -1;
  const char* piece = curve;
  for (;;) {
    const char* end = strchr(piece, ';');
    size_t length = end ? (size_t)(end - piece) : strlen(piece);
    char text[kPieceMax];
    double x, y;
    if (length >= sizeof(text)) {
      s->curveError = 1;
    } else {
      memcpy(text, piece, length);
      text[length] = '\0';
      if (sscanf(text, "%lf>%lf", &x, &y) != 2 || Logics_AnalogScaler_Insert(s, x, y) != 0) s->curveError = 1;
    }
    if (!end) break;
    piece = end + 1;
  }
  return 0;
}

static void Logics_AnalogScaler_Work(void* instance, double, int32_t) {
  LogicsAnalogScaler* s = static_cast<LogicsAnalogScaler*>(instance);
  if (!s->input) return;
  if (s->curveError) {
    s->error = 1;
    return;
  }
  s->error = s->saturatedHigh = s->saturatedLow = 0;
  const double v = LogicPort_Dec(s->input);
  const LogicsCurvePoint* p = nullptr;  // the last point with x below v
  const LogicsCurvePoint* q = nullptr;  // the first point with x at or above v
  for (size_t i = 0; i < s->count; i++) {
    if (s->points[i].x < v) p = &s->points[i];
    if (!q && s->points[i].x >= v) q = &s->points[i];
  }
  if (p && q) {
    s->output = (q->y - p->y) * (v - p->x) / (q->x - p->x) + p->y;
  } else if (p) {
    s->output = p->y;
    s->saturatedHigh = 1;
  } else if (q) {
    s->output = q->y;
    s->saturatedLow = v < q->x ? 1 : 0;
  } else {
    s->error = 1;
  }
}

static void Logics_AnalogScaler_Dispose(void* instance) {
  LogicsAnalogScaler* s = static_cast<LogicsAnalogScaler*>(instance);
  WAllocator_Free(s->points);
  WAllocator_Free(s);
}

int Logics_AnalogScaler_Initialize(LogicBlock* block, void** instance) {
  LogicsAnalogScaler* s = LogicPort_New<LogicsAnalogScaler>();
  if (!s) return -1;
  const char* curve = "";
  LogicBlock_GetConstant_STRING(block, "Curve", &curve);
  if (Logics_AnalogScaler_ReadCurve(s, curve) != 0) {
    Logics_AnalogScaler_Dispose(s);
    return -1;
  }
  block->GetOutputPtr = Logics_AnalogScaler_GetOutputPtr;
  block->GetInputPtr = Logics_AnalogScaler_GetInputPtr;
  block->Work = Logics_AnalogScaler_Work;
  block->Dispose = Logics_AnalogScaler_Dispose;
  *instance = s;
  return 0;
}
