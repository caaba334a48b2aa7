#include "hex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "StringBuffer.h"

namespace {

TEST(Hex, ToStringWritesLowerCaseIntoTheSharedBuffer) {
  const uint8_t bytes[] = {0x00, 0xAB, 0x7f, 0xFF};
  char* text = hex_toString(bytes, sizeof(bytes));
  EXPECT_EQ(text, g_StringBuffer);
  EXPECT_STREQ(text, "00ab7fff");
  EXPECT_STREQ(hex_toString(bytes, 0), "");
}

TEST(Hex, ToStringRefusesWhatDoesNotFitTheBuffer) {
  std::vector<uint8_t> big(2048, 0x5a);
  g_StringBuffer[0] = 'X';
  EXPECT_EQ(hex_toString(big.data(), big.size()), nullptr);
  EXPECT_EQ(g_StringBuffer[0], 'X');
  char* text = hex_toString(big.data(), 2047);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(strlen(text), 4094u);
}

struct ParseCase {
  const char* text;
  int length;
  int size;
  bool ex;
  int expected;
  std::vector<uint8_t> bytes;
};

TEST(Hex, ParseTable) {
  const ParseCase cases[] = {
      {"0a:1b:2c", 0, 8, false, 3, {0x0a, 0x1b, 0x2c}},
      {"0a:1b:2c", 0, 2, false, 2, {0x0a, 0x1b}},
      {"0a:zz", 0, 8, false, -1, {0x0a}},
      {"AbCd", 0, 8, false, 2, {0xab, 0xcd}},
      {"0a1b2c", 4, 8, false, 2, {0x0a, 0x1b}},
      {"0a1b2c", 5, 8, false, 2, {0x0a, 0x1b}},  // length rounded down to even
      {"0a1", 0, 8, false, 1, {0x0a}},           // a last single digit is ignored
      {"0a-1b", 0, 8, true, 2, {0x0a, 0x1b}},
      {"0a-1b", 0, 8, false, -1, {0x0a}},  // '-' is a separator only for hex_parse_ex
      {"0a:1bcc", 4, 8, false, 1, {0x0a}},  // the pair "1b" would straddle the length
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t out[8];
    memset(out, 0xEE, sizeof(out));
    int rc = c.ex ? hex_parse_ex(c.text, c.length, out, c.size) : hex_parse(c.text, c.length, out, c.size);
    EXPECT_EQ(rc, c.expected);
    EXPECT_EQ(std::vector<uint8_t>(out, out + c.bytes.size()), c.bytes);
    if (c.size < 8) {
      EXPECT_EQ(out[c.size], 0xEE);  // nothing beyond size
    }
  }
}

TEST(Hex, ParseStringReportsTheCharactersConsumed) {
  uint8_t out[4];
  int consumed = -1;
  EXPECT_EQ(hex_parse_string("de:ad:be", out, 4, &consumed), 3);
  EXPECT_EQ(consumed, 8);
  EXPECT_EQ(hex_parse_string("deadbeefcafe", out, 4, nullptr), 4);
  EXPECT_EQ(out[3], 0xef);
  consumed = -1;
  EXPECT_EQ(hex_parse_string("dx", out, 4, &consumed), -1);
  EXPECT_EQ(consumed, -1);
}

}  // namespace
