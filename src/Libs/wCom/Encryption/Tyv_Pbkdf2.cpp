// mbedtls 2.28 form: an HMAC context set up by hand for mbedtls_pkcs5_pbkdf2_hmac
// (mbedtls 3 offers mbedtls_pkcs5_pbkdf2_hmac_ext with the digest type instead).
#include "wCom/Encryption/Tyv_Pbkdf2.h"

#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>
#include <mbedtls/version.h>

#include "Memory.h"

int Tyv_Pbkdf2_HmacSha256(const uint8_t* password, size_t passwordLength, const uint8_t* salt, size_t saltLength,
                          uint32_t iterations, uint8_t* out, size_t outLength) {
  if (!out || outLength == 0 || outLength > UINT32_MAX) return -1;
  if ((passwordLength && !password) || (saltLength && !salt) || iterations == 0) {
    Memory_SetZero(out, (uint32_t)outLength);
    return -1;
  }
  static const uint8_t s_empty[1] = {0};
  int rc;
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
  rc = mbedtls_pkcs5_pbkdf2_hmac_ext(MBEDTLS_MD_SHA256, password ? password : s_empty, passwordLength,
                                     salt ? salt : s_empty, saltLength, iterations, (uint32_t)outLength, out);
#else
  const mbedtls_md_info_t* info = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
  if (!info) {
    Memory_SetZero(out, (uint32_t)outLength);
    return -2;
  }
  mbedtls_md_context_t md;
  mbedtls_md_init(&md);
  rc = mbedtls_md_setup(&md, info, 1);
  if (rc == 0)
    rc = mbedtls_pkcs5_pbkdf2_hmac(&md, password ? password : s_empty, passwordLength, salt ? salt : s_empty,
                                   saltLength, iterations, (uint32_t)outLength, out);
  mbedtls_md_free(&md);  // wipes the HMAC pads
#endif
  if (rc != 0) {
    Memory_SetZero(out, (uint32_t)outLength);
    return -2;
  }
  return 0;
}
