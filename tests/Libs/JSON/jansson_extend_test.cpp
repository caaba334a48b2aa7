#include "JSON/jansson_extend.h"

#include <gtest/gtest.h>

namespace {

struct Json {
  explicit Json(const char* text) : value(jansson_parse(text)) {}
  ~Json() { jansson_free(value); }
  json_t* value;
};

const char* kDoc = R"({"i": 12, "neg": -1, "two": 2, "r": 3.75, "s": "12abc", "sd": "12.5", "word": "abc",
                       "t": true, "f": false, "arr": [1], "obj": {"k": 1}, "nul": null})";

TEST(JanssonExtend, IntegerAndRealGettersTable) {
  Json doc(kDoc);
  int32_t i = 77;
  EXPECT_EQ(jansson_extend_getIntValueByName(doc.value, "i", &i), 0);
  EXPECT_EQ(i, 12);
  EXPECT_EQ(jansson_extend_getIntValueByName(doc.value, "r", &i), 0);
  EXPECT_EQ(i, 3);
  i = 77;
  EXPECT_EQ(jansson_extend_getIntValueByName(doc.value, "s", &i), -3);  // strings do not count here
  EXPECT_EQ(jansson_extend_getIntValueByName(doc.value, "missing", &i), -2);
  EXPECT_EQ(jansson_extend_getIntValueByName(nullptr, "i", &i), -3);
  EXPECT_EQ(i, 77);  // nothing written unless 0

  uint32_t u = 0;
  EXPECT_EQ(jansson_extend_getUIntValueByName(doc.value, "neg", &u), 0);
  EXPECT_EQ(u, 0xFFFFFFFFu);
  uint64_t u64 = 0;
  EXPECT_EQ(jansson_extend_getUInt64ValueByName(doc.value, "r", &u64), 0);
  EXPECT_EQ(u64, 3u);
  float f = 0;
  EXPECT_EQ(jansson_extend_getFloatValueByName(doc.value, "r", &f), 0);
  EXPECT_FLOAT_EQ(f, 3.75f);

  // A NULL key means the value itself.
  json_t* number = json_integer(5);
  EXPECT_EQ(jansson_extend_getIntValueByName(number, nullptr, &i), 0);
  EXPECT_EQ(i, 5);
  json_decref(number);
}

TEST(JanssonExtend, DoubleReadsStringsCompletelyOrGivesMinusFour) {
  Json doc(kDoc);
  double d = 1.5;
  EXPECT_EQ(jansson_extend_getDblValueByName(doc.value, "s", &d), -4);
  EXPECT_EQ(d, 1.5);
  EXPECT_EQ(jansson_extend_getDblValueByName(doc.value, "sd", &d), 0);
  EXPECT_EQ(d, 12.5);
  EXPECT_EQ(jansson_extend_getDblValueByName(doc.value, "i", &d), 0);
  EXPECT_EQ(d, 12.0);
  EXPECT_EQ(jansson_extend_getDblValueByName(doc.value, "t", &d), -3);
}

TEST(JanssonExtend, BoolStringArrayAndNodeRules) {
  Json doc(kDoc);
  uint8_t b = 9;
  EXPECT_EQ(jansson_extend_getBoolValueByName(doc.value, "two", &b), 0);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(jansson_extend_getBoolValueByName(doc.value, "neg", &b), 0);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(jansson_extend_getBoolValueByName(doc.value, "r", &b), 0);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(jansson_extend_getBoolValueByName(doc.value, "word", &b), -3);

  const char* s = nullptr;
  EXPECT_EQ(jansson_extend_getStringValueByName(doc.value, "word", &s), 0);
  EXPECT_STREQ(s, "abc");
  EXPECT_EQ(jansson_extend_getStringValueByName(doc.value, "i", &s), -1);
  EXPECT_EQ(jansson_extend_getStringValueByName(nullptr, "word", &s), -1);
  EXPECT_EQ(jansson_extend_getStringValueByName(doc.value, "missing", &s), -2);

  json_t* keep = reinterpret_cast<json_t*>(0x1);
  json_t* out = keep;
  EXPECT_EQ(jansson_extend_getArrayByName(doc.value, "word", &out), 0);  // another type: 0, unwritten
  EXPECT_EQ(out, keep);
  EXPECT_EQ(jansson_extend_getArrayByName(nullptr, "arr", &out), 0);
  EXPECT_EQ(out, keep);
  EXPECT_EQ(jansson_extend_getArrayByName(doc.value, "arr", &out), 0);
  EXPECT_EQ(out, json_object_get(doc.value, "arr"));

  json_t* node = nullptr;
  EXPECT_EQ(jansson_extend_getNodeByName(doc.value, "obj", &node), 0);
  EXPECT_EQ(node, json_object_get(doc.value, "obj"));
  EXPECT_EQ(jansson_extend_getNodeByName(doc.value, "i", &node), -3);

  EXPECT_EQ(jansson_extend_check(doc.value, "i", JSON_INTEGER), 0);
  EXPECT_EQ(jansson_extend_check(doc.value, "i", JSON_STRING), -2);
  EXPECT_EQ(jansson_extend_check(doc.value, "missing", JSON_STRING), -1);
  EXPECT_STREQ(jansson_readString(doc.value, "word"), "abc");
  EXPECT_EQ(jansson_readString(doc.value, "i"), g_jansson_EmptyString);
  EXPECT_EQ(js_getString(doc.value, "missing"), nullptr);
}

TEST(JanssonExtend, ListFormsTakeTheFirstValueThatAnswers) {
  Json a(R"({"x": "text"})");
  Json b(R"({"x": 4})");
  json_t* values[] = {nullptr, a.value, b.value};
  int32_t i = 0;
  EXPECT_EQ(jansson_extend_getIntValueByName_(values, 3, "x", &i), 0);
  EXPECT_EQ(i, 4);
  EXPECT_EQ(jansson_extend_getIntValueByName_(values, 2, "x", &i), -3);  // the last one tried
  EXPECT_EQ(jansson_extend_getIntValueByName_(values, 1, "x", &i), -1);  // none tried
  const char* s = nullptr;
  EXPECT_EQ(jansson_extend_getStringValueByName_(values, 3, "x", &s), 0);
  EXPECT_STREQ(s, "text");
}

}  // namespace
