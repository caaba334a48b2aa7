// The calendar store: names, etags and file keys, "calendar.json", the index,
// the journal with its recovery, settling and the client commit.
//
// Files are read through s_ReadBounded, which tells a missing file (ENOENT)
// from one that exists but cannot be read: only the first may be replaced by a
// fresh state, the second fails the operation with -7 and changes nothing.
#include "DeviceCalendar/DeviceCalendar.h"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "DeviceCalendar/DeviceCalendarState.h"
#include "File.h"
#include "JSON/JSON.h"
#include "Folder.h"
#include "OLog/OLog.h"
#include "WAllocator.h"
#include "crc.h"
#include "uuid.h"

static const char* const TAG = "DeviceCalendar";

static const char* const s_Meta = "calendar.json";
static const char* const s_MetaTmp = "calendar.tmp";
static const char* const s_MetaPart = "calendar.tmp.part";  // File_WriteAtomic's private name
static const char* const s_Corrupt = "calendar.corrupt";
static const char* const s_Journal = ".journal";
static const char* const s_JournalTmp = ".jtmp";
static const char* const s_MetaScratch = ".tcal";

static uint32_t s_BasGeneration = 0;

uint32_t DeviceCalendar_NextBasGeneration(void) {
  s_BasGeneration = s_BasGeneration == 0xFFFFFFFFu ? 1 : s_BasGeneration + 1;
  return s_BasGeneration;
}

// json_dumps under memory pressure can drop pieces of its output and still
// answer a text; a text that does not read back as the same value is refused
// (NULL, "no memory") so that a damaged calendar.json or journal is never written.
static char* s_Dump(const json_t* root, size_t flags) {
  char* text = json_dumps(root, flags);
  if (!text) return nullptr;
  json_error_t error;
  json_t* back = json_loads(text, 0, &error);
  bool same = back && json_equal(back, root);
  json_decref(back);
  if (same) return text;
  JSON_FreeText(text);
  return nullptr;
}

// Reads a JSON text: 0 with the value, or 0 with NULL for a damaged text; -4
// when memory ran out. jansson's reader may drop characters when a buffer
// cannot grow and still answer a value, so the text is read twice and the two
// values must be equal.
static int s_Load(const uint8_t* data, size_t length, json_t** out) {
  *out = nullptr;
  json_error_t error;
  memset(&error, 0, sizeof error);  // an early failure leaves it unset
  json_t* first = json_loadb((const char*)data, length, 0, &error);
  if (!first) return JSON_ParseRanOutOfMemory(&error, data, length) ? -4 : 0;
  memset(&error, 0, sizeof error);
  json_t* second = json_loadb((const char*)data, length, 0, &error);
  bool same = second && json_equal(first, second);
  json_decref(second);
  if (!same) {
    json_decref(first);
    return -4;
  }
  *out = first;
  return 0;
}

// ---- texts ----

static char* s_Strdup(const char* text) {
  size_t n = strlen(text);
  char* copy = (char*)WAllocator_Alloc(n + 1);
  if (copy) memcpy(copy, text, n + 1);
  return copy;
}

static bool s_KeyChar(char c, bool first) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') return true;
  return !first && c == '.';
}

static bool s_IsKey(const char* text, size_t length) {
  if (length < 1 || length > DEVICECALENDAR_MAX_KEY) return false;
  for (size_t i = 0; i < length; i++)
    if (!s_KeyChar(text[i], i == 0)) return false;
  return true;
}

