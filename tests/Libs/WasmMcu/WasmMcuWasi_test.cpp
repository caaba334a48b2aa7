// Host functions of MCU modules: the rows of g_Imports called on a real instance,
// and a WASI program whose output must equal what node's WASI prints.
#include "WasmMcu/WasmMcuWasi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "McuTestUtil.h"
#include "ProcessRun.h"
#include "TestSupport.h"

using namespace wasmtest;

namespace {

struct Line {
  uint32_t fd;
  std::string text;
  bool ended;
};

struct Host {
  std::vector<Line> lines;
  std::vector<uint64_t> sleeps;
  uint32_t yields = 0, kicks = 0, randomCalls = 0;
  int randomResult = 0;
  uint64_t clockNs = 5000000000ull;
  std::vector<std::string> unsupported;
};

void OnLine(void* user, uint32_t fd, const char* text, uint32_t length, uint8_t ended) {
  EXPECT_EQ(strlen(text), length);
  ((Host*)user)->lines.push_back({fd, std::string(text, length), ended != 0});
}
uint64_t OnClock(void* user, uint32_t) { return ((Host*)user)->clockNs; }
int OnRandom(void* user, uint8_t* buffer, uint32_t length) {
  Host* h = (Host*)user;
  h->randomCalls++;
  memset(buffer, 0xAB, length);
  return h->randomResult;
}
void OnSleep(void* user, uint64_t ns) { ((Host*)user)->sleeps.push_back(ns); }
void OnYield(void* user) { ((Host*)user)->yields++; }
void OnKick(void* user) { ((Host*)user)->kicks++; }
void OnUnsupported(void* user, const char* module, const char* field) {
  ((Host*)user)->unsupported.push_back(std::string(module) + "." + field);
}

const WasmHostImport* Row(const char* field) {
  for (const WasmHostImport& row : g_Imports)
    if (!strcmp(row.field, field)) return &row;
  ADD_FAILURE() << "no row " << field;
  return nullptr;
}

WasmValue I(uint32_t v) { return I32((int32_t)v); }

class WasiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Instantiate(e_, Wat("(module (memory (export \"memory\") 1 1))"));
    ASSERT_EQ(e_.rc, 0) << e_.error.text;
    WasmMcuWasiHost services = {&host_, nullptr, OnLine, OnClock, OnRandom, OnSleep, OnYield, OnKick, OnUnsupported};
    WasmMcuWasi_Init(&state_, &services, "prog");
  }
  // Calls a row; the host function's own result, with the WASI errno in *errno_.
  int32_t Call(const char* field, std::vector<WasmValue> args) {
    const WasmHostImport* row = Row(field);
    results_[0] = WasmValue{};
    return row ? row->function(&state_, e_.instance, args.data(), results_) : -100;
  }
  int32_t Errno() const { return results_[0].value.i32; }
  uint8_t* Mem(uint32_t at) { return e_.instance->memory + at; }
  void PutIov(uint32_t at, uint32_t buffer, uint32_t length) {
    WasmMem_WriteU32(Mem(at), buffer);
    WasmMem_WriteU32(Mem(at + 4), length);
  }
  int32_t Write(uint32_t fd, const std::string& bytes) {
    memcpy(Mem(1024), bytes.data(), bytes.size());
    PutIov(0, 1024, (uint32_t)bytes.size());
    return Call("fd_write", {I(fd), I(0), I(1), I(512)});
  }

  Engine e_;
  Host host_;
  WasmMcuWasi state_;
  WasmValue results_[4];
};

TEST_F(WasiTest, TableHasTheFortyNineRowsWithTheirSignatures) {
  uint32_t count = 0;
  EXPECT_EQ(WasmMcuWasi_Imports(&count), g_Imports);
  EXPECT_EQ(count, 49u);
  EXPECT_STREQ(g_Imports[0].field, "args_get");
  EXPECT_STREQ(g_Imports[15].field, "sched_yield");
  EXPECT_STREQ(g_Imports[16].field, "fd_advise");
  EXPECT_STREQ(g_Imports[44].field, "sock_shutdown");
  EXPECT_STREQ(g_Imports[35].signature, "iiiiiIIii:i");
  for (uint32_t i = 45; i < 49; i++) EXPECT_STREQ(g_Imports[i].module, "ovex_mcu");
  EXPECT_STREQ(g_Imports[48].signature, ":I");
  for (const WasmHostImport& row : g_Imports) EXPECT_NE(strchr(row.signature, ':'), nullptr) << row.field;
}

