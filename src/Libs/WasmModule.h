// WebAssembly module reader and validator: the first layer of the engine.
//
// WasmModule_Load decodes and validates a whole binary module (version 1) in one
// call, code included, and hands back a read-only record that the pre-decoder
// (WasmCode), the instances (WasmInstance) and the interpreter (WasmExec) only
// read. Supported beyond the MVP: multi-value, sign extension, non-trapping
// float-to-int, memory.copy/memory.fill and the data count section; everything
// else is refused with -3 and a "... is not supported" text.
//
// The reader copies nothing: names, type vectors, custom contents and data bytes
// point into the caller's bytes, which must stay unchanged until the module (and
// everything built from it) is disposed of.
//
// Result codes of every creating call of the engine: -1 malformed, -2 invalid,
// -3 unsupported, -4 limit (the text names it), -5 out of memory, -6 bad argument;
// WasmInstance adds -7 unresolved import and -8 out of bounds at instantiation.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Shared types of the engine ----

// The allocator every layer takes from its caller; both members must be set.
struct WasmAllocator {
  void* (*Alloc)(size_t size);  // NULL when no memory
  void (*Free)(void* block);
};

// Filled by every creating call when the caller passes one. A call clears it
// first and keeps only its first failure.
struct WasmError {
  int32_t code;     // 0 or the negative result
  uint32_t offset;  // module offset of the failure, 0 where none applies
  char text[96];    // NUL-terminated, at most 95 characters
};

// One value of the value stack, locals, globals and constant expressions. i32 and
// f32 share the 32-bit members, so the reinterpret instructions leave it unchanged.
// The 32-bit members are the low-order half of u64 in either byte order: a 32-bit
// value with the rest zero reads as the same u64 everywhere, and u32 of a 64-bit
// value is its wrap to 32 bits.
union WasmSlot {
  struct {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    uint32_t high32;
#endif
    union {
      int32_t i32;
      uint32_t u32;
      float f32;
    };
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_BIG_ENDIAN__
    uint32_t high32;
#endif
  };
  int64_t i64;
  uint64_t u64;
  double f64;
};
static_assert(sizeof(WasmSlot) == 8, "WasmSlot is one 64-bit word");

enum : uint8_t {
  WASM_TYPE_I32 = 0x7F,
  WASM_TYPE_I64 = 0x7E,
  WASM_TYPE_F32 = 0x7D,
  WASM_TYPE_F64 = 0x7C,
};

// A typed value across the API: call arguments, results, globals, host calls.
// A 32-bit value written by the engine has the rest of the slot zero.
struct WasmValue {
  uint8_t type;  // WASM_TYPE_*
  WasmSlot value;
};

// ---- Limits (exceeding one fails with -4 and a text naming it) ----

constexpr uint32_t WASM_MAX_MODULE_BYTES = 524288;
constexpr uint32_t WASM_MAX_CUSTOM_SECTIONS = 32;
constexpr uint32_t WASM_MAX_TYPES = 1024;
constexpr uint32_t WASM_MAX_PARAMS = 256;
constexpr uint32_t WASM_MAX_RESULTS = 16;
constexpr uint32_t WASM_MAX_IMPORTS = 256;
constexpr uint32_t WASM_MAX_FUNCTIONS = 8192;
constexpr uint32_t WASM_MAX_GLOBALS = 1024;
constexpr uint32_t WASM_MAX_EXPORTS = 1024;
constexpr uint32_t WASM_MAX_FUNCTION_BODY = 65536;
constexpr uint32_t WASM_MAX_LOCALS = 4096;
constexpr uint32_t WASM_MAX_BR_TABLE = 32768;
constexpr uint32_t WASM_MAX_STACK_HEIGHT = 4096;
constexpr uint32_t WASM_MAX_BLOCK_DEPTH = 256;
constexpr uint32_t WASM_MAX_ELEM_SEGMENTS = 64;
constexpr uint32_t WASM_MAX_ELEM_ENTRIES = 8192;
constexpr uint32_t WASM_MAX_DATA_SEGMENTS = 256;
constexpr uint32_t WASM_MAX_MEMORY_PAGES = 64;
constexpr uint32_t WASM_MAX_TABLE_SIZE = 8192;
constexpr uint32_t WASM_MAX_NAME_LEN = 1024;
constexpr uint32_t WASM_MAX_CODE_BYTES = 1048576;

// ---- Module records ----

// Kinds of imports and exports.
enum : uint8_t { WASM_KIND_FUNCTION = 0, WASM_KIND_TABLE = 1, WASM_KIND_MEMORY = 2, WASM_KIND_GLOBAL = 3 };

// Bytes inside the module; not NUL-terminated.
struct WasmName {
  const uint8_t* data;
  uint32_t length;
};

