// Code pre-decoder: exact internal code for small bodies, canonical type ids, the
// code-size limit and the statistics.
#include "WasmCode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "WasmTestUtil.h"

using namespace wasmtest;

namespace {

std::string Hex(const uint8_t* p, uint32_t n) {
  std::string s;
  char b[4];
  for (uint32_t i = 0; i < n; i++) {
    snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
    s += b;
  }
  return s;
}

struct Built {
  WasmModule* module = nullptr;
  WasmCode* code = nullptr;
  ~Built() {
    WasmCode_Dispose(code);
    WasmModule_Dispose(module);
  }
};

void Build(Built& b, const Bytes& bytes) {
  WasmError e;
  ASSERT_EQ(WasmModule_Load(Alloc(), bytes.data(), bytes.size(), &b.module, &e), 0) << e.text;
  ASSERT_EQ(WasmCode_Build(Alloc(), b.module, &b.code, &e), 0) << e.text;
}

}  // namespace

TEST(WasmCode, TranslatesBodies) {
  struct Case {
    const char* what;
    const char* func;  // the body of an exported function "f", the only defined one
    const char* code;
  } cases[] = {
      {"only end", "(func (export \"f\"))", "0F D1"},
      {"br without repair", "(func (export \"f\") (block (br 0)))", "01 02 07 00 00 00 01 0F D1"},
      {"br with an extra value under the result",
       "(func (export \"f\") (result i32) (block (result i32) (i32.const 1) (i32.const 2) (br 0)))",
       "01 16 01 16 02 04 10 00 00 00 00 00 00 00 01 01 0F D1"},
      {"br_if to the function label and br 0 at function level",
       "(func (export \"f\") (param i32) (br_if 0 (local.get 0)) (br 0))", "13 00 06 09 00 00 00 0F 0F D1"},
      {"if with else",
       "(func (export \"f\") (param i32) (result i32) (if (result i32) (local.get 0) (then (i32.const 1)) (else "
       "(i32.const 2))))",
       "13 00 03 0E 00 00 00 16 01 02 11 00 00 00 16 02 01 0F D1"},
      {"if without else lands on the end's nop", "(func (export \"f\") (param i32) (if (local.get 0) (then (nop))))",
       "13 00 03 08 00 00 00 01 01 0F D1"},
      {"loop branch to its start", "(func (export \"f\") (loop (br_if 0 (i32.const 0))))",
       "01 16 00 06 00 00 00 00 01 0F D1"},
      {"br_table", "(func (export \"f\") (param i32) (block (block (br_table 0 1 (local.get 0)))))",
       "01 01 13 00 07 01 00 00 00 00 1B 00 00 00 00 00 00 00 1C 00 00 00 00 00 00 00 01 01 0F D1"},
      {"br_if carrying a value to a block",
       "(func (export \"f\") (result i32) (block (result i32) (i32.const 9) (i32.const 1) (br_if 0) (drop) "
       "(i32.const 3)))",
       "01 16 09 16 01 06 0E 00 00 00 1A 16 03 01 0F D1"},
      {"i32.const short and long forms", "(func (export \"f\") (drop (i32.const -128)) (drop (i32.const 128)))",
       "16 80 1A 41 80 00 00 00 1A 0F D1"},
      {"other constants",
       "(func (export \"f\") (drop (i64.const -1)) (drop (f32.const 1)) (drop (f64.const -0)))",
       "42 FF FF FF FF FF FF FF FF 1A 43 00 00 80 3F 1A 44 00 00 00 00 00 00 00 80 1A 0F D1"},
      {"loads keep the offset and drop the alignment",
       "(memory 1) (func (export \"f\") (drop (i32.load offset=7 align=1 (i32.const 0))) (i64.store16 offset=300 "
       "(i32.const 0) (i64.const 0)))",
       "16 00 28 07 00 00 00 1A 16 00 42 00 00 00 00 00 00 00 00 3D 2C 01 00 00 0F D1"},
      {"memory size, grow, copy, fill",
       "(memory 1) (func (export \"f\") (drop (memory.grow (memory.size))) (memory.copy (i32.const 0) (i32.const 0) "
       "(i32.const 0)) (memory.fill (i32.const 0) (i32.const 0) (i32.const 0)))",
       "3F 40 1A 16 00 16 00 16 00 CD 16 00 16 00 16 00 CE 0F D1"},
      {"saturating truncations",
       "(func (export \"f\") (drop (i32.trunc_sat_f32_s (f32.const 0))) (drop (i64.trunc_sat_f64_u (f64.const 0))))",
       "43 00 00 00 00 C5 1A 44 00 00 00 00 00 00 00 00 CC 1A 0F D1"},
      {"globals and select",
       "(global $g (mut i32) (i32.const 0)) (func (export \"f\") (global.set $g (select (global.get $g) (i32.const "
       "1) (i32.const 0))))",
       "23 00 00 00 00 16 01 16 00 1B 24 00 00 00 00 0F D1"},
      {"unreachable and return", "(func (export \"f\") (result i32) (unreachable) (return (i32.const 1)))",
       "00 16 01 0F 0F D1"},
  };
  for (const Case& c : cases) {
    Built b;
    Build(b, Wat(std::string("(module ") + c.func + ")"));
    if (!b.code) continue;
    ASSERT_EQ(b.code->functionCount, 1u) << c.what;
    const WasmCodeFunc* f = WasmCode_GetFunc(b.code, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->codeOffset, 0u);
    EXPECT_EQ(Hex(b.code->code + f->codeOffset, f->codeLength), c.code) << c.what;
  }
}

