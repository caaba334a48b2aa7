// Whole-file digests. Kept out of the digest library, which depends on nothing.
#include "FileHash.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "File.h"
#include "hex.h"
#include "wCom/Encryption/sha256.h"

static void s_HashOrZero(const char* path, uint8_t digest[16]) {
  if (File_Hash(nullptr, path, digest) != 0) memset(digest, 0, 16);
}

char* MD5_HashFileToString(const char* path) {
  uint8_t digest[16];
  s_HashOrZero(path, digest);
  return hex_toString(digest, sizeof digest);
}

int MD5_CompareFiles(const char* pathA, const char* pathB) {
  uint8_t a[16], b[16];
  s_HashOrZero(pathA, a);
  s_HashOrZero(pathB, b);
  return memcmp(a, b, sizeof a);
}

int MD5_ValidateFile(const char* path, const uint8_t expected[16]) {
  uint8_t digest[16];
  if (!expected || File_Hash(nullptr, path, digest) != 0) return 255;
  return memcmp(digest, expected, sizeof digest) == 0 ? 1 : 0;
}

int sha256_hash_file(const char* path, uint8_t out[32]) {
  if (!path || !out) return -1;
  FILE* file = fopen(path, "rb");
  if (!file) return -1;
  // Up to the size measured at the start, never to the end of the stream: a
  // device such as /dev/zero has no end.
  struct stat st;
  bool failed = fstat(fileno(file), &st) != 0 || S_ISDIR(st.st_mode) || st.st_size < 0;
  uint64_t left = failed ? 0 : (uint64_t)st.st_size;
  static uint8_t chunk[8192];
  sha256_hash_ctx ctx;
  sha256_hash_init(&ctx);
  while (left > 0) {
    size_t want = left < sizeof chunk ? (size_t)left : sizeof chunk;
    size_t got = fread(chunk, 1, want, file);
    if (got == 0) break;
    sha256_hash_update(&ctx, chunk, got);
    left -= got;
  }
  if (left > 0 || ferror(file)) failed = true;
  fclose(file);
  sha256_hash_final(&ctx, out);
  if (failed) {
    memset(out, 0, 32);
    return -1;
  }
  return 0;
}
