#include "Snapshots/SnapshotsRestore.h"

#include <cstdlib>
#include <cstring>

#include "JSON/JSON.h"
#include "File.h"
#include "OLog/OLog.h"
#include "Progress/Progress.h"
#include "Snapshots/SnapshotsChunker.h"
#include "Snapshots/SnapshotsIndex.h"
#include "Snapshots/SnapshotsService.h"
#include "WAllocator.h"
#include "portability.h"
#include "uuid.h"

static const char* const TAG = "Snapshots";

static constexpr uint32_t s_StageBudget = 65536;
static constexpr uint32_t s_UnchangedCost = 512;
static constexpr int s_CommitLines = 16;
static constexpr int s_KeepLines = 64;
static constexpr int s_MirrorEntries = 32;
static constexpr int s_FinishLines = 32;
static constexpr uint64_t s_RestartDelayMs = 5000;
static constexpr int s_RestartReason = 4;

SnapshotsRestore* SnapshotsRestore_New(void) {
  SnapshotsRestore* r = static_cast<SnapshotsRestore*>(WAllocator_Calloc(sizeof(SnapshotsRestore)));
  if (r) snprintf(r->state, sizeof(r->state), "idle");
  return r;
}

void SnapshotsRestore_Free(SnapshotsRestore* restore) {
  if (!restore) return;
  WAllocator_Free(restore->line);
  WAllocator_Free(restore);
}

static void s_Close(FILE** file) {
  if (*file) File_Close(*file);
  *file = nullptr;
}

static void s_FreeList(char*** list, size_t* count, size_t* capacity) {
  for (size_t i = 0; i < *count; i++) WAllocator_Free((*list)[i]);
  WAllocator_Free(*list);
  *list = nullptr;
  *count = *capacity = 0;
}

static int s_Append(char*** list, size_t* count, size_t* capacity, const char* text) {
  if (*count == *capacity) {
    size_t grown = *capacity ? *capacity * 2 : 64;
    void* block = *list;
    if (WAllocator_Realloc(&block, *capacity * sizeof(char*), grown * sizeof(char*)) != 0) return -1;
    *list = static_cast<char**>(block);
    *capacity = grown;
  }
  size_t n = strlen(text) + 1;
  char* copy = static_cast<char*>(WAllocator_Alloc(n));
  if (!copy) return -1;
  memcpy(copy, text, n);
  (*list)[(*count)++] = copy;
  return 0;
}

void SnapshotsRestore_Cleanup(SnapshotsService* service, int discard) {
  SnapshotsRestore* r = service ? service->restore : nullptr;
  if (!r) return;
  s_Close(&r->reader);
  s_Close(&r->writer);
  s_Close(&r->staged);
  json_decref(r->entry);
  r->entry = nullptr;
  json_decref(r->lengths);
  r->lengths = nullptr;
  WAllocator_Free(r->buffer);
  r->buffer = nullptr;
  if (r->walk) SnapshotsWalk_Destroy(r->walk);
  r->walk = nullptr;
  s_FreeList(&r->keep, &r->keepCount, &r->keepCapacity);
  s_FreeList(&r->folders, &r->folderCount, &r->folderCapacity);
  s_FreeList(&r->touched, &r->touchedCount, &r->touchedCapacity);
  json_decref(r->paths);
  json_decref(r->exclude);
  r->paths = r->exclude = nullptr;
  r->waiting = 0;
  if (discard) {
    File_Remove(SNAPSHOTS_RESTORE_JOURNAL);
    SnapshotsPath_RemoveTree(SNAPSHOTS_RESTORE_AREA);
  }
}

static void s_Record(SnapshotsRestore* r, const char* state, int code, const char* text, const char* path) {
  snprintf(r->state, sizeof(r->state), "%s", state);
  r->errorCode = code;
  snprintf(r->errorText, sizeof(r->errorText), "%s", text ? text : "");
  snprintf(r->errorPath, sizeof(r->errorPath), "%s", path ? path : "");
}

void SnapshotsRestore_Fail(SnapshotsService* service, const char* state, int code, const char* text,
                           const char* path) {
  SnapshotsRestore* r = service->restore;
  s_Record(r, state, code, text, path);
  OLOG_ERR(TAG, "restore %s of %s: %s: %s%s%.255s", r->restoreId, r->snapshot, state, text, path && path[0] ? " " : "",
           path ? path : "");
  SnapshotsRestore_Cleanup(service, 1);
  SnapshotsService_EndJob(service);
}

void SnapshotsRestore_JobFailed(SnapshotsService* service, int code, const char* text) {
  SnapshotsRestore* r = service->restore;
  s_Record(r, service->job.state >= 13 ? "partial" : "failed", code, text, nullptr);
  OLOG_ERR(TAG, "restore %s failed: %s (%i)", r->restoreId, text, code);
  SnapshotsRestore_Cleanup(service, 1);
}

void SnapshotsRestore_Stopped(SnapshotsService* service) {
  SnapshotsRestore* r = service->restore;
  if (service->job.state < 13) {
    s_Record(r, "failed", -5, "the service was stopped", nullptr);
    SnapshotsRestore_Cleanup(service, 1);
  } else {
    s_Record(r, "partial", -5, "the service was stopped while committing; it finishes at the next start", nullptr);
    SnapshotsRestore_Cleanup(service, 0);
  }
}

int SnapshotsRestore_ValidSnapshotId(const char* id) {
  if (!id) return -1;
  size_t n = strlen(id);
  if (n < 16 || n > 39) return -1;
  for (size_t i = 0; i < n; i++) {
    char c = id[i];
    if (!((c >= '0' && c <= '9') || c == 'T' || c == 'Z' || c == '-')) return -1;
  }
  return 0;
}

