// The control state: one pass expands every master of the calendar in a
// 400-day window from now and keeps the current (or else the nearest future)
// occurrences as picks; the chain of overlapping occurrences after them gives
// the end of the busy period, followed over further passes when its list of 64
// overflows.
//
// Instants are signed in the expansion and unsigned in the record; only
// non-negative ones are ever taken.
#include "DeviceCalendar/DeviceCalendarState.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DeviceCalendar/DeviceCalendar.h"
#include "OLog/OLog.h"
#include "WAllocator.h"
#include "crc.h"

static const char* const TAG = "DeviceCalendar";

DeviceCalendar_SyncHookFunc g_DeviceCalendar_SyncHook = nullptr;
DeviceCalendar_MigrateHookFunc g_DeviceCalendar_MigrateHook = nullptr;

namespace {

struct Pick {
  int32_t controlHeat;
  int32_t heat;
  int64_t start;
  int64_t end;
  uint32_t file;
  uint32_t sequence;
  char title[129];
};

struct Span {
  int64_t start;
  int64_t end;
};

// A taken occurrence that a later chain pass may need, with its place in the
// pass's order of takes.
struct Recorded {
  int64_t start;
  int64_t end;
  uint32_t sequence;
};

bool s_RecordedBefore(const Recorded& a, const Recorded& b) {
  return a.start != b.start ? a.start < b.start : a.sequence < b.sequence;
}

// The chain passes replay the spans one real pass recorded instead of reading
// and walking every file again. The record keeps the earliest spans (by start,
// then take order) that end after the anchor of the pass that made it, at least
// the limit; a replay
// whose 64 entries it cannot settle leads to one real pass that records afresh.
constexpr uint32_t kRecordDefault = 32768;  // a buffer of twice this: 1.5 MB
uint32_t s_RecordMax = kRecordDefault;

// Ends of all-day occurrences already computed, by start day: many files share
// their days, and the window's 400 days fit without two days in one entry.
struct AllDayEnd {
  int64_t start;
  int64_t days;
  int64_t end;
};
constexpr uint32_t kAllDayEnds = 512;

struct Scratch {
  AllDayEnd allDayEnds[kAllDayEnds];
  DeviceCalendarIcs_Event master;
  DeviceCalendarIcs_Event override_;
  DeviceCalendar* calendar;
  const char* region;
  int64_t now;
  int64_t windowStart;
  int64_t windowEnd;
  uint32_t file;
  uint32_t sequence;
  int64_t* exclusions;
  uint32_t exclusionCount;
  uint32_t exclusionCapacity;
  bool chainMode;
  int32_t kind;
  int64_t nextStart;
  int64_t latestEnd;
  uint8_t protection;
  uint64_t nextChange;
  Pick picks[DEVICECALENDARSTATE_MAX_PICKS];
  uint32_t pickCount;
  bool more;
  int64_t anchor;
  Span chain[DEVICECALENDARSTATE_MAX_CHAIN];
  uint32_t chainCount;
  bool chainOverflow;
  uint32_t skipped;
  bool verbose;
  Recorded* record;
  uint32_t recordCount;
  uint32_t recordCapacity;
  bool recordCut;        // spans were left out: the record holds those up to the bound
  Recorded recordBound;
  bool recordFailed;  // no memory for it: chain passes read the files
};

}  // namespace

void DeviceCalendarState_None(DeviceCalendarState* out) {
  if (!out) return;
  memset(out, 0, sizeof *out);
  out->protection = 1;
}

int32_t DeviceCalendarState_ControlHeat(int32_t heat) { return heat < -3 ? 0 : heat; }

int DeviceCalendar_IsOnline(const DeviceCalendar* calendar, uint64_t now, uint8_t clockSet) {
  if (!calendar || !clockSet) return 0;
  if (!calendar->bas) return 1;
  uint64_t synced = calendar->synced;
  return (synced != 0 && synced <= now && now - synced < calendar->onlineTimeout) ? 1 : 0;
}

