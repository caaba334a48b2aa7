#include "wCom/Encryption/Tyv_AESEncryption.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ProcessRun.h"
#include "TestSupport.h"
#include "WAllocator.h"

namespace {

using Bytes = std::vector<uint8_t>;

using ovextest::Hex;
std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }

using ovextest::Unhex;

// NIST SP 800-38A F.2.5 (CBC-AES256.Encrypt).
const char* kNistKey = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char* kNistIv = "000102030405060708090a0b0c0d0e0f";
const char* kNistPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char* kNistCipher =
    "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
    "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b";

Tyv_AESKey MakeKey(const std::string& keyHex, const std::string& ivHex) {
  Tyv_AESKey k;
  Tyv_AESKey_Clear(&k);
  Bytes key = Unhex(keyHex), iv = Unhex(ivHex);
  memcpy(k.key, key.data(), key.size());
  k.keyLength = (int32_t)key.size();
  memcpy(k.iv, iv.data(), iv.size());
  return k;
}

int Encrypt(const Tyv_AESKey& k, const Bytes& plain, Bytes* out, size_t capacity = 0) {
  out->assign(capacity ? capacity : plain.size() + 16, 0);
  size_t size = out->size();
  int rc = Tyv_AESEncryption_QuickEncrypt(&k, plain.data(), plain.size(), out->data(), &size);
  if (rc == 0) out->resize(size);
  return rc;
}

int Decrypt(const Tyv_AESKey& k, const Bytes& cipher, Bytes* out, size_t capacity = 0) {
  out->assign(capacity ? capacity : cipher.size() + 16, 0);
  size_t size = out->size();
  int rc = Tyv_AESEncryption_QuickDecrypt(&k, cipher.data(), cipher.size(), out->data(), &size);
  if (rc == 0) out->resize(size);
  return rc;
}

// Ciphertext of whole blocks without a padding block (streaming bytes only).
Bytes EncryptRawBlocks(const Tyv_AESKey& k, const Bytes& blocks) {
  Tyv_AESEncrypt* ctx = nullptr;
  EXPECT_EQ(Tyv_AESEncrypt_Initialize(&ctx, &k), 0);
  Bytes out(blocks.size());
  size_t size = out.size();
  EXPECT_EQ(Tyv_AESEncrypt_EncryptBytes(ctx, blocks.data(), blocks.size(), out.data(), &size), 0);
  EXPECT_EQ(size, blocks.size());
  EXPECT_EQ(Tyv_AESEncrypt_Dispose(&ctx), 0);
  return out;
}

TEST(AES, NistCbcAes256VectorThenOnePaddingBlock) {
  Tyv_AESKey k = MakeKey(kNistKey, kNistIv);
  Bytes cipher;
  ASSERT_EQ(Encrypt(k, Unhex(kNistPlain), &cipher), 0);
  ASSERT_EQ(cipher.size(), 80u);
  EXPECT_EQ(Hex(cipher.data(), 64), kNistCipher);
  Bytes plain;
  ASSERT_EQ(Decrypt(k, cipher, &plain), 0);
  EXPECT_EQ(Hex(plain), kNistPlain);
  EXPECT_EQ(Hex(k.key, 32), kNistKey);  // the caller's record is untouched
}

