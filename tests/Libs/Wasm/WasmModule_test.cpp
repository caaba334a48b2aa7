// Module reader and validator: accepted modules, the refused feature set with its
// codes and texts, malformed binaries with their offsets, and the accessors.
#include "WasmModule.h"

#include <gtest/gtest.h>

#include <cstring>

#include "WasmTestUtil.h"

using namespace wasmtest;

namespace {

struct LoadResult {
  int rc;
  WasmError error;
};

LoadResult LoadOnly(const Bytes& bytes) {
  LoadResult r{};
  WasmModule* m = reinterpret_cast<WasmModule*>(1);
  r.rc = WasmModule_Load(Alloc(), bytes.data(), bytes.size(), &m, &r.error);
  if (r.rc == 0) {
    EXPECT_NE(m, nullptr);
    WasmModule_Dispose(m);
  } else {
    EXPECT_EQ(m, nullptr);
  }
  EXPECT_EQ(Live(), 0);
  return r;
}

// A module with one function of the given type (encoded after 0x60) and body
// (local declarations and instructions); `middle` sections stand between the
// function and code sections. The body starts at offset 22 when the type takes 2
// bytes, nothing stands in the middle and the body is shorter than 128 bytes.
Bytes OneFunc(const Bytes& type, const Bytes& body, const std::vector<Bytes>& middle = {},
              const std::vector<Bytes>& after = {}) {
  std::vector<Bytes> s = {Section(1, Cat({{1, 0x60}, type})), Section(3, {1, 0})};
  s.insert(s.end(), middle.begin(), middle.end());
  s.push_back(Section(10, Cat({{1}, Leb(body.size()), body})));
  s.insert(s.end(), after.begin(), after.end());
  return Module(s);
}
constexpr uint32_t kBody = 22;
const Bytes kVoid = {0, 0};

}  // namespace

TEST(WasmModule, EmptyModuleLoadsWithNothingInIt) {
  Bytes b = Module({});
  WasmModule* m = nullptr;
  ASSERT_EQ(WasmModule_Load(Alloc(), b.data(), b.size(), &m, nullptr), 0);
  EXPECT_EQ(m->typeCount, 0u);
  EXPECT_EQ(m->functionCount, 0u);
  EXPECT_EQ(m->hasMemory, 0);
  EXPECT_EQ(m->hasTable, 0);
  WasmLimits l;
  EXPECT_EQ(WasmModule_GetMemoryLimits(m, &l), -1);
  EXPECT_EQ(WasmModule_GetTableLimits(m, &l), -1);
  WasmModule_Dispose(m);
  EXPECT_EQ(Live(), 0);
}

TEST(WasmModule, HeaderAndSizeChecks) {
  struct Case {
    Bytes bytes;
    int code;
    uint32_t offset;
    const char* text;
  } cases[] = {
      {{0x00, 0x61, 0x73}, -1, 3, "unexpected end"},
      {{0x00, 0x61, 0x73, 0x78}, -1, 0, "magic header not detected"},
      {{}, -1, 0, "unexpected end"},
      {{0x00, 0x61, 0x73, 0x6D, 0x01, 0x00}, -1, 6, "unexpected end"},
      {{0x00, 0x61, 0x73, 0x6D, 0x02, 0x00}, -1, 4, "unknown binary version"},
      {{0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x01}, -1, 4, "unknown binary version"},
      {Bytes(524289, 0), -4, 0, "module larger than WASM_MAX_MODULE_BYTES"},
      {Bytes(524288, 0), -1, 0, "magic header not detected"},
  };
  for (const Case& c : cases) {
    // An empty vector's data() may be NULL: keep a valid pointer for that case.
    uint8_t dummy = 0;
    WasmError e;
    WasmModule* m = nullptr;
    int rc = WasmModule_Load(Alloc(), c.bytes.empty() ? &dummy : c.bytes.data(), c.bytes.size(), &m, &e);
    EXPECT_EQ(rc, c.code) << c.text;
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.offset, c.offset) << c.text;
    EXPECT_STREQ(e.text, c.text);
  }
  // Exactly the size limit passes: pad a valid module with a custom section.
  Bytes b = Module({});
  Bytes pad = Cat({{0x00}, Leb(524288 - 8 - 4), Str("pad")});
  b.insert(b.end(), pad.begin(), pad.end());
  b.resize(524288, 0xAA);
  EXPECT_EQ(LoadOnly(b).rc, 0);
}

TEST(WasmModule, NullArgumentsAndNullErrorRecord) {
  Bytes b = Module({});
  WasmModule* m = nullptr;
  WasmError e;
  EXPECT_EQ(WasmModule_Load(nullptr, b.data(), b.size(), &m, &e), -6);
  EXPECT_STREQ(e.text, "NULL argument");
  WasmAllocator half = {Alloc()->Alloc, nullptr};
  EXPECT_EQ(WasmModule_Load(&half, b.data(), b.size(), &m, &e), -6);
  EXPECT_EQ(WasmModule_Load(Alloc(), nullptr, 8, &m, &e), -6);
  EXPECT_EQ(WasmModule_Load(Alloc(), b.data(), b.size(), nullptr, &e), -6);
  // Without an error record the code still comes back.
  Bytes bad = OneFunc({0, 1, 0x7F}, {0, 0x0B});
  EXPECT_EQ(WasmModule_Load(Alloc(), bad.data(), bad.size(), &m, nullptr), -2);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(Live(), 0);
}

