// Whole-file digests. Kept out of the digest library, which depends on nothing.
#include "FileHash.h"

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
  static uint8_t chunk[8192];
  sha256_hash_ctx ctx;
  sha256_hash_init(&ctx);
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) sha256_hash_update(&ctx, chunk, got);
  bool failed = ferror(file) != 0;
  fclose(file);
  sha256_hash_final(&ctx, out);
  if (failed) {
    memset(out, 0, 32);
    return -1;
  }
  return 0;
}
