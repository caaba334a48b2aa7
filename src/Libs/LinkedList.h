// Doubly linked list of item pointers. The list never owns its items; nodes are
// public and callers walk them from first along next. While the list holds at
// most one item, last is NULL (the first node is also the last).
#pragma once

#include <cstdint>

struct LinkedListNode {
  void* item;
  LinkedListNode* prev;
  LinkedListNode* next;
};

struct LinkedList {
  LinkedListNode* first;
  LinkedListNode* last;
  int32_t count;
  uint8_t changed;  // set by every insertion and removal; the list never reads it
};

int LinkedList_Initialize(LinkedList* list);                 // empties the record, frees nothing; 0
LinkedListNode* LinkedList_Create(void* item);               // unlinked node; NULL no memory
int LinkedList_IndexOf(LinkedList* list, void* item);        // first index holding item, -1 absent
int LinkedList_AddFirst(LinkedList* list, void* item);       // 0, -1 no memory
int LinkedList_AddLast(LinkedList* list, void* item);        // 0, -1 no memory
int LinkedList_Add(LinkedList* list, void* item, int position);  // 0, -1 no memory, -2 position above count
int LinkedList_InsertBefore(LinkedList* list, LinkedListNode* node, void* item);  // 0, -1
int LinkedList__Internal_InsertBefore(LinkedList* list, LinkedListNode* node, LinkedListNode* newNode);  // 0; count unchanged
void* LinkedList_GetFirst(LinkedList* list);
void* LinkedList_GetLast(LinkedList* list);
void* LinkedList_Get(LinkedList* list, int index);
LinkedListNode* LinkedList_GetFirstNode(LinkedList* list);
LinkedListNode* LinkedList_GetLastNode(LinkedList* list);
void* LinkedList_RemoveFirst(LinkedList* list);
void* LinkedList_RemoveLast(LinkedList* list);
void* LinkedList_RemoveAt(LinkedList* list, int index);
void* LinkedList_Remove(LinkedList* list, void* item);       // the item, NULL when absent
int LinkedList_MoveToStart(LinkedList* list, void* item);    // add's result (0, -1), 1 absent
int LinkedList_MoveToEnd(LinkedList* list, void* item);      // 0 moved or already last, 1 absent, -1 no memory
void LinkedList_Clear(LinkedList* list);                     // removes every node; items untouched
void LinkedList_Dispose(LinkedList* list);                   // clears and resets (changed 0)
