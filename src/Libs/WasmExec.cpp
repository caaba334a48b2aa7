// WebAssembly interpreter over the pre-decoded code of WasmCode.
//
// Registers live in locals while a slice runs and are stored in the record when
// it ends and before every host call. sp points at the top operand (one below the
// operand base when the operand stack is empty); the record keeps the first free
// slot instead. Dispatch is a computed goto on the opcode byte of the fused copy
// of the internal code (WasmInternal.h): the same bytes, except that common
// straight-line groups start with a code that runs the whole group when the
// budget leaves room for it. Positions outside the loop (the record, the frame
// stack, traps) are always those of the internal code.
//
// Budget: NEXT() decrements and tests once after every counted instruction, so
// exits in the middle of an instruction (trap, host yield or exit, the entry
// function's return) account for it themselves; the entry stub and 0xD1 go
// through DISPATCH() and cost nothing.
//
// The value stack needs no per-push check: a call reserves its callee's whole
// frame (locals and deepest operand stack, from validation), and host calls, the
// only pushes outside such a frame, check their results' room themselves.
#include "WasmExec.h"

#include <cmath>
#include <cstring>

#include "WasmInternal.h"

// ---- Float rules ----

static constexpr uint32_t kF32Quiet = 0x00400000;
static constexpr uint64_t kF64Quiet = 0x0008000000000000ull;

// The NaN result out of line, so that the operands need no copy in integer registers.
static __attribute__((noinline, cold)) float s_F32NanOf(float a, float b) {
  if (a != a) return WasmBits_ToF32(WasmBits_F32(a) | kF32Quiet);
  if (b != b) return WasmBits_ToF32(WasmBits_F32(b) | kF32Quiet);
  return WasmBits_ToF32(0xFFC00000u);
}

static inline float s_F32Nan(float r, float a, float b) {
  if (__builtin_expect(r == r, 1)) return r;
  return s_F32NanOf(a, b);
}

static inline double s_F64Nan(double r, double a, double b) {
  if (r == r) return r;
  if (a != a) return WasmBits_ToF64(WasmBits_F64(a) | kF64Quiet);
  if (b != b) return WasmBits_ToF64(WasmBits_F64(b) | kF64Quiet);
  return WasmBits_ToF64(0xFFF8000000000000ull);
}

static inline float s_F32Sqrt(float a) {
  float r = sqrtf(a);
  if (r == r) return r;
  return WasmBits_ToF32(a != a ? (WasmBits_F32(a) | kF32Quiet) : 0xFFC00000u);
}

static inline double s_F64Sqrt(double a) {
  double r = sqrt(a);
  if (r == r) return r;
  return WasmBits_ToF64(a != a ? (WasmBits_F64(a) | kF64Quiet) : 0xFFF8000000000000ull);
}

static inline float s_F32Min(float a, float b) {
  if (a != a || b != b) return WasmBits_ToF32(0x7FC00000u);
  if (a == 0 && b == 0) return WasmBits_ToF32(WasmBits_F32(a) | WasmBits_F32(b));
  return a < b ? a : b;
}

static inline float s_F32Max(float a, float b) {
  if (a != a || b != b) return WasmBits_ToF32(0x7FC00000u);
  if (a == 0 && b == 0) return WasmBits_ToF32(WasmBits_F32(a) & WasmBits_F32(b));
  return a > b ? a : b;
}

static inline double s_F64Min(double a, double b) {
  if (a != a || b != b) return WasmBits_ToF64(0x7FF8000000000000ull);
  if (a == 0 && b == 0) return WasmBits_ToF64(WasmBits_F64(a) | WasmBits_F64(b));
  return a < b ? a : b;
}

static inline double s_F64Max(double a, double b) {
  if (a != a || b != b) return WasmBits_ToF64(0x7FF8000000000000ull);
  if (a == 0 && b == 0) return WasmBits_ToF64(WasmBits_F64(a) & WasmBits_F64(b));
  return a > b ? a : b;
}

enum RoundMode { kCeil, kFloor, kTrunc, kNearest };

// Rounding on the bit pattern, independent of the floating-point environment.
// Generic over the width: E exponent bits, M fraction bits.
template <typename U, int M, int E>
static inline U s_Round(U bits, RoundMode mode) {
  constexpr int kBias = (1 << (E - 1)) - 1;
  constexpr U kSign = (U)1 << (M + E);
  constexpr U kExpMask = (((U)1 << E) - 1) << M;
  constexpr U kFrac = ((U)1 << M) - 1;
  constexpr U kOne = (U)kBias << M;
  U sign = bits & kSign;
  int exp = (int)((bits & kExpMask) >> M);
  if (exp == (1 << E) - 1) return (bits & kFrac) ? (bits | ((U)1 << (M - 1))) : bits;  // NaN quieted, inf
  if (exp >= kBias + M) return bits;                                                  // already integral
  if (exp < kBias) {                                                                  // |x| < 1
    if ((bits & ~kSign) == 0) return bits;
    switch (mode) {
      case kCeil: return sign ? sign : kOne;
      case kFloor: return sign ? (sign | kOne) : 0;
      case kTrunc: return sign;
      default: {
        bool aboveHalf = exp == kBias - 1 && (bits & kFrac) != 0;
        return aboveHalf ? (sign | kOne) : sign;
      }
    }
  }
  int shift = kBias + M - exp;  // fraction bits below the integer place, 1..M
  U fracMask = ((U)1 << shift) - 1;
  U frac = bits & fracMask;
  if (frac == 0) return bits;
  U truncated = bits & ~fracMask;
  U up = truncated + ((U)1 << shift);  // one unit of the last integer place, in magnitude
  switch (mode) {
    case kCeil: return sign ? truncated : up;
    case kFloor: return sign ? up : truncated;
    case kTrunc: return truncated;
    default: {
      U half = (U)1 << (shift - 1);
      if (frac > half) return up;
      if (frac < half) return truncated;
      return (truncated & ((U)1 << shift)) ? up : truncated;
    }
  }
}

static inline float s_F32Round(float a, RoundMode mode) {
  return WasmBits_ToF32(s_Round<uint32_t, 23, 8>(WasmBits_F32(a), mode));
}

static inline double s_F64Round(double a, RoundMode mode) {
  return WasmBits_ToF64(s_Round<uint64_t, 52, 11>(WasmBits_F64(a), mode));
}

static inline float s_F32Copysign(float a, float b) {
  return WasmBits_ToF32((WasmBits_F32(a) & 0x7FFFFFFFu) | (WasmBits_F32(b) & 0x80000000u));
}

static inline double s_F64Copysign(double a, double b) {
  return WasmBits_ToF64((WasmBits_F64(a) & 0x7FFFFFFFFFFFFFFFull) | (WasmBits_F64(b) & 0x8000000000000000ull));
}

static inline uint32_t s_Rotl32(uint32_t a, uint32_t n) {
  n &= 31;
  return n ? (a << n) | (a >> (32 - n)) : a;
}
static inline uint32_t s_Rotr32(uint32_t a, uint32_t n) {
  n &= 31;
  return n ? (a >> n) | (a << (32 - n)) : a;
}
static inline uint64_t s_Rotl64(uint64_t a, uint64_t n) {
  n &= 63;
  return n ? (a << n) | (a >> (64 - n)) : a;
}
static inline uint64_t s_Rotr64(uint64_t a, uint64_t n) {
  n &= 63;
  return n ? (a >> n) | (a << (64 - n)) : a;
}

// Saturating truncations: NaN gives 0, out-of-range values clamp.
static inline int32_t s_SatI32(double a) {
  if (a != a) return 0;
  if (a <= -2147483648.0) return INT32_MIN;
  if (a >= 2147483647.0) return INT32_MAX;
  return (int32_t)a;
}
static inline uint32_t s_SatU32(double a) {
  if (a != a || a <= 0) return 0;
  if (a >= 4294967295.0) return UINT32_MAX;
  return (uint32_t)a;
}
static inline int64_t s_SatI64(double a) {
  if (a != a) return 0;
  if (a < -9223372036854775808.0) return INT64_MIN;
  if (a >= 9223372036854775808.0) return INT64_MAX;
  return (int64_t)a;
}
static inline uint64_t s_SatU64(double a) {
  if (a != a || a <= 0) return 0;
  if (a >= 18446744073709551616.0) return UINT64_MAX;
  return (uint64_t)a;
}

// ---- Interface ----

const char* WasmExec_TrapText(int32_t code) {
  switch (code) {
    case 1: return "unreachable";
    case 2: return "integer divide by zero";
    case 3: return "integer overflow";
    case 4: return "invalid conversion to integer";
    case 5: return "out of bounds memory access";
    case 6: return "undefined element";
    case 7: return "indirect call type mismatch";
    case 8: return "uninitialized element";
    case 9: return "call stack exhausted";
    case 10: return "host function failed";
    default: return "unknown trap";
  }
}

static constexpr uint32_t kSpareSlots = 4;

// Marks a record whose stacks came from WasmExec_Init, so that a second Init can
// free them; a record in fresh caller storage does not match it.
static uintptr_t s_Seal(const WasmExec* exec) {
  return (uintptr_t)exec ^ (uintptr_t)exec->stack ^ ((uintptr_t)exec->frames << 1) ^ (uintptr_t)0x5EA1ED0Bu;
}

int WasmExec_Init(WasmExec* exec, const WasmAllocator* allocator, uint32_t slotCount, uint32_t frameCapacity) {
  if (!exec || !WasmAllocator_IsValid(allocator)) return -6;
  if (exec->stack && exec->seal == s_Seal(exec)) WasmExec_Dispose(exec);  // initialised before: no leak
  memset(exec, 0, sizeof(*exec));
  exec->state = WASM_EXEC_NO_CALL;
  exec->allocator = *allocator;
  if (slotCount == 0) slotCount = 2048;
  if (frameCapacity == 0) frameCapacity = 256;
  // Four spare slots past the end, which a call's inline clearing of locals may write.
  exec->stack = (WasmSlot*)WasmAllocator_Calloc(allocator, (size_t)slotCount + kSpareSlots, sizeof(WasmSlot));
  exec->frames = exec->stack ? (WasmExecFrame*)WasmAllocator_Calloc(allocator, frameCapacity, sizeof(WasmExecFrame))
                             : NULL;
  if (!exec->stack || !exec->frames) {
    WasmAllocator_Release(allocator, exec->stack);
    exec->stack = NULL;
    exec->frames = NULL;
    return -5;
  }
  exec->slotCount = slotCount;
  exec->frameCapacity = frameCapacity;
  exec->seal = s_Seal(exec);
  return 0;
}

void WasmExec_Dispose(WasmExec* exec) {
  if (!exec) return;
  if (exec->allocator.Free) {
    WasmAllocator_Release(&exec->allocator, exec->stack);
    WasmAllocator_Release(&exec->allocator, exec->frames);
  }
  exec->stack = NULL;
  exec->frames = NULL;
  exec->seal = 0;
  exec->slotCount = 0;
  exec->frameCapacity = 0;
  exec->instance = NULL;
  exec->state = WASM_EXEC_NO_CALL;
}

static void s_ToSlot(WasmSlot* slot, const WasmValue* v) {
  slot->u64 = 0;
  if (v->type == WASM_TYPE_I32 || v->type == WASM_TYPE_F32)
    slot->u32 = v->value.u32;
  else
    slot->u64 = v->value.u64;
}

static void s_ToValue(WasmValue* v, uint8_t type, const WasmSlot* slot) {
  v->type = type;
  v->value.u64 = 0;
  if (type == WASM_TYPE_I32 || type == WASM_TYPE_F32)
    v->value.u32 = slot->u32;
  else
    v->value.u64 = slot->u64;
}

int WasmExec_Start(WasmExec* exec, WasmInstance* instance, uint32_t functionIndex, const WasmValue* args,
                   uint32_t argCount) {
  if (!exec || !instance || !exec->stack) return -6;
  if (argCount && !args) return -6;
  const WasmFuncType* type = WasmModule_GetFuncType(instance->module, functionIndex);
  if (!type || argCount != type->paramCount) return -6;
  for (uint32_t i = 0; i < argCount; i++)
    if (args[i].type != type->params[i]) return -6;
  if (exec->slotCount < type->paramCount || exec->slotCount < type->resultCount) return -6;
  for (uint32_t i = 0; i < argCount; i++) s_ToSlot(&exec->stack[i], &args[i]);
  exec->instance = instance;
  exec->entryFunction = functionIndex;
  exec->entryStub[0] = 0xCF;
  WasmMem_WriteU32(exec->entryStub + 1, functionIndex);
  exec->entryStub[5] = 0xD0;
  exec->position = exec->entryStub;
  exec->framePointer = exec->stack;
  exec->stackTop = exec->stack + argCount;
  exec->function = NULL;
  exec->depth = 0;
  memset(&exec->trap, 0, sizeof(exec->trap));
  exec->exitCode = 0;
  instance->exitCode = 0;
  exec->state = WASM_EXEC_RUNNING;
  return 0;
}

int WasmExec_GetResults(const WasmExec* exec, WasmValue* values, uint32_t capacity, uint32_t* count) {
  if (!exec || !count || exec->state != WASM_EXEC_DONE || !exec->instance) return -1;
  const WasmFuncType* type = WasmModule_GetFuncType(exec->instance->module, exec->entryFunction);
  if (!type) return -1;
  *count = type->resultCount;
  if (!values) return capacity == 0 ? 0 : -1;
  if (capacity < type->resultCount) return -1;
  for (uint32_t i = 0; i < type->resultCount; i++) s_ToValue(&values[i], type->results[i], &exec->stack[i]);
  return 0;
}

const WasmTrap* WasmExec_GetTrap(const WasmExec* exec) {
  return exec && exec->state == WASM_EXEC_TRAPPED ? &exec->trap : NULL;
}

int32_t WasmExec_GetExitCode(const WasmExec* exec) { return exec ? exec->exitCode : 0; }

WasmInstance* WasmExec_GetInstance(const WasmExec* exec) { return exec ? exec->instance : NULL; }

