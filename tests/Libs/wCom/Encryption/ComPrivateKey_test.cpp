// Private key records, their locks, files and the wrap key.
#include "wCom/Encryption/ComPrivateKey.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "CertBuilder.h"
#include "KeyTestUtil.h"
#include "wCom/Encryption/wrap_key.h"

namespace {

using namespace keytest;
using ovextest::FileExists;

const char* kId = "0a0b0c0d-1111-4222-8333-444455556666";

// Private-key record built field by field (version 3), CRC start 0xFAFA.
Bytes BuildPrivate(uint8_t lockType, const Bytes& keyBytes, size_t tail, uint32_t iterations = 0,
                   uint16_t bits = 2048) {
  Bytes body{0x0a, 0x0b, 0x0c, 0x0d, 0x11, 0x11, 0x42, 0x22, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66};
  body.push_back(0);  // no mail
  body.push_back(1);  // device key
  body.push_back(lockType);
  PutU16(body, bits);
  PutU16(body, (uint16_t)keyBytes.size());
  body.insert(body.end(), keyBytes.begin(), keyBytes.end());
  for (size_t i = 0; i < tail && i < 80; i++) body.push_back((uint8_t)i);
  if (tail >= 84) {
    for (int s = 24; s >= 0; s -= 8) body.push_back((uint8_t)(iterations >> s));
  }
  Bytes out{3};
  PutU16(out, (uint16_t)body.size());
  out.insert(out.end(), body.begin(), body.end());
  PutU16(out, crc16(0xFAFA, body.data(), body.size()));
  return out;
}

struct ComPrivateKeyTest : ::testing::Test {
  KeyFolder folder;
  OpensslKey device = MakeOpensslKey(folder.data(""), "device", 2048);
  ComPrivateKey key{};
  uint8_t wrap[32];
  void SetUp() override {
    for (int i = 0; i < 32; i++) wrap[i] = (uint8_t)(0xA0 + i);
    ASSERT_EQ(ComPrivateKey_Initialize(&key, nullptr, 1), 0);
    EXPECT_EQ(key.lockType, 255);
  }
  void TearDown() override { ComPrivateKey_Dispose(&key); }
  // A kind-0 record of the OpenSSL key, read as from a file.
  void LoadOpen(ComPrivateKey* k) {
    Bytes rec = BuildPrivate(0, device.privateBytes, 0);
    size_t length = rec.size();
    ASSERT_EQ(ComPrivateKey_FromBytes(k, rec.data(), &length), (int)rec.size());
    ASSERT_TRUE(ComPrivateKey_IsUnlocked(k));
  }
  std::string KeyPath() { return folder.certs(std::string(kId) + ".private"); }
  // The public half, to check that an unlocked key signs as the OpenSSL key.
  void ExpectSignsAsDevice(ComKey* open) {
    ASSERT_NE(open, nullptr);
    uint8_t sig[256];
    size_t n = sizeof(sig);
    ASSERT_EQ(ComKey_CreateSignature(open, (const uint8_t*)"x", 1, sig, &n), 0);
    ComKey pub{};
    ComKey_Initialize(&pub);
    ComKey_FromBytes(&pub, device.publicBytes.data(), device.publicBytes.size());
    EXPECT_EQ(ComKey_VerifySignature(&pub, (const uint8_t*)"x", 1, sig, n), 0);
    ComKey_Dispose(&pub);
  }
};

TEST_F(ComPrivateKeyTest, WrapKeyLockRoundTripsThroughTheFileAndSoftUnlocksOnce) {
  LoadOpen(&key);
  EXPECT_EQ(ComPrivateKey_Lock(&key), -3);  // no wrap key yet
  ASSERT_EQ(wrap_key_write(kId, wrap), 0);
  struct stat st;
  ASSERT_EQ(stat(folder.sys("/etc/wrap.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  EXPECT_FALSE(FileExists(folder.sys("/etc/wrap.key.tmp")));

  ASSERT_EQ(ComPrivateKey_Lock(&key), 0);
  EXPECT_EQ(key.lockType, 1);
  EXPECT_FALSE(ComPrivateKey_IsUnlocked(&key));
  EXPECT_EQ(ComPrivateKey_Lock(&key), -1);
  ASSERT_EQ(ComPrivateKey_Save(&key), 0);
  Bytes file = ReadBytes(KeyPath());
  EXPECT_EQ(file.size(), (size_t)ComPrivateKey_GetBytesSize(&key) + 5);
  EXPECT_EQ(ToString(file).find(ToString(Bytes(device.privateBytes.begin() + 10, device.privateBytes.begin() + 40))),
            std::string::npos);  // nothing of the clear DER

  ComPrivateKey loaded{};
  ASSERT_EQ(ComPrivateKey_Initialize(&loaded, kId, 1), 1);
  EXPECT_FALSE(ComPrivateKey_IsUnlocked(&loaded));
  ComKey* open = ComPrivateKey_SoftUnlock(&loaded);
  ExpectSignsAsDevice(open);
  EXPECT_EQ(ComPrivateKey_SoftUnlock(&loaded), open);  // kept: no second decryption
  EXPECT_EQ(loaded.lockType, 1);
  ComPrivateKey_SoftLock(&loaded);
  EXPECT_FALSE(ComPrivateKey_IsUnlocked(&loaded));
  ExpectSignsAsDevice(ComPrivateKey_SoftUnlock(&loaded));

  ComPublicKey cert{};
  ComPublicKey_Initialize(&cert, nullptr, 0);
  ASSERT_EQ(ComPrivateKey_ExportPublicKey(&loaded, &cert), 0);
  EXPECT_EQ(cert.version, 3);
  EXPECT_EQ(cert.keyType, 1);
  EXPECT_STREQ(cert.id.text, kId);
  EXPECT_EQ(cert.key->kind, ComKey_Kind::Public);
  ComPublicKey_Dispose(&cert);

  uint8_t hash[16];
  ASSERT_EQ(ComPrivateKey_GetHashFromFile(kId, hash), 0);
  EXPECT_EQ(ComPrivateKey_ValidateHashFromFile(kId, hash), 0);
  uint8_t recordHash[16];
  ASSERT_EQ(ComPrivateKey_GetHash(&loaded, recordHash), 0);
  EXPECT_EQ(memcmp(hash, recordHash, 16), 0);
  ComPrivateKey_Dispose(&loaded);
}

TEST_F(ComPrivateKeyTest, ClearKeyIsNeverStoredAndAWrongWrapKeyDoesNotUnlock) {
  LoadOpen(&key);
  ASSERT_EQ(wrap_key_write(kId, wrap), 0);
  ASSERT_EQ(ComPrivateKey_Lock(&key), 0);
  ASSERT_EQ(ComPrivateKey_Save(&key), 0);
  Bytes stored = ReadBytes(KeyPath());

  // After a hard unlock the record holds the clear DER: saving it is refused.
  ExpectSignsAsDevice(ComPrivateKey_Unlock(&key));
  EXPECT_EQ(key.lockType, 0);
  EXPECT_EQ(ComPrivateKey_Save(&key), -5);
  EXPECT_EQ(ReadBytes(KeyPath()), stored);
  ComPrivateKey fresh{};
  ComPrivateKey_Initialize(&fresh, nullptr, 1);
  ASSERT_EQ(ComPrivateKey_Generate(&fresh, 1, kId, 1), 0);  // lock kind 255, clear
  EXPECT_EQ(ComPrivateKey_Save(&fresh), -5);
  EXPECT_EQ(ReadBytes(KeyPath()), stored);
  // ToBytes still gives the clear record (its format is specified); only files refuse it.
  uint8_t out[2048];
  size_t size = sizeof(out);
  EXPECT_GT(ComPrivateKey_ToBytes(&fresh, out, &size), 0);
  ComPrivateKey_Dispose(&fresh);

  uint8_t other[32];
  memset(other, 0x5C, sizeof(other));
  WriteBytes(folder.sys("/etc/wrap.key"), Bytes(other, other + 32));
  ComPrivateKey loaded{};
  ASSERT_EQ(ComPrivateKey_Initialize(&loaded, kId, 1), 1);
  EXPECT_EQ(ComPrivateKey_SoftUnlock(&loaded), nullptr);
  EXPECT_EQ(ComPrivateKey_Unlock(&loaded), nullptr);
  EXPECT_EQ(loaded.lockType, 1);
  EXPECT_FALSE(ComPrivateKey_IsUnlocked(&loaded));
  ComPrivateKey_Dispose(&loaded);
}

TEST_F(ComPrivateKeyTest, PassphraseKindTwoUnlocksOnlyFromAnOwnerOnlyFileWithTheExactBytes) {
  LoadOpen(&key);
  EXPECT_EQ(ComPrivateKey_LockWithPassphraseType(&key, "secret", 2, 9999), -6);
  EXPECT_EQ(ComPrivateKey_LockWithPassphraseType(&key, "secret", 3, 0), -6);
  EXPECT_EQ(ComPrivateKey_LockWithPassphraseType(&key, "", 2, 10000), -3);
  ASSERT_EQ(ComPrivateKey_LockWithPassphraseType(&key, "secret\n", 2, 10000), 0);
  EXPECT_EQ(key.lockType, 2);
  EXPECT_EQ(key.iterations, 10000u);
  EXPECT_EQ(ComPrivateKey_Lock(&key), -1);
  ASSERT_EQ(ComPrivateKey_Save(&key), 0);

  const std::string pwd = folder.data(std::string(kId) + ".pwd");
  ComPrivateKey loaded{};
  ASSERT_EQ(ComPrivateKey_Initialize(&loaded, kId, 1), 1);
  EXPECT_EQ(ComPrivateKey_SoftUnlock(&loaded), nullptr);  // no passphrase file

  ovextest::WriteFile(pwd, "secret");
  chmod(pwd.c_str(), 0600);
  EXPECT_EQ(ComPrivateKey_SoftUnlock(&loaded), nullptr);  // the line end is part of the passphrase
  ovextest::WriteFile(pwd, "secret\n");
  chmod(pwd.c_str(), 0644);
  EXPECT_EQ(ComPrivateKey_SoftUnlock(&loaded), nullptr);  // others may read it: not used
  chmod(pwd.c_str(), 0600);
  ovextest::WriteFile(pwd, std::string("secret\n\0tail", 12));
  EXPECT_EQ(ComPrivateKey_SoftUnlock(&loaded), nullptr);  // a NUL inside: refused, not cut
  ovextest::WriteFile(pwd, "secret\n");
  ExpectSignsAsDevice(ComPrivateKey_SoftUnlock(&loaded));
  EXPECT_EQ(loaded.lockType, 2);

  ComPrivateKey_SoftLock(&loaded);
  EXPECT_EQ(ComPrivateKey_UnlockWithPassphrase(&loaded, "secret", 1), nullptr);
  ExpectSignsAsDevice(ComPrivateKey_UnlockWithPassphrase(&loaded, "secret\n", 0));
  EXPECT_EQ(loaded.lockType, 0);
  ComPrivateKey_Dispose(&loaded);
}

TEST_F(ComPrivateKeyTest, PassphraseKindOneAndTheWrapKeyFallBack) {
  LoadOpen(&key);
  ASSERT_EQ(ComPrivateKey_LockWithPassphrase(&key, "pass phrase"), 0);
  EXPECT_EQ(key.lockType, 1);
  ASSERT_EQ(ComPrivateKey_Save(&key), 0);
  ComPrivateKey loaded{};
  ASSERT_EQ(ComPrivateKey_Initialize(&loaded, kId, 1), 1);
  // No wrap key: a kind-1 key takes its passphrase file instead.
  const std::string pwd = folder.data(std::string(kId) + ".pwd");
  ovextest::WriteFile(pwd, "pass phrase");
  chmod(pwd.c_str(), 0600);
  ExpectSignsAsDevice(ComPrivateKey_SoftUnlock(&loaded));
  ComPrivateKey_Dispose(&loaded);
}

TEST_F(ComPrivateKeyTest, ReaderCodes) {
  struct Case {
    const char* what;
    Bytes record;
    int expected;
  };
  const Bytes cipher(1200, 0x33);
  const Case cases[] = {
      {"kind 1 without IV and salt", BuildPrivate(1, cipher, 0), -8},
      {"kind 1 with 79 tail bytes", BuildPrivate(1, cipher, 79), -8},
      {"kind 2 with 9999 iterations", BuildPrivate(2, cipher, 84, 9999), -9},
      {"kind 2 without iterations", BuildPrivate(2, cipher, 80), -8},
      {"key size 4096", BuildPrivate(1, cipher, 80, 0, 4096), -5},
      {"key bytes above 1224", BuildPrivate(1, Bytes(1225, 1), 80), -6},
      {"clear key that is no DER", BuildPrivate(0, Bytes(100, 7), 0), -7},
  };
  for (const Case& c : cases) {
    size_t length = c.record.size();
    EXPECT_EQ(ComPrivateKey_FromBytes(&key, c.record.data(), &length), c.expected) << c.what;
  }
  Bytes good = BuildPrivate(2, cipher, 84, 10000);
  size_t length = good.size();
  EXPECT_EQ(ComPrivateKey_FromBytes(&key, good.data(), &length), (int)good.size());
  EXPECT_EQ(key.iterations, 10000u);
  good[50] ^= 1;
  length = good.size();
  EXPECT_EQ(ComPrivateKey_FromBytes(&key, good.data(), &length), -4);
  length = 4;
  EXPECT_EQ(ComPrivateKey_FromBytes(&key, good.data(), &length), -1);

  // Kind 255 from a file loads open, its key imported at once.
  WriteBytes(KeyPath(), BuildPrivate(255, device.privateBytes, 0));
  ComPrivateKey loaded{};
  ASSERT_EQ(ComPrivateKey_Initialize(&loaded, kId, 0), 1);
  EXPECT_TRUE(ComPrivateKey_IsUnlocked(&loaded));
  EXPECT_EQ(loaded.keyType, 1);
  ComPrivateKey_Dispose(&loaded);
  EXPECT_EQ(ComPrivateKey_Initialize(&loaded, kId, 2), -4);  // stored type 1
  EXPECT_FALSE(ComPrivateKey_IsUnlocked(&loaded));
  ComPrivateKey_Dispose(&loaded);
}

TEST_F(ComPrivateKeyTest, DamagedFileIsKeptAndMissingIsToldApartFromUnreadable) {
  Bytes damaged = BuildPrivate(1, Bytes(1200, 0x33), 80);
  damaged[20] ^= 1;
  WriteBytes(KeyPath(), damaged);
  EXPECT_EQ(ComPrivateKey_Load(&key), -1);  // the record's id is nil: no such file
  ASSERT_EQ(uuid_Parse(&key.id, kId), 0);
  EXPECT_EQ(ComPrivateKey_Load(&key), -5);
  EXPECT_EQ(ReadBytes(KeyPath()), damaged);  // kept for its owner to decide

  ASSERT_EQ(unlink(KeyPath().c_str()), 0);
  EXPECT_EQ(ComPrivateKey_Load(&key), -1);
  ASSERT_EQ(mkdir(KeyPath().c_str(), 0700), 0);
  EXPECT_EQ(ComPrivateKey_Load(&key), -6);
  ASSERT_EQ(rmdir(KeyPath().c_str()), 0);
  ASSERT_EQ(symlink(KeyPath().c_str(), KeyPath().c_str()), 0);  // a looping link
  EXPECT_EQ(ComPrivateKey_Load(&key), -6);
  ASSERT_EQ(unlink(KeyPath().c_str()), 0);
  WriteBytes(KeyPath(), {});
  EXPECT_EQ(ComPrivateKey_Load(&key), -2);
}

TEST_F(ComPrivateKeyTest, GenerateNeedsAKeyTypeAndMakesAnIdWhenNoneIsGiven) {
  EXPECT_EQ(ComPrivateKey_Generate(&key, 1, nullptr, 0), -5);
  EXPECT_EQ(ComPrivateKey_Generate(&key, 3, nullptr, 1), -1);
  EXPECT_EQ(ComPrivateKey_Generate(&key, 1, "nope", 1), -1);
  // The one 2048-bit generation of the tests: its DER and its ciphertext fit the 1224-byte area.
  ASSERT_EQ(ComPrivateKey_Generate(&key, 2, nullptr, 4), 0);
  EXPECT_FALSE(uuid_IsEmpty(&key.id));
  EXPECT_EQ(key.keySize, 2);
  EXPECT_EQ(key.keyType, 4);
  EXPECT_EQ(key.lockType, 255);
  ASSERT_TRUE(ComPrivateKey_IsUnlocked(&key));
  EXPECT_EQ(ComKey_ModulusBits(key.openKey), 2048);
  WriteBytes(folder.data("gen.der"), Bytes(key.key, key.key + key.keyLength));
  std::string out;
  EXPECT_EQ(Openssl({"rsa", "-inform", "DER", "-in", folder.data("gen.der"), "-check", "-noout"}, &out), 0) << out;
  ASSERT_EQ(ComPrivateKey_LockWithPassphrase(&key, "p"), 0);
  EXPECT_LE(key.keyLength, COMPRIVATEKEY_KEY_MAX);
  ASSERT_EQ(ComPrivateKey_Save(&key), 0);
  ComPrivateKey loaded{};
  ASSERT_EQ(ComPrivateKey_Initialize(&loaded, key.id.text, 4), 1);
  EXPECT_NE(ComPrivateKey_UnlockWithPassphrase(&loaded, "p", 1), nullptr);
  ComPrivateKey_Dispose(&loaded);
}

TEST_F(ComPrivateKeyTest, WrapKeyFilesAndTheirFallBack) {
  uint8_t out[32];
  EXPECT_EQ(wrap_key_read(kId, out), 1);
  const std::string specific = folder.data(std::string(kId) + ".key");
  WriteBytes(specific, Bytes(wrap, wrap + 32));
  ASSERT_EQ(wrap_key_read(kId, out), 0);
  EXPECT_EQ(memcmp(out, wrap, 32), 0);
  WriteBytes(folder.sys("/etc/wrap.key"), Bytes(31, 1));
  EXPECT_EQ(wrap_key_read(kId, out), -2);  // the global file wins, and is wrong
  Bytes before = ReadBytes(folder.sys("/etc/wrap.key"));
  EXPECT_EQ(wrap_key_write(kId, wrap), 1);
  EXPECT_EQ(ReadBytes(folder.sys("/etc/wrap.key")), before);
  EXPECT_EQ(wrap_key_generate(kId, out), -2);  // a key file that cannot be read: no new key
  ASSERT_EQ(unlink(folder.sys("/etc/wrap.key").c_str()), 0);
  ASSERT_EQ(unlink(specific.c_str()), 0);
  EXPECT_EQ(wrap_key_generate(kId, out), 1);
  ASSERT_EQ(wrap_key_write(kId, out), 0);
  uint8_t again[32];
  EXPECT_EQ(wrap_key_generate(kId, again), 0);
  EXPECT_EQ(memcmp(out, again, 32), 0);
}

TEST_F(ComPrivateKeyTest, WrapKeyGoesToTheDataFolderWhenEtcCannotHoldIt) {
  // As root permissions stop nothing: a regular file where etc should be does.
  ovextest::RemoveTree(folder.sys("/etc"));
  ovextest::WriteFile(folder.sys("/etc"), "not a folder");
  ASSERT_EQ(wrap_key_write(kId, wrap), 0);
  const std::string specific = folder.data(std::string(kId) + ".key");
  struct stat st;
  ASSERT_EQ(stat(specific.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  uint8_t out[32];
  ASSERT_EQ(wrap_key_read(kId, out), 0);
  EXPECT_EQ(memcmp(out, wrap, 32), 0);
  EXPECT_EQ(wrap_key_write(kId, wrap), 1);  // never replaced

  // A looping link in the way is no "missing key".
  ASSERT_EQ(unlink(folder.sys("/etc").c_str()), 0);
  ASSERT_EQ(symlink(folder.sys("/etc").c_str(), folder.sys("/etc").c_str()), 0);
  EXPECT_EQ(wrap_key_read(kId, out), -5);
  EXPECT_EQ(wrap_key_generate(kId, out), -5);
}

}  // namespace
