// Event hook lists over LinkedList; the records are owned by the list's hooks.
#include "EventHooks.h"

#include "WAllocator.h"

int EventHooks_Initialize(EventHooks* hooks, void* owner) {
  LinkedList_Initialize(&hooks->list);
  hooks->owner = owner;
  hooks->walking = 0;
  hooks->unhooked = 0;
  return 0;
}

EventHook* EventHooks_HookEvent(EventHooks* hooks, int event, void* context, EventHook_Callback callback) {
  EventHook* record = (EventHook*)WAllocator_Calloc(sizeof(EventHook));
  if (record == NULL) return NULL;
  record->event = event;
  record->context = context;
  record->callback = callback;
  if (LinkedList_AddLast(&hooks->list, record) != 0) {
    WAllocator_Free(record);
    return NULL;
  }
  return record;
}

EventHook* EventHooks_Hook(EventHooks* hooks, void* context, EventHook_Callback callback) {
  return EventHooks_HookEvent(hooks, EVENTHOOKS_ALL_EVENTS, context, callback);
}

int EventHooks_Unhook(EventHooks* hooks, EventHook* record) {
  if (record == NULL) return 0;
  // A running walk holds the nodes: the record is only marked, and the walk
  // frees it when it ends.
  if (hooks->walking) {
    if (LinkedList_IndexOf(&hooks->list, record) >= 0) {
      record->unhooked = 1;
      hooks->unhooked = 1;
    }
    return 0;
  }
  // Only a record of this list is freed: a second unhook must not free it twice.
  if (LinkedList_Remove(&hooks->list, record) != NULL) WAllocator_Free(record);
  return 0;
}

static void s_FreeUnhooked(EventHooks* hooks) {
  LinkedListNode* node = hooks->list.first;
  while (node != NULL) {
    LinkedListNode* next = node->next;
    EventHook* record = (EventHook*)node->item;
    if (record->unhooked) {
      LinkedList_Remove(&hooks->list, record);
      WAllocator_Free(record);
    }
    node = next;
  }
  hooks->unhooked = 0;
}

int EventHooks_NewEvent(EventHooks* hooks, int event, void* parameter) {
  int result = 0;
  uint8_t negative = 0;
  hooks->walking++;
  LinkedListNode* node = hooks->list.first;
  while (node != NULL) {
    // The next node is taken first, so a hook appended by a callback is not
    // called for this event; unhooked records stay linked until the walk ends.
    LinkedListNode* next = node->next;
    EventHook* record = (EventHook*)node->item;
    if (!record->unhooked && record->callback != NULL &&
        (record->event == event || record->event == EVENTHOOKS_ALL_EVENTS)) {
      int r = record->callback(hooks, event, record, parameter);
      if (r < 0) {
        if (!negative || r < result) result = r;
        negative = 1;
      } else if (!negative && r > result) {
        result = r;
      }
    }
    node = next;
  }
  hooks->walking--;
  if (hooks->walking == 0 && hooks->unhooked) s_FreeUnhooked(hooks);
  return result;
}

void EventHooks_Dispose(EventHooks* hooks) {
  LinkedListNode* node = hooks->list.first;
  while (node != NULL) {
    LinkedListNode* next = node->next;
    WAllocator_Free(node->item);
    node = next;
  }
  LinkedList_Clear(&hooks->list);
}