void DeviceCalendarState_Invalidate(DeviceCalendar* calendar) {
  if (calendar && calendar->stateCache) calendar->stateCache->keyValid = 0;
}

void DeviceCalendarState_FreeCache(DeviceCalendar* calendar) {
  if (!calendar || !calendar->stateCache) return;
  WAllocator_Free(calendar->stateCache->titles);
  WAllocator_Free(calendar->stateCache);
  calendar->stateCache = nullptr;
}

void DeviceCalendarState_SetRecordLimit(uint32_t spans) { s_RecordMax = spans ? spans : kRecordDefault; }

uint64_t DeviceCalendarState_Computations(const DeviceCalendar* calendar) {
  return calendar && calendar->stateCache ? calendar->stateCache->computations : 0;
}

int DeviceCalendar_RequestSync(DeviceCalendar* calendar, uint64_t now) {
  if (!calendar) return -1;
  if (!calendar->bas) return -2;
  if (!g_DeviceCalendar_SyncHook) return -3;
  return g_DeviceCalendar_SyncHook(calendar, now);
}

int DeviceCalendar_MigrateBlockConstants(DeviceCalendar* calendar, const char* customer, const char* resources,
                                         int32_t daysAhead) {
  if (!calendar) return -1;
  if (calendar->bas || calendar->migrated || !customer || !*customer || !resources || !*resources) return 0;
  if (!g_DeviceCalendar_MigrateHook) return -3;
  return g_DeviceCalendar_MigrateHook(calendar, customer, resources, daysAhead);
}

static uint32_t s_ZoneChecksum(const char* region) {
  const char* tz = getenv("TZ");
  uint32_t crc = 0;
  if (tz) crc = crc32(crc, (const uint8_t*)tz, strlen(tz));
  crc = crc32(crc, (const uint8_t*)"\n", 1);
  if (region) crc = crc32(crc, (const uint8_t*)region, strlen(region));
  return crc;
}

// ---- taking occurrences ----

static bool s_PickBefore(const Pick& a, int64_t start, uint32_t file, uint32_t sequence) {
  if (a.start != start) return a.start < start;
  if (a.file != file) return a.file < file;
  return a.sequence <= sequence;  // equal keys: the new one goes after
}

// Keeps the earliest spans: the buffer holds up to twice the limit; when it is
// full, the earliest `limit` stay and the latest of them becomes the bound, so
// that every span left out (now or later) sorts after every span kept.
static void s_Record(Scratch* s, int64_t start, int64_t end, uint32_t sequence) {
  if (s->recordFailed) return;
  const Recorded r = {start, end, sequence};
  if (s->recordCut && !s_RecordedBefore(r, s->recordBound)) return;
  if (s->recordCount == s->recordCapacity) {
    if (s->recordCapacity >= 2 * s_RecordMax) {
      std::nth_element(s->record, s->record + s_RecordMax - 1, s->record + s->recordCount, s_RecordedBefore);
      s->recordCount = s_RecordMax;
      s->recordBound = s->record[s_RecordMax - 1];
      s->recordCut = true;
      if (!s_RecordedBefore(r, s->recordBound)) return;
    } else {
      uint32_t capacity = s->recordCapacity ? s->recordCapacity * 2 : 256;
      if (capacity > 2 * s_RecordMax) capacity = 2 * s_RecordMax;
      Recorded* grown = (Recorded*)wRealloc(s->record, sizeof(Recorded) * capacity);
      if (!grown) {
        s->recordFailed = true;
        return;
      }
      s->record = grown;
      s->recordCapacity = capacity;
    }
  }
  s->record[s->recordCount++] = r;
}

