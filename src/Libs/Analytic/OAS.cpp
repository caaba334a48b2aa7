#include "Analytic/OAS.h"

#include <cstddef>
#include <cstdint>

#include "hex.h"
#include "wCom/Encryption/sha256.h"

int OAS_MailHash(const char* mail, char out[65]) {
  out[0] = 0;
  if (!mail || !*mail) return -1;
  while (*mail == ' ') mail++;
  uint8_t normal[64];
  size_t n = 0;
  while (n < sizeof(normal) && mail[n]) {
    char c = mail[n];
    normal[n] = (uint8_t)(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    n++;
  }
  while (n > 0 && normal[n - 1] == ' ') n--;
  sha256_hash_ctx ctx;
  sha256_hash_init(&ctx);
  sha256_hash_update(&ctx, normal, n);
  uint8_t digest[32];
  sha256_hash_final(&ctx, digest);
  for (int i = 0; i < 32; i++) {
    out[2 * i] = hex_digits[digest[i] >> 4];
    out[2 * i + 1] = hex_digits[digest[i] & 15];
  }
  out[64] = 0;
  return 0;
}
