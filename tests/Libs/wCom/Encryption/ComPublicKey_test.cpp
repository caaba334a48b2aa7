// Certificates: the record codec (against records built field by field and the
// OpenSSL-made master record), files, signatures and the master record.
#include "wCom/Encryption/ComPublicKey.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "Buffer.h"
#include "CertBuilder.h"
#include "KeyTestUtil.h"
#include "wCom/Encryption/ComPrivateKey.h"
#include "wCom/Encryption/md5.h"

namespace {

using namespace keytest;
using ovextest::FileExists;

struct ComPublicKeyTest : ::testing::Test {
  KeyFolder folder;
  OpensslKey owner = MakeOpensslKey(folder.data(""), "owner", 2048);
  OpensslKey small = MakeOpensslKey(folder.data(""), "small", 1024);
  ComKey master{};
  ComKey ownerPrivate{};
  ComPublicKey cert{};
  void SetUp() override {
    Bytes der = ReadBytes(MasterPrivateDerPath());
    ASSERT_EQ(ComKey_Initialize(&master), 0);
    ASSERT_EQ(ComKey_FromBytes(&master, der.data(), der.size()), 0);
    ASSERT_EQ(ComKey_Initialize(&ownerPrivate), 0);
    ASSERT_EQ(ComKey_FromBytes(&ownerPrivate, owner.privateBytes.data(), owner.privateBytes.size()), 0);
    ASSERT_EQ(ComPublicKey_Initialize(&cert, nullptr, 0), 0);
  }
  void TearDown() override {
    ComPublicKey_Dispose(&cert);
    ComKey_Dispose(&master);
    ComKey_Dispose(&ownerPrivate);
  }
  CertFields Fields() {
    CertFields f;
    f.der = owner.publicBytes;
    return f;
  }
  int Parse(const Bytes& bytes) {
    size_t length = bytes.size();
    return ComPublicKey_FromBytes(&cert, bytes.data(), &length);
  }
  Bytes Serialise(ComPublicKey* c) {
    Bytes out(COMPUBLICKEY_RECORD_MAX);
    size_t size = out.size();
    int n = ComPublicKey_ToBytes(c, out.data(), &size);
    out.resize(n > 0 ? (size_t)n : 0);
    return out;
  }
};

TEST_F(ComPublicKeyTest, MasterRecordIsBuiltInSelfSignedAndReencodesByteForByte) {
  ASSERT_EQ(rmdir(folder.certs("").c_str()), 0);  // the master never needs the certs folder
  ComPublicKey m{};
  ASSERT_EQ(ComPublicKey_Initialize(&m, kMasterId, 0), 1);
  EXPECT_FALSE(FileExists(folder.certs("")));
  EXPECT_EQ(m.version, 3);
  EXPECT_EQ(m.keyType, 255);
  EXPECT_EQ(m.time, 0u);
  EXPECT_STREQ(m.mail, "ca@ovex.test");
  EXPECT_EQ(m.keySize, 2);
  EXPECT_EQ(m.signatureSize, 2);
  EXPECT_TRUE(m.isSigned && m.isVerified && m.isSelfSigned);  // the signature OpenSSL made
  uint8_t id[16];
  ASSERT_EQ(ComPublicKey_GetMasterUUID(id), 0);
  EXPECT_EQ(memcmp(id, m.id.bytes, 16), 0);
  EXPECT_EQ(Serialise(&m), ReadBytes(MasterRecordPath()));
  ComPublicKey_Dispose(&m);
}

TEST_F(ComPublicKeyTest, SignedOwnerCertificateRoundTripsThroughItsFile) {
  ASSERT_EQ(Parse(BuildCert(Fields())), (int)BuildCert(Fields()).size());
  EXPECT_FALSE(cert.isSigned);
  uint8_t masterId[16];
  ComPublicKey_GetMasterUUID(masterId);
  ASSERT_EQ(ComPublicKey_Sign(&cert, 1893456000000ull, masterId, &master), 0);
  EXPECT_EQ(cert.signatureSize, 2);
  ASSERT_EQ(ComPublicKey_Save(&cert), 0);
  std::string path = folder.certs(std::string(cert.id.text) + ".public");
  Bytes file = ReadBytes(path);
  ASSERT_EQ(file.size(), (size_t)ComPublicKey_GetBytesSize(&cert) + 5);
  // The signature size field of a 2048-bit signer reads 2048.
  size_t sigField = file.size() - 2 - 256 - 16 - 2;
  EXPECT_EQ(file[sigField] << 8 | file[sigField + 1], 2048);

  ComPublicKey loaded{};
  ASSERT_EQ(ComPublicKey_Initialize(&loaded, cert.id.text, 2), 1);
  EXPECT_EQ(loaded.time, 1893456000000ull);
  EXPECT_STREQ(loaded.mail, "owner@example.org");
  EXPECT_TRUE(loaded.isSigned);
  EXPECT_FALSE(loaded.isVerified);
  ComPublicKey m{};
  ASSERT_EQ(ComPublicKey_Initialize(&m, kMasterId, 0), 1);
  EXPECT_EQ(ComPublicKey_Verify(&loaded, m.key), 0);
  EXPECT_TRUE(loaded.isVerified);
  EXPECT_FALSE(loaded.isSelfSigned);
  // The signer's private key refuses to verify.
  EXPECT_EQ(ComPublicKey_Verify(&loaded, &master), -6);

  uint8_t hash[16], fileHash[16];
  ASSERT_EQ(ComPublicKey_GetHash(&loaded, hash), 0);
  MD5_CTX ctx;
  MD5_Init(&ctx);
  MD5_Update(&ctx, file.data(), file.size());
  MD5_Final(fileHash, &ctx);
  EXPECT_EQ(memcmp(hash, fileHash, 16), 0);
  EXPECT_EQ(ComPublicKey_GetHashFromFile(cert.id.text, hash), 0);
  EXPECT_EQ(ComPublicKey_ValidateHashFromFile(cert.id.text, fileHash), 0);
  fileHash[0] ^= 1;
  EXPECT_EQ(ComPublicKey_ValidateHashFromFile(cert.id.text, fileHash), -1);
  EXPECT_EQ(ComPublicKey_GetHashFromFile("../../wrap", hash), -1);  // only a uuid names a file

  uint8_t found[16];
  EXPECT_EQ(ComPublicKey_MailToID("owner@example.org", found), 0);
  EXPECT_EQ(memcmp(found, cert.id.bytes, 16), 0);
  EXPECT_EQ(ComPublicKey_MailToID("Owner@example.org", found), 1);
  ComPublicKey_Dispose(&m);
  ComPublicKey_Dispose(&loaded);
}

TEST_F(ComPublicKeyTest, ReaderCodesForDamagedAndUnusualRecords) {
  struct Case {
    const char* what;
    void (*change)(CertFields&);
    int expected;
  };
  const Case cases[] = {
      {"key size 4096", [](CertFields& f) { f.keyBits = 4096; }, -5},
      {"signature size 512", [](CertFields& f) { f.signatureBits = 512; }, -8},
      {"version 3 mail of 70", [](CertFields& f) { f.mail = std::string(70, 'm'); }, -11},
      {"version 4", [](CertFields& f) { f.version = 4; }, -2},
      {"version 0", [](CertFields& f) { f.version = 0; }, -2},
      {"DER not a key", [](CertFields& f) { f.der = {0x30, 0x00}; }, -7},
      {"signed but no signature bytes", [](CertFields& f) { f.signatureBits = 1024; }, -10},
  };
  for (const Case& c : cases) {
    CertFields f = Fields();
    c.change(f);
    EXPECT_EQ(Parse(BuildCert(f)), c.expected) << c.what;
  }
  Bytes good = BuildCert(Fields());
  Bytes crc = good;
  crc[40] ^= 0x01;
  EXPECT_EQ(Parse(crc), -4);
  EXPECT_EQ(Parse(Bytes(good.begin(), good.begin() + 4)), -1);
  EXPECT_EQ(Parse(Bytes(good.begin(), good.end() - 1)), -3);  // n beyond the bytes given
  // A body cut short inside the time field, with a valid CRC over it.
  Bytes cut{3, 0, 20};
  cut.insert(cut.end(), good.begin() + 3, good.begin() + 23);
  PutU16(cut, crc16(0xAFAF, cut.data() + 3, 20));
  EXPECT_EQ(Parse(cut), -10);
}

TEST_F(ComPublicKeyTest, OlderVersionsLoadAsVersionTwo) {
  CertFields v1 = Fields();
  v1.version = 1;
  ASSERT_GT(Parse(BuildCert(v1)), 0);
  EXPECT_EQ(cert.version, 2);
  EXPECT_STREQ(cert.mail, "");
  EXPECT_EQ(cert.keyType, 0);
  Bytes saved = Serialise(&cert);
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(saved[0], 2);
  CertFields asV2 = v1;
  asV2.version = 2;
  asV2.mail = "";
  EXPECT_EQ(saved, BuildCert(asV2));

  CertFields v2 = Fields();
  v2.version = 2;
  v2.mail = std::string(70, 'm');  // skipped, left empty
  ASSERT_GT(Parse(BuildCert(v2)), 0);
  EXPECT_STREQ(cert.mail, "");
}

TEST_F(ComPublicKeyTest, UnsignedRecordClearsTheSignatureOfTheRecordItReplaces) {
  CertFields self = Fields();
  ASSERT_GT(Parse(BuildCert(self)), 0);
  ASSERT_EQ(ComPublicKey_Sign(&cert, 0, cert.id.bytes, &ownerPrivate), 0);
  EXPECT_TRUE(cert.isSelfSigned);
  Bytes selfSigned = Serialise(&cert);
  ASSERT_GT(Parse(selfSigned), 0);
  EXPECT_TRUE(cert.isSigned && cert.isVerified && cert.isSelfSigned);

  // A self-signature that fails still loads, neither verified nor self-signed.
  Bytes broken = selfSigned;
  broken[broken.size() - 3] ^= 0x01;
  size_t n = broken.size() - 5;
  uint16_t crc = crc16(0xAFAF, broken.data() + 3, n);
  broken[broken.size() - 2] = (uint8_t)(crc >> 8);
  broken[broken.size() - 1] = (uint8_t)crc;
  ASSERT_GT(Parse(broken), 0);
  EXPECT_TRUE(cert.isSigned);
  EXPECT_FALSE(cert.isVerified || cert.isSelfSigned);

  ASSERT_GT(Parse(BuildCert(Fields())), 0);
  EXPECT_EQ(cert.signatureSize, 0);
  EXPECT_FALSE(cert.isSigned || cert.isVerified || cert.isSelfSigned);
  EXPECT_EQ(ComPublicKey_Verify(&cert, &ownerPrivate), -5);
}

TEST_F(ComPublicKeyTest, LoaderRemovesDamagedAndEmptyFilesAndPromotesScratchCopies) {
  CertFields f = Fields();
  Bytes good = BuildCert(f);
  const std::string id = "11223344-5566-4788-99aa-bbccddeeff01";
  const std::string path = folder.certs(id + ".public");

  Bytes damaged = good;
  damaged[30] ^= 0x40;
  WriteBytes(path, damaged);
  EXPECT_EQ(ComPublicKey_LoadFromFile(&cert, path.c_str()), -5);
  EXPECT_FALSE(FileExists(path));

  WriteBytes(path, {});
  EXPECT_EQ(ComPublicKey_LoadFromFile(&cert, path.c_str()), -2);
  EXPECT_FALSE(FileExists(path));

  // An interrupted save left only the complete scratch copy.
  WriteBytes(path + ".tmp", good);
  ComPublicKey loaded{};
  EXPECT_EQ(ComPublicKey_Initialize(&loaded, id.c_str(), 0), 1);
  EXPECT_TRUE(FileExists(path));
  ComPublicKey_Dispose(&loaded);

  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);  // cannot be opened "r+b", even as root
  EXPECT_EQ(ComPublicKey_LoadFromFile(&cert, path.c_str()), -1);
  ASSERT_EQ(rmdir(path.c_str()), 0);
  EXPECT_EQ(ComPublicKey_Initialize(&loaded, id.c_str(), 0), 0);  // no file: no key
  EXPECT_FALSE(ComPublicKey_IsValid(&loaded));
  ComPublicKey_Dispose(&loaded);
}

