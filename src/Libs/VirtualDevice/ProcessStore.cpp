// Process store: validation of saves, revisions, tombstones, making room, and
// the atomic writes of compact texts. See ProcessStore.h for the protocol.
#include "VirtualDevice/ProcessStore.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "File.h"
#include "Folder.h"
#include "JSON/JSON.h"
#include "OLog/OLog.h"
#include "WAllocator.h"

static const char* const TAG = "ProcessStore";

// "virtual/processes/" + id + ".tmp.part" and the terminator.
#define PROCESSSTORE_PATH_SIZE 80
#define PROCESSSTORE_NAME_LENGTH (PROCESSSTORE_ID_LENGTH + 5)  // id + ".json"
#define PROCESSSTORE_MAX_REV 2147483647
#define PROCESSSTORE_MAX_CONTROLLERS 64
#define PROCESSSTORE_MAX_BLOCKS 64
#define PROCESSSTORE_MAX_CONNECTIONS 128

// ---- ids, paths, fields ----

int ProcessStore_IsValidId(const char* text) {
  if (!text) return 0;
  for (int i = 0; i < PROCESSSTORE_ID_LENGTH; i++) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return 0;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return 0;  // also the terminator of a shorter text
    }
  }
  return text[PROCESSSTORE_ID_LENGTH] == 0 ? 1 : 0;
}

static void s_Path(char* out, const char* id, const char* extension) {
  snprintf(out, PROCESSSTORE_PATH_SIZE, "%s/%s%s", PROCESSSTORE_FOLDER, id, extension);
}

// The body's "id" when it is a valid id, else NULL.
static const char* s_IdOf(const json_t* object) {
  const char* id = json_string_value(json_object_get(object, "id"));
  if (!id || json_string_length(json_object_get(object, "id")) != PROCESSSTORE_ID_LENGTH) return NULL;
  return ProcessStore_IsValidId(id) ? id : NULL;
}

// Formats a field name, cut to PROCESSSTORE_FIELD_MAX bytes at a UTF-8 boundary
// (keys come from the client and the reply must stay valid UTF-8).
static void s_Field(char* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
static void s_Field(char* out, const char* format, ...) {
  char text[PROCESSSTORE_FIELD_MAX + 8];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  size_t n = strlen(text);
  if (n > PROCESSSTORE_FIELD_MAX) {
    n = PROCESSSTORE_FIELD_MAX;
    while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80) n--;  // text[n] starts the cut-off part
  }
  memcpy(out, text, n);
  out[n] = 0;
}

// ---- replies ----

static int s_Reply(json_t** reply, json_t* data, int result) {
  if (!data) return PROCESSSTORE_ERR_STORAGE;
  if (reply) {
    *reply = data;
  } else {
    json_decref(data);
  }
  return result;
}

static int s_ReplyRev(json_t** reply, json_int_t rev, int result) {
  return s_Reply(reply, json_pack("{sI}", "rev", (json_int_t)rev), result);
}

// The invalid-field answer of a request (op "processSave" or "processDelete").
static int s_Invalid(json_t** reply, const char* op, const char* id, const char* field) {
  char safe[PROCESSSTORE_FIELD_MAX + 1];
  size_t i = 0;
  for (; field[i]; i++) safe[i] = ((unsigned char)field[i] < 0x20 || field[i] == 0x7f) ? '?' : field[i];
  safe[i] = 0;
  OLOG_WRN(TAG, "%s %s: invalid field \"%s\"", op, id, safe);
  return s_Reply(reply, json_pack("{ss}", "field", field), PROCESSSTORE_ERR_FIELD);
}

// ---- validation of a save ----

static bool s_IsText(const json_t* value, size_t maximum) {
  if (!json_is_string(value)) return false;
  size_t n = json_string_length(value);
  return n >= 1 && n <= maximum;
}

