// libtomcrypt aborts on NULL arguments, so every pointer is checked before a
// library call. DER export areas that held a private key are wiped.
#include "wCom/Encryption/ComKey.h"

#include <string.h>

#include "Memory.h"
#include "WAllocator.h"
#include "Watchdog.h"
#include "wCom/Encryption/Tyv_AESEncryption.h"
#include "wCom/Encryption/sha256.h"

namespace {

constexpr long kExponent = 65537;

void s_free(ComKey* key) {
  if (key->kind != ComKey_Kind::None) rsa_free(&key->key);
  Memory_SetZero(&key->key, sizeof(key->key));
  key->kind = ComKey_Kind::None;
}

int s_sha256Index() { return register_hash(&sha256_desc); }

void s_digest(const uint8_t* data, size_t length, uint8_t out[32]) {
  sha256_hash_ctx ctx;
  sha256_hash_init(&ctx);
  if (length) sha256_hash_update(&ctx, data, length);
  sha256_hash_final(&ctx, out);
}

}  // namespace

int ComKey_Initialize(ComKey* key) {
  if (!key) return -1;
  memset(key, 0, sizeof(*key));
  if (Tyv_RSA_InitializeLib() != 0) return -1;
  return 0;
}

int ComKey_InitializePtr(ComKey** out) {
  if (!out) return -2;
  *out = nullptr;
  ComKey* key = (ComKey*)WAllocator_Calloc(sizeof(ComKey));
  if (!key) return -1;
  if (ComKey_Initialize(key) != 0) {
    WAllocator_Free(key);
    return -2;
  }
  key->isHeap = 1;
  *out = key;
  return 0;
}

int ComKey_Generate(ComKey* key, int sizeIndex) {
  if (!key || sizeIndex < 0 || sizeIndex > 2) return -1;
  if (sizeIndex == 0) return -2;
  if (Tyv_RSA_InitializeLib() != 0) return -1;
  s_free(key);
  Watchdog_Busy("RSA key generation, %d s", 300);
  int rc = rsa_make_key(&g_Tyv_Internal.yarrow, g_Tyv_Internal.yarrowIndex, ComKey_Size_Value[sizeIndex] / 8,
                        kExponent, &key->key);
  Watchdog_Done();
  if (rc != CRYPT_OK) {
    Memory_SetZero(&key->key, sizeof(key->key));
    return -1;
  }
  key->kind = ComKey_Kind::Private;
  return 0;
}

int ComKey_FromBytes(ComKey* key, const uint8_t* der, size_t length) {
  if (!key) return -1;
  s_free(key);
  if (!der || length == 0 || length > 0xFFFFFFFFu) return -1;
  if (Tyv_RSA_InitializeLib() != 0) return -1;
  if (rsa_import(der, (unsigned long)length, &key->key) != CRYPT_OK) {
    Memory_SetZero(&key->key, sizeof(key->key));
    return -1;
  }
  key->kind = key->key.type == PK_PRIVATE ? ComKey_Kind::Private : ComKey_Kind::Public;
  return 0;
}

int ComKey_ToBytes(const ComKey* key, int kind, uint8_t* out, size_t capacity, size_t* outLength) {
  if (outLength) *outLength = 0;
  if (kind != 1 && kind != 2) return -1;
  if (!key || key->kind == ComKey_Kind::None) return -2;
  if (kind == 2 && key->kind != ComKey_Kind::Private) return -2;
  if (!out || !outLength || capacity == 0) return -3;
  unsigned long n = (unsigned long)capacity;
  // rsa_export does not change the key; its prototype lacks the const.
  int rc = rsa_export(out, &n, kind == 2 ? PK_PRIVATE : PK_PUBLIC, const_cast<rsa_key*>(&key->key));
  if (rc != CRYPT_OK) {
    Memory_SetZero(out, (uint32_t)capacity);
    return -3;
  }
  *outLength = n;
  return 0;
}

