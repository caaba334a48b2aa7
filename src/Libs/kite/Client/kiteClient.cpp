// The cloud file-transfer client (see kiteClient.h).
//
// Message and HTTP callbacks carry the file's token, not its address: a file
// that a caller dequeued and freed while its request or transfer was under way
// is simply not found when the answer arrives.
#include "kite/Client/kiteClient.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Buffer.h"
#include "File.h"
#include "JSON/JSON.h"
#include "OLog/OLog.h"
#include "StringBuffer.h"
#include "WAllocator.h"
#include "hex.h"
#include "strlib.h"
#include "wCom/Client/CloudClient.h"
#include "wCom/Communication/wComSession.h"
#include "wCom/HTTP/SimpleHTTPClient.h"
#include "yuarel.h"

static const char* const TAG = "kiteClient";

kiteClient* g_KiteClient = nullptr;

namespace {

kiteClientFile* s_ByToken(uint32_t token) {
  if (!g_KiteClient || !token) return nullptr;
  for (LinkedListNode* n = g_KiteClient->files.first; n; n = n->next) {
    kiteClientFile* f = (kiteClientFile*)n->item;
    if (f->token == token) return f;
  }
  return nullptr;
}

void* s_TokenUser(const kiteClientFile* file) { return (void*)(uintptr_t)file->token; }
uint32_t s_UserToken(void* user) { return (uint32_t)(uintptr_t)user; }

void s_KeyHex(const uint8_t key[16], char out[33]) {
  for (int i = 0; i < 16; i++) {
    out[2 * i] = hex_digits[key[i] >> 4];
    out[2 * i + 1] = hex_digits[key[i] & 15];
  }
  out[32] = 0;
}

// 0 and the size; -1 no such file (or not a regular file); -2 unreadable.
int s_LocalSize(const char* path, uint64_t* size) {
  struct stat st;
  if (stat(path, &st) != 0) return errno == ENOENT || errno == ENOTDIR ? -1 : -2;
  if (!S_ISREG(st.st_mode)) return -1;
  *size = (uint64_t)st.st_size;
  return 0;
}

int s_Ensure(void) { return g_KiteClient || kiteClient_Initialize() == 0 ? 0 : -1; }

void s_Clear(kiteClientFile* file) {
  memset(file->writeKey, 0, sizeof(file->writeKey));
  memset(file->readKey, 0, sizeof(file->readKey));
  file->progress = 0;
  file->deadline = 0;
  file->retryAt = 0;
}

// The common start of both initialisers: 0; -1 no memory.
int s_Begin(kiteClientFile* file, kiteClient* client, const char* localPath) {
  memset(file, 0, sizeof(*file));
  file->client = client;
  LinkedList_Initialize(&file->holders);
  if (wString_Initialize(&file->localPath, 64) != 0 || wString_Initialize(&file->url, 64) != 0 ||
      wString_Set(&file->localPath, localPath) != 0) {
    wString_Dispose(&file->localPath);
    wString_Dispose(&file->url);
    return -1;
  }
  if (++client->nextToken == 0) client->nextToken = 1;
  file->token = client->nextToken;
  return 0;
}

void s_End(kiteClientFile* file) {
  wString_Dispose(&file->localPath);
  wString_Dispose(&file->url);
}

bool s_SessionReady(const kiteClient* client) {
  return client && client->session && client->session->session &&
         client->session->session->encryption == wComSession_Encryption_Negotiated;
}

void s_SendRequest(kiteClientFile* file) {
  kiteClient* client = file->client;
  if (!s_SessionReady(client)) return;
  ComMessage* message = nullptr;
  if (CloudClientSession_CreateMessage(client->session, ComMessage_Type_Request, "req", -1, &message) != 0 || !message)
    return;
  FILE* f = nullptr;
  const char* path = file->localPath.data;
  int rc = File_Open(&f, path, "rb");
  if (rc != 0 || !f) {
    OLOG_ERR(TAG, "File_Open(\"%s\") failed! (%i)", path, rc);
    wComSession_DestroyMessage(client->session->session, message);
    file->state = KITEFILE_FAILED;
    return;
  }
  uint64_t size = 0;
  uint8_t md5[16];
  uint8_t body[22 + SIMPLEHTTPCLIENT_TEXT_SIZE];
  int length = -1;
  if (s_LocalSize(path, &size) == 0 && size <= KITECLIENT_FILE_MAX && File_Hash(f, nullptr, md5) == 0)
    length = kiteClient_BuildRequest((uint32_t)size, md5, path, body, sizeof(body));
  File_Close(f);
  if (length < 0 || Buffer_AddBuffer(&message->body, body, (uint32_t)length) != 0) {
    wComSession_DestroyMessage(client->session->session, message);
    file->state = KITEFILE_FAILED;
    return;
  }
  file->size = (uint32_t)size;
  if (CloudClientSession_SendMessage(client->session, message, KITECLIENT_REQUEST_TIMEOUT_MS,
                                     KITECLIENT_REQUEST_RETRIES, kiteClientFile_req_callback,
                                     s_TokenUser(file)) != 0) {
    wComSession_DestroyMessage(client->session->session, message);
    file->state = KITEFILE_FAILED;
    return;
  }
  file->state = KITEFILE_WAIT_REPLY;
}

void s_StartUpload(kiteClientFile* file) {
  char url[SIMPLEHTTPCLIENT_TEXT_SIZE];
  if (kiteClient_UploadURL(file->url.data, file->writeKey, url, sizeof(url)) != 0 ||
      SimpleHTTPClient_PUT(url, file->localPath.data, KITECLIENT_HTTP_TIMEOUT_MS, kiteClientFile_UPLOAD_Callback,
                           s_TokenUser(file)) != 0) {
    file->state = KITEFILE_FAILED_ATTEMPT;
    return;
  }
  file->state = KITEFILE_UPLOADING;
}

void s_StartDownload(kiteClientFile* file) {
  SimpleHTTPClient_Config config;
  memset(&config, 0, sizeof(config));
  if (file->url.length >= sizeof(config.url) || file->localPath.length >= sizeof(config.localPath)) {
    file->state = KITEFILE_FAILED_ATTEMPT;
    return;
  }
  snprintf(config.url, sizeof(config.url), "%s", file->url.data);
  snprintf(config.localPath, sizeof(config.localPath), "%s", file->localPath.data);
  config.timeout = KITECLIENT_HTTP_TIMEOUT_MS;
  config.user = s_TokenUser(file);
  config.done = kiteClientFile_DOWNLOAD_Callback;
  file->state = SimpleHTTPClient_DOWNLOAD(&config) == 0 ? KITEFILE_DOWNLOADING : KITEFILE_FAILED_ATTEMPT;
}

void s_HttpEvent(void* user, int event, SimpleHTTPClient* request, int32_t finished) {
  kiteClientFile* file = s_ByToken(s_UserToken(user));
  if (!file) return;
  if (event == SIMPLEHTTPCLIENT_EVENT_PROGRESS) {
    if (request && request->contentLength > 0)
      file->progress = (float)request->bodyCount / (float)request->contentLength * 100.0f;
    else if (request && request->uploadLength > 0)
      file->progress = (float)request->bodyCount / (float)request->uploadLength * 100.0f;
  } else if (event == SIMPLEHTTPCLIENT_EVENT_DONE) {
    file->progress = 100.0f;
    file->state = finished;
  } else if (event == SIMPLEHTTPCLIENT_EVENT_FAILED) {
    file->state = KITEFILE_FAILED_ATTEMPT;
  }
}

}  // namespace

