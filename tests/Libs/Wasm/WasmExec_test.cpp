// Interpreter: budget accounting and states, the host-call protocol, traps, the
// float rules and the stack limits. Every call through Call() runs in one
// unlimited slice and in slices of 125, 7 and 1, and all runs must agree.
#include "WasmExec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "WasmTestUtil.h"

using namespace wasmtest;

namespace {

struct HostState {
  int calls = 0;
  int32_t ret = 0;       // what the host function returns
  int32_t exitCode = 0;  // set with WasmInstance_Halt before returning 2
  int64_t lastArg = 0;
};

void ResetHost(void* user) {
  HostState* s = static_cast<HostState*>(user);
  s->calls = 0;
}

// env.h (i32) -> i32: returns its argument plus 1000.
int32_t HostAdd(void* user, WasmInstance* inst, const WasmValue* args, WasmValue* results) {
  HostState* s = static_cast<HostState*>(user);
  s->calls++;
  s->lastArg = args[0].value.i32;
  EXPECT_EQ(args[0].type, WASM_TYPE_I32);
  EXPECT_EQ(results[0].type, WASM_TYPE_I32);
  EXPECT_EQ(results[0].value.u64, 0u);
  results[0].value.i32 = args[0].value.i32 + 1000;
  if (s->ret == 2) WasmInstance_Halt(inst, s->exitCode);
  return s->ret;
}

// env.grow () -> i32: grows the memory by one page from inside the host.
int32_t HostGrow(void*, WasmInstance* inst, const WasmValue*, WasmValue* results) {
  results[0].value.u32 = WasmInstance_GrowMemory(inst, 1);
  return WasmInstance_WriteU32(inst, 65536, 0xCAFE) == 0 ? 0 : -1;
}

const WasmHostImport kRows[] = {{"env", "h", "i:i", HostAdd}, {"env", "grow", ":i", HostGrow}};

WasmValue R(const Outcome& o, size_t i = 0) {
  if (o.results.size() <= i) return WasmValue{};
  return o.results[i];
}

}  // namespace

TEST(WasmExec, BudgetOfOneOnNopNopEnd) {
  Engine e;
  Instantiate(e, Wat(R"((module (func (export "f") nop nop)))"));
  ASSERT_EQ(e.rc, 0) << e.error.text;
  WasmExec ex;
  ASSERT_EQ(WasmExec_Init(&ex, Alloc(), 0, 0), 0);
  EXPECT_EQ(WasmExec_Run(&ex, 10, nullptr), -2);  // no call yet
  ASSERT_EQ(WasmExec_Start(&ex, e.instance, 0, nullptr, 0), 0);
  uint32_t n = 99;
  EXPECT_EQ(WasmExec_Run(&ex, 0, &n), 1);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(WasmExec_Run(&ex, 1, &n), 1);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(WasmExec_Run(&ex, 1, &n), 1);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(WasmExec_Run(&ex, 1, &n), 0);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(WasmExec_Run(&ex, 5, &n), 0);  // done: nothing more runs
  EXPECT_EQ(n, 0u);
  uint32_t count = 9;
  EXPECT_EQ(WasmExec_GetResults(&ex, nullptr, 0, &count), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(WasmExec_GetTrap(&ex), nullptr);
  WasmExec_Dispose(&ex);
  EXPECT_EQ(WasmExec_Run(&ex, 5, &n), -2);
  EXPECT_EQ(ex.state, -2);
}

TEST(WasmExec, WhatCostsAnInstruction) {
  Engine e;
  HostState hs;
  Instantiate(e, Wat(R"((module
    (import "env" "h" (func $h (param i32) (result i32)))
    (func $leaf)
    (func (export "branch_to_end") (br_if 0 (i32.const 1)) nop)
    (func (export "calls") (call $leaf) (drop (call $h (i32.const 1))))
    (func (export "loop") (local i32)
      (loop (br_if 0 (i32.lt_u (local.tee 0 (i32.add (local.get 0) (i32.const 1))) (i32.const 3)))))))"),
              kRows, 2, &hs);
  ASSERT_EQ(e.rc, 0) << e.error.text;
  // const, br_if; the 0xD1 it lands on is free.
  EXPECT_EQ(Call(e, "branch_to_end").executed, 2u);
  // call, leaf's return; const, host call, drop, return.
  EXPECT_EQ(Call(e, "calls", {}, 0, 0, ResetHost, &hs).executed, 6u);
  // Per pass: loop nop, get, const, add, tee, const, lt_u, br_if = 8; three passes, then end nop and return.
  EXPECT_EQ(Call(e, "loop").executed, 8u * 3 + 2);
}

// A budget above INT32_MAX runs in more than one pass inside WasmExec_Run; the
// slice still stops at exactly its budget, and the units add up.
TEST(WasmExec, ABudgetAboveInt32MaxIsExact) {
  auto counter = [](uint32_t passes) {
    return "(module (func (export \"f\") (result i32) (local i32)"
           " (loop (br_if 0 (i32.ne (local.tee 0 (i32.add (local.get 0) (i32.const 1))) (i32.const " +
           std::to_string(passes) + ")))) (local.get 0)))";
  };
  Engine small;
  Instantiate(small, Wat(counter(3)));
  ASSERT_EQ(small.rc, 0) << small.error.text;
  Outcome three = Call(small, "f");
  ASSERT_EQ(three.rc, 0) << three.Describe();
  const uint64_t rest = three.executed - 8u * 3;  // eight units a pass, then what follows the loop

  const uint32_t passes = 0x10000000;  // 2^31 units in the loop
  Engine e;
  Instantiate(e, Wat(counter(passes)));
  ASSERT_EQ(e.rc, 0) << e.error.text;
  WasmExec ex;
  ASSERT_EQ(WasmExec_Init(&ex, Alloc(), 0, 0), 0);
  ASSERT_EQ(WasmExec_Start(&ex, e.instance, 0, nullptr, 0), 0);
  uint32_t n = 0;
  EXPECT_EQ(WasmExec_Run(&ex, 0x80000001u, &n), 1);
  EXPECT_EQ(n, 0x80000001u);
  EXPECT_EQ(WasmExec_Run(&ex, UINT32_MAX, &n), 0);
  EXPECT_EQ(n, 8ull * passes + rest - 0x80000001u);
  WasmValue v;
  uint32_t count = 0;
  ASSERT_EQ(WasmExec_GetResults(&ex, &v, 1, &count), 0);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(v.value.u32, passes);
  WasmExec_Dispose(&ex);
}

