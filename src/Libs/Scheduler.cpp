// The timed-callback table and its "Scheduler" task.
//
// Catch-up rule: a late monotonic entry advances one period per turn, so a late
// entry runs on each turn until its due time lies ahead again. Repeating
// wall-clock entries are re-anchored on their period grid instead when the wall
// clock jumps (the first time sync moves it from 1970 to now; a correction may
// move it back), so they neither fire on every turn for ages nor stall.
#include "Scheduler.h"

#include "OLog/OLog.h"
#include "WAllocator.h"
#include "portability.h"

SchedulerTable* g_Scheduler = NULL;

// Internal flag: removed during a turn, freed by the turn's walk.
#define SCHEDULER_FLAG_REMOVED 0x80
// A wall-clock entry lagging more than this many periods is re-anchored.
#define SCHEDULER_MAX_LAG_PERIODS 10u

static uint8_t s_InWork = 0;

static uint64_t s_ClockOf(const SchedulerEntry* entry, uint64_t monotonicNow, uint64_t wallNow) {
  return (entry->flags & SCHEDULER_FLAG_WALLCLOCK) ? wallNow : monotonicNow;
}

static void s_Free(SchedulerEntry* entry) {
  LinkedList_Remove(&g_Scheduler->entries, entry);
  WAllocator_Free(entry);
}

int Scheduler_Initialize(void) {
  if (g_Scheduler != NULL) return 1;
  SchedulerTable* table = (SchedulerTable*)WAllocator_Calloc(sizeof(SchedulerTable));
  if (table == NULL) return -1;
  LinkedList_Initialize(&table->entries);
  table->task = StateMachineWorker_CreateTask(table, Scheduler_Work, "Scheduler", NULL);
  if (table->task == NULL) {
    WAllocator_Free(table);
    return -2;
  }
  g_Scheduler = table;
  return 0;
}

SchedulerEntry* Scheduler_New(void* user, SchedulerEntry_Callback callback, uint64_t period, uint8_t flags) {
  if (g_Scheduler == NULL) return NULL;
  SchedulerEntry* entry = (SchedulerEntry*)WAllocator_Calloc(sizeof(SchedulerEntry));
  if (entry == NULL) return NULL;
  entry->user = user;
  entry->callback = callback;
  entry->period = period;
  entry->flags = flags & (SCHEDULER_FLAG_WALLCLOCK | SCHEDULER_FLAG_REPEAT | SCHEDULER_FLAG_ALIGN);
  uint64_t now = (flags & SCHEDULER_FLAG_WALLCLOCK) ? SystemTimeMS(NULL) : SystemMonotonicMS(NULL);
  entry->next = (flags & SCHEDULER_FLAG_ALIGN) ? Scheduler_Align(now, period) : now + period;
  if (LinkedList_AddLast(&g_Scheduler->entries, entry) != 0) {
    WAllocator_Free(entry);
    return NULL;
  }
  return entry;
}

static SchedulerEntry* s_Find(void* user) {
  if (g_Scheduler == NULL) return NULL;
  for (LinkedListNode* node = g_Scheduler->entries.first; node != NULL; node = node->next) {
    SchedulerEntry* entry = (SchedulerEntry*)node->item;
    if (entry->user == user && !(entry->flags & SCHEDULER_FLAG_REMOVED)) return entry;
  }
  return NULL;
}

int Scheduler_Remove(void* user) {
  SchedulerEntry* entry = s_Find(user);
  if (entry == NULL) return 1;
  if (s_InWork)
    entry->flags |= SCHEDULER_FLAG_REMOVED;  // the running walk holds the nodes
  else
    s_Free(entry);
  return 0;
}

SchedulerEntry* Scheduler_Get(void* user) { return s_Find(user); }