// ---- The client ----

int kiteClient_Initialize(void) {
  if (g_KiteClient) return 0;
  kiteClient* client = (kiteClient*)WAllocator_Calloc(sizeof(kiteClient));
  if (!client) return -1;
  LinkedList_Initialize(&client->files);
  char text[64];
  snprintf(text, sizeof(text), "UUID(%s)", KITECLIENT_NETWORK_ID);
  ComValue_Parse(text, &client->networkId);
  client->task = StateMachineWorker_CreateTask(client, kiteClient_Work, "kiteClient", nullptr);
  if (!client->task) {
    WAllocator_Free(client);
    return -1;
  }
  g_KiteClient = client;
  kiteClient_Start();
  return 0;
}

int kiteClient_Start(void) {
  kiteClient* client = g_KiteClient;
  if (!client) return -1;
  if (client->network) return 1;
  if (!g_CloudClient) return -1;
  CloudClientNetwork* network = nullptr;
  if (CloudClient_GetNetwork(g_CloudClient, &client->networkId, &network) == 0 && network) {
    client->ownsNetwork = 0;
  } else if (CloudClient_NewNetwork(g_CloudClient, &client->networkId, &network) == 0 && network) {
    client->ownsNetwork = 1;
  } else {
    return -1;
  }
  client->network = network;
  ComValue function, channel, peer;
  ComValue_SetString(&function, "Core", false);
  ComValue_SetString(&channel, "Kite", false);
  char text[64];
  snprintf(text, sizeof(text), "UUID(%s)", KITECLIENT_SERVER_ID);
  CloudClientSession* session = nullptr;
  if (ComValue_Parse(text, &peer) < 0 ||
      CloudClientNetwork_OpenSession(network, &function, &channel, &peer, &session) != 0 || !session ||
      !session->session) {
    if (client->ownsNetwork) CloudClient_RemoveNetwork(g_CloudClient, &client->network);
    client->network = nullptr;
    return -1;
  }
  client->session = session;
  wComSession* s = session->session;
  s->handlers.user = client;
  s->handlers.NextMessage = nullptr;
  s->handlers.MessageReceived = kiteClient_MessageReceived;
  s->handlers.JSONReceived = kiteClient_JSONMessageReceived;
  client->sessionHook = EventHooks_Hook(&s->hooks, client, kiteClient_SessionEvent);
  wComSession_Encrypt(s);
  return 0;
}

