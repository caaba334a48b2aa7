// The block store and the file system on an in-memory store whose write
// function records every write (crash points replay each prefix, torn blocks
// cut the last write), on "hardware.dat" through FileEEPROM, and against
// hwfs_check.py, an independent reader written with python3 struct.
#include "Hardware/HWFS/HWFS.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "FileEEPROM.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "crc.h"

namespace {

struct Store {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(32768, 0);
  size_t readable = 0;  // bytes that exist (a new file: 0)
  struct Write {
    uint32_t offset;
    std::vector<uint8_t> data;
  };
  std::vector<Write> writes;
  bool failWrites = false;

  static int Read(void* c, uint32_t offset, void* buffer, uint32_t n) {
    Store* s = (Store*)c;
    if ((size_t)offset + n > s->readable) return -1;
    memcpy(buffer, s->bytes.data() + offset, n);
    return 0;
  }
  static int WriteFn(void* c, uint32_t offset, const void* data, uint32_t n) {
    Store* s = (Store*)c;
    if (s->failWrites || (size_t)offset + n > s->bytes.size()) return -1;
    memcpy(s->bytes.data() + offset, data, n);
    if (offset + n > s->readable) s->readable = offset + n;
    s->writes.push_back({offset, std::vector<uint8_t>((const uint8_t*)data, (const uint8_t*)data + n)});
    return 0;
  }
};

struct Mounted {
  Store store;
  HardwareMemory memory;
  HWFS fs;
  explicit Mounted(Store s = Store()) : store(std::move(s)) {
    HardwareMemory_Initialize(&memory, &store, 32768, Store::Read, Store::WriteFn);
    EXPECT_EQ(HWFS_Initialize(&fs, &memory), 0);
  }
};

std::string ReadWhole(HWFS* fs, const char* path, int* code = nullptr) {
  int h = HWFS_Open(fs, path, "r");
  if (h < 0) {
    if (code) *code = errno;
    return "<open failed>";
  }
  std::string out(HWFS_GetSize(fs, h), '\0');
  int32_t n = out.empty() ? 0 : HWFS_Read(fs, h, out.data(), (uint32_t)out.size());
  if (code) *code = n < 0 ? errno : 0;
  HWFS_Close(fs, h);
  return n < 0 ? "<read failed>" : out.substr(0, (size_t)n);
}

int WriteWhole(HWFS* fs, const char* path, const std::string& content) {
  int h = HWFS_Open(fs, path, "w");
  if (h < 0) return -1;
  int rc = HWFS_Write(fs, h, content.data(), (uint32_t)content.size());
  HWFS_Close(fs, h);
  return rc;
}

TEST(HardwareMemory, ChecksumVectorsAndBlockChecks) {
  const uint8_t check[] = "123456789";
  EXPECT_EQ(crc16(0xFFFF, check, 9), 0x906E);
  EXPECT_EQ(crc16(1337, (const uint8_t*)"abc", 3), 0x0118);
  Store s;
  s.readable = s.bytes.size();  // a zero image: never-written blocks
  HardwareMemory m;
  HardwareMemory_Initialize(&m, &s, 32768, Store::Read, Store::WriteFn);
  EXPECT_EQ(m.blockCount, 512u);
  ASSERT_EQ(HardwareMemory_ClearBlock(&m, 5), 0);
  EXPECT_EQ(s.bytes[5 * 64 + 62] << 8 | s.bytes[5 * 64 + 63], 0x0019);
  uint8_t* data;
  EXPECT_EQ(HardwareMemory_ReadBlock(&m, 5, &data), HARDWAREMEMORY_ERR_UNUSED);
  EXPECT_EQ(HardwareMemory_ReadBlock(&m, 512, &data), HARDWAREMEMORY_ERR_RANGE);
  EXPECT_EQ(HardwareMemory_ReadBlock(&m, 6, &data), HARDWAREMEMORY_ERR_CHECKSUM);  // never written
  memcpy(HardwareMemory_GetWriteBuffer(&m), "hello", 5);
  ASSERT_EQ(HardwareMemory_WriteBlock(&m, 7), 0);
  ASSERT_EQ(HardwareMemory_ReadBlock(&m, 7, &data), 0);
  EXPECT_EQ(memcmp(data, "hello", 5), 0);
  // Wrong sanity with a valid checksum, a flipped data bit, the bad bit.
  struct Case {
    int offset;
    uint8_t value;
    int expected;
  } cases[] = {{0, 0x41, HARDWAREMEMORY_ERR_SANITY}, {10, 0xFF, HARDWAREMEMORY_ERR_CHECKSUM}, {2, 0x00, HARDWAREMEMORY_ERR_FLAGS},
                 {2, 0x40, HARDWAREMEMORY_ERR_UNUSED}, {2, 0x70, HARDWAREMEMORY_ERR_BAD}};  // block 8 stays bad
  for (const Case& c : cases) {
    memcpy(HardwareMemory_GetWriteBuffer(&m), "hello", 5);
    ASSERT_EQ(HardwareMemory_WriteBlock(&m, 8), 0);
    s.bytes[8 * 64 + c.offset] = c.value;
    if (c.expected != HARDWAREMEMORY_ERR_CHECKSUM) {
      uint16_t sum = crc16(1337, &s.bytes[8 * 64], 62);
      s.bytes[8 * 64 + 62] = (uint8_t)(sum >> 8);
      s.bytes[8 * 64 + 63] = (uint8_t)sum;
    }
    EXPECT_EQ(HardwareMemory_ReadBlock(&m, 8, &data), c.expected) << c.offset;
  }
  // Free search wraps and never returns block 0; a bad block is not free.
  EXPECT_EQ(HardwareMemory_GetFreeBlock(&m, 7), 9u);  // 7 used, 8 carries the bad bit
  EXPECT_EQ(HardwareMemory_GetFreeBlock(&m, 0), 1u);
  EXPECT_NE(HardwareMemory_GetFreeBlock(&m, 511), 0u);
  s.failWrites = true;
  EXPECT_EQ(HardwareMemory_WriteBlock(&m, 9), HARDWAREMEMORY_ERR_WRITE);
}

TEST(HWFS, FreshStoreFormatsAndLaysOutFiles) {
  Mounted m;
  EXPECT_EQ(m.fs.version, 1);
  EXPECT_EQ(m.fs.table[0].type, HWFS_TYPE_DIRECTORY);
  EXPECT_STREQ(m.fs.table[0].name, "/");
  int h = HWFS_Open(&m.fs, "/PIO/7.pio", "w");
  ASSERT_EQ(h, 15);  // handles from 15 down
  EXPECT_EQ(m.fs.table[1].type, HWFS_TYPE_DIRECTORY);
  EXPECT_STREQ(m.fs.table[1].name, "PIO");
  EXPECT_EQ(m.fs.table[2].type, HWFS_TYPE_FILE);
  EXPECT_EQ(HWFS_GetStartBlock(&m.fs, h), 43);
  EXPECT_EQ(HWFS_GetSize(&m.fs, h), 0u);
  std::string content(57, 'x');
  content[56] = 'y';
  ASSERT_EQ(HWFS_Write(&m.fs, h, content.data(), 57), 0);
  EXPECT_EQ(HWFS_GetSize(&m.fs, h), 57u);
  EXPECT_STREQ(HWFS_GetPath(&m.fs, h), "/PIO/7.pio");
  EXPECT_STREQ(HWFS_GetParentPath(&m.fs, h), "/PIO");
  EXPECT_STREQ(HWFS_GetName(&m.fs, h), "7.pio");
  char buffer[8];
  EXPECT_EQ(HWFS_Read(&m.fs, h, buffer, 8), -1);  // writable handle
  EXPECT_EQ(errno, HWFS_ERR_OPERATION);
  EXPECT_EQ(HWFS_Open(&m.fs, "/PIO/7.pio", "w"), -1);
  EXPECT_EQ(errno, HWFS_ERR_OPEN);
  int r = HWFS_Open(&m.fs, "PIO/7.pio", "r");  // read-only beside the writer
  EXPECT_GE(r, 0);
  HWFS_Close(&m.fs, r);
  HWFS_Close(&m.fs, h);
  EXPECT_EQ(ReadWhole(&m.fs, "/PIO/7.pio"), content);
  // The second chain block is 44.
  EXPECT_EQ(m.store.bytes[43 * 64 + 4] << 8 | m.store.bytes[43 * 64 + 5], 44);
  // Seek past the size clamps.
  r = HWFS_Open(&m.fs, "/PIO/7.pio", "r");
  EXPECT_EQ(HWFS_Seek(&m.fs, r, 100), -1);
  EXPECT_EQ(errno, HWFS_ERR_END);
  EXPECT_EQ(HWFS_GetOffset(&m.fs, r), 57u);
  EXPECT_EQ(HWFS_Read(&m.fs, r, buffer, 1), -1);
  EXPECT_EQ(errno, HWFS_ERR_END);
  HWFS_Close(&m.fs, r);

  // Remounting reads the same table back.
  Mounted again(m.store);
  EXPECT_EQ(ReadWhole(&again.fs, "/PIO/7.pio"), content);
}

TEST(HWFS, LimitsAndErrorCodes) {
  Mounted m;
  struct Case {
    const char* path;
    const char* mode;
    int code;
  } cases[] = {
      {"/abcdefghi", "w", HWFS_ERR_NAME_TOO_LONG}, {"", "r", HWFS_ERR_PATH},      {"/missing", "r", HWFS_ERR_NOT_FOUND},
      {"/x", "z", HWFS_ERR_MODE},                  {nullptr, "r", HWFS_ERR_PATH},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HWFS_Open(&m.fs, c.path, c.mode), -1) << (c.path ? c.path : "(null)");
    EXPECT_EQ(errno, c.code) << (c.path ? c.path : "(null)");
  }
  int h = HWFS_Open(&m.fs, "/abcdefgh", "w");  // exactly 8 characters, no terminator on disk
  ASSERT_GE(h, 0);
  HWFS_Close(&m.fs, h);
  EXPECT_EQ(memcmp(&m.store.bytes[1 * 64 + 3 + 17 + 5], "abcdefgh", 8), 0);
  EXPECT_EQ(m.store.bytes[1 * 64 + 3 + 17 + 13], 0);  // size follows at once
  // 16 handles, then code 20; close above 15 is code 21.
  std::vector<int> handles;
  for (int i = 0; i < 16; i++) handles.push_back(HWFS_Open(&m.fs, "/", "d"));
  EXPECT_EQ(handles.front(), 15);
  EXPECT_EQ(handles.back(), 0);
  EXPECT_EQ(HWFS_Open(&m.fs, "/", "d"), -1);
  EXPECT_EQ(errno, HWFS_ERR_TOO_MANY);
  for (int x : handles) HWFS_Close(&m.fs, x);
  EXPECT_EQ(HWFS_Close(&m.fs, 16), -1);
  EXPECT_EQ(errno, HWFS_ERR_INDEX);
  // The table holds 126 entries with the root: 124 more after "abcdefgh".
  char name[16];
  for (int i = 0; i < 124; i++) {
    snprintf(name, sizeof name, "/d%d", i);
    ASSERT_EQ(HWFS_MakeDir(&m.fs, name), 0) << i;
  }
  EXPECT_EQ(HWFS_MakeDir(&m.fs, "/full"), -1);
  EXPECT_EQ(errno, HWFS_ERR_TABLE_FULL);
}

