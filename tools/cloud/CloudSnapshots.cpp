// The local cloud's snapshot server: the protocol over a store folder, and its
// hosted session.
#include "CloudSnapshots.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Buffer.h"
#include "CloudKeys.h"
#include "CloudPeer.h"
#include "Folder.h"
#include "JSON/JSON.h"
#include "WAllocator.h"
#include "hex.h"
#include "portability.h"
#include "uuid.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComSession.h"
#include "wCom/Communication/wComTransport.h"
#include "wCom/Encryption/sha256.h"

static constexpr uint64_t s_AnswerTimeoutMs = 20000;

// ---- store ----

static void s_HexOf(const uint8_t* bytes, size_t n, char* out) {
  for (size_t i = 0; i < n; i++) {
    out[2 * i] = hex_digits[bytes[i] >> 4];
    out[2 * i + 1] = hex_digits[bytes[i] & 15];
  }
  out[2 * n] = '\0';
}

// 64 lower-case hex digits.
static bool s_IsHash(const char* text) {
  if (!text || strlen(text) != 64) return false;
  for (int i = 0; i < 64; i++)
    if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f'))) return false;
  return true;
}

static bool s_IsUuidText(const char* text) {
  uuid u;
  return text && strlen(text) == 36 && uuid_Parse(&u, text) == 0;
}

static void s_ChunkPath(const CloudSnapshots* s, const char* hash, char* out, size_t size) {
  snprintf(out, size, "%s/chunks/%.2s/%s", s->store, hash, hash);
}

// The chunk's size, or -1 when the store lacks it.
static long s_ChunkSize(const CloudSnapshots* s, const char* hash) {
  char path[PATH_MAX + 80];
  s_ChunkPath(s, hash, path, sizeof(path));
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) ? (long)st.st_size : -1;
}

// Through a scratch file and a rename: 0; -1 not written.
static int s_WriteFile(const char* path, const void* bytes, size_t length) {
  char scratch[PATH_MAX + 16];
  snprintf(scratch, sizeof(scratch), "%s.tmp", path);
  FILE* f = fopen(scratch, "wb");
  if (!f) return -1;
  bool ok = fwrite(bytes, 1, length, f) == length;
  ok = fflush(f) == 0 && ok;
  ok = fsync(fileno(f)) == 0 && ok;
  ok = fclose(f) == 0 && ok;
  if (!ok || rename(scratch, path) != 0) {
    unlink(scratch);
    return -1;
  }
  return 0;
}

static int s_WriteJSON(const char* path, const json_t* json) {
  char* text = json_dumps(json, JSON_COMPACT | JSON_SORT_KEYS);
  if (!text) return -1;
  int rc = s_WriteFile(path, text, strlen(text));
  JSON_FreeText(text);
  return rc;
}

static void s_DevicePath(const CloudSnapshots* s, const char* device, const char* name, char* out, size_t size) {
  snprintf(out, size, "%s/devices/%s%s%s", s->store, device, name[0] ? "/" : "", name);
}

// The device's last snapshot id into out (empty when none).
static void s_Last(const CloudSnapshots* s, const char* device, char out[48]) {
  out[0] = '\0';
  char path[PATH_MAX + 100];
  s_DevicePath(s, device, "last", path, sizeof(path));
  FILE* f = fopen(path, "rb");
  if (!f) return;
  size_t n = fread(out, 1, 47, f);
  fclose(f);
  out[n] = '\0';
  out[strcspn(out, "\r\n")] = '\0';
}

static bool s_IsSnapshotId(const char* id) {
  size_t n = id ? strlen(id) : 0;
  if (n < 16 || n > 39) return false;
  for (size_t i = 0; i < n; i++)
    if (!((id[i] >= '0' && id[i] <= '9') || id[i] == 'T' || id[i] == 'Z' || id[i] == '-')) return false;
  return true;
}

// The device's snapshot record, or NULL when it has none of that id.
static json_t* s_LoadSnapshot(const CloudSnapshots* s, const char* device, const char* snapshot) {
  if (!s_IsSnapshotId(snapshot)) return nullptr;
  char name[80], path[PATH_MAX + 160];
  snprintf(name, sizeof(name), "snapshots/%s.json", snapshot);
  s_DevicePath(s, device, name, path, sizeof(path));
  json_t* record = json_load_file(path, 0, nullptr);
  if (record && !json_is_array(json_object_get(record, "files"))) {
    json_decref(record);
    record = nullptr;
  }
  return record;
}

