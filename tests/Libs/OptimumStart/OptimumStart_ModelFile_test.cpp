// Model file: written files read by python's struct and zlib, damaged files built
// by python (one per reason), the extension block, the ".tmp" cases, exact
// reloads, failed saves through the file seam and the path checks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "File.h"
#include "WAllocator.h"
#include "OLog/OLog.h"
#include "OptimumStart/OptimumStart_Model.h"
#include "ProcessRun.h"
#include "TestSupport.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<std::string> g_Lines;
void CaptureWrite(OLogSink*, const OLogRecord* r) {
  if (r->text) g_Lines.push_back(r->text);
}

class ModelFile : public ::testing::Test {
 protected:
  void SetUp() override {
    OLog_Shutdown();
    OLog_Initialize();
    OLog_SetGlobalLevel(0);
    OLog_AddSink(&sink_);
    g_Lines.clear();
  }
  void TearDown() override {
    File_SetHooks(nullptr);
    OLog_Shutdown();
  }
  int Logged(const std::string& part) {
    int n = 0;
    for (const std::string& l : g_Lines) n += l.find(part) != std::string::npos;
    return n;
  }
  // A model that has learned a little: first sample, then steps, then saved.
  void Learn(OptimumStart_Model* m, uint8_t mask, const char* path, int steps = 90) {
    OptimumStart_InstallerParams inst = {10, 2.0, 1};
    ASSERT_EQ(OptimumStart_Model_Initialize(m, &inst, mask, path), 0);
    for (int i = 0; i <= steps; i++) {
      OptimumStart_Sample s{};
      s.monotonicMs = 1000 + (uint64_t)i * 60000;
      s.wallSeconds = 1700000000 + (uint64_t)i * 60;
      s.indoorTemp = 19 + 0.02 * (i % 50);
      s.outdoorTemp = 4;
      s.outdoorFresh = s.weatherFresh = 1;
      s.windSpeed = 3;
      s.solarProxy = 0.2;
      s.heatDemand = i % 40 < 20 ? 100 : 0;
      s.timeToNext = 1e6;
      s.timeToEnd = 2e6;
      ASSERT_GE(OptimumStart_Model_Step(m, &s), 0);
    }
  }
  ovextest::TempDir dir_;
  OLogSink sink_{"capture", 0, CaptureWrite, nullptr, nullptr};
};

const char* kPyRead = R"PY(
import struct, sys, zlib
b = open(sys.argv[1], "rb").read()
assert b[:4] == b"POSM"
fv, mv, mask, btype = struct.unpack_from("<HHBB", b, 4)
learned, = struct.unpack_from("<d", b, 12)
upd, outl, runs, gaps, E, F = struct.unpack_from("<6I", b, 20)
wall, = struct.unpack_from("<Q", b, 44)
assert len(b) == 60 + F + E
assert zlib.crc32(b[:-4]) == struct.unpack_from("<I", b, len(b) - 4)[0]
assert b[56:60] == b"PEKF"
n = b[62]
x = struct.unpack_from("<%dd" % n, b, 64)
print(fv, mv, mask, btype, repr(learned), upd, outl, runs, gaps, E, F, wall, n, " ".join(repr(v) for v in x))
)PY";

TEST_F(ModelFile, SavedFileReadByPython) {
  OptimumStart_Model m;
  Learn(&m, 3, "POS/a.pos");
  ASSERT_EQ(OptimumStart_Model_Save(&m), 0);
  EXPECT_EQ(m.dirty, 0);
  ovextest::ProcessResult py = ovextest::RunProcess({"/usr/bin/python3", "-c", kPyRead, dir_ / "POS/a.pos"});
  ASSERT_EQ(py.status, 0) << py.out;
  std::istringstream in(py.out);
  unsigned fv, mv, mask, btype, upd, outl, runs, gaps, e, f, n;
  unsigned long long wall;
  double learned;
  in >> fv >> mv >> mask >> btype >> learned >> upd >> outl >> runs >> gaps >> e >> f >> wall >> n;
  EXPECT_EQ(fv, 2u);
  EXPECT_EQ(mv, 2u);
  EXPECT_EQ(mask, 3u);
  EXPECT_EQ(btype, 1u);
  EXPECT_EQ(learned, m.learnedSeconds);
  EXPECT_EQ(upd, m.updates);
  EXPECT_EQ(gaps, m.gaps);
  EXPECT_EQ(e, 0u);
  EXPECT_EQ(f, 8u * (10 * 11 + 1));
  EXPECT_EQ(wall, m.wallSeconds);
  EXPECT_EQ(n, 10u);
  for (unsigned i = 0; i < n; i++) {
    double v;
    in >> v;
    EXPECT_EQ(v, m.ekf.x[i]) << i;
  }

  // A reload restores x and P exactly and counts as loaded.
  OptimumStart_Model back;
  OptimumStart_InstallerParams inst = {10, 2.0, 1};
  ASSERT_EQ(OptimumStart_Model_Initialize(&back, &inst, 3, "POS/a.pos"), 1);
  EXPECT_EQ(std::memcmp(back.ekf.x, m.ekf.x, sizeof m.ekf.x), 0);
  EXPECT_EQ(std::memcmp(back.ekf.P, m.ekf.P, 100 * sizeof(double)), 0);
  EXPECT_EQ(back.learnedSeconds, m.learnedSeconds);
  EXPECT_EQ(back.fileWallSeconds, m.wallSeconds);
  EXPECT_EQ(back.loaded, 1);
}

