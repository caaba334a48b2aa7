#include "File.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "FileEEPROM.h"
#include "FileHash.h"
#include "ProcessRun.h"
#include "TestSupport.h"
#include "WAllocator.h"

using ovextest::FileExists;
using ovextest::ReadFile;
using ovextest::TempDir;
using ovextest::WriteFile;

namespace {

// Restores the real file operations whatever a test did.
struct HookGuard {
  ~HookGuard() { File_SetHooks(nullptr); }
};

std::string Bytes(FILE* f) {
  std::string out;
  rewind(f);
  int c;
  while ((c = fgetc(f)) != EOF) out.push_back((char)c);
  return out;
}

// ---- reads ----

TEST(File, ReadMarksTheEndOfTheFileWithErrnoMinus7) {
  TempDir dir;
  WriteFile("f.bin", "abc");
  FILE* f = nullptr;
  ASSERT_EQ(File_Open(&f, "f.bin", "rb"), 0);
  char buffer[8];
  errno = 0;
  EXPECT_EQ(File_Read(f, buffer, 8), 3);
  EXPECT_NE(errno, FILE_READ_EOF);  // bytes came: not the end mark yet
  errno = 0;
  EXPECT_EQ(File_Read(f, buffer, 8), 0);
  EXPECT_EQ(errno, -7);
  EXPECT_EQ(File_Close(f), 0);
  EXPECT_EQ(File_Open(&f, "missing.bin", "rb"), -1);
}

TEST(File, WholeFileReads) {
  TempDir dir;
  WriteFile("text.txt", "hello\nworld");
  WriteFile("empty.txt", "");

  FILE* f = nullptr;
  ASSERT_EQ(File_Open(&f, "text.txt", "rb"), 0);
  fseek(f, 4, SEEK_SET);
  char buffer[32];
  EXPECT_EQ(File_ReadAll(f, buffer, sizeof buffer), 11);  // from offset 0, whatever the position
  EXPECT_EQ(std::string(buffer, 11), "hello\nworld");
  EXPECT_EQ(File_ReadAll(f, buffer, 5), 5);
  EXPECT_EQ(File_ReadAll(f, nullptr, 5), 1);
  EXPECT_EQ(File_GetSize(f), 11);
  EXPECT_EQ(ftell(f), 0);
  File_Close(f);

  struct HeapCase {
    const char* path;
    size_t maximum;
    bool ok;
  };
  const HeapCase cases[] = {
      {"text.txt", 11, true}, {"text.txt", 10, false}, {"text.txt", 0, false},
      {"empty.txt", 100, false}, {"missing.txt", 100, false}, {nullptr, 100, false},
  };
  for (const HeapCase& c : cases) {
    size_t size = 99;
    uint8_t* block = File_ReadAllToHeap(c.path, c.maximum, &size);
    SCOPED_TRACE(c.path ? c.path : "NULL");
    if (c.ok) {
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(size, 11u);
      EXPECT_EQ(std::string((char*)block, size), "hello\nworld");
    } else {
      EXPECT_EQ(block, nullptr);
      EXPECT_EQ(size, 0u);
    }
    WAllocator_Free(block);
  }

  char* text = File_ReadPathToString("text.txt");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "hello\nworld");
  WAllocator_Free(text);
  text = File_LoadString("empty.txt");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
  WAllocator_Free(text);
  EXPECT_EQ(File_ReadPathToString("missing.txt"), nullptr);
  EXPECT_EQ(File_LoadString("missing.txt"), nullptr);
}

TEST(File, WriteStringToPathAppendsOrReplaces) {
  TempDir dir;
  EXPECT_EQ(File_WriteStringToPath("log.txt", "one", 0), 0);
  EXPECT_EQ(File_WriteStringToPath("log.txt", "two", 1), 0);
  EXPECT_EQ(ReadFile("log.txt"), "onetwo");
  EXPECT_EQ(File_WriteStringToPath("log.txt", "three", 0), 0);
  EXPECT_EQ(ReadFile("log.txt"), "three");
  EXPECT_EQ(File_WriteStringToPath("no/such/folder.txt", "x", 0), -1);
}

// ---- typed I/O: big-endian, checked against fixed bytes ----