static bool s_HasAccess(const CloudSnapshots* s, const char* device) {
  char path[PATH_MAX + 100];
  s_DevicePath(s, device, "access.json", path, sizeof(path));
  struct stat st;
  return stat(path, &st) == 0;
}

// ---- faults ----

int CloudSnapshots_AddFault(CloudSnapshots* s, const char* spec) {
  if (!spec) return -1;
  if (s->faultCount >= CloudSnapshots_MAX_FAULTS) return -2;
  CloudSnapshotsFault f = {};
  const char* colon = strchr(spec, ':');
  if (!colon || colon == spec || (size_t)(colon - spec) >= sizeof(f.request)) return -1;
  memcpy(f.request, spec, (size_t)(colon - spec));
  const char* what = colon + 1;
  char* end = nullptr;
  if (strncmp(what, "hash", 4) == 0) {
    f.kind = CloudSnapshotsFault_Hash;
    end = const_cast<char*>(what + 4);
  } else if (strncmp(what, "silent", 6) == 0) {
    f.kind = CloudSnapshotsFault_Silent;
    end = const_cast<char*>(what + 6);
  } else {
    long code = strtol(what, &end, 10);
    if (end == what || code >= 0 || code < -1000) return -1;
    f.kind = CloudSnapshotsFault_Code;
    f.code = (int)code;
  }
  f.count = 1;
  if (*end == ':') {
    const char* at = end + 1;
    f.count = (uint32_t)strtoul(at, &end, 10);
    if (end == at) return -1;
    if (*end == ':') {
      at = end + 1;
      f.skip = (uint32_t)strtoul(at, &end, 10);
      if (end == at) return -1;
    }
  }
  if (*end) return -1;
  s->faults[s->faultCount++] = f;
  return 0;
}

// The fault that applies to this arrival of the request, or NULL.
static CloudSnapshotsFault* s_Fault(CloudSnapshots* s, const char* name) {
  for (uint32_t i = 0; i < s->faultCount; i++) {
    CloudSnapshotsFault* f = &s->faults[i];
    if (strcmp(f->request, name) != 0) continue;
    uint32_t n = f->seen++;
    if (n >= f->skip && (f->count == 0 || n < f->skip + f->count)) return f;
  }
  return nullptr;
}

// ---- requests ----

static uint64_t s_Now(const CloudSnapshots* s) {
  if (s->WallMs) return s->WallMs();
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return (uint64_t)t.tv_sec * 1000u + (uint64_t)t.tv_nsec / 1000000u;
}

static const char* s_Text(const json_t* json, const char* key) { return json_string_value(json_object_get(json, key)); }

// An array of texts of at most max elements (a missing one is []), copied.
static json_t* s_TextArray(const json_t* json, const char* key, size_t max) {
  json_t* a = json_object_get(json, key);
  if (!a) return json_array();
  if (!json_is_array(a) || json_array_size(a) > max) return nullptr;
  size_t i;
  json_t* v;
  json_array_foreach(a, i, v) if (!json_is_string(v)) return nullptr;
  return json_deep_copy(a);
}

static void s_Hello(CloudSnapshots* s, const CloudSnapshotsRequest* r, CloudSnapshotsAnswer* out) {
  json_t* given = json_object_get(r->json, "last");
  if (given && !json_is_null(given) && !json_is_string(given)) {
    out->code = -3;
    return;
  }
  json_object_set_new(s->hellos, r->device, json_string(r->channel));
  char last[48];
  s_Last(s, r->device, last);
  json_t* parent = json_is_string(given) ? s_LoadSnapshot(s, r->device, json_string_value(given)) : nullptr;
  out->data = json_pack("{s:s?,s:b,s:b}", "last", last[0] ? last : nullptr, "parentKnown", parent != nullptr,
                        "accessKnown", s_HasAccess(s, r->device));
  json_decref(parent);
}

