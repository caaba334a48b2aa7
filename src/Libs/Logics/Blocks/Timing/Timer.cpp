// Timer: seven modes on one timed signal ("Enabled", true while unconnected):
// 1 retriggerable pulse, 2 on-delay, 3 latching on-delay, 4 off-delay,
// 5 minimum on, 6 minimum off, 7 maximum on. "Time" out is the time left. A
// rising "Toggle" stops a running timer, or counts as a true signal for one
// pass while Active is false. Any other "Type" leaves the outputs alone.
#include <cstddef>

#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Blocks/Timing/TimingBlocks.h"
#include "Logics/Logic.h"

namespace {

struct LogicsTimer {
  void* enabled;
  void* reset;
  void* toggle;
  void* timeIn;
  uint8_t active;
  double time;  // remaining time
  uint32_t type;
  double T;
  uint8_t running;
  uint8_t latch;    // type 1: a Reset ended the pulse
  uint8_t retrigger;
  uint8_t toggled;  // the toggle memory
  double start;     // 0.0 none
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_BOOL, "Enabled", offsetof(LogicsTimer, enabled)},
    {LOGIC_PORT_BOOL, "Reset", offsetof(LogicsTimer, reset)},
    {LOGIC_PORT_BOOL, "Toggle", offsetof(LogicsTimer, toggle)},
    {LOGIC_PORT_DEC, "Time", offsetof(LogicsTimer, timeIn)},
};
constexpr LogicPort kOutputs[] = {
    {LOGIC_PORT_BOOL, "Active", offsetof(LogicsTimer, active)},
    {LOGIC_PORT_DEC, "Time", offsetof(LogicsTimer, time)},
};

void s_Set(LogicsTimer* t, uint8_t active, double time) {
  t->active = active;
  t->time = time;
}

void s_Pulse(LogicsTimer* t, double now, uint8_t signal, uint8_t reset) {
  if (!t->running) {
    if (t->latch && t->reset) {
      if (!reset && !signal) {
        s_Set(t, 0, t->T);
        t->latch = 0;
      }
    } else if (signal) {
      if (!t->latch) {
        t->start = now;
        s_Set(t, 1, t->T);
        t->running = 1;
      }
    } else {
      s_Set(t, 0, t->T);
      t->latch = 0;
    }
    return;
  }
  if (reset) {
    s_Set(t, 0, t->T);
    t->start = 0.0;
    t->running = 0;
    t->latch = 1;
  } else if (now <= t->start + t->T) {
    if (!signal) {
      t->retrigger = 0;
    } else if (!t->retrigger) {
      t->start = now;
      t->active = 1;
      t->retrigger = 1;
    }
    t->time = t->T - (now - t->start);
  } else {
    s_Set(t, 0, 0.0);
    t->start = 0.0;
    if (!signal) t->running = 0;
  }
}

void s_OnDelay(LogicsTimer* t, double now, uint8_t signal, uint8_t reset, bool latching) {
  if (!t->running) {
    if (signal) {
      t->start = now;
      t->running = 1;
    }
    s_Set(t, 0, t->T);
  } else if (reset) {
    s_Set(t, 0, t->T);
    t->start = 0.0;
    t->running = 0;
  } else if (!signal && !latching) {
    s_Set(t, 0, 0.0);
    t->start = 0.0;
    t->running = 0;
  } else if (now > t->start + t->T) {
    s_Set(t, 1, 0.0);
  } else {
    t->time = t->T - (now - t->start);
  }
}

void s_OffDelay(LogicsTimer* t, double now, uint8_t signal, uint8_t reset) {
  if (reset) {
    s_Set(t, 0, t->T);
    t->start = 0.0;
    t->running = 0;
  } else if (signal) {
    t->start = now;
    s_Set(t, 1, t->T);
    t->running = 1;
  } else if (!t->running) {
    s_Set(t, 0, t->T);
  } else if (now < t->start + t->T) {
    t->time = t->T - (now - t->start);
  } else {
    s_Set(t, 0, 0.0);
  }
}