// Host path shared by host calls, call_indirect to an import and the entry stub.
// *spp points at the top operand (the parameters). Returns the host's result
// normalised to 0, 1 or 2, -1 for a failing host (hostError set) or -9 when the
// results do not fit on the value stack.
static int s_CallHost(WasmExec* e, uint32_t index, WasmSlot** spp, int32_t* hostError) {
  WasmInstance* inst = e->instance;
  const WasmCode* code = inst->code;
  const WasmFuncType* type = &inst->module->types[code->funcTypeIds[index]];
  uint32_t p = type->paramCount, r = type->resultCount;
  WasmSlot* sp = *spp;
  WasmSlot* first = sp + 1 - p;
  for (uint32_t i = 0; i < p; i++) s_ToValue(&e->hostArgs[i], type->params[i], &first[i]);
  sp -= p;
  for (uint32_t i = 0; i < r; i++) {
    e->hostResults[i].type = type->results[i];
    e->hostResults[i].value.u64 = 0;
  }
  if ((size_t)(e->stack + e->slotCount - (sp + 1)) < r) return -9;
  e->stackTop = sp + 1;
  int32_t rc = inst->hostFunctions[index](inst->user, inst, e->hostArgs, e->hostResults);
  if (rc < 0) {
    *hostError = rc;
    return -1;
  }
  for (uint32_t i = 0; i < r; i++) s_ToSlot(++sp, &e->hostResults[i]);
  *spp = sp;
  return rc == 1 || rc == 2 ? rc : 0;
}

// A 32-bit value written as the whole slot, so that the 32-bit member reads it and
// the rest is zero: later whole-slot copies (locals, branches) then read back what
// one store wrote instead of stalling on a narrower store. The 32-bit members are
// the low half of u64 in either byte order.
#define S32(v) ((uint64_t)(uint32_t)(v))

// Operands of the fused copy, which holds them in host order (WasmInternal.h): one
// load each, also on big-endian hosts.
static inline uint32_t s_CodeU32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
static inline uint64_t s_CodeU64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}
#define R32(p) s_CodeU32(p)
#define R64(p) s_CodeU64(p)

// The float operations of fused groups, with the interpreter's NaN rules.
// WASM_F32(x) names the float beside the bits x (xf), which the sources load from
// the slot as a float: no trip through an integer register.
#define WASM_F32(b) b##f
#define WASM_F32_ADD(x, y) WasmBits_F32(s_F32Nan(WASM_F32(x) + WASM_F32(y), WASM_F32(x), WASM_F32(y)))
#define WASM_F32_SUB(x, y) WasmBits_F32(s_F32Nan(WASM_F32(x) - WASM_F32(y), WASM_F32(x), WASM_F32(y)))
#define WASM_F32_MUL(x, y) WasmBits_F32(s_F32Nan(WASM_F32(x) * WASM_F32(y), WASM_F32(x), WASM_F32(y)))

// The operations that get a block of their own in every fused form; the others
// share one block per form, which switches on the operation.
#define WASM_FUSED_HOT(X)                                                            \
  X(0x6A, x + y) X(0x71, x & y) X(0x46, x == y) X(0x73, x ^ y)                       \
  X(0x77, (x << (y & 31)) | (x >> ((32 - (y & 31)) & 31))) X(0x92, WASM_F32_ADD(x, y)) \
  X(0x94, WASM_F32_MUL(x, y))

// The i32 comparisons besides eq: a block of their own in every br_if destination
// (loop and range tests), the other destinations use the shared block.
#define WASM_FUSED_CMP(X)                                                            \
  X(0x47, x != y) X(0x48, (int32_t)x < (int32_t)y) X(0x49, x < y)                  \
  X(0x4A, (int32_t)x > (int32_t)y) X(0x4B, x > y) X(0x4C, (int32_t)x <= (int32_t)y) \
  X(0x4D, x <= y) X(0x4E, (int32_t)x >= (int32_t)y) X(0x4F, x >= y)

// The operation of a fused binary group outside WASM_FUSED_HOT.
static inline __attribute__((always_inline)) uint32_t s_FusedBin(uint8_t op, uint32_t x, uint32_t y) {
  const float xf = WasmBits_ToF32(x), yf = WasmBits_ToF32(y);
#define S_BIN(c, e) \
  case c:           \
    return (uint32_t)(e);
  switch (op) {
    WASM_FUSED_BINOPS(S_BIN)
    default:
      return 0;  // never: the pre-decoder fuses only these
  }
#undef S_BIN
}

// Whether the n bytes at address addr + off lie inside a memory of size bytes. The
// memory never exceeds 0xFFFF0000 bytes, so whatever is inside has an end that fits
// 32 bits: 32-bit hosts test two carries and one compare instead of 64-bit sums.
static inline bool s_InBounds(uint32_t addr, uint32_t off, uint32_t n, size_t size) {
#if UINTPTR_MAX > 0xFFFFFFFFu
  return (uint64_t)addr + off + n <= size;
#else
  uint32_t ea, end;
  bool carry = __builtin_add_overflow(addr, off, &ea);
  carry |= __builtin_add_overflow(ea, n, &end);
  return !carry & (end <= size);
#endif
}