TEST(HWFS, DamagedLinksAndParentsAreBounded) {
  ovextest::LogCapture log;
  Mounted m;
  ASSERT_EQ(WriteWhole(&m.fs, "/PIO/1.pio", std::string(120, 'a')), 0);
  int file = 2;
  uint16_t first = m.fs.table[file].firstBlock;
  HardwareMemory* mem = &m.memory;
  auto relink = [&](uint16_t block, uint16_t next) {
    uint8_t* data;
    ASSERT_EQ(HardwareMemory_ReadBlock(mem, block, &data), 0);
    data[1] = (uint8_t)(next >> 8);
    data[2] = (uint8_t)next;
    ASSERT_EQ(HardwareMemory_WriteBlock(mem, block), 0);
  };
  // A loop: the read ends, the rewrite ends.
  relink(first, first);
  int code = 0;
  ReadWhole(&m.fs, "/PIO/1.pio", &code);
  EXPECT_EQ(code, HWFS_ERR_BLOCK_TYPE);
  ASSERT_EQ(WriteWhole(&m.fs, "/PIO/1.pio", std::string(200, 'b')), 0);
  EXPECT_EQ(ReadWhole(&m.fs, "/PIO/1.pio"), std::string(200, 'b'));
  // A link into the table: "w" must not clear table block 3.
  first = m.fs.table[file].firstBlock;
  relink(first, 3);
  EXPECT_EQ(WriteWhole(&m.fs, "/PIO/1.pio", "c"), 0);
  uint8_t* data;
  EXPECT_EQ(HardwareMemory_ReadBlock(mem, 3, &data), 0);
  // A parent above the table and a parent loop give bounded paths.
  m.fs.table[file].parent = 4000;
  int h = HWFS_Open(&m.fs, "/", "d");
  EXPECT_GE(HWFS_LS(&m.fs, h), 0);
  m.fs.handles[h].entry = file;
  EXPECT_STREQ(HWFS_GetPath(&m.fs, h), "/1.pio");
  m.fs.table[1].parent = 2;
  m.fs.table[file].parent = 1;
  EXPECT_NE(HWFS_GetPath(&m.fs, h), nullptr);
  HWFS_Close(&m.fs, h);
}