int kiteClient_SessionEvent(EventHooks* hooks, int event, EventHook* hook, void* parameter) {
  (void)parameter;
  // A session freed under the client (the cloud client going away) is forgotten.
  kiteClient* client = (kiteClient*)hook->context;
  if (event == wComSessionEvent_Disposing && client) {
    EventHooks_Unhook(hooks, hook);
    client->sessionHook = nullptr;
    client->session = nullptr;
  }
  return 0;
}

int kiteClient_MessageReceived(void* user, ComMessage* message, uint64_t now) {
  (void)user;
  (void)message;
  (void)now;
  return 0;
}

int kiteClient_JSONMessageReceived(void* user, ComMessage* message, json_t* body, json_t** reply, uint64_t now) {
  (void)user;
  (void)reply;
  (void)now;
  if (message && message->method.type == ComValue_Type_STRING) return 0;
  if (body && OLog_ShouldLog(OLOG_LEVEL_DBG, TAG)) {
    char* text = json_dumps(body, JSON_COMPACT);
    char printable[256];
    OLOG_DBG(TAG, "kiteServer sent: %s", strPrintable(text, printable, sizeof(printable)));
    JSON_FreeText(text);
  }
  return 0;
}

void kiteClient_Stop(void) {
  kiteClient* client = g_KiteClient;
  if (!client) return;
  if (client->session) {
    CloudClientSession* session = client->session;
    if (client->sessionHook && session->session) EventHooks_Unhook(&session->session->hooks, client->sessionHook);
    client->sessionHook = nullptr;
    client->session = nullptr;
    if (client->network) CloudClientNetwork_CloseSession(client->network, session);
  }
  if (client->network && client->ownsNetwork && g_CloudClient) CloudClient_RemoveNetwork(g_CloudClient, &client->network);
  client->network = nullptr;
  client->ownsNetwork = 0;
}

void kiteClient_Dispose(void) {
  kiteClient* client = g_KiteClient;
  if (!client) return;
  if (client->task) StateMachineWorker_DeleteTask(client->task);
  kiteClient_Stop();
  LinkedList_Clear(&client->files);
  g_KiteClient = nullptr;
  WAllocator_Free(client);
}

int kiteClient_OpenFile(const char* localPath, kiteClientFile** slot) {
  if (!localPath || !slot || s_Ensure() != 0) return -1;
  kiteClientFile* file = nullptr;
  if (kiteClient_GetFile(localPath, &file) != 0 && kiteClientFile_InitializePtr(g_KiteClient, localPath, &file) != 0)
    return -1;
  kiteClientFile_Attach(file, slot);
  return 0;
}