static bool s_IsInt(const json_t* value, json_int_t minimum, json_int_t maximum) {
  if (!json_is_integer(value)) return false;
  json_int_t n = json_integer_value(value);
  return n >= minimum && n <= maximum;
}

// Whether the text value equals word exactly (a NUL inside never matches).
static bool s_IsWord(const json_t* value, const char* word) {
  size_t n = strlen(word);
  return json_is_string(value) && json_string_length(value) == n && memcmp(json_string_value(value), word, n) == 0;
}

static bool s_InSet(const char* key, size_t length, const char* const* set) {
  for (; *set; set++)
    if (strlen(*set) == length && memcmp(*set, key, length) == 0) return true;
  return false;
}

// The first key of object outside set, or NULL.
static const char* s_ForeignKey(const json_t* object, const char* const* set) {
  for (void* it = json_object_iter((json_t*)object); it; it = json_object_iter_next((json_t*)object, it)) {
    const char* key = json_object_iter_key(it);
    if (!s_InSet(key, json_object_iter_key_len(it), set)) return key;
  }
  return NULL;
}

static const char* const s_ProcessKeys[] = {"v", "id", "name", "rev", "controllers", "blocks", "connections", NULL};
static const char* const s_LogicKeys[] = {"kind", "device", "step", "row", NULL};
static const char* const s_PointKeys[] = {"kind", "point", "row", NULL};
static const char* const s_ConnectionKeys[] = {"src", "dst", NULL};

static bool s_CheckBlock(const json_t* block, unsigned i, char* field) {
  if (!json_is_object(block)) return s_Field(field, "blocks[%u]", i), false;
  const json_t* kind = json_object_get(block, "kind");
  bool logic = s_IsWord(kind, "logic");
  if (!logic && !s_IsWord(kind, "event") && !s_IsWord(kind, "action")) return s_Field(field, "blocks[%u].kind", i), false;
  if (const char* key = s_ForeignKey(block, logic ? s_LogicKeys : s_PointKeys))
    return s_Field(field, "blocks[%u].%s", i, key), false;
  if (logic) {
    if (!s_IsText(json_object_get(block, "device"), 96)) return s_Field(field, "blocks[%u].device", i), false;
    if (!s_IsInt(json_object_get(block, "step"), 0, 63)) return s_Field(field, "blocks[%u].step", i), false;
  } else if (!s_IsText(json_object_get(block, "point"), 96)) {
    return s_Field(field, "blocks[%u].point", i), false;
  }
  if (!s_IsInt(json_object_get(block, "row"), 0, 4095)) return s_Field(field, "blocks[%u].row", i), false;
  return true;
}

static bool s_SameText(const json_t* a, const json_t* b) {
  return json_string_length(a) == json_string_length(b) &&
         memcmp(json_string_value(a), json_string_value(b), json_string_length(a)) == 0;
}

static bool s_CheckConnection(const json_t* connections, unsigned i, char* field) {
  const json_t* c = json_array_get(connections, i);
  if (!json_is_object(c)) return s_Field(field, "connections[%u]", i), false;
  if (const char* key = s_ForeignKey(c, s_ConnectionKeys)) return s_Field(field, "connections[%u].%s", i, key), false;
  const json_t* src = json_object_get(c, "src");
  const json_t* dst = json_object_get(c, "dst");
  if (!s_IsText(src, 96)) return s_Field(field, "connections[%u].src", i), false;
  if (!s_IsText(dst, 96)) return s_Field(field, "connections[%u].dst", i), false;
  for (unsigned j = 0; j < i; j++) {
    const json_t* e = json_array_get(connections, j);  // already checked
    if (s_SameText(src, json_object_get(e, "src")) && s_SameText(dst, json_object_get(e, "dst")))
      return s_Field(field, "connections[%u]", i), false;
  }
  return true;
}

