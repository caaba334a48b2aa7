#include "hex.h"

#include "StringBuffer.h"

const char hex_digits[17] = "0123456789abcdef";

int hex_nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

namespace {

// The walk shared by the parsers. A pair must lie within the given length, so a
// buffer that is not NUL-terminated is never read past it.
int s_parse(const char* text, int length, uint8_t* output, int size, bool dashes, int* consumed) {
  if (!text) return -1;
  const bool limited = length >= 2;
  const int limit = length & ~1;
  int i = 0;
  int stored = 0;
  while (stored < size) {
    if (limited && i >= limit) break;
    char c = text[i];
    if (c == '\0') break;
    if (c == ':' || (dashes && c == '-')) {
      i++;
      continue;
    }
    if (limited && i + 2 > length) break;
    char c2 = text[i + 1];
    if (c2 == '\0') break;
    int hi = hex_nibble(c), lo = hex_nibble(c2);
    if (hi < 0 || lo < 0) return -1;
    output[stored++] = (uint8_t)((hi << 4) | lo);
    i += 2;
  }
  if (consumed) *consumed = i;
  return stored;
}

}  // namespace

char* hex_toString(const uint8_t* bytes, size_t n) {
  if (n > (STRING_BUFFER_SIZE - 1) / 2) return nullptr;
  for (size_t i = 0; i < n; i++) {
    g_StringBuffer[i * 2] = hex_digits[bytes[i] >> 4];
    g_StringBuffer[i * 2 + 1] = hex_digits[bytes[i] & 15];
  }
  g_StringBuffer[n * 2] = '\0';
  return g_StringBuffer;
}

int hex_parse(const char* text, int length, uint8_t* output, int size) {
  return s_parse(text, length, output, size, false, nullptr);
}

int hex_parse_ex(const char* text, int length, uint8_t* output, int size) {
  return s_parse(text, length, output, size, true, nullptr);
}

int hex_parse_string(const char* text, uint8_t* output, int size, int* consumed) {
  return s_parse(text, 0, output, size, false, consumed);
}

void hex_printf(const uint8_t*, size_t) {}
void hex_printf2(const char*, const uint8_t*, size_t) {}
void hex_printf_ex(const uint8_t*, size_t) {}