TEST(WasmExec, HostCallProtocol) {
  Engine e;
  HostState hs;
  Instantiate(e, Wat(R"((module
    (import "env" "h" (func $h (param i32) (result i32)))
    (func (export "f") (param i32) (result i32) (i32.add (call $h (local.get 0)) (i32.const 1)))))"),
              kRows, 2, &hs);
  ASSERT_EQ(e.rc, 0) << e.error.text;

  // Started directly: the stub costs nothing.
  WasmExec ex;
  ASSERT_EQ(WasmExec_Init(&ex, Alloc(), 0, 0), 0);
  WasmValue arg = I32(41);
  ASSERT_EQ(WasmExec_Start(&ex, e.instance, 0, &arg, 1), 0);
  uint32_t n = 9;
  EXPECT_EQ(WasmExec_Run(&ex, 100, &n), 0);
  EXPECT_EQ(n, 0u);
  WasmValue out[1];
  uint32_t count = 0;
  ASSERT_EQ(WasmExec_GetResults(&ex, out, 1, &count), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(out[0].value.u64, 1041u);
  EXPECT_EQ(WasmExec_GetResults(&ex, out, 0, &count), -1);
  EXPECT_EQ(WasmExec_GetResults(&ex, nullptr, 1, &count), -1);
  EXPECT_EQ(WasmExec_GetResults(&ex, out, 1, nullptr), -1);

  // Yield: the results are pushed and the next run continues after the call.
  hs.ret = 1;
  Outcome o = Call(e, "f", {I32(5)}, 0, 0, ResetHost, &hs);
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(o.yields, 1u);
  EXPECT_EQ(R(o).value.i32, 1006);

  // Failure: trap 10 with the host's value, at the call instruction.
  hs.ret = -5;
  o = Call(e, "f", {I32(5)}, 0, 0, ResetHost, &hs);
  EXPECT_EQ(o.rc, -1);
  EXPECT_EQ(o.trap.code, WASM_TRAP_HOST);
  EXPECT_EQ(o.trap.hostError, -5);
  EXPECT_EQ(o.trap.functionIndex, 1u);
  const WasmCodeFunc* f = WasmCode_GetFunc(e.code, 1);
  EXPECT_EQ(o.trap.position, f->codeOffset + 2);  // after local.get 0
  EXPECT_EQ(o.executed, 2u);                      // local.get and the failing call

  // Exit: the run returns 3 with the exit code the host set.
  hs.ret = 2;
  hs.exitCode = -17;
  o = Call(e, "f", {I32(5)}, 0, 0, ResetHost, &hs);
  EXPECT_EQ(o.rc, 3);
  EXPECT_EQ(o.exitCode, -17);
  // Other positive values go on like 0.
  hs.ret = 7;
  o = Call(e, "f", {I32(5)}, 0, 0, ResetHost, &hs);
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(R(o).value.i32, 1006);

  // A new call clears the exit code of executor and instance.
  hs.ret = 2;
  WasmValue five = I32(5);
  ASSERT_EQ(WasmExec_Start(&ex, e.instance, 1, &five, 1), 0);
  EXPECT_EQ(WasmExec_Run(&ex, 100, &n), 3);
  EXPECT_EQ(WasmExec_GetExitCode(&ex), -17);
  EXPECT_EQ(WasmExec_Run(&ex, 100, &n), 3);
  hs.ret = 0;
  ASSERT_EQ(WasmExec_Start(&ex, e.instance, 1, &five, 1), 0);
  EXPECT_EQ(WasmExec_GetExitCode(&ex), 0);
  EXPECT_EQ(WasmInstance_GetExitCode(e.instance), 0);
  EXPECT_EQ(WasmExec_GetInstance(&ex), e.instance);
  WasmExec_Dispose(&ex);
}

TEST(WasmExec, HostMayGrowTheMemory) {
  Engine e;
  Instantiate(e, Wat(R"((module
    (import "env" "grow" (func $grow (result i32)))
    (memory 1)
    (func (export "f") (result i32 i32) (call $grow) (i32.load (i32.const 65536)))))"),
              kRows, 2);
  ASSERT_EQ(e.rc, 0) << e.error.text;
  Outcome o = Call(e, "f");
  ASSERT_EQ(o.rc, 0) << o.Describe();
  EXPECT_EQ(R(o, 0).value.i32, 1);
  EXPECT_EQ(R(o, 1).value.i32, 0xCAFE);
}

