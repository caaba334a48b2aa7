// Differential tests: C programs compiled for wasm32 by clang at build time run
// in this engine, in wabt's wasm-interp and in node's WebAssembly; the integer
// checksums (NaNs folded as one canonical value) must agree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ProcessRun.h"
#include "TestSupport.h"
#include "WasmInternal.h"
#include "WasmTestUtil.h"

using namespace wasmtest;

namespace {

const char* const kPrograms[] = {"ints", "floats", "coremark", "fib", "sha256", "float"};

// OVEX_WASM_DIFF_DIR: where the build put the compiled programs.
std::string Path(const char* name) { return std::string(OVEX_WASM_DIFF_DIR) + "/" + name + ".wasm"; }

// "run() => i32:N" (a trap prints an error there and still exits 0).
bool PeerInterp(const std::string& path, uint32_t* value) {
  ovextest::ProcessResult run = ovextest::RunProcess({"wasm-interp", path, "--run-all-exports"}, true);
  const std::string& out = run.out;
  size_t at = out.find("run() => i32:");
  if (run.status != 0 || at == std::string::npos) {
    ADD_FAILURE() << "wasm-interp: " << out;
    return false;
  }
  *value = (uint32_t)strtoul(out.c_str() + at + 13, nullptr, 10);
  return true;
}

bool PeerNode(const std::string& path, uint32_t* value) {
  ovextest::ProcessResult run = ovextest::RunProcess(
      {"node", "-e",
       "const fs=require('fs');const m=new WebAssembly.Module(fs.readFileSync(process.argv[1]));"
       "console.log(new WebAssembly.Instance(m,{}).exports.run()>>>0)",
       path},
      true);
  const std::string& out = run.out;
  if (run.status != 0 || out.empty()) {
    ADD_FAILURE() << "node: " << out;
    return false;
  }
  *value = (uint32_t)strtoul(out.c_str(), nullptr, 10);
  return true;
}

}  // namespace

class WasmDiff : public ::testing::TestWithParam<const char*> {};

TEST_P(WasmDiff, ChecksumAgreesWithPeers) {
  const char* name = GetParam();
  Engine e;
  Instantiate(e, ReadFileBytes(Path(name)));
  ASSERT_EQ(e.rc, 0) << name << ": " << e.error.text;
  Outcome o = Call(e, "run");
  ASSERT_EQ(o.rc, 0) << name << " " << o.Describe();
  ASSERT_EQ(o.results.size(), 1u);
  uint32_t ours = o.results[0].value.u32, interp = 0, node = 0;
  if (PeerInterp(Path(name), &interp)) {
    EXPECT_EQ(ours, interp) << name << " vs wasm-interp";
  }
  if (PeerNode(Path(name), &node)) {
    EXPECT_EQ(ours, node) << name << " vs node";
  }
  EXPECT_GT(o.executed, 1000u) << name;
}

