// WebAssembly code pre-decoder: translates every validated function body once into
// the compact internal code that WasmExec runs.
//
// Internal code: one opcode byte, then fixed-width little-endian operands (u32
// unless noted, unaligned). Targets are absolute offsets in the code buffer;
// heights count value slots above the activation's operand base.
//   0x00 unreachable      0x01 nop (also at every block/loop start and inner end)
//   0x02 jump t           0x03 t: pop i32, jump when 0 (if)
//   0x04 t h a(byte)      branch: move the top a slots down to h, drop the rest, jump
//   0x05 t h a            pop i32; when not 0 as 0x04
//   0x06 t                pop i32; jump when not 0
//   0x07 n a (n+1)x(t h)  br_table: pop index, pick pair (last when index >= n), as 0x04
//   0x0F return           0x10 f defined call (imports not counted)
//   0x11 id call_indirect with the canonical type id
//   0x12 f host call (imported function f)
//   0x13/0x14/0x15 l(byte) local.get/set/tee of locals 0..255
//   0x16 v(signed byte)   i32.const -128..127
//   0x1A drop, 0x1B select; 0x20/0x21/0x22 l local.get/set/tee from 256 up
//   0x23/0x24 g global.get/set; 0x28..0x3E offset: loads and stores (no alignment)
//   0x3F memory.size, 0x40 memory.grow; 0x41 u32, 0x42 u64, 0x43 bits32, 0x44 bits64
//   0x45..0xC4 numeric instructions as in the binary format
//   0xC5..0xCC saturating truncations (0xFC 0..7), 0xCD memory.copy, 0xCE memory.fill
//   0xCF, 0xD0 the interpreter's entry stub (never produced here)
//   0xD1 end of function: follows the final 0x0F; branches to the function's label land here
#pragma once

#include <cstdint>

#include "WasmModule.h"

struct WasmCodeStats {
  uint32_t codeBytes;
  uint32_t sourceBytes;     // instruction bytes of all bodies
  uint32_t sideTableBytes;  // type map and function records
  uint32_t functionCount;
  uint32_t largestFrame;    // largest frame slots of any function
  uint32_t memoryBlocks;    // blocks held, the record included
};

struct WasmCodeFunc {
  uint32_t codeOffset;
  uint32_t codeLength;
  uint32_t functionIndex;  // in the module's function space
  uint32_t typeIndex;
  uint32_t paramCount;
  uint32_t localCount;     // declared locals
  uint32_t resultCount;
  uint32_t frameSlots;     // params + locals + deepest operand stack
  uint32_t sourceLength;   // instruction bytes in the module's body
};

struct WasmCode {
  WasmAllocator allocator;
  const WasmModule* module;
  uint8_t* code;
  uint32_t codeSize;
  WasmCodeFunc* functions;
  uint32_t functionCount;
  uint32_t* typeMap;          // canonical id per type, then per function; NULL without types and functions
  const uint32_t* funcTypeIds;  // second part of the type map
  uint32_t importedFunctions;
  WasmCodeStats stats;
  // The interpreter's copy of code, same size and layout, with some straight-line
  // groups fused; it shares code's block. NULL when code is.
  const uint8_t* fused;
};

// 0 and *code, or -6 "NULL argument", -5 "out of memory", -4 "pre-decoded code
// larger than WASM_MAX_CODE_BYTES" (at the body offset of the function that
// crossed it), -2 "pre-decoder: body differs from what was validated"; *code NULL
// (set first) on failure and nothing stays allocated.
int WasmCode_Build(const WasmAllocator* allocator, const WasmModule* module, WasmCode** code, WasmError* error);
void WasmCode_Dispose(WasmCode* code);  // NULL ignored
int WasmCode_GetStats(const WasmCode* code, WasmCodeStats* stats);  // 0, -1 NULL argument
// Record of a defined function by its function-space index; NULL for imports,
// indices beyond the functions or a NULL code.
const WasmCodeFunc* WasmCode_GetFunc(const WasmCode* code, uint32_t functionIndex);
