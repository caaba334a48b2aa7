// HMAC-SHA1 (RFC 2104, 64-byte block).
#pragma once

#include <cstddef>
#include <cstdint>

// Zero-fills out over outLength, then writes the first min(outLength, 20) bytes
// of the MAC. A key longer than 64 bytes is replaced by its SHA-1 digest.
void OvexCore_hmac_sha1(const uint8_t* key, size_t keyLength, const uint8_t* message, size_t messageLength,
                        uint8_t* out, size_t outLength);