TEST(WasmExec, StartChecks) {
  Engine e;
  Instantiate(e, Wat(R"((module (func (export "f") (param i32 i64) (result i32) (i32.const 0))))"));
  ASSERT_EQ(e.rc, 0);
  WasmExec ex;
  ASSERT_EQ(WasmExec_Init(&ex, Alloc(), 1, 0), 0);  // one slot: fewer than the parameters
  WasmValue good[2] = {I32(1), I64(2)};
  WasmValue swapped[2] = {I64(1), I32(2)};
  EXPECT_EQ(WasmExec_Start(&ex, e.instance, 0, good, 2), -6);
  WasmExec_Dispose(&ex);
  ASSERT_EQ(WasmExec_Init(&ex, Alloc(), 0, 0), 0);
  EXPECT_EQ(WasmExec_Start(&ex, e.instance, 0, swapped, 2), -6);
  EXPECT_EQ(WasmExec_Start(&ex, e.instance, 0, good, 1), -6);
  EXPECT_EQ(WasmExec_Start(&ex, e.instance, 0, nullptr, 2), -6);
  EXPECT_EQ(WasmExec_Start(&ex, e.instance, 1, good, 2), -6);
  EXPECT_EQ(WasmExec_Start(&ex, nullptr, 0, good, 2), -6);
  EXPECT_EQ(WasmExec_Start(nullptr, e.instance, 0, good, 2), -6);
  EXPECT_EQ(ex.state, -2);  // nothing changed
  EXPECT_EQ(WasmExec_Start(&ex, e.instance, 0, good, 2), 0);
  EXPECT_EQ(ex.state, 1);
  WasmExec_Dispose(&ex);
  EXPECT_EQ(WasmExec_Start(&ex, e.instance, 0, good, 2), -6);  // no stack

  EXPECT_EQ(WasmExec_Init(nullptr, Alloc(), 0, 0), -6);
  EXPECT_EQ(WasmExec_Init(&ex, nullptr, 0, 0), -6);
  for (int n = 1; n <= 2; n++) {
    FailAt(n);
    EXPECT_EQ(WasmExec_Init(&ex, Alloc(), 0, 0), -5);
    FailAt(0);
    EXPECT_EQ(ex.stack, nullptr);
  }
  EXPECT_EQ(WasmExec_Run(nullptr, 1, nullptr), -2);
}

TEST(WasmExec, InitAgainFreesTheEarlierStacks) {
  const int64_t before = Live();
  WasmExec ex;
  memset(&ex, 0xA5, sizeof ex);  // fresh caller storage is not taken for stacks
  ASSERT_EQ(WasmExec_Init(&ex, Alloc(), 16, 4), 0);
  EXPECT_EQ(Live(), before + 2);
  ASSERT_EQ(WasmExec_Init(&ex, Alloc(), 32, 8), 0);
  EXPECT_EQ(Live(), before + 2);
  EXPECT_EQ(ex.slotCount, 32u);
  FailAt(1);
  EXPECT_EQ(WasmExec_Init(&ex, Alloc(), 0, 0), -5);  // the old stacks go, the new ones fail
  FailAt(0);
  EXPECT_EQ(Live(), before);
  EXPECT_EQ(WasmExec_Init(&ex, Alloc(), 0, 0), 0);
  EXPECT_EQ(WasmExec_Init(&ex, nullptr, 0, 0), -6);  // refused: the stacks stay
  EXPECT_NE(ex.stack, nullptr);
  WasmExec_Dispose(&ex);
  EXPECT_EQ(WasmExec_Init(&ex, Alloc(), 0, 0), 0);  // after Dispose nothing is freed twice
  WasmExec_Dispose(&ex);
  EXPECT_EQ(Live(), before);
}

