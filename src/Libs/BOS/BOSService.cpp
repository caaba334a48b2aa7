// The service "BOS": configuration, links, the tick, one request at a time,
// finishing a sync, names and the cloud interface.
#include "BOS/BOSService.h"

#include "BOS/BOSSchedule.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "DeviceCalendar/DeviceCalendarService.h"
#include "DeviceCalendar/DeviceCalendarState.h"
#include "JSON/JSON.h"
#include "OLog/OLog.h"
#include "Services/Services.h"
#include "WAllocator.h"
#include "portability.h"
#include "wCom/HTTP/SimpleHTTPClient.h"

static const char* const TAG = "BOSService";

BOSService* g_BOSService = nullptr;

static const char* const s_Secrets[] = {"providers[]/clientKey", "clientKey", nullptr};
static const char* const s_Methods[] = {"", "GetCustomerData", "GetResourceData"};

void BOSService_Finish(int delivered, int httpStatus, const char* error);

// ---- small helpers ----

static char* s_Bounded(const char* text) { return BOSProtocol_StrdupBounded(text, BOSSERVICE_MAX_NAME); }

static void s_FreeNames(BOSService_Link* link) {
  WAllocator_Free(link->customerName);
  link->customerName = nullptr;
  for (char*& n : link->resourceNames) {
    WAllocator_Free(n);
    n = nullptr;
  }
  link->namesTime = 0;
}

static const BOSService_Provider* s_Provider(const char* id) {
  for (uint32_t i = 0; g_BOSService && i < g_BOSService->providerCount; i++)
    if (strcmp(g_BOSService->providers[i].id, id) == 0) return &g_BOSService->providers[i];
  return nullptr;
}

static bool s_Open(const BOSService_Link* link) {
  return link && DeviceCalendarService_Find(link->id) == link->calendar && link->calendar;
}

static void s_Load(BOSService_Link* link) {
  DeviceCalendar* cal = link->calendar;
  link->generation = cal->basGeneration;
  memset(&link->connection, 0, sizeof link->connection);
  link->valid = DeviceCalendar_GetBas(cal, &link->connection) == 0;
  if (!link->valid) memset(&link->connection, 0, sizeof link->connection);
  for (uint32_t i = 0; i < DEVICECALENDAR_MAX_RESOURCES; i++) link->resources[i] = link->connection.resources[i];
}

// Drops the request in flight (its response is never used).
static void s_DropRequest(BOSService* s) {
  if (s->request) {
    SimpleHTTPClient* request = s->request;
    s->request = nullptr;
    SimpleHTTPClient_Abort(request);
  }
  WAllocator_Free(s->text);
  WAllocator_Free(s->response);
  s->text = nullptr;
  s->response = nullptr;
  s->textLength = s->textSent = s->responseLength = s->responseCapacity = 0;
  s->overflow = 0;
  s->link = nullptr;
  s->kind = 0;
}

static void s_RemoveLink(BOSService* s, uint32_t at) {
  BOSService_Link* link = s->links[at];
  if (s->link == link) {
    s_DropRequest(s);
    s->resyncRequested = 0;
  }
  if (s->pending == link) {
    s->pending = nullptr;
    s->resyncRequested = 0;
  }
  s_FreeNames(link);
  WAllocator_Free(link);
  memmove(&s->links[at], &s->links[at + 1], sizeof(BOSService_Link*) * (s->linkCount - at - 1));
  s->linkCount--;
  if (s->position >= at && s->position > 0) s->position--;
}

// ---- configuration ----

static bool s_IsUuidString(const json_t* v) { return json_is_string(v) && BOSProtocol_IsUUID(json_string_value(v)); }

static bool s_IsUrl(const char* url) {
  size_t n = strlen(url);
  if (n < 1 || n > 512) return false;
  for (size_t i = 0; i < n; i++)
    if ((uint8_t)url[i] <= 0x20 || url[i] == 0x7F) return false;
  if (strncasecmp(url, "http://", 7) == 0) return n > 7;
  if (strncasecmp(url, "https://", 8) == 0) return n > 8;
  return false;
}

static uint64_t s_Interval(json_t* app, const char* key, uint64_t def, uint64_t min, uint64_t max) {
  json_t* v = json_object_get(app, key);
  uint64_t value = def;
  if (v && !(json_is_integer(v) && json_integer_value(v) >= 0)) {
    OLOG_WRN(TAG, "config: \"%s\" is not a non-negative integer, using %llu", key, (unsigned long long)def);
  } else if (v) {
    value = (uint64_t)json_integer_value(v);
    if (value < min) {
      OLOG_WRN(TAG, "config: \"%s\" below %llu ms, clamped", key, (unsigned long long)min);
      value = min;
    } else if (max && value > max) {
      OLOG_WRN(TAG, "config: \"%s\" above %llu ms, clamped", key, (unsigned long long)max);
      value = max;
    }
  }
  json_object_set_new(app, key, json_integer((json_int_t)value));
  return value;
}

