// The PIN entry; see OledPin.h.
#include "OledPin.h"

#include <cstring>

#include "OledNav.h"

void OledPin_Initialize(OledPin* pin) {
  if (!pin) return;
  memset(pin, 0, sizeof *pin);
  pin->changed = 1;
}

void OledPin_OnRotary(OledPin* pin, int steps) {
  if (!pin || pin->status != OLEDPIN_ENTERING) return;
  pin->value = ((pin->value + steps) % 100 + 100) % 100;
  pin->changed = 1;
}

void OledPin_OnButtonDown(OledPin* pin, uint64_t now) {
  if (!pin || pin->status != OLEDPIN_ENTERING) return;
  pin->pressStart = now ? now : 1;
  pin->pressPhase = 0;
}

void OledPin_OnButtonTick(OledPin* pin, uint64_t now) {
  if (!pin || !pin->pressStart || pin->status != OLEDPIN_ENTERING || now < pin->pressStart) return;
  uint64_t held = now - pin->pressStart;
  if (held >= OLEDNAV_HOME_MS) {
    pin->status = OLEDPIN_CANCELLED;
    pin->pressPhase = 2;
    pin->changed = 1;
  } else if (held >= OLEDNAV_BACK_MS && pin->pressPhase == 0) {
    if (pin->count > 0) pin->entered[--pin->count] = 0;
    pin->pressPhase = 1;
    pin->changed = 1;
  }
}

void OledPin_OnButtonUp(OledPin* pin) {
  if (!pin || !pin->pressStart) return;
  int fired = pin->pressPhase != 0;
  pin->pressStart = 0;
  pin->pressPhase = 0;
  if (fired || pin->status != OLEDPIN_ENTERING) return;
  if (pin->count < OLEDPIN_SLOTS) pin->entered[pin->count++] = pin->value;
  if (pin->count == OLEDPIN_SLOTS) pin->status = OLEDPIN_COMPLETE;
  pin->changed = 1;
}

int OledPin_Status(const OledPin* pin) { return pin ? pin->status : OLEDPIN_CANCELLED; }
