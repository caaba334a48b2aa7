// The spot-price engine: the price series, the day requests, the statistics
// and the polling, update and backfill tasks.
#include "Spotprice/Spotprice.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "JSON/JSON.h"
#include "OLog/OLog.h"
#include "TimeSeries/TimeSeriesMeta.h"
#include "TimeSeries/TimeSeriesRegistry.h"
#include "WAllocator.h"
#include "portability.h"
#include "strlib.h"
#include "wCom/Communication/ComValue.h"
#include "wCom/HTTP/SimpleHTTPClient.h"

static const char* const TAG = "Spotprice";

Spotprice* g_Spotprice = NULL;

static char s_Host[256] = SPOTPRICE_DEFAULT_HOST;
static Spotprice_ConfigReader s_ReadConfig = NULL;

void Spotprice_SetHost(const char* host) {
  snprintf(s_Host, sizeof s_Host, "%s", host && *host ? host : SPOTPRICE_DEFAULT_HOST);
}

const char* Spotprice_GetHost(void) { return s_Host; }

void Spotprice_SetConfigReader(Spotprice_ConfigReader reader) { s_ReadConfig = reader; }

int Spotprice_ConfiguredArea(void) {
  json_t* config = NULL;
  int area = SPOTPRICE_DEFAULT_AREA;
  if (s_ReadConfig && s_ReadConfig(&config) == 0 && config) {
    json_t* value = json_object_get(config, "area");
    if (json_is_integer(value)) {
      json_int_t v = json_integer_value(value);
      area = v < -1000 ? -1000 : v > 1000 ? 1000 : (int)v;
    }
  }
  if (config) json_decref(config);
  return area;
}

// ---- local time ----

static int s_LocalTm(uint64_t ms, struct tm* tm) { return DateTimeMS_LocalTime((int64_t)(ms / 1000), tm); }

static uint64_t s_FromLocal(struct tm* tm) {
  tm->tm_isdst = -1;
  time_t t = mktime(tm);
  return t <= 0 ? 0 : (uint64_t)t * 1000;
}

// Local midnight of the day of ms, moved by days; 0 when it cannot be made.
static uint64_t s_Midnight(uint64_t ms, int days) {
  struct tm tm;
  if (s_LocalTm(ms, &tm) != 0) return 0;
  tm.tm_mday += days;
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  return s_FromLocal(&tm);
}

static DateTimeMS s_Dt(uint64_t ms) {
  DateTimeMS dt;
  if (DateTimeMS_SetEpoch(&dt, ms) != 0) {
    memset(&dt, 0, sizeof dt);
    dt.epoch = ms;
  }
  return dt;
}

int Spotprice_ClockValid(uint64_t* now) {
  uint64_t wall = SystemTimeMS(NULL);
  if (now) *now = wall;
  return wall >= SPOTPRICE_CLOCK_MIN_MS && wall <= SPOTPRICE_CLOCK_MAX_MS ? 1 : 0;
}

// ---- life cycle ----

int Spotprice_InitializeGlobal(void* user) {
  if (!user) return -1;
  if (!g_Spotprice && Spotprice_InitializePtr(&g_Spotprice) != 0) return -2;
  if (LinkedList_IndexOf(&g_Spotprice->users, user) < 0 && LinkedList_AddLast(&g_Spotprice->users, user) != 0) {
    if (g_Spotprice->users.count == 0) Spotprice_DisposePtr(&g_Spotprice);
    return -2;
  }
  return 0;
}

void Spotprice_DisposeGlobal(void* user) {
  if (!g_Spotprice) return;
  LinkedList_Remove(&g_Spotprice->users, user);
  if (g_Spotprice->users.count > 0) return;
  Spotprice_DisposePtr(&g_Spotprice);
}

int Spotprice_InitializePtr(Spotprice** engine) {
  if (!engine) return -2;
  *engine = NULL;
  Spotprice* e = (Spotprice*)WAllocator_Calloc(sizeof(Spotprice));
  if (!e) return -1;
  if (Spotprice_Initialize(e) != 0 || !e->pollTask || !e->updateTask || !e->backfillTask) {
    Spotprice_Dispose(e);
    WAllocator_Free(e);
    return -2;
  }
  *engine = e;
  return 0;
}