static bool s_IsDigits(const char* text, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. With
// units set, the UTF-16 code units are handed to it one by one.
template <typename Units>
static bool s_Utf8(const uint8_t* text, size_t length, Units units) {
  size_t i = 0;
  while (i < length) {
    uint8_t b = text[i];
    uint32_t cp;
    size_t n;
    if (b < 0x80) {
      cp = b;
      n = 0;
    } else if (b >= 0xC0 && b <= 0xDF) {
      cp = b & 0x1F;
      n = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      cp = b & 0x0F;
      n = 2;
    } else if (b >= 0xF0 && b <= 0xF7) {
      cp = b & 0x07;
      n = 3;
    } else {
      return false;
    }
    if (length - i - 1 < n) return false;
    for (size_t k = 1; k <= n; k++) {
      uint8_t c = text[i + k];
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    static const uint32_t kMinimum[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    if (cp >= 0x10000) {
      units((uint16_t)(0xD800 + ((cp - 0x10000) >> 10)));
      units((uint16_t)(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      units((uint16_t)cp);
    }
    i += n + 1;
  }
  return true;
}

static bool s_ValidUtf8(const uint8_t* text, size_t length) {
  return s_Utf8(text, length, [](uint16_t) {});
}

int DeviceCalendar_IsUUID(const char* text) { return text && uuid_Validate(text) == 1 ? 1 : 0; }

int DeviceCalendar_IsTxID(const char* text) {
  if (!text) return 0;
  size_t n = strlen(text);
  if (n < 1 || n > DEVICECALENDAR_MAX_TXID) return 0;
  for (size_t i = 0; i < n; i++)
    if (!s_KeyChar(text[i], false) && text[i] != ':') return 0;
  return 1;
}

int DeviceCalendar_IsProviderID(const char* text) {
  if (!text) return 0;
  size_t n = strlen(text);
  if (n < 1 || n > 64) return 0;
  for (size_t i = 0; i < n; i++)
    if (!s_KeyChar(text[i], false)) return 0;
  return 1;
}

int DeviceCalendar_IsDisplayName(const char* text) {
  if (!text) return 0;
  size_t n = strlen(text);
  if (n < 1 || n > DEVICECALENDAR_MAX_DISPLAY_NAME) return 0;
  for (size_t i = 0; i < n; i++)
    if ((uint8_t)text[i] < 32 || (uint8_t)text[i] == 127) return 0;
  return s_ValidUtf8((const uint8_t*)text, n) ? 1 : 0;
}

static bool s_HasIcsShape(const char* name, size_t* stem) {
  size_t n = strlen(name);
  if (n < DEVICECALENDAR_MIN_NAME || n > DEVICECALENDAR_MAX_NAME) return false;
  if (memcmp(name + n - 4, ".ics", 4) != 0) return false;
  *stem = n - 4;
  return true;
}

int DeviceCalendar_IsBasName(const char* name) {
  size_t stem;
  if (!name || !s_HasIcsShape(name, &stem)) return 0;
  if (stem < 5 || memcmp(name, "bas-", 4) != 0) return 0;
  return s_IsKey(name, stem) ? 1 : 0;
}

int DeviceCalendar_CheckLocalName(const char* name, size_t* keyLength, uint8_t* isOverride) {
  size_t stem;
  if (!name || !s_HasIcsShape(name, &stem)) return -1;
  if (strncasecmp(name, "bas-", 4) == 0) return -2;
  const char* tilde = (const char*)memchr(name, '~', stem);
  size_t key = tilde ? (size_t)(tilde - name) : stem;
  if (!s_IsKey(name, key)) return -1;
  if (tilde) {
    const char* stamp = tilde + 1;
    size_t n = stem - key - 1;
    bool date = n == 8 && s_IsDigits(stamp, 8);
    bool utc = n == 16 && s_IsDigits(stamp, 8) && stamp[8] == 'T' && s_IsDigits(stamp + 9, 6) && stamp[15] == 'Z';
    if (!date && !utc) return -1;
  }
  if (keyLength) *keyLength = key;
  if (isOverride) *isOverride = tilde ? 1 : 0;
  return 0;
}

static bool s_IsIndexName(const char* name) {
  return DeviceCalendar_IsBasName(name) || DeviceCalendar_CheckLocalName(name, nullptr, nullptr) == 0;
}

int DeviceCalendar_BasFileName(const char* bookingId, char* out, size_t size) {
  if (out && size) out[0] = 0;
  if (!bookingId || !out) return -1;
  size_t n = strlen(bookingId);
  if (n < 1 || n > 116 || size < n + 9) return -1;
  memcpy(out, "bas-", 4);
  for (size_t i = 0; i < n; i++) {
    char c = bookingId[i];
    out[4 + i] = (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
  }
  memcpy(out + 4 + n, ".ics", 5);
  if (!DeviceCalendar_IsBasName(out)) {
    out[0] = 0;
    return -1;
  }
  return 0;
}

static size_t s_StemLength(const char* name) {
  size_t n = strlen(name);
  return (n >= 4 && memcmp(name + n - 4, ".ics", 4) == 0) ? n - 4 : n;
}

int DeviceCalendar_CompareNames(const char* a, const char* b) {
  size_t na = s_StemLength(a), nb = s_StemLength(b);
  size_t n = na < nb ? na : nb;
  for (size_t i = 0; i < n; i++) {
    unsigned ca = (uint8_t)a[i] == '~' ? 1u : (uint8_t)a[i];
    unsigned cb = (uint8_t)b[i] == '~' ? 1u : (uint8_t)b[i];
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (na != nb) return na < nb ? -1 : 1;
  int rc = strcmp(a, b);
  return rc < 0 ? -1 : (rc > 0 ? 1 : 0);
}

void DeviceCalendar_Etag(uint32_t crc, uint32_t length, char* out) {
  if (out) snprintf(out, DEVICECALENDAR_ETAG_SIZE, "%08" PRIx32 "-%" PRIu32, crc, length);
}

void DeviceCalendar_EtagOf(const void* data, size_t length, char* out) {
  DeviceCalendar_Etag(crc32(0, (const uint8_t*)data, length), (uint32_t)length, out);
}

int DeviceCalendar_FileKeyFor(const char* uid, size_t length, char* out) {
  if (!uid || !out) return -1;
  out[0] = 0;
  if (s_IsKey(uid, length)) {
    memcpy(out, uid, length);
    out[length] = 0;
    return 0;
  }
  uint32_t fnv = 0x811C9DC5u, mix = 0x5AD1E806u;
  bool valid = s_Utf8((const uint8_t*)uid, length, [&](uint16_t unit) {
    fnv = (fnv ^ unit) * 0x01000193u;
    mix = (mix ^ unit) * 0x5BD1E995u;
  });
  if (!valid) return -1;
  snprintf(out, DEVICECALENDAR_KEY_SIZE, "x%08" PRIx32 "%08" PRIx32, fnv, mix);
  return 0;
}

static uint64_t s_TxHash(const char* txid) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (const char* p = txid; *p; p++) h = (h ^ (uint8_t)*p) * 0x100000001B3ull;
  return h;
}

// ---- paths and file reads ----

static int s_Path(const char* folder, const char* name, char out[DEVICECALENDAR_PATH_SIZE]) {
  int n = snprintf(out, DEVICECALENDAR_PATH_SIZE, "%s/%s", folder, name);
  return (n > 0 && n < DEVICECALENDAR_PATH_SIZE) ? 0 : -1;
}

enum : int {
  READ_OK = 0,
  READ_MISSING = 1,  // ENOENT
  READ_EMPTY = -2,
  READ_TOO_LARGE = -3,
  READ_NO_MEMORY = -4,
  READ_FAILED = -7,  // exists but cannot be opened or read; *error holds errno
};

// The whole file, at most maximum bytes, NUL-terminated. Anything but a regular
// file is refused before it is opened, so a fifo never blocks the worker.
static int s_ReadBounded(const char* path, size_t maximum, uint8_t** data, size_t* length, int* error) {
  *data = nullptr;
  *length = 0;
  *error = 0;
  struct stat st;
  if (stat(Folder_GetFullPath(path), &st) != 0) {
    *error = errno;
    return errno == ENOENT ? READ_MISSING : READ_FAILED;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return READ_FAILED;
  }
  FILE* file = nullptr;
  errno = 0;
  if (File_Open(&file, path, "rb") != 0) {
    *error = errno ? errno : EIO;
    return *error == ENOENT ? READ_MISSING : READ_FAILED;
  }
  long size = File_GetSize(file);
  int rc = READ_OK;
  uint8_t* block = nullptr;
  if (size < 0) {
    *error = errno ? errno : EIO;
    rc = READ_FAILED;
  } else if (size == 0) {
    rc = READ_EMPTY;
  } else if ((size_t)size > maximum) {
    rc = READ_TOO_LARGE;
  } else if (!(block = (uint8_t*)WAllocator_Alloc((size_t)size + 1))) {
    rc = READ_NO_MEMORY;
  } else {
    errno = 0;
    if (File_ReadAll(file, block, (size_t)size) != (int)size) {
      *error = errno ? errno : EIO;
      WAllocator_Free(block);
      block = nullptr;
      rc = READ_FAILED;
    }
  }
  File_Close(file);
  if (rc == READ_EMPTY) {
    block = (uint8_t*)WAllocator_Alloc(1);
    if (!block) return READ_NO_MEMORY;
    size = 0;
  }
  if (!block) return rc;
  block[size] = 0;
  *data = block;
  *length = (size_t)size;
  return rc;
}

static int s_SyncFolder(const char* folder) {
  char path[DEVICECALENDAR_PATH_SIZE];
  if (s_Path(folder, s_Journal, path) != 0) return -1;
  return File_SyncParentDirectory(path);  // failures ignored by the callers
}

static bool s_Exists(const char* folder, const char* name) {
  char path[DEVICECALENDAR_PATH_SIZE];
  if (s_Path(folder, name, path) != 0) return false;
  struct stat st;
  return lstat(Folder_GetFullPath(path), &st) == 0;
}

static int s_RemoveIn(const char* folder, const char* name) {
  char path[DEVICECALENDAR_PATH_SIZE];
  if (s_Path(folder, name, path) != 0) return -1;
  return File_Remove(path);
}

// Writes a whole file so that it is on the medium before returning: 0, -7.
static int s_DurableWrite(const char* id, const char* path, const void* bytes, size_t n) {
  FILE* file = nullptr;
  if (File_Open(&file, path, "wb") != 0) {
    OLOG_ERR(TAG, "%s: could not open \"%s\" for writing", id, path);
    return -7;
  }
  bool ok = (n == 0 || File_WriteAll(file, bytes, n) == (int)n) && File_Sync(file) == 0;
  if (File_Close(file) != 0) ok = false;
  if (!ok) {
    OLOG_ERR(TAG, "%s: could not write \"%s\"", id, path);
    File_Remove(path);
    return -7;
  }
  return 0;
}

// ---- the connection record ----

static bool s_IsUuidText(const json_t* value) {
  return json_is_string(value) && uuid_Validate(json_string_value(value)) == 1;
}

int DeviceCalendar_BasFromJSON(const json_t* object, DeviceCalendar_BasConnection* out) {
  if (!json_is_object(object)) return -1;
  DeviceCalendar_BasConnection c;
  memset(&c, 0, sizeof c);
  const json_t* provider = json_object_get(object, "provider");
  if (!json_is_string(provider) || !DeviceCalendar_IsProviderID(json_string_value(provider))) return -1;
  strcpy(c.provider, json_string_value(provider));
  const json_t* customer = json_object_get(object, "customer");
  if (!s_IsUuidText(customer)) return -1;
  strcpy(c.customer, json_string_value(customer));
  const json_t* resources = json_object_get(object, "resources");
  size_t count = json_array_size(resources);
  if (!json_is_array(resources) || count < 1 || count > DEVICECALENDAR_MAX_RESOURCES) return -1;
  for (size_t i = 0; i < count; i++) {
    const json_t* r = json_array_get(resources, i);
    if (!s_IsUuidText(r)) return -1;
    for (size_t k = 0; k < i; k++)
      if (strcasecmp(c.resources[k], json_string_value(r)) == 0) return -1;
    strcpy(c.resources[i], json_string_value(r));
  }
  c.resourceCount = (uint32_t)count;
  const json_t* days = json_object_get(object, "daysAhead");
  if (!days || json_is_null(days)) {
    c.daysAhead = 7;
  } else if (json_is_integer(days) && json_integer_value(days) >= 1 && json_integer_value(days) <= 365) {
    c.daysAhead = (int32_t)json_integer_value(days);
  } else {
    return -1;
  }
  const json_t* synced = json_object_get(object, "synced");
  if (synced && !json_is_null(synced)) {
    if (!json_is_integer(synced) || json_integer_value(synced) < 0) return -1;
    c.synced = (uint64_t)json_integer_value(synced);
  }
  if (out) *out = c;
  return 0;
}

json_t* DeviceCalendar_BasToJSON(const DeviceCalendar_BasConnection* connection) {
  if (!connection) return nullptr;
  json_t* object = json_object();
  json_t* resources = json_array();
  if (!object || !resources) {
    json_decref(object);
    json_decref(resources);
    return nullptr;
  }
  bool ok = true;
  for (uint32_t i = 0; i < connection->resourceCount && i < DEVICECALENDAR_MAX_RESOURCES; i++)
    ok = ok && json_array_append_new(resources, json_string(connection->resources[i])) == 0;
  ok = ok && json_object_set_new(object, "provider", json_string(connection->provider)) == 0;
  ok = ok && json_object_set_new(object, "customer", json_string(connection->customer)) == 0;
  ok = ok && json_object_set(object, "resources", resources) == 0;
  json_decref(resources);
  ok = ok && json_object_set_new(object, "daysAhead", json_integer(connection->daysAhead)) == 0;
  ok = ok && json_object_set_new(object, "synced", json_integer((json_int_t)connection->synced)) == 0;
  if (!ok) {
    json_decref(object);
    return nullptr;
  }
  return object;
}

int DeviceCalendar_BasSameSource(const DeviceCalendar_BasConnection* a, const DeviceCalendar_BasConnection* b) {
  if (!a || !b) return 0;
  if (strcmp(a->provider, b->provider) != 0 || strcasecmp(a->customer, b->customer) != 0) return 0;
  if (a->resourceCount != b->resourceCount) return 0;
  for (uint32_t i = 0; i < a->resourceCount && i < DEVICECALENDAR_MAX_RESOURCES; i++) {
    bool found = false;
    for (uint32_t k = 0; k < b->resourceCount && k < DEVICECALENDAR_MAX_RESOURCES && !found; k++)
      found = strcasecmp(a->resources[i], b->resources[k]) == 0;
    if (!found) return 0;
  }
  return 1;
}

int DeviceCalendar_GetBas(const DeviceCalendar* calendar, DeviceCalendar_BasConnection* out) {
  if (!calendar || !calendar->bas) return -2;
  return DeviceCalendar_BasFromJSON(calendar->bas, out) == 0 ? 0 : -1;
}

void DeviceCalendar_SetBasStatus(DeviceCalendar* calendar, int32_t status, const char* message) {
  if (!calendar) return;
  calendar->lastStatus = status;
  if (!message) message = "";
  size_t n = strlen(message);
  if (n > DEVICECALENDAR_MAX_STATUS) {
    n = DEVICECALENDAR_MAX_STATUS;
    while (n > 0 && ((uint8_t)message[n] & 0xC0) == 0x80) n--;  // never end inside a character
  }
  if (n == 0) {
    WAllocator_Free(calendar->lastStatusMessage);
    calendar->lastStatusMessage = nullptr;
    return;
  }
  const char* old = calendar->lastStatusMessage;
  if (old && strlen(old) == n && memcmp(old, message, n) == 0) return;
  char* copy = (char*)WAllocator_Alloc(n + 1);
  if (!copy) return;  // the old message stays
  memcpy(copy, message, n);
  copy[n] = 0;
  WAllocator_Free(calendar->lastStatusMessage);
  calendar->lastStatusMessage = copy;
}

// ---- metadata ----

static void s_PushTx(DeviceCalendar_Tx* list, uint32_t* count, const char* txid, uint64_t revision) {
  if (*count == DEVICECALENDAR_MAX_TXIDS) {
    memmove(list, list + 1, sizeof(DeviceCalendar_Tx) * (DEVICECALENDAR_MAX_TXIDS - 1));
    (*count)--;
  }
  snprintf(list[*count].txid, sizeof list[*count].txid, "%s", txid);
  list[*count].revision = revision;
  (*count)++;
}

// The "calendar.json" object at a revision, with txid appended when given.
static char* s_MetaText(const DeviceCalendar* cal, uint64_t revision, const char* txid) {
  DeviceCalendar_Tx txids[DEVICECALENDAR_MAX_TXIDS];
  uint32_t count = cal->txidCount;
  memcpy(txids, cal->txids, sizeof txids);
  if (txid) s_PushTx(txids, &count, txid, revision);
  json_t* root = json_object();
  json_t* list = json_array();
  bool ok = root && list;
  for (uint32_t i = 0; ok && i < count; i++) {
    json_t* entry = json_object();
    ok = entry && json_object_set_new(entry, "txid", json_string(txids[i].txid)) == 0 &&
         json_object_set_new(entry, "revision", json_integer((json_int_t)txids[i].revision)) == 0;
    if (!ok) json_decref(entry);
    ok = ok && json_array_append_new(list, entry) == 0;  // takes the entry also when it fails
  }
  ok = ok && json_object_set_new(root, "version", json_integer(1)) == 0;
  ok = ok && json_object_set_new(root, "id", json_string(cal->id)) == 0;
  ok = ok && json_object_set_new(root, "name", json_string(cal->name ? cal->name : "Calendar")) == 0;
  ok = ok && json_object_set_new(root, "created", json_integer((json_int_t)cal->created)) == 0;
  ok = ok && json_object_set_new(root, "revision", json_integer((json_int_t)revision)) == 0;
  ok = ok && json_object_set_new(root, "bas", cal->bas ? json_deep_copy(cal->bas) : json_null()) == 0;
  ok = ok && json_object_set(root, "txids", list) == 0;
  ok = ok && json_object_set_new(root, "userName", json_boolean(cal->userName)) == 0;
  ok = ok && json_object_set_new(root, "migrated", json_boolean(cal->migrated)) == 0;
  char* text = ok ? s_Dump(root, JSON_INDENT(1)) : nullptr;
  json_decref(list);
  json_decref(root);
  return text;
}

// 0; -4 the text could not be made; -7 the write failed.
static int s_SaveMeta(DeviceCalendar* cal) {
  char path[DEVICECALENDAR_PATH_SIZE];
  if (s_Path(cal->folder, s_Meta, path) != 0) return -1;
  char* text = s_MetaText(cal, cal->revision, nullptr);
  if (!text) return -4;
  int rc = File_WriteAtomic(path, text, (long)strlen(text));
  JSON_FreeText(text);
  if (rc != 0) {
    OLOG_ERR(TAG, "%s: could not save calendar.json (%d)", cal->id, rc);
    return -7;
  }
  return 0;
}

static int s_SetName(DeviceCalendar* cal, const char* name) {
  char* copy = s_Strdup(name);
  if (!copy) return -4;
  WAllocator_Free(cal->name);
  cal->name = copy;
  return 0;
}

// A new calendar state: fresh (revision 0) or rebuilt (revision from the clock).
static int s_MakeFresh(DeviceCalendar* cal, const char* name, uint64_t created, uint64_t revision) {
  int rc = s_SetName(cal, DeviceCalendar_IsDisplayName(name) ? name : "Calendar");
  if (rc != 0) return rc;
  cal->created = created;
  cal->revision = revision;
  cal->txidCount = 0;
  json_decref(cal->bas);
  cal->bas = nullptr;
  cal->synced = 0;
  cal->userName = 0;
  cal->migrated = 0;
  cal->basGeneration = DeviceCalendar_NextBasGeneration();
  return s_SaveMeta(cal);
}

static bool s_NonNegativeInteger(const json_t* value) {
  return json_is_integer(value) && json_integer_value(value) >= 0;
}

// Loads "calendar.json" into the record: 0; -4; -7 (unreadable file left alone,
// or a fresh state that could not be saved).
static int s_LoadMeta(DeviceCalendar* cal, const char* name, uint64_t created) {
  char path[DEVICECALENDAR_PATH_SIZE];
  if (s_Path(cal->folder, s_Meta, path) != 0) return -7;
  uint8_t* data = nullptr;
  size_t length = 0;
  int error = 0;
  int rc = s_ReadBounded(path, DEVICECALENDAR_MAX_META_BYTES, &data, &length, &error);
  if (rc == READ_NO_MEMORY) return -4;
  if (rc == READ_FAILED) {
    OLOG_ERR(TAG, "%s: calendar.json could not be read (%s), nothing changed", cal->id, strerror(error));
    return -7;
  }
  if (rc == READ_MISSING) return s_MakeFresh(cal, name, created, 0);
  json_t* root = nullptr;
  if (rc == READ_OK) {
    if (s_Load(data, length, &root) != 0) {
      WAllocator_Free(data);
      return -4;  // not a damaged file: it stays as it is
    }
    const json_t* version = json_object_get(root, "version");
    if (!json_is_object(root) || !json_is_integer(version) || json_integer_value(version) != 1 ||
        !s_NonNegativeInteger(json_object_get(root, "revision"))) {
      json_decref(root);
      root = nullptr;
    }
  }
  WAllocator_Free(data);
  if (!root) {
    char corrupt[DEVICECALENDAR_PATH_SIZE];
    if (s_Path(cal->folder, s_Corrupt, corrupt) != 0) return -7;
    if (File_Rename(path, corrupt) != 0) {
      OLOG_ERR(TAG, "%s: calendar.json unreadable and could not be set aside", cal->id);
      return -7;
    }
    uint64_t revision = created < 2000 ? 1 : created / 1000;
    OLOG_ERR(TAG, "%s: calendar.json unreadable, rebuilt (revision %llu)", cal->id, (unsigned long long)revision);
    return s_MakeFresh(cal, name, created, revision);
  }

  const json_t* id = json_object_get(root, "id");
  if (!json_is_string(id) || strcasecmp(json_string_value(id), cal->id) != 0)
    OLOG_WRN(TAG, "%s: calendar.json names another id, corrected", cal->id);
  const json_t* nameValue = json_object_get(root, "name");
  const char* storedName = json_is_string(nameValue) ? json_string_value(nameValue) : nullptr;
  if (!DeviceCalendar_IsDisplayName(storedName)) {
    storedName = "Calendar";
    OLOG_WRN(TAG, "%s: calendar.json has no valid name, using \"%s\"", cal->id, storedName);
  }
  rc = s_SetName(cal, storedName);
  json_t* bas = json_object_get(root, "bas");
  json_t* basCopy = nullptr;
  if (rc == 0 && json_is_object(bas)) {
    basCopy = json_deep_copy(bas);
    if (!basCopy) rc = -4;
  }
  if (rc != 0) {
    json_decref(root);
    return rc;
  }
  const json_t* createdValue = json_object_get(root, "created");
  cal->created = s_NonNegativeInteger(createdValue) ? (uint64_t)json_integer_value(createdValue) : 0;
  cal->revision = (uint64_t)json_integer_value(json_object_get(root, "revision"));
  json_decref(cal->bas);
  cal->bas = basCopy;
  cal->basGeneration = DeviceCalendar_NextBasGeneration();
  cal->synced = 0;
  if (basCopy) {
    const json_t* synced = json_object_get(basCopy, "synced");
    if (json_is_integer(synced) && json_integer_value(synced) > 0) cal->synced = (uint64_t)json_integer_value(synced);
    if (DeviceCalendar_BasFromJSON(basCopy, nullptr) != 0)
      OLOG_WRN(TAG, "%s: calendar.json has an invalid bas connection, it is not synced", cal->id);
  }
  cal->userName = json_is_true(json_object_get(root, "userName")) ? 1 : 0;
  cal->migrated = json_is_true(json_object_get(root, "migrated")) ? 1 : 0;
  cal->txidCount = 0;
  const json_t* txids = json_object_get(root, "txids");
  size_t count = json_array_size(txids);
  for (size_t i = count > DEVICECALENDAR_MAX_TXIDS ? count - DEVICECALENDAR_MAX_TXIDS : 0; i < count; i++) {
    const json_t* entry = json_array_get(txids, i);
    const json_t* txid = json_object_get(entry, "txid");
    const json_t* revision = json_object_get(entry, "revision");
    if (!json_is_string(txid) || !DeviceCalendar_IsTxID(json_string_value(txid)) || !s_NonNegativeInteger(revision))
      continue;
    s_PushTx(cal->txids, &cal->txidCount, json_string_value(txid), (uint64_t)json_integer_value(revision));
  }
  json_decref(root);
  return 0;
}

// ---- the index ----

static void s_ClearIndex(DeviceCalendar* cal) {
  for (uint32_t i = 0; i < cal->indexCount; i++) WAllocator_Free(cal->index[i].name);
  cal->indexCount = 0;
}

static int s_Reserve(DeviceCalendar* cal, uint32_t wanted) {
  if (wanted <= cal->indexCapacity) return 0;
  uint32_t capacity = cal->indexCapacity ? cal->indexCapacity : 16;
  while (capacity < wanted) capacity *= 2;
  void* block = cal->index;
  if (WAllocator_Realloc(&block, sizeof(DeviceCalendar_File) * cal->indexCapacity,
                         sizeof(DeviceCalendar_File) * capacity) != 0)
    return -4;
  cal->index = (DeviceCalendar_File*)block;
  cal->indexCapacity = capacity;
  return 0;
}

static void s_FillEntry(DeviceCalendar_File* entry, char* name, uint32_t crc, uint32_t length) {
  entry->name = name;
  entry->crc = crc;
  entry->length = length;
  entry->isBooking = DeviceCalendar_IsBasName(name) ? 1 : 0;
  entry->isOverride = (!entry->isBooking && strchr(name, '~')) ? 1 : 0;
}

static int s_CompareEntries(const void* a, const void* b) {
  return DeviceCalendar_CompareNames(((const DeviceCalendar_File*)a)->name, ((const DeviceCalendar_File*)b)->name);
}

// Lower bound of name in the sorted index.
static uint32_t s_LowerBound(const DeviceCalendar* cal, const char* name) {
  uint32_t lo = 0, hi = cal->indexCount;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (DeviceCalendar_CompareNames(cal->index[mid].name, name) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

int DeviceCalendar_Find(const DeviceCalendar* calendar, const char* name) {
  if (!calendar || !name) return -1;
  uint32_t at = s_LowerBound(calendar, name);
  if (at < calendar->indexCount && strcmp(calendar->index[at].name, name) == 0) return (int)at;
  return -1;
}

// Rebuilds the index from the folder: 0; -4; -7.
static int s_Scan(DeviceCalendar* cal) {
  s_ClearIndex(cal);
  cal->scanGeneration++;
  FolderIterator* it = (FolderIterator*)WAllocator_Calloc(sizeof(FolderIterator));
  FolderItem* item = (FolderItem*)WAllocator_Calloc(sizeof(FolderItem));
  if (!it || !item) {
    WAllocator_Free(it);
    WAllocator_Free(item);
    return -4;
  }
  int rc = 0;
  uint32_t beyond = 0;
  if (Folder_Open(it, cal->folder) != 0) {
    OLOG_ERR(TAG, "%s: could not list %s", cal->id, cal->folder);
    rc = -7;
  } else {
    for (; rc == 0 && Folder_HasNext(it); Folder_Next(it)) {
      if (Folder_ReadItem(it, item) != 0) continue;
      const char* name = item->name;
      if (!S_ISREG(item->status.st_mode)) continue;  // folders, fifos, devices, sockets
      if (!s_IsIndexName(name)) {
        if (strcmp(name, s_Meta) != 0 && strcmp(name, s_Corrupt) != 0)
          OLOG_WRN(TAG, "%s: \"%s\" is not a calendar file name, ignored", cal->id, name);
        continue;
      }
      if (cal->indexCount >= DEVICECALENDAR_MAX_FILES) {
        beyond++;
        continue;
      }
      char path[DEVICECALENDAR_PATH_SIZE];
      uint8_t* data = nullptr;
      size_t length = 0;
      int error = 0;
      int read = s_Path(cal->folder, name, path) == 0
                     ? s_ReadBounded(path, DEVICECALENDAR_MAX_FILE_BYTES, &data, &length, &error)
                     : READ_FAILED;
      if (read == READ_NO_MEMORY) {
        rc = -4;
        break;
      }
      if (read != READ_OK && read != READ_EMPTY) {
        OLOG_WRN(TAG, "%s: \"%s\" is unreadable or larger than %d bytes, ignored", cal->id, name,
                 DEVICECALENDAR_MAX_FILE_BYTES);
        continue;
      }
      uint32_t crc = crc32(0, data, length);
      WAllocator_Free(data);
      char* copy = s_Strdup(name);
      if (!copy || s_Reserve(cal, cal->indexCount + 1) != 0) {
        WAllocator_Free(copy);
        rc = -4;
        break;
      }
      s_FillEntry(&cal->index[cal->indexCount++], copy, crc, (uint32_t)length);
    }
    Folder_Close(it);
  }
  WAllocator_Free(it);
  WAllocator_Free(item);
  if (rc != 0) {
    s_ClearIndex(cal);
    return rc;
  }
  if (beyond > 0)
    OLOG_WRN(TAG, "%s: more than %d files, %u not indexed", cal->id, DEVICECALENDAR_MAX_FILES, (unsigned)beyond);
  if (cal->indexCount > 1) qsort(cal->index, cal->indexCount, sizeof(DeviceCalendar_File), s_CompareEntries);
  return 0;
}

// ---- the journal ----

static bool s_IsScratchSource(const char* name) {
  if (strcmp(name, s_MetaScratch) == 0) return true;
  size_t n = strlen(name);
  return n >= 3 && n <= 8 && name[0] == '.' && name[1] == 't' && s_IsDigits(name + 2, n - 2);
}

static bool s_WellFormed(const json_t* journal) {
  const json_t* renames = json_object_get(journal, "renames");
  const json_t* removes = json_object_get(journal, "removes");
  if (!json_is_array(renames) || !json_is_array(removes)) return false;
  for (size_t i = 0; i < json_array_size(renames); i++) {
    const json_t* pair = json_array_get(renames, i);
    if (!json_is_array(pair) || json_array_size(pair) != 2) return false;
    const json_t* source = json_array_get(pair, 0);
    const json_t* target = json_array_get(pair, 1);
    if (!json_is_string(source) || !json_is_string(target)) return false;
    if (!s_IsScratchSource(json_string_value(source))) return false;
    const char* t = json_string_value(target);
    if (strcmp(t, s_Meta) != 0 && !s_IsIndexName(t)) return false;
  }
  for (size_t i = 0; i < json_array_size(removes); i++) {
    const json_t* name = json_array_get(removes, i);
    if (!json_is_string(name) || !s_IsIndexName(json_string_value(name))) return false;
  }
  return true;
}

// Applies a journal in place: 0; -1 malformed (nothing touched); -7.
static int s_Apply(const char* folder, const json_t* journal) {
  if (!s_WellFormed(journal)) return -1;
  char source[DEVICECALENDAR_PATH_SIZE], target[DEVICECALENDAR_PATH_SIZE];
  const json_t* renames = json_object_get(journal, "renames");
  for (size_t i = 0; i < json_array_size(renames); i++) {
    const json_t* pair = json_array_get(renames, i);
    const char* from = json_string_value(json_array_get(pair, 0));
    const char* to = json_string_value(json_array_get(pair, 1));
    if (s_Path(folder, from, source) != 0 || s_Path(folder, to, target) != 0) return -7;
    if (!s_Exists(folder, from)) continue;  // renamed by an earlier attempt
    if (File_Rename(source, target) != 0) {
      OLOG_ERR(TAG, "journal %s: could not rename %s", folder, target);
      return -7;
    }
  }
  const json_t* removes = json_object_get(journal, "removes");
  for (size_t i = 0; i < json_array_size(removes); i++) {
    const char* name = json_string_value(json_array_get(removes, i));
    if (s_Path(folder, name, target) != 0) return -7;
    if (!s_Exists(folder, name)) continue;
    if (File_Remove(target) != 0) {
      OLOG_ERR(TAG, "journal %s: could not remove %s", folder, target);
      return -7;
    }
  }
  s_SyncFolder(folder);
  if (s_RemoveIn(folder, s_Journal) != 0) {
    OLOG_ERR(TAG, "journal %s: could not remove the journal", folder);
    return -7;
  }
  s_SyncFolder(folder);
  return 0;
}

static int s_DropJournal(const char* id, const char* folder, const char* what) {
  OLOG_ERR(TAG, "%s: %s journal removed", id, what);
  if (s_RemoveIn(folder, s_Journal) != 0) {
    OLOG_ERR(TAG, "%s: could not remove the journal", id);
    return -7;
  }
  s_SyncFolder(folder);
  return 0;
}

// The first leftover of the folder into name: 1 found, 0 none, -4, -7.
static int s_FindLeftover(const char* folder, char name[FOLDER_NAME_MAX]) {
  FolderIterator* it = (FolderIterator*)WAllocator_Calloc(sizeof(FolderIterator));
  FolderItem* item = (FolderItem*)WAllocator_Calloc(sizeof(FolderItem));
  int rc = 0;
  if (!it || !item) {
    rc = -4;
  } else if (Folder_Open(it, folder) != 0) {
    rc = -7;
  } else {
    for (; Folder_HasNext(it); Folder_Next(it)) {
      const char* entry = it->entry ? it->entry->d_name : nullptr;
      if (!entry || strlen(entry) >= FOLDER_NAME_MAX) continue;
      bool candidate = (entry[0] == '.' && strcmp(entry, s_Journal) != 0) || strcmp(entry, s_MetaTmp) == 0 ||
                       strcmp(entry, s_MetaPart) == 0;
      if (!candidate) continue;
      // lstat: a leftover that is a link is removed itself, never followed.
      char path[DEVICECALENDAR_PATH_SIZE];
      struct stat st;
      if (s_Path(folder, entry, path) != 0) continue;
      if (lstat(Folder_GetFullPath(path), &st) != 0 || S_ISDIR(st.st_mode)) continue;
      strcpy(name, entry);
      rc = 1;
      break;
    }
    Folder_Close(it);
  }
  WAllocator_Free(it);
  WAllocator_Free(item);
  return rc;
}

// Folder recovery: finishes a journal, removes scratch files (".part" included),
// restores "calendar.tmp" when "calendar.json" is missing. 0; -4; -7.
static int s_RecoverFolder(const char* id, const char* folder) {
  char path[DEVICECALENDAR_PATH_SIZE];
  if (s_Path(folder, s_Journal, path) != 0) return -7;
  uint8_t* data = nullptr;
  size_t length = 0;
  int error = 0;
  int rc = s_ReadBounded(path, DEVICECALENDAR_MAX_JOURNAL_BYTES, &data, &length, &error);
  if (rc == READ_NO_MEMORY) return -4;
  if (rc == READ_FAILED) {
    // A decided journal that cannot be read now is kept: the next operation retries.
    OLOG_ERR(TAG, "%s: the journal could not be read (%s), it is kept", id, strerror(error));
    return -7;
  }
  if (rc == READ_EMPTY || rc == READ_TOO_LARGE) {
    WAllocator_Free(data);
    if (s_DropJournal(id, folder, "unreadable") != 0) return -7;
  } else if (rc == READ_OK) {
    json_t* journal = nullptr;
    bool noMemory = s_Load(data, length, &journal) != 0;
    WAllocator_Free(data);
    if (noMemory) return -4;  // the journal stays
    if (!journal) {
      if (s_DropJournal(id, folder, "unreadable") != 0) return -7;
    } else {
      const json_t* txid = json_object_get(journal, "txid");
      OLOG_WRN(TAG, "%s: finishing the interrupted commit %s", id,
               json_is_string(txid) ? json_string_value(txid) : "-");
      rc = s_Apply(folder, journal);
      json_decref(journal);
      if (rc == -1) {
        if (s_DropJournal(id, folder, "malformed") != 0) return -7;
      } else if (rc != 0) {
        return -7;
      }
    }
  }

  for (int pass = 0; pass < DEVICECALENDAR_MAX_LEFTOVER_PASSES; pass++) {
    char name[FOLDER_NAME_MAX];
    rc = s_FindLeftover(folder, name);
    if (rc < 0) return rc;
    if (rc == 0) break;
    char leftover[DEVICECALENDAR_PATH_SIZE];
    if (s_Path(folder, name, leftover) != 0) return -7;
    if (strcmp(name, s_MetaTmp) == 0 && !s_Exists(folder, s_Meta)) {
      char meta[DEVICECALENDAR_PATH_SIZE];
      if (s_Path(folder, s_Meta, meta) != 0 || File_Rename(leftover, meta) != 0) return -7;
      OLOG_WRN(TAG, "%s: calendar.json restored from calendar.tmp", id);
    } else {
      OLOG_WRN(TAG, "%s: removing the leftover %s of an interrupted write", id, name);
      if (File_Remove(leftover) != 0) return -7;
    }
  }
  s_SyncFolder(folder);
  return 0;
}

// Settles a record before an operation: 0; -7.
static int s_Settle(DeviceCalendar* cal, bool check) {
  if (cal->pending) {
    int rc = s_RecoverFolder(cal->id, cal->folder);
    if (rc != 0) {
      OLOG_ERR(TAG, "%s: the journal of an earlier commit still cannot be finished (%d)", cal->id, rc);
      return -7;
    }
    cal->pending = 0;
  } else if ((check || cal->reload) && s_Exists(cal->folder, s_Journal)) {
    OLOG_WRN(TAG, "%s: a journal this calendar did not write is on disk, finished first", cal->id);
    cal->reload = 1;
    int rc = s_RecoverFolder(cal->id, cal->folder);
    if (rc != 0) {
      OLOG_ERR(TAG, "%s: the journal of an earlier commit still cannot be finished (%d)", cal->id, rc);
      return -7;
    }
  }
  if (cal->reload) {
    int rc = s_LoadMeta(cal, cal->name, cal->created);
    if (rc == 0) rc = s_Scan(cal);
    if (rc != 0) {
      OLOG_ERR(TAG, "%s: could not reload the calendar (%d)", cal->id, rc);
      return -7;
    }
    cal->reload = 0;
  }
  return 0;
}

// Writes the metadata scratch and the journal, moves the journal in place and
// applies it. *decided tells whether ".journal" was in place. 0; -4; -7.
static int s_Seal(DeviceCalendar* cal, const char* metaText, const char* journalText, uint32_t scratchCount,
                  bool* decided) {
  *decided = false;
  char tcal[DEVICECALENDAR_PATH_SIZE], jtmp[DEVICECALENDAR_PATH_SIZE], journal[DEVICECALENDAR_PATH_SIZE];
  int rc = -7;
  if (s_Path(cal->folder, s_MetaScratch, tcal) == 0 && s_Path(cal->folder, s_JournalTmp, jtmp) == 0 &&
      s_Path(cal->folder, s_Journal, journal) == 0 &&
      s_DurableWrite(cal->id, tcal, metaText, strlen(metaText)) == 0) {
    s_SyncFolder(cal->folder);
    if (!journalText) {
      rc = -4;
    } else if (s_DurableWrite(cal->id, jtmp, journalText, strlen(journalText)) == 0) {
      if (s_Exists(cal->folder, s_Journal)) {
        OLOG_ERR(TAG, "%s: a journal is already in place, the commit is refused", cal->id);
      } else if (File_Rename(jtmp, journal) == 0) {
        *decided = true;
      }
    }
  }
  if (!*decided) {
    char name[16];
    for (uint32_t i = 0; i < scratchCount; i++) {
      snprintf(name, sizeof name, ".t%u", (unsigned)i);
      s_RemoveIn(cal->folder, name);
    }
    s_RemoveIn(cal->folder, s_MetaScratch);
    s_RemoveIn(cal->folder, s_JournalTmp);
    return rc;
  }
  s_SyncFolder(cal->folder);
  json_t* parsed = nullptr;
  s_Load((const uint8_t*)journalText, strlen(journalText), &parsed);
  rc = parsed ? s_Apply(cal->folder, parsed) : -4;  // -4: finished from the file before the next operation
  if (rc == -7 || rc == -1) {
    OLOG_ERR(TAG, "%s: applying the journal failed, retrying once", cal->id);
    rc = parsed ? s_Apply(cal->folder, parsed) : -7;
    if (rc == -1) rc = -7;
  }
  json_decref(parsed);
  return rc;
}

// ---- open, close, recover ----

static void s_Lower(const char* id, char out[37]) {
  for (int i = 0; i < 36; i++) {
    char c = id[i];
    out[i] = (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
  }
  out[36] = 0;
}

int DeviceCalendar_Open(const char* id, const char* name, uint64_t created, DeviceCalendar** out) {
  if (!out) return -1;
  *out = nullptr;
  if (!DeviceCalendar_IsUUID(id)) return -1;
  DeviceCalendar* cal = (DeviceCalendar*)WAllocator_Calloc(sizeof(DeviceCalendar));
  if (!cal) return -4;
  s_Lower(id, cal->id);
  snprintf(cal->folder, sizeof cal->folder, "%s/%s", DEVICECALENDAR_FOLDER, cal->id);
  int rc = 0;
  if (Folder_Create(cal->folder) < 0) {
    OLOG_ERR(TAG, "could not create %s", cal->folder);
    rc = -7;
  }
  if (rc == 0) rc = s_RecoverFolder(cal->id, cal->folder);
  if (rc == 0) rc = s_LoadMeta(cal, name, created);
  if (rc == 0) rc = s_Scan(cal);
  if (rc != 0) {
    DeviceCalendar_Dispose(cal);
    return rc == -4 ? -4 : -7;
  }
  *out = cal;
  return 0;
}

void DeviceCalendar_Dispose(DeviceCalendar* calendar) {
  if (!calendar) return;
  DeviceCalendarState_FreeCache(calendar);
  s_ClearIndex(calendar);
  WAllocator_Free(calendar->index);
  WAllocator_Free(calendar->name);
  WAllocator_Free(calendar->lastStatusMessage);
  json_decref(calendar->bas);
  WAllocator_Free(calendar);
}

int DeviceCalendar_Recover(const char* id) {
  if (!DeviceCalendar_IsUUID(id)) return -1;
  char lower[37], folder[64];
  s_Lower(id, lower);
  snprintf(folder, sizeof folder, "%s/%s", DEVICECALENDAR_FOLDER, lower);
  if (!Folder_Exists(folder)) return 0;
  return s_RecoverFolder(lower, folder);
}

int DeviceCalendar_FinishJournal(DeviceCalendar* calendar) {
  if (!calendar) return -1;
  return s_Settle(calendar, true);
}

// ---- reading ----

int DeviceCalendar_ReadFile(DeviceCalendar* calendar, int position, uint8_t** data, size_t* length) {
  if (data) *data = nullptr;
  if (length) *length = 0;
  if (!calendar || !data || !length || position < 0 || (uint32_t)position >= calendar->indexCount) return -1;
  if (calendar->pending || calendar->reload) {
    bool wasReload = calendar->reload;
    int rc = s_Settle(calendar, false);
    if (rc != 0) return rc;
    if (wasReload || (uint32_t)position >= calendar->indexCount) return -7;
  }
  DeviceCalendar_File* entry = &calendar->index[position];
  char path[DEVICECALENDAR_PATH_SIZE];
  if (s_Path(calendar->folder, entry->name, path) != 0) return -1;
  int error = 0;
  int rc = s_ReadBounded(path, DEVICECALENDAR_MAX_FILE_BYTES, data, length, &error);
  if (rc == READ_NO_MEMORY) return -4;
  if (rc == READ_TOO_LARGE) return -6;
  if (rc != READ_OK && rc != READ_EMPTY) {
    OLOG_WRN(TAG, "%s: %s could not be read (%s)", calendar->id, entry->name, strerror(error ? error : ENOENT));
    return -7;
  }
  uint32_t crc = crc32(0, *data, *length);
  if (crc != entry->crc || *length != entry->length) {
    OLOG_WRN(TAG, "%s: %s changed on disk, index corrected", calendar->id, entry->name);
    entry->crc = crc;
    entry->length = (uint32_t)*length;
  }
  return 0;
}

int DeviceCalendar_ParseFile(DeviceCalendar* calendar, int position, const char* region,
                             DeviceCalendarIcs_Event* event) {
  return DeviceCalendar_ParseFileEx(calendar, position, region, event, nullptr);
}

int DeviceCalendar_ParseFileEx(DeviceCalendar* calendar, int position, const char* region,
                               DeviceCalendarIcs_Event* event, int* readResult) {
  if (readResult) *readResult = 0;
  if (!event) return -1;
  memset(event, 0, sizeof *event);
  uint8_t* data = nullptr;
  size_t length = 0;
  int rc = DeviceCalendar_ReadFile(calendar, position, &data, &length);
  if (rc != 0) {
    if (readResult) *readResult = rc;
    return rc;
  }
  char key[DEVICECALENDAR_MAX_NAME + 1];
  const char* name = calendar->index[position].name;
  size_t n = strcspn(name, "~");
  size_t stem = s_StemLength(name);
  if (n > stem) n = stem;
  if (n > DEVICECALENDAR_MAX_NAME) n = DEVICECALENDAR_MAX_NAME;
  memcpy(key, name, n);
  key[n] = 0;
  rc = DeviceCalendarIcs_Parse(event, (const char*)data, length, key, region);
  WAllocator_Free(data);
  return rc;
}

int DeviceCalendar_OverrideCount(const DeviceCalendar* calendar, int position) {
  if (!calendar || position < 0 || (uint32_t)position >= calendar->indexCount) return 0;
  const DeviceCalendar_File* master = &calendar->index[position];
  if (master->isOverride || master->isBooking) return 0;
  size_t stem = s_StemLength(master->name);
  int count = 0;
  for (uint32_t i = (uint32_t)position + 1; i < calendar->indexCount; i++) {
    const char* name = calendar->index[i].name;
    if (strncmp(name, master->name, stem) != 0 || name[stem] != '~') break;
    count++;
  }
  return count;
}

// ---- transactions ----

int DeviceCalendar_FindTx(const DeviceCalendar* calendar, const char* txid, uint64_t* revision) {
  if (!calendar || !txid) return -2;
  for (uint32_t i = 0; i < calendar->txidCount; i++) {
    if (strcmp(calendar->txids[i].txid, txid) == 0) {
      if (revision) *revision = calendar->txids[i].revision;
      return 0;
    }
  }
  return -2;
}

int DeviceCalendar_IsBurnedTx(const DeviceCalendar* calendar, const char* txid) {
  if (!calendar || !txid) return 0;
  uint64_t h = s_TxHash(txid);
  for (uint32_t i = 0; i < calendar->burnedCount; i++)
    if (calendar->burned[i] == h) return 1;
  return 0;
}

int DeviceCalendar_QueryTx(DeviceCalendar* calendar, const char* txid, uint64_t* revision) {
  if (!calendar || !DeviceCalendar_IsTxID(txid)) return -1;
  if (DeviceCalendar_FindTx(calendar, txid, revision) == 0) return 0;
  if (DeviceCalendar_IsBurnedTx(calendar, txid)) return -2;
  if (!calendar->pending) {
    int rc = s_Settle(calendar, true);
    if (rc != 0) return rc;
    if (DeviceCalendar_FindTx(calendar, txid, revision) == 0) return 0;
  }
  if (calendar->burnedCount == DEVICECALENDAR_MAX_TXIDS) {
    memmove(calendar->burned, calendar->burned + 1, sizeof(uint64_t) * (DEVICECALENDAR_MAX_TXIDS - 1));
    calendar->burnedCount--;
  }
  calendar->burned[calendar->burnedCount++] = s_TxHash(txid);
  return -2;
}

// One file of a commit's plan.
struct s_PlanEntry {
  const char* name;
  int32_t kind;
  uint8_t exists;   // the file exists at this point of the transaction
  int32_t position; // index position or -1
  const uint8_t* data;
  uint32_t length;  // of the put
  uint32_t crc;     // of the content at this point
  uint32_t size;    // of the content at this point
  char* newName;    // owned copy for a new index entry
  uint32_t scratch; // ".t<N>" of a put
};

// Enters or updates the index entry of a put that was committed.
static void s_IndexPut(DeviceCalendar* cal, s_PlanEntry* entry) {
  int position = DeviceCalendar_Find(cal, entry->name);
  if (position >= 0) {
    cal->index[position].crc = entry->crc;
    cal->index[position].length = entry->size;
    return;
  }
  uint32_t at = s_LowerBound(cal, entry->name);
  memmove(&cal->index[at + 1], &cal->index[at], sizeof(DeviceCalendar_File) * (cal->indexCount - at));
  s_FillEntry(&cal->index[at], entry->newName, entry->crc, entry->size);
  entry->newName = nullptr;
  cal->indexCount++;
}

static void s_IndexRemove(DeviceCalendar* cal, uint32_t position) {
  WAllocator_Free(cal->index[position].name);
  memmove(&cal->index[position], &cal->index[position + 1],
          sizeof(DeviceCalendar_File) * (cal->indexCount - position - 1));
  cal->indexCount--;
}

static int s_Fail(DeviceCalendar_CommitResult* r, int code, int index, const char* message) {
  r->code = code;
  r->opIndex = index;
  r->message = message;
  return code;
}

// Checks one put: 0, or the failure with its message.
static int s_CheckPut(const DeviceCalendar_Op* op, size_t keyLength, uint8_t isOverride, const char* region,
                      DeviceCalendarIcs_Event* event, const char** message) {
  if (!op->data || op->length == 0) return (*message = "empty .ics"), -1;
  if (op->length > DEVICECALENDAR_MAX_FILE_BYTES) return (*message = "file larger than 8192 bytes"), -6;
  if (memchr(op->data, 0, op->length) || !s_ValidUtf8(op->data, op->length))
    return (*message = "the .ics is not UTF-8 text"), -1;
  int rc = DeviceCalendarIcs_Parse(event, (const char*)op->data, op->length, nullptr, region);
  if (rc == -3) return (*message = "out of memory"), -4;  // not the client's fault
  if (rc == -4) return (*message = "no complete VEVENT"), -1;
  if (rc == -5) return (*message = "no valid DTSTART"), -1;
  if (rc == -6) return (*message = "UID too long"), -1;
  if (rc != 0) return (*message = "invalid .ics"), -1;
  if (event->uid[0] == 0) return (*message = "UID required"), -1;
  char key[DEVICECALENDAR_KEY_SIZE];
  if (DeviceCalendar_FileKeyFor(event->uid, strlen(event->uid), key) != 0 || strlen(key) != keyLength ||
      memcmp(key, op->name, keyLength) != 0)
    return (*message = "the UID does not match the file name"), -1;
  if (isOverride && !event->hasRecurrenceId)
    return (*message = "an override file (<key>~<stamp>.ics) needs a RECURRENCE-ID"), -1;
  if (!isOverride && event->hasRecurrenceId) return (*message = "a RECURRENCE-ID belongs in <key>~<stamp>.ics"), -1;
  if (event->booking) return (*message = "X-OVEX-SOURCE:BAS is reserved for the booking system"), -8;
  return 0;
}

static char* s_JournalText(const char* txid, uint64_t revision, const s_PlanEntry* plan, size_t count) {
  json_t* root = json_object();
  json_t* renames = json_array();
  json_t* removes = json_array();
  bool ok = root && renames && removes;
  char scratch[16];
  for (size_t i = 0; ok && i < count; i++) {
    if (plan[i].kind == DEVICECALENDAR_OP_PUT) {
      snprintf(scratch, sizeof scratch, ".t%u", (unsigned)plan[i].scratch);
      ok = json_array_append_new(renames, json_pack("[ss]", scratch, plan[i].name)) == 0;
    } else {
      ok = json_array_append_new(removes, json_string(plan[i].name)) == 0;
    }
  }
  ok = ok && json_array_append_new(renames, json_pack("[ss]", s_MetaScratch, s_Meta)) == 0;
  ok = ok && json_object_set_new(root, "txid", txid ? json_string(txid) : json_null()) == 0;
  ok = ok && json_object_set_new(root, "revision", json_integer((json_int_t)revision)) == 0;
  ok = ok && json_object_set(root, "renames", renames) == 0;
  ok = ok && json_object_set(root, "removes", removes) == 0;
  char* text = ok ? s_Dump(root, JSON_COMPACT) : nullptr;
  json_decref(renames);
  json_decref(removes);
  json_decref(root);
  return text;
}

int DeviceCalendar_Commit(DeviceCalendar* calendar, const DeviceCalendar_Op* ops, size_t opCount, const char* txid,
                          int hasIfRevision, uint64_t ifRevision, const char* region,
                          DeviceCalendar_CommitResult* result) {
  DeviceCalendar_CommitResult own;
  DeviceCalendar_CommitResult* r = result ? result : &own;
  memset(r, 0, sizeof *r);
  r->opIndex = -1;
  if (calendar) r->revision = calendar->revision;
  if (!calendar) return s_Fail(r, -1, -1, "no calendar");
  if (!txid) return s_Fail(r, -1, -1, "txid required");
  if (!DeviceCalendar_IsTxID(txid)) return s_Fail(r, -1, -1, "invalid txid");
  uint64_t before = 0;
  if (DeviceCalendar_FindTx(calendar, txid, &before) == 0) {
    r->revision = before;
    r->code = 1;
    return 1;
  }
  if (DeviceCalendar_IsBurnedTx(calendar, txid)) return s_Fail(r, -10, -1, "txid was declared unknown");
  if (!ops || opCount == 0) return s_Fail(r, -1, -1, "no operations");
  if (opCount > DEVICECALENDAR_MAX_FILES) return s_Fail(r, -6, -1, "more than 512 operations");
  uint64_t bytes = 0;
  for (size_t j = 0; j < opCount; j++)
    if (ops[j].kind == DEVICECALENDAR_OP_PUT) bytes += ops[j].length;
  if (bytes > DEVICECALENDAR_MAX_COMMIT_BYTES) return s_Fail(r, -6, -1, "more than 131072 bytes of .ics in one commit");
  int rc = s_Settle(calendar, true);
  if (rc != 0) return s_Fail(r, rc, -1, "an earlier commit could not be finished on disk; nothing was changed");
  if (DeviceCalendar_FindTx(calendar, txid, &before) == 0) {
    r->revision = before;
    r->code = 1;
    return 1;
  }
  r->revision = calendar->revision;
  if (hasIfRevision && ifRevision != calendar->revision)
    return s_Fail(r, -409, -1, "the calendar has changed (ifRevision)");

  s_PlanEntry* plan = (s_PlanEntry*)WAllocator_Calloc(sizeof(s_PlanEntry) * opCount);
  DeviceCalendarIcs_Event* event = (DeviceCalendarIcs_Event*)WAllocator_Alloc(sizeof(DeviceCalendarIcs_Event));
  size_t planCount = 0;
  char* metaText = nullptr;
  char* journalText = nullptr;
  uint32_t scratchCount = 0;
  rc = 0;
  if (!plan || !event) rc = s_Fail(r, -4, -1, "out of memory");

  for (size_t j = 0; rc == 0 && j < opCount; j++) {
    const DeviceCalendar_Op* op = &ops[j];
    int index = (int)j;
    if (op->kind != DEVICECALENDAR_OP_PUT && op->kind != DEVICECALENDAR_OP_REMOVE) {
      rc = s_Fail(r, -1, index, "op must be put or remove");
      break;
    }
    size_t keyLength = 0;
    uint8_t isOverride = 0;
    int check = DeviceCalendar_CheckLocalName(op->name, &keyLength, &isOverride);
    if (check == -2) {
      rc = s_Fail(r, -8, index, "bas- names are reserved for the booking system");
      break;
    }
    if (check != 0) {
      rc = s_Fail(r, -1, index, "invalid file name");
      break;
    }
    s_PlanEntry* entry = nullptr;
    for (size_t k = 0; k < planCount && !entry; k++)
      if (strcmp(plan[k].name, op->name) == 0) entry = &plan[k];
    if (!entry) {
      int position = DeviceCalendar_Find(calendar, op->name);
      if (position < 0) {
        bool clash = false;
        for (uint32_t k = 0; k < calendar->indexCount && !clash; k++)
          clash = strcasecmp(calendar->index[k].name, op->name) == 0;
        for (size_t k = 0; k < planCount && !clash; k++) clash = strcasecmp(plan[k].name, op->name) == 0;
        if (clash) {
          rc = s_Fail(r, -1, index, "the name differs only in case from another file");
          break;
        }
      }
      entry = &plan[planCount++];
      entry->name = op->name;
      entry->position = position;
      if (position >= 0) {
        entry->exists = 1;
        entry->crc = calendar->index[position].crc;
        entry->size = calendar->index[position].length;
      }
    }
    if (op->ifMatch) {
      char etag[DEVICECALENDAR_ETAG_SIZE];
      if (!entry->exists) {
        rc = s_Fail(r, -409, index, "the file does not exist (ifMatch)");
        break;
      }
      DeviceCalendar_Etag(entry->crc, entry->size, etag);
      if (strcmp(etag, op->ifMatch) != 0) {
        snprintf(r->etag, sizeof r->etag, "%s", etag);
        rc = s_Fail(r, -409, index, "the file has changed (ifMatch)");
        break;
      }
    }
    if (op->kind == DEVICECALENDAR_OP_REMOVE) {
      entry->kind = DEVICECALENDAR_OP_REMOVE;
      entry->exists = 0;
      continue;
    }
    const char* message = nullptr;
    int put = s_CheckPut(op, keyLength, isOverride, region, event, &message);
    if (put != 0) {
      rc = s_Fail(r, put, index, message);
      break;
    }
    entry->kind = DEVICECALENDAR_OP_PUT;
    entry->exists = 1;
    entry->data = op->data;
    entry->length = op->length;
    entry->crc = crc32(0, op->data, op->length);
    entry->size = op->length;
  }

  if (rc == 0) {
    uint32_t newPuts = 0, removes = 0;
    for (size_t i = 0; i < planCount; i++) {
      if (plan[i].kind == DEVICECALENDAR_OP_PUT && plan[i].position < 0) newPuts++;
      if (plan[i].kind == DEVICECALENDAR_OP_REMOVE && plan[i].position >= 0) removes++;
    }
    if (calendar->indexCount + newPuts - removes > DEVICECALENDAR_MAX_FILES)
      rc = s_Fail(r, -6, -1, "more than 512 files in the calendar");
    else if (s_Reserve(calendar, calendar->indexCount + newPuts) != 0)
      rc = s_Fail(r, -4, -1, "out of memory");
  }
  for (size_t i = 0; rc == 0 && i < planCount; i++) {
    if (plan[i].kind != DEVICECALENDAR_OP_PUT) continue;
    plan[i].scratch = scratchCount++;
    if (plan[i].position < 0 && !(plan[i].newName = s_Strdup(plan[i].name))) rc = s_Fail(r, -4, -1, "out of memory");
  }
  if (rc == 0) {
    metaText = s_MetaText(calendar, calendar->revision + 1, txid);
    journalText = s_JournalText(txid, calendar->revision + 1, plan, planCount);
    if (!metaText || !journalText) rc = s_Fail(r, -4, -1, "out of memory");
  }
  for (size_t i = 0; rc == 0 && i < planCount; i++) {
    if (plan[i].kind != DEVICECALENDAR_OP_PUT) continue;
    char name[16], path[DEVICECALENDAR_PATH_SIZE];
    snprintf(name, sizeof name, ".t%u", (unsigned)plan[i].scratch);
    if (s_Path(calendar->folder, name, path) != 0 || s_DurableWrite(calendar->id, path, plan[i].data, plan[i].length) != 0) {
      for (uint32_t k = 0; k <= plan[i].scratch; k++) {
        snprintf(name, sizeof name, ".t%u", (unsigned)k);
        s_RemoveIn(calendar->folder, name);
      }
      rc = s_Fail(r, -7, -1, "the calendar could not be written");
    }
  }
  if (rc == 0) {
    bool decided = false;
    int sealed = s_Seal(calendar, metaText, journalText, scratchCount, &decided);
    if (!decided) {
      rc = s_Fail(r, sealed == -4 ? -4 : -7, -1, "the calendar could not be written");
    } else {
      if (sealed != 0) {
        OLOG_ERR(TAG, "%s: commit %s is decided but its journal could not be finished (%d); it is finished before the next operation",
                 calendar->id, txid, sealed);
        calendar->pending = 1;
      }
      for (size_t i = 0; i < planCount; i++) {
        if (plan[i].kind == DEVICECALENDAR_OP_PUT) {
          s_IndexPut(calendar, &plan[i]);
        } else {
          int position = DeviceCalendar_Find(calendar, plan[i].name);
          if (position >= 0) s_IndexRemove(calendar, (uint32_t)position);
        }
      }
      calendar->revision++;
      s_PushTx(calendar->txids, &calendar->txidCount, txid, calendar->revision);
      r->revision = calendar->revision;
      r->code = 0;
    }
  }
  for (size_t i = 0; plan && i < planCount; i++) WAllocator_Free(plan[i].newName);
  WAllocator_Free(plan);
  WAllocator_Free(event);
  JSON_FreeText(metaText);
  JSON_FreeText(journalText);
  return rc;
}

// ---- names ----

static int s_StoreName(DeviceCalendar* cal, const char* name, uint8_t userName) {
  int rc = s_Settle(cal, true);
  if (rc != 0) return rc;
  char* old = cal->name;
  uint8_t oldFlag = cal->userName;
  cal->name = s_Strdup(name);
  if (!cal->name) {
    cal->name = old;
    return -4;
  }
  cal->userName = userName;
  rc = s_SaveMeta(cal);
  if (rc != 0) {
    WAllocator_Free(cal->name);
    cal->name = old;
    cal->userName = oldFlag;
    return rc;
  }
  WAllocator_Free(old);
  return 0;
}

int DeviceCalendar_SetName(DeviceCalendar* calendar, const char* name) {
  if (!calendar || !DeviceCalendar_IsDisplayName(name)) return -1;
  if (calendar->userName && calendar->name && strcmp(calendar->name, name) == 0) return 0;
  return s_StoreName(calendar, name, 1);
}

int DeviceCalendar_SetAutoName(DeviceCalendar* calendar, const char* name) {
  if (!calendar || !DeviceCalendar_IsDisplayName(name)) return -1;
  if (calendar->userName) return 1;
  if (calendar->name && strcmp(calendar->name, name) == 0) return 0;
  return s_StoreName(calendar, name, 0);
}

// ---- booking events ----

// Drops the booking entries from the index (their names freed).
static void s_DropBookingEntries(DeviceCalendar* cal) {
  uint32_t out = 0;
  for (uint32_t i = 0; i < cal->indexCount; i++) {
    if (cal->index[i].isBooking)
      WAllocator_Free(cal->index[i].name);
    else
      cal->index[out++] = cal->index[i];
  }
  cal->indexCount = out;
}

int DeviceCalendar_SetBas(DeviceCalendar* calendar, const DeviceCalendar_BasConnection* connection) {
  if (!calendar) return -1;
  DeviceCalendar_BasConnection fresh;
  if (connection) {
    fresh = *connection;
    fresh.synced = 0;
    json_t* probe = DeviceCalendar_BasToJSON(&fresh);
    DeviceCalendar_BasConnection back;
    int ok = probe && DeviceCalendar_BasFromJSON(probe, &back) == 0;
    json_decref(probe);
    if (!ok) return -1;
    fresh = back;
    fresh.synced = 0;
  }
  int rc = s_Settle(calendar, true);
  if (rc != 0) return rc;
  DeviceCalendar_BasConnection stored;
  bool same = connection && DeviceCalendar_GetBas(calendar, &stored) == 0 &&
              DeviceCalendar_BasSameSource(&stored, &fresh) == 1;
  if (same) fresh.synced = stored.synced;
  json_t* object = nullptr;
  if (connection && !(object = DeviceCalendar_BasToJSON(&fresh))) return -4;
  uint8_t oldMigrated = calendar->migrated;
  calendar->migrated = 1;
  bool anyBooking = false;
  for (uint32_t i = 0; i < calendar->indexCount && !anyBooking; i++) anyBooking = calendar->index[i].isBooking;
  json_t* old = calendar->bas;
  if (same || !anyBooking) {
    calendar->bas = object;
    rc = s_SaveMeta(calendar);
    if (rc != 0) {
      calendar->bas = old;
      calendar->migrated = oldMigrated;
      json_decref(object);
      return rc;
    }
    json_decref(old);
  } else {
    s_PlanEntry* plan = (s_PlanEntry*)WAllocator_Calloc(sizeof(s_PlanEntry) * calendar->indexCount);
    size_t count = 0;
    for (uint32_t i = 0; plan && i < calendar->indexCount; i++) {
      if (!calendar->index[i].isBooking) continue;
      plan[count].kind = DEVICECALENDAR_OP_REMOVE;
      plan[count].name = calendar->index[i].name;
      count++;
    }
    calendar->bas = object;
    char* metaText = plan ? s_MetaText(calendar, calendar->revision + 1, nullptr) : nullptr;
    calendar->bas = old;
    char* journalText = plan ? s_JournalText(nullptr, calendar->revision + 1, plan, count) : nullptr;
    WAllocator_Free(plan);
    bool decided = false;
    int sealed = metaText ? s_Seal(calendar, metaText, journalText, 0, &decided) : -4;
    JSON_FreeText(metaText);
    JSON_FreeText(journalText);
    if (!decided) {
      calendar->migrated = oldMigrated;
      json_decref(object);
      return sealed == -4 ? -4 : -7;
    }
    if (sealed != 0) {
      OLOG_ERR(TAG, "%s: the BAS files' removal is decided but its journal could not be finished (%d); it is finished before the next operation",
               calendar->id, sealed);
      calendar->pending = 1;
    }
    s_DropBookingEntries(calendar);
    calendar->revision++;
    calendar->bas = object;
    json_decref(old);
  }
  calendar->basGeneration = DeviceCalendar_NextBasGeneration();
  if (!same) {
    calendar->synced = 0;
    DeviceCalendar_SetBasStatus(calendar, 0, nullptr);
  }
  return 0;
}

namespace {

enum : uint8_t {
  BAS_TAKEN = 1,
  BAS_DROPPED = 2,
};

// A valid booking of the list.
struct BasEntry {
  char* name;  // owned file name
  uint32_t crc;
  uint32_t index;
  uint64_t start;
  uint8_t state;  // 0 duplicate, BAS_TAKEN or BAS_DROPPED
};

// An old booking file beyond the window.
struct BasKept {
  uint32_t position;
  int64_t start;
  uint8_t dropped;
};

int CompareCrc(const void* a, const void* b) {
  const BasEntry* x = *(const BasEntry* const*)a;
  const BasEntry* y = *(const BasEntry* const*)b;
  if (x->crc != y->crc) return x->crc < y->crc ? -1 : 1;
  return x->index < y->index ? -1 : (x->index > y->index ? 1 : 0);
}

int CompareKept(const void* a, const void* b) {
  const BasKept* x = (const BasKept*)a;
  const BasKept* y = (const BasKept*)b;
  if (x->start != y->start) return x->start < y->start ? -1 : 1;
  return x->position < y->position ? -1 : (x->position > y->position ? 1 : 0);
}

uint32_t NameCrc(const char* name) { return crc32(0, (const uint8_t*)name, strlen(name)); }

bool CanStamp(uint64_t t) { return t >= 1 && t < DEVICECALENDAR_BAS_END_LIMIT; }

// Fetches booking i and forms its file name: 1 valid, 0 invalid, -4 no memory.
int GetBooking(const DeviceCalendar_BasSource* source, uint32_t i, DeviceCalendar_BasBooking* b,
               char name[DEVICECALENDAR_MAX_NAME + 1]) {
  memset(b, 0, sizeof *b);
  if (source->get(source->user, i, b) != 0) return 0;
  if (!b->id || DeviceCalendar_BasFileName(b->id, name, DEVICECALENDAR_MAX_NAME + 1) != 0) return 0;
  return b->start < b->end && b->end < DEVICECALENDAR_BAS_END_LIMIT ? 1 : 0;
}

}  // namespace

// The event text of a booking into buffer (8193 bytes): its length, or 0 when
// it cannot be written or does not read back as the booking file it is for.
static size_t s_BookingText(const DeviceCalendar_BasBooking* b, const char* name, char* buffer,
                            DeviceCalendarIcs_Event* check) {
  char uid[DEVICECALENDAR_MAX_NAME + 1];
  size_t stem = strlen(name) - 4;
  memcpy(uid, name, stem);
  uid[stem] = 0;
  char created[20];
  DeviceCalendarIcs_Property extras[3];
  size_t extraCount = 0;
  extras[extraCount++] = {"X-OVEX-BAS-RESOURCE", b->resource ? b->resource : ""};
  if (b->signature && b->signature[0]) extras[extraCount++] = {"X-OVEX-BAS-SIGNATURE", b->signature};
  if (CanStamp(b->created)) {
    DeviceCalendarIcs_FormatUtc((int64_t)b->created, created);
    extras[extraCount++] = {"X-OVEX-BAS-CREATED", created};
  }
  DeviceCalendarIcs_NewEvent e;
  memset(&e, 0, sizeof e);
  e.uid = uid;
  e.stamp = CanStamp(b->created) ? b->created : b->start;
  e.start = b->start;
  e.end = b->end;
  e.summary = b->summary && b->summary[0] ? b->summary : nullptr;
  e.heat = b->heat;
  e.booking = 1;
  e.extras = extras;
  e.extraCount = extraCount;
  size_t length = 0;
  if (DeviceCalendarIcs_Write(&e, buffer, DEVICECALENDAR_MAX_FILE_BYTES + 1, &length) != 0) return 0;
  if (length < 1 || length > DEVICECALENDAR_MAX_FILE_BYTES || !s_ValidUtf8((const uint8_t*)buffer, length)) return 0;
  if (DeviceCalendarIcs_Parse(check, buffer, length, nullptr, nullptr) != 0) return 0;
  char key[DEVICECALENDAR_KEY_SIZE];
  if (!check->uid[0] || !check->booking || check->hasRecurrenceId ||
      DeviceCalendar_FileKeyFor(check->uid, strlen(check->uid), key) != 0 || strcmp(key, uid) != 0)
    return 0;
  return length;
}

int DeviceCalendar_ReplaceBasEvents(DeviceCalendar* calendar, const DeviceCalendar_BasSource* source,
                                    uint64_t windowStart, uint64_t windowEnd, uint64_t synced,
                                    DeviceCalendar_BasResult* result) {
  DeviceCalendar_BasResult own;
  DeviceCalendar_BasResult* r = result ? result : &own;
  memset(r, 0, sizeof *r);
  if (!calendar || !source || source->count > DEVICECALENDAR_MAX_BAS_BOOKINGS ||
      (source->count > 0 && !source->get) || windowEnd < windowStart)
    return -1;
  int rc = s_Settle(calendar, true);
  if (rc != 0) return rc;
  uint32_t local = 0;
  for (uint32_t i = 0; i < calendar->indexCount; i++)
    if (!calendar->index[i].isBooking) local++;
  uint32_t room = local < DEVICECALENDAR_MAX_FILES ? DEVICECALENDAR_MAX_FILES - local : 0;

  const uint32_t n = source->count;
  const uint32_t indexCount = calendar->indexCount;
  BasEntry* entries = (BasEntry*)WAllocator_Calloc(sizeof(BasEntry) * (n ? n : 1));
  BasEntry** byCrc = (BasEntry**)WAllocator_Calloc(sizeof(BasEntry*) * (n ? n : 1));
  BasKept* kept = (BasKept*)WAllocator_Calloc(sizeof(BasKept) * (indexCount ? indexCount : 1));
  uint8_t* removeFlags = (uint8_t*)WAllocator_Calloc(indexCount ? indexCount : 1);
  char* buffer = (char*)WAllocator_Alloc(DEVICECALENDAR_MAX_FILE_BYTES + 1);
  DeviceCalendarIcs_Event* event = (DeviceCalendarIcs_Event*)WAllocator_Alloc(sizeof(DeviceCalendarIcs_Event));
  s_PlanEntry* plan = (s_PlanEntry*)WAllocator_Calloc(sizeof(s_PlanEntry) * ((size_t)n + indexCount + 1));
  uint32_t valid = 0, keptCount = 0, planCount = 0, scratchCount = 0;
  char* metaText = nullptr;
  char* journalText = nullptr;
  json_t* newBas = nullptr;
  rc = (entries && byCrc && kept && removeFlags && buffer && event && plan) ? 0 : -4;

  // Valid bookings, sorted on the start.
  DeviceCalendar_BasBooking b;
  char name[DEVICECALENDAR_MAX_NAME + 1];
  for (uint32_t i = 0; rc == 0 && i < n; i++) {
    if (GetBooking(source, i, &b, name) != 1) {
      r->skipped++;
      continue;
    }
    if (valid > 0 && b.start < entries[valid - 1].start) {
      OLOG_ERR(TAG, "%s: the BAS list is not sorted on the start, nothing replaced", calendar->id);
      rc = -1;
      break;
    }
    BasEntry* e = &entries[valid];
    if (!(e->name = s_Strdup(name))) {
      rc = -4;
      break;
    }
    e->crc = NameCrc(name);
    e->index = i;
    e->start = b.start;
    e->state = BAS_TAKEN;
    byCrc[valid] = e;
    valid++;
  }
  // Duplicates: the first in the list stays.
  if (rc == 0) qsort(byCrc, valid, sizeof *byCrc, CompareCrc);
  for (uint32_t i = 0; rc == 0 && i < valid; i++) {
    if (!byCrc[i]->state) continue;
    for (uint32_t k = i + 1; k < valid && byCrc[k]->crc == byCrc[i]->crc; k++) {
      if (byCrc[k]->state && strcmp(byCrc[k]->name, byCrc[i]->name) == 0) {
        byCrc[k]->state = 0;
        r->skipped++;
      }
    }
  }
  // Room in list order.
  uint32_t taken = 0;
  for (uint32_t i = 0; rc == 0 && i < valid; i++) {
    if (!entries[i].state) continue;
    if (taken < room) {
      taken++;
    } else {
      entries[i].state = BAS_DROPPED;
      r->dropped++;
    }
  }
  // Old booking files: kept beyond the window, else removed.
  for (uint32_t p = 0; rc == 0 && p < indexCount; p++) {
    const DeviceCalendar_File* f = &calendar->index[p];
    if (!f->isBooking) continue;
    BasEntry probe;
    probe.crc = NameCrc(f->name);
    probe.index = 0;
    BasEntry* key = &probe;
    BasEntry* match = nullptr;
    uint32_t lo = 0, hi = valid;
    while (lo < hi) {  // first entry with this crc
      uint32_t mid = lo + (hi - lo) / 2;
      if (CompareCrc(&byCrc[mid], &key) < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    for (uint32_t k = lo; k < valid && byCrc[k]->crc == probe.crc && !match; k++)
      if (byCrc[k]->state && strcmp(byCrc[k]->name, f->name) == 0) match = byCrc[k];
    if (match) {
      if (match->state == BAS_DROPPED) removeFlags[p] = 1;
      continue;
    }
    int readResult = 0;
    int parsed = DeviceCalendar_ParseFileEx(calendar, (int)p, nullptr, event, &readResult);
    if (readResult == -4 || (readResult == 0 && parsed == -3)) {
      rc = -4;
      break;
    }
    if (parsed == 0 && event->start >= 0 && (uint64_t)event->start >= windowEnd) {
      kept[keptCount].position = p;
      kept[keptCount].start = event->start;
      keptCount++;
    } else {
      removeFlags[p] = 1;
    }
  }
  // Trim to the room: the latest start goes, an old file on equal starts.
  if (rc == 0) {
    qsort(kept, keptCount, sizeof *kept, CompareKept);
    uint32_t keptLeft = keptCount;
    int32_t lastTaken = (int32_t)valid - 1;
    while (keptLeft + taken > room) {
      while (lastTaken >= 0 && entries[lastTaken].state != BAS_TAKEN) lastTaken--;
      bool dropOld = keptLeft > 0 &&
                     (lastTaken < 0 || (uint64_t)kept[keptLeft - 1].start >= entries[lastTaken].start);
      if (dropOld) {
        keptLeft--;
        kept[keptLeft].dropped = 1;
        removeFlags[kept[keptLeft].position] = 1;
      } else {
        entries[lastTaken].state = BAS_DROPPED;
        int position = DeviceCalendar_Find(calendar, entries[lastTaken].name);
        if (position >= 0) removeFlags[position] = 1;
        taken--;
      }
      r->dropped++;
    }
    r->kept = keptLeft;
    if (r->dropped > 0)
      OLOG_WRN(TAG, "%s: more than %d files (%u local): %u BAS bookings with the latest starts dropped", calendar->id,
               DEVICECALENDAR_MAX_FILES, (unsigned)local, (unsigned)r->dropped);
  }
  // Event texts of the taken bookings.
  uint32_t newPuts = 0;
  for (uint32_t i = 0; rc == 0 && i < valid; i++) {
    BasEntry* e = &entries[i];
    if (e->state != BAS_TAKEN) continue;
    int position = DeviceCalendar_Find(calendar, e->name);
    size_t length = 0;
    if (GetBooking(source, e->index, &b, name) == 1 && strcmp(name, e->name) == 0)
      length = s_BookingText(&b, e->name, buffer, event);
    if (length == 0) {
      r->skipped++;
      if (position >= 0) removeFlags[position] = 1;
      continue;
    }
    uint32_t crc = crc32(0, (const uint8_t*)buffer, length);
    if (position >= 0 && calendar->index[position].crc == crc && calendar->index[position].length == length) {
      r->unchanged++;
      continue;
    }
    s_PlanEntry* entry = &plan[planCount++];
    entry->kind = DEVICECALENDAR_OP_PUT;
    entry->name = e->name;
    entry->position = position;
    entry->crc = crc;
    entry->size = (uint32_t)length;
    entry->scratch = scratchCount++;
    if (position < 0) newPuts++;
    char scratch[16], path[DEVICECALENDAR_PATH_SIZE];
    snprintf(scratch, sizeof scratch, ".t%u", (unsigned)entry->scratch);
    if (s_Path(calendar->folder, scratch, path) != 0 || s_DurableWrite(calendar->id, path, buffer, length) != 0) {
      for (uint32_t k = 0; k < scratchCount; k++) {
        snprintf(scratch, sizeof scratch, ".t%u", (unsigned)k);
        s_RemoveIn(calendar->folder, scratch);
      }
      rc = -7;
    }
  }
  r->written = planCount;
  uint32_t removeCount = 0;
  for (uint32_t p = 0; p < indexCount; p++) removeCount += removeFlags && removeFlags[p] ? 1 : 0;
  r->removed = removeCount;

  if (rc == 0 && planCount == 0 && removeCount == 0) {
    calendar->synced = synced;
    if (calendar->bas) {
      json_object_set_new(calendar->bas, "synced", json_integer((json_int_t)synced));
      if (s_SaveMeta(calendar) != 0)
        OLOG_WRN(TAG, "%s: bas.synced could not be written (the files are up to date)", calendar->id);
    }
  } else if (rc == 0) {
    for (uint32_t p = 0; p < indexCount; p++) {
      if (!removeFlags[p]) continue;
      plan[planCount].kind = DEVICECALENDAR_OP_REMOVE;
      plan[planCount].name = calendar->index[p].name;
      plan[planCount].position = (int32_t)p;
      planCount++;
    }
    if (calendar->bas && !(newBas = json_deep_copy(calendar->bas))) rc = -4;
    if (newBas) json_object_set_new(newBas, "synced", json_integer((json_int_t)synced));
    if (rc == 0 && s_Reserve(calendar, calendar->indexCount + newPuts) != 0) rc = -4;
    for (uint32_t i = 0; rc == 0 && i < planCount; i++)
      if (plan[i].kind == DEVICECALENDAR_OP_PUT && plan[i].position < 0 && !(plan[i].newName = s_Strdup(plan[i].name)))
        rc = -4;
    if (rc == 0) {
      json_t* old = calendar->bas;
      calendar->bas = newBas;
      metaText = s_MetaText(calendar, calendar->revision + 1, nullptr);
      calendar->bas = old;
      journalText = s_JournalText(nullptr, calendar->revision + 1, plan, planCount);
      if (!metaText) rc = -4;
    }
    bool decided = false;
    int sealed = rc == 0 ? s_Seal(calendar, metaText, journalText, scratchCount, &decided) : rc;
    if (!decided) {
      if (rc == 0) rc = sealed == -4 ? -4 : -7;
      if (metaText == nullptr || rc != 0) {
        char scratch[16];
        for (uint32_t k = 0; k < scratchCount; k++) {
          snprintf(scratch, sizeof scratch, ".t%u", (unsigned)k);
          s_RemoveIn(calendar->folder, scratch);
        }
      }
    } else {
      if (sealed != 0) {
        OLOG_ERR(TAG, "%s: the BAS replacement is decided but its journal could not be finished (%d); it is finished before the next operation",
                 calendar->id, sealed);
        calendar->pending = 1;
      }
      // Removes first (positions from the back stay valid), then the puts.
      for (uint32_t p = indexCount; p-- > 0;) {
        if (removeFlags[p]) s_IndexRemove(calendar, p);
      }
      for (uint32_t i = 0; i < planCount; i++)
        if (plan[i].kind == DEVICECALENDAR_OP_PUT) s_IndexPut(calendar, &plan[i]);
      calendar->revision++;
      calendar->synced = synced;
      json_decref(calendar->bas);
      calendar->bas = newBas;
      newBas = nullptr;
      r->changed = 1;
    }
  }
  for (uint32_t i = 0; plan && i < planCount; i++) WAllocator_Free(plan[i].newName);
  for (uint32_t i = 0; entries && i < valid; i++) WAllocator_Free(entries[i].name);
  json_decref(newBas);
  JSON_FreeText(metaText);
  JSON_FreeText(journalText);
  WAllocator_Free(plan);
  WAllocator_Free(event);
  WAllocator_Free(buffer);
  WAllocator_Free(removeFlags);
  WAllocator_Free(kept);
  WAllocator_Free(byCrc);
  WAllocator_Free(entries);
  return rc;
}
