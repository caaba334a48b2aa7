// The cooperative worker. One pass: all priority tasks, one round-robin turn,
// the throttle at the end of a cycle, the sleep, the statistics.
#include "StateMachineWorker.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "WAllocator.h"
#include "Watchdog.h"
#include "portability.h"

StateMachineWorkerState g_StateMachineWorker;

#define STATS_TEXT_CAPACITY 1024
#define STATS_AVERAGE_SAMPLES 11
#define STATS_TASK_SAMPLES 60

static StateMachineTask* s_NewTask(void* owner, StateMachineTask_Callback callback) {
  StateMachineTask* task = (StateMachineTask*)WAllocator_Calloc(sizeof(StateMachineTask));
  if (task == NULL) return NULL;
  if (wString_Initialize(&task->name, 16) != 0) {
    wString_Dispose(&task->name);
    WAllocator_Free(task);
    return NULL;
  }
  task->owner = owner;
  task->callback = callback;
  return task;
}

static void s_FreeTask(StateMachineTask* task) {
  wString_Dispose(&task->name);
  WAllocator_Free(task);
}

static void s_FreeAll(LinkedList* list) {
  for (LinkedListNode* node = list->first; node != NULL; node = node->next) s_FreeTask((StateMachineTask*)node->item);
  LinkedList_Clear(list);
}

int StateMachineWorker_Initialize(void) {
  StateMachineWorkerState* w = &g_StateMachineWorker;
  memset(w, 0, sizeof(*w));
  LinkedList_Initialize(&w->tasks);
  LinkedList_Initialize(&w->prioTasks);
  w->stats.nextTime = (uint64_t)SystemMonotonic() + 1u;
  return wString_Initialize(&w->stats.text, STATS_TEXT_CAPACITY);
}

StateMachineTask* StateMachineWorker_CreateTask(void* owner, StateMachineTask_Callback callback, const char* name,
                                                const char* sub) {
  StateMachineTask* task = s_NewTask(owner, callback);
  if (task == NULL) return NULL;
  int r = wString_Put(&task->name, name);
  if (r == 0 && sub != NULL && sub[0] != '\0') {
    r = wString_Put(&task->name, "/");
    if (r == 0) r = wString_Put(&task->name, sub);
  }
  if (r != 0 || LinkedList_AddLast(&g_StateMachineWorker.tasks, task) != 0) {
    s_FreeTask(task);
    return NULL;
  }
  task->id = g_StateMachineWorker.nextId++;
  return task;
}

StateMachineTask* StateMachineWorker_CreatePrio(void* owner, StateMachineTask_Callback callback) {
  StateMachineTask* task = s_NewTask(owner, callback);
  if (task == NULL) return NULL;
  if (LinkedList_AddLast(&g_StateMachineWorker.prioTasks, task) != 0) {
    s_FreeTask(task);
    return NULL;
  }
  task->id = g_StateMachineWorker.nextId++;
  return task;
}

void StateMachineWorker_SuspendTask(StateMachineTask* task, uint64_t ms) {
  if (task == NULL) return;
  task->resumeMonotonic = ms > 0 ? SystemMonotonicMS(NULL) + ms : STATEMACHINEWORKER_UNTIL_RESUMED;
}

void StateMachineWorker_SuspendTaskUntil(StateMachineTask* task, uint64_t wallMs) {
  if (task == NULL) return;
  task->resumeWall = wallMs;
  task->resumeMonotonic = STATEMACHINEWORKER_UNTIL_RESUMED;
}

void StateMachineWorker_ResumeTask(StateMachineTask* task) {
  if (task == NULL || task->resumeMonotonic == 0) return;
  task->resumeMonotonic = 0;
  task->resumeWall = 0;
}

void StateMachineWorker_DeleteTask(StateMachineTask* task) {
  if (task != NULL) task->deleteFlag = 1;
}

void StateMachineWorker_Abort(StateMachineTask* task) { StateMachineWorker_DeleteTask(task); }

static const char* s_TaskLabel(StateMachineTask* task, const char* unnamed) {
  return task->name.length > 0 ? task->name.data : unnamed;
}

static void s_RunPrioTasks(uint64_t now) {
  LinkedList* list = &g_StateMachineWorker.prioTasks;
  LinkedListNode* node = list->first;
  while (node != NULL) {
    LinkedListNode* next = node->next;
    StateMachineTask* task = (StateMachineTask*)node->item;
    if (task->deleteFlag) {
      LinkedList_Remove(list, task);
      s_FreeTask(task);
    } else {
      Watchdog_Where(s_TaskLabel(task, "prio task"));
      if (task->callback != NULL) task->callback(task, now);
    }
    node = next;
  }
}