TEST(AES, StreamingInAwkwardPiecesEqualsTheQuickCall) {
  Tyv_AESKey k = MakeKey(kNistKey, kNistIv);
  Bytes plain(100);
  for (size_t i = 0; i < plain.size(); i++) plain[i] = (uint8_t)(i * 11);
  Bytes quick;
  ASSERT_EQ(Encrypt(k, plain, &quick), 0);
  ASSERT_EQ(quick.size(), 112u);

  const size_t pieces[] = {1, 15, 17, 0, 31, 36};
  Tyv_AESEncrypt* ctx = nullptr;
  ASSERT_EQ(Tyv_AESEncrypt_Initialize(&ctx, &k), 0);
  Bytes streamed;
  size_t at = 0;
  for (size_t p : pieces) {
    uint8_t out[64];
    size_t size = sizeof(out);
    ASSERT_EQ(Tyv_AESEncrypt_EncryptBytes(ctx, plain.data() + at, p, out, &size), 0);
    EXPECT_EQ(size % 16, 0u);
    streamed.insert(streamed.end(), out, out + size);
    at += p;
  }
  ASSERT_EQ(at, plain.size());
  uint8_t last[16];
  size_t size = sizeof(last);
  ASSERT_EQ(Tyv_AESEncrypt_FinishEncryption(ctx, last, &size), 0);
  streamed.insert(streamed.end(), last, last + size);
  ASSERT_EQ(Tyv_AESEncrypt_Dispose(&ctx), 0);
  EXPECT_EQ(ctx, nullptr);
  EXPECT_EQ(streamed, quick);

  ASSERT_EQ(Tyv_AESEncrypt_Initialize(&ctx, &k), 0);
  Bytes back;
  at = 0;
  for (size_t p : {16, 5, 27, 64}) {
    uint8_t out[80];
    size = sizeof(out);
    ASSERT_EQ(Tyv_AESEncrypt_DecryptBytes(ctx, quick.data() + at, p, out, &size), 0);
    back.insert(back.end(), out, out + size);
    at += p;
  }
  ASSERT_EQ(at, quick.size());
  EXPECT_EQ(back.size(), 96u);  // the last block waits for the finish step
  size = sizeof(last);
  ASSERT_EQ(Tyv_AESEncrypt_FinishDecryption(ctx, last, &size), 0);
  back.insert(back.end(), last, last + size);
  ASSERT_EQ(Tyv_AESEncrypt_Dispose(&ctx), 0);
  EXPECT_EQ(back, plain);
}

TEST(AES, CiphertextIsOneToSixteenBytesLonger) {
  Tyv_AESKey k = MakeKey(kNistKey, kNistIv);
  for (size_t n : {0, 1, 15, 16, 17, 31, 32}) {
    SCOPED_TRACE(n);
    Bytes plain(n, 0x41), cipher, back;
    ASSERT_EQ(Encrypt(k, plain, &cipher), 0);
    EXPECT_EQ(cipher.size(), (n / 16 + 1) * 16);
    ASSERT_EQ(Decrypt(k, cipher, &back), 0);
    EXPECT_EQ(back, plain);
  }
}

TEST(AES, DecryptRejectsMissingPartialAndBadlyPaddedInput) {
  Tyv_AESKey k = MakeKey(kNistKey, kNistIv);
  Bytes out;
  EXPECT_EQ(Decrypt(k, Bytes(), &out), -2);
  Bytes cipher;
  ASSERT_EQ(Encrypt(k, Bytes(5, 1), &cipher), 0);
  Bytes seventeen = cipher;
  seventeen.push_back(0);
  EXPECT_EQ(Decrypt(k, seventeen, &out, 64), -3);

  struct {
    const char* lastBlock;  // plaintext of the final block, hex
    int expected;
  } cases[] = {
      {"41414141414141414141414141414100", -3},  // n = 0
      {"41414141414141414141414141414111", -3},  // n = 17
      {"41414141414141414141414141410303", -3},  // n = 3 but only two bytes of 3
      {"41414141414141414141414141030303", 0},
      {"10101010101010101010101010101010", 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.lastBlock);
    Bytes raw = EncryptRawBlocks(k, Unhex(c.lastBlock));
    EXPECT_EQ(Decrypt(k, raw, &out), c.expected);
  }
}

TEST(AES, TooSmallOutputFailsWithoutWritingPastItsCapacity) {
  Tyv_AESKey k = MakeKey(kNistKey, kNistIv);
  Bytes plain(40, 0x5a), cipher;
  ASSERT_EQ(Encrypt(k, plain, &cipher), 0);  // 48 bytes
  for (size_t capacity : {1, 16, 31, 39}) {
    SCOPED_TRACE(capacity);
    Bytes out(capacity + 8, 0xEE);
    size_t size = capacity;
    int rc = Tyv_AESEncryption_QuickDecrypt(&k, cipher.data(), cipher.size(), out.data(), &size);
    EXPECT_TRUE(rc == -2 || rc == -3) << rc;
    for (size_t i = capacity; i < out.size(); i++) ASSERT_EQ(out[i], 0xEE);
  }
  Bytes out(47 + 8, 0xEE);
  size_t size = 47;
  EXPECT_EQ(Tyv_AESEncryption_QuickEncrypt(&k, plain.data(), plain.size(), out.data(), &size), -3);
  for (size_t i = 47; i < out.size(); i++) ASSERT_EQ(out[i], 0xEE);
}