TEST_F(WasiTest, FdWriteCutsLinesPerFd) {
  ASSERT_EQ(Write(2, "ab\ncd"), 0);
  EXPECT_EQ(Errno(), 0);
  EXPECT_EQ(WasmMem_ReadU32(Mem(512)), 5u);
  ASSERT_EQ(host_.lines.size(), 1u);
  EXPECT_EQ(host_.lines[0].fd, 2u);
  EXPECT_EQ(host_.lines[0].text, "ab");
  EXPECT_TRUE(host_.lines[0].ended);

  ASSERT_EQ(Write(1, std::string(200, 'x')), 0);
  ASSERT_EQ(host_.lines.size(), 2u);
  EXPECT_EQ(host_.lines[1].fd, 1u);
  EXPECT_EQ(host_.lines[1].text, std::string(159, 'x'));
  EXPECT_FALSE(host_.lines[1].ended);
  EXPECT_EQ(state_.lineLengths[0], 41u);

  // A carriage return stays in the line; a flush emits fd 1, then fd 2.
  ASSERT_EQ(Write(2, "\r"), 0);
  WasmMcuWasi_Flush(&state_);
  ASSERT_EQ(host_.lines.size(), 4u);
  EXPECT_EQ(host_.lines[2].fd, 1u);
  EXPECT_EQ(host_.lines[2].text, std::string(41, 'x'));
  EXPECT_EQ(host_.lines[3].fd, 2u);
  EXPECT_EQ(host_.lines[3].text, "cd\r");
  EXPECT_FALSE(host_.lines[3].ended);
  WasmMcuWasi_Flush(&state_);
  EXPECT_EQ(host_.lines.size(), 4u);
}

TEST_F(WasiTest, FdWriteRefusals) {
  EXPECT_EQ(Call("fd_write", {I(1), I(0), I(65), I(512)}), 0);
  EXPECT_EQ(Errno(), 28);
  EXPECT_EQ(Call("fd_write", {I(3), I(0), I(1), I(512)}), 0);
  EXPECT_EQ(Errno(), 8);
  WasmMem_WriteU32(Mem(512), 77);
  EXPECT_EQ(Call("fd_write", {I(1), I(0), I(0), I(512)}), 0);
  EXPECT_EQ(Errno(), 0);
  EXPECT_EQ(WasmMem_ReadU32(Mem(512)), 0u);
  PutIov(0, 65530, 10);  // the buffer leaves the memory
  EXPECT_EQ(Call("fd_write", {I(1), I(0), I(1), I(512)}), -2);
  EXPECT_EQ(Call("fd_write", {I(1), I(0xFFFFFFFC), I(1), I(512)}), -2);  // the entry passes 2^32
  EXPECT_EQ(Write(1, "ok\n"), 0);
  EXPECT_EQ(Call("fd_write", {I(1), I(0), I(1), I(65536)}), -2);  // nwritten outside
  EXPECT_TRUE(host_.lines.size() >= 1);
}

