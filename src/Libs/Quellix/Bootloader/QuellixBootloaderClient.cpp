// The board firmware updater; see QuellixBootloaderClient.h.
#include "Quellix/Bootloader/QuellixBootloaderClient.h"

#include <jansson.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "File.h"
#include "Folder.h"
#include "OLog/OLog.h"
#include "WAllocator.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Encryption/md5.h"
#include "wCom/HTTP/SimpleHTTPClient.h"

static const char* const TAG = "QuellixBootloaderClient";

const char* const QuellixBootloaderClient_State_Str[QLX_STATE_COUNT] = {
    "Idle",  "GetLatest", "GettingLatest", "Starting", "DownloadFirmware", "DownloadingFirmware", "Parse",
    "Erase", "Erasing",   "InitProgram",   "Program",  "Programing",       "Verify",              "Veryfing",
    "Restart", "Restarting", "ERROR", "ERRORWAIT", "SPRCHALT"};

static char s_Host[256] = QUELLIX_DOWNLOAD_HOST;

void QuellixBootloaderClient_SetDownloadHost(const char* host) {
  snprintf(s_Host, sizeof s_Host, "%s", host && *host ? host : QUELLIX_DOWNLOAD_HOST);
}
const char* QuellixBootloaderClient_DownloadHost(void) { return s_Host; }

static const char* s_StateName(uint8_t state) {
  return state < QLX_STATE_COUNT ? QuellixBootloaderClient_State_Str[state] : "?";
}

void QuellixBootloader_HWInfo_Clear(HWInfo* info) {
  if (info) memset(info, 0, sizeof *info);
}
void QuellixBootloader_HWInfo_Print(const HWInfo*) {}

