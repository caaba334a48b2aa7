// Byte buffer: bytes appended and written against fixed patterns, short reads,
// growth and its refusal, the little-endian read flag, positions and files.
#include "Buffer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "WAllocator.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Written(const Buffer& b) { return Bytes(b.data, b.data + b.length); }

void ExpectConsistent(const Buffer& b) {
  EXPECT_EQ(b.write, b.data + b.length);
  EXPECT_LE(b.length, b.capacity);
  EXPECT_EQ(b.unread, b.length - (uint32_t)(b.read - b.data));
}

// Allocation failure injection: every allocation fails while s_FailAlloc is set.
bool s_FailAlloc = false;
void* FailingAlloc(size_t size) { return s_FailAlloc ? nullptr : malloc(size); }

struct NoMemory {
  NoMemory() {
    static const WAllocatorHooks hooks = {FailingAlloc, nullptr, nullptr};
    WAllocator_SetHooks(&hooks);
    s_FailAlloc = true;
  }
  ~NoMemory() {
    s_FailAlloc = false;
    WAllocator_SetHooks(nullptr);
  }
};

struct OwnedBuffer {
  Buffer b;
  explicit OwnedBuffer(uint32_t size, uint8_t growable = 1) { EXPECT_EQ(Buffer_Allocate(&b, size, growable), 0); }
  ~OwnedBuffer() { Buffer_Free(&b); }
};

TEST(Buffer, LifeCycleSetsUpEmptyBuffers) {
  OwnedBuffer o(16);
  EXPECT_NE(o.b.data, nullptr);
  EXPECT_EQ(o.b.capacity, 16u);
  EXPECT_EQ(o.b.length, 0u);
  EXPECT_EQ(o.b.owned, 1);
  EXPECT_EQ(o.b.growable, 1);
  EXPECT_EQ(o.b.expandSize, 64u);
  EXPECT_EQ(o.b.littleEndian, 0);
  ExpectConsistent(o.b);

  uint8_t mem[4];
  Buffer w;
  memset(&w, 0x5A, sizeof(w));  // garbage, including the little-endian flag
  ASSERT_EQ(Buffer_Set(&w, mem, sizeof(mem)), 0);
  EXPECT_EQ(w.data, mem);
  EXPECT_EQ(w.owned, 0);
  EXPECT_EQ(w.growable, 0);
  EXPECT_EQ(w.expandSize, 0u);
  EXPECT_EQ(w.littleEndian, 0);
  EXPECT_EQ(w.read, mem);
  ExpectConsistent(w);
  EXPECT_EQ(Buffer_Set(&w, nullptr, 4), -2);

  Buffer_AddUInt16(&o.b, 7);
  Buffer_Free(&o.b);
  EXPECT_EQ(o.b.data, nullptr);
  EXPECT_EQ(o.b.capacity, 0u);
  EXPECT_EQ(o.b.length, 0u);
  EXPECT_EQ(o.b.unread, 0u);
  uint8_t v;
  EXPECT_EQ(Buffer_ReadUInt8(&o.b, &v), 1);

  NoMemory fail;
  Buffer n;
  EXPECT_EQ(Buffer_Allocate(&n, 16, 1), -1);
  EXPECT_EQ(n.data, nullptr);
  Buffer_Free(&n);
}