// Steps 3 to 7 of the validation (the object and its id are checked): true, or
// false with the failing field.
static bool s_Validate(const json_t* process, char* field) {
  if (const char* key = s_ForeignKey(process, s_ProcessKeys)) return s_Field(field, "%s", key), false;
  if (!s_IsInt(json_object_get(process, "v"), 1, 1)) return s_Field(field, "v"), false;
  if (!s_IsText(json_object_get(process, "name"), 64)) return s_Field(field, "name"), false;
  if (!s_IsInt(json_object_get(process, "rev"), 1, PROCESSSTORE_MAX_REV)) return s_Field(field, "rev"), false;
  if (const json_t* controllers = json_object_get(process, "controllers")) {
    if (!json_is_array(controllers) || json_array_size(controllers) > PROCESSSTORE_MAX_CONTROLLERS)
      return s_Field(field, "controllers"), false;
    for (unsigned i = 0; i < json_array_size(controllers); i++)
      if (!s_IsText(json_array_get(controllers, i), 36)) return s_Field(field, "controllers[%u]", i), false;
  }
  const json_t* blocks = json_object_get(process, "blocks");
  if (!json_is_array(blocks) || json_array_size(blocks) > PROCESSSTORE_MAX_BLOCKS) return s_Field(field, "blocks"), false;
  for (unsigned i = 0; i < json_array_size(blocks); i++)
    if (!s_CheckBlock(json_array_get(blocks, i), i, field)) return false;
  if (const json_t* connections = json_object_get(process, "connections")) {
    if (!json_is_array(connections) || json_array_size(connections) > PROCESSSTORE_MAX_CONNECTIONS)
      return s_Field(field, "connections"), false;
    for (unsigned i = 0; i < json_array_size(connections); i++)
      if (!s_CheckConnection(connections, i, field)) return false;
  }
  return true;
}

// ---- files ----

static bool s_Exists(const char* path) {
  const char* resolved = Folder_ResolvePath(path);
  struct stat st;
  return resolved && lstat(resolved, &st) == 0;
}

// What reading a stored file gave. A damaged file (empty, over 8192 bytes, not
// JSON, not an object) is unreadable by content and counts as revision 0; a
// failed read (an I/O error, a looping link, no memory) says nothing about the
// content, so nothing may be written over it on its account.
enum class s_Read { Loaded, Missing, Damaged, Failed };

// jansson's reader drops the bytes of a token whose copy runs out of memory and
// still succeeds; its writer does the same with object keys. A parse is trusted
// when it dumps back to the file's bytes (every file this store writes does)
// or when a second parse gives the same value.
static bool s_Trusted(const json_t* object, const char* bytes, size_t length) {
  char* text = json_dumps(object, JSON_COMPACT);
  bool same = text && strlen(text) == length && memcmp(text, bytes, length) == 0;
  JSON_FreeText(text);
  if (same) return true;
  json_error_t error;
  json_t* again = json_loadb(bytes, length, 0, &error);
  same = again && json_equal(again, (json_t*)object);
  json_decref(again);
  return same;
}

static s_Read s_Load(const char* path, json_t** out) {
  *out = NULL;
  FILE* file = NULL;
  if (File_Open(&file, path, "rb") != 0) return errno == ENOENT ? s_Read::Missing : s_Read::Failed;
  s_Read result = s_Read::Failed;
  const long length = File_GetSize(file);
  if (length == 0 || length > PROCESSSTORE_MAX_BYTES) {
    result = s_Read::Damaged;
  } else if (length > 0) {
    char* bytes = (char*)WAllocator_Alloc((size_t)length);
    if (bytes && File_ReadAll(file, bytes, (size_t)length) == (int)length) {
      json_error_t error;
      memset(&error, 0, sizeof error);  // jansson leaves it unset when its first allocation fails
      *out = json_loadb(bytes, (size_t)length, 0, &error);
      if (json_is_object(*out)) {
        result = s_Trusted(*out, bytes, (size_t)length) ? s_Read::Loaded : s_Read::Failed;
        if (result == s_Read::Failed) {
          json_decref(*out);
          *out = NULL;
        }
      } else {
        result = !*out && JSON_ParseRanOutOfMemory(&error, bytes, (size_t)length) ? s_Read::Failed : s_Read::Damaged;
        json_decref(*out);
        *out = NULL;
      }
    }
    WAllocator_Free(bytes);
  }
  const int error = errno;  // the failure's, for the caller's log line
  File_Close(file);
  errno = error;
  return result;
}