static void s_ResetStats(SpotpriceSpanStats* s) {
  s->min = SPOTPRICE_NO_MIN;
  s->max = SPOTPRICE_NO_MAX;
  s->mid = 0;
  s->avg = NAN;
}

int Spotprice_Initialize(Spotprice* e) {
  LinkedList_Initialize(&e->users);
  s_ResetStats(&e->today);
  s_ResetStats(&e->forward);
  s_ResetStats(&e->month);
  Spotprice_CreateDatabase(e);
  Spotprice_Update(e);
  e->pollTask = StateMachineWorker_CreateTask(e, Spotprice_Work, "Spotprice", "Polling");
  e->updateTask = StateMachineWorker_CreateTask(e, Spotprice_Work, "Spotprice", "Update");
  e->backfillTask = StateMachineWorker_CreateTask(e, Spotprice_BackfillTask, "Spotprice", "Backfill");
  if (e->pollTask) StateMachineWorker_SuspendTask(e->pollTask, 10000);
  if (e->updateTask) StateMachineWorker_SuspendTask(e->updateTask, 10000);
  if (e->backfillTask) StateMachineWorker_SuspendTask(e->backfillTask, 30000);
  return 0;
}

static void s_Abort(SimpleHTTPClient** slot) {
  SimpleHTTPClient* request = *slot;
  *slot = NULL;
  if (request) SimpleHTTPClient_Abort(request);
}

void Spotprice_Dispose(Spotprice* e) {
  if (!e) return;
  StateMachineTask** tasks[] = {&e->pollTask, &e->updateTask, &e->backfillTask};
  for (StateMachineTask** t : tasks) {
    if (*t) StateMachineWorker_DeleteTask(*t);
    *t = NULL;
  }
  // Every request in flight: a completion would reach the freed engine.
  s_Abort(&e->backfillRequest);
  for (SimpleHTTPClient*& request : e->pollRequests) s_Abort(&request);
  if (e->series) TimeSeriesRegistry_Release(SPOTPRICE_SERIES_ID, TIMESERIES_MODE_WRITER);
  e->series = NULL;
  LinkedList_Dispose(&e->users);
}

void Spotprice_DisposePtr(Spotprice** engine) {
  if (!engine || !*engine) return;
  Spotprice_Dispose(*engine);
  WAllocator_Free(*engine);
  *engine = NULL;
}

// ---- the series ----

static void s_SetMeta(void) {
  char description[320];
  snprintf(description, sizeof description, "Day-ahead spotpriser från %s", s_Host);
  TimeSeriesMeta_Set(SPOTPRICE_SERIES_ID, SPOTPRICE_META_NAME, description);
}

static uint64_t s_RingStart(uint64_t now) {
  uint64_t day = now / 86400000ULL * 86400000ULL;
  return day - (uint64_t)SPOTPRICE_RING_BACK_DAYS * 86400000ULL;
}

static int s_Release(Spotprice* e, int result) {
  TimeSeriesRegistry_Release(SPOTPRICE_SERIES_ID, TIMESERIES_MODE_WRITER);
  e->series = NULL;
  return result;
}

