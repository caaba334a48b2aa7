// Instance and linear memory: import matching and its texts, limits, segments,
// growth and the little-endian accessors.
#include "WasmInstance.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "WasmTestUtil.h"

using namespace wasmtest;

namespace {

int32_t Nop(void*, WasmInstance*, const WasmValue*, WasmValue*) { return 0; }

struct Loaded {
  WasmModule* module = nullptr;
  WasmCode* code = nullptr;
  Bytes bytes;
  explicit Loaded(const Bytes& b) : bytes(b) {
    WasmError e;
    EXPECT_EQ(WasmModule_Load(Alloc(), bytes.data(), bytes.size(), &module, &e), 0) << e.text;
    if (module) {
      EXPECT_EQ(WasmCode_Build(Alloc(), module, &code, &e), 0) << e.text;
    }
  }
  ~Loaded() {
    WasmCode_Dispose(code);
    WasmModule_Dispose(module);
  }
  int Create(const WasmHostImport* rows, uint32_t n, const WasmInstanceOptions* o, WasmError* e,
             WasmInstance** out = nullptr) {
    WasmInstance* inst = reinterpret_cast<WasmInstance*>(1);
    int rc = WasmInstance_Create(Alloc(), module, code, rows, n, nullptr, o, &inst, e);
    if (rc != 0) {
      EXPECT_EQ(inst, nullptr);
    }
    if (out)
      *out = inst;
    else
      WasmInstance_Dispose(rc == 0 ? inst : nullptr);
    return rc;
  }
};

}  // namespace

TEST(WasmInstance, ImportMatchingAndUnresolvedTexts) {
  Loaded f(Wat(R"((module (import "env" "f" (func (param i32) (result i32)))))"));
  const WasmHostImport ok[] = {{"env", "f", "i:i", Nop}};
  const WasmHostImport wrong[] = {{"env", "f", "I:i", Nop}};
  const WasmHostImport other[] = {{"env", "g", "i:i", Nop}, {"env", "f", nullptr, Nop}};
  WasmError e;
  EXPECT_EQ(f.Create(ok, 1, nullptr, &e), 0);
  EXPECT_EQ(f.Create(wrong, 1, nullptr, &e), -7);
  EXPECT_STREQ(e.text, "1 unresolved import: env.f [i:i != I:i]");
  EXPECT_EQ(e.offset, 0u);
  EXPECT_EQ(f.Create(other, 2, nullptr, &e), -7);
  EXPECT_STREQ(e.text, "1 unresolved import: env.f [i:i != ?]");
  EXPECT_EQ(f.Create(other, 1, nullptr, &e), -7);
  EXPECT_STREQ(e.text, "1 unresolved import: env.f [i:i]");
  EXPECT_EQ(f.Create(nullptr, 3, nullptr, &e), -6);
  EXPECT_STREQ(e.text, "NULL import table");

  // Without results the colon may be left out; the first matching row wins.
  Loaded g(Wat(R"((module (import "env" "p" (func (param i32 i32)))))"));
  for (const char* sig : {"ii", "ii:"}) {
    const WasmHostImport rows[] = {{"env", "p", "i", Nop}, {"env", "p", sig, Nop}};
    EXPECT_EQ(g.Create(rows, 2, nullptr, &e), 0) << sig;
  }
  const WasmHostImport bad[] = {{"env", "p", "ii:i", Nop}, {"env", "p", "iii", Nop}, {"env", "p", "ii", nullptr}};
  EXPECT_EQ(g.Create(bad, 3, nullptr, &e), -7);
  EXPECT_STREQ(e.text, "1 unresolved import: env.p [ii: != ii:i]");

  // A module that imports nothing needs no table.
  Loaded none(Module({}));
  EXPECT_EQ(none.Create(nullptr, 0, nullptr, &e), 0);
  EXPECT_EQ(none.Create(nullptr, 3, nullptr, &e), -6);
}