int SnapshotsRestore_ValidEntry(const json_t* entry) {
  if (!json_is_object(entry)) return -1;
  const char* path = json_string_value(json_object_get(entry, "path"));
  json_t* size = json_object_get(entry, "size");
  uint8_t id[32];
  const char* sha = json_string_value(json_object_get(entry, "sha256"));
  json_t* chunks = json_object_get(entry, "chunks");
  if (!path || !SnapshotsPath_Valid(path) || !json_is_integer(size) || json_integer_value(size) < 0 ||
      !json_is_integer(json_object_get(entry, "mtime")) || !json_is_integer(json_object_get(entry, "mode")) || !sha ||
      SnapshotsChunker_ParseHex(sha, id) != 0 || !json_is_array(chunks))
    return -1;
  size_t i;
  json_t* v;
  json_array_foreach(chunks, i, v) {
    if (!json_is_string(v) || SnapshotsChunker_ParseHex(json_string_value(v), id) != 0) return -1;
  }
  return 0;
}

int SnapshotsRestore_ParsePlanLine(const char* line, json_t** outLine) {
  *outLine = nullptr;
  json_t* plan = json_loads(line, 0, nullptr);
  const char* a = json_string_value(json_object_get(plan, "a"));
  json_t* e = json_object_get(plan, "e");
  const char* path = json_string_value(json_object_get(e, "path"));
  bool ok = a && (strcmp(a, "u") == 0 || strcmp(a, "m") == 0 || strcmp(a, "w") == 0) && path &&
            SnapshotsPath_Valid(path) && json_is_integer(json_object_get(e, "mtime")) &&
            json_is_integer(json_object_get(e, "mode"));
  if (ok && a[0] == 'w')
    ok = json_is_integer(json_object_get(plan, "n")) && json_integer_value(json_object_get(plan, "n")) >= 0 &&
         json_is_array(json_object_get(plan, "l"));
  if (!ok) {
    json_decref(plan);
    return -1;
  }
  *outLine = plan;
  return 0;
}

// In scope: selected by the configured paths and by the snapshot's, and at or
// below the restore path when one is set.
static bool s_InScope(const SnapshotsService* service, const char* path) {
  const SnapshotsRestore* r = service->restore;
  return SnapshotsPath_SelectedByAny(service->paths, path) && SnapshotsPath_SelectedByAny(r->paths, path) &&
         (!r->path[0] || SnapshotsPath_Covers(r->path, path));
}

static int s_Depth(const char* path) {
  int n = 0;
  for (; *path; path++) n += *path == '/';
  return n;
}

// Strictly below the entry one of paths selects (for a wildcard, the entry it matched).
static bool s_StrictlyBelow(const json_t* paths, const char* path) {
  size_t i;
  json_t* v;
  json_array_foreach(paths, i, v) {
    const char* root = json_string_value(v);
    if (root && SnapshotsPath_Selected(root, path) && s_Depth(path) > s_Depth(root)) return true;
  }
  return false;
}

static int s_WriteJournal(SnapshotsService* service, const char* phase) {
  SnapshotsRestore* r = service->restore;
  json_t* journal = json_pack("{s:s,s:s,s:s,s:s,s:b,s:O,s:O}", "phase", phase, "restoreId", r->restoreId, "snapshot",
                              r->snapshot, "path", r->path, "restart", r->restart, "paths", r->paths, "exclude",
                              r->exclude);
  char* text = journal ? json_dumps(journal, JSON_COMPACT) : nullptr;
  json_decref(journal);
  if (!text) return -1;
  int result = File_WriteAtomic(SNAPSHOTS_RESTORE_JOURNAL, text, static_cast<long>(strlen(text)));
  JSON_FreeText(text);
  return result == 0 ? 0 : -1;
}

static void s_Progress(SnapshotsService* service, const char* text, float value, int forced) {
  SnapshotsService_Progress(service, text, value, forced);
}

static void s_TouchFolder(SnapshotsRestore* r, const char* folder) {
  // Newest first: the walk and the plan touch one folder many times in a row.
  for (size_t i = r->touchedCount; i-- > 0;)
    if (strcmp(r->touched[i], folder) == 0) return;
  s_Append(&r->touched, &r->touchedCount, &r->touchedCapacity, folder);
}

// The folder that holds path.
static void s_Touch(SnapshotsRestore* r, const char* path) {
  char parent[SNAPSHOTS_PATH_MAX + 1];
  snprintf(parent, sizeof(parent), "%s", path);
  char* slash = strrchr(parent, '/');
  if (slash)
    *slash = 0;
  else
    snprintf(parent, sizeof(parent), ".");
  s_TouchFolder(r, parent);
}

static void s_SyncTouched(SnapshotsRestore* r) {
  char probe[SNAPSHOTS_PATH_MAX + 8];
  for (size_t i = 0; i < r->touchedCount; i++) {
    snprintf(probe, sizeof(probe), "%s/.", r->touched[i]);
    File_SyncParentDirectory(probe);
  }
}

// ---- start, status, resume -----------------------------------------------

