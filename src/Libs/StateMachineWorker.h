// The cooperative worker: every periodic activity of the program is a task.
// Round-robin tasks take turns, one per pass of the main loop; priority tasks all
// run on every pass. A throttle sleeps between passes so that the round-robin
// list cycles at a target rate; optional statistics print a live table.
//
// Tasks are freed only by the worker, when it next reaches a task marked for
// deletion; so a callback may suspend, resume, delete or create any task,
// itself included, and nothing is unlinked under the walk.
#pragma once

#include <cstdint>
#include <ctime>

#include "LinkedList.h"
#include "wString.h"

#define STATEMACHINEWORKER_UNTIL_RESUMED UINT64_MAX  // resume monotonic time of a task suspended until resumed

struct StateMachineTask;

typedef void (*StateMachineTask_Callback)(StateMachineTask* task, uint64_t now);
typedef void (*StateMachineWorker_IdleFunc)(uint64_t now);
// Non-zero when it gives, in *ms, the time until its next deadline.
typedef int (*StateMachineWorker_DeadlineFunc)(uint64_t now, uint32_t* ms);

struct StateMachineTask {
  void* owner;  // the component the callback belongs to
  uint8_t deleteFlag;
  StateMachineTask_Callback callback;
  uint64_t resumeMonotonic;  // 0 ready, STATEMACHINEWORKER_UNTIL_RESUMED until resumed
  uint64_t resumeWall;       // ms since 1970; 0 none
  clock_t ticks;             // processor ticks in the current statistics second
  wString name;              // "name" or "name/sub-name"; empty for priority tasks
  uint32_t id;
  // Statistics, in percent of the round-robin processor time.
  float share;       // last second
  float shownMax;    // 60-second maximum as shown
  float runningMax;  // maximum of the running 60-second block
  float average;     // 60-second average
  float sum;         // running sum of per-second shares
  uint32_t count;    // samples in the running sum
};

struct StateMachineWorkerThrottle {
  uint8_t enabled;
  uint8_t outOfReach;  // the target could not be reached even without sleeping
  int target;          // cycles per second
  int tolerance;       // cycles per second
  uint32_t gain;       // percent of the cycle-time error corrected per window
  uint64_t window;     // ms
  uint64_t windowEnd;  // monotonic ms
  uint32_t cycles;     // in the current window
  uint32_t sleeps;     // in the current window
  uint32_t sleepUs;    // sleep per pass
  float sleepF;        // the same, unrounded
};

struct StateMachineWorkerStats {
  uint8_t shown;
  uint8_t printing;
  uint32_t passes;           // in the current second
  uint32_t cycles;           // in the current second
  uint32_t passesPerSecond;  // last second
  uint32_t cyclesPerSecond;  // last second
  uint32_t averageCount;
  uint64_t averageSum;
  uint32_t average;          // 0 until the first average is known
  clock_t ticks;             // all round-robin callbacks in the current second
  uint64_t nextTime;         // monotonic seconds
  wString text;
};

struct StateMachineWorkerState {
  LinkedList tasks;       // round-robin, of StateMachineTask*
  LinkedList prioTasks;   // of StateMachineTask*
  LinkedListNode* cursor; // node whose turn is next; NULL: start again at the head
  uint8_t disposed;
  uint32_t nextId;
  StateMachineWorker_IdleFunc idle;
  StateMachineWorker_DeadlineFunc deadline;
  StateMachineWorkerThrottle throttle;
  StateMachineWorkerStats stats;
};

extern StateMachineWorkerState g_StateMachineWorker;

// Empty lists, throttle and statistics off; the statistics text's initialisation result (0, -1).
int StateMachineWorker_Initialize(void);

// A ready round-robin task named "name" or "name/sub" (sub non-NULL and non-empty); NULL no memory.
StateMachineTask* StateMachineWorker_CreateTask(void* owner, StateMachineTask_Callback callback, const char* name,
                                                const char* sub);
// A priority task (empty name), run on every pass; NULL no memory.
StateMachineTask* StateMachineWorker_CreatePrio(void* owner, StateMachineTask_Callback callback);

// ms > 0: out for ms from now; 0: out until StateMachineWorker_ResumeTask. Priority tasks ignore it.
void StateMachineWorker_SuspendTask(StateMachineTask* task, uint64_t ms);
// Out until the wall clock has passed wallMs (or until resumed).
void StateMachineWorker_SuspendTaskUntil(StateMachineTask* task, uint64_t wallMs);
void StateMachineWorker_ResumeTask(StateMachineTask* task);  // runs at its next turn
// Marks the task; the worker frees it when it next reaches it. Its owner must not use it afterwards.
void StateMachineWorker_DeleteTask(StateMachineTask* task);
void StateMachineWorker_Abort(StateMachineTask* task);

// One pass of the main loop with *now (NULL: read the monotonic clock); returns the
// monotonic time used, 0 after StateMachineWorker_Dispose.
uint64_t StateMachineWorker_Work(const uint64_t* now);

// enable 0 switches the throttle off and clears its state; otherwise aims at target
// cycles per second, correcting gain percent of the error once per window when the
// rate is off by more than tolerance.
void StateMachineWorker_SetThrottle(uint8_t enable, int target, int tolerance, uint32_t gain, uint64_t window);

void StateMachineWorker_SetIdleFunc(StateMachineWorker_IdleFunc hook);          // NULL removes
void StateMachineWorker_SetDeadlineFunc(StateMachineWorker_DeadlineFunc hook);  // NULL removes
// The deadline hook's ms when it gives one below the cap, else the cap.
uint32_t StateMachineWorker_SleepCapMs(uint64_t now, uint32_t capMs);

void StateMachineWorker_EnableStats(void);   // clears the screen, statistics on
void StateMachineWorker_DisableStats(void);  // statistics off, clears the screen
void StateMachineWorker_ToggleStats(void);
void StateMachineWorker_ClearScreen(void);   // ESC "[H" ESC "[2J" on standard output

// Frees the statistics text and every task; StateMachineWorker_Work does nothing afterwards.
void StateMachineWorker_Dispose(void);