static void s_Take(Scratch* s, int64_t start, int64_t end, uint8_t allDay, const DeviceCalendarIcs_Event* event,
                   uint32_t file) {
  if (allDay && start < end) {
    int64_t days = (end - start + 43200000) / 86400000;
    if (days != 0) {
      AllDayEnd* known = &s->allDayEnds[(uint64_t)(start / 86400000) % kAllDayEnds];  // by day
      if (known->days != days || known->start != start) {
        DeviceCalendarRRule_Parts parts;
        DeviceCalendarRRule_LocalParts(start, &parts);
        *known = {start, days, DeviceCalendarRRule_LocalInstant(parts.year, parts.month, parts.day + days, 0, 0, 0)};
      }
      if (known->end > start) end = known->end;
    }
  }
  if (!(start < end && s->now < end && start < s->windowEnd)) return;
  if (event && event->heat == -2) return;
  uint32_t sequence = ++s->sequence;

  if (end > s->anchor) {
    s_Record(s, start, end, sequence);
    uint32_t at = s->chainCount;
    while (at > 0 && s->chain[at - 1].start > start) at--;
    if (s->chainCount == DEVICECALENDARSTATE_MAX_CHAIN) {
      s->chainOverflow = true;
      if (at < s->chainCount) {
        memmove(&s->chain[at + 1], &s->chain[at], sizeof(Span) * (s->chainCount - 1 - at));
        s->chain[at] = {start, end};
      }
    } else {
      memmove(&s->chain[at + 1], &s->chain[at], sizeof(Span) * (s->chainCount - at));
      s->chain[at] = {start, end};
      s->chainCount++;
    }
  }
  if (s->chainMode) return;

  int32_t heat = event ? event->heat : 0;
  if (start > s->now) {
    if ((uint64_t)start < s->nextChange) s->nextChange = (uint64_t)start;
    if (s->kind == DEVICECALENDARSTATE_CURRENT) return;
    if (s->kind == DEVICECALENDARSTATE_NONE || start < s->nextStart) {
      s->kind = DEVICECALENDARSTATE_NEXT;
      s->nextStart = start;
      s->pickCount = 0;
      s->more = false;
      s->latestEnd = 0;
    } else if (start > s->nextStart) {
      return;
    }
  } else {
    if ((uint64_t)end < s->nextChange) s->nextChange = (uint64_t)end;
    if (s->kind != DEVICECALENDARSTATE_CURRENT) {
      s->kind = DEVICECALENDARSTATE_CURRENT;
      s->pickCount = 0;
      s->more = false;
      s->latestEnd = 0;
    }
    if (heat == -1) s->protection = 0;
  }
  if (end > s->latestEnd) s->latestEnd = end;
  uint32_t at = s->pickCount;
  while (at > 0 && !s_PickBefore(s->picks[at - 1], start, file, sequence)) at--;
  if (s->pickCount == DEVICECALENDARSTATE_MAX_PICKS) {
    s->more = true;
    if (at == s->pickCount) return;
    memmove(&s->picks[at + 1], &s->picks[at], sizeof(Pick) * (s->pickCount - 1 - at));
  } else {
    memmove(&s->picks[at + 1], &s->picks[at], sizeof(Pick) * (s->pickCount - at));
    s->pickCount++;
  }
  Pick* p = &s->picks[at];
  p->controlHeat = DeviceCalendarState_ControlHeat(heat);
  p->heat = heat;
  p->start = start;
  p->end = end;
  p->file = file;
  p->sequence = sequence;
  snprintf(p->title, sizeof p->title, "%s", event ? event->summary : "");
}

static int s_CompareInstants(const void* a, const void* b) {
  int64_t x = *(const int64_t*)a, y = *(const int64_t*)b;
  return x < y ? -1 : (x > y ? 1 : 0);
}

static int s_OnOccurrence(void* user, const DeviceCalendarRRule_Occurrence* o) {
  Scratch* s = (Scratch*)user;
  if (o->hasRecurrenceId && !o->override && s->exclusionCount > 0 &&
      bsearch(&o->recurrenceId, s->exclusions, s->exclusionCount, sizeof(int64_t), s_CompareInstants))
    return 0;
  s_Take(s, o->start, o->end, o->allDay, o->event, s->file);
  return 0;
}

