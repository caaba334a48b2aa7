#include "OLog/OLog_Sink_RamRing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OLogTestFixture.h"

using namespace olog_test;

namespace {

class OLogRamRing : public OLogFixture {
 protected:
  void SetUp() override {
    OLogFixture::SetUp();
    OLog_Sink_RamRing_Initialize(0);
  }
  std::vector<std::string> Dump(int minimumLevel = 0) {
    g_Captured[&dump_].clear();
    OLog_Sink_RamRing_Dump(&dump_, minimumLevel);
    return Texts(&dump_);
  }
  OLogSink dump_ = MakeCaptureSink("dump", 0);
};

TEST_F(OLogRamRing, EvictionKeepsTheNewestWholeRecords) {
  const int total = 400;
  std::vector<std::string> lines;
  for (int i = 0; i < total; i++) {
    std::string text = "line " + std::to_string(i) + " " + std::string(i % 53, 'a' + i % 26);
    OLog_Write(2, "R", nullptr, 0, "%s", text.c_str());
    lines.push_back(Line("INF", "R", text));
  }
  uint32_t kept = OLog_Sink_RamRing_Count();
  ASSERT_GT(OLog_Sink_RamRing_DroppedCount(), 0u);
  EXPECT_EQ(kept + OLog_Sink_RamRing_DroppedCount(), (uint32_t)total) << "one drop per evicted record";

  std::vector<std::string> expected(lines.end() - kept, lines.end());
  EXPECT_EQ(Dump(), expected);

  // The kept lines are the longest run of newest lines that fits the ring.
  size_t bytes = 0;
  for (const std::string& line : expected) bytes += 3 + line.size();
  EXPECT_LE(bytes, (size_t)OLOG_RAMRING_SIZE);
  EXPECT_GT(bytes + 3 + lines[total - kept - 1].size(), (size_t)OLOG_RAMRING_SIZE);
}

TEST_F(OLogRamRing, DumpHandsOutRawRecordsFromTheMinimumLevel) {
  OLog_Write(0, "R", nullptr, 0, "trace");
  OLog_Write(3, "R", "f.cpp", 5, "warn");
  OLog_Write(4, "R", nullptr, 0, "error");

  EXPECT_EQ(Dump(3), (std::vector<std::string>{Line("WRN", "R", "warn (f.cpp:5)"), Line("ERR", "R", "error")}));
  for (const Captured& c : g_Captured[&dump_]) {
    EXPECT_EQ(c.tag, "(null)");
    EXPECT_EQ(c.file, "");
    EXPECT_EQ(c.monotonicMs, 0u);
    EXPECT_EQ(c.wallMs, 0u);
    EXPECT_EQ(c.length, c.text.size());
  }
  EXPECT_EQ(g_Captured[&dump_][0].level, 3);
  EXPECT_EQ(g_Captured[&dump_][1].level, 4);
  EXPECT_EQ(OLog_Sink_RamRing_Count(), 3u) << "dumping leaves the ring as it is";

  OLogSink noWrite{"none", 0, nullptr, nullptr, nullptr};
  OLog_Sink_RamRing_Dump(&noWrite, 0);
  OLog_Sink_RamRing_Dump(nullptr, 0);
}

TEST_F(OLogRamRing, LongMessageAndLocationAreCutToTheLineBuffer) {
  const std::string file(300, 'f');
  const std::string message(2000, 'x');
  OLog_Write(3, "T", file.c_str(), 9, "%s", message.c_str());
  std::vector<std::string> dumped = Dump();
  ASSERT_EQ(dumped.size(), 1u);
  std::string full = Line("WRN", "T", message.substr(0, 1023)) + " (" + file + ":9)";
  EXPECT_EQ(dumped[0], full.substr(0, 1151));
}

TEST_F(OLogRamRing, MinimumLevelAndReinitialisation) {
  OLog_Shutdown();
  OLog_Initialize();
  OLog_Sink_RamRing_Initialize(3);
  OLog_Write(2, "R", nullptr, 0, "info");
  OLog_Write(3, "R", nullptr, 0, "warn");
  EXPECT_EQ(Dump(), std::vector<std::string>{Line("WRN", "R", "warn")});
  OLog_Sink_RamRing_Initialize(3);  // already in the chain: registered once
  EXPECT_EQ(OLog_Sink_RamRing_Count(), 0u);
  OLog_Write(3, "R", nullptr, 0, "again");
  EXPECT_EQ(OLog_Sink_RamRing_Count(), 1u);
}

}  // namespace
