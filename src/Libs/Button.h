// The user push button on a GPIO line: sampled once per main-loop pass,
// debounced (a level must stay for more than 50 ms), clicks counted into a
// sequence that ends once the button has been released for the release time-out;
// then every listener gets the click count and the length of the first press.
// Log tag "Button".
#pragma once

#include <cstdint>

#include "LinkedList.h"

#define BUTTON_DEBOUNCE_MS 50

typedef void (*ButtonCallback)(void* user, int clicks, uint64_t firstPressMs);

struct Button {
  int gpio;  // -1 after dispose
  int clicks;
  uint64_t firstPress;  // its start while held, then its length
  uint64_t lastChange;  // the last raw level change
  uint64_t lastRelease;
  uint64_t releaseTimeout;
  uint8_t raw;
  uint8_t pressed;  // debounced
  uint8_t pending;
  int fd;  // -1 none
  int activeLow;
  LinkedList listeners;  // ButtonListener*, owned
  uint8_t isHeap;
};

extern Button* g_Button;  // made by Button_InitiateGlobal; nothing in the system uses it

int Button_Initiate(Button* button, int gpio, uint64_t releaseTimeout);  // 0
// Also exports the line as an input and opens it: 0; -1 (logged) and the button never reads pressed.
int Button_InitiateLinux(Button* button, int gpio, uint64_t releaseTimeout, int activeLow);
int Button_InitiatePtr(Button** button, int gpio, uint64_t releaseTimeout);  // 0; -1 no memory; -2
int Button_InitiateGlobal(int gpio, uint64_t releaseTimeout);                // 0; 1 exists; -1; -2
int Button_Attach(Button* button, ButtonCallback callback, void* user);     // 0; -1 NULL callback; -2 no memory
void Button_Detach(Button* button, ButtonCallback callback, void* user);    // the first match
void Button_Work(Button* button, uint64_t now);
void Button_Dispose(Button* button);
void Button_DisposePtr(Button** button);
void Button_DisposeGlobal(void);
