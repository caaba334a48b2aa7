// Sequencer: up to six stages switched on and off against thresholds of one
// input, each held for MinOn or MinOff after it switched, with StageDelayOn
// (StageDelayOff) between two stages switching on (off). Stages are taken in
// order, so the lower-numbered one switches first. A stage whose thresholds
// are equal is never switched.
#include <cstddef>
#include <cstdio>

#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Blocks/Sequencing/SequencingBlocks.h"
#include "Logics/Logic.h"

namespace {

constexpr int kStages = 6;

struct LogicsSequencer {
  void* enable;
  void* input;
  uint8_t enabled;
  uint8_t stage[kStages];
  double stageCount;
  double minOn, minOff, delayOn, delayOff;
  double on[kStages];
  double off[kStages];
  uint8_t mode[kStages];  // 1 on above off, 2 on below off, 0 equal (never switched)
  double hold[kStages];   // 0.0 none
  double nextOn;          // no stage switches on before; 0.0 none
  double nextOff;
};

#define STAGE_OUT(i) {LOGIC_PORT_BOOL, "Stage" #i, offsetof(LogicsSequencer, stage) + ((i)-1)}

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_BOOL, "Enable", offsetof(LogicsSequencer, enable)},
    {LOGIC_PORT_DEC, "Input", offsetof(LogicsSequencer, input)},
};
constexpr LogicPort kOutputs[] = {
    {LOGIC_PORT_BOOL, "Enabled", offsetof(LogicsSequencer, enabled)},
    STAGE_OUT(1), STAGE_OUT(2), STAGE_OUT(3), STAGE_OUT(4), STAGE_OUT(5), STAGE_OUT(6),
    {LOGIC_PORT_DEC, "StageCount", offsetof(LogicsSequencer, stageCount)},
};

#undef STAGE_OUT

void s_Stage(LogicsSequencer* s, int i, double v, double now) {
  if (s->hold[i] > 0.0) {
    if (s->hold[i] <= now) s->hold[i] = 0.0;
    return;
  }
  const bool above = s->mode[i] == 1;
  if (!s->stage[i]) {
    if ((above ? v >= s->on[i] : v < s->on[i]) && s->nextOn <= now) {
      s->stage[i] = 1;
      s->hold[i] = now + s->minOn;
      s->nextOn = now + s->delayOn;
    }
  } else if ((above ? v < s->off[i] : v >= s->off[i]) && s->nextOff <= now) {
    s->stage[i] = 0;
    s->hold[i] = now + s->minOff;
    s->nextOff = now + s->delayOff;
  }
}

}  // namespace

static int Logics_Sequencer_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_Sequencer_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_Sequencer_Work(void* instance, double now, int32_t) {
  LogicsSequencer* s = static_cast<LogicsSequencer*>(instance);
  if (s->input && (!s->enable || LogicPort_IsTrue(s->enable))) {
    s->enabled = 1;
    const double v = LogicPort_Dec(s->input);
    int count = 0;
    for (int i = 0; i < kStages; i++) {
      if (s->mode[i] == 0) continue;
      s_Stage(s, i, v, now);
      count += s->stage[i];
    }
    s->stageCount = count;
  } else if (s->enabled) {
    for (int i = 0; i < kStages; i++) {
      s->stage[i] = 0;
      s->hold[i] = 0.0;
    }
    s->enabled = 0;
    s->stageCount = 0.0;
  }
}

static void Logics_Sequencer_Dispose(void* instance) { WAllocator_Free(instance); }

int Logics_Sequencer_Initialize(LogicBlock* block, void** instance) {
  LogicsSequencer* s = LogicPort_New<LogicsSequencer>();
  if (!s) return -1;
  s->minOn = s->minOff = 1.0;
  s->delayOn = 2.0;
  s->delayOff = 1.0;
  LogicBlock_GetConstant_WLDEC(block, "MinOn", &s->minOn);
  LogicBlock_GetConstant_WLDEC(block, "MinOff", &s->minOff);
  LogicBlock_GetConstant_WLDEC(block, "StageDelayOn", &s->delayOn);
  LogicBlock_GetConstant_WLDEC(block, "StageDelayOff", &s->delayOff);
  for (int i = 0; i < kStages; i++) {
    char name[16];
    snprintf(name, sizeof name, "Stage%i_ON", i + 1);
    LogicBlock_GetConstant_WLDEC(block, name, &s->on[i]);
    snprintf(name, sizeof name, "Stage%i_OFF", i + 1);
    LogicBlock_GetConstant_WLDEC(block, name, &s->off[i]);
    s->mode[i] = s->on[i] > s->off[i] ? 1 : s->on[i] < s->off[i] ? 2 : 0;
  }
  block->GetOutputPtr = Logics_Sequencer_GetOutputPtr;
  block->GetInputPtr = Logics_Sequencer_GetInputPtr;
  block->Work = Logics_Sequencer_Work;
  block->Dispose = Logics_Sequencer_Dispose;
  *instance = s;
  return 0;
}
