#include "wString.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ProcessRun.h"
#include "TestSupport.h"
#include "WAllocator.h"
#include "portability.h"

namespace {

bool g_FailAlloc = false;
void* MaybeFailingAlloc(size_t size) { return g_FailAlloc ? nullptr : malloc(size); }

struct AllocatorGuard {
  AllocatorGuard() {
    g_FailAlloc = false;
    WAllocatorHooks hooks = {MaybeFailingAlloc, nullptr, nullptr};
    WAllocator_SetHooks(&hooks);
  }
  ~AllocatorGuard() {
    g_FailAlloc = false;
    WAllocator_SetHooks(nullptr);
  }
};

// A wString in test scope, disposed at the end.
struct Text {
  wString s;
  explicit Text(uint32_t capacity, const char* content = nullptr) {
    EXPECT_EQ(wString_Initialize(&s, capacity), 0);
    if (content) {
      EXPECT_EQ(wString_Put(&s, content), 0);
    }
  }
  ~Text() { wString_Dispose(&s); }
  std::string str() const { return std::string(s.data, s.length); }
};

// The record's invariants: NUL at length, views mirror data and length.
void ExpectConsistent(const wString& s) {
  ASSERT_NE(s.data, nullptr);
  EXPECT_LE(s.length, s.capacity);
  EXPECT_EQ(s.data[s.length], 0);
  EXPECT_EQ(s.view, s.data);
  EXPECT_EQ(s.viewStart, s.data);
  EXPECT_EQ(s.viewLength, s.length);
}

}  // namespace

TEST(wString, GrowsInMultiplesOfTheStep) {
  // 6 of 8 bytes used: one more byte needs 1 + 2 > 2 free bytes, so one step more.
  Text a(8, "abcdef");
  EXPECT_EQ(a.s.capacity, 8u);
  ASSERT_EQ(wString_Append(&a.s, "g", 0), 0);
  EXPECT_EQ(a.s.capacity, 16u);
  EXPECT_EQ(a.str(), "abcdefg");
  ExpectConsistent(a.s);

  // Step 64 and 200 bytes wanted: the smallest multiple of 64 above 200.
  Text b(64);
  ASSERT_EQ(wString_ExtendBuffer(&b.s, 200), 0);
  EXPECT_EQ(b.s.capacity, 64u + 256u);
  ASSERT_EQ(wString_ExtendBuffer(&b.s, 200), 0);
  EXPECT_EQ(b.s.capacity, 320u);  // room enough: unchanged

  // Enough room: nothing moves.
  Text c(16, "abc");
  char* before = c.s.data;
  ASSERT_EQ(wString_Append(&c.s, "defghijklmn", 0), 0);  // 3 + 11 + 2 = 16
  EXPECT_EQ(c.s.data, before);
  EXPECT_EQ(c.s.capacity, 16u);
  ExpectConsistent(c.s);
}

TEST(wString, CapacityZeroCountsAsOne) {
  Text a(0);
  EXPECT_EQ(a.s.capacity, 1u);
  EXPECT_EQ(a.s.step, 1u);
  ASSERT_EQ(wString_Append(&a.s, "hello", 0), 0);
  ASSERT_EQ(wString_Append(&a.s, " world", 0), 0);
  EXPECT_EQ(a.str(), "hello world");
  ExpectConsistent(a.s);

  Text b(0);
  ASSERT_EQ(wString_sprintf(&b.s, "%d-%s", 42, "forty-two"), 0);
  EXPECT_EQ(b.str(), "42-forty-two");
  ASSERT_EQ(wString_sprintf(&b.s, "%s", "!"), 0);
  EXPECT_EQ(b.str(), "42-forty-two!");
  ExpectConsistent(b.s);
}

TEST(wString, SprintfAroundTheCapacity) {
  struct Case {
    uint32_t capacity;
    const char* prefix;
    const char* output;
  } cases[] = {
      {16, "0123456789012", "a"},     // fits exactly into the room
      {16, "0123456789012", "ab"},    // one byte too many
      {16, "01234567890123", "x"},    // no room at all
      {8, "", "0123456789012345678"},  // longer than several steps
      {1, "", ""},                     // empty output
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.prefix) + "|" + c.output);
    Text t(c.capacity, c.prefix);
    ASSERT_EQ(wString_sprintf(&t.s, "%s", c.output), 0);
    EXPECT_EQ(t.str(), std::string(c.prefix) + c.output);
    ExpectConsistent(t.s);
  }

  // An encoding failure of the formatter (a wide character in the C locale).
  Text t(8, "keep");
  EXPECT_EQ(wString_sprintf(&t.s, "%ls", L"\u00e9"), -2);
  EXPECT_EQ(t.str(), "keep");
  ExpectConsistent(t.s);
}