// The interpreter proper. It leaves the new state in the record and returns the
// budget left; keeping the caller's count pointer and the given budget out of it
// leaves one more register to the hot state.
static __attribute__((noinline)) uint32_t s_Run(WasmExec* exec, uint32_t budgetGiven) {

  // Only what the common instructions use lives in locals; calls, returns and
  // traps read the rest (frame stack, depth, function records) from the records.
  WasmInstance* const inst = exec->instance;
  const WasmCode* const wcode = inst->code;
  // pc runs over the fused copy; the record, the frame stack and the trap record
  // keep positions in the internal code.
  const uint8_t* const plain = wcode->code;
  const uint8_t* const code = wcode->fused;
  const uint8_t* const codeEnd = code + wcode->codeSize;
  const ptrdiff_t toPlain = plain - code;
  WasmSlot* const globals = inst->globals;
  const WasmSlot* const stackEnd = exec->stack + exec->slotCount;
  const WasmCodeFunc* const functions = wcode->functions;

  const uint8_t* pc = exec->position;
  if (pc >= plain && pc < plain + wcode->codeSize) pc -= toPlain;
  WasmSlot* sp = exec->stackTop - 1;
  WasmSlot* fp = exec->framePointer;
  const WasmCodeFunc* func = exec->function;
  uint8_t* mem = inst->memory;
  size_t memSize = inst->memorySize;  // the width of the host's address
  // The units left less one, so that every test is the sign of the subtraction
  // that charges the units (budgetGiven is 1 to INT32_MAX, see WasmExec_Run).
  int32_t budget = (int32_t)budgetGiven - 1;
  int result = 0;
  int32_t trapCode = 0;
  bool counted = true;  // whether the instruction that ends the run costs a unit
  int32_t fallbackUnits = 0;  // the units a fused group took back when it could not run

  // Operands of the shared call paths: the callee (or host index) and the return position.
  const WasmCodeFunc* callee = NULL;
  const uint8_t* ret = NULL;
  uint32_t hostIndex = 0;

  // Code -> handler: s_plain for the internal code's own bytes (FALLBACK and the
  // escape), s_ops for the fused copy. S(l) is the same handler in both; E(p, f)
  // is the internal code's p, and f where the fused copy gives the code to a group
  // or to the escape (WasmInternal.h). Every code the pre-decoder never produces
  // traps as unreachable.
#define S_OPS(S, E) \
    S(L_bad) S(L_01) S(L_02) S(L_03) S(L_04) S(L_05) S(L_06) S(L_07) S(L_F_GET_LOAD_28) S(L_F_GET_LOAD_2C)      \
    S(L_F_GET_LOAD_2D) S(L_F_GET_LOAD_2E) S(L_F_GET_LOAD_2F) S(L_F_K_SET) S(L_F_W_SET) S(L_0F) S(L_10) S(L_11)  \
    S(L_12) S(L_13) S(L_14) S(L_15) S(L_16) S(L_D_0x17) S(L_D_0x18) S(L_D_0x19) S(L_1A) S(L_1B) S(L_D_0x1C)     \
    S(L_D_0x1D) S(L_D_0x1E) S(L_D_0x1F) S(L_20) S(L_21) S(L_22) S(L_23) S(L_24) S(L_D_0x25) S(L_D_0x26)         \
    S(L_D_0x27) S(L_28) S(L_29) S(L_2A) S(L_2B) S(L_2C) S(L_2D) S(L_2E) S(L_2F) S(L_30) S(L_31) S(L_32) S(L_33) \
    S(L_34) S(L_35) S(L_36) S(L_37) S(L_38) S(L_39) S(L_3A) S(L_3B) S(L_3C) S(L_3D) S(L_3E) S(L_3F) S(L_40)     \
    S(L_41) S(L_42) S(L_43) S(L_44) S(L_45) S(L_46) S(L_47) S(L_48) S(L_49) S(L_4A) S(L_4B) S(L_4C) S(L_4D)     \
    S(L_4E) S(L_4F) S(L_50) S(L_51) S(L_52) S(L_53) S(L_54) S(L_55) S(L_56) S(L_57) S(L_58) S(L_59) S(L_5A)     \
    S(L_5B) S(L_5C) S(L_5D) S(L_5E) S(L_5F) S(L_60) S(L_61) S(L_62) S(L_63) S(L_64) S(L_65) S(L_66) S(L_67)     \
    S(L_68) S(L_69) S(L_6A) S(L_6B) S(L_6C) S(L_6D) S(L_6E) S(L_6F) S(L_70) S(L_71) S(L_72) S(L_73) S(L_74)     \
    S(L_75) S(L_76) S(L_77) S(L_78) E(L_79, L_D_0x79) E(L_7A, L_D_0x7A) E(L_7B, L_D_0x7B) S(L_7C) S(L_7D) \
    S(L_7E) S(L_7F) S(L_80) S(L_81) S(L_82) S(L_83) S(L_84) S(L_85) S(L_86) S(L_87) S(L_88) E(L_89, L_D_0x89) \
    E(L_8A, L_D_0x8A) S(L_8B) S(L_8C) E(L_8D, L_D_0x8D) E(L_8E, L_D_0x8E) E(L_8F, L_D_0x8F)             \
    E(L_90, L_D_0x90) S(L_91) S(L_92) S(L_93) S(L_94) S(L_95) S(L_96) S(L_97) E(L_98, L_D_0x98) S(L_99)     \
    S(L_9A) E(L_9B, L_D_0x9B) E(L_9C, L_D_0x9C) E(L_9D, L_D_0x9D) E(L_9E, L_D_0x9E) S(L_9F) S(L_A0)     \
    S(L_A1) S(L_A2) S(L_A3) S(L_A4) S(L_A5) E(L_A6, L_D_0xA6) S(L_A7) S(L_A8) S(L_A9) S(L_AA) S(L_AB) S(L_AC) \
    S(L_AD) S(L_AE) S(L_AF) S(L_B0) S(L_B1) S(L_B2) S(L_B3) S(L_B4) S(L_B5) S(L_B6) S(L_B7) S(L_B8) S(L_B9)     \
    S(L_BA) S(L_BB) E(L_BC, L_F_ESCAPE) E(L_BD, L_F_K_SET_NOP) E(L_BE, L_F_GET_BRIF) E(L_BF, L_F_GET_EQZ_BRIF)  \
    S(L_C0) S(L_C1) S(L_C2) S(L_C3) S(L_C4) S(L_C5) S(L_C6) S(L_C7) S(L_C8) S(L_C9) S(L_CA) S(L_CB) S(L_CC)     \
    S(L_CD) S(L_CE) S(L_CF) S(L_D0) S(L_D1) S(L_F_LL_PUSH) S(L_F_LL_SET) S(L_F_LL_TEE) S(L_F_LL_BRIF)           \
    S(L_D_0xD6) S(L_F_LK_PUSH) S(L_F_LK_SET) S(L_F_LK_TEE) S(L_F_LK_BRIF) S(L_D_0xDB) S(L_F_LW_PUSH)            \
    S(L_F_LW_SET) S(L_F_LW_TEE) S(L_F_LW_BRIF) S(L_D_0xE0) S(L_F_SL_PUSH) S(L_F_SL_SET) S(L_F_SL_TEE)           \
    S(L_F_SL_BRIF) S(L_D_0xE5) S(L_F_SK_PUSH) S(L_F_SK_SET) S(L_F_SK_TEE) S(L_F_SK_BRIF) S(L_D_0xEA)            \
    S(L_F_SW_PUSH) S(L_F_SW_SET) S(L_F_SW_TEE) S(L_F_SW_BRIF) S(L_D_0xEF) S(L_D_0xF0) S(L_F_SS_SET)             \
    S(L_F_SS_TEE) S(L_F_SS_BRIF) S(L_D_0xF4) S(L_F_NOPS) S(L_F_NOP_GET) S(L_D_0xF7) S(L_F_TEE_BRIF)             \
    S(L_F_GET_SET) S(L_F_EQZ_BRIF) S(L_F_EQZ_IF) S(L_F_BRIF_NOP) S(L_D_0xFD) S(L_D_0xFE) S(L_D_0xFF)
#define S_SAME(l) &&l,
#define S_PLAIN(p, f) &&p,
#define S_FUSED(p, f) &&f,
  static const void* const s_plain[256] = {S_OPS(S_SAME, S_PLAIN)};
  static const void* const s_ops[256] = {S_OPS(S_SAME, S_FUSED)};
#undef S_SAME
#undef S_PLAIN
#undef S_FUSED
#undef S_OPS

  // Operation byte -> its block, per source form and destination of a fused binary
  // group (the pre-decoder fuses only the operations of WASM_FUSED_BINOPS).
  static const void* const s_LL_PUSH[256] = {
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_LL_PUSH_0x46, &&L_LL_PUSH_ANY,
      &&L_LL_PUSH_ANY, &&L_LL_PUSH_ANY, &&L_LL_PUSH_ANY, &&L_LL_PUSH_ANY, &&L_LL_PUSH_ANY, &&L_LL_PUSH_ANY,
      &&L_LL_PUSH_ANY, &&L_LL_PUSH_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_LL_PUSH_ANY, &&L_LL_PUSH_ANY, &&L_LL_PUSH_ANY, &&L_LL_PUSH_ANY, &&L_LL_PUSH_ANY,
      &&L_LL_PUSH_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_LL_PUSH_0x6A, &&L_LL_PUSH_ANY,
      &&L_LL_PUSH_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_LL_PUSH_0x71,
      &&L_LL_PUSH_ANY, &&L_LL_PUSH_0x73, &&L_LL_PUSH_ANY, &&L_LL_PUSH_ANY, &&L_LL_PUSH_ANY, &&L_LL_PUSH_0x77,
      &&L_LL_PUSH_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_LL_PUSH_0x92, &&L_LL_PUSH_ANY, &&L_LL_PUSH_0x94, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad,
  };
  static const void* const s_LL_SET[256] = {
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_LL_SET_0x46, &&L_LL_SET_ANY,
      &&L_LL_SET_ANY, &&L_LL_SET_ANY, &&L_LL_SET_ANY, &&L_LL_SET_ANY, &&L_LL_SET_ANY, &&L_LL_SET_ANY,
      &&L_LL_SET_ANY, &&L_LL_SET_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_LL_SET_ANY, &&L_LL_SET_ANY, &&L_LL_SET_ANY, &&L_LL_SET_ANY, &&L_LL_SET_ANY,
      &&L_LL_SET_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_LL_SET_0x6A, &&L_LL_SET_ANY,
      &&L_LL_SET_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_LL_SET_0x71,
      &&L_LL_SET_ANY, &&L_LL_SET_0x73, &&L_LL_SET_ANY, &&L_LL_SET_ANY, &&L_LL_SET_ANY, &&L_LL_SET_0x77,
      &&L_LL_SET_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_LL_SET_0x92, &&L_LL_SET_ANY, &&L_LL_SET_0x94, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad,
  };
  static const void* const s_LL_TEE[256] = {
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_LL_TEE_0x46, &&L_LL_TEE_ANY,
      &&L_LL_TEE_ANY, &&L_LL_TEE_ANY, &&L_LL_TEE_ANY, &&L_LL_TEE_ANY, &&L_LL_TEE_ANY, &&L_LL_TEE_ANY,
      &&L_LL_TEE_ANY, &&L_LL_TEE_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_LL_TEE_ANY, &&L_LL_TEE_ANY, &&L_LL_TEE_ANY, &&L_LL_TEE_ANY, &&L_LL_TEE_ANY,
      &&L_LL_TEE_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_LL_TEE_0x6A, &&L_LL_TEE_ANY,
      &&L_LL_TEE_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_LL_TEE_0x71,
      &&L_LL_TEE_ANY, &&L_LL_TEE_0x73, &&L_LL_TEE_ANY, &&L_LL_TEE_ANY, &&L_LL_TEE_ANY, &&L_LL_TEE_0x77,
      &&L_LL_TEE_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_LL_TEE_0x92, &&L_LL_TEE_ANY, &&L_LL_TEE_0x94, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad,
  };
  static const void* const s_LL_BRIF[256] = {
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_LL_BRIF_0x46, &&L_LL_BRIF_0x47,
      &&L_LL_BRIF_0x48, &&L_LL_BRIF_0x49, &&L_LL_BRIF_0x4A, &&L_LL_BRIF_0x4B, &&L_LL_BRIF_0x4C, &&L_LL_BRIF_0x4D,
      &&L_LL_BRIF_0x4E, &&L_LL_BRIF_0x4F, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_LL_BRIF_ANY, &&L_LL_BRIF_ANY, &&L_LL_BRIF_ANY, &&L_LL_BRIF_ANY, &&L_LL_BRIF_ANY,
      &&L_LL_BRIF_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_LL_BRIF_0x6A, &&L_LL_BRIF_ANY,
      &&L_LL_BRIF_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_LL_BRIF_0x71,
      &&L_LL_BRIF_ANY, &&L_LL_BRIF_0x73, &&L_LL_BRIF_ANY, &&L_LL_BRIF_ANY, &&L_LL_BRIF_ANY, &&L_LL_BRIF_0x77,
      &&L_LL_BRIF_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_LL_BRIF_0x92, &&L_LL_BRIF_ANY, &&L_LL_BRIF_0x94, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad,
  };
  static const void* const s_LK_PUSH[256] = {
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_LK_PUSH_0x46, &&L_LK_PUSH_ANY,
      &&L_LK_PUSH_ANY, &&L_LK_PUSH_ANY, &&L_LK_PUSH_ANY, &&L_LK_PUSH_ANY, &&L_LK_PUSH_ANY, &&L_LK_PUSH_ANY,
      &&L_LK_PUSH_ANY, &&L_LK_PUSH_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_LK_PUSH_ANY, &&L_LK_PUSH_ANY, &&L_LK_PUSH_ANY, &&L_LK_PUSH_ANY, &&L_LK_PUSH_ANY,
      &&L_LK_PUSH_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_LK_PUSH_0x6A, &&L_LK_PUSH_ANY,
      &&L_LK_PUSH_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_LK_PUSH_0x71,
      &&L_LK_PUSH_ANY, &&L_LK_PUSH_0x73, &&L_LK_PUSH_ANY, &&L_LK_PUSH_ANY, &&L_LK_PUSH_ANY, &&L_LK_PUSH_0x77,
      &&L_LK_PUSH_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_LK_PUSH_0x92, &&L_LK_PUSH_ANY, &&L_LK_PUSH_0x94, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad,
  };
  static const void* const s_LK_SET[256] = {
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_LK_SET_0x46, &&L_LK_SET_ANY,
      &&L_LK_SET_ANY, &&L_LK_SET_ANY, &&L_LK_SET_ANY, &&L_LK_SET_ANY, &&L_LK_SET_ANY, &&L_LK_SET_ANY,
      &&L_LK_SET_ANY, &&L_LK_SET_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_LK_SET_ANY, &&L_LK_SET_ANY, &&L_LK_SET_ANY, &&L_LK_SET_ANY, &&L_LK_SET_ANY,
      &&L_LK_SET_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_LK_SET_0x6A, &&L_LK_SET_ANY,
      &&L_LK_SET_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_LK_SET_0x71,
      &&L_LK_SET_ANY, &&L_LK_SET_0x73, &&L_LK_SET_ANY, &&L_LK_SET_ANY, &&L_LK_SET_ANY, &&L_LK_SET_0x77,
      &&L_LK_SET_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_LK_SET_0x92, &&L_LK_SET_ANY, &&L_LK_SET_0x94, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad,
  };
  static const void* const s_LK_TEE[256] = {
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_LK_TEE_0x46, &&L_LK_TEE_ANY,
      &&L_LK_TEE_ANY, &&L_LK_TEE_ANY, &&L_LK_TEE_ANY, &&L_LK_TEE_ANY, &&L_LK_TEE_ANY, &&L_LK_TEE_ANY,
      &&L_LK_TEE_ANY, &&L_LK_TEE_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_LK_TEE_ANY, &&L_LK_TEE_ANY, &&L_LK_TEE_ANY, &&L_LK_TEE_ANY, &&L_LK_TEE_ANY,
      &&L_LK_TEE_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_LK_TEE_0x6A, &&L_LK_TEE_ANY,
      &&L_LK_TEE_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_LK_TEE_0x71,
      &&L_LK_TEE_ANY, &&L_LK_TEE_0x73, &&L_LK_TEE_ANY, &&L_LK_TEE_ANY, &&L_LK_TEE_ANY, &&L_LK_TEE_0x77,
      &&L_LK_TEE_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_LK_TEE_0x92, &&L_LK_TEE_ANY, &&L_LK_TEE_0x94, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad,
  };
  static const void* const s_LK_BRIF[256] = {
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_LK_BRIF_0x46, &&L_LK_BRIF_0x47,
      &&L_LK_BRIF_0x48, &&L_LK_BRIF_0x49, &&L_LK_BRIF_0x4A, &&L_LK_BRIF_0x4B, &&L_LK_BRIF_0x4C, &&L_LK_BRIF_0x4D,
      &&L_LK_BRIF_0x4E, &&L_LK_BRIF_0x4F, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_LK_BRIF_ANY, &&L_LK_BRIF_ANY, &&L_LK_BRIF_ANY, &&L_LK_BRIF_ANY, &&L_LK_BRIF_ANY,
      &&L_LK_BRIF_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_LK_BRIF_0x6A, &&L_LK_BRIF_ANY,
      &&L_LK_BRIF_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_LK_BRIF_0x71,
      &&L_LK_BRIF_ANY, &&L_LK_BRIF_0x73, &&L_LK_BRIF_ANY, &&L_LK_BRIF_ANY, &&L_LK_BRIF_ANY, &&L_LK_BRIF_0x77,
      &&L_LK_BRIF_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_LK_BRIF_0x92, &&L_LK_BRIF_ANY, &&L_LK_BRIF_0x94, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad,
  };
  static const void* const s_LW_PUSH[256] = {
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_LW_PUSH_0x46, &&L_LW_PUSH_ANY,
      &&L_LW_PUSH_ANY, &&L_LW_PUSH_ANY, &&L_LW_PUSH_ANY, &&L_LW_PUSH_ANY, &&L_LW_PUSH_ANY, &&L_LW_PUSH_ANY,
      &&L_LW_PUSH_ANY, &&L_LW_PUSH_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_LW_PUSH_ANY, &&L_LW_PUSH_ANY, &&L_LW_PUSH_ANY, &&L_LW_PUSH_ANY, &&L_LW_PUSH_ANY,
      &&L_LW_PUSH_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_LW_PUSH_0x6A, &&L_LW_PUSH_ANY,
      &&L_LW_PUSH_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_LW_PUSH_0x71,
      &&L_LW_PUSH_ANY, &&L_LW_PUSH_0x73, &&L_LW_PUSH_ANY, &&L_LW_PUSH_ANY, &&L_LW_PUSH_ANY, &&L_LW_PUSH_0x77,
      &&L_LW_PUSH_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_LW_PUSH_0x92, &&L_LW_PUSH_ANY, &&L_LW_PUSH_0x94, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad,
  };
  static const void* const s_LW_SET[256] = {
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_LW_SET_0x46, &&L_LW_SET_ANY,
      &&L_LW_SET_ANY, &&L_LW_SET_ANY, &&L_LW_SET_ANY, &&L_LW_SET_ANY, &&L_LW_SET_ANY, &&L_LW_SET_ANY,
      &&L_LW_SET_ANY, &&L_LW_SET_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_LW_SET_ANY, &&L_LW_SET_ANY, &&L_LW_SET_ANY, &&L_LW_SET_ANY, &&L_LW_SET_ANY,
      &&L_LW_SET_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_LW_SET_0x6A, &&L_LW_SET_ANY,
      &&L_LW_SET_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_LW_SET_0x71,
      &&L_LW_SET_ANY, &&L_LW_SET_0x73, &&L_LW_SET_ANY, &&L_LW_SET_ANY, &&L_LW_SET_ANY, &&L_LW_SET_0x77,
      &&L_LW_SET_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_LW_SET_0x92, &&L_LW_SET_ANY, &&L_LW_SET_0x94, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad,
  };
  static const void* const s_LW_TEE[256] = {
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_LW_TEE_0x46, &&L_LW_TEE_ANY,
      &&L_LW_TEE_ANY, &&L_LW_TEE_ANY, &&L_LW_TEE_ANY, &&L_LW_TEE_ANY, &&L_LW_TEE_ANY, &&L_LW_TEE_ANY,
      &&L_LW_TEE_ANY, &&L_LW_TEE_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_LW_TEE_ANY, &&L_LW_TEE_ANY, &&L_LW_TEE_ANY, &&L_LW_TEE_ANY, &&L_LW_TEE_ANY,
      &&L_LW_TEE_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_LW_TEE_0x6A, &&L_LW_TEE_ANY,
      &&L_LW_TEE_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_LW_TEE_0x71,
      &&L_LW_TEE_ANY, &&L_LW_TEE_0x73, &&L_LW_TEE_ANY, &&L_LW_TEE_ANY, &&L_LW_TEE_ANY, &&L_LW_TEE_0x77,
      &&L_LW_TEE_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_LW_TEE_0x92, &&L_LW_TEE_ANY, &&L_LW_TEE_0x94, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad,
  };
  static const void* const s_LW_BRIF[256] = {
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_LW_BRIF_0x46, &&L_LW_BRIF_0x47,
      &&L_LW_BRIF_0x48, &&L_LW_BRIF_0x49, &&L_LW_BRIF_0x4A, &&L_LW_BRIF_0x4B, &&L_LW_BRIF_0x4C, &&L_LW_BRIF_0x4D,
      &&L_LW_BRIF_0x4E, &&L_LW_BRIF_0x4F, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_LW_BRIF_ANY, &&L_LW_BRIF_ANY, &&L_LW_BRIF_ANY, &&L_LW_BRIF_ANY, &&L_LW_BRIF_ANY,
      &&L_LW_BRIF_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_LW_BRIF_0x6A, &&L_LW_BRIF_ANY,
      &&L_LW_BRIF_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_LW_BRIF_0x71,
      &&L_LW_BRIF_ANY, &&L_LW_BRIF_0x73, &&L_LW_BRIF_ANY, &&L_LW_BRIF_ANY, &&L_LW_BRIF_ANY, &&L_LW_BRIF_0x77,
      &&L_LW_BRIF_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_LW_BRIF_0x92, &&L_LW_BRIF_ANY, &&L_LW_BRIF_0x94, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad,
  };
  static const void* const s_SL_PUSH[256] = {
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SL_PUSH_0x46, &&L_SL_PUSH_ANY,
      &&L_SL_PUSH_ANY, &&L_SL_PUSH_ANY, &&L_SL_PUSH_ANY, &&L_SL_PUSH_ANY, &&L_SL_PUSH_ANY, &&L_SL_PUSH_ANY,
      &&L_SL_PUSH_ANY, &&L_SL_PUSH_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_SL_PUSH_ANY, &&L_SL_PUSH_ANY, &&L_SL_PUSH_ANY, &&L_SL_PUSH_ANY, &&L_SL_PUSH_ANY,
      &&L_SL_PUSH_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SL_PUSH_0x6A, &&L_SL_PUSH_ANY,
      &&L_SL_PUSH_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SL_PUSH_0x71,
      &&L_SL_PUSH_ANY, &&L_SL_PUSH_0x73, &&L_SL_PUSH_ANY, &&L_SL_PUSH_ANY, &&L_SL_PUSH_ANY, &&L_SL_PUSH_0x77,
      &&L_SL_PUSH_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_SL_PUSH_0x92, &&L_SL_PUSH_ANY, &&L_SL_PUSH_0x94, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad,
  };
  static const void* const s_SL_SET[256] = {
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SL_SET_0x46, &&L_SL_SET_ANY,
      &&L_SL_SET_ANY, &&L_SL_SET_ANY, &&L_SL_SET_ANY, &&L_SL_SET_ANY, &&L_SL_SET_ANY, &&L_SL_SET_ANY,
      &&L_SL_SET_ANY, &&L_SL_SET_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_SL_SET_ANY, &&L_SL_SET_ANY, &&L_SL_SET_ANY, &&L_SL_SET_ANY, &&L_SL_SET_ANY,
      &&L_SL_SET_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SL_SET_0x6A, &&L_SL_SET_ANY,
      &&L_SL_SET_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SL_SET_0x71,
      &&L_SL_SET_ANY, &&L_SL_SET_0x73, &&L_SL_SET_ANY, &&L_SL_SET_ANY, &&L_SL_SET_ANY, &&L_SL_SET_0x77,
      &&L_SL_SET_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_SL_SET_0x92, &&L_SL_SET_ANY, &&L_SL_SET_0x94, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad,
  };
  static const void* const s_SL_TEE[256] = {
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SL_TEE_0x46, &&L_SL_TEE_ANY,
      &&L_SL_TEE_ANY, &&L_SL_TEE_ANY, &&L_SL_TEE_ANY, &&L_SL_TEE_ANY, &&L_SL_TEE_ANY, &&L_SL_TEE_ANY,
      &&L_SL_TEE_ANY, &&L_SL_TEE_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_SL_TEE_ANY, &&L_SL_TEE_ANY, &&L_SL_TEE_ANY, &&L_SL_TEE_ANY, &&L_SL_TEE_ANY,
      &&L_SL_TEE_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SL_TEE_0x6A, &&L_SL_TEE_ANY,
      &&L_SL_TEE_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SL_TEE_0x71,
      &&L_SL_TEE_ANY, &&L_SL_TEE_0x73, &&L_SL_TEE_ANY, &&L_SL_TEE_ANY, &&L_SL_TEE_ANY, &&L_SL_TEE_0x77,
      &&L_SL_TEE_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_SL_TEE_0x92, &&L_SL_TEE_ANY, &&L_SL_TEE_0x94, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad,
  };
  static const void* const s_SL_BRIF[256] = {
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SL_BRIF_0x46, &&L_SL_BRIF_0x47,
      &&L_SL_BRIF_0x48, &&L_SL_BRIF_0x49, &&L_SL_BRIF_0x4A, &&L_SL_BRIF_0x4B, &&L_SL_BRIF_0x4C, &&L_SL_BRIF_0x4D,
      &&L_SL_BRIF_0x4E, &&L_SL_BRIF_0x4F, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_SL_BRIF_ANY, &&L_SL_BRIF_ANY, &&L_SL_BRIF_ANY, &&L_SL_BRIF_ANY, &&L_SL_BRIF_ANY,
      &&L_SL_BRIF_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SL_BRIF_0x6A, &&L_SL_BRIF_ANY,
      &&L_SL_BRIF_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SL_BRIF_0x71,
      &&L_SL_BRIF_ANY, &&L_SL_BRIF_0x73, &&L_SL_BRIF_ANY, &&L_SL_BRIF_ANY, &&L_SL_BRIF_ANY, &&L_SL_BRIF_0x77,
      &&L_SL_BRIF_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_SL_BRIF_0x92, &&L_SL_BRIF_ANY, &&L_SL_BRIF_0x94, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad,
  };
  static const void* const s_SK_PUSH[256] = {
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SK_PUSH_0x46, &&L_SK_PUSH_ANY,
      &&L_SK_PUSH_ANY, &&L_SK_PUSH_ANY, &&L_SK_PUSH_ANY, &&L_SK_PUSH_ANY, &&L_SK_PUSH_ANY, &&L_SK_PUSH_ANY,
      &&L_SK_PUSH_ANY, &&L_SK_PUSH_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_SK_PUSH_ANY, &&L_SK_PUSH_ANY, &&L_SK_PUSH_ANY, &&L_SK_PUSH_ANY, &&L_SK_PUSH_ANY,
      &&L_SK_PUSH_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SK_PUSH_0x6A, &&L_SK_PUSH_ANY,
      &&L_SK_PUSH_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SK_PUSH_0x71,
      &&L_SK_PUSH_ANY, &&L_SK_PUSH_0x73, &&L_SK_PUSH_ANY, &&L_SK_PUSH_ANY, &&L_SK_PUSH_ANY, &&L_SK_PUSH_0x77,
      &&L_SK_PUSH_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_SK_PUSH_0x92, &&L_SK_PUSH_ANY, &&L_SK_PUSH_0x94, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad,
  };
  static const void* const s_SK_SET[256] = {
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SK_SET_0x46, &&L_SK_SET_ANY,
      &&L_SK_SET_ANY, &&L_SK_SET_ANY, &&L_SK_SET_ANY, &&L_SK_SET_ANY, &&L_SK_SET_ANY, &&L_SK_SET_ANY,
      &&L_SK_SET_ANY, &&L_SK_SET_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_SK_SET_ANY, &&L_SK_SET_ANY, &&L_SK_SET_ANY, &&L_SK_SET_ANY, &&L_SK_SET_ANY,
      &&L_SK_SET_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SK_SET_0x6A, &&L_SK_SET_ANY,
      &&L_SK_SET_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SK_SET_0x71,
      &&L_SK_SET_ANY, &&L_SK_SET_0x73, &&L_SK_SET_ANY, &&L_SK_SET_ANY, &&L_SK_SET_ANY, &&L_SK_SET_0x77,
      &&L_SK_SET_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_SK_SET_0x92, &&L_SK_SET_ANY, &&L_SK_SET_0x94, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad,
  };
  static const void* const s_SK_TEE[256] = {
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SK_TEE_0x46, &&L_SK_TEE_ANY,
      &&L_SK_TEE_ANY, &&L_SK_TEE_ANY, &&L_SK_TEE_ANY, &&L_SK_TEE_ANY, &&L_SK_TEE_ANY, &&L_SK_TEE_ANY,
      &&L_SK_TEE_ANY, &&L_SK_TEE_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_SK_TEE_ANY, &&L_SK_TEE_ANY, &&L_SK_TEE_ANY, &&L_SK_TEE_ANY, &&L_SK_TEE_ANY,
      &&L_SK_TEE_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SK_TEE_0x6A, &&L_SK_TEE_ANY,
      &&L_SK_TEE_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SK_TEE_0x71,
      &&L_SK_TEE_ANY, &&L_SK_TEE_0x73, &&L_SK_TEE_ANY, &&L_SK_TEE_ANY, &&L_SK_TEE_ANY, &&L_SK_TEE_0x77,
      &&L_SK_TEE_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_SK_TEE_0x92, &&L_SK_TEE_ANY, &&L_SK_TEE_0x94, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad,
  };
  static const void* const s_SK_BRIF[256] = {
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SK_BRIF_0x46, &&L_SK_BRIF_0x47,
      &&L_SK_BRIF_0x48, &&L_SK_BRIF_0x49, &&L_SK_BRIF_0x4A, &&L_SK_BRIF_0x4B, &&L_SK_BRIF_0x4C, &&L_SK_BRIF_0x4D,
      &&L_SK_BRIF_0x4E, &&L_SK_BRIF_0x4F, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_SK_BRIF_ANY, &&L_SK_BRIF_ANY, &&L_SK_BRIF_ANY, &&L_SK_BRIF_ANY, &&L_SK_BRIF_ANY,
      &&L_SK_BRIF_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SK_BRIF_0x6A, &&L_SK_BRIF_ANY,
      &&L_SK_BRIF_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SK_BRIF_0x71,
      &&L_SK_BRIF_ANY, &&L_SK_BRIF_0x73, &&L_SK_BRIF_ANY, &&L_SK_BRIF_ANY, &&L_SK_BRIF_ANY, &&L_SK_BRIF_0x77,
      &&L_SK_BRIF_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_SK_BRIF_0x92, &&L_SK_BRIF_ANY, &&L_SK_BRIF_0x94, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad,
  };
  static const void* const s_SW_PUSH[256] = {
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SW_PUSH_0x46, &&L_SW_PUSH_ANY,
      &&L_SW_PUSH_ANY, &&L_SW_PUSH_ANY, &&L_SW_PUSH_ANY, &&L_SW_PUSH_ANY, &&L_SW_PUSH_ANY, &&L_SW_PUSH_ANY,
      &&L_SW_PUSH_ANY, &&L_SW_PUSH_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_SW_PUSH_ANY, &&L_SW_PUSH_ANY, &&L_SW_PUSH_ANY, &&L_SW_PUSH_ANY, &&L_SW_PUSH_ANY,
      &&L_SW_PUSH_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SW_PUSH_0x6A, &&L_SW_PUSH_ANY,
      &&L_SW_PUSH_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SW_PUSH_0x71,
      &&L_SW_PUSH_ANY, &&L_SW_PUSH_0x73, &&L_SW_PUSH_ANY, &&L_SW_PUSH_ANY, &&L_SW_PUSH_ANY, &&L_SW_PUSH_0x77,
      &&L_SW_PUSH_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_SW_PUSH_0x92, &&L_SW_PUSH_ANY, &&L_SW_PUSH_0x94, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad,
  };
  static const void* const s_SW_SET[256] = {
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SW_SET_0x46, &&L_SW_SET_ANY,
      &&L_SW_SET_ANY, &&L_SW_SET_ANY, &&L_SW_SET_ANY, &&L_SW_SET_ANY, &&L_SW_SET_ANY, &&L_SW_SET_ANY,
      &&L_SW_SET_ANY, &&L_SW_SET_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_SW_SET_ANY, &&L_SW_SET_ANY, &&L_SW_SET_ANY, &&L_SW_SET_ANY, &&L_SW_SET_ANY,
      &&L_SW_SET_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SW_SET_0x6A, &&L_SW_SET_ANY,
      &&L_SW_SET_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SW_SET_0x71,
      &&L_SW_SET_ANY, &&L_SW_SET_0x73, &&L_SW_SET_ANY, &&L_SW_SET_ANY, &&L_SW_SET_ANY, &&L_SW_SET_0x77,
      &&L_SW_SET_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_SW_SET_0x92, &&L_SW_SET_ANY, &&L_SW_SET_0x94, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad,
  };
  static const void* const s_SW_TEE[256] = {
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SW_TEE_0x46, &&L_SW_TEE_ANY,
      &&L_SW_TEE_ANY, &&L_SW_TEE_ANY, &&L_SW_TEE_ANY, &&L_SW_TEE_ANY, &&L_SW_TEE_ANY, &&L_SW_TEE_ANY,
      &&L_SW_TEE_ANY, &&L_SW_TEE_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_SW_TEE_ANY, &&L_SW_TEE_ANY, &&L_SW_TEE_ANY, &&L_SW_TEE_ANY, &&L_SW_TEE_ANY,
      &&L_SW_TEE_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SW_TEE_0x6A, &&L_SW_TEE_ANY,
      &&L_SW_TEE_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SW_TEE_0x71,
      &&L_SW_TEE_ANY, &&L_SW_TEE_0x73, &&L_SW_TEE_ANY, &&L_SW_TEE_ANY, &&L_SW_TEE_ANY, &&L_SW_TEE_0x77,
      &&L_SW_TEE_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_SW_TEE_0x92, &&L_SW_TEE_ANY, &&L_SW_TEE_0x94, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad,
  };
  static const void* const s_SW_BRIF[256] = {
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SW_BRIF_0x46, &&L_SW_BRIF_0x47,
      &&L_SW_BRIF_0x48, &&L_SW_BRIF_0x49, &&L_SW_BRIF_0x4A, &&L_SW_BRIF_0x4B, &&L_SW_BRIF_0x4C, &&L_SW_BRIF_0x4D,
      &&L_SW_BRIF_0x4E, &&L_SW_BRIF_0x4F, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_SW_BRIF_ANY, &&L_SW_BRIF_ANY, &&L_SW_BRIF_ANY, &&L_SW_BRIF_ANY, &&L_SW_BRIF_ANY,
      &&L_SW_BRIF_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SW_BRIF_0x6A, &&L_SW_BRIF_ANY,
      &&L_SW_BRIF_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SW_BRIF_0x71,
      &&L_SW_BRIF_ANY, &&L_SW_BRIF_0x73, &&L_SW_BRIF_ANY, &&L_SW_BRIF_ANY, &&L_SW_BRIF_ANY, &&L_SW_BRIF_0x77,
      &&L_SW_BRIF_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_SW_BRIF_0x92, &&L_SW_BRIF_ANY, &&L_SW_BRIF_0x94, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad,
  };
  static const void* const s_SS_SET[256] = {
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SS_SET_0x46, &&L_SS_SET_ANY,
      &&L_SS_SET_ANY, &&L_SS_SET_ANY, &&L_SS_SET_ANY, &&L_SS_SET_ANY, &&L_SS_SET_ANY, &&L_SS_SET_ANY,
      &&L_SS_SET_ANY, &&L_SS_SET_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_SS_SET_ANY, &&L_SS_SET_ANY, &&L_SS_SET_ANY, &&L_SS_SET_ANY, &&L_SS_SET_ANY,
      &&L_SS_SET_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SS_SET_0x6A, &&L_SS_SET_ANY,
      &&L_SS_SET_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SS_SET_0x71,
      &&L_SS_SET_ANY, &&L_SS_SET_0x73, &&L_SS_SET_ANY, &&L_SS_SET_ANY, &&L_SS_SET_ANY, &&L_SS_SET_0x77,
      &&L_SS_SET_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_SS_SET_0x92, &&L_SS_SET_ANY, &&L_SS_SET_0x94, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad,
  };
  static const void* const s_SS_TEE[256] = {
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SS_TEE_0x46, &&L_SS_TEE_ANY,
      &&L_SS_TEE_ANY, &&L_SS_TEE_ANY, &&L_SS_TEE_ANY, &&L_SS_TEE_ANY, &&L_SS_TEE_ANY, &&L_SS_TEE_ANY,
      &&L_SS_TEE_ANY, &&L_SS_TEE_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_SS_TEE_ANY, &&L_SS_TEE_ANY, &&L_SS_TEE_ANY, &&L_SS_TEE_ANY, &&L_SS_TEE_ANY,
      &&L_SS_TEE_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SS_TEE_0x6A, &&L_SS_TEE_ANY,
      &&L_SS_TEE_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SS_TEE_0x71,
      &&L_SS_TEE_ANY, &&L_SS_TEE_0x73, &&L_SS_TEE_ANY, &&L_SS_TEE_ANY, &&L_SS_TEE_ANY, &&L_SS_TEE_0x77,
      &&L_SS_TEE_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_SS_TEE_0x92, &&L_SS_TEE_ANY, &&L_SS_TEE_0x94, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad,
  };
  static const void* const s_SS_BRIF[256] = {
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SS_BRIF_0x46, &&L_SS_BRIF_0x47,
      &&L_SS_BRIF_0x48, &&L_SS_BRIF_0x49, &&L_SS_BRIF_0x4A, &&L_SS_BRIF_0x4B, &&L_SS_BRIF_0x4C, &&L_SS_BRIF_0x4D,
      &&L_SS_BRIF_0x4E, &&L_SS_BRIF_0x4F, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_SS_BRIF_ANY, &&L_SS_BRIF_ANY, &&L_SS_BRIF_ANY, &&L_SS_BRIF_ANY, &&L_SS_BRIF_ANY,
      &&L_SS_BRIF_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SS_BRIF_0x6A, &&L_SS_BRIF_ANY,
      &&L_SS_BRIF_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_SS_BRIF_0x71,
      &&L_SS_BRIF_ANY, &&L_SS_BRIF_0x73, &&L_SS_BRIF_ANY, &&L_SS_BRIF_ANY, &&L_SS_BRIF_ANY, &&L_SS_BRIF_0x77,
      &&L_SS_BRIF_ANY, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_SS_BRIF_0x92, &&L_SS_BRIF_ANY, &&L_SS_BRIF_0x94, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
      &&L_bad, &&L_bad, &&L_bad, &&L_bad,
  };

#define DISPATCH() goto* s_ops[*pc]
#define NEXT(len)                               \
  do {                                          \
    pc += (len);                                \
    if (__builtin_expect(--budget < 0, 0)) goto L_budget; \
    DISPATCH();                                 \
  } while (0)
// A nop where a branch lands (block and loop starts and ends) runs at once when
// the budget leaves room for it, instead of taking a dispatch. Straight-line code
// does not test for one: after every fused group that test costs more (g++ also
// spends register copies on the joined paths) than the nops' own dispatches.
#define SKIP_NOP()                              \
  do {                                          \
    if (*pc == 0x01 && budget > 0) {            \
      pc++;                                     \
      budget--;                                 \
    }                                           \
  } while (0)
// A branch of a group, from the group at from: to the 32-bit target at from + at
// (and the nop it lands on) when cond holds, else past the group's len bytes.
#define BRANCH_IF(cond, from, at, len)            \
  do {                                            \
    if (cond) {                                   \
      pc = code + R32((from) + (at));             \
      SKIP_NOP();                                 \
    } else {                                      \
      pc = (from) + (len);                        \
    }                                             \
  } while (0)
#define JUMP(target)                            \
  do {                                          \
    pc = code + (target);                       \
    if (__builtin_expect(--budget < 0, 0)) goto L_budget; \
    SKIP_NOP();                                 \
    DISPATCH();                                 \
  } while (0)
#define NEXT_NOP(len)                           \
  do {                                          \
    pc += (len);                                \
    if (__builtin_expect(--budget < 0, 0)) goto L_budget; \
    SKIP_NOP();                                 \
    DISPATCH();                                 \
  } while (0)
#define TRAP(c)       \
  do {                \
    trapCode = (c);   \
    goto L_trap;      \
  } while (0)
// Moves the top a slots down to base + h and makes them the new top.
#define REPAIR(h, a)                               \
  do {                                             \
    WasmSlot* dst_ = fp + func->paramCount + func->localCount + (h); \
    uint32_t a_ = (a);                             \
    WasmSlot* src_ = sp + 1 - a_;                  \
    if (dst_ != src_)                              \
      for (uint32_t i_ = 0; i_ < a_; i_++) dst_[i_] = src_[i_]; \
    sp = dst_ + a_ - 1;                            \
  } while (0)

  DISPATCH();

  // ---- Control ----
L_01:
  NEXT(1);
L_02:
  JUMP(R32(pc + 1));
L_03:
  if ((sp--)->u32 == 0) JUMP(R32(pc + 1));
  NEXT_NOP(5);
L_04:
  REPAIR(R32(pc + 5), pc[9]);
  JUMP(R32(pc + 1));
L_05:
  if ((sp--)->u32 != 0) {
    REPAIR(R32(pc + 5), pc[9]);
    JUMP(R32(pc + 1));
  }
  NEXT_NOP(10);
L_06:
  if ((sp--)->u32 != 0) JUMP(R32(pc + 1));
  NEXT_NOP(5);
L_07: {
  uint32_t count = R32(pc + 1);
  uint32_t index = (sp--)->u32;
  if (index > count) index = count;
  const uint8_t* pair = pc + 6 + (size_t)index * 8;
  REPAIR(R32(pair + 4), pc[5]);
  JUMP(R32(pair));
}

// A return; C says whether it costs a unit (the pre-decoder's implicit return
// at a function's end does not). Its two copies keep that choice out of a variable.
#define RETURN_BODY(C)                                            \
  {                                                               \
    uint32_t n = func->resultCount;                               \
    WasmSlot* src = sp + 1 - n;                                   \
    if (n == 1)                                                   \
      fp[0] = src[0];                                             \
    else if (src != fp)                                           \
      for (uint32_t i = 0; i < n; i++) fp[i] = src[i];            \
    sp = fp + n - 1;                                              \
    WasmExecFrame* fr = &exec->frames[--exec->depth];             \
    if (!fr->function) {                                          \
      pc = fr->returnPosition; /* in the entry stub */            \
      fp = fr->framePointer;                                      \
      func = NULL;                                                \
      result = WASM_EXEC_DONE;                                    \
      counted = (C);                                              \
      goto L_end;                                                 \
    }                                                             \
    pc = fr->returnPosition - toPlain;                            \
    fp = fr->framePointer;                                        \
    func = fr->function;                                          \
    if (C) {                                                      \
      if (__builtin_expect(--budget < 0, 0)) goto L_budget;      \
    }                                                             \
    DISPATCH();                                                   \
  }
L_0F:
  RETURN_BODY(true)
L_D1:
  RETURN_BODY(false)

// A call of the function record f_ returning to r_; C as for RETURN_BODY. The
// direct call has a copy of its own, so that callee and return position stay in
// registers there.
#define CALL_BODY(f_, r_, C)                                                              \
  {                                                                                       \
    const WasmCodeFunc* cf_ = (f_);                                                       \
    const uint8_t* cr_ = (r_);                                                            \
    if (exec->depth >= exec->frameCapacity) TRAP(9);                                      \
    if ((size_t)(stackEnd - (sp + 1)) < cf_->frameSlots - cf_->paramCount)                \
      TRAP(9);                                                                            \
    WasmExecFrame* fr = &exec->frames[exec->depth++];                                     \
    fr->returnPosition = (C) ? cr_ + toPlain : cr_; /* only the stub's call is free */    \
    fr->framePointer = fp;                                                                \
    fr->function = func;                                                                  \
    fp = sp + 1 - cf_->paramCount;                                                        \
    WasmSlot* locals = fp + cf_->paramCount;                                              \
    uint32_t lc = cf_->localCount;                                                        \
    /* Few locals are cleared inline: a library call here would cost the registers */    \
    /* it clobbers on every call. Four slots always: those past the locals are the */    \
    /* callee's free operand slots or the stack's spare tail (WasmExec_Init). */          \
    if (lc <= 4) {                                                                        \
      locals[0].u64 = 0;                                                                  \
      locals[1].u64 = 0;                                                                  \
      locals[2].u64 = 0;                                                                  \
      locals[3].u64 = 0;                                                                  \
    } else {                                                                              \
      memset(locals, 0, lc * sizeof(WasmSlot));                                           \
    }                                                                                     \
    sp = locals + lc - 1;                                                                 \
    func = cf_;                                                                           \
    pc = code + cf_->codeOffset;                                                          \
    if (C) {                                                                              \
      if (__builtin_expect(--budget < 0, 0)) goto L_budget;                              \
    }                                                                                     \
    DISPATCH();                                                                           \
  }

  // ---- Calls ----
L_10:
  CALL_BODY(&functions[R32(pc + 1)], pc + 5, true)
L_11: {
  uint32_t index = (sp--)->u32;
  if (index >= inst->tableSize) TRAP(6);
  uint32_t f = inst->table[index];
  if (f == 0xFFFFFFFF) TRAP(8);
  if (wcode->funcTypeIds[f] != R32(pc + 1)) TRAP(7);
  ret = pc + 5;
  if (f < wcode->importedFunctions) {
    hostIndex = f;
    counted = true;
    goto L_host;
  }
  callee = &wcode->functions[f - wcode->importedFunctions];
  goto L_call;
}
L_12:
  hostIndex = R32(pc + 1);
  ret = pc + 5;
  counted = true;
  goto L_host;
L_CF: {
  uint32_t f = WasmMem_ReadU32(pc + 1);  // the entry stub keeps its index little-endian
  ret = pc + 5;
  if (f < wcode->importedFunctions) {
    hostIndex = f;
    counted = false;
    goto L_host;
  }
  callee = &wcode->functions[f - wcode->importedFunctions];
  goto L_call_free;
}
L_D0:
  result = WASM_EXEC_DONE;
  counted = false;
  goto L_end;

L_call:
  CALL_BODY(callee, ret, true)
L_call_free:
  CALL_BODY(callee, ret, false)

L_host: {
  exec->position = (ret >= code && ret < codeEnd) ? ret + toPlain : ret;
  exec->framePointer = fp;
  exec->function = func;
  // A failing host leaves its code in the trap record: a local for it would be
  // one more value the compiler keeps live (and re-zeroes) across every dispatch.
  int rc = s_CallHost(exec, hostIndex, &sp, &exec->trap.hostError);
  mem = inst->memory;
  memSize = inst->memorySize;
  if (rc == -9) TRAP(9);
  if (rc < 0) TRAP(10);
  pc = ret;
  if (rc == 1) {
    result = WASM_EXEC_YIELDED;
    goto L_end;
  }
  if (rc == 2) {
    exec->exitCode = inst->exitCode;
    result = WASM_EXEC_EXITED;
    goto L_end;
  }
  if (counted) {
    if (__builtin_expect(--budget < 0, 0)) goto L_budget;
  }
  DISPATCH();
}

  // ---- Variables ----
L_13:
  *++sp = fp[pc[1]];
  NEXT(2);
L_14:
  fp[pc[1]] = *sp--;
  NEXT(2);
L_15:
  fp[pc[1]] = *sp;
  NEXT(2);
L_16:
  (++sp)->u64 = S32((int8_t)pc[1]);
  NEXT(2);
L_1A:
  sp--;
  NEXT(1);
L_1B: {
  uint32_t c = sp->u32;
  sp -= 2;
  if (c == 0) sp[0] = sp[1];
  NEXT(1);
}
L_20:
  *++sp = fp[R32(pc + 1)];
  NEXT(5);
L_21:
  fp[R32(pc + 1)] = *sp--;
  NEXT(5);
L_22:
  fp[R32(pc + 1)] = *sp;
  NEXT(5);
L_23:
  *++sp = globals[R32(pc + 1)];
  NEXT(5);
L_24:
  globals[R32(pc + 1)] = *sp--;
  NEXT(5);

  // ---- Memory ----
#define LOAD(n, expr)                                         \
  {                                                           \
    uint32_t a_ = sp->u32, o_ = R32(pc + 1);                  \
    if (__builtin_expect(!s_InBounds(a_, o_, n, memSize), 0)) TRAP(5); \
    const uint8_t* p = mem + ((size_t)a_ + o_);               \
    expr;                                                     \
    NEXT(5);                                                  \
  }
#define STORE(n, expr)                                        \
  {                                                           \
    uint32_t a_ = sp[-1].u32, o_ = R32(pc + 1);               \
    if (__builtin_expect(!s_InBounds(a_, o_, n, memSize), 0)) TRAP(5); \
    uint8_t* p = mem + ((size_t)a_ + o_);                     \
    expr;                                                     \
    sp -= 2;                                                  \
    NEXT(5);                                                  \
  }
L_28: LOAD(4, sp->u64 = S32(WasmMem_ReadU32(p)))
L_29: LOAD(8, sp->u64 = WasmMem_ReadU64(p))
L_2A: LOAD(4, sp->u64 = S32(WasmMem_ReadU32(p)))
L_2B: LOAD(8, sp->u64 = WasmMem_ReadU64(p))
L_2C: LOAD(1, sp->u64 = S32((int8_t)p[0]))
L_2D: LOAD(1, sp->u64 = S32(p[0]))
L_2E: LOAD(2, sp->u64 = S32((int16_t)WasmMem_ReadU16(p)))
L_2F: LOAD(2, sp->u64 = S32(WasmMem_ReadU16(p)))
L_30: LOAD(1, sp->i64 = (int8_t)p[0])
L_31: LOAD(1, sp->u64 = p[0])
L_32: LOAD(2, sp->i64 = (int16_t)WasmMem_ReadU16(p))
L_33: LOAD(2, sp->u64 = WasmMem_ReadU16(p))
L_34: LOAD(4, sp->i64 = (int32_t)WasmMem_ReadU32(p))
L_35: LOAD(4, sp->u64 = WasmMem_ReadU32(p))
L_36: STORE(4, WasmMem_WriteU32(p, sp->u32))
L_37: STORE(8, WasmMem_WriteU64(p, sp->u64))
L_38: STORE(4, WasmMem_WriteU32(p, sp->u32))
L_39: STORE(8, WasmMem_WriteU64(p, sp->u64))
L_3A: STORE(1, p[0] = (uint8_t)sp->u32)
L_3B: STORE(2, WasmMem_WriteU16(p, (uint16_t)sp->u32))
L_3C: STORE(1, p[0] = (uint8_t)sp->u64)
L_3D: STORE(2, WasmMem_WriteU16(p, (uint16_t)sp->u64))
L_3E: STORE(4, WasmMem_WriteU32(p, (uint32_t)sp->u64))
L_3F:
  (++sp)->u64 = S32(inst->currentPages);
  NEXT(1);
L_40:
  sp->u64 = S32(WasmInstance_GrowMemory(inst, sp->u32));
  mem = inst->memory;
  memSize = inst->memorySize;
  NEXT(1);
L_CD: {
  uint32_t n = sp[0].u32, s = sp[-1].u32, d = sp[-2].u32;
  if (!s_InBounds(d, 0, n, memSize) || !s_InBounds(s, 0, n, memSize)) TRAP(5);
  if (n) memmove(mem + d, mem + s, n);
  sp -= 3;
  NEXT(1);
}
L_CE: {
  uint32_t n = sp[0].u32, v = sp[-1].u32, d = sp[-2].u32;
  if (!s_InBounds(d, 0, n, memSize)) TRAP(5);
  if (n) memset(mem + d, (int)(v & 0xFF), n);
  sp -= 3;
  NEXT(1);
}

  // ---- Constants ----
L_41:
  (++sp)->u64 = S32(R32(pc + 1));
  NEXT(5);
L_42:
  (++sp)->u64 = R64(pc + 1);
  NEXT(9);
L_43:
  (++sp)->u64 = S32(R32(pc + 1));
  NEXT(5);
L_44:
  (++sp)->u64 = R64(pc + 1);
  NEXT(9);

  // ---- Numeric ----
#define UN(field, expr)   \
  {                       \
    auto a = sp->field;   \
    (void)a;              \
    expr;                 \
    NEXT(1);              \
  }
#define BIN(field, expr)      \
  {                           \
    auto b = sp->field;       \
    sp--;                     \
    auto a = sp->field;       \
    expr;                     \
    NEXT(1);                  \
  }
L_45: UN(u32, sp->u64 = S32(a == 0))
L_46: BIN(u32, sp->u64 = S32(a == b))
L_47: BIN(u32, sp->u64 = S32(a != b))
L_48: BIN(i32, sp->u64 = S32(a < b))
L_49: BIN(u32, sp->u64 = S32(a < b))
L_4A: BIN(i32, sp->u64 = S32(a > b))
L_4B: BIN(u32, sp->u64 = S32(a > b))
L_4C: BIN(i32, sp->u64 = S32(a <= b))
L_4D: BIN(u32, sp->u64 = S32(a <= b))
L_4E: BIN(i32, sp->u64 = S32(a >= b))
L_4F: BIN(u32, sp->u64 = S32(a >= b))
L_50: UN(u64, sp->u64 = S32(a == 0))
L_51: BIN(u64, sp->u64 = S32(a == b))
L_52: BIN(u64, sp->u64 = S32(a != b))
L_53: BIN(i64, sp->u64 = S32(a < b))
L_54: BIN(u64, sp->u64 = S32(a < b))
L_55: BIN(i64, sp->u64 = S32(a > b))
L_56: BIN(u64, sp->u64 = S32(a > b))
L_57: BIN(i64, sp->u64 = S32(a <= b))
L_58: BIN(u64, sp->u64 = S32(a <= b))
L_59: BIN(i64, sp->u64 = S32(a >= b))
L_5A: BIN(u64, sp->u64 = S32(a >= b))
L_5B: BIN(f32, sp->u64 = S32(a == b))
L_5C: BIN(f32, sp->u64 = S32(a != b))
L_5D: BIN(f32, sp->u64 = S32(a < b))
L_5E: BIN(f32, sp->u64 = S32(a > b))
L_5F: BIN(f32, sp->u64 = S32(a <= b))
L_60: BIN(f32, sp->u64 = S32(a >= b))
L_61: BIN(f64, sp->u64 = S32(a == b))
L_62: BIN(f64, sp->u64 = S32(a != b))
L_63: BIN(f64, sp->u64 = S32(a < b))
L_64: BIN(f64, sp->u64 = S32(a > b))
L_65: BIN(f64, sp->u64 = S32(a <= b))
L_66: BIN(f64, sp->u64 = S32(a >= b))
L_67: UN(u32, sp->u64 = S32(a ? (uint32_t)__builtin_clz(a) : 32))
L_68: UN(u32, sp->u64 = S32(a ? (uint32_t)__builtin_ctz(a) : 32))
L_69: UN(u32, sp->u64 = S32((uint32_t)__builtin_popcount(a)))
L_6A: BIN(u32, sp->u64 = S32(a + b))
L_6B: BIN(u32, sp->u64 = S32(a - b))
L_6C: BIN(u32, sp->u64 = S32(a * b))
L_6D: {
  int32_t b = sp->i32, a = sp[-1].i32;
  if (b == 0) TRAP(2);
  if (a == INT32_MIN && b == -1) TRAP(3);
  (--sp)->u64 = S32(a / b);
  NEXT(1);
}
L_6E: {
  uint32_t b = sp->u32, a = sp[-1].u32;
  if (b == 0) TRAP(2);
  (--sp)->u64 = S32(a / b);
  NEXT(1);
}
L_6F: {
  int32_t b = sp->i32, a = sp[-1].i32;
  if (b == 0) TRAP(2);
  (--sp)->u64 = S32(b == -1 ? 0 : a % b);
  NEXT(1);
}
L_70: {
  uint32_t b = sp->u32, a = sp[-1].u32;
  if (b == 0) TRAP(2);
  (--sp)->u64 = S32(a % b);
  NEXT(1);
}
L_71: BIN(u32, sp->u64 = S32(a & b))
L_72: BIN(u32, sp->u64 = S32(a | b))
L_73: BIN(u32, sp->u64 = S32(a ^ b))
L_74: BIN(u32, sp->u64 = S32(a << (b & 31)))
L_75: BIN(u32, sp->u64 = S32((int32_t)a >> (b & 31)))
L_76: BIN(u32, sp->u64 = S32(a >> (b & 31)))
L_77: BIN(u32, sp->u64 = S32(s_Rotl32(a, b)))
L_78: BIN(u32, sp->u64 = S32(s_Rotr32(a, b)))
L_79: UN(u64, sp->u64 = a ? (uint64_t)__builtin_clzll(a) : 64)
L_7A: UN(u64, sp->u64 = a ? (uint64_t)__builtin_ctzll(a) : 64)
L_7B: UN(u64, sp->u64 = (uint64_t)__builtin_popcountll(a))
L_7C: BIN(u64, sp->u64 = a + b)
L_7D: BIN(u64, sp->u64 = a - b)
L_7E: BIN(u64, sp->u64 = a * b)
L_7F: {
  int64_t b = sp->i64, a = sp[-1].i64;
  if (b == 0) TRAP(2);
  if (a == INT64_MIN && b == -1) TRAP(3);
  (--sp)->i64 = a / b;
  NEXT(1);
}
L_80: {
  uint64_t b = sp->u64, a = sp[-1].u64;
  if (b == 0) TRAP(2);
  (--sp)->u64 = a / b;
  NEXT(1);
}
L_81: {
  int64_t b = sp->i64, a = sp[-1].i64;
  if (b == 0) TRAP(2);
  (--sp)->i64 = b == -1 ? 0 : a % b;
  NEXT(1);
}
L_82: {
  uint64_t b = sp->u64, a = sp[-1].u64;
  if (b == 0) TRAP(2);
  (--sp)->u64 = a % b;
  NEXT(1);
}
L_83: BIN(u64, sp->u64 = a & b)
L_84: BIN(u64, sp->u64 = a | b)
L_85: BIN(u64, sp->u64 = a ^ b)
L_86: BIN(u64, sp->u64 = a << (b & 63))
L_87: BIN(u64, sp->i64 = (int64_t)a >> (b & 63))
L_88: BIN(u64, sp->u64 = a >> (b & 63))
L_89: BIN(u64, sp->u64 = s_Rotl64(a, b))
L_8A: BIN(u64, sp->u64 = s_Rotr64(a, b))
L_8B: UN(u32, sp->u64 = S32(a & 0x7FFFFFFFu))
L_8C: UN(u32, sp->u64 = S32(a ^ 0x80000000u))
L_8D: UN(f32, sp->u64 = S32(WasmBits_F32(s_F32Round(a, kCeil))))
L_8E: UN(f32, sp->u64 = S32(WasmBits_F32(s_F32Round(a, kFloor))))
L_8F: UN(f32, sp->u64 = S32(WasmBits_F32(s_F32Round(a, kTrunc))))
L_90: UN(f32, sp->u64 = S32(WasmBits_F32(s_F32Round(a, kNearest))))
L_91: UN(f32, sp->u64 = S32(WasmBits_F32(s_F32Sqrt(a))))
L_92: BIN(f32, sp->u64 = S32(WasmBits_F32(s_F32Nan(a + b, a, b))))
L_93: BIN(f32, sp->u64 = S32(WasmBits_F32(s_F32Nan(a - b, a, b))))
L_94: BIN(f32, sp->u64 = S32(WasmBits_F32(s_F32Nan(a * b, a, b))))
L_95: BIN(f32, sp->u64 = S32(WasmBits_F32(s_F32Nan(a / b, a, b))))
L_96: BIN(f32, sp->u64 = S32(WasmBits_F32(s_F32Min(a, b))))
L_97: BIN(f32, sp->u64 = S32(WasmBits_F32(s_F32Max(a, b))))
L_98: BIN(f32, sp->u64 = S32(WasmBits_F32(s_F32Copysign(a, b))))
L_99: UN(u64, sp->u64 = a & 0x7FFFFFFFFFFFFFFFull)
L_9A: UN(u64, sp->u64 = a ^ 0x8000000000000000ull)
L_9B: UN(f64, sp->f64 = s_F64Round(a, kCeil))
L_9C: UN(f64, sp->f64 = s_F64Round(a, kFloor))
L_9D: UN(f64, sp->f64 = s_F64Round(a, kTrunc))
L_9E: UN(f64, sp->f64 = s_F64Round(a, kNearest))
L_9F: UN(f64, sp->f64 = s_F64Sqrt(a))
L_A0: BIN(f64, sp->f64 = s_F64Nan(a + b, a, b))
L_A1: BIN(f64, sp->f64 = s_F64Nan(a - b, a, b))
L_A2: BIN(f64, sp->f64 = s_F64Nan(a * b, a, b))
L_A3: BIN(f64, sp->f64 = s_F64Nan(a / b, a, b))
L_A4: BIN(f64, sp->f64 = s_F64Min(a, b))
L_A5: BIN(f64, sp->f64 = s_F64Max(a, b))
L_A6: BIN(f64, sp->f64 = s_F64Copysign(a, b))

  // ---- Conversions ----
L_A7: UN(u64, sp->u64 = S32((uint32_t)a))
L_A8: {
  float a = sp->f32;
  if (a != a) TRAP(4);
  if (!(a >= -2147483648.0f && a < 2147483648.0f)) TRAP(3);
  sp->u64 = S32((int32_t)a);
  NEXT(1);
}
L_A9: {
  float a = sp->f32;
  if (a != a) TRAP(4);
  if (!(a > -1.0f && a < 4294967296.0f)) TRAP(3);
  sp->u64 = S32((uint32_t)a);
  NEXT(1);
}
L_AA: {
  double a = sp->f64;
  if (a != a) TRAP(4);
  if (!(a > -2147483649.0 && a < 2147483648.0)) TRAP(3);
  sp->u64 = S32((int32_t)a);
  NEXT(1);
}
L_AB: {
  double a = sp->f64;
  if (a != a) TRAP(4);
  if (!(a > -1.0 && a < 4294967296.0)) TRAP(3);
  sp->u64 = S32((uint32_t)a);
  NEXT(1);
}
L_AC: UN(i32, sp->i64 = a)
L_AD: UN(u32, sp->u64 = a)
L_AE: {
  float a = sp->f32;
  if (a != a) TRAP(4);
  if (!(a >= -9223372036854775808.0f && a < 9223372036854775808.0f)) TRAP(3);
  sp->i64 = (int64_t)a;
  NEXT(1);
}
L_AF: {
  float a = sp->f32;
  if (a != a) TRAP(4);
  if (!(a > -1.0f && a < 18446744073709551616.0f)) TRAP(3);
  sp->u64 = (uint64_t)a;
  NEXT(1);
}
L_B0: {
  double a = sp->f64;
  if (a != a) TRAP(4);
  if (!(a >= -9223372036854775808.0 && a < 9223372036854775808.0)) TRAP(3);
  sp->i64 = (int64_t)a;
  NEXT(1);
}
L_B1: {
  double a = sp->f64;
  if (a != a) TRAP(4);
  if (!(a > -1.0 && a < 18446744073709551616.0)) TRAP(3);
  sp->u64 = (uint64_t)a;
  NEXT(1);
}
L_B2: UN(i32, sp->u64 = S32(WasmBits_F32((float)a)))
L_B3: UN(u32, sp->u64 = S32(WasmBits_F32((float)a)))
L_B4: UN(i64, sp->u64 = S32(WasmBits_F32((float)a)))
L_B5: UN(u64, sp->u64 = S32(WasmBits_F32((float)a)))
L_B6: {
  double a = sp->f64;
  if (a != a)
    sp->u64 = S32(0x7FC00000u | (uint32_t)(WasmBits_F64(a) >> 32 & 0x80000000u));
  else
    sp->u64 = S32(WasmBits_F32((float)a));
  NEXT(1);
}
L_B7: UN(i32, sp->f64 = (double)a)
L_B8: UN(u32, sp->f64 = (double)a)
L_B9: UN(i64, sp->f64 = (double)a)
L_BA: UN(u64, sp->f64 = (double)a)
L_BB: {
  float a = sp->f32;
  if (a != a)
    sp->u64 = 0x7FF8000000000000ull | ((uint64_t)(WasmBits_F32(a) & 0x80000000u) << 32);
  else
    sp->f64 = (double)a;
  NEXT(1);
}
L_BC:
L_BD:
L_BE:
L_BF:
  NEXT(1);  // reinterpretations leave the slot as it is
L_C0: UN(u32, sp->u64 = S32((int8_t)a))
L_C1: UN(u32, sp->u64 = S32((int16_t)a))
L_C2: UN(u64, sp->i64 = (int8_t)a)
L_C3: UN(u64, sp->i64 = (int16_t)a)
L_C4: UN(u64, sp->i64 = (int32_t)a)
L_C5: UN(f32, sp->u64 = S32(s_SatI32(a)))
L_C6: UN(f32, sp->u64 = S32(s_SatU32(a)))
L_C7: UN(f64, sp->u64 = S32(s_SatI32(a)))
L_C8: UN(f64, sp->u64 = S32(s_SatU32(a)))
L_C9: UN(f32, sp->i64 = s_SatI64(a))
L_CA: UN(f32, sp->u64 = s_SatU64(a))
L_CB: UN(f64, sp->i64 = s_SatI64(a))
L_CC: UN(f64, sp->u64 = s_SatU64(a))

  // ---- Fused groups (WasmInternal.h) ----
  // A group runs whole only when the budget left exceeds its units, so that it
  // never has to end a slice inside itself; otherwise, and wherever a member would
  // trap, FALLBACK runs the group's first instruction from the internal code.
#define FALLBACK() goto* s_plain[plain[pc - code]]
#define FUSED(units)                                            \
  do {                                                          \
    budget -= (units);                                          \
    if (__builtin_expect(budget < 0, 0)) {                      \
      fallbackUnits = (units);                                  \
      goto L_fallback;                                          \
    }                                                           \
  } while (0)
L_fallback:
  budget += fallbackUnits;
  FALLBACK();

// Sources of a binary group: the bits x and y, the same as floats xf and yf (only
// what the operation reads is loaded), and q at its operation byte.
#define SRC_XL(e)                               \
  [[maybe_unused]] const WasmSlot* xs_ = (e);   \
  [[maybe_unused]] uint32_t x = xs_->u32;       \
  [[maybe_unused]] float xf = xs_->f32
#define SRC_YL(e)                               \
  [[maybe_unused]] const WasmSlot* ys_ = (e);   \
  [[maybe_unused]] uint32_t y = ys_->u32;       \
  [[maybe_unused]] float yf = ys_->f32
#define SRC_YK(e)                               \
  [[maybe_unused]] uint32_t y = (e);            \
  [[maybe_unused]] float yf = WasmBits_ToF32(y)
#define SRC_LL SRC_XL(&fp[pc[1]]); SRC_YL(&fp[pc[3]]); const uint8_t* q = pc + 4
#define SRC_LK SRC_XL(&fp[pc[1]]); SRC_YK((uint32_t)(int32_t)(int8_t)pc[3]); const uint8_t* q = pc + 4
#define SRC_LW SRC_XL(&fp[pc[1]]); SRC_YK(R32(pc + 3)); const uint8_t* q = pc + 7
#define SRC_SL SRC_XL(sp--); SRC_YL(&fp[pc[1]]); const uint8_t* q = pc + 2
#define SRC_SK SRC_XL(sp--); SRC_YK((uint32_t)(int32_t)(int8_t)pc[1]); const uint8_t* q = pc + 2
#define SRC_SW SRC_XL(sp--); SRC_YK(R32(pc + 1)); const uint8_t* q = pc + 5
#define SRC_SS SRC_YL(sp--); SRC_XL(sp--); const uint8_t* q = pc
// Destinations: the result r, then the next position.
#define DST_PUSH(r) (++sp)->u64 = S32(r); pc = q + 1
#define DST_SET(r) fp[q[2]].u64 = S32(r); pc = q + 3
#define DST_TEE(r) uint64_t v_ = S32(r); fp[q[2]].u64 = v_; (++sp)->u64 = v_; pc = q + 3
#define DST_BRIF(r) BRANCH_IF(r, q, 2, 6)
L_F_LL_PUSH:
  FUSED(3);
  goto* s_LL_PUSH[pc[4]];
L_F_LL_SET:
  FUSED(4);
  goto* s_LL_SET[pc[4]];
L_F_LL_TEE:
  FUSED(4);
  goto* s_LL_TEE[pc[4]];
L_F_LL_BRIF:
  FUSED(4);
  goto* s_LL_BRIF[pc[4]];
L_F_LK_PUSH:
  FUSED(3);
  goto* s_LK_PUSH[pc[4]];
L_F_LK_SET:
  FUSED(4);
  goto* s_LK_SET[pc[4]];
L_F_LK_TEE:
  FUSED(4);
  goto* s_LK_TEE[pc[4]];
L_F_LK_BRIF:
  FUSED(4);
  goto* s_LK_BRIF[pc[4]];
L_F_LW_PUSH:
  FUSED(3);
  goto* s_LW_PUSH[pc[7]];
L_F_LW_SET:
  FUSED(4);
  goto* s_LW_SET[pc[7]];
L_F_LW_TEE:
  FUSED(4);
  goto* s_LW_TEE[pc[7]];
L_F_LW_BRIF:
  FUSED(4);
  goto* s_LW_BRIF[pc[7]];
L_F_SL_PUSH:
  FUSED(2);
  goto* s_SL_PUSH[pc[2]];
L_F_SL_SET:
  FUSED(3);
  goto* s_SL_SET[pc[2]];
L_F_SL_TEE:
  FUSED(3);
  goto* s_SL_TEE[pc[2]];
L_F_SL_BRIF:
  FUSED(3);
  goto* s_SL_BRIF[pc[2]];
L_F_SK_PUSH:
  FUSED(2);
  goto* s_SK_PUSH[pc[2]];
L_F_SK_SET:
  FUSED(3);
  goto* s_SK_SET[pc[2]];
L_F_SK_TEE:
  FUSED(3);
  goto* s_SK_TEE[pc[2]];
L_F_SK_BRIF:
  FUSED(3);
  goto* s_SK_BRIF[pc[2]];
L_F_SW_PUSH:
  FUSED(2);
  goto* s_SW_PUSH[pc[5]];
L_F_SW_SET:
  FUSED(3);
  goto* s_SW_SET[pc[5]];
L_F_SW_TEE:
  FUSED(3);
  goto* s_SW_TEE[pc[5]];
L_F_SW_BRIF:
  FUSED(3);
  goto* s_SW_BRIF[pc[5]];
L_F_SS_SET:
  FUSED(2);
  goto* s_SS_SET[plain[pc - code]];
L_F_SS_TEE:
  FUSED(2);
  goto* s_SS_TEE[plain[pc - code]];
L_F_SS_BRIF:
  FUSED(2);
  goto* s_SS_BRIF[plain[pc - code]];
#define FB_LL_PUSH(c, e)   \
  L_LL_PUSH_##c : {        \
    SRC_LL;              \
    uint32_t r_ = (uint32_t)(e); \
    DST_PUSH(r_);          \
    DISPATCH();          \
  }
  WASM_FUSED_HOT(FB_LL_PUSH)
  L_LL_PUSH_ANY : {
    SRC_LL;
    uint32_t r_ = s_FusedBin(*q, x, y);
    DST_PUSH(r_);
    DISPATCH();
  }
