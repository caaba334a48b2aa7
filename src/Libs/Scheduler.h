// Timed callbacks: entries due after a period, once or repeatedly, on the
// monotonic or the wall clock, optionally aligned to calendar boundaries. One
// round-robin task "Scheduler" runs the due entries.
#pragma once

#include <cstdint>

#include "LinkedList.h"
#include "StateMachineWorker.h"

#define SCHEDULER_FLAG_WALLCLOCK 1  // due times on the wall clock (else monotonic)
#define SCHEDULER_FLAG_REPEAT 2     // repeating (else one-shot)
#define SCHEDULER_FLAG_ALIGN 4      // due times aligned to calendar boundaries (Scheduler_Align)

// next is the entry's new due time: 0 when the entry is one-shot and is about to be removed.
typedef void (*SchedulerEntry_Callback)(void* user, uint64_t monotonicNow, uint64_t wallNow, uint64_t next);

struct SchedulerEntry {
  void* user;
  SchedulerEntry_Callback callback;
  uint64_t period;  // ms
  uint64_t next;    // due time in ms on the entry's clock
  uint8_t flags;    // SCHEDULER_FLAG_*
};

struct SchedulerTable {
  StateMachineTask* task;
  LinkedList entries;  // of SchedulerEntry*
};

extern SchedulerTable* g_Scheduler;

// Creates the table and its task. 0, 1 exists already, -1 no memory, -2 task creation failed.
int Scheduler_Initialize(void);

// Appends an entry first due one period from its clock's now, or with
// SCHEDULER_FLAG_ALIGN at the aligned time after now. NULL no memory or no table.
SchedulerEntry* Scheduler_New(void* user, SchedulerEntry_Callback callback, uint64_t period, uint8_t flags);

// Removes and frees the first entry with that user pointer: 0, 1 none. Meant to
// be called outside timed callbacks; from one, the entry is only unlinked and
// freed by the running turn.
int Scheduler_Remove(void* user);
SchedulerEntry* Scheduler_Get(void* user);  // the first entry with that user pointer, NULL none

// The next multiple of period after time inside time's calendar unit (second,
// minute, hour, day, week, 30 days, counted from time 0), capped at the start of
// the next unit. 0 for a period of 0 or above 30 days.
uint64_t Scheduler_Align(uint64_t time, uint64_t period);

void Scheduler_Work(StateMachineTask* task, uint64_t now);  // the "Scheduler" task callback

void Scheduler_Dispose(void);  // marks the task for deletion, frees every entry and the table
