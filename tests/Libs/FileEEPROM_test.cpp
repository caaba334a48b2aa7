#include "FileEEPROM.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "TestSupport.h"

using ovextest::ReadFile;
using ovextest::TempDir;
using ovextest::WriteFile;

namespace {

TEST(FileEEPROM, WritePastTheEndZeroFillsTheGap) {
  TempDir dir;
  FileEEPROM e;
  ASSERT_EQ(FileEEPROM_Initialize(&e, "hardware.dat"), 1);  // new file
  EXPECT_EQ(FileEEPROM_Write(&e, 100, "0123456789", 10), 10);
  EXPECT_EQ(e.size, 110u);
  std::string disk = ReadFile("hardware.dat");
  EXPECT_EQ(disk, std::string(100, '\0') + "0123456789");
  // NULL bytes write zeros, across the end.
  EXPECT_EQ(FileEEPROM_Write(&e, 105, nullptr, 40), 40);
  EXPECT_EQ(ReadFile("hardware.dat"), std::string(100, '\0') + "01234" + std::string(40, '\0'));
  FileEEPROM_Dispose(&e);
  EXPECT_EQ(e.path, nullptr);

  ASSERT_EQ(FileEEPROM_Initialize(&e, "hardware.dat"), 0);  // existing content
  EXPECT_EQ(e.size, 145u);
  FileEEPROM_Dispose(&e);
}

TEST(FileEEPROM, ReadsAcrossTheEndAreClipped) {
  TempDir dir;
  std::string content;
  for (int i = 0; i < 100; i++) content.push_back((char)(i + 1));
  WriteFile("store.dat", content);
  FileEEPROM e;
  ASSERT_EQ(FileEEPROM_Initialize(&e, "store.dat"), 0);
  uint8_t buffer[10];
  memset(buffer, 0xEE, sizeof buffer);
  EXPECT_EQ(FileEEPROM_Read(&e, 95, buffer, 10), 5);
  const uint8_t expected[10] = {96, 97, 98, 99, 100, 0, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(buffer, expected, 10), 0);
  memset(buffer, 0xEE, sizeof buffer);
  EXPECT_EQ(FileEEPROM_Read(&e, 100, buffer, 10), -2);
  EXPECT_EQ(buffer[0], 0);  // zeroed even when nothing is read
  EXPECT_EQ(FileEEPROM_Read(&e, 5000, buffer, 10), -2);

  // Another writer grows the file: a read at the old end looks at the disk again.
  FILE* other = fopen("store.dat", "ab");
  ASSERT_NE(other, nullptr);
  fwrite("XYZ", 1, 3, other);
  fclose(other);
  EXPECT_EQ(FileEEPROM_Read(&e, 100, buffer, 10), 3);
  EXPECT_EQ(std::string((char*)buffer, 3), "XYZ");

  // Reads and writes alternate on one stream.
  EXPECT_EQ(FileEEPROM_Write(&e, 0, "ab", 2), 2);
  EXPECT_EQ(FileEEPROM_Read(&e, 1, buffer, 2), 2);
  EXPECT_EQ(buffer[0], 'b');
  EXPECT_EQ(buffer[1], 3);
  FileEEPROM_Dispose(&e);
}

TEST(FileEEPROM, FormatZeroesAndCuts) {
  TempDir dir;
  WriteFile("f.dat", std::string(50, 'x'));
  FileEEPROM e;
  ASSERT_EQ(FileEEPROM_Initialize(&e, "f.dat"), 0);
  EXPECT_EQ(FileEEPROM_Format(&e, 10, 20), 0);
  EXPECT_EQ(e.size, 30u);
  EXPECT_EQ(ReadFile("f.dat"), std::string(10, 'x') + std::string(20, '\0'));
  EXPECT_EQ(FileEEPROM_Format(&e, 0, 200), 0);  // several 64-byte chunks
  EXPECT_EQ(ReadFile("f.dat"), std::string(200, '\0'));
  FileEEPROM_Close(&e);

  uint8_t buffer[4];
  EXPECT_EQ(FileEEPROM_Read(&e, 0, buffer, 4), -1);
  EXPECT_EQ(FileEEPROM_Write(&e, 0, "a", 1), -1);
  EXPECT_EQ(FileEEPROM_Format(&e, 0, 1), -1);
  EXPECT_EQ(FileEEPROM_Open(&e), 0);  // reopened: has content
  EXPECT_EQ(FileEEPROM_Open(&e), 0);  // already open
  FileEEPROM_Dispose(&e);
}

TEST(FileEEPROM, InitializeFailures) {
  TempDir dir;
  FileEEPROM* e = nullptr;
  ASSERT_EQ(FileEEPROM_InitializePtr("new.dat", &e), 1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(FileEEPROM_Write(e, 0, "abc", 3), 3);
  FileEEPROM_DisposePtr(&e);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(ReadFile("new.dat"), "abc");

  EXPECT_EQ(FileEEPROM_InitializePtr("no/such/folder.dat", &e), -2);
  EXPECT_EQ(e, nullptr);
  ASSERT_EQ(mkdir("folder", 0777), 0);
  FileEEPROM f;
  EXPECT_EQ(FileEEPROM_Initialize(&f, "folder"), -2);  // a folder is not a store
  FileEEPROM_Dispose(&f);
}

// Writes to a full device: every failure is reported, none counts as written.
TEST(FileEEPROM, WriteReportsAFullVolume) {
  struct Case {
    const char* what;
    uint32_t offset;
    uint32_t n;
    int result;
  } cases[] = {
      {"a few bytes: the flush fails", 0, 10, -3},
      {"past the end: the gap cannot be filled", 100, 10, -2},
      {"more than the stream buffers", 0, 65536, -3},
  };
  const std::string bytes(65536, 'b');
  for (const Case& c : cases) {
    FileEEPROM e;
    ASSERT_EQ(FileEEPROM_Initialize(&e, "/dev/full"), 1) << c.what;  // opens; its size is 0
    EXPECT_EQ(FileEEPROM_Write(&e, c.offset, bytes.data(), c.n), c.result) << c.what;
    EXPECT_EQ(e.size, 0u) << c.what;
    FileEEPROM_Dispose(&e);
  }
}

}  // namespace