static json_int_t s_RevOf(const json_t* object) {
  const json_t* rev = json_object_get(object, "rev");
  return json_is_integer(rev) ? json_integer_value(rev) : 0;
}

static bool s_IsTombstone(const json_t* object) { return json_is_true(json_object_get(object, "deleted")); }

// Preparation for an id: removes a stray scratch file, then tells whether the
// file exists and its revision (0 when damaged or without an integer "rev").
// 0; -6 when the file exists but could not be read.
static int s_Prepare(const char* id, bool* exists, json_int_t* rev) {
  char path[PROCESSSTORE_PATH_SIZE];
  static const char* const strays[] = {".tmp", ".tmp.part"};  // File_WriteAtomic's scratch and its private name
  for (const char* extension : strays) {
    s_Path(path, id, extension);
    if (!s_Exists(path)) continue;
    OLOG_WRN(TAG, "Removing a stray %s", path);
    if (File_Remove(path) != 0) OLOG_WRN(TAG, "Could not remove the stray %s", path);
  }
  s_Path(path, id, ".json");
  *exists = s_Exists(path);
  *rev = 0;
  if (!*exists) return 0;
  json_t* stored = NULL;
  if (s_Load(path, &stored) == s_Read::Failed) {
    OLOG_ERR(TAG, "Could not read %s: %s", path, strerror(errno));
    return PROCESSSTORE_ERR_STORAGE;
  }
  *rev = s_RevOf(stored);
  json_decref(stored);
  return 0;
}

// ---- scanning and making room ----

int ProcessStore_Scan(int (*visit)(void* user, const char* name, const FolderItem* item), void* user) {
  FolderIterator it;
  if (Folder_Open(&it, PROCESSSTORE_FOLDER) != 0) {
    Folder_Close(&it);
    return -1;
  }
  for (; Folder_HasNext(&it); Folder_Next(&it)) {
    const char* name = it.entry->d_name;
    if (strlen(name) != PROCESSSTORE_NAME_LENGTH || strcmp(name + PROCESSSTORE_ID_LENGTH, ".json") != 0) continue;
    char id[PROCESSSTORE_ID_LENGTH + 1];
    memcpy(id, name, PROCESSSTORE_ID_LENGTH);
    id[PROCESSSTORE_ID_LENGTH] = 0;
    if (!ProcessStore_IsValidId(id)) continue;
    FolderItem item;
    const bool examined = Folder_ReadItem(&it, &item) == 0;
    if (examined && item.isDirectory) continue;
    if (visit(user, name, examined ? &item : NULL) != 0) break;
  }
  Folder_Close(&it);
  return 0;
}

struct s_Tombstone {
  char id[PROCESSSTORE_ID_LENGTH + 1];
  int64_t seconds;
  int64_t nanoseconds;
};

struct s_Collection {
  s_Tombstone* list;
  uint32_t count;
  bool readFailed;  // a file that might be a tombstone could not be read
};

static int s_CountVisit(void* user, const char*, const FolderItem*) {
  (*(uint32_t*)user)++;
  return 0;
}

