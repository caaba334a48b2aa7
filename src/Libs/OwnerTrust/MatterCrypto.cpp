#include "MatterCrypto.h"

#include <mbedtls/bignum.h>
#include <mbedtls/ccm.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecdh.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/ecp.h>
#include <mbedtls/entropy.h>
#include <mbedtls/hkdf.h>
#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>
#include <mbedtls/sha256.h>

#include "Memory.h"

namespace {

// The generator's personalisation: 17 bytes, without terminator.
constexpr char kPersonalisation[] = "OvexEnrolDrbg/v01";
static_assert(sizeof(kPersonalisation) - 1 == 17);

mbedtls_entropy_context s_Entropy;
mbedtls_ctr_drbg_context s_Drbg;
bool s_Seeded = false;

int Rng(void* context, unsigned char* out, size_t n) {
  return mbedtls_ctr_drbg_random(context, out, n);
}

const mbedtls_md_info_t* Sha256Info() { return mbedtls_md_info_from_type(MBEDTLS_MD_SHA256); }

// One P-256 group per call, loaded afresh and freed by the destructor.
struct Group {
  mbedtls_ecp_group grp;
  int loaded;
  Group() {
    mbedtls_ecp_group_init(&grp);
    loaded = mbedtls_ecp_group_load(&grp, MBEDTLS_ECP_DP_SECP256R1) == 0;
  }
  ~Group() { mbedtls_ecp_group_free(&grp); }
};

struct Point {
  mbedtls_ecp_point p;
  Point() { mbedtls_ecp_point_init(&p); }
  ~Point() { mbedtls_ecp_point_free(&p); }
};

struct Mpi {
  mbedtls_mpi m;
  Mpi() { mbedtls_mpi_init(&m); }
  ~Mpi() { mbedtls_mpi_free(&m); }  // mbedtls_mpi_free zeroes the limbs
};

// Decodes an uncompressed point and checks it lies on the curve (not the identity).
int ReadPoint(Group& g, const uint8_t* bytes, Point& out) {
  if (bytes == nullptr || bytes[0] != 0x04) return -1;
  if (mbedtls_ecp_point_read_binary(&g.grp, &out.p, bytes, MatterCrypto_PointSize) != 0) return -1;
  if (mbedtls_ecp_check_pubkey(&g.grp, &out.p) != 0) return -1;
  return 0;
}

int WritePoint(Group& g, const Point& p, uint8_t* out) {
  uint8_t buffer[MatterCrypto_PointSize];
  size_t length = 0;
  if (mbedtls_ecp_point_write_binary(&g.grp, &p.p, MBEDTLS_ECP_PF_UNCOMPRESSED, &length, buffer, sizeof buffer) != 0 ||
      length != MatterCrypto_PointSize) {
    return -2;
  }
  Memory_Copy(out, buffer, MatterCrypto_PointSize);
  return 0;
}

int ReadScalar(const uint8_t* k, Mpi& out) {
  return mbedtls_mpi_read_binary(&out.m, k, MatterCrypto_ScalarSize) == 0 ? 0 : -2;
}

int Ready() { return MatterCrypto_Initialize() == 0 ? 0 : -3; }

// out = a·A + b·B with one multi-scalar operation.
int MulAdd(const Mpi& a, const uint8_t A[65], const Mpi& b, const uint8_t B[65], uint8_t out[65]) {
  if (A == nullptr || B == nullptr || out == nullptr) return -1;
  Group g;
  if (!g.loaded) return -2;
  Point pa, pb, r;
  if (ReadPoint(g, A, pa) != 0 || ReadPoint(g, B, pb) != 0) return -1;
  if (mbedtls_ecp_muladd(&g.grp, &r.p, &a.m, &pa.p, &b.m, &pb.p) != 0) return -2;
  if (mbedtls_ecp_is_zero(&r.p)) return -2;
  return WritePoint(g, r, out);
}

}  // namespace

int MatterCrypto_Initialize() {
  if (s_Seeded) return 0;
  mbedtls_entropy_init(&s_Entropy);
  mbedtls_ctr_drbg_init(&s_Drbg);
  if (mbedtls_ctr_drbg_seed(&s_Drbg, mbedtls_entropy_func, &s_Entropy,
                            reinterpret_cast<const unsigned char*>(kPersonalisation),
                            sizeof(kPersonalisation) - 1) != 0) {
    mbedtls_ctr_drbg_free(&s_Drbg);
    mbedtls_entropy_free(&s_Entropy);
    return -2;
  }
  s_Seeded = true;
  return 0;
}