TEST(WasmModule, ErrorRecordKeepsFirstFailureAndIsClearedByTheNextCall) {
  Bytes bad = OneFunc({0, 1, 0x7F}, {0, 0x0B});
  WasmError e;
  memset(&e, 'x', sizeof e);
  WasmModule* m = nullptr;
  EXPECT_EQ(WasmModule_Load(Alloc(), bad.data(), bad.size(), &m, &e), -2);
  EXPECT_STREQ(e.text, "type mismatch");
  Bytes good = Module({});
  EXPECT_EQ(WasmModule_Load(Alloc(), good.data(), good.size(), &m, &e), 0);
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.offset, 0u);
  EXPECT_STREQ(e.text, "");
  WasmModule_Dispose(m);
}

// Hand-made binaries: codes, offsets and texts of the binary-format checks.
TEST(WasmModule, MalformedBinaries) {
  Bytes custom = Section(0, Str("c"));
  Bytes name1025 = Cat({Leb(1025), Bytes(1025, 'a')});
  Bytes big = Cat({{0}, Bytes(65535, 0x01), {0x0B}});
  const Bytes memory = Section(5, {1, 0, 1});  // 5 bytes before the code section
  struct Case {
    const char* what;
    Bytes bytes;
    int code;
    uint32_t offset;
    const char* text;
  } cases[] = {
      {"u32 with a fifth continuation byte", Module({Section(1, {0x80, 0x80, 0x80, 0x80, 0x80, 0x00})}), -1, 10,
       "integer representation too long"},
      {"u32 fifth byte above 4 bits", Module({Section(1, {0x80, 0x80, 0x80, 0x80, 0x10})}), -1, 10,
       "integer too large"},
      {"section size beyond the module", Cat({Module({}), {0x01, 0x05, 0x00}}), -1, 9, "length out of bounds"},
      {"section size LEB cut", Cat({Module({}), {0x01, 0x80}}), -1, 10, "unexpected end"},
      {"section id 14", Cat({Module({}), {14, 0x00}}), -1, 8, "malformed section id"},
      {"tag section", Cat({Module({}), {13, 0x00}}), -3, 8, "tag section (exception handling) is not supported"},
      {"type section twice", Module({Section(1, {0}), Section(1, {0})}), -1, 11,
       "unexpected content after last section"},
      {"code before function", Module({Section(1, {0}), Section(10, {0}), Section(3, {0})}), -1, 14,
       "unexpected content after last section"},
      {"data count after code", Module({Section(10, {0}), Section(12, {0})}), -1, 11,
       "unexpected content after last section"},
      {"truncated at module end", Module({Section(1, {0x01, 0x60})}), -1, 12, "unexpected end"},
      {"truncated inside", Module({Section(1, {0x01, 0x60}), custom}), -1, 12,
       "unexpected end of section or function"},
      {"count above bytes left", Module({Section(1, {0x05, 0x60}), custom}), -1, 12,
       "unexpected end of section or function"},
      {"section size mismatch", Module({Section(1, {0x00, 0x00})}), -1, 11, "section size mismatch"},
      {"type form 0x5F", Module({Section(1, {0x01, 0x5F, 0x00, 0x00})}), -3, 11,
       "struct / array / recursive types (GC) are not supported"},
      {"type form 0x61", Module({Section(1, {0x01, 0x61, 0x00, 0x00})}), -1, 11, "integer representation too long"},
      {"value type 0x40", Module({Section(1, {0x01, 0x60, 0x01, 0x40, 0x00})}), -1, 13, "malformed value type"},
      {"value type 0x64", Module({Section(1, {0x01, 0x60, 0x01, 0x64, 0x00})}), -3, 13,
       "heap / typed reference value types (function references, GC) are not supported"},
      {"17 results", Module({Section(1, Cat({{0x01, 0x60, 0x00, 17}, Bytes(17, 0x7F)}))}), -4, 13,
       "more results than WASM_MAX_RESULTS"},
      {"257 params", Module({Section(1, Cat({{0x01, 0x60}, Leb(257), Bytes(257, 0x7F), {0}}))}), -4, 13,
       "more params than WASM_MAX_PARAMS"},
      {"1025 types", Module({Section(1, Cat({Leb(1025), Bytes(1025 * 3, 0)}))}), -4, 11,
       "more types than WASM_MAX_TYPES"},
      {"import kind 4", Module({Section(2, Cat({{1}, Str("m"), Str("f"), {4}}))}), -1, 15, "malformed import kind"},
      {"global mutability 2", Module({Section(6, {1, 0x7F, 0x02, 0x41, 0x00, 0x0B})}), -1, 12,
       "malformed mutability"},
      {"limits flag bit 7", Module({Section(5, {1, 0x80, 0x01})}), -1, 11, "integer representation too long"},
      {"memory flag 8", Module({Section(5, {1, 0x08, 0x01})}), -1, 11, "integer too large"},
      {"table flag 2", Module({Section(4, {1, 0x70, 0x02, 0x01})}), -1, 12, "integer too large"},
      {"table reference type", Module({Section(4, {1, 0x7F, 0x00, 0x01})}), -1, 11, "malformed reference type"},
      {"memory of 65 pages", Module({Section(5, {1, 0x01, 65, 0x80, 0x08})}), -4, 11,
       "initial memory larger than WASM_MAX_MEMORY_PAGES"},
      {"memory above 4GiB", Module({Section(5, Cat({{1, 0x00}, Leb(65537)}))}), -2, 11,
       "memory size must be at most 65536 pages (4GiB)"},
      {"memory max below min", Module({Section(5, {1, 0x01, 2, 1})}), -2, 11,
       "size minimum must not be greater than maximum"},
      {"table of 8193", Module({Section(4, Cat({{1, 0x70, 0x00}, Leb(8193)}))}), -4, 12,
       "initial table larger than WASM_MAX_TABLE_SIZE"},
      {"export name of 1025 bytes", Module({Section(7, Cat({{1}, name1025, {0, 0}}))}), -4, 12,
       "name longer than WASM_MAX_NAME_LEN"},
      {"overlong UTF-8", Module({Section(7, {1, 2, 0xC0, 0x80, 0, 0})}), -1, 11, "malformed UTF-8 encoding"},
      {"surrogate UTF-8", Module({Section(0, {3, 0xED, 0xA0, 0x80})}), -1, 10, "malformed UTF-8 encoding"},
      {"export kind 4", Module({Section(7, Cat({{1}, Str("e"), {4, 0}}))}), -1, 13, "malformed export kind"},
      {"8193 functions", Module({Section(1, {1, 0x60, 0, 0}), Section(3, Cat({Leb(8193), Bytes(8193, 0)}))}), -4,
       17, "more functions than WASM_MAX_FUNCTIONS"},
      {"33 custom sections", Module(std::vector<Bytes>(33, custom)), -4, 0,
       "more custom sections than WASM_MAX_CUSTOM_SECTIONS"},
      {"function without code", Module({Section(1, {1, 0x60, 0, 0}), Section(3, {1, 0})}), -1, 18,
       "function and code section have inconsistent lengths"},
      {"code count differs", Module({Section(1, {1, 0x60, 0, 0}), Section(3, {1, 0}), Section(10, {0})}), -1, 20,
       "function and code section have inconsistent lengths"},
      {"data count without data", Module({Section(5, {1, 0, 1}), Section(12, {1})}), -1, 16,
       "data count and data section have inconsistent lengths"},
      {"data count differs", Module({Section(5, {1, 0, 1}), Section(12, {2}), Section(11, {1, 0, 0x41, 0, 0x0B, 0})}),
       -1, 18, "data count and data section have inconsistent lengths"},
      {"data kind 3", Module({Section(5, {1, 0, 1}), Section(11, {1, 3})}), -1, 16, "malformed data segment kind"},
      {"passive data", Module({Section(5, {1, 0, 1}), Section(11, {1, 1, 0})}), -3, 16,
       "passive data segments (bulk memory: memory.init) are not supported"},
      {"data without memory", Module({Section(11, {1, 0, 0x41, 0, 0x0B, 0})}), -2, 11, "unknown memory"},
      {"element kind 8", Module({Section(4, {1, 0x70, 0, 1}), Section(9, {1, 8})}), -1, 17,
       "malformed elements segment kind"},
      {"element kind byte 1",
       Module({Section(1, {1, 0x60, 0, 0}), Section(3, {1, 0}), Section(4, {1, 0x70, 0, 1}),
               Section(9, {1, 2, 0, 0x41, 0, 0x0B, 1, 1, 0}), Section(10, {1, 2, 0, 0x0B})}),
       -1, 32, "malformed element kind"},
      {"element index unknown", Module({Section(4, {1, 0x70, 0, 1}), Section(9, {1, 0, 0x41, 0, 0x0B, 1, 5})}), -2, 22,
       "unknown function"},
      {"element without table", Module({Section(9, {1, 0, 0x41, 0, 0x0B, 0})}), -2, 11, "unknown table"},
      {"ref.null in an initialiser", Module({Section(6, {1, 0x7F, 0, 0xD0, 0x70, 0x0B})}), -3, 13,
       "ref.null / ref.func in a constant expression (reference types) is not supported"},
      {"v128.const in an initialiser", Module({Section(6, {1, 0x7F, 0, 0xFD, 0x0C})}), -3, 13,
       "v128.const (SIMD) is not supported"},
      {"global.get of a defined global", Module({Section(6, {2, 0x7F, 0, 0x41, 0, 0x0B, 0x7F, 0, 0x23, 0, 0x0B})}), -2,
       19, "unknown global"},
      {"initialiser of the wrong type", Module({Section(6, {1, 0x7E, 0, 0x41, 0, 0x0B})}), -2, 13, "type mismatch"},
      {"start with a result", Module({Section(1, {1, 0x60, 0, 1, 0x7F}), Section(3, {1, 0}), Section(8, {0}),
                                      Section(10, {1, 4, 0, 0x41, 0, 0x0B})}),
       -2, 21, "start function"},
      {"body larger than the limit", OneFunc(kVoid, big), -4, 23, "function body larger than WASM_MAX_FUNCTION_BODY"},
      {"locals wrap", OneFunc(kVoid, Cat({{2}, Leb(0xFFFFFFFF), {0x7F}, {1, 0x7F}, {0x0B}})), -1, kBody + 7,
       "too many locals"},
      {"4097 locals", OneFunc(kVoid, Cat({{1}, Leb(4097), {0x7F, 0x0B}})), -4, kBody,
       "params + locals more than WASM_MAX_LOCALS"},
      {"end then one more byte", OneFunc(kVoid, {0, 0x0B, 0x01}), -1, kBody + 2, "section size mismatch"},
      {"body without end", OneFunc(kVoid, {0, 0x01}), -1, kBody + 2, "unexpected end of section or function"},
      {"i32.const whose last byte is no sign extension",
       OneFunc(kVoid, {0, 0x41, 0x80, 0x80, 0x80, 0x80, 0x70, 0x1A, 0x0B}), -1, kBody + 2, "integer too large"},
      {"i64.const of eleven bytes", OneFunc(kVoid, Cat({{0, 0x42}, Bytes(10, 0x80), {0x00, 0x1A, 0x0B}})), -1,
       kBody + 2, "integer representation too long"},
      {"block type of six bytes", OneFunc(kVoid, {0, 0x02, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0x0B, 0x0B}), -1,
       kBody + 2, "integer representation too long"},
      {"opcode 0x1D", OneFunc(kVoid, {0, 0x1D, 0x0B}), -1, kBody + 1, "illegal opcode"},
      {"opcode 0xFC 0x12", OneFunc(kVoid, {0, 0xFC, 0x12, 0x0B}), -1, kBody + 1, "illegal opcode"},
      {"SIMD sub-opcode shown", OneFunc(kVoid, {0, 0xFD, 0x0C, 0x0B}), -3, kBody + 1,
       "opcode 0xFD 0x0C (SIMD) is not supported"},
      {"SIMD sub-opcode of two bytes", OneFunc(kVoid, {0, 0xFD, 0xAC, 0x02, 0x0B}), -3, kBody + 1,
       "opcode 0xFD 0x012C (SIMD) is not supported"},
      {"SIMD sub-opcode cut by the body end", OneFunc(kVoid, {0, 0xFD, 0x80}), -3, kBody + 1,
       "opcode 0xFD (SIMD) is not supported"},
      {"GC prefix", OneFunc(kVoid, {0, 0xFB, 0x01, 0x0B}), -3, kBody + 1, "opcode 0xFB 0x01 (GC) is not supported"},
      {"block type v128", OneFunc(kVoid, {0, 0x02, 0x7B, 0x0B, 0x0B}), -3, kBody + 2,
       "block type v128 (SIMD) is not supported"},
      {"block type funcref", OneFunc(kVoid, {0, 0x02, 0x70, 0x0B, 0x0B}), -3, kBody + 2,
       "reference block types (reference types) are not supported"},
      {"negative block type", OneFunc(kVoid, {0, 0x02, 0x7A, 0x0B, 0x0B}), -1, kBody + 2, "malformed block type"},
      {"block type index unknown", OneFunc(kVoid, {0, 0x02, 0x05, 0x0B, 0x0B}), -2, kBody + 2, "unknown type"},
      {"memarg with a memory index", OneFunc(kVoid, {0, 0x41, 0, 0x28, 0x42, 0, 0, 0x1A, 0x0B}, {},
                                            {}),
       -3, kBody + 4, "memory index in a memarg (multi-memory) is not supported"},
      {"memory.size with a non-zero byte",
       OneFunc(kVoid, {0, 0x3F, 0x01, 0x1A, 0x0B}, {memory}), -1, kBody + 5 + 2,
       "zero byte expected"},
      {"memory.copy first index",
       OneFunc(kVoid, {0, 0x41, 0, 0x41, 0, 0x41, 0, 0xFC, 0x0A, 0x01, 0x00, 0x0B}, {memory}), -3, kBody + 5 + 9, "memory index in memory.copy / memory.fill (multi-memory) is not supported"},
      {"memory.copy second index",
       OneFunc(kVoid, {0, 0x41, 0, 0x41, 0, 0x41, 0, 0xFC, 0x0A, 0x00, 0x01, 0x0B}, {memory}), -3, kBody + 5 + 10, "memory index in memory.copy (multi-memory) is not supported"},
      {"br_table of 32769 labels", OneFunc(kVoid, Cat({{0, 0x41, 0, 0x0E}, Leb(32769), Bytes(32770, 0), {0x0B}})), -4,
       30, "br_table larger than WASM_MAX_BR_TABLE"},
      {"operand stack of 4097",
       OneFunc(kVoid, [] {
         Bytes b = {0};
         for (int i = 0; i < 4097; i++) b.insert(b.end(), {0x41, 0});
         b.push_back(0x0B);
         return b;
       }()),
       -4, kBody + 2 + 1 + 4096 * 2, "operand stack deeper than WASM_MAX_STACK_HEIGHT"},
      {"257 imports", Module({Section(2, Cat({Leb(257), Bytes(257, 0)}))}), -4, 11,
       "more imports than WASM_MAX_IMPORTS"},
      {"1025 globals", Module({Section(6, Cat({Leb(1025), Bytes(1025, 0)}))}), -4, 11,
       "more globals than WASM_MAX_GLOBALS"},
      {"1024 globals after an imported one",
       Module({Section(2, Cat({{1}, Str("m"), Str("g"), {3, 0x7F, 0}})), Section(6, Cat({Leb(1024), Bytes(1024, 0)}))}),
       -4, 21, "more globals than WASM_MAX_GLOBALS"},
      {"1025 exports", Module({Section(7, Cat({Leb(1025), Bytes(1025, 0)}))}), -4, 11,
       "more exports than WASM_MAX_EXPORTS"},
      {"65 element segments", Module({Section(4, {1, 0x70, 0, 1}), Section(9, Cat({{65}, Bytes(65, 0)}))}), -4, 16,
       "more element segments than WASM_MAX_ELEM_SEGMENTS"},
      {"8193 element entries over two segments",
       Module({Section(1, {1, 0x60, 0, 0}), Section(3, {1, 0}), Section(4, {1, 0x70, 0, 1}),
               Section(9, Cat({{2, 0, 0x41, 0, 0x0B}, Leb(8192), Bytes(8192, 0), {0, 0x41, 0, 0x0B, 1, 0}})),
               Section(10, {1, 2, 0, 0x0B})}),
       -4, 8230, "more element entries than WASM_MAX_ELEM_ENTRIES"},  // the second segment's count
      {"257 data segments", Module({Section(5, {1, 0, 1}), Section(11, Cat({Leb(257), Bytes(257, 0)}))}), -4, 16,
       "more data segments than WASM_MAX_DATA_SEGMENTS"},
      {"else without if", OneFunc(kVoid, {0, 0x02, 0x40, 0x05, 0x0B, 0x0B}), -2, kBody + 3, "else without if"},
      {"else at function level", OneFunc(kVoid, {0, 0x05, 0x0B}), -2, kBody + 1, "else without if"},
      {"branch to a loop of 256 params",
       Module({Section(1, Cat({{2, 0x60, 0, 0, 0x60}, Leb(256), Bytes(256, 0x7F), {0}})), Section(3, {1, 0}),
               Section(10, [] {
                 Bytes body = {0};
                 for (int i = 0; i < 256; i++) body.insert(body.end(), {0x41, 0});
                 body.insert(body.end(), {0x03, 0x01, 0x0C, 0x00, 0x0B, 0x0B});
                 return Cat({{1}, Leb(body.size()), body});
               }())}),
       -3, 801, "branch to a loop of more than 255 params is not supported"},  // at the label
      {"256 nested blocks",
       OneFunc(kVoid, [] {
         Bytes b = {0};
         for (int i = 0; i < 256; i++) b.insert(b.end(), {0x02, 0x40});
         for (int i = 0; i < 257; i++) b.push_back(0x0B);
         return b;
       }()),
       -4, kBody + 2 + 1 + 255 * 2, "block nesting deeper than WASM_MAX_BLOCK_DEPTH"},
  };
  for (const Case& c : cases) {
    LoadResult r = LoadOnly(c.bytes);
    EXPECT_EQ(r.rc, c.code) << c.what << ": " << r.error.text;
    EXPECT_EQ(r.error.offset, c.offset) << c.what;
    EXPECT_STREQ(r.error.text, c.text) << c.what;
  }
}

