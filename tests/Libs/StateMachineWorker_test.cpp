#include "StateMachineWorker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "WAllocator.h"
#include "portability.h"

namespace {

// Simulated time: the monotonic clock in microseconds; the injected sleep and
// the tasks' simulated work advance it.
uint64_t g_MonoUs = 0;
uint64_t g_Wall = 0;
uint32_t g_Sleeps = 0;
uint32_t g_LastSleep = 0;
uint64_t FakeMono() { return g_MonoUs / 1000u; }
uint64_t FakeWall() { return g_Wall; }
void FakeSleep(uint32_t us) {
  g_Sleeps++;
  g_LastSleep = us;
  g_MonoUs += us;
}

struct Probe {
  std::vector<std::string>* log;
  std::string label;
  uint32_t calls;
  uint64_t workUs;     // simulated cost of one call
  bool deleteSelf;
};

void ProbeTask(StateMachineTask* task, uint64_t) {
  Probe* p = (Probe*)task->owner;
  p->calls++;
  g_MonoUs += p->workUs;
  if (p->log != NULL) p->log->push_back(p->label);
  if (p->deleteSelf) StateMachineWorker_DeleteTask(task);
}

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_MonoUs = 10000000;  // 10 s
    g_Wall = 1704067200000ull;
    g_Sleeps = 0;
    g_LastSleep = 0;
    PortabilityClockHooks hooks = {FakeMono, FakeWall, FakeSleep};
    Portability_SetClockHooks(&hooks);
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
  }
  void TearDown() override {
    StateMachineWorker_Dispose();
    Portability_SetClockHooks(NULL);
  }
  static void Passes(int n) {
    for (int i = 0; i < n; i++) StateMachineWorker_Work(NULL);
  }
};

TEST_F(WorkerTest, TaskNamesAndIds) {
  struct Case {
    const char* name;
    const char* sub;
    const char* expected;
  } cases[] = {{"Core", NULL, "Core"}, {"Core", "", "Core"}, {"Service", "4f2a", "Service/4f2a"}};
  uint32_t id = 0;
  for (const Case& c : cases) {
    StateMachineTask* t = StateMachineWorker_CreateTask(NULL, ProbeTask, c.name, c.sub);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->name.data, c.expected);
    EXPECT_EQ(t->id, id++);
    StateMachineTask* p = StateMachineWorker_CreatePrio(NULL, ProbeTask);  // ids are shared by both kinds
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->name.length, 0u);
    EXPECT_EQ(p->id, id++);
  }
}

// Allocation number g_FailAt (counted from 0) fails; -1 never.
int g_FailAt = -1;
int g_Allocs = 0;
void* FailingAlloc(size_t size) { return g_Allocs++ == g_FailAt ? NULL : malloc(size); }

// Every allocation of a create operation may fail: NULL, nothing added, nothing leaked.
TEST_F(WorkerTest, CreateFailsCleanlyWhenMemoryRunsOut) {
  WAllocatorHooks hooks = {FailingAlloc, NULL, NULL};
  for (int kind = 0; kind < 2; kind++) {
    for (int failAt = 0;; failAt++) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << ", failing allocation " << failAt);
      int32_t before = g_StateMachineWorker.tasks.count + g_StateMachineWorker.prioTasks.count;
      g_Allocs = 0;
      g_FailAt = failAt;
      WAllocator_SetHooks(&hooks);
      StateMachineTask* t = kind == 0 ? StateMachineWorker_CreateTask(NULL, ProbeTask, "Name", "with a longer sub-name")
                                      : StateMachineWorker_CreatePrio(NULL, ProbeTask);
      WAllocator_SetHooks(NULL);
      int32_t after = g_StateMachineWorker.tasks.count + g_StateMachineWorker.prioTasks.count;
      if (t != NULL) {
        EXPECT_EQ(after, before + 1);
        break;
      }
      EXPECT_EQ(after, before);
      ASSERT_LT(failAt, 10);
    }
  }
}

TEST_F(WorkerTest, OneRoundRobinTurnPerPassAndPriorityTasksEveryPass) {
  std::vector<std::string> log;
  Probe a{&log, "A", 0, 0, false}, b{&log, "B", 0, 0, false}, c{&log, "C", 0, 0, false}, p{&log, "P", 0, 0, false};
  StateMachineWorker_CreateTask(&a, ProbeTask, "A", NULL);
  StateMachineWorker_CreateTask(&b, ProbeTask, "B", NULL);
  StateMachineWorker_CreatePrio(&p, ProbeTask);
  StateMachineWorker_CreateTask(&c, ProbeTask, "C", NULL);
  uint64_t given = 777;
  EXPECT_EQ(StateMachineWorker_Work(&given), 777u);
  EXPECT_EQ(StateMachineWorker_Work(NULL), g_MonoUs / 1000u);
  Passes(2);
  EXPECT_EQ(log, (std::vector<std::string>{"P", "A", "P", "B", "P", "C", "P", "A"}));
}

