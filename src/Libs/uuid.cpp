#include "uuid.h"

#include <string.h>
#include <stdlib.h>
#if OVEX_NO_LIBUUID
#include <sys/random.h>
#else
#include <uuid/uuid.h>
#endif

#include "hex.h"
#include "wCom/Encryption/md5.h"
#include "wCom/Encryption/sha1.h"

namespace {

bool s_isDashPosition(int i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

uint8_t* uuid_GetData(uuid* u) { return u->bytes; }

int uuid_Update(uuid* u) { return uuid_ToString(u->bytes, u->text); }

int uuid_ToString(const void* bytes16, char out[37]) {
  const uint8_t* b = (const uint8_t*)bytes16;
  int o = 0;
  for (int i = 0; i < 16; i++) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out[o++] = '-';
    out[o++] = hex_digits[b[i] >> 4];
    out[o++] = hex_digits[b[i] & 15];
  }
  out[o] = '\0';
  return 0;
}

int uuid_ToStringEx(const void* bytes16, char out[33]) {
  const uint8_t* b = (const uint8_t*)bytes16;
  for (int i = 0; i < 16; i++) {
    out[i * 2] = hex_digits[b[i] >> 4];
    out[i * 2 + 1] = hex_digits[b[i] & 15];
  }
  out[32] = '\0';
  return 0;
}

void uuid_Set(uuid* u, const void* bytes16) {
  memmove(u->bytes, bytes16, 16);
  uuid_Update(u);
}

void uuid_Copy(uuid* u, const void* bytes16) { uuid_Set(u, bytes16); }

void uuid_SetData(uuid* u, const void* bytes, size_t n) {
  if (n > 16) n = 16;
  if (n) memmove(u->bytes, bytes, n);
  uuid_Update(u);
}

void uuid_Export(void* out16, const uuid* u) { memmove(out16, u->bytes, 16); }

void uuid_Clear(uuid* u) {
  memset(u->bytes, 0, 16);
  uuid_Update(u);
}

int uuid_IsEmpty(const uuid* u) {
  for (uint8_t b : u->bytes) {
    if (b) return 0;
  }
  return 1;
}

int uuid_ValidateData(const void* bytes, int n) {
  if (!bytes || n != 16) return 0;
  const uint8_t* b = (const uint8_t*)bytes;
  for (int i = 0; i < 16; i++) {
    if (b[i]) return 1;
  }
  return 0;
}

int uuid_Compare(const void* a16, const void* b16) { return memcmp(a16, b16, 16); }

void uuid_RandomBytes(uint8_t out[16]) {
#if OVEX_NO_LIBUUID
  // The dependency-free build has no libuuid for its target: the kernel's random
  // bytes with the version-4 and variant bits, as uuid_generate_random makes them.
  size_t done = 0;
  for (int tries = 0; done < 16 && tries < 100; tries++) {
    ssize_t got = getrandom(out + done, 16 - done, 0);
    if (got > 0) done += (size_t)got;
  }
  for (; done < 16; done++) out[done] = (uint8_t)random();  // no kernel source: never loop for ever
  out[6] = (uint8_t)((out[6] & 0x0F) | 0x40);
  out[8] = (uint8_t)((out[8] & 0x3F) | 0x80);
#else
  uuid_generate_random(out);
#endif
}

int uuid_Generate(uuid* u) {
  uuid_RandomBytes(u->bytes);
  uuid_Update(u);
  return 0;
}

int uuid_GenerateHash(uuid* u, const char* text) {
  if (!u || !text) return -1;
  MD5_CTX ctx;
  MD5_Init(&ctx);
  MD5_Update(&ctx, text, strlen(text));
  // The raw digest, without version or variant bits: stored ids were made this way.
  MD5_Final(u->bytes, &ctx);
  uuid_Update(u);
  return 0;
}

int uuid_GenerateV5(uuid* u, const void* namespace16, const void* name, int n) {
  if (!u || !namespace16 || n < 0 || (n > 0 && !name)) return -1;
  // Our own SHA-1 rather than the TLS library's: the same digest, one dependency less.
  sha1_ctx ctx;
  uint8_t digest[20];
  sha1_init(&ctx);
  sha1_update(&ctx, (const uint8_t*)namespace16, 16);
  if (n > 0) sha1_update(&ctx, (const uint8_t*)name, (size_t)n);
  sha1_final(&ctx, digest);
  memcpy(u->bytes, digest, 16);
  u->bytes[6] = (uint8_t)((u->bytes[6] & 0x0F) | 0x50);
  u->bytes[8] = (uint8_t)((u->bytes[8] & 0x3F) | 0x80);
  uuid_Update(u);
  return 0;
}

int uuid_Validate(const char* text) {
  if (!text) return 0;
  for (int i = 0; i < 36; i++) {
    if (text[i] == '\0') return 0;
    if (s_isDashPosition(i) ? text[i] != '-' : hex_nibble(text[i]) < 0) return 0;
  }
  return text[36] == '\0' ? 1 : 0;
}

int uuid_CanonicalText(const char* text, char out[37]) {
  out[0] = '\0';
  if (!uuid_Validate(text)) return -1;
  for (int i = 0; i < 36; i++) out[i] = (text[i] >= 'A' && text[i] <= 'F') ? (char)(text[i] - 'A' + 'a') : text[i];
  out[36] = '\0';
  return 0;
}

namespace {

// The walk of uuid_Parse_; *stored receives the number of bytes filled.
int s_parse(uuid* u, const char* text, int length, int* stored) {
  *stored = 0;
  if (!u || !text || length < 36) return -1;
  if (text[8] != '-' && text[13] != '-' && text[18] != '-' && text[23] != '-') return -2;
  const int limit = length & ~1;
  int i = 0;
  while (*stored < 16 && i < limit) {
    char c = text[i];
    if (c == '\0') break;
    if (c == '-') {
      i++;
      continue;
    }
    // A pair must lie within the given length, so an unterminated buffer is never over-read.
    if (i + 2 > length || text[i + 1] == '\0') break;
    int hi = hex_nibble(c), lo = hex_nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return -3;
    u->bytes[(*stored)++] = (uint8_t)((hi << 4) | lo);
    i += 2;
  }
  uuid_Update(u);
  return i;
}

}  // namespace

int uuid_Parse_(uuid* u, const char* text, int length) {
  int stored;
  return s_parse(u, text, length, &stored);
}

int uuid_Parse(uuid* u, const char* text) {
  if (!text) return 1;
  // Extra dashes could use up the 36 characters before the 16th byte; that is no identifier.
  int stored;
  return s_parse(u, text, (int)strlen(text), &stored) == 36 && stored == 16 ? 0 : 1;
}

int uuid_ParseL(uuid* u, const char* text) {
  if (!text) return -1;
  return uuid_Parse_(u, text, (int)strlen(text));
}

int uuid_tryParse(uuid* u, const char* text) { return uuid_Parse(u, text) == 0 ? 1 : 0; }