TEST(wString, NoMemoryLeavesTheTextAsItWas) {
  AllocatorGuard guard;
  Text t(4, "ab");
  g_FailAlloc = true;
  EXPECT_EQ(wString_Append(&t.s, "0123456789", 0), -1);
  EXPECT_EQ(wString_sprintf(&t.s, "%s", "0123456789"), -1);
  EXPECT_EQ(wString_Set(&t.s, "0123456789"), -1);
  EXPECT_EQ(wString_ReplaceAll(&t.s, "a", "xyz"), -1);
  wString_ToJSONSafe(&t.s);
  EXPECT_EQ(t.str(), "ab");
  ExpectConsistent(t.s);
  wString failed;
  EXPECT_EQ(wString_Initialize(&failed, 8), -1);
  EXPECT_EQ(failed.data, nullptr);
  g_FailAlloc = false;
  wString_Dispose(&failed);
}

TEST(wString, SetTrimConcat) {
  Text t(8, "hello");
  Text other(4, " there");
  ASSERT_EQ(wString_Concat(&t.s, &other.s), 0);
  EXPECT_EQ(t.str(), "hello there");
  ASSERT_EQ(wString_Concat(&t.s, &t.s), 0);  // its own text
  EXPECT_EQ(t.str(), "hello therehello there");
  ASSERT_EQ(wString_Set(&t.s, "abcdef"), 0);
  EXPECT_EQ(t.str(), "abcdef");
  ASSERT_EQ(wString_Set(&t.s, nullptr), 0);
  EXPECT_EQ(t.str(), "abcdef");
  ASSERT_EQ(wString_SetBuffer(&t.s, "xy\0z", 4), 0);
  EXPECT_EQ(t.str(), std::string("xy\0z", 4));
  ASSERT_EQ(wString_Set(&t.s, "abcdef"), 0);
  wString_TrimStart(&t.s, 2);
  EXPECT_EQ(t.str(), "cdef");
  wString_TrimEnd(&t.s, 1);
  EXPECT_EQ(t.str(), "cde");
  wString_TrimEnd(&t.s, 10);
  EXPECT_EQ(t.str(), "");
  ASSERT_EQ(wString_Set(&t.s, "abc"), 0);
  wString_TrimStart(&t.s, 10);
  EXPECT_EQ(t.str(), "");
  ExpectConsistent(t.s);
  ASSERT_EQ(wString_Put(&t.s, "abc"), 0);
  wString_Clear(&t.s);
  EXPECT_EQ(t.s.length, 0u);
  EXPECT_EQ(t.s.data[0], 0);
}

TEST(wString, SplitAndSplitCount) {
  Text t(16, "a,,b");
  EXPECT_EQ(wString_SplitCount(&t.s, ","), 3);
  wString* pieces = nullptr;
  ASSERT_EQ(wString_Split(&t.s, ",", &pieces), 3);
  std::vector<std::string> got;
  for (int i = 0; i < 3; i++) {
    got.emplace_back(pieces[i].data, pieces[i].length);
    EXPECT_EQ(pieces[i].capacity, 64u);
    wString_Dispose(&pieces[i]);
  }
  WAllocator_Free(pieces);
  EXPECT_EQ(got, std::vector<std::string>({"a", "", "b"}));

  // SplitCount counts overlapping occurrences; the split does not overlap them.
  Text u(16, "aaa");
  EXPECT_EQ(wString_SplitCount(&u.s, "aa"), 3);
  ASSERT_EQ(wString_Split(&u.s, "aa", &pieces), 2);
  EXPECT_STREQ(pieces[0].data, "");
  EXPECT_STREQ(pieces[1].data, "a");
  for (int i = 0; i < 2; i++) wString_Dispose(&pieces[i]);
  WAllocator_Free(pieces);

  AllocatorGuard guard;
  g_FailAlloc = true;
  EXPECT_EQ(wString_Split(&t.s, ",", &pieces), -1);
  EXPECT_EQ(pieces, nullptr);
}