int SnapshotsRestore_Start(SnapshotsService* service, json_t* request, json_t** reply, uint64_t now) {
  SnapshotsRestore* r = service->restore;
  if (!service->configured) return -2;
  if (service->job.kind == SnapshotsJob_Restore) return -3;
  const char* snapshot = json_string_value(json_object_get(request, "snapshot"));
  json_t* pathValue = json_object_get(request, "path");
  json_t* restartValue = json_object_get(request, "restart");
  if (SnapshotsRestore_ValidSnapshotId(snapshot) != 0) return -1;
  if (pathValue && !json_is_null(pathValue) && !json_is_string(pathValue)) return -1;
  const char* path = json_is_string(pathValue) ? json_string_value(pathValue) : "";
  if (path[0] && !SnapshotsPath_Valid(path)) return -1;
  if (restartValue && !json_is_boolean(restartValue)) return -1;
  if (path[0] && (SnapshotsPath_Excluded(path, 0, service->exclude, nullptr) ||
                  SnapshotsPath_Excluded(path, 1, service->exclude, nullptr) ||
                  !SnapshotsPath_SelectedByAny(service->paths, path)))
    return -4;
  if (service->job.kind) SnapshotsService_EndJob(service);
  SnapshotsRestore_Cleanup(service, 1);
  char* line = r->line;
  size_t lineCapacity = r->lineCapacity;
  memset(r, 0, sizeof(*r));
  r->line = line;
  r->lineCapacity = lineCapacity;
  uuid id;
  uuid_Generate(&id);
  snprintf(r->restoreId, sizeof(r->restoreId), "%s", id.text);
  snprintf(r->snapshot, sizeof(r->snapshot), "%s", snapshot);
  snprintf(r->path, sizeof(r->path), "%s", path);
  r->restart = json_is_true(restartValue);
  snprintf(r->state, sizeof(r->state), "manifest");
  if (SnapshotsPath_CreateParents(SNAPSHOTS_RESTORE_FILES "/0") != 0) {
    s_Record(r, "failed", -5, "the restore area could not be created", nullptr);
    return -5;
  }
  service->now = now;
  SnapshotsService_StartJob(service, SnapshotsJob_Restore);
  char task[48];
  snprintf(task, sizeof(task), "Restore %s", r->snapshot);
  service->job.progress = Progress_Begin("Snapshots", task);
  s_Progress(service, "Fetching the manifest", 0, 1);
  *reply = json_pack("{s:b,s:s}", "started", 1, "restoreId", r->restoreId);
  return *reply ? 0 : -5;
}

json_t* SnapshotsRestore_Status(SnapshotsService* service) {
  const SnapshotsRestore* r = service->restore;
  json_t* error = json_null();
  if (r->errorText[0]) {
    error = json_pack("{s:i,s:s}", "code", r->errorCode, "text", r->errorText);
    if (error && r->errorPath[0]) json_object_set_new(error, "path", json_string(r->errorPath));
  }
  return json_pack("{s:o,s:o,s:s,s:s,s:{s:I,s:I,s:I,s:I,s:I},s:{s:I,s:I,s:I},s:o,s:o}", "restoreId",
                   r->restoreId[0] ? json_string(r->restoreId) : json_null(), "snapshot",
                   r->snapshot[0] ? json_string(r->snapshot) : json_null(), "path", r->path, "state", r->state,
                   "files", "total", (json_int_t)r->total, "done", (json_int_t)r->done, "unchanged",
                   (json_int_t)r->unchanged, "written", (json_int_t)r->written, "deleted", (json_int_t)r->deleted,
                   "bytes", "needed", (json_int_t)r->needed, "fetched", (json_int_t)r->fetched, "reused",
                   (json_int_t)r->reused, "error", error, "restartAt",
                   r->restartAt ? json_integer((json_int_t)r->restartAt) : json_null());
}

static json_t* s_ArrayOr(json_t* value) {
  return json_is_array(value) ? json_incref(value) : json_array();
}

void SnapshotsRestore_Resume(SnapshotsService* service, uint64_t now) {
  SnapshotsRestore* r = service->restore;
  SnapshotsStat st;
  if (SnapshotsPath_StatPath(SNAPSHOTS_RESTORE_JOURNAL, &st) != 0) {
    OLOG_WRN(TAG, "restore: the journal cannot be examined; the restore area is left alone");
    return;
  }
  if (!st.exists) {
    SnapshotsStat area;
    if (SnapshotsPath_StatPath(SNAPSHOTS_RESTORE_AREA, &area) == 0 && area.exists)
      SnapshotsPath_RemoveTree(SNAPSHOTS_RESTORE_AREA);
    return;
  }
  size_t size = 0;
  uint8_t* bytes = File_ReadAllToHeap(SNAPSHOTS_RESTORE_JOURNAL, 1 << 20, &size);
  if (!bytes && st.size > 0) {
    // A journal that exists but cannot be read is never taken for none.
    OLOG_WRN(TAG, "restore: the journal cannot be read; the restore area is left alone");
    return;
  }
  json_t* journal = bytes ? json_loadb(reinterpret_cast<const char*>(bytes), size, 0, nullptr) : nullptr;
  WAllocator_Free(bytes);
  const char* phase = json_string_value(json_object_get(journal, "phase"));
  const char* restoreId = json_string_value(json_object_get(journal, "restoreId"));
  const char* snapshot = json_string_value(json_object_get(journal, "snapshot"));
  const char* path = json_string_value(json_object_get(journal, "path"));
  if (!phase || strcmp(phase, "commit") != 0 || !restoreId || !snapshot || !path) {
    OLOG_WRN(TAG, "restore: an unfinished restore (%s) was discarded", phase && strcmp(phase, "commit") ? phase : "staging");
    json_decref(journal);
    SnapshotsPath_RemoveTree(SNAPSHOTS_RESTORE_AREA);
    return;
  }
  SnapshotsRestore_Cleanup(service, 0);
  char* line = r->line;
  size_t lineCapacity = r->lineCapacity;
  memset(r, 0, sizeof(*r));
  r->line = line;
  r->lineCapacity = lineCapacity;
  snprintf(r->restoreId, sizeof(r->restoreId), "%s", restoreId);
  snprintf(r->snapshot, sizeof(r->snapshot), "%s", snapshot);
  snprintf(r->path, sizeof(r->path), "%s", path);
  r->restart = json_is_true(json_object_get(journal, "restart"));
  r->paths = s_ArrayOr(json_object_get(journal, "paths"));
  r->exclude = s_ArrayOr(json_object_get(journal, "exclude"));
  r->resumed = 1;
  json_decref(journal);
  service->now = now;
  SnapshotsService_StartJob(service, SnapshotsJob_Restore);
  if (File_Open(&r->reader, SNAPSHOTS_RESTORE_PLAN, "rb") != 0) {
    r->reader = nullptr;
    SnapshotsRestore_Fail(service, "failed", -5, "the restore plan is missing", nullptr);
    return;
  }
  OLOG_WRN(TAG, "restore %s of %s was cut off while committing; finishing it", r->restoreId, r->snapshot);
  service->job.state = 13;
  snprintf(r->state, sizeof(r->state), "committing");
  char task[48];
  snprintf(task, sizeof(task), "Restore %s", r->snapshot);
  service->job.progress = Progress_Begin("Snapshots", task);
  s_Progress(service, "Finishing", 0, 1);
}

