// ComValue: text and byte forms of every type at its limits, parse errors,
// reads of the byte form that run short or carry hostile counts, flat form
// against fixed bytes, comparison, conversions and arithmetic across types.
#include "wCom/Communication/ComValue.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Buffer.h"
#include "JSON/JSON.h"
#include "JSON/jansson_extend.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back((uint8_t)std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::string ToHex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

struct OwnedBuffer {
  Buffer b;
  OwnedBuffer() { EXPECT_EQ(Buffer_Allocate(&b, 16, 1), 0); }
  explicit OwnedBuffer(const Bytes& bytes) : OwnedBuffer() {
    if (!bytes.empty()) {
      EXPECT_EQ(Buffer_AddBuffer(&b, bytes.data(), (uint32_t)bytes.size()), 0);
    }
  }
  ~OwnedBuffer() { Buffer_Free(&b); }
  std::string Hex() const { return ToHex(b.data, b.length); }
};

ComValue Make(const std::function<void(ComValue*)>& set) {
  ComValue v;
  memset(&v, 0xAB, sizeof v);  // setters must clear what was there
  set(&v);
  return v;
}

ComValue Parsed(const char* text) {
  ComValue v;
  ComValue_Clear(&v);
  EXPECT_GT(ComValue_Parse(text, &v), 0) << text;
  return v;
}

const uint8_t kUuid[16] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x0f, 0xed, 0xcb, 0xa9, 0x87, 0x65, 0x43, 0x21};
const uint8_t kMac[6] = {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xff};
const uint8_t kIp[4] = {192, 168, 1, 10};

std::string Repeat(char c, size_t n) { return std::string(n, c); }

ComValue BufferOf(size_t n) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; i++) bytes[i] = (uint8_t)i;
  return Make([&](ComValue* v) { ComValue_SetBuffer(v, bytes.data(), (uint32_t)n); });
}

std::string BufferHex(size_t n) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; i++) bytes[i] = (uint8_t)i;
  return ToHex(bytes.data(), n);
}

// ---- Text and byte forms of every type at its limits ----

struct FormRow {
  const char* what;
  ComValue value;
  std::string text;  // ComValue_ToString
  std::string wire;  // byte form, hex
};

std::vector<FormRow> FormRows() {
  const std::string s127 = Repeat('x', 127);
  return {
      {"UI8 0", Make([](ComValue* v) { ComValue_SetUInt8(v, 0); }), "UI8(0)", "0100"},
      {"UI8 max", Make([](ComValue* v) { ComValue_SetUInt8(v, 255); }), "UI8(255)", "01ff"},
      {"UI16 max", Make([](ComValue* v) { ComValue_SetUInt16(v, 65535); }), "UI16(65535)", "02ffff"},
      {"UI32 max", Make([](ComValue* v) { ComValue_SetUInt32(v, 4294967295u); }), "UI32(4294967295)", "03ffffffff"},
      {"UI64 max", Make([](ComValue* v) { ComValue_SetUInt64(v, UINT64_MAX); }), "UI64(18446744073709551615)",
       "04ffffffffffffffff"},
      {"I8 min", Make([](ComValue* v) { ComValue_SetInt8(v, -128); }), "I8(-128)", "0580"},
      {"I16 min", Make([](ComValue* v) { ComValue_SetInt16(v, -32768); }), "I16(-32768)", "068000"},
      {"I32 min", Make([](ComValue* v) { ComValue_SetInt32(v, INT32_MIN); }), "I32(-2147483648)", "0780000000"},
      {"I64 min", Make([](ComValue* v) { ComValue_SetInt64(v, INT64_MIN); }), "I64(-9223372036854775808)",
       "088000000000000000"},
      {"I64 -2", Make([](ComValue* v) { ComValue_SetInt64(v, -2); }), "I64(-2)", "08fffffffffffffffe"},
      {"BOOL true", Make([](ComValue* v) { ComValue_SetBool(v, true); }), "BOOL(True)", "0901"},
      {"BOOL false", Make([](ComValue* v) { ComValue_SetBool(v, false); }), "BOOL(False)", "0900"},
      {"FLOAT 21.456", Make([](ComValue* v) { ComValue_SetFloat(v, 21.456f, true); }), "FLOAT(21.46)", "0a41aba5e3"},
      {"FLOAT 1", Make([](ComValue* v) { ComValue_SetFloat(v, 1.0f, true); }), "FLOAT(1.00)", "0a3f800000"},
      {"FLOAT NaN", Make([](ComValue* v) { ComValue_SetFloat(v, std::numeric_limits<float>::quiet_NaN(), true); }),
       "FLOAT(nan)", "0a7fc00000"},
      {"FLOAT inf", Make([](ComValue* v) { ComValue_SetFloat(v, INFINITY, true); }), "FLOAT(inf)", "0a7f800000"},
      {"FLOAT -inf", Make([](ComValue* v) { ComValue_SetFloat(v, -INFINITY, true); }), "FLOAT(-inf)", "0aff800000"},
      {"FLOAT -0", Make([](ComValue* v) { ComValue_SetFloat(v, -0.0f, true); }), "FLOAT(-0.00)", "0a80000000"},
      {"DOUBLE 21.456", Make([](ComValue* v) { ComValue_SetDouble(v, 21.456, true); }), "DOUBLE(21.4560)",
       "0b403574bc6a7ef9db"},
      {"DOUBLE -0", Make([](ComValue* v) { ComValue_SetDouble(v, -0.0, true); }), "DOUBLE(-0.0000)",
       "0b8000000000000000"},
      {"DOUBLE inf", Make([](ComValue* v) { ComValue_SetDouble(v, INFINITY, true); }), "DOUBLE(inf)",
       "0b7ff0000000000000"},
      {"DOUBLE NaN", Make([](ComValue* v) { ComValue_SetDouble(v, std::numeric_limits<double>::quiet_NaN(), true); }),
       "DOUBLE(nan)", "0b7ff8000000000000"},
      {"STRING Core", Make([](ComValue* v) { ComValue_SetString(v, "Core", false); }), "STRING(Core)", "0c436f726500"},
      {"STRING empty", Make([](ComValue* v) { ComValue_SetString(v, "", false); }), "STRING()", "0c00"},
      {"STRING 127", Make([&](ComValue* v) { ComValue_SetString(v, s127.c_str(), false); }), "STRING(" + s127 + ")",
       "0c" + ToHex((const uint8_t*)s127.data(), 127) + "00"},
      {"BUFFER empty", BufferOf(0), "BUFFER()", "0d00"},
      {"BUFFER 129", BufferOf(129), "BUFFER(" + BufferHex(129) + ")", "0d81" + BufferHex(129)},
      {"UUID", Make([](ComValue* v) { ComValue_SetUUID(v, kUuid); }), "UUID(12345678-9abc-def0-0fed-cba987654321)",
       "0e" + ToHex(kUuid, 16)},
      {"E48ID", Make([](ComValue* v) { ComValue_SetE48ID(v, kMac); }), "E48ID(001122aabbff)", "0f001122aabbff"},
      {"MAC", Make([](ComValue* v) { ComValue_SetMAC(v, kMac); }), "MAC(001122aabbff)", "10001122aabbff"},
      {"IP", Make([](ComValue* v) { ComValue_SetIP(v, kIp); }), "IP(192.168.1.10)", "11"},  // the type byte alone
      {"NONE", Make([](ComValue* v) { ComValue_Clear(v); }), "NONE()", "00"},
  };
}

