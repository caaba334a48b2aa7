// The service "Calendar": the table of open calendars, parked txids, recovery
// at start and the cloud methods.
#include "DeviceCalendar/DeviceCalendarService.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "DeviceCalendar/DeviceCalendarColor.h"
#include "DeviceCalendar/DeviceCalendarState.h"
#include "File.h"
#include "Folder.h"
#include "JSON/JSON.h"
#include "OLog/OLog.h"
#include "Services/Services.h"
#include "WAllocator.h"
#include "portability.h"
#include "uuid.h"

static const char* const TAG = "DeviceCalendarService";

DeviceCalendarService* g_DeviceCalendar = nullptr;
DeviceCalendarService_ProvidersHookFunc g_DeviceCalendarService_ProvidersHook = nullptr;
DeviceCalendarService_OnlineTimeoutHookFunc g_DeviceCalendarService_OnlineTimeoutHook = nullptr;
static DeviceCalendarService_ConfigFunc s_Config = nullptr;

void DeviceCalendarService_SetConfigSource(DeviceCalendarService_ConfigFunc source) { s_Config = source; }

int DeviceCalendarService_Error(json_t** out, int code, const char* text) {
  if (out) {
    if (*out) json_decref(*out);
    *out = json_pack("{ss}", "error", text ? text : "");
  }
  return code;
}

json_t* DeviceCalendarService_Configure(void* context, json_t* app) {
  (void)context;
  if (!app || json_is_object(app)) return app;
  json_decref(app);
  OLOG_WRN(TAG, "config: \"app\" is not an object, reset");
  return json_object();
}

int DeviceCalendarService_Initialize(void) {
  if (g_DeviceCalendar) return 1;
  DeviceCalendarService* ctx = (DeviceCalendarService*)WAllocator_Calloc(sizeof(DeviceCalendarService));
  if (!ctx) return -1;
  int rc = Services_Register(DEVICECALENDARSERVICE_UUID, "Calendar", "0000000", 1, &ctx->service);
  if (rc != 0 || !ctx->service) {
    OLOG_ERR(TAG, "Services_Register failed: %i", rc);
    WAllocator_Free(ctx);
    return -2;
  }
  ctx->service->slots.ctx = ctx;
  ctx->service->slots.configure = DeviceCalendarService_Configure;
  ctx->service->slots.message = DeviceCalendarService_Received;
  g_DeviceCalendar = ctx;
  if (ctx->service->config) {
    json_t* app = json_object_get(ctx->service->config, "app");
    if (!json_is_object(app)) {
      int stored = Service_SetConfig(ctx->service, json_object());
      if (stored < 0) OLOG_ERR(TAG, "could not store the config: %i", stored);
    }
  }
  if (Folder_CreateRecursive(DEVICECALENDAR_FOLDER) != 0) OLOG_ERR(TAG, "could not create %s/", DEVICECALENDAR_FOLDER);
  DeviceCalendarService_RecoverAll();
  return 0;
}

void DeviceCalendarService_Dispose(void) {
  DeviceCalendarService* ctx = g_DeviceCalendar;
  if (!ctx) return;
  for (uint32_t i = 0; i < ctx->openCount; i++) DeviceCalendar_Dispose(ctx->open[i]);
  ctx->openCount = 0;
  WAllocator_Free(ctx->parked);
  if (ctx->service) Services_Unregister(ctx->service);
  g_DeviceCalendar = nullptr;
  WAllocator_Free(ctx);
}

void DeviceCalendarService_RecoverAll(void) {
  FolderIterator* it = (FolderIterator*)WAllocator_Calloc(sizeof(FolderIterator));
  if (!it) return;
  if (Folder_Open(it, DEVICECALENDAR_FOLDER) == 0) {
    for (; Folder_HasNext(it); Folder_Next(it)) {
      const char* entry = it->entry ? it->entry->d_name : nullptr;
      if (!entry || !DeviceCalendar_IsUUID(entry)) continue;
      char path[256];
      int n = snprintf(path, sizeof path, "%s/%s/%s", DEVICECALENDAR_FOLDER, entry, ".journal");
      struct stat st;
      if (n <= 0 || n >= (int)sizeof path || lstat(Folder_GetFullPath(path), &st) != 0) continue;
      char id[37];
      memcpy(id, entry, 36);
      id[36] = 0;
      OLOG_WRN(TAG, "calendar %s: interrupted commit finished (%d)", id, DeviceCalendar_Recover(id));
    }
    Folder_Close(it);
  }
  WAllocator_Free(it);
}

