// The enrolment crypto layer and SPAKE2+ against published vectors (RFC 5869, 4231,
// 7914, 3610, 6979, 9383) and against an independent python peer.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "../../support/ProcessRun.h"
#include "Spake2pPeer.h"
#include "../../support/TestSupport.h"
#include "MatterCrypto.h"
#include "Spake2p.h"

using ovextest::Hex;
using ovextest::Unhex;

namespace {

std::vector<uint8_t> Range(int from, int to) {
  std::vector<uint8_t> v;
  for (int i = from; i <= to; ++i) v.push_back(static_cast<uint8_t>(i));
  return v;
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

using spake2ptest::Peer;

TEST(MatterCrypto, HkdfRfc5869Cases) {
  struct Case {
    std::vector<uint8_t> ikm, salt, info;
    const char* okm;
  } cases[] = {
      {std::vector<uint8_t>(22, 0x0b), Range(0x00, 0x0c), Range(0xf0, 0xf9),
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {Range(0x00, 0x4f), Range(0x60, 0xaf), Range(0xb0, 0xff),
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f09b8"
       "367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {std::vector<uint8_t>(22, 0x0b), {}, {},
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(std::string(c.okm).size() / 2);
    ASSERT_EQ(MatterCrypto_HKDF_SHA256(c.ikm.data(), c.ikm.size(), c.salt.data(), c.salt.size(), c.info.data(),
                                       c.info.size(), out.data(), out.size()),
              0);
    EXPECT_EQ(Hex(out.data(), out.size()), c.okm);
  }
  uint8_t out[1];
  EXPECT_EQ(MatterCrypto_HKDF_SHA256(cases[0].ikm.data(), 22, nullptr, 0, nullptr, 0, out, 0), -1);
}

TEST(MatterCrypto, HmacRfc4231Cases) {
  struct Case {
    std::vector<uint8_t> key, data;
    const char* mac;
  } cases[] = {
      {std::vector<uint8_t>(20, 0x0b), Bytes("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {Bytes("Jefe"), Bytes("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::vector<uint8_t>(131, 0xaa), Bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const Case& c : cases) {
    uint8_t out[32];
    ASSERT_EQ(MatterCrypto_HMAC_SHA256(c.key.data(), c.key.size(), c.data.data(), c.data.size(), out), 0);
    EXPECT_EQ(Hex(out, 32), c.mac);
  }
}

TEST(MatterCrypto, Pbkdf2Rfc7914Cases) {
  struct Case {
    const char *password, *salt;
    uint32_t iterations;
    const char* dk;
  } cases[] = {
      {"passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c71b845b1e30bd5"
       "09112041d3a19783"},
      {"Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c9b3176a272bdebba1d078"
       "478f62b397f33c8d"},
  };
  for (const Case& c : cases) {
    uint8_t out[64];
    ASSERT_EQ(MatterCrypto_PBKDF2_HMAC_SHA256(reinterpret_cast<const uint8_t*>(c.password), strlen(c.password),
                                              reinterpret_cast<const uint8_t*>(c.salt), strlen(c.salt), c.iterations,
                                              out, sizeof out),
              0);
    EXPECT_EQ(Hex(out, 64), c.dk);
  }
  uint8_t out[8];
  EXPECT_EQ(MatterCrypto_PBKDF2_HMAC_SHA256(reinterpret_cast<const uint8_t*>("a"), 1, nullptr, 0, 0, out, 8), -1);
  EXPECT_EQ(MatterCrypto_PBKDF2_HMAC_SHA256(reinterpret_cast<const uint8_t*>("a"), 1, nullptr, 0, 1, out, 0), -1);
}

TEST(MatterCrypto, CcmRfc3610PacketsAndTagChecks) {
  const std::vector<uint8_t> key = Range(0xc0, 0xcf);
  struct Case {
    const char* nonce;
    int last;
    const char* sealed;  // ciphertext then the 8-byte tag
  } cases[] = {
      {"00000003020100a0a1a2a3a4a5", 0x1e, "588c979a61c663d2f066d0c2c0f989806d5f6b61dac38417e8d12cfdf926e0"},
      {"00000004030201a0a1a2a3a4a5", 0x1f, "72c91a36e135f8cf291ca894085c87e3cc15c439c9e43a3ba091d56e10400916"},
  };
  const std::vector<uint8_t> aad = Range(0x00, 0x07);
  for (const Case& c : cases) {
    std::vector<uint8_t> nonce = Unhex(c.nonce), plain = Range(0x08, c.last);
    std::vector<uint8_t> cipher(plain.size()), tag(8), back(plain.size());
    ASSERT_EQ(MatterCrypto_AES128CCM_Encrypt(key.data(), nonce.data(), nonce.size(), aad.data(), aad.size(),
                                             plain.data(), plain.size(), cipher.data(), tag.data(), tag.size()),
              0);
    EXPECT_EQ(Hex(cipher.data(), cipher.size()) + Hex(tag.data(), tag.size()), c.sealed);
    ASSERT_EQ(MatterCrypto_AES128CCM_Decrypt(key.data(), nonce.data(), nonce.size(), aad.data(), aad.size(),
                                             cipher.data(), cipher.size(), tag.data(), tag.size(), back.data()),
              0);
    EXPECT_EQ(back, plain);
    std::vector<uint8_t> badAad = aad;
    badAad[3] ^= 0x01;
    EXPECT_EQ(MatterCrypto_AES128CCM_Decrypt(key.data(), nonce.data(), nonce.size(), badAad.data(), badAad.size(),
                                             cipher.data(), cipher.size(), tag.data(), tag.size(), back.data()),
              -4);
    EXPECT_EQ(back, std::vector<uint8_t>(plain.size(), 0)) << "a refused plaintext is wiped";
  }
  // 16-byte tags and a 13-byte nonce as enrolment uses them, against python's AESCCM.
  std::vector<uint8_t> nonce = Unhex("02000000000000000700000000"), plain = Bytes("OtClaimAck payload");
  std::vector<uint8_t> cipher(plain.size()), tag(16);
  ASSERT_EQ(MatterCrypto_AES128CCM_Encrypt(key.data(), nonce.data(), 13, reinterpret_cast<const uint8_t*>("OtInfo"),
                                           6, plain.data(), plain.size(), cipher.data(), tag.data(), 16),
            0);
  ovextest::ProcessResult r = ovextest::RunProcess(
      {"/usr/bin/python3", "-c",
       "import sys;from cryptography.hazmat.primitives.ciphers.aead import AESCCM;"
       "print(AESCCM(bytes.fromhex(sys.argv[1]),16).encrypt(bytes.fromhex(sys.argv[2]),sys.argv[3].encode(),"
       "b'OtInfo').hex())",
       Hex(key.data(), 16), Hex(nonce.data(), 13), "OtClaimAck payload"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Hex(cipher.data(), cipher.size()) + Hex(tag.data(), 16) + "\n");
}

TEST(MatterCrypto, EcdsaRfc6979P256) {
  std::vector<uint8_t> d = Unhex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
  std::vector<uint8_t> q = Unhex(
      "0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb67903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f"
      "5177a3c294d4462299");
  uint8_t pub[65];
  ASSERT_EQ(MatterCrypto_P256_MulG(d.data(), pub), 0);
  EXPECT_EQ(Hex(pub, 65), Hex(q.data(), 65));
  struct Case {
    const char *message, *rs;
  } cases[] = {
      {"sample",
       "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064d"
       "c4ab2f843acda8"},
      {"test",
       "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367019f4113742a2b14bd25926b49c649155f267e60d3814b4c0c"
       "c84250e46f0083"},
  };
  for (const Case& c : cases) {
    uint8_t sig[64];
    const uint8_t* m = reinterpret_cast<const uint8_t*>(c.message);
    ASSERT_EQ(MatterCrypto_P256_ECDSA_Sign(d.data(), m, strlen(c.message), sig), 0);
    EXPECT_EQ(Hex(sig, 64), c.rs);
    EXPECT_EQ(MatterCrypto_P256_ECDSA_Verify(q.data(), m, strlen(c.message), sig), 0);
    sig[10] ^= 0x01;
    EXPECT_EQ(MatterCrypto_P256_ECDSA_Verify(q.data(), m, strlen(c.message), sig), -4);
  }
  uint8_t bad[65];
  memcpy(bad, q.data(), 65);
  bad[64] ^= 0x01;
  uint8_t sig[64] = {};
  EXPECT_EQ(MatterCrypto_P256_ECDSA_Verify(bad, reinterpret_cast<const uint8_t*>("x"), 1, sig), -1);
}

TEST(MatterCrypto, PointChecksArithmeticAndEcdh) {
  uint8_t kp1[97], kp2[97];
  ASSERT_EQ(MatterCrypto_P256_GenerateKeypair(kp1), 0);
  ASSERT_EQ(MatterCrypto_P256_GenerateKeypair(kp2), 0);
  EXPECT_EQ(MatterCrypto_P256_PointValid(kp1 + 32), 0);
  uint8_t s1[32], s2[32];
  ASSERT_EQ(MatterCrypto_P256_ECDH(kp1, kp2 + 32, s1), 0);
  ASSERT_EQ(MatterCrypto_P256_ECDH(kp2, kp1 + 32, s2), 0);
  EXPECT_EQ(Hex(s1, 32), Hex(s2, 32));
  // (A + B) − B = A.
  uint8_t sum[65], diff[65];
  ASSERT_EQ(MatterCrypto_P256_PointAdd(kp1 + 32, kp2 + 32, sum), 0);
  ASSERT_EQ(MatterCrypto_P256_PointSub(sum, kp2 + 32, diff), 0);
  EXPECT_EQ(Hex(diff, 65), Hex(kp1 + 32, 65));
  // Invalid points: not on the curve, a compressed prefix, all zero.
  uint8_t offCurve[65], compressed[65], zero[65] = {};
  memcpy(offCurve, kp1 + 32, 65);
  offCurve[40] ^= 0x01;
  memcpy(compressed, kp1 + 32, 65);
  compressed[0] = 0x02;
  zero[0] = 0x04;
  for (const uint8_t* p : {static_cast<const uint8_t*>(offCurve), static_cast<const uint8_t*>(compressed),
                           static_cast<const uint8_t*>(zero)}) {
    EXPECT_EQ(MatterCrypto_P256_PointValid(p), -1);
    EXPECT_EQ(MatterCrypto_P256_Mul(kp1, p, sum), -1);
    EXPECT_EQ(MatterCrypto_P256_PointAdd(p, kp2 + 32, sum), -1);
  }
  // Reduction of n + 5 gives 5.
  std::vector<uint8_t> n5 = Unhex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632556");
  uint8_t r[32];
  ASSERT_EQ(MatterCrypto_P256_ScalarReduce(n5.data(), n5.size(), r), 0);
  EXPECT_EQ(Hex(r, 32), std::string(62, '0') + "05");
}

// RFC 9383 Appendix C, P-256 with SHA-256.
struct Rfc9383 {
  std::vector<uint8_t> context = Bytes("SPAKE2+-P256-SHA256-HKDF-SHA256-HMAC-SHA256 Test Vectors");
  std::vector<uint8_t> w0 = Unhex("bb8e1bbcf3c48f62c08db243652ae55d3e5586053fca77102994f23ad95491b3");
  std::vector<uint8_t> w1 = Unhex("7e945f34d78785b8a3ef44d0df5a1a97d6b3b460409a345ca7830387a74b1dba");
  std::string L =
      "04eb7c9db3d9a9eb1f8adab81b5794c1f13ae3e225efbe91ea487425854c7fc00f00bfedcbd09b2400142d40a14f2064ef31dfaa903b91d1"
      "faea7093d835966efd";
  std::vector<uint8_t> x = Unhex("d1232c8e8693d02368976c174e2088851b8365d0d79a9eee709c6a05a2fad539");
  std::string X =
      "04ef3bd051bf78a2234ec0df197f7828060fe9856503579bb1733009042c15c0c1de127727f418b5966afadfdd95a6e4591d171056b333da"
      "b97a79c7193e341727";
  std::vector<uint8_t> y = Unhex("717a72348a182085109c8d3917d6c43d59b224dc6a7fc4f0483232fa6516d8b3");
  std::string Y =
      "04c0f65da0d11927bdf5d560c69e1d7d939a05b0e88291887d679fcadea75810fb5cc1ca7494db39e82ff2f50665255d76173e09986ab467"
      "42c798a9a68437b048";
  std::string Z =
      "04bbfce7dd7f277819c8da21544afb7964705569bdf12fb92aa388059408d50091a0c5f1d3127f56813b5337f9e4e67e2ca633117a4fbd55"
      "9946ab474356c41839";
  std::string V =
      "0458bf27c6bca011c9ce1930e8984a797a3419797b936629a5a937cf2f11c8b9514b82b993da8a46e664f23db7c01edc87faa530db01c2ee"
      "405230b18997f16b68";
  const char* kMain = "4c59e1ccf2cfb961aa31bd9434478a1089b56cd11542f53d3576fb6c2a438a29";
};

TEST(Spake2p, Rfc9383VectorThroughBothRoles) {
  Rfc9383 v;
  // M and N as the RFC gives them, compressed.
  EXPECT_EQ(Hex(Spake2p_M + 1, 32), "886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f");
  EXPECT_EQ(Spake2p_M[64] & 1, 0);
  EXPECT_EQ(Hex(Spake2p_N + 1, 32), "d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49");
  EXPECT_EQ(Spake2p_N[64] & 1, 1);

  uint8_t L[65];
  ASSERT_EQ(MatterCrypto_P256_MulG(v.w1.data(), L), 0);
  EXPECT_EQ(Hex(L, 65), v.L);

  uint8_t ctx[32] = {};
  Spake2pProverState prover;
  ASSERT_EQ(Spake2p_Prover_Begin(&prover, ctx, v.w0.data(), v.w1.data()), 0);
  uint8_t X[65];
  ASSERT_EQ(Spake2p_Prover_MakeShare(&prover, v.x.data(), X), 0);
  EXPECT_EQ(Hex(X, 65), v.X);

  Spake2pVerifierState verifier;
  ASSERT_EQ(Spake2p_Verifier_Begin(&verifier, ctx, v.w0.data(), L), 0);
  uint8_t Y[65], cB[32];
  ASSERT_EQ(Spake2p_Verifier_Process(&verifier, X, v.y.data(), Y, cB), 0);
  EXPECT_EQ(Hex(Y, 65), v.Y);

  uint8_t Zv[65], Vv[65], Zp[65], Vp[65];
  ASSERT_EQ(Spake2p_Verifier_PointsZV(v.y.data(), v.w0.data(), L, X, Zv, Vv), 0);
  ASSERT_EQ(Spake2p_Prover_PointsZV(v.x.data(), v.w0.data(), v.w1.data(), Y, Zp, Vp), 0);
  EXPECT_EQ(Hex(Zv, 65), v.Z);
  EXPECT_EQ(Hex(Zp, 65), v.Z);
  EXPECT_EQ(Hex(Vv, 65), v.V);
  EXPECT_EQ(Hex(Vp, 65), v.V);

  uint8_t tt[Spake2p_MaxTranscript];
  size_t length = 0;
  const uint8_t* client = reinterpret_cast<const uint8_t*>("client");
  const uint8_t* server = reinterpret_cast<const uint8_t*>("server");
  ASSERT_EQ(Spake2p_Transcript(v.context.data(), v.context.size(), client, 6, server, 6, X, Y, Zv, Vv, v.w0.data(), tt,
                               sizeof tt, &length),
            0);
  EXPECT_EQ(length, 570u);
  uint8_t h[32];
  ASSERT_EQ(MatterCrypto_SHA256(tt, length, h), 0);
  EXPECT_EQ(Hex(h, 32), v.kMain);
  // Our own form, a 32-byte context and empty identities, is 534 bytes.
  ASSERT_EQ(Spake2p_Transcript(ctx, 32, nullptr, 0, nullptr, 0, X, Y, Zv, Vv, v.w0.data(), tt, sizeof tt, &length), 0);
  EXPECT_EQ(length, 534u);

  // The key schedule (Ka, KcA, KcB, cA, cB, Ke) against the python peer.
  uint8_t cA[32];
  ASSERT_EQ(Spake2p_Prover_Process(&prover, Y, cB, cA), 0);
  ASSERT_EQ(Spake2p_Verifier_Confirm(&verifier, cA), 0);
  std::vector<std::string> py = Peer({"verifier", Hex(ctx, 32), Hex(v.w0.data(), 32), v.L, v.X, Hex(v.y.data(), 32)});
  ASSERT_EQ(py.size(), 4u);
  EXPECT_EQ(py[0], v.Y);
  EXPECT_EQ(py[1], Hex(cB, 32));
  EXPECT_EQ(py[2], Hex(cA, 32));
  EXPECT_EQ(py[3], Hex(verifier.Ke, 16));
  EXPECT_EQ(Hex(prover.Ke, 16), Hex(verifier.Ke, 16));
}

TEST(Spake2p, RolesAgainstThePythonPeerWithRandomScalars) {
  uint8_t ctx[32], w0[32], w1[32], L[65];
  ASSERT_EQ(MatterCrypto_RandomBytes(ctx, 32), 0);
  ASSERT_EQ(MatterCrypto_P256_RandomScalar(w0), 0);
  ASSERT_EQ(MatterCrypto_P256_RandomScalar(w1), 0);
  ASSERT_EQ(MatterCrypto_P256_MulG(w1, L), 0);

  // Our verifier (random y) against the python prover.
  Spake2pVerifierState verifier;
  ASSERT_EQ(Spake2p_Verifier_Begin(&verifier, ctx, w0, L), 0);
  uint8_t x[32];
  ASSERT_EQ(MatterCrypto_P256_RandomScalar(x), 0);
  std::vector<std::string> share = Peer({"share", Hex(w0, 32), Hex(x, 32)});
  ASSERT_EQ(share.size(), 1u);
  std::vector<uint8_t> X = Unhex(share[0]);
  uint8_t Y[65], cB[32];
  ASSERT_EQ(Spake2p_Verifier_Process(&verifier, X.data(), nullptr, Y, cB), 0);
  std::vector<std::string> py = Peer({"prover", Hex(ctx, 32), Hex(w0, 32), Hex(w1, 32), Hex(x, 32), Hex(Y, 65)});
  ASSERT_EQ(py.size(), 4u);
  EXPECT_EQ(py[2], Hex(cB, 32));
  EXPECT_EQ(Spake2p_Verifier_Confirm(&verifier, Unhex(py[1]).data()), 0);
  EXPECT_EQ(py[3], Hex(verifier.Ke, 16));

  // Our prover (random x) against the python verifier.
  Spake2pProverState prover;
  ASSERT_EQ(Spake2p_Prover_Begin(&prover, ctx, w0, w1), 0);
  uint8_t Xp[65];
  ASSERT_EQ(Spake2p_Prover_MakeShare(&prover, nullptr, Xp), 0);
  uint8_t y[32];
  ASSERT_EQ(MatterCrypto_P256_RandomScalar(y), 0);
  py = Peer({"verifier", Hex(ctx, 32), Hex(w0, 32), Hex(L, 65), Hex(Xp, 65), Hex(y, 32)});
  ASSERT_EQ(py.size(), 4u);
  uint8_t cA[32];
  ASSERT_EQ(Spake2p_Prover_Process(&prover, Unhex(py[0]).data(), Unhex(py[1]).data(), cA), 0);
  EXPECT_EQ(Hex(cA, 32), py[2]);
  EXPECT_EQ(Hex(prover.Ke, 16), py[3]);
  uint8_t keys[48];
  EXPECT_EQ(Spake2p_Prover_SessionKeys(&prover, keys), 0);
}

TEST(Spake2p, EdgeCases) {
  uint8_t ctx[32] = {1}, w0[32], w1[32], L[65], other[32];
  ASSERT_EQ(MatterCrypto_P256_RandomScalar(w0), 0);
  ASSERT_EQ(MatterCrypto_P256_RandomScalar(w1), 0);
  ASSERT_EQ(MatterCrypto_P256_RandomScalar(other), 0);
  ASSERT_EQ(MatterCrypto_P256_MulG(w1, L), 0);
  const uint8_t x[32] = {0, 0, 7}, y[32] = {0, 0, 9};

  Spake2pVerifierState v;
  ASSERT_EQ(Spake2p_Verifier_Begin(&v, ctx, w0, L), 0);
  uint8_t cA[32] = {};
  EXPECT_EQ(Spake2p_Verifier_Confirm(&v, cA), -4);
  uint8_t keys[48];
  EXPECT_EQ(Spake2p_Verifier_SessionKeys(&v, keys), -4);

  // A share off the curve or with another prefix: -1, ready stays clear.
  Spake2pProverState p;
  ASSERT_EQ(Spake2p_Prover_Begin(&p, ctx, w0, w1), 0);
  uint8_t X[65], Y[65], cB[32];
  ASSERT_EQ(Spake2p_Prover_MakeShare(&p, x, X), 0);
  uint8_t bad[65];
  memcpy(bad, X, 65);
  bad[64] ^= 1;
  EXPECT_EQ(Spake2p_Verifier_Process(&v, bad, y, Y, cB), -1);
  memcpy(bad, X, 65);
  bad[0] = 0x03;
  EXPECT_EQ(Spake2p_Verifier_Process(&v, bad, y, Y, cB), -1);
  EXPECT_EQ(v.ready, 0);

  // Deterministic with fixed scalars; a changed cA byte gives -3.
  ASSERT_EQ(Spake2p_Verifier_Process(&v, X, y, Y, cB), 0);
  uint8_t Y2[65], cB2[32];
  Spake2pVerifierState v2;
  ASSERT_EQ(Spake2p_Verifier_Begin(&v2, ctx, w0, L), 0);
  ASSERT_EQ(Spake2p_Verifier_Process(&v2, X, y, Y2, cB2), 0);
  EXPECT_EQ(Hex(Y, 65), Hex(Y2, 65));
  EXPECT_EQ(Hex(cB, 32), Hex(cB2, 32));
  ASSERT_EQ(Spake2p_Prover_Process(&p, Y, cB, cA), 0);
  cA[31] ^= 0x80;
  EXPECT_EQ(Spake2p_Verifier_Confirm(&v, cA), -3);
  cA[31] ^= 0x80;
  EXPECT_EQ(Spake2p_Verifier_Confirm(&v, cA), 0);

  // A different w0 on the prover's side: both confirmations fail.
  Spake2pProverState wrong;
  ASSERT_EQ(Spake2p_Prover_Begin(&wrong, ctx, other, w1), 0);
  ASSERT_EQ(Spake2p_Prover_MakeShare(&wrong, x, X), 0);
  Spake2pVerifierState v3;
  ASSERT_EQ(Spake2p_Verifier_Begin(&v3, ctx, w0, L), 0);
  ASSERT_EQ(Spake2p_Verifier_Process(&v3, X, y, Y, cB), 0);
  EXPECT_EQ(Spake2p_Prover_Process(&wrong, Y, cB, cA), -3);
  EXPECT_EQ(wrong.confirmed, 0);
  ASSERT_EQ(Spake2p_Verifier_Confirm(&v3, cA), -3);  // cA was never released: still the old one
}

TEST(Spake2p, MatterPinDerivationAndContext) {
  const uint8_t salt[16] = {'S', 'P', 'A', 'K', 'E', '2', 'P', ' ', 'K', 'e', 'y', ' ', 'S', 'a', 'l', 't'};
  uint8_t w0[32], w1[32], w0b[32], L[65];
  ASSERT_EQ(Spake2p_DeriveW0W1(20202021, salt, 16, 1000, w0, w1), 0);
  ASSERT_EQ(Spake2p_DeriveW0L(20202021, salt, 16, 1000, w0b, L), 0);
  EXPECT_EQ(Hex(w0, 32), Hex(w0b, 32));
  // The PIN as 4 little-endian bytes through python's PBKDF2.
  ovextest::ProcessResult r = ovextest::RunProcess(
      {"/usr/bin/python3", "-c",
       "import sys,struct;from cryptography.hazmat.primitives import hashes;"
       "from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC;"
       "from ecdsa import NIST256p;n=NIST256p.generator.order();"
       "ws=PBKDF2HMAC(hashes.SHA256(),80,b'SPAKE2P Key Salt',1000).derive(struct.pack('<I',20202021));"
       "print((int.from_bytes(ws[:40],'big')%n).to_bytes(32,'big').hex(),(int.from_bytes(ws[40:],'big')%n).to_bytes(32,'big').hex())"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Hex(w0, 32) + " " + Hex(w1, 32) + "\n");
  uint8_t out[32], ref[32];
  const uint8_t ab[] = {'a', 'b'};
  ASSERT_EQ(Spake2p_Context(ab, 1, ab + 1, 1, out), 0);
  std::string text = std::string("CHIP PAKE V1 Commissioning") + "ab";
  ASSERT_EQ(MatterCrypto_SHA256(reinterpret_cast<const uint8_t*>(text.data()), text.size(), ref), 0);
  EXPECT_EQ(Hex(out, 32), Hex(ref, 32));
  std::vector<uint8_t> big(743);
  EXPECT_EQ(Spake2p_Context(big.data(), 400, big.data(), 343, out), -1);
  EXPECT_EQ(Spake2p_Context(big.data(), 400, big.data(), 342, out), 0);
}

}  // namespace