void MatterCrypto_Dispose() {
  if (!s_Seeded) return;
  mbedtls_ctr_drbg_free(&s_Drbg);
  mbedtls_entropy_free(&s_Entropy);
  s_Seeded = false;
}

int MatterCrypto_RandomBytes(uint8_t* buffer, size_t n) {
  if (buffer == nullptr && n > 0) return -1;
  if (MatterCrypto_Initialize() != 0) return -2;
  while (n > 0) {
    size_t chunk = n > MBEDTLS_CTR_DRBG_MAX_REQUEST ? MBEDTLS_CTR_DRBG_MAX_REQUEST : n;
    if (mbedtls_ctr_drbg_random(&s_Drbg, buffer, chunk) != 0) return -2;
    buffer += chunk;
    n -= chunk;
  }
  return 0;
}

int MatterCrypto_SHA256(const uint8_t* data, size_t n, uint8_t out[32]) {
  if ((data == nullptr && n > 0) || out == nullptr) return -1;
  return mbedtls_sha256_ret(data, n, out, 0) == 0 ? 0 : -2;
}

int MatterCrypto_HMAC_SHA256(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t n, uint8_t out[32]) {
  if ((key == nullptr && keyLength > 0) || (data == nullptr && n > 0) || out == nullptr) return -1;
  static const uint8_t empty = 0;
  return mbedtls_md_hmac(Sha256Info(), key != nullptr ? key : &empty, keyLength, data != nullptr ? data : &empty, n,
                         out) == 0
             ? 0
             : -2;
}

int MatterCrypto_HKDF_SHA256(const uint8_t* ikm, size_t ikmLength, const uint8_t* salt, size_t saltLength,
                             const uint8_t* info, size_t infoLength, uint8_t* out, size_t outLength) {
  if ((ikm == nullptr && ikmLength > 0) || (salt == nullptr && saltLength > 0) ||
      (info == nullptr && infoLength > 0) || out == nullptr || outLength == 0) {
    return -1;
  }
  static const uint8_t empty = 0;
  int rc = mbedtls_hkdf(Sha256Info(), salt, saltLength, ikm != nullptr ? ikm : &empty, ikmLength,
                        info != nullptr ? info : &empty, infoLength, out, outLength);
  if (rc != 0) {
    Memory_SetZero(out, static_cast<uint32_t>(outLength));
    return -2;
  }
  return 0;
}

int MatterCrypto_PBKDF2_HMAC_SHA256(const uint8_t* password, size_t length, const uint8_t* salt, size_t saltLength,
                                    uint32_t iterations, uint8_t* out, size_t outLength) {
  if ((password == nullptr && length > 0) || (salt == nullptr && saltLength > 0) || out == nullptr ||
      iterations == 0 || outLength == 0) {
    return -1;
  }
  static const uint8_t empty = 0;
  mbedtls_md_context_t md;
  mbedtls_md_init(&md);
  int rc = mbedtls_md_setup(&md, Sha256Info(), 1);
  if (rc == 0) {
    rc = mbedtls_pkcs5_pbkdf2_hmac(&md, password != nullptr ? password : &empty, length,
                                   salt != nullptr ? salt : &empty, saltLength, iterations,
                                   static_cast<uint32_t>(outLength), out);
  }
  mbedtls_md_free(&md);
  if (rc != 0) {
    Memory_SetZero(out, static_cast<uint32_t>(outLength));
    return -2;
  }
  return 0;
}

int MatterCrypto_AES128CCM_Encrypt(const uint8_t key[16], const uint8_t* nonce, size_t nonceLength,
                                   const uint8_t* aad, size_t aadLength, const uint8_t* plaintext, size_t n,
                                   uint8_t* ciphertext, uint8_t* tag, size_t tagLength) {
  if (key == nullptr || nonce == nullptr || tag == nullptr || tagLength == 0 || (aad == nullptr && aadLength > 0) ||
      (n > 0 && (plaintext == nullptr || ciphertext == nullptr))) {
    return -1;
  }
  mbedtls_ccm_context ccm;
  mbedtls_ccm_init(&ccm);
  int rc = mbedtls_ccm_setkey(&ccm, MBEDTLS_CIPHER_ID_AES, key, 128);
  if (rc == 0) rc = mbedtls_ccm_encrypt_and_tag(&ccm, n, nonce, nonceLength, aad, aadLength, plaintext, ciphertext,
                                                tag, tagLength);
  mbedtls_ccm_free(&ccm);
  if (rc == MBEDTLS_ERR_CCM_BAD_INPUT) return -1;
  return rc == 0 ? 0 : -2;
}