TEST(WasmCode, LocalsAboveByteUseTheLongForm) {
  std::string locals = "(local";
  for (int i = 0; i < 257; i++) locals += " i32";
  locals += ")";
  Built b;
  Build(b, Wat("(module (func " + locals + " (drop (local.get 255)) (local.set 256 (i32.const 0)) (drop (local.tee 256 (i32.const 0)))))"));
  ASSERT_NE(b.code, nullptr);
  const WasmCodeFunc* f = WasmCode_GetFunc(b.code, 0);
  EXPECT_EQ(Hex(b.code->code, f->codeLength),
            "13 FF 1A 16 00 21 00 01 00 00 16 00 22 00 01 00 00 1A 0F D1");
  EXPECT_EQ(f->localCount, 257u);
  EXPECT_EQ(f->frameSlots, 257u + 1u);
}

TEST(WasmCode, CallsOfImportsAndDefinedFunctionsAndRecords) {
  Built b;
  Build(b, Wat(R"((module
    (import "e" "h" (func $h (param i32) (result i64)))
    (func $a (param f32 f64) (local i32 i64))
    (func (result i64) (call $a (f32.const 0) (f64.const 0)) (call $h (i32.const 7)))))"));
  ASSERT_NE(b.code, nullptr);
  EXPECT_EQ(WasmCode_GetFunc(b.code, 0), nullptr);  // the import
  EXPECT_EQ(WasmCode_GetFunc(b.code, 3), nullptr);
  EXPECT_EQ(WasmCode_GetFunc(nullptr, 1), nullptr);
  const WasmCodeFunc* a = WasmCode_GetFunc(b.code, 1);
  const WasmCodeFunc* f = WasmCode_GetFunc(b.code, 2);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(a->functionIndex, 1u);
  EXPECT_EQ(a->paramCount, 2u);
  EXPECT_EQ(a->localCount, 2u);
  EXPECT_EQ(a->resultCount, 0u);
  EXPECT_EQ(a->frameSlots, 4u);
  EXPECT_EQ(a->codeOffset, 0u);
  EXPECT_EQ(a->codeLength, 2u);
  EXPECT_EQ(f->codeOffset, 2u);
  EXPECT_EQ(f->resultCount, 1u);
  EXPECT_EQ(f->frameSlots, 2u);  // two arguments on the operand stack at most
  EXPECT_EQ(Hex(b.code->code + f->codeOffset, f->codeLength),
            "43 00 00 00 00 44 00 00 00 00 00 00 00 00 10 00 00 00 00 16 07 12 00 00 00 00 0F D1");
  EXPECT_EQ(f->sourceLength, b.module->functions[1].bodySize - 1);  // minus the empty local declarations
  WasmCodeStats s;
  ASSERT_EQ(WasmCode_GetStats(b.code, &s), 0);
  EXPECT_EQ(s.codeBytes, b.code->codeSize);
  EXPECT_EQ(s.functionCount, 2u);
  EXPECT_EQ(s.largestFrame, 4u);
  EXPECT_EQ(s.memoryBlocks, 4u);
  EXPECT_EQ(s.sideTableBytes, (3 + 3) * 4 + 2 * sizeof(WasmCodeFunc));
  EXPECT_EQ(WasmCode_GetStats(b.code, nullptr), -1);
}

TEST(WasmCode, CanonicalTypeIds) {
  Built b;
  Build(b, Wat(R"((module
    (type $a (func))
    (type $b (func (param i32)))
    (type $c (func))
    (type $d (func (param i32)))
    (type $e (func (result i32)))
    (func (type $c))
    (func (type $d))
    (func (call_indirect (type $b) (i32.const 0) (i32.const 0)))
    (table 1 funcref)))"));
  ASSERT_NE(b.code, nullptr);
  std::vector<uint32_t> ids(b.code->typeMap, b.code->typeMap + 5 + 3);
  EXPECT_EQ(ids, (std::vector<uint32_t>{0, 1, 0, 1, 4, 0, 1, 0}));
  EXPECT_EQ(b.code->funcTypeIds, b.code->typeMap + 5);
  // call_indirect carries the canonical id of $b, which is 1.
  const WasmCodeFunc* f = WasmCode_GetFunc(b.code, 2);
  EXPECT_EQ(Hex(b.code->code + f->codeOffset, f->codeLength), "16 00 16 00 11 01 00 00 00 0F D1");
}