bool QuellixBootloader_SafeName(const char* text) {
  if (!text || !*text || *text == '.') return false;
  for (const char* p = text; *p; p++) {
    char c = *p;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// ---- parsers ----

// A terminated text of at most max characters into out.
static int s_ReadText(Buffer* b, char* out, uint32_t max) {
  const uint8_t* p = Buffer_GetReadPtr(b);
  uint32_t n = b->unread;
  const uint8_t* end = p ? (const uint8_t*)memchr(p, 0, n < max + 1 ? n : max + 1) : NULL;
  if (!end) return -1;
  uint32_t len = (uint32_t)(end - p);
  memcpy(out, p, len);
  out[len] = 0;
  Buffer_ForwardRead(b, len + 1);
  return 0;
}

int QuellixBootloader_ParseHeartbeat(Buffer* body, HWInfo* info) {
  HWInfo next = *info;
  uint8_t version = 0, mode = 0, beta = 0;
  if (Buffer_ReadUInt8(body, &version) != 0 || version != 1) return -1;
  if (Buffer_ReadUInt8(body, &mode) != 0 || Buffer_ReadUInt8(body, &next.modelID) != 0) return -1;
  if (s_ReadText(body, next.modelName, HARDWARE_MODEL_NAME_MAX) != 0) return -1;
  if (Buffer_ReadUInt8(body, &next.hwVersion) != 0 || Buffer_ReadUInt8(body, &beta) != 0 ||
      Buffer_ReadUInt32(body, &next.fwVersion) != 0)
    return -1;
  next.hwBeta = beta ? 1 : 0;
  next.mode = mode > 3 ? 0 : mode;
  if (mode == 2) {
    if (Buffer_ReadInt32(body, &next.fwTarget) != 0 || s_ReadText(body, next.channel, HARDWARE_CHANNEL_MAX) != 0)
      return -1;
  } else {
    strcpy(next.channel, "stable");
  }
  *info = next;
  return 0;
}

int QuellixBootloader_ParseImage(Buffer* b, QuellixImageHeader* h) {
  memset(h, 0, sizeof *h);
  uint8_t digest[16];
  uint32_t length = 0;
  if (Buffer_ReadBuffer(b, digest, 16) != 16 || Buffer_ReadUInt32(b, &length) != 0) return -123;
  int rc = 0;
  if (length > b->unread) {
    rc = -123;
  } else {
    uint8_t actual[16];
    MD5_CTX ctx;
    MD5_Init(&ctx);
    MD5_Update(&ctx, Buffer_GetReadPtr(b), length);
    MD5_Final(actual, &ctx);
    if (memcmp(actual, digest, 16) != 0) rc = -123;
    // Bytes after the body belong to nothing.
    Buffer_ReverseWrite(b, b->unread - length);
  }
  char* text = NULL;
  char* ignored = NULL;
  if (Buffer_ForwardRead(b, 4) != 0 || Buffer_ReadString(b, &text) != 0) return -1;
  h->channel = text;
  if (Buffer_ReadString(b, &text) != 0) return -1;
  h->modelName = text;
  if (Buffer_ReadString(b, &ignored) != 0) return -1;
  if (Buffer_ReadUInt8(b, &h->modelID) != 0 || Buffer_ReadUInt32(b, &h->version) != 0) return -1;
  if (Buffer_ReadString(b, &text) != 0) return -1;
  h->kind = text;
  if (Buffer_ReadUInt32(b, &h->recordCount) != 0) return -1;
  if (h->modelID == 0 || h->version == 0 || h->recordCount == 0) return -1;
  return rc;
}

// "N.tfw" with N digits only: N, else 0.
static uint32_t s_VersionOfName(const char* name) {
  size_t n = strlen(name);
  if (n < 5 || n > 14 || strcmp(name + n - 4, ".tfw") != 0) return 0;
  uint64_t v = 0;
  for (size_t i = 0; i + 4 < n; i++) {
    if (name[i] < '0' || name[i] > '9') return 0;
    v = v * 10 + (uint64_t)(name[i] - '0');
  }
  return v > 0xFFFFFFFFu ? 0 : (uint32_t)v;
}

int64_t QuellixBootloader_LatestInList(const char* text, uint32_t length) {
  json_t* root = json_loadb(text, length, 0, NULL);
  if (!root) return -2;
  json_t* list = json_object_get(root, "list");
  if (!json_is_array(list)) {
    json_decref(root);
    return -1;
  }
  uint32_t best = 0;
  size_t i;
  json_t* item;
  json_array_foreach(list, i, item) {
    if (json_is_true(json_object_get(item, "dir"))) continue;
    const char* name = json_string_value(json_object_get(item, "name"));
    uint32_t v = name ? s_VersionOfName(name) : 0;
    if (v > best) best = v;
  }
  json_decref(root);
  return best;
}

// ---- life cycle ----

int QuellixBootloaderClient_Initialize(const char* folder, const char* base, wComSession* session, const ComValue* peer,
                                       HWInfo* info, QuellixBootloaderClient** out) {
  *out = NULL;
  if (Folder_Create(folder) < 0 && !Folder_Exists(folder)) return -2;
  QuellixBootloaderClient* c = (QuellixBootloaderClient*)WAllocator_Calloc(sizeof(QuellixBootloaderClient));
  if (!c) return -1;
  if (wString_Initialize(&c->explicitPath, 64) != 0 || wString_Initialize(&c->folder, 16) != 0 ||
      wString_Initialize(&c->base, 128) != 0 || Buffer_Allocate(&c->image, 1024, 1) != 0 ||
      wString_Set(&c->folder, folder) != 0 || wString_Set(&c->base, base ? base : "") != 0) {
    QuellixBootloaderClient_Dispose(c);
    return -1;
  }
  c->session = session;
  ComValue_Clear(&c->peer);
  if (peer) c->peer = *peer;
  ComValue_SetString(&c->function, "QLX-BTL", false);
  ComValue_SetString(&c->channel, "BTL", false);
  c->info = info;
  c->state = QLX_Idle;
  *out = c;
  return 0;
}

static void s_EndDownload(QuellixBootloaderClient* c, bool keep) {
  if (c->download) {
    fclose(c->download);
    c->download = NULL;
    if (!keep) remove(c->cachePath);
  }
}

void QuellixBootloaderClient_Dispose(QuellixBootloaderClient* c) {
  if (!c) return;
  if (c->request) SimpleHTTPClient_Abort(c->request);
  c->request = NULL;
  s_EndDownload(c, false);
  wString_Dispose(&c->explicitPath);
  wString_Dispose(&c->folder);
  wString_Dispose(&c->base);
  Buffer_Free(&c->image);
  WAllocator_Free(c);
}

// ---- entry points ----

static bool s_Free(const QuellixBootloaderClient* c) { return c->state == QLX_Idle || c->state == QLX_ERRORWAIT; }

int QuellixBootloaderClient_StartUpdate(QuellixBootloaderClient* c, uint32_t version) {
  if (!c) return -1;
  if (c->disabled) {
    OLOG_WRN(TAG, "QuellixBootloaderClient_StartUpdate: bootloader disabled");
    return -2;
  }
  if (c->hold) {
    OLOG_WRN(TAG, "QuellixBootloaderClient_StartUpdate: updates are held (factory reset / first-boot install), ignoring");
    return -3;
  }
  if (version > 1) c->targetVersion = version;
  if (s_Free(c)) {
    c->error = QLX_ERR_NONE;
    c->state = QLX_Starting;
  } else {
    OLOG_WRN(TAG, "QuellixBootloaderClient_StartUpdate: busy (state=%s), ignoring", s_StateName(c->state));
  }
  return 0;
}

int QuellixBootloaderClient_EraseApp(QuellixBootloaderClient* c) {
  if (!c) return -1;
  if (c->disabled) return -2;
  if (!s_Free(c)) {
    OLOG_WRN(TAG, "QuellixBootloaderClient_EraseApp: busy (state=%s)", s_StateName(c->state));
    return -3;
  }
  OLOG_WRN(TAG, "QuellixBootloaderClient_EraseApp: erasing the MCU application, the MCU will stay in its bootloader");
  wString_Clear(&c->explicitPath);
  c->eraseOnly = 1;
  c->state = QLX_Erase;
  c->error = QLX_ERR_NONE;
  return 0;
}

void QuellixBootloaderClient_HoldUpdates(QuellixBootloaderClient* c, uint8_t hold) {
  if (c) c->hold = hold;
}

int QuellixBootloaderClient_StartUpdateFromFile(QuellixBootloaderClient* c, const char* path, uint32_t version) {
  if (!c) return -1;
  if (c->disabled) return -2;
  if (!s_Free(c)) {
    OLOG_WRN(TAG, "QuellixBootloaderClient_StartUpdateFromFile: busy (state=%s)", s_StateName(c->state));
    return -3;
  }
  if (!path || !*path) return -4;
  if (wString_Set(&c->explicitPath, path) != 0) return -4;
  c->eraseOnly = 0;
  c->targetVersion = version;
  c->error = QLX_ERR_NONE;
  c->programAttempts = 0;
  c->state = QLX_Parse;
  return 0;
}

void QuellixBootloaderClient_SetRomLookup(QuellixBootloaderClient* c, QuellixBootloaderClient_RomLookup lookup,
                                          void* user) {
  if (!c) return;
  c->romLookup = lookup;
  c->romUser = user;
}

int QuellixBootloaderClient_IsProgramming(const QuellixBootloaderClient* c) {
  return c && c->state >= QLX_Erase && c->state <= QLX_Restarting;
}

// ---- helpers ----

static const char* s_Kind(const QuellixBootloaderClient* c) { return c->info->hwBeta == 1 ? "beta" : "production"; }

// The names that go into URLs and the cache path; anything else starts no update.
static bool s_NamesFit(QuellixBootloaderClient* c) {
  if (QuellixBootloader_SafeName(c->info->modelName) && QuellixBootloader_SafeName(c->info->channel)) return true;
  OLOG_ERR(TAG, "QuellixBootloaderClient: the board's model name or release channel is not a plain name; no update");
  c->state = QLX_ERROR;
  return false;
}

// The cache path of the target version: 0; -1 names unfit (state 16); -2 too long (error 18, state 16).
static int s_CachePath(QuellixBootloaderClient* c) {
  if (!s_NamesFit(c)) return -1;
  int n = snprintf(c->cachePath, sizeof c->cachePath, "%s/%s_v%u_%s_%s_%u.tfw", c->folder.data, c->info->modelName,
                   (unsigned)c->info->modelID, c->info->hwBeta == 1 ? "beta" : "stable", c->info->channel,
                   (unsigned)c->targetVersion);
  if (n < 0 || n >= (int)sizeof c->cachePath) {
    OLOG_ERR(TAG, "QuellixBootloaderClient_DownloadFirmware: TWF path too long (%u bytes)", (unsigned)(n < 0 ? 0 : n));
    c->cachePath[0] = 0;
    c->error = QLX_ERR_PATH_TOO_LONG;
    c->state = QLX_ERROR;
    return -2;
  }
  return 0;
}

// The built-in image when the board sits in its bootloader: 1 when it takes over.
static int s_RomFallback(QuellixBootloaderClient* c) {
  if (!c->romLookup || c->info->mode != 1) return 0;
  char path[QUELLIX_ROM_PATH_SIZE] = "";
  uint32_t version = 0;
  if (c->romLookup(c->romUser, c->info->modelName, c->info->modelID, c->info->hwBeta, path, sizeof path, &version) != 0) {
    OLOG_WRN(TAG, "MCU in bootloader, server unreachable and no ROM firmware for %s v%u", c->info->modelName,
             (unsigned)c->info->modelID);
    return 0;
  }
  path[sizeof path - 1] = 0;
  OLOG_WRN(TAG, "MCU in bootloader and the server is unreachable: programming the ROM firmware %s (%u)", path,
           (unsigned)version);
  wString_Set(&c->explicitPath, path);
  c->error = QLX_ERR_NONE;
  c->targetVersion = version;
  c->programAttempts = 0;
  c->state = QLX_Parse;
  return 1;
}

// ---- HTTP ----

static void s_ListDone(void* user, int event, SimpleHTTPClient* r) {
  QuellixBootloaderClient* c = (QuellixBootloaderClient*)user;
  if (event == SIMPLEHTTPCLIENT_EVENT_PROGRESS) return;
  c->request = NULL;
  if (c->state != QLX_GettingLatest) return;
  bool ok = event == SIMPLEHTTPCLIENT_EVENT_DONE && SimpleHTTPClient_GetCode(r) >= 200 && SimpleHTTPClient_GetCode(r) < 300;
  int64_t latest = -2;
  if (!ok) {
    OLOG_ERR(TAG, "Updater_GetLatest_Callback: SimpleHTTPClient_Event_Error");
  } else {
    latest = QuellixBootloader_LatestInList((const char*)Buffer_GetReadPtr(&r->response), r->response.unread);
    if (latest == -2) OLOG_ERR(TAG, "QuellixBootloaderClient_GetLatest_Callback: Failed to parse JSON response.");
  }
  if (latest == -2) {
    if (!s_RomFallback(c)) c->state = QLX_ERROR;
    return;
  }
  if (latest == -1) {
    c->error = QLX_ERR_NO_LIST;
    c->state = QLX_ERROR;
    return;
  }
  if (latest == 0) {
    OLOG_ERR(TAG, "Failed to fetch latest firmware! Didnt find an update greater than zero.");
    c->state = QLX_Idle;
    return;
  }
  c->targetVersion = (uint32_t)latest;
  c->info->fwLatest = (uint32_t)latest;
  if (c->info->mode == 1) {
    c->state = QLX_Parse;
  } else if (c->info->fwTarget != 0 || (uint32_t)latest == c->info->fwVersion) {
    c->state = QLX_Idle;
  } else {
    c->state = QLX_Parse;
  }
}

static int s_ImageData(void* user, SimpleHTTPClient*, const uint8_t* bytes, uint32_t length) {
  QuellixBootloaderClient* c = (QuellixBootloaderClient*)user;
  if (!c->download) return -1;
  if (length > QUELLIX_IMAGE_MAX - c->downloaded) {
    OLOG_ERR(TAG, "QuellixBootloaderClient_DownloadFirmware: the image exceeds %u bytes; download aborted",
             (unsigned)QUELLIX_IMAGE_MAX);
    return -1;
  }
  c->downloaded += length;
  return fwrite(bytes, 1, length, c->download) == length ? 0 : -1;
}

static void s_ImageDone(void* user, int event, SimpleHTTPClient* r) {
  QuellixBootloaderClient* c = (QuellixBootloaderClient*)user;
  if (event == SIMPLEHTTPCLIENT_EVENT_PROGRESS) return;
  c->request = NULL;
  if (c->state != QLX_DownloadingFirmware) {
    s_EndDownload(c, false);
    return;
  }
  bool ok = event == SIMPLEHTTPCLIENT_EVENT_DONE && SimpleHTTPClient_GetCode(r) >= 200 && SimpleHTTPClient_GetCode(r) < 300;
  if (ok && c->download && fflush(c->download) != 0) ok = false;
  s_EndDownload(c, ok);
  if (ok) {
    c->state = QLX_Parse;
    return;
  }
  if (s_RomFallback(c)) return;
  OLOG_ERR(TAG, "QuellixBootloaderClient_DownloadFirmware_Callback: SimpleHTTPClient_Event_Error");
  c->state = QLX_ERROR;
}

static void s_GetLatest(QuellixBootloaderClient* c) {
  if (c->info->fwTarget == 1 || c->info->fwTarget == -1) {
    c->state = QLX_Idle;
    return;
  }
  if (!c->info->modelName[0]) {
    OLOG_ERR(TAG, "Cannot update firmware! No model name set!");
    c->state = QLX_Idle;
    return;
  }
  if (!s_NamesFit(c)) return;
  SimpleHTTPClient_Config config;
  memset(&config, 0, sizeof config);
  int n = snprintf(config.url, sizeof config.url, "%s/%s/v%u/%s/%s/?json=true", c->base.data, c->info->modelName,
                   (unsigned)c->info->modelID, s_Kind(c), c->info->channel);
  config.user = c;
  config.done = s_ListDone;
  config.timeout = QUELLIX_HTTP_TIMEOUT_MS;
  int rc = n > 0 && n < (int)sizeof config.url ? SimpleHTTPClient_GETEx(&config, &c->request) : -1;
  if (rc == 0) {
    c->state = QLX_GettingLatest;
    return;
  }
  c->request = NULL;
  OLOG_ERR(TAG, "QuellixBootloaderClient_GetLatest: SimpleHTTPClient_GET failed: %i", rc);
  if (!s_RomFallback(c)) c->state = QLX_ERROR;
}

static void s_DownloadFirmware(QuellixBootloaderClient* c) {
  if (c->targetVersion == 0) {
    OLOG_ERR(TAG, "Cannot update firmware! Unknown target version!");
    c->error = QLX_ERR_NO_TARGET;
    c->state = QLX_ERROR;
    return;
  }
  if (s_CachePath(c) != 0) return;
  SimpleHTTPClient_Config config;
  memset(&config, 0, sizeof config);
  int n = snprintf(config.url, sizeof config.url, "%s/%s/v%u/%s/%s/%u.tfw", c->base.data, c->info->modelName,
                   (unsigned)c->info->modelID, s_Kind(c), c->info->channel, (unsigned)c->targetVersion);
  config.user = c;
  config.done = s_ImageDone;
  config.data = s_ImageData;
  config.timeout = QUELLIX_HTTP_TIMEOUT_MS;
  // Any old file at the cache path goes; the image is written as it arrives.
  remove(c->cachePath);
  c->download = n > 0 && n < (int)sizeof config.url ? fopen(c->cachePath, "wb") : NULL;
  c->downloaded = 0;
  int rc = c->download ? SimpleHTTPClient_GETEx(&config, &c->request) : -1;
  if (rc != 0) {
    c->request = NULL;
    s_EndDownload(c, false);
    OLOG_ERR(TAG, "QuellixBootloaderClient_DownloadFirmware: SimpleHTTPClient_GET failed: %i", rc);
    c->state = QLX_ERROR;
    return;
  }
  c->state = QLX_DownloadingFirmware;
}

// ---- parse ----

// The whole file into the image buffer: 0; -1 unreadable; -2 larger than QUELLIX_IMAGE_MAX.
static int s_ReadImage(QuellixBootloaderClient* c, const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) return -1;
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    fclose(f);
    return -1;
  }
  if (st.st_size > QUELLIX_IMAGE_MAX) {
    fclose(f);
    return -2;
  }
  Buffer_Reset(&c->image);
  uint32_t size = (uint32_t)st.st_size;
  if (Buffer_ExpandTo(&c->image, size + 1) != 0) {
    fclose(f);
    return -1;
  }
  size_t got = size ? fread(c->image.write, 1, size, f) : 0;
  bool error = ferror(f) != 0;
  fclose(f);
  if (error || got != size) return -1;
  Buffer_ForwardWrite(&c->image, size);
  return 0;
}

