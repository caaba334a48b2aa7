// The registry of open series and its flush-on-signal handlers.
#include "TimeSeries/TimeSeriesRegistry.h"

#include <signal.h>

#include <cstring>

#include "OLog/OLog.h"
#include "WAllocator.h"

static const char* const TAG = "TimeSeriesRegistry";

LinkedList* g_TimeSeriesRegistry = nullptr;

static TimeSeriesRegistryEntry* TimeSeriesRegistry_FindEntry(const char* name) {
  if (!g_TimeSeriesRegistry || !name) return nullptr;
  for (LinkedListNode* node = g_TimeSeriesRegistry->first; node; node = node->next) {
    TimeSeriesRegistryEntry* entry = (TimeSeriesRegistryEntry*)node->item;
    if (entry && strcmp(entry->id.text, name) == 0) return entry;
  }
  return nullptr;
}

void TimeSeriesRegistry_FlushAll(void) {
  if (!g_TimeSeriesRegistry) return;
  for (LinkedListNode* node = g_TimeSeriesRegistry->first; node; node = node->next) {
    TimeSeriesRegistryEntry* entry = (TimeSeriesRegistryEntry*)node->item;
    if (entry) TimeSeries_Sync(entry->series);
  }
}

// Runs inside the signal: flushes, restores the default action and raises the
// signal again, so the process ends as it would have, with its series on disk.
// It reads the list and never changes it.
static void TimeSeriesRegistry_SignalHandler(int signal) {
  TimeSeriesRegistry_FlushAll();
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
}

// Only over the default disposition: a handler or an ignore set by someone else stays.
static void TimeSeriesRegistry_InstallSignal(int signal) {
  struct sigaction current;
  if (sigaction(signal, nullptr, &current) != 0) return;
  if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL) return;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = TimeSeriesRegistry_SignalHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(signal, &action, nullptr);
}

int TimeSeriesRegistry_Initialize(void) {
  if (g_TimeSeriesRegistry) return 1;
  LinkedList* list = (LinkedList*)WAllocator_Calloc(sizeof(LinkedList));
  if (!list) return -1;
  LinkedList_Initialize(list);
  g_TimeSeriesRegistry = list;
  TimeSeriesRegistry_InstallSignal(SIGINT);
  TimeSeriesRegistry_InstallSignal(SIGTERM);
  TimeSeriesRegistry_InstallSignal(SIGHUP);
  return 0;
}

void TimeSeriesRegistry_Dispose(void) {
  if (!g_TimeSeriesRegistry) return;
  TimeSeriesRegistryEntry* entry;
  while ((entry = (TimeSeriesRegistryEntry*)LinkedList_RemoveFirst(g_TimeSeriesRegistry)) != nullptr) {
    OLOG_WRN(TAG, "Dangling entry for %s at shutdown (writer=%i, readers=%i)", entry->id.text,
             entry->writer ? 1 : 0, (int)entry->readers);
    if (entry->series) TimeSeries_DisposePtr(&entry->series);
    WAllocator_Free(entry);
  }
  LinkedList* list = g_TimeSeriesRegistry;
  g_TimeSeriesRegistry = nullptr;
  LinkedList_Dispose(list);
  WAllocator_Free(list);
}

// A name must be the canonical text: any other spelling of the same uuid opens
// the same file, and a second handle on it would be a second, unchecked writer.
static bool s_CanonicalName(const char* name) {
  char text[37];
  return uuid_CanonicalText(name, text) == 0 && strcmp(text, name) == 0;
}

int TimeSeriesRegistry_Acquire(const char* name, int mode, TimeSeries** series) {
  if (!name || !series) return -3;
  if (TimeSeriesRegistry_Initialize() < 0) return -2;
  TimeSeriesRegistryEntry* entry = TimeSeriesRegistry_FindEntry(name);
  if (entry) {
    if (mode == TIMESERIES_MODE_WRITER) {
      if (entry->writer) return -1;
      entry->writer = 1;
    } else {
      entry->readers++;
    }
    *series = entry->series;
    return 0;
  }
  if (!s_CanonicalName(name)) return -3;
  TimeSeries* opened = nullptr;
  int rc = TimeSeries_InitializePtr(name, &opened);
  if (rc < 0) {
    OLOG_ERR(TAG, "TimeSeriesRegistry: Failed to open TimeSeries %s: %i", name, rc);
    return -2;
  }
  entry = (TimeSeriesRegistryEntry*)WAllocator_Calloc(sizeof(TimeSeriesRegistryEntry));
  if (!entry || LinkedList_AddLast(g_TimeSeriesRegistry, entry) != 0) {
    WAllocator_Free(entry);
    TimeSeries_DisposePtr(&opened);
    return -2;
  }
  entry->series = opened;
  uuid_Parse(&entry->id, name);
  entry->writer = mode == TIMESERIES_MODE_WRITER ? 1 : 0;
  entry->readers = mode == TIMESERIES_MODE_WRITER ? 0 : 1;
  *series = opened;
  return rc;
}

int TimeSeriesRegistry_Release(const char* name, int mode) {
  if (!name) return -1;
  TimeSeriesRegistryEntry* entry = TimeSeriesRegistry_FindEntry(name);
  if (!entry) {
    OLOG_ERR(TAG, "TimeSeriesRegistry: Release for unknown UUID %s", name);
    return -1;
  }
  if (mode == TIMESERIES_MODE_WRITER) {
    if (!entry->writer) return -2;
    entry->writer = 0;
  } else {
    if (entry->readers <= 0) return -3;
    entry->readers--;
  }
  if (!entry->writer && entry->readers == 0) {
    LinkedList_Remove(g_TimeSeriesRegistry, entry);
    TimeSeries_DisposePtr(&entry->series);
    WAllocator_Free(entry);
  }
  return 0;
}

int TimeSeriesRegistry_HasWriter(const char* name) {
  TimeSeriesRegistryEntry* entry = TimeSeriesRegistry_FindEntry(name);
  return entry && entry->writer ? 1 : 0;
}

int TimeSeriesRegistry_Find(const char* name, TimeSeries** series) {
  TimeSeriesRegistryEntry* entry = TimeSeriesRegistry_FindEntry(name);
  if (!entry) return 1;
  if (series) *series = entry->series;
  return 0;
}
