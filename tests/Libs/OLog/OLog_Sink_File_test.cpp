#include "OLog/OLog_Sink_File.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Folder.h"
#include "OLogTestFixture.h"

using namespace olog_test;
using ovextest::FileExists;
using ovextest::ReadFile;
using ovextest::WriteFile;

namespace {

class OLogFileSink : public OLogFixture {
 protected:
  void SetUp() override {
    OLogFixture::SetUp();
    OLog_Sink_File_Initialize(2);
  }
  // A fresh facility and file sink, and no log files.
  void Restart() {
    OLog_Shutdown();
    remove("O_cur.log");
    remove("O_prev.log");
    OLog_Initialize();
    OLog_Sink_File_Initialize(2);
  }
  static std::string FileLine(const char* level, const std::string& text) { return Line(level, "F", text) + "\n"; }
  static std::string Marker(unsigned bytes) {
    return "--- OLog: ~" + std::to_string(bytes) + " bytes of buffered log lines lost here ---\n";
  }
  static long SizeOf(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 ? (long)st.st_size : -1;
  }
};

TEST_F(OLogFileSink, ErrLineIsOnDiskAtOnceAndFlushAllWritesTheRest) {
  OLog_Write(1, "F", nullptr, 0, "below the sink's minimum");
  OLog_Write(3, "F", nullptr, 0, "buffered");
  EXPECT_FALSE(FileExists("O_cur.log"));

  // The sink keeps its own copy of the paths: the shared folder buffer may change.
  Folder_GetFullPath("elsewhere/other.log");
  OLog_Write(4, "F", nullptr, 0, "at once");
  EXPECT_EQ(ReadFile("O_cur.log"), FileLine("WRN", "buffered") + FileLine("ERR", "at once"));

  OLog_Write(3, "F", nullptr, 0, "at exit");
  OLog_FlushAll();
  EXPECT_EQ(ReadFile("O_cur.log"),
            FileLine("WRN", "buffered") + FileLine("ERR", "at once") + FileLine("WRN", "at exit"));
  EXPECT_EQ(OLog_Sink_File_DroppedCount(), 0u);
}

TEST_F(OLogFileSink, BufferIsWrittenOnceTheOldestLineHasWaited30000Ms) {
  struct Case {
    bool byWork;  // the main loop's timed flush, else the next log line
    uint64_t delay;
    bool written;
  };
  const Case cases[] = {{false, 29999, false}, {false, 30000, true}, {true, 29999, false}, {true, 30000, true}};
  for (const Case& c : cases) {
    Restart();
    g_MonotonicMs = 5000;
    OLog_Write(3, "F", nullptr, 0, "first");
    g_MonotonicMs = 5000 + c.delay;
    if (c.byWork)
      OLog_Sink_File_Work(g_MonotonicMs);
    else
      OLog_Write(3, "F", nullptr, 0, "second");
    std::string expected = c.written ? FileLine("WRN", "first") + (c.byWork ? "" : FileLine("WRN", "second")) : "";
    EXPECT_EQ(FileExists("O_cur.log") ? ReadFile("O_cur.log") : "", expected)
        << (c.byWork ? "work" : "write") << " after " << c.delay;
  }
}

TEST_F(OLogFileSink, RotatesOnceTheSizeReaches1MiB) {
  const std::string line = FileLine("ERR", "rotate?");
  const long limit = OLOG_FILE_ROTATE_SIZE;
  struct Case {
    const char* what;
    long seed;          // bytes already in O_cur.log
    long currentAfter;  // -1: no O_cur.log
    bool prevIsSeedAndLine;
    bool prevIsSeed;
  };
  const Case cases[] = {
      {"ends at 1048575: stays", limit - 1 - (long)line.size(), limit - 1, false, false},
      {"ends at 1048576: rotated after the write", limit - (long)line.size(), -1, true, false},
      {"found at 1048576: rotated before the write", limit, (long)line.size(), false, true},
  };
  for (const Case& c : cases) {
    Restart();
    const std::string seed(c.seed, 'o');
    WriteFile("O_cur.log", seed);
    WriteFile("O_prev.log", "older previous file\n");
    OLog_Write(4, "F", nullptr, 0, "rotate?");
    EXPECT_EQ(SizeOf("O_cur.log"), c.currentAfter) << c.what;
    if (c.prevIsSeedAndLine) {
      EXPECT_TRUE(ReadFile("O_prev.log") == seed + line) << c.what;
    }
    if (c.prevIsSeed) {
      EXPECT_TRUE(ReadFile("O_prev.log") == seed) << c.what;
      EXPECT_EQ(ReadFile("O_cur.log"), line) << c.what;
    }
    if (!c.prevIsSeed && !c.prevIsSeedAndLine) {
      EXPECT_EQ(ReadFile("O_prev.log"), "older previous file\n") << c.what;
      EXPECT_TRUE(ReadFile("O_cur.log") == seed + line) << c.what;
    }
  }
  // Logging goes on in a new current file.
  OLog_Write(4, "F", nullptr, 0, "next");
  EXPECT_EQ(ReadFile("O_cur.log"), line + FileLine("ERR", "next"));
}

TEST_F(OLogFileSink, FileThatCannotBeRotatedIsTruncatedFrom2MiB) {
  const std::string line = FileLine("ERR", "stuck");
  for (long seed : {(long)OLOG_FILE_ROTATE_SIZE, (long)OLOG_FILE_TRUNCATE_SIZE}) {
    Restart();
    // A non-empty folder in the way of the previous file: neither rename nor remove works.
    mkdir("O_prev.log", 0700);
    WriteFile("O_prev.log/keep", "x");
    WriteFile("O_cur.log", std::string(seed, 'o'));
    OLog_Write(4, "F", nullptr, 0, "stuck");
    if (seed < (long)OLOG_FILE_TRUNCATE_SIZE) {
      EXPECT_EQ(SizeOf("O_cur.log"), seed + (long)line.size());
      EXPECT_EQ(OLog_Sink_File_DroppedCount(), 0u);
    } else {
      EXPECT_EQ(ReadFile("O_cur.log"), Marker((unsigned)seed) + line);
      EXPECT_EQ(OLog_Sink_File_DroppedCount(), (uint32_t)seed);
    }
    remove("O_prev.log/keep");
    rmdir("O_prev.log");
  }
}

TEST_F(OLogFileSink, UnopenableFileKeepsTheBufferUntilItOverflowsThenReportsTheLoss) {
  ASSERT_EQ(mkdir("O_cur.log", 0700), 0);  // fopen fails on a folder, even for root
  const std::string text(100, 'k');
  const std::string line = FileLine("WRN", text);
  const uint32_t fitting = OLOG_FILE_BUFFER_SIZE / line.size();

  OLog_Write(3, "F", nullptr, 0, "%s", text.c_str());
  g_MonotonicMs += 30000;
  OLog_Sink_File_Work(g_MonotonicMs);  // fails to open: kept, retried 30000 ms later
  OLog_Write(4, "F", nullptr, 0, "%s", text.c_str());  // the ERR flush fails too
  for (uint32_t i = 2; i < fitting; i++) OLog_Write(3, "F", nullptr, 0, "%s", text.c_str());
  EXPECT_EQ(OLog_Sink_File_DroppedCount(), 0u);

  const std::string overflow = "overflow" + std::string(text.size() - 8, 'o');  // as long as the others
  OLog_Write(3, "F", nullptr, 0, "%s", overflow.c_str());
  EXPECT_EQ(OLog_Sink_File_DroppedCount(), fitting * line.size());

  ASSERT_EQ(rmdir("O_cur.log"), 0);
  const std::string marker = Marker(fitting * (unsigned)line.size());
  OLog_Write(4, "F", nullptr, 0, "back");
  EXPECT_EQ(ReadFile("O_cur.log"), marker + FileLine("WRN", overflow) + FileLine("ERR", "back"));

  OLog_Write(4, "F", nullptr, 0, "no second marker");
  EXPECT_EQ(ReadFile("O_cur.log"),
            marker + FileLine("WRN", overflow) + FileLine("ERR", "back") + FileLine("ERR", "no second marker"));
}

TEST_F(OLogFileSink, FailedWriteCountsTheBufferAsLostAndReopens) {
  ASSERT_EQ(symlink("/dev/full", "O_cur.log"), 0);  // opens, but every write fails
  OLog_Write(4, "F", nullptr, 0, "into a full device");
  const uint32_t lost = (uint32_t)FileLine("ERR", "into a full device").size();
  EXPECT_EQ(OLog_Sink_File_DroppedCount(), lost);

  ASSERT_EQ(unlink("O_cur.log"), 0);
  OLog_Write(4, "F", nullptr, 0, "reopened");
  EXPECT_EQ(ReadFile("O_cur.log"), Marker(lost) + FileLine("ERR", "reopened"));
}

// A loss whose marker cannot be written is reported with the next one: the
// marker after a failed flush counts both.
TEST_F(OLogFileSink, MarkerThatFailsToReachTheFileIsReportedWithTheNextLoss) {
  ASSERT_EQ(mkdir("O_cur.log", 0700), 0);  // unopenable: the buffer overflows and is lost
  const std::string text(100, 'k');
  const uint32_t fitting = OLOG_FILE_BUFFER_SIZE / (uint32_t)FileLine("WRN", text).size();
  for (uint32_t i = 0; i <= fitting; i++) OLog_Write(3, "F", nullptr, 0, "%s", text.c_str());
  const uint32_t first = OLog_Sink_File_DroppedCount();
  ASSERT_GT(first, 0u);

  ASSERT_EQ(rmdir("O_cur.log"), 0);
  ASSERT_EQ(symlink("/dev/full", "O_cur.log"), 0);  // opens, but the marker and the lines fail
  OLog_Write(4, "F", nullptr, 0, "into a full device");
  const uint32_t both = OLog_Sink_File_DroppedCount();
  ASSERT_GT(both, first);

  ASSERT_EQ(unlink("O_cur.log"), 0);
  OLog_Write(4, "F", nullptr, 0, "reopened");
  EXPECT_EQ(ReadFile("O_cur.log"), Marker(both) + FileLine("ERR", "reopened"));
}

}  // namespace