TEST(File, TypedValuesAreBigEndianOnDisk) {
  TempDir dir;
  FILE* f = nullptr;
  ASSERT_EQ(File_Open(&f, "typed.bin", "w+b"), 0);
  EXPECT_EQ(File_WriteUInt8(f, 0xA5), 1);
  EXPECT_EQ(File_WriteInt8(f, -2), 1);
  EXPECT_EQ(File_WriteUInt16(f, 0x1234), 2);
  EXPECT_EQ(File_WriteInt16(f, -2), 2);
  EXPECT_EQ(File_WriteUInt32(f, 0xDEADBEEF), 4);
  EXPECT_EQ(File_WriteInt32(f, -2), 4);
  EXPECT_EQ(File_WriteFloat(f, 1.0f), 4);            // 3F800000
  EXPECT_EQ(File_WriteUInt64(f, 0x0102030405060708ull), 8);
  EXPECT_EQ(File_WriteInt64(f, -2), 8);
  EXPECT_EQ(File_WriteDouble(f, -2.5), 8);           // C004000000000000
  EXPECT_EQ(File_WriteString(f, "hi"), 3);
  EXPECT_EQ(File_WriteString(f, nullptr), -1);

  const std::string expected(
      "\xA5\xFE"
      "\x12\x34\xFF\xFE"
      "\xDE\xAD\xBE\xEF\xFF\xFF\xFF\xFE"
      "\x3F\x80\x00\x00"
      "\x01\x02\x03\x04\x05\x06\x07\x08"
      "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE"
      "\xC0\x04\x00\x00\x00\x00\x00\x00"
      "hi\0",
      45);
  EXPECT_EQ(Bytes(f), expected);

  rewind(f);
  uint8_t u8;
  int8_t i8;
  uint16_t u16;
  int16_t i16;
  uint32_t u32;
  int32_t i32;
  float fl;
  uint64_t u64;
  int64_t i64;
  double d;
  EXPECT_EQ(File_ReadUInt8(f, &u8), 1);
  EXPECT_EQ(File_ReadInt8(f, &i8), 1);
  EXPECT_EQ(File_ReadUInt16(f, &u16), 2);
  EXPECT_EQ(File_ReadInt16(f, &i16), 2);
  EXPECT_EQ(File_ReadUInt32(f, &u32), 4);
  EXPECT_EQ(File_ReadInt32(f, &i32), 4);
  EXPECT_EQ(File_ReadFloat(f, &fl), 4);
  EXPECT_EQ(File_ReadUInt64(f, &u64), 8);
  EXPECT_EQ(File_ReadInt64(f, &i64), 8);
  EXPECT_EQ(File_ReadDouble(f, &d), 8);
  EXPECT_EQ(u8, 0xA5);
  EXPECT_EQ(i8, -2);
  EXPECT_EQ(u16, 0x1234);
  EXPECT_EQ(i16, -2);
  EXPECT_EQ(u32, 0xDEADBEEFu);
  EXPECT_EQ(i32, -2);
  EXPECT_EQ(fl, 1.0f);
  EXPECT_EQ(u64, 0x0102030405060708ull);
  EXPECT_EQ(i64, -2);
  EXPECT_EQ(d, -2.5);
  char text[8];
  EXPECT_EQ(File_ReadString(f, text, 7), 3);
  EXPECT_EQ(std::string(text, 3), std::string("hi\0", 3));
  // Past the end: every reader fails instead of inventing a value.
  EXPECT_EQ(File_ReadUInt32(f, &u32), -1);
  EXPECT_EQ(File_ReadString(f, text, 7), -1);
  EXPECT_EQ(File_ReadString(f, nullptr, 7), -1);
  File_Close(f);
}

// ---- digests: published vectors and coreutils ----