json_t* BOSService_Configure(void* context, json_t* app) {
  (void)context;
  if (!json_is_object(app)) {
    json_decref(app);
    OLOG_WRN(TAG, "config: \"app\" is not an object, reset to the defaults");
    app = json_object();
    if (!app) return nullptr;
  }
  BOSService* s = g_BOSService;
  if (!s) return app;
  // The older single-provider form.
  json_t* oldUrl = json_object_get(app, "url");
  json_t* oldId = json_object_get(app, "clientID");
  json_t* oldKey = json_object_get(app, "clientKey");
  if (oldUrl || oldId || oldKey) {
    json_t* providers = json_object_get(app, "providers");
    if (!json_is_array(providers)) {
      providers = json_array();
      json_object_set_new(app, "providers", providers);
    }
    const char* url = json_string_value(oldUrl);
    const char* key = json_string_value(oldKey);
    if ((url && url[0]) || (key && key[0])) {
      bool exists = false;
      size_t i;
      json_t* p;
      json_array_foreach(providers, i, p) exists = exists || (json_string_value(json_object_get(p, "id")) &&
                                                               strcmp(json_string_value(json_object_get(p, "id")), "default") == 0);
      if (exists) {
        OLOG_WRN(TAG, "config: the old url/clientID/clientKey are dropped: a provider \"%s\" exists already", "default");
      } else {
        json_t* entry = json_pack("{ssssss}", "id", "default", "name", "Default", "url", url ? url : "");
        if (entry) json_object_set_new(entry, "clientKey", json_string(key ? key : ""));
        const char* id = json_string_value(oldId);
        if (entry && id && BOSProtocol_IsUUID(id) && strcasecmp(id, BOSSERVICE_DEFAULT_CLIENT_ID) != 0)
          json_object_set_new(entry, "clientID", json_string(id));
        if (entry) json_array_append_new(providers, entry);
        OLOG_WRN(TAG, "config: the old url/clientID/clientKey are now the provider \"%s\"", "default");
      }
    }
    json_object_del(app, "url");
    json_object_del(app, "clientID");
    json_object_del(app, "clientKey");
  }
  json_t* providers = json_object_get(app, "providers");
  if (providers && !json_is_array(providers)) OLOG_WRN(TAG, "config: \"providers\" is not an array, reset to []");
  if (!json_is_array(providers)) {
    providers = json_array();
    json_object_set_new(app, "providers", providers);
  }
  BOSService_Provider table[BOSSERVICE_MAX_PROVIDERS];
  memset(table, 0, sizeof table);
  uint32_t count = 0;
  size_t i;
  json_t* p;
  json_array_foreach(providers, i, p) {
    const char* reason = nullptr;
    json_t* id = json_object_get(p, "id");
    json_t* url = json_object_get(p, "url");
    json_t* key = json_object_get(p, "clientKey");
    json_t* client = json_object_get(p, "clientID");
    if (!json_is_object(p))
      reason = "not an object";
    else if (!json_is_string(id) || !DeviceCalendar_IsProviderID(json_string_value(id)))
      reason = "id is not [A-Za-z0-9._-]{1,64}";
    else if (!json_is_string(url) || !s_IsUrl(json_string_value(url)))
      reason = "url is not an http(s) url";
    else if (!s_IsUuidString(key))
      reason = "clientKey is not a uuid";
    else if (client && !json_is_null(client) &&
             !(json_is_string(client) && (json_string_length(client) == 0 || s_IsUuidString(client))))
      reason = "clientID is not a uuid";
    for (uint32_t k = 0; !reason && k < count; k++)
      if (strcmp(table[k].id, json_string_value(id)) == 0) reason = "the id is used twice";
    if (!reason && count == BOSSERVICE_MAX_PROVIDERS) reason = "more than 8 providers";
    if (reason) {
      OLOG_WRN(TAG, "config: provider #%u is not used: %s", (unsigned)i, reason);
      continue;
    }
    BOSService_Provider* e = &table[count++];
    snprintf(e->id, sizeof e->id, "%s", json_string_value(id));
    const char* name = json_string_value(json_object_get(p, "name"));
    snprintf(e->name, sizeof e->name, "%s",
             name && strlen(name) <= BOSSERVICE_MAX_NAME && DeviceCalendar_IsDisplayName(name) ? name : e->id);
    snprintf(e->url, sizeof e->url, "%s", json_string_value(url));
    snprintf(e->clientKey, sizeof e->clientKey, "%s", json_string_value(key));
    snprintf(e->clientID, sizeof e->clientID, "%s",
             json_is_string(client) && json_string_length(client) > 0 ? json_string_value(client)
                                                                       : BOSSERVICE_DEFAULT_CLIENT_ID);
  }
  s->pollInterval = s_Interval(app, "pollInterval", 300000, 10000, 0);
  s->onlineTimeout = s_Interval(app, "onlineTimeout", 900000, 1000, 0);
  s->requestTimeout = s_Interval(app, "requestTimeout", 20000, 1000, 600000);
  json_t* fetch = json_object_get(app, "fetchFrom");
  if (!json_is_string(fetch)) {
    fetch = json_string("day");
    json_object_set_new(app, "fetchFrom", fetch);
  }
  char fetchFrom[33] = "day";
  uint64_t probe = 0;
  const char* text = json_string_value(fetch);
  if (strlen(text) > 32 || BOSProtocol_ParseFetchFrom(text, SystemTimeMS(nullptr), &probe) == -1)
    OLOG_WRN(TAG, "config: fetchFrom is invalid, using \"%s\"", "day");
  else
    snprintf(fetchFrom, sizeof fetchFrom, "%s", text);
  bool changed = count != s->providerCount || memcmp(table, s->providers, sizeof table) != 0 ||
                 strcmp(fetchFrom, s->fetchFrom) != 0;
  memcpy(s->providers, table, sizeof table);
  s->providerCount = count;
  snprintf(s->fetchFrom, sizeof s->fetchFrom, "%s", fetchFrom);
  s->configured = count > 0;
  if (changed) {
    s_DropRequest(s);
    for (uint32_t k = 0; k < s->linkCount; k++) {
      s->links[k]->failures = 0;
      s->links[k]->due = 0;
    }
  }
  return app;
}