int Spotprice_CreateDatabase(Spotprice* e) {
  if (!e) return -1;
  TimeSeries* series = NULL;
  int rc = TimeSeriesRegistry_Acquire(SPOTPRICE_SERIES_ID, TIMESERIES_MODE_WRITER, &series);
  if (rc != 0 && rc != 1) {
    OLOG_ERR(TAG, "Failed to initiate CDB. Errorcode: %i", rc);
    return -1;
  }
  e->series = series;
  uint64_t now = 0;
  if (rc == 0 && series->interval != SPOTPRICE_INTERVAL_MS) {
    OLOG_WRN(TAG, "CDB interval mismatch. Expected %llu, got %llu! Resetting database!",
             (unsigned long long)SPOTPRICE_INTERVAL_MS, (unsigned long long)series->interval);
    TimeSeries_Delete(series);
    TimeSeriesRegistry_Release(SPOTPRICE_SERIES_ID, TIMESERIES_MODE_WRITER);
    e->series = NULL;
    rc = TimeSeriesRegistry_Acquire(SPOTPRICE_SERIES_ID, TIMESERIES_MODE_WRITER, &series);
    if (rc != 1) {
      OLOG_ERR(TAG, "Failed to re-initiate empty CDB. Errorcode: %i", rc);
      if (rc == 0) TimeSeriesRegistry_Release(SPOTPRICE_SERIES_ID, TIMESERIES_MODE_WRITER);
      return -3;
    }
    e->series = series;
  }
  if (rc == 0) {
    if (series->ringCapacity != SPOTPRICE_RING_SLOTS) {
      if (!Spotprice_ClockValid(&now)) return s_Release(e, -5);
      OLOG_WRN(TAG,
               "CDB ring mismatch. Expected %llu intervals, got %llu! Reformatting as a %i-day ring (stored prices "
               "are cleared).",
               (unsigned long long)SPOTPRICE_RING_SLOTS, (unsigned long long)series->ringCapacity,
               SPOTPRICE_RING_DAYS);
      int c = TimeSeries_SetCircular(series, SPOTPRICE_RING_SLOTS, s_RingStart(now));
      if (c != 0) {
        OLOG_ERR(TAG, "TimeSeries_SetCircular: %i", c);
        return s_Release(e, -4);
      }
      s_SetMeta();
      return 1;
    }
    return 0;
  }
  if (!Spotprice_ClockValid(&now)) return s_Release(e, -5);
  int c = TimeSeries_Create(series, SPOTPRICE_CREATE_START_MS, SPOTPRICE_INTERVAL_MS, ComValue_Type_FLOAT);
  if (c != 0) {
    OLOG_ERR(TAG, "Failed to create CDB on disk. Errorcode: %i", c);
    return s_Release(e, -2);
  }
  c = TimeSeries_SetCircular(series, SPOTPRICE_RING_SLOTS, s_RingStart(now));
  if (c != 0) {
    OLOG_ERR(TAG, "TimeSeries_SetCircular: %i", c);
    return s_Release(e, -4);
  }
  TimeSeries_SetUnit(series, SPOTPRICE_UNIT);
  TimeSeries_WriteHeader(series);
  s_SetMeta();
  return 0;
}

// ---- reading ----

static int s_Price(Spotprice* e, uint64_t ms, float* price) {
  uint64_t t = ms;
  ComValue value;
  ComValue_Clear(&value);
  if (TimeSeries_GetValue(e->series, &t, &value, 0) != 0 || !ComValue_IsNumber(&value)) return -1;
  *price = ComValue_ToFloat(&value);
  return 0;
}

int SpotpriceServer_GetValue(Spotprice* e, DateTimeMS time, float* price) {
  if (!e || !e->series) return -2;
  float p;
  if (s_Price(e, time.epoch, &p) != 0) return -1;
  if (price) *price = p;
  return 0;
}

// The start of the local hour of ms.
static uint64_t s_HourStart(uint64_t ms) {
  struct tm tm;
  if (s_LocalTm(ms, &tm) != 0) return ms / 3600000ULL * 3600000ULL;
  uint64_t within = (uint64_t)tm.tm_min * 60000ULL + (uint64_t)tm.tm_sec * 1000ULL + ms % 1000;
  return ms >= within ? ms - within : 0;
}

int SpotpriceServer_Getvalues(Spotprice* e, DateTimeMS time, SpotpriceSlot* slots, int count) {
  if (!e || !e->series) return -1;
  if (!slots || count <= 0) return 0;
  uint64_t t = s_HourStart(time.epoch);
  for (int i = 0; i < count; i++, t += SPOTPRICE_INTERVAL_MS) {
    SpotpriceSlot* s = &slots[i];
    s->flags &= (uint8_t)~SPOTPRICE_SLOT_SELECTED;
    s->price = 0;
    s->time = s_Dt(t);
    float p;
    if (s_Price(e, t, &p) == 0) {
      s->price = p;
      s->flags |= SPOTPRICE_SLOT_STORED;
    } else {
      s->flags &= (uint8_t)~SPOTPRICE_SLOT_STORED;
    }
  }
  return 0;
}