TEST(ComValue, TextFormOfEveryTypeParsesBackToTheSameText) {
  for (const FormRow& row : FormRows()) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(ComValue_ToString(&row.value), row.text);
    ComValue back;
    ASSERT_EQ(ComValue_Parse(row.text.c_str(), &back), (int)row.text.size());
    EXPECT_EQ(back.type, row.value.type);
    EXPECT_EQ(ComValue_ToString(&back), row.text);
    EXPECT_EQ(ComValue_Compare(&back, &row.value), 0);
  }
}

TEST(ComValue, ByteFormOfEveryTypeAgainstFixedBytesAndBack) {
  for (const FormRow& row : FormRows()) {
    SCOPED_TRACE(row.what);
    OwnedBuffer out;
    ASSERT_EQ(Buffer_AddComValue(&out.b, &row.value), 0);
    EXPECT_EQ(out.Hex(), row.wire);
    ComValue back;
    ASSERT_EQ(Buffer_ReadComValue(&out.b, &back), 0);
    EXPECT_EQ(out.b.unread, 0u);
    EXPECT_EQ(back.type, row.value.type);
    if (row.value.type == ComValue_Type_IP) {
      EXPECT_STREQ(ComValue_ToString(&back), "IP(0.0.0.0)");
    } else {
      EXPECT_EQ(ComValue_ToString(&back), row.text);
    }
  }
}

TEST(ComValue, SignOfZeroAndNaNSurviveTheForms) {
  ComValue v = Parsed("DOUBLE(-0.0000)");
  EXPECT_TRUE(std::signbit(ComValue_ToDouble(&v)));
  v = Parsed("FLOAT(-nan)");
  EXPECT_TRUE(std::isnan(ComValue_ToFloat(&v)));
  v = Parsed("FLOAT(-inf)");
  EXPECT_EQ(ComValue_ToFloat(&v), -INFINITY);
}

TEST(ComValue, TextsWithoutAValueOrOfUnknownCodes) {
  EXPECT_STREQ(ComValue_ToString(nullptr), "NULL()");
  ComValue v;
  ComValue_Clear(&v);
  v.type = 18;
  EXPECT_STREQ(ComValue_ToString(&v), "UNKNOWN()");
  EXPECT_STREQ(ComValue_ToString_ex(&v), "");
  EXPECT_STREQ(ComValue_Type_ToString(200), "UNKNOWN");
  EXPECT_EQ(ComValue_Type_Parse("MAC"), ComValue_Type_MAC);
  EXPECT_EQ(ComValue_Type_Parse("mac"), 0);

  // The value text alone: BOOL in lower case, BUFFER as bare digits.
  v = Make([](ComValue* x) { ComValue_SetBool(x, true); });
  EXPECT_STREQ(ComValue_ToString_ex(&v), "true");
  v = BufferOf(2);
  EXPECT_STREQ(ComValue_ToString_ex(&v), "0001");
  v = Make([](ComValue* x) { ComValue_SetString(x, "Core", false); });
  EXPECT_STREQ(ComValue_ToString_ex(&v), "Core");
}

// ---- Parsing ----

