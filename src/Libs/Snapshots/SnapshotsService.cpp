#include "Snapshots/SnapshotsService.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "JSON/JSON.h"
#include "Analytic/OAS.h"
#include "File.h"
#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_Share.h"
#include "OwnerTrust/OwnerTrust_ShareBind.h"
#include "Progress/Progress.h"
#include "Services/Services.h"
#include "Snapshots/SnapshotsPath.h"
#include "Snapshots/SnapshotsRestore.h"
#include "WAllocator.h"
#include "portability.h"

static const char* const TAG = "Snapshots";

SnapshotsService* g_SnapshotsService = nullptr;
SnapshotsCoreLink g_SnapshotsCoreLink = {};

static constexpr uint32_t s_DefaultInterval = 86400;
static constexpr uint32_t s_MinInterval = 300;
static constexpr uint32_t s_MaxInterval = 31536000;
static constexpr uint64_t s_DefaultMaxFileSize = 67108864ULL;
static constexpr uint64_t s_FirstDelayMs = 60000;
static constexpr uint64_t s_AccessEveryMs = 86400000ULL;
static constexpr uint64_t s_AccessRetryMs = 300000;
static constexpr uint64_t s_ConnectMs = 60000;
static constexpr uint64_t s_LostMs = 60000;
static constexpr uint64_t s_AnswerMs = 300000;
static constexpr uint64_t s_ProgressEveryMs = 5000;

void SnapshotsService_SetCoreLink(const SnapshotsCoreLink* link) {
  if (link)
    g_SnapshotsCoreLink = *link;
  else
    g_SnapshotsCoreLink = SnapshotsCoreLink{};
}

static uint32_t s_Tag(const SnapshotsService* service, uint8_t op, uint32_t low) {
  return (static_cast<uint32_t>(service->job.generation) << 24) | (static_cast<uint32_t>(op & 0xF) << 20) |
         (low & 0xFFFFF);
}

static int s_IsUuid(const char* text) {
  return text && uuid_Validate(text);
}

// ---- access record -------------------------------------------------------

void SnapshotsService_CutUtf8(char* text, size_t max) {
  size_t n = strlen(text);
  if (n <= max) return;
  size_t cut = max;
  // Step back over continuation bytes to the start of the character at the cut.
  while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) cut--;
  text[cut] = 0;
}

int SnapshotsService_JSONHash(const json_t* json, char outHash[65]) {
  char* text = json_dumps(json, JSON_COMPACT | JSON_SORT_KEYS);
  if (!text) return -1;
  uint8_t digest[32];
  SnapshotsChunker_Sha256(text, static_cast<long>(strlen(text)), digest);
  JSON_FreeText(text);
  SnapshotsChunker_Hex(digest, outHash);
  return 0;
}

static int s_AddMember(json_t* array, const char* id, const char* mail) {
  json_t* item = json_object();
  if (!item || json_object_set_new(item, "id", json_string(id)) != 0) {
    json_decref(item);
    return -1;
  }
  char hash[65] = "";
  if (mail && mail[0] && OAS_MailHash(mail, hash) == 0 && hash[0]) json_object_set_new(item, "mailHash", json_string(hash));
  return json_array_append_new(array, item);
}

json_t* SnapshotsService_AccessRecord(char outHash[65]) {
  char name[SNAPSHOTS_NAME_MAX * 4 + 1] = "";
  if (g_SnapshotsCoreLink.ReadName) g_SnapshotsCoreLink.ReadName(name, sizeof(name));
  name[sizeof(name) - 1] = 0;
  SnapshotsService_CutUtf8(name, SNAPSHOTS_NAME_MAX);
  char network[40] = "";
  if (g_SnapshotsCoreLink.NetworkId) g_SnapshotsCoreLink.NetworkId(network);
  network[39] = 0;
  if (!s_IsUuid(network)) network[0] = 0;
  json_t* record = json_object();
  json_t* owners = json_array();
  json_t* shares = json_array();
  json_t* nameValue = json_string(name);
  bool ok = record && owners && shares && nameValue;
  int count = OwnerTrust_OwnerCount();
  for (int i = 0; ok && i < count; i++) {
    OwnerInfo owner;
    if (OwnerTrust_GetOwner(i, &owner) != 0 || owner.status != 2) continue;
    owner.mail[sizeof(owner.mail) - 1] = 0;
    ok = s_AddMember(owners, owner.id.text, owner.mail) == 0;
  }
  int shareCount = OwnerTrust_Share_Count();
  for (int i = 0; ok && i < shareCount; i++) {
    ShareGrant share;
    if (OwnerTrust_Share_GetByIndex(i, &share) != 0 || !OwnerTrust_Share_IsEnrolled(&share)) continue;
    char mail[96] = "";
    if (OwnerTrust_Share_GetVerifiedMail(&share, mail, sizeof(mail)) != 1) continue;
    ok = s_AddMember(shares, share.grantId.text, mail) == 0;
  }
  if (ok) {
    ok = json_object_set_new(record, "name", nameValue) == 0;
    nameValue = nullptr;
    ok = ok && json_object_set_new(record, "network", json_string(network)) == 0;
    ok = ok && json_object_set(record, "owners", owners) == 0;
    ok = ok && json_object_set(record, "shares", shares) == 0;
    ok = ok && json_object_set_new(record, "type", json_string("TZQ05")) == 0;
    ok = ok && SnapshotsService_JSONHash(record, outHash) == 0;
  }
  json_decref(nameValue);
  json_decref(owners);
  json_decref(shares);
  if (!ok) {
    json_decref(record);
    return nullptr;
  }
  return record;
}

// ---- configuration -------------------------------------------------------

static json_t* s_StringArray(json_t* app, const char* key, bool validatePaths) {
  json_t* out = json_array();
  json_t* in = json_object_get(app, key);
  if (in && !json_is_array(in)) OLOG_WRN(TAG, "config: \"%s\" is not an array, using []", key);
  if (!json_is_array(in) || !out) return out;
  size_t i;
  json_t* v;
  json_array_foreach(in, i, v) {
    if (!json_is_string(v)) {
      OLOG_WRN(TAG, "config: an entry of \"%s\" is not a string, ignored", key);
      continue;
    }
    const char* text = json_string_value(v);
    if (validatePaths && !SnapshotsPath_ValidConfigPath(text)) {
      OLOG_WRN(TAG, "config: path \"%.80s\" is not valid, ignored", text);
      continue;
    }
    if (!validatePaths && !text[0]) {
      OLOG_WRN(TAG, "config: an entry of \"%s\" is not a string, ignored", key);
      continue;
    }
    json_array_append_new(out, json_string(text));
  }
  return out;
}

