// The ZIP reader of extension bundles: the one module that calls libzip. It
// reads an archive's directory and extracts single members into memory, each
// bounded by the caller's cap against the size the directory states, so that
// nothing is inflated before its size is known. Log tag "Bundles".
#pragma once

#include <cstddef>
#include <cstdint>

struct BundleZip;  // an open archive

struct BundleZipEntry {
  const char* name;  // the member name; lent until the archive is closed
  uint64_t size;     // uncompressed bytes, as the directory states
  uint8_t isDirectory;
};

#define BUNDLEZIP_ERRORS(X)                                     \
  X(ARG, -1, "bad argument")                                    \
  X(MISSING, -2, "no such member")                              \
  X(TOO_LARGE, -3, "the member is larger than the cap")         \
  X(NOMEM, -4, "no memory")                                     \
  X(READ, -5, "the member cannot be read or its size is wrong")
enum : int32_t {
#define X(name, code, text) BUNDLEZIP_ERR_##name = code,
  BUNDLEZIP_ERRORS(X)
#undef X
};

// 0 with *zip; -1 the file cannot be opened as an archive.
int BundleZip_Open(const char* path, BundleZip** zip);
void BundleZip_Close(BundleZip** zip);  // NULL allowed; *zip = NULL
uint64_t BundleZip_Count(BundleZip* zip);
// 0 and the entry; -1 no such index or its statistics cannot be read.
int BundleZip_Stat(BundleZip* zip, uint64_t index, BundleZipEntry* entry);
// The index of the member of exactly that name (case-sensitive), -1 when none.
int64_t BundleZip_Locate(BundleZip* zip, const char* name);
// The member's bytes in new WAllocator memory (NUL-terminated one byte past
// *size, so texts parse in place): 0, or an error above. A member whose
// directory size exceeds cap is refused before anything is read, and one whose
// data come out longer or shorter than that size is refused as unreadable.
int BundleZip_Extract(BundleZip* zip, uint64_t index, uint64_t cap, uint8_t** bytes, size_t* size);
// Locate, then extract.
int BundleZip_ExtractByName(BundleZip* zip, const char* name, uint64_t cap, uint8_t** bytes, size_t* size);