// One module with one export per operator; each case names the export.
TEST(WasmExec, IntegerAndConversionTraps) {
  Engine e;
  Instantiate(e, Wat(R"((module
    (func (export "i32.div_s") (param i32 i32) (result i32) (i32.div_s (local.get 0) (local.get 1)))
    (func (export "i32.div_u") (param i32 i32) (result i32) (i32.div_u (local.get 0) (local.get 1)))
    (func (export "i32.rem_s") (param i32 i32) (result i32) (i32.rem_s (local.get 0) (local.get 1)))
    (func (export "i32.rem_u") (param i32 i32) (result i32) (i32.rem_u (local.get 0) (local.get 1)))
    (func (export "i64.div_s") (param i64 i64) (result i64) (i64.div_s (local.get 0) (local.get 1)))
    (func (export "i64.rem_s") (param i64 i64) (result i64) (i64.rem_s (local.get 0) (local.get 1)))
    (func (export "i64.rem_u") (param i64 i64) (result i64) (i64.rem_u (local.get 0) (local.get 1)))
    (func (export "i32.trunc_f32_s") (param f32) (result i32) (i32.trunc_f32_s (local.get 0)))
    (func (export "i32.trunc_f32_u") (param f32) (result i32) (i32.trunc_f32_u (local.get 0)))
    (func (export "i32.trunc_f64_s") (param f64) (result i32) (i32.trunc_f64_s (local.get 0)))
    (func (export "i64.trunc_f64_u") (param f64) (result i64) (i64.trunc_f64_u (local.get 0)))
    (func (export "i64.trunc_f32_s") (param f32) (result i64) (i64.trunc_f32_s (local.get 0)))
    (func (export "i32.trunc_sat_f32_s") (param f32) (result i32) (i32.trunc_sat_f32_s (local.get 0)))
    (func (export "i32.trunc_sat_f64_u") (param f64) (result i32) (i32.trunc_sat_f64_u (local.get 0)))
    (func (export "i64.trunc_sat_f64_s") (param f64) (result i64) (i64.trunc_sat_f64_s (local.get 0)))
    (func (export "i64.trunc_sat_f32_u") (param f32) (result i64) (i64.trunc_sat_f32_u (local.get 0)))
    (func (export "i32.shl") (param i32 i32) (result i32) (i32.shl (local.get 0) (local.get 1)))
    (func (export "i64.rotr") (param i64 i64) (result i64) (i64.rotr (local.get 0) (local.get 1)))
    (func (export "i32.clz") (param i32) (result i32) (i32.clz (local.get 0)))
    (func (export "i64.ctz") (param i64) (result i64) (i64.ctz (local.get 0)))
    (func (export "i64.extend32_s") (param i64) (result i64) (i64.extend32_s (local.get 0)))
    (func (export "i32.wrap_i64") (param i64) (result i32) (i32.wrap_i64 (local.get 0)))))"));
  ASSERT_EQ(e.rc, 0) << e.error.text;
  const float nanF = std::nanf("");
  struct Case {
    const char* op;
    std::vector<WasmValue> args;
    int trap;  // 0: expect the value
    uint64_t value;
  } cases[] = {
      {"i32.div_s", {I32(INT32_MIN), I32(-1)}, 3, 0},
      {"i32.div_s", {I32(7), I32(0)}, 2, 0},
      {"i32.div_s", {I32(-7), I32(2)}, 0, 0xFFFFFFFDu},
      {"i32.div_u", {I32(7), I32(0)}, 2, 0},
      {"i32.div_u", {I32(-1), I32(2)}, 0, 0x7FFFFFFFu},
      {"i32.rem_s", {I32(INT32_MIN), I32(-1)}, 0, 0},
      {"i32.rem_s", {I32(-7), I32(2)}, 0, 0xFFFFFFFFu},
      {"i32.rem_s", {I32(1), I32(0)}, 2, 0},
      {"i32.rem_u", {I32(1), I32(0)}, 2, 0},
      {"i64.div_s", {I64(INT64_MIN), I64(-1)}, 3, 0},
      {"i64.div_s", {I64(1), I64(0)}, 2, 0},
      {"i64.rem_s", {I64(INT64_MIN), I64(-1)}, 0, 0},
      {"i64.rem_u", {I64(1), I64(0)}, 2, 0},
      {"i32.trunc_f32_s", {F32(nanF)}, 4, 0},
      {"i32.trunc_f32_s", {F32(2147483648.0f)}, 3, 0},
      {"i32.trunc_f32_s", {F32(-2147483648.0f)}, 0, 0x80000000u},
      {"i32.trunc_f32_s", {F32(-1.9f)}, 0, 0xFFFFFFFFu},
      {"i32.trunc_f32_u", {F32(-0.9f)}, 0, 0},
      {"i32.trunc_f32_u", {F32(-1.0f)}, 3, 0},
      {"i32.trunc_f32_u", {F32(4294967040.0f)}, 0, 4294967040u},
      {"i32.trunc_f64_s", {F64(-2147483648.9)}, 0, 0x80000000u},
      {"i32.trunc_f64_s", {F64(-2147483649.0)}, 3, 0},
      {"i32.trunc_f64_s", {F64(2147483647.9)}, 0, 0x7FFFFFFFu},
      {"i64.trunc_f64_u", {F64(18446744073709551616.0)}, 3, 0},
      {"i64.trunc_f64_u", {F64(18446744073709549568.0)}, 0, 18446744073709549568ull},
      {"i64.trunc_f64_u", {F64Bits(0xFFF0000000000000ull)}, 3, 0},
      {"i64.trunc_f32_s", {F32(-9223372036854775808.0f)}, 0, 0x8000000000000000ull},
      {"i64.trunc_f32_s", {F32(9223372036854775808.0f)}, 3, 0},
      {"i32.trunc_sat_f32_s", {F32(nanF)}, 0, 0},
      {"i32.trunc_sat_f32_s", {F32(2147483648.0f)}, 0, 2147483647u},
      {"i32.trunc_sat_f32_s", {F32(-3e9f)}, 0, 0x80000000u},
      {"i32.trunc_sat_f64_u", {F64(-5.0)}, 0, 0},
      {"i32.trunc_sat_f64_u", {F64(5e9)}, 0, 0xFFFFFFFFu},
      {"i64.trunc_sat_f64_s", {F64(-1e300)}, 0, 0x8000000000000000ull},
      {"i64.trunc_sat_f64_s", {F64(1e300)}, 0, 0x7FFFFFFFFFFFFFFFull},
      {"i64.trunc_sat_f32_u", {F32(1e30f)}, 0, 0xFFFFFFFFFFFFFFFFull},
      {"i64.trunc_sat_f32_u", {F32(nanF)}, 0, 0},
      {"i32.shl", {I32(1), I32(33)}, 0, 2},
      {"i64.rotr", {I64(1), I64(65)}, 0, 0x8000000000000000ull},
      {"i32.clz", {I32(0)}, 0, 32},
      {"i64.ctz", {I64(0)}, 0, 64},
      {"i64.extend32_s", {I64(0x80000000ll)}, 0, 0xFFFFFFFF80000000ull},
      {"i32.wrap_i64", {I64(0x1234567887654321ll)}, 0, 0x87654321u},
  };
  for (const Case& c : cases) {
    Outcome o = Call(e, c.op, c.args);
    if (c.trap) {
      EXPECT_EQ(o.rc, -1) << c.op << " " << o.Describe();
      EXPECT_EQ(o.trap.code, c.trap) << c.op;
    } else {
      EXPECT_EQ(o.rc, 0) << c.op << " " << o.Describe();
      EXPECT_EQ(R(o).value.u64, c.value) << c.op;
    }
  }
}

