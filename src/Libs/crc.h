// The two checksums of the system: crc16 (framed links, message headers and most
// stored binary formats) and crc32 (as zlib's).
#pragma once

#include <cstddef>
#include <cstdint>

extern const uint16_t crc16_table[256];  // reflected 0x1021 (0x8408), as CRC-16/X-25
extern const uint32_t crc32_table[256];  // reflected 0x04C11DB7 (0xEDB88320)

// Reflected table CRC whose result is start AND NOT register: start 0xFFFF is
// CRC-16/X-25; other start values keep only their set bits (stored formats rely on it).
uint16_t crc16(uint16_t start, const uint8_t* bytes, size_t n);
// MSB-first CRC-16 0x1021 without a table, not inverted: start 0xFFFF is
// CRC-16/CCITT-FALSE, start 0 is CRC-16/XMODEM.
uint16_t crc16_no_table(uint16_t start, const uint8_t* bytes, size_t n);
// Standard CRC-32: 0 starts; passing a result back continues over the joined bytes.
uint32_t crc32(uint32_t previous, const uint8_t* bytes, size_t n);
