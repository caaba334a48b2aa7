#include "Snapshots/SnapshotsIndex.h"

#include <cstring>

#include "File.h"
#include "JSON/JSON.h"
#include "OLog/OLog.h"
#include "WAllocator.h"

static const char* TAG = "Snapshots";

static void s_FreeEntry(SnapshotsIndexEntry* entry) {
  if (!entry) return;
  WAllocator_Free(entry->path);
  WAllocator_Free(entry->chunks);
  WAllocator_Free(entry);
}

void SnapshotsIndex_Initialize(SnapshotsIndex* index) { memset(index, 0, sizeof(*index)); }

void SnapshotsIndex_Clear(SnapshotsIndex* index) {
  for (size_t i = 0; i < index->count; i++) s_FreeEntry(index->entries[i]);
  WAllocator_Free(index->entries);
  index->entries = nullptr;
  index->count = 0;
  index->capacity = 0;
}

SnapshotsIndexEntry* SnapshotsIndex_Find(const SnapshotsIndex* index, const char* path, size_t* outPosition) {
  size_t low = 0, high = index->count;
  while (low < high) {
    size_t mid = low + (high - low) / 2;
    int c = strcmp(index->entries[mid]->path, path);
    if (c == 0) {
      if (outPosition) *outPosition = mid;
      return index->entries[mid];
    }
    if (c < 0)
      low = mid + 1;
    else
      high = mid;
  }
  if (outPosition) *outPosition = low;
  return nullptr;
}

SnapshotsIndexEntry* SnapshotsIndex_Upsert(SnapshotsIndex* index, const char* path) {
  if (!path) return nullptr;
  size_t position;
  SnapshotsIndexEntry* found = SnapshotsIndex_Find(index, path, &position);
  if (found) return found;
  if (index->count == index->capacity) {
    size_t grown = index->capacity ? index->capacity * 2 : 64;
    void* block = index->entries;
    if (WAllocator_Realloc(&block, index->capacity * sizeof(void*), grown * sizeof(void*)) != 0) return nullptr;
    index->entries = (SnapshotsIndexEntry**)block;
    index->capacity = grown;
  }
  SnapshotsIndexEntry* entry = (SnapshotsIndexEntry*)WAllocator_Calloc(sizeof(SnapshotsIndexEntry));
  size_t n = strlen(path) + 1;
  char* copy = entry ? (char*)WAllocator_Alloc(n) : nullptr;
  if (!copy) {
    WAllocator_Free(entry);
    return nullptr;
  }
  memcpy(copy, path, n);
  entry->path = copy;
  memmove(index->entries + position + 1, index->entries + position, (index->count - position) * sizeof(void*));
  index->entries[position] = entry;
  index->count++;
  return entry;
}

void SnapshotsIndex_RemoveAt(SnapshotsIndex* index, size_t position) {
  if (position >= index->count) return;
  s_FreeEntry(index->entries[position]);
  memmove(index->entries + position, index->entries + position + 1, (index->count - position - 1) * sizeof(void*));
  index->count--;
}

int SnapshotsIndex_SetChunks(SnapshotsIndexEntry* entry, const SnapshotsChunkRef* refs, size_t count) {
  SnapshotsChunkRef* copy = nullptr;
  if (count > 0) {
    if (count > UINT32_MAX) return -1;
    copy = (SnapshotsChunkRef*)WAllocator_Alloc(count * sizeof(SnapshotsChunkRef));
    if (!copy) return -1;
    memcpy(copy, refs, count * sizeof(SnapshotsChunkRef));
  }
  WAllocator_Free(entry->chunks);
  entry->chunks = copy;
  entry->chunkCount = (uint32_t)count;
  return 0;
}

static void s_SetId(char* out, const char* id) { snprintf(out, SNAPSHOTS_ID_MAX + 1, "%s", id ? id : ""); }

void SnapshotsIndex_Committed(SnapshotsIndex* index, const char* snapshotId, uint64_t time) {
  for (size_t i = index->count; i-- > 0;) {
    if (index->entries[i]->vanished)
      SnapshotsIndex_RemoveAt(index, i);
    else
      index->entries[i]->committed = 1;
  }
  s_SetId(index->last, snapshotId);
  index->lastTime = time;
}