TEST(WasmInstance, OtherImportKindsNeverResolve) {
  // Seventeen parameters is more than a host function takes: listed with "?".
  std::string many = "(module (import \"env\" \"memory\" (memory 1)) (import \"env\" \"table\" (table 1 funcref)) (import "
         "\"env\" \"g\" (global i32)) (import \"env\" \"big\" (func (param i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 "
         "i32 i32 i32 i32 i32 i32 i32))))";
  Loaded m(Wat(many));
  const WasmHostImport rows[] = {{"env", "memory", "", Nop}, {"env", "big", "iiiiiiiiiiiiiiiii", Nop}};
  char text[200];
  EXPECT_EQ(WasmInstance_CheckImports(m.module, rows, 2, text, sizeof text), 4);
  EXPECT_STREQ(text, "env.memory (memory), env.table (table), env.g (global), env.big [? != iiiiiiiiiiiiiiiii]");
  EXPECT_EQ(WasmInstance_CheckImports(m.module, rows, 2, nullptr, 0), 4);

  // Cut lists end in "..." in the last three characters that fit.
  struct Cut {
    size_t size;
    const char* text;
  } cuts[] = {{20, "env.memory (memo..."}, {4, "..."}, {3, "en"}, {1, ""}};
  for (const Cut& c : cuts) {
    memset(text, 'x', sizeof text);
    EXPECT_EQ(WasmInstance_CheckImports(m.module, rows, 2, text, c.size), 4);
    EXPECT_STREQ(text, c.text) << c.size;
  }
  WasmError e;
  EXPECT_EQ(m.Create(rows, 2, nullptr, &e), -7);
  EXPECT_STREQ(e.text, "4 unresolved imports: env.memory (memory), env.table (table), env.g (global), env.big [? != ...");
  EXPECT_EQ(strlen(e.text), 95u);
}