static int s_SortByTime = 0;
static int s_SortDescending = 0;

static int spotprice_compare(const void* a, const void* b) {
  const SpotpriceSlot* x = (const SpotpriceSlot*)a;
  const SpotpriceSlot* y = (const SpotpriceSlot*)b;
  int r = 0;
  if (s_SortByTime) {
    r = x->time.epoch < y->time.epoch ? -1 : x->time.epoch > y->time.epoch ? 1 : 0;
  } else {
    int xs = (x->flags & SPOTPRICE_SLOT_STORED) != 0, ys = (y->flags & SPOTPRICE_SLOT_STORED) != 0;
    if (xs != ys) return xs ? -1 : 1;  // without price last in both directions
    r = x->price < y->price ? -1 : x->price > y->price ? 1 : 0;
  }
  return s_SortDescending ? -r : r;
}

void SpotpriceServer_Sortvalues(SpotpriceSlot* slots, int count, int byTime, int descending) {
  if (!slots || count <= 1) return;
  s_SortByTime = byTime;
  s_SortDescending = descending;
  qsort(slots, (size_t)count, sizeof *slots, spotprice_compare);
  s_SortByTime = s_SortDescending = 0;
}

int SpotpriceServer_GetSpanStats(Spotprice* e, DateTimeMS from, DateTimeMS to, SpotpriceSpanStats* stats) {
  if (!e || !e->series || !stats) return -1;
  float min = SPOTPRICE_NO_MIN, max = SPOTPRICE_NO_MAX, sum = 0;
  uint64_t minTime = 0, maxTime = 0;
  uint32_t count = 0;
  for (uint64_t t = from.epoch; t < to.epoch; t += SPOTPRICE_INTERVAL_MS) {
    float p;
    if (s_Price(e, t, &p) != 0) continue;
    sum += p;
    count++;
    if (p < min) {
      min = p;
      minTime = t;
    }
    if (p > max) {
      max = p;
      maxTime = t;
    }
  }
  stats->min = min;
  stats->max = max;
  if (count == 0) {
    stats->mid = 0;
    stats->avg = NAN;
    return -1;
  }
  stats->minTime = s_Dt(minTime);
  stats->maxTime = s_Dt(maxTime);
  stats->mid = (max - min) * 0.5f + min;
  stats->avg = sum / (float)count;
  return 0;
}

// ---- fetching ----

int Spotprice_RequestDay(Spotprice* e, DateTimeMS day, Spotprice_DoneCallback callback, SimpleHTTPClient** client) {
  if (client) *client = NULL;
  if (!e) return -2;
  int area = e->area >= 1 && e->area <= 4 ? e->area : Spotprice_ConfiguredArea();
  if (area < 1 || area > 4) {
    OLOG_ERR(TAG, "Spotprice: Invalid area (%i)", area);
    return -1;
  }
  struct tm tm;
  if (s_LocalTm(day.epoch, &tm) != 0) return -2;
  SimpleHTTPClient_Config request;
  memset(&request, 0, sizeof request);
  char path[64];
  snprintf(path, sizeof path, "%i/%02d-%02d_SE%i.json", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, area);
  if (snprintf(request.url, sizeof request.url, "https://%s/api/v1/prices/%s", s_Host, path) >=
      (int)sizeof request.url)
    return -2;
  request.timeout = SPOTPRICE_TIMEOUT_MS;
  request.user = e;
  request.done = callback;
  SimpleHTTPClient* started = NULL;
  if (SimpleHTTPClient_GETEx(&request, &started) != 0 || !started) return -2;
  if (client) *client = started;
  return 0;
}

int SpotpriceServer_Poll(Spotprice* e, DateTimeMS day) {
  if (!e) return -2;
  int slot = -1;
  for (int i = 0; i < SPOTPRICE_POLL_REQUESTS && slot < 0; i++)
    if (!e->pollRequests[i]) slot = i;
  if (slot < 0) return -2;  // every slot busy: the next poll tries again
  return Spotprice_RequestDay(e, day, Spotprice_Callback, &e->pollRequests[slot]);
}

