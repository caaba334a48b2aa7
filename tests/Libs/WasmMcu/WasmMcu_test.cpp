// The MCU runtime on the injected clock: creation refusals, the output timeline
// of a clocked module, credit, phases, delays, watchdog, faults with back-off,
// pins, guest log lines and guest randomness.
#include "WasmMcu/WasmMcu.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "McuTestUtil.h"
#include "WasmMcu/WasmMcuScheduler.h"

using namespace mcutest;
using wasmtest::Bytes;

namespace {

const char* const kDelay = "(import \"ovex_mcu\" \"delay_ms\" (func $delay (param i32)))";
const char* const kYield = "(import \"ovex_mcu\" \"yield\" (func $yield))";
const char* const kKick = "(import \"ovex_mcu\" \"wdt_kick\" (func $kick))";
const char* const kFdWrite =
    "(import \"wasi_snapshot_preview1\" \"fd_write\" (func $fd_write (param i32 i32 i32 i32) (result i32)))";
const char* const kRandom =
    "(import \"wasi_snapshot_preview1\" \"random_get\" (func $random (param i32 i32) (result i32)))";
const char* const kExit = "(import \"wasi_snapshot_preview1\" \"proc_exit\" (func $exit (param i32)))";
const char* const kLed = "\"io\": [{\"name\": \"LED\", \"dir\": \"out\", \"type\": \"BOOL\", \"slot\": 0}]";

struct Change {
  uint64_t at;
  int from, to;
  uint32_t reason;
};

// What the owner sees.
struct Owner {
  std::vector<Change> states;
  std::vector<std::pair<uint64_t, std::vector<double>>> outputs;
  std::vector<std::vector<uint32_t>> registers;
  std::vector<uint8_t> changed;
  double input = 0;
  uint32_t inputRegister = 0;
  uint32_t reads = 0;
};

void ReadInputs(void* user, const McuDef*, WasmMcuPins* pins) {
  Owner* o = (Owner*)user;
  o->reads++;
  if (pins->inputCount) pins->inputs[0] = o->input;
  if (pins->inputRegisterCount) pins->inputRegisters[0] = o->inputRegister;
}
void WriteOutputs(void* user, const McuDef*, const WasmMcuPins* pins) {
  Owner* o = (Owner*)user;
  o->outputs.push_back({g_Now, std::vector<double>(pins->outputs, pins->outputs + pins->outputCount)});
  o->registers.push_back(std::vector<uint32_t>(pins->outputRegisters, pins->outputRegisters + pins->outputRegisterCount));
  o->changed.push_back(pins->changed[0]);
}
void StateChanged(void* user, int from, int to, uint32_t reason) {
  ((Owner*)user)->states.push_back({g_Now, from, to, reason});
}

struct Mcu {
  Owner owner;
  WasmMcu* mcu = nullptr;
  WasmError error{};
  int rc = 0;
  Mcu(const Bytes& bytes, const char* name = nullptr) {
    WasmMcuHost host = {&owner, ReadInputs, WriteOutputs, StateChanged};
    rc = WasmMcu_Create(bytes.data(), (uint32_t)bytes.size(), name, &host, &mcu, &error);
  }
  ~Mcu() { WasmMcu_Dispose(mcu); }
  WasmMcuStatus Status() const {
    WasmMcuStatus s;
    WasmMcu_GetStatus(mcu, &s);
    return s;
  }
};

// Passes of the worker loop: dispatch, then sleep until the scheduler's next
// deadline (at least 1 ms), until `until`.
void RunUntil(uint64_t until) {
  while (g_Now < until) {
    WasmMcuScheduler_Dispatch(g_Now);
    uint32_t ms = 0;
    uint64_t step = WasmMcuScheduler_NextDeadlineMs(g_Now, &ms) ? (ms ? ms : 1) : until - g_Now;
    g_Now = std::min(until, g_Now + step);
  }
}

class McuTest : public ::testing::Test {
 protected:
  Env env_;
};

TEST_F(McuTest, CreationRefusals) {
  Bytes base = wasmtest::Wat(McuWat("nop"));
  struct Row {
    Bytes bytes;
    int code;
    std::string text;
  } rows[] = {
      {base, -1, ""},
      {WithSection(base, Def("\"target\": \"studio\"")), -1, ""},
      {WithSection(base, Def("\"ram\": 1")), -2, "ovex.mcu: ram out of range"},
      {WithSection(base, Def("\"ram\": 131072")), -2, "ovex.mcu: memory is 1..1 pages, ram wants exactly 2"},
      {McuModule("i32.const 0", "", "", "", "(param i32) (result i32)"), -2, "ovex.mcu: ovex_main is not () -> i32"},
      {McuModule("i64.const 0", "", "", "", "(result i64)"), -2, "ovex.mcu: ovex_main is not () -> i32"},
      {WithSection(wasmtest::Wat(McuWat("nop").replace(McuWat("nop").find("(func (export \"ovex_main\")"), 26,
                                                      "(func (export \"main\")")),
                   Def()),
       -2, "ovex.mcu: ovex_main is not exported"},
      {McuModule("nop", "", "", "(func (export \"_initialize\") (result i32) i32.const 0)"), -2,
       "ovex.mcu: _initialize is not () -> ()"},
      {Bytes{0x00, 0x61, 0x73, 0x6D, 0x02}, -2, ""},
  };
  for (Row& row : rows) {
    Mcu m(row.bytes);
    EXPECT_EQ(m.rc, row.code) << row.text;
    EXPECT_EQ(m.mcu, nullptr);
    if (!row.text.empty()) {
      EXPECT_EQ(std::string(m.error.text), row.text);
    }
    if (row.code == -1) {
      EXPECT_EQ(m.error.code, 0);
    }
  }
  WasmMcuSchedulerStats stats;
  WasmMcuScheduler_GetStats(&stats);
  EXPECT_EQ(stats.cacheEntries, 0u);
  EXPECT_EQ(stats.mcuCount, 0u);
  WasmMcu* out = reinterpret_cast<WasmMcu*>(1);
  EXPECT_EQ(WasmMcu_Create(nullptr, 4, nullptr, nullptr, &out, nullptr), -4);
  EXPECT_EQ(out, nullptr);
}

TEST_F(McuTest, StateChecksOfStartStopRestart) {
  Mcu m(McuModule("(loop $l (br $l))"));
  ASSERT_EQ(m.rc, 0) << m.error.text;
  EXPECT_STREQ(m.mcu->name, "t");
  EXPECT_EQ(WasmMcu_Stop(m.mcu), -6);
  EXPECT_EQ(WasmMcu_Restart(m.mcu), -6);
  EXPECT_EQ(WasmMcu_Start(m.mcu), 0);
  EXPECT_EQ(WasmMcu_Start(m.mcu), -6);
  EXPECT_EQ(WasmMcu_Restart(m.mcu), 0);
  EXPECT_EQ(WasmMcu_Stop(m.mcu), 0);
  EXPECT_EQ(WasmMcu_Start(nullptr), -4);
  ASSERT_GE(m.owner.states.size(), 3u);
  EXPECT_EQ(m.owner.states[0].reason, WASM_MCU_REASON_START);
  EXPECT_EQ(m.owner.states[1].reason, WASM_MCU_REASON_RESTART);  // run to run, notified all the same
  EXPECT_EQ(m.owner.states[1].from, WASM_MCU_RUN);
  EXPECT_EQ(m.owner.states.back().to, WASM_MCU_STOPPED);
  WasmMcuStatus zero;
  WasmMcu_GetStatus(nullptr, &zero);
  EXPECT_EQ(zero.resets, 0u);
  EXPECT_EQ(m.Status().resets, 2u);
  EXPECT_STREQ(WasmMcu_StateText(5), "fault-wait");
  EXPECT_STREQ(WasmMcu_ReasonText(13), "reset failed");
  EXPECT_STREQ(WasmMcu_CodeText(-5), "limit");
  EXPECT_STREQ(WasmMcu_StateText(6), "?");
}

// The instruction counts at which the toggle module's output changes, taken from
// the bare engine one instruction at a time.
std::vector<uint64_t> ToggleCounts(const Bytes& bytes, uint64_t limit) {
  WasmMcuWasi wasi;
  WasmMcuWasi_Init(&wasi, nullptr, "toggle");
  wasmtest::Engine e;
  wasmtest::Instantiate(e, bytes, g_Imports, WASM_MCU_IMPORT_COUNT, &wasi);
  EXPECT_EQ(e.rc, 0) << e.error.text;
  std::vector<uint64_t> counts;
  if (e.rc) return counts;
  uint32_t out = 0;
  const WasmExport* ex = WasmModule_FindExport(e.module, "ovex_mcu_out", WASM_KIND_GLOBAL);
  out = e.module->globals[ex->index - e.module->importedGlobals].init.value.u32;
  WasmExec exec;
  EXPECT_EQ(WasmExec_Init(&exec, wasmtest::Alloc(), 0, 0), 0);
  EXPECT_EQ(WasmExec_Start(&exec, e.instance, WasmModule_FindExport(e.module, "ovex_main", 0)->index, nullptr, 0), 0);
  uint64_t last = WasmMem_ReadU64(e.instance->memory + out), n = 0;
  while (n < limit) {
    uint32_t executed = 0;
    if (WasmExec_Run(&exec, 1, &executed) != 1) break;
    n += executed;
    uint64_t now = WasmMem_ReadU64(e.instance->memory + out);
    if (now != last) counts.push_back(n);
    last = now;
  }
  WasmExec_Dispose(&exec);
  return counts;
}

TEST_F(McuTest, ClockedToggleFollowsTheCreditTimeline) {
  Bytes bytes = Fixture("toggle");
  const uint64_t ms = 1200;  // more than one load window
  std::vector<uint64_t> counts = ToggleCounts(bytes, ms * 250);
  ASSERT_GE(counts.size(), 10u);
  Mcu m(bytes);
  ASSERT_EQ(m.rc, 0) << m.error.text;
  uint64_t t0 = g_Now;
  ASSERT_EQ(WasmMcu_Start(m.mcu), 0);
  // 250000 Hz and 1 ms passes: 250 instructions per pass, so the change after
  // instruction c shows at the pass c / 250 ms after the start, rounded up.
  for (uint64_t end = t0 + ms; g_Now <= end; g_Now++) WasmMcuScheduler_Dispatch(g_Now);
  std::vector<uint64_t> expected, seen;
  for (uint64_t c : counts) expected.push_back(t0 + (c + 249) / 250);
  for (const auto& o : m.owner.outputs) seen.push_back(o.first);
  EXPECT_EQ(seen, expected);
  for (size_t i = 0; i < m.owner.outputs.size(); i++) {
    EXPECT_EQ(m.owner.outputs[i].second[0], i % 2 ? 0.0 : 1.0);
    EXPECT_EQ(m.owner.changed[i], 1);
  }
  EXPECT_GE(counts[1] - counts[0], 20000u);  // the toggle period is about 100 ms
  WasmMcuStatus s = m.Status();
  EXPECT_EQ(s.underclocked, 0);
  EXPECT_GE(s.load, 99u);
  EXPECT_LE(s.load, 100u);
  EXPECT_FALSE(Logged("underclocked"));
}

TEST_F(McuTest, CreditAccruesWithThousandthsCarried) {
  Bytes bytes = McuModule("(loop $l (br $l))", "\"clock\": 1500");
  Mcu k(bytes);
  ASSERT_EQ(k.rc, 0) << k.error.text;
  ASSERT_EQ(WasmMcu_Start(k.mcu), 0);
  std::vector<uint32_t> ran;
  for (int i = 1; i <= 4; i++) ran.push_back(WasmMcu_Slice(k.mcu, g_Now + i, 1000));
  EXPECT_EQ(ran, (std::vector<uint32_t>{1, 2, 1, 2}));
  EXPECT_EQ(WasmMcu_Slice(k.mcu, g_Now + 4, 1000), 0u);  // no credit at the same time
}

TEST_F(McuTest, UnderclockedWhenTheSchedulerCannotKeepUp) {
  Bytes bytes = McuModule("(loop $l (br $l))", "\"clock\": 250000");
  Mcu m(bytes);
  ASSERT_EQ(m.rc, 0) << m.error.text;
  ASSERT_EQ(WasmMcu_Start(m.mcu), 0);
  // Passes 2 ms apart with 250 instructions each: the credit grows to its cap
  // of 100 ms (25000) and is then cut.
  for (int i = 0; i < 150; i++) {
    g_Now += 2;
    WasmMcu_Tick(m.mcu, g_Now);
    WasmMcu_Slice(m.mcu, g_Now, 125);
    WasmMcu_Slice(m.mcu, g_Now, 125);
  }
  EXPECT_EQ(m.Status().underclocked, 1);
  EXPECT_EQ(m.Status().credit, 25000u - 250u);
  EXPECT_EQ(LoggedCount("t: underclocked: the scheduler cannot deliver 250000 Hz"), 1u);
  // Enough budget drains the credit; a full window without lost credit clears the flag.
  for (int i = 0; i < 2000; i++) {
    g_Now += 1;
    WasmMcu_Tick(m.mcu, g_Now);
    for (int k = 0; k < 8; k++) WasmMcu_Slice(m.mcu, g_Now, 125);
  }
  EXPECT_EQ(m.Status().underclocked, 0);
  EXPECT_EQ(LoggedCount("underclocked"), 1u);
}

TEST_F(McuTest, StallIsCutToTheCapWithoutCountingAsLost) {
  Bytes bytes = McuModule("(loop $l (br $l))", "\"clock\": 250000");
  Mcu m(bytes);
  ASSERT_EQ(m.rc, 0);
  ASSERT_EQ(WasmMcu_Start(m.mcu), 0);
  g_Now += 101;
  EXPECT_EQ(WasmMcu_Slice(m.mcu, g_Now, 1000), 125u);
  EXPECT_EQ(m.Status().credit, 25000u - 125u);
  EXPECT_EQ(m.Status().underclocked, 0);
  EXPECT_EQ(m.mcu->lostCredit, 0u);
}

TEST_F(McuTest, TrapRestartsAfterFiveTenAndTwentySeconds) {
  Mcu m(Fixture("trap"));
  ASSERT_EQ(m.rc, 0) << m.error.text;
  ASSERT_EQ(WasmMcu_Start(m.mcu), 0);
  RunUntil(g_Now + 36000);
  std::vector<uint64_t> faults, restarts;
  for (const Change& c : m.owner.states) {
    if (c.to == WASM_MCU_FAULT_WAIT) {
      EXPECT_EQ(c.reason, WASM_MCU_REASON_TRAP);
      faults.push_back(c.at);
    }
    if (c.reason == WASM_MCU_REASON_RESTART_TIMER) restarts.push_back(c.at);
  }
  ASSERT_GE(faults.size(), 4u);
  ASSERT_GE(restarts.size(), 3u);
  EXPECT_EQ(restarts[0] - faults[0], 5000u);
  EXPECT_EQ(restarts[1] - faults[1], 10000u);
  EXPECT_EQ(restarts[2] - faults[2], 20000u);
  // Every fault drives the LED to its default with its changed bit set.
  ASSERT_GE(m.owner.outputs.size(), 4u);
  for (const auto& o : m.owner.outputs) EXPECT_EQ(o.second[0], 0.0);
  for (uint8_t c : m.owner.changed) EXPECT_EQ(c, 1);
  EXPECT_TRUE(Logged("trap: fault 1: trap unreachable"));
  EXPECT_TRUE(Logged("outputs safe, restart in 5000 ms"));
  EXPECT_TRUE(Logged("trap: fault 3: "));
  EXPECT_TRUE(Logged("restart in 20000 ms"));
  WasmMcuStatus s = m.Status();
  EXPECT_EQ(s.state, (uint32_t)WASM_MCU_FAULT_WAIT);
  EXPECT_EQ(s.trapCode, 1u);
  EXPECT_EQ(s.resets, 4u);
}

// Back-off per fault of one streak, from the restart-time transitions.
std::vector<uint64_t> Backoffs(const char* restart, size_t faults) {
  Bytes bytes = McuModule("unreachable", restart);
  Mcu m(bytes);
  EXPECT_EQ(m.rc, 0) << m.error.text;
  std::vector<uint64_t> out;
  if (m.rc) return out;
  EXPECT_EQ(WasmMcu_Start(m.mcu), 0);
  uint64_t faultAt = 0;
  for (size_t guard = 0; out.size() < faults && guard < 100000; guard++) {
    WasmMcuScheduler_Dispatch(g_Now);
    const Change& c = m.owner.states.back();
    if (c.to == WASM_MCU_FAULT_WAIT && c.at == g_Now && faultAt != g_Now + 1) {
      out.push_back(m.mcu->restartTime - g_Now);
      faultAt = g_Now + 1;
    }
    uint32_t ms = 1;
    WasmMcuScheduler_NextDeadlineMs(g_Now, &ms);
    g_Now += ms ? ms : 1;
  }
  return out;
}

TEST_F(McuTest, BackoffDoublesUpToOneHour) {
  std::vector<uint64_t> b = Backoffs("\"restart\": 5000", 12);
  std::vector<uint64_t> expected = {5000, 10000, 20000, 40000, 80000, 160000, 320000, 640000, 1280000, 2560000,
                                    3600000, 3600000};
  EXPECT_EQ(b, expected);
  EXPECT_TRUE(Logged("t: fault 11: trap unreachable"));
  EXPECT_FALSE(Logged("t: fault 12:"));  // the same back-off as the last announced one
  EXPECT_EQ(Backoffs("\"restart\": 0", 3), (std::vector<uint64_t>{0, 200, 400}));
}

TEST_F(McuTest, StreakClearsAfterAMinuteOfRunning) {
  // Each run lasts 61 s before it traps, so every fault is the first of a streak.
  Mcu m(McuModule("i32.const 61000 call $delay unreachable", "\"clock\": 250000", kDelay));
  ASSERT_EQ(m.rc, 0) << m.error.text;
  ASSERT_EQ(WasmMcu_Start(m.mcu), 0);
  RunUntil(g_Now + 3 * 66100);
  EXPECT_EQ(m.Status().totalFaults, 3u);
  EXPECT_EQ(LoggedCount("t: fault 1: trap unreachable"), 3u);
  EXPECT_EQ(LoggedCount("restart in 5000 ms"), 3u);
  EXPECT_FALSE(Logged("t: fault 2:"));
}

TEST_F(McuTest, FailedResetsAndHostFunctionsAreFaults) {
  // A data segment outside the memory makes every instantiation fail.
  Mcu r(McuModule("nop", "", "", "(data (i32.const 65530) \"0123456789\")"));
  ASSERT_EQ(r.rc, 0) << r.error.text;
  ASSERT_EQ(WasmMcu_Start(r.mcu), 0);
  EXPECT_EQ(r.mcu->state, WASM_MCU_FAULT_WAIT);
  EXPECT_EQ(r.Status().lastFaultReason, WASM_MCU_REASON_RESET_FAILED);
  EXPECT_EQ(r.mcu->instance, nullptr);
  EXPECT_TRUE(Logged("t: fault 1: reset failed (reset failed); outputs safe, restart in 5000 ms"));
  RunUntil(g_Now + 5001);
  EXPECT_EQ(r.Status().resets, 2u);
  EXPECT_EQ(r.Status().consecutiveFaults, 2u);

  // path_open answers ENOSYS (reported once); fd_write with an iovec outside the
  // memory makes the host function fail with -2.
  Mcu h(McuModule("i32.const 0 i32.const 0 i32.const 0 i32.const 0 i32.const 0 i64.const 0 i64.const 0 "
                  "i32.const 0 i32.const 0 call $open drop "
                  "i32.const 0 i32.const 0 i32.const 0 i32.const 0 i32.const 0 i64.const 0 i64.const 0 "
                  "i32.const 0 i32.const 0 call $open drop "
                  "i32.const 1 i32.const 65532 i32.const 1 i32.const 0 call $fd_write drop",
                  "\"clock\": 250000",
                  std::string(kFdWrite) +
                      "(import \"wasi_snapshot_preview1\" \"path_open\" (func $open (param i32 i32 i32 i32 i32 "
                      "i64 i64 i32 i32) (result i32)))"),
        "host");
  ASSERT_EQ(h.rc, 0) << h.error.text;
  ASSERT_EQ(WasmMcu_Start(h.mcu), 0);
  RunUntil(g_Now + 5);
  WasmMcuStatus s = h.Status();
  EXPECT_EQ(s.state, (uint32_t)WASM_MCU_FAULT_WAIT);
  EXPECT_EQ(s.lastFaultReason, WASM_MCU_REASON_HOST_FAILED);
  EXPECT_EQ(s.trapCode, (uint32_t)WASM_TRAP_HOST);
  EXPECT_EQ(s.hostError, -2);
  EXPECT_EQ(LoggedCount("host: unsupported import wasi_snapshot_preview1.path_open (ENOSYS)"), 1u);
  EXPECT_TRUE(Logged("host: fault 1: host function failed (-2) in function"));
}

TEST_F(McuTest, PhasesRunInOrderAndMainsReturnHalts) {
  auto put = [](int v) { return "i32.const 16896 f64.const " + std::to_string(v) + " f64.store\n"; };
  const std::string io = "\"io\": [{\"name\": \"V\", \"dir\": \"out\", \"type\": \"DEC\", \"slot\": 0, \"default\": 9}]";
  Mcu m(McuModule(put(3) + "i32.const 42", io, "",
                  "(func $s " + put(1) + ") (start $s) (func (export \"_initialize\") " + put(2) + ")", "(result i32)"));
  ASSERT_EQ(m.rc, 0) << m.error.text;
  EXPECT_TRUE(m.mcu->hasStart && m.mcu->hasInitialize);
  ASSERT_EQ(WasmMcu_Start(m.mcu), 0);
  RunUntil(g_Now + 100);
  std::vector<double> values;
  for (const auto& o : m.owner.outputs) values.push_back(o.second[0]);
  // start, _initialize, ovex_main at 1000 Hz (one instruction per slice), then safe at the halt
  EXPECT_EQ(values, (std::vector<double>{1, 2, 3, 9}));
  WasmMcuStatus s = m.Status();
  EXPECT_EQ(s.state, (uint32_t)WASM_MCU_HALT);
  EXPECT_EQ(s.exitCode, 42);
  EXPECT_EQ(m.owner.states.back().reason, WASM_MCU_REASON_MAIN_RETURNED);
  uint32_t ms;
  EXPECT_EQ(WasmMcu_NextDeadline(m.mcu, g_Now, &ms), 0);

  Mcu v(McuModule("nop"));
  ASSERT_EQ(v.rc, 0);
  ASSERT_EQ(WasmMcu_Start(v.mcu), 0);
  RunUntil(g_Now + 10);
  EXPECT_EQ(v.Status().state, (uint32_t)WASM_MCU_HALT);
  EXPECT_EQ(v.Status().exitCode, 0);

  Mcu x(McuModule("i32.const 3 call $exit", "", kExit));
  ASSERT_EQ(x.rc, 0) << x.error.text;
  ASSERT_EQ(WasmMcu_Start(x.mcu), 0);
  RunUntil(g_Now + 10);
  EXPECT_EQ(x.Status().state, (uint32_t)WASM_MCU_HALT);
  EXPECT_EQ(x.Status().exitCode, 3);
  EXPECT_EQ(x.owner.states.back().reason, WASM_MCU_REASON_PROC_EXIT);
}

TEST_F(McuTest, DelaysYieldsAndTheWatchdog) {
  const std::string fast = "\"clock\": 250000";
  Mcu d(McuModule("(loop $l i32.const 10 call $delay i32.const 0 call $delay br $l)", fast, kDelay));
  ASSERT_EQ(d.rc, 0) << d.error.text;
  ASSERT_EQ(WasmMcu_Start(d.mcu), 0);
  uint64_t t = g_Now + 1;
  WasmMcu_Tick(d.mcu, t);
  EXPECT_GT(WasmMcu_Slice(d.mcu, t, 125), 0u);
  EXPECT_EQ(d.mcu->state, WASM_MCU_DELAY);
  EXPECT_EQ(d.mcu->wakeTime, t + 10);
  uint32_t ms = 0;
  EXPECT_EQ(WasmMcu_NextDeadline(d.mcu, t + 4, &ms), 1);
  EXPECT_EQ(ms, 6u);
  WasmMcu_Tick(d.mcu, t + 9);
  EXPECT_EQ(d.mcu->state, WASM_MCU_DELAY);
  WasmMcu_Tick(d.mcu, t + 10);
  EXPECT_EQ(d.mcu->state, WASM_MCU_RUN);
  EXPECT_EQ(d.owner.states.back().reason, WASM_MCU_REASON_WAKE);
  WasmMcu_Slice(d.mcu, t + 12, 125);  // delay_ms(0): a yield
  EXPECT_EQ(d.mcu->state, WASM_MCU_YIELD);
  EXPECT_EQ(WasmMcu_NextDeadline(d.mcu, t + 12, &ms), 1);
  EXPECT_EQ(ms, 1u);
  WasmMcu_Tick(d.mcu, t + 13);
  EXPECT_EQ(d.mcu->state, WASM_MCU_RUN);

  // A 1000 ms watchdog expires during a 5000 ms delay.
  Mcu w(McuModule("i32.const 5000 call $delay", fast + ", \"watchdog\": 1000", kDelay));
  ASSERT_EQ(w.rc, 0) << w.error.text;
  uint64_t s = g_Now;
  ASSERT_EQ(WasmMcu_Start(w.mcu), 0);
  WasmMcu_Slice(w.mcu, s + 1, 125);
  EXPECT_EQ(w.mcu->state, WASM_MCU_DELAY);
  EXPECT_EQ(WasmMcu_NextDeadline(w.mcu, s + 1, &ms), 1);
  EXPECT_EQ(ms, 999u);
  WasmMcu_Tick(w.mcu, s + 999);
  EXPECT_EQ(w.mcu->state, WASM_MCU_DELAY);
  WasmMcu_Tick(w.mcu, s + 1000);
  EXPECT_EQ(w.mcu->state, WASM_MCU_FAULT_WAIT);
  EXPECT_EQ(w.Status().lastFaultReason, WASM_MCU_REASON_WATCHDOG);
  EXPECT_TRUE(Logged("t: fault 1: watchdog (1000 ms without wdt_kick); outputs safe, restart in 5000 ms"));

  // Kicking keeps it alive.
  Mcu k(McuModule("(loop $l call $kick br $l)", fast + ", \"watchdog\": 1000", kKick));
  ASSERT_EQ(k.rc, 0);
  ASSERT_EQ(WasmMcu_Start(k.mcu), 0);
  RunUntil(g_Now + 3000);
  EXPECT_EQ(k.Status().state, (uint32_t)WASM_MCU_RUN);
  EXPECT_EQ(k.Status().totalFaults, 0u);
}

TEST_F(McuTest, PinsAreNormalisedMaskedAndMarked) {
  const std::string def =
      "\"clock\": 250000, \"io\": [{\"name\": \"A\", \"dir\": \"in\", \"type\": \"BOOL\", \"slot\": 0},"
      "{\"name\": \"B\", \"dir\": \"out\", \"type\": \"DEC\", \"slot\": 0, \"default\": 7}],"
      "\"registers\": [{\"name\": \"R\", \"dir\": \"in\", \"bits\": 8, \"slot\": 0},"
      "{\"name\": \"S\", \"dir\": \"out\", \"bits\": 16, \"slot\": 0, \"default\": 4660}]";
  // out B = in A; reg S = reg R | 0xABCD0000; then yield.
  Mcu m(McuModule(
      "(loop $l i32.const 16896 i32.const 16384 f64.load f64.store "
      "i32.const 17536 i32.const 17408 i32.load i32.const 0xABCD0000 i32.or i32.store call $yield br $l)",
      def, kYield));
  ASSERT_EQ(m.rc, 0) << m.error.text;
  EXPECT_EQ(m.mcu->pins.outputs[0], 7.0);
  EXPECT_EQ(m.mcu->pins.outputRegisters[0], 4660u);
  ASSERT_EQ(WasmMcu_Start(m.mcu), 0);
  m.owner.input = 5.0;          // BOOL: becomes 1
  m.owner.inputRegister = 0x1234;  // 8 bits: becomes 0x34
  RunUntil(g_Now + 5);
  ASSERT_FALSE(m.owner.outputs.empty());
  EXPECT_EQ(m.owner.outputs[0].second[0], 1.0);
  EXPECT_EQ(m.owner.registers[0][0], 0x0034u);  // 16 bits kept of 0xABCD0034
  EXPECT_EQ(m.owner.changed[0], 0x3);            // output 0 and register 0 (bit 1)
  size_t n = m.owner.outputs.size();
  RunUntil(g_Now + 5);
  EXPECT_EQ(m.owner.outputs.size(), n);  // nothing changed, nothing written
  m.owner.input = 0;
  RunUntil(g_Now + 5);
  ASSERT_EQ(m.owner.outputs.size(), n + 1);
  EXPECT_EQ(m.owner.changed.back(), 0x1);
  EXPECT_GT(m.owner.reads, 3u);
  EXPECT_EQ(WasmMcu_Stop(m.mcu), 0);
  EXPECT_EQ(m.owner.outputs.back().second[0], 7.0);
  EXPECT_EQ(m.owner.registers.back()[0], 4660u);
  EXPECT_EQ(m.owner.changed.back(), 0x3);
}

TEST_F(McuTest, GuestLinesAreRateLimitedAndOnlyStderrIsLogged) {
  // 25 lines to fd 2, a delay of 1500 ms, one more line to fd 2, one to fd 1.
  const std::string write =
      "i32.const 2 i32.const 0 i32.const 1 i32.const 64 call $fd_write drop\n";
  Mcu m(McuModule("(local i32) (loop $l " + write +
                      "local.get 0 i32.const 1 i32.add local.tee 0 i32.const 25 i32.lt_u br_if $l)"
                      "i32.const 1500 call $delay " + write +
                      "i32.const 1 i32.const 8 i32.const 1 i32.const 64 call $fd_write drop "
                      "(loop $y call $delay_zero br $y)",
                  "\"clock\": 250000", std::string(kFdWrite) + kDelay,
                  "(func $delay_zero i32.const 0 call $delay)"
                  "(data (i32.const 0) \"\\10\\00\\00\\00\\05\\00\\00\\00\\18\\00\\00\\00\\04\\00\\00\\00\")"
                  "(data (i32.const 16) \"line\\n\\00\\00\\00out\\n\")"),
        "lines");
  ASSERT_EQ(m.rc, 0) << m.error.text;
  ASSERT_EQ(WasmMcu_Start(m.mcu), 0);
  RunUntil(g_Now + 2000);
  EXPECT_EQ(LoggedCount("lines: line"), 11u);
  EXPECT_EQ(LoggedCount("lines: 15 guest log lines dropped (more than 10 per second)"), 1u);
  EXPECT_FALSE(Logged("out"));
  // The dropped-lines warning comes before the first line of the new window.
  ASSERT_GE(g_Log.size(), 12u);
  EXPECT_NE(g_Log[g_Log.size() - 2].find("dropped"), std::string::npos);
}

TEST_F(McuTest, HelloLogsStderrWithTheNameAndNoControlCharacters) {
  Mcu m(Fixture("hello"), "evil\nname\x1b");
  ASSERT_EQ(m.rc, 0) << m.error.text;
  ASSERT_EQ(WasmMcu_Start(m.mcu), 0);
  RunUntil(g_Now + 1000);
  EXPECT_EQ(m.Status().state, (uint32_t)WASM_MCU_HALT);
  EXPECT_EQ(LoggedCount("evil?name?: hello from fd 2"), 1u);
  EXPECT_TRUE(Logged("evil?name?: tab?and carriage return?"));
  EXPECT_TRUE(Logged("evil?name?: escape ?[2J and bell ?"));
  EXPECT_FALSE(Logged("from fd 1"));
  EXPECT_FALSE(Logged("after an empty line"));
  for (const std::string& line : g_Log)
    for (char c : line) EXPECT_FALSE((unsigned char)c < 0x20 || c == 0x7F) << line;
}

// Eight random bytes from the guest, through two 32-bit output registers.
std::vector<uint32_t> GuestRandom(Mcu& m) {
  m.owner.registers.clear();
  EXPECT_EQ(m.mcu->state == WASM_MCU_STOPPED ? WasmMcu_Start(m.mcu) : WasmMcu_Restart(m.mcu), 0);
  m.owner.registers.clear();
  RunUntil(g_Now + 3);
  return m.owner.registers.empty() ? std::vector<uint32_t>{} : m.owner.registers[0];
}

TEST_F(McuTest, GuestRandomnessDoesNotFollowRandSeed) {
  const std::string def =
      "\"clock\": 250000, \"registers\": [{\"name\": \"A\", \"dir\": \"out\", \"bits\": 32, \"slot\": 0},"
      "{\"name\": \"B\", \"dir\": \"out\", \"bits\": 32, \"slot\": 1}]";
  Mcu m(McuModule("i32.const 17536 i32.const 8 call $random drop (loop $l call $yield br $l)", def,
                  std::string(kRandom) + kYield));
  ASSERT_EQ(m.rc, 0) << m.error.text;
  srand(1);
  std::vector<uint32_t> a = GuestRandom(m);
  srand(1);
  std::vector<uint32_t> b = GuestRandom(m);
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_NE(a, b);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    srand(1);
    std::vector<uint32_t> c = GuestRandom(m);
    uint32_t words[2] = {c.size() == 2 ? c[0] : 0, c.size() == 2 ? c[1] : 0};
    ssize_t n = write(fds[1], words, sizeof(words));
    _exit(n == (ssize_t)sizeof(words) ? 0 : 1);
  }
  close(fds[1]);
  srand(1);
  std::vector<uint32_t> ours = GuestRandom(m);
  uint32_t theirs[2] = {0, 0};
  ASSERT_EQ(read(fds[0], theirs, sizeof(theirs)), (ssize_t)sizeof(theirs));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(ours.size(), 2u);
  EXPECT_FALSE(ours[0] == theirs[0] && ours[1] == theirs[1]);
}

}  // namespace

