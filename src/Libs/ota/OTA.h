// Software update of the controller program. Once a minute the task "OTA"
// compares the configured target ("software/version" of the core
// configuration: the running version stays, 0 follows the newest) with the
// running version; when they differ it fetches the list of program files of
// the configured channel from the download host and starts the install of the
// target through the Start hook with the file's URL and MD5. Owners start,
// stop, pause, resume and read the update on the channel "STRING(OTA)".
//
// The download and the replacement of the program are the owner's: it installs
// the six hooks. An image is trusted only with its detached signature (the
// image's name with ".sig" appended): a master-signed certificate of a key that
// is no device key, followed by that key's signature over the image's SHA-256;
// OTA_VerifyImage checks it and the install runs it before anything is copied.
//
// The core reaches nothing of this file but its functions; the component
// reaches the core through g_CoreCalls (sessions, configuration). Log tag "OTA".
#pragma once

#include <jansson.h>

#include <cstddef>
#include <cstdint>

#include "DeviceType.h"
#include "wCom/Communication/ComMessage.h"
#include "wCom/HTTP/SimpleHTTPClient.h"

struct StateMachineTask;
struct wComSession;

#define OTA_SESSION_TYPE "0b02c2fc-309c-41fe-aa13-7ca7e3bd1e0a"
#define OTA_CHANNEL "STRING(OTA)"
#define OTA_RUNNING_VERSION OVEXCORE_DEFAULT_SOFTWARE_VERSION
#define OTA_HARDWARE_INDEX 0
#define OTA_CHECK_INTERVAL_MS 60000
#define OTA_LIST_TIMEOUT_MS 15000
#define OTA_SIGNATURE_SUFFIX ".sig"
// The download host (host with an optional ":port", reached over https); the
// command-line setting "download-host" replaces it.
#ifndef OTA_DEFAULT_HOST
#define OTA_DEFAULT_HOST "download.ovex.invalid"
#endif

// Status numbers that the component interprets; any other is only reported.
#define OTA_STATUS_FAILED 8
#define OTA_STATUS_FAILED_INSTALL 10
#define OTA_STATUS_DROPPED 11

struct OTA {
  int (*Start)(const char* url, const uint8_t digest[16]);  // 0 when started
  int (*Pause)(void);                                        // 0 when done
  int (*Resume)(void);                                       // 0 when done
  int (*Stop)(void);                                         // 0 when done
  int (*Status)(int* progress);                              // the status number
  void (*Work)(uint64_t now);                                // one step, every turn of the task
  int32_t targetVersion;  // the version of the last install started
  wComSession* session;   // "STRING(OTA)", or NULL
  StateMachineTask* task;  // "OTA"
  uint64_t nextCheck;      // monotonic ms
  uint8_t running;         // 1 from a successful start until a stop, a failure or a drop
  int32_t attempts;        // consecutive drops, for the retry delay
};

extern OTA* g_OTA;

// The download host: NULL or "" gives OTA_DEFAULT_HOST. Kept until changed.
void OTA_SetHost(const char* host);
const char* OTA_GetHost(void);

// 0; 1 exists already; -1 no memory. All hooks empty.
int OTA_Initialize(void);
// 0 started; -1 no component; -2 OTA_Stop failed; -3 no Start hook; -4 Start failed.
int OTA_Start(int32_t version, const uint8_t digest[16]);
// 0 stopped; 1 was not running; -1 no component; -2 the Stop hook failed.
int OTA_Stop(void);
int OTA_Pause(void);   // 0; -1 no component or hook; -2 the hook failed
int OTA_Resume(void);  // the same
int OTA_Status(int* progress);  // the Status hook's result; -1 no component or hook
void OTA_TaskFunc(StateMachineTask* task, uint64_t now);
void OTA_CheckLatestCallback(void* user, int event, SimpleHTTPClient* request);
int OTA_JSONMessageReceived(void* user, ComMessage* message, json_t* request, json_t** reply, uint64_t now);
void OTA_Dispose(void);

// The list URL of a channel ("https://<host>/devices/<type>/hw0/software/<channel>/?json=true")
// and the URL of version's file ("%i.bin" in that folder) into out: 0; -1 too long.
int OTA_ListUrl(const char* channel, char* out, size_t size);
int OTA_FileUrl(const char* channel, int32_t version, char* out, size_t size);

// What a list names: the target's digest when listed, the newest version with its digest.
struct OTAListResult {
  uint8_t found;  // the target is listed with a valid hash
  uint8_t targetDigest[16];
  uint32_t newest;  // 0 when none
  uint8_t newestDigest[16];
  uint8_t hasList;  // "list" is an array
};
// Reads a list body ({"list": [{"name": "n.bin", "hash": 32 hex digits}, ...]}).
// Names other than a decimal number of 0 to 2147483647 written as "%i.bin" are
// passed over; so is a hash that is not 32 hex digits (logged). 0; -1 not JSON.
int OTA_ReadList(const char* body, size_t length, uint32_t target, OTAListResult* out);

// The detached signature check of a downloaded image at path (its signature
// file path + ".sig"): 0 valid; -1 no signature file or unreadable; -2 the
// certificate is refused; -3 it is not signed by the master key, or is a
// device key; -4 the image cannot be read; -5 the signature does not verify.
int OTA_VerifyImage(const char* path);
