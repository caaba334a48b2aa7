// The WebAssembly MCU block in programs, on the injected clock with the real
// MCU scheduler: the refusals with their WRN lines, the toggle fixture (built
// by tests/Libs/WasmMcu) driving a BOOL output into another block, pins and
// registers through a copying module (WAT), and the register conversion.
// python3 hashlib and base64 turn each module into "module" and "sha256".
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../../LogicTestFixture.h"
#include "Logics/Blocks/Wasm/WasmBlocks.h"
#include "McuTestUtil.h"
#include "ProcessRun.h"
#include "WasmMcu/WasmMcuScheduler.h"

namespace logic_test {
namespace {

std::vector<std::string> g_Warnings;  // WRN lines of the tag "Logics"
void CaptureWarning(OLogSink*, const OLogRecord* r) {
  if (r->level == OLOG_LEVEL_WRN && r->tag && std::string(r->tag) == "Logics") g_Warnings.push_back(r->text);
}
OLogSink g_WarningSink = {"warnings", 0, CaptureWarning, nullptr, nullptr};

// The "module" and "sha256" constants of module bytes, made by python3.
std::string Constants(const ovextest::TempDir& dir, const wasmtest::Bytes& bytes, const std::string& extra = "") {
  std::string path = dir / "module.wasm";
  ovextest::WriteFile(path, std::string(bytes.begin(), bytes.end()));
  ovextest::ProcessResult r = ovextest::RunProcess(
      {"/usr/bin/python3", "-c",
       "import base64,hashlib,json,sys\nb=open(sys.argv[1],'rb').read()\n"
       "print(json.dumps({'module': base64.b64encode(b).decode(), 'sha256': hashlib.sha256(b).hexdigest()}))",
       path});
  EXPECT_EQ(r.status, 0) << r.out;
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  if (extra.empty()) return r.out;
  return r.out.substr(0, r.out.size() - 1) + ", " + extra + "}";
}

class WasmMcuBlockTest : public LogicTest {
 protected:
  void SetUp() override {
    LogicTest::SetUp();
    OLog_AddSink(&g_WarningSink);
    g_Warnings.clear();
  }
  void TearDown() override {
    for (auto it = programs_.rbegin(); it != programs_.rend(); ++it) Logic_Dispose(*it);
    programs_.clear();
    WasmMcuScheduler_Dispose();
    LogicTest::TearDown();
  }
  // Worker passes (the scheduler's priority task) and program passes, 1 ms apart.
  void Run(Logic* program, uint64_t ms) {
    for (uint64_t end = g_MonotonicMs + ms; g_MonotonicMs < end;) {
      g_MonotonicMs++;
      uint64_t now = g_MonotonicMs;
      StateMachineWorker_Work(&now);
      Logic_Work(program, (double)now / 1000.0, -1);
    }
  }
};

const char* const kYield = "(import \"ovex_mcu\" \"yield\" (func $yield))";
// out pin B = in pin A, out register S = in register R; then yield.
const char* const kCopy =
    "(loop $l i32.const 16896 i32.const 16384 f64.load f64.store "
    "i32.const 17536 i32.const 17408 i32.load i32.store call $yield br $l)";
const char* const kCopyDef =
    "\"clock\": 250000, \"io\": [{\"name\": \"A\", \"dir\": \"in\", \"type\": \"DEC\", \"slot\": 0},"
    "{\"name\": \"B\", \"dir\": \"out\", \"type\": \"DEC\", \"slot\": 0},"
    "{\"name\": \"C\", \"dir\": \"out\", \"type\": \"BOOL\", \"slot\": 1, \"default\": 1},"
    "{\"name\": \"D\", \"dir\": \"in\", \"type\": \"BOOL\", \"slot\": 1}],"
    "\"registers\": [{\"name\": \"R\", \"dir\": \"in\", \"bits\": 32, \"slot\": 0},"
    "{\"name\": \"S\", \"dir\": \"out\", \"bits\": 32, \"slot\": 0, \"default\": 9}]";

TEST_F(WasmMcuBlockTest, RefusalsAreLoggedOnceWithTheirTexts) {
  wasmtest::Bytes toggle = mcutest::Fixture("toggle");
  ASSERT_FALSE(toggle.empty());
  wasmtest::Bytes other = mcutest::McuModule(kCopy, kCopyDef, kYield);
  std::string good = Constants(dir_, toggle, "\"Name\": \"t1\"");
  const std::string otherConstants = Constants(dir_, other);
  const std::string key = "\"sha256\": \"";
  std::string wrongHash = good;
  wrongHash.replace(wrongHash.find(key) + key.size(), 64, otherConstants.substr(otherConstants.find(key) + key.size(), 64));
  wasmtest::Bytes large = toggle;
  large.resize(300000, 0);
  wasmtest::Bytes plain = wasmtest::Wat("(module (func (export \"ovex_main\")))");
  const std::string prefix = "block #100 \"t1\": MCU refused: ";
  struct Case {
    bool scheduler;
    std::string constants;
    std::string line;  // the WRN line, or its start when it ends in "*"
  } cases[] = {
      {false, good, prefix + "the MCU scheduler is not initialized"},
      {true, "{\"Name\": \"t1\", \"sha256\": \"00\"}", prefix + "the constant \"module\" is missing"},
      {true, "{\"Name\": \"t1\", \"module\": \"AAAA\"}", prefix + "the constant \"sha256\" is missing"},
      {true, wrongHash, prefix + "sha256 mismatch: *"},
      {true, Constants(dir_, large, "\"Name\": \"t1\""), prefix + "module too large: *"},
      {true, "{\"Name\": \"t1\", \"module\": \"A===\", \"sha256\": \"" + std::string(64, '0') + "\"}",
       prefix + "malformed base64: *"},
      {true, Constants(dir_, plain, "\"Name\": \"t1\""),
       prefix + "not an MCU module: no ovex.mcu section for this controller"},
      {true, Constants(dir_, plain), "block #100 \"" + Uuid(100) + "\": MCU refused: not an MCU module: *"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    if (c.scheduler && !WasmMcuScheduler_IsInitialized()) {
      ASSERT_EQ(WasmMcuScheduler_Initialize(), 0);
    }
    g_Warnings.clear();
    BlockRig rig(this, 1701, c.constants, {});
    Run(rig.program(), 20);
    ASSERT_EQ(g_Warnings.size(), 1u);
    if (c.line.back() == '*') {
      EXPECT_EQ(g_Warnings[0].rfind(c.line.substr(0, c.line.size() - 1), 0), 0u) << g_Warnings[0];
    } else {
      EXPECT_EQ(g_Warnings[0], c.line);
    }
    EXPECT_EQ(rig.OutBool("MCU_Fault"), 1);
    EXPECT_EQ(rig.OutBool("MCU_Running"), 0);
    void* address = nullptr;
    EXPECT_EQ(LogicBlock_GetOutput(rig.block(), "BOOL", "LED", &address), 0) << "a refused block has no pins";
    EXPECT_EQ(WasmMcuScheduler_Count(), 0u);
  }
}

// The toggle fixture's "LED" pin, a BOOL output, drives a NOT block; the MCU
// starts on the first pass with the scheduler and runs at its own clock.
TEST_F(WasmMcuBlockTest, ToggleMcuDrivesABoolOutput) {
  ASSERT_EQ(WasmMcuScheduler_Initialize(), 0);
  Logic* program = Make(Program({
      Block(1, 1701, Constants(dir_, mcutest::Fixture("toggle"), "\"Name\": \"toggle\"")),
      Block(2, 204, "{}", {In("BOOL", "Input", "LED", 1)}),
  }));
  ASSERT_NE(program, nullptr);
  ASSERT_NE(Connected(program, 2, "BOOL", "Input"), nullptr);
  EXPECT_EQ(*Output<uint8_t>(program, 1, "BOOL", "MCU_Running"), 0) << "made, not started";
  uint8_t* led = Output<uint8_t>(program, 1, "BOOL", "LED");
  uint8_t* inverted = Output<uint8_t>(program, 2, "BOOL", "Output");
  ASSERT_NE(led, nullptr);
  EXPECT_EQ(*led, 0);
  int changes = 0;
  uint8_t last = *led;
  for (int i = 0; i < 400; i++) {
    Run(program, 5);
    Logic_Work(program, (double)g_MonotonicMs / 1000.0, i + 1);  // a tick, for the NOT block
    EXPECT_EQ(*inverted, *led ? 0 : 1);
    changes += *led != last;
    last = *led;
  }
  EXPECT_GE(changes, 4);
  EXPECT_EQ(*Output<uint8_t>(program, 1, "BOOL", "MCU_Running"), 1);
  EXPECT_EQ(*Output<uint8_t>(program, 1, "BOOL", "MCU_Fault"), 0);
  EXPECT_EQ(*Output<double>(program, 1, "DEC", "MCU_Faults"), 0);
  EXPECT_TRUE(g_Warnings.empty());
  Drop(program);
  EXPECT_EQ(WasmMcuScheduler_Count(), 0u) << "the MCU goes with its block";

  // The scheduler goes first (it frees every MCU) and comes back: the block
  // forgets its MCU and touches nothing freed, in its passes and its dispose.
  program = Make(Program({Block(1, 1701, Constants(dir_, mcutest::Fixture("toggle")))}));
  ASSERT_NE(program, nullptr);
  Run(program, 50);
  WasmMcuScheduler_Dispose();
  Logic_Work(program, 1.0, 1);
  ASSERT_EQ(WasmMcuScheduler_Initialize(), 0);
  Run(program, 50);
  EXPECT_EQ(WasmMcuScheduler_Count(), 0u);
  Drop(program);
}

// Register inputs: not finite or negative 0, truncated, 0 from 2^64 on, the low
// 32 bits from 2^32 on; pins by type; an output the MCU never writes keeps its
// default; a DEC port onto a BOOL pin does not connect.
TEST_F(WasmMcuBlockTest, PinsRegistersAndTheirConversion) {
  struct Row {
    double in;
    uint32_t out;
  } rows[] = {{4294967297.0, 1},  {-5.0, 0},        {NAN, 0},        {18446744073709551616.0, 0},
              {7.9, 7},           {INFINITY, 0},    {4294967295.0, 4294967295u}, {18446744073709549568.0, 4294965248u}};
  for (const Row& row : rows) EXPECT_EQ(Logics_WasmMcu_RegisterValue(row.in), row.out) << row.in;

  ASSERT_EQ(WasmMcuScheduler_Initialize(), 0);
  Logic* program = Make(Program({
      Block(1, 708),
      Block(2, 708),
      Block(3, 1701, Constants(dir_, mcutest::McuModule(kCopy, kCopyDef, kYield), "\"Name\": \"copy\""),
            {In("DEC", "A", "Decimal", 1), In("DEC", "R", "Decimal", 2), In("DEC", "D", "Decimal", 1),
             In("BOOL", "A", "Boolean", 1)}),
  }));
  ASSERT_NE(program, nullptr);
  EXPECT_NE(Connected(program, 3, "DEC", "A"), nullptr);
  EXPECT_NE(Connected(program, 3, "DEC", "R"), nullptr);
  ASSERT_EQ(g_Errors.size(), 2u) << "a DEC port onto the BOOL pin D, a BOOL port onto the DEC pin A";
  EXPECT_EQ(g_Errors[0],
            "Failed to connect output \"Decimal\" from block #1 to input \"D\" of block #3 (GetInput returned False)");
  double* b = Output<double>(program, 3, "DEC", "B");
  double* s = Output<double>(program, 3, "DEC", "S");
  uint8_t* c = Output<uint8_t>(program, 3, "BOOL", "C");
  ASSERT_TRUE(b && s && c);
  EXPECT_EQ(Output<double>(program, 3, "DEC", "C"), nullptr) << "C is a BOOL pin";
  EXPECT_EQ(*s, 9) << "the default before the first slice";
  double* a = Output<double>(program, 1, "DEC", "Decimal");
  double* r = Output<double>(program, 2, "DEC", "Decimal");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    *a = row.in;
    *r = row.in;
    Run(program, 30);
    EXPECT_EQ(*s, (double)row.out);
    if (std::isnan(row.in)) {
      EXPECT_TRUE(std::isnan(*b));
    } else {
      EXPECT_EQ(*b, row.in);
    }
    EXPECT_EQ(*c, 1) << "never written: its default";
  }
  EXPECT_EQ(*Output<uint8_t>(program, 3, "BOOL", "MCU_Running"), 1);
}

}  // namespace
}  // namespace logic_test