SnapshotsIndexEntry* SnapshotsIndex_FindChunk(const SnapshotsIndex* index, const uint8_t id[32], uint64_t* outOffset,
                                              uint32_t* outSize) {
  for (size_t i = 0; i < index->count; i++) {
    SnapshotsIndexEntry* entry = index->entries[i];
    if (entry->vanished || entry->changed) continue;
    uint64_t offset = 0;
    for (uint32_t c = 0; c < entry->chunkCount; c++) {
      if (memcmp(entry->chunks[c].id, id, 32) == 0) {
        if (outOffset) *outOffset = offset;
        if (outSize) *outSize = entry->chunks[c].size;
        return entry;
      }
      offset += entry->chunks[c].size;
    }
  }
  return nullptr;
}

int SnapshotsIndex_ReadLine(FILE* file, char** buffer, size_t* capacity) {
  if (!*buffer || *capacity == 0) {
    WAllocator_Free(*buffer);
    *buffer = (char*)WAllocator_Alloc(1024);
    if (!*buffer) {
      *capacity = 0;
      return -1;
    }
    *capacity = 1024;
  }
  size_t length = 0;
  int c;
  while ((c = getc(file)) != EOF && c != '\n') {
    if (length + 1 >= *capacity) {
      void* block = *buffer;
      if (WAllocator_Realloc(&block, *capacity, *capacity * 2) != 0) {
        (*buffer)[length] = 0;
        return -1;
      }
      *buffer = (char*)block;
      *capacity *= 2;
    }
    (*buffer)[length++] = (char)c;
  }
  (*buffer)[length] = 0;
  if (c == EOF && length == 0) return 0;
  return 1;
}

int SnapshotsIndex_WriteLine(FILE* file, const json_t* json) {
  char* text = json_dumps(json, JSON_COMPACT | JSON_PRESERVE_ORDER);
  if (!text) return -1;
  size_t n = strlen(text);
  int ok = File_WriteAll(file, text, n) == (int)n && File_WriteAll(file, "\n", 1) == 1;
  JSON_FreeText(text);
  return ok ? 0 : -2;
}

static json_t* s_EntryLine(const SnapshotsIndexEntry* entry) {
  char hex[65];
  json_t* line = json_object();
  json_t* chunks = json_array();
  if (!line || !chunks) {
    json_decref(line);
    json_decref(chunks);
    return nullptr;
  }
  SnapshotsChunker_Hex(entry->sha256, hex);
  int ok = json_object_set_new(line, "p", json_string(entry->path)) == 0 &&
           json_object_set_new(line, "s", json_integer((json_int_t)entry->size)) == 0 &&
           json_object_set_new(line, "m", json_integer((json_int_t)entry->mtime)) == 0 &&
           json_object_set_new(line, "md", json_integer((json_int_t)entry->mode)) == 0 &&
           json_object_set_new(line, "h", json_string(hex)) == 0;
  for (uint32_t c = 0; ok && c < entry->chunkCount; c++) {
    SnapshotsChunker_Hex(entry->chunks[c].id, hex);
    json_t* pair = json_pack("[si]", hex, (json_int_t)entry->chunks[c].size);
    ok = pair && json_array_append_new(chunks, pair) == 0;
  }
  ok = ok && json_object_set_new(line, "c", chunks) == 0;
  if (!ok) {
    json_decref(line);
    return nullptr;
  }
  ok = json_object_set_new(line, "k", json_integer(entry->committed ? 1 : 0)) == 0 &&
       (!entry->vanished || json_object_set_new(line, "g", json_integer(1)) == 0);
  if (!ok) {
    json_decref(line);
    return nullptr;
  }
  return line;
}

