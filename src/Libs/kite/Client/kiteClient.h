// The cloud file-transfer client: moves whole files between the data folder and
// the kite service. A publish asks the kite server ("req" on the encrypted
// session "STRING(Core)"/"STRING(Kite)") for a transfer and uploads the file by
// HTTP PUT to the URL of its answer; a fetch downloads a URL into a local file.
// Callers hold a file through handle slots; the single client g_KiteClient keeps
// every file in one queue (found by its local path, so two opens of one path
// share it), advances each one a step on every turn of its task "kiteClient",
// retries by itself and forgets a file once no holder is left and its watchdog
// deadline has passed.
//
// "req" body, big-endian: [1][u32 size][1][16-byte MD5][local path][NUL].
// Answer: [1][i8 code][URL][NUL][16-byte read key], and with code 0 the
// [16-byte write key]. Log tag "kiteClient".
#pragma once

#include <cstdint>

#include "EventHooks.h"
#include "LinkedList.h"
#include "StateMachineWorker.h"
#include "wCom/Communication/ComMessage.h"
#include "wCom/Communication/ComValue.h"
#include "wString.h"

struct CloudClientNetwork;
struct CloudClientSession;
struct SimpleHTTPClient;

// Build settings: the cloud network the client joins and the kite server's id.
#ifndef KITECLIENT_NETWORK_ID
#define KITECLIENT_NETWORK_ID "6f766578-0c10-4d00-8000-00000000c17e"
#endif
#ifndef KITECLIENT_SERVER_ID
#define KITECLIENT_SERVER_ID "6f766578-0c10-4d00-8000-0000000c17e5"
#endif

constexpr uint32_t KITECLIENT_QUEUE_MAX = 1000;  // a file is refused while more are queued
constexpr uint64_t KITECLIENT_FILE_MAX = 1073741824;
constexpr uint64_t KITECLIENT_WATCHDOG_MS = 10000;
constexpr uint64_t KITECLIENT_RETRY_MS = 5000;
constexpr uint64_t KITECLIENT_REQUEST_TIMEOUT_MS = 4000;
constexpr uint32_t KITECLIENT_REQUEST_RETRIES = 4;
constexpr uint64_t KITECLIENT_HTTP_TIMEOUT_MS = 10000;
constexpr uint32_t KITECLIENT_URL_MAX = 1023;  // characters of a URL the HTTP client can take

enum : int32_t {
  KITEFILE_PUBLISH = 0,
  KITEFILE_WAIT_LOCAL = 1,
  KITEFILE_REQUEST = 2,
  KITEFILE_REQUEST_TIMEOUT = 3,
  KITEFILE_WAIT_REPLY = 4,
  KITEFILE_UPLOAD = 5,
  KITEFILE_UNUSED = 6,
  KITEFILE_HELD = 7,
  KITEFILE_UPLOADING = 8,
  KITEFILE_UPLOADED = 9,
  KITEFILE_DEAD = 10,
  KITEFILE_FAILED_ATTEMPT = 11,
  KITEFILE_RETRY = 12,
  KITEFILE_FAILED = 13,
  KITEFILE_DONE = 14,
  KITEFILE_DOWNLOAD = 15,
  KITEFILE_DOWNLOADING = 16,
  KITEFILE_DOWNLOADED = 17,
};

struct kiteClient {
  ComValue networkId;
  StateMachineTask* task;
  CloudClientNetwork* network;
  CloudClientSession* session;
  EventHook* sessionHook;
  LinkedList files;  // kiteClientFile*, in queue order
  uint8_t ownsNetwork;
  uint32_t nextToken;
};
extern kiteClient* g_KiteClient;

struct kiteClientFile {
  kiteClient* client;
  wString localPath;
  wString url;
  uint8_t receive;
  uint32_t size;
  int32_t state;
  uint64_t deadline;
  uint64_t retryAt;
  uint8_t writeKey[16];
  uint8_t readKey[16];
  float progress;
  LinkedList holders;  // kiteClientFile** slots
  uint32_t token;      // finds the file from message and HTTP callbacks; 0 never
};

