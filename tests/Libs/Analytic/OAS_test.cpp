// The mail hash against Python's hashlib values of the normalised addresses.
#include "Analytic/OAS.h"

#include <gtest/gtest.h>

#include <string>

TEST(OAS, MailHashNormalisesAndMatchesSha256) {
  char out[65];
  // hashlib.sha256(b"").hexdigest()
  const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  // hashlib.sha256(b"owner@example.com").hexdigest()
  const std::string owner = "c8cd3c6427301eaf6665bccacd65ddb614527acc843a15463e3faba57124c351";
  ASSERT_EQ(0, OAS_MailHash("   ", out));
  EXPECT_EQ(empty, out);
  char a[65], b[65];
  ASSERT_EQ(0, OAS_MailHash("  Owner@Example.COM  ", a));
  ASSERT_EQ(0, OAS_MailHash("owner@example.com", b));
  EXPECT_STREQ(a, b);
  EXPECT_EQ(owner, a);
  // Only the first 64 characters after the leading spaces count.
  std::string base(64, 'x');
  ASSERT_EQ(0, OAS_MailHash((" " + base + "tail1").c_str(), a));
  ASSERT_EQ(0, OAS_MailHash((base + "other").c_str(), b));
  EXPECT_STREQ(a, b);
  EXPECT_EQ(-1, OAS_MailHash("", out));
  EXPECT_STREQ("", out);
  EXPECT_EQ(-1, OAS_MailHash(nullptr, out));
}
