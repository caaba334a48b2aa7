#include "JSON/JSON.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "StringBuffer.h"

namespace {

struct Json {
  explicit Json(const char* text) : value(json_loads(text, 0, nullptr)) {}
  ~Json() { json_decref(value); }
  json_t* value;
};

TEST(JSONGetters, PathsFindMembersAndReportMissingAndWrongType) {
  JSON_InitializeAllocator();
  Json doc(R"({"log": {"level": "WRN"}, "a/b": "slash", "a": {"b": "nested"}, "n": 7})");
  struct Case {
    const char* path;
    const char* expected;
    int error;
  } cases[] = {
      {"log/level", "WRN", 0}, {"/log/level", "WRN", 0}, {"log/missing", "def", -1},
      {"log", "def", -2},      // an object is not a string
      {"a/b", "slash", 0},     // the member named with the slash wins
      {"n", "def", -2},        {"missing", "def", -1}, {"log//level", "WRN", 0},  // one leading slash per level is skipped
  };
  for (const Case& c : cases) {
    int error = 99;
    EXPECT_STREQ(JSON_getString(doc.value, c.path, "def", &error), c.expected) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }
  EXPECT_STREQ(JSON_getString(doc.value, "a/b", "def", nullptr), "slash");
  EXPECT_EQ(JSON_getObject(nullptr, "x"), nullptr);
}

TEST(JSONGetters, NumbersFollowEachGettersOwnRules) {
  Json doc(R"({"i": 4294967297, "r": -7.9, "s": "12abc", "t": true, "one": 1, "big": 300,
               "arr": [1, 2], "d": "2.5"})");
  int error = 0;
  EXPECT_EQ(JSON_getInt(doc.value, "i", -1, &error), 1);  // low 32 bits
  EXPECT_EQ(JSON_getInt(doc.value, "r", -1, &error), -7);  // truncated toward zero
  EXPECT_EQ(JSON_getInt(doc.value, "s", -1, &error), 12);  // atoi of the text
  EXPECT_EQ(error, 0);
  EXPECT_EQ(JSON_getInt(doc.value, "t", -1, &error), -1);
  EXPECT_EQ(error, -2);

  EXPECT_EQ(JSON_getUInt8(doc.value, "big", 9, &error), 300 & 0xFF);
  EXPECT_EQ(JSON_getUInt8(doc.value, "r", 9, &error), 9);  // reals count as another type
  EXPECT_EQ(error, -2);
  EXPECT_EQ(JSON_getUInt8(doc.value, "d", 9, &error), 9);
  EXPECT_EQ(JSON_getUInt32(doc.value, "i", 0, &error), 1u);
  EXPECT_EQ(JSON_getUInt64(doc.value, "i", 0, &error), 4294967297ull);

  EXPECT_DOUBLE_EQ(JSON_getDouble(doc.value, "d", 0, &error), 2.5);
  EXPECT_DOUBLE_EQ(JSON_getDouble(doc.value, "one", 0, &error), 1.0);
  EXPECT_FLOAT_EQ(jansson_loadFloat(doc.value, "r", 0.f), -7.9f);

  EXPECT_EQ(JSON_getBool(doc.value, "t", 0, &error), 1);
  EXPECT_EQ(JSON_getBool(doc.value, "one", 0, &error), 0);  // numbers are not booleans
  EXPECT_EQ(error, -2);

  EXPECT_EQ(JSON_getArray(doc.value, "arr", nullptr, &error), json_object_get(doc.value, "arr"));
  EXPECT_EQ(JSON_getArray(doc.value, "t", nullptr, &error), nullptr);
  EXPECT_EQ(error, -2);
}

TEST(JSONGetters, PathSegmentsUseTheSharedTextBuffer) {
  Json doc(R"({"outer": {"inner": 5}})");
  strcpy(g_StringBuffer, "held text");
  EXPECT_EQ(JSON_getInt(doc.value, "outer/inner", 0, nullptr), 5);
  EXPECT_STREQ(g_StringBuffer, "outer");  // a text held there is overwritten by a path lookup

  std::string longSegment(5000, 'x');
  EXPECT_EQ(JSON_getObject(doc.value, (longSegment + "/inner").c_str()), nullptr);
}

TEST(JSONUpdate, MergesObjectsRecursivelyAndSharesValues) {
  Json src(R"({"a": {"x": 1}, "b": 2})");
  Json dst(R"({"a": {"y": 3}, "c": 4})");
  ASSERT_EQ(JSON_update(src.value, dst.value), 0);
  Json expected(R"({"a": {"x": 1, "y": 3}, "b": 2, "c": 4})");
  EXPECT_TRUE(json_equal(dst.value, expected.value));

  // The merged values are shared: releasing the source leaves the destination whole.
  json_t* b = json_object_get(dst.value, "b");
  EXPECT_EQ(b, json_object_get(src.value, "b"));
  json_decref(src.value);
  src.value = nullptr;
  EXPECT_EQ(json_integer_value(json_object_get(dst.value, "b")), 2);

  Json replace(R"({"a": 5})");
  ASSERT_EQ(jansson_update(replace.value, dst.value), 0);
  EXPECT_EQ(json_integer_value(json_object_get(dst.value, "a")), 5);

  Json array("[1]");
  EXPECT_EQ(JSON_update(array.value, dst.value), -1);
  EXPECT_EQ(JSON_update(dst.value, array.value), -1);
}

TEST(JSONPath, WalksMembersAndIndexes) {
  Json doc(R"({"items": [{"name": "first"}, {"name": "second"}], "n": 1})");
  EXPECT_STREQ(json_string_value(jansson_getPath(doc.value, "items.1.name")), "second");
  EXPECT_EQ(jansson_getPath(doc.value, "items.2.name"), nullptr);
  // Indexes that a 32-bit size_t would wrap into the array (2^32 + 1, 2^64 - 1).
  EXPECT_EQ(jansson_getPath(doc.value, "items.4294967297.name"), nullptr);
  EXPECT_EQ(jansson_getPath(doc.value, "items.18446744073709551615"), nullptr);
  EXPECT_EQ(jansson_getPath(doc.value, "items.x"), nullptr);
  EXPECT_EQ(jansson_getPath(doc.value, "n.more"), nullptr);  // a scalar before the end
  EXPECT_EQ(jansson_getPath(doc.value, ""), doc.value);
  EXPECT_EQ(jansson_getPath(nullptr, "n"), nullptr);
}

}  // namespace
