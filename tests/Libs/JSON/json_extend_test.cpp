#include "JSON/json_extend.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Tree {
  explicit Tree(const char* text) : value(json_parse(text, strlen(text))) {}
  ~Tree() { json_value_free(value); }
  json_value* value;
};

const char* kDoc = R"({"i": 12, "d": -2.5, "s": "42", "bad": "42x", "T": "True", "caps": "TRUE",
                       "f": "false", "b": true, "arr": [1], "big": "8589934592", "x": 1, "x": 2})";

TEST(JsonExtend, ReadsNumbersFromEveryNumericFormAndRefusesPartialStrings) {
  Tree doc(kDoc);
  int32_t i = 5;
  EXPECT_EQ(json_extend_getIntValueByName(doc.value, "i", &i), 0);
  EXPECT_EQ(i, 12);
  EXPECT_EQ(json_extend_getIntValueByName(doc.value, "d", &i), 0);
  EXPECT_EQ(i, -2);
  EXPECT_EQ(json_extend_getIntValueByName(doc.value, "s", &i), 0);
  EXPECT_EQ(i, 42);
  i = 5;
  EXPECT_EQ(json_extend_getIntValueByName(doc.value, "bad", &i), -4);
  EXPECT_EQ(i, 5);
  EXPECT_EQ(json_extend_getIntValueByName(doc.value, "b", &i), -3);
  EXPECT_EQ(json_extend_getIntValueByName(doc.value, "none", &i), -2);
  EXPECT_EQ(json_extend_getIntValueByName(doc.value->u.object.values[0].value, "i", &i), -1);  // not an object
  EXPECT_EQ(json_extend_getIntValueByName(nullptr, "i", &i), -3);
  EXPECT_EQ(json_extend_getIntValueByName(doc.value, "x", &i), 0);
  EXPECT_EQ(i, 1);  // the first entry of that name wins

  uint64_t u64 = 0;
  EXPECT_EQ(json_extend_getUInt64ValueByName(doc.value, "big", &u64), 0);
  EXPECT_EQ(u64, 0xFFFFFFFFu);  // read as the device's 32-bit strtoul does
  double d = 0;
  EXPECT_EQ(json_extend_getDblValueByName(doc.value, "s", &d), 0);
  EXPECT_EQ(d, 42.0);
  EXPECT_EQ(json_extend_getDblValueByName(doc.value, "bad", &d), -4);
}

TEST(JsonExtend, BooleansStringsArraysAndNodes) {
  Tree doc(kDoc);
  uint8_t b = 7;
  EXPECT_EQ(json_extend_getBoolValueByName(doc.value, "T", &b), 0);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(json_extend_getBoolValueByName(doc.value, "f", &b), 0);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(json_extend_getBoolValueByName(doc.value, "caps", &b), -4);
  EXPECT_EQ(json_extend_getBoolValueByName(doc.value, "d", &b), 0);
  EXPECT_EQ(b, 0);

  const char* s = "unchanged";
  EXPECT_EQ(json_extend_getStringValueByName(doc.value, "i", &s), -3);
  EXPECT_EQ(s, nullptr);  // set to NULL first
  EXPECT_EQ(json_extend_getStringValueByName(doc.value, "s", &s), 0);
  EXPECT_STREQ(s, "42");

  json_value* node = nullptr;
  EXPECT_EQ(json_extend_getArrayByName(doc.value, "arr", &node), 0);
  EXPECT_EQ(node->type, json_array);
  EXPECT_EQ(json_extend_getArrayByName(doc.value, "s", &node), -3);
  EXPECT_EQ(json_extend_getNodeByName(doc.value, "none", &node), -2);
  EXPECT_EQ(node, nullptr);

  json_value* list[] = {nullptr, doc.value};
  int32_t i = 0;
  EXPECT_EQ(json_extend_getIntValueByName_(list, 2, "i", &i), 0);
  EXPECT_EQ(i, 12);
  EXPECT_EQ(json_extend_getIntValueByName_(list, 1, "i", &i), -1);
}

}  // namespace