int SnapshotsIndex_Save(const SnapshotsIndex* index, const char* path) {
  char tmp[1024];
  if (!path || snprintf(tmp, sizeof(tmp), "%s.tmp", path) >= (int)sizeof(tmp)) return -1;
  FILE* file = nullptr;
  if (File_Open(&file, tmp, "wb") != 0) {
    OLOG_ERR(TAG, "index: could not open %s", tmp);
    return -2;
  }
  int rc = 0;
  json_t* header = json_object();
  if (!header || json_object_set_new(header, "v", json_integer(1)) != 0 ||
      json_object_set_new(header, "server", json_string(index->server)) != 0 ||
      json_object_set_new(header, "last", index->last[0] ? json_string(index->last) : json_null()) != 0 ||
      json_object_set_new(header, "lastTime", json_integer((json_int_t)index->lastTime)) != 0)
    rc = -3;
  if (rc == 0) rc = SnapshotsIndex_WriteLine(file, header);
  json_decref(header);
  for (size_t i = 0; rc == 0 && i < index->count; i++) {
    const SnapshotsIndexEntry* entry = index->entries[i];
    if (!entry->hashed) continue;
    json_t* line = s_EntryLine(entry);
    rc = line ? SnapshotsIndex_WriteLine(file, line) : -3;
    json_decref(line);
  }
  if (rc == 0 && File_Sync(file) != 0) rc = -5;
  if (File_Close(file) != 0 && rc == 0) rc = -4;
  if (rc != 0) {
    OLOG_ERR(TAG, "index: writing %s failed: %i", tmp, rc);
    File_Remove(tmp);
    return rc;
  }
  if (SnapshotsPath_Rename(tmp, path) != 0) {
    File_Remove(tmp);
    return -6;
  }
  // The rename is durable only once its folder is synced.
  if (File_SyncParentDirectory(path) != 0) {
    OLOG_ERR(TAG, "index: writing %s failed: %i", tmp, -5);
    return -5;
  }
  return 0;
}

static int s_ReadEntry(SnapshotsIndex* index, const json_t* line) {
  const char* path = json_string_value(json_object_get(line, "p"));
  const char* hash = json_string_value(json_object_get(line, "h"));
  json_t* chunks = json_object_get(line, "c");
  json_t* size = json_object_get(line, "s");
  uint8_t sha[32];
  if (!path || !SnapshotsPath_Valid(path) || SnapshotsChunker_ParseHex(hash, sha) != 0 || !json_is_array(chunks) ||
      !json_is_integer(size) || json_integer_value(size) < 0)
    return 0;
  size_t count = json_array_size(chunks);
  SnapshotsChunkRef* refs = count ? (SnapshotsChunkRef*)WAllocator_Alloc(count * sizeof(SnapshotsChunkRef)) : nullptr;
  if (count && !refs) return -1;
  uint64_t sum = 0;
  for (size_t i = 0; i < count; i++) {
    json_t* pair = json_array_get(chunks, i);
    json_t* n = json_array_get(pair, 1);
    if (!json_is_array(pair) || json_array_size(pair) != 2 ||
        SnapshotsChunker_ParseHex(json_string_value(json_array_get(pair, 0)), refs[i].id) != 0 ||
        !json_is_integer(n) || json_integer_value(n) < 1 || json_integer_value(n) > SNAPSHOTS_CHUNK_MAX) {
      WAllocator_Free(refs);
      return 0;
    }
    refs[i].size = (uint32_t)json_integer_value(n);
    sum += refs[i].size;
  }
  if (sum != (uint64_t)json_integer_value(size)) {
    WAllocator_Free(refs);
    return 0;
  }
  SnapshotsIndexEntry* entry = SnapshotsIndex_Upsert(index, path);
  if (!entry || SnapshotsIndex_SetChunks(entry, refs, count) != 0) {
    WAllocator_Free(refs);
    return -1;
  }
  WAllocator_Free(refs);
  json_t* k = json_object_get(line, "k");
  json_t* g = json_object_get(line, "g");
  entry->size = sum;
  entry->mtime = (int64_t)json_integer_value(json_object_get(line, "m"));
  entry->mode = (uint32_t)json_integer_value(json_object_get(line, "md"));
  memcpy(entry->sha256, sha, 32);
  entry->committed = json_is_integer(k) && json_integer_value(k) == 1;
  entry->vanished = entry->committed && json_is_integer(g) && json_integer_value(g) == 1;
  entry->hashed = 1;
  entry->seen = entry->changed = 0;
  return 1;
}

