// MultiStage: eight stages in turn, each for its stage time, with all stage
// outputs off for Delay seconds between two stages. Stages of time 0 are
// skipped (none left: no stage, retried after 1 s); "Pause" and "Inhibit"
// freeze the sequence, "Inhibit" also clears the outputs; "NextStage" ends the
// current stage; "ForceStage" 1 to 8 shows that stage while it holds.
#include <cstddef>
#include <cstdio>

#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Blocks/Timing/TimingBlocks.h"
#include "Logics/Logic.h"

namespace {

constexpr int kStages = 8;

struct LogicsMultiStage {
  void* enabled;
  void* pause;
  void* nextStage;
  void* inhibit;
  void* forceStage;
  void* stageTimeIn[kStages];
  uint8_t active;
  double currentStage;
  double timeToNext;
  uint8_t stage[kStages];
  double delay;
  double stageTime[kStages];
  int32_t index;  // 0..7, -1 none
  double stageEnd;
  double delayEnd;
  double last;
  uint8_t nextMemory;
};

#define STAGE_IN(i) {LOGIC_PORT_DEC, "Stage" #i "Time", offsetof(LogicsMultiStage, stageTimeIn) + ((i)-1) * sizeof(void*)}
#define STAGE_OUT(i) {LOGIC_PORT_BOOL, "Stage" #i, offsetof(LogicsMultiStage, stage) + ((i)-1)}

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_BOOL, "Enabled", offsetof(LogicsMultiStage, enabled)},
    {LOGIC_PORT_BOOL, "Pause", offsetof(LogicsMultiStage, pause)},
    {LOGIC_PORT_BOOL, "NextStage", offsetof(LogicsMultiStage, nextStage)},
    {LOGIC_PORT_BOOL, "Inhibit", offsetof(LogicsMultiStage, inhibit)},
    {LOGIC_PORT_DEC, "ForceStage", offsetof(LogicsMultiStage, forceStage)},
    STAGE_IN(1), STAGE_IN(2), STAGE_IN(3), STAGE_IN(4), STAGE_IN(5), STAGE_IN(6), STAGE_IN(7), STAGE_IN(8),
};
constexpr LogicPort kOutputs[] = {
    {LOGIC_PORT_BOOL, "Active", offsetof(LogicsMultiStage, active)},
    {LOGIC_PORT_DEC, "CurrentStage", offsetof(LogicsMultiStage, currentStage)},
    {LOGIC_PORT_DEC, "TimeToNext", offsetof(LogicsMultiStage, timeToNext)},
    STAGE_OUT(1), STAGE_OUT(2), STAGE_OUT(3), STAGE_OUT(4), STAGE_OUT(5), STAGE_OUT(6), STAGE_OUT(7), STAGE_OUT(8),
};

#undef STAGE_IN
#undef STAGE_OUT

void s_Show(LogicsMultiStage* m, int number) {  // number 1..8, anything else none
  for (int i = 0; i < kStages; i++) m->stage[i] = (i + 1 == number);
}

}  // namespace

static int Logics_MultiStage_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_MultiStage_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_MultiStage_Work(void* instance, double now, int32_t) {
  LogicsMultiStage* m = static_cast<LogicsMultiStage*>(instance);
  if (m->enabled && !LogicPort_IsTrue(m->enabled)) {
    m->active = 0;
    m->currentStage = m->timeToNext = 0.0;
    s_Show(m, 0);
    m->index = 0;
    m->stageEnd = m->delayEnd = 0.0;
    m->last = now;
    return;
  }
  const bool paused = LogicPort_IsTrue(m->pause);
  const bool inhibited = LogicPort_IsTrue(m->inhibit);
  if ((paused || inhibited) && m->last > 0.0) {
    const double elapsed = now - m->last;
    if (m->stageEnd > 0.0) m->stageEnd += elapsed;
    if (m->delayEnd > 0.0) m->delayEnd += elapsed;
  }
  m->last = now;
  for (int i = 0; i < kStages; i++) {
    if (m->stageTimeIn[i]) m->stageTime[i] = LogicPort_Dec(m->stageTimeIn[i]);
  }
  if (m->forceStage) {
    const double forced = LogicPort_Dec(m->forceStage);
    if (forced >= 1.0 && forced <= 8.0) {
      for (int i = 0; i < kStages; i++) m->stage[i] = (forced == i + 1);
      m->currentStage = forced;
      m->timeToNext = 0.0;
      return;
    }
  }
  if (m->nextStage) {
    if (!LogicPort_IsTrue(m->nextStage)) {
      m->nextMemory = 0;
    } else if (!m->nextMemory) {
      m->nextMemory = 1;
      m->stageEnd = now;
    }
  }
  if (!paused && !inhibited && now >= m->stageEnd) {
    if (m->stageEnd > 0.0 && m->delay > 0.0 && m->delayEnd == 0.0) {
      m->delayEnd = now + m->delay;
      s_Show(m, 0);
    } else if (m->delay != 0.0 && now < m->delayEnd) {
      // the delay runs
    } else {
      m->delayEnd = 0.0;
      m->index = m->stageEnd == 0.0 ? 0 : (m->index + 1) % kStages;
      int tries = 0;
      while (tries < kStages && m->stageTime[m->index] == 0.0) {
        m->index = (m->index + 1) % kStages;
        tries++;
      }
      if (tries == kStages) m->index = -1;
      double length = m->index >= 0 ? m->stageTime[m->index] : 0.0;
      if (!(length > 0.0)) length = 1.0;
      m->stageEnd = now + length;
    }
  }
  if (m->index < 0) {
    m->currentStage = m->timeToNext = 0.0;
  } else {
    m->currentStage = m->index + 1;
    m->timeToNext = m->stageEnd - now + m->delay;
  }
  if (inhibited) {
    m->active = 0;
    m->currentStage = 0.0;
    s_Show(m, 0);
  } else if (m->delayEnd == 0.0) {
    s_Show(m, m->index + 1);
    m->active = 1;
  }
}

static void Logics_MultiStage_Dispose(void* instance) { WAllocator_Free(instance); }

int Logics_MultiStage_Initialize(LogicBlock* block, void** instance) {
  LogicsMultiStage* m = LogicPort_New<LogicsMultiStage>();
  if (!m) return -1;
  m->delay = 1.0;
  LogicBlock_GetConstant_WLDEC(block, "Delay", &m->delay);
  for (int i = 0; i < kStages; i++) {
    char name[16];
    snprintf(name, sizeof name, "Stage%iTime", i + 1);
    m->stageTime[i] = 10.0;
    LogicBlock_GetConstant_WLDEC(block, name, &m->stageTime[i]);
  }
  block->GetOutputPtr = Logics_MultiStage_GetOutputPtr;
  block->GetInputPtr = Logics_MultiStage_GetInputPtr;
  block->Work = Logics_MultiStage_Work;
  block->Dispose = Logics_MultiStage_Dispose;
  *instance = m;
  return 0;
}