TEST(WasmModule, LimitsThatStillFit) {
  // Five-byte signed constants at both ends of the range.
  EXPECT_EQ(LoadOnly(OneFunc(kVoid, {0, 0x41, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x1A, 0x41, 0x80, 0x80, 0x80, 0x80, 0x78,
                                     0x1A, 0x0B})).rc,
            0);
  Bytes nested = {0};
  for (int i = 0; i < 255; i++) nested.insert(nested.end(), {0x02, 0x40});
  for (int i = 0; i < 256; i++) nested.push_back(0x0B);
  Bytes deep = {0};
  for (int i = 0; i < 4096; i++) deep.insert(deep.end(), {0x41, 0});
  for (int i = 0; i < 4096; i++) deep.push_back(0x1A);
  deep.push_back(0x0B);
  Bytes customs = Module(std::vector<Bytes>(32, Section(0, Str("c"))));
  for (const Bytes& b : {OneFunc(kVoid, nested), OneFunc(kVoid, deep), customs,
                         OneFunc(kVoid, Cat({{1}, Leb(4096), {0x7F, 0x0B}}))}) {
    LoadResult r = LoadOnly(b);
    EXPECT_EQ(r.rc, 0) << r.error.text;
  }
  WasmModule* m = nullptr;
  Bytes b = OneFunc(kVoid, deep);
  ASSERT_EQ(WasmModule_Load(Alloc(), b.data(), b.size(), &m, nullptr), 0);
  EXPECT_EQ(m->functions[0].maxStackHeight, 4096u);
  WasmModule_Dispose(m);
}