static int s_CollectVisit(void* user, const char* name, const FolderItem* item) {
  s_Collection* c = (s_Collection*)user;
  if (c->count >= PROCESSSTORE_MAX_FILES) return 1;
  char path[PROCESSSTORE_PATH_SIZE];
  snprintf(path, sizeof path, "%s/%s", PROCESSSTORE_FOLDER, name);
  json_t* stored = NULL;
  if (s_Load(path, &stored) == s_Read::Failed) c->readFailed = true;
  const bool tombstone = stored && s_IsTombstone(stored);
  json_decref(stored);
  if (!tombstone) return 0;
  s_Tombstone* t = &c->list[c->count++];
  memcpy(t->id, name, PROCESSSTORE_ID_LENGTH);
  t->id[PROCESSSTORE_ID_LENGTH] = 0;
  t->seconds = item ? (int64_t)item->status.st_mtim.tv_sec : 0;
  t->nanoseconds = item ? (int64_t)item->status.st_mtim.tv_nsec : 0;
  return 0;
}

static int s_CompareTombstones(const void* a, const void* b) {
  const s_Tombstone* x = (const s_Tombstone*)a;
  const s_Tombstone* y = (const s_Tombstone*)b;
  if (x->seconds != y->seconds) return x->seconds < y->seconds ? -1 : 1;
  if (x->nanoseconds != y->nanoseconds) return x->nanoseconds < y->nanoseconds ? -1 : 1;
  return strcmp(x->id, y->id);
}

// Before a new file is created: 0 when fewer than 64 files remain (after
// removing the oldest tombstones if needed); -5 full of live processes; -6 the
// folder cannot be read, no memory, or a tombstone could not be removed (or a
// file not read) when the room is still missing.
static int s_MakeRoom(void) {
  uint32_t files = 0;
  if (ProcessStore_Scan(s_CountVisit, &files) != 0) {
    OLOG_ERR(TAG, "Could not read the folder %s", PROCESSSTORE_FOLDER);
    return PROCESSSTORE_ERR_STORAGE;
  }
  if (files < PROCESSSTORE_MAX_FILES) return 0;
  s_Collection c = {(s_Tombstone*)WAllocator_Alloc(PROCESSSTORE_MAX_FILES * sizeof(s_Tombstone)), 0, false};
  if (!c.list) {
    OLOG_ERR(TAG, "No memory for the tombstone list");
    return PROCESSSTORE_ERR_STORAGE;
  }
  if (ProcessStore_Scan(s_CollectVisit, &c) != 0) {
    WAllocator_Free(c.list);
    OLOG_ERR(TAG, "Could not read the folder %s", PROCESSSTORE_FOLDER);
    return PROCESSSTORE_ERR_STORAGE;
  }
  qsort(c.list, c.count, sizeof(s_Tombstone), s_CompareTombstones);
  bool failed = false;
  for (uint32_t i = 0; i < c.count && files > PROCESSSTORE_MAX_FILES - 1; i++) {
    char path[PROCESSSTORE_PATH_SIZE];
    s_Path(path, c.list[i].id, ".json");
    if (File_Remove(path) == 0) {
      files--;
    } else {
      OLOG_ERR(TAG, "Could not remove the tombstone %s", path);
      failed = true;
    }
  }
  WAllocator_Free(c.list);
  if (files <= PROCESSSTORE_MAX_FILES - 1) return 0;
  if (failed || c.readFailed) return PROCESSSTORE_ERR_STORAGE;
  OLOG_WRN(TAG, "The store is full: %u live processes", (unsigned)files);
  return PROCESSSTORE_ERR_FULL;
}

// Writes object's compact text as the id's file: 0; -4 over 8192 bytes; -5/-6
// from making room for a new file; -6 no text or the write failed.
// Whether text reads back as object (see s_Trusted).
static bool s_ReadsBackAs(const char* text, size_t length, const json_t* object) {
  json_error_t error;
  json_t* back = json_loadb(text, length, 0, &error);
  const bool same = back && json_equal(back, (json_t*)object);
  json_decref(back);
  return same;
}