// Bounded digits: at most max of them, at least one; the position after, or NULL.
static const char* s_Digits(const char* p, int max, int* out) {
  int n = 0, v = 0;
  while (*p >= '0' && *p <= '9') {
    if (++n > max) return NULL;
    v = v * 10 + (*p++ - '0');
  }
  if (n == 0) return NULL;
  *out = v;
  return p;
}

int Spotprice_ParseTime(const char* text, uint64_t* ms) {
  if (!text || !ms) return -1;
  int f[6];
  const char seps[6] = {'-', '-', 'T', ':', ':', 0};
  const int widths[6] = {4, 2, 2, 2, 2, 2};
  const char* p = text;
  for (int i = 0; i < 6; i++) {
    p = s_Digits(p, widths[i], &f[i]);
    if (!p) return -1;
    if (seps[i] && *p++ != seps[i]) return -1;
  }
  if (f[0] < 1970 || f[1] < 1 || f[1] > 12 || f[2] < 1 || f[2] > 31 || f[3] > 23 || f[4] > 59 || f[5] > 60)
    return -1;
  struct tm tm;
  memset(&tm, 0, sizeof tm);
  tm.tm_year = f[0] - 1900;
  tm.tm_mon = f[1] - 1;
  tm.tm_mday = f[2];
  tm.tm_hour = f[3];
  tm.tm_min = f[4];
  tm.tm_sec = f[5];
  if (*p == '.')  // fractions of a second
    for (p++; *p >= '0' && *p <= '9'; p++) {
    }
  int64_t offset = 0;
  bool zoned = false;
  if (*p == 'Z') {
    zoned = true;
  } else if (*p == '+' || *p == '-') {
    int sign = *p == '-' ? -1 : 1, h = 0, m = 0;
    const char* q = s_Digits(p + 1, 2, &h);
    if (q && *q == ':') q = s_Digits(q + 1, 2, &m);
    if (q && h <= 23 && m <= 59) {
      zoned = true;
      offset = sign * ((int64_t)h * 3600 + m * 60);
    }
  }
  if (zoned) {
    int64_t t = my_timegm(&tm) - offset;
    if (t <= 0) return -1;
    *ms = (uint64_t)t * 1000;
    return 0;
  }
  uint64_t local = s_FromLocal(&tm);
  if (local == 0) return -1;
  *ms = local;
  return 0;
}

int Spotprice_ParseResponse(Spotprice* e, const char* body, size_t length) {
  json_t* root = body ? json_loadb(body, length, 0, NULL) : NULL;
  if (!root || !json_is_array(root)) {
    if (root) json_decref(root);
    OLOG_ERR(TAG, "Spotprice_Callback: Failed to parse JSON response.");
    return -1;
  }
  if (!e || !e->series) {
    json_decref(root);
    return -2;
  }
  int stored = 0, ahead = 0;
  // Day-ahead prices end with tomorrow (a day more is left for a clock that runs
  // behind): a later time would roll the ring past every stored day and keep it
  // there, so it is never stored.
  uint64_t now = 0;
  uint64_t limit = Spotprice_ClockValid(&now) ? s_Midnight(now, 3) : 0;
  size_t n = json_array_size(root);
  if (n > SPOTPRICE_MAX_ELEMENTS) n = SPOTPRICE_MAX_ELEMENTS;
  for (size_t i = 0; i < n; i++) {
    json_t* element = json_array_get(root, i);
    if (!element) break;
    json_t* price = json_object_get(element, "SEK_per_kWh");
    if (!json_is_number(price)) continue;
    const char* start = json_string_value(json_object_get(element, "time_start"));
    uint64_t t = 0;
    if (!start || Spotprice_ParseTime(start, &t) != 0) {
      char shown[64];
      OLOG_ERR(TAG, "Failed to parse time \"%s\"", strPrintable(start, shown, sizeof shown));
      continue;
    }
    if (t >= limit) {
      ahead++;
      continue;
    }
    double ore = json_number_value(price) * 100.0;
    if (!(ore > -FLT_MAX && ore < FLT_MAX)) continue;  // no single-precision price
    ComValue value;
    ComValue_SetFloat(&value, (float)ore, true);
    int rc = TimeSeries_SetValue(e->series, &t, &value, 1);
    if (rc == 0 || rc == 1)
      stored++;
    else if (rc != -3)
      OLOG_ERR(TAG, "Spotprice_Callback: Failed to insert value into TimeSeries. Errorcode: %i", rc);
  }
  if (ahead > 0) OLOG_WRN(TAG, "Spotprice_Callback: %d prices dated after the day after tomorrow dropped", ahead);
  TimeSeries_Sync(e->series);
  json_decref(root);
  return stored;
}

