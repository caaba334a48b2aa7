// Event hooks: a small list of callbacks that a component raises numbered events
// on. Raising walks the hooks in registration order and folds their results.
#pragma once

#include <cstdint>

#include "LinkedList.h"

#define EVENTHOOKS_ALL_EVENTS 0x7fffffff  // a hook with this number matches every event

struct EventHooks;
struct EventHook;

// Result: negative refuses or fails, 0 or positive is the hook's answer.
typedef int (*EventHook_Callback)(EventHooks* hooks, int event, EventHook* record, void* parameter);

struct EventHook {
  int event;  // event number, or EVENTHOOKS_ALL_EVENTS
  void* context;
  EventHook_Callback callback;
  uint8_t unhooked;  // unhooked while an event was being raised; freed after the walk
};

struct EventHooks {
  LinkedList list;  // of EventHook*
  void* owner;
  uint8_t walking;   // depth of EventHooks_NewEvent calls running on this list
  uint8_t unhooked;  // some record waits to be freed when the walk ends
};

int EventHooks_Initialize(EventHooks* hooks, void* owner);  // empty list, owner stored; 0

// Appends a hook for one event (EventHooks_Hook: for every event). The record is
// the caller's handle for EventHooks_Unhook; NULL when memory runs out.
EventHook* EventHooks_HookEvent(EventHooks* hooks, int event, void* context, EventHook_Callback callback);
EventHook* EventHooks_Hook(EventHooks* hooks, void* context, EventHook_Callback callback);

int EventHooks_Unhook(EventHooks* hooks, EventHook* record);  // unlinks and frees the record (one not in the list is left alone); 0

// Calls every matching hook in registration order. A hook may unhook itself or
// any other hook of the list from its callback: an unhooked record is not
// called again and is freed once the walk is over. Result: the most negative
// hook result when any is negative, else the largest one; 0 when no hook matched.
int EventHooks_NewEvent(EventHooks* hooks, int event, void* parameter);

void EventHooks_Dispose(EventHooks* hooks);  // frees every record, empties the list