void* FailAlloc(size_t) { return nullptr; }

TEST(AES, InitializeFailuresLeaveNoContext) {
  Tyv_AESKey k = MakeKey(kNistKey, kNistIv);
  Tyv_AESEncrypt* ctx = (Tyv_AESEncrypt*)&k;
  k.keyLength = 20;
  EXPECT_NE(Tyv_AESEncrypt_Initialize(&ctx, &k), 0);
  EXPECT_EQ(ctx, nullptr);
  EXPECT_NE(Tyv_AESEncrypt_Initialize(&ctx, nullptr), 0);
  k.keyLength = 32;

  WAllocatorHooks hooks = {FailAlloc, nullptr, nullptr};
  WAllocator_SetHooks(&hooks);
  EXPECT_NE(Tyv_AESEncrypt_Initialize(&ctx, &k), 0);
  Bytes out;
  EXPECT_EQ(Encrypt(k, Bytes(3, 3), &out), -1);
  WAllocator_SetHooks(nullptr);
  EXPECT_EQ(ctx, nullptr);
  EXPECT_EQ(Tyv_AESEncrypt_Dispose(&ctx), 1);
  EXPECT_EQ(Tyv_AESEncrypt_Dispose(nullptr), 1);
}

TEST(AES, KeyClearZeroesTheWholeRecord) {
  Tyv_AESKey k = MakeKey(kNistKey, kNistIv);
  Tyv_AESKey_Clear(&k);
  Tyv_AESKey zero;
  memset(&zero, 0, sizeof(zero));
  EXPECT_EQ(memcmp(&k, &zero, sizeof(k)), 0);
}

// PBKDF2-HMAC-MD5 against python3's hashlib.pbkdf2_hmac('md5', ...).
TEST(AES, KeyDerivationMatchesPythonPbkdf2HmacMd5) {
  ovextest::TempDir dir;
  struct {
    std::string password;  // hex of the password bytes
    std::string salt;      // hex
    int iterations;
    bool binary;  // the 32-byte secret form
  } cases[] = {
      {Hex((const uint8_t*)"password", 8), Hex((const uint8_t*)"salt", 4), 1, false},
      {Hex((const uint8_t*)"password", 8), Hex((const uint8_t*)"salt", 4), 1000, false},
      {Hex((const uint8_t*)"p\xc3\xa4ss w\xc3\xb6rd", 12), "00ff10ee20dd30cc", 7, false},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "a1b2c3d4e5f60718", 100, true},
  };
  std::vector<std::string> args = {"python3", "-c",
                                   "import sys, hashlib\n"
                                   "a = sys.argv[1:]\n"
                                   "for i in range(0, len(a), 3):\n"
                                   "    print(hashlib.pbkdf2_hmac('md5', bytes.fromhex(a[i]), bytes.fromhex(a[i + 1]),"
                                   " int(a[i + 2]), 32).hex())\n"};
  for (auto& c : cases) {
    args.push_back(c.password);
    args.push_back(c.salt);
    args.push_back(std::to_string(c.iterations));
  }
  ovextest::ProcessResult r = ovextest::RunProcess(args);
  ASSERT_EQ(r.status, 0) << "python3 could not run";
  std::istringstream lines(r.out);
  for (auto& c : cases) {
    SCOPED_TRACE(c.password);
    std::string expected;
    ASSERT_TRUE(lines >> expected);
    Bytes password = Unhex(c.password), salt = Unhex(c.salt);
    Tyv_AESKey k;
    memset(&k, 0, sizeof(k));
    memset(k.iv, 0x77, sizeof(k.iv));
    int rc;
    if (c.binary) {
      rc = Tyv_AESKeyGenerateKey(password.data(), salt.data(), (int)salt.size(), c.iterations, &k);
    } else {
      std::string text(password.begin(), password.end());
      rc = Tyv_AESKeyGenerateKeyFromPassphrase(text.c_str(), salt.data(), (int)salt.size(), c.iterations, &k);
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(Hex(k.key, 32), expected);
    EXPECT_EQ(k.keyLength, 32);
    EXPECT_EQ(k.iv[0], 0x77);  // the IV is not derived
  }
}