static void s_Access(CloudSnapshots* s, const CloudSnapshotsRequest* r, CloudSnapshotsAnswer* out) {
  if (!json_is_string(json_object_get(r->json, "type")) || !json_is_array(json_object_get(r->json, "owners"))) {
    out->code = -3;
    return;
  }
  char folder[PATH_MAX + 100], path[PATH_MAX + 100];
  s_DevicePath(s, r->device, "snapshots", folder, sizeof(folder));
  s_DevicePath(s, r->device, "access.json", path, sizeof(path));
  if (Folder_CreateRecursive(folder) < 0 || s_WriteJSON(path, r->json) != 0) {
    out->code = -1;
    return;
  }
  out->data = json_object();
}

// The upload session of the sender, or NULL (code -9 set).
static json_t* s_Session(CloudSnapshots* s, const CloudSnapshotsRequest* r, CloudSnapshotsAnswer* out) {
  const char* id = s_Text(r->json, "session");
  json_t* session = id ? json_object_get(s->sessions, id) : nullptr;
  if (!session || strcmp(s_Text(session, "device"), r->device) != 0) {
    out->code = -9;
    return nullptr;
  }
  return session;
}

static void s_Begin(CloudSnapshots* s, const CloudSnapshotsRequest* r, CloudSnapshotsAnswer* out) {
  json_t* full = json_object_get(r->json, "full");
  json_t* parentValue = json_object_get(r->json, "parent");
  json_t* paths = s_TextArray(r->json, "paths", 256);
  json_t* exclude = s_TextArray(r->json, "exclude", 256);
  if (!json_is_boolean(full) || (parentValue && !json_is_null(parentValue) && !json_is_string(parentValue)) ||
      !paths || !exclude) {
    json_decref(paths);
    json_decref(exclude);
    out->code = -3;
    return;
  }
  json_t* files = json_object();
  int code = s_HasAccess(s, r->device) ? 0 : -5;
  if (code == 0 && !json_is_true(full)) {
    json_t* parent = json_is_string(parentValue) ? s_LoadSnapshot(s, r->device, json_string_value(parentValue)) : nullptr;
    if (!parent) code = -12;
    size_t i;
    json_t* v;
    json_array_foreach(json_object_get(parent, "files"), i, v)
        json_object_set(files, s_Text(v, "path"), v);
    json_decref(parent);
  }
  if (code == 0 && json_object_size(s->sessions) >= CloudSnapshots_MAX_SESSIONS) {
    // The oldest sessions go first: ids count up.
    const char* oldest = nullptr;
    const char* key;
    json_t* v;
    json_object_foreach(s->sessions, key, v) if (!oldest || strcmp(key, oldest) < 0) oldest = key;
    if (oldest) json_object_del(s->sessions, oldest);
  }
  if (code != 0) {
    json_decref(files);
    json_decref(paths);
    json_decref(exclude);
    out->code = code;
    return;
  }
  char id[48];
  snprintf(id, sizeof(id), "s%08u-%08x", (unsigned)++s->counter, (unsigned)(s_Now(s) & 0xffffffffu));
  json_object_set_new(s->sessions, id,
                      json_pack("{s:s,s:b,s:o,s:o,s:o,s:I,s:{}}", "device", r->device, "full", json_is_true(full),
                                "paths", paths, "exclude", exclude, "files", files, "newBytes", (json_int_t)0,
                                "more"));
  out->data = json_pack("{s:s}", "session", id);
}

static void s_Has(CloudSnapshots* s, const CloudSnapshotsRequest* r, CloudSnapshotsAnswer* out) {
  json_t* chunks = json_object_get(r->json, "chunks");
  if (!json_is_array(chunks) || json_array_size(chunks) > CloudSnapshots_MAX_IDS) {
    out->code = -3;
    return;
  }
  json_t* missing = json_array();
  size_t i;
  json_t* v;
  json_array_foreach(chunks, i, v) {
    if (!s_IsHash(json_string_value(v))) {
      json_decref(missing);
      out->code = -3;
      return;
    }
    if (s_ChunkSize(s, json_string_value(v)) < 0) json_array_append(missing, v);
  }
  out->data = json_pack("{s:o}", "missing", missing);
}

