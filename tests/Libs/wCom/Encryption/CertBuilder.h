// Builds certificate records field by field (the layout as documented, with the
// CRC recomputed), so that a test can state exactly the bytes it feeds in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crc.h"

namespace keytest {

struct CertFields {
  uint8_t version = 3;
  uint8_t id[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x47, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x01};
  std::string mail = "owner@example.org";
  uint8_t keyType = 2;
  uint64_t time = 0;
  uint16_t keyBits = 2048;
  std::vector<uint8_t> der;
  uint16_t signatureBits = 0;
  uint8_t signer[16] = {};
  std::vector<uint8_t> signature;
};

inline void PutU16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back((uint8_t)(v >> 8));
  b.push_back((uint8_t)v);
}

inline std::vector<uint8_t> BuildCert(const CertFields& f, uint16_t crcStart = 0xAFAF) {
  std::vector<uint8_t> body(f.id, f.id + 16);
  if (f.version >= 2) {
    body.push_back((uint8_t)f.mail.size());
    body.insert(body.end(), f.mail.begin(), f.mail.end());
  }
  if (f.version == 3) body.push_back(f.keyType);
  for (int i = 7; i >= 0; i--) body.push_back((uint8_t)(f.time >> (8 * i)));
  PutU16(body, f.keyBits);
  PutU16(body, (uint16_t)f.der.size());
  body.insert(body.end(), f.der.begin(), f.der.end());
  PutU16(body, f.signatureBits);
  if (f.signatureBits) {
    body.insert(body.end(), f.signer, f.signer + 16);
    body.insert(body.end(), f.signature.begin(), f.signature.end());
  }
  std::vector<uint8_t> out{f.version};
  PutU16(out, (uint16_t)body.size());
  out.insert(out.end(), body.begin(), body.end());
  PutU16(out, crc16(crcStart, body.data(), body.size()));
  return out;
}

}  // namespace keytest