TEST(WasmExec, FloatRules) {
  Engine e;
  std::string wat = "(module";
  const char* bin32[] = {"add", "sub", "mul", "div", "min", "max", "copysign"};
  const char* un32[] = {"sqrt", "ceil", "floor", "trunc", "nearest", "abs", "neg"};
  for (const char* t : {"f32", "f64"}) {
    for (const char* op : bin32)
      wat += std::string("(func (export \"") + t + "." + op + "\") (param " + t + " " + t + ") (result " + t + ") (" +
             t + "." + op + " (local.get 0) (local.get 1)))";
    for (const char* op : un32)
      wat += std::string("(func (export \"") + t + "." + op + "\") (param " + t + ") (result " + t + ") (" + t + "." +
             op + " (local.get 0)))";
  }
  wat += R"((func (export "demote") (param f64) (result f32) (f32.demote_f64 (local.get 0)))
    (func (export "promote") (param f32) (result f64) (f64.promote_f32 (local.get 0)))
    (func (export "f32.lt") (param f32 f32) (result i32) (f32.lt (local.get 0) (local.get 1)))
    (func (export "f64.ne") (param f64 f64) (result i32) (f64.ne (local.get 0) (local.get 1)))
    (func (export "f32.convert_i64_u") (param i64) (result f32) (f32.convert_i64_u (local.get 0)))
    (func (export "reinterpret") (param f32) (result i32) (i32.reinterpret_f32 (local.get 0)))))";
  Instantiate(e, Wat(wat));
  ASSERT_EQ(e.rc, 0) << e.error.text;
  const uint32_t sNaN = 0x7FA00001u, negNaN = 0xFFB00002u;
  struct Case {
    const char* op;
    std::vector<WasmValue> args;
    uint64_t bits;
  } cases[] = {
      {"f32.add", {F32(INFINITY), F32(-INFINITY)}, 0xFFC00000u},
      {"f32.add", {F32Bits(sNaN), F32(1)}, sNaN | 0x00400000u},
      {"f32.sub", {F32(1), F32Bits(negNaN)}, negNaN | 0x00400000u},
      {"f32.mul", {F32Bits(sNaN), F32Bits(negNaN)}, sNaN | 0x00400000u},
      {"f32.div", {F32(0), F32(0)}, 0xFFC00000u},
      {"f32.div", {F32(1), F32(0)}, 0x7F800000u},
      {"f64.mul", {F64(INFINITY), F64(0)}, 0xFFF8000000000000ull},
      {"f64.add", {F64Bits(0x7FF0000000000001ull), F64(1)}, 0x7FF8000000000001ull},
      {"f32.min", {F32(1), F32Bits(sNaN)}, 0x7FC00000u},
      {"f32.max", {F32Bits(negNaN), F32(1)}, 0x7FC00000u},
      {"f32.min", {F32(0.0f), F32(-0.0f)}, 0x80000000u},
      {"f32.min", {F32(-0.0f), F32(0.0f)}, 0x80000000u},
      {"f32.max", {F32(-0.0f), F32(0.0f)}, 0},
      {"f32.max", {F32(0.0f), F32(-0.0f)}, 0},
      {"f64.min", {F64(-0.0), F64(0.0)}, 0x8000000000000000ull},
      {"f64.max", {F64(2), F64(-3)}, 0x4000000000000000ull},
      {"f64.min", {F64(1), F64Bits(0x7FF0000000000001ull)}, 0x7FF8000000000000ull},
      {"f32.sqrt", {F32(-1)}, 0xFFC00000u},
      {"f32.sqrt", {F32Bits(sNaN)}, sNaN | 0x00400000u},
      {"f64.sqrt", {F64(4)}, 0x4000000000000000ull},
      {"f32.nearest", {F32(2.5f)}, 0x40000000u},
      {"f32.nearest", {F32(-0.5f)}, 0x80000000u},
      {"f32.nearest", {F32(0.75f)}, 0x3F800000u},
      {"f32.nearest", {F32(3.5f)}, 0x40800000u},
      {"f32.nearest", {F32(-2.5f)}, 0xC0000000u},
      {"f32.nearest", {F32(0.5f)}, 0},
      {"f32.nearest", {F32(8388609.0f)}, 0x4B000001u},
      {"f32.ceil", {F32(-0.5f)}, 0x80000000u},
      {"f32.ceil", {F32(0.2f)}, 0x3F800000u},
      {"f32.ceil", {F32(1.5f)}, 0x40000000u},
      {"f32.floor", {F32(-0.5f)}, 0xBF800000u},
      {"f32.floor", {F32(-1.5f)}, 0xC0000000u},
      {"f32.floor", {F32(0.5f)}, 0},
      {"f32.trunc", {F32(-1.7f)}, 0xBF800000u},
      {"f32.trunc", {F32(-0.7f)}, 0x80000000u},
      {"f32.trunc", {F32(1e30f)}, 0x7149F2CAu},
      {"f32.ceil", {F32Bits(sNaN)}, sNaN | 0x00400000u},
      {"f32.floor", {F32(-INFINITY)}, 0xFF800000u},
      {"f64.nearest", {F64(-2.5)}, 0xC000000000000000ull},
      {"f64.nearest", {F64(4503599627370497.0)}, 0x4330000000000001ull},
      {"f64.ceil", {F64(-0.1)}, 0x8000000000000000ull},
      {"f64.floor", {F64(2.9999)}, 0x4000000000000000ull},
      {"f64.trunc", {F64(-0.0)}, 0x8000000000000000ull},
      {"f32.abs", {F32Bits(negNaN)}, negNaN & 0x7FFFFFFFu},
      {"f32.neg", {F32Bits(sNaN)}, sNaN | 0x80000000u},
      {"f32.copysign", {F32Bits(sNaN), F32(-1)}, sNaN | 0x80000000u},
      {"f64.neg", {F64(0)}, 0x8000000000000000ull},
      {"f64.copysign", {F64(3), F64(-0.0)}, 0xC008000000000000ull},
      {"demote", {F64Bits(0xFFF0000000000001ull)}, 0xFFC00000u},
      {"demote", {F64Bits(0x7FF8000000000000ull)}, 0x7FC00000u},
      {"demote", {F64(1e300)}, 0x7F800000u},
      {"promote", {F32Bits(negNaN)}, 0xFFF8000000000000ull},
      {"promote", {F32Bits(sNaN)}, 0x7FF8000000000000ull},
      {"f32.lt", {F32Bits(sNaN), F32(1)}, 0},
      {"f64.ne", {F64Bits(0x7FF8000000000000ull), F64Bits(0x7FF8000000000000ull)}, 1},
      {"f32.convert_i64_u", {I64(-1)}, 0x5F800000u},
      {"f32.convert_i64_u", {I64(0x7FFFFF4000000001ll)}, 0x5EFFFFFFu},
      {"reinterpret", {F32Bits(negNaN)}, negNaN},
  };
  for (const Case& c : cases) {
    Outcome o = Call(e, c.op, c.args);
    ASSERT_EQ(o.rc, 0) << c.op << " " << o.Describe();
    EXPECT_EQ(R(o).value.u64, c.bits) << c.op << " " << std::hex << R(o).value.u64;
  }
}