TEST_F(WasiTest, PollOneoffSleepsUntilTheLatestClockSubscription) {
  for (uint32_t i = 0; i < 2; i++) {
    uint8_t* s = Mem(4096 + 48 * i);
    memset(s, 0, 48);
    WasmMem_WriteU64(s, 100 + i);                                    // userdata
    WasmMem_WriteU64(s + 24, i == 0 ? 10000000ull : 50000000ull);    // 10 ms, 50 ms
  }
  memset(Mem(8192), 0xEE, 64);
  EXPECT_EQ(Call("poll_oneoff", {I(4096), I(8192), I(2), I(512)}), 1);
  EXPECT_EQ(Errno(), 0);
  EXPECT_EQ(WasmMem_ReadU32(Mem(512)), 2u);
  EXPECT_EQ(WasmMem_ReadU64(Mem(8192)), 100u);
  EXPECT_EQ(WasmMem_ReadU64(Mem(8192 + 32)), 101u);
  EXPECT_EQ(WasmMem_ReadU64(Mem(8192 + 8)), 0u);  // error 0, type clock
  ASSERT_EQ(host_.sleeps.size(), 1u);
  EXPECT_EQ(host_.sleeps[0], 50000000u);

  // Absolute deadline in the past counts as now.
  WasmMem_WriteU64(Mem(4096 + 24), 1);
  WasmMem_WriteU16(Mem(4096 + 40), 1);
  EXPECT_EQ(Call("poll_oneoff", {I(4096), I(8192), I(1), I(512)}), 1);
  EXPECT_EQ(host_.sleeps.back(), 0u);

  Mem(4096 + 48)[8] = 1;  // fd read
  EXPECT_EQ(Call("poll_oneoff", {I(4096), I(8192), I(2), I(512)}), 0);
  EXPECT_EQ(Errno(), 58);
  EXPECT_EQ(Call("poll_oneoff", {I(4096), I(8192), I(17), I(512)}), 0);
  EXPECT_EQ(Errno(), 28);
  EXPECT_EQ(Call("poll_oneoff", {I(65500), I(8192), I(1), I(512)}), -2);
  EXPECT_EQ(Call("poll_oneoff", {I(4096), I(8192), I(0), I(512)}), 0);
  EXPECT_EQ(host_.sleeps.size(), 2u);
}

TEST_F(WasiTest, ClocksArgumentsAndEnvironment) {
  EXPECT_EQ(Call("clock_time_get", {I(4), I64(0), I(64)}), 0);
  EXPECT_EQ(Errno(), 28);
  EXPECT_EQ(Call("clock_time_get", {I(1), I64(0), I(64)}), 0);
  EXPECT_EQ(WasmMem_ReadU64(Mem(64)), host_.clockNs);
  EXPECT_EQ(Call("clock_res_get", {I(1), I(64)}), 0);
  EXPECT_EQ(WasmMem_ReadU64(Mem(64)), 1000000u);
  EXPECT_EQ(Call("clock_res_get", {I(9), I(64)}), 0);
  EXPECT_EQ(Errno(), 28);

  std::string seventy(70, 'q');
  ASSERT_EQ(WasmMcuWasi_AddArg(&state_, seventy.c_str()), 0);
  EXPECT_EQ(Call("args_sizes_get", {I(0), I(4)}), 0);
  EXPECT_EQ(WasmMem_ReadU32(Mem(0)), 2u);
  EXPECT_EQ(WasmMem_ReadU32(Mem(4)), 5u + 65u);
  EXPECT_EQ(Call("args_get", {I(100), I(200)}), 0);
  EXPECT_EQ(WasmMem_ReadU32(Mem(100)), 200u);
  EXPECT_EQ(WasmMem_ReadU32(Mem(104)), 205u);
  EXPECT_STREQ((const char*)Mem(200), "prog");
  EXPECT_EQ(std::string((const char*)Mem(205)), std::string(64, 'q'));
  for (int i = 2; i < 8; i++) EXPECT_EQ(WasmMcuWasi_AddArg(&state_, "x"), 0);
  EXPECT_EQ(WasmMcuWasi_AddArg(&state_, "x"), -1);

  WasmMem_WriteU32(Mem(0), 9);
  EXPECT_EQ(Call("environ_sizes_get", {I(0), I(4)}), 0);
  EXPECT_EQ(WasmMem_ReadU32(Mem(0)), 0u);
  EXPECT_EQ(Call("fd_fdstat_get", {I(1), I(300)}), 0);
  EXPECT_EQ(Mem(300)[0], 2);
  EXPECT_EQ(WasmMem_ReadU64(Mem(308)), 64u);
  EXPECT_EQ(Call("fd_fdstat_get", {I(3), I(300)}), 0);
  EXPECT_EQ(Errno(), 8);
  EXPECT_EQ(Call("fd_read", {I(0), I(0), I(0), I(400)}), 0);
  EXPECT_EQ(Errno(), 0);
  EXPECT_EQ(Call("fd_prestat_get", {I(3), I(0)}), 0);
  EXPECT_EQ(Errno(), 8);
}