namespace {

// 64 iovecs at 1024, each covering the whole page, written to fd 1 in a loop.
const char* const kFlood = "(loop $l i32.const 1 i32.const 1024 i32.const 64 i32.const 2048 call $fd_write drop br $l)";
std::string FloodIovecs() {
  std::string entries;
  for (int i = 0; i < 64; i++) entries += "\\00\\00\\00\\00\\00\\00\\01\\00";
  return "(data (i32.const 1024) \"" + entries + "\")";
}

}  // namespace

// A guest that asks a host call to move a lot of memory pays for the bytes from
// its credit: the pass ends after that call, bounded by the budget plus one call.
TEST_F(McuTest, HostCallsThatMoveBytesArePaidFromTheCredit) {
  const std::string fast = "\"clock\": 250000";
  struct Case {
    const char* what;
    std::string body;
    const char* imports;
    std::string extra;
  } cases[] = {
      {"fd_write of 64 x 64 KiB", kFlood, kFdWrite, FloodIovecs()},
      {"random_get of the whole page", "(loop $l i32.const 0 i32.const 65536 call $random drop br $l)", kRandom, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mcu m(McuModule(c.body, fast, c.imports, c.extra));
    ASSERT_EQ(m.rc, 0) << m.error.text;
    ASSERT_EQ(WasmMcu_Start(m.mcu), 0);
    WasmMcuSchedulerStats before;
    WasmMcuScheduler_GetStats(&before);
    g_Now += 10;  // 2500 instructions of credit
    WasmMcuScheduler_Dispatch(g_Now);
    WasmMcuSchedulerStats after;
    WasmMcuScheduler_GetStats(&after);
    // One call at most: its cost ends the slice and, past the budget, the pass.
    EXPECT_LE(after.largestPass, 250u + 4096u + 64u);
    EXPECT_LT(m.Status().instructions, 20u);
    EXPECT_EQ(m.Status().state, (uint32_t)WASM_MCU_RUN) << "paying is no yield";
    if (c.imports == kFdWrite) {
      EXPECT_EQ(m.mcu->logLines + m.mcu->droppedLines, 4096u / 159u);
      EXPECT_EQ(m.mcu->wasi.droppedBytes, 64ull * 65536 - 4096);
    } else {
      EXPECT_GT(m.mcu->hostDebt, 0u) << "65536 bytes cost more than the credit held";
      uint64_t ran = m.Status().instructions;
      g_Now += 1;  // 250 more credit: still paying the debt
      WasmMcuScheduler_Dispatch(g_Now);
      EXPECT_EQ(m.Status().instructions, ran);
    }
    WasmMcu_Stop(m.mcu);
  }
}

namespace {

struct StopFromCallback {
  WasmMcu* mcu = nullptr;
  bool armed = false;
  int stopResult = 0;
};

void StopOnWrite(void* user, const McuDef*, const WasmMcuPins*) {
  StopFromCallback* s = (StopFromCallback*)user;
  if (!s->armed) return;
  s->armed = false;
  s->stopResult = WasmMcu_Stop(s->mcu);
}

}  // namespace

// WasmMcu_Stop from the owner's WriteOutputs callback leaves a stopped MCU that
// starts again, in every branch that reports outputs.
TEST_F(McuTest, StopFromTheOutputCallbackHolds) {
  const char* const set = "i32.const 16896 f64.const 1 f64.store ";
  struct Case {
    const char* what;
    std::string body, imports, extra;
  } cases[] = {
      {"yield", std::string(set) + "call $yield (loop $l br $l)", kYield, ""},
      {"_initialize returns", "(loop $l br $l)", "", std::string("(func (export \"_initialize\") ") + set + ")"},
      {"main returns", set, "", ""},
      {"runs on", std::string(set) + "(loop $l br $l)", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StopFromCallback owner;
    WasmMcuHost host = {&owner, nullptr, StopOnWrite, nullptr};
    Bytes bytes = McuModule(c.body, std::string("\"clock\": 250000, ") + kLed, c.imports, c.extra);
    WasmError error{};
    ASSERT_EQ(WasmMcu_Create(bytes.data(), (uint32_t)bytes.size(), nullptr, &host, &owner.mcu, &error), 0)
        << error.text;
    ASSERT_EQ(WasmMcu_Start(owner.mcu), 0);
    owner.armed = true;
    g_Now += 1;
    WasmMcu_Tick(owner.mcu, g_Now);
    WasmMcu_Slice(owner.mcu, g_Now, 125);
    EXPECT_FALSE(owner.armed) << "the callback ran";
    EXPECT_EQ(owner.stopResult, 0);
    EXPECT_EQ(owner.mcu->state, WASM_MCU_STOPPED);
    EXPECT_EQ(owner.mcu->instance, nullptr);
    EXPECT_EQ(owner.mcu->registered, 0);
    EXPECT_EQ(WasmMcu_Start(owner.mcu), 0);
    EXPECT_EQ(owner.mcu->state, WASM_MCU_RUN);
    WasmMcu_Dispose(owner.mcu);
  }
}