TEST(WasmExec, MemoryBoundsAndBulkOperations) {
  Engine e;
  Instantiate(e, Wat(R"((module
    (memory 1 3)
    (data (i32.const 0) "\01\02\03\04\05\06\07\08")
    (func (export "load") (param i32) (result i32) (i32.load offset=0x20 (local.get 0)))
    (func (export "load_last") (result i32) (i32.load (i32.const 65532)))
    (func (export "load64") (param i32) (result i64) (i64.load (local.get 0)))
    (func (export "load8_s") (param i32) (result i32) (i32.load8_s (local.get 0)))
    (func (export "store") (param i32) (i32.store16 (local.get 0) (i32.const 0x1234)))
    (func (export "copy") (param i32 i32 i32) (result i64)
      (memory.copy (local.get 0) (local.get 1) (local.get 2)) (i64.load (i32.const 0)))
    (func (export "fill") (param i32 i32 i32) (result i64)
      (memory.fill (local.get 0) (local.get 1) (local.get 2)) (i64.load (i32.const 0)))
    (func (export "grow") (param i32) (result i32 i32) (memory.grow (local.get 0)) (memory.size))))"));
  ASSERT_EQ(e.rc, 0) << e.error.text;
  struct Case {
    const char* op;
    std::vector<WasmValue> args;
    int trap;
    uint64_t value;
  } cases[] = {
      {"load", {I32((int32_t)0xFFFFFFF0)}, 5, 0},
      {"load", {I32(65536 - 0x24)}, 0, 0},
      {"load", {I32(65536 - 0x23)}, 5, 0},
      {"load_last", {}, 0, 0},
      {"load64", {I32(1)}, 0, 0x0008070605040302ull},
      {"load64", {I32(65529)}, 5, 0},
      {"load8_s", {I32(65535)}, 0, 0},
      {"load8_s", {I32(65536)}, 5, 0},
      {"store", {I32(65534)}, 0, 0},
      {"store", {I32(65535)}, 5, 0},
      // Overlapping copies behave as if through a temporary buffer.
      {"copy", {I32(1), I32(0), I32(4)}, 0, 0x0807060403020101ull},
      {"copy", {I32(0), I32(1), I32(4)}, 0, 0x0807060505040302ull},
      {"copy", {I32(65536), I32(0), I32(0)}, 0, 0x0807060504030201ull},
      {"copy", {I32(65535), I32(0), I32(2)}, 5, 0},
      {"copy", {I32(0), I32(65535), I32(2)}, 5, 0},
      {"copy", {I32(0), I32(-1), I32(2)}, 5, 0},
      {"fill", {I32(2), I32(0x1AB), I32(3)}, 0, 0x080706ABABAB0201ull},
      {"fill", {I32(65536), I32(1), I32(1)}, 5, 0},
      {"fill", {I32(65536), I32(1), I32(0)}, 0, 0x0807060504030201ull},
  };
  for (const Case& c : cases) {
    Outcome o = Call(e, c.op, c.args);
    if (c.trap) {
      EXPECT_EQ(o.rc, -1) << c.op << " " << o.Describe();
      EXPECT_EQ(o.trap.code, c.trap) << c.op;
    } else {
      EXPECT_EQ(o.rc, 0) << c.op << " " << o.Describe();
      EXPECT_EQ(R(o).value.u64, c.value) << c.op << std::hex << " " << R(o).value.u64;
    }
  }
  // Growth within the declared maximum, then refused.
  Outcome o = Call(e, "grow", {I32(2)});
  EXPECT_EQ(R(o, 0).value.i32, 1);
  EXPECT_EQ(R(o, 1).value.i32, 3);
  o = Call(e, "grow", {I32(3)});
  EXPECT_EQ(R(o, 0).value.i32, -1);
  EXPECT_EQ(R(o, 1).value.i32, 1);
}

TEST(WasmExec, CallStackExhaustion) {
  Engine e;
  Instantiate(e, Wat(R"((module
    (func $rec (export "rec") (param i32) (result i32)
      (if (result i32) (local.get 0)
        (then (i32.add (call $rec (i32.sub (local.get 0) (i32.const 1))) (i32.const 1)))
        (else (i32.const 0))))
    (func $big (export "big") (result i32) (local i64 i64 i64 i64 i64 i64 i64 i64 i64 i64) (i32.const 7))
    (func (export "calls_big") (result i32) (i32.add (i32.const 1) (call $big)))))"));
  ASSERT_EQ(e.rc, 0) << e.error.text;
  // 16 frames: the entry and 15 nested calls.
  Outcome o = Call(e, "rec", {I32(15)}, 0, 16);
  EXPECT_EQ(o.rc, 0) << o.Describe();
  EXPECT_EQ(R(o).value.i32, 15);
  o = Call(e, "rec", {I32(16)}, 0, 16);
  EXPECT_EQ(o.rc, -1);
  EXPECT_EQ(o.trap.code, WASM_TRAP_STACK_EXHAUSTED);
  EXPECT_EQ(o.trap.functionIndex, 0u);
  const WasmCodeFunc* rec = WasmCode_GetFunc(e.code, 0);
  // The trapping call: local.get, if, local.get, const, sub, then the call.
  EXPECT_EQ(e.code->code[o.trap.position], 0x10);
  EXPECT_GT(o.trap.position, rec->codeOffset);
  // The default depth of 256 holds a recursion of 255.
  o = Call(e, "rec", {I32(255)});
  EXPECT_EQ(R(o).value.i32, 255);
  o = Call(e, "rec", {I32(256)});
  EXPECT_EQ(o.trap.code, WASM_TRAP_STACK_EXHAUSTED);

  // Frames that do not fit the value stack: the entry itself (at the stub), then a callee.
  o = Call(e, "big", {}, 10);
  EXPECT_EQ(o.rc, -1);
  EXPECT_EQ(o.trap.code, WASM_TRAP_STACK_EXHAUSTED);
  EXPECT_EQ(o.trap.position, 0u);
  EXPECT_EQ(o.trap.functionIndex, 1u);
  EXPECT_EQ(o.executed, 0u);
  EXPECT_EQ(R(Call(e, "big", {}, 11)).value.i32, 7);
  o = Call(e, "calls_big", {}, 11);
  EXPECT_EQ(o.trap.code, WASM_TRAP_STACK_EXHAUSTED);
  EXPECT_EQ(o.trap.functionIndex, 2u);
  EXPECT_EQ(o.trap.position, WasmCode_GetFunc(e.code, 2)->codeOffset + 2);  // after the constant
}