static void s_Parse(QuellixBootloaderClient* c) {
  bool given = c->explicitPath.length > 0;
  const char* path = given ? c->explicitPath.data : NULL;
  if (!given) {
    if (s_CachePath(c) != 0) return;
    path = c->cachePath;
  }
  int read = s_ReadImage(c, path);
  if (read == -1) {
    if (given) {
      OLOG_ERR(TAG, "QuellixBootloaderClient_State_Parse: cannot read %s (%i)", path, errno);
      c->error = QLX_ERR_FILE_UNREADABLE;
      c->state = QLX_ERROR;
    } else {
      c->state = QLX_DownloadFirmware;
    }
    return;
  }
  int rc = -7;  // larger than any image: does not fit
  QuellixImageHeader h;
  memset(&h, 0, sizeof h);
  if (read == 0) {
    rc = QuellixBootloader_ParseImage(&c->image, &h);
    if (rc == -123) OLOG_ERR(TAG, "QuellixBootloaderClient: Hash error!");
    if (rc == -1) {
      OLOG_ERR(TAG, "Failed to read data from update file!");
    } else {
      if (given) {
        if (c->targetVersion != 0 && c->targetVersion != h.version)
          OLOG_WRN(TAG, "Firmware file %s carries version %u, its name says %u; trusting the header", path,
                   (unsigned)h.version, (unsigned)c->targetVersion);
        c->targetVersion = h.version;
      } else if (strcmp(h.channel, c->info->channel) != 0) {
        rc = -2;
      }
      if (strcmp(h.modelName, c->info->modelName) != 0) rc = -3;
      if (h.modelID != c->info->modelID) rc = -4;
      if (c->info->hwBeta == 0 && strcmp(h.kind, "production") != 0) rc = -5;
      if (c->info->hwBeta == 1 && strcmp(h.kind, "beta") != 0) rc = -6;
    }
  }
  if (rc == 0 && c->image.length >= 30) {
    c->recordCount = h.recordCount;
    memcpy(c->trailer, c->image.data + c->image.length - 10, 10);
    c->state = QLX_Erase;
    return;
  }
  if (rc == 0) rc = -1;
  if (given) {
    OLOG_ERR(TAG, "Firmware file %s does not fit this MCU (%i); not programming it", path, rc);
    c->error = QLX_ERR_FILE_UNFIT;
    c->state = QLX_ERROR;
    return;
  }
  remove(path);
  c->state = QLX_DownloadFirmware;
}