int MatterCrypto_AES128CCM_Decrypt(const uint8_t key[16], const uint8_t* nonce, size_t nonceLength,
                                   const uint8_t* aad, size_t aadLength, const uint8_t* ciphertext, size_t n,
                                   const uint8_t* tag, size_t tagLength, uint8_t* plaintext) {
  if (key == nullptr || nonce == nullptr || tag == nullptr || tagLength == 0 || (aad == nullptr && aadLength > 0) ||
      (n > 0 && (plaintext == nullptr || ciphertext == nullptr))) {
    return -1;
  }
  mbedtls_ccm_context ccm;
  mbedtls_ccm_init(&ccm);
  int rc = mbedtls_ccm_setkey(&ccm, MBEDTLS_CIPHER_ID_AES, key, 128);
  if (rc == 0) rc = mbedtls_ccm_auth_decrypt(&ccm, n, nonce, nonceLength, aad, aadLength, ciphertext, plaintext, tag,
                                             tagLength);
  mbedtls_ccm_free(&ccm);
  if (rc == 0) return 0;
  if (n > 0) Memory_SetZero(plaintext, static_cast<uint32_t>(n));
  if (rc == MBEDTLS_ERR_CCM_AUTH_FAILED) return -4;
  return rc == MBEDTLS_ERR_CCM_BAD_INPUT ? -1 : -2;
}

int MatterCrypto_P256_PointValid(const uint8_t P[65]) {
  if (P == nullptr) return -1;
  Group g;
  if (!g.loaded) return -2;
  Point p;
  return ReadPoint(g, P, p);
}

int MatterCrypto_P256_ScalarReduce(const uint8_t* bytes, size_t n, uint8_t out[32]) {
  if (bytes == nullptr || n == 0 || out == nullptr) return -1;
  Group g;
  if (!g.loaded) return -2;
  Mpi a, r;
  if (mbedtls_mpi_read_binary(&a.m, bytes, n) != 0 || mbedtls_mpi_mod_mpi(&r.m, &a.m, &g.grp.N) != 0 ||
      mbedtls_mpi_write_binary(&r.m, out, MatterCrypto_ScalarSize) != 0) {
    return -2;
  }
  return 0;
}

int MatterCrypto_P256_RandomScalar(uint8_t out[32]) {
  if (out == nullptr) return -1;
  if (Ready() != 0) return -3;
  Group g;
  if (!g.loaded) return -2;
  Mpi d;
  if (mbedtls_ecp_gen_privkey(&g.grp, &d.m, Rng, &s_Drbg) != 0 ||
      mbedtls_mpi_write_binary(&d.m, out, MatterCrypto_ScalarSize) != 0) {
    return -2;
  }
  return 0;
}

int MatterCrypto_P256_MulG(const uint8_t k[32], uint8_t out[65]) {
  if (k == nullptr || out == nullptr) return -1;
  if (Ready() != 0) return -3;
  Group g;
  if (!g.loaded) return -2;
  Mpi m;
  Point r;
  if (ReadScalar(k, m) != 0) return -2;
  if (mbedtls_ecp_mul(&g.grp, &r.p, &m.m, &g.grp.G, Rng, &s_Drbg) != 0) return -2;
  return WritePoint(g, r, out);
}

int MatterCrypto_P256_Mul(const uint8_t k[32], const uint8_t P[65], uint8_t out[65]) {
  if (k == nullptr || P == nullptr || out == nullptr) return -1;
  Group g;
  if (!g.loaded) return -2;
  Point p, r;
  if (ReadPoint(g, P, p) != 0) return -1;
  if (Ready() != 0) return -3;
  Mpi m;
  if (ReadScalar(k, m) != 0) return -2;
  if (mbedtls_ecp_mul(&g.grp, &r.p, &m.m, &p.p, Rng, &s_Drbg) != 0) return -2;
  return WritePoint(g, r, out);
}