TEST_F(ComPublicKeyTest, InitializeReconcilesTheStoredKeyType) {
  CertFields share = Fields();
  share.keyType = 4;
  WriteBytes(folder.certs("11223344-5566-4788-99aa-bbccddeeff01.public"), BuildCert(share));
  const char* id = "11223344-5566-4788-99aa-bbccddeeff01";
  ComPublicKey c{};
  EXPECT_EQ(ComPublicKey_Initialize(&c, id, 2), -4);
  EXPECT_FALSE(ComPublicKey_IsValid(&c));
  ComPublicKey_Dispose(&c);
  EXPECT_EQ(ComPublicKey_Initialize(&c, id, 0), 1);
  EXPECT_EQ(c.keyType, 4);
  ComPublicKey_Dispose(&c);
  EXPECT_EQ(ComPublicKey_Initialize(&c, "not-a-uuid", 0), -2);
  ComPublicKey_Dispose(&c);

  uint8_t field = 0;
  EXPECT_EQ(ComKey_KeyType_Reconcile(&field, 2), 0);
  EXPECT_EQ(field, 2);
  EXPECT_EQ(ComKey_KeyType_Reconcile(&field, 4), -1);
  EXPECT_EQ(ComKey_KeyType_Reconcile(&field, 0), 0);

  ComPublicKey* heap = nullptr;
  EXPECT_EQ(ComPublicKey_InitializePtr(id, 0, &heap), 1);
  ASSERT_NE(heap, nullptr);
  ComPublicKey_DisposePtr(&heap);
  EXPECT_EQ(ComPublicKey_InitializePtr("bad", 0, &heap), -2);
  EXPECT_EQ(heap, nullptr);
}

