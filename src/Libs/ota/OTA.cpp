#include "ota/OTA.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CoreCalls.h"
#include "File.h"
#include "JSON/JSON.h"
#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust_Authorize.h"
#include "StateMachineWorker.h"
#include "WAllocator.h"
#include "hex.h"
#include "strlib.h"
#include "wCom/Communication/ComValue.h"
#include "wCom/Communication/wComSession.h"
#include "wCom/Encryption/ComPublicKey.h"
#include "wCom/Encryption/sha256.h"

static const char* const TAG = "OTA";

OTA* g_OTA = nullptr;

static char s_Host[256] = OTA_DEFAULT_HOST;

// Minutes to wait after the first, second, ... drop; the last entry repeats.
static constexpr uint32_t kRetryMinutes[] = {1, 2, 5, 10, 15, 30};

static const MethodPermission s_Rights[] = {
    {"status", 1}, {"start", 3}, {"stop", 3}, {"pause", 3}, {"resume", 3}, {NULL, 3},
};

void OTA_SetHost(const char* host) { snprintf(s_Host, sizeof s_Host, "%s", host && *host ? host : OTA_DEFAULT_HOST); }
const char* OTA_GetHost(void) { return s_Host; }

// ---- configuration ----

static json_t* s_ReadConfig(void) {
  json_t* config = nullptr;
  if (!g_CoreCalls.readConfig) return nullptr;
  int rc = g_CoreCalls.readConfig(&config);
  if (rc != 0) {
    json_decref(config);
    return nullptr;
  }
  return config;
}

static int s_WriteConfig(json_t* config) { return g_CoreCalls.writeConfig ? g_CoreCalls.writeConfig(config) : -1; }

static int32_t s_ConfiguredVersion(const json_t* config) {
  return JSON_getInt(config, "software/version", OTA_RUNNING_VERSION, nullptr);
}

static const char* s_Channel(const json_t* config) { return JSON_getString(config, "software/channel", "stable", nullptr); }

// The configured target becomes version; the file is written only on a change.
static void s_RecordTarget(int32_t version) {
  json_t* config = s_ReadConfig();
  if (!config) return;
  json_t* software = json_object_get(config, "software");
  bool changed = false;
  if (!json_is_object(software)) {
    json_object_set_new(config, "software", json_pack("{ s:i s:s }", "version", (json_int_t)version, "channel", "stable"));
    changed = true;
  } else {
    json_t* current = json_object_get(software, "version");
    if (!json_is_integer(current) || json_integer_value(current) != version) {
      json_object_set_new(software, "version", json_integer(version));
      changed = true;
    }
  }
  if (changed) s_WriteConfig(config);
  json_decref(config);
}

// ---- URLs ----

int OTA_ListUrl(const char* channel, char* out, size_t size) {
  int n = snprintf(out, size, "https://%s/devices/%s/hw%d/software/%s/?json=true", s_Host, OVEXCORE_DEVICE_TYPE,
                   OTA_HARDWARE_INDEX, channel ? channel : "stable");
  return n < 0 || (size_t)n >= size ? -1 : 0;
}

int OTA_FileUrl(const char* channel, int32_t version, char* out, size_t size) {
  int n = snprintf(out, size, "https://%s/devices/%s/hw%d/software/%s/%i.bin", s_Host, OVEXCORE_DEVICE_TYPE,
                   OTA_HARDWARE_INDEX, channel ? channel : "stable", (int)version);
  return n < 0 || (size_t)n >= size ? -1 : 0;
}

// ---- life cycle ----

int OTA_Initialize(void) {
  if (g_OTA) return 1;
  OTA* o = (OTA*)WAllocator_Calloc(sizeof(OTA));
  if (!o) return -1;
  g_OTA = o;
  ComValue channel;
  ComValue_Clear(&channel);
  if (ComValue_Parse(OTA_CHANNEL, &channel) >= 0 && CoreCalls_SpawnSession(&channel, OTA_SESSION_TYPE, &o->session) == 0) {
    o->session->handlers.user = o;
    o->session->handlers.JSONReceived = OTA_JSONMessageReceived;
  } else {
    o->session = nullptr;  // works without a channel
  }
  o->task = StateMachineWorker_CreateTask(o, OTA_TaskFunc, "OTA", nullptr);
  o->nextCheck = 0;
  o->running = 0;
  o->attempts = 0;
  return 0;
}

void OTA_Dispose(void) {
  OTA* o = g_OTA;
  if (!o) return;
  OTA_Stop();
  if (o->session) CoreCalls_UnSpawnSession(&o->session);
  if (o->task) StateMachineWorker_DeleteTask(o->task);
  g_OTA = nullptr;
  WAllocator_Free(o);
}

// ---- operations ----

