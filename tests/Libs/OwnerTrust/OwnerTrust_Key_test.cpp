// Key checks, owner key intake, the record peek and device attestation, over
// certificates signed with the test master key and an OpenSSL-made device key.
#include "OwnerTrust/OwnerTrust_Key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "../wCom/Encryption/CertBuilder.h"
#include "../wCom/Encryption/KeyTestUtil.h"
#include "OwnerTestKeys.h"
#include "OwnerTrust/OwnerTrust_Attest.h"
#include "File.h"
#include "portability.h"
#include "wCom/Encryption/ComPrivateKey.h"
#include "wCom/Encryption/wrap_key.h"

namespace {

using namespace keytest;

const char* kDeviceId = "6f766578-0001-4000-8000-aabbccddeeff";
const char* kOtherDevice = "6f766578-0001-4000-8000-000000000002";
uint64_t s_wallMs = 0;
uint64_t WallMs() { return s_wallMs; }
const char* DeviceId() { return kDeviceId; }
int FailRename(const char*, const char*) {
  errno = EIO;
  return -1;
}

struct OwnerTrustKeyTest : ::testing::Test {
  KeyFolder folder;
  OpensslKey deviceKey = MakeOpensslKey(folder.data(""), "device", 2048);
  OpensslKey ownerKey = MakeOpensslKey(folder.data(""), "owner", 2048);
  OpensslKey smallKey = MakeOpensslKey(folder.data(""), "small", 1024);
  ComKey master{};
  ComKey devicePrivate{};
  uint8_t masterId[16];
  uint8_t deviceUuid[16];

  void SetUp() override {
    Bytes der = ReadBytes(MasterPrivateDerPath());
    ComKey_Initialize(&master);
    ASSERT_EQ(ComKey_FromBytes(&master, der.data(), der.size()), 0);
    ComKey_Initialize(&devicePrivate);
    ASSERT_EQ(ComKey_FromBytes(&devicePrivate, deviceKey.privateBytes.data(), deviceKey.privateBytes.size()), 0);
    ComPublicKey_GetMasterUUID(masterId);
    uuid u;
    uuid_Parse(&u, kDeviceId);
    memcpy(deviceUuid, u.bytes, 16);
    PortabilityClockHooks hooks{nullptr, WallMs, nullptr};
    Portability_SetClockHooks(&hooks);
    s_wallMs = 1800000000123ull;
    g_SystemTimeMS_IsSet = 1;
    g_OwnerTrustAttestHooks.deviceIdText = DeviceId;
    OwnerTrust_Attest_Dispose();
    StoreDevicePrivateKey();
  }
  void TearDown() override {
    OwnerTrust_Attest_Dispose();
    g_OwnerTrustAttestHooks.deviceIdText = nullptr;
    Portability_SetClockHooks(nullptr);
    g_SystemTimeMS_IsSet = 0;
    ComKey_Dispose(&master);
    ComKey_Dispose(&devicePrivate);
  }

  // The device's private key file, locked with a new wrap key.
  void StoreDevicePrivateKey() { ASSERT_TRUE(ownertest::StoreDevicePrivateKey(kDeviceId, deviceKey, 2)); }

