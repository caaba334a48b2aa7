#include "Scheduler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "StateMachineWorker.h"
#include "WAllocator.h"
#include "portability.h"

namespace {

constexpr uint64_t kDay2024 = 1704067200000ull;  // 2024-01-01 00:00:00 UTC
constexpr uint64_t kTen = kDay2024 + 10ull * 3600000u;  // 10:00:00.000

uint64_t g_Mono = 0;
uint64_t g_Wall = 0;
uint64_t FakeMono() { return g_Mono; }
uint64_t FakeWall() { return g_Wall; }
void FakeSleep(uint32_t) {}

struct Fire {
  void* user;
  uint64_t mono;
  uint64_t wall;
  uint64_t next;
};
std::vector<Fire> g_Fires;

void Record(void* user, uint64_t mono, uint64_t wall, uint64_t next) { g_Fires.push_back({user, mono, wall, next}); }

class SchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Mono = 1000;
    g_Wall = kTen;
    g_Fires.clear();
    PortabilityClockHooks hooks = {FakeMono, FakeWall, FakeSleep};
    Portability_SetClockHooks(&hooks);
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    ASSERT_EQ(Scheduler_Initialize(), 0);
  }
  void TearDown() override {
    Scheduler_Dispose();
    StateMachineWorker_Dispose();
    Portability_SetClockHooks(NULL);
  }
  // The "Scheduler" task is the only round-robin task: one pass is one turn.
  static void Turns(int n) {
    for (int i = 0; i < n; i++) StateMachineWorker_Work(NULL);
  }
  static size_t FiresOf(void* user) {
    size_t n = 0;
    for (const Fire& f : g_Fires) n += f.user == user;
    return n;
  }
};

TEST(SchedulerAlign, NextMultipleInsideTheUnitCappedAtItsEnd) {
  struct Case {
    uint64_t time;
    uint64_t period;
    uint64_t expected;
  } cases[] = {
      {kTen + 400, 250, kTen + 500},
      {kTen + 800, 700, kTen + 1000},      // capped at the next second
      {kTen + 400, 1000, kTen + 1000},
      {kTen, 1000, kTen + 1000},           // on a boundary: the next one
      {kTen + 12345, 60000, kTen + 60000}, // next whole minute
      {kTen + 61000, 15000, kTen + 75000},
      {kTen + 1, 3600000, kTen + 3600000},
      {kTen, 86400000, kDay2024 + 86400000},
      {kTen, 0, 0},
      {kTen, 2592000001ull, 0},            // above 30 days
      {0, 2592000000ull, 2592000000ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.time << " / " << c.period);
    EXPECT_EQ(Scheduler_Align(c.time, c.period), c.expected);
  }
}

TEST_F(SchedulerTest, InitializeTwiceAndForeignTask) {
  EXPECT_EQ(Scheduler_Initialize(), 1);
  EXPECT_STREQ(g_Scheduler->task->name.data, "Scheduler");
  int user;
  Scheduler_New(&user, Record, 10, SCHEDULER_FLAG_REPEAT);
  g_Mono += 100;
  StateMachineTask* other = StateMachineWorker_CreateTask(NULL, Scheduler_Work, "Other", NULL);
  Scheduler_Work(other, g_Mono);  // not the table's task: nothing runs
  EXPECT_TRUE(g_Fires.empty());
  Scheduler_Work(g_Scheduler->task, g_Mono);
  EXPECT_EQ(g_Fires.size(), 1u);
}

int g_FailAt = -1;
int g_Allocs = 0;
void* FailingAlloc(size_t size) { return g_Allocs++ == g_FailAt ? NULL : malloc(size); }

TEST_F(SchedulerTest, OutOfMemory) {
  WAllocatorHooks hooks = {FailingAlloc, NULL, NULL};
  int user;
  for (int failAt = 0; failAt < 2; failAt++) {  // the entry, then its list node
    g_Allocs = 0;
    g_FailAt = failAt;
    WAllocator_SetHooks(&hooks);
    EXPECT_EQ(Scheduler_New(&user, Record, 10, 0), nullptr);
    WAllocator_SetHooks(NULL);
    EXPECT_EQ(g_Scheduler->entries.count, 0);
  }

  Scheduler_Dispose();
  int32_t tasks = g_StateMachineWorker.tasks.count;
  for (int failAt = 0; failAt < 3; failAt++) {  // the table, then the task's allocations
    SCOPED_TRACE(failAt);
    g_Allocs = 0;
    g_FailAt = failAt;
    WAllocator_SetHooks(&hooks);
    EXPECT_EQ(Scheduler_Initialize(), failAt == 0 ? -1 : -2);
    WAllocator_SetHooks(NULL);
    EXPECT_EQ(g_Scheduler, nullptr);
    EXPECT_EQ(g_StateMachineWorker.tasks.count, tasks);
  }
  ASSERT_EQ(Scheduler_Initialize(), 0);
}

