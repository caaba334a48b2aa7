#include "base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Encode(const std::string& s) {
  std::vector<char> out(base64_length((int)s.size()) + 1);
  int n = base64_encode_w((const uint8_t*)s.data(), (int)s.size(), out.data());
  EXPECT_EQ(n, (int)strlen(out.data()));
  return out.data();
}

std::string Decode(const std::string& s) {
  uint8_t out[64];
  int n = base64_decode_w(s.data(), (int)s.size(), out);
  EXPECT_GE(n, 0);
  return std::string((const char*)out, n < 0 ? 0 : (size_t)n);
}

TEST(Base64, Rfc4648Section10Vectors) {
  const char* vectors[][2] = {{"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},      {"foo", "Zm9v"},
                              {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (auto& v : vectors) {
    SCOPED_TRACE(v[0]);
    EXPECT_EQ(Encode(v[0]), v[1]);
    EXPECT_EQ(Decode(v[1]), v[0]);
    EXPECT_EQ(base64_length((int)strlen(v[0])), (int)strlen(v[1]));
  }
}

TEST(Base64, EveryByteValueRoundTrips) {
  uint8_t bytes[256];
  for (int i = 0; i < 256; i++) bytes[i] = (uint8_t)i;
  char text[400];
  int n = base64_encode_s(bytes, 256, text, sizeof(text));
  ASSERT_EQ(n, base64_length(256));
  uint8_t back[256];
  EXPECT_EQ(base64_decode_s(text, n, back, sizeof(back)), 256);
  EXPECT_EQ(memcmp(bytes, back, 256), 0);
  const uint8_t ff = 0xFF;
  EXPECT_EQ(base64_encode_w(&ff, 1, text), 4);
  EXPECT_STREQ(text, "/w==");
}

TEST(Base64, EncodeRefusesAnOutputThatCannotHoldTheNul) {
  char out[8];
  memset(out, 'X', sizeof(out));
  EXPECT_EQ(base64_encode_s((const uint8_t*)"abc", 3, out, 4), -1);
  EXPECT_EQ(out[0], 'X');
  EXPECT_EQ(base64_encode_s((const uint8_t*)"abc", 3, out, 5), 4);
  EXPECT_STREQ(out, "YWJj");
}

TEST(Base64, DecodeStopsAtPaddingBlanksAndForeignCharacters) {
  struct {
    const char* text;
    int expected;
  } cases[] = {{"YWJj", 3}, {"YWI=", 2}, {"YW", 1}, {"Y", 0}, {"YWJj YWJj", 3}, {"YWJj*YWJj", 3}, {"", 0}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t out[16];
    EXPECT_EQ(base64_decode_w(c.text, (int)strlen(c.text), out), c.expected);
  }
  // The length limits too.
  uint8_t out[16];
  EXPECT_EQ(base64_decode_w("YWJjYWJj", 4, out), 3);
}

TEST(Base64, DecodeRefusesToExceedTheOutputSize) {
  uint8_t out[4];
  memset(out, 0xEE, sizeof(out));
  EXPECT_EQ(base64_decode_s("YWJjYWJj", 8, out, 4), -1);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(base64_decode_s("YWJjYQ==", 8, out, 4), 4);
  EXPECT_EQ(memcmp(out, "abca", 4), 0);
}

TEST(Base64, AlphabetHelpers) {
  EXPECT_EQ(base64_is_base64('A'), 1);
  EXPECT_EQ(base64_is_base64('/'), 1);
  EXPECT_EQ(base64_is_base64('='), 0);
  EXPECT_EQ(base64_is_base64('-'), 0);
  EXPECT_EQ(base64_findChar('a'), 26);
  EXPECT_EQ(base64_findChar('/'), 63);
  EXPECT_EQ(base64_findChar('*'), 0);
  EXPECT_EQ(strlen(global_base64_chars), 64u);
}

TEST(Base64, UrlFormUsesDashDotUnderscore) {
  char out[32];
  EXPECT_STREQ(base64_escape_url(out, "a+b/c=="), "a-b.c__");
  char back[32];
  EXPECT_STREQ(base64_unescape_url(back, out), "a+b/c==");
  char inPlace[] = "+/=";
  EXPECT_STREQ(base64_escape_url(inPlace, inPlace), "-._");
}

}  // namespace