#define FB_LL_SET(c, e)   \
  L_LL_SET_##c : {        \
    SRC_LL;              \
    uint32_t r_ = (uint32_t)(e); \
    DST_SET(r_);          \
    DISPATCH();          \
  }
  WASM_FUSED_HOT(FB_LL_SET)
  L_LL_SET_ANY : {
    SRC_LL;
    uint32_t r_ = s_FusedBin(*q, x, y);
    DST_SET(r_);
    DISPATCH();
  }
#define FB_LL_TEE(c, e)   \
  L_LL_TEE_##c : {        \
    SRC_LL;              \
    uint32_t r_ = (uint32_t)(e); \
    DST_TEE(r_);          \
    DISPATCH();          \
  }
  WASM_FUSED_HOT(FB_LL_TEE)
  L_LL_TEE_ANY : {
    SRC_LL;
    uint32_t r_ = s_FusedBin(*q, x, y);
    DST_TEE(r_);
    DISPATCH();
  }
#define FB_LL_BRIF(c, e)   \
  L_LL_BRIF_##c : {        \
    SRC_LL;              \
    uint32_t r_ = (uint32_t)(e); \
    DST_BRIF(r_);          \
    DISPATCH();          \
  }
  WASM_FUSED_HOT(FB_LL_BRIF)
  WASM_FUSED_CMP(FB_LL_BRIF)
  L_LL_BRIF_ANY : {
    SRC_LL;
    uint32_t r_ = s_FusedBin(*q, x, y);
    DST_BRIF(r_);
    DISPATCH();
  }