TEST_F(SchedulerTest, AlignedWallCallbacksFireOnWholeSecondsAndMinutes) {
  int seconds, minutes;
  g_Wall = kTen + 400;
  SchedulerEntry* es = Scheduler_New(&seconds, Record, 1000, SCHEDULER_FLAG_WALLCLOCK | SCHEDULER_FLAG_REPEAT | SCHEDULER_FLAG_ALIGN);
  SchedulerEntry* em = Scheduler_New(&minutes, Record, 60000, SCHEDULER_FLAG_WALLCLOCK | SCHEDULER_FLAG_REPEAT | SCHEDULER_FLAG_ALIGN);
  ASSERT_NE(es, nullptr);
  ASSERT_NE(em, nullptr);
  EXPECT_EQ(es->next, kTen + 1000);
  EXPECT_EQ(em->next, kTen + 60000);

  // 20 ms per turn, as at the throttle's 50 cycles per second.
  while (g_Wall < kTen + 61000) {
    g_Wall += 20;
    g_Mono += 20;
    Turns(1);
  }
  std::vector<uint64_t> secondTimes, minuteTimes;
  for (const Fire& f : g_Fires) {
    if (f.user == &seconds) {
      secondTimes.push_back(f.wall);
      EXPECT_EQ(f.next, f.wall + 1000);
    } else {
      minuteTimes.push_back(f.wall);
      EXPECT_EQ(f.next, kTen + 120000);
    }
  }
  ASSERT_EQ(secondTimes.size(), 61u);
  for (size_t i = 0; i < secondTimes.size(); i++) EXPECT_EQ(secondTimes[i], kTen + 1000 * (i + 1));
  EXPECT_EQ(minuteTimes, std::vector<uint64_t>{kTen + 60000});
}

TEST_F(SchedulerTest, OneShotEntryIsFreedInItsOwnTurnWhichEndsThere) {
  int first, second;
  Scheduler_New(&first, Record, 100, 0);
  Scheduler_New(&second, Record, 100, 0);
  g_Mono += 99;
  Turns(1);
  EXPECT_TRUE(g_Fires.empty());
  g_Mono += 1;
  Turns(1);
  ASSERT_EQ(g_Fires.size(), 1u);
  EXPECT_EQ(g_Fires[0].user, &first);
  EXPECT_EQ(g_Fires[0].next, 0u);
  EXPECT_EQ(g_Fires[0].mono, g_Mono);
  EXPECT_EQ(g_Fires[0].wall, g_Wall);
  EXPECT_EQ(Scheduler_Get(&first), nullptr);
  Turns(1);
  ASSERT_EQ(g_Fires.size(), 2u);
  EXPECT_EQ(g_Fires[1].user, &second);
  Turns(3);
  EXPECT_EQ(g_Fires.size(), 2u);
  EXPECT_EQ(g_Scheduler->entries.count, 0);
}

TEST_F(SchedulerTest, LateMonotonicEntryCatchesUpOnePeriodPerTurn) {
  int user;
  Scheduler_New(&user, Record, 100, SCHEDULER_FLAG_REPEAT);  // due at 1100
  g_Mono += 550;                                               // 1550: five periods missed
  Turns(8);
  ASSERT_EQ(g_Fires.size(), 5u);
  for (size_t i = 0; i < g_Fires.size(); i++) EXPECT_EQ(g_Fires[i].next, 1200 + 100 * i);
}

// After the first time sync moves the wall clock from 1970 to now, a repeating
// wall-clock entry fires once and lands on its period grid after now; a lag of
// up to ten periods is still caught up turn by turn.
TEST_F(SchedulerTest, WallClockJumpAheadReanchorsRepeatingEntries) {
  struct Case {
    uint64_t jump;
    size_t fires;
  } cases[] = {{kDay2024, 1}, {10500, 10}, {11500, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.jump);
    g_Fires.clear();
    g_Wall = 5000;
    int plain, aligned;
    SchedulerEntry* e = Scheduler_New(&plain, Record, 1000, SCHEDULER_FLAG_WALLCLOCK | SCHEDULER_FLAG_REPEAT);
    SchedulerEntry* a =
        Scheduler_New(&aligned, Record, 1000, SCHEDULER_FLAG_WALLCLOCK | SCHEDULER_FLAG_REPEAT | SCHEDULER_FLAG_ALIGN);
    ASSERT_EQ(e->next, 6000u);
    g_Wall += c.jump;
    Turns(20);
    EXPECT_EQ(FiresOf(&plain), c.fires);
    EXPECT_EQ(FiresOf(&aligned), 1u);
    EXPECT_GT(e->next, g_Wall);
    EXPECT_LE(e->next, g_Wall + 1000);
    EXPECT_EQ((e->next - 6000) % 1000, 0u);
    EXPECT_EQ(a->next, Scheduler_Align(g_Wall, 1000));
    Scheduler_Remove(&plain);
    Scheduler_Remove(&aligned);
  }
}

