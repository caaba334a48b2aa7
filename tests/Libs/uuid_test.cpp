#include "uuid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ProcessRun.h"
#include "TestSupport.h"

namespace {

const char* kStandard = "00112233-4455-6677-8899-aabbccddeeff";
const uint8_t kStandardBytes[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                    0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

TEST(Uuid, ParseTable) {
  struct {
    const char* text;
    int parseL;     // uuid_ParseL
    int parse;      // uuid_Parse
    bool standard;  // the bytes are kStandardBytes afterwards
  } cases[] = {
      {"00112233-4455-6677-8899-aabbccddeeff", 36, 0, true},
      {"00112233-4455-6677-8899-AABBCCDDEEFF", 36, 0, true},
      {"00112233-4455-6677-8899-aabbccddeeff.Temperature", 36, 0, true},
      {"00112233-44-55667788-99aabb-ccddeeff", 36, 0, true},  // four dashes, one at a standard place
      {"00112233445566778899aabbccddeeff", -1, 1, false},
      {"00112233445566778899aabbccddeeff0011", -2, 1, false},
      {"00112233-4455-6677-8899-aabbccddeeg0", -3, 1, false},
      {"00112233-4455-6677-8899-aabbccdd", -1, 1, false},
      // Extra dashes use up the 36 characters after 15 bytes: not an identifier.
      {"00112233-4455-6677-8899-aabbccdd-ee-", 36, 1, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    uuid u;
    uuid_Clear(&u);
    EXPECT_EQ(uuid_ParseL(&u, c.text), c.parseL);
    uuid v;
    uuid_Clear(&v);
    EXPECT_EQ(uuid_Parse(&v, c.text), c.parse);
    EXPECT_EQ(uuid_tryParse(&v, c.text), c.parse == 0 ? 1 : 0);
    if (c.standard) {
      EXPECT_EQ(memcmp(v.bytes, kStandardBytes, 16), 0);
      EXPECT_STREQ(v.text, kStandard);
    }
  }
}

TEST(Uuid, ParseStopsAtTheGivenLengthOfAnUnterminatedBuffer) {
  std::vector<char> exact(kStandard, kStandard + 36);  // no NUL
  uuid u;
  EXPECT_EQ(uuid_Parse_(&u, exact.data(), 36), 36);
  EXPECT_STREQ(u.text, kStandard);
}

TEST(Uuid, ValidateTable) {
  struct {
    const char* text;
    int expected;
  } cases[] = {
      {kStandard, 1},
      {"00112233-4455-6677-8899-AABBCCDDEEFF", 1},
      {"00112233-4455-6677-8899-aabbccddeef", 0},      // 35
      {"00112233-4455-6677-8899-aabbccddeeff0", 0},    // 37
      {"001122334-455-6677-8899-aabbccddeeff", 0},     // dash moved
      {"00112233-4455-6677-8899-aabbccddeefg", 0},
      {"00112233445566778899aabbccddeeff", 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(uuid_Validate(c.text), c.expected);
    char canonical[37] = "x";
    EXPECT_EQ(uuid_CanonicalText(c.text, canonical), c.expected ? 0 : -1);
    if (c.expected) EXPECT_STREQ(canonical, kStandard);
    else EXPECT_STREQ(canonical, "");
  }
}

TEST(Uuid, RecordHelpersKeepTheTextInStepWithTheBytes) {
  uuid u;
  uuid_Set(&u, kStandardBytes);
  EXPECT_STREQ(u.text, kStandard);
  EXPECT_EQ(uuid_GetData(&u), (uint8_t*)&u);
  char ex[33];
  uuid_ToStringEx(u.bytes, ex);
  EXPECT_STREQ(ex, "00112233445566778899aabbccddeeff");

  const uint8_t three[3] = {0xde, 0xad, 0xbe};
  uuid_SetData(&u, three, 3);
  EXPECT_STREQ(u.text, "deadbe33-4455-6677-8899-aabbccddeeff");

  uuid w;
  uuid_Copy(&w, &u);  // a record serves as the 16 bytes
  EXPECT_EQ(uuid_Compare(&w, &u), 0);
  EXPECT_STREQ(w.text, u.text);
  uint8_t out[16];
  uuid_Export(out, &w);
  EXPECT_EQ(memcmp(out, u.bytes, 16), 0);

  uuid s;
  uuid_Set(&s, kStandardBytes);
  EXPECT_LT(uuid_Compare(&s, &u), 0);
  EXPECT_GT(uuid_Compare(&u, &s), 0);

  EXPECT_EQ(uuid_IsEmpty(&u), 0);
  EXPECT_EQ(uuid_ValidateData(u.bytes, 16), 1);
  EXPECT_EQ(uuid_ValidateData(u.bytes, 15), 0);
  uuid_Clear(&u);
  EXPECT_EQ(uuid_IsEmpty(&u), 1);
  EXPECT_STREQ(u.text, "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(uuid_ValidateData(u.bytes, 16), 0);
}

TEST(Uuid, GenerateGivesDistinctVersion4Ids) {
  uuid a, b;
  ASSERT_EQ(uuid_Generate(&a), 0);
  ASSERT_EQ(uuid_Generate(&b), 0);
  EXPECT_NE(uuid_Compare(&a, &b), 0);
  EXPECT_EQ(a.bytes[6] >> 4, 4);
  EXPECT_EQ(a.bytes[8] & 0xC0, 0x80);
  EXPECT_EQ(uuid_Validate(a.text), 1);
}

TEST(Uuid, GenerateHashIsTheRawMd5OfTheText) {
  uuid u;
  ASSERT_EQ(uuid_GenerateHash(&u, "abc"), 0);
  EXPECT_STREQ(u.text, "90015098-3cd2-4fb0-d696-3f7d28e17f72");  // RFC 1321 MD5("abc"), no version bits
  EXPECT_EQ(uuid_GenerateHash(&u, nullptr), -1);
}

TEST(Uuid, GenerateV5MatchesPython) {
  ovextest::TempDir dir;
  struct {
    const char* ns;
    const char* name;
  } cases[] = {
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c8", "www.example.com"},
      {"6ba7b811-9dad-11d1-80b4-00c04fd430c8", "https://example.org/a?b=c"},
      {"00000000-0000-0000-0000-000000000000", ""},
      {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac"},
      {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
       "a name longer than one SHA-1 block so that the digest crosses into a second block ......"},
  };
  std::vector<std::string> args = {"python3", "-c",
                                   "import sys, uuid\n"
                                   "a = sys.argv[1:]\n"
                                   "for i in range(0, len(a), 2):\n"
                                   "    print(uuid.uuid5(uuid.UUID(a[i]), a[i + 1]))\n"};
  for (auto& c : cases) {
    args.push_back(c.ns);
    args.push_back(c.name);
  }
  ovextest::ProcessResult r = ovextest::RunProcess(args);
  ASSERT_EQ(r.status, 0) << "python3 could not run";
  std::istringstream lines(r.out);
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected;
    ASSERT_TRUE(std::getline(lines, expected));
    uuid ns;
    ASSERT_EQ(uuid_Parse(&ns, c.ns), 0);
    uuid u;
    int n = (int)strlen(c.name);
    ASSERT_EQ(uuid_GenerateV5(&u, ns.bytes, n ? c.name : nullptr, n), 0);
    EXPECT_EQ(std::string(u.text), expected);
  }
}

TEST(Uuid, GenerateV5RejectsBadArguments) {
  uuid u, nil;
  uuid_Clear(&nil);
  EXPECT_EQ(uuid_GenerateV5(nullptr, nil.bytes, "a", 1), -1);
  EXPECT_EQ(uuid_GenerateV5(&u, nullptr, "a", 1), -1);
  EXPECT_EQ(uuid_GenerateV5(&u, nil.bytes, "a", -1), -1);
  EXPECT_EQ(uuid_GenerateV5(&u, nil.bytes, nullptr, 3), -1);
  EXPECT_EQ(uuid_GenerateV5(&u, nil.bytes, nullptr, 0), 0);
}

}  // namespace