TEST(ComValue, ParseAcceptsTheCFormsAndConsumesThroughTheParenthesis) {
  struct Row {
    const char* text;
    int result;
    const char* shown;  // ComValue_ToString of the parsed value
  };
  const std::string s200 = "STRING(" + Repeat('s', 200) + ")";
  const std::string b258 = "BUFFER(" + Repeat('A', 258) + ")";
  const Row rows[] = {
      {"UI8(0)", 6, "UI8(0)"},
      {"STRING(Core)", 12, "STRING(Core)"},
      {"STRING(a)b)", 9, "STRING(a)"},
      {"I32(0x10)", 9, "I32(16)"},
      {"I16(010)", 8, "I16(8)"},
      {"UI8(256)", 8, "UI8(0)"},
      {"UI8( 7)", 7, "UI8(7)"},
      {"UI16(-1)", 8, "UI16(65535)"},
      {"BOOL(True)", 10, "BOOL(True)"},
      {"BOOL(true)", 10, "BOOL(True)"},
      {"BOOL(false)", 11, "BOOL(False)"},
      {"FLOAT(1e3)", 10, "FLOAT(1000.00)"},
      {"BUFFER()", 8, "BUFFER()"},
      {"BUFFER(0aFF)", 12, "BUFFER(0aff)"},
      {"MAC(00:11:22:AA:bb:ff)", 22, "MAC(001122aabbff)"},
      {"E48ID(001122aabbff)", 19, "E48ID(001122aabbff)"},
      {"UUID(12345678-9ABC-DEF0-0FED-CBA987654321)", 42, "UUID(12345678-9abc-def0-0fed-cba987654321)"},
      {"IP(10.0.0.255)", 14, "IP(10.0.0.255)"},
      {"NONE(ignored)", 13, "NONE()"},
      {"UI8(5) trailing", 6, "UI8(5)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    ComValue v;
    EXPECT_EQ(ComValue_Parse(row.text, &v), row.result);
    EXPECT_STREQ(ComValue_ToString(&v), row.shown);
  }

  ComValue v;
  ASSERT_EQ(ComValue_Parse(s200.c_str(), &v), (int)s200.size());
  EXPECT_EQ(ComValue_ToString_ex(&v), Repeat('s', 128));
  ASSERT_EQ(ComValue_Parse(b258.c_str(), &v), (int)b258.size());
  EXPECT_EQ(ComValue_GetSize(&v), 129);
  EXPECT_EQ(v.value[128], 0xaa);
  EXPECT_EQ(ComValue_Parse("UI8(3)", nullptr), 6);  // out is optional
}

TEST(ComValue, ParseErrorsHaveTheirCodesAndLeaveOutUntouched) {
  struct Row {
    const char* text;
    int result;
  };
  const std::string longName = Repeat('A', 16) + "(1)";
  const std::string b260 = "BUFFER(" + Repeat('a', 260) + ")";
  const Row rows[] = {
      {"UI8", -2},
      {"(5)", -3},
      {longName.c_str(), -3},
      {"NULL()", -4},
      {"ui8(1)", -4},
      {"UI8(1", -5},
      {"UI8(x)", -6},     {"UI8(7 )", -7},     {"UI8()", -6},
      {"UI16(y)", -8},    {"UI16(1.5)", -9},
      {"UI32(z)", -10},   {"UI32(0x10)", -11},
      {"UI64(q)", -12},   {"UI64(1q)", -13},
      {"I8(q)", -14},     {"I8(1q)", -15},
      {"I16(q)", -16},    {"I16(1q)", -17},
      {"I32(q)", -18},    {"I32(1q)", -19},
      {"I64(q)", -20},    {"I64(1q)", -21},
      {"BOOL(TRUE)", -22}, {"BOOL(FALSE)", -23}, {"BOOL(yes)", -24}, {"BOOL()", -24},
      {"FLOAT(abc)", -25}, {"FLOAT(1.5x)", -26},
      {"DOUBLE(abc)", -27}, {"DOUBLE(1.5 )", -28},
      {"BUFFER(abc)", -29}, {"BUFFER(zz)", -29}, {b260.c_str(), -29},
      {"UUID(1234)", -30}, {"UUID(12345678-9abc-def0-0fed-cba98765432g)", -30},
      {"E48ID(0011)", -31}, {"E48ID(001122334455:)", -32},
      {"MAC(00112233445)", -33}, {"MAC(00112233445566)", -34},
      {"IP(1.2.3)", -35}, {"IP(1.2.3.4.5)", -36},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    ComValue v = Make([](ComValue* x) { ComValue_SetUInt32(x, 4242); });
    EXPECT_EQ(ComValue_Parse(row.text, &v), row.result);
    EXPECT_STREQ(ComValue_ToString(&v), "UI32(4242)");
  }
  EXPECT_EQ(ComValue_Parse(nullptr, nullptr), -1);
}

TEST(ComValue, ParseJSONTakesOnlyStringMembers) {
  JSON_InitializeAllocator();
  json_t* doc = jansson_parse(R"js({"id": "UI16(513)", "n": 5, "bad": "NULL()"})js");
  ASSERT_NE(doc, nullptr);
  ComValue v = Make([](ComValue* x) { ComValue_SetUInt8(x, 9); });
  EXPECT_EQ(ComValue_ParseJSON(doc, "id", &v), 9);
  EXPECT_STREQ(ComValue_ToString(&v), "UI16(513)");
  for (const char* key : {"n", "missing"}) {
    v = Make([](ComValue* x) { ComValue_SetUInt8(x, 9); });
    EXPECT_EQ(ComValue_ParseJSON(doc, key, &v), -1) << key;
    EXPECT_STREQ(ComValue_ToString(&v), "NONE()");  // cleared first
  }
  EXPECT_EQ(ComValue_ParseJSON(doc, "bad", &v), -4);
  EXPECT_EQ(ComValue_ParseJSON(nullptr, "id", &v), -1);
  jansson_free(doc);
}

// ---- Byte form: texts at the 127/128 limit and counts a peer controls ----

TEST(ComValue, StringLimitsOfTheByteForm) {
  const std::string s128 = Repeat('k', 128);
  ComValue v = Make([&](ComValue* x) { ComValue_SetString(x, s128.c_str(), false); });
  OwnedBuffer out;
  ASSERT_EQ(Buffer_AddComValue(&out.b, &v), 0);
  EXPECT_EQ(out.b.length, 1u + 127 + 1);  // cut to 127 characters and a NUL
  ComValue back;
  ASSERT_EQ(Buffer_ReadComValue(&out.b, &back), 0);
  EXPECT_EQ(ComValue_ToString_ex(&back), Repeat('k', 127));
  EXPECT_EQ(back.size, 128);

  // 128 characters and a NUL from a peer: read whole.
  Bytes wire = {ComValue_Type_STRING};
  wire.insert(wire.end(), 128, 'p');
  wire.push_back(0);
  OwnedBuffer in(wire);
  ASSERT_EQ(Buffer_ReadComValue(&in.b, &back), 0);
  EXPECT_EQ(ComValue_ToString_ex(&back), Repeat('p', 128));
  EXPECT_EQ(back.size, 129);
  EXPECT_EQ(in.b.unread, 0u);

  // 130 characters without a NUL: 128 kept, the 129th consumed as the terminator.
  wire = {ComValue_Type_STRING};
  wire.insert(wire.end(), 130, 'q');
  OwnedBuffer longer(wire);
  ASSERT_EQ(Buffer_ReadComValue(&longer.b, &back), 0);
  EXPECT_EQ(ComValue_ToString_ex(&back), Repeat('q', 128));
  EXPECT_EQ(back.size, 129);
  EXPECT_EQ(longer.b.unread, 1u);

  // A text that runs to the end of the buffer without its terminator.
  for (size_t n : {0, 5, 128}) {
    SCOPED_TRACE(n);
    wire = {ComValue_Type_STRING};
    wire.insert(wire.end(), n, 'r');
    OwnedBuffer cut(wire);
    EXPECT_EQ(Buffer_ReadComValue(&cut.b, &back), -1);
    EXPECT_EQ(back.size, 0);
    EXPECT_EQ(back.value[0], 0);
  }
}

TEST(ComValue, ReadsThatRunShortOrCarryCountsBeyondTheArea) {
  struct Row {
    const char* what;
    std::string wire;
    int result;
  };
  const Row rows[] = {
      {"nothing", "", -2},
      {"UI8 without its byte", "01", 1},
      {"UI16 of one byte", "02ff", 1},
      {"UI32 of three bytes", "03ffffff", 1},
      {"I64 of seven bytes", "08ffffffffffffff", 1},
      {"FLOAT of two bytes", "0a3f80", 1},
      {"DOUBLE of seven bytes", "0b3ff00000000000", 1},
      {"BOOL without its byte", "09", -1},
      {"BUFFER without its count", "0d", -1},
      {"BUFFER count 129 with 128 bytes", "0d81" + BufferHex(128), -1},
      {"BUFFER count 130", "0d82" + BufferHex(130), 1},
      {"BUFFER count 255", "0dff" + BufferHex(255), 1},
      {"UUID of 15 bytes", "0e" + Repeat('a', 30), -1},
      {"MAC of 5 bytes", "10" + Repeat('b', 10), -1},
      {"E48ID of 5 bytes", "0f" + Repeat('c', 10), -1},
      {"type 18", "12", -3},
      {"type 255", "ff00", -3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    OwnedBuffer in(FromHex(row.wire));
    ComValue v;
    memset(&v, 0xEE, sizeof v);
    EXPECT_EQ(Buffer_ReadComValue(&in.b, &v), row.result);
    if (row.result == -2) continue;  // nothing to read: the value is not touched
    // Whatever the outcome, the size never points beyond the value area, and the
    // value's readers stay inside it.
    EXPECT_LE(v.size, COMVALUE_VALUE_SIZE);
    ComValue_ToString(&v);
    OwnedBuffer again;
    Buffer_AddComValue(&again.b, &v);
  }
}

TEST(ComValue, LoadFromBufferReadsTheTypeAlreadySet) {
  OwnedBuffer in(FromHex("00000102"));
  ComValue v;
  ComValue_Clear(&v);
  v.type = ComValue_Type_UI32;
  EXPECT_EQ(Buffer_LoadFromBuffer(&in.b, &v), 0);
  EXPECT_EQ(ComValue_ToUInt32(&v), 258u);
  EXPECT_EQ(v.size, 4);

  // The buffer's little-endian flag reaches the number reads.
  OwnedBuffer le(FromHex("0201"));
  le.b.littleEndian = 1;
  v.type = ComValue_Type_UI16;
  EXPECT_EQ(Buffer_LoadFromBuffer(&le.b, &v), 0);
  EXPECT_EQ(ComValue_ToUInt32(&v), 258u);

  // Any non-zero BOOL byte from a peer is true.
  OwnedBuffer b(FromHex("0907"));
  ASSERT_EQ(Buffer_ReadComValue(&b.b, &v), 0);
  EXPECT_TRUE(ComValue_ToBool(&v));
  EXPECT_EQ(v.value[0], 1);
}

// A record whose fields were written by hand (or read from a damaged flat-form
// file) must not lead a reader out of its area.
TEST(ComValue, RecordsWithOutOfRangeFieldsStayInsideTheArea) {
  ComValue buf = BufferOf(10);
  buf.size = 200;
  EXPECT_EQ(ComValue_GetSize(&buf), 129);
  EXPECT_EQ(strlen(ComValue_ToString(&buf)), strlen("BUFFER()") + 258);
  OwnedBuffer out;
  ASSERT_EQ(Buffer_AddComValue(&out.b, &buf), 0);
  EXPECT_EQ(out.b.length, 2u + 129);
  EXPECT_EQ(out.b.data[1], 129);

  ComValue str;
  ComValue_Clear(&str);
  str.type = ComValue_Type_STRING;
  memset(str.value, 'z', sizeof str.value);  // no NUL anywhere
  ComValue other = str;
  EXPECT_EQ(ComValue_Compare(&str, &other), 0);
  EXPECT_EQ(std::string(ComValue_ToString_ex(&str)), Repeat('z', 128));
  EXPECT_FALSE(ComValue_ToBool(&str));
  OwnedBuffer wire;
  ASSERT_EQ(Buffer_AddComValue(&wire.b, &str), 0);
  EXPECT_EQ(wire.b.length, 1u + 127 + 1);
  EXPECT_EQ(ComValue_GetSize(&str), 129);
}

TEST(ComValue, AppendRefusedWhenTheBufferIsFull) {
  uint8_t memory[3];
  Buffer fixed;
  ASSERT_EQ(Buffer_Set(&fixed, memory, sizeof memory), 0);
  ComValue v = Make([](ComValue* x) { ComValue_SetUInt32(x, 1); });
  EXPECT_EQ(Buffer_AddComValue(&fixed, &v), -1);  // the type fits, the number does not
  ASSERT_EQ(Buffer_Set(&fixed, memory, 0), 0);
  EXPECT_EQ(Buffer_AddComValue(&fixed, &v), -1);
}

// ---- Flat form ----

TEST(ComValue, FlatFormAgainstFixedBytes) {
  struct Row {
    ComValue value;
    std::string flat;
  };
  const std::string s = "ab";
  std::string stringArea = ToHex((const uint8_t*)"ab", 2) + Repeat('0', 2 * 127);
  std::string bufferArea = BufferHex(3) + Repeat('0', 2 * 126);
  const Row rows[] = {
      {Make([](ComValue* v) { ComValue_Clear(v); }), ""},
      {Make([](ComValue* v) { ComValue_SetUInt8(v, 0xfe); }), "fe"},
      {Make([](ComValue* v) { ComValue_SetUInt16(v, 0x1234); }), "1234"},
      {Make([](ComValue* v) { ComValue_SetUInt32(v, 0x12345678); }), "12345678"},
      {Make([](ComValue* v) { ComValue_SetUInt64(v, 0x0102030405060708ull); }), "0102030405060708"},
      {Make([](ComValue* v) { ComValue_SetInt8(v, -2); }), "fe"},
      {Make([](ComValue* v) { ComValue_SetInt16(v, -2); }), "fffe"},
      {Make([](ComValue* v) { ComValue_SetInt32(v, -2); }), "fffffffe"},
      {Make([](ComValue* v) { ComValue_SetInt64(v, -2); }), "fffffffffffffffe"},
      {Make([](ComValue* v) { ComValue_SetBool(v, true); }), "01"},
      {Make([](ComValue* v) { ComValue_SetFloat(v, -2.5f, true); }), "c0200000"},
      {Make([](ComValue* v) { ComValue_SetDouble(v, 1.0, true); }), "3ff0000000000000"},
      {Make([&](ComValue* v) { ComValue_SetString(v, s.c_str(), false); }), stringArea},
      {BufferOf(3), bufferArea},
      {Make([](ComValue* v) { ComValue_SetUUID(v, kUuid); }), ToHex(kUuid, 16)},
      {Make([](ComValue* v) { ComValue_SetE48ID(v, kMac); }), ToHex(kMac, 6)},
      {Make([](ComValue* v) { ComValue_SetMAC(v, kMac); }), ToHex(kMac, 6)},
      {Make([](ComValue* v) { ComValue_SetIP(v, kIp); }), "c0a8010a"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(ComValue_ToString(&row.value));
    uint8_t out[200];
    const int n = (int)row.flat.size() / 2;
    EXPECT_EQ((int)ComValue_FlatSize(row.value.type), n);
    ASSERT_EQ(ComValue_WriteToBuffer(&row.value, out, sizeof out), n);
    EXPECT_EQ(ToHex(out, n), row.flat);
    if (n > 0) {
      EXPECT_EQ(ComValue_WriteToBuffer(&row.value, out, n - 1), -2);
    }

    ComValue back;
    ComValue_Clear(&back);
    back.type = row.value.type;
    if (back.type == ComValue_Type_BUFFER) back.size = 3;  // not part of the form
    Bytes flat = FromHex(row.flat);
    if (n > 0) {
      EXPECT_EQ(ComValue_ReadFromBuffer(&back, flat.data(), n - 1), -2);
    }
    ASSERT_EQ(ComValue_ReadFromBuffer(&back, flat.data(), n), n);
    EXPECT_EQ(ComValue_Compare(&back, &row.value), 0);
  }

  ComValue v;
  ComValue_Clear(&v);
  v.type = 18;
  uint8_t out[4];
  EXPECT_EQ(ComValue_WriteToBuffer(&v, out, sizeof out), -1);
  EXPECT_EQ(ComValue_ReadFromBuffer(&v, out, sizeof out), -1);
  v.type = ComValue_Type_BOOL;
  const uint8_t two = 2;
  ASSERT_EQ(ComValue_ReadFromBuffer(&v, &two, 1), 1);
  EXPECT_FALSE(ComValue_ToBool(&v));  // true only for the byte 1
}

// ---- Comparison ----

TEST(ComValue, CompareWithinAndAcrossTypes) {
  auto F = [](float f) { return Make([=](ComValue* v) { ComValue_SetFloat(v, f, true); }); };
  auto D = [](double d) { return Make([=](ComValue* v) { ComValue_SetDouble(v, d, true); }); };
  auto S = [](const char* s) { return Make([=](ComValue* v) { ComValue_SetString(v, s, false); }); };
  const float nanf = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    const char* what;
    ComValue a, b;
    int result;
  };
  const Row rows[] = {
      {"FLOAT within 0.01", F(20.0f), F(20.005f), 0},
      {"FLOAT apart", F(20.0f), F(20.5f), 1},
      {"FLOAT vs DOUBLE in single precision", F(1.0f), D(1.005), 0},
      {"DOUBLE vs FLOAT in double precision", D(1.005), F(1.0f), 1},
      {"DOUBLE within 0.0001", D(1.0), D(1.00005), 0},
      {"DOUBLE apart", D(1.0), D(1.0002), 1},
      {"FLOAT NaN vs number", F(nanf), F(5.0f), 1},
      {"number vs DOUBLE NaN", F(5.0f), D(NAN), 1},
      {"NaN vs NaN", F(nanf), F(nanf), 0},
      {"inf vs inf", D(INFINITY), D(INFINITY), 0},
      {"inf vs -inf", D(INFINITY), D(-INFINITY), 1},
      {"-0 vs 0", D(-0.0), D(0.0), 0},
      {"UI8 vs UI16", Make([](ComValue* v) { ComValue_SetUInt8(v, 1); }),
       Make([](ComValue* v) { ComValue_SetUInt16(v, 1); }), 1},
      {"I64 exact", Make([](ComValue* v) { ComValue_SetInt64(v, INT64_MAX); }),
       Make([](ComValue* v) { ComValue_SetInt64(v, INT64_MAX - 1); }), 1},
      {"BOOL", Make([](ComValue* v) { ComValue_SetBool(v, true); }),
       Make([](ComValue* v) { ComValue_SetBool(v, true); }), 0},
      {"STRING exact", S("abc"), S("abc"), 0},
      {"STRING prefix", S("abc"), S("abcd"), 1},
      {"STRING case", S("abc"), S("ABC"), 1},
      {"BUFFER sizes", BufferOf(3), BufferOf(4), 1},
      {"BUFFER equal", BufferOf(129), BufferOf(129), 0},
      {"UUID", Make([](ComValue* v) { ComValue_SetUUID(v, kUuid); }),
       Make([](ComValue* v) {
         uint8_t u[16];
         memcpy(u, kUuid, 16);
         u[15] ^= 1;
         ComValue_SetUUID(v, u);
       }),
       1},
      {"MAC vs E48ID", Make([](ComValue* v) { ComValue_SetMAC(v, kMac); }),
       Make([](ComValue* v) { ComValue_SetE48ID(v, kMac); }), 1},
      {"NONE", Make([](ComValue* v) { ComValue_Clear(v); }), Make([](ComValue* v) { ComValue_Clear(v); }), 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(ComValue_Compare(&row.a, &row.b), row.result);
  }
  ComValue x = F(1.0f);
  EXPECT_EQ(ComValue_Compare(&x, nullptr), 1);
  EXPECT_EQ(ComValue_Compare(nullptr, nullptr), 0);
}

TEST(ComValue, DeltaInTheValuesType) {
  ComValue a = Make([](ComValue* v) { ComValue_SetUInt8(v, 3); });
  ComValue b = Make([](ComValue* v) { ComValue_SetUInt8(v, 5); });
  ComValue out;
  ComValue_Clear(&out);
  out.type = ComValue_Type_UI8;
  ASSERT_EQ(ComValue_GetDelta(&a, &b, &out), 0);
  EXPECT_EQ(ComValue_ToUInt32(&out), 254u);  // wraps in the type's width

  a = Make([](ComValue* v) { ComValue_SetInt64(v, INT64_MIN); });
  b = Make([](ComValue* v) { ComValue_SetInt64(v, 1); });
  out.type = ComValue_Type_I64;
  ASSERT_EQ(ComValue_GetDelta(&a, &b, &out), 0);
  EXPECT_EQ(ComValue_ToInt64(&out), INT64_MAX);

  a = Make([](ComValue* v) { ComValue_SetFloat(v, 1.5f, true); });
  b = Make([](ComValue* v) { ComValue_SetFloat(v, 2.0f, true); });
  out.type = ComValue_Type_FLOAT;
  ASSERT_EQ(ComValue_GetDelta(&a, &b, &out), 0);
  EXPECT_EQ(ComValue_ToFloat(&out), -0.5f);

  a = Make([](ComValue* v) { ComValue_SetBool(v, true); });
  b = Make([](ComValue* v) { ComValue_SetBool(v, false); });
  out.type = ComValue_Type_NONE;  // the caller's type stays
  ASSERT_EQ(ComValue_GetDelta(&a, &b, &out), 0);
  EXPECT_EQ(out.type, ComValue_Type_NONE);
  EXPECT_EQ(out.value[0], 1);

  // Different types, and types without arithmetic.
  ComValue u8 = Make([](ComValue* v) { ComValue_SetUInt8(v, 1); });
  EXPECT_EQ(ComValue_GetDelta(&u8, &a, &out), 1);
  ComValue s = Make([](ComValue* v) { ComValue_SetString(v, "x", false); });
  out = Make([](ComValue* v) { ComValue_SetUInt8(v, 77); });
  EXPECT_EQ(ComValue_GetDelta(&s, &s, &out), 0);
  EXPECT_EQ(ComValue_ToUInt32(&out), 77u);
}

// ---- Conversions and arithmetic ----

TEST(ComValue, ConversionsAcrossTypes) {
  ComValue i8m1 = Make([](ComValue* v) { ComValue_SetInt8(v, -1); });
  EXPECT_FALSE(ComValue_ToBool(&i8m1));
  EXPECT_EQ(ComValue_ToInt32(&i8m1), -1);
  EXPECT_EQ(ComValue_ToUInt32(&i8m1), 0xffffffffu);
  EXPECT_EQ(ComValue_ToUInt64(&i8m1), UINT64_MAX);  // sign-extended for the unsigned result too

  ComValue big = Make([](ComValue* v) { ComValue_SetUInt64(v, 0x100000005ull); });
  EXPECT_EQ(ComValue_ToInt32(&big), 5);
  EXPECT_EQ(ComValue_ToUInt32(&big), 5u);
  EXPECT_TRUE(ComValue_ToBool(&big));

  ComValue f = Make([](ComValue* v) { ComValue_SetFloat(v, 0.99f, true); });
  EXPECT_FALSE(ComValue_ToBool(&f));
  f = Make([](ComValue* v) { ComValue_SetDouble(v, -3.7, true); });
  EXPECT_EQ(ComValue_ToInt32(&f), -3);
  EXPECT_EQ(ComValue_ToInt64(&f), -3);
  f = Make([](ComValue* v) { ComValue_SetFloat(v, 3.9f, true); });
  EXPECT_EQ(ComValue_ToUInt32(&f), 3u);
  EXPECT_TRUE(ComValue_ToBool(&f));
  // NaN and out-of-range numbers have a defined result.
  f = Make([](ComValue* v) { ComValue_SetDouble(v, NAN, true); });
  EXPECT_EQ(ComValue_ToInt64(&f), 0);
  EXPECT_EQ(ComValue_ToUInt32(&f), 0u);
  f = Make([](ComValue* v) { ComValue_SetDouble(v, 1e300, true); });
  EXPECT_EQ(ComValue_ToInt64(&f), INT64_MAX);
  EXPECT_EQ(ComValue_ToUInt64(&f), UINT64_MAX);

  ComValue t = Make([](ComValue* v) { ComValue_SetBool(v, true); });
  EXPECT_EQ(ComValue_ToInt32(&t), 1);
  EXPECT_EQ(ComValue_ToDouble(&t), 1.0);
  EXPECT_EQ(ComValue_ToFloat(&t), 1.0f);

  for (const char* text : {"True", "true"}) {
    ComValue s = Make([=](ComValue* v) { ComValue_SetString(v, text, false); });
    EXPECT_TRUE(ComValue_ToBool(&s)) << text;
  }
  for (const char* text : {"TRUE", "1", "yes", "truex", ""}) {
    ComValue s = Make([=](ComValue* v) { ComValue_SetString(v, text, false); });
    EXPECT_FALSE(ComValue_ToBool(&s)) << text;
    EXPECT_EQ(ComValue_ToInt32(&s), 0);
    EXPECT_EQ(ComValue_ToDouble(&s), 0.0);
  }
  ComValue u = Make([](ComValue* v) { ComValue_SetUUID(v, kUuid); });
  EXPECT_FALSE(ComValue_ToBool(&u));
  EXPECT_EQ(ComValue_ToUInt64(&u), 0u);

  EXPECT_TRUE(ComValue_IsNumber(&big));
  EXPECT_TRUE(ComValue_IsNumber(&f));
  EXPECT_FALSE(ComValue_IsNumber(&t));
  EXPECT_FALSE(ComValue_IsNumber(&u));

  uuid out;
  EXPECT_EQ(ComValue_ToUUID(&u, nullptr), -1);
  EXPECT_EQ(ComValue_ToUUID(&t, &out), -2);
  ASSERT_EQ(ComValue_ToUUID(&u, &out), 0);
  EXPECT_STREQ(out.text, "12345678-9abc-def0-0fed-cba987654321");
}

TEST(ComValue, ArithmeticInTheValuesOwnType) {
  struct Row {
    const char* start;
    std::function<int(ComValue*)> op;
    int result;
    const char* after;
  };
  const Row rows[] = {
      {"UI16(65535)", [](ComValue* v) { return ComValue_Increment(v, 1); }, 0, "UI16(0)"},
      {"UI8(0)", [](ComValue* v) { return ComValue_Decrement(v, 1); }, 0, "UI8(255)"},
      {"I8(127)", [](ComValue* v) { return ComValue_Increment(v, 1); }, 0, "I8(-128)"},
      {"I32(-3)", [](ComValue* v) { return ComValue_Multiply(v, 2.5); }, 0, "I32(-7)"},
      {"UI32(10)", [](ComValue* v) { return ComValue_Increment(v, 0.9); }, 0, "UI32(10)"},
      {"FLOAT(1.50)", [](ComValue* v) { return ComValue_Increment(v, 0.25); }, 0, "FLOAT(1.75)"},
      {"DOUBLE(2.5000)", [](ComValue* v) { return ComValue_Multiply(v, -2); }, 0, "DOUBLE(-5.0000)"},
      {"I64(5)", [](ComValue* v) { return ComValue_Decrement(v, 7); }, 0, "I64(-2)"},
      {"BOOL(True)", [](ComValue* v) { return ComValue_Increment(v, 1); }, 1, "BOOL(True)"},
      {"STRING(5)", [](ComValue* v) { return ComValue_Multiply(v, 2); }, 1, "STRING(5)"},
      {"UUID(12345678-9abc-def0-0fed-cba987654321)", [](ComValue* v) { return ComValue_Increment(v, 1); }, 1,
       "UUID(12345678-9abc-def0-0fed-cba987654321)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.start);
    ComValue v = Parsed(row.start);
    EXPECT_EQ(row.op(&v), row.result);
    EXPECT_STREQ(ComValue_ToString(&v), row.after);
  }
  EXPECT_EQ(ComValue_Increment(nullptr, 1), -1);
}

TEST(ComValue, StoringNumbersIntoTheCurrentType) {
  struct Row {
    const char* start;
    bool isDouble;
    double number;
    int result;
    const char* after;
  };
  const Row rows[] = {
      {"UI8(0)", false, 300.7, 0, "UI8(44)"},
      {"UI16(0)", true, -1.0, 0, "UI16(65535)"},
      {"I16(0)", true, -2.9, 0, "I16(-2)"},
      {"BOOL(False)", false, 1.0, 0, "BOOL(True)"},
      {"BOOL(True)", true, 0.99, 0, "BOOL(False)"},
      {"FLOAT(0.00)", true, 2.125, 0, "FLOAT(2.12)"},
      {"DOUBLE(0.0000)", false, 0.5, 0, "DOUBLE(0.5000)"},
      {"STRING(x)", false, 3.14159, 0, "STRING(3.14)"},
      {"STRING(x)", true, 3.14159, 0, "STRING(3.1416)"},
      {"UI32(9)", true, NAN, 0, "UI32(0)"},
      {"UUID(12345678-9abc-def0-0fed-cba987654321)", true, 1.0, 1, "UUID(12345678-9abc-def0-0fed-cba987654321)"},
      {"NONE()", false, 1.0, 1, "NONE()"},
      {"IP(1.2.3.4)", false, 1.0, 1, "IP(1.2.3.4)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.start) + (row.isDouble ? " double" : " float"));
    ComValue v = Parsed(row.start);
    int rc = row.isDouble ? ComValue_SetDouble(&v, row.number, false) : ComValue_SetFloat(&v, (float)row.number, false);
    EXPECT_EQ(rc, row.result);
    EXPECT_STREQ(ComValue_ToString(&v), row.after);
  }

  // The longest double text is cut to what a STRING holds.
  ComValue v = Parsed("STRING()");
  ASSERT_EQ(ComValue_SetDouble(&v, DBL_MAX, false), 0);
  EXPECT_EQ(ComValue_GetSize(&v), 129);
  // force changes the type.
  ASSERT_EQ(ComValue_SetFloat(&v, 21.456f, true), 0);
  EXPECT_STREQ(ComValue_ToString(&v), "FLOAT(21.46)");
  ASSERT_EQ(ComValue_SetDouble(&v, 21.456, true), 0);
  EXPECT_STREQ(ComValue_ToString(&v), "DOUBLE(21.4560)");
}

TEST(ComValue, SetSmartConvertsIntoTheTargetsType) {
  struct Row {
    const char* target;
    const char* source;
    int result;
    const char* after;
  };
  const Row rows[] = {
      {"UI8(0)", "DOUBLE(300.0000)", 0, "UI8(44)"},
      {"UI16(0)", "I8(-1)", 0, "UI16(65535)"},
      {"I16(0)", "UI64(4294967297)", 0, "I16(1)"},
      {"I64(0)", "FLOAT(-2.50)", 0, "I64(-2)"},
      {"UI64(0)", "I32(-1)", 0, "UI64(18446744073709551615)"},
      {"BOOL(False)", "STRING(True)", 0, "BOOL(True)"},
      {"BOOL(True)", "I8(-1)", 0, "BOOL(False)"},
      {"FLOAT(0.00)", "BOOL(True)", 0, "FLOAT(1.00)"},
      {"DOUBLE(0.0000)", "UI32(7)", 0, "DOUBLE(7.0000)"},
      {"STRING()", "BUFFER(00ff)", 0, "STRING(00ff)"},
      {"STRING()", "BOOL(True)", 0, "STRING(true)"},
      {"STRING()", "MAC(001122aabbff)", 0, "STRING(001122aabbff)"},
      {"I32(5)", "STRING(12)", 0, "I32(0)"},
      {"UUID(12345678-9abc-def0-0fed-cba987654321)", "UI8(1)", -1, "UUID(12345678-9abc-def0-0fed-cba987654321)"},
      {"BUFFER(01)", "UI8(1)", -1, "BUFFER(01)"},
      {"NONE()", "UI8(1)", -1, "NONE()"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.target) + " <- " + row.source);
    ComValue target = Parsed(row.target);
    ComValue source = Parsed(row.source);
    EXPECT_EQ(ComValue_SetSmart(&target, &source), row.result);
    EXPECT_STREQ(ComValue_ToString(&target), row.after);
  }

  // A STRING takes at most 128 characters, also from a long BUFFER text; and
  // a value may be its own source.
  ComValue target = Parsed("STRING()");
  ComValue source = BufferOf(100);
  ASSERT_EQ(ComValue_SetSmart(&target, &source), 0);
  EXPECT_EQ(ComValue_ToString_ex(&target), BufferHex(64));
  ASSERT_EQ(ComValue_SetSmart(&target, &target), 0);
  EXPECT_EQ(ComValue_ToString_ex(&target), BufferHex(64));
}

TEST(ComValue, SetStringLimitsAndGetSize) {
  const std::string s128 = Repeat('a', 128), s129 = Repeat('b', 129);
  ComValue v = Make([](ComValue* x) { ComValue_SetUInt8(x, 3); });
  EXPECT_EQ(ComValue_SetString(&v, s129.c_str(), false), -1);
  EXPECT_STREQ(ComValue_ToString(&v), "UI8(3)");  // unchanged
  EXPECT_EQ(ComValue_SetString(&v, nullptr, true), -1);
  ASSERT_EQ(ComValue_SetString(&v, s128.c_str(), false), 0);
  EXPECT_EQ(v.size, 129);
  ASSERT_EQ(ComValue_SetString(&v, s129.c_str(), true), 0);
  EXPECT_EQ(ComValue_ToString_ex(&v), Repeat('b', 128));
  EXPECT_EQ(ComValue_GetSize(&v), 129);

  ComValue buffer = BufferOf(9);
  EXPECT_EQ(ComValue_SetBuffer(&buffer, kUuid, 130), -1);
  EXPECT_EQ(ComValue_GetSize(&buffer), 9);

  struct Row {
    const char* text;
    int size;
  };
  const Row rows[] = {{"NONE()", 0}, {"BOOL(True)", 1}, {"UI16(1)", 2}, {"DOUBLE(1.0000)", 8},
                      {"STRING(abc)", 4}, {"UUID(12345678-9abc-def0-0fed-cba987654321)", 16},
                      {"MAC(001122aabbff)", 6}, {"IP(1.2.3.4)", 4}};
  for (const Row& row : rows) {
    ComValue x = Parsed(row.text);
    EXPECT_EQ(ComValue_GetSize(&x), row.size) << row.text;
  }
  ComValue unknown;
  ComValue_Clear(&unknown);
  unknown.type = 40;
  EXPECT_EQ(ComValue_GetSize(&unknown), 0);
}

TEST(ComValue, RandomValuesOfEveryType) {
  for (uint8_t code = 0; code < ComValue_Type_COUNT; code++) {
    SCOPED_TRACE(ComValue_Type_ToString(code));
    ComValue v;
    ComValue_Clear(&v);
    ASSERT_EQ(ComValue_Randomize(&v, code), 0);
    EXPECT_EQ(v.type, code);
    const std::string text = ComValue_RandomizeToString(code);
    EXPECT_EQ(text.rfind(std::string(ComValue_Type_ToString(code)) + "(", 0), 0u) << text;
  }
  ComValue a, b;
  ComValue_Clear(&a);
  ComValue_Clear(&b);
  ComValue_Randomize(&a, ComValue_Type_UUID);
  ComValue_Randomize(&b, ComValue_Type_UUID);
  EXPECT_EQ(ComValue_Compare(&a, &b), 1);
  EXPECT_EQ(ComValue_Randomize(&a, 18), -1);
}

TEST(ComValue, HexNibble) {
  EXPECT_EQ(ComValue_HexNibble('0'), 0);
  EXPECT_EQ(ComValue_HexNibble('9'), 9);
  EXPECT_EQ(ComValue_HexNibble('a'), 10);
  EXPECT_EQ(ComValue_HexNibble('F'), 15);
  EXPECT_EQ(ComValue_HexNibble('g'), -1);
  EXPECT_EQ(ComValue_HexNibble(':'), -1);
}

}  // namespace