int kiteClient_OpenFileForReceive(const char* localPath, const char* url, kiteClientFile** slot) {
  if (!localPath || !url) return -2;
  if (!slot || s_Ensure() != 0) return -1;
  kiteClientFile* file = nullptr;
  if (kiteClient_GetFile(localPath, &file) != 0 &&
      kiteClientFile_InitializeReceivePtr(g_KiteClient, localPath, url, &file) != 0)
    return -1;
  kiteClientFile_Attach(file, slot);
  return 0;
}

void kiteClient_CloseFile(kiteClientFile** slot) {
  if (!slot) return;
  if (*slot) kiteClientFile_Detach(*slot, slot);
  *slot = nullptr;
}

int kiteClient_QueueFile(kiteClientFile* file) {
  if (s_Ensure() != 0 || !file) return -1;
  if (LinkedList_IndexOf(&g_KiteClient->files, file) >= 0) return 0;
  if ((uint32_t)g_KiteClient->files.count > KITECLIENT_QUEUE_MAX) return -2;
  return LinkedList_AddLast(&g_KiteClient->files, file) == 0 ? 0 : -2;
}

void kiteClient_DequeueFile(kiteClientFile* file) {
  if (g_KiteClient && file) LinkedList_Remove(&g_KiteClient->files, file);
}

int kiteClient_GetFile(const char* localPath, kiteClientFile** file) {
  if (file) *file = nullptr;
  if (s_Ensure() != 0 || !localPath) return 1;
  for (LinkedListNode* n = g_KiteClient->files.first; n; n = n->next) {
    kiteClientFile* f = (kiteClientFile*)n->item;
    if (f->localPath.data && strcmp(f->localPath.data, localPath) == 0) {
      if (file) *file = f;
      return 0;
    }
  }
  return 1;
}

void kiteClient_Work(StateMachineTask* task, uint64_t now) {
  (void)task;
  kiteClient* client = g_KiteClient;
  if (!client) return;
  LinkedListNode* n = client->files.first;
  while (n) {
    kiteClientFile* file = (kiteClientFile*)n->item;
    n = n->next;
    kiteClientFile_Work(file, now);
    if (file->state == KITEFILE_DEAD) kiteClientFile_DisposePtr(&file);
  }
}

// ---- One file ----

int kiteClientFile_Initialize(kiteClientFile* file, kiteClient* client, const char* localPath) {
  if (!file || !client || !localPath) return -1;
  uint64_t size = 0;
  int local = s_LocalSize(localPath, &size);
  if (local == 0 && size > KITECLIENT_FILE_MAX) return -2;
  if (s_Begin(file, client, localPath) != 0) return -1;
  file->size = local == 0 ? (uint32_t)size : 0;
  s_Clear(file);
  file->receive = 0;
  file->state = local == 0 ? KITEFILE_PUBLISH : KITEFILE_WAIT_LOCAL;
  if (kiteClient_QueueFile(file) != 0) {
    s_End(file);
    return -1;
  }
  kiteClientFile_Send(file);
  return 0;
}

int kiteClientFile_InitializeReceive(kiteClientFile* file, kiteClient* client, const char* localPath,
                                     const char* url) {
  if (!localPath || !url) return -3;
  if (!file || !client || s_Begin(file, client, localPath) != 0) return -1;
  if (wString_Set(&file->url, url) != 0) {
    s_End(file);
    return -1;
  }
  s_Clear(file);
  file->receive = 1;
  file->state = KITEFILE_DOWNLOAD;
  if (kiteClient_QueueFile(file) != 0) {
    s_End(file);
    return -1;
  }
  return 0;
}

int kiteClientFile_InitializePtr(kiteClient* client, const char* localPath, kiteClientFile** out) {
  kiteClientFile* file = (kiteClientFile*)WAllocator_Calloc(sizeof(kiteClientFile));
  if (!file) return -1;
  if (kiteClientFile_Initialize(file, client, localPath) != 0) {
    WAllocator_Free(file);
    return -2;
  }
  *out = file;
  return 0;
}

int kiteClientFile_InitializeReceivePtr(kiteClient* client, const char* localPath, const char* url,
                                        kiteClientFile** out) {
  kiteClientFile* file = (kiteClientFile*)WAllocator_Calloc(sizeof(kiteClientFile));
  if (!file) return -1;
  if (kiteClientFile_InitializeReceive(file, client, localPath, url) != 0) {
    WAllocator_Free(file);
    return -2;
  }
  *out = file;
  return 0;
}