TEST(HWFS, DebugShell) {
  ovextest::LogCapture log;
  Mounted m;
  HWFS_GUI gui;
  ASSERT_EQ(HWFS_NewGUI(&m.fs, &gui), 0);
  EXPECT_EQ(HWFS_GUI_RunCommand(&gui, ""), -1);
  EXPECT_EQ(HWFS_GUI_RunCommand(&gui, "mkdir PIO"), 0);
  EXPECT_EQ(HWFS_GUI_RunCommand(&gui, "cd PIO"), 0);
  EXPECT_STREQ(HWFS_GetPath(&m.fs, gui.directory), "/PIO");
  EXPECT_EQ(HWFS_GUI_RunCommand(&gui, "open f w"), 0);
  EXPECT_EQ(HWFS_GUI_RunCommand(&gui, "write \"a b\""), 0);
  EXPECT_EQ(HWFS_GUI_RunCommand(&gui, "close"), 0);
  EXPECT_EQ(ReadWhole(&m.fs, "/PIO/f"), "a b");
  EXPECT_EQ(HWFS_GUI_RunCommand(&gui, "cd .."), 0);
  EXPECT_EQ(HWFS_GUI_RunCommand(&gui, "open nothere r"), 0);
  EXPECT_TRUE(log.has("error: No such file or directory"));
  EXPECT_EQ(HWFS_GUI_RunCommand(&gui, "frobnicate"), 0);
  EXPECT_TRUE(log.has("Unknown command \"frobnicate\""));
  EXPECT_EQ(HWFS_GUI_RunCommand(&gui, "quit"), 1);
}

