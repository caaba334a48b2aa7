// ComKey against OpenSSL: signatures over the bare SHA-256 digest, DER forms and
// PKCS#1 v1.5 encryption, each in both directions.
#include "wCom/Encryption/ComKey.h"

#include <gtest/gtest.h>

#include <string>

#include "KeyTestUtil.h"
#include "wCom/Encryption/sha256.h"

namespace {

using namespace keytest;

Bytes Sha256(const Bytes& data) {
  sha256_hash_ctx ctx;
  sha256_hash_init(&ctx);
  sha256_hash_update(&ctx, data.data(), data.size());
  Bytes out(32);
  sha256_hash_final(&ctx, out.data());
  return out;
}

struct ComKeyOpenssl : ::testing::Test {
  ovextest::TempDir dir;
  OpensslKey k2048 = MakeOpensslKey(dir.path(), "k", 2048);
  ComKey priv{}, pub{};
  void SetUp() override {
    ASSERT_EQ(ComKey_Initialize(&priv), 0);
    ASSERT_EQ(ComKey_Initialize(&pub), 0);
    ASSERT_EQ(ComKey_FromBytes(&priv, k2048.privateBytes.data(), k2048.privateBytes.size()), 0);
    ASSERT_EQ(ComKey_FromBytes(&pub, k2048.publicBytes.data(), k2048.publicBytes.size()), 0);
  }
  void TearDown() override {
    ComKey_Dispose(&priv);
    ComKey_Dispose(&pub);
  }
};

TEST_F(ComKeyOpenssl, SignaturesOverTheBareDigestVerifyBothWaysWithOpenssl) {
  ASSERT_EQ(priv.kind, ComKey_Kind::Private);
  ASSERT_EQ(pub.kind, ComKey_Kind::Public);
  Bytes data = ToBytes("certificate bytes to sign");
  Bytes sig(512);
  size_t sigLength = sig.size();
  ASSERT_EQ(ComKey_CreateSignature(&priv, data.data(), data.size(), sig.data(), &sigLength), 0);
  ASSERT_EQ(sigLength, 256u);
  sig.resize(sigLength);
  WriteBytes(dir / "digest", Sha256(data));
  WriteBytes(dir / "sig", sig);
  // No -digest option: OpenSSL checks PKCS#1 v1.5 over the raw 32 bytes, no DigestInfo.
  std::string out;
  EXPECT_EQ(Openssl({"pkeyutl", "-verify", "-pubin", "-inkey", k2048.publicDer, "-keyform", "DER", "-in",
                     dir / "digest", "-sigfile", dir / "sig"},
                    &out),
            0)
      << out;

  ASSERT_EQ(Openssl({"pkeyutl", "-sign", "-inkey", k2048.pem, "-pkeyopt", "rsa_padding_mode:pkcs1", "-in",
                     dir / "digest", "-out", dir / "theirs"}),
            0);
  Bytes theirs = ReadBytes(dir / "theirs");
  EXPECT_EQ(theirs, sig);  // deterministic padding: the same bytes
  EXPECT_EQ(ComKey_VerifySignature(&pub, data.data(), data.size(), theirs.data(), theirs.size()), 0);

  // A private key refuses to verify; a changed byte and a wrong length are told apart.
  EXPECT_EQ(ComKey_VerifySignature(&priv, data.data(), data.size(), theirs.data(), theirs.size()), -1);
  theirs[100] ^= 1;
  EXPECT_EQ(ComKey_VerifySignature(&pub, data.data(), data.size(), theirs.data(), theirs.size()), -6);
  EXPECT_EQ(ComKey_VerifySignature(&pub, data.data(), data.size(), theirs.data(), 128), -5);
  EXPECT_EQ(ComKey_CreateSignature(&pub, data.data(), data.size(), sig.data(), &sigLength), -1);
}

TEST_F(ComKeyOpenssl, Pkcs1v15EncryptionBothWaysWithOpenssl) {
  Bytes secret = ToBytes("0123456789abcdef0123456789abcdef-session-key-52bytes!");
  Bytes cipher(256);
  size_t size = cipher.size();
  ASSERT_EQ(ComKey_Encrypt(&pub, secret.data(), secret.size(), cipher.data(), &size), 0);
  ASSERT_EQ(size, 256u);
  WriteBytes(dir / "ours.bin", cipher);
  std::string plain;
  ASSERT_EQ(Openssl({"pkeyutl", "-decrypt", "-inkey", k2048.pem, "-pkeyopt", "rsa_padding_mode:pkcs1", "-in",
                     dir / "ours.bin", "-out", dir / "plain"}),
            0);
  EXPECT_EQ(ReadBytes(dir / "plain"), secret);

  WriteBytes(dir / "secret", secret);
  ASSERT_EQ(Openssl({"pkeyutl", "-encrypt", "-pubin", "-inkey", k2048.publicDer, "-keyform", "DER", "-pkeyopt",
                     "rsa_padding_mode:pkcs1", "-in", dir / "secret", "-out", dir / "theirs.bin"}),
            0);
  Bytes theirs = ReadBytes(dir / "theirs.bin");
  Bytes out(256);
  size = out.size();
  ASSERT_EQ(ComKey_Decrypt(&priv, theirs.data(), theirs.size(), out.data(), &size), 0);
  out.resize(size);
  EXPECT_EQ(out, secret);

  // OAEP padding is not block type 2: an invalid padding, not a library failure.
  // A random OAEP block passes the type-2 check about once in 260 tries, and then
  // yields garbage: never the secret, and -3 in at least one of four tries.
  Bytes oaep;
  int refused = 0;
  for (int i = 0; i < 4; i++) {
    ASSERT_EQ(Openssl({"pkeyutl", "-encrypt", "-pubin", "-inkey", k2048.publicDer, "-keyform", "DER", "-pkeyopt",
                       "rsa_padding_mode:oaep", "-in", dir / "secret", "-out", dir / "oaep.bin"}),
              0);
    oaep = ReadBytes(dir / "oaep.bin");
    Bytes plain(256);
    size = plain.size();
    int rc = ComKey_Decrypt(&priv, oaep.data(), oaep.size(), plain.data(), &size);
    if (rc == 0) {
      plain.resize(size);
      EXPECT_NE(plain, secret);
    } else {
      EXPECT_EQ(rc, -3);
      refused++;
    }
  }
  EXPECT_GT(refused, 0);
  size = 256;
  EXPECT_EQ(ComKey_Decrypt(&priv, oaep.data(), 128, out.data(), &size), -2);
  EXPECT_EQ(ComKey_Decrypt(&pub, oaep.data(), oaep.size(), out.data(), &size), -1);
}

TEST(ComKey, GeneratedKeyExportsDerThatOpensslAccepts) {
  ovextest::TempDir dir;
  ComKey key{};
  ASSERT_EQ(ComKey_Initialize(&key), 0);
  ASSERT_EQ(ComKey_Generate(&key, 1), 0);
  EXPECT_EQ(ComKey_ModulusBits(&key), 1024);
  Bytes der(1224);
  size_t length = 0;
  ASSERT_EQ(ComKey_ToBytes(&key, 2, der.data(), der.size(), &length), 0);
  der.resize(length);
  WriteBytes(dir / "priv.der", der);
  std::string out;
  EXPECT_EQ(Openssl({"rsa", "-inform", "DER", "-in", dir / "priv.der", "-check", "-noout"}, &out), 0) << out;
  EXPECT_NE(out.find("RSA key ok"), std::string::npos) << out;

  Bytes pub(1024);
  ASSERT_EQ(ComKey_ToBytes(&key, 1, pub.data(), pub.size(), &length), 0);
  pub.resize(length);
  WriteBytes(dir / "pub.der", pub);
  EXPECT_EQ(Openssl({"rsa", "-RSAPublicKey_in", "-inform", "DER", "-in", dir / "pub.der", "-noout", "-text"}, &out),
            0);
  EXPECT_NE(out.find("Exponent: 65537"), std::string::npos) << out;

  // A small capacity fails whole; the public half has no private export.
  EXPECT_EQ(ComKey_ToBytes(&key, 2, der.data(), 64, &length), -3);
  ComKey publicOnly{};
  ComKey_Initialize(&publicOnly);
  ASSERT_EQ(ComKey_FromBytes(&publicOnly, pub.data(), pub.size()), 0);
  EXPECT_EQ(ComKey_ToBytes(&publicOnly, 2, der.data(), der.size(), &length), -2);
  ComKey_Dispose(&publicOnly);
  ComKey_Dispose(&key);
}

TEST(ComKey, ResultCodesOfBadArguments) {
  ComKey key{};
  ASSERT_EQ(ComKey_Initialize(&key), 0);
  uint8_t out[256];
  size_t size = sizeof(out), length = 0;
  EXPECT_EQ(ComKey_Generate(&key, 3), -1);
  EXPECT_EQ(ComKey_Generate(&key, 0), -2);
  EXPECT_EQ(ComKey_ToBytes(&key, 1, out, sizeof(out), &length), -2);
  EXPECT_EQ(ComKey_ToBytes(&key, 3, out, sizeof(out), &length), -1);
  EXPECT_EQ(ComKey_Encrypt(&key, out, 16, out, &size), -1);
  EXPECT_EQ(ComKey_Decrypt(&key, out, 16, out, &size), -1);
  const uint8_t notDer[] = {0x30, 0x03, 0x02, 0x01, 0x05, 0x00};
  EXPECT_EQ(ComKey_FromBytes(&key, notDer, sizeof(notDer)), -1);
  EXPECT_EQ(key.kind, ComKey_Kind::None);
  ComKey* heap = nullptr;
  ASSERT_EQ(ComKey_InitializePtr(&heap), 0);
  ComKey_DisposePtr(&heap);
  EXPECT_EQ(heap, nullptr);
  ComKey_Dispose(&key);
}

}  // namespace