// A file made on x86-64 (the fuzzer's seed, checked in) loads on every target with
// the values python's little-endian reading of it gives, and saves back unchanged.
TEST_F(ModelFile, FileMadeOnX86LoadsAlikeOnEveryTarget) {
  const std::string seed = ovextest::SourceDir() + "/tests/Libs/OptimumStart/seeds/plain.pos";
  const std::string bytes = ovextest::ReadFile(seed);
  ASSERT_FALSE(bytes.empty());
  ASSERT_EQ(mkdir((dir_ / "POS").c_str(), 0700), 0);
  ovextest::WriteFile(dir_ / "POS/x.pos", bytes);
  ovextest::ProcessResult py = ovextest::RunProcess({"/usr/bin/python3", "-c", kPyRead, seed});
  ASSERT_EQ(py.status, 0) << py.out;
  std::istringstream in(py.out);
  unsigned fv, mv, mask, btype, upd, outl, runs, gaps, e, f, n;
  unsigned long long wall;
  double learned;
  in >> fv >> mv >> mask >> btype >> learned >> upd >> outl >> runs >> gaps >> e >> f >> wall >> n;

  OptimumStart_Model m;
  OptimumStart_InstallerParams inst = {10, 2.0, 1};
  ASSERT_EQ(OptimumStart_Model_Initialize(&m, &inst, (uint8_t)mask, "POS/x.pos"), 1);
  EXPECT_EQ(m.loaded, 1);
  EXPECT_EQ(m.learnedSeconds, learned);
  EXPECT_EQ(m.updates, upd);
  EXPECT_EQ(m.gaps, gaps);
  EXPECT_EQ(m.fileWallSeconds, wall);
  for (unsigned i = 0; i < n; i++) {
    double v;
    in >> v;
    EXPECT_EQ(m.ekf.x[i], v) << i;
  }
  m.wallSeconds = m.fileWallSeconds;  // the save stamps the model's wall time
  m.dirty = 1;
  ASSERT_EQ(OptimumStart_Model_Save(&m), 0);
  const std::string saved = ovextest::ReadFile(dir_ / "POS/x.pos");
  EXPECT_EQ(ovextest::Hex(saved.data(), saved.size()), ovextest::Hex(bytes.data(), bytes.size()));
}

// Damaged copies of a good file; every case but the checksum one carries a
// correct CRC, so the later checks are reached.
const char* kPyDamage = R"PY(
import struct, sys, zlib
src, out = sys.argv[1], sys.argv[2]
good = bytearray(open(src, "rb").read())
E, F = struct.unpack_from("<II", good, 36)
def seal(b):
    b = bytearray(b[:-4]); return bytes(b + struct.pack("<I", zlib.crc32(b)))
def put(offset, fmt, value):
    b = bytearray(good); struct.pack_into(fmt, b, offset, value); return seal(b)
cases = {
    "not a model file": put(0, "<4s", b"POSX"),
    "short": good[:59],
    "bad checksum": bytes(good[:-1]) + bytes([good[-1] ^ 1]),
    "file version": put(4, "<H", 3),
    "model version": put(6, "<H", 1),
    "term mask": put(8, "<B", 1),
    "building type": put(9, "<B", 2),
    "size": seal(bytes(good[:-4]) + b"\0" + b"\0\0\0\0"),
    # F + 8 and E = 2**32 - 8: 60 + F + E equals the length in 32-bit arithmetic.
    "wrap": seal(struct.pack_into("<II", good_copy := bytearray(good), 36, 2**32 - 8, F + 8) or good_copy),
    "filter state": put(56, "<4s", b"PEKX"),
    "state outside the bounds": put(64, "<d", 100.0),
    "nan": put(64 + 8, "<d", float("nan")),
}
for name, b in cases.items():
    open("%s/%s" % (out, name.replace(" ", "_")), "wb").write(b)