// WAT fixtures: what validation refuses, and the feature set outside what is
// supported (wat2wasm needs the matching --enable flag to produce it).
TEST(WasmModule, RefusedModulesFromWat) {
  struct Case {
    const char* wat;
    const char* flags;
    int code;
    const char* text;
  } cases[] = {
      {"(module (func (result i32)))", "--no-check", -2, "type mismatch"},
      {"(module (func (result i32) (i64.const 0)))", "--no-check", -2, "type mismatch"},
      {"(module (func (local.get 0) drop))", "--no-check", -2, "unknown local"},
      {"(module (func (global.get 0) drop))", "--no-check", -2, "unknown global"},
      {"(module (global i32 (i32.const 0)) (func (global.set 0 (i32.const 1))))", "--no-check", -2,
       "global is immutable"},
      {"(module (func (call 5)))", "--no-check", -2, "unknown function"},
      {"(module (func (br 1)))", "--no-check", -2, "unknown label"},
      {"(module (table 1 funcref) (func (call_indirect (type 3) (i32.const 0))))", "--no-check", -2,
       "unknown type"},
      {"(module (type (func)) (func (call_indirect (type 0) (i32.const 0))))", "--no-check", -2, "unknown table"},
      {"(module (func (drop (i32.load (i32.const 0)))))", "--no-check", -2, "unknown memory"},
      {"(module (func (drop (memory.size))))", "--no-check", -2, "unknown memory"},
      {"(module (memory 1) (func (drop (i32.load align=8 (i32.const 0)))))", "--no-check", -2,
       "alignment must not be larger than natural"},
      {"(module (func (block (result i32) (i32.const 0) (block (result i64) (i64.const 0) (br_table 0 1 (i32.const "
       "0)))) drop))",
       "--no-check", -2, "type mismatch"},
      {"(module (func (if (i32.const 0) (then (nop))) (i32.const 1) drop) (func (result i32) (if (result i32) "
       "(i32.const 0) (then (i32.const 1)))))",
       "--no-check", -2, "type mismatch"},
      {"(module (func (select (i32.const 0) (i64.const 0) (i32.const 0)) drop))", "--no-check", -2, "type mismatch"},
      {"(module (func $f) (export \"a\" (func $f)) (export \"a\" (memory 0)) (memory 1))", "--no-check", -2,
       "duplicate export name"},
      {"(module (func $f (param i32)) (start $f))", "--no-check", -2, "start function"},
      {"(module (global i32 (i32.add (i32.const 1) (i32.const 2))))", "--enable-extended-const", -3,
       "a constant expression of several instructions (extended-const) is not supported"},
      {"(module (import \"m\" \"g\" (global $g (mut i32))) (global i32 (global.get $g)))", "--no-check", -2,
       "constant expression required"},
      {"(module (import \"m\" \"a\" (memory 1)) (import \"m\" \"b\" (memory 1)))", "--enable-multi-memory", -3,
       "more than one memory (multi-memory) is not supported"},
      {"(module (import \"m\" \"a\" (memory 65 1000)))", "--no-check", -4,
       "initial memory larger than WASM_MAX_MEMORY_PAGES"},
      {"(module (memory 1) (memory 1))", "--enable-multi-memory", -3,
       "more than one memory (multi-memory) is not supported"},
      {"(module (table 1 funcref) (table 1 funcref))", "", -3,
       "more than one table (reference types) is not supported"},
      {"(module (table 1 externref))", "", -3, "externref tables (reference types) are not supported"},
      {"(module (memory 1 1 shared))", "--enable-threads", -3, "shared memory (threads) is not supported"},
      {"(module (memory i64 1))", "--enable-memory64", -3, "64-bit memory (memory64) is not supported"},
      {"(module (func (param v128)))", "", -3, "value type v128 (SIMD) is not supported"},
      {"(module (func (param externref)))", "", -3, "reference value types (reference types) are not supported"},
      {"(module (func (drop (v128.const i32x4 0 0 0 0))))", "", -3, "opcode 0xFD 0x0C (SIMD) is not supported"},
      {"(module (func (return_call 0)))", "--enable-tail-call", -3, "opcode 0x12 (tail call) is not supported"},
      {"(module (func (try (do))))", "--enable-exceptions", -3, "opcode 0x06 (exception handling) is not supported"},
      {"(module (tag))", "--enable-exceptions", -3, "tag section (exception handling) is not supported"},
      {"(module (func (drop (ref.null func))))", "", -3, "opcode 0xD0 (reference types) is not supported"},
      {"(module (table 1 funcref) (func (drop (table.get 0 (i32.const 0)))))", "", -3,
       "opcode 0x25 (reference types) is not supported"},
      {"(module (table 1 funcref) (func (drop (table.size 0))))", "", -3,
       "opcode 0xFC 0x10 (reference types) is not supported"},
      {"(module (memory 1) (func (memory.init 0 (i32.const 0) (i32.const 0) (i32.const 0))) (data \"x\"))", "", -3,
       "opcode 0xFC 0x08 (bulk memory: passive data segments) is not supported"},
      {"(module (memory 1) (func (drop (i32.atomic.load (i32.const 0)))))", "--enable-threads --no-check", -3,
       "opcode 0xFE 0x10 (threads) is not supported"},
      {"(module (func $f) (elem func $f))", "", -3,
       "passive / declarative element segments (reference types) are not supported"},
      {"(module (func $f) (elem declare func $f))", "", -3,
       "passive / declarative element segments (reference types) are not supported"},
      {"(module (table 1 funcref) (func $f) (elem (i32.const 0) funcref (ref.null func)))", "", -3,
       "element segments with expressions (reference types) are not supported"},
      {"(module (memory 1) (data \"x\"))", "", -3,
       "passive data segments (bulk memory: memory.init) are not supported"},
  };
  for (const Case& c : cases) {
    Bytes b = Wat(c.wat, c.flags);
    ASSERT_FALSE(b.empty()) << c.wat;
    LoadResult r = LoadOnly(b);
    EXPECT_EQ(r.rc, c.code) << c.wat << ": " << r.error.text;
    EXPECT_STREQ(r.error.text, c.text) << c.wat;
  }
}