int SnapshotsIndex_Load(SnapshotsIndex* index, const char* path, const char* serverId) {
  SnapshotsIndex_Clear(index);
  index->last[0] = 0;
  index->lastTime = 0;
  s_SetId(index->server, serverId);
  FILE* file = nullptr;
  if (!path || File_Open(&file, path, "rb") != 0) return 1;
  char* buffer = nullptr;
  size_t capacity = 0;
  int counted = 0, validHeader = 0, foreign = 0, dropped = 0, rc = 0;
  int got;
  while ((got = SnapshotsIndex_ReadLine(file, &buffer, &capacity)) == 1) {
    if (buffer[0] == 0) continue;
    json_t* line = json_loads(buffer, 0, nullptr);
    if (counted++ == 0) {
      json_t* v = json_object_get(line, "v");
      if (json_is_integer(v) && json_integer_value(v) == 1) {
        validHeader = 1;
        const char* server = json_string_value(json_object_get(line, "server"));
        const char* last = json_string_value(json_object_get(line, "last"));
        if (server && strcmp(server, index->server) == 0) {
          if (last && strlen(last) < 40) {
            s_SetId(index->last, last);
            json_t* time = json_object_get(line, "lastTime");
            index->lastTime = json_is_integer(time) && json_integer_value(time) > 0 ? (uint64_t)json_integer_value(time) : 0;
          }
        } else {
          foreign = 1;
        }
      }
      json_decref(line);
      if (!validHeader) break;
      continue;
    }
    int kept = line ? s_ReadEntry(index, line) : 0;
    json_decref(line);
    if (kept < 0) {
      rc = -1;
      break;
    }
    if (kept == 0) dropped++;
  }
  if (got < 0) rc = -1;
  WAllocator_Free(buffer);
  File_Close(file);
  if (!validHeader) {
    OLOG_WRN(TAG, "index %s has no valid header, starting from an empty index", path);
    SnapshotsIndex_Clear(index);
    return rc < 0 ? -1 : 1;
  }
  if (dropped) OLOG_WRN(TAG, "index %s: %i unreadable entries dropped (they are rehashed)", path, dropped);
  if (foreign) {
    index->last[0] = 0;
    index->lastTime = 0;
    for (size_t i = index->count; i-- > 0;) {
      if (index->entries[i]->vanished)
        SnapshotsIndex_RemoveAt(index, i);
      else
        index->entries[i]->committed = 0;
    }
  }
  return rc;
}

// ---- scan ----

int SnapshotsIndex_ScanBegin(SnapshotsIndex* index, SnapshotsScan* scan, const json_t* paths, const json_t* exclude,
                             uint64_t maxFileSize) {
  memset(scan, 0, sizeof(*scan));
  for (size_t i = 0; i < index->count; i++) index->entries[i]->seen = index->entries[i]->changed = 0;
  scan->maxFileSize = maxFileSize;
  scan->skipped = json_array();
  scan->walk = SnapshotsWalk_Create(paths, exclude, nullptr, 0, 1);
  if (!scan->walk || !scan->skipped) {
    SnapshotsIndex_ScanEnd(scan);
    return -1;
  }
  scan->phase = 1;
  return 0;
}

// A committed entry stays as vanished until the next commit; any other goes.
static void s_Vanish(SnapshotsIndex* index, size_t position) {
  SnapshotsIndexEntry* entry = index->entries[position];
  if (entry->committed) {
    entry->vanished = 1;
    entry->seen = 1;
    entry->changed = 0;
  } else {
    SnapshotsIndex_RemoveAt(index, position);
  }
}

static int s_Walk(SnapshotsIndex* index, SnapshotsScan* scan, uint32_t entryBudget) {
  SnapshotsWalkEntry item;
  for (uint32_t n = 0; n < entryBudget; n++) {
    if (SnapshotsWalk_Next(scan->walk, &item) != 1) {
      SnapshotsWalk_Destroy(scan->walk);
      scan->walk = nullptr;
      for (size_t i = index->count; i-- > 0;)
        if (!index->entries[i]->seen) s_Vanish(index, i);
      scan->phase = 2;
      scan->cursor = 0;
      return 1;
    }
    if (item.isDir) continue;
    scan->filesSeen++;
    SnapshotsIndexEntry* entry = SnapshotsIndex_Find(index, item.path, nullptr);
    if (entry && entry->seen) continue;
    if (scan->maxFileSize != 0 && item.stat.size > scan->maxFileSize) {
      if (json_array_size(scan->skipped) < SNAPSHOTS_SCAN_MAX_SKIPPED)
        json_array_append_new(scan->skipped, json_string(item.path));
      continue;
    }
    if (!entry) {
      entry = SnapshotsIndex_Upsert(index, item.path);
      if (!entry) return -1;
      entry->changed = 1;
    } else if (entry->size != item.stat.size || entry->mtime != item.stat.mtime || entry->mode != item.stat.mode ||
               !entry->hashed) {
      entry->changed = 1;
    }
    entry->seen = 1;
    entry->vanished = 0;
    entry->pendingSize = item.stat.size;
    entry->pendingMtime = item.stat.mtime;
    entry->pendingMode = item.stat.mode;
  }
  return 1;
}

