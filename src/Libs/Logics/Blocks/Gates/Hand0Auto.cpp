// Hand0Auto: a three-position mode selector (hand 0, off 1, auto 2) with
// overrides. An unconnected mode input stands for its own position, so a
// switch wired with two of its three contacts shows the third when neither is
// closed. "Overriden" is the output's name as programs spell it.
#include <cmath>
#include <cstddef>

#include "Logics/Blocks/Gates/GateBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"

namespace {

struct LogicsHand0Auto {
  void* handInput;
  void* offInput;
  void* autoInput;
  void* handOverride;
  void* offOverride;
  void* autoOverride;
  void* overrideValue;
  uint8_t hand;
  uint8_t off;
  uint8_t automatic;
  uint8_t overriden;
  double value;
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_BOOL, "HandInput", offsetof(LogicsHand0Auto, handInput)},
    {LOGIC_PORT_BOOL, "OffInput", offsetof(LogicsHand0Auto, offInput)},
    {LOGIC_PORT_BOOL, "AutoInput", offsetof(LogicsHand0Auto, autoInput)},
    {LOGIC_PORT_BOOL, "HandOverride", offsetof(LogicsHand0Auto, handOverride)},
    {LOGIC_PORT_BOOL, "OffOverride", offsetof(LogicsHand0Auto, offOverride)},
    {LOGIC_PORT_BOOL, "AutoOverride", offsetof(LogicsHand0Auto, autoOverride)},
    {LOGIC_PORT_DEC, "OverrideValue", offsetof(LogicsHand0Auto, overrideValue)},
};
constexpr LogicPort kOutputs[] = {
    {LOGIC_PORT_BOOL, "Hand", offsetof(LogicsHand0Auto, hand)},
    {LOGIC_PORT_BOOL, "Off", offsetof(LogicsHand0Auto, off)},
    {LOGIC_PORT_BOOL, "Auto", offsetof(LogicsHand0Auto, automatic)},
    {LOGIC_PORT_BOOL, "Overriden", offsetof(LogicsHand0Auto, overriden)},
    {LOGIC_PORT_DEC, "Value", offsetof(LogicsHand0Auto, value)},
};

}  // namespace

static int Logics_Hand0Auto_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_Hand0Auto_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

// Sets the position's output and Value (hand 0, off 1, auto 2 and above).
static void Logics_Hand0Auto_Select(LogicsHand0Auto* h, double position) {
  if (position == 0.0) {
    h->hand = 1;
  } else if (position == 1.0) {
    h->off = 1;
  } else {
    h->automatic = 1;
  }
  h->value = position;
}

static void Logics_Hand0Auto_Work(void* instance, double, int32_t) {
  LogicsHand0Auto* h = static_cast<LogicsHand0Auto*>(instance);
  h->hand = h->off = h->automatic = h->overriden = 0;
  h->value = 0.0;

  if (LogicPort_IsTrue(h->handOverride)) {
    h->overriden = 1;
    Logics_Hand0Auto_Select(h, 0.0);
    return;
  }
  if (LogicPort_IsTrue(h->offOverride)) {
    h->overriden = 1;
    Logics_Hand0Auto_Select(h, 1.0);
    return;
  }
  if (LogicPort_IsTrue(h->autoOverride)) {
    h->overriden = 1;
    Logics_Hand0Auto_Select(h, 2.0);
    return;
  }
  if (h->overrideValue) {
    // Truncated as a double: NaN and negative values are ignored without an
    // integer conversion (a saturating one would turn NaN into 0, Hand).
    double n = std::trunc(LogicPort_Dec(h->overrideValue));
    if (n >= 0.0) {
      h->overriden = 1;
      Logics_Hand0Auto_Select(h, n + 0.0);  // -0.5 truncates to -0.0: Value 0.0
      return;
    }
  }
  if (LogicPort_IsTrue(h->handInput)) {
    Logics_Hand0Auto_Select(h, 0.0);
    return;
  }
  if (LogicPort_IsTrue(h->offInput)) {
    Logics_Hand0Auto_Select(h, 1.0);
    return;
  }
  if (LogicPort_IsTrue(h->autoInput)) {
    Logics_Hand0Auto_Select(h, 2.0);
    return;
  }

  if (!h->handInput) h->hand = 1;
  if (!h->offInput) {
    h->off = 1;
    h->value = 1.0;
  }
  if (!h->autoInput) {
    h->automatic = 1;
    h->value = 2.0;
  }
  if (!h->hand && !h->off && !h->automatic) {
    h->automatic = 1;
    h->value = 2.0;
  }
}

static void Logics_Hand0Auto_Dispose(void* instance) { WAllocator_Free(instance); }

int Logics_Hand0Auto_Initialize(LogicBlock* block, void** instance) {
  LogicsHand0Auto* h = LogicPort_New<LogicsHand0Auto>();
  if (!h) return -1;
  block->GetOutputPtr = Logics_Hand0Auto_GetOutputPtr;
  block->GetInputPtr = Logics_Hand0Auto_GetInputPtr;
  block->Work = Logics_Hand0Auto_Work;
  block->Dispose = Logics_Hand0Auto_Dispose;
  *instance = h;
  return 0;
}