TEST(WasmInstance, MemoryCapAndGrowth) {
  Loaded m(Wat("(module (memory 2))"));
  WasmInstanceOptions o{};
  WasmInstance* inst = nullptr;
  WasmError e;
  ASSERT_EQ(m.Create(nullptr, 0, &o, &e, &inst), 0);
  EXPECT_EQ(inst->maximumPages, 64u);
  EXPECT_EQ(inst->memoryCapPages, 64u);
  EXPECT_EQ(inst->valueStackSlots, 2048u);
  EXPECT_EQ(inst->callFrames, 256u);
  WasmInstance_MemPtr(inst, 65536 * 2 - 1, 1)[0] = 0x5A;
  EXPECT_EQ(WasmInstance_GrowMemory(inst, 0), 2u);
  EXPECT_EQ(WasmInstance_GrowMemory(inst, 62), 2u);
  EXPECT_EQ(WasmInstance_GrowMemory(inst, 1), 0xFFFFFFFFu);
  EXPECT_EQ(inst->currentPages, 64u);
  uint32_t size = 0;
  uint8_t* mem = WasmInstance_GetMemory(inst, &size);
  EXPECT_EQ(size, 64u * 65536);
  EXPECT_EQ(mem[65536 * 2 - 1], 0x5A);  // old contents kept
  EXPECT_EQ(mem[65536 * 2], 0);         // new pages zeroed
  // A failing allocation leaves the memory as it was.
  WasmInstance_Dispose(inst);
  ASSERT_EQ(m.Create(nullptr, 0, &o, &e, &inst), 0);
  FailAt(1);
  EXPECT_EQ(WasmInstance_GrowMemory(inst, 1), 0xFFFFFFFFu);
  FailAt(0);
  EXPECT_EQ(inst->currentPages, 2u);
  EXPECT_NE(WasmInstance_MemPtr(inst, 65536 * 2 - 1, 1), nullptr);
  WasmInstance_Dispose(inst);

  Loaded ten(Wat("(module (memory 10 20))"));
  o.memoryCapPages = 8;
  EXPECT_EQ(ten.Create(nullptr, 0, &o, &e), -4);
  EXPECT_STREQ(e.text, "initial memory larger than the instance's memory cap");
  o.memoryCapPages = 1000000;
  ASSERT_EQ(ten.Create(nullptr, 0, &o, &e, &inst), 0);
  EXPECT_EQ(inst->memoryCapPages, 65535u);
  EXPECT_EQ(inst->maximumPages, 20u);  // the declared maximum is lower
  WasmInstance_Dispose(inst);

  Loaded none(Module({}));
  ASSERT_EQ(none.Create(nullptr, 0, nullptr, &e, &inst), 0);
  EXPECT_EQ(WasmInstance_GrowMemory(inst, 0), 0xFFFFFFFFu);
  EXPECT_EQ(WasmInstance_GetMemory(inst, &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(WasmInstance_MemPtr(inst, 0, 0), nullptr);
  WasmInstance_Dispose(inst);
}

TEST(WasmInstance, SegmentsAndTable) {
  WasmError e;
  Loaded fits(Wat(R"((module (memory 1) (data (i32.const 65533) "abc")))"));
  EXPECT_EQ(fits.Create(nullptr, 0, nullptr, &e), 0);
  Loaded over(Wat(R"((module (memory 1) (data (i32.const 0) "x") (data (i32.const 65534) "abc")))"));
  EXPECT_EQ(over.Create(nullptr, 0, nullptr, &e), -8);
  EXPECT_STREQ(e.text, "out of bounds memory access");
  Loaded wrap(Wat(R"((module (memory 1) (data (i32.const -1) "ab")))"));
  EXPECT_EQ(wrap.Create(nullptr, 0, nullptr, &e), -8);
  Loaded table(Wat(R"((module (table 2 funcref) (func $f) (elem (i32.const 1) $f $f)))"));
  EXPECT_EQ(table.Create(nullptr, 0, nullptr, &e), -8);
  EXPECT_STREQ(e.text, "out of bounds table access");

  Loaded ok(Wat(R"((module (table 4 funcref) (func $f) (func $g) (elem (i32.const 1) $g $f)
    (memory 1) (data (i32.const 8) "\01\02")
    (global i32 (i32.const -7)) (global (mut i64) (i64.const 0x123456789)) (global f32 (f32.const 1.5))
    (func $s) (start $s)))"));
  WasmInstance* inst = nullptr;
  ASSERT_EQ(ok.Create(nullptr, 0, nullptr, &e, &inst), 0);
  EXPECT_EQ(inst->tableSize, 4u);
  EXPECT_EQ(inst->table[0], 0xFFFFFFFFu);
  EXPECT_EQ(inst->table[1], 1u);
  EXPECT_EQ(inst->table[2], 0u);
  EXPECT_EQ(inst->table[3], 0xFFFFFFFFu);
  uint16_t v16 = 0;
  EXPECT_EQ(WasmInstance_ReadU16(inst, 8, &v16), 0);
  EXPECT_EQ(v16, 0x0201);
  WasmValue g{};
  ASSERT_EQ(WasmInstance_GetGlobal(inst, 0, &g), 0);
  EXPECT_EQ(g.type, WASM_TYPE_I32);
  EXPECT_EQ(g.value.u64, 0xFFFFFFF9u);  // upper half zero
  ASSERT_EQ(WasmInstance_GetGlobal(inst, 1, &g), 0);
  EXPECT_EQ(g.value.i64, 0x123456789);
  ASSERT_EQ(WasmInstance_GetGlobal(inst, 2, &g), 0);
  EXPECT_EQ(g.type, WASM_TYPE_F32);
  EXPECT_EQ(g.value.f32, 1.5f);
  EXPECT_EQ(WasmInstance_GetGlobal(inst, 3, &g), -1);
  EXPECT_EQ(WasmInstance_GetGlobal(inst, 0, nullptr), -1);
  uint32_t start = 0;
  EXPECT_EQ(WasmInstance_GetStart(inst, &start), 0);
  EXPECT_EQ(start, 2u);
  EXPECT_EQ(WasmInstance_GetStart(inst, nullptr), -1);
  WasmInstance_Dispose(inst);
}

TEST(WasmInstance, CreateArguments) {
  Loaded a(Module({}));
  Loaded b(Module({}));
  WasmInstance* inst = nullptr;
  WasmError e;
  EXPECT_EQ(WasmInstance_Create(nullptr, a.module, a.code, nullptr, 0, nullptr, nullptr, &inst, &e), -6);
  EXPECT_STREQ(e.text, "NULL argument");
  EXPECT_EQ(WasmInstance_Create(Alloc(), nullptr, a.code, nullptr, 0, nullptr, nullptr, &inst, &e), -6);
  EXPECT_EQ(WasmInstance_Create(Alloc(), a.module, nullptr, nullptr, 0, nullptr, nullptr, &inst, &e), -6);
  EXPECT_EQ(WasmInstance_Create(Alloc(), a.module, a.code, nullptr, 0, nullptr, nullptr, nullptr, &e), -6);
  EXPECT_EQ(WasmInstance_Create(Alloc(), a.module, b.code, nullptr, 0, nullptr, nullptr, &inst, &e), -6);
  EXPECT_STREQ(e.text, "the code was built for another module");
  WasmInstance_Dispose(nullptr);
  EXPECT_EQ(WasmInstance_GetExitCode(nullptr), 0);
}

TEST(WasmInstance, MemoryAccessors) {
  Loaded m(Wat("(module (memory 1))"));
  WasmInstance* inst = nullptr;
  WasmError e;
  ASSERT_EQ(m.Create(nullptr, 0, nullptr, &e, &inst), 0);
  const uint32_t end = 65536;
  EXPECT_NE(WasmInstance_MemPtr(inst, end, 0), nullptr);
  EXPECT_EQ(WasmInstance_MemPtr(inst, end, 1), nullptr);
  EXPECT_EQ(WasmInstance_MemPtr(inst, 0xFFFFFFF0u, 0x20), nullptr);
  EXPECT_EQ(WasmInstance_MemPtr(inst, 1, 0xFFFFFFFFu), nullptr);

  ASSERT_EQ(WasmInstance_WriteU32(inst, 100, 0x11223344), 0);
  ASSERT_EQ(WasmInstance_WriteU64(inst, 200, 0x0102030405060708ull), 0);
  ASSERT_EQ(WasmInstance_WriteU16(inst, end - 2, 0xBEEF), 0);
  uint8_t raw[8];
  ASSERT_EQ(WasmInstance_MemRead(inst, 100, raw, 4), 0);
  EXPECT_EQ(memcmp(raw, "\x44\x33\x22\x11", 4), 0);  // little-endian whatever the host
  ASSERT_EQ(WasmInstance_MemRead(inst, 200, raw, 8), 0);
  EXPECT_EQ(memcmp(raw, "\x08\x07\x06\x05\x04\x03\x02\x01", 8), 0);
  uint32_t v32 = 0;
  uint64_t v64 = 0;
  uint16_t v16 = 0;
  EXPECT_EQ(WasmInstance_ReadU32(inst, 101, &v32), 0);  // unaligned
  EXPECT_EQ(v32, 0x00112233u);
  EXPECT_EQ(WasmInstance_ReadU64(inst, 200, &v64), 0);
  EXPECT_EQ(v64, 0x0102030405060708ull);
  EXPECT_EQ(WasmInstance_ReadU16(inst, end - 2, &v16), 0);
  EXPECT_EQ(v16, 0xBEEF);

  EXPECT_EQ(WasmInstance_ReadU32(inst, end - 3, &v32), -1);
  EXPECT_EQ(WasmInstance_ReadU64(inst, end - 7, &v64), -1);
  EXPECT_EQ(WasmInstance_ReadU16(inst, end - 1, &v16), -1);
  EXPECT_EQ(WasmInstance_ReadU32(inst, 0, nullptr), -1);
  EXPECT_EQ(WasmInstance_WriteU32(inst, end - 3, 1), -1);
  EXPECT_EQ(WasmInstance_WriteU64(inst, 0xFFFFFFFCu, 1), -1);
  EXPECT_EQ(WasmInstance_MemWrite(inst, end - 1, "ab", 2), -1);
  EXPECT_EQ(WasmInstance_MemWrite(inst, 0, nullptr, 1), -1);
  EXPECT_EQ(WasmInstance_MemWrite(inst, 0, nullptr, 0), 0);
  EXPECT_EQ(WasmInstance_MemRead(inst, end, raw, 0), 0);
  ASSERT_EQ(WasmInstance_MemWrite(inst, 300, "xyz", 3), 0);
  EXPECT_EQ(memcmp(WasmInstance_MemPtr(inst, 300, 3), "xyz", 3), 0);

  WasmInstance_Halt(inst, 42);
  EXPECT_EQ(WasmInstance_GetExitCode(inst), 42);
  WasmInstance_Dispose(inst);
}

TEST(WasmInstance, ModuleLimitsAtCreation) {
  WasmError e;
  // A module loaded with the instance caps of the reader already; the cap text is
  // what the options can add.
  Loaded m(Wat("(module (memory 3))"));
  WasmInstanceOptions o{};
  o.memoryCapPages = 2;
  EXPECT_EQ(m.Create(nullptr, 0, &o, &e), -4);
  o.memoryCapPages = 3;
  EXPECT_EQ(m.Create(nullptr, 0, &o, &e), 0);
}