TEST(Buffer, AppendsAreBigEndianWhateverTheFlag) {
  OwnedBuffer o(4);
  Buffer& b = o.b;
  b.littleEndian = 1;  // writers ignore it
  EXPECT_EQ(Buffer_AddUInt8(&b, 0xFF), 0);
  EXPECT_EQ(Buffer_AddInt8(&b, -1), 0);
  EXPECT_EQ(Buffer_AddChar(&b, 'A'), 0);
  EXPECT_EQ(Buffer_AddUChar(&b, 0x80), 0);
  EXPECT_EQ(Buffer_AddBool(&b, 1), 0);
  EXPECT_EQ(Buffer_AddBool(&b, 2), 0);  // only 1 is true
  EXPECT_EQ(Buffer_AddUInt16(&b, 0x0102), 0);
  EXPECT_EQ(Buffer_AddInt16(&b, -2), 0);
  EXPECT_EQ(Buffer_AddUInt32(&b, 0x01020304u), 0);
  EXPECT_EQ(Buffer_AddInt32(&b, -2), 0);
  EXPECT_EQ(Buffer_AddUInt64(&b, 0x0102030405060708ull), 0);
  EXPECT_EQ(Buffer_AddInt64(&b, -2), 0);
  EXPECT_EQ(Buffer_AddFloat(&b, 1.0f), 0);
  EXPECT_EQ(Buffer_AddDouble(&b, 1.0), 0);
  EXPECT_EQ(Buffer_AddDouble(&b, -2.5), 0);
  EXPECT_EQ(Buffer_AddString(&b, "ab"), 0);
  EXPECT_EQ(Buffer_AddBuffer(&b, "\x09\x08", 2), 0);
  EXPECT_EQ(Buffer_AddBuffer(&b, nullptr, 0), 0);
  EXPECT_EQ(Buffer_AddString_Debug(&b, "", "here"), 0);
  EXPECT_EQ(Buffer_AddBuffer_Debug(&b, "\x07", 1, "here"), 0);

  const Bytes expected = {
      0xFF, 0xFF, 'A', 0x80, 1, 0,                      // 8-bit forms
      0x01, 0x02, 0xFF, 0xFE,                           // 16-bit
      0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFE,   // 32-bit
      1, 2, 3, 4, 5, 6, 7, 8,                           // 64-bit
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,   //
      0x3F, 0x80, 0x00, 0x00,                           // 1.0f
      0x3F, 0xF0, 0, 0, 0, 0, 0, 0,                     // 1.0
      0xC0, 0x04, 0, 0, 0, 0, 0, 0,                     // -2.5
      'a', 'b', 0, 0x09, 0x08, 0, 0x07};
  EXPECT_EQ(Written(b), expected);
  EXPECT_EQ(b.unread, b.length);
  ExpectConsistent(b);
}

TEST(Buffer, FixedBufferRefusesWhatDoesNotFitAndWritesNothing) {
  uint8_t mem[8];
  memset(mem, 0xEE, sizeof(mem));
  Buffer b;
  Buffer_Set(&b, mem, sizeof(mem));
  ASSERT_EQ(Buffer_AddBuffer(&b, "\x01\x02\x03\x04\x05\x06", 6), 0);

  EXPECT_EQ(Buffer_AddUInt32(&b, 0xAABBCCDDu), -1);
  EXPECT_EQ(Buffer_AddDouble(&b, 1.0), -1);
  EXPECT_EQ(Buffer_AddBuffer(&b, "xyz", 3), -1);
  EXPECT_EQ(Buffer_AddString(&b, "xy"), -1);
  EXPECT_EQ(Buffer_Addsprintf(&b, "%d", 12), -2);  // needs 3 with its NUL
  EXPECT_EQ(Buffer_PushDataForward(&b, 3), -1);
  EXPECT_EQ(Buffer_Expand(&b, 8), -2);
  EXPECT_EQ(b.length, 6u);
  EXPECT_EQ(b.capacity, 8u);
  EXPECT_EQ(mem[6], 0xEE);
  EXPECT_EQ(mem[7], 0xEE);

  EXPECT_EQ(Buffer_AddUInt16(&b, 0x0A0B), 0);
  EXPECT_EQ(b.length, 8u);
  EXPECT_EQ(Buffer_AddUInt8(&b, 1), -1);
  EXPECT_EQ(Buffer_ForwardWrite(&b, 1), -1);
  EXPECT_EQ(Written(b), (Bytes{1, 2, 3, 4, 5, 6, 0x0A, 0x0B}));
  ExpectConsistent(b);

  // AddBufferFill takes what fits and never grows.
  Buffer_Reset(&b);
  ASSERT_EQ(Buffer_AddBuffer(&b, "\x01\x02\x03\x04\x05", 5), 0);
  EXPECT_EQ(Buffer_AddBufferFill(&b, "abcdef", 6), 3u);
  EXPECT_EQ(Written(b), (Bytes{1, 2, 3, 4, 5, 'a', 'b', 'c'}));
  EXPECT_EQ(Buffer_AddBufferFill(&b, "z", 1), 0u);
}

