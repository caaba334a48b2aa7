#include "OLog/OLog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "OLog/OLog_Sink_File.h"
#include "OLog/OLog_Sink_RamRing.h"
#include "OLog/OLog_Sink_WCom.h"
#include "OLogTestFixture.h"

using namespace olog_test;

namespace {

class OLogCore : public OLogFixture {};

OLogRecord Record(int level, const char* tag, const char* text, const char* file = nullptr, uint16_t line = 0,
                  uint64_t wallMs = kWallMs) {
  return OLogRecord{5, wallMs, level, tag, file, line, text, 0};
}

TEST(OLogFormatLine, LineTexts) {
  struct Case {
    const char* what;
    OLogRecord record;
    uint32_t size;
    const char* expected;
  };
  const Case cases[] = {
      {"the reference line", Record(3, "OvexCore", "Warning!", "core", 2011), 1152,
       "{2024-03-01 12:00:05.042}{WRN}{OvexCore} Warning! (core:2011)"},
      {"NULL tag", Record(4, nullptr, "x"), 1152, "{2024-03-01 12:00:05.042}{ERR}{-} x"},
      {"INF has no location", Record(2, "T", "x", "f.cpp", 7), 1152, "{2024-03-01 12:00:05.042}{INF}{T} x"},
      {"WRN without file", Record(3, "T", "x", nullptr, 7), 1152, "{2024-03-01 12:00:05.042}{WRN}{T} x"},
      {"FTL with file", Record(5, "T", "x", "a/b.cpp", 65535), 1152,
       "{2024-03-01 12:00:05.042}{FTL}{T} x (a/b.cpp:65535)"},
      {"NULL text", Record(3, "T", nullptr), 1152, "{2024-03-01 12:00:05.042}{WRN}{T} "},
      {"level above 6", Record(9, "T", "x", "f", 1), 1152, "{2024-03-01 12:00:05.042}{???}{T} x (f:1)"},
      {"negative level", Record(-1, "T", "x", "f", 1), 1152, "{2024-03-01 12:00:05.042}{???}{T} x"},
      {"epoch", Record(2, "T", "x", nullptr, 0, 0), 1152, "{1970-01-01 00:00:00.000}{INF}{T} x"},
      {"cut before the suffix", Record(3, "T", "x", "f", 1), 10, "{2024-03-"},
      {"suffix cut", Record(3, "T", "x", "core", 2011), 43, "{2024-03-01 12:00:05.042}{WRN}{T} x (core:"},
      {"one byte left: no suffix", Record(3, "T", "x", "core", 2011), 36, "{2024-03-01 12:00:05.042}{WRN}{T} x"},
  };
  for (const Case& c : cases) {
    char buffer[1152];
    memset(buffer, '#', sizeof buffer);
    int length = OLog_FormatLine(&c.record, buffer, c.size);
    EXPECT_EQ(std::string(buffer), c.expected) << c.what;
    EXPECT_EQ(length, (int)strlen(c.expected)) << c.what;
  }
}

TEST(OLogFormatLine, DegenerateArguments) {
  OLogRecord record = Record(3, "T", "x");
  char buffer[8] = "keep";
  EXPECT_EQ(OLog_FormatLine(&record, nullptr, 8), 0);
  EXPECT_EQ(OLog_FormatLine(&record, buffer, 0), 0);
  EXPECT_STREQ(buffer, "keep");
  EXPECT_EQ(OLog_FormatLine(nullptr, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
}

TEST(OLogLevels, NamesAndLookup) {
  const char* names[] = {"TRC", "DBG", "INF", "WRN", "ERR", "FTL", "OFF"};
  for (int i = 0; i <= 6; i++) {
    EXPECT_STREQ(OLog_LevelString(i), names[i]);
    int level = -5;
    EXPECT_EQ(OLog_LevelFromString(names[i], &level), 0);
    EXPECT_EQ(level, i);
  }
  EXPECT_STREQ(OLog_LevelString(7), "???");
  int level = 42;
  for (const char* bad : {"wrn", "WRN ", "", "WARN"}) EXPECT_EQ(OLog_LevelFromString(bad, &level), -1) << bad;
  EXPECT_EQ(level, 42);
  EXPECT_EQ(OLog_LevelFromString(nullptr, &level), -1);
  EXPECT_EQ(OLog_LevelFromString("ERR", nullptr), -1);
  EXPECT_EQ(OLog_GetCompileLevel(), 3);
}

TEST_F(OLogCore, InitializeOnce) {
  EXPECT_EQ(OLog_Initialize(), 1);
  EXPECT_EQ(OLog_GetGlobalLevel(), 0);
  OLog_SetGlobalLevel(4);
  EXPECT_EQ(OLog_GetGlobalLevel(), 4);
}

TEST_F(OLogCore, TagOverridesDecideByPointer) {
  static const char tag[] = "Comp";
  static const char sameText[] = "Comp";  // equal text, another pointer
  OLog_SetGlobalLevel(4);
  EXPECT_EQ(OLog_ShouldLog(3, tag), 0);
  EXPECT_EQ(OLog_ShouldLog(4, tag), 1);
  EXPECT_EQ(OLog_ShouldLog(3, nullptr), 0);

  OLog_SetTagLevel(tag, 2);
  EXPECT_EQ(OLog_ShouldLog(3, tag), 1);
  EXPECT_EQ(OLog_ShouldLog(2, tag), 1);
  EXPECT_EQ(OLog_ShouldLog(1, tag), 0);
  EXPECT_EQ(OLog_ShouldLog(3, sameText), 0) << "another pointer follows the global level";

  // Setting by equal text replaces the entry and takes the new pointer.
  OLog_SetTagLevel(sameText, 5);
  EXPECT_EQ(OLog_ShouldLog(5, sameText), 1);
  EXPECT_EQ(OLog_ShouldLog(4, sameText), 0);
  EXPECT_EQ(OLog_ShouldLog(3, tag), 0) << "the old pointer no longer has an override";
  EXPECT_EQ(OLog_ShouldLog(4, tag), 1);

  OLog_SetTagLevel(nullptr, 0);
  EXPECT_EQ(OLog_ShouldLog(3, nullptr), 0);

  OLog_Shutdown();
  OLog_Initialize();
  EXPECT_EQ(OLog_ShouldLog(0, sameText), 1) << "shutdown clears the overrides";
}

TEST_F(OLogCore, ThirtyThirdTagOverrideIsIgnored) {
  static char tags[33][8];
  OLog_SetGlobalLevel(4);
  for (int i = 0; i < 33; i++) {
    snprintf(tags[i], sizeof tags[i], "t%d", i);
    OLog_SetTagLevel(tags[i], 0);
  }
  for (int i = 0; i < 32; i++) EXPECT_EQ(OLog_ShouldLog(0, tags[i]), 1) << i;
  EXPECT_EQ(OLog_ShouldLog(3, tags[32]), 0);
  // A full table still updates its entries.
  OLog_SetTagLevel(tags[5], 5);
  EXPECT_EQ(OLog_ShouldLog(4, tags[5]), 0);
}

TEST_F(OLogCore, WriteBuildsTheRecordAndFollowsTheChain) {
  OLogSink& all = Keep(MakeCaptureSink("all", 0));
  OLogSink& errors = Keep(MakeCaptureSink("errors", 4));
  OLogSink& silent = Keep(OLogSink{"silent", 0, nullptr, nullptr, nullptr});
  OLog_AddSink(&all);
  OLog_AddSink(&silent);
  OLog_AddSink(&errors);
  OLog_AddSink(&all);  // already in the chain
  OLog_AddSink(nullptr);

  g_MonotonicMs = 777;
  OLog_SetGlobalLevel(5);  // OLog_Write does not look at the global level
  OLog_Write(3, "T", "src/x.cpp", 12, "n=%d %s", 42, "ok");
  OLog_Write(4, "T", nullptr, 0, "boom");

  ASSERT_EQ(g_Captured[&all].size(), 2u);
  const Captured& first = g_Captured[&all][0];
  EXPECT_EQ(first.level, 3);
  EXPECT_EQ(first.tag, "T");
  EXPECT_EQ(first.file, "src/x.cpp");
  EXPECT_EQ(first.line, 12);
  EXPECT_EQ(first.text, "n=42 ok");
  EXPECT_EQ(first.length, 7);
  EXPECT_EQ(first.monotonicMs, 777u);
  EXPECT_EQ(first.wallMs, kWallMs);
  EXPECT_EQ(Texts(&errors), std::vector<std::string>{"boom"});
}

TEST_F(OLogCore, MessageIsCutTo1023Bytes) {
  OLogSink& capture = Keep(MakeCaptureSink("capture", 0));
  OLog_AddSink(&capture);
  std::string longText(2000, 'x');
  OLog_Write(3, "T", nullptr, 0, "%s", longText.c_str());
  ASSERT_EQ(g_Captured[&capture].size(), 1u);
  EXPECT_EQ(g_Captured[&capture][0].length, 1023);
  EXPECT_EQ(g_Captured[&capture][0].text, longText.substr(0, 1023));
}

// Control characters in a message never reach a sink: every one of them, and
// DEL, becomes '?'; other bytes stay.
TEST_F(OLogCore, ControlCharactersInTheMessageAreReplaced) {
  OLogSink& capture = Keep(MakeCaptureSink("capture", 0));
  OLog_AddSink(&capture);
  std::string text = "a\nb";
  for (int c = 1; c < 0x20; c++) text += (char)c;
  text += "\x7f\xc3\xa9~";
  OLog_Write(3, "T", nullptr, 0, "peer said %s", text.c_str());
  ASSERT_EQ(g_Captured[&capture].size(), 1u);
  EXPECT_EQ(g_Captured[&capture][0].text, "peer said a?b" + std::string(31, '?') + "?\xc3\xa9~");
}

TEST_F(OLogCore, NothingIsWrittenBeforeInitialiseOrAfterShutdown) {
  OLogSink& capture = Keep(MakeCaptureSink("capture", 0));
  OLog_AddSink(&capture);
  OLog_Shutdown();
  OLog_Write(4, "T", nullptr, 0, "lost");
  OLog_Initialize();
  OLog_Write(4, "T", nullptr, 0, "unlinked");
  EXPECT_TRUE(g_Captured[&capture].empty());
}

TEST_F(OLogCore, MacrosPassThePositionAndDropLevelsBelowTheCompileLevel) {
  static const char* const TAG = "Macro";
  OLogSink& capture = Keep(MakeCaptureSink("capture", 0));
  OLog_AddSink(&capture);
  OLOG_INF(TAG, "compiled out");
  OLOG_DBG(TAG, "compiled out");
  OLOG_WRN(TAG, "kept %d", 1);
  int expectedLine = __LINE__ - 1;
  OLog_SetTagLevel(TAG, 5);
  OLOG_ERR(TAG, "filtered by the override");
  ASSERT_EQ(g_Captured[&capture].size(), 1u);
  EXPECT_EQ(g_Captured[&capture][0].text, "kept 1");
  EXPECT_EQ(g_Captured[&capture][0].file, __FILE__);
  EXPECT_EQ(g_Captured[&capture][0].line, expectedLine);
}

int s_FlushOrder[4];
int s_FlushCalls;
void FlushA(OLogSink*) { s_FlushOrder[s_FlushCalls++] = 1; }
void FlushB(OLogSink*) { s_FlushOrder[s_FlushCalls++] = 2; }

TEST_F(OLogCore, FlushAllAndShutdownCallTheFlushSlotsInOrder) {
  OLogSink& a = Keep(OLogSink{"a", 0, CaptureWrite, FlushA, nullptr});
  OLogSink& none = Keep(OLogSink{"none", 0, CaptureWrite, nullptr, nullptr});
  OLogSink& b = Keep(OLogSink{"b", 0, CaptureWrite, FlushB, nullptr});
  OLog_AddSink(&a);
  OLog_AddSink(&none);
  OLog_AddSink(&b);
  s_FlushCalls = 0;
  OLog_FlushAll();
  ASSERT_EQ(s_FlushCalls, 2);
  EXPECT_EQ(s_FlushOrder[0], 1);
  EXPECT_EQ(s_FlushOrder[1], 2);
  OLog_Shutdown();
  EXPECT_EQ(s_FlushCalls, 4);
  EXPECT_EQ(a.next, nullptr);
  EXPECT_EQ(none.next, nullptr);
}

// A sink whose write logs: the record it was handed must stay intact for the
// sinks after it, and the nested line reaches the rings only.
void NestingWrite(OLogSink*, const OLogRecord* record) {
  OLog_Write(4, "Inner", nullptr, 0, "nested while handling '%s'", record->text);
}

TEST_F(OLogCore, LogCallFromInsideASinkKeepsTheOuterMessage) {
  OLog_Sink_RamRing_Initialize(0);
  OLogSink& nesting = Keep(OLogSink{"nesting", 0, NestingWrite, nullptr, nullptr});
  OLog_AddSink(&nesting);
  OLog_Sink_File_Initialize(0);
  OLogSink& after = Keep(MakeCaptureSink("after", 0));
  OLog_AddSink(&after);
  OLog_Sink_WCom_Initialize(0);

  OLog_Write(4, "Outer", nullptr, 0, "outer message");

  EXPECT_EQ(Texts(&after), std::vector<std::string>{"outer message"});
  EXPECT_EQ(ovextest::ReadFile("O_cur.log"), Line("ERR", "Outer", "outer message") + "\n");

  const std::string nested = Line("ERR", "Inner", "nested while handling 'outer message'");
  OLogSink& dump = Keep(MakeCaptureSink("dump", 0));
  OLog_Sink_RamRing_Dump(&dump, 0);
  EXPECT_EQ(Texts(&dump), (std::vector<std::string>{Line("ERR", "Outer", "outer message"), nested}));

  // The cloud ring comes last in the chain, so it holds the nested line first.
  char text[1152];
  uint32_t sequence;
  int level;
  std::vector<std::string> cloud;
  OLog_Sink_WCom_RewindCursor();
  for (int length; (length = OLog_Sink_WCom_PeekCursor(text, sizeof text, &sequence, &level)) >= 0;) {
    cloud.push_back(text);
    OLog_Sink_WCom_AdvanceCursor(sequence, (uint32_t)length);
  }
  EXPECT_EQ(cloud, (std::vector<std::string>{nested, Line("ERR", "Outer", "outer message")}));
}

}  // namespace