INSTANTIATE_TEST_SUITE_P(Programs, WasmDiff, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

namespace {

// A module whose body holds every fused group: each source form with each
// destination and each operation the pre-decoder fuses, in a loop whose operands
// change each round (random bit patterns, infinities and NaNs included). "run"
// folds NaN results to one value, as peers may differ there; "raw" keeps their
// bits, for the comparison of slice sizes inside this engine.
std::string FusedGroupsWat() {
  struct Op {
    const char* name;
    bool f32;      // operands are f32
    bool i32Result;
  };
  const Op ops[] = {{"i32.eq", false, true},    {"i32.ne", false, true},   {"i32.lt_s", false, true},
                    {"i32.lt_u", false, true},  {"i32.gt_s", false, true}, {"i32.gt_u", false, true},
                    {"i32.le_s", false, true},  {"i32.le_u", false, true}, {"i32.ge_s", false, true},
                    {"i32.ge_u", false, true},  {"i32.add", false, true},  {"i32.sub", false, true},
                    {"i32.mul", false, true},   {"i32.and", false, true},  {"i32.or", false, true},
                    {"i32.xor", false, true},   {"i32.shl", false, true},  {"i32.shr_s", false, true},
                    {"i32.shr_u", false, true}, {"i32.rotl", false, true}, {"i32.rotr", false, true},
                    {"f32.eq", true, true},     {"f32.ne", true, true},    {"f32.lt", true, true},
                    {"f32.gt", true, true},     {"f32.le", true, true},    {"f32.ge", true, true},
                    {"f32.add", true, false},   {"f32.sub", true, false},  {"f32.mul", true, false}};
  std::string body;
  for (const Op& op : ops) {
    const char* t = op.f32 ? "f" : "i";
    std::string x = std::string("$x") + t, y = std::string("$y") + t, gx = std::string("$gx") + t,
                gy = std::string("$gy") + t;
    std::string k8 = op.f32 ? "" : "i32.const -5", k32 = op.f32 ? "f32.const -0.375" : "i32.const 0x12345";
    std::vector<std::string> sources = {"local.get " + x + " local.get " + y,
                                        "global.get " + gx + " local.get " + y,
                                        "global.get " + gx + " global.get " + gy,
                                        "local.get " + x + " " + k32,
                                        "global.get " + gx + " " + k32};
    if (!op.f32) {
      sources.push_back("local.get " + x + " " + k8);
      sources.push_back("global.get " + gx + " " + k8);
    }
    // Folds the i32 result on the stack into $acc.
    const std::string mix = " local.get $acc i32.xor i32.const 1 i32.rotl local.set $acc\n";
    const std::string fold = " local.get $raw call $fold" + mix;
    for (const std::string& src : sources) {
      bool stackOnly = src.rfind("global.get", 0) == 0 && src.find("global.get", 1) != std::string::npos;
      std::string e = src + " " + op.name;
      if (!stackOnly) body += e + (op.i32Result ? mix : fold);
      if (op.i32Result) {
        body += e + " local.set $ti local.get $ti" + mix;
        body += e + " local.tee $ti local.get $ti i32.add" + mix;
        body += "block " + e + " br_if 0 local.get $acc i32.const 7 i32.mul local.set $acc end\n";
        body += e + " if local.get $acc i32.const 3 i32.add local.set $acc else local.get $acc i32.const 5 "
                    "i32.xor local.set $acc end\n";
      } else {
        body += e + " local.set $tf local.get $tf" + fold;
        body += e + " local.tee $tf local.get $tf f32.add" + fold;
      }
    }
  }
  return R"((module
  (memory 1)
  (data (i32.const 16) "\30\00\00\00\11\22\33\44")
  (data (i32.const 48) "\24\00\00\00\55\66\77\88")
  (data (i32.const 36) "\00\00\00\00\99\AA\BB\CC")
  (global $gxi (mut i32) (i32.const 0)) (global $gyi (mut i32) (i32.const 0))
  (global $gxf (mut f32) (f32.const 0)) (global $gyf (mut f32) (f32.const 0))
  (func $fold (param $v f32) (param $raw i32) (result i32)
    (if (result i32) (i32.or (local.get $raw) (f32.eq (local.get $v) (local.get $v)))
      (then (i32.reinterpret_f32 (local.get $v))) (else (i32.const 0x7FC00000))))
  (func $body (param $raw i32) (result i32)
    (local $i i32) (local $acc i32) (local $xi i32) (local $yi i32) (local $ti i32)
    (local $xf f32) (local $yf f32) (local $tf f32)
    (local.set $xi (i32.const 0x9E3779B9))
    (loop $round
      (local.set $xi (i32.add (i32.mul (local.get $xi) (i32.const 1103515245)) (i32.const 12345)))
      (local.set $yi (i32.xor (i32.rotl (local.get $xi) (i32.const 13)) (local.get $i)))
      (if (i32.and (local.get $i) (i32.const 1))
        (then (local.set $xf (f32.reinterpret_i32 (local.get $xi)))
              (local.set $yf (f32.reinterpret_i32 (local.get $yi))))
        (else (local.set $xf (f32.mul (f32.convert_i32_s (local.get $xi)) (f32.const 0.001)))
              (local.set $yf (f32.convert_i32_s (i32.shr_s (local.get $yi) (i32.const 20))))))
      (if (i32.eq (local.get $i) (i32.const 4))
        (then (local.set $xf (f32.const inf)) (local.set $yf (f32.const -inf))))
      (if (i32.eq (local.get $i) (i32.const 6))
        (then (local.set $xf (f32.const nan:0x200000)) (local.set $yf (f32.const -1))))
      (if (i32.eq (local.get $i) (i32.const 8)) (then (local.set $yi (local.get $xi)) (local.set $yf (local.get $xf))))
      (if (i32.eq (local.get $i) (i32.const 10))
        (then (local.set $xf (f32.const nan:0x200000)) (local.set $yf (f32.const -nan:0x1234))))
      ;; Operands equal to the constants, where < and <= part.
      (if (i32.eq (local.get $i) (i32.const 12))
        (then (local.set $xi (i32.const 0x12345)) (local.set $yi (i32.const 0x91A28))
              (local.set $xf (f32.const -0.375)) (local.set $yf (f32.const -0.375))))
      (if (i32.eq (local.get $i) (i32.const 14)) (then (local.set $xi (i32.const -5))))
      (global.set $gxi (i32.shr_u (local.get $yi) (i32.const 3)))
      (global.set $gyi (i32.xor (local.get $xi) (i32.const -1)))
      (global.set $gxf (local.get $yf))
      (global.set $gyf (f32.neg (local.get $xf)))
      ;; Rotates that an xor takes at once, a run of local copies, constants into locals.
      (local.set $ti (i32.xor (i32.xor (local.get $acc) (i32.rotl (local.get $xi) (i32.const 7)))
                              (i32.rotl (local.get $yi) (i32.const 19))))
      (local.set $acc (i32.add (local.get $acc) (local.get $ti)))
      (local.set $tf (local.get $xf)) (local.set $xf (local.get $yf)) (local.set $yf (local.get $tf))
      (local.set $ti (i32.const -3)) (local.set $tf (f32.const 2.5))
      (local.set $acc (i32.xor (local.get $acc) (i32.add (local.get $ti) (i32.reinterpret_f32 (local.get $tf)))))
      (local.set $ti (i32.const 0x7654321))
      (local.set $acc (i32.sub (local.get $acc) (local.get $ti)))
      ;; A list walk: each node's first word is the next node's address.
      (local.set $ti (i32.const 16))
      (loop $walk
        (local.set $acc (i32.add (i32.rotl (local.get $acc) (i32.const 5)) (local.get $ti)))
        (local.set $acc (i32.xor (local.get $acc) (i32.load (i32.add (local.get $ti) (i32.const 4)))))
        (br_if $walk (local.tee $ti (i32.load (local.get $ti)))))
      (local.set $acc (i32.xor (local.get $acc) (i32.shr_u (local.get $xi) (i32.const 3))))
      ;; A masked value tested against the slot below, equal in rounds 0, 1, 4 and 5.
      (block $m
        (br_if $m (i32.eq (local.get $i) (i32.and (local.get $i) (i32.const 0x105))))
        (local.set $acc (i32.add (local.get $acc) (i32.const 0x3C3))))
      ;; A local that br_if tests, at once or through i32.eqz; a constant into a local at a block's end.
      (local.set $ti (i32.and (local.get $i) (i32.const 1)))
      (block $g
        (br_if $g (local.get $ti))
        (local.set $acc (i32.add (local.get $acc) (i32.const 0x51))))
      (block $z
        (br_if $z (i32.eqz (local.get $ti)))
        (local.set $acc (i32.xor (local.get $acc) (i32.const 0x2A2A))))
      (block (local.set $ti (i32.const 9)))
      (local.set $acc (i32.add (local.get $acc) (local.get $ti)))
      ;; The rare operations whose codes the copy gives to groups (run through its escape).
      (local.set $acc (i32.xor (local.get $acc) (i32.wrap_i64 (i64.add
        (i64.add (i64.rotl (i64.extend_i32_u (local.get $xi)) (i64.const 17))
                 (i64.rotr (i64.extend_i32_s (local.get $yi)) (i64.const 40)))
        (i64.add (i64.add (i64.clz (i64.extend_i32_u (local.get $yi))) (i64.ctz (i64.extend_i32_u (local.get $xi))))
                 (i64.add (i64.popcnt (i64.extend_i32_s (local.get $xi)))
                          (i64.reinterpret_f64 (f64.reinterpret_i64 (i64.extend_i32_u (local.get $yi))))))))))
      (local.set $acc (i32.xor (local.get $acc) (call $fold
        (f32.copysign (f32.add (f32.add (f32.ceil (local.get $xf)) (f32.floor (local.get $yf)))
                               (f32.add (f32.trunc (local.get $xf)) (f32.nearest (local.get $yf))))
                      (local.get $yf))
        (local.get $raw))))
      (local.set $acc (i32.xor (local.get $acc) (call $fold (f32.demote_f64
        (f64.copysign (f64.add (f64.add (f64.ceil (f64.promote_f32 (local.get $yf))) (f64.floor (f64.promote_f32 (local.get $xf))))
                               (f64.add (f64.trunc (f64.promote_f32 (local.get $yf))) (f64.nearest (f64.promote_f32 (local.get $xf)))))
                      (f64.promote_f32 (local.get $xf))))
        (local.get $raw))))
)" + body + R"(
      (br_if $round (i32.lt_u (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 24))))
    (local.get $acc))
  (func (export "run") (result i32) (call $body (i32.const 0)))
  (func (export "raw") (result i32) (call $body (i32.const 1)))
  ;; An address sum whose load would pass the memory's end: the load traps.
  (func (export "oobsum") (result i32) (local $p i32)
    (local.set $p (i32.const 65531))
    (i32.load (i32.add (local.get $p) (i32.const 2))))
  ;; Loads from a local address walk off the memory's end: the load traps.
  (func (export "oob") (result i32) (local $p i32) (local $s i32)
    (local.set $p (i32.const 65520))
    (loop $l
      (local.set $s (i32.add (local.get $s) (i32.load8_s (local.get $p))))
      (local.set $s (i32.add (local.get $s) (i32.load8_u (local.get $p))))
      (local.set $s (i32.add (local.get $s) (i32.load16_s (local.get $p))))
      (local.set $s (i32.add (local.get $s) (i32.load16_u (local.get $p))))
      (local.set $s (i32.add (local.get $s) (i32.load (local.get $p))))
      (local.set $p (i32.add (local.get $p) (i32.const 1)))
      (br $l))
    (local.get $s))))";
}

}  // namespace