// ---- links ----

void BOSService_Reconcile(void) {
  BOSService* s = g_BOSService;
  if (!s) return;
  for (uint32_t i = s->linkCount; i-- > 0;) {
    BOSService_Link* link = s->links[i];
    if (!s_Open(link) || !link->calendar->bas) s_RemoveLink(s, i);
  }
  for (uint32_t i = 0; i < s->linkCount; i++) {
    BOSService_Link* link = s->links[i];
    if (link->generation == link->calendar->basGeneration) continue;
    DeviceCalendar_BasConnection before = link->connection;
    uint8_t wasValid = link->valid;
    s_Load(link);
    bool same = wasValid && link->valid && DeviceCalendar_BasSameSource(&before, &link->connection);
    if (!same) s_FreeNames(link);
    if (same && before.daysAhead == link->connection.daysAhead) continue;
    if (s->link == link) s_DropRequest(s);
    if (s->pending == link) s->pending = nullptr;
    link->due = 0;
    link->failures = 0;
    if (!link->valid) DeviceCalendar_SetBasStatus(link->calendar, -8, "invalid connection in calendar.json");
  }
  DeviceCalendarService* cs = g_DeviceCalendar;
  for (uint32_t i = 0; cs && i < cs->openCount; i++) {
    DeviceCalendar* cal = cs->open[i];
    cal->onlineTimeout = s->service && s->service->enabled ? s->onlineTimeout : 0;
    if (!cal->bas) continue;
    bool linked = false;
    for (uint32_t k = 0; k < s->linkCount && !linked; k++) linked = s->links[k]->calendar == cal;
    if (linked || s->linkCount == BOSSERVICE_MAX_LINKS) continue;
    BOSService_Link* link = (BOSService_Link*)WAllocator_Calloc(sizeof(BOSService_Link));
    if (!link) continue;
    snprintf(link->id, sizeof link->id, "%s", cal->id);
    link->calendar = cal;
    s_Load(link);
    if (!link->valid) DeviceCalendar_SetBasStatus(cal, -8, "invalid connection in calendar.json");
    s->links[s->linkCount++] = link;
  }
}

static int s_Queue(BOSService* s, BOSService_Link* link) {
  if (s->link == link || s->pending == link) {
    s->resyncRequested = 1;
    return 1;
  }
  link->failures = 0;
  link->due = 0;
  return 0;
}

int BOSService_RequestSync(DeviceCalendar* calendar, uint64_t now) {
  (void)now;
  BOSService* s = g_BOSService;
  if (!s || !calendar) return -1;
  BOSService_Reconcile();
  for (uint32_t i = 0; i < s->linkCount; i++)
    if (s->links[i]->calendar == calendar) return s_Open(s->links[i]) ? s_Queue(s, s->links[i]) : -1;
  return -1;
}

int BOSService_GetBooking(void* list, uint32_t index, DeviceCalendar_BasBooking* out) {
  const BOSProtocol_BookingList* l = (const BOSProtocol_BookingList*)list;
  if (!l || !out || l->count == 0 || index >= l->count) return -1;
  const BOSProtocol_Booking& b = l->bookings[index];
  out->id = b.id;
  out->resource = b.resource;
  out->start = b.start;
  out->end = b.end;
  out->created = b.created;
  out->heat = b.heat;
  out->summary = b.title;
  out->signature = b.signature;
  return 0;
}

// ---- a sync ----

