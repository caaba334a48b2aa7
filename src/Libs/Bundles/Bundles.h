// Signed extension bundles: ZIP packages of front-panel fonts and pages, logic
// programs and WebAssembly MCU modules, installed as files in "bundles" of the
// data folder and checked before anything of them is used: the publisher's
// certificate ("publickey.cpk") must be signed by the master key, the manifest
// must carry the publisher's signature ("signature.bin", PKCS#1 v1.5 over the
// bare SHA-256 of "manifest.json") and every asset must be listed in the
// manifest's "files" with its SHA-256. The registry g_Bundles also holds the
// channel "STRING(Bundles)" and its uploads (BundlesChannel.h).
//
// Member sizes come from the ZIP directory before anything is extracted: the
// certificate at most COMPUBLICKEY_RECORD_MAX bytes, the signature
// BUNDLES_SIGNATURE_MAX, the manifest and other assets BUNDLES_MEMBER_MAX, a
// ".wasm" BUNDLES_WASM_MAX. A manifest "uuid" must be a uuid text, since it names
// files. A certificate of key type 1 is refused: every controller holds the
// private key of its own master-signed device certificate.
//
// Log tag "Bundles".
#pragma once

#include <jansson.h>

#include <cstddef>
#include <cstdint>

#include "LinkedList.h"

struct ComPublicKey;
struct StateMachineTask;
struct wComSession;
struct kiteClientFile;

#define BUNDLES_FOLDER "bundles"
#define BUNDLES_STAGING_FOLDER "bundles/.staging"
#define BUNDLES_ORDER_FILE "bundles/_order.json"
#define BUNDLES_FACTORY_FILE "bundles/_factory.json"
#define BUNDLES_FACTORY_STAGING "bundles/.staging/_factory.bundle"
#define BUNDLES_SESSION_TYPE "00000000-0000-0000-0000-000000000000"

#define BUNDLES_SIGNATURE_MAX 512
#define BUNDLES_MEMBER_MAX (1024u * 1024u)
#define BUNDLES_WASM_MAX 524288u

// Bundles_ProcessFile, also an upload's "code".
#define BUNDLES_PROCESS_ERRORS(X)                              \
  X(NO_MASTER, -1, "no master key")                            \
  X(OPEN, -2, "the archive cannot be opened")                  \
  X(NO_KEY, -3, "no publickey.cpk")                            \
  X(NO_MANIFEST, -4, "no manifest.json")                       \
  X(NO_SIGNATURE, -5, "no signature.bin")                      \
  X(KEY_SETUP, -6, "the publisher key record cannot be set up") \
  X(KEY_READ, -7, "publickey.cpk cannot be read")              \
  X(KEY_UNSIGNED, -8, "the publisher key carries no signature") \
  X(KEY_VERIFY, -9, "the publisher key does not verify with the master key") \
  X(SIGNATURE, -10, "the manifest signature does not verify")  \
  X(PARSE, -11, "the manifest does not parse")                 \
  X(NO_FILES, -12, "no files array")                           \
  X(NOMEM, -13, "out of memory")                               \
  X(NO_UUID, -14, "no uuid")                                   \
  X(DUPLICATE, -15, "a bundle with that id is installed already")
enum : int32_t {
#define X(name, code, text) BUNDLES_PROCESS_ERR_##name = code,
  BUNDLES_PROCESS_ERRORS(X)
#undef X
};

struct Bundle {
  char* id;  // the manifest's "uuid"; never empty
  char* name;
  char* version;
  char* description;
  char* entry;
  char* path;  // as given to Bundles_ProcessFile
  uint8_t autostart;
  char** authors;
  size_t authorCount;
  LinkedList logicIds;  // of char*, in registration order
  char* iconPath;       // bundles/.staging/<id>.svg once extracted
  kiteClientFile* iconFile;
  kiteClientFile* bundleFile;
};

struct Bundles {
  wComSession* session;
  LinkedList bundles;  // of Bundle*, installation order
  LinkedList uploads;  // of BundleUpload*, creation order
};
extern Bundles* g_Bundles;
extern StateMachineTask* g_Bundles_UploadTask;

// 0; 1 exists already; -1 no memory. The master key or the channel failing is
// logged and still 0.
int Bundles_Initialize(void);
// 0; -1 the folder cannot be opened (logged).
int Bundles_ScanFolder(ComPublicKey* master);
// 0 and the installed bundle in *out (may be NULL), else a code above.
int Bundles_ProcessFile(const char* path, ComPublicKey* master, Bundle** out);
// Steps 1 to 11 of Bundles_ProcessFile only (the archive, the certificate,
// both signatures, the manifest and its "files"), registering nothing: 0 or
// the code Bundles_ProcessFile would give.
int Bundles_VerifyFile(const char* path, ComPublicKey* master);
Bundle* Bundles_FindByID(const char* id);
// 0; -1 no path; -2 the archive cannot be opened; -3 no manifest.json; -4 it
// does not parse; -5 no "uuid" that is a uuid text.
int Bundles_PeekManifestIdentity(const char* path, char* id, size_t idSize, char* version, size_t versionSize);
// Unregisters the bundle's pages, fonts, modules and logic programs, takes it
// out of the installed list and disposes it.
void Bundles_UnregisterLogicsAndRemove(Bundle* bundle, int deleteFlag);
void Bundle_Dispose(Bundle* bundle);
void Bundles_Dispose(void);
// 0 placed; 1 left as it is; -1 no bytes, -2 folder "bundles", -3 the staging
// folder, -4 the staging file, -5 a short write, -6 no readable manifest, -7 the move.
int Bundles_SeedFactoryDefault(const uint8_t* bytes, size_t length);
// <0, 0, >0 as a's major.minor.patch is below, equal to or above b's (NULL as "").
int Bundles_CompareVersions(const char* a, const char* b);

// The master key as Bundles_Initialize loads it: NULL after the ERR line.
ComPublicKey* Bundles_LoadMasterKey(void);