TEST_F(WasiTest, UnsupportedFunctionsReportOncePerInstance) {
  std::vector<WasmValue> args(9, I(0));
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(Call("path_open", args), 0);
    EXPECT_EQ(Errno(), 52);
  }
  EXPECT_EQ(Call("sock_shutdown", args), 0);
  ASSERT_EQ(host_.unsupported.size(), 2u);
  EXPECT_EQ(host_.unsupported[0], "wasi_snapshot_preview1.path_open");
  EXPECT_EQ(host_.unsupported[1], "wasi_snapshot_preview1.sock_shutdown");
  WasmMcuWasi_Reset(&state_);
  EXPECT_EQ(Call("path_open", args), 0);
  EXPECT_EQ(host_.unsupported.size(), 3u);
}

TEST_F(WasiTest, McuImportsAndYieldingRows) {
  EXPECT_EQ(Call("delay_ms", {I(0)}), 1);
  EXPECT_EQ(Call("delay_ms", {I(0xFFFFFFFF)}), 1);
  ASSERT_EQ(host_.sleeps.size(), 2u);
  EXPECT_EQ(host_.sleeps[0], 0u);
  EXPECT_EQ(host_.sleeps[1], 4294967295ull * 1000000ull);
  EXPECT_EQ(Call("yield", {}), 1);
  EXPECT_EQ(Call("sched_yield", {}), 1);
  EXPECT_EQ(Errno(), 0);
  EXPECT_EQ(host_.yields, 2u);
  EXPECT_EQ(Call("wdt_kick", {}), 0);
  EXPECT_EQ(host_.kicks, 1u);

  host_.clockNs += 1234567890;  // 1234 ms after the start time
  EXPECT_EQ(Call("millis", {}), 0);
  EXPECT_EQ(results_[0].type, WASM_TYPE_I64);
  EXPECT_EQ(results_[0].value.u64, 1234u);
  host_.clockNs = 0;
  EXPECT_EQ(Call("millis", {}), 0);
  EXPECT_EQ(results_[0].value.u64, 0u);

  ASSERT_EQ(Write(1, "pending"), 0);
  EXPECT_EQ(Call("proc_exit", {I(7)}), 2);
  EXPECT_EQ(WasmInstance_GetExitCode(e_.instance), 7);
  ASSERT_EQ(host_.lines.size(), 1u);
  EXPECT_EQ(host_.lines[0].text, "pending");
}

TEST_F(WasiTest, RandomGet) {
  EXPECT_EQ(Call("random_get", {I(0), I(16)}), 0);
  EXPECT_EQ(Errno(), 0);
  EXPECT_EQ(Mem(15)[0], 0xAB);
  EXPECT_EQ(Call("random_get", {I(0), I(0)}), 0);
  EXPECT_EQ(host_.randomCalls, 1u);
  EXPECT_EQ(Call("random_get", {I(65530), I(16)}), -2);
  host_.randomResult = -1;
  EXPECT_EQ(Call("random_get", {I(0), I(16)}), 0);
  EXPECT_EQ(Errno(), 29);
  state_.host.random = nullptr;
  memset(Mem(0), 0, 16);
  EXPECT_EQ(Call("random_get", {I(0), I(16)}), 0);
  EXPECT_EQ(Errno(), 52);
  EXPECT_EQ(Mem(0)[0], 0);
}