json_t* SnapshotsService_Configure(void* ctx, json_t* app) {
  SnapshotsService* service = static_cast<SnapshotsService*>(ctx);
  if (!json_is_object(app)) {
    OLOG_WRN(TAG, "config: \"app\" is not an object, reset to the defaults");
    json_decref(app);
    app = json_object();
    if (!app) return nullptr;
  }
  if (!service) return app;
  json_t* paths = s_StringArray(app, "paths", true);
  json_t* exclude = s_StringArray(app, "exclude", false);
  if (!paths || !exclude) {
    json_decref(paths);
    json_decref(exclude);
    return app;
  }
  uint32_t interval = s_DefaultInterval;
  json_t* iv = json_object_get(app, "interval");
  if (iv && !json_is_integer(iv)) {
    OLOG_WRN(TAG, "config: interval is not an integer, using %d", (int)s_DefaultInterval);
  } else if (iv) {
    long long v = json_integer_value(iv);
    if (v < s_MinInterval) {
      OLOG_WRN(TAG, "config: interval %lld is below %d s, using %d", v, (int)s_MinInterval, (int)s_MinInterval);
      interval = s_MinInterval;
    } else if (v > s_MaxInterval) {
      interval = s_MaxInterval;
    } else {
      interval = static_cast<uint32_t>(v);
    }
  }
  uint64_t maxFileSize = s_DefaultMaxFileSize;
  json_t* mv = json_object_get(app, "maxFileSize");
  if (json_is_integer(mv) && json_integer_value(mv) >= 1) maxFileSize = static_cast<uint64_t>(json_integer_value(mv));
  char server[40] = "";
  json_t* sv = json_object_get(app, "server");
  if (json_is_string(sv) && json_string_value(sv)[0]) {
    if (s_IsUuid(json_string_value(sv)))
      snprintf(server, sizeof(server), "%s", json_string_value(sv));
    else
      OLOG_WRN(TAG, "config: server \"%.60s\" is not a uuid, ignored", json_string_value(sv));
  }
  char network[40] = "";
  json_t* nv = json_object_get(app, "network");
  if (!json_is_string(nv) || !json_string_value(nv)[0]) {
    snprintf(network, sizeof(network), "%s", SNAPSHOTS_DEFAULT_NETWORK);
  } else if (s_IsUuid(json_string_value(nv))) {
    snprintf(network, sizeof(network), "%s", json_string_value(nv));
  } else {
    OLOG_WRN(TAG, "config: network \"%.60s\" is not a uuid, ignored", json_string_value(nv));
  }

  json_object_set(app, "paths", paths);
  json_object_set(app, "exclude", exclude);
  json_object_set_new(app, "interval", json_integer(interval));
  json_object_set_new(app, "maxFileSize", json_integer(static_cast<json_int_t>(maxFileSize)));

  bool changed = strcmp(server, service->server) != 0 || strcmp(network, service->network) != 0;
  json_decref(service->paths);
  json_decref(service->exclude);
  service->paths = paths;
  service->exclude = exclude;
  service->interval = interval;
  service->maxFileSize = maxFileSize;
  snprintf(service->server, sizeof(service->server), "%s", server);
  snprintf(service->network, sizeof(service->network), "%s", network);
  service->configured = json_array_size(paths) > 0 && server[0] && network[0];
  if (changed) {
    if (service->job.kind == SnapshotsJob_Backup || service->job.kind == SnapshotsJob_Access)
      SnapshotsService_EndJob(service);
    if (service->started && service->job.kind != SnapshotsJob_Restore) {
      SnapshotsIndex_Clear(&service->index);
      SnapshotsIndex_Load(&service->index, SNAPSHOTS_INDEX_FILE, service->server);
    }
    service->acceptedAccess[0] = 0;
  }
  return app;
}

// ---- life cycle ----------------------------------------------------------

int SnapshotsService_Initialize(void) {
  if (g_SnapshotsService) return 1;
  SnapshotsService* service = static_cast<SnapshotsService*>(WAllocator_Calloc(sizeof(SnapshotsService)));
  if (!service) return -1;
  SnapshotsIndex_Initialize(&service->index);
  SnapshotsClient_Initialize(&service->client);
  service->interval = s_DefaultInterval;
  service->maxFileSize = s_DefaultMaxFileSize;
  service->restore = SnapshotsRestore_New();
  int result = Services_Register(SNAPSHOTS_SERVICE_UUID, "Snapshots", "0000000", 0, &service->service);
  if (result != 0 || !service->service || !service->restore) {
    OLOG_ERR(TAG, "Services_Register failed: %i", result);
    if (service->service) Services_Unregister(service->service);
    SnapshotsRestore_Free(service->restore);
    SnapshotsClient_Detach(&service->client);
    WAllocator_Free(service);
    return -2;
  }
  g_SnapshotsService = service;
  ServiceSlots& slots = service->service->slots;
  slots.ctx = service;
  slots.start = SnapshotsService_Start;
  slots.configure = SnapshotsService_Configure;
  slots.message = SnapshotsService_Received;
  slots.work = SnapshotsService_Work;
  slots.stop = SnapshotsService_Stop;
  Service_SetConfigUnits(service->service, json_pack("{s:s,s:s}", "interval", "s", "maxFileSize", "B"));
  json_t* app = Service_GetConfig(service->service);
  if (!json_is_object(app)) {
    json_decref(app);
    app = json_object();
  }
  result = Service_SetConfig(service->service, app);
  if (result < 0) OLOG_ERR(TAG, "could not store the default config: %i", result);
  return 0;
}

void SnapshotsService_Dispose(void) {
  SnapshotsService* service = g_SnapshotsService;
  if (!service) return;
  if (service->service) Services_Unregister(service->service);
  service->service = nullptr;
  SnapshotsService_EndJob(service);
  SnapshotsRestore_Cleanup(service, 0);
  SnapshotsIndex_Clear(&service->index);
  SnapshotsClient_Close(&service->client);
  SnapshotsClient_Forget(&service->client);
  SnapshotsClient_Detach(&service->client);
  json_decref(service->paths);
  json_decref(service->exclude);
  json_decref(service->skipped);
  SnapshotsRestore_Free(service->restore);
  g_SnapshotsService = nullptr;
  WAllocator_Free(service);
}

