// The front panel's PIN entry: the knob turns the current value (0..99), a
// short press enters it into the next of four slots (the fourth completes the
// entry), a 600 ms hold removes the last entered value, a 2000 ms hold cancels.
#pragma once

#include <cstdint>

#define OLEDPIN_SLOTS 4

enum : int { OLEDPIN_ENTERING = 0, OLEDPIN_COMPLETE = 1, OLEDPIN_CANCELLED = 2 };

struct OledPin {
  int32_t value;  // 0..99
  int32_t entered[OLEDPIN_SLOTS];
  int32_t count;
  int32_t status;  // OLEDPIN_ENTERING, _COMPLETE, _CANCELLED
  uint64_t pressStart;  // 0 no press
  uint8_t pressPhase;   // 0 nothing fired, 1 removal fired, 2 cancel fired
  uint8_t changed;
};

void OledPin_Initialize(OledPin* pin);  // all zero, marked changed
void OledPin_OnRotary(OledPin* pin, int steps);
void OledPin_OnButtonDown(OledPin* pin, uint64_t now);
void OledPin_OnButtonTick(OledPin* pin, uint64_t now);
void OledPin_OnButtonUp(OledPin* pin);
int OledPin_Status(const OledPin* pin);  // OLEDPIN_CANCELLED for a missing record
