// libtomcrypt checks its arguments with an abort, so every pointer is checked
// here before a library call. Key schedules, held blocks and derived keys are
// wiped before their memory is released.
#include "wCom/Encryption/Tyv_AESEncryption.h"

#include <string.h>

#include "Memory.h"
#include "WAllocator.h"

// Tyv_RandomSource.cpp (kept apart from tomcrypt.h).
void Tyv_RandomSource_InstallForBigNumbers(void);

namespace {

constexpr size_t kBlock = 16;

}  // namespace

struct Tyv_AESEncrypt {
  symmetric_CBC cbc;      // cipher index, key schedule and running IV
  uint8_t block[kBlock];  // input waiting for a full block
  size_t fill;
  uint8_t out[kBlock];    // one block of cipher output before it is copied out
};

Tyv_Internal g_Tyv_Internal;

namespace {

int s_derive(const uint8_t* password, unsigned long passwordLength, const uint8_t* salt, int saltLength,
             int iterations, Tyv_AESKey* key) {
  if (!key || !password || saltLength < 0 || (saltLength > 0 && !salt)) return 1;
  int md5 = register_hash(&md5_desc);
  if (md5 < 0) return 1;
  static const uint8_t s_noSalt[1] = {0};
  uint8_t derived[32];
  unsigned long derivedLength = sizeof(derived);
  int rc = pkcs_5_alg2(password, passwordLength, saltLength > 0 ? salt : s_noSalt, (unsigned long)saltLength,
                       iterations, md5, derived, &derivedLength);
  if (rc != CRYPT_OK || derivedLength != sizeof(derived)) {
    Memory_SetZero(derived, sizeof(derived));
    return 1;
  }
  memcpy(key->key, derived, sizeof(derived));
  key->keyLength = 32;
  Memory_SetZero(derived, sizeof(derived));
  return 0;
}

// Runs one block through the cipher into ctx->out.
bool s_cryptBlock(Tyv_AESEncrypt* ctx, const uint8_t* in, bool encrypt) {
  int rc = encrypt ? cbc_encrypt(in, ctx->out, kBlock, &ctx->cbc) : cbc_decrypt(in, ctx->out, kBlock, &ctx->cbc);
  return rc == CRYPT_OK;
}

}  // namespace

void Tyv_AESKey_Clear(Tyv_AESKey* key) {
  if (key) Memory_SetZero(key, sizeof(*key));
}

int Tyv_AESKeyGenerateKeyFromPassphrase(const char* passphrase, const uint8_t* salt, int saltLength,
                                        int iterations, Tyv_AESKey* key) {
  if (!passphrase) return 1;
  return s_derive((const uint8_t*)passphrase, strlen(passphrase), salt, saltLength, iterations, key);
}

int Tyv_AESKeyGenerateKey(const uint8_t secret[32], const uint8_t* salt, int saltLength, int iterations,
                          Tyv_AESKey* key) {
  if (!secret) return 1;
  return s_derive(secret, 32, salt, saltLength, iterations, key);
}

int Tyv_AESEncrypt_Initialize(Tyv_AESEncrypt** ctx, const Tyv_AESKey* key) {
  if (!ctx) return 4;
  *ctx = nullptr;
  if (!key) return 4;
  Tyv_AESEncrypt* c = (Tyv_AESEncrypt*)WAllocator_Calloc(sizeof(Tyv_AESEncrypt));
  if (!c) return 1;
  int aes = register_cipher(&aes_desc);
  if (aes < 0) {
    WAllocator_Free(c);
    return 2;
  }
  if (key->keyLength <= 0 || key->keyLength > (int32_t)sizeof(key->key) ||
      cbc_start(aes, key->iv, key->key, key->keyLength, 0, &c->cbc) != CRYPT_OK) {
    Memory_SetZero(c, sizeof(*c));
    WAllocator_Free(c);
    return 3;
  }
  *ctx = c;
  return 0;
}

int Tyv_AESEncrypt_EncryptBytes(Tyv_AESEncrypt* ctx, const uint8_t* data, size_t length, uint8_t* output,
                                size_t* outSize) {
  if (!ctx || !outSize || (length && !data)) return 1;
  const size_t capacity = *outSize;
  size_t written = 0;
  *outSize = 0;
  while (length > 0) {
    size_t take = kBlock - ctx->fill;
    if (take > length) take = length;
    memcpy(ctx->block + ctx->fill, data, take);
    ctx->fill += take;
    data += take;
    length -= take;
    if (ctx->fill < kBlock) break;
    if (!output || capacity - written < kBlock) return 3;
    if (!s_cryptBlock(ctx, ctx->block, true)) return 1;
    memcpy(output + written, ctx->out, kBlock);
    written += kBlock;
    ctx->fill = 0;
  }
  *outSize = written;
  return 0;
}

int Tyv_AESEncrypt_FinishEncryption(Tyv_AESEncrypt* ctx, uint8_t* output, size_t* outSize) {
  if (!ctx || !outSize) return 2;
  const size_t capacity = *outSize;
  *outSize = 0;
  if (ctx->fill >= kBlock) return 1;
  const uint8_t pad = (uint8_t)(kBlock - ctx->fill);  // 16 when nothing waits
  memset(ctx->block + ctx->fill, pad, pad);
  ctx->fill = kBlock;
  if (!output || capacity < kBlock) return 3;
  if (!s_cryptBlock(ctx, ctx->block, true)) return 2;
  memcpy(output, ctx->out, kBlock);
  ctx->fill = 0;
  *outSize = kBlock;
  return 0;
}