uint64_t Scheduler_Align(uint64_t time, uint64_t period) {
  if (period == 0 || period > 0xFFFFFFFFull || period > 2592000000ull) return 0;
  uint64_t unit;
  if (period <= 1000u)
    unit = 1000u;
  else if (period <= 60000u)
    unit = 60000u;
  else if (period <= 3600000u)
    unit = 3600000u;
  else if (period <= 86400000u)
    unit = 86400000u;
  else if (period <= 604800000u)
    unit = 604800000u;
  else
    unit = 2592000000ull;
  uint64_t rest = time % unit;
  uint64_t start = time - rest;
  uint64_t next = start + (rest / period + 1u) * period;
  uint64_t cap = start + unit;
  return next < cap ? next : cap;
}

// The wall clock went back: the due time lies more than a period beyond
// now + period. Moves it to the first grid point after now.
static void s_ReanchorBack(SchedulerEntry* entry, uint64_t now) {
  uint64_t period = entry->period;
  if (period == 0 || period > UINT64_MAX / 4u || entry->next - now <= 2u * period) return;
  if (entry->flags & SCHEDULER_FLAG_ALIGN) {
    uint64_t aligned = Scheduler_Align(now, period);
    if (aligned != 0) entry->next = aligned;
    return;
  }
  uint64_t k = (entry->next - now - 1u) / period;
  entry->next -= k * period;
}

// The next due time of a repeating entry that is due (now >= due).
static uint64_t s_NextDue(const SchedulerEntry* entry, uint64_t due, uint64_t now) {
  uint64_t period = entry->period;
  if (entry->flags & SCHEDULER_FLAG_ALIGN) return Scheduler_Align(now, period);
  if ((entry->flags & SCHEDULER_FLAG_WALLCLOCK) && period > 0 && period <= UINT64_MAX / (SCHEDULER_MAX_LAG_PERIODS + 1u) &&
      now - due > SCHEDULER_MAX_LAG_PERIODS * period)
    return due + ((now - due) / period + 1u) * period;  // the wall clock jumped ahead: skip the missed periods
  return due + period;
}

void Scheduler_Work(StateMachineTask* task, uint64_t now) {
  SchedulerTable* table = g_Scheduler;
  if (table == NULL || task == NULL || task->owner != table) {
    OLOG_ERR("Scheduler", "Scheduler_Work: Invalid StateMachineTask context!");
    return;
  }
  uint64_t wall = SystemTimeMS(NULL);
  s_InWork = 1;
  LinkedListNode* node = table->entries.first;
  while (node != NULL) {
    // Entries added by a callback are appended; removed ones stay linked until
    // the walk frees them, so the saved next node stays valid.
    LinkedListNode* nextNode = node->next;
    SchedulerEntry* entry = (SchedulerEntry*)node->item;
    node = nextNode;
    if (entry->flags & SCHEDULER_FLAG_REMOVED) {
      s_Free(entry);
      continue;
    }
    uint64_t entryNow = s_ClockOf(entry, now, wall);
    uint8_t repeatingWall = (entry->flags & (SCHEDULER_FLAG_WALLCLOCK | SCHEDULER_FLAG_REPEAT)) ==
                            (SCHEDULER_FLAG_WALLCLOCK | SCHEDULER_FLAG_REPEAT);
    if (entryNow < entry->next) {
      if (repeatingWall) s_ReanchorBack(entry, entryNow);
      continue;
    }
    entry->next = (entry->flags & SCHEDULER_FLAG_REPEAT) ? s_NextDue(entry, entry->next, entryNow) : 0;
    if (entry->callback != NULL) entry->callback(entry->user, now, wall, entry->next);
    if (entry->next == 0) {
      s_Free(entry);
      break;  // the remaining due entries run at the next turn
    }
    if (entry->flags & SCHEDULER_FLAG_REMOVED) s_Free(entry);
  }
  s_InWork = 0;
}

void Scheduler_Dispose(void) {
  SchedulerTable* table = g_Scheduler;
  if (table == NULL) return;
  StateMachineWorker_DeleteTask(table->task);
  for (LinkedListNode* node = table->entries.first; node != NULL; node = node->next) WAllocator_Free(node->item);
  LinkedList_Clear(&table->entries);
  WAllocator_Free(table);
  g_Scheduler = NULL;
}