struct WasmFuncType {
  const uint8_t* params;  // one value-type byte per parameter
  uint32_t paramCount;
  const uint8_t* results;
  uint32_t resultCount;
};

struct WasmLimits {
  uint32_t min;
  uint32_t max;  // 0 when absent
  uint8_t hasMax;
};

struct WasmGlobalType {
  uint8_t type;     // value type
  uint8_t mutable_; // 0 const, 1 var
};

struct WasmImport {
  WasmName module;
  WasmName field;
  uint8_t kind;  // WASM_KIND_*
  uint32_t typeIndex;          // function
  WasmLimits limits;           // table, memory
  WasmGlobalType globalType;   // global
};

// opcode 0x41..0x44 with the constant in the slot (a 32-bit one in its 32-bit
// member), or 0x23 global.get with the global index in the slot's u32.
struct WasmConstExpr {
  uint8_t opcode;
  WasmSlot value;
};

struct WasmGlobal {
  WasmGlobalType type;
  WasmConstExpr init;
};

struct WasmExport {
  WasmName name;
  uint8_t kind;
  uint32_t index;
};

struct WasmFunction {
  uint32_t typeIndex;
  uint32_t bodyOffset;      // module offset of the body's first byte after its size
  uint32_t bodySize;
  uint32_t codeOffset;      // module offset of the first instruction
  uint32_t localCount;      // declared locals, parameters not counted
  uint32_t maxStackHeight;  // most operand-stack entries validation saw at once
};

struct WasmElemSegment {
  uint32_t tableIndex;  // 0 after validation
  WasmConstExpr offset;
  const uint32_t* indices;  // into the module's flat element array
  uint32_t count;
};

struct WasmDataSegment {
  uint32_t memoryIndex;  // 0 after validation
  WasmConstExpr offset;
  const uint8_t* bytes;  // into the module bytes
  uint32_t length;
};

struct WasmCustomSection {
  WasmName name;
  const uint8_t* contents;  // after the name
  uint32_t length;
};

struct WasmModule {
  WasmAllocator allocator;
  const uint8_t* bytes;
  uint32_t length;
  WasmFuncType* types;
  uint32_t typeCount;
  WasmImport* imports;
  uint32_t importCount;
  uint32_t importedFunctions;
  uint32_t importedTables;
  uint32_t importedMemories;
  uint32_t importedGlobals;
  WasmFunction* functions;  // defined functions only
  uint32_t functionCount;
  WasmLimits tableLimits;
  uint8_t hasTable;
  WasmLimits memoryLimits;
  uint8_t hasMemory;
  WasmGlobal* globals;  // defined globals only
  uint32_t globalCount;
  WasmExport* exports;
  uint32_t exportCount;
  uint32_t startIndex;
  uint8_t hasStart;
  WasmElemSegment* elemSegments;
  uint32_t elemSegmentCount;
  uint32_t* elemIndices;
  uint32_t elemIndexCount;
  WasmDataSegment* dataSegments;
  uint32_t dataSegmentCount;
  WasmCustomSection* customSections;
  uint32_t customSectionCount;
  uint8_t hasDataCount;
  uint32_t dataCount;
  uint32_t totalFunctions;  // imported plus defined, per index space
  uint32_t totalTables;
  uint32_t totalMemories;
  uint32_t totalGlobals;
};

// ---- Interface ----

// Reads and validates a module. 0 and *module, or a negative code with the error
// filled and *module NULL (set to NULL first). Nothing stays allocated on failure.
int WasmModule_Load(const WasmAllocator* allocator, const uint8_t* bytes, size_t length, WasmModule** module,
                    WasmError* error);
// Frees the module's arrays and record (not the bytes); NULL ignored.
void WasmModule_Dispose(WasmModule* module);
// 0 with the contents of the first custom section of that name; -1 none or NULL argument.
int WasmModule_GetCustomSection(const WasmModule* module, const char* name, const uint8_t** contents,
                                uint32_t* length);
// Type of an imported or defined function; NULL outside the function space.
const WasmFuncType* WasmModule_GetFuncType(const WasmModule* module, uint32_t functionIndex);
// Type of an imported or defined global; NULL outside the global space.
const WasmGlobalType* WasmModule_GetGlobalType(const WasmModule* module, uint32_t globalIndex);
// First export of that kind and name; NULL when none.
const WasmExport* WasmModule_FindExport(const WasmModule* module, const char* name, uint8_t kind);
// Limits of the defined memory (table), else of the first imported one: 0; -1 none or NULL.
int WasmModule_GetMemoryLimits(const WasmModule* module, WasmLimits* limits);
int WasmModule_GetTableLimits(const WasmModule* module, WasmLimits* limits);
// 0 when the name has exactly the bytes of the NUL-terminated text; -1 otherwise or NULL.
int WasmName_Compare(const WasmName* name, const char* text);