// 0 parsed; 1 skipped; -4 no memory.
static int s_Parse(Scratch* s, uint32_t position, DeviceCalendarIcs_Event* event) {
  DeviceCalendar* cal = s->calendar;
  char name[DEVICECALENDAR_MAX_NAME + 1];
  snprintf(name, sizeof name, "%s", cal->index[position].name);
  int read = 0;
  int rc = DeviceCalendar_ParseFileEx(cal, (int)position, s->region, event, &read);
  if (read == -4 || (read == 0 && rc == -3)) return -4;
  if (rc != 0) {
    s->skipped++;
    if (s->verbose) OLOG_WRN(TAG, "%s: %s skipped for control (%d)", cal->id, name, rc);
    return 1;
  }
  if (s->verbose) {
    if (event->flags & DEVICECALENDARICS_FLAG_FOREIGN_TZID)
      OLOG_WRN(TAG, "%s: %s: TZID \"%s\" is not the device's zone, read as local wall time", cal->id, name,
               event->tzid);
    if (event->flags & DEVICECALENDARICS_FLAG_RRULE_UNSUPPORTED)
      OLOG_WRN(TAG, "%s: %s: RRULE outside the supported subset, only DTSTART controls", cal->id, name);
    if (event->flags & DEVICECALENDARICS_FLAG_EXDATES_DROPPED)
      OLOG_WRN(TAG, "%s: %s: more than %d EXDATEs, the earliest are ignored", cal->id, name,
               DEVICECALENDARICS_MAX_EXDATES);
  }
  return 0;
}

// One pass over the files: 0; -4; -7 (rescanned during the pass).
static int s_Pass(Scratch* s) {
  DeviceCalendar* cal = s->calendar;
  s->chainCount = 0;
  s->chainOverflow = false;
  s->sequence = 0;
  uint32_t generation = cal->scanGeneration;
  for (uint32_t i = 0; i < cal->indexCount; i++) {
    if (cal->index[i].isOverride) continue;
    int overrides = DeviceCalendar_OverrideCount(cal, (int)i);
    int rc = s_Parse(s, i, &s->master);
    if (rc < 0) return rc;
    if (rc == 0 && s->master.hasRecurrenceId) {
      s->skipped++;
      if (s->verbose) OLOG_WRN(TAG, "%s: %s skipped for control (%d)", cal->id, cal->index[i].name, -1);
      rc = 1;
    }
    if (rc == 0) {
      const DeviceCalendarIcs_Event* m = &s->master;
      int64_t duration = m->end - m->start > 0 ? m->end - m->start : 0;
      int64_t expansionStart = duration < s->now ? s->now - duration : 0;
      s->exclusionCount = 0;
      if (m->hasRRule && overrides > 0 && s->exclusions) {
        for (int k = overrides; k >= 1; k--) {
          uint32_t position = i + (uint32_t)k;
          if (position >= cal->indexCount) continue;
          int prc = s_Parse(s, position, &s->override_);
          if (prc < 0) return prc;
          if (prc > 0) continue;
          const DeviceCalendarIcs_Event* o = &s->override_;
          if (!o->hasRecurrenceId || strcmp(o->uid, m->uid) != 0) continue;
          bool seen = false;
          for (uint32_t e = 0; e < s->exclusionCount && !seen; e++) seen = s->exclusions[e] == o->recurrenceId;
          if (seen || s->exclusionCount >= s->exclusionCapacity) continue;
          s->exclusions[s->exclusionCount++] = o->recurrenceId;
          if (DeviceCalendarIcs_IsExdate(m, o->recurrenceId)) continue;
          int64_t later = o->end > o->start + 1 ? o->end : o->start + 1;
          if (o->start >= 0 && o->end >= 0 && o->recurrenceId >= 0 && o->start < s->windowEnd && expansionStart < later)
            s_Take(s, o->start, o->end, o->allDay, o, position);
        }
        qsort(s->exclusions, s->exclusionCount, sizeof(int64_t), s_CompareInstants);
      }
      s->file = i;
      int erc = DeviceCalendarRRule_Expand(m, nullptr, 0, expansionStart, s->windowEnd, s_OnOccurrence, s);
      s->exclusionCount = 0;
      if (erc == -3) return -4;
    }
    if (cal->scanGeneration != generation) return -7;
  }
  return 0;
}