int kiteClientFile_Send(kiteClientFile* file) {
  if (!file) return -1;
  if (file->state == KITEFILE_REQUEST || file->state == KITEFILE_WAIT_REPLY || file->state == KITEFILE_UPLOADING)
    return 1;
  if (file->state == KITEFILE_WAIT_LOCAL) return -2;
  file->state = KITEFILE_REQUEST;
  return 0;
}

int kiteClientFile_Receive(kiteClientFile* file) {
  if (!file || !file->receive) return -1;
  if (file->state == KITEFILE_DOWNLOAD || file->state == KITEFILE_DOWNLOADING) return 1;
  file->state = KITEFILE_DOWNLOAD;
  return 0;
}

void kiteClientFile_Attach(kiteClientFile* file, kiteClientFile** slot) {
  if (!file || !slot) return;
  LinkedList_AddLast(&file->holders, slot);
  *slot = file;
  file->deadline = 0;
}

void kiteClientFile_Detach(kiteClientFile* file, kiteClientFile** slot) {
  if (!file || !slot) return;
  LinkedList_Remove(&file->holders, slot);
  *slot = nullptr;
}

const char* kiteClientFile_GetURL(kiteClientFile* file, int which) {
  if (!file) return nullptr;
  char key[33];
  s_KeyHex(which == 1 ? file->writeKey : file->readKey, key);
  snprintf(g_StringBuffer, sizeof(g_StringBuffer), "%s?key=%s", file->url.data ? file->url.data : "", key);
  return g_StringBuffer;
}

void kiteClientFile_Work(kiteClientFile* file, uint64_t now) {
  if (!file) return;
  if (file->deadline == 0) file->deadline = now + KITECLIENT_WATCHDOG_MS;
  if (file->retryAt) {
    if (now < file->retryAt) return;
    file->retryAt = 0;
  }
  switch (file->state) {
    case KITEFILE_WAIT_LOCAL: {
      uint64_t size = 0;
      if (s_LocalSize(file->localPath.data, &size) == 0) file->state = KITEFILE_REQUEST;
      break;
    }
    case KITEFILE_REQUEST:
      s_SendRequest(file);
      break;
    case KITEFILE_REQUEST_TIMEOUT:
      OLOG_ERR(TAG, "kiteClient failed to send file! Timeout occured when requesting to send file!");
      file->state = KITEFILE_REQUEST;
      break;
    case KITEFILE_UPLOAD:
      s_StartUpload(file);
      break;
    case KITEFILE_UNUSED:
      file->state = KITEFILE_FAILED;
      break;
    case KITEFILE_HELD:
    case KITEFILE_UPLOADED:
    case KITEFILE_DOWNLOADED:
      file->state = KITEFILE_DONE;
      break;
    case KITEFILE_FAILED_ATTEMPT:
      file->retryAt = now + KITECLIENT_RETRY_MS;
      file->state = KITEFILE_RETRY;
      break;
    case KITEFILE_RETRY:
      file->state = file->receive ? KITEFILE_DOWNLOAD : KITEFILE_REQUEST;
      break;
    case KITEFILE_DOWNLOAD:
      s_StartDownload(file);
      break;
    default:
      break;
  }
  if (file->holders.count == 0 && now >= file->deadline) {
    if (file->state == KITEFILE_WAIT_REPLY || file->state == KITEFILE_UPLOADING ||
        file->state == KITEFILE_DOWNLOADING) {
      file->deadline = now + KITECLIENT_WATCHDOG_MS;
      OLOG_WRN(TAG, "Pushed kiteFile timeout 10 seconds forward!");
    } else {
      file->state = KITEFILE_DEAD;
    }
  }
}

void kiteClientFile_Dispose(kiteClientFile* file) {
  if (!file) return;
  LinkedList_Clear(&file->holders);
  kiteClient_DequeueFile(file);
  s_End(file);
}

void kiteClientFile_DisposePtr(kiteClientFile** file) {
  if (!file || !*file) return;
  kiteClientFile_Dispose(*file);
  WAllocator_Free(*file);
  *file = nullptr;
}

// ---- Wire forms ----