TEST(AES, KeyDerivationFailureLeavesTheRecordUntouched) {
  Tyv_AESKey k = MakeKey(kNistKey, kNistIv);
  EXPECT_EQ(Tyv_AESKeyGenerateKeyFromPassphrase("pw", nullptr, 4, 10, &k), 1);
  EXPECT_EQ(Tyv_AESKeyGenerateKeyFromPassphrase(nullptr, (const uint8_t*)"salt", 4, 10, &k), 1);
  EXPECT_EQ(Tyv_AESKeyGenerateKeyFromPassphrase("pw", (const uint8_t*)"salt", 4, 10, nullptr), 1);
  EXPECT_EQ(Hex(k.key, 32), kNistKey);
}

// Both directions against the openssl command: its ciphertext equals ours and it
// decrypts ours; without padding removal ours of an empty text is 16 bytes of 16.
TEST(AES, RoundTripWithOpensslEnc) {
  ovextest::TempDir dir;
  uint8_t keyBytes[32], ivBytes[16];
  ASSERT_EQ(s_read_Tyv_ChosenRandomFunc(keyBytes, sizeof(keyBytes)), 0);
  ASSERT_EQ(s_read_Tyv_ChosenRandomFunc(ivBytes, sizeof(ivBytes)), 0);
  const std::string keyHex = Hex(keyBytes, 32), ivHex = Hex(ivBytes, 16);
  Tyv_AESKey k = MakeKey(keyHex, ivHex);
  for (size_t n : {0, 15, 16, 100, 4096}) {
    SCOPED_TRACE(n);
    Bytes plain(n);
    for (size_t i = 0; i < n; i++) plain[i] = (uint8_t)(i * 13 + 1);
    ovextest::WriteFile("plain.bin", std::string(plain.begin(), plain.end()));
    ovextest::ProcessResult r = ovextest::RunProcess(
        {"openssl", "enc", "-aes-256-cbc", "-K", keyHex, "-iv", ivHex, "-in", "plain.bin", "-out", "theirs.bin"});
    ASSERT_EQ(r.status, 0) << "openssl enc failed";
    std::string theirs = ovextest::ReadFile("theirs.bin");
    Bytes ours;
    ASSERT_EQ(Encrypt(k, plain, &ours), 0);
    EXPECT_EQ(Hex(ours), Hex((const uint8_t*)theirs.data(), theirs.size()));

    ovextest::WriteFile("ours.bin", std::string(ours.begin(), ours.end()));
    r = ovextest::RunProcess(
        {"openssl", "enc", "-d", "-aes-256-cbc", "-K", keyHex, "-iv", ivHex, "-in", "ours.bin", "-out", "back.bin"});
    ASSERT_EQ(r.status, 0) << "openssl could not decrypt ours";
    EXPECT_EQ(ovextest::ReadFile("back.bin"), std::string(plain.begin(), plain.end()));
    if (n == 0) {
      r = ovextest::RunProcess({"openssl", "enc", "-d", "-nopad", "-aes-256-cbc", "-K", keyHex, "-iv", ivHex, "-in",
                                "ours.bin", "-out", "raw.bin"});
      ASSERT_EQ(r.status, 0);
      EXPECT_EQ(ovextest::ReadFile("raw.bin"), std::string(16, '\x10'));
    }
  }
}

TEST(AES, RsaLibraryIsSetUpOnceAndNotReseeded) {
  ASSERT_EQ(Tyv_RSA_InitializeLib(), 0);
  EXPECT_EQ(g_Tyv_Internal.isSetUp, 1);
  EXPECT_EQ(g_Tyv_Internal.yarrowIndex, find_prng("yarrow"));
  EXPECT_EQ(g_Tyv_Internal.sha1Index, find_hash("sha1"));
  EXPECT_EQ(ltc_mp.name, ltm_desc.name);
  Tyv_Internal before;
  memcpy(&before, &g_Tyv_Internal, sizeof(before));
  EXPECT_EQ(Tyv_RSA_InitializeLib(), 0);
  EXPECT_EQ(memcmp(&before, &g_Tyv_Internal, sizeof(before)), 0);

  uint8_t a[32], b[32];
  EXPECT_EQ(yarrow_read(a, sizeof(a), &g_Tyv_Internal.yarrow), sizeof(a));
  EXPECT_EQ(yarrow_read(b, sizeof(b), &g_Tyv_Internal.yarrow), sizeof(b));
  EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
}

}  // namespace
