// Digests of whole files: the MD5 file helpers over File_Hash (paths resolved
// against the data folder) and SHA-256 of a file (path taken as given).
#pragma once

#include <cstdint>

// MD5 of the file as 32 lower-case hexadecimal digits in g_StringBuffer; a file
// that cannot be hashed gives the all-zero digest's text.
char* MD5_HashFileToString(const char* path);
// memcmp order of the two files' MD5 digests: 0 equal. A file that cannot be
// hashed counts as the all-zero digest.
int MD5_CompareFiles(const char* pathA, const char* pathB);
// 1 the file's MD5 equals expected, 0 it differs, 255 it cannot be hashed.
int MD5_ValidateFile(const char* path, const uint8_t expected[16]);

// SHA-256 of the file at path (not resolved against the data folder), up to
// the size it has when opened: 0; -1 when it cannot be opened or that many bytes
// cannot be read.
int sha256_hash_file(const char* path, uint8_t out[32]);