int kiteClient_BuildRequest(uint32_t size, const uint8_t md5[16], const char* localPath, uint8_t* out, uint32_t room) {
  size_t n = strlen(localPath);
  if ((uint64_t)22 + n + 1 > room) return -1;
  out[0] = 1;
  out[1] = (uint8_t)(size >> 24);
  out[2] = (uint8_t)(size >> 16);
  out[3] = (uint8_t)(size >> 8);
  out[4] = (uint8_t)size;
  out[5] = 1;
  memcpy(out + 6, md5, 16);
  memcpy(out + 22, localPath, n + 1);
  return (int)(22 + n + 1);
}

int32_t kiteClientFile_ReadReply(kiteClientFile* file, const uint8_t* body, uint32_t length) {
  if (!file || !body || length < 1 || body[0] != 1) return KITEFILE_FAILED_ATTEMPT;
  if (length < 2) return KITEFILE_FAILED_ATTEMPT;
  int8_t code = (int8_t)body[1];
  if (code != 0 && code != 1) {
    OLOG_ERR(TAG, "Failed to request a kiteTransfer! Server returned errorcode: %i", (int)code);
    return KITEFILE_FAILED_ATTEMPT;
  }
  memset(file->readKey, 0, sizeof(file->readKey));
  memset(file->writeKey, 0, sizeof(file->writeKey));
  uint32_t at = 2;
  const uint8_t* end = (const uint8_t*)memchr(body + at, 0, length - at);
  if (!end || (uint32_t)(end - (body + at)) > KITECLIENT_URL_MAX ||
      wString_SetBuffer(&file->url, (const char*)body + at, (uint32_t)(end - (body + at))) != 0) {
    OLOG_ERR(TAG, "Failed to read url from kiteServer response!");
    return KITEFILE_FAILED_ATTEMPT;
  }
  at = (uint32_t)(end - body) + 1;
  if (length - at < 16) {
    OLOG_ERR(TAG, "Failed to read readKey from kiteServer response!");
    return KITEFILE_FAILED_ATTEMPT;
  }
  memcpy(file->readKey, body + at, 16);
  at += 16;
  if (code == 1) return KITEFILE_HELD;
  if (length - at < 16) {
    OLOG_ERR(TAG, "Failed to read writeKey from kiteServer response!");
    return KITEFILE_FAILED_ATTEMPT;
  }
  memcpy(file->writeKey, body + at, 16);
  return KITEFILE_UPLOAD;
}

int kiteClient_UploadURL(const char* url, const uint8_t writeKey[16], char* out, uint32_t size) {
  if (!url || !out || !size) return -1;
  yuarel parsed;
  if (yuarel_init(&parsed, url) != 0) return -1;
  int rc = -1;
  if (parsed.host && parsed.host[0]) {
    char key[33];
    s_KeyHex(writeKey, key);
    int n = snprintf(out, size, "%s://%s/%s?key=%s", "http", parsed.host, parsed.path ? parsed.path : "", key);
    rc = n > 0 && (uint32_t)n < size ? 0 : -1;
  }
  yuarel_dispose(&parsed);
  return rc;
}

int kiteClientFile_req_callback(void* user, uint32_t event, ComMessage* message, ComMessage* reply, uint64_t now) {
  (void)message;
  (void)now;
  kiteClientFile* file = s_ByToken(s_UserToken(user));
  switch (event) {
    case ComMessage_Event_TIMEOUT:
      if (file) file->state = KITEFILE_REQUEST_TIMEOUT;
      return 0;
    case ComMessage_Event_ERROR:
      if (file) file->state = KITEFILE_FAILED;
      return 0;
    case ComMessage_Event_RESPONSE:
      if (file)
        file->state = reply ? kiteClientFile_ReadReply(file, Buffer_GetReadPtr(&reply->body), reply->body.unread)
                            : KITEFILE_FAILED_ATTEMPT;
      return 1;
    default:
      return 0;
  }
}

void kiteClientFile_UPLOAD_Callback(void* user, int event, SimpleHTTPClient* request) {
  s_HttpEvent(user, event, request, KITEFILE_UPLOADED);
}

void kiteClientFile_DOWNLOAD_Callback(void* user, int event, SimpleHTTPClient* request) {
  s_HttpEvent(user, event, request, KITEFILE_DOWNLOADED);
}