TEST(File, HashesMatchPublishedVectorsAndCoreutils) {
  TempDir dir;
  WriteFile("abc.txt", "abc");
  uint8_t md5[16];
  ASSERT_EQ(File_Hash(nullptr, "abc.txt", md5), 0);
  EXPECT_STREQ(MD5_HashFileToString("abc.txt"), "900150983cd24fb0d6963f7d28e17f72");  // RFC 1321
  uint8_t sha[32];
  ASSERT_EQ(sha256_hash_file((dir / "abc.txt").c_str(), sha), 0);
  const uint8_t shaAbc[32] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                              0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                              0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};  // FIPS 180-2
  EXPECT_EQ(memcmp(sha, shaAbc, 32), 0);

  // Several 8192-byte reads and a partial one.
  std::string big;
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; i++) big.push_back((char)(rng() & 0xff));
  WriteFile("big.bin", big);
  std::string md5sum = ovextest::RunProcess({"md5sum", "big.bin"}).out.substr(0, 32);
  std::string sha256sum = ovextest::RunProcess({"sha256sum", "big.bin"}).out.substr(0, 64);
  ASSERT_EQ(md5sum.size(), 32u);
  EXPECT_EQ(MD5_HashFileToString("big.bin"), md5sum);
  ASSERT_EQ(sha256_hash_file("big.bin", sha), 0);
  char hexSha[65];
  for (int i = 0; i < 32; i++) snprintf(hexSha + 2 * i, 3, "%02x", sha[i]);
  EXPECT_EQ(std::string(hexSha), sha256sum);

  // An open file is hashed from its start and keeps its position.
  FILE* f = nullptr;
  ASSERT_EQ(File_Open(&f, "big.bin", "rb"), 0);
  fseek(f, 1234, SEEK_SET);
  uint8_t fromFile[16], fromPath[16];
  ASSERT_EQ(File_Hash(f, nullptr, fromFile), 0);
  EXPECT_EQ(ftell(f), 1234);
  ASSERT_EQ(File_Hash(nullptr, "big.bin", fromPath), 0);
  EXPECT_EQ(memcmp(fromFile, fromPath, 16), 0);
  EXPECT_EQ(File_Validate(f, fromPath, nullptr), 0);
  EXPECT_EQ(File_Validate(f, nullptr, md5sum.c_str()), 0);
  EXPECT_EQ(File_Validate(f, md5, nullptr), 1);
  EXPECT_EQ(File_Validate(f, nullptr, "900150983cd24fb0d6963f7d28e17f72"), 1);
  File_Close(f);

  EXPECT_EQ(File_Hash(nullptr, nullptr, md5), -1);
  EXPECT_EQ(File_Hash(nullptr, "missing", md5), -2);
  EXPECT_EQ(File_Validate(nullptr, md5, nullptr), -1);
  EXPECT_EQ(sha256_hash_file("missing", sha), -1);
  EXPECT_EQ(sha256_hash_file(dir.path().c_str(), sha), -1);  // a folder opens but does not read
}

// The hash stops at the size measured when the file opens: a device without an
// end (its size is 0) gives the digest of nothing instead of reading forever.
void HashDevZeroAndExit() {
  alarm(20);  // a hang ends the child with SIGALRM
  uint8_t sha[32];
  const uint8_t empty[32] = {0xe3, 0xb0, 0xc4, 0x42, 0x98, 0xfc, 0x1c, 0x14, 0x9a, 0xfb, 0xf4,
                             0xc8, 0x99, 0x6f, 0xb9, 0x24, 0x27, 0xae, 0x41, 0xe4, 0x64, 0x9b,
                             0x93, 0x4c, 0xa4, 0x95, 0x99, 0x1b, 0x78, 0x52, 0xb8, 0x55};  // FIPS 180-2, ""
  int rc = sha256_hash_file("/dev/zero", sha);
  _exit(rc == 0 && memcmp(sha, empty, 32) == 0 ? 0 : 1);
}

TEST(File, Sha256OfADeviceStopsAtItsMeasuredSize) {
  EXPECT_EXIT(HashDevZeroAndExit(), ::testing::ExitedWithCode(0), "");
}

TEST(File, Md5FileHelpersTellUnreadableFromDifferent) {
  TempDir dir;
  WriteFile("a.txt", "abc");
  WriteFile("b.txt", "abc");
  WriteFile("c.txt", "abd");
  uint8_t abc[16];
  ASSERT_EQ(File_Hash(nullptr, "a.txt", abc), 0);
  EXPECT_EQ(MD5_ValidateFile("a.txt", abc), 1);
  EXPECT_EQ(MD5_ValidateFile("c.txt", abc), 0);
  EXPECT_EQ(MD5_ValidateFile("missing.txt", abc), 255);
  EXPECT_EQ(MD5_CompareFiles("a.txt", "b.txt"), 0);
  EXPECT_NE(MD5_CompareFiles("a.txt", "c.txt"), 0);
  EXPECT_EQ(MD5_CompareFiles("a.txt", "c.txt") > 0, MD5_CompareFiles("c.txt", "a.txt") < 0);
  EXPECT_EQ(MD5_CompareFiles("missing1", "missing2"), 0);  // both count as the zero digest
  EXPECT_STREQ(MD5_HashFileToString("missing.txt"), "00000000000000000000000000000000");
}