TEST(wString, ReplaceAndSearch) {
  struct Case {
    int which;
    int result;
    const char* after;
  } cases[] = {
      {0, 3, "x-x-x"},
      {2, 2, "a-x-a"},
      {4, -1, "a-a-a"},
      {-1, 4, "a-a-x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.which);
    Text t(8, "a-a-a");
    EXPECT_EQ(wString_ReplaceChar(&t.s, 'a', 'x', c.which), c.result);
    EXPECT_EQ(t.str(), c.after);
  }

  struct All {
    const char* text;
    const char* find;
    const char* replacement;
    const char* after;
  } all[] = {
      {"aaa", "aa", "b", "ba"},
      {"a.b.c", ".", "::", "a::b::c"},
      {"xx", "x", "", ""},
      {"abc", "z", "y", "abc"},
  };
  for (const All& c : all) {
    SCOPED_TRACE(c.text);
    Text t(4, c.text);
    EXPECT_GE(wString_ReplaceAll(&t.s, c.find, c.replacement), 0);
    EXPECT_EQ(t.str(), c.after);
    ExpectConsistent(t.s);
  }

  Text t(8, "Hello World");
  EXPECT_EQ(wString_FindChar(&t.s, 'o'), 4);
  EXPECT_EQ(wString_FindChar(&t.s, 'z'), -1);
  EXPECT_EQ(wString_Compare(&t.s, "Hello World"), 0);
  EXPECT_LT(wString_Compare(&t.s, "Hello Xorld"), 0);
  EXPECT_EQ(wString_CaseCompare(&t.s, "hello"), 0);
  EXPECT_EQ(wString_CaseCompare(&t.s, "HELP"), 4);
  EXPECT_EQ(wString_CaseCompare(&t.s, "hello world and more"), 12);
  EXPECT_EQ(wString_Contains(&t.s, "lo W"), 1);
  EXPECT_EQ(wString_Contains(&t.s, "low"), 0);
  EXPECT_EQ(wString_StartsWith(&t.s, "Hell"), 1);
  EXPECT_EQ(wString_StartsWith(&t.s, "World"), 0);
  EXPECT_EQ(wString_EndsWith(&t.s, "World"), 1);
  EXPECT_EQ(wString_EndsWith(&t.s, "Hello World!"), 0);
}

TEST(wString, JsonEscapingAndFiltering) {
  Text t(8, "a\b\t\n\f\r\"/\\\x01z");
  wString_ToJSONSafe(&t.s);
  EXPECT_EQ(t.str(), "a\\b\\t\\n\\f\\r\\\"\\/\\\\\x01z");
  ExpectConsistent(t.s);

  // Kept: printable ASCII without " \ ^ `, and the bytes of ° Ä Å Ö ä å ö.
  Text u(8, "a\"b\\c^d`e \xC2\xB0 \xC3\x84\xC3\x85\xC3\x96\xC3\xA4\xC3\xA5\xC3\xB6~\x01\x7F\xC3\xA9\n");
  wString_RemoveJSONUnsafe(&u.s);
  EXPECT_EQ(u.str(), "abcde \xC2\xB0 \xC3\x84\xC3\x85\xC3\x96\xC3\xA4\xC3\xA5\xC3\xB6~\xC3");
  ExpectConsistent(u.s);
}

TEST(wString, ReadsScriptVariables) {
  const char* script =
      "<script>\n var name = \"Living \\\"room\";\n\tvar temp = 21;\nvar mode = \"\";"
      " var names = \"wrong\"; var count = -7; var late = \"x\";";
  Text t(64, script);
  Text out(8, "old");
  EXPECT_EQ(wString_GetJSStringValue(&t.s, "name", &out.s), 0);
  EXPECT_EQ(out.str(), "Living \\\"room");
  EXPECT_EQ(wString_GetJSStringValue(&t.s, "mode", &out.s), 0);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(wString_Set(&out.s, "kept"), 0);
  EXPECT_EQ(wString_GetJSStringValue(&t.s, "nam", &out.s), 1);
  EXPECT_EQ(out.str(), "kept");
  // The last name + 11 bytes of the text are never examined.
  EXPECT_EQ(wString_GetJSStringValue(&t.s, "late", &out.s), 1);

  int value = 0;
  EXPECT_EQ(wString_GetJSIntValue(&t.s, "temp", &value), 0);
  EXPECT_EQ(value, 21);
  EXPECT_EQ(wString_GetJSIntValue(&t.s, "count", &value), 0);
  EXPECT_EQ(value, -7);
  EXPECT_EQ(wString_GetJSIntValue(&t.s, "missing", &value), 1);
  EXPECT_EQ(t.str(), script);
}

TEST(wString, Iso8859ToUtf8MatchesPython) {
  std::string latin;
  for (int b = 1; b < 256; b++) latin.push_back((char)b);
  ovextest::ProcessResult python = ovextest::RunProcess(
      {"python3", "-c", "import sys; sys.stdout.buffer.write(bytes(range(1,256)).decode('latin-1').encode('utf-8'))"});
  ASSERT_EQ(python.status, 0);
  const std::string& expected = python.out;
  ASSERT_EQ(expected.size(), 127u + 2u * 128u);

  Text t(16, latin.c_str());
  EXPECT_EQ(wString_ConvertEncoding(&t.s, 0), 1);  // encoding 0: nothing to do
  t.s.encoding = 1;
  EXPECT_EQ(wString_ConvertEncoding(&t.s, 1), 1);
  ASSERT_EQ(wString_ConvertEncoding(&t.s, 0), 0);
  EXPECT_EQ(t.str(), expected);
  EXPECT_EQ(t.s.encoding, 0);
  ExpectConsistent(t.s);

  char small[8] = "caf\xE9";
  EXPECT_EQ(Internal_wString_iso8859_1_to_utf8(small, 5), 6);
  EXPECT_STREQ(small, "caf\xE9");
  EXPECT_EQ(Internal_wString_iso8859_1_to_utf8(small, 6), 0);
  EXPECT_STREQ(small, "caf\xC3\xA9");
}

TEST(wString, CaseConversion) {
  Text t(8, "\xC3\x85sa \xC3\xB6");
  EXPECT_EQ(wString_toUpper(&t.s), 3);
  EXPECT_EQ(t.str(), "\xC3\x85SA \xC3\x96");
  EXPECT_EQ(wString_toLower(&t.s), 4);
  EXPECT_EQ(t.str(), "\xC3\xA5sa \xC3\xB6");
}

TEST(wString, Base64Vectors) {
  // RFC 4648 section 10.
  struct Case {
    const char* bytes;
    const char* text;
  } cases[] = {{"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Text t(2, ">");
    ASSERT_EQ(wString_AppendAsBase64(&t.s, (const uint8_t*)c.bytes, (uint32_t)strlen(c.bytes)), 0);
    EXPECT_EQ(t.str(), std::string(">") + c.text);
    ExpectConsistent(t.s);
    Text d(2, ">");
    ASSERT_EQ(wString_AppendBase64(&d.s, c.text, (uint32_t)strlen(c.text)), 0);
    EXPECT_EQ(d.str(), std::string(">") + c.bytes);
    ExpectConsistent(d.s);
  }
}

TEST(wString, FilesRoundTrip) {
  ovextest::TempDir dir;
  std::string binary("line1\r\n\0\xFF tail", 14);
  Text t(4);
  ASSERT_EQ(wString_SetBuffer(&t.s, binary.data(), (uint32_t)binary.size()), 0);
  ASSERT_EQ(wString_SaveToFile(&t.s, "out.bin", 0), 0);
  EXPECT_EQ(ovextest::ReadFile(dir / "out.bin"), binary);
  ASSERT_EQ(wString_AppendToFile(&t.s, "out.bin", 0), 0);
  EXPECT_EQ(ovextest::ReadFile(dir / "out.bin"), binary + binary);
  ASSERT_EQ(wString_SaveToFile(&t.s, "out.bin", 1), 0);  // replaces
  EXPECT_EQ(ovextest::ReadFile(dir / "out.bin"), binary);

  Text r(4);
  ASSERT_EQ(wString_ReadFromFile(&r.s, "out.bin", 0), 0);
  EXPECT_EQ(r.str(), binary);
  ExpectConsistent(r.s);

  ASSERT_EQ(mkdir("sub", 0700), 0);
  ASSERT_EQ(wString_SaveToFilename(&t.s, "sub", "named.txt", 0), 0);
  Text n(4);
  ASSERT_EQ(wString_ReadFromFilename(&n.s, dir.path().c_str(), "sub//named.txt", 0), 0);
  EXPECT_EQ(n.str(), binary);

  // Failures: missing, a folder, an empty file, a missing folder to write in.
  Text e(4);
  EXPECT_EQ(wString_ReadFromFile(&e.s, "missing.txt", 0), -1);
  EXPECT_EQ(wString_ReadFromFile(&e.s, "sub", 0), -1);
  ovextest::WriteFile(dir / "empty.txt", "");
  EXPECT_EQ(wString_ReadFromFile(&e.s, "empty.txt", 0), -2);
  EXPECT_EQ(wString_SaveToFile(&t.s, "nofolder/x.txt", 0), -2);
  EXPECT_EQ(wString_SaveToFilename(&t.s, std::string(2000, 'a').c_str(), "x", 0), -2);
  EXPECT_EQ(e.str(), "");
}

TEST(wString, FileWritesThatFailAreReported) {
  // /dev/full accepts the open and fails every write.
  Text big(1024);
  ASSERT_EQ(wString_Append(&big.s, std::string(256 * 1024, 'x').c_str(), 0), 0);
  EXPECT_EQ(wString_SaveToFile(&big.s, "/dev/full", 0), -3);
  // A small text fails only when the stream is flushed: still a failure.
  Text small(8, "abc");
  EXPECT_EQ(wString_SaveToFile(&small.s, "/dev/full", 0), -3);
}

namespace {
uint64_t g_FakeNowMs = 0;
uint64_t LeapingClock() { return g_FakeNowMs += 10000; }
}  // namespace

TEST(wString, FileTimeLimit) {
  ovextest::TempDir dir;
  ovextest::WriteFile(dir / "in.txt", "content");
  Text t(8, "data");
  PortabilityClockHooks hooks = {LeapingClock, nullptr, nullptr};
  Portability_SetClockHooks(&hooks);
  int saved = wString_SaveToFile(&t.s, "out.txt", 5);
  Text r(8);
  int read = wString_ReadFromFile(&r.s, "in.txt", 0);
  Portability_SetClockHooks(nullptr);
  EXPECT_EQ(saved, -4);
  EXPECT_EQ(read, -4);
  EXPECT_EQ(r.str(), "");
  ExpectConsistent(r.s);
}

TEST(wString, ReadLineEndsAtCrLfAndLfCr) {
  ovextest::TempDir dir;
  ovextest::WriteFile(dir / "lines.txt", "a\r\nb\nc");
  Text t(8);
  EXPECT_EQ(wString_CloseFile(&t.s), 1);
  EXPECT_EQ(wString_OpenFile(&t.s, "missing.txt"), -1);
  ASSERT_EQ(wString_OpenFile(&t.s, "lines.txt"), 0);
  EXPECT_EQ(wString_OpenFile(&t.s, "lines.txt"), 1);
  EXPECT_EQ(wString_ReadLine(&t.s), 1);
  EXPECT_EQ(t.str(), "a");
  wString_Clear(&t.s);
  EXPECT_EQ(wString_ReadLine(&t.s), 1);
  EXPECT_EQ(t.str(), "b");
  wString_Clear(&t.s);
  EXPECT_EQ(wString_ReadLine(&t.s), -1);
  EXPECT_EQ(t.str(), "c");
  EXPECT_EQ(wString_CloseFile(&t.s), 0);
  EXPECT_EQ(t.s.file, nullptr);

  // LF CR is one line end; LF LF ends an empty line.
  ovextest::WriteFile(dir / "mixed.txt", "x\n\ry\n\nz\r");
  ASSERT_EQ(wString_OpenFile(&t.s, "mixed.txt"), 0);
  std::vector<int> results;
  std::vector<std::string> lines;
  for (int i = 0; i < 5; i++) {
    wString_Clear(&t.s);
    results.push_back(wString_ReadLine(&t.s));
    lines.push_back(t.str());
  }
  EXPECT_EQ(results, std::vector<int>({1, 1, 0, 1, -1}));
  EXPECT_EQ(lines, std::vector<std::string>({"x", "y", "", "z", ""}));
  EXPECT_EQ(wString_CloseFile(&t.s), 0);
}