const char* DeviceCalendarService_Region(void) {
  const json_t* config = s_Config ? s_Config() : nullptr;
  if (!config) return nullptr;
  int error = 0;
  const char* region = JSON_getString(config, "timezone/region", nullptr, &error);
  if (error != 0 || !region) return nullptr;
  size_t n = strlen(region);
  if (n < 1 || n > 64 || region[0] == '/' || region[n - 1] == '/' || strstr(region, "..")) return nullptr;
  for (size_t i = 0; i < n; i++) {
    char c = region[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '+' ||
              c == '-' || c == '/';
    if (!ok) return nullptr;
  }
  return region;
}

DeviceCalendar* DeviceCalendarService_Find(const char* id) {
  if (!g_DeviceCalendar || !id) return nullptr;
  for (uint32_t i = 0; i < g_DeviceCalendar->openCount; i++)
    if (strcasecmp(g_DeviceCalendar->open[i]->id, id) == 0) return g_DeviceCalendar->open[i];
  return nullptr;
}

int DeviceCalendarService_Open(const char* id, const char* name, DeviceCalendar** out) {
  if (out) *out = nullptr;
  DeviceCalendarService* ctx = g_DeviceCalendar;
  if (!out || !ctx || !DeviceCalendar_IsUUID(id)) return -1;
  DeviceCalendar* cal = DeviceCalendarService_Find(id);
  if (cal) {
    *out = cal;
    return 0;
  }
  if (ctx->openCount >= DEVICECALENDARSERVICE_MAX_OPEN) {
    if (!ctx->warnedFull) OLOG_WRN(TAG, "more than %d calendars: %s not opened", DEVICECALENDARSERVICE_MAX_OPEN, id);
    ctx->warnedFull = 1;
    return -3;
  }
  int rc = DeviceCalendar_Open(id, name, SystemTimeMS(nullptr), &cal);
  if (rc != 0) {
    OLOG_ERR(TAG, "calendar %s could not be opened: %d", id, rc);
    return -2;
  }
  for (uint32_t i = 0; i < ctx->parkedCount; i++) {
    if (strcmp(ctx->parked[i].id, cal->id) != 0) continue;
    memcpy(cal->burned, ctx->parked[i].burned, sizeof cal->burned);
    cal->burnedCount = ctx->parked[i].burnedCount;
    memmove(&ctx->parked[i], &ctx->parked[i + 1], sizeof(DeviceCalendarService_Parked) * (ctx->parkedCount - i - 1));
    if (--ctx->parkedCount == 0) {
      WAllocator_Free(ctx->parked);
      ctx->parked = nullptr;
    }
    break;
  }
  if (g_DeviceCalendarService_OnlineTimeoutHook) cal->onlineTimeout = g_DeviceCalendarService_OnlineTimeoutHook();
  ctx->open[ctx->openCount++] = cal;
  *out = cal;
  return 0;
}

int DeviceCalendarService_Close(DeviceCalendar* calendar) {
  DeviceCalendarService* ctx = g_DeviceCalendar;
  if (!ctx || !calendar) return -1;
  uint32_t at = 0;
  while (at < ctx->openCount && ctx->open[at] != calendar) at++;
  if (at == ctx->openCount) return -1;
  if (calendar->burnedCount > 0) {
    if (!ctx->parked)
      ctx->parked = (DeviceCalendarService_Parked*)WAllocator_Calloc(sizeof(DeviceCalendarService_Parked) *
                                                                     DEVICECALENDARSERVICE_MAX_PARKED);
    if (!ctx->parked) {
      OLOG_WRN(TAG, "%s: out of memory, its txids declared unknown are forgotten", calendar->id);
    } else {
      if (ctx->parkedCount == DEVICECALENDARSERVICE_MAX_PARKED) {
        OLOG_WRN(TAG, "%s: the txids declared unknown of calendar %s are forgotten (the oldest parked)", calendar->id,
                 ctx->parked[0].id);
        memmove(&ctx->parked[0], &ctx->parked[1], sizeof(DeviceCalendarService_Parked) * (ctx->parkedCount - 1));
        ctx->parkedCount--;
      }
      DeviceCalendarService_Parked* p = &ctx->parked[ctx->parkedCount++];
      snprintf(p->id, sizeof p->id, "%s", calendar->id);
      memcpy(p->burned, calendar->burned, sizeof p->burned);
      p->burnedCount = calendar->burnedCount;
    }
  }
  DeviceCalendar_Dispose(calendar);
  memmove(&ctx->open[at], &ctx->open[at + 1], sizeof(DeviceCalendar*) * (ctx->openCount - at - 1));
  ctx->openCount--;
  ctx->warnedFull = 0;
  return 0;
}

json_t* DeviceCalendarService_BasJSON(DeviceCalendar* calendar) {
  if (!calendar || !calendar->bas) return json_null();
  DeviceCalendar_BasConnection c;
  memset(&c, 0, sizeof c);
  int got = DeviceCalendar_GetBas(calendar, &c);
  json_t* resources = json_array();
  for (uint32_t i = 0; got == 0 && resources && i < c.resourceCount; i++)
    json_array_append_new(resources, json_string(c.resources[i]));
  const char* error = calendar->lastStatusMessage ? calendar->lastStatusMessage : "";
  if (got != 0 && !error[0]) error = "invalid connection in calendar.json";
  uint64_t now = SystemTimeMS(nullptr);
  return json_pack("{ss ss so si sb sI si ss}", "provider", c.provider, "customer", c.customer, "resources",
                   resources ? resources : json_array(), "daysAhead", (int)c.daysAhead, "online",
                   DeviceCalendar_IsOnline(calendar, now, g_SystemTimeMS_IsSet), "synced", (json_int_t)calendar->synced,
                   "lastStatus", (int)calendar->lastStatus, "lastError", error);
}

json_t* DeviceCalendarService_CalendarJSON(DeviceCalendar* calendar, int withCreated) {
  if (!calendar) return nullptr;
  char color[8] = "";
  DeviceCalendarColor_FromUUID(calendar->id, color);
  const char* region = DeviceCalendarService_Region();
  json_t* bas = DeviceCalendarService_BasJSON(calendar);
  if (!bas) return nullptr;
  json_t* out = json_pack("{ss ss ss so sI sI so}", "id", calendar->id, "name", calendar->name ? calendar->name : "",
                          "color", color, "tz", region ? json_string(region) : json_null(), "revision",
                          (json_int_t)calendar->revision, "count", (json_int_t)calendar->indexCount, "bas", bas);
  if (out && withCreated && json_object_set_new(out, "created", json_integer((json_int_t)calendar->created)) != 0) {
    json_decref(out);
    return nullptr;
  }
  return out;
}

json_t* DeviceCalendarService_ProviderList(void) {
  json_t* list = json_array();
  if (!list || !g_DeviceCalendarService_ProvidersHook) return list;
  json_t* got = g_DeviceCalendarService_ProvidersHook();
  size_t i;
  json_t* element;
  if (json_is_array(got)) {
    json_array_foreach(got, i, element) {
      json_t* id = json_object_get(element, "id");
      json_t* name = json_object_get(element, "name");
      json_t* url = json_object_get(element, "url");
      if (!json_is_string(id) || !json_is_string(name) || !json_is_string(url)) continue;
      json_t* entry = json_pack("{sOsOsO}", "id", id, "name", name, "url", url);
      if (!entry || json_array_append_new(list, entry) != 0) {
        json_decref(got);
        json_decref(list);
        return nullptr;
      }
    }
  }
  json_decref(got);
  return list;
}

// ---- methods ----

namespace {

int Reply(json_t** reply, json_t* data) {
  if (!data) return DeviceCalendarService_Error(reply, -4, "out of memory");
  if (*reply) json_decref(*reply);
  *reply = data;
  return 0;
}

int Calendar(json_t* body, json_t** reply, DeviceCalendar** out) {
  json_t* id = body ? json_object_get(body, "id") : nullptr;
  if (!id) return DeviceCalendarService_Error(reply, -1, "id required");
  const char* text = json_string_value(id);
  bool upper = false;
  for (const char* p = text; p && *p; p++) upper = upper || (*p >= 'A' && *p <= 'Z');
  if (!text || !DeviceCalendar_IsUUID(text) || upper)
    return DeviceCalendarService_Error(reply, -1, "id is not a lower-case uuid");
  *out = DeviceCalendarService_Find(text);
  if (!*out) return DeviceCalendarService_Error(reply, -2, "calendar not found");
  return 0;
}

int TxId(json_t* body, json_t** reply, const char** out) {
  json_t* txid = json_object_get(body, "txid");
  if (!txid) return DeviceCalendarService_Error(reply, -1, "txid required");
  *out = json_string_value(txid);
  if (!*out || !DeviceCalendar_IsTxID(*out)) return DeviceCalendarService_Error(reply, -1, "invalid txid");
  return 0;
}

bool ValidUtf8(const uint8_t* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    uint8_t c = s[i];
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (!len || i + len > n) return false;
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < len; k++) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

int MethodFiles(DeviceCalendar* cal, json_t** reply) {
  json_t* list = json_array();
  for (uint32_t i = 0; list && i < cal->indexCount; i++) {
    char etag[DEVICECALENDAR_ETAG_SIZE];
    DeviceCalendar_Etag(cal->index[i].crc, cal->index[i].length, etag);
    json_t* e = json_pack("{ssssss}", "name", cal->index[i].name, "etag", etag, "source",
                          cal->index[i].isBooking ? "bas" : "local");
    if (!e || json_array_append_new(list, e) != 0) {
      json_decref(list);
      list = nullptr;
    }
  }
  return Reply(reply, list);
}

int MethodRead(DeviceCalendar* cal, json_t* body, json_t** reply) {
  json_t* names = json_object_get(body, "names");
  if (names && !json_is_null(names)) {
    if (!json_is_array(names) || json_array_size(names) > DEVICECALENDAR_MAX_FILES)
      return DeviceCalendarService_Error(reply, -1, "names must be an array of at most 512 file names");
    size_t i;
    json_t* n;
    json_array_foreach(names, i, n) {
      const char* t = json_string_value(n);
      if (!t || (DeviceCalendar_CheckLocalName(t, nullptr, nullptr) != 0 && !DeviceCalendar_IsBasName(t)))
        return DeviceCalendarService_Error(reply, -1, "invalid file name in names");
    }
  } else {
    names = nullptr;
  }
  json_t* after = json_object_get(body, "after");
  const char* afterText = nullptr;
  if (after && !json_is_null(after)) {
    afterText = json_string_value(after);
    if (!afterText || strlen(afterText) > DEVICECALENDAR_MAX_NAME)
      return DeviceCalendarService_Error(reply, -1, "after must be a file name");
  }
  if (DeviceCalendar_FinishJournal(cal) != 0)
    return DeviceCalendarService_Error(reply, -7, "an earlier commit could not be finished on disk");
  json_t* files = json_array();
  if (!files) return DeviceCalendarService_Error(reply, -4, "out of memory");
  const char* next = nullptr;
  size_t total = 0, inReply = 0;
  for (uint32_t i = 0; i < cal->indexCount; i++) {
    const DeviceCalendar_File* f = &cal->index[i];
    if (afterText && DeviceCalendar_CompareNames(f->name, afterText) <= 0) continue;
    if (names) {
      bool named = false;
      size_t k;
      json_t* n;
      json_array_foreach(names, k, n) named = named || strcmp(json_string_value(n), f->name) == 0;
      if (!named) continue;
    }
    if (inReply > 0 && total + f->length > DEVICECALENDARSERVICE_READ_BYTES) {
      next = json_string_value(json_object_get(json_array_get(files, inReply - 1), "name"));
      break;
    }
    uint8_t* data = nullptr;
    size_t length = 0;
    int rc = DeviceCalendar_ReadFile(cal, (int)i, &data, &length);
    if (rc == -4) {
      json_decref(files);
      return DeviceCalendarService_Error(reply, -4, "out of memory");
    }
    if (rc != 0) {
      OLOG_WRN(TAG, "read %s/%s: unreadable (%d), skipped", cal->id, f->name, rc);
      continue;
    }
    if (!ValidUtf8(data, length)) {
      OLOG_WRN(TAG, "read %s/%s: not UTF-8, skipped", cal->id, f->name);
      WAllocator_Free(data);
      continue;
    }
    char etag[DEVICECALENDAR_ETAG_SIZE];
    DeviceCalendar_Etag(f->crc, f->length, etag);
    json_t* e = json_pack("{ssssss#}", "name", f->name, "etag", etag, "ics", (const char*)data, (int)length);
    WAllocator_Free(data);
    if (!e || json_array_append_new(files, e) != 0) {
      json_decref(files);
      return DeviceCalendarService_Error(reply, -4, "out of memory");
    }
    total += length;
    inReply++;
  }
  json_t* out = json_pack("{sOss?sI}", "files", files, "next", next, "revision", (json_int_t)cal->revision);
  json_decref(files);
  return Reply(reply, out);
}

int MethodCommit(DeviceCalendar* cal, json_t* body, json_t** reply) {
  const char* txid = nullptr;
  int rc = TxId(body, reply, &txid);
  if (rc != 0) return rc;
  json_t* ifRevision = json_object_get(body, "ifRevision");
  int hasIf = ifRevision && !json_is_null(ifRevision);
  if (hasIf && (!json_is_integer(ifRevision) || json_integer_value(ifRevision) < 0))
    return DeviceCalendarService_Error(reply, -1, "ifRevision must be a non-negative integer");
  json_t* ops = json_object_get(body, "ops");
  if (!json_is_array(ops) || json_array_size(ops) == 0)
    return DeviceCalendarService_Error(reply, -1, "ops must be a non-empty array");
  size_t count = json_array_size(ops);
  if (count > DEVICECALENDAR_MAX_FILES) return DeviceCalendarService_Error(reply, -6, "more than 512 operations");
  DeviceCalendar_Op* list = (DeviceCalendar_Op*)WAllocator_Calloc(sizeof(DeviceCalendar_Op) * count);
  if (!list) return DeviceCalendarService_Error(reply, -4, "out of memory");
  for (size_t i = 0; i < count; i++) {
    json_t* op = json_array_get(ops, i);
    const char* error = nullptr;
    const char* kind = json_string_value(json_object_get(op, "op"));
    json_t* match = json_object_get(op, "ifMatch");
    json_t* ics = json_object_get(op, "ics");
    if (!json_is_object(op))
      error = "an operation must be an object";
    else if (!kind || (strcmp(kind, "put") != 0 && strcmp(kind, "remove") != 0))
      error = "op must be put or remove";
    else if (!json_is_string(json_object_get(op, "name")))
      error = "name required";
    else if (match && !json_is_null(match) && (!json_is_string(match) || json_string_length(match) > 19))
      error = "ifMatch must be an etag";
    else if (strcmp(kind, "put") == 0 && !json_is_string(ics))
      error = "ics required";
    if (error) {
      WAllocator_Free(list);
      if (*reply) json_decref(*reply);
      *reply = json_pack("{sssi}", "error", error, "index", (int)i);
      return -1;
    }
    list[i].kind = strcmp(kind, "put") == 0 ? DEVICECALENDAR_OP_PUT : DEVICECALENDAR_OP_REMOVE;
    list[i].name = json_string_value(json_object_get(op, "name"));
    if (list[i].kind == DEVICECALENDAR_OP_PUT) {
      size_t n = json_string_length(ics);
      list[i].data = (const uint8_t*)json_string_value(ics);
      list[i].length = (uint32_t)(n > 16777215 ? 16777215 : n);
    }
    list[i].ifMatch = match && !json_is_null(match) ? json_string_value(match) : nullptr;
  }
  DeviceCalendar_CommitResult result;
  rc = DeviceCalendar_Commit(cal, list, count, txid, hasIf, hasIf ? (uint64_t)json_integer_value(ifRevision) : 0,
                             DeviceCalendarService_Region(), &result);
  if (rc < 0) {
    OLOG_WRN(TAG, "commit %s/%s refused: %d %s (operation %d)", cal->id, txid, rc,
             result.message ? result.message : "", (int)result.opIndex);
    json_t* out = json_pack("{sssi}", "error", result.message ? result.message : "refused", "index",
                            (int)result.opIndex);
    bool valid = result.opIndex >= 0 && (size_t)result.opIndex < count;
    if (out && valid) json_object_set_new(out, "name", json_string(list[result.opIndex].name));
    if (out && rc == -409) {
      if (!valid)
        json_object_set_new(out, "revision", json_integer((json_int_t)result.revision));
      else
        json_object_set_new(out, "etag", result.etag[0] ? json_string(result.etag) : json_null());
    }
    WAllocator_Free(list);
    if (*reply) json_decref(*reply);
    *reply = out;
    return rc;
  }
  json_t* etags = json_object();
  for (size_t i = 0; etags && i < count; i++) {
    if (list[i].kind == DEVICECALENDAR_OP_PUT) {
      char etag[DEVICECALENDAR_ETAG_SIZE];
      DeviceCalendar_EtagOf(list[i].data, list[i].length, etag);
      json_object_set_new(etags, list[i].name, json_string(etag));
    } else {
      json_object_del(etags, list[i].name);
    }
  }
  WAllocator_Free(list);
  uint64_t revision = rc == 1 ? result.revision : cal->revision;
  json_t* out = etags ? json_pack("{sssIso}", "txid", txid, "revision", (json_int_t)revision, "etags", etags) : nullptr;
  return Reply(reply, out);
}

int MethodTx(DeviceCalendar* cal, json_t* body, json_t** reply) {
  const char* txid = nullptr;
  int rc = TxId(body, reply, &txid);
  if (rc != 0) return rc;
  uint64_t revision = 0;
  rc = DeviceCalendar_QueryTx(cal, txid, &revision);
  if (rc == 0) return Reply(reply, json_pack("{sssI}", "state", "committed", "revision", (json_int_t)revision));
  if (rc == -2) return Reply(reply, json_pack("{ss}", "state", "unknown"));
  return DeviceCalendarService_Error(reply, -7, "an earlier commit could not be finished on disk");
}

int MethodMeta(DeviceCalendar* cal, json_t* body, json_t** reply) {
  json_t* name = json_object_get(body, "name");
  if (json_is_string(name)) {
    int rc = DeviceCalendar_SetName(cal, json_string_value(name));
    if (rc == -1) return DeviceCalendarService_Error(reply, -1, "name must be 1-128 bytes without control characters");
    if (rc != 0) return DeviceCalendarService_Error(reply, rc, "the name could not be stored");
  } else if (name && !json_is_null(name)) {
    return DeviceCalendarService_Error(reply, -1, "name must be a string");
  }
  return Reply(reply, DeviceCalendarService_CalendarJSON(cal, 1));
}

int MethodConnect(DeviceCalendar* cal, json_t* body, json_t** reply, uint64_t now) {
  const char* provider = json_string_value(json_object_get(body, "provider"));
  if (!provider || !DeviceCalendar_IsProviderID(provider))
    return DeviceCalendarService_Error(reply, -1, "provider must be a provider id");
  if (!g_DeviceCalendarService_ProvidersHook)
    return DeviceCalendarService_Error(reply, -5, "no booking system engine is running");
  json_t* providers = DeviceCalendarService_ProviderList();
  if (!providers) return DeviceCalendarService_Error(reply, -4, "out of memory");
  bool known = false;
  size_t i;
  json_t* p;
  json_array_foreach(providers, i, p) known = known || strcmp(json_string_value(json_object_get(p, "id")), provider) == 0;
  json_decref(providers);
  if (!known) return DeviceCalendarService_Error(reply, -1, "unknown provider");
  const char* customer = json_string_value(json_object_get(body, "customer"));
  if (!customer || !DeviceCalendar_IsUUID(customer)) return DeviceCalendarService_Error(reply, -1, "customer must be a uuid");
  json_t* resources = json_object_get(body, "resources");
  if (!json_is_array(resources) || json_array_size(resources) == 0)
    return DeviceCalendarService_Error(reply, -1, "resources must be a non-empty array of uuids");
  if (json_array_size(resources) > DEVICECALENDAR_MAX_RESOURCES)
    return DeviceCalendarService_Error(reply, -6, "more than 16 resources");
  DeviceCalendar_BasConnection c;
  memset(&c, 0, sizeof c);
  snprintf(c.provider, sizeof c.provider, "%s", provider);
  snprintf(c.customer, sizeof c.customer, "%s", customer);
  json_t* r;
  json_array_foreach(resources, i, r) {
    const char* t = json_string_value(r);
    if (!t || !DeviceCalendar_IsUUID(t))
      return DeviceCalendarService_Error(reply, -1, "resources must be a non-empty array of uuids");
    for (size_t k = 0; k < i; k++)
      if (strcasecmp(c.resources[k], t) == 0) return DeviceCalendarService_Error(reply, -1, "a resource is listed twice");
    snprintf(c.resources[i], sizeof c.resources[i], "%s", t);
  }
  c.resourceCount = (uint32_t)json_array_size(resources);
  json_t* days = json_object_get(body, "daysAhead");
  c.daysAhead = 7;
  if (days && !json_is_null(days)) {
    if (!json_is_integer(days) || json_integer_value(days) < 1 || json_integer_value(days) > 365)
      return DeviceCalendarService_Error(reply, -1, "daysAhead must be an integer 1-365");
    c.daysAhead = (int32_t)json_integer_value(days);
  }
  int rc = DeviceCalendar_SetBas(cal, &c);
  if (rc == -1) return DeviceCalendarService_Error(reply, -1, "invalid connection");
  if (rc != 0)
    return DeviceCalendarService_Error(reply, rc == -4 ? -4 : -7, "the connection could not be stored; nothing was changed");
  DeviceCalendar_RequestSync(cal, now);
  return Reply(reply, DeviceCalendarService_CalendarJSON(cal, 1));
}

int MethodSync(json_t* body, json_t** reply, uint64_t now) {
  json_t* id = body ? json_object_get(body, "id") : nullptr;
  int queued = 0, inFlight = 0;
  if (id && !json_is_null(id)) {
    DeviceCalendar* cal = nullptr;
    int rc = Calendar(body, reply, &cal);
    if (rc != 0) return rc;
    if (!cal->bas) return DeviceCalendarService_Error(reply, -9, "the calendar is not connected to a booking system");
    if (!g_DeviceCalendar_SyncHook) return DeviceCalendarService_Error(reply, -5, "no booking system engine is running");
    rc = DeviceCalendar_RequestSync(cal, now);
    queued = rc == 0;
    inFlight = rc == 1;
  } else {
    if (!g_DeviceCalendar_SyncHook) return DeviceCalendarService_Error(reply, -5, "no booking system engine is running");
    for (uint32_t i = 0; i < g_DeviceCalendar->openCount; i++) {
      DeviceCalendar* cal = g_DeviceCalendar->open[i];
      if (!cal->bas) continue;
      int rc = DeviceCalendar_RequestSync(cal, now);
      queued += rc == 0;
      inFlight += rc == 1;
    }
  }
  return Reply(reply, json_pack("{sisi}", "queued", queued, "inFlight", inFlight));
}

}  // namespace

int DeviceCalendarService_Received(void* context, ComMessage* message, json_t* body, json_t** reply, uint64_t now) {
  (void)context;
  if (!reply) return -1;
  if (!g_DeviceCalendar) return DeviceCalendarService_Error(reply, -5, "service not running");
  if (!message || message->method.type != ComValue_Type_STRING)
    return DeviceCalendarService_Error(reply, -3, "method required");
  if (body && !json_is_object(body)) return DeviceCalendarService_Error(reply, -1, "the request must be an object");
  const char* method = (const char*)message->method.value;
  if (strcmp(method, "calendars") == 0) {
    json_t* list = json_array();
    for (uint32_t i = 0; list && i < g_DeviceCalendar->openCount; i++) {
      json_t* e = DeviceCalendarService_CalendarJSON(g_DeviceCalendar->open[i], 0);
      if (!e || json_array_append_new(list, e) != 0) {
        json_decref(list);
        list = nullptr;
      }
    }
    return Reply(reply, list);
  }
  if (strcmp(method, "providers") == 0) return Reply(reply, DeviceCalendarService_ProviderList());
  if (strcmp(method, "sync") == 0) return MethodSync(body, reply, now);
  static const char* const withId[] = {"files", "read", "commit", "tx", "meta", "connect", "disconnect"};
  bool known = false;
  for (const char* m : withId) known = known || strcmp(method, m) == 0;
  if (!known) return DeviceCalendarService_Error(reply, -3, "unknown method");
  DeviceCalendar* cal = nullptr;
  int rc = Calendar(body, reply, &cal);
  if (rc != 0) return rc;
  if (strcmp(method, "files") == 0) return MethodFiles(cal, reply);
  if (strcmp(method, "read") == 0) return MethodRead(cal, body, reply);
  if (strcmp(method, "commit") == 0) return MethodCommit(cal, body, reply);
  if (strcmp(method, "tx") == 0) return MethodTx(cal, body, reply);
  if (strcmp(method, "meta") == 0) return MethodMeta(cal, body, reply);
  if (strcmp(method, "connect") == 0) return MethodConnect(cal, body, reply, now);
  rc = DeviceCalendar_SetBas(cal, nullptr);
  if (rc != 0)
    return DeviceCalendarService_Error(reply, rc == -4 ? -4 : -7, "the connection could not be removed; nothing was changed");
  return Reply(reply, DeviceCalendarService_CalendarJSON(cal, 1));
}