void BOSService_SyncFailed(BOSService_Link* link, uint64_t start, int32_t status, const char* message) {
  BOSService* s = g_BOSService;
  if (!s || !link) return;
  DeviceCalendar_SetBasStatus(link->calendar, status, message);
  if (link->failures < UINT32_MAX) link->failures++;
  uint64_t wait = s->pollInterval;
  if (link->failures == 1 && wait > 60000) wait = 60000;
  link->due = start + wait;
  OLOG_WRN(TAG, "sync %s failed (status %i: %s; %u in a row), retry in %llu s", link->id, (int)status,
           message ? message : "", (unsigned)link->failures, (unsigned long long)(wait / 1000));
}

int BOSService_Start(BOSService_Link* link, int32_t kind, uint64_t now, uint64_t monotonic) {
  BOSService* s = g_BOSService;
  const BOSService_Provider* provider = link && link->valid ? s_Provider(link->connection.provider) : nullptr;
  char message[160];
  if (!provider) {
    snprintf(message, sizeof message, "the provider \"%s\" is not configured", link ? link->connection.provider : "");
    BOSService_SyncFailed(link, now, -6, message);
    return -6;
  }
  json_t* payload = nullptr;
  uint64_t windowStart = 0, windowEnd = 0;
  if (kind == BOSSERVICE_KIND_CUSTOMER) {
    payload = json_pack("{s[s]}", "customers", link->connection.customer);
  } else {
    BOSProtocol_ParseFetchFrom(s->fetchFrom, now, &windowStart);
    windowEnd = now + (uint64_t)link->connection.daysAhead * 86400000ull;
    json_t* resources = json_array();
    for (uint32_t i = 0; resources && i < link->connection.resourceCount; i++)
      json_array_append_new(resources, json_string(link->connection.resources[i]));
    payload = resources ? json_pack("{sssIsIso}", "dateFormat", "epoch", "start", (json_int_t)(windowStart / 1000),
                                    "end", (json_int_t)((windowEnd + 999) / 1000), "resources", resources)
                        : nullptr;
  }
  int code = 0;
  json_t* request = nullptr;
  char* text = nullptr;
  if (!payload) code = -1;
  if (!code && !(request = BOSProtocol_BuildRequest(s_Methods[kind], provider->clientID, provider->clientKey,
                                                    now / 1000, payload)))
    code = -2;
  json_decref(payload);
  if (!code && !(text = json_dumps(request, JSON_COMPACT))) code = -3;
  json_decref(request);
  SimpleHTTPClient_Config* config = nullptr;
  if (!code && !(config = (SimpleHTTPClient_Config*)WAllocator_Calloc(sizeof(SimpleHTTPClient_Config)))) code = -4;
  if (!code) {
    snprintf(config->url, sizeof config->url, "%s", provider->url);
    config->user = s;
    config->done = BOSService_OnHTTP;
    config->timeout = s->requestTimeout;
    config->quiet = 1;
    config->upload = BOSService_OnSend;
    config->data = BOSService_OnReceive;
    config->chunkSize = 2048;
    if (SimpleHTTPClient_Config_AddHeader(config, "Content-Type", "application/json") != 0) code = -4;
  }
  if (!code) {
    s->kind = kind;
    s->link = link;
    s->generation = link->calendar->basGeneration;
    s->startMonotonic = monotonic;
    s->startWall = now;
    s->windowStart = windowStart;
    s->windowEnd = windowEnd;
    s->textLength = (uint32_t)strlen(text);
    s->textSent = 0;
    s->text = (char*)WAllocator_Alloc(s->textLength + 1);
    if (!s->text) code = -4;
    if (s->text) memcpy(s->text, text, s->textLength + 1);
  }
  if (!code) {
    SimpleHTTPClient* handle = nullptr;
    if (SimpleHTTPClient_STREAM(config, "POST", s->textLength, &handle) != 0 || !handle) {
      code = -5;
      s_DropRequest(s);
    } else {
      s->request = handle;
    }
  } else if (config) {
    for (SimpleHTTPHeader& h : config->headers) {
      WAllocator_Free(h.name);
      WAllocator_Free(h.value);
    }
    s_DropRequest(s);
  }
  WAllocator_Free(config);
  JSON_FreeText(text);
  if (code) {
    snprintf(message, sizeof message, "request not started (%i)", code);
    BOSService_SyncFailed(link, now, -4, message);
  }
  return code;
}

int BOSService_OnSend(void* user, SimpleHTTPClient* request, uint8_t* buffer, uint32_t capacity) {
  BOSService* s = g_BOSService;
  if (!s || user != s || request != s->request || !s->text) return -1;
  uint32_t n = s->textLength - s->textSent;
  if (n > capacity) n = capacity;
  memcpy(buffer, s->text + s->textSent, n);
  s->textSent += n;
  return (int)n;
}

