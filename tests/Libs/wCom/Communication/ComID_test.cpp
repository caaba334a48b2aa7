// ComID: the packed layout against fixed bytes, the validity rules of unpacking,
// texts, the equality sense of ComID_Compare and the Buffer codecs.
#include "wCom/Communication/ComID.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Buffer.h"

namespace {

ComID Sample() {
  ComID id;
  ComID_Clear(&id);
  const uint8_t prefix[4] = {0xde, 0xad, 0xbe, 0xef};
  const uint8_t mac[6] = {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xff};
  memcpy(id.prefix, prefix, 4);
  id.number = 0x0102;
  id.deviceClass = 3;
  id.subType = 17;
  id.flag0 = 1;
  id.flag2 = 1;
  memcpy(id.hardware, mac, 6);
  return id;
}

// The controller's own id: prefix, "index" as number, everything else zero but the MAC.
ComID Controller() {
  ComID id = Sample();
  id.number = 7;
  id.deviceClass = 0;
  id.subType = 0;
  id.flag0 = id.flag2 = 0;
  return id;
}

const uint8_t kSamplePacked[16] = {0xde, 0xad, 0xbe, 0xef, 0x01, 0x02, 0x03, 0x11,
                                   0x00, 0x05, 0x00, 0x11, 0x22, 0xaa, 0xbb, 0xff};

TEST(ComID, PackedLayoutAndTexts) {
  ComID id = Sample();
  uint8_t packed[16];
  ComID_Pack(&id, packed);
  EXPECT_EQ(memcmp(packed, kSamplePacked, 16), 0);
  EXPECT_STREQ(ComID_ToString(&id), "deadbeef-0102-0311-0005-001122aabbff");
  EXPECT_STREQ(ComID_ToShortString(&id), "deadbeef-001122aabbff");

  ComID own = Controller();
  EXPECT_STREQ(ComID_ToString(&own), "deadbeef-0007-0000-0000-001122aabbff");

  ComID back;
  ComID_Clear(&back);
  ASSERT_EQ(ComID_Unpack(packed, &back), 1);
  EXPECT_EQ(ComID_Compare(&back, &id), 1);
  EXPECT_EQ(back.number, 0x0102);
  EXPECT_EQ(back.flag0, 1);
  EXPECT_EQ(back.flag1, 0);
  EXPECT_EQ(back.flag2, 1);

  uuid u;
  ASSERT_EQ(ComID_ToUUID(&id, &u), 0);
  EXPECT_STREQ(u.text, "deadbeef-0102-0311-0005-001122aabbff");
}

TEST(ComID, UnpackValidity) {
  struct Row {
    const char* what;
    int offset;
    uint8_t byte;
    int valid;
  };
  const Row rows[] = {
      {"class 9", 6, 9, 1},          {"class 10", 6, 10, 0},     {"sub-type 18", 7, 18, 0},
      {"flags 7", 9, 7, 1},          {"flags 8", 9, 8, 0},       {"reserved 1", 8, 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    uint8_t packed[16];
    memcpy(packed, kSamplePacked, 16);
    packed[row.offset] = row.byte;
    ComID id = Controller();
    EXPECT_EQ(ComID_Unpack(packed, &id), row.valid);
    if (!row.valid) {
      ComID own = Controller();
      EXPECT_EQ(ComID_Compare(&id, &own), 1);  // untouched
    }
  }
  uint8_t packed[16];
  memcpy(packed, kSamplePacked, 16);
  packed[6] = 0;  // class 0 with a sub-type
  EXPECT_EQ(ComID_Unpack(packed, nullptr), 0);
  packed[7] = 0;
  EXPECT_EQ(ComID_Unpack(packed, nullptr), 1);
}

TEST(ComID, ParseTakesOnlyTheExactFormOfAValidId) {
  ComID own = Controller();
  const std::string text = ComID_ToString(&own);
  struct Row {
    std::string text;
    int result;
  };
  const Row rows[] = {
      {text, 1},
      {"DEADBEEF-0007-0000-0000-001122AABBFF", 1},
      {text.substr(0, 35), 0},
      {text + "0", 0},
      {"deadbeef000700000000001122aabbff", 0},
      {"deadbeef-0007-0a00-0000-001122aabbff", 0},  // class 10
      {"deadbeef-0007-0000-0008-001122aabbff", 0},  // flag byte 8
      {"deadbeef-0007-0000-0000-001122aabbfg", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    ComID id;
    ComID_Clear(&id);
    EXPECT_EQ(ComID_Parse(row.text.c_str(), &id), row.result);
    if (row.result) {
      EXPECT_EQ(ComID_Compare(&id, &own), 1);
    }
  }
  EXPECT_EQ(ComID_Parse(nullptr, nullptr), 0);
}

TEST(ComID, CompareAnswersOneForEqual) {
  ComID a = Sample(), b = Sample();
  EXPECT_EQ(ComID_Compare(&a, &a), 1);
  EXPECT_EQ(ComID_Compare(&a, &b), 1);
  b.hardware[5] ^= 1;
  EXPECT_EQ(ComID_Compare(&a, &b), 0);
  b = Sample();
  b.flag1 = 1;
  EXPECT_EQ(ComID_Compare(&a, &b), 0);

  // The value forms of equal ids compare as 0: the opposite sense.
  ComValue va, vb;
  ASSERT_EQ(ComID_ToComValue(&a, &va), 42);
  ASSERT_EQ(ComID_ToComValue(&a, &vb), 42);
  EXPECT_EQ(ComValue_Compare(&va, &vb), 0);

  ComID c, d;
  ComID_Copy(&a, &c);
  ComID_Set(&d, &a);
  EXPECT_EQ(ComID_Compare(&c, &a), 1);
  EXPECT_EQ(ComID_Compare(&d, &a), 1);
}

TEST(ComID, ComValueForms) {
  ComID id = Sample();
  ComValue v;
  ASSERT_GT(ComID_ToComValue(&id, &v), 0);
  EXPECT_EQ(v.type, ComValue_Type_UUID);
  EXPECT_STREQ(ComValue_ToString(&v), "UUID(deadbeef-0102-0311-0005-001122aabbff)");

  ComID back;
  ComID_Clear(&back);
  ASSERT_EQ(ComID_FromComValue(&back, &v), 0);
  EXPECT_EQ(ComID_Compare(&back, &id), 1);

  EXPECT_EQ(ComID_FromComValue(nullptr, &v), -1);
  EXPECT_EQ(ComID_FromComValue(&back, nullptr), -1);
  ComValue notUuid;
  ComValue_SetUInt8(&notUuid, 1);
  EXPECT_EQ(ComID_FromComValue(&back, &notUuid), -2);
  ASSERT_GT(ComValue_Parse("UUID(deadbeef-0102-0a11-0005-001122aabbff)", &v), 0);  // class 10
  EXPECT_EQ(ComID_FromComValue(&back, &v), -3);
}

TEST(ComID, BufferCodecs) {
  Buffer b;
  ASSERT_EQ(Buffer_Allocate(&b, 8, 1), 0);
  ComID id = Sample();
  ASSERT_EQ(Buffer_AddComID(&b, &id), 0);
  ASSERT_EQ(b.length, 16u);
  EXPECT_EQ(memcmp(b.data, kSamplePacked, 16), 0);
  ComID back;
  ComID_Clear(&back);
  ASSERT_EQ(Buffer_ReadComID(&b, &back), 0);
  EXPECT_EQ(ComID_Compare(&back, &id), 1);
  EXPECT_EQ(Buffer_ReadComID(&b, &back), -1);  // nothing left

  Buffer_Reset(&b);
  ASSERT_EQ(Buffer_AddBuffer(&b, kSamplePacked, 15), 0);
  EXPECT_EQ(Buffer_ReadComID(&b, &back), -1);
  EXPECT_EQ(b.unread, 15u);  // nothing consumed

  uint8_t bad[16];
  memcpy(bad, kSamplePacked, 16);
  bad[9] = 0x80;
  Buffer_Reset(&b);
  ASSERT_EQ(Buffer_AddBuffer(&b, bad, 16), 0);
  EXPECT_EQ(Buffer_ReadComID(&b, &back), -3);

  uint8_t memory[10];
  Buffer fixed;
  ASSERT_EQ(Buffer_Set(&fixed, memory, sizeof memory), 0);
  EXPECT_NE(Buffer_AddComID(&fixed, &id), 0);
  Buffer_Free(&b);
}

}  // namespace