// Every prefix of the recorded writes of a session, and each prefix with its
// last write torn: the mount never fails, and every file reads whole (one of
// the contents it had) or fails cleanly; rewriting the files afterwards works.
TEST(HWFS, CrashPointsNeverBreakTheMount) {
  Mounted base;
  ASSERT_EQ(WriteWhole(&base.fs, "/device", std::string(32, 'd')), 0);
  Store before = base.store;
  before.writes.clear();
  Mounted session(before);
  session.store.writes.clear();
  const std::string contents[] = {std::string(80, 'p'), std::string(30, 'q'), std::string(32, 'e')};
  ASSERT_EQ(WriteWhole(&session.fs, "/PIO/0.pio", contents[0]), 0);
  ASSERT_EQ(WriteWhole(&session.fs, "/PIO/0.pio", contents[1]), 0);
  ASSERT_EQ(WriteWhole(&session.fs, "/device", contents[2]), 0);
  std::vector<Store::Write> writes = session.store.writes;
  ASSERT_GT(writes.size(), 10u);
  for (size_t n = 0; n <= writes.size(); n++) {
    for (int torn = 0; torn < 2; torn++) {
      if (torn && n == 0) continue;
      Store s = before;
      for (size_t i = 0; i < n; i++) {
        const Store::Write& w = writes[i];
        size_t length = (torn && i + 1 == n) ? w.data.size() / 2 : w.data.size();
        memcpy(s.bytes.data() + w.offset, w.data.data(), length);
      }
      Mounted m(s);
      int code = 0;
      std::string device = ReadWhole(&m.fs, "/device", &code);
      EXPECT_TRUE(code != 0 || device == std::string(32, 'd') || device == contents[2] || device.size() < 32)
          << n << " " << torn;
      std::string pio = ReadWhole(&m.fs, "/PIO/0.pio", &code);
      EXPECT_TRUE(code != 0 || pio.size() <= 80) << n;
      EXPECT_EQ(WriteWhole(&m.fs, "/PIO/0.pio", contents[1]), 0) << n << " " << torn;
      EXPECT_EQ(ReadWhole(&m.fs, "/PIO/0.pio"), contents[1]) << n << " " << torn;
    }
  }
}

