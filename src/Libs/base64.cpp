#include "base64.h"

const char global_base64_chars[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {

int s_index(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

int base64_length(int n) { return n <= 0 ? 0 : ((n + 2) / 3) * 4; }

int base64_encode_s(const uint8_t* bytes, int n, char* output, int size) {
  if (n < 0 || !output || (n > 0 && !bytes)) return -1;
  const int length = base64_length(n);
  if (size > 0 && length + 1 > size) return -1;
  char* o = output;
  int i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = ((uint32_t)bytes[i] << 16) | ((uint32_t)bytes[i + 1] << 8) | bytes[i + 2];
    *o++ = global_base64_chars[(v >> 18) & 63];
    *o++ = global_base64_chars[(v >> 12) & 63];
    *o++ = global_base64_chars[(v >> 6) & 63];
    *o++ = global_base64_chars[v & 63];
  }
  if (n - i == 1) {
    uint32_t v = (uint32_t)bytes[i] << 16;
    *o++ = global_base64_chars[(v >> 18) & 63];
    *o++ = global_base64_chars[(v >> 12) & 63];
    *o++ = '=';
    *o++ = '=';
  } else if (n - i == 2) {
    uint32_t v = ((uint32_t)bytes[i] << 16) | ((uint32_t)bytes[i + 1] << 8);
    *o++ = global_base64_chars[(v >> 18) & 63];
    *o++ = global_base64_chars[(v >> 12) & 63];
    *o++ = global_base64_chars[(v >> 6) & 63];
    *o++ = '=';
  }
  *o = '\0';
  return length;
}

int base64_encode_w(const uint8_t* bytes, int n, char* output) { return base64_encode_s(bytes, n, output, 0); }

int base64_decode_s(const char* text, int length, uint8_t* output, int size) {
  if (!text || length <= 0) return 0;
  // The decodable characters end at the length, a '=' or any character outside
  // the alphabet; measure first so that a refusal writes nothing.
  int count = 0;
  while (count < length && s_index(text[count]) >= 0) count++;
  const int bytes = (count / 4) * 3 + (count % 4 == 2 ? 1 : count % 4 == 3 ? 2 : 0);
  if (size > 0 && bytes > size) return -1;
  if (bytes > 0 && !output) return -1;
  int o = 0;
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    uint32_t v = ((uint32_t)s_index(text[i]) << 18) | ((uint32_t)s_index(text[i + 1]) << 12) |
                 ((uint32_t)s_index(text[i + 2]) << 6) | (uint32_t)s_index(text[i + 3]);
    output[o++] = (uint8_t)(v >> 16);
    output[o++] = (uint8_t)(v >> 8);
    output[o++] = (uint8_t)v;
  }
  const int rest = count - i;
  if (rest >= 2) {
    uint32_t v = ((uint32_t)s_index(text[i]) << 18) | ((uint32_t)s_index(text[i + 1]) << 12);
    if (rest == 3) v |= (uint32_t)s_index(text[i + 2]) << 6;
    output[o++] = (uint8_t)(v >> 16);
    if (rest == 3) output[o++] = (uint8_t)(v >> 8);
  }
  return o;
}

int base64_decode_w(const char* text, int length, uint8_t* output) { return base64_decode_s(text, length, output, 0); }

int base64_is_base64(char c) { return s_index(c) >= 0 ? 1 : 0; }

int base64_findChar(char c) {
  int i = s_index(c);
  return i < 0 ? 0 : i;
}

// The URL form is this system's own ('.' for '/', '_' for '='), not RFC 4648's
// base64url: stored names and peers use it, so keep the mapping.
char* base64_escape_url(char* output, const char* text) {
  size_t i = 0;
  for (; text[i]; i++) {
    char c = text[i];
    output[i] = c == '+' ? '-' : c == '/' ? '.' : c == '=' ? '_' : c;
  }
  output[i] = '\0';
  return output;
}

char* base64_unescape_url(char* output, const char* text) {
  size_t i = 0;
  for (; text[i]; i++) {
    char c = text[i];
    output[i] = c == '-' ? '+' : c == '.' ? '/' : c == '_' ? '=' : c;
  }
  output[i] = '\0';
  return output;
}