static bool s_WallSet(uint64_t wall) { return g_SystemTimeMS_IsSet || wall > 1600000000000ULL; }

int SnapshotsService_Start(void* ctx) {
  SnapshotsService* service = static_cast<SnapshotsService*>(ctx);
  if (!service) return -1;
  uint64_t now = SystemMonotonicMS(nullptr);
  service->now = now;
  SnapshotsIndex_Clear(&service->index);
  SnapshotsIndex_Load(&service->index, SNAPSHOTS_INDEX_FILE, service->server);
  service->started = 1;
  service->indexLoaded = 1;
  uint64_t wall = SystemTimeMS(nullptr);
  if (!service->index.lastTime) {
    service->nextBackup = now + s_FirstDelayMs;
  } else if (s_WallSet(wall)) {
    uint64_t due = service->index.lastTime + static_cast<uint64_t>(service->interval) * 1000;
    service->nextBackup = due > wall && due - wall > s_FirstDelayMs ? now + (due - wall) : now + s_FirstDelayMs;
  } else {
    service->nextBackup = now + static_cast<uint64_t>(service->interval) * 1000;
  }
  service->nextAccessCheck = now + s_FirstDelayMs;
  SnapshotsRestore_Resume(service, now);
  return 0;
}

int SnapshotsService_Stop(void* ctx) {
  SnapshotsService* service = static_cast<SnapshotsService*>(ctx);
  if (!service) return -1;
  if (service->job.kind == SnapshotsJob_Restore) SnapshotsRestore_Stopped(service);
  SnapshotsService_EndJob(service);
  SnapshotsClient_Close(&service->client);
  SnapshotsIndex_Clear(&service->index);
  service->started = 0;
  service->indexLoaded = 0;
  return 0;
}

// ---- jobs ----------------------------------------------------------------

uint64_t SnapshotsService_Backoff(uint32_t failuresBefore) {
  static constexpr uint64_t steps[] = {300000, 600000, 1200000, 2400000, 3600000};
  return steps[failuresBefore < 4 ? failuresBefore : 4];
}

void SnapshotsService_Progress(SnapshotsService* service, const char* text, float value, int forced) {
  SnapshotsJob& job = service->job;
  if (!job.progress) return;
  if (!forced && job.progressAt && service->now - job.progressAt < s_ProgressEveryMs) return;
  job.progressAt = service->now ? service->now : 1;
  Progress_Update(job.progress, text, -1.0f, value);
}

void SnapshotsService_EndJob(SnapshotsService* service) {
  SnapshotsJob& job = service->job;
  service->generation++;
  SnapshotsClient_Forget(&service->client);
  service->closeWhenIdle = 1;
  SnapshotsIndex_ScanEnd(&service->scan);
  WAllocator_Free(job.puts);
  WAllocator_Free(job.buffer);
  json_decref(job.body);
  json_decref(job.access);
  if (job.progress) Progress_End(&job.progress);
  memset(&job, 0, sizeof(job));
}

int SnapshotsService_StartJob(SnapshotsService* service, uint8_t kind) {
  if (service->job.kind) SnapshotsService_EndJob(service);
  SnapshotsJob& job = service->job;
  job.kind = kind;
  job.generation = service->generation;
  job.bytesAtStart = service->client.bytesSent;
  job.startedAt = service->now;
  service->closeWhenIdle = 0;
  job.state = kind == SnapshotsJob_Backup ? 1 : 2;
  if (kind == SnapshotsJob_Backup) {
    job.progress = Progress_Begin("Snapshots", "Backup");
    SnapshotsService_Progress(service, "Scanning", 0, 1);
    if (SnapshotsIndex_ScanBegin(&service->index, &service->scan, service->paths, service->exclude,
                                 service->maxFileSize) != 0) {
      SnapshotsService_Fail(service, -5, "out of memory");
      return -1;
    }
  }
  return 0;
}

void SnapshotsService_Fail(SnapshotsService* service, int code, const char* text) {
  SnapshotsJob& job = service->job;
  if (job.kind == SnapshotsJob_Restore) {
    SnapshotsRestore_JobFailed(service, code, text);
  } else if (job.kind == SnapshotsJob_Access) {
    OLOG_WRN(TAG, "access update failed: %s (%i); retry in 5 min", text, code);
    service->nextAccessCheck = service->now + s_AccessRetryMs;
  } else if (job.kind == SnapshotsJob_Backup) {
    service->lastError.set = 1;
    service->lastError.code = code;
    snprintf(service->lastError.text, sizeof(service->lastError.text), "%s", text);
    service->lastError.time = SystemTimeMS(nullptr);
    uint64_t backoff = SnapshotsService_Backoff(service->failures);
    service->nextBackup = service->now + backoff;
    service->failures++;
    OLOG_ERR(TAG, "backup failed: %s (%i); %llu bytes sent in %llu ms; retry in %llu min", text, code,
             (unsigned long long)(service->client.bytesSent - job.bytesAtStart),
             (unsigned long long)(service->now - job.startedAt), (unsigned long long)(backoff / 60000));
    if (job.state >= 2) SnapshotsIndex_Save(&service->index, SNAPSHOTS_INDEX_FILE);
  }
  SnapshotsService_EndJob(service);
}

static void s_Answer(void* user, uint32_t tag, int code, json_t* data, const uint8_t* raw, size_t length) {
  SnapshotsService_OnResponse(static_cast<SnapshotsService*>(user), tag, code, data, raw, length);
}

int SnapshotsService_SendJSON(SnapshotsService* service, uint8_t op, const char* name, json_t* body, int isSigned) {
  SnapshotsJob& job = service->job;
  if (body != job.body) {
    json_decref(job.body);
    job.body = body;
    job.op = op;
    snprintf(job.name, sizeof(job.name), "%s", name);
    job.isSigned = isSigned ? 1 : 0;
    job.noAnswer = 0;
    job.helloRetried = 0;
  }
  job.resend = 0;
  if (!job.body) return -1;
  int result = SnapshotsClient_Request(&service->client, job.name, job.body, job.isSigned, s_Answer, service,
                                       s_Tag(service, job.op, 0));
  if (result != 0) {
    job.resend = 1;
    return result;
  }
  job.awaiting = 1;
  job.sentAt = service->now;
  return 0;
}