// ---- the step ----

static void s_EndJob(QuellixBootloaderClient* c) {
  wString_Clear(&c->explicitPath);
  c->eraseOnly = 0;
}

void QuellixBootloaderClient_Work(QuellixBootloaderClient* c, uint64_t now) {
  if (!c || c->disabled) return;
  if (!c->started || c->state != c->lastState) {
    c->started = 1;
    c->stateDeadline = now + QUELLIX_STATE_MS;
    c->lastState = c->state;
  }
  switch (c->state) {
    case QLX_Idle:
    case QLX_SPRCHALT:
      return;
    case QLX_GetLatest:
      s_GetLatest(c);
      return;
    case QLX_Starting:
      if (c->explicitPath.length > 0) {
        c->state = QLX_Parse;
      } else if (c->hold) {
        c->state = QLX_Idle;
      } else if (c->info->fwTarget != -1 && c->info->fwTarget != 0 && c->info->fwTarget != 1) {
        c->targetVersion = (uint32_t)c->info->fwTarget;
        c->state = QLX_Parse;
      } else {
        c->state = QLX_GetLatest;
      }
      return;
    case QLX_DownloadFirmware:
      s_DownloadFirmware(c);
      return;
    case QLX_Parse:
      s_Parse(c);
      return;
    case QLX_InitProgram:
      if (c->programAttempts <= 3) {
        c->programAttempts++;
        c->progress = 0;
        c->recordsAcked = 0;
        c->state = QLX_Program;
      } else {
        c->state = QLX_SPRCHALT;
      }
      return;
    case QLX_Restarting:
      if (now >= c->stateDeadline) {
        s_EndJob(c);
        c->state = QLX_Idle;
      }
      return;
    case QLX_ERROR:
      OLOG_ERR(TAG, "QuellixBootloaderClient_State_Error: %i", (int)c->error);
      s_EndJob(c);
      c->state = QLX_ERRORWAIT;
      return;
    case QLX_ERRORWAIT:
      if (now >= c->stateDeadline) c->state = QLX_Idle;
      return;
    default:
      if (now >= c->stateDeadline) {
        OLOG_WRN(TAG, "QuellixBootloaderClient TIMEOUT!");
        c->error = QLX_ERR_TIMEOUT;
        c->state = QLX_ERROR;
      }
      return;
  }
}