int BOSService_OnReceive(void* user, SimpleHTTPClient* request, const uint8_t* bytes, uint32_t length) {
  BOSService* s = g_BOSService;
  if (!s || user != s || request != s->request) return -1;
  if ((uint64_t)s->responseLength + length > BOSPROTOCOL_MAX_RESPONSE) {
    s->overflow = 1;
    return -1;
  }
  uint32_t need = s->responseLength + length + 1;
  if (need > s->responseCapacity) {
    uint32_t capacity = s->responseCapacity ? s->responseCapacity : 1024;
    while (capacity < need) capacity *= 2;
    if (capacity > BOSSERVICE_RESPONSE_CAPACITY) capacity = BOSSERVICE_RESPONSE_CAPACITY;
    void* block = s->response;
    if (WAllocator_Realloc(&block, s->responseCapacity, capacity) != 0) return -1;
    s->response = (char*)block;
    s->responseCapacity = capacity;
  }
  memcpy(s->response + s->responseLength, bytes, length);
  s->responseLength += length;
  s->response[s->responseLength] = 0;
  return 0;
}

void BOSService_OnHTTP(void* user, int event, SimpleHTTPClient* request) {
  BOSService* s = g_BOSService;
  if (!s || user != s || request != s->request || event == SIMPLEHTTPCLIENT_EVENT_PROGRESS) return;
  int code = SimpleHTTPClient_GetCode(request);
  int status = request->status;
  bool ok = event == SIMPLEHTTPCLIENT_EVENT_DONE && status >= 200 && status < 300;
  if (!ok && !s->response && request->response.data && request->response.length > 0 && !s->overflow) {
    const uint8_t* body = Buffer_GetReadPtr(&request->response);
    uint32_t n = request->response.unread;
    if (n > 0 && BOSService_OnReceive(s, request, body, n) != 0) n = 0;
  }
  if (!ok && status > 0 && s->response && !s->overflow) {
    int probe = 0;
    ok = BOSProtocol_ParseResponse(s->response, &probe, nullptr, nullptr) == 0;
  }
  const char* error = ok ? nullptr : SimpleHTTPClient_GetErrorString(request);
  char copy[128];
  snprintf(copy, sizeof copy, "%s", error ? error : "unknown");
  s->request = nullptr;  // freed by the client after this callback
  BOSService_Finish(ok ? 1 : 0, status ? status : code, copy);
}

void BOSService_AutoName(BOSService_Link* link) {
  if (!link) return;
  char joined[BOSSERVICE_MAX_NAME + 1] = "";
  size_t used = 0;
  bool full = false;
  auto append = [](char* out, size_t& at, const char* text, bool& stop) {
    for (const uint8_t* p = (const uint8_t*)text; *p && !stop;) {
      size_t len = *p < 0x80 ? 1 : (*p >> 5) == 6 ? 2 : (*p >> 4) == 14 ? 3 : 4;
      if (*p < 0x20 || *p == 0x7F) {
        p++;
        continue;
      }
      if (at + len > BOSSERVICE_MAX_NAME) {
        stop = true;
        break;
      }
      memcpy(out + at, p, len);
      at += len;
      p += len;
    }
    out[at] = 0;
  };
  for (uint32_t i = 0; i < link->connection.resourceCount && !full; i++) {
    const char* n = link->resourceNames[i];
    if (!n || !n[0]) continue;
    if (used > 0) append(joined, used, ", ", full);
    append(joined, used, n, full);
  }
  char name[BOSSERVICE_MAX_NAME + 1] = "";
  size_t at = 0;
  bool stop = false;
  const char* customer = link->customerName ? link->customerName : "";
  append(name, at, customer, stop);
  if (customer[0] && joined[0]) append(name, at, " \xe2\x80\x93 ", stop);
  append(name, at, joined, stop);
  while (at > 0 && (name[at - 1] == ' ' || name[at - 1] == ',')) name[--at] = 0;
  if (!name[0] || !DeviceCalendar_IsDisplayName(name)) return;
  int rc = DeviceCalendar_SetAutoName(link->calendar, name);
  if (rc < 0) OLOG_WRN(TAG, "%s: the default name could not be stored (%i)", link->id, rc);
}

// The first object of an array whose "id" (trimmed) is the uuid, or NULL.
static const json_t* s_FirstById(const json_t* array, const char* uuid) {
  size_t i;
  const json_t* e;
  json_array_foreach(array, i, e) {
    char id[37];
    if (BOSProtocol_CopyUUID(json_object_get(e, "id"), id) == 0 && BOSProtocol_EqualsNoCase(id, uuid)) return e;
  }
  return nullptr;
}

