#include "Analytic/OAS.h"

#include <dirent.h>
#include <jansson.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "CoreCalls.h"
#include "File.h"
#include "Folder.h"
#include "JSON/JSON.h"
#include "OLog/OLog.h"
#include "Utf8Repair.h"
#include "WAllocator.h"
#include "base64.h"
#include "hex.h"
#include "portability.h"
#include "strlib.h"
#include "wCom/Client/Auth_Client.h"
#include "wCom/Encryption/ComPublicKey.h"
#include "wCom/Encryption/Tyv_AESEncryption.h"
#include "wCom/Encryption/sha256.h"
#include "wCom/HTTP/SimpleHTTPClient.h"

int OAS_MailHash(const char* mail, char out[65]) {
  out[0] = 0;
  if (!mail || !*mail) return -1;
  while (*mail == ' ') mail++;
  uint8_t normal[64];
  size_t n = 0;
  while (n < sizeof(normal) && mail[n]) {
    char c = mail[n];
    normal[n] = (uint8_t)(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    n++;
  }
  while (n > 0 && normal[n - 1] == ' ') n--;
  sha256_hash_ctx ctx;
  sha256_hash_init(&ctx);
  sha256_hash_update(&ctx, normal, n);
  uint8_t digest[32];
  sha256_hash_final(&ctx, digest);
  for (int i = 0; i < 32; i++) {
    out[2 * i] = hex_digits[digest[i] >> 4];
    out[2 * i + 1] = hex_digits[digest[i] & 15];
  }
  out[64] = 0;
  return 0;
}

// ---- the uploader ----

static const char* const TAG = "OAS";

OAS* g_OAS = nullptr;
int32_t g_OAS_Instances = 0;

static void s_Copy(char* out, size_t size, const char* text) { snprintf(out, size, "%s", text ? text : ""); }

static uint64_t s_Now(void) { return SystemMonotonicMS(nullptr); }

// Peer text for a log line: control characters replaced, at most 200 characters.
static const char* s_Printable(const char* text, char* out, size_t size) { return strPrintable(text, out, size); }

int OAS_Touch(const char* path) {
  FILE* file = nullptr;
  if (!path || File_Open(&file, path, "wb") != 0) return -1;
  return File_Close(file) == 0 ? 0 : -1;
}

// The device's public key record in Base64, or NULL.
static char* s_KeyBlob(ComPublicKey* cert) {
  uint8_t record[OAS_KEY_BLOB_MAX];
  size_t size = sizeof record;
  int length = ComPublicKey_ToBytes(cert, record, &size);
  if (length <= 0 || (size_t)length > sizeof record) return nullptr;
  int textSize = base64_length(length) + 1;
  char* text = (char*)WAllocator_Alloc((size_t)textSize);
  if (text && base64_encode_s(record, length, text, textSize) < 0) {
    WAllocator_Free(text);
    text = nullptr;
  }
  return text;
}

int OAS_Initialize(const char* baseUrl, const char* folder, const char* type, const char* name) {
  OAS_Dispose();
  OAS* o = (OAS*)WAllocator_Calloc(sizeof(OAS));
  if (!o) return -1;
  s_Copy(o->baseUrl, sizeof o->baseUrl, baseUrl);
  s_Copy(o->folder, sizeof o->folder, folder ? folder : OAS_DEFAULT_FOLDER);
  s_Copy(o->type, sizeof o->type, type);
  s_Copy(o->name, sizeof o->name, name);
  s_Copy(o->deviceId, sizeof o->deviceId, CoreCalls_DeviceIdText());
  for (char* c = o->deviceId; *c; c++)
    if (*c >= 'A' && *c <= 'Z') *c = (char)(*c - 'A' + 'a');
  o->instance = ++g_OAS_Instances;
  o->sendKey = 1;
  o->accessGeneration = 1;
  o->resendAt = s_Now() + OAS_RESEND_MS;
  g_OAS = o;
  Folder_Create(o->folder);
  if (!Auth_Client_AddAndUnlockKey(o->deviceId, 0)) {
    OLOG_ERR(TAG, "device key %s could not be unlocked \xe2\x80\x94 uploads disabled", o->deviceId);
    return -2;
  }
  o->keyAvailable = 1;
  Auth_ClientKey* entry = nullptr;
  if (Auth_Client_GetKey(o->deviceId, &entry) == 0 && entry && entry->cert && entry->cert->key) {
    o->keyBlob = s_KeyBlob(entry->cert);
    if (!entry->cert->isSigned)
      OLOG_WRN(TAG, "device public key is not OvexAuth-signed \xe2\x80\x94 the server will refuse it");
  } else {
    OLOG_WRN(TAG, "no public key loaded for %s \xe2\x80\x94 the server must already know us", o->deviceId);
  }
  return 0;
}

void OAS_Dispose(void) {
  OAS* o = g_OAS;
  if (!o) return;
  g_OAS = nullptr;
  WAllocator_Free(o->keyBlob);
  WAllocator_Free(o);
}

void OAS_SetReaders(OAS_ReadersCallback callback, void* context) {
  if (!g_OAS) return;
  g_OAS->readers = callback;
  g_OAS->readersContext = context;
}
void OAS_AccessChanged(void) {
  if (g_OAS) g_OAS->accessGeneration++;
}
void OAS_Notify(void) {
  if (g_OAS) g_OAS->nextScan = 0;
}
const char* OAS_InFlight(void) { return g_OAS && g_OAS->inFlight == 2 ? g_OAS->inFlightName : nullptr; }
int OAS_Uploaded(void) { return g_OAS ? g_OAS->uploaded : 0; }
int OAS_Failed(void) { return g_OAS ? g_OAS->failed : 0; }

void OAS_Backoff(uint64_t now) {
  OAS* o = g_OAS;
  if (!o) return;
  o->failures++;
  uint64_t delay = OAS_BACKOFF_MS;
  for (int i = 1; i < o->failures && i <= 5; i++) delay *= 2;
  if (delay > OAS_BACKOFF_MAX_MS) delay = OAS_BACKOFF_MAX_MS;
  o->backoffUntil = now + delay;
}

// ---- the listing ----

int OACQueue_Compare(const void* a, const void* b) {
  return strcmp(*(const char* const*)a, *(const char* const*)b);  // strcmp compares as unsigned char
}

void OACQueue_Free(OACQueue* queue) {
  if (!queue) return;
  WAllocator_Free(queue->text);
  WAllocator_Free(queue->names);
  memset(queue, 0, sizeof *queue);
}

int OACQueue_List(OACQueue* queue, const char* folder) {
  memset(queue, 0, sizeof *queue);
  const char* resolved = Folder_ResolvePath(folder);
  if (!resolved) return -1;
  char path[1024];
  snprintf(path, sizeof path, "%s", resolved);
  DIR* dir = opendir(path);
  if (!dir) return -1;
  size_t used = 0, capacity = 0;
  int count = 0;
  char* text = nullptr;
  int result = 0;
  for (struct dirent* e; (e = readdir(dir)) != nullptr;) {
    if (e->d_name[0] == '.') continue;
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      char full[1400];
      struct stat st;
      snprintf(full, sizeof full, "%s/%s", path, e->d_name);
      isDir = stat(full, &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (isDir) continue;
    size_t n = strlen(e->d_name) + 1;
    if (used + n > capacity) {
      size_t grown = capacity ? capacity * 2 : 4096;
      while (grown < used + n) grown *= 2;
      void* block = text;
      if (WAllocator_Realloc(&block, capacity, grown) != 0) {
        result = -2;
        break;
      }
      text = (char*)block;
      capacity = grown;
    }
    memcpy(text + used, e->d_name, n);
    used += n;
    count++;
  }
  closedir(dir);
  char** names = result == 0 && count ? (char**)WAllocator_Alloc(sizeof(char*) * (size_t)count) : nullptr;
  if (result == 0 && count && !names) result = -2;
  if (result != 0) {
    WAllocator_Free(text);
    return result;
  }
  for (int i = 0, at = 0; i < count; i++) {
    names[i] = text + at;
    at += (int)strlen(text + at) + 1;
  }
  if (count) qsort(names, (size_t)count, sizeof(char*), OACQueue_Compare);
  queue->text = text;
  queue->names = names;
  queue->count = count;
  return 0;
}

int OACQueue_Has(const OACQueue* queue, const char* name, const char* suffix) {
  char wanted[160];
  int n = snprintf(wanted, sizeof wanted, "%s%s", name ? name : "", suffix ? suffix : "");
  if (!queue || n < 0 || n >= (int)sizeof wanted || queue->count == 0) return 0;
  const char* key = wanted;
  return bsearch(&key, queue->names, (size_t)queue->count, sizeof(char*), OACQueue_Compare) ? 1 : 0;
}

int OACQueue_EndsWith(const char* name, const char* suffix) {
  if (!name || !suffix) return 0;
  size_t n = strlen(name), s = strlen(suffix);
  return n > s && memcmp(name + n - s, suffix, s) == 0 ? 1 : 0;
}

// ---- requests ----

int OAS_EncodeName(const char* name, char* out, size_t size) {
  size_t at = 0;
  for (const unsigned char* c = (const unsigned char*)name; *c; c++) {
    bool plain = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '-' ||
                 *c == '.' || *c == '_' || *c == '~';
    if (at + (plain ? 1 : 3) >= size) return -1;
    if (plain) {
      out[at++] = (char)*c;
    } else {
      out[at++] = '%';
      out[at++] = "0123456789ABCDEF"[*c >> 4];
      out[at++] = "0123456789ABCDEF"[*c & 15];
    }
  }
  if (at >= size) return -1;
  out[at] = 0;
  return (int)at;
}

// The device's private key: the key table's soft-unlocked one, else unlocked anew.
static ComKey* s_PrivateKey(const OAS* o) {
  Auth_ClientKey* entry = nullptr;
  if (Auth_Client_GetKey(o->deviceId, &entry) == 0 && entry && entry->privateKey) {
    ComKey* key = ComPrivateKey_SoftUnlock(entry->privateKey);
    if (key) return key;
  }
  return Auth_Client_AddAndUnlockKey(o->deviceId, 0);
}

static void s_Hex(const uint8_t* bytes, size_t n, char* out) {
  for (size_t i = 0; i < n; i++) {
    out[2 * i] = hex_digits[bytes[i] >> 4];
    out[2 * i + 1] = hex_digits[bytes[i] & 15];
  }
  out[2 * n] = 0;
}

// A signed PUT of the local file body to path. 0 started; -1 no memory; -2 no
// key, signing failed or the request could not start.
static int s_Put(OAS* o, const char* path, const char* body, const uint8_t sha[32], const char* meta,
                 uint64_t timeout, const char* contentType, SimpleHTTPClient_DoneCallback done) {
  char timestamp[24], nonce[20], shaText[65];
  long long seconds = (long long)(SystemTimeMS(nullptr) / 1000) + o->serverOffset;
  snprintf(timestamp, sizeof timestamp, "%llu", (unsigned long long)(seconds < 0 ? 0 : seconds));
  uint8_t random[12];
  s_read_Tyv_ChosenRandomFunc(random, sizeof random);
  base64_encode_s(random, sizeof random, nonce, sizeof nonce);
  for (char* c = nonce; *c; c++) *c = *c == '+' ? '-' : *c == '/' ? '_' : *c;
  s_Hex(sha, 32, shaText);
  const char* parts[] = {OAS_SIGNING_LABEL, "PUT", path, o->deviceId, timestamp, nonce, shaText, meta ? meta : ""};
  size_t length = 0;
  for (const char* p : parts) length += strlen(p) + 1;
  char* text = (char*)WAllocator_Alloc(length);
  if (!text) return -1;
  size_t at = 0;
  for (size_t i = 0; i < sizeof parts / sizeof parts[0]; i++) {
    size_t n = strlen(parts[i]);
    memcpy(text + at, parts[i], n);
    at += n;
    if (i + 1 < sizeof parts / sizeof parts[0]) text[at++] = '\n';
  }
  ComKey* key = s_PrivateKey(o);
  if (!key) {
    WAllocator_Free(text);
    OLOG_ERR(TAG, "device key %s could not be unlocked", o->deviceId);
    return -2;
  }
  uint8_t signature[512];
  size_t signatureSize = sizeof signature;
  int rc = ComKey_CreateSignature(key, (const uint8_t*)text, at, signature, &signatureSize);
  WAllocator_Free(text);
  if (rc != 0) {
    OLOG_ERR(TAG, "ComKey_CreateSignature: %i", rc);
    return -2;
  }
  char signatureText[700];
  base64_encode_s(signature, (int)signatureSize, signatureText, sizeof signatureText);
  SimpleHTTPClient_Config config;
  memset(&config, 0, sizeof config);
  int n = snprintf(config.url, sizeof config.url, "%s%s", o->baseUrl, path);
  snprintf(config.localPath, sizeof config.localPath, "%s", body);
  config.timeout = timeout;
  config.done = done;
  config.user = (void*)(intptr_t)o->instance;
  bool ok = n > 0 && (size_t)n < sizeof config.url &&
            SimpleHTTPClient_Config_AddHeader(&config, "X-Ovex-Id", o->deviceId) == 0 &&
            SimpleHTTPClient_Config_AddHeader(&config, "X-Ovex-Timestamp", timestamp) == 0 &&
            SimpleHTTPClient_Config_AddHeader(&config, "X-Ovex-Nonce", nonce) == 0 &&
            SimpleHTTPClient_Config_AddHeader(&config, "X-Ovex-Content-SHA256", shaText) == 0 &&
            SimpleHTTPClient_Config_AddHeader(&config, "X-Ovex-Signature", signatureText) == 0 &&
            (!meta || !*meta || SimpleHTTPClient_Config_AddHeader(&config, "X-Ovex-Meta", meta) == 0) &&
            (!(o->sendKey && o->keyBlob) || SimpleHTTPClient_Config_AddHeader(&config, "X-Ovex-Key", o->keyBlob) == 0) &&
            SimpleHTTPClient_Config_AddHeader(&config, "Content-Type", contentType) == 0;
  if (!ok) {
    for (SimpleHTTPHeader& h : config.headers) {
      WAllocator_Free(h.name);
      WAllocator_Free(h.value);
    }
    return -1;
  }
  return SimpleHTTPClient_PUTEx(&config) == 0 ? 0 : -2;
}

// SHA-256 of a file read in pieces of 512 bytes: 0; else the errno (ENOMEM without memory).
static int s_HashFile(const char* path, uint8_t out[32]) {
  const char* resolved = Folder_ResolvePath(path);
  FILE* file = resolved ? fopen(resolved, "rb") : nullptr;
  if (!file) return resolved ? (errno ? errno : EIO) : EINVAL;
  uint8_t* piece = (uint8_t*)WAllocator_Alloc(512);
  if (!piece) {
    fclose(file);
    return ENOMEM;
  }
  sha256_hash_ctx ctx;
  sha256_hash_init(&ctx);
  size_t n;
  while ((n = fread(piece, 1, 512, file)) > 0) sha256_hash_update(&ctx, piece, n);
  int error = ferror(file) ? (errno ? errno : EIO) : 0;
  fclose(file);
  WAllocator_Free(piece);
  if (error == 0) sha256_hash_final(&ctx, out);
  return error;
}

// The access record, compact, keys in the order "owners", "shares", "type", "name".
static json_t* s_ReaderArray(const OASReader* list, int count) {
  json_t* array = json_array();
  for (int i = 0; array && i < count; i++) {
    json_t* entry = json_object();
    json_object_set_new(entry, "id", json_string(list[i].id));
    if (list[i].mailHash[0]) json_object_set_new(entry, "mailHash", json_string(list[i].mailHash));
    json_array_append_new(array, entry);
  }
  return array;
}

// A text as a JSON string; one that is no valid UTF-8 has its bad bytes repaired first.
static json_t* s_String(const char* text) {
  json_t* value = json_string(text);
  if (value) return value;
  char copy[128];
  snprintf(copy, sizeof copy, "%s", text);
  Utf8_Repair(copy, strlen(copy));
  return json_string(copy);
}

static char* s_AccessRecord(OAS* o) {
  static OASReader owners[OAS_MAX_READERS], shares[OAS_MAX_READERS];
  int ownerCount = 0, shareCount = 0;
  memset(owners, 0, sizeof owners);
  memset(shares, 0, sizeof shares);
  if (o->readers) o->readers(o->readersContext, owners, &ownerCount, shares, &shareCount, OAS_MAX_READERS);
  ownerCount = ownerCount < 0 ? 0 : ownerCount > OAS_MAX_READERS ? OAS_MAX_READERS : ownerCount;
  shareCount = shareCount < 0 ? 0 : shareCount > OAS_MAX_READERS ? OAS_MAX_READERS : shareCount;
  for (OASReader* r : {owners, shares})
    for (int i = 0; i < OAS_MAX_READERS; i++) {
      r[i].id[sizeof r[i].id - 1] = 0;
      r[i].mailHash[sizeof r[i].mailHash - 1] = 0;
    }
  json_t* record = json_object();
  if (!record) return nullptr;
  json_object_set_new(record, "owners", s_ReaderArray(owners, ownerCount));
  json_object_set_new(record, "shares", s_ReaderArray(shares, shareCount));
  json_object_set_new(record, "type", s_String(o->type));
  json_object_set_new(record, "name", s_String(o->name));
  char* text = json_dumps(record, JSON_COMPACT | JSON_PRESERVE_ORDER);
  json_decref(record);
  return text;
}

// Step 5: 0 started; else the failure.
static int s_SendAccess(OAS* o) {
  o->sendingGeneration = o->accessGeneration;
  char* text = s_AccessRecord(o);
  if (!text) return -1;
  char body[160];
  snprintf(body, sizeof body, "%s/access.json", o->folder);
  size_t length = strlen(text);
  int rc = File_WriteAtomic(body, text, (long)length);
  uint8_t sha[32];
  if (rc == 0) {
    sha256_hash_ctx ctx;
    sha256_hash_init(&ctx);
    sha256_hash_update(&ctx, (const uint8_t*)text, length);
    sha256_hash_final(&ctx, sha);
  }
  JSON_FreeText(text);
  if (rc != 0) return -1;
  char path[128];
  snprintf(path, sizeof path, "/api/devices/%s/access", o->deviceId);
  rc = s_Put(o, path, body, sha, nullptr, OAS_ACCESS_TIMEOUT_MS, "application/json", OAS_AccessCallback);
  if (rc == 0) o->inFlight = 1;
  return rc;
}

// The first line of the file's ".meta" sibling into o->meta (absent: empty).
static void s_ReadMeta(OAS* o, const char* name) {
  o->meta[0] = 0;
  char path[200];
  snprintf(path, sizeof path, "%s/%s.meta", o->folder, name);
  const char* resolved = Folder_ResolvePath(path);
  FILE* file = resolved ? fopen(resolved, "rb") : nullptr;
  if (!file) return;
  size_t n = fread(o->meta, 1, sizeof o->meta - 1, file);
  fclose(file);
  o->meta[n] = 0;
  o->meta[strcspn(o->meta, "\r\n")] = 0;
}

static int s_Skipped(const OAS* o, const char* name) {
  for (int i = 0; i < o->skippedCount; i++)
    if (strcmp(o->skipped[i], name) == 0) return 1;
  return 0;
}

static void s_Skip(OAS* o, const char* name) {
  int at = o->skippedCount < OAS_SKIPPED_MAX ? o->skippedCount++ : OAS_SKIPPED_MAX - 1;
  s_Copy(o->skipped[at], sizeof o->skipped[at], name);
}

// Steps 6 to 8.
static void s_SendNextFile(OAS* o, uint64_t now) {
  if (now < o->nextScan) return;
  o->nextScan = now + OAS_SCAN_MS;
  OACQueue queue;
  if (OACQueue_List(&queue, o->folder) != 0) return;
  char name[OAS_NAME_MAX];
  name[0] = 0;
  for (int i = 0; i < queue.count; i++) {
    const char* n = queue.names[i];
    if (!OACQueue_EndsWith(n, ".oac") || strlen(n) >= OAS_NAME_MAX) continue;
    if (OACQueue_Has(&queue, n, ".sent") || OACQueue_Has(&queue, n, ".failed") || s_Skipped(o, n)) continue;
    s_Copy(name, sizeof name, n);
    break;
  }
  OACQueue_Free(&queue);
  if (!name[0]) return;
  s_ReadMeta(o, name);
  char body[200];
  snprintf(body, sizeof body, "%s/%s", o->folder, name);
  uint8_t sha[32];
  int error = s_HashFile(body, sha);
  if (error != 0) {
    OLOG_ERR(TAG, "cannot hash %s: %s", name, error == ENOMEM ? "out of memory" : strerror(error));
    if (error == ENOENT || error == EINVAL) {
      s_Skip(o, name);
      OLOG_WRN(TAG, "passing over unreadable %s until the next boot", name);
      o->failed++;
      o->nextScan = 0;
    } else {
      OAS_Backoff(now);
    }
    return;
  }
  char encoded[3 * OAS_NAME_MAX + 1], path[3 * OAS_NAME_MAX + 64];
  OAS_EncodeName(name, encoded, sizeof encoded);
  snprintf(path, sizeof path, "/api/devices/%s/files/%s", o->deviceId, encoded);
  s_Copy(o->inFlightName, sizeof o->inFlightName, name);
  if (s_Put(o, path, body, sha, o->meta, OAS_FILE_TIMEOUT_MS, "application/octet-stream", OAS_UploadCallback) != 0) {
    o->inFlightName[0] = 0;
    OAS_Backoff(now);
    return;
  }
  o->inFlight = 2;
}

void OAS_Work(uint64_t now) {
  OAS* o = g_OAS;
  if (!o || !o->keyAvailable || !o->baseUrl[0] || o->inFlight) return;
  if (o->retryNow) {
    o->retryNow = 0;
    o->backoffUntil = 0;
  }
  if (now < o->backoffUntil) return;
  if (!g_SystemTimeMS_IsSet) {
    if (now >= o->nextScan) o->nextScan = now + OAS_CLOCK_WAIT_MS;
    return;
  }
  if (now >= o->resendAt) o->resendAccess = 1;
  bool changed = o->accessGeneration != o->ackedGeneration;
  if (changed || o->resendAccess) {
    if (s_SendAccess(o) != 0) {
      if (changed) {
        OAS_Backoff(now);
      } else {
        o->resendAccess = 0;
        o->resendAt = now + OAS_RESEND_RETRY_MS;
      }
    }
    return;
  }
  s_SendNextFile(o, now);
}

// ---- replies ----

OASOutcome OAS_Outcome(SimpleHTTPClient* request, int result, const char* label) {
  OAS* o = g_OAS;
  char text[256];
  const char* serverTime = SimpleHTTPClient_GetHeader(request, "x-ovex-server-time");
  if (o && serverTime && *serverTime) {
    char* end = nullptr;
    errno = 0;
    unsigned long long seconds = strtoull(serverTime, &end, 10);
    if (errno == 0 && *end == 0 && serverTime[0] >= '0' && serverTime[0] <= '9' && seconds < 100000000000ull)
      o->serverOffset = (int64_t)seconds - (int64_t)(SystemTimeMS(nullptr) / 1000);
  }
  int status = SimpleHTTPClient_GetCode(request);
  const char* body = request ? (const char*)Buffer_GetReadPtr(&request->response) : nullptr;
  if (!body) body = "";
  if (result == SIMPLEHTTPCLIENT_EVENT_FAILED && (status < 100 || status > 599)) {
    OLOG_WRN(TAG, "%s: transport error (%s)", label, s_Printable(SimpleHTTPClient_GetErrorString(request), text, sizeof text));
    return OASOutcome::Later;
  }
  if (status >= 200 && status <= 299) {
    if (o) {
      o->sendKey = 0;
      o->failures = 0;
    }
    return OASOutcome::Done;
  }
  if (status == 400 || status == 413 || status == 507) {
    OLOG_ERR(TAG, "%s: rejected (%i): %s", label, status, s_Printable(body, text, sizeof text));
    return OASOutcome::Rejected;
  }
  if (status == 401) {
    if (strstr(body, "\"key_required\"")) {
      bool sent = o && o->sendKey && o->keyBlob;
      if (o && o->keyBlob && !sent) {
        o->sendKey = 1;
        o->retryNow = 1;
      } else {
        OLOG_ERR(TAG, "%s: the server does not know this device and %s", label,
                 o && o->keyBlob ? "rejected its key blob" : "no key blob is available");
      }
    } else if (strstr(body, "\"stale\"")) {
      if (o) o->retryNow = 1;
    } else {
      OLOG_ERR(TAG, "%s: refused (401): %s", label, s_Printable(body, text, sizeof text));
    }
    return OASOutcome::Later;
  }
  if (status == 409 && strstr(body, "\"exists\"")) {
    OLOG_WRN(TAG, "%s: a different file with that name exists on the server", label);
    return OASOutcome::Done;
  }
  if (status == 409 && strstr(body, "\"no_access_record\"")) {
    OLOG_WRN(TAG, "%s: the server has no access record for this device \xe2\x80\x94 registering again", label);
    if (o) {
      o->accessGeneration++;
      o->retryNow = 1;
    }
    return OASOutcome::Later;
  }
  OLOG_WRN(TAG, "%s: HTTP %i: %s", label, status, s_Printable(body, text, sizeof text));
  return OASOutcome::Later;
}

static OAS* s_Mine(void* user, int event) {
  OAS* o = g_OAS;
  if (event == SIMPLEHTTPCLIENT_EVENT_PROGRESS || !o || (int32_t)(intptr_t)user != o->instance) return nullptr;
  return o;
}

void OAS_UploadCallback(void* user, int event, SimpleHTTPClient* request) {
  OAS* o = s_Mine(user, event);
  if (!o) return;
  char name[OAS_NAME_MAX];
  s_Copy(name, sizeof name, o->inFlightName);
  o->inFlight = 0;
  o->inFlightName[0] = 0;
  OASOutcome outcome = OAS_Outcome(request, event, name);
  char marker[200];
  if (outcome == OASOutcome::Done) {
    snprintf(marker, sizeof marker, "%s/%s.sent", o->folder, name);
    OAS_Touch(marker);
    o->uploaded++;
  } else if (outcome == OASOutcome::Rejected) {
    snprintf(marker, sizeof marker, "%s/%s.failed", o->folder, name);
    OAS_Touch(marker);
    o->failed++;
  } else if (!o->retryNow) {
    OAS_Backoff(s_Now());
  }
}

void OAS_AccessCallback(void* user, int event, SimpleHTTPClient* request) {
  OAS* o = s_Mine(user, event);
  if (!o) return;
  o->inFlight = 0;
  OASOutcome outcome = OAS_Outcome(request, event, "access");
  uint64_t now = s_Now();
  if (outcome != OASOutcome::Later) {
    o->ackedGeneration = o->sendingGeneration;
    o->resendAccess = 0;
    o->resendAt = now + OAS_RESEND_MS;
  } else if (o->retryNow) {
  } else if (o->sendingGeneration != o->ackedGeneration) {
    OAS_Backoff(now);
  } else {
    OLOG_WRN(TAG, "access list: the periodic resend was refused \xe2\x80\x94 uploads continue, retrying it in %u min", 60u);
    o->resendAccess = 0;
    o->resendAt = now + OAS_RESEND_RETRY_MS;
  }
}
