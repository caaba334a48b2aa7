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

// Each hook unhooks the records named in its context while the event runs.
struct Unhooker {
  int calls = 0;
  std::vector<EventHook*> victims;
  bool raiseAgain = false;
};
int Unhooking(EventHooks* hooks, int event, EventHook* record, void*) {
  Unhooker* u = (Unhooker*)record->context;
  u->calls++;
  for (EventHook* victim : u->victims) EventHooks_Unhook(hooks, victim);
  u->victims.clear();
  if (u->raiseAgain) {
    u->raiseAgain = false;
    EventHooks_NewEvent(hooks, event, NULL);  // a nested raise on the same list
  }
  return 0;
}

TEST_F(EventHooksTest, HookUnhookingOtherHooksDuringTheWalk) {
  struct Case {
    const char* what;
    int unhooker;               // index of the hook that unhooks
    std::vector<int> victims;   // indexes it unhooks
    bool nested;                // it also raises the event again from its callback
    std::vector<int> calls;     // calls per hook after the event
  } cases[] = {
      {"the next one", 0, {1}, false, {1, 0, 1}},
      {"the next two", 0, {1, 2}, false, {1, 0, 0}},
      {"the previous one", 1, {0}, false, {1, 1, 1}},
      {"itself and the next", 1, {1, 2}, false, {1, 1, 0}},
      {"the next, inside a nested raise", 0, {1}, true, {2, 0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EventHooks_Dispose(&hooks);
    Unhooker u[3];
    EventHook* records[3];
    for (int i = 0; i < 3; i++) ASSERT_NE(records[i] = EventHooks_Hook(&hooks, &u[i], Unhooking), nullptr);
    for (int v : c.victims) u[c.unhooker].victims.push_back(records[v]);
    u[c.unhooker].raiseAgain = c.nested;
    EXPECT_EQ(EventHooks_NewEvent(&hooks, 1, NULL), 0);
    for (int i = 0; i < 3; i++) EXPECT_EQ(u[i].calls, c.calls[i]) << "hook " << i;
    // The unhooked records are gone once the walk is over; the others stay hooked.
    EXPECT_EQ(hooks.list.count, 3 - (int)c.victims.size());
    EventHooks_NewEvent(&hooks, 1, NULL);
    int total = 0;
    for (int i = 0; i < 3; i++) total += u[i].calls;
    int expected = 0;
    for (int n : c.calls) expected += n;
    EXPECT_EQ(total, expected + 3 - (int)c.victims.size());
  }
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