// Starts a record for the next real pass.
static void s_ClearRecord(Scratch* s) {
  s->recordCount = 0;
  s->recordCut = false;
}

// The chain list of the current anchor from the record: true when the record
// settles it (the list, and whether more spans qualified, are those a real pass
// would give).
static bool s_Replay(Scratch* s) {
  if (s->recordFailed) return false;
  s->chainCount = 0;
  s->chainOverflow = false;
  for (uint32_t i = 0; i < s->recordCount; i++) {
    const Recorded& r = s->record[i];
    if (r.end <= s->anchor) continue;
    if (s->chainCount == DEVICECALENDARSTATE_MAX_CHAIN) {
      s->chainOverflow = true;
      return true;
    }
    s->chain[s->chainCount++] = {r.start, r.end};
  }
  // All qualifying spans of the record are listed; left-out spans could be more.
  return !s->recordCut;
}

// One chain pass: a replay, or a real pass over the files recording afresh.
static int s_ChainPass(Scratch* s) {
  if (s_Replay(s)) return 0;
  s_ClearRecord(s);
  int rc = s_Pass(s);
  if (rc == 0 && !s->recordFailed) std::sort(s->record, s->record + s->recordCount, s_RecordedBefore);
  return rc;
}

// Steps 5 to 8: 0 with the cache's state replaced; -4; -7.
static int s_Compute(DeviceCalendar* cal, DeviceCalendarStateCache* cache, uint64_t now, const char* region) {
  cache->computations++;
  if (DeviceCalendar_FinishJournal(cal) != 0) return -7;
  Scratch* s = (Scratch*)WAllocator_Calloc(sizeof(Scratch));
  if (!s) return -4;
  uint32_t overrideFiles = 0;
  for (uint32_t i = 0; i < cal->indexCount; i++) overrideFiles += cal->index[i].isOverride;
  if (overrideFiles > DEVICECALENDARSTATE_MAX_EXCLUSIONS) overrideFiles = DEVICECALENDARSTATE_MAX_EXCLUSIONS;
  if (overrideFiles > 0) {
    s->exclusions = (int64_t*)WAllocator_Alloc(sizeof(int64_t) * overrideFiles);
    if (!s->exclusions) {
      WAllocator_Free(s);
      return -4;
    }
    s->exclusionCapacity = overrideFiles;
  }
  s->calendar = cal;
  s->region = region;
  s->now = (int64_t)now;
  s->windowStart = (int64_t)now;
  s->windowEnd = (int64_t)(now + DEVICECALENDARSTATE_WINDOW_MS);
  s->protection = 1;
  s->kind = DEVICECALENDARSTATE_NONE;
  s->nextChange = UINT64_MAX;
  s->anchor = (int64_t)now;
  s->verbose = !cache->loggedSet || cache->loggedRevision != cal->revision;

  int rc = s_Pass(s);
  if (rc == 0 && !s->recordFailed) std::sort(s->record, s->record + s->recordCount, s_RecordedBefore);
  int64_t running = s->latestEnd;
  if (rc == 0 && s->kind != DEVICECALENDARSTATE_NONE) {
    for (int passes = 1;;) {
      bool usedAll = true;
      for (uint32_t c = 0; c < s->chainCount; c++) {
        if (s->chain[c].start > running) {
          usedAll = false;
          break;
        }
        if (s->chain[c].end > running) running = s->chain[c].end;
      }
      if (!usedAll || !s->chainOverflow) break;
      if (passes >= DEVICECALENDARSTATE_MAX_PASSES) {
        OLOG_WRN(TAG, "%s: the chain runs through more than %d occurrences; it ends here", cal->id,
                 DEVICECALENDARSTATE_MAX_PASSES * DEVICECALENDARSTATE_MAX_CHAIN);
        break;
      }
      s->chainMode = true;
      s->anchor = running;
      passes++;
      rc = s_ChainPass(s);
      if (rc != 0) break;
    }
  }
  char* titles = nullptr;
  if (rc == 0 && s->pickCount > 0) {
    titles = (char*)WAllocator_Alloc(sizeof(s->picks[0].title) * s->pickCount);
    if (!titles) rc = -4;
  }
  if (rc == 0) {
    DeviceCalendarState* st = &cache->state;
    DeviceCalendarState_None(st);
    st->kind = s->kind;
    st->isCurrent = s->kind == DEVICECALENDARSTATE_CURRENT;
    st->protection = st->isCurrent ? s->protection : 1;
    if (s->kind != DEVICECALENDARSTATE_NONE && s->pickCount > 0) {
      st->start = (uint64_t)s->picks[0].start;
      st->end = (uint64_t)running;
    }
    st->count = (int32_t)s->pickCount;
    st->more = s->more;
    for (uint32_t i = 0; i < s->pickCount; i++) {
      char* title = titles + i * sizeof(s->picks[0].title);
      memcpy(title, s->picks[i].title, sizeof(s->picks[0].title));
      st->occurrences[i] = {s->picks[i].controlHeat, s->picks[i].heat, (uint64_t)s->picks[i].start,
                            (uint64_t)s->picks[i].end, title};
    }
    WAllocator_Free(cache->titles);
    cache->titles = titles;
    cache->present = 1;
    uint64_t hold = now + DEVICECALENDARSTATE_HOLD_MS;
    cache->validUntil = s->nextChange < hold ? s->nextChange : hold;
    cache->loggedRevision = cal->revision;
    cache->loggedSet = 1;
  }
  WAllocator_Free(s->record);
  WAllocator_Free(s->exclusions);
  WAllocator_Free(s);
  return rc;
}

