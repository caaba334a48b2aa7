#include "LinkedList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "WAllocator.h"
#include "wQueue.h"

namespace {

// Counts allocations and fails them on demand.
int g_Allocations = 0;
bool g_FailAlloc = false;
void* CountingAlloc(size_t size) {
  if (g_FailAlloc) return nullptr;
  g_Allocations++;
  return malloc(size);
}

struct AllocatorGuard {
  AllocatorGuard() {
    g_Allocations = 0;
    g_FailAlloc = false;
    WAllocatorHooks hooks = {CountingAlloc, nullptr, nullptr};
    WAllocator_SetHooks(&hooks);
  }
  ~AllocatorGuard() { WAllocator_SetHooks(nullptr); }
};

int Items[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

// Checks the layout every caller relies on and returns the items front to back.
std::vector<int> Walk(LinkedList* list) {
  std::vector<int> items;
  LinkedListNode* prev = nullptr;
  for (LinkedListNode* node = list->first; node; node = node->next) {
    EXPECT_EQ(node->prev, prev);
    items.push_back(*(int*)node->item);
    prev = node;
  }
  EXPECT_EQ((int)items.size(), list->count);
  if (list->count <= 1) {
    EXPECT_EQ(list->last, nullptr);
  } else {
    EXPECT_EQ(list->last, prev);
  }
  return items;
}

void Fill(LinkedList* list, std::initializer_list<int> values) {
  LinkedList_Initialize(list);
  for (int v : values) ASSERT_EQ(LinkedList_AddLast(list, &Items[v]), 0);
}

}  // namespace

TEST(LinkedList, OneItemHasNoLastNodeAndEndsWorkOnTheFirst) {
  LinkedList list;
  LinkedList_Initialize(&list);
  ASSERT_EQ(LinkedList_AddLast(&list, &Items[1]), 0);
  EXPECT_EQ(list.last, nullptr);
  EXPECT_EQ(LinkedList_GetLast(&list), &Items[1]);
  EXPECT_EQ(LinkedList_GetLastNode(&list), list.first);
  EXPECT_EQ(LinkedList_Get(&list, 0), &Items[1]);
  EXPECT_EQ(LinkedList_RemoveLast(&list), &Items[1]);
  EXPECT_EQ(list.first, nullptr);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(LinkedList_RemoveLast(&list), nullptr);
  EXPECT_EQ(LinkedList_GetLast(&list), nullptr);
  EXPECT_EQ(LinkedList_GetLastNode(&list), nullptr);

  // Shrinking back to one item clears last again.
  Fill(&list, {1, 2});
  EXPECT_EQ(LinkedList_RemoveFirst(&list), &Items[1]);
  EXPECT_EQ(list.last, nullptr);
  EXPECT_EQ(Walk(&list), std::vector<int>({2}));
  LinkedList_Dispose(&list);
}

TEST(LinkedList, SortedInsertionAtTheFrontThenAppendKeepsTheLastNode) {
  LinkedList list;
  LinkedList_Initialize(&list);
  for (int v = 5; v >= 1; v--) {
    int result = list.first ? LinkedList_InsertBefore(&list, list.first, &Items[v])
                            : LinkedList_AddLast(&list, &Items[v]);
    ASSERT_EQ(result, 0);
  }
  ASSERT_EQ(LinkedList_AddLast(&list, &Items[6]), 0);
  EXPECT_EQ(Walk(&list), std::vector<int>({1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(LinkedList_GetLast(&list), &Items[6]);
  EXPECT_EQ(LinkedList_Get(&list, 5), &Items[6]);
  // Walking back from the last node visits every item.
  std::vector<int> back;
  for (LinkedListNode* n = list.last; n; n = n->prev) back.push_back(*(int*)n->item);
  EXPECT_EQ(back, std::vector<int>({6, 5, 4, 3, 2, 1}));
  LinkedList_Dispose(&list);
}

TEST(LinkedList, RemovalDuringAWalk) {
  LinkedList list;
  Fill(&list, {0, 1, 2, 3, 4, 5, 6});
  for (LinkedListNode* node = list.first; node;) {
    LinkedListNode* next = node->next;
    void* item = node->item;
    if (*(int*)item % 2 == 0) {
      EXPECT_EQ(LinkedList_Remove(&list, item), item);
    }
    node = next;
  }
  EXPECT_EQ(Walk(&list), std::vector<int>({1, 3, 5}));
  EXPECT_EQ(LinkedList_Remove(&list, &Items[0]), nullptr);
  EXPECT_EQ(LinkedList_RemoveAt(&list, 2), &Items[5]);
  EXPECT_EQ(LinkedList_RemoveAt(&list, 1), &Items[3]);
  EXPECT_EQ(Walk(&list), std::vector<int>({1}));
  LinkedList_Dispose(&list);
}

TEST(LinkedList, AddAtPositions) {
  struct Case {
    int position;
    int result;
    std::vector<int> after;
  } cases[] = {
      {0, 0, {9, 1, 2, 3}},
      {1, 0, {1, 9, 2, 3}},
      {2, 0, {1, 2, 9, 3}},
      {3, 0, {1, 2, 3, 9}},
      {4, -2, {1, 2, 3}},
      {-1, -2, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    LinkedList list;
    Fill(&list, {1, 2, 3});
    list.changed = 0;
    EXPECT_EQ(LinkedList_Add(&list, &Items[9], c.position), c.result);
    EXPECT_EQ(Walk(&list), c.after);
    EXPECT_EQ(list.changed, c.result == 0 ? 1 : 0);
    LinkedList_Dispose(&list);
  }
}

TEST(LinkedList, IndexAccessAndOutOfRange) {
  LinkedList list;
  Fill(&list, {4, 5, 6});
  EXPECT_EQ(LinkedList_IndexOf(&list, &Items[6]), 2);
  EXPECT_EQ(LinkedList_IndexOf(&list, &Items[7]), -1);
  EXPECT_EQ(LinkedList_Get(&list, 1), &Items[5]);
  EXPECT_EQ(LinkedList_Get(&list, 3), nullptr);
  EXPECT_EQ(LinkedList_Get(&list, -1), nullptr);
  EXPECT_EQ(LinkedList_RemoveAt(&list, 3), nullptr);
  EXPECT_EQ(LinkedList_GetFirst(&list), &Items[4]);
  EXPECT_EQ(LinkedList_RemoveLast(&list), &Items[6]);
  EXPECT_EQ(Walk(&list), std::vector<int>({4, 5}));
  LinkedList_Dispose(&list);
  EXPECT_EQ(list.first, nullptr);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.changed, 0);
}

TEST(LinkedList, MoveToStartAndEnd) {
  AllocatorGuard guard;
  LinkedList list;
  Fill(&list, {1, 2, 3});

  EXPECT_EQ(LinkedList_MoveToStart(&list, &Items[3]), 0);
  EXPECT_EQ(Walk(&list), std::vector<int>({3, 1, 2}));
  EXPECT_EQ(LinkedList_MoveToStart(&list, &Items[9]), 1);
  EXPECT_EQ(LinkedList_MoveToEnd(&list, &Items[3]), 0);
  EXPECT_EQ(Walk(&list), std::vector<int>({1, 2, 3}));
  EXPECT_EQ(LinkedList_MoveToEnd(&list, &Items[9]), 1);

  // Already last: nothing is allocated.
  int before = g_Allocations;
  EXPECT_EQ(LinkedList_MoveToEnd(&list, &Items[3]), 0);
  EXPECT_EQ(g_Allocations, before);

  // No memory: the list stays as it was.
  g_FailAlloc = true;
  EXPECT_EQ(LinkedList_MoveToEnd(&list, &Items[1]), -1);
  EXPECT_EQ(Walk(&list), std::vector<int>({1, 2, 3}));
  EXPECT_EQ(LinkedList_AddFirst(&list, &Items[9]), -1);
  EXPECT_EQ(LinkedList_Add(&list, &Items[9], 1), -1);
  EXPECT_EQ(LinkedList_Create(&Items[9]), nullptr);
  EXPECT_EQ(Walk(&list), std::vector<int>({1, 2, 3}));
  g_FailAlloc = false;
  LinkedList_Dispose(&list);
}

TEST(Queue, FirstInFirstOut) {
  AllocatorGuard guard;
  Queue queue;
  Queue_Init(&queue);
  EXPECT_EQ(Queue_Pop(&queue), nullptr);
  EXPECT_EQ(Queue_Peek(&queue), nullptr);
  for (int v = 1; v <= 3; v++) ASSERT_NE(Queue_Enqueue(&queue, &Items[v]), nullptr);
  EXPECT_EQ(queue.count, 3);
  EXPECT_EQ(Queue_Peek(&queue), &Items[1]);
  EXPECT_EQ(Queue_Pop(&queue), &Items[1]);
  EXPECT_EQ(Queue_Pop(&queue), &Items[2]);
  // Appending after the queue drained part-way keeps the order.
  ASSERT_NE(Queue_Enqueue(&queue, &Items[4]), nullptr);
  EXPECT_EQ(Queue_Pop(&queue), &Items[3]);
  EXPECT_EQ(Queue_Pop(&queue), &Items[4]);
  EXPECT_EQ(Queue_Pop(&queue), nullptr);
  EXPECT_EQ(queue.count, 0);
  // Emptied: a new item is both head and tail.
  ASSERT_NE(Queue_Enqueue(&queue, &Items[5]), nullptr);
  EXPECT_EQ(Queue_Peek(&queue), &Items[5]);

  g_FailAlloc = true;
  EXPECT_EQ(Queue_Enqueue(&queue, &Items[6]), nullptr);
  EXPECT_EQ(queue.count, 1);
  g_FailAlloc = false;

  ASSERT_NE(Queue_Enqueue(&queue, &Items[6]), nullptr);
  Queue_Clear(&queue);
  EXPECT_EQ(queue.head, nullptr);
  EXPECT_EQ(queue.tail, nullptr);
  EXPECT_EQ(queue.count, 0);
  Queue_Dispose(&queue);
}
