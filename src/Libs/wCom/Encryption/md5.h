// MD5 (RFC 1321), incremental. Used for file checks, name-based identifiers,
// key-record hashes and HTTP Digest authentication, never for secrecy.
#pragma once

#include <cstddef>
#include <cstdint>

struct MD5_CTX {
  uint32_t state[4];   // chaining words A, B, C, D
  uint32_t count[2];   // message length in bits, low half first
  uint8_t buffer[64];  // the block being filled
};

void MD5_Init(MD5_CTX* ctx);
void MD5_Update(MD5_CTX* ctx, const void* data, size_t n);
void MD5_Final(uint8_t digest[16], MD5_CTX* ctx);  // writes the digest and wipes the context

// MD5 of a buffer as 32 lower-case hexadecimal digits in g_StringBuffer (valid
// until the next user of that buffer). Defined in the base library (it needs hex).
char* MD5_HashToString(const void* data, size_t n);
