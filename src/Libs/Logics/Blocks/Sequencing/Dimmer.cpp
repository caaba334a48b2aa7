// Dimmer: one push button and a set of direct commands drive a level between
// min and max, or off. A short "Push" toggles between off and the last level
// half the delay after its release; a press held for the delay fades, turning
// at each end stop after waiting the delay there; a second press within half
// the delay after a short one reverses the fade instead of toggling. The
// input "Toogle" keeps its spelling: programs name it so.
//
// A fade step stops at its end stop (min going down, max going up); a
// "Speed" of 0, below 0 or not a number goes straight there.
#include <cmath>
#include <cstddef>

#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Blocks/Sequencing/SequencingBlocks.h"
#include "Logics/Logic.h"

namespace {

struct LogicsDimmer {
  void* push;
  void* toogle;
  void* up;
  void* down;
  void* setMax;
  void* setMin;
  void* setLast;
  void* setOff;
  void* setInput;
  void* holdInput;
  void* tempInput;
  void* input;
  void* maxIn;
  void* minIn;
  void* speedIn;
  double output;
  uint8_t active;
  uint8_t atMax;
  uint8_t atMin;
  double delayOut;
  double maxValue, minValue, offValue, speedValue, delayValue;  // the constants
  double max, min, off, speed, delay;                           // this step's parameters
  uint8_t down_;  // fade direction: 1 down, 0 up
  double holdDeadline;
  double doubleDeadline;
  double endStopDeadline;
  double lastFade;
  double lastLevel;
  uint8_t toogleMemory, upMemory, downMemory, setInputMemory, tempActive;
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_BOOL, "Push", offsetof(LogicsDimmer, push)},
    {LOGIC_PORT_BOOL, "Toogle", offsetof(LogicsDimmer, toogle)},
    {LOGIC_PORT_BOOL, "Up", offsetof(LogicsDimmer, up)},
    {LOGIC_PORT_BOOL, "Down", offsetof(LogicsDimmer, down)},
    {LOGIC_PORT_BOOL, "SetMax", offsetof(LogicsDimmer, setMax)},
    {LOGIC_PORT_BOOL, "SetMin", offsetof(LogicsDimmer, setMin)},
    {LOGIC_PORT_BOOL, "SetLast", offsetof(LogicsDimmer, setLast)},
    {LOGIC_PORT_BOOL, "SetOff", offsetof(LogicsDimmer, setOff)},
    {LOGIC_PORT_BOOL, "SetInput", offsetof(LogicsDimmer, setInput)},
    {LOGIC_PORT_BOOL, "HoldInput", offsetof(LogicsDimmer, holdInput)},
    {LOGIC_PORT_BOOL, "TempInput", offsetof(LogicsDimmer, tempInput)},
    {LOGIC_PORT_DEC, "Input", offsetof(LogicsDimmer, input)},
    {LOGIC_PORT_DEC, "MaxValue", offsetof(LogicsDimmer, maxIn)},
    {LOGIC_PORT_DEC, "MinValue", offsetof(LogicsDimmer, minIn)},
    {LOGIC_PORT_DEC, "Speed", offsetof(LogicsDimmer, speedIn)},
};
constexpr LogicPort kOutputs[] = {
    {LOGIC_PORT_DEC, "Output", offsetof(LogicsDimmer, output)},
    {LOGIC_PORT_BOOL, "Active", offsetof(LogicsDimmer, active)},
    {LOGIC_PORT_BOOL, "AtMax", offsetof(LogicsDimmer, atMax)},
    {LOGIC_PORT_BOOL, "AtMin", offsetof(LogicsDimmer, atMin)},
    {LOGIC_PORT_DEC, "Delay", offsetof(LogicsDimmer, delayOut)},
};

void s_Fade(LogicsDimmer* d, double now, bool up) {
  if (d->lastFade > 0.0) {
    if (!(d->speed > 0.0)) {
      d->output = up ? d->max : d->min;
    } else {
      const double delta = (d->max - d->min) / d->speed * (now - d->lastFade);
      d->output += up ? delta : -delta;
      if (up && d->output > d->max) d->output = d->max;
      if (!up && d->output < d->min) d->output = d->min;
    }
  }
  d->lastFade = now;
}

void s_Toggle(LogicsDimmer* d) {
  if (d->output > d->off) {
    d->lastLevel = d->output;
    d->output = d->off;
  } else {
    d->output = d->lastLevel;
  }
}