static void s_Put(CloudSnapshots* s, const CloudSnapshotsRequest* r, CloudSnapshotsAnswer* out, bool wrongHash) {
  if (r->json || !r->bytes || r->length == 0 || r->length > CloudSnapshots_MAX_CHUNK) {
    out->code = -3;
    return;
  }
  uint8_t digest[32];
  sha256_hash_ctx ctx;
  sha256_hash_init(&ctx);
  sha256_hash_update(&ctx, r->bytes, r->length);
  sha256_hash_final(&ctx, digest);
  char hash[65];
  s_HexOf(digest, 32, hash);
  if (s_ChunkSize(s, hash) < 0) {
    char folder[PATH_MAX + 16], path[PATH_MAX + 80];
    snprintf(folder, sizeof(folder), "%s/chunks/%.2s", s->store, hash);
    s_ChunkPath(s, hash, path, sizeof(path));
    if (Folder_CreateRecursive(folder) < 0 || s_WriteFile(path, r->bytes, r->length) != 0) {
      out->code = -1;
      return;
    }
    // New bytes count towards the sender's open sessions.
    const char* key;
    json_t* session;
    json_object_foreach(s->sessions, key, session) {
      if (strcmp(s_Text(session, "device"), r->device) != 0) continue;
      json_int_t before = json_integer_value(json_object_get(session, "newBytes"));
      json_object_set_new(session, "newBytes", json_integer(before + (json_int_t)r->length));
    }
  }
  if (wrongHash) hash[0] = hash[0] == '0' ? '1' : '0';
  out->data = json_pack("{s:s}", "hash", hash);
}

// A manifest entry as the device sends it: 0, else -3.
static int s_CheckEntry(const json_t* e) {
  const char* path = s_Text(e, "path");
  json_t* chunks = json_object_get(e, "chunks");
  if (!json_is_object(e) || !path || !path[0] || strlen(path) > 4096 || path[0] == '/' ||
      !json_is_integer(json_object_get(e, "size")) || json_integer_value(json_object_get(e, "size")) < 0 ||
      !json_is_integer(json_object_get(e, "mtime")) || !json_is_integer(json_object_get(e, "mode")) ||
      !s_IsHash(s_Text(e, "sha256")) || !json_is_array(chunks) || json_array_size(chunks) > CloudSnapshots_MAX_IDS)
    return -3;
  size_t i;
  json_t* v;
  json_array_foreach(chunks, i, v) if (!s_IsHash(json_string_value(v))) return -3;
  json_t* offset = json_object_get(e, "offset");
  if (offset && (!json_is_integer(offset) || json_integer_value(offset) < 0)) return -3;
  return 0;
}

static void s_Files(CloudSnapshots* s, const CloudSnapshotsRequest* r, CloudSnapshotsAnswer* out) {
  json_t* session = s_Session(s, r, out);
  if (!session) return;
  json_t* list = json_object_get(r->json, "files");
  if (!json_is_array(list) || json_array_size(list) > CloudSnapshots_MAX_ENTRIES) {
    out->code = -3;
    return;
  }
  json_t* files = json_object_get(session, "files");
  json_t* more = json_object_get(session, "more");  // path -> chunks expected next
  size_t i;
  json_t* e;
  json_array_foreach(list, i, e) {
    const char* path = s_Text(e, "path");
    json_t* offset = json_object_get(e, "offset");
    json_int_t at = json_is_integer(offset) ? json_integer_value(offset) : 0;
    json_t* have = path ? json_object_get(files, path) : nullptr;
    bool continues = at > 0 && json_object_get(more, path) && have &&
                     (json_int_t)json_array_size(json_object_get(have, "chunks")) == at;
    if (s_CheckEntry(e) != 0 || (at > 0 && !continues) ||
        (!have && json_object_size(files) >= CloudSnapshots_MAX_FILES)) {
      out->code = -3;
      out->data = json_pack("{s:s}", "path", path ? path : "");
      return;
    }
    if (continues) {
      json_array_extend(json_object_get(have, "chunks"), json_object_get(e, "chunks"));
    } else {
      json_t* copy = json_deep_copy(e);
      json_object_del(copy, "offset");
      json_object_del(copy, "more");
      json_object_set_new(files, path, copy);
    }
    if (json_is_true(json_object_get(e, "more"))) json_object_set_new(more, path, json_true());
    else json_object_del(more, path);
  }
  out->data = json_object();
}