TEST(WasmCode, ModuleWithoutFunctionsOrTypes) {
  Built b;
  Build(b, Module({}));
  ASSERT_NE(b.code, nullptr);
  EXPECT_EQ(b.code->codeSize, 0u);
  EXPECT_EQ(b.code->code, nullptr);
  EXPECT_EQ(b.code->functions, nullptr);
  EXPECT_EQ(b.code->typeMap, nullptr);
  WasmCodeStats s;
  WasmCode_GetStats(b.code, &s);
  EXPECT_EQ(s.memoryBlocks, 1u);
  Built t;
  Build(t, Wat("(module (type (func)))"));
  ASSERT_NE(t.code, nullptr);
  EXPECT_NE(t.code->typeMap, nullptr);
  EXPECT_EQ(t.code->code, nullptr);
}

TEST(WasmCode, CodeLargerThanTheLimit) {
  // Each body holds a br_table of 32768 labels: about 262 KB of internal code.
  Bytes body = Cat({{0, 0x41, 0, 0x0E}, Leb(32768), Bytes(32769, 0), {0x0B}});
  Bytes entry = Cat({Leb(body.size()), body});
  Bytes b = Module({Section(1, {1, 0x60, 0, 0}), Section(3, {4, 0, 0, 0, 0}),
                    Section(10, Cat({{4}, entry, entry, entry, entry}))});
  WasmModule* m = nullptr;
  WasmError e;
  ASSERT_EQ(WasmModule_Load(Alloc(), b.data(), b.size(), &m, &e), 0) << e.text;
  WasmCode* c = reinterpret_cast<WasmCode*>(1);
  EXPECT_EQ(WasmCode_Build(Alloc(), m, &c, &e), -4);
  EXPECT_EQ(c, nullptr);
  EXPECT_STREQ(e.text, "pre-decoded code larger than WASM_MAX_CODE_BYTES");
  EXPECT_EQ(e.offset, m->functions[3].bodyOffset);
  WasmModule_Dispose(m);
  EXPECT_EQ(Live(), 0);

  // Three of them fit.
  b = Module({Section(1, {1, 0x60, 0, 0}), Section(3, {3, 0, 0, 0}), Section(10, Cat({{3}, entry, entry, entry}))});
  Built ok;
  Build(ok, b);
  ASSERT_NE(ok.code, nullptr);
  EXPECT_GT(ok.code->codeSize, 3u * 262144);
}

TEST(WasmCode, Arguments) {
  Bytes b = Module({});
  WasmModule* m = nullptr;
  ASSERT_EQ(WasmModule_Load(Alloc(), b.data(), b.size(), &m, nullptr), 0);
  WasmCode* c = nullptr;
  WasmError e;
  EXPECT_EQ(WasmCode_Build(nullptr, m, &c, &e), -6);
  EXPECT_STREQ(e.text, "NULL argument");
  EXPECT_EQ(WasmCode_Build(Alloc(), nullptr, &c, &e), -6);
  EXPECT_EQ(WasmCode_Build(Alloc(), m, nullptr, &e), -6);
  WasmCode_Dispose(nullptr);
  WasmModule_Dispose(m);
}

TEST(WasmCode, BodyThatDiffersFromWhatWasValidated) {
  // The module's bytes belong to the caller; changed after the load they are what
  // the translator re-reads, so it meets a body that validation never saw.
  struct Case {
    const char* what;
    Bytes patch;  // written at offset 23, the first nop of nop nop end
    uint32_t offset;
  } cases[] = {
      {"illegal opcode", {0x01, 0x1D}, 24},
      {"call of an unknown function", {0x10, 0x01}, 23},
      {"branch beyond the frames", {0x0C, 0x05}, 23},
      {"function end before the body's end", {0x01, 0x0B}, 24},
  };
  for (const Case& c : cases) {
    Bytes b = Module({Section(1, {1, 0x60, 0, 0}), Section(3, {1, 0}), Section(10, {1, 4, 0, 0x01, 0x01, 0x0B})});
    WasmModule* m = nullptr;
    WasmError e;
    ASSERT_EQ(WasmModule_Load(Alloc(), b.data(), b.size(), &m, &e), 0) << e.text;
    std::copy(c.patch.begin(), c.patch.end(), b.begin() + 23);
    WasmCode* code = reinterpret_cast<WasmCode*>(1);
    EXPECT_EQ(WasmCode_Build(Alloc(), m, &code, &e), -2) << c.what;
    EXPECT_EQ(code, nullptr) << c.what;
    EXPECT_STREQ(e.text, "pre-decoder: body differs from what was validated") << c.what;
    EXPECT_EQ(e.offset, c.offset) << c.what;
    WasmModule_Dispose(m);
    EXPECT_EQ(Live(), 0) << c.what;
  }
}
