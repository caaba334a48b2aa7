// MD5_HashToString lives in the base library because it formats through hex;
// the digest library itself depends on nothing.
#include "hex.h"
#include "wCom/Encryption/md5.h"

char* MD5_HashToString(const void* data, size_t n) {
  MD5_CTX ctx;
  uint8_t digest[16];
  MD5_Init(&ctx);
  MD5_Update(&ctx, data, n);
  MD5_Final(digest, &ctx);
  return hex_toString(digest, sizeof(digest));
}