static json_t* s_HelloBody(const SnapshotsService* service) {
  return json_pack("{s:o}", "last", service->index.last[0] ? json_string(service->index.last) : json_null());
}

static bool s_ToSend(const SnapshotsService* service, const SnapshotsIndexEntry* e) {
  return e->hashed && !e->vanished && (service->job.full || !e->committed);
}

int SnapshotsService_ReadChunk(const char* path, uint64_t offset, uint32_t size, const uint8_t id[32],
                               uint8_t* buffer) {
  if (size < 1 || size > SNAPSHOTS_CHUNK_MAX || !path) return -1;
  FILE* file = nullptr;
  if (File_Open(&file, path, "rb") != 0 || !file) return -1;
  bool ok = fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 && fread(buffer, 1, size, file) == size;
  fclose(file);
  if (!ok) return -1;
  uint8_t digest[32];
  SnapshotsChunker_Sha256(buffer, size, digest);
  return memcmp(digest, id, 32) == 0 ? 0 : -1;
}

int SnapshotsService_ReadLocalChunk(const SnapshotsIndex* index, const uint8_t id[32], uint8_t* buffer,
                                    uint32_t* outSize) {
  uint64_t offset = 0;
  uint32_t size = 0;
  SnapshotsIndexEntry* entry = SnapshotsIndex_FindChunk(index, id, &offset, &size);
  if (!entry || SnapshotsService_ReadChunk(entry->path, offset, size, id, buffer) != 0) return -1;
  if (outSize) *outSize = size;
  return 0;
}

static int s_AddPut(SnapshotsJob& job, const uint8_t id[32], uint32_t entry, uint64_t offset, uint32_t size) {
  if (job.putCount == job.putCapacity) {
    size_t capacity = job.putCapacity ? job.putCapacity * 2 : 64;
    void* block = job.puts;
    if (WAllocator_Realloc(&block, job.putCapacity * sizeof(SnapshotsPutRecord),
                           capacity * sizeof(SnapshotsPutRecord)) != 0)
      return -1;
    job.puts = static_cast<SnapshotsPutRecord*>(block);
    job.putCapacity = capacity;
  }
  SnapshotsPutRecord& r = job.puts[job.putCount++];
  memcpy(r.id, id, 32);
  r.entry = entry;
  r.offset = offset;
  r.size = size;
  r.state = 0;
  r.attempts = 0;
  return 0;
}

// One manifest entry for entry e, chunks [from, from + n).
static json_t* s_ManifestEntry(const SnapshotsIndexEntry* e, size_t from, size_t n, bool split) {
  json_t* chunks = json_array();
  char hex[65];
  for (size_t i = from; chunks && i < from + n; i++) {
    SnapshotsChunker_Hex(e->chunks[i].id, hex);
    json_array_append_new(chunks, json_string(hex));
  }
  SnapshotsChunker_Hex(e->sha256, hex);
  json_t* item = json_pack("{s:s,s:I,s:I,s:I,s:s,s:o}", "path", e->path, "size", (json_int_t)e->size, "mtime",
                           (json_int_t)e->mtime, "mode", (json_int_t)e->mode, "sha256", hex, "chunks", chunks);
  if (item && split) {
    json_object_set_new(item, "offset", json_integer(static_cast<json_int_t>(from)));
    json_object_set_new(item, "more", json_boolean(from + n < e->chunkCount));
  }
  return item;
}

static size_t s_CompactSize(const json_t* json) {
  return json_dumpb(json, nullptr, 0, JSON_COMPACT);
}

static void s_StepFiles(SnapshotsService* service) {
  SnapshotsJob& job = service->job;
  SnapshotsIndex& index = service->index;
  json_t* files = json_array();
  if (!files) {
    SnapshotsService_Fail(service, -5, "out of memory");
    return;
  }
  size_t used = 2;
  uint32_t completed = 0;
  while (job.fileEntry < index.count && json_array_size(files) < 64) {
    SnapshotsIndexEntry* e = index.entries[job.fileEntry];
    if (!s_ToSend(service, e)) {
      job.fileEntry++;
      job.fileChunk = 0;
      continue;
    }
    bool split = e->chunkCount > SNAPSHOTS_ENTRY_CHUNKS;
    size_t n = e->chunkCount - job.fileChunk;
    if (n > SNAPSHOTS_ENTRY_CHUNKS) n = SNAPSHOTS_ENTRY_CHUNKS;
    json_t* item = s_ManifestEntry(e, job.fileChunk, n, split);
    if (!item) {
      json_decref(files);
      SnapshotsService_Fail(service, -5, "out of memory");
      return;
    }
    size_t size = s_CompactSize(item);
    if (size > SNAPSHOTS_BATCH_BYTES - 2) {
      json_decref(item);
      json_decref(files);
      char text[96];
      snprintf(text, sizeof(text), "manifest entry too large (%.60s)", e->path);
      SnapshotsService_Fail(service, -8, text);
      return;
    }
    if (used + size + 1 > SNAPSHOTS_BATCH_BYTES && json_array_size(files) > 0) {
      json_decref(item);
      break;
    }
    used += size + 1;
    json_array_append_new(files, item);
    job.fileChunk += n;
    if (job.fileChunk >= e->chunkCount) {
      completed++;
      job.fileEntry++;
      job.fileChunk = 0;
    }
  }
  if (json_array_size(files) == 0) {
    json_decref(files);
    job.deleteEntry = 0;
    job.state = job.full ? 10 : 9;
    return;
  }
  job.batchFilesDone = completed;
  char text[48];
  snprintf(text, sizeof(text), "Sending manifest %u/%u", job.filesAcked + completed, job.filesTotal);
  SnapshotsService_Progress(service, text, -1.0f, 0);
  SnapshotsService_SendJSON(service, SnapshotsOp_Files, "files",
                            json_pack("{s:s,s:o}", "session", job.session, "files", files), 0);
}