void s_MinimumOn(LogicsTimer* t, double now, uint8_t signal) {
  if (!t->running) {
    if (signal) {
      t->start = now;
      s_Set(t, 1, t->T);
      t->running = 1;
    } else {
      s_Set(t, 0, t->T);
    }
  } else if (signal) {
    t->time = now < t->start + t->T ? t->T - (now - t->start) : 0.0;
  } else {
    t->time = t->T - (now - t->start);
    if (now >= t->start + t->T) {
      s_Set(t, 0, 0.0);
      t->running = 0;
    }
  }
}

void s_MinimumOff(LogicsTimer* t, double now, uint8_t signal) {
  if (!t->running) {
    if (signal) {
      t->start = 0.0;
      s_Set(t, 1, t->T);
      t->running = 1;
    } else {
      s_Set(t, 0, t->T);
    }
  } else if (t->start == 0.0) {
    if (!signal) {
      t->start = now;
      t->active = 0;
    }
    t->time = t->T;
  } else if (now < t->start + t->T) {
    s_Set(t, 0, t->T - (now - t->start));
  } else {
    s_Set(t, signal, t->T);
    t->start = 0.0;
    if (!signal) t->running = 0;
  }
}

void s_MaximumOn(LogicsTimer* t, double now, uint8_t signal) {
  if (!t->running) {
    if (signal) {
      t->start = now;
      s_Set(t, 1, t->T);
      t->running = 1;
    } else {
      t->active = 0;
    }
  } else if (signal) {
    if (t->start + t->T > now) {
      t->time = t->T - (now - t->start);
    } else {
      s_Set(t, 0, 0.0);
    }
  } else {
    s_Set(t, 0, 0.0);
    t->running = 0;
  }
}

}  // namespace

static int Logics_Timer_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_Timer_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_Timer_Work(void* instance, double now, int32_t) {
  LogicsTimer* t = static_cast<LogicsTimer*>(instance);
  uint8_t signal = t->enabled ? LogicPort_IsTrue(t->enabled) : 1;
  if (t->timeIn) t->T = LogicPort_Dec(t->timeIn);
  if (t->toggle) {
    if (!LogicPort_IsTrue(t->toggle)) {
      t->toggled = 0;
    } else if (!t->toggled) {
      t->toggled = 1;
      if (t->active) {
        s_Set(t, 0, 0.0);
        t->running = t->latch = t->retrigger = 0;
        t->start = 0.0;
        return;
      }
      signal = 1;
    }
  }
  const uint8_t reset = LogicPort_IsTrue(t->reset);
  switch (t->type) {
    case 1: s_Pulse(t, now, signal, reset); break;
    case 2: s_OnDelay(t, now, signal, reset, false); break;
    case 3: s_OnDelay(t, now, signal, reset, true); break;
    case 4: s_OffDelay(t, now, signal, reset); break;
    case 5: s_MinimumOn(t, now, signal); break;
    case 6: s_MinimumOff(t, now, signal); break;
    case 7: s_MaximumOn(t, now, signal); break;
    default: break;
  }
}

static void Logics_Timer_Dispose(void* instance) { WAllocator_Free(instance); }

int Logics_Timer_Initialize(LogicBlock* block, void** instance) {
  LogicsTimer* t = LogicPort_New<LogicsTimer>();
  if (!t) return -1;
  t->type = 1;
  t->T = 1.0;
  LogicBlock_GetConstant_ENUM(block, "Type", &t->type);
  LogicBlock_GetConstant_WLDEC(block, "Time", &t->T);
  block->GetOutputPtr = Logics_Timer_GetOutputPtr;
  block->GetInputPtr = Logics_Timer_GetInputPtr;
  block->Work = Logics_Timer_Work;
  block->Dispose = Logics_Timer_Dispose;
  *instance = t;
  return 0;
}