TEST_F(WorkerTest, EmptyRoundRobinListRunsPriorityTasksWithoutSleeping) {
  Probe p{NULL, "P", 0, 0, false};
  StateMachineWorker_CreatePrio(&p, ProbeTask);
  StateMachineWorker_SetThrottle(1, 50, 5, 70, 1000);
  Passes(3);
  EXPECT_EQ(p.calls, 3u);
  EXPECT_EQ(g_Sleeps, 0u);
}

// A suspended task keeps its place: its turn is skipped, not handed to the next task.
TEST_F(WorkerTest, SuspendedTaskSkipsItsTurnUntilDue) {
  std::vector<std::string> log;
  Probe a{&log, "A", 0, 0, false}, b{&log, "B", 0, 0, false};
  StateMachineTask* ta = StateMachineWorker_CreateTask(&a, ProbeTask, "A", NULL);
  StateMachineWorker_CreateTask(&b, ProbeTask, "B", NULL);
  StateMachineWorker_SuspendTask(ta, 100);
  Passes(4);
  EXPECT_EQ(log, (std::vector<std::string>{"B", "B"}));
  g_MonoUs += 100000;
  Passes(2);
  EXPECT_EQ(log, (std::vector<std::string>{"B", "B", "A", "B"}));
  EXPECT_EQ(ta->resumeMonotonic, 0u);
}

TEST_F(WorkerTest, SuspendZeroWaitsForResume) {
  Probe a{NULL, "A", 0, 0, false};
  StateMachineTask* ta = StateMachineWorker_CreateTask(&a, ProbeTask, "A", NULL);
  StateMachineWorker_SuspendTask(ta, 0);
  g_MonoUs += 3600000000ull;
  g_Wall += 3600000;
  Passes(5);
  EXPECT_EQ(a.calls, 0u);
  StateMachineWorker_ResumeTask(ta);
  Passes(1);
  EXPECT_EQ(a.calls, 1u);
}

TEST_F(WorkerTest, SuspendUntilWallTimeRunsOnceTheWallClockHasPassedIt) {
  Probe a{NULL, "A", 0, 0, false};
  StateMachineTask* ta = StateMachineWorker_CreateTask(&a, ProbeTask, "A", NULL);
  uint64_t until = g_Wall + 5000;
  StateMachineWorker_SuspendTaskUntil(ta, until);
  g_MonoUs += 60000000;  // the monotonic clock alone does not wake it
  Passes(2);
  g_Wall = until;  // not yet: the wall clock must be past it
  Passes(2);
  EXPECT_EQ(a.calls, 0u);
  g_Wall = until + 1;
  Passes(1);
  EXPECT_EQ(a.calls, 1u);
  EXPECT_EQ(ta->resumeWall, 0u);
  Passes(1);
  EXPECT_EQ(a.calls, 2u);
}

TEST_F(WorkerTest, TasksDeletingThemselvesAreFreedAndNeverCalledAgain) {
  Probe self{NULL, "S", 0, 0, true}, other{NULL, "O", 0, 0, false};
  Probe prio{NULL, "P", 0, 0, true};
  StateMachineWorker_CreateTask(&self, ProbeTask, "S", NULL);
  StateMachineWorker_CreateTask(&other, ProbeTask, "O", NULL);
  StateMachineWorker_CreatePrio(&prio, ProbeTask);
  Passes(1);
  EXPECT_EQ(g_StateMachineWorker.tasks.count, 2);  // still linked until its next turn
  Passes(1);
  EXPECT_EQ(g_StateMachineWorker.prioTasks.count, 0);
  Passes(1);  // the deleted task's turn frees it
  EXPECT_EQ(g_StateMachineWorker.tasks.count, 1);
  Passes(4);
  EXPECT_EQ(self.calls, 1u);
  EXPECT_EQ(prio.calls, 1u);
  EXPECT_EQ(other.calls, 5u);
}

TEST_F(WorkerTest, ThrottleSettlesTheCycleRate) {
  struct Case {
    int tasks;
    uint64_t workUs;  // per pass
  } cases[] = {{1, 0}, {4, 1000}, {10, 1500}, {2, 8000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tasks << " tasks of " << c.workUs << " us");
    StateMachineWorker_Dispose();
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    std::vector<Probe> probes(c.tasks, Probe{NULL, "T", 0, c.workUs, false});
    for (Probe& p : probes) StateMachineWorker_CreateTask(&p, ProbeTask, "T", NULL);
    StateMachineWorker_SetThrottle(1, 50, 5, 70, 1000);

    // Four correction windows to settle, then count cycles over five seconds.
    uint64_t settle = g_MonoUs + 4000000;
    while (g_MonoUs < settle) StateMachineWorker_Work(NULL);
    uint32_t before = probes[0].calls;
    uint64_t end = g_MonoUs + 5000000;
    while (g_MonoUs < end) StateMachineWorker_Work(NULL);
    double rate = (probes[0].calls - before) / 5.0;
    EXPECT_GE(rate, 45.0);
    EXPECT_LE(rate, 55.0);
    EXPECT_EQ(g_StateMachineWorker.throttle.outOfReach, 0);
  }
}