static void s_Delete(CloudSnapshots* s, const CloudSnapshotsRequest* r, CloudSnapshotsAnswer* out) {
  json_t* session = s_Session(s, r, out);
  if (!session) return;
  json_t* paths = s_TextArray(r->json, "paths", CloudSnapshots_MAX_ENTRIES);
  if (!paths) {
    out->code = -3;
    return;
  }
  size_t i;
  json_t* v;
  json_array_foreach(paths, i, v) json_object_del(json_object_get(session, "files"), json_string_value(v));
  json_decref(paths);
  out->data = json_object();
}

static int s_ComparePaths(const void* a, const void* b) {
  return strcmp(s_Text(*(json_t* const*)a, "path"), s_Text(*(json_t* const*)b, "path"));
}

// Missing chunks are listed (at most 128) before anything is stored.
static void s_Commit(CloudSnapshots* s, const CloudSnapshotsRequest* r, CloudSnapshotsAnswer* out,
                     bool fakeMissing) {
  json_t* session = s_Session(s, r, out);
  if (!session) return;
  const char* sessionId = s_Text(r->json, "session");
  json_t* files = json_object_get(session, "files");
  json_t* missing = json_array();
  json_int_t bytes = 0;
  const char* key;
  json_t* e;
  const char* wrongSize = nullptr;
  json_object_foreach(files, key, e) {
    size_t i;
    json_t* id;
    json_int_t sum = 0;
    json_array_foreach(json_object_get(e, "chunks"), i, id) {
      long size = s_ChunkSize(s, json_string_value(id));
      if ((size < 0 || (fakeMissing && json_array_size(missing) < 2)) && json_array_size(missing) < 128)
        json_array_append(missing, id);
      sum += size > 0 ? size : 0;
    }
    bytes += json_integer_value(json_object_get(e, "size"));
    if (!wrongSize && sum != json_integer_value(json_object_get(e, "size"))) wrongSize = key;
  }
  if (json_object_get(session, "more") && json_object_size(json_object_get(session, "more")) > 0) {
    json_decref(missing);
    out->code = -3;
    return;
  }
  if (json_array_size(missing) > 0) {
    out->code = -6;
    out->data = json_pack("{s:o}", "missing", missing);
    return;
  }
  json_decref(missing);
  if (wrongSize) {  // the chunks of a file add up to its size
    out->code = -3;
    out->data = json_pack("{s:s}", "path", wrongSize);
    return;
  }
  // Entries sorted by path.
  size_t n = json_object_size(files), k = 0;
  json_t** sorted = static_cast<json_t**>(WAllocator_Calloc(n ? n * sizeof(json_t*) : 1));
  if (!sorted) {
    out->code = -1;
    return;
  }
  json_object_foreach(files, key, e) sorted[k++] = e;
  qsort(sorted, n, sizeof(json_t*), s_ComparePaths);
  json_t* list = json_array();
  for (size_t i = 0; i < n; i++) json_array_append(list, sorted[i]);
  WAllocator_Free(sorted);

  uint64_t now = s_Now(s);
  time_t seconds = (time_t)(now / 1000u);
  struct tm t;
  gmtime_r(&seconds, &t);
  char stamp[24], id[48], name[80], path[PATH_MAX + 160], folder[PATH_MAX + 100];
  strftime(stamp, sizeof(stamp), "%Y%m%dT%H%M%SZ", &t);
  s_DevicePath(s, r->device, "snapshots", folder, sizeof(folder));
  Folder_CreateRecursive(folder);
  struct stat st;
  for (uint32_t serial = 1;; serial++) {
    snprintf(id, sizeof(id), "%s-%04u", stamp, (unsigned)serial);
    snprintf(name, sizeof(name), "snapshots/%s.json", id);
    s_DevicePath(s, r->device, name, path, sizeof(path));
    if (stat(path, &st) != 0) break;
  }
  json_int_t newBytes = json_integer_value(json_object_get(session, "newBytes"));
  json_t* record = json_pack("{s:s,s:I,s:O,s:O,s:I,s:I,s:o}", "snapshot", id, "time", (json_int_t)now, "paths",
                             json_object_get(session, "paths"), "exclude", json_object_get(session, "exclude"),
                             "bytes", bytes, "newBytes", newBytes, "files", list);
  char lastPath[PATH_MAX + 100];
  s_DevicePath(s, r->device, "last", lastPath, sizeof(lastPath));
  if (!record || s_WriteJSON(path, record) != 0 || s_WriteFile(lastPath, id, strlen(id)) != 0) {
    json_decref(record);
    out->code = -1;
    return;
  }
  out->data = json_pack("{s:s,s:I,s:I,s:I,s:I}", "snapshot", id, "time", (json_int_t)now, "files", (json_int_t)n,
                        "bytes", bytes, "newBytes", newBytes);
  json_decref(record);
  json_object_del(s->sessions, sessionId);
}