int Tyv_AESEncrypt_DecryptBytes(Tyv_AESEncrypt* ctx, const uint8_t* data, size_t length, uint8_t* output,
                                size_t* outSize) {
  if (!ctx || !outSize || length == 0 || !data) {
    if (outSize) *outSize = 0;
    return 1;
  }
  const size_t capacity = *outSize;
  size_t written = 0;
  *outSize = 0;
  while (length > 0) {
    // A full block is decrypted only once more input follows it.
    if (ctx->fill == kBlock) {
      if (!output || capacity - written < kBlock) return 3;
      if (!s_cryptBlock(ctx, ctx->block, false)) return 1;
      memcpy(output + written, ctx->out, kBlock);
      written += kBlock;
      ctx->fill = 0;
    }
    size_t take = kBlock - ctx->fill;
    if (take > length) take = length;
    memcpy(ctx->block + ctx->fill, data, take);
    ctx->fill += take;
    data += take;
    length -= take;
  }
  *outSize = written;
  return 0;
}

int Tyv_AESEncrypt_FinishDecryption(Tyv_AESEncrypt* ctx, uint8_t* output, size_t* outSize) {
  if (!ctx || !outSize) return 1;
  const size_t capacity = *outSize;
  *outSize = 0;
  if (ctx->fill != kBlock) return 1;  // no block, or a trailing partial one
  if (!s_cryptBlock(ctx, ctx->block, false)) return 1;
  ctx->fill = 0;
  // PKCS#7: last byte n in 1..16 and the n-1 bytes before it equal to n.
  const uint8_t n = ctx->out[kBlock - 1];
  if (n < 1 || n > kBlock) return 2;
  for (size_t i = kBlock - n; i < kBlock - 1; i++) {
    if (ctx->out[i] != n) return 2;
  }
  const size_t plain = kBlock - n;
  if (plain > 0) {
    if (!output || capacity < plain) return 3;
    memcpy(output, ctx->out, plain);
  }
  *outSize = plain;
  return 0;
}

int Tyv_AESEncrypt_Dispose(Tyv_AESEncrypt** ctx) {
  if (!ctx || !*ctx) return 1;
  cbc_done(&(*ctx)->cbc);
  Memory_SetZero(*ctx, sizeof(**ctx));
  WAllocator_Free(*ctx);
  *ctx = nullptr;
  return 0;
}

namespace {

int s_quick(const Tyv_AESKey* key, const uint8_t* data, size_t length, uint8_t* output, size_t* outSize,
            bool encrypt) {
  if (!outSize) return -1;
  const size_t capacity = *outSize;
  *outSize = 0;
  Tyv_AESEncrypt* ctx = nullptr;
  if (Tyv_AESEncrypt_Initialize(&ctx, key) != 0) return -1;
  size_t first = capacity;
  int rc = encrypt ? Tyv_AESEncrypt_EncryptBytes(ctx, data, length, output, &first)
                   : Tyv_AESEncrypt_DecryptBytes(ctx, data, length, output, &first);
  if (rc != 0) {
    Tyv_AESEncrypt_Dispose(&ctx);
    return -2;
  }
  size_t last = capacity - first;
  rc = encrypt ? Tyv_AESEncrypt_FinishEncryption(ctx, output ? output + first : nullptr, &last)
               : Tyv_AESEncrypt_FinishDecryption(ctx, output ? output + first : nullptr, &last);
  if (rc != 0) {
    Tyv_AESEncrypt_Dispose(&ctx);
    return -3;
  }
  if (Tyv_AESEncrypt_Dispose(&ctx) != 0) return -4;
  *outSize = first + last;
  return 0;
}

}  // namespace

int Tyv_AESEncryption_QuickEncrypt(const Tyv_AESKey* key, const uint8_t* data, size_t length, uint8_t* output,
                                   size_t* outSize) {
  return s_quick(key, data, length, output, outSize, true);
}

int Tyv_AESEncryption_QuickDecrypt(const Tyv_AESKey* key, const uint8_t* data, size_t length, uint8_t* output,
                                   size_t* outSize) {
  return s_quick(key, data, length, output, outSize, false);
}

int Tyv_RSA_InitializeLib(void) {
  if (g_Tyv_Internal.isSetUp) return 0;
  ltc_mp = ltm_desc;
  Tyv_RandomSource_InstallForBigNumbers();
  memset(&g_Tyv_Internal, 0, sizeof(g_Tyv_Internal));
  g_Tyv_Internal.yarrowIndex = register_prng(&yarrow_desc);
  if (g_Tyv_Internal.yarrowIndex < 0) return -1;
  g_Tyv_Internal.sha1Index = register_hash(&sha1_desc);
  if (g_Tyv_Internal.sha1Index < 0) return -2;
  uint8_t seed[16];
  s_read_Tyv_ChosenRandomFunc(seed, sizeof(seed));
  int rc = yarrow_start(&g_Tyv_Internal.yarrow);
  if (rc == CRYPT_OK) rc = yarrow_add_entropy(seed, sizeof(seed), &g_Tyv_Internal.yarrow);
  if (rc == CRYPT_OK) rc = yarrow_ready(&g_Tyv_Internal.yarrow);
  Memory_SetZero(seed, sizeof(seed));
  if (rc != CRYPT_OK) return -1;
  g_Tyv_Internal.isSetUp = 1;
  return 0;
}
