#include "Utf8Repair.h"

#include <cstdint>

namespace {

// The length of the valid sequence at p (at most left bytes), or 0.
size_t s_SequenceLength(const uint8_t* p, size_t left) {
  uint8_t lead = p[0];
  if (lead < 0x80) return 1;
  size_t n;
  uint32_t code;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (n > left) return 0;
  for (size_t i = 1; i < n; i++) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (p[i] & 0x3F);
  }
  if ((n == 3 && code < 0x800) || (n == 4 && code < 0x10000)) return 0;  // overlong
  if (code >= 0xD800 && code <= 0xDFFF) return 0;                      // surrogate
  if (code > 0x10FFFF) return 0;
  return n;
}

}  // namespace

size_t Utf8_Repair(char* text, size_t length) {
  if (!text) return 0;
  size_t replaced = 0;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(text);
  for (size_t i = 0; i < length;) {
    size_t n = s_SequenceLength(bytes + i, length - i);
    if (n == 0) {
      bytes[i++] = '?';
      replaced++;
    } else {
      i += n;
    }
  }
  return replaced;
}
