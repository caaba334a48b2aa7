// First-in first-out list of item pointers. It never owns its items; emptiness
// is decided by head alone (tail is meaningful only while head is not NULL).
#pragma once

#include <cstdint>

struct QueueNode {
  void* item;
  QueueNode* next;
};

struct Queue {
  QueueNode* head;
  QueueNode* tail;
  int32_t count;
};

void Queue_Init(Queue* queue);
QueueNode* Queue_Enqueue(Queue* queue, void* item);  // the node, NULL no memory
void* Queue_Pop(Queue* queue);                        // oldest item, NULL when empty
void* Queue_Peek(Queue* queue);                       // oldest item without removing it
void Queue_Clear(Queue* queue);                       // removes every node; items untouched
void Queue_Dispose(Queue* queue);                     // does nothing: owners drain with Queue_Pop