TEST_F(WorkerTest, ThrottleGivesUpSleepingWhenTheTargetIsOutOfReach) {
  Probe slow{NULL, "slow", 0, 30000, false};  // 30 ms per cycle: at most 33 cycles per second
  StateMachineWorker_CreateTask(&slow, ProbeTask, "slow", NULL);
  StateMachineWorker_SetThrottle(1, 50, 5, 70, 1000);
  uint64_t end = g_MonoUs + 1100000;
  while (g_MonoUs < end) StateMachineWorker_Work(NULL);
  EXPECT_EQ(g_StateMachineWorker.throttle.sleepUs, 0u);
  EXPECT_EQ(g_StateMachineWorker.throttle.outOfReach, 1);
}

uint32_t g_DeadlineMs = 0;
int Deadline(uint64_t, uint32_t* ms) {
  *ms = g_DeadlineMs;
  return 1;
}

TEST_F(WorkerTest, DeadlineHookOnlyShortensTheSleep) {
  Probe a{NULL, "A", 0, 0, false};
  StateMachineWorker_CreateTask(&a, ProbeTask, "A", NULL);
  StateMachineWorker_SetThrottle(1, 50, 5, 70, 1000);
  g_StateMachineWorker.throttle.sleepUs = 5000;
  StateMachineWorker_SetDeadlineFunc(Deadline);
  g_DeadlineMs = 2;
  Passes(1);
  EXPECT_EQ(g_LastSleep, 2000u);
  g_DeadlineMs = 9;
  Passes(1);
  EXPECT_EQ(g_LastSleep, 5000u);
  EXPECT_EQ(StateMachineWorker_SleepCapMs(0, 5), 5u);
  EXPECT_EQ(StateMachineWorker_SleepCapMs(0, 10), 9u);
  StateMachineWorker_SetDeadlineFunc(NULL);
  EXPECT_EQ(StateMachineWorker_SleepCapMs(0, 10), 10u);

  StateMachineWorker_SetThrottle(0, 0, 0, 0, 0);  // off: a zero sleep every pass
  Passes(1);
  EXPECT_EQ(g_LastSleep, 0u);
}

uint32_t g_IdleCalls = 0;
void Idle(uint64_t) { g_IdleCalls++; }

TEST_F(WorkerTest, IdleHookReplacesTheSleepAtTheEndOfEachCycle) {
  Probe a{NULL, "A", 0, 0, false}, b{NULL, "B", 0, 0, false};
  StateMachineWorker_CreateTask(&a, ProbeTask, "A", NULL);
  StateMachineWorker_CreateTask(&b, ProbeTask, "B", NULL);
  StateMachineWorker_SetThrottle(1, 50, 5, 70, 1000);
  g_IdleCalls = 0;
  StateMachineWorker_SetIdleFunc(Idle);
  Passes(6);
  EXPECT_EQ(g_IdleCalls, 3u);
  EXPECT_EQ(g_Sleeps, 0u);
}

TEST_F(WorkerTest, StatisticsTableListsEveryRoundRobinTask) {
  Probe a{NULL, "A", 0, 1000, false}, b{NULL, "B", 0, 1000, false};
  StateMachineWorker_CreateTask(&a, ProbeTask, "Alpha", "sub");
  StateMachineWorker_CreateTask(&b, ProbeTask, "", NULL);
  StateMachineWorker_EnableStats();
  uint64_t end = g_MonoUs + 2100000;
  while (g_MonoUs < end) StateMachineWorker_Work(NULL);
  StateMachineWorker_DisableStats();

  std::string text = g_StateMachineWorker.stats.text.data;
  EXPECT_NE(text.find("Main: "), std::string::npos);
  EXPECT_NE(text.find("Avg: ?/s"), std::string::npos);
  EXPECT_NE(text.find("Throttling: OFF\r\n"), std::string::npos);
  EXPECT_NE(text.find("---------------- Tasks ("), std::string::npos);
  EXPECT_NE(text.find("ID\tACT\tAVG (60s)\tMAX (60s)\tNAME\r\n"), std::string::npos);
  EXPECT_NE(text.find("T000:\t"), std::string::npos);
  EXPECT_NE(text.find("\tAlpha/sub\r\n"), std::string::npos);
  EXPECT_NE(text.find("T001:\t"), std::string::npos);
  EXPECT_NE(text.find("\tNoName\r\n"), std::string::npos);
  EXPECT_NE(text.find(std::string(46, '-') + "\r\n"), std::string::npos);
  EXPECT_EQ(g_StateMachineWorker.stats.shown, 0);
}

TEST_F(WorkerTest, WorkDoesNothingAfterDispose) {
  Probe a{NULL, "A", 0, 0, false};
  StateMachineWorker_CreateTask(&a, ProbeTask, "A", NULL);
  StateMachineWorker_Dispose();
  uint64_t now = 1234;
  EXPECT_EQ(StateMachineWorker_Work(&now), 0u);
  EXPECT_EQ(a.calls, 0u);
}

}  // namespace
