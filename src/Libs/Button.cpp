// The user push button; see Button.h.
#include "Button.h"

#include <cstring>

#include "Linux/SysfsGpio.h"
#include "OLog/OLog.h"
#include "WAllocator.h"

static const char* const TAG = "Button";

Button* g_Button = nullptr;

struct ButtonListener {
  void* user;
  ButtonCallback callback;
};

int Button_Initiate(Button* button, int gpio, uint64_t releaseTimeout) {
  if (!button) return -1;
  uint8_t heap = button->isHeap;
  memset(button, 0, sizeof *button);
  button->isHeap = heap;
  button->gpio = gpio;
  button->releaseTimeout = releaseTimeout;
  button->fd = -1;
  LinkedList_Initialize(&button->listeners);
  return 0;
}

int Button_InitiateLinux(Button* button, int gpio, uint64_t releaseTimeout, int activeLow) {
  if (Button_Initiate(button, gpio, releaseTimeout) != 0) return -1;
  button->activeLow = activeLow;
  int rc = SysfsGpio_Export(gpio, 0, activeLow);
  if (rc != 0) {
    OLOG_ERR(TAG, "Button_InitiateLinux: gpio%d export failed (%i); the button will never fire", gpio, rc);
    return -1;
  }
  rc = SysfsGpio_Open(gpio);
  if (rc < 0) {
    OLOG_ERR(TAG, "Button_InitiateLinux: gpio%d open failed (%i); the button will never fire", gpio, rc);
    return -1;
  }
  button->fd = rc;
  return 0;
}

int Button_InitiatePtr(Button** button, int gpio, uint64_t releaseTimeout) {
  if (!button) return -1;
  Button* b = static_cast<Button*>(WAllocator_Calloc(sizeof(Button)));
  if (!b) return -1;
  b->isHeap = 1;
  int rc = Button_Initiate(b, gpio, releaseTimeout);
  if (rc != 0) {
    OLOG_ERR(TAG, "Button_InitiatePtr: Button_Initiate failed: %i", rc);
    WAllocator_Free(b);
    return -2;
  }
  *button = b;
  return 0;
}

int Button_InitiateGlobal(int gpio, uint64_t releaseTimeout) {
  if (g_Button) return 1;
  return Button_InitiatePtr(&g_Button, gpio, releaseTimeout);
}

int Button_Attach(Button* button, ButtonCallback callback, void* user) {
  if (!button || !callback) return -1;
  ButtonListener* l = static_cast<ButtonListener*>(WAllocator_Alloc(sizeof(ButtonListener)));
  if (!l) return -2;
  l->user = user;
  l->callback = callback;
  if (LinkedList_AddLast(&button->listeners, l) != 0) {
    WAllocator_Free(l);
    return -2;
  }
  return 0;
}

void Button_Detach(Button* button, ButtonCallback callback, void* user) {
  if (!button) return;
  for (LinkedListNode* n = button->listeners.first; n; n = n->next) {
    ButtonListener* l = static_cast<ButtonListener*>(n->item);
    if (l->callback == callback && l->user == user) {
      LinkedList_Remove(&button->listeners, l);
      WAllocator_Free(l);
      return;
    }
  }
}

void Button_Work(Button* button, uint64_t now) {
  if (!button) return;
  uint8_t sample = button->fd >= 0 && SysfsGpio_Read(button->fd) == 1 ? 1 : 0;
  if (sample != button->raw) button->lastChange = now;
  if (now - button->lastChange > BUTTON_DEBOUNCE_MS && sample != button->pressed) {
    button->pressed = sample;
    if (sample) {
      button->clicks++;
      if (button->clicks == 1) button->firstPress = now;
    } else {
      if (button->clicks == 1) button->firstPress = now - button->firstPress;
      button->lastRelease = now;
      button->pending = 1;
    }
  }
  button->raw = sample;
  if (button->pending && !button->pressed && now - button->lastRelease >= button->releaseTimeout) {
    button->pending = 0;
    // A listener may detach itself: walk a node ahead.
    for (LinkedListNode* n = button->listeners.first; n;) {
      LinkedListNode* next = n->next;
      ButtonListener* l = static_cast<ButtonListener*>(n->item);
      l->callback(l->user, button->clicks, button->firstPress);
      n = next;
    }
    button->clicks = 0;
  }
}

void Button_Dispose(Button* button) {
  if (!button) return;
  SysfsGpio_Close(button->fd);
  while (void* l = LinkedList_RemoveFirst(&button->listeners)) WAllocator_Free(l);
  uint8_t heap = button->isHeap;
  memset(button, 0, sizeof *button);
  button->isHeap = heap;
  button->gpio = -1;
  button->fd = -1;
  LinkedList_Initialize(&button->listeners);
}

void Button_DisposePtr(Button** button) {
  if (!button || !*button) return;
  Button_Dispose(*button);
  WAllocator_Free(*button);
  *button = nullptr;
}

void Button_DisposeGlobal(void) { Button_DisposePtr(&g_Button); }