// ---- names ----

// Only nothing at the path is missing: a looping link, a folder or a file all are something.
TEST(File, MissingOnlyWhenNothingIsThere) {
  TempDir dir;
  WriteFile("a.txt", "1");
  ASSERT_EQ(mkdir("d", 0700), 0);
  ASSERT_EQ(symlink("loop", "loop"), 0);
  EXPECT_EQ(File_Missing("none.txt"), 1);
  EXPECT_EQ(File_Missing("a.txt"), 0);
  EXPECT_EQ(File_Missing("d"), 0);
  EXPECT_EQ(File_Missing("loop"), 0);
  EXPECT_EQ(File_Exist("loop"), 0);  // what File_Exist cannot tell
}

TEST(File, NamesExistRemoveRenameAndMode) {
  TempDir dir;
  WriteFile("a.txt", "1");
  EXPECT_EQ(File_Exist("a.txt"), 1);
  EXPECT_EQ(File_Exist(".//a.txt"), 1);
  EXPECT_EQ(File_Exist("b.txt"), 0);
  EXPECT_EQ(File_Rename("a.txt", "b.txt"), 0);
  EXPECT_EQ(ReadFile("b.txt"), "1");
  EXPECT_EQ(File_Move("missing", "c.txt"), -1);
  EXPECT_EQ(File_Executable("b.txt"), 0);
  struct stat st;
  ASSERT_EQ(stat("b.txt", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(File_Remove("b.txt"), 0);
  EXPECT_EQ(File_Remove("b.txt"), -1);
  EXPECT_EQ(File_SyncParentDirectory("x/none"), -1);
  EXPECT_EQ(File_SyncParentDirectory("nofolder"), 0);
}

// Every caller refuses a path beyond the 1023 characters of the shared buffer.
// Cut to 1023 characters, the path used below names an existing file F, which
// the call would otherwise act on.
TEST(File, EveryCallerRefusesAPathThatDoesNotFit) {
  TempDir dir;
  std::string folder;
  while (folder.size() + 101 < 1009) {
    if (!folder.empty()) folder += '/';
    folder.append(100, 'd');
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  }
  const std::string F = folder + "/" + std::string(1023 - folder.size() - 1, 'f');
  ASSERT_EQ(F.size(), 1023u);
  WriteFile(F, "keep");
  WriteFile("src.txt", "source");
  const std::string L = F + "x";
  const char* longer = L.c_str();
  FILE* file = nullptr;
  uint8_t md5[16];
  FileEEPROM eeprom;
  struct Case {
    const char* call;
    std::function<long()> run;
    long result;
  } cases[] = {
      {"File_Open", [&] { return (long)File_Open(&file, longer, "r+b"); }, -1},
      {"File_Remove", [&] { return (long)File_Remove(longer); }, -1},
      {"File_Rename from", [&] { return (long)File_Rename(longer, "moved"); }, -1},
      {"File_Rename to", [&] { return (long)File_Rename("src.txt", longer); }, -1},
      {"File_Exist", [&] { return (long)File_Exist(longer); }, 0},
      {"File_Executable", [&] { return (long)File_Executable(longer); }, -1},
      {"File_WriteStringToPath", [&] { return (long)File_WriteStringToPath(longer, "new", 0); }, -1},
      {"File_ReadAllToHeap", [&] { return (long)(File_ReadAllToHeap(longer, 100, nullptr) != nullptr); }, 0},
      {"File_LoadString", [&] { return (long)(File_LoadString(longer) != nullptr); }, 0},
      {"File_Hash", [&] { return (long)File_Hash(nullptr, longer, md5); }, -1},
      {"File_Copy from", [&] { return (long)File_Copy(longer, "copy"); }, -1},
      {"File_Copy to", [&] { return (long)File_Copy("src.txt", longer); }, -2},
      {"File_SyncParentDirectory", [&] { return (long)File_SyncParentDirectory(longer); }, -1},
      {"FileEEPROM_Initialize", [&] { return (long)FileEEPROM_Initialize(&eeprom, longer); }, -2},
  };
  struct stat before;
  ASSERT_EQ(stat(F.c_str(), &before), 0);
  for (const Case& c : cases) {
    EXPECT_EQ(c.run(), c.result) << c.call;
    EXPECT_EQ(ReadFile(F), "keep") << c.call;
    struct stat st;
    ASSERT_EQ(stat(F.c_str(), &st), 0) << c.call;
    EXPECT_EQ(st.st_mode, before.st_mode) << c.call;
  }
  FileEEPROM_Dispose(&eeprom);
  EXPECT_EQ(file, nullptr);
  EXPECT_FALSE(FileExists("moved"));
  EXPECT_FALSE(FileExists("copy"));
  EXPECT_EQ(ReadFile("src.txt"), "source");
}

// ---- failure seam ----

enum class Step { None, Open, Write, Flush, Sync, SyncFolder, Close, Rename, ScratchVanishes, Read, DieMidWrite };
Step g_fail = Step::None;
std::vector<std::string> g_events;

bool IsFolder(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

FILE* HookOpen(const char* path, const char* mode) {
  g_events.push_back(std::string("open:") + path);
  if (g_fail == Step::Open && mode[0] == 'w') {
    errno = EACCES;
    return nullptr;
  }
  return fopen(path, mode);
}
size_t HookRead(void* b, size_t s, size_t c, FILE* f) { return g_fail == Step::Read ? 0 : fread(b, s, c, f); }
size_t HookWrite(const void* b, size_t s, size_t c, FILE* f) {
  if (g_fail == Step::DieMidWrite) {  // the process is killed halfway through the write
    fwrite(b, s, c / 2, f);
    fflush(f);
    _exit(0);
  }
  return g_fail == Step::Write ? 0 : fwrite(b, s, c, f);
}
int HookFlush(FILE* f) {
  if (g_fail == Step::Flush) {
    errno = EIO;
    return EOF;
  }
  return fflush(f);
}
int HookSync(int fd) {
  bool folder = IsFolder(fd);
  g_events.push_back(folder ? "sync:folder" : "sync:file");
  if ((g_fail == Step::Sync && !folder) || (g_fail == Step::SyncFolder && folder)) {
    errno = EIO;
    return -1;
  }
  return fsync(fd);
}
std::string g_scratch;
int HookClose(FILE* f) {
  int rc = fclose(f);
  if (g_fail == Step::ScratchVanishes) unlink(g_scratch.c_str());
  if (g_fail == Step::Close) {
    errno = EIO;
    return EOF;
  }
  return rc;
}
int HookRename(const char* from, const char* to) {
  if (g_fail == Step::Rename) {
    errno = EXDEV;
    return -1;
  }
  return rename(from, to);
}
int HookRemove(const char* path) {
  g_events.push_back(std::string("remove:") + path);
  return remove(path);
}
const FileHooks kHooks = {HookOpen, HookRead, HookWrite, HookFlush, HookSync, HookClose, HookRename, HookRemove};

using Writer = int (*)(const char*, const void*, long);

TEST(FileWriteAtomic, ScratchNamesAndRefusals) {
  TempDir dir;
  HookGuard guard;
  File_SetHooks(&kHooks);
  ASSERT_EQ(mkdir("apps", 0777), 0);
  ASSERT_EQ(mkdir("apps/x", 0777), 0);
  ASSERT_EQ(mkdir("a.b", 0777), 0);
  struct NameCase {
    Writer writer;
    const char* path;
    int result;
    const char* scratch;
  };
  const NameCase cases[] = {
      {File_WriteAtomic, "apps/x/config.json", 0, "apps/x/config.tmp"},
      {File_WriteAtomic, "apps//x/config.json", 0, "apps/x/config.tmp"},
      {File_WriteAtomic, "a.b/c", 0, "a.b/c.tmp"},
      {File_WriteAtomic, "rights.groups.json", 0, "rights.groups.tmp"},
      {File_WriteAtomic, "data.tmp", -1, nullptr},
      {File_WriteAtomicTmp, "apps/x/config.json", 0, "apps/x/config.json.tmp"},
      {File_WriteAtomicTmp, "data.tmp", 0, "data.tmp.tmp"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.path);
    g_events.clear();
    EXPECT_EQ(c.writer(c.path, "v", 1), c.result);
    if (!c.scratch) {
      EXPECT_TRUE(g_events.empty());
      continue;
    }
    // The bytes go to the private name beside the scratch name first.
    auto open = std::find_if(g_events.begin(), g_events.end(), [](const std::string& e) { return e.rfind("open:", 0) == 0; });
    ASSERT_NE(open, g_events.end());
    EXPECT_EQ(*open, std::string("open:") + c.scratch + ".part");
    EXPECT_FALSE(FileExists(c.scratch));
    EXPECT_FALSE(FileExists(std::string(c.scratch) + ".part"));
    EXPECT_EQ(ReadFile(c.path), "v");
  }

  const std::string longPath(1020, 'x');
  for (Writer w : {File_WriteAtomic, File_WriteAtomicTmp}) {
    EXPECT_EQ(w(nullptr, "v", 1), -1);
    EXPECT_EQ(w("f.json", "v", -1), -1);
    EXPECT_EQ(w("f.json", nullptr, 1), -1);
    EXPECT_EQ(w("", "v", 1), -1);
    EXPECT_EQ(w(longPath.c_str(), "v", 1), -1);
    EXPECT_EQ(w("empty.json", nullptr, 0), 0);
  }
  EXPECT_EQ(ReadFile("empty.json"), "");
}

TEST(FileWriteAtomic, EveryFailingStepKeepsTheOldFileAndLeavesNoScratch) {
  TempDir dir;
  HookGuard guard;
  struct StepCase {
    Step step;
    int result;
  };
  const StepCase steps[] = {
      {Step::Open, -2}, {Step::Write, -3}, {Step::Flush, -4}, {Step::Sync, -5},
      {Step::Close, -4}, {Step::Rename, -6}, {Step::ScratchVanishes, -6},
  };
  struct WriterCase {
    Writer writer;
    const char* scratch;
  };
  const WriterCase writers[] = {{File_WriteAtomic, "state.tmp"}, {File_WriteAtomicTmp, "state.json.tmp"}};
  for (const WriterCase& w : writers) {
    for (const StepCase& s : steps) {
      SCOPED_TRACE(std::string(w.scratch) + " step " + std::to_string((int)s.step));
      WriteFile("state.json", "old content");
      g_scratch = std::string(w.scratch) + ".part";
      g_fail = s.step;
      File_SetHooks(&kHooks);
      EXPECT_EQ(w.writer("state.json", "new content", 11), s.result);
      File_SetHooks(nullptr);
      g_fail = Step::None;
      EXPECT_EQ(ReadFile("state.json"), "old content");
      EXPECT_FALSE(FileExists(w.scratch));
      EXPECT_FALSE(FileExists(g_scratch));
    }
  }
}

// A link planted at the scratch name or at the private name is replaced, never
// written through: the link's target keeps its content and the file stays a file.
TEST(FileWriteAtomic, LinksPlantedAtTheScratchNamesAreNeverWrittenThrough) {
  TempDir dir;
  struct Case {
    Writer writer;
    const char* planted;
  } cases[] = {
      {File_WriteAtomic, "state.tmp"},
      {File_WriteAtomic, "state.tmp.part"},
      {File_WriteAtomicTmp, "state.json.tmp"},
      {File_WriteAtomicTmp, "state.json.tmp.part"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.planted);
    WriteFile("victim", "victim");
    WriteFile("state.json", "old");
    ASSERT_EQ(symlink("victim", c.planted), 0);
    EXPECT_EQ(c.writer("state.json", "new", 3), 0);
    EXPECT_EQ(ReadFile("victim"), "victim");
    struct stat st;
    ASSERT_EQ(lstat("state.json", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadFile("state.json"), "new");
    EXPECT_FALSE(FileExists(c.planted));
  }
}

// A first save killed halfway leaves no complete-looking scratch copy behind:
// File_RecoverTmp has nothing to promote.
TEST(FileWriteAtomicTmp, FirstSaveKilledMidWriteIsNeverPromoted) {
  TempDir dir;
  const std::string content(100000, 'c');
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    g_fail = Step::DieMidWrite;
    File_SetHooks(&kHooks);
    File_WriteAtomicTmp("fresh.json", content.data(), (long)content.size());
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);  // died inside the write
  EXPECT_EQ(File_RecoverTmp("fresh.json"), 0);
  EXPECT_FALSE(FileExists("fresh.json"));
  // The next save starts over and succeeds.
  ASSERT_EQ(File_WriteAtomicTmp("fresh.json", content.data(), (long)content.size()), 0);
  EXPECT_EQ(ReadFile("fresh.json"), content);
  EXPECT_FALSE(FileExists("fresh.json.tmp.part"));
}

TEST(FileWriteAtomic, WritesReachTheDiskBeforeTheRenameAndTheFolderAfter) {
  TempDir dir;
  HookGuard guard;
  WriteFile("state.json", "old");
  g_events.clear();
  File_SetHooks(&kHooks);
  ASSERT_EQ(File_WriteAtomicTmp("state.json", "new", 3), 0);
  std::vector<std::string> syncs;
  for (const std::string& e : g_events)
    if (e.rfind("sync:", 0) == 0) syncs.push_back(e);
  EXPECT_EQ(syncs, (std::vector<std::string>{"sync:file", "sync:folder"}));
  // A failed folder sync comes after the rename: the new file stands.
  g_fail = Step::SyncFolder;
  EXPECT_EQ(File_WriteAtomicTmp("state.json", "newer", 5), 0);
  g_fail = Step::None;
  EXPECT_EQ(ReadFile("state.json"), "newer");
}

// A child rewrites the file in a loop and is killed at random moments; the file
// must always read back as one whole version.
void CrashLoop(Writer writer, const char* path) {
  TempDir dir;
  std::string oldContent(100, 'o');
  std::string newContent;
  for (int i = 0; i < 200000; i++) newContent.push_back((char)('a' + i % 23));
  ASSERT_EQ(writer(path, oldContent.data(), (long)oldContent.size()), 0);

  // One write's duration sets the range of the kill moments.
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(writer("probe.json", newContent.data(), (long)newContent.size()), 0);
  long writeUs = (long)std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  if (writeUs < 50) writeUs = 50;

  unsigned seed = (unsigned)std::random_device{}();
  printf("crash loop seed %u (one write %ld us)\n", seed, writeUs);
  ::testing::Test::RecordProperty("seed", std::to_string(seed));
  std::mt19937 rng(seed);
  long upper = 3 * writeUs;  // widened until some kill lands after a finished write

  int sawOld = 0, sawNew = 0;
  for (int round = 0; round < 300; round++) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      if (write(ready[1], "r", 1) != 1) _exit(2);
      for (;;) {
        writer(path, newContent.data(), (long)newContent.size());
        writer(path, oldContent.data(), (long)oldContent.size());
      }
    }
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    long us = std::uniform_int_distribution<long>(0, upper)(rng);
    struct timespec pause = {us / 1000000, (us % 1000000) * 1000};
    nanosleep(&pause, nullptr);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    ASSERT_GE(File_RecoverTmp(path), 0);
    std::string content = ReadFile(path);
    if (content == oldContent) {
      sawOld++;
      if (sawNew == 0) upper += upper / 10;
    } else if (content == newContent) {
      sawNew++;
    } else {
      FAIL() << "torn file after round " << round << " (seed " << seed << "): " << content.size() << " bytes";
    }
  }
  printf("old %d, new %d\n", sawOld, sawNew);
  EXPECT_GT(sawNew, 0) << "the kills never landed after a finished write (seed " << seed << ")";
}

TEST(FileWriteAtomic, SurvivesSigkillAtRandomMoments) { CrashLoop(File_WriteAtomic, "state.json"); }
TEST(FileWriteAtomicTmp, SurvivesSigkillAtRandomMoments) { CrashLoop(File_WriteAtomicTmp, "state.json"); }

TEST(File, RecoverTmpPromotesOnlyWhenTheFileIsMissing) {
  TempDir dir;
  HookGuard guard;
  WriteFile("a.json.tmp", "scratch");
  EXPECT_EQ(File_RecoverTmp("a.json"), 1);
  EXPECT_EQ(ReadFile("a.json"), "scratch");
  EXPECT_FALSE(FileExists("a.json.tmp"));

  WriteFile("a.json.tmp", "other");
  EXPECT_EQ(File_RecoverTmp("a.json"), 0);
  EXPECT_EQ(ReadFile("a.json"), "scratch");
  EXPECT_EQ(ReadFile("a.json.tmp"), "other");

  EXPECT_EQ(File_RecoverTmp("none.json"), 0);
  EXPECT_EQ(File_RecoverTmp(nullptr), -1);
  EXPECT_EQ(File_RecoverTmp(""), -1);
  EXPECT_EQ(File_RecoverTmp(std::string(1020, 'x').c_str()), -1);

  WriteFile("b.json.tmp", "scratch");
  g_fail = Step::Rename;
  File_SetHooks(&kHooks);
  EXPECT_EQ(File_RecoverTmp("b.json"), -2);
  g_fail = Step::None;
  EXPECT_EQ(ReadFile("b.json.tmp"), "scratch");
}

// ---- copy ----

TEST(FileCopy, SyncsTheCopyAndItsFolderBeforeTheBackupGoes) {
  TempDir dir;
  HookGuard guard;
  std::string program(1001, 'p');  // not a multiple of the 8-byte copy step
  WriteFile("software.bin", program);
  WriteFile("Program", "old program");
  g_events.clear();
  File_SetHooks(&kHooks);
  ASSERT_EQ(File_Copy("software.bin", "Program"), 0);
  EXPECT_EQ(ReadFile("Program"), program);
  EXPECT_FALSE(FileExists("Program.tmp"));
  std::vector<std::string> order;
  for (const std::string& e : g_events)
    if (e.rfind("sync:", 0) == 0 || e.rfind("remove:", 0) == 0) order.push_back(e);
  EXPECT_EQ(order, (std::vector<std::string>{"sync:file", "sync:folder", "remove:Program.tmp"}));

  // A destination that did not exist: nothing set aside, nothing removed.
  g_events.clear();
  WriteFile("New.tmp", "unrelated");
  ASSERT_EQ(File_Copy("software.bin", "New"), 0);
  EXPECT_EQ(ReadFile("New"), program);
  EXPECT_EQ(ReadFile("New.tmp"), "unrelated");
}

TEST(FileCopy, EveryFailureRestoresThePreviousDestination) {
  TempDir dir;
  HookGuard guard;
  WriteFile("software.bin", std::string(100, 'n'));
  struct CopyCase {
    Step step;
    int result;
  };
  const CopyCase cases[] = {
      {Step::Open, -2}, {Step::Read, -4}, {Step::Write, -3}, {Step::Flush, -3},
      {Step::Sync, -3}, {Step::SyncFolder, -3}, {Step::Close, -3},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE((int)c.step);
    WriteFile("Program", "old program");
    g_fail = c.step;
    File_SetHooks(&kHooks);
    EXPECT_EQ(File_Copy("software.bin", "Program"), c.result);
    File_SetHooks(nullptr);
    g_fail = Step::None;
    EXPECT_EQ(ReadFile("Program"), "old program");
    EXPECT_FALSE(FileExists("Program.tmp"));
  }
  EXPECT_EQ(File_Copy("missing.bin", "Program"), -1);
  EXPECT_EQ(ReadFile("Program"), "old program");
  // A destination folder that does not exist.
  EXPECT_EQ(File_Copy("software.bin", "no/such/Program"), -2);
}

}  // namespace