// Results that the next instruction (not itself fused) takes at once run it too
// when the budget leaves room for it: a rotate or shift into an xor, as hash
// rounds do, and an address sum into an i32.load (not when the load would trap:
// it then runs on its own).
#define FB_LK_PUSH(c, e)                                                   \
  L_LK_PUSH_##c : {                                                        \
    SRC_LK;                                                                \
    uint32_t r_ = (uint32_t)(e);                                           \
    uint32_t o_;                                                           \
    if (((c) == 0x77 || (c) == 0x76) && q[1] == 0x73 && budget > 0) {      \
      budget--;                                                            \
      sp->u64 = S32(sp->u32 ^ r_);                                         \
      pc = q + 2;                                                          \
    } else if ((c) == 0x6A && q[1] == 0x28 && budget > 0 &&                \
               s_InBounds(r_, o_ = R32(q + 2), 4, memSize)) {              \
      budget--;                                                            \
      (++sp)->u64 = S32(WasmMem_ReadU32(mem + ((size_t)r_ + o_)));         \
      pc = q + 6;                                                          \
    } else {                                                               \
      DST_PUSH(r_);                                                        \
    }                                                                      \
    DISPATCH();                                                            \
  }
  WASM_FUSED_HOT(FB_LK_PUSH)
  L_LK_PUSH_ANY : {
    SRC_LK;
    uint32_t r_ = s_FusedBin(*q, x, y);
    DST_PUSH(r_);
    DISPATCH();
  }