int ComKey_ModulusBits(const ComKey* key) {
  if (!key || key->kind == ComKey_Kind::None) return 0;
  return (int)ltc_mp.count_bits(key->key.N);
}

int ComKey_Encrypt(ComKey* key, const uint8_t* data, size_t length, uint8_t* out, size_t* outSize) {
  if (!key || key->kind == ComKey_Kind::None) return -1;
  if (!data || !out || !outSize || Tyv_RSA_InitializeLib() != 0) return -2;
  unsigned long n = (unsigned long)*outSize;
  int rc = rsa_encrypt_key_ex(data, (unsigned long)length, out, &n, nullptr, 0, &g_Tyv_Internal.yarrow,
                              g_Tyv_Internal.yarrowIndex, 0, LTC_PKCS_1_V1_5, &key->key);
  if (rc != CRYPT_OK) return -2;
  *outSize = n;
  return 0;
}

int ComKey_Decrypt(ComKey* key, const uint8_t* data, size_t length, uint8_t* out, size_t* outSize) {
  if (!key || key->kind != ComKey_Kind::Private) return -1;
  if (!data || !out || !outSize) return -2;
  // A wrong length is the library's refusal; a bad padding block its CRYPT_INVALID_PACKET after that.
  if (length != (size_t)rsa_get_size(&key->key)) return -2;
  unsigned long n = (unsigned long)*outSize;
  int valid = 0;
  int rc = rsa_decrypt_key_ex(data, (unsigned long)length, out, &n, nullptr, 0, 0, LTC_PKCS_1_V1_5, &valid,
                              &key->key);
  if (rc == CRYPT_INVALID_PACKET || (rc == CRYPT_OK && !valid)) return -3;
  if (rc != CRYPT_OK) return -2;
  *outSize = n;
  return 0;
}

int ComKey_CreateSignature(ComKey* key, const uint8_t* data, size_t length, uint8_t* out, size_t* outSize) {
  if (!key || key->kind != ComKey_Kind::Private) return -1;
  if (length && !data) return -2;
  int hash = s_sha256Index();
  if (hash < 0) return -3;
  uint8_t digest[32];
  s_digest(data, length, digest);
  if (!out || !outSize || Tyv_RSA_InitializeLib() != 0) return -5;
  unsigned long n = (unsigned long)*outSize;
  int rc = rsa_sign_hash_ex(digest, sizeof(digest), out, &n, LTC_PKCS_1_V1_5_NA1, &g_Tyv_Internal.yarrow,
                            g_Tyv_Internal.yarrowIndex, hash, 0, &key->key);
  if (rc != CRYPT_OK) return -5;
  *outSize = n;
  return 0;
}

int ComKey_VerifySignature(ComKey* key, const uint8_t* data, size_t length, const uint8_t* signature,
                           size_t signatureLength) {
  if (!key || key->kind != ComKey_Kind::Public) return -1;
  if (length && !data) return -2;
  int hash = s_sha256Index();
  if (hash < 0) return -3;
  uint8_t digest[32];
  s_digest(data, length, digest);
  if (!signature || signatureLength != (size_t)rsa_get_size(&key->key)) return -5;
  int valid = 0;
  int rc = rsa_verify_hash_ex(signature, (unsigned long)signatureLength, digest, sizeof(digest),
                              LTC_PKCS_1_V1_5_NA1, hash, 0, &valid, &key->key);
  // With the length right, a block that does not decode is a signature that does not match.
  if (rc == CRYPT_INVALID_PACKET) return -6;
  if (rc != CRYPT_OK) return -5;
  return valid ? 0 : -6;
}

void ComKey_Dispose(ComKey* key) {
  if (!key) return;
  s_free(key);
  if (key->isHeap) WAllocator_Free(key);
}

void ComKey_DisposePtr(ComKey** key) {
  if (!key) return;
  ComKey_Dispose(*key);
  *key = nullptr;
}