int kiteClient_Initialize(void);  // 0; -1 no memory
int kiteClient_Start(void);       // 0; 1 the network exists; -1 no network or session
void kiteClient_Stop(void);
void kiteClient_Dispose(void);
int kiteClient_SessionEvent(EventHooks* hooks, int event, EventHook* hook, void* parameter);  // 0
int kiteClient_MessageReceived(void* user, ComMessage* message, uint64_t now);  // 0
int kiteClient_JSONMessageReceived(void* user, ComMessage* message, json_t* body, json_t** reply, uint64_t now);

// Publish: 0 and *slot holds the file; -1 not made (too large, queue full, no memory).
int kiteClient_OpenFile(const char* localPath, kiteClientFile** slot);
// Fetch: 0; -1 not made; -2 NULL path or URL.
int kiteClient_OpenFileForReceive(const char* localPath, const char* url, kiteClientFile** slot);
// Detaches the slot and clears it; the file stays queued.
void kiteClient_CloseFile(kiteClientFile** slot);
int kiteClient_QueueFile(kiteClientFile* file);  // 0; -2 more than 1000 queued
void kiteClient_DequeueFile(kiteClientFile* file);
int kiteClient_GetFile(const char* localPath, kiteClientFile** file);  // 0; 1 none
void kiteClient_Work(StateMachineTask* task, uint64_t now);

// 0; -1 queue full; -2 larger than 1 GiB (not queued).
int kiteClientFile_Initialize(kiteClientFile* file, kiteClient* client, const char* localPath);
// 0; -1 queue full; -3 NULL path or URL.
int kiteClientFile_InitializeReceive(kiteClientFile* file, kiteClient* client, const char* localPath, const char* url);
int kiteClientFile_InitializePtr(kiteClient* client, const char* localPath, kiteClientFile** out);  // 0; -1; -2
int kiteClientFile_InitializeReceivePtr(kiteClient* client, const char* localPath, const char* url,
                                        kiteClientFile** out);  // 0; -1; -2
int kiteClientFile_Send(kiteClientFile* file);     // 0; 1 under way; -2 no local file yet
int kiteClientFile_Receive(kiteClientFile* file);  // 0; 1 under way; -1 a publish file
void kiteClientFile_Attach(kiteClientFile* file, kiteClientFile** slot);
void kiteClientFile_Detach(kiteClientFile* file, kiteClientFile** slot);
// "<url>?key=<32 digits>" with the read key (which 0) or the write key (1), in g_StringBuffer.
const char* kiteClientFile_GetURL(kiteClientFile* file, int which);
void kiteClientFile_Work(kiteClientFile* file, uint64_t now);
void kiteClientFile_Dispose(kiteClientFile* file);
void kiteClientFile_DisposePtr(kiteClientFile** file);

// The request body for a file of that size and digest: bytes written, or -1 when out is too small.
int kiteClient_BuildRequest(uint32_t size, const uint8_t md5[16], const char* localPath, uint8_t* out, uint32_t room);
// Reads a "req" answer of length bytes into the file (URL and keys) and gives its next state.
int32_t kiteClientFile_ReadReply(kiteClientFile* file, const uint8_t* body, uint32_t length);
// The upload URL "http://<host>/<path>?key=<write key>" of a server URL, into out: 0; -1 not a URL or no room.
int kiteClient_UploadURL(const char* url, const uint8_t writeKey[16], char* out, uint32_t size);
int kiteClientFile_req_callback(void* user, uint32_t event, ComMessage* message, ComMessage* reply, uint64_t now);
void kiteClientFile_UPLOAD_Callback(void* user, int event, SimpleHTTPClient* request);
void kiteClientFile_DOWNLOAD_Callback(void* user, int event, SimpleHTTPClient* request);
