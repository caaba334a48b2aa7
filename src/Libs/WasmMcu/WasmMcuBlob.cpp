// Module delivery: exact base64 with an optional SHA-256 check.
#include "WasmMcu/WasmMcuBlob.h"

#include <cstring>

#include "WasmMcu/WasmMcuError.h"
#include "base64.h"
#include "hex.h"
#include "wCom/Encryption/sha256.h"

namespace {

// Value of a base64 alphabet character, -1 for any other.
int s_Value(char c) { return base64_is_base64(c) ? base64_findChar(c) : -1; }

size_t s_Padding(const char* text, size_t length) {
  size_t n = 0;
  while (n < 2 && n < length && text[length - 1 - n] == '=') n++;
  return n;
}

}  // namespace

int WasmMcuBlob_DecodedSize(const char* text, size_t length, size_t* size) {
  if (size) *size = 0;
  if (!text || !size) return -1;
  if (length == 0) return -2;
  if (length % 4) return -3;
  *size = length / 4 * 3 - s_Padding(text, length);
  return 0;
}

void WasmMcuBlob_Sha256Hex(const uint8_t* bytes, size_t length, char text[65]) {
  static const char digits[] = "0123456789abcdef";
  sha256_hash_ctx ctx;
  uint8_t digest[32];
  sha256_hash_init(&ctx);
  sha256_hash_update(&ctx, bytes, length);
  sha256_hash_final(&ctx, digest);
  for (int i = 0; i < 32; i++) {
    text[2 * i] = digits[digest[i] >> 4];
    text[2 * i + 1] = digits[digest[i] & 15];
  }
  text[64] = '\0';
}

int WasmMcuBlob_Decode(const WasmAllocator* allocator, const char* text, size_t length, const char* sha256Hex,
                       size_t cap, uint8_t** bytes, size_t* byteLength, WasmError* error) {
  WasmMcuError_Clear(error);
  if (bytes) *bytes = nullptr;
  if (byteLength) *byteLength = 0;
  if (!allocator || !allocator->Alloc || !allocator->Free || !text || !bytes || !byteLength)
    return WasmMcuError_Set(error, -1, 0, "blob: a NULL argument");
  if (sha256Hex) {
    size_t n = 0;
    while (n < 65 && hex_nibble(sha256Hex[n]) >= 0) n++;
    if (n != 64 || sha256Hex[64] != '\0') return WasmMcuError_Set(error, -5, 0, "blob: sha256 is not 64 hex characters");
  }
  if (length == 0) return WasmMcuError_Set(error, -2, 0, "blob: the module text is empty");
  if (length % 4)
    return WasmMcuError_Set(error, -3, (uint32_t)length, "blob: the module text's length is not a multiple of 4");
  size_t size = 0;
  WasmMcuBlob_DecodedSize(text, length, &size);
  if (size > cap) return WasmMcuError_Set(error, -4, 0, "blob: the module is larger than the cap");
  size_t padding = s_Padding(text, length), body = length - padding;
  for (size_t i = 0; i < body; i++) {
    if (text[i] == '=') return WasmMcuError_Set(error, -3, (uint32_t)i, "blob: '=' inside the module text");
    if (s_Value(text[i]) < 0)
      return WasmMcuError_Set(error, -3, (uint32_t)i, "blob: a character outside the base64 alphabet");
  }
  if (padding) {
    int last = s_Value(text[body - 1]);
    if (last & (padding == 2 ? 0x0F : 0x03))
      return WasmMcuError_Set(error, -3, (uint32_t)(body - 1), "blob: non-zero padding bits");
  }
  uint8_t* out = (uint8_t*)allocator->Alloc(size ? size : 1);
  if (!out) return WasmMcuError_Set(error, -6, 0, "blob: out of memory");
  size_t k = 0;
  for (size_t i = 0; i < length; i += 4) {
    uint32_t v = 0;
    int chars = 0;
    for (int j = 0; j < 4; j++) {
      char c = text[i + j];
      v <<= 6;
      if (c != '=') {
        v |= (uint32_t)s_Value(c);
        chars++;
      }
    }
    if (k < size) out[k++] = (uint8_t)(v >> 16);
    if (chars > 2 && k < size) out[k++] = (uint8_t)(v >> 8);
    if (chars > 3 && k < size) out[k++] = (uint8_t)v;
  }
  if (sha256Hex) {
    char hex[65];
    WasmMcuBlob_Sha256Hex(out, size, hex);
    bool same = true;
    for (int i = 0; i < 64; i++) {
      char c = sha256Hex[i];
      if (c >= 'A' && c <= 'F') c = (char)(c - 'A' + 'a');
      same = same && c == hex[i];
    }
    if (!same) {
      allocator->Free(out);
      return WasmMcuError_Set(error, -5, 0, "blob: sha256 does not match the module");
    }
  }
  *bytes = out;
  *byteLength = size;
  return 0;
}

void WasmMcuBlob_Free(const WasmAllocator* allocator, uint8_t* bytes) {
  if (allocator && allocator->Free && bytes) allocator->Free(bytes);
}

const char* WasmMcuBlob_CodeText(int code) {
  switch (code) {
    case 0: return "ok";
    case -1: return "argument";
    case -2: return "empty module";
    case -3: return "malformed base64";
    case -4: return "module too large";
    case -5: return "sha256 mismatch";
    case -6: return "out of memory";
    default: return "unknown";
  }
}