TEST(WasmModule, BodyOfOnlyEnd) {
  EXPECT_EQ(LoadOnly(OneFunc(kVoid, {0, 0x0B})).rc, 0);
  LoadResult r = LoadOnly(OneFunc({0, 1, 0x7F}, {0, 0x0B}));
  EXPECT_EQ(r.rc, -2);
  EXPECT_EQ(r.error.offset, kBody + 2);  // the end, one byte later for the longer type
  EXPECT_STREQ(r.error.text, "type mismatch");
}

TEST(WasmModule, GlobalInitialiserOfNopIsNotConstant) {
  Bytes nop = Module({Section(6, {1, 0x7F, 0, 0x41, 1, 0x01, 0x0B})});
  LoadResult r = LoadOnly(nop);
  EXPECT_EQ(r.rc, -2);
  EXPECT_EQ(r.error.offset, 15u);
  EXPECT_STREQ(r.error.text, "constant expression required");
}

TEST(WasmModule, DataCountBeforeCodeMatchesTheDataSection) {
  Bytes ok = Module({Section(5, {1, 0, 1}), Section(12, {1}), Section(11, {1, 0, 0x41, 0, 0x0B, 1, 'x'})});
  EXPECT_EQ(LoadOnly(ok).rc, 0);
}

// Plain fixtures must not pick up encodings of features wat2wasm enables by default.
TEST(WasmModule, SupportedFeaturesLoad) {
  Bytes b = Wat(R"((module
    (type $t2 (func (param i32) (result i32 i32)))
    (memory 1 2)
    (table 2 funcref)
    (global $g (mut i64) (i64.const 5))
    (func $two (type $t2) (local.get 0) (local.get 0))
    (func (export "f") (param i32) (result i32)
      local.get 0
      block (type $t2)
        call $two
      end
      drop drop
      (drop (i32.extend8_s (local.get 0)))
      (drop (i32.trunc_sat_f32_s (f32.const 1)))
      (memory.copy (i32.const 0) (i32.const 1) (i32.const 2))
      (memory.fill (i32.const 0) (i32.const 1) (i32.const 2))
      (call_indirect (type $t2) (local.get 0) (i32.const 0))
      drop)
    (elem (i32.const 0) $two)
    (data (i32.const 0) "abc")))");
  Bytes custom = Section(0, Cat({Str("ovex.test"), Str("payload")}));
  b.insert(b.end(), custom.begin(), custom.end());
  WasmModule* m = nullptr;
  WasmError e;
  ASSERT_EQ(WasmModule_Load(Alloc(), b.data(), b.size(), &m, &e), 0) << e.text;
  EXPECT_EQ(m->elemSegmentCount, 1u);
  EXPECT_EQ(m->elemSegments[0].count, 1u);
  EXPECT_EQ(m->elemIndices[0], 0u);
  EXPECT_EQ(m->dataSegmentCount, 1u);
  EXPECT_EQ(m->dataSegments[0].length, 3u);
  const uint8_t* contents = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(WasmModule_GetCustomSection(m, "ovex.test", &contents, &len), 0);
  EXPECT_EQ(std::string((const char*)contents, len), "\x07payload");
  EXPECT_EQ(WasmModule_GetCustomSection(m, "ovex.tes", &contents, &len), -1);
  EXPECT_EQ(WasmModule_GetCustomSection(m, nullptr, &contents, &len), -1);
  WasmLimits l{};
  ASSERT_EQ(WasmModule_GetMemoryLimits(m, &l), 0);
  EXPECT_EQ(l.min, 1u);
  EXPECT_EQ(l.max, 2u);
  EXPECT_EQ(l.hasMax, 1);
  ASSERT_EQ(WasmModule_GetTableLimits(m, &l), 0);
  EXPECT_EQ(l.min, 2u);
  EXPECT_EQ(l.hasMax, 0);
  WasmModule_Dispose(m);
}

