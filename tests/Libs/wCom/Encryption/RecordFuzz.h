// For the record fuzz targets: a copy of the input whose stored CRC-16 is made
// right, so that the fuzzer reaches the fields behind the checksum too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "crc.h"

inline std::vector<uint8_t> FuzzWithCrcFixed(const uint8_t* data, size_t size, uint16_t start) {
  std::vector<uint8_t> copy(data, data + size);
  if (size < 5) return copy;
  size_t n = (size_t)data[1] << 8 | data[2];
  if (n > size - 5) return copy;
  uint16_t crc = crc16(start, copy.data() + 3, n);
  copy[3 + n] = (uint8_t)(crc >> 8);
  copy[4 + n] = (uint8_t)crc;
  return copy;
}