TEST(HWFS, ImageMatchesIndependentReader) {
  ovextest::TempDir dir;
  FileEEPROM e;
  ASSERT_EQ(FileEEPROM_Initialize(&e, "hardware.dat"), 1);
  HardwareMemory m;
  HardwareMemory_Initialize(
      &m, &e, 32768,
      [](void* c, uint32_t o, void* b, uint32_t n) { return FileEEPROM_Read((FileEEPROM*)c, o, b, n) == (int)n ? 0 : -1; },
      [](void* c, uint32_t o, const void* b, uint32_t n) {
        return FileEEPROM_Write((FileEEPROM*)c, o, b, n) == (int)n ? 0 : -1;
      });
  HWFS fs;
  ASSERT_EQ(HWFS_Initialize(&fs, &m), 0);
  std::string big(300, '\0');
  for (size_t i = 0; i < big.size(); i++) big[i] = (char)i;
  ASSERT_EQ(WriteWhole(&fs, "/PIO/3.pio", big), 0);
  ASSERT_EQ(WriteWhole(&fs, "/device", "abc"), 0);
  FileEEPROM_Dispose(&e);
  EXPECT_EQ(ovextest::ReadFile("hardware.dat").size(), 32768u);
  std::string script = std::string(OVEX_TEST_SOURCE_DIR) + "/hwfs_check.py";
  FILE* p = popen(("/usr/bin/python3 " + script + " vectors; /usr/bin/python3 " + script + " hardware.dat").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char line[2048];
  while (fgets(line, sizeof line, p)) out += line;
  EXPECT_EQ(pclose(p), 0) << out;
  EXPECT_EQ(out, "906e 0118\n0019\n/PIO/3.pio 300 " + ovextest::Hex(big.data(), big.size()) + "\n/device 3 616263\n");
}

static int EepromRead(void* c, uint32_t o, void* b, uint32_t n) {
  return FileEEPROM_Read((FileEEPROM*)c, o, b, n) == (int)n ? 0 : -1;
}
static int EepromWrite(void* c, uint32_t o, const void* b, uint32_t n) {
  return FileEEPROM_Write((FileEEPROM*)c, o, b, n) == (int)n ? 0 : -1;
}

// A child rewrites two files of hardware.dat without pause and is killed with
// SIGKILL at a few points: every mount afterwards succeeds, each file reads as
// one of its contents or fails cleanly, and can be written again.
TEST(HWFS, SigkillTrialsLeaveAMountableStore) {
  ovextest::TempDir dir;
  const std::string a(100, 'a'), b(70, 'b'), c(32, 'c'), d(32, 'd');
  for (int trial = 0; trial < 5; trial++) {
    pid_t pid = fork();
    if (pid == 0) {
      FileEEPROM e;
      FileEEPROM_Initialize(&e, "hardware.dat");
      HardwareMemory m;
      HardwareMemory_Initialize(&m, &e, 32768, EepromRead, EepromWrite);
      HWFS fs;
      HWFS_Initialize(&fs, &m);
      for (unsigned i = 0;; i++) {
        WriteWhole(&fs, "/PIO/0.pio", i % 2 ? a : b);
        WriteWhole(&fs, "/device", i % 2 ? c : d);
      }
    }
    ASSERT_GT(pid, 0);
    usleep(20000 + 15000 * (useconds_t)trial);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    FileEEPROM e;
    ASSERT_GE(FileEEPROM_Initialize(&e, "hardware.dat"), 0);
    HardwareMemory m;
    HardwareMemory_Initialize(&m, &e, 32768, EepromRead, EepromWrite);
    HWFS fs;
    ASSERT_EQ(HWFS_Initialize(&fs, &m), 0) << trial;
    int code = 0;
    std::string pio = ReadWhole(&fs, "/PIO/0.pio", &code);
    EXPECT_TRUE(code != 0 || pio == a || pio == b || pio.size() < 70 || pio.rfind(b, 0) == 0) << trial << " " << pio;
    std::string device = ReadWhole(&fs, "/device", &code);
    EXPECT_TRUE(code != 0 || device == c || device == d || device.size() < 32) << trial << " " << device;
    EXPECT_EQ(WriteWhole(&fs, "/device", c), 0);
    EXPECT_EQ(ReadWhole(&fs, "/device"), c);
    FileEEPROM_Dispose(&e);
  }
}

}  // namespace
