// HMAC-SHA1 (RFC 2104). The padded key and the inner digest are secret-derived
// scratch and are wiped before returning.
#include "wCom/Encryption/hmac_sha1.h"

#include <string.h>

#include "wCom/Encryption/sha1.h"

void OvexCore_hmac_sha1(const uint8_t* key, size_t keyLength, const uint8_t* message, size_t messageLength,
                        uint8_t* out, size_t outLength) {
  if (out && outLength) memset(out, 0, outLength);
  uint8_t block[64] = {0};
  uint8_t inner[20];
  sha1_ctx ctx;
  if (keyLength > 64) {
    sha1_init(&ctx);
    sha1_update(&ctx, key, keyLength);
    sha1_final(&ctx, block);
  } else if (keyLength) {
    memcpy(block, key, keyLength);
  }
  for (uint8_t& b : block) b ^= 0x36;
  sha1_init(&ctx);
  sha1_update(&ctx, block, 64);
  if (messageLength) sha1_update(&ctx, message, messageLength);
  sha1_final(&ctx, inner);
  for (uint8_t& b : block) b ^= 0x36 ^ 0x5c;
  sha1_init(&ctx);
  sha1_update(&ctx, block, 64);
  sha1_update(&ctx, inner, 20);
  uint8_t mac[20];
  sha1_final(&ctx, mac);
  if (out) memcpy(out, mac, outLength < 20 ? outLength : 20);
  explicit_bzero(block, sizeof(block));
  explicit_bzero(inner, sizeof(inner));
  explicit_bzero(mac, sizeof(mac));
}