static void s_Names(BOSService* s, BOSService_Link* link, json_t* payload, const char* method) {
  const json_t* found = s_FirstById(json_object_get(payload, "customers"), link->connection.customer);
  if (!found) {
    OLOG_WRN(TAG, "%s: the customer is not in the GetCustomerData response", method);
    OLOG_WRN(TAG, "%s for %s: names not stored (%i)", method, link->id, -2);
  } else {
    char* customer = s_Bounded(json_string_value(json_object_get(found, "name")));
    char* names[DEVICECALENDAR_MAX_RESOURCES] = {};
    bool ok = customer != nullptr;
    for (uint32_t r = 0; ok && r < link->connection.resourceCount; r++) {
      const json_t* e = s_FirstById(json_object_get(found, "resources"), link->connection.resources[r]);
      const char* name = json_string_value(json_object_get(e, "name"));
    ok = (names[r] = s_Bounded(name)) != nullptr;
    }
    if (!ok) {
      WAllocator_Free(customer);
      for (char* n : names) WAllocator_Free(n);
      OLOG_WRN(TAG, "%s for %s: names not stored (%i)", method, link->id, -4);
    } else {
      s_FreeNames(link);
      link->customerName = customer;
      memcpy(link->resourceNames, names, sizeof names);
      BOSService_AutoName(link);
    }
  }
  link->namesTime = s->startWall;
}

void BOSService_Finish(int delivered, int httpStatus, const char* error) {
  BOSService* s = g_BOSService;
  if (!s) return;
  // Take the request's fields over and release the request state.
  BOSService_Link* link = s->link;
  int32_t kind = s->kind;
  uint32_t generation = s->generation;
  uint64_t start = s->startWall, windowStart = s->windowStart, windowEnd = s->windowEnd;
  char* response = s->response;
  uint8_t overflow = s->overflow;
  s->response = nullptr;
  s->request = nullptr;
  s_DropRequest(s);
  bool current = false;
  for (uint32_t i = 0; i < s->linkCount && !current; i++) current = s->links[i] == link;
  if (!current || !s_Open(link) || !link->calendar->bas || link->calendar->basGeneration != generation) {
    WAllocator_Free(response);
    return;
  }
  const char* method = s_Methods[kind];
  char message[600];
  int status = 0;
  char* text = nullptr;
  json_t* payload = nullptr;
  if (!delivered) {
    if (overflow) {
      snprintf(message, sizeof message, "%s: response above %u bytes", method, (unsigned)BOSPROTOCOL_MAX_RESPONSE);
      BOSService_SyncFailed(link, start, -5, message);
    } else {
      snprintf(message, sizeof message, "%s: transport error: %s (HTTP %i)", method, error ? error : "unknown",
               httpStatus);
      BOSService_SyncFailed(link, start, -1, message);
    }
  } else {
    int rc = BOSProtocol_ParseResponse(response ? response : "", &status, &text, &payload);
    if (rc != 0) {
      if (kind == BOSSERVICE_KIND_CUSTOMER) {
        OLOG_WRN(TAG, "%s for %s: invalid response (%i)", method, link->id, rc);
        s->pending = link;
        s->pendingWall = start;
      } else {
        snprintf(message, sizeof message, "%s: invalid response (%i)", method, rc);
        BOSService_SyncFailed(link, start, -2, message);
      }
    } else {
      if (status == 299) OLOG_WRN(TAG, "%s: status 299 (deprecated) from the BAS", method);
      if (kind == BOSSERVICE_KIND_CUSTOMER) {
        if (BOSProtocol_IsSuccess(status))
          s_Names(s, link, payload, method);
        else
          OLOG_WRN(TAG, "%s for %s: status %i", method, link->id, status);
        if (BOSProtocol_IsSuccess(status)) link->namesTime = start;
        s->pending = link;
        s->pendingWall = start;
      } else if (BOSProtocol_IsSuccess(status)) {
        BOSProtocol_BookingList list = {nullptr, 0};
        int parsed = BOSProtocol_ParseBookings(payload, link->resources, link->connection.resourceCount, &list);
        if (parsed != 0) {
          snprintf(message, sizeof message, "%s: invalid booking list (%i)", method, parsed);
          BOSService_SyncFailed(link, start, -3, message);
        } else {
          DeviceCalendar_BasSource source = {list.count, BOSService_GetBooking, &list};
          int stored = DeviceCalendar_ReplaceBasEvents(link->calendar, &source, windowStart, windowEnd, start, nullptr);
          if (stored != 0) {
            snprintf(message, sizeof message,
                     "the bookings could not be stored in the calendar (%i); nothing was changed", stored);
            BOSService_SyncFailed(link, start, -7, message);
          } else {
            DeviceCalendar_SetBasStatus(link->calendar, status, nullptr);
            link->failures = 0;
            link->due = start + s->pollInterval;
          }
          BOSProtocol_BookingList_Dispose(&list);
        }
      } else {
        snprintf(message, sizeof message, "status %i: %s", status, text ? text : "");
        BOSService_SyncFailed(link, start, status, message);
      }
    }
  }
  WAllocator_Free(text);
  json_decref(payload);
  WAllocator_Free(response);
  if (!s->pending && s->resyncRequested) {
    link->failures = 0;
    link->due = 0;
  }
  if (!s->pending) s->resyncRequested = 0;
}

// ---- the tick ----