static int s_Hash(SnapshotsIndex* index, SnapshotsScan* scan, uint32_t byteBudget) {
  uint64_t spent = 0;
  while (spent < byteBudget) {
    if (!scan->chunkerOpen) {
      while (scan->cursor < index->count && !index->entries[scan->cursor]->changed) scan->cursor++;
      if (scan->cursor >= index->count) {
        scan->phase = 3;
        return 0;
      }
      SnapshotsIndexEntry* entry = index->entries[scan->cursor];
      int rc = SnapshotsChunker_Open(&scan->chunker, entry->path);
      if (rc == -2) return -1;
      if (rc != 0) {
        OLOG_WRN(TAG, "scan: %s could not be opened, treated as absent", entry->path);
        entry->changed = 0;
        s_Vanish(index, scan->cursor);
        continue;
      }
      scan->chunkerOpen = 1;
      scan->chunkCount = 0;
    }
    SnapshotsIndexEntry* entry = index->entries[scan->cursor];
    SnapshotsChunkRef ref;
    int rc = SnapshotsChunker_Next(&scan->chunker, ref.id, &ref.size);
    if (rc == 1) {
      if (scan->chunkCount == scan->chunkCapacity) {
        size_t grown = scan->chunkCapacity ? scan->chunkCapacity * 2 : 16;
        void* block = scan->chunks;
        if (WAllocator_Realloc(&block, scan->chunkCapacity * sizeof(SnapshotsChunkRef),
                               grown * sizeof(SnapshotsChunkRef)) != 0)
          return -1;
        scan->chunks = (SnapshotsChunkRef*)block;
        scan->chunkCapacity = grown;
      }
      scan->chunks[scan->chunkCount++] = ref;
      spent += ref.size;
      continue;
    }
    if (rc < 0) {
      OLOG_WRN(TAG, "scan: reading %s failed, treated as absent", entry->path);
      SnapshotsChunker_Close(&scan->chunker);
      scan->chunkerOpen = 0;
      entry->changed = 0;
      s_Vanish(index, scan->cursor);
      continue;
    }
    if (SnapshotsIndex_SetChunks(entry, scan->chunks, scan->chunkCount) != 0) return -1;
    entry->size = scan->chunker.total;
    entry->mtime = entry->pendingMtime;
    entry->mode = entry->pendingMode;
    SnapshotsChunker_FileHash(&scan->chunker, entry->sha256);
    SnapshotsChunker_Close(&scan->chunker);
    scan->chunkerOpen = 0;
    entry->hashed = 1;
    entry->committed = 0;
    entry->vanished = 0;
    entry->changed = 0;
    scan->cursor++;
  }
  return 1;
}

int SnapshotsIndex_ScanStep(SnapshotsIndex* index, SnapshotsScan* scan, uint32_t entryBudget, uint32_t byteBudget) {
  switch (scan->phase) {
    case 1:
      return s_Walk(index, scan, entryBudget);
    case 2:
      return s_Hash(index, scan, byteBudget);
    case 3:
      return 0;
    default:
      return -1;
  }
}

void SnapshotsIndex_ScanEnd(SnapshotsScan* scan) {
  SnapshotsWalk_Destroy(scan->walk);
  scan->walk = nullptr;
  if (scan->chunkerOpen) SnapshotsChunker_Close(&scan->chunker);
  scan->chunkerOpen = 0;
  WAllocator_Free(scan->chunks);
  scan->chunks = nullptr;
  scan->chunkCount = scan->chunkCapacity = 0;
  json_decref(scan->skipped);
  scan->skipped = nullptr;
  scan->phase = 0;
}