void SnapshotsRestore_HelloDone(SnapshotsService* service) {
  SnapshotsRestore* r = service->restore;
  snprintf(r->state, sizeof(r->state), "manifest");
  r->offset = 0;
  r->firstPage = 1;
}

// ---- manifest ------------------------------------------------------------

static void s_SendManifest(SnapshotsService* service) {
  SnapshotsRestore* r = service->restore;
  json_t* body = json_pack("{s:s,s:I,s:i}", "snapshot", r->snapshot, "offset", (json_int_t)r->offset, "limit",
                           SNAPSHOTS_RESTORE_PAGE);
  if (body && r->path[0]) json_object_set_new(body, "path", json_string(r->path));
  SnapshotsService_SendJSON(service, SnapshotsOp_Manifest, "manifest", body, 0);
}

static void s_OnManifest(SnapshotsService* service, int code, json_t* data) {
  SnapshotsRestore* r = service->restore;
  if (code != 0) {
    char text[64];
    if (code == -4)
      snprintf(text, sizeof(text), "server: snapshot not found");
    else
      snprintf(text, sizeof(text), "server: manifest refused (%i)", code);
    SnapshotsRestore_Fail(service, "failed", code, text, nullptr);
    return;
  }
  if (r->firstPage) {
    r->firstPage = 0;
    json_decref(r->paths);
    json_decref(r->exclude);
    r->paths = s_ArrayOr(json_object_get(data, "paths"));
    r->exclude = s_ArrayOr(json_object_get(data, "exclude"));
    if (r->path[0] && !SnapshotsPath_SelectedByAny(r->paths, r->path)) {
      SnapshotsRestore_Fail(service, "failed", -4, "the path is not covered by the snapshot's paths", nullptr);
      return;
    }
    if (File_Open(&r->writer, SNAPSHOTS_RESTORE_MANIFEST, "wb") != 0) {
      r->writer = nullptr;
      SnapshotsRestore_Fail(service, "failed", -5, "the manifest could not be stored", nullptr);
      return;
    }
  }
  if (!r->writer) {
    SnapshotsRestore_Fail(service, "failed", -5, "the manifest could not be stored", nullptr);
    return;
  }
  size_t i;
  json_t* entry;
  json_array_foreach(json_object_get(data, "files"), i, entry) {
    if (SnapshotsRestore_ValidEntry(entry) != 0) {
      SnapshotsRestore_Fail(service, "failed", -1, "the server sent a malformed manifest entry", nullptr);
      return;
    }
    const char* path = json_string_value(json_object_get(entry, "path"));
    if (!s_InScope(service, path) || SnapshotsPath_Excluded(path, 0, service->exclude, r->exclude) ||
        SnapshotsPath_ThroughLink(path))
      continue;
    if (SnapshotsIndex_WriteLine(r->writer, entry) != 0) {
      SnapshotsRestore_Fail(service, "failed", -5, "the manifest could not be stored", nullptr);
      return;
    }
    r->total++;
    r->needed += static_cast<uint64_t>(json_integer_value(json_object_get(entry, "size")));
  }
  json_t* next = json_object_get(data, "next");
  if (json_is_integer(next) && json_integer_value(next) > static_cast<json_int_t>(r->offset)) {
    r->offset = static_cast<uint64_t>(json_integer_value(next));
    return;
  }
  int synced = File_Sync(r->writer);
  int closed = File_Close(r->writer);
  r->writer = nullptr;
  if (synced != 0 || closed != 0 || s_WriteJournal(service, "stage") != 0) {
    SnapshotsRestore_Fail(service, "failed", -5, "the manifest could not be stored", nullptr);
    return;
  }
  if (File_Open(&r->reader, SNAPSHOTS_RESTORE_MANIFEST, "rb") != 0 ||
      File_Open(&r->writer, SNAPSHOTS_RESTORE_PLAN, "wb") != 0) {
    SnapshotsRestore_Fail(service, "failed", -5, "the restore area is not usable", nullptr);
    return;
  }
  service->job.state = 12;
  snprintf(r->state, sizeof(r->state), "staging");
  r->done = 0;
  s_Progress(service, "Staging", 0, 1);
}

// ---- staging -------------------------------------------------------------