void BOSService_Tick(uint64_t now, uint64_t monotonic) {
  BOSService* s = g_BOSService;
  if (!s) return;
  BOSService_Reconcile();
  if (s->request) {
    if (monotonic - s->startMonotonic > s->requestTimeout + 1000) {
      SimpleHTTPClient* request = s->request;
      s->request = nullptr;
      SimpleHTTPClient_Abort(request);
      BOSService_Finish(0, 0, "request deadline");
    }
    return;
  }
  if (!s->configured || !g_SystemTimeMS_IsSet) {
    if (s->pending && s->resyncRequested) {
      s->pending->failures = 0;
      s->pending->due = 0;
    }
    s->pending = nullptr;
    s->resyncRequested = 0;
    return;
  }
  if (s->pending) {
    BOSService_Link* link = s->pending;
    s->pending = nullptr;
    if (s_Open(link)) BOSService_Start(link, BOSSERVICE_KIND_RESOURCES, s->pendingWall, monotonic);
    if (!s->request && s->resyncRequested) {
      link->failures = 0;
      link->due = 0;
    }
    if (!s->request) s->resyncRequested = 0;
    return;
  }
  for (uint32_t step = 1; step <= s->linkCount; step++) {
    uint32_t at = (s->position + step) % s->linkCount;
    BOSService_Link* link = s->links[at];
    if (!s_Open(link)) continue;
    if (link->due != 0 && link->lastStart <= now && now < link->due) continue;
    if (!link->valid) continue;
    if (!s_Provider(link->connection.provider)) {
      if (link->calendar->lastStatus != -6) {
        char message[160];
        snprintf(message, sizeof message, "the provider \"%s\" is not configured", link->connection.provider);
        DeviceCalendar_SetBasStatus(link->calendar, -6, message);
        OLOG_WRN(TAG, "calendar %s: %s; not synced", link->id, message);
      }
      continue;
    }
    link->lastStart = now;
    s->position = at;
    bool names = link->namesTime == 0 || link->namesTime > now || now - link->namesTime >= BOSSERVICE_NAMES_MS;
    BOSService_Start(link, names ? BOSSERVICE_KIND_CUSTOMER : BOSSERVICE_KIND_RESOURCES, now, monotonic);
    break;
  }
}

int BOSService_WorkCallback(void* context, uint64_t now) {
  (void)context;
  BOSService_Tick(SystemTimeMS(nullptr), now);
  return 1;
}

int BOSService_StopCallback(void* context) {
  (void)context;
  BOSService* s = g_BOSService;
  if (!s) return 0;
  s_DropRequest(s);
  s->pending = nullptr;
  s->resyncRequested = 0;
  return 0;
}

// ---- the service ----

int BOSService_IsConfigured(void) { return g_BOSService && g_BOSService->providerCount > 0 ? 1 : 0; }
int BOSService_IsBusy(void) { return g_BOSService && (g_BOSService->request || g_BOSService->pending) ? 1 : 0; }

uint64_t BOSService_OnlineTimeout(void) {
  return g_BOSService && g_BOSService->service && g_BOSService->service->enabled ? g_BOSService->onlineTimeout : 0;
}

json_t* BOSService_ProvidersJSON(void) {
  json_t* list = json_array();
  for (uint32_t i = 0; list && g_BOSService && i < g_BOSService->providerCount; i++) {
    const BOSService_Provider* p = &g_BOSService->providers[i];
    json_array_append_new(list, json_pack("{ssssss}", "id", p->id, "name", p->name, "url", p->url));
  }
  return list;
}

static int s_Error(json_t** reply, int code, const char* text) { return DeviceCalendarService_Error(reply, code, text); }