print(" ".join(n.replace(" ", "_") for n in cases))
)PY";

TEST_F(ModelFile, DamagedFilesColdStartWithTheirReason) {
  OptimumStart_Model m;
  Learn(&m, 0, "POS/good.pos");
  ASSERT_EQ(OptimumStart_Model_Save(&m), 0);
  ovextest::ProcessResult py =
      ovextest::RunProcess({"/usr/bin/python3", "-c", kPyDamage, dir_ / "POS/good.pos", dir_ / "POS"});
  ASSERT_EQ(py.status, 0) << py.out;
  struct Row { const char* file; const char* reason; } rows[] = {
      {"not_a_model_file", "not a model file"},
      {"short", "not a model file"},
      {"bad_checksum", "bad checksum"},
      {"file_version", "file version"},
      {"model_version", "model version"},
      {"term_mask", "term mask"},
      {"building_type", "building type"},
      {"size", "size"},
      {"wrap", "size"},
      {"filter_state", "filter state"},
      {"state_outside_the_bounds", "state outside the bounds"},
      {"nan", "filter state"},
  };
  for (const Row& r : rows) {
    g_Lines.clear();
    std::string path = std::string("POS/") + r.file;
    OptimumStart_Model d;
    OptimumStart_InstallerParams inst = {10, 2.0, 1};
    EXPECT_EQ(OptimumStart_Model_Initialize(&d, &inst, 0, path.c_str()), 0) << r.file;
    EXPECT_EQ(Logged(path + ": discarded (" + r.reason + "), cold start from installer parameters"), 1) << r.file;
    EXPECT_EQ(d.loaded, 0) << r.file;
    EXPECT_EQ(d.ekf.x[0], 10.0) << r.file;
    EXPECT_EQ(d.learnedSeconds, 0) << r.file;
  }
}

struct Planner {
  int32_t size = 3;
  int writeResult = 0;
  int readResult = 0;
  std::string read;
};
int32_t PlannerSize(void* c) { return static_cast<Planner*>(c)->size; }
int PlannerWrite(void* c, uint8_t* b, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) b[i] = (uint8_t)('a' + i % 26);
  return static_cast<Planner*>(c)->writeResult;
}
int PlannerRead(void* c, const uint8_t* b, uint32_t n) {
  static_cast<Planner*>(c)->read.assign(reinterpret_cast<const char*>(b), n);
  return static_cast<Planner*>(c)->readResult;
}

TEST_F(ModelFile, ExtensionBlock) {
  struct Row {
    int32_t size;
    int writeResult, readResult;
    uint32_t stored;  // E in the file
    const char* log;
  } rows[] = {
      {3, 0, 0, 3, nullptr},
      {3, 0, 1, 3, "planner data discarded, model kept"},  // refused on load: the model stays
      {3, 1, 0, 0, nullptr},                               // the writer drops it
      {5000, 0, 0, 0, nullptr},                            // too large for the file
      {0x7FFFFFFF, 0, 0, 0, nullptr},                      // cannot wrap the size check
      {-1, 0, 0, 0, nullptr},
  };
  for (const Row& r : rows) {
    g_Lines.clear();
    Planner planner;
    planner.size = r.size;
    planner.writeResult = r.writeResult;
    planner.readResult = r.readResult;
    OptimumStart_ModelExtension ext = {&planner, PlannerSize, PlannerWrite, PlannerRead};
    OptimumStart_InstallerParams inst = {10, 2.0, 1};
    OptimumStart_Model m;
    ASSERT_EQ(OptimumStart_Model_InitializeEx(&m, &inst, 0, "POS/ext.pos", &ext), 0);
    m.dirty = 1;
    ASSERT_EQ(OptimumStart_Model_Save(&m), 0) << r.size;
    std::string bytes = ovextest::ReadFile(dir_ / "POS/ext.pos");
    EXPECT_EQ(bytes.size(), 60u + 8 * 73 + r.stored) << r.size;
    OptimumStart_Model back;
    EXPECT_EQ(OptimumStart_Model_InitializeEx(&back, &inst, 0, "POS/ext.pos", &ext), 1) << r.size;
    EXPECT_EQ(planner.read, r.stored ? std::string("abc") : std::string()) << r.size;
    if (r.log) {
      EXPECT_EQ(Logged(std::string("POS/ext.pos: ") + r.log), 1);
    }
    ASSERT_EQ(OptimumStart_Model_Reset(&back), 0);
    EXPECT_FALSE(ovextest::FileExists(dir_ / "POS/ext.pos"));
  }
}

