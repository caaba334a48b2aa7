// Helpers shared by the engine's four layers; not part of the public interface.
#pragma once

#include <cstdint>
#include <cstring>

#include "WasmModule.h"

// Clears the record (NULL ignored).
void WasmError_Clear(WasmError* error);
// Records the failure when the record exists and holds none yet; the text is cut
// at 95 characters. Returns code so that callers can `return WasmError_Set(...)`.
int WasmError_Set(WasmError* error, int code, uint32_t offset, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

inline bool WasmAllocator_IsValid(const WasmAllocator* allocator) {
  return allocator && allocator->Alloc && allocator->Free;
}

// Zero-filled block; NULL when the allocator fails or count * size overflows.
inline void* WasmAllocator_Calloc(const WasmAllocator* allocator, size_t count, size_t size) {
  if (size && count > SIZE_MAX / size) return NULL;
  size_t bytes = count * size;
  void* block = allocator->Alloc(bytes ? bytes : 1);
  if (block) memset(block, 0, bytes ? bytes : 1);
  return block;
}

inline void WasmAllocator_Release(const WasmAllocator* allocator, void* block) {
  if (block) allocator->Free(block);
}

// Canonical quiet NaNs and the bit views the interpreter's float rules use.
inline uint32_t WasmBits_F32(float value) {
  uint32_t bits;
  memcpy(&bits, &value, 4);
  return bits;
}
inline uint64_t WasmBits_F64(double value) {
  uint64_t bits;
  memcpy(&bits, &value, 8);
  return bits;
}
inline float WasmBits_ToF32(uint32_t bits) {
  float value;
  memcpy(&value, &bits, 4);
  return value;
}
inline double WasmBits_ToF64(uint64_t bits) {
  double value;
  memcpy(&value, &bits, 8);
  return value;
}

// ---- Fused code ----
//
// WasmCode_Build keeps beside the internal code a copy of the same size and layout
// (WasmCode::fused) in which the first byte of some straight-line groups is
// replaced by one of the codes below, and the first byte of a few rare
// instructions by the escape (WASM_FUSED_ESCAPED); every other byte is the
// internal code's, except that big-endian hosts hold the 32- and 64-bit operands
// in host order (one load each). The interpreter runs the copy: a fused code
// executes its whole group in one dispatch and charges one unit per instruction of
// the group, but only when the budget left is larger than the group and nothing in
// it would trap; otherwise it runs the group's first instruction as the internal
// code does and the rest follow one by one. Positions, targets and traps therefore
// mean what they mean in the internal code.
//
// Binary groups: a source form, a binary operation on 32-bit values
// (WASM_FUSED_BINOPS) and a destination. Sources: LL local.get a, local.get b; LK
// local.get a, i32.const k (byte); LW the same with a 32-bit constant (i32.const
// or f32.const); SL the stack top and local.get b; SK the stack top and i32.const
// k (byte); SW the same with a 32-bit constant; SS the two top slots (no push
// destination). Destinations: push, local.set, local.tee, br_if
// (0x06). Code = WASM_FUSED_BIN + form * 5 + destination; the fifth code of each
// form and the SS push code are codes of their own (WASM_FUSED_DIRECT).
enum : uint8_t {
  WASM_FUSED_BIN = 0xD2,  // 0xD2 .. 0xF4 (7 forms x 5)
  WASM_FUSED_NOPS = 0xF5,       // two or more nops
  WASM_FUSED_NOP_GET = 0xF6,    // nop, local.get (byte)
  WASM_FUSED_TEE_BRIF = 0xF8,   // local.tee (byte), br_if (0x06)
  WASM_FUSED_GET_SET = 0xF9,    // local.get (byte), local.set (byte)
  WASM_FUSED_EQZ_BRIF = 0xFA,   // i32.eqz, br_if (0x06)
  WASM_FUSED_EQZ_IF = 0xFB,     // i32.eqz, if entry (0x03)
  WASM_FUSED_BRIF_NOP = 0xFC,   // br_if (0x06), nop
};
// Internal codes that compiled code seldom holds lend their codes to groups: the
// copy holds WASM_FUSED_ESCAPE where they start an instruction, and the escape runs
// the internal code's instruction (one dispatch more). X(code)
#define WASM_FUSED_ESCAPED(X)                                                      \
  X(0x79) X(0x7A) X(0x7B) X(0x89) X(0x8A) X(0x8D) X(0x8E) X(0x8F) X(0x90) X(0x98) \
  X(0x9B) X(0x9C) X(0x9D) X(0x9E) X(0xA6) X(0xBC) X(0xBD) X(0xBE) X(0xBF)
enum : uint8_t {
  WASM_FUSED_ESCAPE = 0xBC,
  WASM_FUSED_K_SET_NOP = 0xBD,     // i32.const k (byte), local.set (byte), nop
  WASM_FUSED_GET_BRIF = 0xBE,      // local.get (byte), br_if (0x06)
  WASM_FUSED_GET_EQZ_BRIF = 0xBF,  // local.get (byte), i32.eqz, br_if (0x06)
};
// local.get (byte) and an i32 load: 0x08 i32.load, 0x09 to 0x0C load8_s, load8_u,
// load16_s, load16_u (codes the internal code leaves unused).
enum : uint8_t { WASM_FUSED_GET_LOAD = 0x08 };
// A constant into a local (also unused codes of the internal code).
enum : uint8_t {
  WASM_FUSED_K_SET = 0x0D,  // i32.const k (byte), local.set (byte)
  WASM_FUSED_W_SET = 0x0E,  // i32.const or f32.const (32-bit), local.set (byte)
};
// The commonest binary groups also have a code of their own (codes that neither
// the internal code nor the groups above use, and escaped codes), which saves the
// dispatch on the operation byte: X(code, form, destination, operation).
#define WASM_FUSED_DIRECT(X)                                                                      \
  X(0x17, LK, PUSH, 0x77) X(0x18, LW, PUSH, 0x71) X(0x19, SS, BRIF, 0x46) X(0x1C, LL, TEE, 0x94) \
  X(0x1D, SL, TEE, 0x94) X(0x1E, SL, PUSH, 0x94) X(0x1F, LL, PUSH, 0x93) X(0x25, LL, PUSH, 0x92) \
  X(0x26, LK, TEE, 0x6A) X(0x27, LK, PUSH, 0x6A) X(0xF0, LL, PUSH, 0x6A) X(0xF7, SK, BRIF, 0x47) \
  X(0xFD, LK, SET, 0x6A) X(0xFE, LK, PUSH, 0x76) X(0xFF, LL, PUSH, 0x71) X(0xD6, SL, SET, 0x92) \
  X(0xDB, SW, BRIF, 0x5F) X(0xE0, SS, TEE, 0x92) X(0xE5, SL, TEE, 0x92) X(0xEA, SS, SET, 0x92)  \
  X(0xEF, SL, PUSH, 0x6A) X(0xF4, SK, PUSH, 0x6A)                                                 \
  X(0x79, SK, BRIF, 0x4B) X(0x7A, SL, SET, 0x6A) X(0x7B, LK, BRIF, 0x49) X(0x89, SS, SET, 0x6A)  \
  X(0x8A, LL, TEE, 0x6A) X(0x8D, SK, PUSH, 0x77) X(0x8E, LW, PUSH, 0x6A) X(0x8F, LL, PUSH, 0x73) \
  X(0x90, SW, PUSH, 0x5F) X(0x98, LK, BRIF, 0x4A) X(0x9B, SS, BRIF, 0x4A) X(0x9C, LL, SET, 0x6A)  \
  X(0x9D, LK, PUSH, 0x73) X(0x9E, SL, PUSH, 0x71) X(0xA6, LW, BRIF, 0x46)
enum : uint8_t { WASM_FUSED_EQ_BRIF = 0x19 };  // the SS br_if group of i32.eq above
enum : uint8_t { WASM_FUSED_LL, WASM_FUSED_LK, WASM_FUSED_LW, WASM_FUSED_SL, WASM_FUSED_SK, WASM_FUSED_SW, WASM_FUSED_SS };
enum : uint8_t { WASM_FUSED_PUSH, WASM_FUSED_SET, WASM_FUSED_TEE, WASM_FUSED_BRIF };

// The binary operations on 32-bit values that fused groups take: X(opcode, the
// result's bits from the operands' bits x and y). The float ones expand only
// where the interpreter defines WASM_F32 and its NaN-ruled WASM_F32_ADD, _SUB, _MUL.
#define WASM_FUSED_BINOPS(X)                                       \
  X(0x46, x == y) X(0x47, x != y) X(0x48, (int32_t)x < (int32_t)y) \
  X(0x49, x < y) X(0x4A, (int32_t)x > (int32_t)y) X(0x4B, x > y)   \
  X(0x4C, (int32_t)x <= (int32_t)y) X(0x4D, x <= y)                \
  X(0x4E, (int32_t)x >= (int32_t)y) X(0x4F, x >= y)                \
  X(0x6A, x + y) X(0x6B, x - y) X(0x6C, x * y) X(0x71, x & y)      \
  X(0x72, x | y) X(0x73, x ^ y) X(0x74, x << (y & 31))             \
  X(0x75, (uint32_t)((int32_t)x >> (y & 31))) X(0x76, x >> (y & 31)) \
  X(0x77, (x << (y & 31)) | (x >> ((32 - (y & 31)) & 31)))         \
  X(0x78, (x >> (y & 31)) | (x << ((32 - (y & 31)) & 31)))          \
  X(0x5B, WASM_F32(x) == WASM_F32(y)) X(0x5C, WASM_F32(x) != WASM_F32(y)) \
  X(0x5D, WASM_F32(x) < WASM_F32(y)) X(0x5E, WASM_F32(x) > WASM_F32(y))   \
  X(0x5F, WASM_F32(x) <= WASM_F32(y)) X(0x60, WASM_F32(x) >= WASM_F32(y)) \
  X(0x92, WASM_F32_ADD(x, y)) X(0x93, WASM_F32_SUB(x, y)) X(0x94, WASM_F32_MUL(x, y))

// Length in bytes of the internal-code instruction at p (br_table included).
inline uint32_t WasmCode_InstrLength(const uint8_t* p) {
  uint8_t op = p[0];
  if (op >= 0x28 && op <= 0x3E) return 5;
  switch (op) {
    case 0x02: case 0x03: case 0x06: case 0x10: case 0x11: case 0x12:
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x41: case 0x43:
      return 5;
    case 0x04: case 0x05: return 10;
    case 0x07: return 6 + (p[1] | p[2] << 8 | p[3] << 16 | (uint32_t)p[4] << 24) * 8 + 8;
    case 0x13: case 0x14: case 0x15: case 0x16: return 2;
    case 0x42: case 0x44: return 9;
    default: return 1;
  }
}