static int s_Write(const char* id, const json_t* object, bool exists) {
  char* text = json_dumps(object, JSON_COMPACT);
  const size_t length = text ? strlen(text) : 0;
  if (!text || (length <= PROCESSSTORE_MAX_BYTES && !s_ReadsBackAs(text, length, object))) {
    JSON_FreeText(text);
    OLOG_ERR(TAG, "Could not form the text of %s", id);
    return PROCESSSTORE_ERR_STORAGE;
  }
  if (length > PROCESSSTORE_MAX_BYTES) {
    JSON_FreeText(text);
    OLOG_WRN(TAG, "processSave %s: %u bytes is too large", id, (unsigned)length);
    return PROCESSSTORE_ERR_TOO_LARGE;
  }
  int rc = exists ? 0 : s_MakeRoom();
  if (rc == 0) {
    char path[PROCESSSTORE_PATH_SIZE];
    s_Path(path, id, ".json");
    int written = File_WriteAtomic(path, text, (long)length);
    if (written != 0) {
      OLOG_ERR(TAG, "Could not write %s: %i", path, written);
      rc = PROCESSSTORE_ERR_STORAGE;
    }
  }
  JSON_FreeText(text);
  return rc;
}

// ---- requests ----

int ProcessStore_Initialize(void) {
  if (Folder_Create(PROCESSSTORE_FOLDER) < 0) {
    OLOG_ERR(TAG, "Failed to create folder: %s", PROCESSSTORE_FOLDER);
    return -1;
  }
  return 0;
}

struct s_Listing {
  json_t* array;
  bool failed;
};

// One entry of the list: {"id", "rev", then "deleted": true or "name"}.
static json_t* s_ListEntry(const char* id, const json_t* stored) {
  json_t* entry = json_pack("{sssI}", "id", id, "rev", (json_int_t)s_RevOf(stored));
  if (!entry) return NULL;
  int rc;
  if (s_IsTombstone(stored)) {
    rc = json_object_set_new(entry, "deleted", json_true());
  } else {
    const json_t* name = json_object_get(stored, "name");
    rc = json_is_string(name) ? json_object_set(entry, "name", (json_t*)name)
                              : json_object_set_new(entry, "name", json_string(""));
  }
  if (rc != 0) {
    json_decref(entry);
    return NULL;
  }
  return entry;
}

static int s_ListVisit(void* user, const char* name, const FolderItem*) {
  s_Listing* listing = (s_Listing*)user;
  char path[PROCESSSTORE_PATH_SIZE];
  snprintf(path, sizeof path, "%s/%s", PROCESSSTORE_FOLDER, name);
  json_t* stored = NULL;
  const s_Read read = s_Load(path, &stored);
  if (read == s_Read::Failed) {  // not a damaged file: the list would hide a process
    OLOG_ERR(TAG, "processList: could not read %s: %s", name, strerror(errno));
    listing->failed = true;
    return 1;
  }
  if (read != s_Read::Loaded) {
    OLOG_WRN(TAG, "processList: %s is unreadable, skipped", name);
    return 0;
  }
  char id[PROCESSSTORE_ID_LENGTH + 1];
  memcpy(id, name, PROCESSSTORE_ID_LENGTH);
  id[PROCESSSTORE_ID_LENGTH] = 0;
  json_t* entry = s_ListEntry(id, stored);
  json_decref(stored);
  if (!entry || json_array_append_new(listing->array, entry) != 0) {  // the append releases the entry
    OLOG_ERR(TAG, "processList: no memory for the list");
    listing->failed = true;
    return 1;
  }
  return 0;
}

int ProcessStore_List(const json_t* body, json_t** reply) {
  (void)body;
  s_Listing listing = {json_array(), false};
  if (!listing.array) return PROCESSSTORE_ERR_STORAGE;
  if (ProcessStore_Scan(s_ListVisit, &listing) != 0) {
    OLOG_ERR(TAG, "processList: could not read the folder %s", PROCESSSTORE_FOLDER);
    json_decref(listing.array);
    return PROCESSSTORE_ERR_STORAGE;
  }
  if (listing.failed) {
    json_decref(listing.array);
    return PROCESSSTORE_ERR_STORAGE;
  }
  return s_Reply(reply, json_pack("{so}", "processes", listing.array), PROCESSSTORE_OK);
}