// ---- messages ----

static void s_Address(QuellixBootloaderClient* c, ComMessage* m, const char* method, bool addressed) {
  m->type = ComMessage_Type_UnAck;
  m->proto = ComMessage_ProtoType_WCOM;
  if (c->session && c->session->device) m->src = c->session->device->id;
  m->dst = c->peer;
  m->highSpeed = 1;
  if (addressed) {
    m->function = c->function;
    m->channel = c->channel;
  } else {
    ComValue_Clear(&m->function);
    ComValue_Clear(&m->channel);
  }
  ComMessage_SetMethodString(m, method);
}

int QuellixBootloaderClient_NextMessage(QuellixBootloaderClient* c, ComMessage* m, uint64_t now) {
  if (!c || c->disabled) return 0;
  uint8_t s = c->state;
  bool due = now >= c->resendAt;
  if (s == QLX_Erase || (s == QLX_Erasing && due)) {
    s_Address(c, m, "Erase", true);
    c->resendAt = now + QUELLIX_RESEND_MS;
    c->state = QLX_Erasing;
    return 1;
  }
  if (s == QLX_Program || (s == QLX_Programing && due)) {
    if (s == QLX_Programing) OLOG_WRN(TAG, "RETRY");
    if (c->image.unread <= 10) {
      c->state = QLX_Verify;
      return 0;
    }
    uint8_t n = 0;
    uint8_t* at = Buffer_GetReadPtr(&c->image);
    if (Buffer_ReadUInt8(&c->image, &n) != 0) {
      c->error = QLX_ERR_NO_LENGTH;
      c->state = QLX_ERROR;
      return 0;
    }
    if (c->image.unread < n) {
      c->error = QLX_ERR_SHORT_RECORD;
      c->state = QLX_ERROR;
      return 0;
    }
    c->progress = c->recordCount ? (float)c->recordsAcked / (float)c->recordCount * 100.0f : 0.0f;
    s_Address(c, m, "Program", true);
    Buffer_AddFloat(&m->body, c->progress);
    Buffer_AddUInt8(&m->body, n);
    Buffer_AddBuffer(&m->body, Buffer_GetReadPtr(&c->image), n);
    Buffer_SetReadPtr(&c->image, at);  // consumed only when acknowledged
    c->resendAt = now + QUELLIX_RESEND_MS;
    c->state = QLX_Programing;
    return 1;
  }
  if (s == QLX_Verify || (s == QLX_Veryfing && due)) {
    s_Address(c, m, "Verify", true);
    Buffer_AddBuffer(&m->body, c->trailer, sizeof c->trailer);
    c->resendAt = now + QUELLIX_RESEND_MS;
    c->state = QLX_Veryfing;
    return 1;
  }
  if (s == QLX_Restart || (s == QLX_Restarting && due)) {
    s_Address(c, m, "Reboot", false);
    c->resendAt = now + QUELLIX_RESEND_MS;
    c->state = QLX_Restarting;
    return 1;
  }
  return 0;
}