void s_Push(LogicsDimmer* d, double now) {
  if (LogicPort_IsTrue(d->push)) {
    if (d->doubleDeadline > 0.0) {
      d->doubleDeadline = 0.0;
      d->down_ = !d->down_;
    }
    if (d->holdDeadline == 0.0) {
      d->holdDeadline = now + d->delay;
      d->endStopDeadline = 0.0;
      d->lastFade = 0.0;
      return;
    }
    if (d->holdDeadline > now) {
      d->delayOut = d->holdDeadline - now;
      return;
    }
    d->delayOut = 0.0;
    if (d->down_ && d->min < d->output) {
      s_Fade(d, now, false);
      d->endStopDeadline = 0.0;
    } else if (!d->down_ && d->max > d->output) {
      s_Fade(d, now, true);
      d->endStopDeadline = 0.0;
    } else {
      if (d->endStopDeadline == 0.0) d->endStopDeadline = now + d->delay;
      if (d->endStopDeadline > now) {
        d->delayOut = d->endStopDeadline - now;
      } else {
        d->lastFade = 0.0;
        d->down_ = !d->down_;
      }
    }
    return;
  }
  if (d->doubleDeadline == 0.0) {
    if (d->holdDeadline > now) d->doubleDeadline = now + d->delay * 0.5;  // a short press
    d->delayOut = 0.0;
  }
  if (d->doubleDeadline > 0.0) {
    if (now >= d->doubleDeadline) {
      d->doubleDeadline = 0.0;
      s_Toggle(d);
    } else {
      d->delayOut = d->doubleDeadline - now;
    }
  }
  d->holdDeadline = 0.0;
}

// The edge memory follows the input; true on its rising edge.
bool s_Rising(void* slot, uint8_t* memory) {
  const uint8_t now = LogicPort_IsTrue(slot);
  const bool rising = now && !*memory;
  *memory = now;
  return rising;
}

}  // namespace

static int Logics_Dimmer_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_Dimmer_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_Dimmer_Work(void* instance, double now, int32_t) {
  LogicsDimmer* d = static_cast<LogicsDimmer*>(instance);
  d->max = d->maxValue;
  d->min = d->minValue;
  d->off = d->offValue;
  d->speed = d->speedValue;
  d->delay = d->delayValue;
  if (d->min > d->lastLevel) d->lastLevel = d->min;
  if (d->maxIn) d->max = LogicPort_Dec(d->maxIn);
  if (d->minIn) d->min = LogicPort_Dec(d->minIn);
  if (d->speedIn) d->speed = LogicPort_Dec(d->speedIn);
  if (d->off > d->min) d->min = d->off;
  if (d->max < d->min) d->max = d->min;

  if (d->push) s_Push(d, now);
  if (d->toogle && s_Rising(d->toogle, &d->toogleMemory)) s_Toggle(d);
  if (d->up) {
    if (s_Rising(d->up, &d->upMemory)) d->lastFade = 0.0;
    if (d->upMemory) s_Fade(d, now, true);
  }
  if (d->down) {
    if (s_Rising(d->down, &d->downMemory)) d->lastFade = 0.0;
    if (d->downMemory) s_Fade(d, now, false);
  }
  if (LogicPort_IsTrue(d->setMax)) d->output = d->max;
  if (LogicPort_IsTrue(d->setMin)) d->output = d->min;
  if (LogicPort_IsTrue(d->setLast)) d->output = d->lastLevel;
  if (LogicPort_IsTrue(d->setOff)) d->output = d->off;
  if (d->setInput && s_Rising(d->setInput, &d->setInputMemory) && d->input) d->output = LogicPort_Dec(d->input);
  if (d->holdInput && LogicPort_IsTrue(d->holdInput) && d->input) d->output = LogicPort_Dec(d->input);
  if (d->tempInput && d->input) {
    const uint8_t held = LogicPort_IsTrue(d->tempInput);
    if (held && !d->tempActive) {
      d->lastLevel = d->output;
      d->output = LogicPort_Dec(d->input);
    } else if (!held && d->tempActive) {
      d->output = d->lastLevel;
    }
    d->tempActive = held;
  }

  if (std::isnan(d->output)) d->output = 0.0;
  if (d->output > d->max) {
    d->output = d->max;
  } else if (d->output < d->off) {
    d->output = d->off;
  } else if (d->output != d->off && d->output < d->min) {
    d->output = d->min;
  }
  d->atMax = d->output == d->max;
  d->atMin = d->output == d->min;
  d->active = d->output != d->off;
}

static void Logics_Dimmer_Dispose(void* instance) { WAllocator_Free(instance); }

int Logics_Dimmer_Initialize(LogicBlock* block, void** instance) {
  LogicsDimmer* d = LogicPort_New<LogicsDimmer>();
  if (!d) return -1;
  d->maxValue = 100.0;
  d->minValue = 10.0;
  d->speedValue = 5.0;
  d->delayValue = 1.0;
  LogicBlock_GetConstant_WLDEC(block, "MaxValue", &d->maxValue);
  LogicBlock_GetConstant_WLDEC(block, "MinValue", &d->minValue);
  LogicBlock_GetConstant_WLDEC(block, "OffValue", &d->offValue);
  LogicBlock_GetConstant_WLDEC(block, "Speed", &d->speedValue);
  LogicBlock_GetConstant_WLDEC(block, "Delay", &d->delayValue);
  if (d->delayValue < 0.0) d->delayValue = 0.0;
  d->down_ = 1;
  block->GetOutputPtr = Logics_Dimmer_GetOutputPtr;
  block->GetInputPtr = Logics_Dimmer_GetInputPtr;
  block->Work = Logics_Dimmer_Work;
  block->Dispose = Logics_Dimmer_Dispose;
  *instance = d;
  return 0;
}