static void s_StepDelete(SnapshotsService* service) {
  SnapshotsJob& job = service->job;
  SnapshotsIndex& index = service->index;
  json_t* paths = json_array();
  size_t used = 2;
  while (paths && job.deleteEntry < index.count && json_array_size(paths) < 256) {
    SnapshotsIndexEntry* e = index.entries[job.deleteEntry];
    if (!e->vanished) {
      job.deleteEntry++;
      continue;
    }
    json_t* p = json_string(e->path);
    size_t size = s_CompactSize(p);
    if (used + size + 1 > SNAPSHOTS_BATCH_BYTES && json_array_size(paths) > 0) {
      json_decref(p);
      break;
    }
    used += size + 1;
    json_array_append_new(paths, p);
    job.deleteEntry++;
  }
  if (!paths) {
    SnapshotsService_Fail(service, -5, "out of memory");
    return;
  }
  if (json_array_size(paths) == 0) {
    json_decref(paths);
    job.state = 10;
    return;
  }
  SnapshotsService_SendJSON(service, SnapshotsOp_Delete, "delete",
                            json_pack("{s:s,s:o}", "session", job.session, "paths", paths), 0);
}

static void s_StepHas(SnapshotsService* service) {
  SnapshotsJob& job = service->job;
  SnapshotsIndex& index = service->index;
  while (job.hasEntry < index.count && job.batchCount < SNAPSHOTS_HAS_BATCH) {
    SnapshotsIndexEntry* e = index.entries[job.hasEntry];
    if (!s_ToSend(service, e) || job.hasChunk >= e->chunkCount) {
      job.hasEntry++;
      job.hasChunk = 0;
      job.hasOffset = 0;
      continue;
    }
    const SnapshotsChunkRef& ref = e->chunks[job.hasChunk];
    bool dup = false;
    for (uint32_t i = 0; i < job.batchCount && !dup; i++) dup = memcmp(job.batch[i].id, ref.id, 32) == 0;
    if (!dup) {
      SnapshotsChunkRecord& r = job.batch[job.batchCount++];
      memcpy(r.id, ref.id, 32);
      r.entry = static_cast<uint32_t>(job.hasEntry);
      r.offset = job.hasOffset;
      r.size = ref.size;
    }
    job.hasOffset += ref.size;
    job.hasChunk++;
  }
  if (job.batchCount == 0) {
    job.state = 7;
    job.putCursor = 0;
    SnapshotsService_Progress(service, "Uploading", 0, 1);
    return;
  }
  json_t* chunks = json_array();
  char hex[65];
  for (uint32_t i = 0; chunks && i < job.batchCount; i++) {
    SnapshotsChunker_Hex(job.batch[i].id, hex);
    json_array_append_new(chunks, json_string(hex));
  }
  if (!chunks) {
    SnapshotsService_Fail(service, -5, "out of memory");
    return;
  }
  SnapshotsService_SendJSON(service, SnapshotsOp_Has, "has", json_pack("{s:o}", "chunks", chunks), 0);
}

static void s_StepPut(SnapshotsService* service) {
  SnapshotsJob& job = service->job;
  if (!job.buffer) {
    job.buffer = static_cast<uint8_t*>(WAllocator_Alloc(SNAPSHOTS_CHUNK_MAX));
    if (!job.buffer) {
      SnapshotsService_Fail(service, -5, "out of memory");
      return;
    }
  }
  while (job.putsInFlight < SNAPSHOTS_PUTS_IN_FLIGHT) {
    while (job.putCursor < job.putCount && job.puts[job.putCursor].state != 0) job.putCursor++;
    if (job.putCursor >= job.putCount) break;
    SnapshotsPutRecord& r = job.puts[job.putCursor];
    SnapshotsIndexEntry* e = r.entry < service->index.count ? service->index.entries[r.entry] : nullptr;
    if (!e || SnapshotsService_ReadChunk(e->path, r.offset, r.size, r.id, job.buffer) != 0) {
      char text[96];
      if (e) e->mtime = -1;
      snprintf(text, sizeof(text), "a file changed during the backup (%.60s)", e ? e->path : "?");
      SnapshotsService_Fail(service, -5, text);
      return;
    }
    if (SnapshotsClient_Put(&service->client, job.buffer, static_cast<int32_t>(r.size), s_Answer, service,
                            s_Tag(service, SnapshotsOp_Put, static_cast<uint32_t>(job.putCursor))) != 0)
      return;
    r.state = 1;
    job.putsInFlight++;
    job.putCursor++;
  }
  if (job.putsDone >= job.putCount && job.putsInFlight == 0) {
    job.state = job.missingRounds ? 10 : 8;
    job.fileEntry = 0;
    job.fileChunk = 0;
    return;
  }
  char text[48];
  snprintf(text, sizeof(text), "Uploading %u/%u", (unsigned)job.putsDone, (unsigned)job.putCount);
  SnapshotsService_Progress(service, text, job.putCount ? (float)job.putsDone / (float)job.putCount : 0.0f, 0);
}

static void s_SendAccess(SnapshotsService* service) {
  SnapshotsJob& job = service->job;
  if (!job.access) job.access = SnapshotsService_AccessRecord(job.accessHash);
  json_t* copy = job.access ? json_deep_copy(job.access) : nullptr;
  if (!copy) {
    SnapshotsService_Fail(service, -5, "out of memory");
    return;
  }
  SnapshotsService_SendJSON(service, SnapshotsOp_Access, "access", copy, 1);
}

static void s_StepBegin(SnapshotsService* service) {
  SnapshotsJob& job = service->job;
  job.filesTotal = 0;
  for (size_t i = 0; i < service->index.count; i++) job.filesTotal += s_ToSend(service, service->index.entries[i]);
  json_t* body = json_pack("{s:o,s:b,s:O,s:O}", "parent",
                           service->index.last[0] ? json_string(service->index.last) : json_null(), "full",
                           job.full ? 1 : 0, "paths", service->paths, "exclude", service->exclude);
  SnapshotsService_SendJSON(service, SnapshotsOp_Begin, "begin", body, 0);
}