// Calls and returns of every result count, with few and many locals, direct and
// indirect, ended at every budget from 1 to 16: each slicing gives the unlimited
// run's results, count and traps. A function without results that fills the value
// stack to its last slot returns without touching memory past the stack.
TEST(WasmExec, CallsAndReturnsAtEveryBudget) {
  Engine e;
  Instantiate(e, Wat(R"((module
    (type $ii (func (param i32) (result i32)))
    (table 2 funcref)
    (elem (i32.const 0) $one $many)
    (global $g (mut i32) (i32.const 0))
    (func $none (param i32) (global.set $g (i32.add (global.get $g) (local.get 0))))
    (func $one (type $ii) (local i32 i32) (local.set 1 (i32.const 3)) (i32.add (local.get 0) (local.get 1)))
    (func $two (param i32) (result i32 i32) (local.get 0) (i32.mul (local.get 0) (i32.const 2)))
    (func $many (type $ii) (local i64 i64 i64 i64 i64 i32)
      (local.set 6 (local.get 0)) (i32.add (local.get 6) (i32.wrap_i64 (local.get 3))))
    (func $deep (param i32) (result i32)
      (if (result i32) (local.get 0)
        (then (i32.add (call $deep (i32.sub (local.get 0) (i32.const 1))) (call $one (local.get 0))))
        (else (i32.const 0))))
    (func (export "mix") (result i32) (local $i i32) (local $s i32)
      (global.set $g (i32.const 0))
      (loop $l
        (call $none (local.get $i))
        (local.set $s (i32.add (local.get $s) (call $one (local.get $i))))
        (call $two (local.get $i)) i32.sub local.get $s i32.add local.set $s
        (local.set $s (i32.add (local.get $s) (call_indirect (type $ii) (local.get $i) (i32.and (local.get $i) (i32.const 1)))))
        (local.set $s (i32.add (local.get $s) (call $deep (i32.and (local.get $i) (i32.const 3)))))
        (br_if $l (i32.lt_u (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 6))))
      (i32.add (local.get $s) (global.get $g)))
    (func (export "deep") (result i32) (call $deep (i32.const 40)))
    (func (export "fills") (local i32 i32))))"));
  ASSERT_EQ(e.rc, 0) << e.error.text;
  const struct {
    const char* name;
    uint32_t slots, frames;
    int rc;
    int32_t result;  // -1: none
  } cases[] = {{"mix", 0, 0, 0, 89}, {"deep", 0, 0, 0, 940}, {"deep", 0, 20, -1, -1}, {"fills", 2, 0, 0, -1}};
  for (const auto& c : cases) {
    Outcome whole = Call(e, c.name, {}, c.slots, c.frames);
    EXPECT_EQ(whole.rc, c.rc) << c.name << ": " << whole.Describe();
    EXPECT_EQ(whole.results.size(), c.result >= 0 ? 1u : 0u) << c.name;
    if (c.result >= 0) {
      EXPECT_EQ(R(whole).value.i32, c.result) << c.name;
    }
    const WasmExport* ex = WasmModule_FindExport(e.module, c.name, WASM_KIND_FUNCTION);
    ASSERT_NE(ex, nullptr);
    for (uint32_t budget = 1; budget <= 16; budget++) {
      Outcome sliced = CallOnce(e.instance, ex->index, {}, budget, c.slots, c.frames);
      EXPECT_TRUE(sliced == whole) << c.name << " budget " << budget << ": " << sliced.Describe() << " vs "
                                   << whole.Describe();
    }
  }
}

TEST(WasmExec, CallIndirect) {
  Engine e;
  HostState hs;
  Instantiate(e, Wat(R"((module
    (import "env" "h" (func $h (param i32) (result i32)))
    (type $a (func (param i32) (result i32)))
    (type $b (func (param i32) (result i32)))
    (type $c (func (result i32)))
    (table 5 funcref)
    (func $twice (type $b) (i32.mul (local.get 0) (i32.const 2)))
    (func $seven (type $c) (i32.const 7))
    (elem (i32.const 0) $twice $seven $h)
    (func (export "via_a") (param i32 i32) (result i32) (call_indirect (type $a) (local.get 1) (local.get 0)))
    (func (export "via_c") (param i32) (result i32) (call_indirect (type $c) (local.get 0)))))"),
              kRows, 2, &hs);
  ASSERT_EQ(e.rc, 0) << e.error.text;
  struct Case {
    const char* op;
    std::vector<WasmValue> args;
    int trap;
    int32_t value;
  } cases[] = {
      {"via_a", {I32(0), I32(21)}, 0, 42},  // declared with $b: same signature
      {"via_a", {I32(2), I32(5)}, 0, 1005},  // an imported function through the table
      {"via_a", {I32(1), I32(5)}, 7, 0},
      {"via_a", {I32(3), I32(5)}, 8, 0},
      {"via_a", {I32(5), I32(5)}, 6, 0},
      {"via_a", {I32(-1), I32(5)}, 6, 0},
      {"via_c", {I32(1)}, 0, 7},
      {"via_c", {I32(0)}, 7, 0},
  };
  for (const Case& c : cases) {
    Outcome o = Call(e, c.op, c.args, 0, 0, ResetHost, &hs);
    if (c.trap) {
      EXPECT_EQ(o.rc, -1) << c.op << " " << o.Describe();
      EXPECT_EQ(o.trap.code, c.trap) << c.op;
      EXPECT_EQ(e.code->code[o.trap.position], 0x11);
    } else {
      EXPECT_EQ(o.rc, 0) << c.op << " " << o.Describe();
      EXPECT_EQ(R(o).value.i32, c.value) << c.op;
    }
  }
}