#define FB_LK_SET(c, e)   \
  L_LK_SET_##c : {        \
    SRC_LK;              \
    uint32_t r_ = (uint32_t)(e); \
    DST_SET(r_);          \
    DISPATCH();          \
  }
  WASM_FUSED_HOT(FB_LK_SET)
  L_LK_SET_ANY : {
    SRC_LK;
    uint32_t r_ = s_FusedBin(*q, x, y);
    DST_SET(r_);
    DISPATCH();
  }
#define FB_LK_TEE(c, e)   \
  L_LK_TEE_##c : {        \
    SRC_LK;              \
    uint32_t r_ = (uint32_t)(e); \
    DST_TEE(r_);          \
    DISPATCH();          \
  }
  WASM_FUSED_HOT(FB_LK_TEE)
  L_LK_TEE_ANY : {
    SRC_LK;
    uint32_t r_ = s_FusedBin(*q, x, y);
    DST_TEE(r_);
    DISPATCH();
  }
#define FB_LK_BRIF(c, e)   \
  L_LK_BRIF_##c : {        \
    SRC_LK;              \
    uint32_t r_ = (uint32_t)(e); \
    DST_BRIF(r_);          \
    DISPATCH();          \
  }
  WASM_FUSED_HOT(FB_LK_BRIF)
  WASM_FUSED_CMP(FB_LK_BRIF)
  L_LK_BRIF_ANY : {
    SRC_LK;
    uint32_t r_ = s_FusedBin(*q, x, y);
    DST_BRIF(r_);
    DISPATCH();
  }