int SnapshotsService_Tick(SnapshotsService* service, uint64_t now) {
  if (!service || !service->started) return 1;
  service->now = now;
  SnapshotsJob& job = service->job;
  if (service->closeWhenIdle && !job.kind) {
    service->closeWhenIdle = 0;
    SnapshotsClient_Close(&service->client);
  }
  if (!job.kind) {
    if (!service->configured) return 1;
    if (service->nextBackup && now >= service->nextBackup) {
      service->nextAccessCheck = now + s_AccessEveryMs;
      SnapshotsService_StartJob(service, SnapshotsJob_Backup);
      return 0;
    }
    if (service->nextAccessCheck && now >= service->nextAccessCheck) {
      service->nextAccessCheck = now + s_AccessEveryMs;
      char hash[65] = "";
      json_t* record = SnapshotsService_AccessRecord(hash);
      json_decref(record);
      if (record && strcmp(hash, service->acceptedAccess) == 0) return 1;
      SnapshotsService_StartJob(service, SnapshotsJob_Access);
      return 0;
    }
    return 1;
  }
  if (job.state == 1) {
    int r = SnapshotsIndex_ScanStep(&service->index, &service->scan, 32, 65536);
    if (r < 0) {
      SnapshotsService_Fail(service, -5, "scan failed (out of memory)");
    } else if (r == 0) {
      json_decref(service->skipped);
      service->skipped = service->scan.skipped;
      service->scan.skipped = nullptr;
      SnapshotsIndex_ScanEnd(&service->scan);
      SnapshotsIndex_Save(&service->index, SNAPSHOTS_INDEX_FILE);
      job.state = 2;
    } else {
      char text[48];
      snprintf(text, sizeof(text), "Scanning %llu files", (unsigned long long)service->scan.filesSeen);
      SnapshotsService_Progress(service, text, 0, 0);
    }
    return 0;
  }
  if (job.state == 2) {
    if (!job.connectStarted) {
      job.connectStarted = 1;
      job.connectDeadline = now + s_ConnectMs;
      if (SnapshotsClient_Open(&service->client, service->server, service->network) != 0) {
        SnapshotsService_Fail(service, -1001, "no session to the server could be opened");
        return 0;
      }
    }
    if (SnapshotsClient_Ready(&service->client)) {
      job.state = 3;
      SnapshotsService_SendJSON(service, SnapshotsOp_Hello, "hello", s_HelloBody(service), 1);
    } else if (now >= job.connectDeadline) {
      SnapshotsService_Fail(service, -1001, "no encrypted session to the server");
    }
    return 0;
  }
  if (job.state >= 13) {
    SnapshotsRestore_Step(service, now);
    return 0;
  }
  if (!SnapshotsClient_Ready(&service->client)) {
    if (!job.lostSince) job.lostSince = now ? now : 1;
    if (now - job.lostSince > s_LostMs) SnapshotsService_Fail(service, -1001, "the session to the server was lost");
    return 0;
  }
  job.lostSince = 0;
  if (job.awaiting) {
    if (now - job.sentAt > s_AnswerMs) SnapshotsService_Fail(service, -1000, "no answer from the server");
    return 0;
  }
  if (service->client.needsHello && job.state != 3) {
    if (++job.reHelloCount >= 7) {
      SnapshotsService_Fail(service, -1000, "the server does not answer a signed hello");
      return 0;
    }
    json_t* body = s_HelloBody(service);
    int r = body ? SnapshotsClient_Request(&service->client, "hello", body, 1, s_Answer, service,
                                           s_Tag(service, SnapshotsOp_Hello, 1))
                 : -1;
    json_decref(body);
    if (r == 0) {
      job.awaiting = 1;
      job.reHelloPending = 1;
      job.sentAt = now;
    }
    return 0;
  }
  if (job.resend && job.body) {
    SnapshotsService_SendJSON(service, job.op, job.name, job.body, job.isSigned);
    return 0;
  }
  switch (job.state) {
    case 3:
      SnapshotsService_SendJSON(service, SnapshotsOp_Hello, "hello", s_HelloBody(service), 1);
      break;
    case 4:
      s_SendAccess(service);
      break;
    case 5:
      s_StepBegin(service);
      break;
    case 6:
      s_StepHas(service);
      break;
    case 7:
      s_StepPut(service);
      break;
    case 8:
      s_StepFiles(service);
      break;
    case 9:
      s_StepDelete(service);
      break;
    case 10:
      SnapshotsService_Progress(service, "Committing", 1, 1);
      SnapshotsService_SendJSON(service, SnapshotsOp_Commit, "commit", json_pack("{s:s}", "session", job.session),
                                0);
      break;
    default:
      SnapshotsRestore_Step(service, now);
      break;
  }
  return 0;
}

int SnapshotsService_Work(void* ctx, uint64_t now) {
  return SnapshotsService_Tick(static_cast<SnapshotsService*>(ctx), now);
}

// ---- answers -------------------------------------------------------------

static void s_PutRetry(SnapshotsService* service, size_t at, int code) {
  SnapshotsJob& job = service->job;
  SnapshotsPutRecord& r = job.puts[at];
  r.attempts++;
  if (r.attempts < 3) {
    r.state = 0;
    if (job.putCursor > at) job.putCursor = at;
    return;
  }
  SnapshotsService_Fail(service, code ? code : -1000, "put failed repeatedly");
}

static void s_OnPut(SnapshotsService* service, uint32_t at, int code, json_t* data) {
  SnapshotsJob& job = service->job;
  if (at >= job.putCount || job.puts[at].state != 1) return;
  job.putsInFlight--;
  SnapshotsPutRecord& r = job.puts[at];
  char hex[65];
  SnapshotsChunker_Hex(r.id, hex);
  if (code == 0) {
    const char* hash = json_string_value(json_object_get(data, "hash"));
    if (hash && strcmp(hash, hex) == 0) {
      r.state = 2;
      job.putsDone++;
      return;
    }
    OLOG_WRN(TAG, "put: the server hashed %.64s, expected %s", hash ? hash : "?", hex);
    s_PutRetry(service, at, code);
  } else if (code == -10) {
    service->client.needsHello = 1;
    s_PutRetry(service, at, code);
  } else if (code == SNAPSHOTS_CLIENT_NO_ANSWER) {
    s_PutRetry(service, at, code);
  } else if (code == -7) {
    SnapshotsService_Fail(service, -7, "server: over quota");
  } else {
    char text[48];
    snprintf(text, sizeof(text), "server: put refused (%i)", code);
    SnapshotsService_Fail(service, code, text);
  }
}

static void s_FailCode(SnapshotsService* service, int code, const char* format) {
  char text[96];
  snprintf(text, sizeof(text), format, code);
  SnapshotsService_Fail(service, code, text);
}