// Setting the wall clock back by more than a period must not stall an entry
// until the old due time comes round again.
TEST_F(SchedulerTest, WallClockSetBackReanchorsRepeatingEntries) {
  int plain, aligned, oneShot, mono;
  g_Wall = kTen + 250;
  SchedulerEntry* e = Scheduler_New(&plain, Record, 1000, SCHEDULER_FLAG_WALLCLOCK | SCHEDULER_FLAG_REPEAT);
  SchedulerEntry* a =
      Scheduler_New(&aligned, Record, 1000, SCHEDULER_FLAG_WALLCLOCK | SCHEDULER_FLAG_REPEAT | SCHEDULER_FLAG_ALIGN);
  SchedulerEntry* o = Scheduler_New(&oneShot, Record, 1000, SCHEDULER_FLAG_WALLCLOCK);
  SchedulerEntry* m = Scheduler_New(&mono, Record, 1000, SCHEDULER_FLAG_REPEAT);
  uint64_t monoDue = m->next;

  g_Wall -= 1000;  // back by one period: the due time lies two periods ahead at most, nothing changes
  Turns(1);
  EXPECT_EQ(e->next, kTen + 1250);
  EXPECT_EQ(a->next, kTen + 1000);

  g_Wall = kTen - 3600000 + 100;  // an hour back
  Turns(1);
  EXPECT_TRUE(g_Fires.empty());
  EXPECT_EQ(e->next, kTen - 3600000 + 250);
  EXPECT_EQ(a->next, kTen - 3600000 + 1000);
  EXPECT_EQ(o->next, kTen + 1250);  // one-shot entries keep their time
  EXPECT_EQ(m->next, monoDue);      // monotonic entries are not affected

  g_Wall = kTen - 3600000 + 250;
  Turns(1);
  EXPECT_EQ(FiresOf(&plain), 1u);
  EXPECT_EQ(FiresOf(&aligned), 0u);
  g_Wall = kTen - 3600000 + 1000;
  Turns(1);
  EXPECT_EQ(FiresOf(&aligned), 1u);
  EXPECT_EQ(FiresOf(&plain), 1u);
}

TEST_F(SchedulerTest, RemoveAndGet) {
  int user, absent;
  SchedulerEntry* e = Scheduler_New(&user, Record, 100, SCHEDULER_FLAG_REPEAT);
  EXPECT_EQ(Scheduler_Get(&user), e);
  EXPECT_EQ(Scheduler_Get(&absent), nullptr);
  EXPECT_EQ(Scheduler_Remove(&absent), 1);
  EXPECT_EQ(Scheduler_Remove(&user), 0);
  EXPECT_EQ(Scheduler_Remove(&user), 1);
  g_Mono += 1000;
  Turns(2);
  EXPECT_TRUE(g_Fires.empty());
}

// A callback that adds an entry and removes another (or itself) leaves the walk intact.
int g_A, g_B, g_C, g_Added;
void Reshuffle(void* user, uint64_t mono, uint64_t wall, uint64_t next) {
  Record(user, mono, wall, next);
  Scheduler_Remove(&g_B);
  Scheduler_Remove(&g_A);
  Scheduler_New(&g_Added, Record, 10, 0);
}

TEST_F(SchedulerTest, CallbackMayAddAndRemoveEntries) {
  Scheduler_New(&g_A, Reshuffle, 10, SCHEDULER_FLAG_REPEAT);
  Scheduler_New(&g_B, Record, 10, SCHEDULER_FLAG_REPEAT);
  Scheduler_New(&g_C, Record, 10, SCHEDULER_FLAG_REPEAT);
  g_Mono += 10;
  Turns(1);
  EXPECT_EQ(FiresOf(&g_A), 1u);
  EXPECT_EQ(FiresOf(&g_B), 0u);
  EXPECT_EQ(FiresOf(&g_C), 1u);
  EXPECT_EQ(Scheduler_Get(&g_A), nullptr);
  EXPECT_EQ(Scheduler_Get(&g_B), nullptr);
  ASSERT_NE(Scheduler_Get(&g_Added), nullptr);
  g_Mono += 10;
  Turns(1);
  EXPECT_EQ(FiresOf(&g_Added), 1u);
  EXPECT_EQ(g_Scheduler->entries.count, 1);  // only g_C is left
}

}  // namespace