static int s_PlanLine(SnapshotsRestore* r, const char* action, json_t* entry) {
  json_t* line = json_pack("{s:s}", "a", action);
  if (!line) return -1;
  if (action[0] == 'w') {
    json_object_set_new(line, "n", json_integer(r->nextFile));
    json_object_set(line, "l", r->lengths ? r->lengths : json_array());
  }
  json_object_set(line, "e", entry);
  int result = SnapshotsIndex_WriteLine(r->writer, line);
  json_decref(line);
  return result;
}

static bool s_AlreadyThere(SnapshotsService* service, json_t* entry, bool* sameMeta) {
  const char* path = json_string_value(json_object_get(entry, "path"));
  SnapshotsStat st;
  if (SnapshotsPath_StatPath(path, &st) != 0 || !st.exists || !st.isReg) return false;
  SnapshotsIndexEntry* e = SnapshotsIndex_Find(&service->index, path, nullptr);
  if (!e || !e->hashed || e->vanished || e->changed || e->size != st.size || e->mtime != st.mtime ||
      e->mode != st.mode)
    return false;
  uint8_t sha[32];
  if (static_cast<uint64_t>(json_integer_value(json_object_get(entry, "size"))) != e->size ||
      SnapshotsChunker_ParseHex(json_string_value(json_object_get(entry, "sha256")), sha) != 0 ||
      memcmp(sha, e->sha256, 32) != 0)
    return false;
  *sameMeta = json_integer_value(json_object_get(entry, "mtime")) == e->mtime &&
              static_cast<uint32_t>(json_integer_value(json_object_get(entry, "mode"))) == e->mode;
  return true;
}

static int s_StagedAppend(SnapshotsRestore* r, const uint8_t* bytes, uint32_t length) {
  if (File_WriteAll(r->staged, bytes, length) != static_cast<int>(length)) return -1;
  sha256_hash_update(&r->hash, bytes, length);
  r->stagedBytes += length;
  json_array_append_new(r->lengths, json_integer(length));
  r->chunkCursor++;
  return 0;
}

static void s_StageFinish(SnapshotsService* service) {
  SnapshotsRestore* r = service->restore;
  const char* path = json_string_value(json_object_get(r->entry, "path"));
  int synced = File_Sync(r->staged);
  int closed = File_Close(r->staged);
  r->staged = nullptr;
  if (synced != 0 || closed != 0) {
    SnapshotsRestore_Fail(service, "failed", -5, "writing a staged file failed", path);
    return;
  }
  uint8_t digest[32], expected[32];
  sha256_hash_final(&r->hash, digest);
  SnapshotsChunker_ParseHex(json_string_value(json_object_get(r->entry, "sha256")), expected);
  if (r->stagedBytes != static_cast<uint64_t>(json_integer_value(json_object_get(r->entry, "size"))) ||
      memcmp(digest, expected, 32) != 0) {
    SnapshotsRestore_Fail(service, "failed", -5, "a restored file does not match its size or sha256", path);
    return;
  }
  if (s_PlanLine(r, "w", r->entry) != 0) {
    SnapshotsRestore_Fail(service, "failed", -5, "the restore plan could not be written", nullptr);
    return;
  }
  r->nextFile++;
  r->done++;
  json_decref(r->entry);
  r->entry = nullptr;
  json_decref(r->lengths);
  r->lengths = nullptr;
}

static void s_StepStaging(SnapshotsService* service) {
  SnapshotsRestore* r = service->restore;
  if (r->waiting) return;
  if (!r->buffer) {
    r->buffer = static_cast<uint8_t*>(WAllocator_Alloc(SNAPSHOTS_CHUNK_MAX));
    if (!r->buffer) {
      SnapshotsRestore_Fail(service, "failed", -5, "out of memory", nullptr);
      return;
    }
  }
  uint32_t budget = 0;
  while (budget < s_StageBudget && service->job.kind == SnapshotsJob_Restore) {
    if (!r->entry) {
      int got = SnapshotsIndex_ReadLine(r->reader, &r->line, &r->lineCapacity);
      if (got < 0) {
        SnapshotsRestore_Fail(service, "failed", -5, "staging failed", nullptr);
        return;
      }
      if (got == 0) {
        s_Close(&r->reader);
        int synced = File_Sync(r->writer);
        int closed = File_Close(r->writer);
        r->writer = nullptr;
        if (synced != 0 || closed != 0 || s_WriteJournal(service, "commit") != 0 ||
            File_Open(&r->reader, SNAPSHOTS_RESTORE_PLAN, "rb") != 0) {
          SnapshotsRestore_Fail(service, "failed", -5, "the restore plan could not be written", nullptr);
          return;
        }
        service->job.state = 13;
        snprintf(r->state, sizeof(r->state), "committing");
        r->done = 0;
        s_Progress(service, "Committing", 0, 1);
        return;
      }
      r->entry = json_loads(r->line, 0, nullptr);
      if (SnapshotsRestore_ValidEntry(r->entry) != 0) {
        SnapshotsRestore_Fail(service, "failed", -5, "staging failed", nullptr);
        return;
      }
      bool sameMeta = false;
      if (s_AlreadyThere(service, r->entry, &sameMeta)) {
        if (s_PlanLine(r, sameMeta ? "u" : "m", r->entry) != 0) {
          SnapshotsRestore_Fail(service, "failed", -5, "the restore plan could not be written", nullptr);
          return;
        }
        r->unchanged += sameMeta;
        r->done++;
        json_decref(r->entry);
        r->entry = nullptr;
        budget += s_UnchangedCost;
        continue;
      }
      char staged[64];
      snprintf(staged, sizeof(staged), SNAPSHOTS_RESTORE_FILES "/%u", r->nextFile);
      r->lengths = json_array();
      if (!r->lengths || File_Open(&r->staged, staged, "wb") != 0) {
        r->staged = nullptr;
        SnapshotsRestore_Fail(service, "failed", -5, "staging failed", nullptr);
        return;
      }
      sha256_hash_init(&r->hash);
      r->stagedBytes = 0;
      r->chunkCursor = 0;
    }
    json_t* chunks = json_object_get(r->entry, "chunks");
    const char* path = json_string_value(json_object_get(r->entry, "path"));
    while (r->chunkCursor < json_array_size(chunks) && budget < s_StageBudget) {
      uint8_t id[32];
      SnapshotsChunker_ParseHex(json_string_value(json_array_get(chunks, r->chunkCursor)), id);
      uint32_t size = 0;
      if (SnapshotsService_ReadLocalChunk(&service->index, id, r->buffer, &size) == 0) {
        if (s_StagedAppend(r, r->buffer, size) != 0) {
          SnapshotsRestore_Fail(service, "failed", -5, "writing a staged file failed", path);
          return;
        }
        r->reused += size;
        budget += size;
        continue;
      }
      json_t* body = json_pack("{s:s,s:s,s:s}", "snapshot", r->snapshot, "hash",
                               json_string_value(json_array_get(chunks, r->chunkCursor)), "encoding", "raw");
      memcpy(r->waitId, id, 32);
      r->waiting = 1;
      SnapshotsService_SendJSON(service, SnapshotsOp_Get, "get", body, 0);
      char text[48];
      snprintf(text, sizeof(text), "Staging %u/%u", r->done, r->total);
      s_Progress(service, text, r->total ? 0.5f * (float)r->done / (float)r->total : 0.0f, 0);
      return;
    }
    if (r->chunkCursor >= json_array_size(chunks)) s_StageFinish(service);
  }
}