static void s_OnCommit(SnapshotsService* service, int code, json_t* data) {
  SnapshotsJob& job = service->job;
  if (code == 0) {
    const char* snapshot = json_string_value(json_object_get(data, "snapshot"));
    json_t* time = json_object_get(data, "time");
    uint64_t t = json_is_integer(time) && json_integer_value(time) > 0 ? (uint64_t)json_integer_value(time) : 0;
    SnapshotsIndex_Committed(&service->index, snapshot ? snapshot : "", t);
    SnapshotsIndex_Save(&service->index, SNAPSHOTS_INDEX_FILE);
    auto& last = service->lastResult;
    last.valid = 1;
    snprintf(last.snapshot, sizeof(last.snapshot), "%s", snapshot ? snapshot : "");
    last.time = t;
    last.files = (uint64_t)json_integer_value(json_object_get(data, "files"));
    last.bytes = (uint64_t)json_integer_value(json_object_get(data, "bytes"));
    last.newBytes = (uint64_t)json_integer_value(json_object_get(data, "newBytes"));
    service->nextBackup = service->now + static_cast<uint64_t>(service->interval) * 1000;
    memset(&service->lastError, 0, sizeof(service->lastError));
    service->failures = 0;
    SnapshotsService_EndJob(service);
  } else if (code == -6) {
    if (job.missingRounds >= 3) {
      SnapshotsService_Fail(service, -6, "server: missing chunks");
      return;
    }
    job.missingRounds++;
    unsigned found = 0;
    size_t i;
    json_t* v;
    json_array_foreach(json_object_get(data, "missing"), i, v) {
      uint8_t id[32];
      uint64_t offset;
      uint32_t size;
      if (!json_is_string(v) || SnapshotsChunker_ParseHex(json_string_value(v), id) != 0) continue;
      SnapshotsIndexEntry* e = SnapshotsIndex_FindChunk(&service->index, id, &offset, &size);
      if (!e) continue;
      size_t pos = 0;
      SnapshotsIndex_Find(&service->index, e->path, &pos);
      if (s_AddPut(job, id, static_cast<uint32_t>(pos), offset, size) != 0) {
        SnapshotsService_Fail(service, -5, "out of memory");
        return;
      }
      found++;
    }
    if (!found) {
      SnapshotsService_Fail(service, -6, "server: missing chunks this device does not hold");
      return;
    }
    OLOG_WRN(TAG, "commit: %u chunks missing on the server, putting them again", found);
    job.putCursor = 0;
    job.state = 7;
  } else if (code == -9) {
    SnapshotsService_Fail(service, -9, "server: session expired");
  } else {
    s_FailCode(service, code, "server: commit refused (%i)");
  }
}

void SnapshotsService_OnResponse(SnapshotsService* service, uint32_t tag, int code, json_t* data, const uint8_t* raw,
                                 size_t length) {
  if (!service) return;
  SnapshotsJob& job = service->job;
  if (!job.kind || (tag >> 24) != job.generation) return;
  uint8_t op = (tag >> 20) & 0xF;
  if (op == SnapshotsOp_Put) {
    s_OnPut(service, tag & 0xFFFFF, code, data);
    return;
  }
  job.awaiting = 0;
  if (op == SnapshotsOp_Hello && job.reHelloPending) {
    job.reHelloPending = 0;
    if (code == 0) return;
    if (code == SNAPSHOTS_CLIENT_NO_ANSWER) {
      service->client.needsHello = 1;
      return;
    }
    SnapshotsService_Fail(service, code, "server: hello refused");
    return;
  }
  if (code == SNAPSHOTS_CLIENT_NO_ANSWER) {
    if (++job.noAnswer < 3) {
      job.resend = 1;
      return;
    }
    char text[96];
    snprintf(text, sizeof(text), "no answer from the server (%s)", job.name);
    SnapshotsService_Fail(service, -1000, text);
    return;
  }
  if (code == -10 && !job.helloRetried) {
    job.helloRetried = 1;
    service->client.needsHello = 1;
    job.resend = 1;
    return;
  }
  switch (op) {
    case SnapshotsOp_Manifest:
    case SnapshotsOp_Get:
      SnapshotsRestore_OnResponse(service, op, code, data, raw, length, service->now);
      return;
    case SnapshotsOp_Hello: {
      if (code != 0) {
        SnapshotsService_Fail(service, code, "server: hello refused");
        return;
      }
      const char* last = json_string_value(json_object_get(data, "last"));
      snprintf(job.serverLast, sizeof(job.serverLast), "%s", last ? last : "");
      job.parentKnown = json_is_true(json_object_get(data, "parentKnown"));
      job.accessKnown = json_is_true(json_object_get(data, "accessKnown"));
      if (job.kind == SnapshotsJob_Restore) {
        job.state = 11;
        SnapshotsRestore_HelloDone(service);
        return;
      }
      job.full = !(job.parentKnown && service->index.last[0] && strcmp(job.serverLast, service->index.last) == 0);
      json_decref(job.access);
      job.access = SnapshotsService_AccessRecord(job.accessHash);
      if (!job.access) {
        SnapshotsService_Fail(service, -5, "out of memory");
        return;
      }
      if (job.accessMustSend || !job.accessKnown || strcmp(job.accessHash, service->acceptedAccess) != 0) {
        job.state = 4;
      } else if (job.kind == SnapshotsJob_Access) {
        SnapshotsService_EndJob(service);
      } else {
        job.state = 5;
      }
      return;
    }
    case SnapshotsOp_Access:
      if (code != 0) {
        SnapshotsService_Fail(service, code, "server: access refused");
        return;
      }
      snprintf(service->acceptedAccess, sizeof(service->acceptedAccess), "%s", job.accessHash);
      job.accessMustSend = 0;
      if (job.kind == SnapshotsJob_Access)
        SnapshotsService_EndJob(service);
      else
        job.state = 5;
      return;
    case SnapshotsOp_Begin:
      if (code == 0) {
        const char* session = json_string_value(json_object_get(data, "session"));
        snprintf(job.session, sizeof(job.session), "%s", session ? session : "");
        job.hasEntry = job.hasChunk = 0;
        job.hasOffset = 0;
        job.batchCount = 0;
        job.state = 6;
      } else if (code == -5 && !job.accessRetried) {
        job.accessRetried = 1;
        job.accessMustSend = 1;
        job.state = 4;
      } else if (code == -12 && !job.full) {
        job.full = 1;
        job.state = 5;
      } else if (code == -7) {
        SnapshotsService_Fail(service, -7, "server: over quota");
      } else {
        s_FailCode(service, code, "server: begin refused (%i)");
      }
      return;
    case SnapshotsOp_Has: {
      if (code != 0) {
        s_FailCode(service, code, "server: has refused (%i)");
        return;
      }
      size_t i;
      json_t* v;
      json_array_foreach(json_object_get(data, "missing"), i, v) {
        uint8_t id[32];
        if (!json_is_string(v) || SnapshotsChunker_ParseHex(json_string_value(v), id) != 0) continue;
        for (uint32_t b = 0; b < job.batchCount; b++) {
          if (memcmp(job.batch[b].id, id, 32) != 0) continue;
          if (s_AddPut(job, id, job.batch[b].entry, job.batch[b].offset, job.batch[b].size) != 0) {
            SnapshotsService_Fail(service, -5, "out of memory");
            return;
          }
          break;
        }
      }
      job.batchCount = 0;
      return;
    }
    case SnapshotsOp_Files:
      if (code != 0) {
        char text[96];
        const char* path = json_string_value(json_object_get(data, "path"));
        snprintf(text, sizeof(text), "server: files refused (%i) %.60s", code, path ? path : "");
        SnapshotsService_Fail(service, code, text);
        return;
      }
      job.filesAcked += job.batchFilesDone;
      job.batchFilesDone = 0;
      return;
    case SnapshotsOp_Delete:
      if (code != 0) s_FailCode(service, code, "server: delete refused (%i)");
      return;
    case SnapshotsOp_Commit:
      s_OnCommit(service, code, data);
      return;
    default:
      return;
  }
}