static void s_Completion(Spotprice* e, int status, SimpleHTTPClient* client) {
  if (status == SIMPLEHTTPCLIENT_EVENT_DONE) {
    const char* body = client ? (const char*)Buffer_GetReadPtr(&client->response) : NULL;
    size_t length = client ? client->response.unread : 0;
    Spotprice_ParseResponse(e, body, length);
  } else if (status == SIMPLEHTTPCLIENT_EVENT_FAILED) {
    OLOG_ERR(TAG, "Spotprice_Callback: Error fetching spotprice! Errorcode: %i", client ? client->error : 0);
  }
}

void Spotprice_Callback(void* user, int status, SimpleHTTPClient* client) {
  Spotprice* e = (Spotprice*)user;
  if (!e) return;
  if (status == SIMPLEHTTPCLIENT_EVENT_DONE || status == SIMPLEHTTPCLIENT_EVENT_FAILED)
    for (SimpleHTTPClient*& request : e->pollRequests)
      if (request == client) request = NULL;
  s_Completion(e, status, client);
}

void Spotprice_BackfillCallback(void* user, int status, SimpleHTTPClient* client) {
  Spotprice* e = (Spotprice*)user;
  if (!e) return;
  if (status == SIMPLEHTTPCLIENT_EVENT_DONE || status == SIMPLEHTTPCLIENT_EVENT_FAILED) e->backfillRequest = NULL;
  s_Completion(e, status, client);
}

// ---- statistics ----

void Spotprice_Update(Spotprice* e) {
  if (!e) return;
  if (!e->series) {
    Spotprice_CreateDatabase(e);
    return;
  }
  uint64_t now = 0;
  if (!Spotprice_ClockValid(&now)) {
    OLOG_WRN(TAG, "Spotprice_Update: wall-clock not yet valid (epoch %llu ms); deferring update until time sync",
             (unsigned long long)now);
    return;
  }
  float p;
  if (s_Price(e, now, &p) == 0) e->now = p;
  uint64_t midnight = s_Midnight(now, 0);
  struct tm tm;
  uint64_t monthStart = 0;
  if (s_LocalTm(now, &tm) == 0) {
    tm.tm_mday = 1;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    monthStart = s_FromLocal(&tm);
  }
  struct Span {
    SpotpriceSpanStats* stats;
    uint64_t from, to;
  } spans[] = {{&e->today, midnight, s_Midnight(now, 1)},
               {&e->forward, s_HourStart(now), s_Midnight(now, 2)},
               {&e->month, monthStart, now}};
  for (const Span& s : spans) {
    if (s.from == 0 || s.to == 0) continue;
    SpotpriceServer_GetSpanStats(e, s_Dt(s.from), s_Dt(s.to), s.stats);
  }
}

// ---- tasks ----

static void s_Poll(Spotprice* e, StateMachineTask* task) {
  uint64_t now = 0;
  if (!Spotprice_ClockValid(&now)) {
    StateMachineWorker_SuspendTask(task, 10000);
    return;
  }
  uint64_t today = s_Midnight(now, 0);
  struct tm tm;
  if (today == 0 || s_LocalTm(now, &tm) != 0) {
    StateMachineWorker_SuspendTask(task, 10000);
    return;
  }
  SpotpriceServer_Poll(e, s_Dt(today));
  int late = tm.tm_hour * 60 + tm.tm_min >= 16 * 60 + 15;
  uint64_t tomorrow = s_Midnight(now, 1);
  if (late && tomorrow) SpotpriceServer_Poll(e, s_Dt(tomorrow));
  struct tm next;
  if (s_LocalTm(late ? tomorrow : today, &next) != 0) {
    StateMachineWorker_SuspendTask(task, 10000);
    return;
  }
  next.tm_hour = 16;
  next.tm_min = 15;
  next.tm_sec = 0;
  uint64_t at = s_FromLocal(&next);
  if (at <= now) at = now + 60000;
  StateMachineWorker_SuspendTaskUntil(task, at);
}