TEST(WasmExec, TrapsAndStatesAfterwards) {
  Engine e;
  Instantiate(e, Wat(R"((module (func (export "u") (result i32) (unreachable))))"));
  ASSERT_EQ(e.rc, 0);
  WasmExec ex;
  ASSERT_EQ(WasmExec_Init(&ex, Alloc(), 0, 0), 0);
  ASSERT_EQ(WasmExec_Start(&ex, e.instance, 0, nullptr, 0), 0);
  uint32_t n = 0;
  EXPECT_EQ(WasmExec_Run(&ex, 10, &n), -1);
  EXPECT_EQ(n, 1u);
  const WasmTrap* t = WasmExec_GetTrap(&ex);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->code, WASM_TRAP_UNREACHABLE);
  EXPECT_EQ(t->position, 0u);
  EXPECT_EQ(t->functionIndex, 0u);
  EXPECT_EQ(WasmExec_Run(&ex, 10, &n), -1);
  EXPECT_EQ(n, 0u);
  uint32_t count;
  EXPECT_EQ(WasmExec_GetResults(&ex, nullptr, 0, &count), -1);
  WasmExec_Dispose(&ex);

  std::map<int, std::string> texts = {{1, "unreachable"},
                                      {2, "integer divide by zero"},
                                      {3, "integer overflow"},
                                      {4, "invalid conversion to integer"},
                                      {5, "out of bounds memory access"},
                                      {6, "undefined element"},
                                      {7, "indirect call type mismatch"},
                                      {8, "uninitialized element"},
                                      {9, "call stack exhausted"},
                                      {10, "host function failed"},
                                      {0, "unknown trap"},
                                      {11, "unknown trap"}};
  for (auto& [code, text] : texts) EXPECT_EQ(WasmExec_TrapText(code), text);
}

TEST(WasmExec, MultiValueBlocksGlobalsAndBranches) {
  Engine e;
  Instantiate(e, Wat(R"((module
    (type $pair (func (param i32 i32) (result i32 i32)))
    (global $count (mut i64) (i64.const 0))
    (func $swap (type $pair) (local.get 1) (local.get 0))
    (func (export "multi") (result i32 i64 f32 f64)
      (i32.const -1) (i64.const -2) (f32.const 1.5) (f64.const -0.25))
    (func (export "blocks") (param i32) (result i32)
      (i32.const 10) (local.get 0)
      (block (type $pair) (call $swap) (br 0))
      (i32.sub))
    (func (export "switch") (param i32) (result i32)
      (block $d (block $2 (block $1 (block $0 (br_table $0 $1 $2 $d (local.get 0)))
        (return (i32.const 100)))
        (return (i32.const 101)))
        (return (i32.const 102)))
      (i32.const 103))
    (func (export "count") (param i32) (result i64) (local $i i32)
      (loop $l
        (global.set $count (i64.add (global.get $count) (i64.extend_i32_u (local.get $i))))
        (br_if $l (i32.lt_u (local.tee $i (i32.add (local.get $i) (i32.const 1))) (local.get 0))))
      (global.get $count))
    (func (export "keep") (param i32) (result i32)
      (block (result i32) (i32.const 5) (i32.const 6) (local.get 0) (br_if 0) (drop) (drop) (i32.const 7)))
    (func (export "brdeep") (param i32) (result i32)
      (i32.const 1000)
      (block $b (result i32) (i32.const 1) (i32.const 2) (local.get 0) (br $b))
      (i32.add))
    (func (export "brifdeep") (param i32) (result i32)
      (i32.const 1000)
      (block $b (result i32)
        (i32.const 1) (i32.const 2) (i32.const 50) (local.get 0) (br_if $b) (drop) (drop) (drop) (i32.const 60))
      (i32.add))
    (func (export "tabledeep") (param i32) (result i32)
      (i32.const 1000)
      (block $d (result i32)
        (block $a (result i32) (i32.const 1) (i32.const 2) (i32.const 70) (local.get 0) (br_table $a $d))
        (i32.const 5) (i32.add))
      (i32.add))))"));
  ASSERT_EQ(e.rc, 0) << e.error.text;
  Outcome o = Call(e, "multi");
  ASSERT_EQ(o.results.size(), 4u);
  EXPECT_EQ(o.results[0].value.u64, 0xFFFFFFFFu);
  EXPECT_EQ(o.results[1].value.i64, -2);
  EXPECT_EQ(o.results[2].type, WASM_TYPE_F32);
  EXPECT_EQ(o.results[2].value.f32, 1.5f);
  EXPECT_EQ(o.results[3].value.f64, -0.25);
  EXPECT_EQ(R(Call(e, "blocks", {I32(3)})).value.i32, 3 - 10);
  for (int i = 0; i < 6; i++) EXPECT_EQ(R(Call(e, "switch", {I32(i)})).value.i32, 100 + (i < 3 ? i : 3)) << i;
  EXPECT_EQ(R(Call(e, "count", {I32(10)})).value.i64, 45);
  WasmValue g{};
  ASSERT_EQ(WasmInstance_GetGlobal(e.instance, 0, &g), 0);
  EXPECT_EQ(g.value.i64, 45);
  EXPECT_EQ(R(Call(e, "keep", {I32(1)})).value.i32, 6);
  EXPECT_EQ(R(Call(e, "keep", {I32(0)})).value.i32, 7);
  // Branches that drop values above a block that itself sits on a value.
  EXPECT_EQ(R(Call(e, "brdeep", {I32(4)})).value.i32, 1004);
  EXPECT_EQ(R(Call(e, "brifdeep", {I32(1)})).value.i32, 1050);
  EXPECT_EQ(R(Call(e, "brifdeep", {I32(0)})).value.i32, 1060);
  EXPECT_EQ(R(Call(e, "tabledeep", {I32(0)})).value.i32, 1075);
  EXPECT_EQ(R(Call(e, "tabledeep", {I32(1)})).value.i32, 1070);
  EXPECT_EQ(R(Call(e, "tabledeep", {I32(9)})).value.i32, 1070);
}