// One round-robin turn. Returns 1 when this turn ended a cycle.
static int s_RunTurn(uint64_t now, uint64_t wall) {
  StateMachineWorkerState* w = &g_StateMachineWorker;
  LinkedListNode* node = w->cursor;
  // The cursor always points at a linked node: only this function unlinks
  // round-robin tasks, and it moves the cursor past the node first.
  if (node == NULL) node = w->tasks.first;
  w->cursor = node->next;
  StateMachineTask* task = (StateMachineTask*)node->item;

  if (task->deleteFlag) {
    LinkedList_Remove(&w->tasks, task);
    s_FreeTask(task);
  } else {
    int ready = 1;
    if (task->resumeMonotonic != 0) {
      if (now >= task->resumeMonotonic || (task->resumeWall != 0 && task->resumeWall < wall)) {
        task->resumeMonotonic = 0;
        task->resumeWall = 0;
      } else {
        ready = 0;  // the skipped turn counts like a run turn
      }
    }
    if (ready) {
      clock_t started = w->stats.shown ? clock() : 0;
      Watchdog_Where(s_TaskLabel(task, "task"));
      if (task->callback != NULL) task->callback(task, now);
      // The callback may have marked itself for deletion; it stays linked until its next turn.
      if (w->stats.shown) {
        clock_t used = clock() - started;
        task->ticks += used;
        w->stats.ticks += used;
      }
    }
  }
  return w->cursor == NULL;
}

static void s_Throttle(uint64_t now) {
  StateMachineWorkerThrottle* t = &g_StateMachineWorker.throttle;
  t->cycles++;
  if (now < t->windowEnd) return;
  t->windowEnd = now + t->window;
  t->outOfReach = 0;
  if (t->window == 0 || t->target <= 0) {
    t->cycles = 0;
    t->sleeps = 0;
    return;
  }
  double rate = (double)t->cycles / ((double)t->window / 1000.0);
  double sleepsPerCycle = (double)t->sleeps / (double)t->cycles;
  if (sleepsPerCycle < 1.0) sleepsPerCycle = 1.0;
  t->cycles = 0;
  t->sleeps = 0;

  if (rate <= 0.0 || std::fabs(rate - (double)t->target) <= (double)t->tolerance) return;
  double desired = 1000000.0 / (double)t->target;  // microseconds per cycle
  double measured = 1000000.0 / rate;
  if ((long)t->sleepUs != std::lround(t->sleepF)) t->sleepF = (float)t->sleepUs;
  double proposal = ((double)t->gain / 100.0) * (desired - measured) / sleepsPerCycle + (double)t->sleepF;
  double sleep;
  if (proposal > 0.0) {
    sleep = proposal;
    if (desired / sleepsPerCycle < sleep) sleep = desired / sleepsPerCycle;
  } else {
    sleep = 0.0;
    if ((double)t->target > rate) t->outOfReach = 1;
  }
  t->sleepF = (float)sleep;
  t->sleepUs = (uint32_t)(sleep + 0.5);
}

static void s_Sleep(uint64_t now, int cycleEnded) {
  StateMachineWorkerState* w = &g_StateMachineWorker;
  if (w->idle != NULL) {
    if (cycleEnded) w->idle(now);
    return;
  }
  if (!w->throttle.enabled) {
    Portability_SleepUs(0);
    return;
  }
  uint32_t sleep = w->throttle.sleepUs;
  uint32_t ms = 0;
  if (w->deadline != NULL && w->deadline(now, &ms) != 0) {
    uint64_t us = (uint64_t)ms * 1000u;
    if (us <= UINT32_MAX && us < sleep) sleep = (uint32_t)us;
  }
  w->throttle.sleeps++;
  Portability_SleepUs(sleep);
}