int DeviceCalendar_GetState(DeviceCalendar* calendar, uint64_t now, uint8_t clockSet, const char* region,
                            DeviceCalendarState* out) {
  DeviceCalendarState_None(out);
  if (!out || !calendar) return -1;
  if (!clockSet) return 0;
  if (!calendar->stateCache) {
    calendar->stateCache = (DeviceCalendarStateCache*)WAllocator_Calloc(sizeof(DeviceCalendarStateCache));
    if (!calendar->stateCache) {
      out->online = (uint8_t)DeviceCalendar_IsOnline(calendar, now, clockSet);
      return -4;
    }
  }
  DeviceCalendarStateCache* cache = calendar->stateCache;
  uint32_t zone = s_ZoneChecksum(region);
  bool fresh = cache->keyValid && cache->revision == calendar->revision && cache->fileCount == calendar->indexCount &&
               cache->scanGeneration == calendar->scanGeneration && cache->zoneChecksum == zone &&
               cache->computedAt <= now && now < cache->validUntil;
  int result = 0;
  if (!fresh) {
    int rc = s_Compute(calendar, cache, now, region);
    // The key is taken after the computation: finishing a journal may have reloaded the calendar.
    cache->revision = calendar->revision;
    cache->fileCount = calendar->indexCount;
    cache->scanGeneration = calendar->scanGeneration;
    cache->zoneChecksum = zone;
    cache->keyValid = 1;
    cache->computedAt = now;
    if (rc != 0) {
      cache->validUntil = now + DEVICECALENDARSTATE_RETRY_MS;
      if (!cache->failureLogged)
        OLOG_ERR(TAG, "%s: the control state could not be computed (%d), %s kept, retried in %llu s", calendar->id,
                 rc, cache->present ? "the previous state" : "no booking",
                 (unsigned long long)(DEVICECALENDARSTATE_RETRY_MS / 1000));
      cache->failureLogged = 1;
      result = -4;
    } else {
      cache->failureLogged = 0;
    }
  }
  if (cache->present) {
    *out = cache->state;
    out->msToStart = (out->isCurrent || out->start <= now) ? 0 : out->start - now;
    out->msToEnd = out->end > now ? out->end - now : 0;
  }
  out->online = (uint8_t)DeviceCalendar_IsOnline(calendar, now, clockSet);
  return result;
}
