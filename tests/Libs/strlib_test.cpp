#include "strlib.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LinkedList.h"
#include "WAllocator.h"
#include "strcase.h"

namespace {
void* FailingAlloc(size_t) { return nullptr; }
}  // namespace

TEST(strlib, Trim) {
  struct Case {
    const char* text;
    const char* separator;
    const char* expected;
  } cases[] = {
      {"   ", " ", ""},
      {"  ab ", " ", "ab"},
      {"ab", " ", "ab"},
      {"", " ", ""},
      {" a b ", " ", "a b"},
      {"--x--y---", "--", "x--y-"},
      {"-x", "--", "-x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string buffer = c.text;
    EXPECT_EQ(strtrim(buffer.data(), c.separator), (int)strlen(c.expected));
    EXPECT_STREQ(buffer.c_str(), c.expected);
  }
}

TEST(strlib, TrimAll) {
  struct Case {
    const char* text;
    const char* separator;
    const char* expected;
  } cases[] = {
      {"a,b,,c", ",", "abc"},
      {",,,", ",", ""},
      {"abc", ",", "abc"},
      {"a::b:c::", "::", "ab:c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string buffer = c.text;
    EXPECT_EQ(strtrim_all(buffer.data(), c.separator), (int)strlen(c.expected));
    EXPECT_STREQ(buffer.c_str(), c.expected);
  }
}

TEST(strlib, CaseInsensitiveComparison) {
  // "ÅÄÖ" and "åäö" in UTF-8.
  const char* upper = "\xC3\x85\xC3\x84\xC3\x96";
  const char* lower = "\xC3\xA5\xC3\xA4\xC3\xB6";
  EXPECT_EQ(strncmpi(upper, lower, 6), 0);
  EXPECT_EQ(strncmpi(lower, upper, 100), 0);
  EXPECT_NE(strcmpi(upper, lower), 0);
  // The fold applies only after a C3 lead byte.
  EXPECT_NE(strncmpi("\x84", "\xA4", 1), 0);

  EXPECT_EQ(strcmpi("Hello", "hELLO"), 0);
  EXPECT_LT(strcmpi("abc", "ABD"), 0);
  EXPECT_GT(strcmpi("abd", "ABC"), 0);
  EXPECT_GT(strcmpi("abc", "AB"), 0);
  EXPECT_EQ(strncmpi("abcX", "ABCy", 3), 0);
  EXPECT_NE(strncmpi("abcX", "ABCy", 4), 0);
  EXPECT_EQ(strncmpi("a", "b", 0), 0);
  EXPECT_EQ(strncmpi("a", "b", -3), 0);
  EXPECT_EQ(strncmpi("ab", "AB", 10), 0);  // stops at the common end
}

TEST(strlib, SplitIntoList) {
  struct Case {
    const char* text;
    const char* separator;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a,b,,c", ",", {"a", "b", "", "c"}},
      {"abc", ",", {"abc"}},
      {"a::b::", "::", {"a", "b", ""}},
      {"", ",", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string buffer = c.text;
    LinkedList list;
    LinkedList_Initialize(&list);
    EXPECT_EQ(strspl(buffer.data(), c.separator, &list), (int)c.pieces.size());
    std::vector<std::string> got;
    for (LinkedListNode* n = list.first; n; n = n->next) got.push_back((const char*)n->item);
    EXPECT_EQ(got, c.pieces);
    LinkedList_Dispose(&list);
  }
}

TEST(strlib, EndsWithDupAndSet) {
  EXPECT_EQ(strEndsWith("file.json", ".json"), 1);
  EXPECT_EQ(strEndsWith("file.json", ".jso"), 0);
  EXPECT_EQ(strEndsWith("n", "json"), 0);
  EXPECT_EQ(strEndsWith("x", ""), 1);

  char* held = strdup_("first");
  ASSERT_NE(held, nullptr);
  strset(&held, "second");
  EXPECT_STREQ(held, "second");
  strset(&held, nullptr);
  EXPECT_STREQ(held, "second");
  strset(nullptr, "x");

  WAllocatorHooks failing = {FailingAlloc, nullptr, nullptr};
  WAllocator_SetHooks(&failing);
  EXPECT_EQ(strdup_("x"), nullptr);
  strset(&held, "third");  // no memory: the held text stays
  WAllocator_SetHooks(nullptr);
  EXPECT_STREQ(held, "second");
  WAllocator_Free(held);

  char lower[] = "MiXeD 1";
  strToLower(lower);
  EXPECT_STREQ(lower, "mixed 1");
}

TEST(strcase, ConvertsAsciiAndTheNordicLetters) {
  std::string text = "\xC3\x85\xC3\x84\xC3\x96 Abc";  // "ÅÄÖ Abc"
  EXPECT_EQ(toLowerCase(text.data()), 4);
  EXPECT_EQ(text, "\xC3\xA5\xC3\xA4\xC3\xB6 abc");
  EXPECT_EQ(toLowerCase(text.data()), 0);
  EXPECT_EQ(toUpperCase(text.data()), 6);
  EXPECT_EQ(text, "\xC3\x85\xC3\x84\xC3\x96 ABC");

  char one[] = "\xC3\xA4x";
  int counter = 0;
  EXPECT_EQ(caseUpperLookupChar(one, &counter), 2);
  EXPECT_EQ(counter, 1);
  EXPECT_EQ(caseUpperLookupChar(one + 2, nullptr), 1);
  EXPECT_STREQ(one, "\xC3\x84X");
  EXPECT_EQ(caseLowerLookupChar(one + 2, &counter), 1);
  EXPECT_EQ(counter, 2);
}

TEST(strlib, PrintableReplacesControlCharactersAndCuts) {
  char out[8];
  EXPECT_STREQ(strPrintable("a\nb\x1b[\x7f", out, sizeof out), "a?b?[?");
  EXPECT_STREQ(strPrintable("0123456789", out, sizeof out), "0123456");
  EXPECT_STREQ(strPrintable(nullptr, out, sizeof out), "");
  EXPECT_EQ(strPrintable("x", nullptr, 4), nullptr);
}