TEST(Buffer, GrowableBufferGrowsByAtLeastTheStep) {
  OwnedBuffer o(4);
  Buffer& b = o.b;
  ASSERT_EQ(Buffer_AddUInt32(&b, 0x01020304u), 0);
  uint8_t first;
  ASSERT_EQ(Buffer_ReadUInt8(&b, &first), 0);

  ASSERT_EQ(Buffer_AddUInt8(&b, 5), 0);  // one more byte: +64
  EXPECT_EQ(b.capacity, 68u);
  const std::string fill(63, 'f'), big(100, 'x');
  ASSERT_EQ(Buffer_AddBuffer(&b, fill.data(), 63), 0);  // exactly full, no growth
  EXPECT_EQ(b.capacity, 68u);
  ASSERT_EQ(Buffer_AddBuffer(&b, big.data(), 100), 0);  // 100 more: +100
  EXPECT_EQ(b.capacity, 168u);
  EXPECT_EQ(Bytes(b.data, b.data + 5), (Bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(std::string((char*)b.data + 68, 100), big);
  EXPECT_EQ(Buffer_GetReadAddress(&b), 1u);  // read offset survives the move
  EXPECT_EQ(b.unread, 167u);
  ExpectConsistent(b);

  Buffer_SetExandSize(&b, 1000);
  ASSERT_EQ(Buffer_AddUInt8(&b, 1), 0);
  EXPECT_EQ(b.capacity, 1168u);

  EXPECT_EQ(Buffer_ExpandTo(&b, 100), 0);
  EXPECT_EQ(b.capacity, 1168u);
  EXPECT_EQ(Buffer_ExpandTo(&b, 3000), 0);  // shortfall 1832 > step
  EXPECT_EQ(b.capacity, 3000u);
}

TEST(Buffer, FailedGrowthChangesNothing) {
  OwnedBuffer o(2);
  Buffer& b = o.b;
  ASSERT_EQ(Buffer_AddUInt16(&b, 0x0102), 0);
  uint8_t* const data = b.data;
  {
    NoMemory fail;
    EXPECT_EQ(Buffer_AddUInt32(&b, 1), -1);
    EXPECT_EQ(Buffer_AddBuffer(&b, "abc", 3), -2);
    EXPECT_EQ(Buffer_AddString(&b, "abc"), -2);
    EXPECT_EQ(Buffer_Addsprintf(&b, "%s", "abc"), -3);
    EXPECT_EQ(Buffer_PushDataForward(&b, 1), -2);
    EXPECT_EQ(Buffer_Expand(&b, 1), -1);
    EXPECT_EQ(Buffer_WriteUInt32(&b, 0, 1), -1);
  }
  EXPECT_EQ(b.data, data);
  EXPECT_EQ(b.capacity, 2u);
  EXPECT_EQ(Written(b), (Bytes{1, 2}));
  ExpectConsistent(b);

  // Growable but wrapping caller memory: Buffer_Expand refuses (-2), the Add
  // functions give their own growth failure codes.
  uint8_t mem[2];
  Buffer w;
  Buffer_Set(&w, mem, sizeof(mem));
  w.growable = 1;
  EXPECT_EQ(Buffer_AddUInt32(&w, 1), -1);
  EXPECT_EQ(Buffer_AddBuffer(&w, "abc", 3), -2);
  EXPECT_EQ(Buffer_Addsprintf(&w, "abc"), -3);
  EXPECT_EQ(w.length, 0u);
  EXPECT_EQ(w.data, mem);
}

TEST(Buffer, ShortReadsGiveOneAndConsumeNothing) {
  const uint8_t bytes[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  for (uint32_t have = 0; have < 8; have++) {
    SCOPED_TRACE(have);
    uint8_t mem[8];
    Buffer b;
    Buffer_Set(&b, mem, sizeof(mem));
    Buffer_AddBuffer(&b, bytes, have);

    uint16_t u16 = 0xDEAD;
    int16_t i16 = 0x1DEA;
    uint32_t u32 = 0xDEADBEEF;
    int32_t i32 = 0x1EADBEEF;
    uint64_t u64 = 42;
    int64_t i64 = 43;
    float f = 4.5f;
    double d = 5.5;
    if (have < 2) {
      EXPECT_EQ(Buffer_ReadUInt16(&b, &u16), 1);
      EXPECT_EQ(Buffer_ReadInt16(&b, &i16), 1);
    }
    if (have < 4) {
      EXPECT_EQ(Buffer_ReadUInt32(&b, &u32), 1);
      EXPECT_EQ(Buffer_ReadInt32(&b, &i32), 1);
      EXPECT_EQ(Buffer_ReadFloat(&b, &f), 1);
    }
    EXPECT_EQ(Buffer_ReadUInt64(&b, &u64), 1);
    EXPECT_EQ(Buffer_ReadInt64(&b, &i64), 1);
    EXPECT_EQ(Buffer_ReadDouble(&b, &d), 1);
    EXPECT_EQ(u16, 0xDEAD);
    EXPECT_EQ(i16, 0x1DEA);
    EXPECT_EQ(u32, 0xDEADBEEFu);
    EXPECT_EQ(i32, 0x1EADBEEF);
    EXPECT_EQ(u64, 42u);
    EXPECT_EQ(i64, 43);
    EXPECT_EQ(f, 4.5f);
    EXPECT_EQ(d, 5.5);
    EXPECT_EQ(Buffer_GetReadAddress(&b), 0u);
    EXPECT_EQ(b.unread, have);
  }

  // Three unread bytes: the 32-bit read refuses, a 16-bit read then succeeds.
  uint8_t mem[3] = {0xAB, 0xCD, 0xEF};
  Buffer b;
  Buffer_Set(&b, mem, 3);
  Buffer_ForwardWrite(&b, 3);
  uint32_t v32 = 7;
  EXPECT_EQ(Buffer_ReadUInt32(&b, &v32), 1);
  EXPECT_EQ(v32, 7u);
  uint16_t v16 = 0;
  EXPECT_EQ(Buffer_ReadUInt16(&b, &v16), 0);
  EXPECT_EQ(v16, 0xABCD);
  uint8_t v8 = 0;
  EXPECT_EQ(Buffer_ReadUInt8(&b, &v8), 0);
  EXPECT_EQ(v8, 0xEF);
  bool flag = true;
  EXPECT_EQ(Buffer_ReadUInt8(&b, &v8), 1);
  EXPECT_EQ(Buffer_ReadBool(&b, &flag), 1);
  EXPECT_TRUE(flag);
}

TEST(Buffer, ReadsDecodeBigEndianOrLittleEndianByTheFlag) {
  const uint8_t bytes[] = {0x01, 0x02, 0xFF, 0xFE, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFE,
                           1, 2, 3, 4, 5, 6, 7, 8, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                           0x3F, 0x80, 0x00, 0x00, 0xC0, 0x04, 0, 0, 0, 0, 0, 0};
  struct Expect {
    int32_t flag;
    uint16_t u16;
    int16_t i16;
    uint32_t u32;
    int32_t i32;
    uint64_t u64;
    int64_t i64;
    uint32_t floatBits;
  };
  const Expect rows[] = {
      {0, 0x0102, -2, 0x01020304u, -2, 0x0102030405060708ull, (int64_t)0xFEFFFFFFFFFFFFFFull, 0x3F800000u},
      {1, 0x0201, (int16_t)0xFEFF, 0x04030201u, (int32_t)0xFEFFFFFFu, 0x0807060504030201ull, -2, 0x0000803Fu},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.flag);
    uint8_t mem[sizeof(bytes)];
    Buffer b;
    Buffer_Set(&b, mem, sizeof(mem));
    Buffer_AddBuffer(&b, bytes, sizeof(bytes));
    b.littleEndian = r.flag;
    uint16_t u16;
    int16_t i16;
    uint32_t u32;
    int32_t i32;
    uint64_t u64;
    int64_t i64;
    float f;
    double d;
    ASSERT_EQ(Buffer_ReadUInt16(&b, &u16), 0);
    ASSERT_EQ(Buffer_ReadInt16(&b, &i16), 0);
    ASSERT_EQ(Buffer_ReadUInt32(&b, &u32), 0);
    ASSERT_EQ(Buffer_ReadInt32(&b, &i32), 0);
    ASSERT_EQ(Buffer_ReadUInt64(&b, &u64), 0);
    ASSERT_EQ(Buffer_ReadInt64(&b, &i64), 0);
    ASSERT_EQ(Buffer_ReadFloat(&b, &f), 0);
    ASSERT_EQ(Buffer_ReadDouble(&b, &d), 0);
    EXPECT_EQ(u16, r.u16);
    EXPECT_EQ(i16, r.i16);
    EXPECT_EQ(u32, r.u32);
    EXPECT_EQ(i32, r.i32);
    EXPECT_EQ(u64, r.u64);
    EXPECT_EQ(i64, r.i64);
    uint32_t bits;
    memcpy(&bits, &f, 4);
    EXPECT_EQ(bits, r.floatBits);
    EXPECT_EQ(d, -2.5);  // doubles are big-endian under either flag
    EXPECT_EQ(b.unread, 0u);
  }
}

TEST(Buffer, ByteReadsAndBools) {
  uint8_t mem[4] = {0x01, 0x02, 0x00, 0xFF};
  Buffer b;
  Buffer_Set(&b, mem, 4);
  Buffer_ForwardWrite(&b, 4);
  bool v = true;
  ASSERT_EQ(Buffer_ReadBool(&b, &v), 0);
  EXPECT_TRUE(v);
  ASSERT_EQ(Buffer_ReadBool(&b, &v), 0);
  EXPECT_FALSE(v);  // 2 is not true
  ASSERT_EQ(Buffer_ReadBool(&b, &v), 0);
  EXPECT_FALSE(v);
  int8_t s = 0;
  ASSERT_EQ(Buffer_ReadInt8(&b, &s), 0);
  EXPECT_EQ(s, -1);
}

TEST(Buffer, BytesAppendedAfterAReadAreReadNext) {
  OwnedBuffer o(8);
  Buffer& b = o.b;
  Buffer_AddUInt16(&b, 0x0102);
  uint16_t v;
  ASSERT_EQ(Buffer_ReadUInt16(&b, &v), 0);
  EXPECT_EQ(Buffer_ReadUInt16(&b, &v), 1);
  Buffer_AddUInt16(&b, 0x0304);
  EXPECT_EQ(b.unread, 2u);
  ASSERT_EQ(Buffer_ReadUInt16(&b, &v), 0);
  EXPECT_EQ(v, 0x0304);
  Buffer_ResetRead(&b);
  EXPECT_EQ(b.unread, 4u);
  ASSERT_EQ(Buffer_ReadUInt16(&b, &v), 0);
  EXPECT_EQ(v, 0x0102);
  Buffer_Reset(&b);
  EXPECT_EQ(b.length, 0u);
  EXPECT_EQ(b.unread, 0u);
  EXPECT_EQ(b.capacity, 8u);
  ExpectConsistent(b);
}

TEST(Buffer, ReadPositions) {
  uint8_t storage[9];
  uint8_t* const mem = storage + 1;  // storage[0] lies before the buffer
  Buffer b;
  Buffer_Set(&b, mem, 8);

  // Empty: only the start is accepted.
  EXPECT_EQ(Buffer_SetReadPtr(&b, mem), 0);
  EXPECT_EQ(Buffer_SetReadPtr(&b, mem + 1), -3);
  EXPECT_EQ(Buffer_SetReadAddress(&b, 1), -2);
  EXPECT_EQ(b.read, mem);

  Buffer_AddBuffer(&b, "abcdef", 6);
  EXPECT_EQ(Buffer_SetReadPtr(&b, mem - 1), -1);
  EXPECT_EQ(Buffer_SetReadPtr(&b, mem + 7), -2);
  EXPECT_EQ(b.read, mem);
  EXPECT_EQ(Buffer_SetReadPtr(&b, mem + 4), 0);
  EXPECT_EQ(b.unread, 2u);
  EXPECT_EQ(Buffer_SetReadPtr(&b, mem + 6), 0);  // the end itself
  EXPECT_EQ(b.unread, 0u);

  // Beyond the written length: refused, nothing changes (unread would wrap).
  ASSERT_EQ(Buffer_SetReadAddress(&b, 2), 0);
  EXPECT_EQ(Buffer_SetReadAddress(&b, 7), -2);
  EXPECT_EQ(Buffer_GetReadAddress(&b), 2u);
  EXPECT_EQ(b.unread, 4u);
  EXPECT_EQ(Buffer_SetReadAddress(&b, 6), 0);
  EXPECT_EQ(b.unread, 0u);

  ASSERT_EQ(Buffer_SetReadAddress(&b, 1), 0);
  EXPECT_EQ(Buffer_ForwardRead(&b, 6), 1);  // 5 unread
  EXPECT_EQ(Buffer_GetReadAddress(&b), 1u);
  EXPECT_EQ(Buffer_ForwardRead(&b, 5), 0);
  EXPECT_EQ(b.unread, 0u);
  EXPECT_EQ(Buffer_ReverseRead(&b, 2), 0);
  EXPECT_EQ(Buffer_GetReadAddress(&b), 4u);
  EXPECT_EQ(b.unread, 2u);
  EXPECT_EQ(Buffer_ReverseRead(&b, 100), 0);  // stops at the start
  EXPECT_EQ(Buffer_GetReadAddress(&b), 0u);
  EXPECT_EQ(b.unread, 6u);
  EXPECT_EQ(Buffer_GetWriteAddress(&b), 6u);
  EXPECT_EQ(Buffer_GetReadPtr(&b), mem);
  ExpectConsistent(b);
}

TEST(Buffer, ForwardAndReverseWrite) {
  uint8_t mem[6];
  Buffer b;
  Buffer_Set(&b, mem, sizeof(mem));
  memcpy(b.write, "abcd", 4);  // placed by the caller
  ASSERT_EQ(Buffer_ForwardWrite(&b, 4), 0);
  EXPECT_EQ(b.unread, 4u);
  EXPECT_EQ(Buffer_ForwardWrite(&b, 3), -1);
  EXPECT_EQ(b.length, 4u);
  EXPECT_EQ(Buffer_ReverseWrite(&b, 5), -1);
  ASSERT_EQ(Buffer_ReverseWrite(&b, 1), 0);
  EXPECT_EQ(Written(b), (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(b.unread, 3u);
  ExpectConsistent(b);

  // Dropping bytes that were already read pulls the read pointer back instead of
  // letting unread wrap.
  uint8_t x;
  Buffer_ReadUInt8(&b, &x);
  Buffer_ReadUInt8(&b, &x);
  ASSERT_EQ(Buffer_ReverseWrite(&b, 2), 0);
  EXPECT_EQ(b.length, 1u);
  EXPECT_EQ(b.unread, 0u);
  ExpectConsistent(b);
}

TEST(Buffer, PushDataForwardInsertsZerosAtTheStart) {
  OwnedBuffer o(4);
  Buffer& b = o.b;
  Buffer_AddBuffer(&b, "\x01\x02\x03", 3);
  ASSERT_EQ(Buffer_PushDataForward(&b, 2), 0);  // grows
  EXPECT_EQ(Written(b), (Bytes{0, 0, 1, 2, 3}));
  EXPECT_EQ(b.unread, 5u);
  EXPECT_EQ(Buffer_GetReadAddress(&b), 0u);
  ExpectConsistent(b);
}

TEST(Buffer, WritesAtAnOffsetKeepPositions) {
  OwnedBuffer o(8);
  Buffer& b = o.b;
  EXPECT_EQ(Buffer_WriteUInt16(&b, 10, 0xA1B2), 2);
  EXPECT_EQ(b.capacity, 72u);
  EXPECT_EQ(b.length, 0u);
  EXPECT_EQ(b.data[10], 0xA1);
  EXPECT_EQ(b.data[11], 0xB2);
  // A later growth keeps bytes placed beyond the length.
  EXPECT_EQ(Buffer_WriteUInt8(&b, 200, 1), 1);
  EXPECT_EQ(b.data[10], 0xA1);
  EXPECT_EQ(b.data[11], 0xB2);

  Buffer_AddBuffer(&b, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 24);
  uint8_t r;
  Buffer_ReadUInt8(&b, &r);
  EXPECT_EQ(Buffer_WriteUInt8(&b, 0, 0xFF), 1);
  EXPECT_EQ(Buffer_WriteInt8(&b, 1, -2), 1);
  EXPECT_EQ(Buffer_WriteBool(&b, 2, 3), 1);
  EXPECT_EQ(Buffer_WriteChar(&b, 3, 'z'), 1);
  EXPECT_EQ(Buffer_WriteUChar(&b, 4, 0x80), 1);
  EXPECT_EQ(Buffer_WriteInt16(&b, 5, -2), 2);
  EXPECT_EQ(Buffer_WriteUInt32(&b, 7, 0x01020304u), 4);
  EXPECT_EQ(Buffer_WriteInt32(&b, 11, -2), 4);
  EXPECT_EQ(Buffer_WriteFloat(&b, 15, -2.5f), 4);
  EXPECT_EQ(Buffer_WriteString(&b, 19, "hi"), 3);
  EXPECT_EQ(Buffer_WriteBuffer(&b, 22, "\x05\x06", 2), 2);
  EXPECT_EQ(Written(b), (Bytes{0xFF, 0xFE, 0, 'z', 0x80, 0xFF, 0xFE, 1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFE, 0xC0,
                               0x20, 0, 0, 'h', 'i', 0, 5, 6}));
  EXPECT_EQ(Buffer_WriteUInt64(&b, 0, 0x0102030405060708ull), 8);
  EXPECT_EQ(Buffer_WriteInt64(&b, 8, -2), 8);
  EXPECT_EQ(Buffer_WriteDouble(&b, 16, 1.0), 8);
  EXPECT_EQ(Written(b), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x3F, 0xF0,
                               0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(b.length, 24u);
  EXPECT_EQ(Buffer_GetReadAddress(&b), 1u);
  EXPECT_EQ(b.unread, 23u);

  uint8_t mem[4] = {9, 9, 9, 9};
  Buffer f;
  Buffer_Set(&f, mem, 4);
  EXPECT_EQ(Buffer_WriteUInt32(&f, 1, 0), -1);
  EXPECT_EQ(Buffer_WriteUInt32(&f, 0xFFFFFFFEu, 0), -1);  // offset + n past 32 bits
  EXPECT_EQ(Buffer_WriteString(&f, 2, "ab"), -1);
  EXPECT_EQ(Bytes(mem, mem + 4), (Bytes{9, 9, 9, 9}));
  EXPECT_EQ(Buffer_WriteUInt32(&f, 0, 0x01020304u), 4);
  EXPECT_EQ(f.length, 0u);
  EXPECT_EQ(Buffer_ValidateSize(&f, 0, 4), 0);
  EXPECT_EQ(Buffer_ValidateSize(&f, 1, 4), -1);
}

TEST(Buffer, AddsprintfJoinsTextsAndGrowsNearCapacity) {
  // Exactly ten bytes of room for a ten-character text: the NUL does not fit,
  // so the buffer grows and all ten characters are appended.
  OwnedBuffer o(14);
  Buffer& b = o.b;
  Buffer_AddUInt32(&b, 0);
  EXPECT_EQ(Buffer_Addsprintf(&b, "%s%d", "abcdefgh", 42), 10);
  EXPECT_EQ(b.capacity, 14u + 64u);
  EXPECT_EQ(b.length, 14u);
  EXPECT_EQ(b.unread, 14u);
  EXPECT_EQ(std::string((char*)b.data + 4, 10), "abcdefgh42");
  EXPECT_EQ(Buffer_Addsprintf(&b, "-%x", 255), 3);
  EXPECT_STREQ((char*)b.data + 4, "abcdefgh42-ff");  // the uncounted NUL follows
  EXPECT_EQ(b.length, 17u);
  EXPECT_EQ(Buffer_Addsprintf(&b, "%s", ""), 0);
  EXPECT_EQ(b.length, 17u);
  ExpectConsistent(b);

  // Fixed buffer: text and NUL exactly fit; one byte less is refused untouched.
  char mem[6];
  memset(mem, '#', sizeof(mem));
  Buffer f;
  Buffer_Set(&f, mem, sizeof(mem));
  EXPECT_EQ(Buffer_Addsprintf(&f, "%s", "abcdef"), -2);
  EXPECT_EQ(std::string(mem, 6), "######");
  EXPECT_EQ(f.length, 0u);
  EXPECT_EQ(Buffer_Addsprintf(&f, "%d", 12345), 5);
  EXPECT_STREQ(mem, "12345");
  EXPECT_EQ(f.length, 5u);
  EXPECT_EQ(Buffer_Addsprintf(&f, "%s", "x"), -2);
  EXPECT_EQ(Buffer_Addsprintf(&f, "%s", ""), 0);
}

TEST(Buffer, VariableLengthReads) {
  uint8_t mem[16];
  Buffer b;
  Buffer_Set(&b, mem, sizeof(mem));
  Buffer_AddString(&b, "ab");
  Buffer_AddBuffer(&b, "cdef", 4);

  char* text = nullptr;
  ASSERT_EQ(Buffer_ReadString(&b, &text), 0);
  EXPECT_STREQ(text, "ab");
  EXPECT_EQ(text, (char*)mem);
  EXPECT_EQ(b.unread, 4u);

  char peek[8] = {0};
  EXPECT_EQ(Buffer_ReadBuffer_Peek(&b, peek, 3), 3u);
  EXPECT_EQ(std::string(peek), "cde");
  EXPECT_EQ(b.unread, 4u);
  EXPECT_EQ(Buffer_ReadBuffer(&b, peek, 2), 2u);
  EXPECT_EQ(b.unread, 2u);

  // No NUL left: everything is consumed and the text is NULL.
  ASSERT_EQ(Buffer_ReadString(&b, &text), 1);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(b.unread, 0u);
  EXPECT_EQ(Buffer_ReadBuffer(&b, peek, 8), 0u);
  EXPECT_EQ(Buffer_ReadString(&b, &text), 1);

  Buffer_Reset(&b);
  Buffer_AddBuffer(&b, "xyz", 3);
  EXPECT_EQ(Buffer_ReadBuffer(&b, peek, 10), 3u);  // min(n, unread)
}

TEST(Buffer, ReadStringBufferStopsAtNulOrRoom) {
  struct Case {
    std::string bytes;
    uint32_t size;
    int result;
    std::string text;
    uint32_t unreadAfter;
  };
  const Case cases[] = {
      {std::string("hi\0rest", 7), 8, 0, "hi", 4},  // NUL copied
      {std::string("hello\0", 6), 4, 1, "hel", 3},  // room ran out, NUL-terminated
      {std::string("ab\0", 3), 3, 1, "ab", 1},      // the NUL needs two bytes of room
      {std::string("abc", 3), 8, 1, "abc", 0},      // bytes ran out
      {std::string("abc", 3), 1, 1, "", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    uint8_t mem[16];
    Buffer b;
    Buffer_Set(&b, mem, sizeof(mem));
    Buffer_AddBuffer(&b, c.bytes.data(), (uint32_t)c.bytes.size());
    char dst[16];
    memset(dst, '#', sizeof(dst));
    EXPECT_EQ(Buffer_ReadStringBuffer(&b, dst, c.size), c.result);
    EXPECT_STREQ(dst, c.text.c_str());
    EXPECT_EQ(b.unread, c.unreadAfter);
  }
}

TEST(Buffer, FindStringAndEndsWith) {
  uint8_t mem[16];
  Buffer b;
  Buffer_Set(&b, mem, sizeof(mem));
  Buffer_AddBuffer(&b, "xxabcdabcd", 10);

  ASSERT_EQ(Buffer_ForwardRead(&b, 3), 0);  // "bcdabcd" unread
  EXPECT_EQ(Buffer_FindString(&b, "abcd"), mem + 6);
  EXPECT_EQ(Buffer_GetReadAddress(&b), 6u);
  EXPECT_EQ(b.unread, 4u);
  // The text forms exactly the unread bytes.
  EXPECT_EQ(Buffer_FindString(&b, "abcd"), mem + 6);
  ASSERT_EQ(Buffer_ForwardRead(&b, 1), 0);  // three left
  EXPECT_EQ(Buffer_FindString(&b, "bcde"), nullptr);
  EXPECT_EQ(Buffer_FindString(&b, "abcd"), nullptr);
  EXPECT_EQ(Buffer_GetReadAddress(&b), 7u);
  EXPECT_EQ(Buffer_FindString(&b, "cd"), mem + 8);

  EXPECT_EQ(Buffer_EndsWith(&b, "bcd", 3), 1);
  EXPECT_EQ(Buffer_EndsWith(&b, "bce", 3), 0);
  EXPECT_EQ(Buffer_EndsWith(&b, "", 0), 1);
  EXPECT_EQ(Buffer_EndsWith(&b, "0123456789abc", 13), 0);
}

TEST(Buffer, WritesToAndReadsFromFiles) {
  ovextest::TempDir dir;
  OwnedBuffer o(16);
  Buffer& b = o.b;
  std::string content;
  for (int i = 0; i < 1000; i++) content.push_back((char)(i * 7));  // several 255-byte reads
  Buffer_AddBuffer(&b, content.data(), (uint32_t)content.size());
  ASSERT_EQ(Buffer_WriteToFile(&b, "out.bin"), 0);
  EXPECT_EQ(ovextest::ReadFile("out.bin"), content);

  OwnedBuffer in(8);
  Buffer_AddBuffer(&in.b, "head", 4);  // the file is appended
  ASSERT_EQ(Buffer_ReadFromFile(&in.b, "out.bin"), 0);
  EXPECT_EQ(std::string((char*)in.b.data, in.b.length), "head" + content);

  ovextest::WriteFile("small.bin", "abcdefghij");
  uint8_t mem[4];
  Buffer f;
  Buffer_Set(&f, mem, sizeof(mem));
  EXPECT_EQ(Buffer_ReadFromFile(&f, "small.bin"), -3);  // does not fit

  EXPECT_EQ(Buffer_ReadFromFile(&in.b, "missing.bin"), -1);
  ASSERT_EQ(mkdir("folder", 0755), 0);
  EXPECT_EQ(Buffer_WriteToFile(&b, "folder"), -1);
  Buffer_Reset(&b);
  ASSERT_EQ(Buffer_WriteToFile(&b, "out.bin"), 0);  // truncates
  EXPECT_EQ(ovextest::ReadFile("out.bin"), "");
}

}  // namespace

namespace {

using ovextest::Hex;

TEST(Buffer, HashIsTheMd5OfTheWrittenBytesOnly) {
  OwnedBuffer o(4);
  uint8_t digest[16];
  Buffer_GetHash(&o.b, digest);
  EXPECT_EQ(Hex(digest, 16), "d41d8cd98f00b204e9800998ecf8427e");  // RFC 1321: ""
  Buffer_AddBuffer(&o.b, "abc", 3);
  uint8_t r;
  Buffer_ReadUInt8(&o.b, &r);  // the read position does not matter
  Buffer_GetHash(&o.b, digest);
  EXPECT_EQ(Hex(digest, 16), "900150983cd24fb0d6963f7d28e17f72");  // RFC 1321: "abc"
}

}  // namespace