int BOSService_Received(void* context, ComMessage* message, json_t* body, json_t** reply, uint64_t now) {
  (void)context;
  (void)now;
  if (!reply) return -1;
  BOSService* s = g_BOSService;
  if (!s) return s_Error(reply, -5, "service not running");
  if (!message || message->method.type != ComValue_Type_STRING) return s_Error(reply, -3, "method required");
  if (body && !json_is_object(body)) return s_Error(reply, -1, "the request must be an object");
  BOSService_Reconcile();
  const char* method = (const char*)message->method.value;
  json_t* out = nullptr;
  if (strcmp(method, "status") == 0) {
    out = json_pack("{sbsbsbsisi}", "configured", s->configured, "clockSet", g_SystemTimeMS_IsSet, "busy",
                    BOSService_IsBusy(), "providers", (int)s->providerCount, "calendars", (int)s->linkCount);
  } else if (strcmp(method, "list") == 0) {
    out = json_array();
    uint64_t wall = SystemTimeMS(nullptr);
    for (uint32_t i = 0; out && i < s->linkCount; i++) {
      BOSService_Link* l = s->links[i];
      if (!s_Open(l)) continue;
      json_t* resources = json_array();
      for (uint32_t r = 0; resources && r < l->connection.resourceCount; r++)
        json_array_append_new(resources, json_pack("{ssss}", "id", l->connection.resources[r], "name",
                                                   l->resourceNames[r] ? l->resourceNames[r] : ""));
      json_t* e = resources ? json_pack("{sssssssssosisIsbsiss}", "id", l->id, "provider", l->connection.provider,
                                        "customer", l->connection.customer, "customerName",
                                        l->customerName ? l->customerName : "", "resources", resources, "daysAhead",
                                        (int)l->connection.daysAhead, "synced", (json_int_t)l->calendar->synced,
                                        "online", DeviceCalendar_IsOnline(l->calendar, wall, g_SystemTimeMS_IsSet),
                                        "lastStatus", (int)l->calendar->lastStatus, "lastError",
                                        l->calendar->lastStatusMessage ? l->calendar->lastStatusMessage : "")
                            : nullptr;
      if (!e || json_array_append_new(out, e) != 0) {
        json_decref(out);
        out = nullptr;
      }
    }
  } else if (strcmp(method, "sync") == 0) {
    int queued = 0, inFlight = 0;
    json_t* id = body ? json_object_get(body, "id") : nullptr;
    if (id && !json_is_null(id)) {
      if (!s_IsUuidString(id)) return s_Error(reply, -1, "id is not a uuid");
      BOSService_Link* link = nullptr;
      for (uint32_t i = 0; i < s->linkCount && !link; i++)
        if (strcasecmp(s->links[i]->id, json_string_value(id)) == 0) link = s->links[i];
      if (!link) return s_Error(reply, -2, "no connected open calendar with that id");
      (s_Queue(s, link) == 1 ? inFlight : queued)++;
    } else {
      for (uint32_t i = 0; i < s->linkCount; i++) (s_Queue(s, s->links[i]) == 1 ? inFlight : queued)++;
    }
    out = json_pack("{sisisbsb}", "queued", queued, "inFlight", inFlight, "configured", s->configured, "clockSet",
                    g_SystemTimeMS_IsSet);
  } else {
    return s_Error(reply, -3, "unknown method");
  }
  if (!out) return s_Error(reply, -4, "out of memory");
  if (*reply) json_decref(*reply);
  *reply = out;
  return 0;
}

int BOSService_Initialize(void) {
  if (g_BOSService) return 1;
  BOSService* s = (BOSService*)WAllocator_Calloc(sizeof(BOSService));
  if (!s) return -1;
  snprintf(s->fetchFrom, sizeof s->fetchFrom, "day");
  s->pollInterval = 300000;
  s->onlineTimeout = 900000;
  s->requestTimeout = 20000;
  int rc = Services_Register(BOSSERVICE_UUID, "BOS", "0000000", 1, &s->service);
  if (rc != 0 || !s->service) {
    OLOG_ERR(TAG, "Services_Register failed: %i", rc);
    WAllocator_Free(s);
    return -2;
  }
  g_BOSService = s;
  s->service->slots.ctx = s;
  s->service->slots.configure = BOSService_Configure;
  s->service->slots.message = BOSService_Received;
  s->service->slots.work = BOSService_WorkCallback;
  s->service->slots.stop = BOSService_StopCallback;
  Service_SetSecretKeys(s->service, s_Secrets);
  Service_SetConfigUnits(s->service, json_pack("{ssssss}", "pollInterval", "ms", "onlineTimeout", "ms",
                                               "requestTimeout", "ms"));
  if (s->service->config) {
    json_t* app = json_object_get(s->service->config, "app");
    app = json_is_object(app) ? json_deep_copy(app) : json_object();
    int stored = app ? Service_SetConfig(s->service, app) : -4;
    if (stored < 0) OLOG_ERR(TAG, "could not store the default config: %i", stored);
  }
  g_DeviceCalendar_SyncHook = BOSService_RequestSync;
  g_DeviceCalendar_MigrateHook = BOSService_MigrateBlock;
  g_DeviceCalendarService_ProvidersHook = BOSService_ProvidersJSON;
  g_DeviceCalendarService_OnlineTimeoutHook = BOSService_OnlineTimeout;
  int migrated = BOSService_MigrateLegacy();
  if (migrated > 0) OLOG_WRN(TAG, "%i BOS schedules migrated to device calendars", migrated);
  return 0;
}

void BOSService_Dispose(void) {
  BOSService* s = g_BOSService;
  if (!s) return;
  s_DropRequest(s);
  while (s->linkCount > 0) s_RemoveLink(s, s->linkCount - 1);
  if (g_DeviceCalendar_SyncHook == BOSService_RequestSync) g_DeviceCalendar_SyncHook = nullptr;
  if (g_DeviceCalendar_MigrateHook == BOSService_MigrateBlock) g_DeviceCalendar_MigrateHook = nullptr;
  if (g_DeviceCalendarService_ProvidersHook == BOSService_ProvidersJSON) g_DeviceCalendarService_ProvidersHook = nullptr;
  if (g_DeviceCalendarService_OnlineTimeoutHook == BOSService_OnlineTimeout)
    g_DeviceCalendarService_OnlineTimeoutHook = nullptr;
  if (s->service) Services_Unregister(s->service);
  g_BOSService = nullptr;
  WAllocator_Free(s);
}
