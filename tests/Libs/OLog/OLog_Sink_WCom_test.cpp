#include "OLog/OLog_Sink_WCom.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OLogTestFixture.h"

using namespace olog_test;

namespace {

class OLogCloudRing : public OLogFixture {
 protected:
  void SetUp() override {
    OLogFixture::SetUp();
    OLog_Sink_WCom_Initialize(0);
  }
  // Logs line number i (texts of 10 to about 1000 bytes, so lengths use both header bytes).
  std::string LogLine(int i) {
    // Built by appending: operator+ here trips a false -Wrestrict of g++ 12 at -O3.
    std::string text = "w";
    text += std::to_string(i);
    text += ' ';
    text.append((size_t)((i * 37) % 990), (char)('a' + i % 26));
    OLog_Write(3, "C", nullptr, 0, "%s", text.c_str());
    std::string line = Line("WRN", "C", text);
    lines_.push_back(line);
    return line;
  }
  static OLogWComRingInfo Info() {
    OLogWComRingInfo info;
    OLog_Sink_WCom_GetInfo(&info);
    return info;
  }
  // What the stream would send from the cursor on: {sequence, text} pairs.
  static std::vector<std::pair<uint32_t, std::string>> Drain() {
    std::vector<std::pair<uint32_t, std::string>> sent;
    char buffer[OLOG_LINE_BUFFER_SIZE];
    uint32_t sequence;
    int level;
    for (int length; (length = OLog_Sink_WCom_PeekCursor(buffer, sizeof buffer, &sequence, &level)) >= 0;) {
      EXPECT_EQ(level, 3);
      sent.push_back({sequence, buffer});
      OLog_Sink_WCom_AdvanceCursor(sequence, (uint32_t)length);
    }
    return sent;
  }
  std::vector<std::string> lines_;  // line i has sequence number i
};

TEST_F(OLogCloudRing, CursorRestartsAtTheOldestKeptLineAfterWrapAround) {
  for (int i = 0; i < 400; i++) LogLine(i);
  OLogWComRingInfo info = Info();
  ASSERT_GT(info.dropped, 0u);
  ASSERT_LT(info.head, info.tail) << "the kept lines wrap around the end of the ring";
  EXPECT_EQ(info.baseSequence, info.dropped);
  EXPECT_EQ(info.baseSequence + info.count, 400u);
  EXPECT_EQ(OLog_Sink_WCom_Count(), info.count);
  EXPECT_EQ(OLog_Sink_WCom_DroppedCount(), info.dropped);
  // The cursor stood on line 0, long evicted.
  EXPECT_EQ(info.sendSequence, info.baseSequence);
  EXPECT_EQ(info.sendOffset, info.tail);

  std::vector<std::pair<uint32_t, std::string>> sent = Drain();
  ASSERT_EQ(sent.size(), info.count);
  for (const auto& [sequence, text] : sent) EXPECT_EQ(text, lines_[sequence]) << sequence;
  EXPECT_EQ(sent.front().first, info.baseSequence);
  EXPECT_EQ(sent.back().first, 399u);

  // A cursor at the end picks up the next line.
  LogLine(400);
  sent = Drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, 400u);
  EXPECT_EQ(sent[0].second, lines_[400]);
}

TEST_F(OLogCloudRing, CursorOnAKeptLineStaysUntilThatLineIsEvicted) {
  for (int i = 0; i < 300; i++) LogLine(i);
  OLog_Sink_WCom_RewindCursor();
  char buffer[OLOG_LINE_BUFFER_SIZE];
  uint32_t sequence;
  for (int skip = 0; skip < 5; skip++) {
    int length = OLog_Sink_WCom_PeekCursor(buffer, sizeof buffer, &sequence, nullptr);
    ASSERT_GE(length, 0);
    OLog_Sink_WCom_AdvanceCursor(sequence, (uint32_t)length);
  }
  const uint32_t target = Info().baseSequence + 5;
  OLog_Sink_WCom_AdvanceCursor(target - 1, 10);  // not the cursor's line: ignored

  LogLine(300);  // evicts a few of the oldest lines, not the cursor's
  ASSERT_LT(Info().baseSequence, target);
  ASSERT_GE(OLog_Sink_WCom_PeekCursor(buffer, sizeof buffer, &sequence, nullptr), 0);
  EXPECT_EQ(sequence, target);
  EXPECT_EQ(std::string(buffer), lines_[target]);

  int next = 301;
  while (Info().baseSequence <= target) LogLine(next++);
  ASSERT_GE(OLog_Sink_WCom_PeekCursor(buffer, sizeof buffer, &sequence, nullptr), 0);
  EXPECT_EQ(sequence, Info().baseSequence);
  EXPECT_EQ(std::string(buffer), lines_[sequence]);
}

TEST_F(OLogCloudRing, ClearMovesFirstAndNextTogetherAndKeepsTheDroppedCount) {
  for (int i = 0; i < 300; i++) LogLine(i);
  const OLogWComRingInfo before = Info();
  ASSERT_GT(before.dropped, 0u);
  OLog_Sink_WCom_Clear();
  const OLogWComRingInfo after = Info();
  EXPECT_EQ(after.count, 0u);
  EXPECT_EQ(after.used, 0u);
  EXPECT_EQ(after.baseSequence, 300u);
  EXPECT_EQ(after.tail, before.head);
  EXPECT_EQ(after.sendSequence, 300u);
  EXPECT_EQ(after.sendOffset, before.head);
  EXPECT_EQ(after.dropped, before.dropped);
  EXPECT_TRUE(Drain().empty());

  LogLine(300);
  std::vector<std::pair<uint32_t, std::string>> sent = Drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, 300u);
  EXPECT_EQ(sent[0].second, lines_[300]);

  OLog_Sink_WCom_Initialize(0);
  const OLogWComRingInfo fresh = Info();
  EXPECT_EQ(fresh.baseSequence + fresh.count + fresh.dropped + fresh.head + fresh.sendSequence, 0u);
}

TEST_F(OLogCloudRing, LongestLineIsStoredWhole) {
  const std::string file(300, 'f');
  const std::string message(2000, 'z');
  OLog_Write(3, "C", file.c_str(), 77, "%s", message.c_str());
  OLog_Write(3, "C", nullptr, 0, "after");
  const std::string expected = (Line("WRN", "C", message.substr(0, 1023)) + " (" + file + ":77)").substr(0, 1151);
  std::vector<std::pair<uint32_t, std::string>> sent = Drain();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].second.size(), 1151u);
  EXPECT_TRUE(sent[0].second == expected);
  EXPECT_EQ(sent[1].second, Line("WRN", "C", "after"));

  // A smaller buffer gets the start of the line and its full length.
  OLog_Sink_WCom_RewindCursor();
  char small[8];
  uint32_t sequence;
  EXPECT_EQ(OLog_Sink_WCom_PeekCursor(small, sizeof small, &sequence, nullptr), 1151);
  EXPECT_STREQ(small, "{2024-0");
  EXPECT_EQ(sequence, 0u);
}

}  // namespace