TEST_F(ComPublicKeyTest, BufferFormsAndCopy) {
  CertFields f = Fields();
  f.version = 2;
  ASSERT_GT(Parse(BuildCert(f)), 0);
  cert.keyType = 3;  // held in memory only: a version-2 record has no key type field
  ComPublicKey copy{};
  ComPublicKey_Initialize(&copy, nullptr, 0);
  ASSERT_EQ(ComPublicKey_Copy(&copy, &cert), 0);
  EXPECT_EQ(copy.keyType, 3);
  EXPECT_EQ(memcmp(copy.id.bytes, cert.id.bytes, 16), 0);
  EXPECT_EQ(Serialise(&copy), Serialise(&cert));

  uint8_t small[64];
  Buffer fixed;
  Buffer_Set(&fixed, small, sizeof(small));
  EXPECT_EQ(ComPublicKey_ToBuffer(&cert, &fixed, nullptr), -3);
  Buffer grow;
  ASSERT_EQ(Buffer_Allocate(&grow, 16, 1), 0);
  uint32_t size = 0;
  ASSERT_EQ(ComPublicKey_ToBuffer(&cert, &grow, &size), 0);
  EXPECT_EQ(size, grow.length);
  Buffer_AddUInt8(&grow, 0x5A);  // whatever follows the record stays unread
  ASSERT_EQ(ComPublicKey_FromBuffer(&copy, &grow), 0);
  EXPECT_EQ(grow.unread, 1u);
  Buffer_Free(&grow);
  ComPublicKey_Dispose(&copy);

  ComPublicKey empty{};
  ComPublicKey_Initialize(&empty, nullptr, 0);
  size_t cap = 10;
  EXPECT_EQ(ComPublicKey_ToBytes(&empty, small, &cap), -1);
  EXPECT_EQ(ComPublicKey_SetMail(&empty, std::string(65, 'x').c_str()), -1);
  EXPECT_EQ(ComPublicKey_SetVersion(&empty, 1), -1);
  ComPublicKey_Dispose(&empty);
}