TEST_F(ModelFile, ScratchFileCases) {
  OptimumStart_Model m;
  Learn(&m, 0, "POS/t.pos");
  ASSERT_EQ(OptimumStart_Model_Save(&m), 0);
  const std::string good = ovextest::ReadFile(dir_ / "POS/t.pos");
  OptimumStart_InstallerParams inst = {10, 2.0, 1};

  // Both: the scratch file is a leftover and goes; the file loads.
  ovextest::WriteFile(dir_ / "POS/t.pos.tmp", "torn");
  OptimumStart_Model a;
  EXPECT_EQ(OptimumStart_Model_Initialize(&a, &inst, 0, "POS/t.pos"), 1);
  EXPECT_FALSE(ovextest::FileExists(dir_ / "POS/t.pos.tmp"));
  EXPECT_EQ(Logged("POS/t.pos.tmp: removing the leftover scratch file of an interrupted save"), 1);

  // Only the scratch file: it becomes the file.
  ASSERT_EQ(rename((dir_ / "POS/t.pos").c_str(), (dir_ / "POS/t.pos.tmp").c_str()), 0);
  OptimumStart_Model b;
  EXPECT_EQ(OptimumStart_Model_Initialize(&b, &inst, 0, "POS/t.pos"), 1);
  EXPECT_EQ(ovextest::ReadFile(dir_ / "POS/t.pos"), good);

  // A folder in the file's place cannot be read: defaults, and nothing saved over it.
  ovextest::RemoveTree(dir_ / "POS/t.pos");
  ASSERT_EQ(mkdir((dir_ / "POS/t.pos").c_str(), 0700), 0);
  OptimumStart_Model c;
  EXPECT_EQ(OptimumStart_Model_Initialize(&c, &inst, 0, "POS/t.pos"), 0);
  EXPECT_EQ(Logged("POS/t.pos: could not be read (read error); running on the defaults"), 1);
  EXPECT_EQ(OptimumStart_Model_Save(&c), -5);

  // Nor can a looping link, which is no missing file either.
  ovextest::RemoveTree(dir_ / "POS/t.pos");
  ASSERT_EQ(symlink("t.pos", (dir_ / "POS/t.pos").c_str()), 0);
  OptimumStart_Model d;
  EXPECT_EQ(OptimumStart_Model_Initialize(&d, &inst, 0, "POS/t.pos"), 0);
  EXPECT_EQ(Logged("POS/t.pos: could not be read (read error); running on the defaults"), 2);
  EXPECT_EQ(OptimumStart_Model_Save(&d), -5);
  struct stat st;
  ASSERT_EQ(lstat((dir_ / "POS/t.pos").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A read error or a failed allocation at start is no damaged file: the model runs
// on its defaults for the run and never writes over what it learned before.
size_t FailingRead(void*, size_t, size_t, FILE*) { return 0; }
bool g_FailAllocs = false;
void* FailingAlloc(size_t size) { return g_FailAllocs ? nullptr : malloc(size); }

TEST_F(ModelFile, ReadFailureAtStartKeepsTheLearnedFile) {
  OptimumStart_Model m;
  Learn(&m, 0, "POS/k.pos");
  ASSERT_EQ(OptimumStart_Model_Save(&m), 0);
  const std::string learned = ovextest::ReadFile(dir_ / "POS/k.pos");
  const double learnedSeconds = m.learnedSeconds;
  for (const char* how : {"read", "alloc"}) {
    SCOPED_TRACE(how);
    FileHooks files{};
    WAllocatorHooks memory{};
    if (how[0] == 'r') {
      files.read = FailingRead;
      File_SetHooks(&files);
    } else {
      memory.alloc = FailingAlloc;
      WAllocator_SetHooks(&memory);
      g_FailAllocs = true;
    }
    OptimumStart_Model c;
    OptimumStart_InstallerParams inst = {10, 2.0, 1};
    int rc = OptimumStart_Model_Initialize(&c, &inst, 0, "POS/k.pos");
    g_FailAllocs = false;
    WAllocator_SetHooks(nullptr);
    File_SetHooks(nullptr);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(c.loaded, 0);
    EXPECT_EQ(c.learnedSeconds, 0.0) << "the defaults";
    c.dirty = 1;
    OptimumStart_Model_SaveIfDue(&c, 10ull * 3600000);
    EXPECT_EQ(OptimumStart_Model_Save(&c), -5);
    OptimumStart_Model_Dispose(&c);
    EXPECT_EQ(ovextest::ReadFile(dir_ / "POS/k.pos"), learned);
  }
  OptimumStart_Model d;
  OptimumStart_InstallerParams inst = {10, 2.0, 1};
  EXPECT_EQ(OptimumStart_Model_Initialize(&d, &inst, 0, "POS/k.pos"), 1);
  EXPECT_EQ(d.learnedSeconds, learnedSeconds);
}

int g_FailRename = 0;
int FailingRename(const char* from, const char* to) {
  if (g_FailRename) {
    errno = EIO;
    return -1;
  }
  return rename(from, to);
}

TEST_F(ModelFile, FailedSaveKeepsTheOldFileAndDirty) {
  OptimumStart_Model m;
  Learn(&m, 0, "POS/f.pos");
  ASSERT_EQ(OptimumStart_Model_Save(&m), 0);
  const std::string before = ovextest::ReadFile(dir_ / "POS/f.pos");
  m.learnedSeconds += 3600;
  m.dirty = 1;
  FileHooks hooks{};
  hooks.rename = FailingRename;
  g_FailRename = 1;
  File_SetHooks(&hooks);
  EXPECT_EQ(OptimumStart_Model_Save(&m), -3);
  File_SetHooks(nullptr);
  g_FailRename = 0;
  EXPECT_EQ(m.dirty, 1);
  EXPECT_EQ(ovextest::ReadFile(dir_ / "POS/f.pos"), before);
  EXPECT_EQ(Logged("POS/f.pos: save failed ("), 1);

  // Out of the bounds: never written.
  m.ekf.x[0] = 500;
  EXPECT_EQ(OptimumStart_Model_Save(&m), -4);
  EXPECT_EQ(ovextest::ReadFile(dir_ / "POS/f.pos"), before);
  EXPECT_EQ(OptimumStart_Model_Save(nullptr), -1);
}

TEST_F(ModelFile, SavedAnHourAfterTheFirstSampleThenHourly) {
  OptimumStart_Model m;
  Learn(&m, 0, "POS/h.pos", 59);  // samples at 0 .. 59 min
  EXPECT_FALSE(ovextest::FileExists(dir_ / "POS/h.pos"));
  OptimumStart_Sample s{};
  s.monotonicMs = 1000 + 60 * 60000;
  s.indoorTemp = 19.5;
  s.outdoorTemp = 4;
  s.outdoorFresh = s.weatherFresh = 1;
  s.windSpeed = s.solarProxy = kNaN;
  s.timeToNext = 1e6;
  s.timeToEnd = 2e6;
  OptimumStart_Model_Step(&m, &s);
  EXPECT_TRUE(ovextest::FileExists(dir_ / "POS/h.pos"));
  EXPECT_EQ(m.dirty, 0);
  EXPECT_EQ(m.lastSaveMs, s.monotonicMs);
  OptimumStart_Model_MarkDirty(&m);
  OptimumStart_Model_Dispose(&m);
  EXPECT_EQ(m.dirty, 0);
}

TEST_F(ModelFile, Paths) {
  char buf[64];
  struct Row { const char* id; int size; int rc; const char* path; } rows[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", 64, 0, "POS/0f8fad5b-d9cb-469f-a165-70867728950e.pos"},
      {"block_7", 64, 0, "POS/block_7.pos"},
      {"abc", 12, 0, "POS/abc.pos"},
      {"abcd", 12, -1, ""},  // one byte short for the NUL
      {"", 64, -1, ""},
      {"../x", 64, -1, ""},
      {"a/b", 64, -1, ""},
      {"a.b", 64, -1, ""},
      {"x", 0, -1, ""},
  };
  for (const Row& r : rows) {
    std::strcpy(buf, "");
    EXPECT_EQ(OptimumStart_Model_PathForBlock(buf, r.size, r.id), r.rc) << r.id;
    if (r.rc == 0) {
      EXPECT_STREQ(buf, r.path);
    }
  }
  EXPECT_EQ(OptimumStart_Model_PathForBlock(nullptr, 64, "a"), -1);
  EXPECT_EQ(OptimumStart_Model_PathForBlock(buf, 64, nullptr), -1);

  OptimumStart_Model m;
  OptimumStart_InstallerParams inst = {10, 2.0, 1};
  EXPECT_EQ(OptimumStart_Model_Initialize(&m, &inst, 0, std::string(128, 'p').c_str()), -1);
  EXPECT_EQ(OptimumStart_Model_Initialize(&m, &inst, 0, std::string(127, 'p').c_str()), 0);
  EXPECT_EQ(OptimumStart_Model_Initialize(nullptr, &inst, 0, nullptr), -1);
  EXPECT_EQ(OptimumStart_Model_Initialize(&m, nullptr, 0, nullptr), -1);
}

}  // namespace