void Spotprice_Work(StateMachineTask* task, uint64_t now) {
  (void)now;
  Spotprice* e = task ? (Spotprice*)task->owner : NULL;
  if (!e) return;
  if (task == e->updateTask) {
    Spotprice_Update(e);
    uint64_t wall = SystemTimeMS(NULL);
    StateMachineWorker_SuspendTaskUntil(task, (wall / 60000 + 1) * 60000);
    int area = Spotprice_ConfiguredArea();
    if (area == e->area) return;
    int old = e->area;
    e->area = area;
    OLOG_WRN(TAG, "Spotprice: Change in area-code detected! Forcing a poll...");
    if (old != 0) Spotprice_BackfillRestart(e, 1);
    if (e->pollTask) s_Poll(e, e->pollTask);
    return;
  }
  if (task == e->pollTask) s_Poll(e, task);
}

static int s_StoredQuarters(Spotprice* e, uint64_t from, uint64_t to) {
  int n = 0;
  float p;
  for (uint64_t t = from; t < to; t += SPOTPRICE_INTERVAL_MS)
    if (s_Price(e, t, &p) == 0) n++;
  return n;
}

int Spotprice_BackfillNextDay(Spotprice* e, uint64_t now, int force, uint64_t* cursor, uint64_t* day) {
  if (!e || !e->series || !cursor || !day) return -2;
  uint64_t oldest = e->series->start;
  uint64_t first = s_Midnight(oldest, 0);
  if (first < oldest) first = s_Midnight(oldest, 1);
  uint64_t today = s_Midnight(now, 0);
  uint64_t d = *cursor > first ? s_Midnight(*cursor, 0) : first;
  if (d < first) d = first;
  for (int complete = 0; d != 0 && d < today;) {
    uint64_t next = s_Midnight(d, 1);
    if (next <= d) break;
    if (force || s_StoredQuarters(e, d, next) < SPOTPRICE_COMPLETE_DAY) {
      *day = d;
      *cursor = next;
      return 1;
    }
    d = next;
    if (++complete >= SPOTPRICE_BACKFILL_DAYS) {
      *cursor = d;
      return 0;
    }
  }
  *cursor = 0;
  return -1;
}

void Spotprice_BackfillTask(StateMachineTask* task, uint64_t now) {
  (void)now;
  Spotprice* e = task ? (Spotprice*)task->owner : NULL;
  if (!e) return;
  if (e->backfillRequest) {
    StateMachineWorker_SuspendTask(task, 1000);
    return;
  }
  uint64_t wall = 0;
  if (!e->series || !Spotprice_ClockValid(&wall) || !DateTimeMS_IsTimeZoneReady()) {
    StateMachineWorker_SuspendTask(task, 10000);
    return;
  }
  uint64_t day = 0;
  int rc = Spotprice_BackfillNextDay(e, wall, e->backfillForce, &e->backfillCursor, &day);
  if (rc == 1) {
    Spotprice_RequestDay(e, s_Dt(day), Spotprice_BackfillCallback, &e->backfillRequest);
    StateMachineWorker_SuspendTask(task, 5000);
  } else if (rc == 0) {
    StateMachineWorker_SuspendTask(task, 100);
  } else if (rc == -2) {
    StateMachineWorker_SuspendTask(task, 10000);
  } else {
    e->backfillForce = 0;
    uint64_t at = s_Midnight(wall, 1) + 30 * 60000ULL;
    StateMachineWorker_SuspendTaskUntil(task, at > wall ? at : wall + 60000);
  }
}

void Spotprice_BackfillRestart(Spotprice* e, int force) {
  if (!e) return;
  e->backfillCursor = 0;
  if (force == 1) e->backfillForce = 1;
  if (e->backfillTask) StateMachineWorker_ResumeTask(e->backfillTask);
}