int MatterCrypto_P256_PointAdd(const uint8_t A[65], const uint8_t B[65], uint8_t out[65]) {
  Mpi one;
  if (mbedtls_mpi_lset(&one.m, 1) != 0) return -2;
  return MulAdd(one, A, one, B, out);
}

int MatterCrypto_P256_PointSub(const uint8_t A[65], const uint8_t B[65], uint8_t out[65]) {
  Group g;
  if (!g.loaded) return -2;
  Mpi one, minusOne;
  if (mbedtls_mpi_lset(&one.m, 1) != 0 || mbedtls_mpi_sub_int(&minusOne.m, &g.grp.N, 1) != 0) return -2;
  return MulAdd(one, A, minusOne, B, out);
}

int MatterCrypto_P256_GenerateKeypair(uint8_t out[97]) {
  if (out == nullptr) return -1;
  if (Ready() != 0) return -2;
  uint8_t d[MatterCrypto_ScalarSize];
  int rc = MatterCrypto_P256_RandomScalar(d);
  if (rc == 0) rc = MatterCrypto_P256_MulG(d, out + MatterCrypto_ScalarSize);
  if (rc == 0) Memory_Copy(out, d, MatterCrypto_ScalarSize);
  Memory_SetZero(d, sizeof d);
  return rc == 0 ? 0 : -2;
}

int MatterCrypto_P256_ECDH(const uint8_t privateKey[32], const uint8_t publicKey[65], uint8_t out[32]) {
  if (privateKey == nullptr || publicKey == nullptr || out == nullptr) return -1;
  Group g;
  if (!g.loaded) return -2;
  Point q;
  if (ReadPoint(g, publicKey, q) != 0) return -1;
  if (Ready() != 0) return -2;
  Mpi d, z;
  if (ReadScalar(privateKey, d) != 0 ||
      mbedtls_ecdh_compute_shared(&g.grp, &z.m, &q.p, &d.m, Rng, &s_Drbg) != 0 ||
      mbedtls_mpi_write_binary(&z.m, out, MatterCrypto_ScalarSize) != 0) {
    return -2;
  }
  return 0;
}

int MatterCrypto_P256_ECDSA_Sign(const uint8_t privateKey[32], const uint8_t* message, size_t n, uint8_t out[64]) {
  if (privateKey == nullptr || (message == nullptr && n > 0) || out == nullptr) return -1;
  if (Ready() != 0) return -2;
  uint8_t hash[32];
  if (MatterCrypto_SHA256(message, n, hash) != 0) return -2;
  Group g;
  if (!g.loaded) return -2;
  Mpi d, r, s;
  int rc = ReadScalar(privateKey, d);
  if (rc == 0 && mbedtls_ecdsa_sign_det_ext(&g.grp, &r.m, &s.m, &d.m, hash, sizeof hash, MBEDTLS_MD_SHA256, Rng,
                                            &s_Drbg) != 0) {
    rc = -2;
  }
  if (rc == 0 && (mbedtls_mpi_write_binary(&r.m, out, 32) != 0 || mbedtls_mpi_write_binary(&s.m, out + 32, 32) != 0)) {
    rc = -2;
  }
  Memory_SetZero(hash, sizeof hash);
  return rc;
}

int MatterCrypto_P256_ECDSA_Verify(const uint8_t publicKey[65], const uint8_t* message, size_t n,
                                   const uint8_t signature[64]) {
  if (publicKey == nullptr || (message == nullptr && n > 0) || signature == nullptr) return -1;
  Group g;
  if (!g.loaded) return -2;
  Point q;
  if (ReadPoint(g, publicKey, q) != 0) return -1;
  uint8_t hash[32];
  if (MatterCrypto_SHA256(message, n, hash) != 0) return -2;
  Mpi r, s;
  if (mbedtls_mpi_read_binary(&r.m, signature, 32) != 0 || mbedtls_mpi_read_binary(&s.m, signature + 32, 32) != 0) {
    return -2;
  }
  int rc = mbedtls_ecdsa_verify(&g.grp, hash, sizeof hash, &q.p, &r.m, &s.m);
  if (rc == 0) return 0;
  return rc == MBEDTLS_ERR_ECP_VERIFY_FAILED ? -4 : -2;
}