// A masked value that an i32.eq and br_if group (WASM_FUSED_EQ_BRIF) tests against the
// slot below at once runs that group too when the budget leaves room for it.
#define FB_LW_PUSH(c, e)                                        \
  L_LW_PUSH_##c : {                                             \
    SRC_LW;                                                     \
    uint32_t r_ = (uint32_t)(e);                                \
    if ((c) == 0x71 && q[1] == WASM_FUSED_EQ_BRIF && budget > 1) { \
      budget -= 2;                                              \
      BRANCH_IF((sp--)->u32 == r_, q, 3, 7);                   \
    } else {                                                    \
      DST_PUSH(r_);                                             \
    }                                                           \
    DISPATCH();                                                 \
  }
  WASM_FUSED_HOT(FB_LW_PUSH)
  L_LW_PUSH_ANY : {
    SRC_LW;
    uint32_t r_ = s_FusedBin(*q, x, y);
    DST_PUSH(r_);
    DISPATCH();
  }
#define FB_LW_SET(c, e)   \
  L_LW_SET_##c : {        \
    SRC_LW;              \
    uint32_t r_ = (uint32_t)(e); \
    DST_SET(r_);          \
    DISPATCH();          \
  }
  WASM_FUSED_HOT(FB_LW_SET)
  L_LW_SET_ANY : {
    SRC_LW;
    uint32_t r_ = s_FusedBin(*q, x, y);
    DST_SET(r_);
    DISPATCH();
  }
#define FB_LW_TEE(c, e)   \
  L_LW_TEE_##c : {        \
    SRC_LW;              \
    uint32_t r_ = (uint32_t)(e); \
    DST_TEE(r_);          \
    DISPATCH();          \
  }
  WASM_FUSED_HOT(FB_LW_TEE)
  L_LW_TEE_ANY : {
    SRC_LW;
    uint32_t r_ = s_FusedBin(*q, x, y);
    DST_TEE(r_);
    DISPATCH();
  }
#define FB_LW_BRIF(c, e)   \
  L_LW_BRIF_##c : {        \
    SRC_LW;              \
    uint32_t r_ = (uint32_t)(e); \
    DST_BRIF(r_);          \
    DISPATCH();          \
  }
  WASM_FUSED_HOT(FB_LW_BRIF)
  WASM_FUSED_CMP(FB_LW_BRIF)
  L_LW_BRIF_ANY : {
    SRC_LW;
    uint32_t r_ = s_FusedBin(*q, x, y);
    DST_BRIF(r_);
    DISPATCH();
  }
#define FB_SL_PUSH(c, e)   \
  L_SL_PUSH_##c : {        \
    SRC_SL;              \
    uint32_t r_ = (uint32_t)(e); \
    DST_PUSH(r_);          \
    DISPATCH();          \
  }
  WASM_FUSED_HOT(FB_SL_PUSH)
  L_SL_PUSH_ANY : {
    SRC_SL;
    uint32_t r_ = s_FusedBin(*q, x, y);
    DST_PUSH(r_);
    DISPATCH();
  }