// An entry is on the restore path when it is the path or lies below it.
static bool s_Below(const char* path, const char* root) {
  size_t n = strlen(root);
  return strncmp(path, root, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

static void s_Manifest(CloudSnapshots* s, const CloudSnapshotsRequest* r, CloudSnapshotsAnswer* out) {
  json_t* offsetValue = json_object_get(r->json, "offset");
  json_t* limitValue = json_object_get(r->json, "limit");
  json_t* pathValue = json_object_get(r->json, "path");
  if ((offsetValue && !json_is_integer(offsetValue)) || (limitValue && !json_is_integer(limitValue)) ||
      (pathValue && !json_is_null(pathValue) && !json_is_string(pathValue))) {
    out->code = -3;
    return;
  }
  json_t* record = s_LoadSnapshot(s, r->device, s_Text(r->json, "snapshot"));
  if (!record) {
    out->code = -4;
    return;
  }
  json_int_t offset = offsetValue ? json_integer_value(offsetValue) : 0;
  json_int_t limit = limitValue ? json_integer_value(limitValue) : CloudSnapshots_PAGE;
  if (offset < 0) offset = 0;
  if (limit < 1 || limit > (json_int_t)CloudSnapshots_PAGE) limit = CloudSnapshots_PAGE;
  const char* root = json_string_value(pathValue);
  json_t* page = json_array();
  json_int_t seen = 0;
  bool more = false;
  size_t i;
  json_t* e;
  json_array_foreach(json_object_get(record, "files"), i, e) {
    if (root && !s_Below(s_Text(e, "path"), root)) continue;
    if (seen++ < offset) continue;
    if ((json_int_t)json_array_size(page) == limit) {
      more = true;
      break;
    }
    json_array_append(page, e);
  }
  out->data = json_pack("{s:O,s:O,s:o}", "paths", json_object_get(record, "paths"), "exclude",
                        json_object_get(record, "exclude"), "files", page);
  if (more) json_object_set_new(out->data, "next", json_integer(offset + limit));
  json_decref(record);
}

static void s_Get(CloudSnapshots* s, const CloudSnapshotsRequest* r, CloudSnapshotsAnswer* out) {
  const char* hash = s_Text(r->json, "hash");
  if (!s_IsHash(hash)) {
    out->code = -3;
    return;
  }
  // Only chunks of the asker's own snapshot are handed out.
  json_t* record = s_LoadSnapshot(s, r->device, s_Text(r->json, "snapshot"));
  bool held = false;
  size_t i, k;
  json_t* e;
  json_t* id;
  json_array_foreach(json_object_get(record, "files"), i, e) {
    json_array_foreach(json_object_get(e, "chunks"), k, id) if (strcmp(json_string_value(id), hash) == 0) held = true;
    if (held) break;
  }
  json_decref(record);
  long size = held ? s_ChunkSize(s, hash) : -1;
  if (size <= 0 || size > (long)CloudSnapshots_MAX_CHUNK) {
    out->code = -4;
    return;
  }
  char path[PATH_MAX + 80];
  s_ChunkPath(s, hash, path, sizeof(path));
  out->raw = static_cast<uint8_t*>(WAllocator_Calloc((size_t)size));
  FILE* f = out->raw ? fopen(path, "rb") : nullptr;
  bool ok = f && fread(out->raw, 1, (size_t)size, f) == (size_t)size;
  if (f) fclose(f);
  if (!ok) {
    WAllocator_Free(out->raw);
    out->raw = nullptr;
    out->code = -4;
    return;
  }
  out->rawLength = (uint32_t)size;
}

static void s_Print(CloudSnapshots* s, const CloudSnapshotsRequest* r, const CloudSnapshotsAnswer* a) {
  s->requests++;
  if (s->quiet) return;
  json_t* line = json_pack("{s:s,s:s,s:i}", "from", r->device ? r->device : "", "request", r->name ? r->name : "",
                           "code", a->code);
  if (!line) return;
  if (a->silent) json_object_set_new(line, "silent", json_true());
  if (r->signedBySender) json_object_set_new(line, "signed", json_true());
  if (!r->json) json_object_set_new(line, "bytes", json_integer((json_int_t)r->length));
  if (a->raw) json_object_set_new(line, "raw", json_integer(a->rawLength));
  const char* keys[] = {"session", "snapshot", "last"};
  for (const char* key : keys) {
    json_t* v = json_object_get(a->data, key);
    if (!v) v = json_object_get(r->json, key);
    if (json_is_string(v)) json_object_set(line, key, v);
  }
  json_t* missing = json_object_get(a->data, "missing");
  if (missing) json_object_set_new(line, "missing", json_integer((json_int_t)json_array_size(missing)));
  char* text = json_dumps(line, JSON_COMPACT | JSON_ENSURE_ASCII);
  printf("snapshots %s\n", text ? text : "{}");
  fflush(stdout);
  JSON_FreeText(text);
  json_decref(line);
}

void CloudSnapshots_Handle(CloudSnapshots* s, const CloudSnapshotsRequest* r, CloudSnapshotsAnswer* out) {
  memset(out, 0, sizeof(*out));
  const char* name = r->name ? r->name : "";
  bool isPut = strcmp(name, "put") == 0;
  bool isHello = strcmp(name, "hello") == 0;
  bool isSignedRequest = isHello || strcmp(name, "access") == 0;
  const char* helloOn = r->device ? json_string_value(json_object_get(s->hellos, r->device)) : nullptr;
  if (!s_IsUuidText(r->device) || (!isPut && !json_is_object(r->json))) {
    out->code = -3;
  } else if ((isSignedRequest && !r->signedBySender) ||
             (!isHello && (!helloOn || !r->channel || strcmp(helloOn, r->channel) != 0))) {
    out->code = -10;
  } else {
    CloudSnapshotsFault* f = s_Fault(s, name);
    if (f && f->kind == CloudSnapshotsFault_Silent) {
      out->silent = 1;
    } else if (f && f->kind == CloudSnapshotsFault_Code && !(f->code == -6 && strcmp(name, "commit") == 0)) {
      out->code = f->code;
    } else if (isHello) {
      s_Hello(s, r, out);
    } else if (strcmp(name, "access") == 0) {
      s_Access(s, r, out);
    } else if (strcmp(name, "begin") == 0) {
      s_Begin(s, r, out);
    } else if (strcmp(name, "has") == 0) {
      s_Has(s, r, out);
    } else if (isPut) {
      s_Put(s, r, out, f && f->kind == CloudSnapshotsFault_Hash);
    } else if (strcmp(name, "files") == 0) {
      s_Files(s, r, out);
    } else if (strcmp(name, "delete") == 0) {
      s_Delete(s, r, out);
    } else if (strcmp(name, "commit") == 0) {
      s_Commit(s, r, out, f != nullptr);
    } else if (strcmp(name, "manifest") == 0) {
      s_Manifest(s, r, out);
    } else if (strcmp(name, "get") == 0) {
      s_Get(s, r, out);
    } else {
      out->code = -2;
    }
  }
  s_Print(s, r, out);
}

void CloudSnapshots_FreeAnswer(CloudSnapshotsAnswer* a) {
  json_decref(a->data);
  WAllocator_Free(a->raw);
  memset(a, 0, sizeof(*a));
}

int CloudSnapshots_Open(CloudSnapshots* s, const char* store) {
  memset(s, 0, sizeof(*s));
  if (!store || !store[0] || strlen(store) >= sizeof(s->store)) return -1;
  snprintf(s->store, sizeof(s->store), "%s", store);
  char chunks[PATH_MAX + 16];
  snprintf(chunks, sizeof(chunks), "%s/chunks", store);
  if (Folder_CreateRecursive(chunks) < 0) return -1;
  s->hellos = json_object();
  s->sessions = json_object();
  return s->hellos && s->sessions ? 0 : -2;
}

void CloudSnapshots_Close(CloudSnapshots* s) {
  CloudSnapshots_Unhost(s);
  json_decref(s->hellos);
  json_decref(s->sessions);
  s->hellos = nullptr;
  s->sessions = nullptr;
}

// ---- hosted session ----

static void s_SendAnswer(CloudSnapshots* s, ComMessage* request, const CloudSnapshotsAnswer* a) {
  ComMessage* answer = nullptr;
  if (a->raw) {
    if (wComSession_CreateResponseMessage(s->session, -1, request, &answer) != 0 || !answer) return;
    if (Buffer_AddBuffer(&answer->body, a->raw, a->rawLength) != 0) {
      wComSession_DestroyMessage(s->session, answer);
      return;
    }
  } else {
    json_t* body = json_pack("{s:i}", "code", a->code);
    if (a->data) json_object_set(body, "data", a->data);
    int rc = body ? wComSession_CreateReponseJSONMessage(s->session, body, request, &answer) : -1;
    json_decref(body);
    if (rc != 0 || !answer) return;
  }
  if (wComSession_SendMessage(s->session, answer, s_AnswerTimeoutMs, 1, nullptr, nullptr) != 0) {
    wComSession_DestroyMessage(s->session, answer);
    printf("snapshots answer not sent\n");
    fflush(stdout);
  }
}

static int s_Received(void* user, ComMessage* m, uint64_t now) {
  (void)now;
  CloudSnapshots* s = static_cast<CloudSnapshots*>(user);
  if (m->type != ComMessage_Type_Request || m->method.type != ComValue_Type_STRING) return 1;
  uuid src;
  if (ComValue_ToUUID(&m->src, &src) != 0) return 1;
  char name[16] = "";
  const char* method = reinterpret_cast<const char*>(m->method.value);
  size_t length = strnlen(method, sizeof(name));
  if (length < sizeof(name)) memcpy(name, method, length + 1);  // a longer name is unknown
  char channel[64] = "";
  if (m->cryptography.AES_Decrypted) snprintf(channel, sizeof(channel), "%s", ComValue_ToString_ex(&m->function));
  CloudSnapshotsRequest r = {};
  r.device = src.text;
  r.channel = channel;
  r.signedBySender = m->cryptography.RSA_Validated && memcmp(m->signer, src.bytes, 16) == 0 ? 1 : 0;
  r.name = name;
  json_t* json = nullptr;
  if (m->content == ComMessage_Content_JSON) {
    json = ComMessage_ReadJSON(m);
    if (!json) json = json_string("unreadable");  // not an object: refused as malformed
  } else {
    r.bytes = Buffer_GetReadPtr(&m->body);
    r.length = r.bytes ? m->body.unread : 0;
  }
  r.json = json;
  CloudSnapshotsAnswer a;
  CloudSnapshots_Handle(s, &r, &a);
  if (!a.silent) s_SendAnswer(s, m, &a);
  CloudSnapshots_FreeAnswer(&a);
  json_decref(json);
  return 1;
}

int CloudSnapshots_Host(CloudSnapshots* s, wComTransport* transport, const ComValue* id, const ComValue* network,
                        ComKey* key) {
  s->id = *id;
  s->network = *network;
  uuid serverId;
  if (ComValue_ToUUID(id, &serverId) != 0 || CloudKeys_SetOwnKey(serverId.bytes, key) != 0) return -1;
  if (wComTransport_CreateDevice(transport, id, network, &s->device) != 0) return -2;
  ComValue function, channel;
  ComValue_SetString(&function, "Core", false);
  ComValue_SetString(&channel, "Snapshots", false);
  if (wComDevice_CreateSession(s->device, nullptr, &function, &channel, nullptr, &s->session) != 0) return -3;
  s->session->handlers.user = s;
  s->session->handlers.MessageReceived = s_Received;
  return 0;
}

void CloudSnapshots_Unhost(CloudSnapshots* s) {
  if (s->session && s->device) wComDevice_DestroySession(s->device, s->session);
  s->session = nullptr;
  s->device = nullptr;  // the transport frees it
  uuid serverId;
  if (ComValue_IsPresent(&s->id) && ComValue_ToUUID(&s->id, &serverId) == 0) CloudKeys_SetOwnKey(serverId.bytes, nullptr);
}
