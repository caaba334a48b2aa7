// The three status LEDs: a mode per channel (0 off, 1 on, 2 blink 500 ms, 3
// blink 100 ms; any other value shows off), written to their GPIO lines from the
// main loop only when the level changes. Log tag "StatusLed".
#pragma once

#include <cstdint>

#define STATUSLED_CHANNELS 3

// Exports and opens the three lines as outputs and writes 0: 0, or the first
// channel's error (that channel stays dark; the others work).
int StatusLed_Initiate(int gpio0, int gpio1, int gpio2);
void StatusLed_Set(int channel, int mode);  // ignored before Initiate and above channel 2
void StatusLed_Work(uint64_t now);
void StatusLed_WriteLevel(int channel, int level);
void StatusLed_Dispose(void);  // every line off and closed
int StatusLed_GetMode(int channel);  // -1 out of range
