// First-in first-out list of item pointers.
#include "wQueue.h"

#include <cstddef>

#include "WAllocator.h"

void Queue_Init(Queue* queue) {
  queue->head = NULL;
  queue->tail = NULL;
  queue->count = 0;
}

QueueNode* Queue_Enqueue(Queue* queue, void* item) {
  QueueNode* node = (QueueNode*)WAllocator_Alloc(sizeof(QueueNode));
  if (!node) return NULL;
  node->item = item;
  node->next = NULL;
  if (queue->head)
    queue->tail->next = node;
  else
    queue->head = node;
  queue->tail = node;
  queue->count++;
  return node;
}

void* Queue_Pop(Queue* queue) {
  QueueNode* node = queue->head;
  if (!node) return NULL;
  queue->head = node->next;
  if (!queue->head) queue->tail = NULL;
  queue->count--;
  void* item = node->item;
  WAllocator_Free(node);
  return item;
}

void* Queue_Peek(Queue* queue) { return queue->head ? queue->head->item : NULL; }

void Queue_Clear(Queue* queue) {
  while (queue->head) Queue_Pop(queue);
  Queue_Init(queue);
}

void Queue_Dispose(Queue* queue) { (void)queue; }