// ---- methods -------------------------------------------------------------

const char* SnapshotsService_StateName(const SnapshotsService* service) {
  if (!service) return "idle";
  const SnapshotsJob& job = service->job;
  switch (job.state) {
    case 0:
      return service->lastError.set ? "error" : "idle";
    case 1:
      return "scanning";
    case 10:
      return "committing";
    default:
      if (job.state >= 11) return "restoring";
      return job.kind == SnapshotsJob_Restore ? "restoring" : "uploading";
  }
}

static json_t* s_Status(SnapshotsService* service) {
  const SnapshotsJob& job = service->job;
  json_t* next = json_null();
  if (!job.kind && service->configured && service->nextBackup) {
    uint64_t left = service->nextBackup > service->now ? (service->nextBackup - service->now) / 1000 : 0;
    next = json_integer(static_cast<json_int_t>(left));
  }
  json_t* last = json_null();
  if (service->lastResult.valid) {
    const auto& r = service->lastResult;
    last = json_pack("{s:s,s:I,s:I,s:I,s:I}", "snapshot", r.snapshot, "time", (json_int_t)r.time, "files",
                     (json_int_t)r.files, "bytes", (json_int_t)r.bytes, "newBytes", (json_int_t)r.newBytes);
  } else if (service->index.last[0]) {
    last = json_pack("{s:s,s:I}", "snapshot", service->index.last, "time", (json_int_t)service->index.lastTime);
  }
  json_t* progress = json_null();
  if (job.kind == SnapshotsJob_Backup) {
    const char* phase = "uploading";
    json_int_t done = (json_int_t)job.putsDone, total = (json_int_t)job.putCount;
    if (job.state == 1) {
      phase = "scanning";
      done = (json_int_t)service->scan.filesSeen;
      total = 0;
    } else if (job.state == 8 || job.state == 9 || job.state == 10) {
      phase = job.state == 10 ? "committing" : "uploading";
      done = job.filesAcked;
      total = job.filesTotal;
    }
    progress = json_pack("{s:s,s:I,s:I,s:I}", "phase", phase, "done", done, "total", total, "bytesSent",
                         (json_int_t)(service->client.bytesSent - job.bytesAtStart));
  }
  json_t* error = json_null();
  if (service->lastError.set)
    error = json_pack("{s:i,s:s,s:I}", "code", service->lastError.code, "text", service->lastError.text, "time",
                      (json_int_t)service->lastError.time);
  json_t* skipped = service->skipped ? json_incref(service->skipped) : json_array();
  json_t* paths = service->paths ? json_incref(service->paths) : json_array();
  json_t* exclude = service->exclude ? json_incref(service->exclude) : json_array();
  return json_pack("{s:b,s:b,s:s,s:s,s:o,s:o,s:I,s:s,s:o,s:o,s:o,s:o,s:o}", "enabled",
                   service->service && service->service->enabled, "configured", service->configured, "server",
                   service->server, "network", service->network, "paths", paths,
                   "exclude", exclude, "interval", (json_int_t)service->interval,
                   "state", SnapshotsService_StateName(service), "next", next, "last", last, "progress", progress,
                   "lastError", error, "skipped", skipped);
}

int SnapshotsService_Call(SnapshotsService* service, const char* method, json_t* request, json_t** reply,
                          uint64_t now) {
  if (!service || !method) return -5;
  if (strcmp(method, "status") == 0) {
    *reply = s_Status(service);
    return *reply ? 0 : -5;
  }
  if (strcmp(method, "restoreStatus") == 0) {
    *reply = SnapshotsRestore_Status(service);
    return *reply ? 0 : -5;
  }
  if (!service->started) return -2;
  service->now = now;
  if (strcmp(method, "snapshotNow") == 0) {
    if (!service->configured) return -2;
    if (service->job.kind == SnapshotsJob_Backup || service->job.kind == SnapshotsJob_Restore) {
      *reply = json_pack("{s:b,s:s}", "started", 0, "state", SnapshotsService_StateName(service));
      return *reply ? 0 : -5;
    }
    if (service->job.kind == SnapshotsJob_Access) SnapshotsService_EndJob(service);
    service->failures = 0;
    SnapshotsService_StartJob(service, SnapshotsJob_Backup);
    *reply = json_pack("{s:b}", "started", 1);
    return *reply ? 0 : -5;
  }
  if (strcmp(method, "restore") == 0) return SnapshotsRestore_Start(service, request, reply, now);
  return -1;
}

int SnapshotsService_Received(void* ctx, ComMessage* message, json_t* body, json_t** reply, uint64_t now) {
  SnapshotsService* service = static_cast<SnapshotsService*>(ctx);
  if (!message || message->method.type != ComValue_Type_STRING) return -1;
  return SnapshotsService_Call(service, reinterpret_cast<const char*>(message->method.value), body, reply, now);
}