int QuellixBootloaderClient_MessageReceived(QuellixBootloaderClient* c, ComMessage* m, uint64_t now) {
  if (!c || m->method.type != ComValue_Type_STRING) return 0;
  const char* method = (const char*)m->method.value;
  if (!strcmp(method, "Heartbeat") || !strcmp(method, "HeartBeat")) {
    if (QuellixBootloader_ParseHeartbeat(&m->body, c->info) != 0) return 0;
    c->lastHeartbeat = now;
    if (c->eraseOnly && c->info->mode == 1) {
      s_EndJob(c);
      c->state = QLX_Idle;
      return 0;
    }
    if (c->eraseOnly || c->info->mode != 1) {
      int32_t t = c->info->fwTarget;
      if (t == -1 || t == 1) return 0;
      if (t != 0 && (uint32_t)t == c->info->fwVersion) return 0;
    }
    if (c->state == QLX_Idle && !c->hold) c->state = QLX_Starting;
  } else if (!strcmp(method, "Erased")) {
    if (c->state != QLX_Erasing) return 0;
    if (c->eraseOnly) {
      s_EndJob(c);
      c->state = QLX_Idle;
    } else {
      c->state = QLX_InitProgram;
    }
  } else if (!strcmp(method, "Programmed")) {
    if (c->state != QLX_Programing) return 0;
    uint8_t n = 0;
    if (Buffer_ReadUInt8(&c->image, &n) != 0) {
      c->error = QLX_ERR_UNEXPECTED_ACK;
      c->state = QLX_ERROR;
      return 0;
    }
    Buffer_ForwardRead(&c->image, n);
    c->recordsAcked++;
    c->progress = c->recordCount ? (float)c->recordsAcked / (float)c->recordCount * 100.0f : 0.0f;
    printf("\rUpdating firmware %2.2f%%...", (double)c->progress);
    fflush(stdout);
    c->stateDeadline = now + QUELLIX_STATE_MS;
    c->state = QLX_Program;
  } else if (!strcmp(method, "Verified")) {
    if (c->state != QLX_Veryfing) return 0;
    c->programAttempts = 0;
    c->state = QLX_Restart;
  }
  return 0;
}