static void s_OnChunk(SnapshotsService* service, int code, const uint8_t* raw, size_t length) {
  SnapshotsRestore* r = service->restore;
  if (!r->waiting || !r->entry) return;
  r->waiting = 0;
  const char* path = json_string_value(json_object_get(r->entry, "path"));
  char text[64];
  if (code != 0 || !raw || length == 0 || length > SNAPSHOTS_CHUNK_MAX) {
    int reported = code != 0 ? code : 0;
    snprintf(text, sizeof(text), "server: chunk not available (%i)", reported);
    SnapshotsRestore_Fail(service, "failed", code != 0 ? code : -5, text, path);
    return;
  }
  uint8_t digest[32];
  SnapshotsChunker_Sha256(raw, static_cast<long>(length), digest);
  if (memcmp(digest, r->waitId, 32) != 0) {
    SnapshotsRestore_Fail(service, "failed", -5, "a chunk from the server does not match its id", path);
    return;
  }
  if (s_StagedAppend(r, raw, static_cast<uint32_t>(length)) != 0) {
    SnapshotsRestore_Fail(service, "failed", -5, "writing a staged file failed", path);
    return;
  }
  r->fetched += length;
}

void SnapshotsRestore_OnResponse(SnapshotsService* service, uint8_t op, int code, json_t* data, const uint8_t* raw,
                                 size_t length, uint64_t now) {
  (void)now;
  if (service->job.kind != SnapshotsJob_Restore) return;
  if (op == SnapshotsOp_Manifest && service->job.state == 11)
    s_OnManifest(service, code, data);
  else if (op == SnapshotsOp_Get && service->job.state == 12)
    s_OnChunk(service, code, raw, length);
}

// ---- commit --------------------------------------------------------------

// The folders on the way to target may have just been made: each one's entry in
// its own parent is synced with the rest.
static void s_TouchWay(SnapshotsRestore* r, const char* target) {
  char prefix[SNAPSHOTS_PATH_MAX + 1];
  for (const char* slash = strchr(target, '/'); slash; slash = strchr(slash + 1, '/')) {
    size_t n = static_cast<size_t>(slash - target);
    if (n > SNAPSHOTS_PATH_MAX) return;
    memcpy(prefix, target, n);
    prefix[n] = 0;
    s_Touch(r, prefix);
  }
}

static int s_MakeParentsOnce(SnapshotsService* service, const char* target) {
  SnapshotsRestore* r = service->restore;
  auto parentIsFolder = [&]() {
    char parent[SNAPSHOTS_PATH_MAX + 1];
    snprintf(parent, sizeof(parent), "%s", target);
    char* slash = strrchr(parent, '/');
    if (!slash) return true;
    *slash = 0;
    SnapshotsStat st;
    return SnapshotsPath_StatPath(parent, &st) == 0 && st.exists && st.isDir;
  };
  if (SnapshotsPath_CreateParents(target) == 0 && parentIsFolder()) return 0;
  char prefix[SNAPSHOTS_PATH_MAX + 1];
  for (const char* slash = strchr(target, '/'); slash; slash = strchr(slash + 1, '/')) {
    size_t n = static_cast<size_t>(slash - target);
    memcpy(prefix, target, n);
    prefix[n] = 0;
    SnapshotsStat st;
    if (SnapshotsPath_StatPath(prefix, &st) != 0) return -1;
    bool remove = (st.exists && !st.isDir) || (!st.exists && SnapshotsPath_IsLink(prefix));
    if (!remove) continue;
    if (SnapshotsPath_Excluded(prefix, 0, service->exclude, r->exclude) || SnapshotsPath_Remove(prefix) != 0)
      return -1;
    s_Touch(r, prefix);
    r->deleted++;
  }
  return SnapshotsPath_CreateParents(target) == 0 && parentIsFolder() ? 0 : -1;
}

