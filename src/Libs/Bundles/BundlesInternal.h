// What the bundle files share with each other and with their tests.
#pragma once

#include <jansson.h>

#include <cstddef>
#include <cstdint>

#include "Bundles/BundleZip.h"
#include "strlib.h"
#include "wCom/Encryption/ComPublicKey.h"

struct BundleUpload;
struct kiteClientFile;

// Peer texts (paths, member names, ids) go into log lines with control
// characters replaced; each argument of a line takes its own slot.
struct BundlesPrintable {
  char text[4][320];
  const char* operator()(int slot, const char* s) { return strPrintable(s, text[slot], sizeof text[slot]); }
};

// What the checks of a bundle file (the archive, the certificate, both
// signatures, the manifest and its "files") leave for the install.
struct BundleCheck {
  BundleZip* zip = nullptr;
  uint8_t* keyBytes = nullptr;
  size_t keySize = 0;
  uint8_t* manifestBytes = nullptr;
  size_t manifestSize = 0;
  uint8_t* signature = nullptr;
  size_t signatureSize = 0;
  ComPublicKey publisher{};
  bool publisherSet = false;
  json_t* manifest = nullptr;
  json_t* files = nullptr;     // lent from manifest
  json_t* logicMap = nullptr;  // member file name (no folder, no extension) -> logic id
  json_t* stash = nullptr;     // pages registered after the member loop
};
// Steps 1 to 11 of Bundles_ProcessFile: 0 or its code. Release in every case.
int BundleCheck_Run(const char* path, ComPublicKey* master, BundleCheck* check);
void BundleCheck_Release(BundleCheck* check);

// Whether the listed digest (any case) is the SHA-256 of the bytes, whose
// lower-case hexadecimal form is left in got.
bool Bundles_DigestMatches(const char* expected, const uint8_t* bytes, size_t n, char got[65]);
// The listed "sha256" of the member (exact, case-sensitive "path"; "" when the
// entry has none), or NULL when "files" does not list it.
const char* Bundles_ListedDigest(json_t* files, const char* member);
// The master key as Bundles_Initialize loads it: the record, or NULL with the
// load's result in *result and the key's id in idText.
ComPublicKey* Bundles_LoadMasterKey(int* result, char idText[37]);
// Rewrites the "point" of each element of the page through the bundle's map of
// logic file names to logic ids.
void Bundles_RewritePagePoints(const char* bundleId, json_t* page, json_t* logicMap);
// Detaches the slot and, when no other holder remains, dequeues and frees the transfer.
void Bundles_ReleaseTransfer(kiteClientFile** slot);
// Releases the upload's download, removes its staging file and frees the record.
void BundleUpload_Dispose(BundleUpload* upload);