int OTA_Stop(void) {
  OTA* o = g_OTA;
  if (!o) return -1;
  if (!o->running) {
    if (o->Stop) o->Stop();
    return 1;
  }
  if (o->Stop) {
    int rc = o->Stop();
    if (rc != 0) {
      OLOG_ERR(TAG, "g_OTA->Stop failed: %i", rc);
      return -2;
    }
  }
  o->running = 0;
  return 0;
}

int OTA_Start(int32_t version, const uint8_t digest[16]) {
  OTA* o = g_OTA;
  if (!o) return -1;
  int rc = OTA_Stop();
  if (rc < 0) {
    OLOG_ERR(TAG, "OTA_Stop failed: %i", rc);
    return -2;
  }
  o->targetVersion = version;
  if (!o->Start) return -3;
  json_t* config = s_ReadConfig();
  char url[SIMPLEHTTPCLIENT_TEXT_SIZE];
  rc = OTA_FileUrl(s_Channel(config), version, url, sizeof url);
  json_decref(config);
  if (rc != 0) {
    OLOG_ERR(TAG, "g_OTA->Start failed: %i", -1);
    return -4;
  }
  rc = o->Start(url, digest);
  if (rc != 0) {
    OLOG_ERR(TAG, "g_OTA->Start failed: %i", rc);
    return -4;
  }
  o->running = 1;
  return 0;
}

static int s_Hook(int (*hook)(void), const char* name) {
  if (!g_OTA || !hook) return -1;
  int rc = hook();
  if (rc != 0) {
    OLOG_ERR(TAG, "g_OTA->%s failed: %i", name, rc);
    return -2;
  }
  return 0;
}

int OTA_Pause(void) { return s_Hook(g_OTA ? g_OTA->Pause : nullptr, "Pause"); }
int OTA_Resume(void) { return s_Hook(g_OTA ? g_OTA->Resume : nullptr, "Resume"); }

int OTA_Status(int* progress) {
  if (!g_OTA || !g_OTA->Status) return -1;
  return g_OTA->Status(progress);
}

// ---- the task ----

void OTA_TaskFunc(StateMachineTask*, uint64_t now) {
  OTA* o = g_OTA;
  if (!o) return;
  if (now >= o->nextCheck) {
    o->nextCheck = now + OTA_CHECK_INTERVAL_MS;
    if (!o->running) {
      json_t* config = nullptr;
      int rc = g_CoreCalls.readConfig ? g_CoreCalls.readConfig(&config) : -1;
      if (rc != 0) {
        json_decref(config);
        OLOG_ERR(TAG, "OTA_TaskFunc: Failed to read config: %i", rc);
        return;
      }
      if (s_ConfiguredVersion(config) != OTA_RUNNING_VERSION) {
        SimpleHTTPClient_Config request;
        memset(&request, 0, sizeof request);
        if (OTA_ListUrl(s_Channel(config), request.url, sizeof request.url) == 0) {
          request.timeout = OTA_LIST_TIMEOUT_MS;
          request.done = OTA_CheckLatestCallback;
          request.user = o;
          SimpleHTTPClient_GET(&request);
        }
      }
      json_decref(config);
    }
  }
  if (!o->Work) return;
  o->Work(now);
  if (!o->running) return;
  int status = OTA_Status(nullptr);
  if (status == OTA_STATUS_DROPPED) {
    o->running = 0;
    int index = o->attempts < 0 ? 0 : o->attempts > 5 ? 5 : o->attempts;
    uint32_t minutes = kRetryMinutes[index];
    o->attempts++;
    o->nextCheck = now + (uint64_t)minutes * 60000;
    OLOG_WRN(TAG, "OTA to version %i dropped (attempt %i) \xe2\x80\x94 retrying in %u min", (int)o->targetVersion,
             (int)o->attempts, (unsigned)minutes);
  } else if (status == OTA_STATUS_FAILED || status == OTA_STATUS_FAILED_INSTALL) {
    OLOG_ERR(TAG, "OTA to version %i failed \xe2\x80\x94 reverting config target to running version %i",
             (int)o->targetVersion, OTA_RUNNING_VERSION);
    o->running = 0;
    json_t* config = s_ReadConfig();
    if (config && s_ConfiguredVersion(config) != OTA_RUNNING_VERSION) {
      json_t* software = json_object_get(config, "software");
      if (json_is_object(software)) {
        json_object_set_new(software, "version", json_integer(OTA_RUNNING_VERSION));
        s_WriteConfig(config);
      }
    }
    json_decref(config);
  }
}

// ---- the list ----