namespace {
std::vector<std::string> g_syncSteps;
int g_syncFailAt = -1;
int SyncStepFlush(FILE* f) {
  g_syncSteps.push_back("flush");
  return (int)g_syncSteps.size() - 1 == g_syncFailAt ? EOF : fflush(f);
}
int SyncStepSync(int fd) {
  g_syncSteps.push_back("sync");
  if ((int)g_syncSteps.size() - 1 == g_syncFailAt) {
    errno = EIO;
    return -1;
  }
  return fsync(fd);
}
}  // namespace

TEST(File, SyncFlushesThenSyncsThroughTheHooks) {
  TempDir dir;
  HookGuard guard;
  FileHooks hooks{};
  hooks.flush = SyncStepFlush;
  hooks.sync = SyncStepSync;
  for (int failAt : {-1, 0, 1}) {
    SCOPED_TRACE(failAt);
    FILE* f = nullptr;
    ASSERT_EQ(File_Open(&f, "s.bin", "wb"), 0);
    ASSERT_EQ(File_WriteAll(f, "abc", 3), 3);
    g_syncSteps.clear();
    g_syncFailAt = failAt;
    File_SetHooks(&hooks);
    EXPECT_EQ(File_Sync(f), failAt < 0 ? 0 : -1);
    File_SetHooks(nullptr);
    // A failed flush stops before the sync.
    std::vector<std::string> want = failAt == 0 ? std::vector<std::string>{"flush"}
                                                : std::vector<std::string>{"flush", "sync"};
    EXPECT_EQ(g_syncSteps, want);
    fclose(f);
    if (failAt < 0) {
      EXPECT_EQ(ReadFile("s.bin"), "abc");
    }
  }
  EXPECT_EQ(File_Sync(nullptr), -1);
}
