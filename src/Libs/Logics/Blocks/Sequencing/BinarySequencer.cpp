// BinarySequencer: a 0-100 % demand split into up to four binary-weighted
// stages (bits of a count c), with the effective share c × 100 / (2^N - 1)
// and the remainder. Type 1 rounds up (the remainder is the surplus), any
// other type rounds to the nearest band.
//
// Inputs that would run the counting loop to its limit or forever are
// mapped first: an "Input" below 0 counts as 0, one that is not a number
// switches every stage off as "Disable" does, and a "StageNumber" that is not
// a number acts as one of 1 or less.
#include <cmath>
#include <cstddef>

#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Blocks/Sequencing/SequencingBlocks.h"
#include "Logics/Logic.h"

namespace {

struct LogicsBinarySequencer {
  void* input;
  void* disable;
  void* stageNumberIn;
  uint8_t stage[4];
  double effective;
  double remaining;
  double stageNumber;
  uint32_t type;
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_DEC, "Input", offsetof(LogicsBinarySequencer, input)},
    {LOGIC_PORT_BOOL, "Disable", offsetof(LogicsBinarySequencer, disable)},
    {LOGIC_PORT_DEC, "StageNumber", offsetof(LogicsBinarySequencer, stageNumberIn)},
};
constexpr LogicPort kOutputs[] = {
    {LOGIC_PORT_BOOL, "Stage1", offsetof(LogicsBinarySequencer, stage) + 0},
    {LOGIC_PORT_BOOL, "Stage2", offsetof(LogicsBinarySequencer, stage) + 1},
    {LOGIC_PORT_BOOL, "Stage3", offsetof(LogicsBinarySequencer, stage) + 2},
    {LOGIC_PORT_BOOL, "Stage4", offsetof(LogicsBinarySequencer, stage) + 3},
    {LOGIC_PORT_DEC, "Effective", offsetof(LogicsBinarySequencer, effective)},
    {LOGIC_PORT_DEC, "Remaining", offsetof(LogicsBinarySequencer, remaining)},
};

void s_Off(LogicsBinarySequencer* b) {
  for (uint8_t& s : b->stage) s = 0;
  b->effective = b->remaining = 0.0;
}

}  // namespace

static int Logics_BinarySequencer_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_BinarySequencer_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_BinarySequencer_Work(void* instance, double, int32_t) {
  LogicsBinarySequencer* b = static_cast<LogicsBinarySequencer*>(instance);
  if (LogicPort_IsTrue(b->disable)) {
    s_Off(b);
    return;
  }
  if (!b->input) return;
  double n = b->stageNumberIn ? LogicPort_Dec(b->stageNumberIn) : b->stageNumber;
  double v = LogicPort_Dec(b->input);
  if (!(n > 1.0) || std::isnan(v)) {
    s_Off(b);
    return;
  }
  if (n > 4.0) n = 4.0;
  if (v < 0.0) v = 0.0;
  if (v >= 100.0) {
    b->stage[0] = b->stage[1] = 1;
    b->stage[2] = n > 2.0;
    b->stage[3] = n > 3.0;
    b->effective = 100.0;
    b->remaining = 0.0;
    return;
  }
  const double p = std::pow(2.0, n);
  const bool up = b->type == 1;
  const double limit = up ? p - 1.0 : p + 1.0;
  const double band = up ? 100.0 / (p - 1.0) : 100.0 / p;
  unsigned c = 0;
  for (unsigned i = 0; i < limit;) {  // at most 17 rounds: n <= 4, v in [0, 100)
    if (up || i > 0) c++;
    i++;
    if (v < (i - 1) * band) continue;
    if (v < i * band) break;
  }
  for (int k = 0; k < 4; k++) b->stage[k] = (c >> k) & 1u;
  b->effective = c * 100.0 / (p - 1.0);
  b->remaining = up ? b->effective - v : v - b->effective;
}

static void Logics_BinarySequencer_Dispose(void* instance) { WAllocator_Free(instance); }

int Logics_BinarySequencer_Initialize(LogicBlock* block, void** instance) {
  LogicsBinarySequencer* b = LogicPort_New<LogicsBinarySequencer>();
  if (!b) return -1;
  LogicBlock_GetConstant_WLDEC(block, "StageNumber", &b->stageNumber);
  LogicBlock_GetConstant_ENUM(block, "Type", &b->type);
  block->GetOutputPtr = Logics_BinarySequencer_GetOutputPtr;
  block->GetInputPtr = Logics_BinarySequencer_GetInputPtr;
  block->Work = Logics_BinarySequencer_Work;
  block->Dispose = Logics_BinarySequencer_Dispose;
  *instance = b;
  return 0;
}