// n from a name written exactly as "%i.bin" with 0 <= n <= 2147483647: 0; -1 otherwise.
static int s_ListedVersion(const char* name, uint32_t* out) {
  if (!name || name[0] < '0' || name[0] > '9') return -1;
  uint64_t n = 0;
  size_t i = 0;
  for (; name[i] >= '0' && name[i] <= '9'; i++) {
    n = n * 10 + (uint64_t)(name[i] - '0');
    if (n > 2147483647u) return -1;
  }
  if (strcmp(name + i, ".bin") != 0) return -1;
  if (name[0] == '0' && i > 1) return -1;  // "0132609.bin" would be fetched as 132609.bin
  *out = (uint32_t)n;
  return 0;
}

// 32 hexadecimal digits into 16 bytes: 0; -1 otherwise.
static int s_Digest(const char* text, uint8_t out[16]) {
  if (!text || strlen(text) != 32) return -1;
  for (int i = 0; i < 16; i++) {
    int hi = hex_nibble(text[2 * i]), lo = hex_nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return -1;
    out[i] = (uint8_t)(hi << 4 | lo);
  }
  return 0;
}

int OTA_ReadList(const char* body, size_t length, uint32_t target, OTAListResult* out) {
  memset(out, 0, sizeof *out);
  json_error_t error;
  json_t* root = body ? json_loadb(body, length, 0, &error) : nullptr;
  if (!root) return -1;
  json_t* list = json_object_get(root, "list");
  out->hasList = json_is_array(list) ? 1 : 0;
  size_t index;
  json_t* entry;
  json_array_foreach(list, index, entry) {
    uint32_t n = 0;
    if (s_ListedVersion(json_string_value(json_object_get(entry, "name")), &n) != 0) continue;
    json_t* hash = json_object_get(entry, "hash");
    if (!hash) continue;
    uint8_t digest[16];
    if (s_Digest(json_string_value(hash), digest) != 0) {
      OLOG_ERR(TAG, "OTA_CheckLatestCallback: Invalid hash for version %u", (unsigned)n);
      continue;
    }
    if (n == target) {
      memcpy(out->targetDigest, digest, 16);
      out->found = 1;
    }
    if (n > out->newest) {
      out->newest = n;
      memcpy(out->newestDigest, digest, 16);
    }
  }
  json_decref(root);
  return 0;
}

void OTA_CheckLatestCallback(void* user, int event, SimpleHTTPClient* request) {
  OTA* o = g_OTA;
  if (event == SIMPLEHTTPCLIENT_EVENT_PROGRESS || !o || user != o) return;
  if (event == SIMPLEHTTPCLIENT_EVENT_FAILED) {
    char text[128];
    OLOG_ERR(TAG, "OTA_CheckLatestCallback error: %s",
             strPrintable(SimpleHTTPClient_GetErrorString(request), text, sizeof text));
    return;
  }
  json_t* config = s_ReadConfig();
  int32_t target = s_ConfiguredVersion(config);
  json_decref(config);
  OTAListResult list;
  const char* body = (const char*)Buffer_GetReadPtr(&request->response);
  if (OTA_ReadList(body, body ? request->response.unread : 0, (uint32_t)target, &list) != 0) {
    OLOG_ERR(TAG, "OTA_CheckLatestCallback: Failed to parse JSON");
    return;
  }
  if (target == 0) {
    if (list.newest > (uint32_t)OTA_RUNNING_VERSION) {
      int rc = OTA_Start((int32_t)list.newest, list.newestDigest);
      if (rc != 0)
        OLOG_ERR(TAG, "OTA_CheckLatestCallback: Failed to start OTA for version %u. Error: %i", 0u, rc);
    } else {
      o->attempts = 0;
    }
    return;
  }
  if (!list.found) {
    OLOG_WRN(TAG, "OTA_CheckLatestCallback: Target software version %u not found on server.", (unsigned)target);
  } else if (target == OTA_RUNNING_VERSION) {
    o->attempts = 0;
  } else {
    int rc = OTA_Start(target, list.targetDigest);
    if (rc != 0)
      OLOG_ERR(TAG, "OTA_CheckLatestCallback: Failed to start OTA for version %u. Error: %i", (unsigned)target, rc);
  }
}

// ---- the channel ----

static int s_Text(json_t** reply, const char* text, int result) {
  *reply = json_string(text);
  return result;
}

