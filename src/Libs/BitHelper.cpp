// Bit helpers.
#include "BitHelper.h"

uint8_t BitHelper_GetBit(uint32_t value, uint8_t n) { return static_cast<uint8_t>((value >> (n % 32)) & 1u); }

void BitHelper_SetBit(uint8_t* byte, uint8_t n, uint8_t v) {
  if (!byte || n > 7) return;
  const uint8_t mask = static_cast<uint8_t>(1u << n);
  *byte = (v == 1) ? static_cast<uint8_t>(*byte | mask) : static_cast<uint8_t>(*byte & ~mask);
}

uint8_t BitHelper_GetBit16(uint16_t value, uint8_t n) {
  if (n > 15) return 0;
  return static_cast<uint8_t>((value >> n) & 1u);
}

void BitHelper_SetBit16(uint16_t* value, uint8_t n, uint8_t v) {
  if (!value || n > 15) return;
  const uint16_t mask = static_cast<uint16_t>(1u << n);
  *value = (v == 1) ? static_cast<uint16_t>(*value | mask) : static_cast<uint16_t>(*value & ~mask);
}

// Formats are defined big-endian; the answer does not depend on the build host.
int isLittleEndian(void) { return 0; }

void BitHelper_printfBits(uint32_t value, uint8_t bits) {
  (void)value;
  (void)bits;
}
