// The controller's side of the I/O board's bootloader: learns the board from
// the bootloader's heartbeats, finds the newest image on the download host (or
// a given image file, or one built into the controller when the host cannot be
// reached while the board sits in its bootloader), keeps downloaded images in
// the folder "HW", checks an image (.tfw: MD5, length, header, records,
// trailer) against the board and programs it record by record with
// acknowledgements, resends every 500 ms and 15 s per state.
// Log tag "QuellixBootloaderClient".
#pragma once

#include <cstdint>

#include "Buffer.h"
#include "Hardware/HWInfo.h"
#include "wCom/Communication/ComMessage.h"
#include "wCom/Communication/ComValue.h"
#include "wCom/Communication/wComSession.h"
#include "wString.h"

struct SimpleHTTPClient;

// The download host of a build (reached over TLS); QuellixBootloaderClient_SetDownloadHost replaces it.
#ifndef QUELLIX_DOWNLOAD_HOST
#define QUELLIX_DOWNLOAD_HOST "firmware.ovex.invalid"
#endif
// The largest image downloaded or read: a longer download is aborted, a longer file does not fit.
#define QUELLIX_IMAGE_MAX 1048576
#define QUELLIX_STATE_MS 15000
#define QUELLIX_RESEND_MS 500
#define QUELLIX_HTTP_TIMEOUT_MS 5000
#define QUELLIX_ROM_PATH_SIZE 512

enum QuellixBootloaderClient_State : uint8_t {
  QLX_Idle = 0,
  QLX_GetLatest = 1,
  QLX_GettingLatest = 2,
  QLX_Starting = 3,
  QLX_DownloadFirmware = 4,
  QLX_DownloadingFirmware = 5,
  QLX_Parse = 6,
  QLX_Erase = 7,
  QLX_Erasing = 8,
  QLX_InitProgram = 9,
  QLX_Program = 10,
  QLX_Programing = 11,
  QLX_Verify = 12,
  QLX_Veryfing = 13,
  QLX_Restart = 14,
  QLX_Restarting = 15,
  QLX_ERROR = 16,
  QLX_ERRORWAIT = 17,
  QLX_SPRCHALT = 18,
  QLX_STATE_COUNT = 19,
};
extern const char* const QuellixBootloaderClient_State_Str[QLX_STATE_COUNT];

// Error codes (the board link's firmware status "error").
enum : int32_t {
  QLX_ERR_NONE = 0,
  QLX_ERR_TIMEOUT = 5,
  QLX_ERR_NO_LIST = 6,
  QLX_ERR_UNEXPECTED_ACK = 14,
  QLX_ERR_NO_LENGTH = 15,
  QLX_ERR_SHORT_RECORD = 16,
  QLX_ERR_NO_TARGET = 17,
  QLX_ERR_PATH_TOO_LONG = 18,
  QLX_ERR_FILE_UNREADABLE = 19,
  QLX_ERR_FILE_UNFIT = 20,
};

// (user, modelName, modelID, hwBeta, path buffer, its size, out version): 0
// when an image built into the controller fits the board.
typedef int (*QuellixBootloaderClient_RomLookup)(void* user, const char* modelName, uint8_t modelID, uint8_t hwBeta,
                                                 char* path, uint32_t size, uint32_t* version);

struct QuellixBootloaderClient {
  uint8_t disabled;
  uint8_t hold;
  uint8_t eraseOnly;
  wString explicitPath;  // empty: the cached download
  uint8_t state;
  uint8_t lastState;
  wComSession* session;
  ComValue peer;
  ComValue function;  // STRING "QLX-BTL"
  ComValue channel;   // STRING "BTL"
  wString folder;
  wString base;
  Buffer image;
  uint32_t recordCount;
  uint32_t recordsAcked;
  float progress;
  HWInfo* info;  // the board link's, shared
  uint32_t programAttempts;
  uint64_t resendAt;
  uint64_t stateDeadline;
  uint64_t lastHeartbeat;
  uint32_t targetVersion;
  int32_t error;
  QuellixBootloaderClient_RomLookup romLookup;
  void* romUser;
  // Own bookkeeping.
  uint8_t started;  // the first step has set the state deadline
  uint8_t trailer[10];
  SimpleHTTPClient* request;  // in flight, or NULL
  FILE* download;             // the cache file being written
  uint32_t downloaded;
  char cachePath[1024];
};

// 0; -1 no memory; -2 the folder cannot be made.
int QuellixBootloaderClient_Initialize(const char* folder, const char* base, wComSession* session, const ComValue* peer,
                                       HWInfo* info, QuellixBootloaderClient** out);
void QuellixBootloaderClient_Work(QuellixBootloaderClient* client, uint64_t now);
int QuellixBootloaderClient_NextMessage(QuellixBootloaderClient* client, ComMessage* message, uint64_t now);  // 1 filled
int QuellixBootloaderClient_MessageReceived(QuellixBootloaderClient* client, ComMessage* message, uint64_t now);  // 0
// 0; -1 none; -2 disabled; -3 held.
int QuellixBootloaderClient_StartUpdate(QuellixBootloaderClient* client, uint32_t version);
int QuellixBootloaderClient_EraseApp(QuellixBootloaderClient* client);  // 0; -1 none; -2 disabled; -3 busy
void QuellixBootloaderClient_HoldUpdates(QuellixBootloaderClient* client, uint8_t hold);
// 0; -1 none; -2 disabled; -3 busy; -4 empty path.
int QuellixBootloaderClient_StartUpdateFromFile(QuellixBootloaderClient* client, const char* path, uint32_t version);
void QuellixBootloaderClient_SetRomLookup(QuellixBootloaderClient* client, QuellixBootloaderClient_RomLookup lookup,
                                          void* user);
void QuellixBootloaderClient_Dispose(QuellixBootloaderClient* client);
// 1 while erasing to restarting (the board link then sends no value frames).
int QuellixBootloaderClient_IsProgramming(const QuellixBootloaderClient* client);

void QuellixBootloader_HWInfo_Clear(HWInfo* info);
void QuellixBootloader_HWInfo_Print(const HWInfo* info);

// The download host ("host" or "host:port"); NULL or "" gives QUELLIX_DOWNLOAD_HOST.
void QuellixBootloaderClient_SetDownloadHost(const char* host);
const char* QuellixBootloaderClient_DownloadHost(void);

// Parsing shared with the tests and fuzz targets.
// A heartbeat body into info: 0; -1 unreadable (info unchanged).
int QuellixBootloader_ParseHeartbeat(Buffer* body, HWInfo* info);
struct QuellixImageHeader {
  const char* channel;
  const char* modelName;
  uint8_t modelID;
  uint32_t version;
  const char* kind;  // "production" or "beta"
  uint32_t recordCount;
};
// The image in b (read position at its start): 0 and the header, the read
// position at the first record and the written data cut to the body's end;
// -123 digest or length mismatch; -1 a header field missing or zero.
int QuellixBootloader_ParseImage(Buffer* b, QuellixImageHeader* header);
// The greatest N of the entries {"name": "N.tfw"} of a list answer that are no
// directories: N (0 none); -1 no array "list"; -2 not JSON.
int64_t QuellixBootloader_LatestInList(const char* json, uint32_t length);
// Letters, digits, '-', '_' and '.', not empty and no leading '.'.
bool QuellixBootloader_SafeName(const char* text);