TEST(ComPublicKeyRecord, CallerStorageIsNeverTakenForAnAllocatedRecord) {
  // Stack storage that held anything: dispose must not free it, nor a key it seemed to hold.
  ComPublicKey cert;
  memset(&cert, 0xFF, sizeof(cert));
  ASSERT_EQ(ComPublicKey_Initialize(&cert, nullptr, 0), 0);
  EXPECT_EQ(cert.isHeap, 0);
  EXPECT_EQ(cert.key, nullptr);
  ComPublicKey_Dispose(&cert);
  ComPrivateKey key;
  memset(&key, 0xFF, sizeof(key));
  ASSERT_EQ(ComPrivateKey_Initialize(&key, nullptr, 0), 0);
  EXPECT_EQ(key.isHeap, 0);
  ComPrivateKey_Dispose(&key);
}

TEST_F(ComPublicKeyTest, A1024BitSignerWritesA128ByteSignature) {
  ComKey signer{};
  ComKey_Initialize(&signer);
  ASSERT_EQ(ComKey_FromBytes(&signer, small.privateBytes.data(), small.privateBytes.size()), 0);
  ASSERT_GT(Parse(BuildCert(Fields())), 0);
  uint8_t signerId[16] = {1};
  ASSERT_EQ(ComPublicKey_Sign(&cert, 7, signerId, &signer), 0);
  EXPECT_EQ(cert.signatureSize, 1);
  Bytes bytes = Serialise(&cert);
  ComKey signerPublic{};
  ComKey_Initialize(&signerPublic);
  ComKey_FromBytes(&signerPublic, small.publicBytes.data(), small.publicBytes.size());
  ASSERT_GT(Parse(bytes), 0);
  EXPECT_EQ(ComPublicKey_Verify(&cert, &signerPublic), 0);
  ComKey_Dispose(&signer);
  ComKey_Dispose(&signerPublic);
}

}  // namespace