int ProcessStore_Get(const json_t* body, json_t** reply) {
  const char* id = s_IdOf(body);
  if (!id) return PROCESSSTORE_ERR_ID;
  char path[PROCESSSTORE_PATH_SIZE];
  s_Path(path, id, ".json");
  json_t* stored = NULL;
  const s_Read read = s_Load(path, &stored);
  if (read == s_Read::Failed) OLOG_ERR(TAG, "Could not read %s: %s", path, strerror(errno));
  if (read != s_Read::Loaded) return PROCESSSTORE_ERR_NOT_FOUND;
  return s_Reply(reply, stored, PROCESSSTORE_OK);
}

int ProcessStore_Save(const json_t* body, json_t** reply) {
  const json_t* process = json_object_get(body, "process");
  if (!json_is_object(process)) return s_Invalid(reply, "processSave", "?", "process");
  const char* id = s_IdOf(process);
  if (!id) {
    OLOG_WRN(TAG, "processSave: invalid or missing id");
    return PROCESSSTORE_ERR_ID;
  }
  char field[PROCESSSTORE_FIELD_MAX + 1];
  if (!s_Validate(process, field)) return s_Invalid(reply, "processSave", id, field);
  const json_int_t rev = json_integer_value(json_object_get(process, "rev"));
  bool exists;
  json_int_t stored;
  if (int rc = s_Prepare(id, &exists, &stored)) return rc;
  if (exists && stored >= rev) return s_ReplyRev(reply, stored, PROCESSSTORE_STALE);
  json_t* data = json_pack("{sI}", "rev", rev);  // made first: 0 always means written and answered
  if (!data) return PROCESSSTORE_ERR_STORAGE;
  int rc = s_Write(id, process, exists);
  if (rc != 0) {
    json_decref(data);
    return rc;
  }
  return s_Reply(reply, data, PROCESSSTORE_OK);
}

int ProcessStore_Delete(const json_t* body, json_t** reply) {
  const char* id = s_IdOf(body);
  if (!id) {
    OLOG_WRN(TAG, "processDelete: invalid or missing id");
    return PROCESSSTORE_ERR_ID;
  }
  const json_t* revValue = json_object_get(body, "rev");
  if (!s_IsInt(revValue, 1, PROCESSSTORE_MAX_REV))
    return s_Invalid(reply, "processDelete", id, "rev");
  const json_t* tombstone = json_object_get(body, "tombstone");
  if (!json_is_boolean(tombstone)) return s_Invalid(reply, "processDelete", id, "tombstone");
  const json_int_t rev = json_integer_value(revValue);
  bool exists;
  json_int_t stored;
  if (int rc = s_Prepare(id, &exists, &stored)) return rc;
  if (exists && stored >= rev) return s_ReplyRev(reply, stored, PROCESSSTORE_STALE);
  json_t* data = json_object();  // made first: 0 always means done and answered
  if (!data) return PROCESSSTORE_ERR_STORAGE;
  int rc = 0;
  if (json_is_true(tombstone)) {
    json_t* object = json_pack("{sisssIsb}", "v", 1, "id", id, "rev", rev, "deleted", 1);
    rc = object ? s_Write(id, object, exists) : PROCESSSTORE_ERR_STORAGE;
    json_decref(object);
  } else if (exists) {
    char path[PROCESSSTORE_PATH_SIZE];
    s_Path(path, id, ".json");
    if (File_Remove(path) != 0) {
      OLOG_ERR(TAG, "Could not remove %s", path);
      rc = PROCESSSTORE_ERR_STORAGE;
    }
  }
  if (rc != 0) {
    json_decref(data);
    return rc;
  }
  return s_Reply(reply, data, PROCESSSTORE_OK);
}
