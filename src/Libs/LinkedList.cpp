// Doubly linked list of item pointers.
//
// Invariant kept by every operation: with zero or one node, last is NULL and the
// only node (if any) is first; from two nodes on, last points at the tail node.
// Callers rely on this layout when they walk the nodes themselves.
#include "LinkedList.h"

#include <cstddef>

#include "WAllocator.h"

// The tail node, also while last is NULL (one node).
static LinkedListNode* s_Tail(LinkedList* list) { return list->last ? list->last : list->first; }

static LinkedListNode* s_NodeOf(LinkedList* list, void* item) {
  for (LinkedListNode* node = list->first; node; node = node->next)
    if (node->item == item) return node;
  return NULL;
}

static LinkedListNode* s_NodeAt(LinkedList* list, int index) {
  if (index < 0 || index >= list->count || !list->first) return NULL;
  if (index == 0) return list->first;
  if (index == list->count - 1) return s_Tail(list);
  LinkedListNode* node = list->first;
  for (int i = 0; i < index && node; i++) node = node->next;
  return node;
}

static void s_LinkLast(LinkedList* list, LinkedListNode* node) {
  node->next = NULL;
  LinkedListNode* tail = s_Tail(list);
  node->prev = tail;
  if (tail) {
    tail->next = node;
    list->last = node;
  } else {
    list->first = node;
    list->last = NULL;
  }
  list->count++;
  list->changed = 1;
}

// Unlinks a node of the list and frees it; returns its item.
static void* s_Unlink(LinkedList* list, LinkedListNode* node) {
  LinkedListNode* tail = s_Tail(list);
  if (node->prev)
    node->prev->next = node->next;
  else
    list->first = node->next;
  if (node->next) node->next->prev = node->prev;
  if (node == tail) list->last = node->prev;
  list->count--;
  if (list->count < 2) list->last = NULL;
  list->changed = 1;
  void* item = node->item;
  WAllocator_Free(node);
  return item;
}

int LinkedList_Initialize(LinkedList* list) {
  list->first = NULL;
  list->last = NULL;
  list->count = 0;
  list->changed = 0;
  return 0;
}

LinkedListNode* LinkedList_Create(void* item) {
  LinkedListNode* node = (LinkedListNode*)WAllocator_Alloc(sizeof(LinkedListNode));
  if (!node) return NULL;
  node->item = item;
  node->prev = NULL;
  node->next = NULL;
  return node;
}

int LinkedList_IndexOf(LinkedList* list, void* item) {
  int index = 0;
  for (LinkedListNode* node = list->first; node; node = node->next, index++)
    if (node->item == item) return index;
  return -1;
}

int LinkedList__Internal_InsertBefore(LinkedList* list, LinkedListNode* node, LinkedListNode* newNode) {
  newNode->prev = node->prev;
  newNode->next = node;
  if (node->prev) node->prev->next = newNode;
  node->prev = newNode;
  if (node == list->first) {
    // A single node becomes the tail once something stands in front of it.
    if (!list->last) list->last = node;
    list->first = newNode;
  }
  return 0;
}

int LinkedList_InsertBefore(LinkedList* list, LinkedListNode* node, void* item) {
  LinkedListNode* newNode = LinkedList_Create(item);
  if (!newNode) return -1;
  LinkedList__Internal_InsertBefore(list, node, newNode);
  list->count++;
  list->changed = 1;
  return 0;
}

int LinkedList_AddFirst(LinkedList* list, void* item) {
  if (!list->first) return LinkedList_AddLast(list, item);
  return LinkedList_InsertBefore(list, list->first, item);
}

int LinkedList_AddLast(LinkedList* list, void* item) {
  LinkedListNode* node = LinkedList_Create(item);
  if (!node) return -1;
  s_LinkLast(list, node);
  return 0;
}

int LinkedList_Add(LinkedList* list, void* item, int position) {
  if (position < 0 || position > list->count) return -2;
  if (position == 0) return LinkedList_AddFirst(list, item);
  if (position == list->count) return LinkedList_AddLast(list, item);
  return LinkedList_InsertBefore(list, s_NodeAt(list, position), item);
}

void* LinkedList_GetFirst(LinkedList* list) { return list->first ? list->first->item : NULL; }

void* LinkedList_GetLast(LinkedList* list) {
  LinkedListNode* tail = s_Tail(list);
  return tail ? tail->item : NULL;
}

void* LinkedList_Get(LinkedList* list, int index) {
  LinkedListNode* node = s_NodeAt(list, index);
  return node ? node->item : NULL;
}

LinkedListNode* LinkedList_GetFirstNode(LinkedList* list) { return list->first; }

LinkedListNode* LinkedList_GetLastNode(LinkedList* list) { return s_Tail(list); }

void* LinkedList_RemoveFirst(LinkedList* list) { return list->first ? s_Unlink(list, list->first) : NULL; }

void* LinkedList_RemoveLast(LinkedList* list) {
  LinkedListNode* tail = s_Tail(list);
  return tail ? s_Unlink(list, tail) : NULL;
}

void* LinkedList_RemoveAt(LinkedList* list, int index) {
  LinkedListNode* node = s_NodeAt(list, index);
  return node ? s_Unlink(list, node) : NULL;
}

void* LinkedList_Remove(LinkedList* list, void* item) {
  LinkedListNode* node = s_NodeOf(list, item);
  return node ? s_Unlink(list, node) : NULL;
}

// Not atomic: the item is already out of the list when adding it again fails.
int LinkedList_MoveToStart(LinkedList* list, void* item) {
  LinkedListNode* node = s_NodeOf(list, item);
  if (!node) return 1;
  s_Unlink(list, node);
  return LinkedList_AddFirst(list, item);
}

int LinkedList_MoveToEnd(LinkedList* list, void* item) {
  LinkedListNode* node = s_NodeOf(list, item);
  if (!node) return 1;
  if (node == s_Tail(list)) return 0;
  // The new node is made first so that no memory leaves the list unchanged.
  LinkedListNode* moved = LinkedList_Create(item);
  if (!moved) return -1;
  s_Unlink(list, node);
  s_LinkLast(list, moved);
  return 0;
}

void LinkedList_Clear(LinkedList* list) {
  while (list->first) s_Unlink(list, list->first);
}

void LinkedList_Dispose(LinkedList* list) {
  LinkedList_Clear(list);
  LinkedList_Initialize(list);
}
