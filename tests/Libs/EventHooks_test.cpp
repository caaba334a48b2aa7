#include "EventHooks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "WAllocator.h"

namespace {

struct Answer {
  int result;
  int calls;
  bool unhookSelf;
};

int Answering(EventHooks* hooks, int, EventHook* record, void*) {
  Answer* a = (Answer*)record->context;
  a->calls++;
  if (a->unhookSelf) EventHooks_Unhook(hooks, record);
  return a->result;
}

class EventHooksTest : public ::testing::Test {
 protected:
  void SetUp() override { EXPECT_EQ(EventHooks_Initialize(&hooks, this), 0); }
  void TearDown() override { EventHooks_Dispose(&hooks); }
  EventHooks hooks;
};

TEST_F(EventHooksTest, ResultsFoldToTheMostNegativeElseTheLargest) {
  struct Case {
    std::vector<int> answers;
    int expected;
  } cases[] = {
      {{3, -2, 5}, -2}, {{3, 5}, 5}, {{}, 0}, {{0}, 0}, {{-1, 4, -7, 2}, -7}, {{1, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case with " << c.answers.size() << " hooks, expected " << c.expected);
    EventHooks_Dispose(&hooks);
    std::vector<Answer> answers;
    for (int r : c.answers) answers.push_back({r, 0, false});
    for (Answer& a : answers) ASSERT_NE(EventHooks_HookEvent(&hooks, 7, &a, Answering), nullptr);
    EXPECT_EQ(EventHooks_NewEvent(&hooks, 7, NULL), c.expected);
    for (const Answer& a : answers) EXPECT_EQ(a.calls, 1);
  }
}

struct Seen {
  EventHooks* hooks;
  int event;
  EventHook* record;
  void* parameter;
};
std::vector<Seen> g_Seen;
int Recording(EventHooks* hooks, int event, EventHook* record, void* parameter) {
  g_Seen.push_back({hooks, event, record, parameter});
  return 0;
}

TEST_F(EventHooksTest, OnlyMatchingHooksRunInRegistrationOrder) {
  g_Seen.clear();
  EventHook* all = EventHooks_Hook(&hooks, NULL, Recording);
  EventHook* four = EventHooks_HookEvent(&hooks, 4, NULL, Recording);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->event, EVENTHOOKS_ALL_EVENTS);
  int parameter = 0;
  EventHooks_NewEvent(&hooks, 5, &parameter);
  EventHooks_NewEvent(&hooks, 4, NULL);
  ASSERT_EQ(g_Seen.size(), 3u);
  EXPECT_EQ(g_Seen[0].record, all);
  EXPECT_EQ(g_Seen[0].event, 5);
  EXPECT_EQ(g_Seen[0].parameter, &parameter);
  EXPECT_EQ(g_Seen[0].hooks, &hooks);
  EXPECT_EQ(g_Seen[1].record, all);
  EXPECT_EQ(g_Seen[2].record, four);
  EXPECT_EQ(g_Seen[2].event, 4);
  EXPECT_EQ(hooks.owner, this);

  EXPECT_EQ(EventHooks_Unhook(&hooks, four), 0);
  g_Seen.clear();
  EventHooks_NewEvent(&hooks, 4, NULL);
  ASSERT_EQ(g_Seen.size(), 1u);
  EXPECT_EQ(g_Seen[0].record, all);
}

TEST_F(EventHooksTest, HookUnhookingItselfDuringTheWalk) {
  Answer first{1, 0, false}, self{-3, 0, true}, last{2, 0, false};
  EventHooks_Hook(&hooks, &first, Answering);
  EventHooks_Hook(&hooks, &self, Answering);
  EventHooks_Hook(&hooks, &last, Answering);
  EXPECT_EQ(EventHooks_NewEvent(&hooks, 1, NULL), -3);
  EXPECT_EQ(hooks.list.count, 2);
  EXPECT_EQ(EventHooks_NewEvent(&hooks, 1, NULL), 2);
  EXPECT_EQ(first.calls, 2);
  EXPECT_EQ(self.calls, 1);
  EXPECT_EQ(last.calls, 2);
}

void* NoMemory(size_t) { return NULL; }

TEST_F(EventHooksTest, HookFailsCleanlyWhenMemoryRunsOut) {
  WAllocatorHooks hooks = {NoMemory, NULL, NULL};
  WAllocator_SetHooks(&hooks);
  EventHook* record = EventHooks_Hook(&this->hooks, NULL, Answering);
  WAllocator_SetHooks(NULL);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(this->hooks.list.count, 0);
  EXPECT_EQ(EventHooks_NewEvent(&this->hooks, 1, NULL), 0);
}

}  // namespace
