#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ProcessRun.h"
#include "StringBuffer.h"
#include "TestSupport.h"
#include "wCom/Encryption/hmac_sha1.h"
#include "wCom/Encryption/md5.h"
#include "wCom/Encryption/sha1.h"
#include "wCom/Encryption/sha256.h"

namespace {

using ovextest::Hex;

using ovextest::Unhex;

// Digests of data fed in the given piece sizes (cycled).
std::string Md5(const std::string& data, std::vector<size_t> pieces = {}) {
  MD5_CTX ctx;
  MD5_Init(&ctx);
  size_t at = 0, k = 0;
  while (at < data.size()) {
    size_t take = pieces.empty() ? data.size() : pieces[k++ % pieces.size()];
    if (take > data.size() - at) take = data.size() - at;
    MD5_Update(&ctx, data.data() + at, take);
    at += take;
  }
  uint8_t out[16];
  MD5_Final(out, &ctx);
  return Hex(out, 16);
}

std::string Sha1(const std::string& data, std::vector<size_t> pieces = {}) {
  sha1_ctx ctx;
  sha1_init(&ctx);
  size_t at = 0, k = 0;
  while (at < data.size()) {
    size_t take = pieces.empty() ? data.size() : pieces[k++ % pieces.size()];
    if (take > data.size() - at) take = data.size() - at;
    sha1_update(&ctx, (const uint8_t*)data.data() + at, take);
    at += take;
  }
  uint8_t out[20];
  sha1_final(&ctx, out);
  return Hex(out, 20);
}

std::string Sha256(const std::string& data, std::vector<size_t> pieces = {}) {
  sha256_hash_ctx ctx;
  sha256_hash_init(&ctx);
  size_t at = 0, k = 0;
  while (at < data.size()) {
    size_t take = pieces.empty() ? data.size() : pieces[k++ % pieces.size()];
    if (take > data.size() - at) take = data.size() - at;
    sha256_hash_update(&ctx, (const uint8_t*)data.data() + at, take);
    at += take;
  }
  uint8_t out[32];
  sha256_hash_final(&ctx, out);
  return Hex(out, 32);
}

TEST(Md5, Rfc1321TestSuite) {
  const char* suite[][2] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (auto& v : suite) {
    SCOPED_TRACE(v[0]);
    EXPECT_EQ(Md5(v[0]), v[1]);
    EXPECT_EQ(Md5(v[0], {1, 7}), v[1]);
  }
}

TEST(Md5, FinalWipesTheContextAndHashToStringUsesTheSharedBuffer) {
  MD5_CTX ctx;
  MD5_Init(&ctx);
  MD5_Update(&ctx, "abc", 3);
  uint8_t out[16];
  MD5_Final(out, &ctx);
  MD5_CTX zero;
  memset(&zero, 0, sizeof(zero));
  EXPECT_EQ(memcmp(&ctx, &zero, sizeof(ctx)), 0);

  char* text = MD5_HashToString("abc", 3);
  EXPECT_EQ(text, g_StringBuffer);
  EXPECT_STREQ(text, "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Sha, Fips180Examples) {
  const std::string abc = "abc";
  const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const std::string million(1000000, 'a');
  EXPECT_EQ(Sha1(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(Sha1(abc), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Sha1(two), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(Sha1(million, {1000}), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  EXPECT_EQ(Sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256(abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256(two), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(Sha256(million, {1000}), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  char hex[65];
  sha256_hex(reinterpret_cast<const uint8_t*>(abc.data()), abc.size(), hex);
  EXPECT_STREQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Every length around the padding boundaries (55, 56, 63, 64, 119, 120 ...), fed
// whole and in awkward pieces, against python3's hashlib.
TEST(Digests, EveryLengthUpTo200MatchesPythonWholeAndInPieces) {
  ovextest::TempDir dir;
  ovextest::ProcessResult r = ovextest::RunProcess(
      {"python3", "-c",
       "import hashlib\n"
       "for n in range(201):\n"
       "    d = bytes((i * 7 + 3) & 255 for i in range(n))\n"
       "    print(hashlib.md5(d).hexdigest(), hashlib.sha1(d).hexdigest(), hashlib.sha256(d).hexdigest())\n"});
  ASSERT_EQ(r.status, 0) << "python3 could not run";
  std::istringstream lines(r.out);
  for (int n = 0; n <= 200; n++) {
    SCOPED_TRACE(n);
    std::string data;
    for (int i = 0; i < n; i++) data += (char)((i * 7 + 3) & 255);
    std::string md5, sha1, sha256;
    ASSERT_TRUE(lines >> md5 >> sha1 >> sha256);
    EXPECT_EQ(Md5(data), md5);
    EXPECT_EQ(Md5(data, {63, 1, 65}), md5);
    EXPECT_EQ(Sha1(data), sha1);
    EXPECT_EQ(Sha1(data, {3, 64, 61}), sha1);
    EXPECT_EQ(Sha256(data), sha256);
    EXPECT_EQ(Sha256(data, {1, 127}), sha256);
  }
}

std::string Hmac(const std::vector<uint8_t>& key, const std::vector<uint8_t>& msg) {
  uint8_t out[20];
  OvexCore_hmac_sha1(key.data(), key.size(), msg.data(), msg.size(), out, sizeof(out));
  return Hex(out, 20);
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(HmacSha1, Rfc2202TestCases) {
  EXPECT_EQ(Hmac(std::vector<uint8_t>(20, 0x0b), Bytes("Hi There")), "b617318655057264e28bc0b6fb378c8ef146be00");
  EXPECT_EQ(Hmac(Bytes("Jefe"), Bytes("what do ya want for nothing?")), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
  EXPECT_EQ(Hmac(std::vector<uint8_t>(20, 0xaa), std::vector<uint8_t>(50, 0xdd)),
            "125d7342b9ac11cd91a39af48aa17b4f63f175d3");
  EXPECT_EQ(Hmac(Unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::vector<uint8_t>(50, 0xcd)),
            "4c9007f4026250c6bc8414f9bf50c86c2d7235da");
  EXPECT_EQ(Hmac(std::vector<uint8_t>(20, 0x0c), Bytes("Test With Truncation")),
            "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04");
  EXPECT_EQ(Hmac(std::vector<uint8_t>(80, 0xaa), Bytes("Test Using Larger Than Block-Size Key - Hash Key First")),
            "aa4ae5e15272d00e95705637ce8a3b55ed402112");
  EXPECT_EQ(Hmac(std::vector<uint8_t>(80, 0xaa),
                 Bytes("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data")),
            "e8e99d0f45237d786d6bbaa7965c7808bbff1a91");
}

TEST(HmacSha1, OutputLengthTruncatesOrZeroFills) {
  const std::vector<uint8_t> key = Bytes("Jefe"), msg = Bytes("what do ya want for nothing?");
  const std::string mac = "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79";

  uint8_t out[40];
  memset(out, 0xEE, sizeof(out));
  OvexCore_hmac_sha1(key.data(), key.size(), msg.data(), msg.size(), out, 8);
  EXPECT_EQ(Hex(out, 8), mac.substr(0, 16));
  EXPECT_EQ(out[8], 0xEE);

  memset(out, 0xEE, sizeof(out));
  OvexCore_hmac_sha1(key.data(), key.size(), msg.data(), msg.size(), out, 32);
  EXPECT_EQ(Hex(out, 20), mac);
  EXPECT_EQ(Hex(out + 20, 12), std::string(24, '0'));
  EXPECT_EQ(out[32], 0xEE);
}

TEST(HmacSha1, LongKeyActsAsItsSha1Digest) {
  std::vector<uint8_t> longKey(100);
  for (size_t i = 0; i < longKey.size(); i++) longKey[i] = (uint8_t)(i * 3);
  sha1_ctx ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, longKey.data(), longKey.size());
  std::vector<uint8_t> digest(20);
  sha1_final(&ctx, digest.data());
  EXPECT_EQ(Hmac(longKey, Bytes("message")), Hmac(digest, Bytes("message")));
}

}  // namespace
