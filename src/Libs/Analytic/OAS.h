// The analytic uploader. Analytic files that other components leave in a folder
// of the data folder ("<name>.oac", with an optional "<name>.oac.meta" whose
// first line travels along) go one at a time, in name order, to an analytics
// server over signed HTTP PUTs; before any file, and again every 24 hours, the
// server gets the access record (owners and shares with their mail hashes) that
// says who may read them. Every request carries the device id, a timestamp, a
// nonce and the body's SHA-256, signed with the device's private key. What went
// through is kept only in empty marker files beside each file (".sent" accepted,
// ".failed" rejected for good). Failures back off from 30 s to 15 min.
//
// Its owner creates it (OAS_Initialize), drives it with OAS_Work and supplies
// the readers; nothing in the program does so yet. Mail addresses leave the
// controller only as the SHA-256 of the normalised address (OAS_MailHash, also
// used by the backup service). Log tag "OAS".
#pragma once

#include <cstddef>
#include <cstdint>

struct SimpleHTTPClient;

// The signing scheme's version label: four characters that the server expects.
#ifndef OAS_SIGNING_LABEL
#define OAS_SIGNING_LABEL "OVX1"
#endif
#define OAS_DEFAULT_FOLDER "analytic"
#define OAS_MAX_READERS 32
#define OAS_NAME_MAX 96  // file names are shorter
#define OAS_SKIPPED_MAX 8
#define OAS_META_MAX 2048
#define OAS_KEY_BLOB_MAX 1024  // bytes of the public key record
#define OAS_ACCESS_TIMEOUT_MS 30000
#define OAS_FILE_TIMEOUT_MS 120000
#define OAS_RESEND_MS 86400000ull
#define OAS_RESEND_RETRY_MS 3600000ull
#define OAS_SCAN_MS 10000
#define OAS_CLOCK_WAIT_MS 30000
#define OAS_BACKOFF_MS 30000ull
#define OAS_BACKOFF_MAX_MS 900000ull

// One owner or share: the id as text and its mail hash (empty when unknown).
struct OASReader {
  char id[37];
  char mailHash[65];
};
static_assert(sizeof(OASReader) == 102, "a reader entry is 102 bytes");

// Fills at most max owners and max shares and their counts.
typedef void (*OAS_ReadersCallback)(void* context, OASReader* owners, int* ownerCount, OASReader* shares,
                                    int* shareCount, int max);

struct OAS {
  char baseUrl[128];
  char folder[64];
  char type[32];
  char name[64];
  char deviceId[37];
  uint8_t keyAvailable;
  char* keyBlob;  // Base64 of the public key record, or NULL
  uint8_t sendKey;
  OAS_ReadersCallback readers;
  void* readersContext;
  int32_t accessGeneration;
  int32_t sendingGeneration;
  int32_t ackedGeneration;
  uint8_t resendAccess;
  uint64_t resendAt;  // monotonic ms
  int64_t serverOffset;  // s
  uint64_t backoffUntil;  // monotonic ms
  uint64_t nextScan;      // monotonic ms
  int32_t failures;
  int32_t inFlight;  // 0 nothing, 1 the access record, 2 a file
  char inFlightName[OAS_NAME_MAX];
  char skipped[OAS_SKIPPED_MAX][OAS_NAME_MAX];
  int32_t skippedCount;
  char meta[OAS_META_MAX];
  uint8_t retryNow;
  int32_t uploaded;
  int32_t failed;
  int32_t instance;
};

extern OAS* g_OAS;
extern int32_t g_OAS_Instances;

// out: 64 lower-case hex digits and a NUL. 0; -1 for a NULL or empty address
// (out then holds the empty text). Leading spaces are skipped, at most 64
// characters are taken, lower-cased (ASCII), and trailing spaces dropped.
int OAS_MailHash(const char* mail, char out[65]);

// Disposes an existing instance first. 0; -1 no memory; -2 the device key could
// not be unlocked (the instance stays, sending nothing).
int OAS_Initialize(const char* baseUrl, const char* folder, const char* type, const char* name);
void OAS_Dispose(void);
void OAS_Work(uint64_t now);
void OAS_SetReaders(OAS_ReadersCallback callback, void* context);
void OAS_AccessChanged(void);  // the access record is sent again
void OAS_Notify(void);         // the next step scans the folder
const char* OAS_InFlight(void);  // the file being uploaded, or NULL
int OAS_Uploaded(void);
int OAS_Failed(void);
int OAS_Touch(const char* path);  // creates or empties the file: 0; -1

// The sorted listing of a folder: its entries but folders and names starting
// with '.', in byte order, in one text area.
struct OACQueue {
  char* text;
  char** names;
  int count;
};
int OACQueue_List(OACQueue* queue, const char* folder);  // 0; -1 cannot be opened; -2 no memory
int OACQueue_Has(const OACQueue* queue, const char* name, const char* suffix);  // 1 listed
int OACQueue_EndsWith(const char* name, const char* suffix);  // 1 longer than the suffix and ending in it
int OACQueue_Compare(const void* a, const void* b);  // qsort over char* by unsigned bytes
void OACQueue_Free(OACQueue* queue);

// Runs the back-off from now: 30 s doubled per failure beyond the first, at most 900 s.
void OAS_Backoff(uint64_t now);

enum class OASOutcome : uint8_t { Done = 0, Rejected = 1, Later = 2 };
// Reads a reply (label: the file name or "access"): the server time, the status
// and the body words; sets the flags it implies.
OASOutcome OAS_Outcome(SimpleHTTPClient* request, int result, const char* label);
void OAS_AccessCallback(void* user, int event, SimpleHTTPClient* request);
void OAS_UploadCallback(void* user, int event, SimpleHTTPClient* request);

// The percent-encoded form of a file name (all but A-Z a-z 0-9 - . _ ~) into
// out: its length; -1 does not fit.
int OAS_EncodeName(const char* name, char* out, size_t size);