static void s_PrintStats(uint64_t now) {
  StateMachineWorkerState* w = &g_StateMachineWorker;
  StateMachineWorkerStats* s = &w->stats;
  char line[64];

  s->passesPerSecond = s->passes;
  s->cyclesPerSecond = s->cycles;
  s->passes = 0;
  s->cycles = 0;
  s->averageSum += s->passesPerSecond;
  if (++s->averageCount >= STATS_AVERAGE_SAMPLES) {
    s->average = (uint32_t)(s->averageSum / STATS_AVERAGE_SAMPLES);
    if (s->average < 1) s->average = 1;
    s->averageSum = 0;
    s->averageCount = 0;
  }

  wString* text = &s->text;
  wString_Clear(text);
  snprintf(line, sizeof(line), "Main: %u/s", s->passesPerSecond);
  wString_sprintf(text, "%-24s\r\n", line);
  if (s->average > 0)
    snprintf(line, sizeof(line), "Avg: %u/s", s->average);
  else
    snprintf(line, sizeof(line), "Avg: ?/s");
  wString_sprintf(text, "%-24s\r\n", line);
  if (w->throttle.enabled)
    wString_sprintf(text, "Throttling: %i (%2.3fms)\r\n", w->throttle.target, (double)w->throttle.sleepUs / 1000.0);
  else
    wString_Put(text, "Throttling: OFF\r\n");
  wString_sprintf(text, "---------------- Tasks (%u/s) ----------------\r\n", s->cyclesPerSecond);
  wString_Put(text, "ID\tACT\tAVG (60s)\tMAX (60s)\tNAME\r\n");

  double shares = 0.0, averages = 0.0, maxima = 0.0;
  for (LinkedListNode* node = w->tasks.first; node != NULL; node = node->next) {
    StateMachineTask* task = (StateMachineTask*)node->item;
    task->share = (s->ticks > 0 && task->ticks > 0) ? (float)((double)task->ticks / (double)s->ticks * 100.0) : 0.0f;
    if (task->share > task->runningMax) task->runningMax = task->share;
    if (task->share > task->shownMax) task->shownMax = task->share;
    task->sum += task->share;
    if (++task->count >= STATS_TASK_SAMPLES) {
      task->average = task->sum / (float)task->count;
      task->shownMax = task->runningMax;
      task->runningMax = task->share;
      task->sum = 0.0f;
      task->count = 0;
    }
    task->ticks = 0;
    wString_sprintf(text, "T%03u:\t%05.2f%%\t%05.2f%%\t\t%05.2f%%\t\t%s\r\n", task->id, (double)task->share,
                    (double)task->average, (double)task->shownMax, s_TaskLabel(task, "NoName"));
    shares += task->share;
    averages += task->average;
    maxima += task->shownMax;
  }
  wString_sprintf(text, "     \t%05.2f%%\t%05.2f%%\t\t%05.2f%%\r\n", shares, averages, maxima);
  wString_Put(text, "----------------------------------------------\r\n");

  if (s->printing) {
    StateMachineWorker_ClearScreen();
    if (text->data != NULL) fputs(text->data, stdout);
    fflush(stdout);
  }
  s->ticks = 0;
  s->nextTime = now / 1000u + 1u;
}

uint64_t StateMachineWorker_Work(const uint64_t* nowIn) {
  StateMachineWorkerState* w = &g_StateMachineWorker;
  if (w->disposed) return 0;
  uint64_t now = nowIn != NULL ? *nowIn : SystemMonotonicMS(NULL);
  uint64_t wall = SystemTimeMS(NULL);

  s_RunPrioTasks(now);
  if (w->tasks.first == NULL) {
    w->cursor = NULL;
    return now;
  }
  int cycleEnded = s_RunTurn(now, wall);
  if (w->throttle.enabled && cycleEnded) s_Throttle(now);
  s_Sleep(now, cycleEnded);

  if (w->stats.shown) {
    w->stats.passes++;
    if (cycleEnded) {
      w->stats.cycles++;
      if (now / 1000u >= w->stats.nextTime) s_PrintStats(now);
    }
  }
  return now;
}

void StateMachineWorker_SetThrottle(uint8_t enable, int target, int tolerance, uint32_t gain, uint64_t window) {
  StateMachineWorkerThrottle* t = &g_StateMachineWorker.throttle;
  memset(t, 0, sizeof(*t));
  if (!enable) return;
  t->enabled = 1;
  t->target = target;
  t->tolerance = tolerance;
  t->gain = gain;
  t->window = window;
  t->windowEnd = SystemMonotonicMS(NULL) + window;
  t->sleepUs = 100;
  t->sleepF = 100.0f;
}

void StateMachineWorker_SetIdleFunc(StateMachineWorker_IdleFunc hook) { g_StateMachineWorker.idle = hook; }

void StateMachineWorker_SetDeadlineFunc(StateMachineWorker_DeadlineFunc hook) { g_StateMachineWorker.deadline = hook; }

uint32_t StateMachineWorker_SleepCapMs(uint64_t now, uint32_t capMs) {
  uint32_t ms = 0;
  if (g_StateMachineWorker.deadline != NULL && g_StateMachineWorker.deadline(now, &ms) != 0 && ms < capMs) return ms;
  return capMs;
}

void StateMachineWorker_ClearScreen(void) {
  fputs("\x1b[H\x1b[2J", stdout);
  fflush(stdout);
}

void StateMachineWorker_EnableStats(void) {
  StateMachineWorker_ClearScreen();
  g_StateMachineWorker.stats.shown = 1;
  g_StateMachineWorker.stats.printing = 1;
}

void StateMachineWorker_DisableStats(void) {
  g_StateMachineWorker.stats.shown = 0;
  g_StateMachineWorker.stats.printing = 0;
  StateMachineWorker_ClearScreen();
}

void StateMachineWorker_ToggleStats(void) {
  if (g_StateMachineWorker.stats.shown)
    StateMachineWorker_DisableStats();
  else
    StateMachineWorker_EnableStats();
}

void StateMachineWorker_Dispose(void) {
  StateMachineWorkerState* w = &g_StateMachineWorker;
  wString_Dispose(&w->stats.text);
  s_FreeAll(&w->tasks);
  s_FreeAll(&w->prioTasks);
  w->cursor = NULL;
  w->disposed = 1;
}