  Bytes Sign(CertFields f, ComKey* signer, const uint8_t* signerId, int bits = 2048) {
    ComPublicKey c{};
    ComPublicKey_Initialize(&c, nullptr, 0);
    size_t n = 0;
    Bytes unsignedBytes = BuildCert(f);
    n = unsignedBytes.size();
    EXPECT_GT(ComPublicKey_FromBytes(&c, unsignedBytes.data(), &n), 0);
    c.keySize = bits == 1024 ? 1 : 2;  // the size field as given
    EXPECT_EQ(ComPublicKey_Sign(&c, f.time, signerId, signer), 0);
    Bytes out(COMPUBLICKEY_RECORD_MAX);
    size_t size = out.size();
    int len = ComPublicKey_ToBytes(&c, out.data(), &size);
    out.resize(len > 0 ? (size_t)len : 0);
    ComPublicKey_Dispose(&c);
    return out;
  }
  CertFields Owner() {
    CertFields f;
    f.der = ownerKey.publicBytes;
    f.time = 0;
    return f;
  }
  CertFields Device(const char* id = nullptr) {
    CertFields f;
    uuid u;
    uuid_Parse(&u, id ? id : kDeviceId);
    memcpy(f.id, u.bytes, 16);
    f.mail = "";
    f.keyType = 1;
    f.der = deviceKey.publicBytes;
    return f;
  }
  // Parses into *c; the caller disposes.
  void Load(ComPublicKey* c, const Bytes& bytes) {
    ComPublicKey_Initialize(c, nullptr, 0);
    size_t n = bytes.size();
    ASSERT_GT(ComPublicKey_FromBytes(c, bytes.data(), &n), 0);
  }
  int Chain(const Bytes& bytes, int (*check)(ComPublicKey*)) {
    ComPublicKey c{};
    Load(&c, bytes);
    int rc = check(&c);
    ComPublicKey_Dispose(&c);
    return rc;
  }
};

TEST_F(OwnerTrustKeyTest, MasterChainCodesComeInTheirOrder) {
  ComKey ownerPrivate{};
  ComKey_Initialize(&ownerPrivate);
  ASSERT_EQ(ComKey_FromBytes(&ownerPrivate, ownerKey.privateBytes.data(), ownerKey.privateBytes.size()), 0);
  CertFields owner = Owner();
  CertFields v2 = Owner();
  v2.version = 2;
  CertFields noMail = Owner();
  noMail.mail = "";
  CertFields share = Owner();
  share.keyType = 4;
  CertFields odd = Owner();
  odd.keyType = 40;
  CertFields deviceWithMail = Device();
  deviceWithMail.mail = "dev@example.org";
  Bytes broken = Sign(deviceWithMail, &master, masterId);
  broken[60] ^= 1;  // the time: the signature no longer matches
  uint16_t crc = crc16(0xAFAF, broken.data() + 3, broken.size() - 5);
  broken[broken.size() - 2] = (uint8_t)(crc >> 8);
  broken[broken.size() - 1] = (uint8_t)crc;
  Bytes badOwner = Sign(owner, &master, masterId);
  badOwner[60] ^= 1;
  crc = crc16(0xAFAF, badOwner.data() + 3, badOwner.size() - 5);
  badOwner[badOwner.size() - 2] = (uint8_t)(crc >> 8);
  badOwner[badOwner.size() - 1] = (uint8_t)crc;

  struct Row {
    const char* what;
    Bytes bytes;
    int (*check)(ComPublicKey*);
    int expected;
  };
  const Row rows[] = {
      {"good owner", Sign(owner, &master, masterId), OwnerTrust_VerifyOwnerCert, 0},
      {"unsigned", BuildCert(owner), OwnerTrust_VerifyOwnerCert, -2},
      {"self-signed", Sign(owner, &ownerPrivate, owner.id), OwnerTrust_VerifyOwnerCert, -3},
      {"version 2", Sign(v2, &master, masterId), OwnerTrust_VerifyOwnerCert, -6},
      {"no mail", Sign(noMail, &master, masterId), OwnerTrust_VerifyOwnerCert, -7},
      {"device with mail, bad signature", broken, OwnerTrust_VerifyDeviceCert, -10},
      {"bad signature", badOwner, OwnerTrust_VerifyOwnerCert, -5},
      {"share type for share-mail", Sign(share, &master, masterId), OwnerTrust_VerifyShareMailCert, 0},
      {"share type for owner-class", Sign(share, &master, masterId), OwnerTrust_VerifyOwnerCert, -11},
      {"key type 40", Sign(odd, &master, masterId), OwnerTrust_VerifyShareMailCert, -11},
      {"device cert", Sign(Device(), &master, masterId), OwnerTrust_VerifyDeviceCert, 0},
      {"owner cert as device", Sign(owner, &master, masterId), OwnerTrust_VerifyDeviceCert, -10},
  };
  for (const Row& r : rows) EXPECT_EQ(Chain(r.bytes, r.check), r.expected) << r.what;
  EXPECT_EQ(OwnerTrust_VerifyOwnerCert(nullptr), -1);
  ComPublicKey empty{};
  ComPublicKey_Initialize(&empty, nullptr, 0);
  EXPECT_EQ(OwnerTrust_VerifyOwnerCert(&empty), -1);
  ComPublicKey_Dispose(&empty);
  ComKey_Dispose(&ownerPrivate);
}

TEST_F(OwnerTrustKeyTest, MasterSignedExpiryIsInMillisecondsAndNeedsTheClock) {
  struct Row {
    uint64_t expiry;
    uint8_t clockSet;
    int expected;
  };
  const Row rows[] = {
      {1800000000123ull, 1, 0},   // equal to now: still valid
      {1800000000122ull, 1, -8},  // one millisecond before now
      {1800000000124ull, 1, 0},
      {1800000000, 1, -8},        // seconds read as milliseconds: long past
      {1800000000123ull, 0, -9},
      {0, 0, 0},
  };
  for (const Row& r : rows) {
    CertFields f = Owner();
    f.time = r.expiry;
    Bytes bytes = Sign(f, &master, masterId);
    g_SystemTimeMS_IsSet = r.clockSet;
    EXPECT_EQ(Chain(bytes, OwnerTrust_VerifyOwnerCert), r.expected) << r.expiry << " set " << (int)r.clockSet;
  }
}

TEST_F(OwnerTrustKeyTest, DeviceSignedShareExpiryIsInWholeSeconds) {
  ComPublicKey deviceCert{};
  Load(&deviceCert, Sign(Device(), &master, masterId));
  ASSERT_EQ(ComPublicKey_Save(&deviceCert), 0);
  const uint64_t nowS = s_wallMs / 1000;
  CertFields share = Owner();
  share.keyType = 4;
  struct Row {
    const char* what;
    uint64_t expiry;
    uint8_t keyType;
    uint8_t clockSet;
    int expected;
  };
  const Row rows[] = {
      {"equal to now in seconds", nowS, 4, 1, -8},
      {"one second later", nowS + 1, 4, 1, 0},
      {"never", 0, 4, 1, 0},
      {"clock not set", nowS + 1, 4, 0, -9},
      {"owner type", 0, 2, 1, -11},
  };
  for (const Row& r : rows) {
    CertFields f = share;
    f.time = r.expiry;
    f.keyType = r.keyType;
    Bytes bytes = Sign(f, &devicePrivate, deviceUuid);
    g_SystemTimeMS_IsSet = r.clockSet;
    EXPECT_EQ(Chain(bytes, OwnerTrust_VerifyShareCert), r.expected) << r.what;
    ComPublicKey c{};
    Load(&c, bytes);
    EXPECT_EQ(OwnerTrust_VerifyShareCertWith(&c, &deviceCert), r.expected) << r.what;
    ComPublicKey_Dispose(&c);
  }
  g_SystemTimeMS_IsSet = 1;
  EXPECT_EQ(Chain(Sign(share, &master, masterId), OwnerTrust_VerifyShareCert), -3);
  CertFields noMail = share;
  noMail.mail = "";
  EXPECT_EQ(Chain(Sign(noMail, &devicePrivate, deviceUuid), OwnerTrust_VerifyShareCert), -7);
  ComPublicKey other{};
  Load(&other, Sign(Device(kOtherDevice), &master, masterId));
  ComPublicKey c{};
  Load(&c, Sign(share, &devicePrivate, deviceUuid));
  EXPECT_EQ(OwnerTrust_VerifyShareCertWith(&c, &other), -4);
  g_OwnerTrustAttestHooks.deviceIdText = nullptr;
  OwnerTrust_Attest_Dispose();
  EXPECT_EQ(OwnerTrust_VerifyShareCert(&c), -4);  // no device signer
  ComPublicKey_Dispose(&c);
  ComPublicKey_Dispose(&other);
  ComPublicKey_Dispose(&deviceCert);
}

TEST_F(OwnerTrustKeyTest, OwnerKeyIntake) {
  CertFields small = Owner();
  small.der = smallKey.publicBytes;  // size field says 2048, the modulus is 1024 bits
  CertFields v2 = Owner();
  v2.version = 2;
  CertFields share = Owner();
  share.keyType = 4;
  CertFields noMail = Owner();
  noMail.mail = "";
  CertFields masterId = Owner();
  memcpy(masterId.id, this->masterId, 16);
  CertFields nil = Owner();
  memset(nil.id, 0, 16);
  struct Row {
    const char* what;
    Bytes bytes;
    int allowSigned;
    int expected;
  };
  const Row rows[] = {
      {"unsigned owner", BuildCert(Owner()), 0, 0},
      {"signed, allowed", Sign(Owner(), &master, this->masterId), 1, 0},
      {"signed, refused", Sign(Owner(), &master, this->masterId), 0, -4},
      {"version 2", BuildCert(v2), 0, -3},
      {"share type", BuildCert(share), 0, -8},
      {"no mail", BuildCert(noMail), 0, -5},
      {"1024-bit key labelled 2048", BuildCert(small), 0, -6},
      {"master id", BuildCert(masterId), 0, -7},
      {"nil id", BuildCert(nil), 0, -7},
      {"not a record", Bytes(40, 0x01), 0, -2},
  };
  for (const Row& r : rows) {
    ComPublicKey c{};
    ComPublicKey_Initialize(&c, nullptr, 0);
    EXPECT_EQ(OwnerTrust_Key_ParseOwnerKey(&c, r.bytes.data(), (int)r.bytes.size(), r.allowSigned), r.expected)
        << r.what;
    ComPublicKey_Dispose(&c);
  }
  ComPublicKey c{};
  ComPublicKey_Initialize(&c, nullptr, 0);
  EXPECT_EQ(OwnerTrust_Key_ParseOwnerKey(&c, nullptr, 10, 1), -1);
  EXPECT_EQ(OwnerTrust_Key_ParseUnsignedOwnerKey(&c, rows[1].bytes.data(), (int)rows[1].bytes.size()), -4);
  EXPECT_EQ(OwnerTrust_Key_IsOwnerType(5), 1);
  EXPECT_EQ(OwnerTrust_Key_IsOwnerType(4), 0);
  ComPublicKey_Dispose(&c);
}

TEST_F(OwnerTrustKeyTest, PeekAgreesWithTheFullReadAndRefusesDamage) {
  CertFields v1 = Owner();
  v1.version = 1;
  CertFields v2 = Owner();
  v2.version = 2;
  CertFields v2long = v2;
  v2long.mail = std::string(65, 'l');
  const Bytes records[] = {BuildCert(Owner()), Sign(Owner(), &master, masterId), BuildCert(v1), BuildCert(v2),
                           BuildCert(v2long), Sign(Device(), &master, masterId)};
  for (const Bytes& r : records) {
    OwnerTrustKeyPeek peek;
    ASSERT_EQ(OwnerTrust_Key_Peek(r.data(), (int)r.size(), &peek), 0);
    ComPublicKey c{};
    Load(&c, r);
    EXPECT_EQ(peek.version == 1 ? 2 : peek.version, c.version);
    EXPECT_EQ(memcmp(peek.id.bytes, c.id.bytes, 16), 0);
    EXPECT_STREQ(peek.mail, c.mail);
    EXPECT_EQ(peek.keyType, c.keyType);
    EXPECT_EQ(peek.isSigned, c.isSigned);
    ComPublicKey_Dispose(&c);
  }
  OwnerTrustKeyPeek peek;
  Bytes good = BuildCert(Owner());
  Bytes badCrc = good;
  badCrc.back() ^= 1;
  CertFields longMail = Owner();
  longMail.mail = std::string(65, 'm');
  // Built by assign, not insert: g++ 12 at -O3 warns falsely on growing a 3-byte vector.
  Bytes cut(good.begin(), good.begin() + 23);
  cut[0] = 3;
  cut[1] = 0;
  cut[2] = 20;
  PutU16(cut, crc16(0xAFAF, cut.data() + 3, 20));
  Bytes v4 = good;
  v4[0] = 4;
  EXPECT_EQ(OwnerTrust_Key_Peek(badCrc.data(), (int)badCrc.size(), &peek), -4);
  EXPECT_EQ(OwnerTrust_Key_Peek(BuildCert(longMail).data(), (int)BuildCert(longMail).size(), &peek), -11);
  EXPECT_EQ(OwnerTrust_Key_Peek(cut.data(), (int)cut.size(), &peek), -10);
  EXPECT_EQ(OwnerTrust_Key_Peek(v4.data(), (int)v4.size(), &peek), -2);
  EXPECT_EQ(OwnerTrust_Key_Peek(good.data(), 4, &peek), -1);
  EXPECT_EQ(OwnerTrust_Key_Peek(good.data(), (int)good.size() - 1, &peek), -3);

  ComPublicKey a{}, b{};
  Load(&a, BuildCert(Owner()));
  Load(&b, Sign(Owner(), &master, masterId));
  EXPECT_EQ(OwnerTrust_CertMatchesPending(&a, &b), 1);
  ComPublicKey_SetMail(&b, "other@example.org");
  EXPECT_EQ(OwnerTrust_CertMatchesPending(&a, &b), 0);
  ComPublicKey_Dispose(&a);
  ComPublicKey_Dispose(&b);
}

TEST_F(OwnerTrustKeyTest, AttestationStoresTheDeviceCertAndAnswersChallenges) {
  EXPECT_EQ(OwnerTrust_Attest_SelfCheckResult(), -2);
  EXPECT_EQ(OwnerTrust_Attest_StoreCert(Bytes(10).data(), 10), -7);  // not initialized
  EXPECT_EQ(OwnerTrust_Attest_Initialize(), -2);                     // no certificate yet
  EXPECT_FALSE(OwnerTrust_Attest_IsValid());
  void* kept = nullptr;
  int keptLength = 0;
  EXPECT_EQ(OwnerTrust_Attest_GetCertBytes(&kept, &keptLength), -2);

  Bytes deviceCert = Sign(Device(), &master, masterId);
  ASSERT_EQ(OwnerTrust_Attest_StoreCert(deviceCert.data(), (int)deviceCert.size()), 0);
  EXPECT_TRUE(OwnerTrust_Attest_IsValid());
  ASSERT_EQ(OwnerTrust_Attest_GetCertBytes(&kept, &keptLength), 0);
  EXPECT_EQ(Bytes((uint8_t*)kept, (uint8_t*)kept + keptLength), deviceCert);
  const std::string path = folder.certs(std::string(kDeviceId) + ".public");
  EXPECT_EQ(ReadBytes(path), deviceCert);
  EXPECT_FALSE(ovextest::FileExists(path + ".tmp"));

  // Another device's valid certificate, one with a mail, one for another key: refused, file unchanged.
  CertFields withMail = Device();
  withMail.mail = "x@example.org";
  CertFields otherKey = Device();
  otherKey.der = ownerKey.publicBytes;
  struct Row {
    const char* what;
    Bytes bytes;
    int expected;
  };
  const Row rows[] = {
      {"another device", Sign(Device(kOtherDevice), &master, masterId), -5},
      {"with a mail", Sign(withMail, &master, masterId), -4},
      {"another key pair", Sign(otherKey, &master, masterId), -6},
      {"not a record", Bytes(100, 0x42), -3},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(OwnerTrust_Attest_StoreCert(r.bytes.data(), (int)r.bytes.size()), r.expected) << r.what;
    EXPECT_EQ(ReadBytes(path), deviceCert) << r.what;
  }
  EXPECT_EQ(OwnerTrust_Attest_StoreCert(deviceCert.data(), 0), -1);
  EXPECT_EQ(OwnerTrust_Attest_StoreCert(Bytes(1025).data(), 1025), -1);

  // Challenges: 16..64 bytes; verified with the certificate and the device uuid.
  ComPublicKey cert{};
  Load(&cert, deviceCert);
  uuid device;
  uuid_Parse(&device, kDeviceId);
  uuid other;
  uuid_Parse(&other, kOtherDevice);
  for (int length : {15, 16, 64, 65}) {
    Bytes challenge(length, 0x5A);
    uint8_t sig[512];
    int cap = sizeof(sig);
    int rc = OwnerTrust_Attest_SignChallenge(challenge.data(), length, sig, &cap);
    if (length < 16 || length > 64) {
      EXPECT_EQ(rc, -1) << length;
      EXPECT_EQ(OwnerTrust_Attest_VerifyChallenge(&cert, &device, challenge.data(), length, sig, 256), -1);
      continue;
    }
    ASSERT_EQ(rc, 0) << length;
    EXPECT_EQ(cap, 256);
    EXPECT_EQ(OwnerTrust_Attest_VerifyChallenge(&cert, &device, challenge.data(), length, sig, cap), 0);
    EXPECT_EQ(OwnerTrust_Attest_VerifyChallenge(&cert, &other, challenge.data(), length, sig, cap), -8);
    challenge[0] ^= 1;
    EXPECT_EQ(OwnerTrust_Attest_VerifyChallenge(&cert, &device, challenge.data(), length, sig, cap), -8);
  }
  ComPublicKey_Dispose(&cert);

  uint8_t buffer[1024];
  int cap = sizeof(buffer);
  ASSERT_EQ(OwnerTrust_Attest_GetDevicePublicKey(buffer, &cap), 0);
  EXPECT_EQ(Bytes(buffer, buffer + cap), deviceCert);
  cap = 100;
  EXPECT_EQ(OwnerTrust_Attest_GetDevicePublicKey(buffer, &cap), -3);
  ComPublicKey loaded{};
  ComPublicKey_Initialize(&loaded, nullptr, 0);
  EXPECT_EQ(OwnerTrust_Attest_LoadCert(&loaded), 0);
  EXPECT_EQ(loaded.keyType, 1);
  ComPublicKey_Dispose(&loaded);

  // A restart finds the stored certificate valid.
  OwnerTrust_Attest_Dispose();
  EXPECT_EQ(OwnerTrust_Attest_Initialize(), 0);
  EXPECT_EQ(OwnerTrust_Attest_SelfCheckResult(), 0);
}

TEST_F(OwnerTrustKeyTest, AFailedCertificateInstallKeepsTheOldCertificate) {
  ASSERT_EQ(OwnerTrust_Attest_Initialize(), -2);
  Bytes first = Sign(Device(), &master, masterId);
  ASSERT_EQ(OwnerTrust_Attest_StoreCert(first.data(), (int)first.size()), 0);
  CertFields renewed = Device();
  renewed.time = 4102444800000ull;
  Bytes second = Sign(renewed, &master, masterId);
  FileHooks hooks{};
  hooks.rename = FailRename;
  File_SetHooks(&hooks);
  EXPECT_EQ(OwnerTrust_Attest_StoreCert(second.data(), (int)second.size()), -9);
  File_SetHooks(nullptr);
  const std::string path = folder.certs(std::string(kDeviceId) + ".public");
  EXPECT_EQ(ReadBytes(path), first);  // never deleted before the new one is in place
  EXPECT_FALSE(ovextest::FileExists(path + ".tmp"));
  EXPECT_TRUE(OwnerTrust_Attest_IsValid());
  ASSERT_EQ(OwnerTrust_Attest_StoreCert(second.data(), (int)second.size()), 0);
  EXPECT_EQ(ReadBytes(path), second);
}

TEST_F(OwnerTrustKeyTest, AttestationWithoutADeviceIdentityOrKey) {
  g_OwnerTrustAttestHooks.deviceIdText = nullptr;
  EXPECT_EQ(OwnerTrust_Attest_Initialize(), -7);
  ComKey* key = nullptr;
  uuid id;
  EXPECT_EQ(OwnerTrust_Attest_GetDeviceSigner(&key, &id), -7);
  EXPECT_EQ(OwnerTrust_Attest_GetDeviceSigner(nullptr, nullptr), -1);
  uint8_t buffer[1024];
  int cap = sizeof(buffer);
  EXPECT_EQ(OwnerTrust_Attest_GetDevicePublicKey(buffer, &cap), -7);
  g_OwnerTrustAttestHooks.deviceIdText = DeviceId;
  // The wrap key is gone: the device key will not unlock.
  ASSERT_EQ(unlink(folder.sys("/etc/wrap.key").c_str()), 0);
  OwnerTrust_Attest_Dispose();
  EXPECT_EQ(OwnerTrust_Attest_Initialize(), -7);
  EXPECT_EQ(OwnerTrust_Attest_SelfCheckResult(), -7);
}

}  // namespace