static int s_MakeParents(SnapshotsService* service, const char* target) {
  int rc = s_MakeParentsOnce(service, target);
  if (rc == 0) s_TouchWay(service->restore, target);
  return rc;
}

static int s_CommitLine(SnapshotsService* service, json_t* line) {
  SnapshotsRestore* r = service->restore;
  const char* a = json_string_value(json_object_get(line, "a"));
  json_t* e = json_object_get(line, "e");
  const char* path = json_string_value(json_object_get(e, "path"));
  int64_t mtime = json_integer_value(json_object_get(e, "mtime"));
  uint32_t mode = static_cast<uint32_t>(json_integer_value(json_object_get(e, "mode")));
  if (a[0] == 'u') return 0;
  if (SnapshotsPath_ThroughLink(path)) return 0;
  if (a[0] == 'm') {
    SnapshotsPath_SetMeta(path, mtime, mode, 1);
    r->written++;
    return 0;
  }
  char staged[64];
  snprintf(staged, sizeof(staged), SNAPSHOTS_RESTORE_FILES "/%u",
           static_cast<unsigned>(json_integer_value(json_object_get(line, "n"))));
  SnapshotsStat st, target;
  if (SnapshotsPath_StatPath(staged, &st) == 0 && st.exists) {
    if (SnapshotsPath_StatPath(path, &target) == 0 && target.exists && target.isDir && !SnapshotsPath_IsLink(path)) {
      SnapshotsPath_RemoveTreeExcluding(path, service->exclude, r->exclude);
      s_Touch(r, path);
    }
    if (s_MakeParents(service, path) != 0 || SnapshotsPath_Rename(staged, path) != 0) {
      SnapshotsRestore_Fail(service, "partial", -5, "renaming a restored file into place failed", path);
      return -1;
    }
    s_Touch(r, path);
    SnapshotsPath_SetMeta(path, mtime, mode, 1);
    r->written++;
    return 0;
  }
  if (SnapshotsPath_StatPath(path, &target) == 0 && target.exists) {
    // Renamed into place by a run that was cut off: perhaps not on disk yet.
    s_TouchWay(r, path);
    s_Touch(r, path);
    SnapshotsPath_SetMeta(path, mtime, mode, 1);
    r->written++;
    return 0;
  }
  SnapshotsRestore_Fail(service, "partial", -5, "a staged file is missing", path);
  return -1;
}

static void s_StepCommit(SnapshotsService* service) {
  SnapshotsRestore* r = service->restore;
  for (int i = 0; i < s_CommitLines; i++) {
    int got = r->reader ? SnapshotsIndex_ReadLine(r->reader, &r->line, &r->lineCapacity) : -1;
    if (got == 0) {
      s_Close(&r->reader);
      service->job.state = 14;
      r->mirrorPhase = 0;
      return;
    }
    json_t* line = nullptr;
    if (got < 0 || SnapshotsRestore_ParsePlanLine(r->line, &line) != 0) {
      SnapshotsRestore_Fail(service, "partial", -5, "the restore plan is unreadable", nullptr);
      return;
    }
    int result = s_CommitLine(service, line);
    json_decref(line);
    if (result != 0) return;
    r->done++;
    if (r->done % 16 == 0) {
      char text[48];
      snprintf(text, sizeof(text), "Committing %u", r->done);
      s_Progress(service, text, 0.6f, 0);
    }
  }
}

// ---- mirror --------------------------------------------------------------

static int s_Compare(const void* a, const void* b) {
  return strcmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
}

static void s_StepMirror(SnapshotsService* service) {
  SnapshotsRestore* r = service->restore;
  if (r->mirrorPhase == 0) {
    if (!r->reader && File_Open(&r->reader, SNAPSHOTS_RESTORE_PLAN, "rb") != 0) {
      r->reader = nullptr;
      SnapshotsRestore_Fail(service, "partial", -5, "the mirror pass could not start", nullptr);
      return;
    }
    for (int i = 0; i < s_KeepLines; i++) {
      int got = SnapshotsIndex_ReadLine(r->reader, &r->line, &r->lineCapacity);
      json_t* line = nullptr;
      if (got > 0 && SnapshotsRestore_ParsePlanLine(r->line, &line) == 0) {
        int added = s_Append(&r->keep, &r->keepCount, &r->keepCapacity,
                             json_string_value(json_object_get(json_object_get(line, "e"), "path")));
        json_decref(line);
        if (added == 0) continue;
      }
      if (got != 0) {
        SnapshotsRestore_Fail(service, "partial", -5, "the mirror pass could not start", nullptr);
        return;
      }
      s_Close(&r->reader);
      if (r->keepCount) qsort(r->keep, r->keepCount, sizeof(char*), s_Compare);
      json_t* roots = r->path[0] ? json_pack("[s]", r->path) : json_incref(service->paths);
      r->walk = roots ? SnapshotsWalk_Create(roots, service->exclude, r->exclude, 1, 1) : nullptr;
      if (r->resumed) {
        size_t k;
        json_t* root;
        json_array_foreach(roots, k, root) {
          const char* text = json_string_value(root);
          SnapshotsStat st;
          if (text && !SnapshotsPath_HasWildcard(text) && SnapshotsPath_StatPath(text, &st) == 0 && st.isDir)
            s_TouchFolder(r, text);
        }
      }
      json_decref(roots);
      if (!r->walk) {
        SnapshotsRestore_Fail(service, "partial", -5, "the mirror pass could not start", nullptr);
        return;
      }
      r->mirrorPhase = 1;
      s_Progress(service, "Removing extra files", 0.8f, 1);
      return;
    }
    return;
  }
  for (int i = 0; i < s_MirrorEntries; i++) {
    SnapshotsWalkEntry item;
    if (SnapshotsWalk_Next(r->walk, &item) != 1) {
      SnapshotsWalk_Destroy(r->walk);
      r->walk = nullptr;
      for (size_t k = r->folderCount; k-- > 0;) {
        if (SnapshotsPath_Remove(r->folders[k]) == 0) s_Touch(r, r->folders[k]);
      }
      service->job.state = 15;
      return;
    }
    if (!s_InScope(service, item.path)) continue;
    if (r->resumed) {  // what the cut-off run removed here
      if (item.isDir)
        s_TouchFolder(r, item.path);
      else
        s_Touch(r, item.path);
    }
    if (item.isDir) {
      if (s_StrictlyBelow(service->paths, item.path) && s_StrictlyBelow(r->paths, item.path))
        s_Append(&r->folders, &r->folderCount, &r->folderCapacity, item.path);
      continue;
    }
    const char* key = item.path;
    if (r->keepCount && bsearch(&key, r->keep, r->keepCount, sizeof(char*), s_Compare)) continue;
    if (SnapshotsPath_Remove(item.path) == 0) {
      s_Touch(r, item.path);
      r->deleted++;
    } else {
      OLOG_WRN(TAG, "restore: %s could not be removed", item.path);
    }
  }
}