#define FB_SL_SET(c, e)   \
  L_SL_SET_##c : {        \
    SRC_SL;              \
    uint32_t r_ = (uint32_t)(e); \
    DST_SET(r_);          \
    DISPATCH();          \
  }
  WASM_FUSED_HOT(FB_SL_SET)
  L_SL_SET_ANY : {
    SRC_SL;
    uint32_t r_ = s_FusedBin(*q, x, y);
    DST_SET(r_);
    DISPATCH();
  }
#define FB_SL_TEE(c, e)   \
  L_SL_TEE_##c : {        \
    SRC_SL;              \
    uint32_t r_ = (uint32_t)(e); \
    DST_TEE(r_);          \
    DISPATCH();          \
  }
  WASM_FUSED_HOT(FB_SL_TEE)
  L_SL_TEE_ANY : {
    SRC_SL;
    uint32_t r_ = s_FusedBin(*q, x, y);
    DST_TEE(r_);
    DISPATCH();
  }
#define FB_SL_BRIF(c, e)   \
  L_SL_BRIF_##c : {        \
    SRC_SL;              \
    uint32_t r_ = (uint32_t)(e); \
    DST_BRIF(r_);          \
    DISPATCH();          \
  }
  WASM_FUSED_HOT(FB_SL_BRIF)
  WASM_FUSED_CMP(FB_SL_BRIF)
  L_SL_BRIF_ANY : {
    SRC_SL;
    uint32_t r_ = s_FusedBin(*q, x, y);
    DST_BRIF(r_);
    DISPATCH();
  }
#define FB_SK_PUSH(c, e)   \
  L_SK_PUSH_##c : {        \
    SRC_SK;              \
    uint32_t r_ = (uint32_t)(e); \
    DST_PUSH(r_);          \
    DISPATCH();          \
  }
  WASM_FUSED_HOT(FB_SK_PUSH)
  L_SK_PUSH_ANY : {
    SRC_SK;
    uint32_t r_ = s_FusedBin(*q, x, y);
    DST_PUSH(r_);
    DISPATCH();
  }
#define FB_SK_SET(c, e)   \
  L_SK_SET_##c : {        \
    SRC_SK;              \
    uint32_t r_ = (uint32_t)(e); \
    DST_SET(r_);          \
    DISPATCH();          \
  }
  WASM_FUSED_HOT(FB_SK_SET)
  L_SK_SET_ANY : {
    SRC_SK;
    uint32_t r_ = s_FusedBin(*q, x, y);
    DST_SET(r_);
    DISPATCH();
  }
#define FB_SK_TEE(c, e)   \
  L_SK_TEE_##c : {        \
    SRC_SK;              \
    uint32_t r_ = (uint32_t)(e); \
    DST_TEE(r_);          \
    DISPATCH();          \
  }
  WASM_FUSED_HOT(FB_SK_TEE)
  L_SK_TEE_ANY : {
    SRC_SK;
    uint32_t r_ = s_FusedBin(*q, x, y);
    DST_TEE(r_);
    DISPATCH();
  }
#define FB_SK_BRIF(c, e)   \
  L_SK_BRIF_##c : {        \
    SRC_SK;              \
    uint32_t r_ = (uint32_t)(e); \
    DST_BRIF(r_);          \
    DISPATCH();          \
  }
  WASM_FUSED_HOT(FB_SK_BRIF)
  WASM_FUSED_CMP(FB_SK_BRIF)
  L_SK_BRIF_ANY : {
    SRC_SK;
    uint32_t r_ = s_FusedBin(*q, x, y);
    DST_BRIF(r_);
    DISPATCH();
  }
#define FB_SW_PUSH(c, e)   \
  L_SW_PUSH_##c : {        \
    SRC_SW;              \
    uint32_t r_ = (uint32_t)(e); \
    DST_PUSH(r_);          \
    DISPATCH();          \
  }
  WASM_FUSED_HOT(FB_SW_PUSH)
  L_SW_PUSH_ANY : {
    SRC_SW;
    uint32_t r_ = s_FusedBin(*q, x, y);
    DST_PUSH(r_);
    DISPATCH();
  }
#define FB_SW_SET(c, e)   \
  L_SW_SET_##c : {        \
    SRC_SW;              \
    uint32_t r_ = (uint32_t)(e); \
    DST_SET(r_);          \
    DISPATCH();          \
  }
  WASM_FUSED_HOT(FB_SW_SET)
  L_SW_SET_ANY : {
    SRC_SW;
    uint32_t r_ = s_FusedBin(*q, x, y);
    DST_SET(r_);
    DISPATCH();
  }
#define FB_SW_TEE(c, e)   \
  L_SW_TEE_##c : {        \
    SRC_SW;              \
    uint32_t r_ = (uint32_t)(e); \
    DST_TEE(r_);          \
    DISPATCH();          \
  }
  WASM_FUSED_HOT(FB_SW_TEE)
  L_SW_TEE_ANY : {
    SRC_SW;
    uint32_t r_ = s_FusedBin(*q, x, y);
    DST_TEE(r_);
    DISPATCH();
  }
#define FB_SW_BRIF(c, e)   \
  L_SW_BRIF_##c : {        \
    SRC_SW;              \
    uint32_t r_ = (uint32_t)(e); \
    DST_BRIF(r_);          \
    DISPATCH();          \
  }
  WASM_FUSED_HOT(FB_SW_BRIF)
  WASM_FUSED_CMP(FB_SW_BRIF)
  L_SW_BRIF_ANY : {
    SRC_SW;
    uint32_t r_ = s_FusedBin(*q, x, y);
    DST_BRIF(r_);
    DISPATCH();
  }
#define FB_SS_SET(c, e)   \
  L_SS_SET_##c : {        \
    SRC_SS;              \
    uint32_t r_ = (uint32_t)(e); \
    DST_SET(r_);          \
    DISPATCH();          \
  }
  WASM_FUSED_HOT(FB_SS_SET)
  L_SS_SET_ANY : {
    SRC_SS;
    uint32_t r_ = s_FusedBin(plain[pc - code], x, y);
    DST_SET(r_);
    DISPATCH();
  }
#define FB_SS_TEE(c, e)   \
  L_SS_TEE_##c : {        \
    SRC_SS;              \
    uint32_t r_ = (uint32_t)(e); \
    DST_TEE(r_);          \
    DISPATCH();          \
  }
  WASM_FUSED_HOT(FB_SS_TEE)
  L_SS_TEE_ANY : {
    SRC_SS;
    uint32_t r_ = s_FusedBin(plain[pc - code], x, y);
    DST_TEE(r_);
    DISPATCH();
  }
#define FB_SS_BRIF(c, e)   \
  L_SS_BRIF_##c : {        \
    SRC_SS;              \
    uint32_t r_ = (uint32_t)(e); \
    DST_BRIF(r_);          \
    DISPATCH();          \
  }
  WASM_FUSED_HOT(FB_SS_BRIF)
  WASM_FUSED_CMP(FB_SS_BRIF)
  L_SS_BRIF_ANY : {
    SRC_SS;
    uint32_t r_ = s_FusedBin(plain[pc - code], x, y);
    DST_BRIF(r_);
    DISPATCH();
  }

// Codes of their own (WASM_FUSED_DIRECT): the budget test, then the operation's
// block; the operations outside WASM_FUSED_HOT get theirs here.
  FB_LL_PUSH(0x93, WASM_F32_SUB(x, y))
  FB_LK_PUSH(0x76, x >> (y & 31))
  FB_SW_BRIF(0x5F, WASM_F32(x) <= WASM_F32(y))
  FB_SW_PUSH(0x5F, WASM_F32(x) <= WASM_F32(y))
#define U_LL 3
#define U_LK 3
#define U_LW 3
#define U_SL 2
#define U_SK 2
#define U_SW 2
#define U_SS 1
#define FB_DIRECT(c, f, d, o)                                    \
  L_D_##c : FUSED(U_##f + (WASM_FUSED_##d != WASM_FUSED_PUSH)); \
  goto L_##f##_##d##_##o;
  WASM_FUSED_DIRECT(FB_DIRECT)

L_F_NOPS: {
  const uint8_t* q = pc + 1;
  while (*q == 0x01) q++;
  FUSED((int32_t)(q - pc));
  pc = q;
  DISPATCH();
}
L_F_NOP_GET:
  FUSED(2);
  *++sp = fp[pc[2]];
  pc += 3;
  DISPATCH();
#define GET_LOAD(n, expr)                                         \
  {                                                               \
    uint32_t a_ = fp[pc[1]].u32, o_ = R32(pc + 3);                \
    if (__builtin_expect(!s_InBounds(a_, o_, n, memSize), 0)) FALLBACK(); \
    FUSED(2);                                                     \
    const uint8_t* p = mem + ((size_t)a_ + o_);                   \
    (++sp)->u64 = S32(expr);                                      \
    pc += 7;                                                      \
    DISPATCH();                                                   \
  }
// A loaded pointer that a local.tee keeps and a br_if tests (a list walk) runs
// with its load when the budget leaves room for both groups.
L_F_GET_LOAD_28: {
  uint32_t a_ = fp[pc[1]].u32, o_ = R32(pc + 3);
  if (__builtin_expect(!s_InBounds(a_, o_, 4, memSize), 0)) FALLBACK();
  FUSED(2);
  uint64_t v_ = S32(WasmMem_ReadU32(mem + ((size_t)a_ + o_)));
  pc += 7;
  if (*pc == WASM_FUSED_TEE_BRIF && budget > 1) {
    budget -= 2;
    fp[pc[1]].u64 = v_;
    BRANCH_IF(v_, pc, 3, 7);
  } else {
    (++sp)->u64 = v_;
  }
  DISPATCH();
}
L_F_GET_LOAD_2C: GET_LOAD(1, (int8_t)p[0])
L_F_GET_LOAD_2D: GET_LOAD(1, p[0])
L_F_GET_LOAD_2E: GET_LOAD(2, (int16_t)WasmMem_ReadU16(p))
L_F_GET_LOAD_2F: GET_LOAD(2, WasmMem_ReadU16(p))
L_F_TEE_BRIF:
  FUSED(2);
  fp[pc[1]] = *sp;
  BRANCH_IF((sp--)->u32, pc, 3, 7);
  DISPATCH();
L_F_ESCAPE:
  goto* s_plain[plain[pc - code]];
L_F_K_SET_NOP:
  FUSED(3);
  fp[pc[3]].u64 = S32((int8_t)pc[1]);
  pc += 5;
  DISPATCH();
L_F_GET_BRIF:
  FUSED(2);
  BRANCH_IF(fp[pc[1]].u32, pc, 3, 7);
  DISPATCH();
L_F_GET_EQZ_BRIF:
  FUSED(3);
  BRANCH_IF(fp[pc[1]].u32 == 0, pc, 4, 8);
  DISPATCH();
L_F_K_SET:
  FUSED(2);
  fp[pc[3]].u64 = S32((int8_t)pc[1]);
  pc += 4;
  DISPATCH();
L_F_W_SET:
  FUSED(2);
  fp[pc[6]].u64 = S32(R32(pc + 1));
  pc += 7;
  DISPATCH();
L_F_GET_SET:
  FUSED(2);
  // Runs of copies (a register shuffle) chain without a dispatch each.
  for (;;) {
    fp[pc[3]] = fp[pc[1]];
    pc += 4;
    if (*pc != WASM_FUSED_GET_SET || budget <= 1) break;
    budget -= 2;
  }
  DISPATCH();
L_F_EQZ_BRIF:
  FUSED(2);
  BRANCH_IF((sp--)->u32 == 0, pc, 2, 6);
  DISPATCH();
L_F_EQZ_IF:
  FUSED(2);
  BRANCH_IF((sp--)->u32 != 0, pc, 2, 6);
  DISPATCH();
L_F_BRIF_NOP:
  FUSED(2);
  if ((sp--)->u32) {
    budget++;  // taken: the nop is not run
    pc = code + R32(pc + 1);
    SKIP_NOP();
  } else {
    pc += 6;
  }
  DISPATCH();

L_bad:
  TRAP(1);

  // ---- Leaving a slice ----
L_trap: {
  exec->trap.code = trapCode;
  exec->trap.functionIndex = func ? func->functionIndex : exec->entryFunction;
  exec->trap.position = (pc >= code && pc < codeEnd) ? (uint32_t)(pc - code) : 0;
  if (trapCode != WASM_TRAP_HOST) exec->trap.hostError = 0;
  result = WASM_EXEC_TRAPPED;
  // A trap in the entry stub costs nothing, like the stub itself.
  if (pc >= code && pc < codeEnd) budget--;
  goto L_store;
}
L_budget:
  // The state is stored here rather than through a shared variable, whose value
  // the compiler would otherwise set on every budget test.
  // The budget runs out only in function code, never in the entry stub.
  exec->state = WASM_EXEC_RUNNING;
  exec->position = pc + toPlain;
  goto L_save;
L_end:
  if (counted) budget--;
L_store:
  exec->state = result;
  exec->position = (pc >= code && pc < codeEnd) ? pc + toPlain : pc;
L_save:
  exec->stackTop = sp + 1;
  exec->framePointer = fp;
  exec->function = func;
  return (uint32_t)(budget + 1);
}

int WasmExec_Run(WasmExec* exec, uint32_t budgetGiven, uint32_t* executed) {
  if (executed) *executed = 0;
  if (!exec || !exec->stack) return -2;
  if (exec->state != WASM_EXEC_RUNNING && exec->state != WASM_EXEC_YIELDED) return exec->state;
  if (budgetGiven == 0) return 1;
  // The loop counts in a signed budget, so that a group's test is the flags of
  // its subtraction: budgets above INT32_MAX run as several calls.
  uint32_t left = budgetGiven;
  for (;;) {
    uint32_t chunk = left > (uint32_t)INT32_MAX ? (uint32_t)INT32_MAX : left;
    uint32_t rest = s_Run(exec, chunk);
    left -= chunk - rest;
    if (rest != 0 || left == 0 || exec->state != WASM_EXEC_RUNNING) break;
  }
  if (executed) *executed = budgetGiven - left;
  return exec->state;
}