TEST(WasmModule, Accessors) {
  Bytes b = Wat(R"((module
    (import "env" "h" (func (param i64) (result f32)))
    (import "env" "g" (global i32))
    (import "env" "mem" (memory 3 7))
    (global (mut f64) (f64.const 1))
    (func (export "run") (result i32) (i32.const 1))
    (export "run" (global 1))))",
                "--no-check");
  WasmModule* m = nullptr;
  WasmError e;
  // The duplicate name across kinds is refused, so use distinct names for accessors.
  ASSERT_EQ(WasmModule_Load(Alloc(), b.data(), b.size(), &m, &e), -2);
  EXPECT_STREQ(e.text, "duplicate export name");
  b = Wat(R"((module
    (import "env" "h" (func (param i64) (result f32)))
    (import "env" "g" (global i32))
    (import "env" "mem" (memory 3 7))
    (global (mut f64) (f64.const 1))
    (func (export "run") (result i32) (i32.const 1))
    (export "g" (global 1))))");
  ASSERT_EQ(WasmModule_Load(Alloc(), b.data(), b.size(), &m, &e), 0) << e.text;
  const WasmFuncType* t = WasmModule_GetFuncType(m, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->paramCount, 1u);
  EXPECT_EQ(t->params[0], WASM_TYPE_I64);
  EXPECT_EQ(t->results[0], WASM_TYPE_F32);
  t = WasmModule_GetFuncType(m, 1);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->results[0], WASM_TYPE_I32);
  EXPECT_EQ(WasmModule_GetFuncType(m, 2), nullptr);
  EXPECT_EQ(WasmModule_GetGlobalType(m, 0)->type, WASM_TYPE_I32);
  EXPECT_EQ(WasmModule_GetGlobalType(m, 0)->mutable_, 0);
  EXPECT_EQ(WasmModule_GetGlobalType(m, 1)->type, WASM_TYPE_F64);
  EXPECT_EQ(WasmModule_GetGlobalType(m, 1)->mutable_, 1);
  EXPECT_EQ(WasmModule_GetGlobalType(m, 2), nullptr);
  const WasmExport* ex = WasmModule_FindExport(m, "run", WASM_KIND_FUNCTION);
  ASSERT_NE(ex, nullptr);
  EXPECT_EQ(ex->index, 1u);
  EXPECT_EQ(WasmModule_FindExport(m, "run", WASM_KIND_GLOBAL), nullptr);
  EXPECT_EQ(WasmModule_FindExport(m, "g", WASM_KIND_GLOBAL)->index, 1u);
  WasmLimits l{};
  ASSERT_EQ(WasmModule_GetMemoryLimits(m, &l), 0);  // the imported memory
  EXPECT_EQ(l.min, 3u);
  EXPECT_EQ(l.max, 7u);
  EXPECT_EQ(WasmModule_GetMemoryLimits(m, nullptr), -1);
  EXPECT_EQ(m->importedFunctions, 1u);
  EXPECT_EQ(m->importedGlobals, 1u);
  EXPECT_EQ(m->importedMemories, 1u);
  EXPECT_EQ(m->totalFunctions, 2u);
  EXPECT_EQ(m->totalGlobals, 2u);
  EXPECT_EQ(WasmName_Compare(&m->imports[0].field, "h"), 0);
  EXPECT_EQ(WasmName_Compare(&m->imports[0].field, "hh"), -1);
  EXPECT_EQ(WasmName_Compare(&m->imports[0].field, ""), -1);
  EXPECT_EQ(WasmName_Compare(nullptr, "h"), -1);
  WasmModule_Dispose(m);
  EXPECT_EQ(WasmModule_GetFuncType(nullptr, 0), nullptr);
  WasmModule_Dispose(nullptr);
}