// ---- finish --------------------------------------------------------------

static void s_FinishLine(SnapshotsService* service, json_t* line) {
  const char* a = json_string_value(json_object_get(line, "a"));
  json_t* e = json_object_get(line, "e");
  const char* path = json_string_value(json_object_get(e, "path"));
  if (a[0] == 'u' || SnapshotsPath_ThroughLink(path)) return;
  SnapshotsStat st;
  if (SnapshotsPath_StatPath(path, &st) != 0 || !st.exists || !st.isReg) return;
  SnapshotsIndexEntry* entry = SnapshotsIndex_Upsert(&service->index, path);
  if (!entry) return;
  entry->size = st.size;
  entry->mtime = st.mtime;
  entry->mode = st.mode;
  entry->committed = entry->vanished = entry->changed = 0;
  if (a[0] != 'w') return;
  entry->hashed = 0;
  json_t* chunks = json_object_get(e, "chunks");
  json_t* lengths = json_object_get(line, "l");
  size_t n = json_array_size(chunks);
  if (n != json_array_size(lengths)) return;
  SnapshotsChunkRef* refs = n ? static_cast<SnapshotsChunkRef*>(WAllocator_Calloc(n * sizeof(SnapshotsChunkRef)))
                              : nullptr;
  if (n && !refs) return;
  bool ok = true;
  for (size_t i = 0; ok && i < n; i++) {
    json_t* len = json_array_get(lengths, i);
    ok = SnapshotsChunker_ParseHex(json_string_value(json_array_get(chunks, i)), refs[i].id) == 0 &&
         json_is_integer(len) && json_integer_value(len) >= 1 && json_integer_value(len) <= SNAPSHOTS_CHUNK_MAX;
    if (ok) refs[i].size = static_cast<uint32_t>(json_integer_value(len));
  }
  uint8_t sha[32];
  ok = ok && SnapshotsChunker_ParseHex(json_string_value(json_object_get(e, "sha256")), sha) == 0 &&
       SnapshotsIndex_SetChunks(entry, refs, n) == 0;
  if (ok) {
    memcpy(entry->sha256, sha, 32);
    entry->hashed = 1;
  }
  WAllocator_Free(refs);
}

static void s_StepFinish(SnapshotsService* service, uint64_t now) {
  SnapshotsRestore* r = service->restore;
  if (!r->reader && File_Open(&r->reader, SNAPSHOTS_RESTORE_PLAN, "rb") != 0) {
    r->reader = nullptr;
    SnapshotsRestore_Fail(service, "partial", -5, "the restore plan is missing", nullptr);
    return;
  }
  for (int i = 0; i < s_FinishLines; i++) {
    int got = SnapshotsIndex_ReadLine(r->reader, &r->line, &r->lineCapacity);
    if (got > 0) {
      json_t* line = nullptr;
      if (SnapshotsRestore_ParsePlanLine(r->line, &line) == 0) s_FinishLine(service, line);
      json_decref(line);
      continue;
    }
    s_Close(&r->reader);
    // Renames and removals must be on disk before the journal goes.
    s_SyncTouched(r);
    SnapshotsIndex_Save(&service->index, SNAPSHOTS_INDEX_FILE);
    snprintf(r->state, sizeof(r->state), "done");
    SnapshotsRestore_Cleanup(service, 1);
    SnapshotsService_EndJob(service);
    service->nextBackup = now + 60000;
    if (r->restart) {
      r->restartAt = SystemTimeMS(nullptr) + s_RestartDelayMs;
      OLOG_WRN(TAG, "restore %s: restarting in 5 s so services read their restored files", r->restoreId);
      if (g_SnapshotsCoreLink.Reboot) g_SnapshotsCoreLink.Reboot(s_RestartDelayMs, s_RestartReason);
    }
    return;
  }
}

void SnapshotsRestore_Step(SnapshotsService* service, uint64_t now) {
  switch (service->job.state) {
    case 11:
      if (!service->job.awaiting) s_SendManifest(service);
      break;
    case 12:
      s_StepStaging(service);
      break;
    case 13:
      s_StepCommit(service);
      break;
    case 14:
      s_StepMirror(service);
      break;
    case 15:
      s_StepFinish(service, now);
      break;
    default:
      break;
  }
}