int OTA_JSONMessageReceived(void*, ComMessage* message, json_t* request, json_t** reply, uint64_t) {
  if (!message || !reply) return -1;
  if (!(message->cryptography.RSA_Decrypted || message->cryptography.AES_Decrypted) ||
      message->method.type != ComValue_Type_STRING)
    return -1;
  const char* method = (const char*)message->method.value;
  int gate = OwnerTrust_GateChannelMethod(message, method, s_Rights, "OTA");
  if (gate != 0) return gate;
  OTA* o = g_OTA;
  if (!o) return -1;
  if (strcmp(method, "status") == 0) {
    int progress = 0;
    int state = OTA_Status(&progress);
    *reply = json_pack("{s:i s:i s:i}", "state", state, "progress", progress, "version", (int)o->targetVersion);
    return 0;
  }
  if (strcmp(method, "start") == 0) {
    json_t* version = json_object_get(request, "version");
    if (!json_is_integer(version) || json_integer_value(version) < 0 || json_integer_value(version) > 2147483647)
      return s_Text(reply, "Invalid version", -1);
    const char* hash = json_string_value(json_object_get(request, "hash"));
    uint8_t digest[16];
    if (s_Digest(hash, digest) != 0) return s_Text(reply, "Invalid hash", -1);
    int32_t target = (int32_t)json_integer_value(version);
    if (target == OTA_RUNNING_VERSION) return s_Text(reply, "Version is already installed", -1);
    o->attempts = 0;
    int rc = OTA_Start(target, digest);
    if (rc != 0) return s_Text(reply, "OTA_Start failed", rc);
    s_RecordTarget(target);
    return s_Text(reply, "Unknown error", 0);
  }
  if (strcmp(method, "stop") == 0) {
    int rc = OTA_Stop();
    // 1 (nothing was running) is no failure.
    if (rc < 0) return s_Text(reply, "OTA_Stop failed", rc);
    o->attempts = 0;
    s_RecordTarget(OTA_RUNNING_VERSION);
    return s_Text(reply, "Unknown error", 0);
  }
  if (strcmp(method, "pause") == 0) {
    int rc = OTA_Pause();
    return rc != 0 ? s_Text(reply, "OTA_Pause failed", rc) : s_Text(reply, "Unknown error", 0);
  }
  if (strcmp(method, "resume") == 0) {
    int rc = OTA_Resume();
    return rc != 0 ? s_Text(reply, "OTA_Resume failed", rc) : s_Text(reply, "Unknown error", 0);
  }
  return s_Text(reply, "Unknown method", -1);
}

// ---- the image check ----

#define OTA_SIGNATURE_MAX (COMPUBLICKEY_RECORD_MAX + 256)

static int s_ImageDigest(const char* path, uint8_t out[32]) {
  FILE* file = nullptr;
  if (File_Open(&file, path, "rb") != 0) return -1;
  sha256_hash_ctx ctx;
  sha256_hash_init(&ctx);
  uint8_t piece[4096];
  size_t n;
  while ((n = fread(piece, 1, sizeof piece, file)) > 0) sha256_hash_update(&ctx, piece, n);
  int failed = ferror(file);
  File_Close(file);
  if (failed) return -1;
  sha256_hash_final(&ctx, out);
  return 0;
}

int OTA_VerifyImage(const char* path) {
  if (!path) return -1;
  char sigPath[SIMPLEHTTPCLIENT_TEXT_SIZE + 8];
  if (snprintf(sigPath, sizeof sigPath, "%s%s", path, OTA_SIGNATURE_SUFFIX) >= (int)sizeof sigPath) return -1;
  size_t size = 0;
  uint8_t* bytes = File_ReadAllToHeap(sigPath, OTA_SIGNATURE_MAX, &size);
  if (!bytes) {
    OLOG_ERR(TAG, "OTA_VerifyImage: no readable signature %s", sigPath);
    return -1;
  }
  int result = 0;
  ComPublicKey cert;
  ComPublicKey_Initialize(&cert, nullptr, 0);
  ComPublicKey* master = nullptr;
  size_t used = size;
  uint8_t masterId[16];
  char masterText[37];
  uint8_t digest[32];
  if (ComPublicKey_FromBytes(&cert, bytes, &used) <= 0 || !cert.key) {
    result = -2;
  } else if (!cert.isSigned || cert.keyType == ComKey_KeyType_Device || ComPublicKey_GetMasterUUID(masterId) != 0 ||
             memcmp(cert.signerId.bytes, masterId, 16) != 0) {
    result = -3;
  } else {
    uuid_ToString(masterId, masterText);
    if (ComPublicKey_InitializePtr(masterText, 0, &master) != 1 || !master || !master->key ||
        ComPublicKey_Verify(&cert, master->key) != 0)
      result = -3;
    else if (s_ImageDigest(path, digest) != 0)
      result = -4;
    else if (ComKey_VerifySignature(cert.key, digest, sizeof digest, bytes + used, size - used) != 0)
      result = -5;
  }
  if (result != 0) OLOG_ERR(TAG, "OTA_VerifyImage(%s): refused (%i)", path, result);
  ComPublicKey_DisposePtr(&master);
  ComPublicKey_Dispose(&cert);
  WAllocator_Free(bytes);
  return result;
}