// Our line service against node's WASI: the lines joined again (a line feed
// after each ended line) must be the bytes node writes to fds 1 and 2.
TEST(WasiPeer, HelloPrintsWhatNodeWasiPrints) {
  Bytes bytes = mcutest::Fixture("hello");
  ASSERT_FALSE(bytes.empty());
  Host host;
  WasmMcuWasi state;
  WasmMcuWasiHost services = {&host, nullptr, OnLine, OnClock, OnRandom, OnSleep, OnYield, OnKick, OnUnsupported};
  WasmMcuWasi_Init(&state, &services, "hello");
  Engine e;
  WasmInstanceOptions options = {1, 0, 0};
  Instantiate(e, bytes, g_Imports, WASM_MCU_IMPORT_COUNT, &state, &options);
  ASSERT_EQ(e.rc, 0) << e.error.text;
  for (const char* name : {"_initialize", "ovex_main"}) {
    const WasmExport* ex = WasmModule_FindExport(e.module, name, WASM_KIND_FUNCTION);
    ASSERT_NE(ex, nullptr) << name;
    Outcome o = CallOnce(e.instance, ex->index, {}, 97);
    ASSERT_EQ(o.rc, 0) << name << " " << o.Describe();
  }
  WasmMcuWasi_Flush(&state);
  EXPECT_TRUE(host.unsupported.empty());
  std::string ours[3];
  for (const Line& line : host.lines) ours[line.fd] += line.text + (line.ended ? "\n" : "");

  ovextest::TempDir dir(false);
  std::string module = dir / "hello.wasm", out = dir / "out.txt", err = dir / "err.txt";
  ovextest::WriteFile(module, std::string(bytes.begin(), bytes.end()));
  ovextest::ProcessResult run = ovextest::RunProcess(
      {"node", "--no-warnings", "-e",
       "const fs=require('fs');const {WASI}=require('node:wasi');"
       "const [path,o,e]=process.argv.slice(1);"
       "const wasi=new WASI({version:'preview1',args:['hello'],env:{},returnOnExit:true,"
       "stdout:fs.openSync(o,'w'),stderr:fs.openSync(e,'w')});"
       "const inst=new WebAssembly.Instance(new WebAssembly.Module(fs.readFileSync(path)),"
       "{wasi_snapshot_preview1:wasi.wasiImport});"
       "wasi.initialize(inst);inst.exports.ovex_main();",
       module, out, err},
      true);
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(ours[1], ovextest::ReadFile(out));
  EXPECT_EQ(ours[2], ovextest::ReadFile(err));
  EXPECT_NE(ours[1].find("hello from fd 1\n"), std::string::npos);
  EXPECT_NE(ours[2].find("hello from fd 2\n"), std::string::npos);
}

}  // namespace

// One call looks at a bounded number of bytes (the rest counts as written),
// fills random bytes in pieces and charges what it moved; at the charge limit
// the call completes and ends the run.
TEST_F(WasiTest, ByteMovingCallsAreBoundedAndCharged) {
  memset(Mem(0), 'x', 8192);
  for (uint32_t i = 0; i < 64; i++) PutIov(8192 + 8 * i, 0, 65536);
  ASSERT_EQ(Call("fd_write", {I(1), I(8192), I(64), I(60000)}), 0);
  EXPECT_EQ(WasmMem_ReadU32(Mem(60000)), 64u * 65536);
  size_t cut = 0;
  for (const Line& l : host_.lines) cut += l.text.size();
  EXPECT_EQ(cut + state_.lineLengths[0], WASM_MCU_WASI_CALL_BYTES);
  EXPECT_EQ(state_.droppedBytes, 64ull * 65536 - WASM_MCU_WASI_CALL_BYTES);
  EXPECT_EQ(state_.charge, (64u * 8 + WASM_MCU_WASI_CALL_BYTES) / WASM_MCU_WASI_BYTES_PER_INSTRUCTION);
  EXPECT_EQ(state_.chargeStopped, 0) << "no limit set";

  state_.charge = 0;
  EXPECT_EQ(Call("random_get", {I(0), I(65536)}), 0);
  EXPECT_EQ(host_.randomCalls, 65536u / WASM_MCU_WASI_RANDOM_PIECE);
  EXPECT_EQ(state_.charge, 65536u / WASM_MCU_WASI_BYTES_PER_INSTRUCTION);

  state_.charge = 0;
  state_.chargeLimit = 2;
  EXPECT_EQ(Call("random_get", {I(0), I(16)}), 0) << "one instruction's worth";
  EXPECT_EQ(Call("random_get", {I(0), I(16)}), 1) << "the limit reached: the run ends";
  EXPECT_EQ(Errno(), 0);
  EXPECT_EQ(state_.chargeStopped, 1);
}
