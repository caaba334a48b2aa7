// PBKDF2-HMAC-SHA-256 against the published vectors of RFC 7914, section 11.
#include "wCom/Encryption/Tyv_Pbkdf2.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TestSupport.h"

namespace {

struct Vector {
  const char* password;
  const char* salt;
  uint32_t iterations;
  const char* derivedHex;  // 64 bytes
};

constexpr Vector kRfc7914[] = {
    {"passwd", "salt", 1,
     "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
     "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
    {"Password", "NaCl", 80000,
     "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
     "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
};

TEST(Pbkdf2, HmacSha256MatchesRfc7914) {
  for (const Vector& v : kRfc7914) {
    uint8_t out[64];
    ASSERT_EQ(Tyv_Pbkdf2_HmacSha256((const uint8_t*)v.password, strlen(v.password), (const uint8_t*)v.salt,
                                    strlen(v.salt), v.iterations, out, sizeof(out)),
              0);
    EXPECT_EQ(ovextest::Hex(out, sizeof(out)), v.derivedHex) << v.password;
  }
}

TEST(Pbkdf2, RefusesZeroIterationsAndClearsTheOutput) {
  uint8_t out[32];
  memset(out, 0xAA, sizeof(out));
  EXPECT_EQ(Tyv_Pbkdf2_HmacSha256((const uint8_t*)"p", 1, (const uint8_t*)"s", 1, 0, out, sizeof(out)), -1);
  for (uint8_t b : out) EXPECT_EQ(b, 0);
}

}  // namespace
