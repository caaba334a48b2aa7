// The channel "STRING(Bundles)": owners list the installed bundles in their
// display order ("bundles/_order.json"), read a summary, install or replace a
// bundle from a download URL, publish a bundle's icon or file for the app and
// delete bundles. An install runs as a BundleUpload whose download (through the
// file-transfer client) the task "Bundles"/"uploads" watches; clients learn its
// progress by repeating their request.
//
// An update is checked on its staged file (signatures, manifest) before the
// installed bundle is removed, so a bad update keeps the old bundle. A failed
// upload lets go of its download, as a finished install does, so that a dead
// URL is not fetched again for ever; its record and answer stay.
//
// Log tag "Bundles".
#pragma once

#include <jansson.h>

#include <cstdint>

struct Bundle;
struct ComMessage;
struct StateMachineTask;
struct kiteClientFile;

#define BUNDLES_UPLOAD_ERRORS(X)                                   \
  X(NO_DOWNLOAD, -1, "no download handle or it could not start")  \
  X(NO_MASTER, -20, "master key unavailable")                      \
  X(NO_IDENTITY, -21, "no readable manifest identity")             \
  X(OTHER_ID, -22, "update of another id")                         \
  X(NO_TARGET, -23, "update target not installed")                 \
  X(INSTALLED, -24, "create of an installed id")                   \
  X(MOVE, -25, "the staging file cannot be moved")
enum : int32_t {
#define X(name, code, text) BUNDLES_UPLOAD_ERR_##name = code,
  BUNDLES_UPLOAD_ERRORS(X)
#undef X
};

enum : uint8_t { BundleUpload_Mode_Create = 0, BundleUpload_Mode_Update = 1 };
enum : int32_t { BundleUpload_State_Working = 0, BundleUpload_State_Ready = 1, BundleUpload_State_Failed = 2 };

struct BundleUpload {
  char* url;
  char* stagingPath;  // bundles/.staging/upload-<FNV-1a 64 of the URL>.bundle
  kiteClientFile* file;
  uint8_t mode;
  char* targetId;
  int32_t state;
  int32_t code;
  char* resultId;
  char* resultName;
  char* resultVersion;
};

int Bundles_JSONMessageReceived(void* user, ComMessage* message, json_t* request, json_t** reply, uint64_t now);
BundleUpload* BundleUpload_FindByURL(const char* url);
// The record (appended to the uploads) or NULL when the staging folder or
// memory failed; a download that could not start leaves it failed.
BundleUpload* BundleUpload_CreateAndStart(const char* url, uint8_t mode, const char* targetId);
json_t* BundleUpload_BuildResponse(const BundleUpload* upload);
// Installs a finished download; the upload ends ready or failed.
void BundleUpload_Install(BundleUpload* upload);
json_t* Bundle_ToSummaryJSON(const Bundle* bundle);
void Bundles_UploadWorkTask(StateMachineTask* task, uint64_t now);

// The 64-bit FNV-1a hash of the bytes, and the staging path of a URL into out.
uint64_t Bundles_Fnv1a64(const void* bytes, size_t n);
int BundleUpload_StagingPath(const char* url, char* out, size_t size);  // snprintf's result