TEST(WasmDiff, FusedGroupsAgreeWithPeersAndAcrossSlices) {
  Bytes bytes = Wat(FusedGroupsWat());
  ovextest::TempDir dir(false);
  std::string path = dir / "fused.wasm";
  ovextest::WriteFile(path, std::string(bytes.begin(), bytes.end()));
  Engine e;
  Instantiate(e, bytes);
  ASSERT_EQ(e.rc, 0) << e.error.text;
  const WasmCodeFunc* body = WasmCode_GetFunc(e.code, 1);
  ASSERT_NE(body, nullptr);
  uint32_t fusedStarts = 0;
  for (uint32_t i = 0; i < body->codeLength; i++)
    fusedStarts += e.code->fused[body->codeOffset + i] != e.code->code[body->codeOffset + i];
  EXPECT_GT(fusedStarts, 500u);  // the groups above really are fused
  // The groups of their own code (escaped codes among them) and the escape itself.
#define S_CODE(c, f, d, o) c,
  const uint8_t codes[] = {WASM_FUSED_ESCAPE, WASM_FUSED_K_SET_NOP, WASM_FUSED_GET_BRIF, WASM_FUSED_GET_EQZ_BRIF,
                           WASM_FUSED_DIRECT(S_CODE)};
#undef S_CODE
  for (uint8_t c : codes) {
    uint32_t n = 0;
    for (uint32_t i = body->codeOffset; i < body->codeOffset + body->codeLength; i++)
      n += e.code->fused[i] == c && e.code->code[i] != c;
    EXPECT_GT(n, 0u) << "code " << (int)c;
  }

  Outcome run = Call(e, "run");  // slices of 1, 7, 125 and unlimited agree
  ASSERT_EQ(run.rc, 0) << run.Describe();
  uint32_t interp = 0, node = 0;
  if (PeerInterp(path, &interp)) {
    EXPECT_EQ(run.results[0].value.u32, interp) << "vs wasm-interp";
  }
  if (PeerNode(path, &node)) {
    EXPECT_EQ(run.results[0].value.u32, node) << "vs node";
  }
  EXPECT_EQ(Call(e, "raw").rc, 0);
  // Every budget from 2 to 16 ends slices at still other points of the groups.
  const WasmExport* runExport = WasmModule_FindExport(e.module, "run", WASM_KIND_FUNCTION);
  ASSERT_NE(runExport, nullptr);
  for (uint32_t budget = 2; budget <= 16; budget++) {
    Outcome sliced = CallOnce(e.instance, runExport->index, {}, budget);
    EXPECT_TRUE(sliced == run) << "budget " << budget << ": " << sliced.Describe() << " vs " << run.Describe();
  }

  Outcome oobsum = Call(e, "oobsum");
  ASSERT_EQ(oobsum.rc, -1);
  EXPECT_EQ(oobsum.trap.code, WASM_TRAP_MEMORY_BOUNDS);
  EXPECT_EQ(e.code->code[oobsum.trap.position], 0x28);
  EXPECT_EQ(oobsum.executed, 6u);  // the constant into $p, the sum, the load

  Outcome oob = Call(e, "oob");
  ASSERT_EQ(oob.rc, -1);
  EXPECT_EQ(oob.trap.code, WASM_TRAP_MEMORY_BOUNDS);
  EXPECT_EQ(e.code->code[oob.trap.position], 0x28);  // the i32.load at 65533
  // Two to start, 13 whole rounds of 31 (the loop's nop included), then the nop,
  // four lines of five and the trapping line's first three.
  EXPECT_EQ(oob.executed, 2u + 13 * 31 + 1 + 4 * 5 + 3);
}
