// WebAssembly module reader and validator.
//
// Load runs two passes over the sections: a layout pass that checks ids, sizes
// and order before anything but the module record is allocated, and a content
// pass that decodes every section with a cursor bounded by the section's end and
// validates every function body with the standard's algorithm (operand stack of
// type bytes, 0 standing for the unknown type below unreachable code).
//
// Every reading helper returns 0 or the negative failure code after recording it
// in the load context; callers pass failures straight up with S_TRY.
#include "WasmModule.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "WasmInternal.h"

// ---- Error record ----

void WasmError_Clear(WasmError* error) {
  if (error) memset(error, 0, sizeof(*error));
}

int WasmError_Set(WasmError* error, int code, uint32_t offset, const char* format, ...) {
  if (!error || error->code != 0) return code;
  error->code = code;
  error->offset = offset;
  va_list args;
  va_start(args, format);
  vsnprintf(error->text, sizeof(error->text), format, args);
  va_end(args);
  return code;
}

// ---- Load context and cursor ----

namespace {

struct VFrame {
  uint8_t opcode;  // 0 function, 0x02 block, 0x03 loop, 0x04 if, 0x05 else
  uint8_t unreachable;
  uint32_t height;
  const uint8_t* startTypes;
  uint32_t startCount;
  const uint8_t* endTypes;
  uint32_t endCount;
};

struct Cursor {
  uint32_t pos;
  uint32_t end;
  uint8_t body;  // inside a function body: always the "of section or function" text
};

struct LoadCtx {
  const WasmAllocator* allocator;
  WasmModule* m;
  WasmError* error;
  const uint8_t* bytes;
  uint32_t length;
  // validation scratch (one block)
  void* scratch;
  VFrame* frames;
  uint32_t frameCount;
  uint8_t* vals;
  uint32_t valCount;
  uint32_t maxVals;
  uint8_t* locals;
  uint32_t localTotal;
  uint32_t instr;  // offset of the instruction being validated
  uint32_t definedTables;
  uint32_t definedMemories;
};

}  // namespace

#define S_TRY(expr)             \
  do {                          \
    int s_rc_ = (expr);         \
    if (s_rc_ < 0) return s_rc_; \
  } while (0)

static int s_Fail(LoadCtx* c, int code, uint32_t offset, const char* text) {
  return WasmError_Set(c->error, code, offset, "%s", text);
}

static int s_Limit(LoadCtx* c, uint32_t offset, const char* text) { return s_Fail(c, -4, offset, text); }

static int s_Eof(LoadCtx* c, const Cursor* r) {
  const char* text = (!r->body && r->end == c->length) ? "unexpected end" : "unexpected end of section or function";
  return s_Fail(c, -1, r->end, text);
}

static int s_Byte(LoadCtx* c, Cursor* r, uint8_t* out) {
  *out = 0;
  if (r->pos >= r->end) return s_Eof(c, r);
  *out = c->bytes[r->pos++];
  return 0;
}

static int s_U32(LoadCtx* c, Cursor* r, uint32_t* out) {
  *out = 0;
  uint32_t start = r->pos, result = 0;
  for (int i = 0; i < 5; i++) {
    if (r->pos >= r->end) return s_Eof(c, r);
    uint8_t b = c->bytes[r->pos++];
    result |= (uint32_t)(b & 0x7F) << (7 * i);
    if (i == 4) {
      if (b & 0x80) return s_Fail(c, -1, start, "integer representation too long");
      if (b & 0x70) return s_Fail(c, -1, start, "integer too large");
    }
    if (!(b & 0x80)) break;
  }
  *out = result;
  return 0;
}

// Signed LEB128 of `bits` (32, 33 or 64) bits.
static int s_Signed(LoadCtx* c, Cursor* r, int bits, int64_t* out) {
  *out = 0;
  const int maxBytes = (bits + 6) / 7;
  uint32_t start = r->pos;
  uint64_t result = 0;
  int shift = 0;
  for (int i = 0; i < maxBytes; i++) {
    if (r->pos >= r->end) return s_Eof(c, r);
    uint8_t b = c->bytes[r->pos++];
    if (i == maxBytes - 1) {
      if (b & 0x80) return s_Fail(c, -1, start, "integer representation too long");
      // The bits above the value's width must repeat its sign bit.
      int used = bits - 7 * i;                    // value bits in this byte
      uint8_t unusedMask = (uint8_t)(0x7F & ~((1u << used) - 1));
      uint8_t signBit = (uint8_t)(1u << (used - 1));
      uint8_t unused = b & unusedMask;
      if ((b & signBit) ? unused != unusedMask : unused != 0) return s_Fail(c, -1, start, "integer too large");
    }
    result |= (uint64_t)(b & 0x7F) << shift;
    shift += 7;
    if (!(b & 0x80)) {
      if (shift < 64 && (b & 0x40)) result |= ~(uint64_t)0 << shift;
      break;
    }
  }
  *out = (int64_t)result;
  return 0;
}

static int s_Fixed(LoadCtx* c, Cursor* r, uint32_t n, uint64_t* out) {
  *out = 0;
  if (r->end - r->pos < n) return s_Eof(c, r);
  uint64_t v = 0;
  for (uint32_t i = 0; i < n; i++) v |= (uint64_t)c->bytes[r->pos + i] << (8 * i);
  r->pos += n;
  *out = v;
  return 0;
}

// A vector count: at most one element per byte left.
static int s_Count(LoadCtx* c, Cursor* r, uint32_t* out) {
  S_TRY(s_U32(c, r, out));
  if (*out > r->end - r->pos) return s_Eof(c, r);
  return 0;
}

static bool s_Utf8Valid(const uint8_t* s, uint32_t n) {
  uint32_t i = 0;
  while (i < n) {
    uint8_t b = s[i];
    if (b < 0x80) {
      i++;
      continue;
    }
    uint32_t need, cp;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (n - i - 1 < need) return false;
    for (uint32_t k = 1; k <= need; k++) {
      uint8_t t = s[i + k];
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    if ((need == 2 && cp < 0x800) || (need == 3 && cp < 0x10000)) return false;  // overlong
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;                              // surrogate
    if (cp > 0x10FFFF) return false;
    i += need + 1;
  }
  return true;
}

static int s_Name(LoadCtx* c, Cursor* r, WasmName* name) {
  uint32_t at = r->pos, len;
  S_TRY(s_U32(c, r, &len));
  if (len > r->end - r->pos) return s_Eof(c, r);
  if (len > WASM_MAX_NAME_LEN) return s_Limit(c, at, "name longer than WASM_MAX_NAME_LEN");
  if (!s_Utf8Valid(c->bytes + r->pos, len)) return s_Fail(c, -1, at, "malformed UTF-8 encoding");
  name->data = c->bytes + r->pos;
  name->length = len;
  r->pos += len;
  return 0;
}

static int s_ValType(LoadCtx* c, Cursor* r, uint8_t* out) {
  *out = 0;
  uint32_t at = r->pos;
  uint8_t t;
  S_TRY(s_Byte(c, r, &t));
  if (t >= 0x7C && t <= 0x7F) {
    *out = t;
    return 0;
  }
  if (t == 0x7B) return s_Fail(c, -3, at, "value type v128 (SIMD) is not supported");
  if (t == 0x6F || t == 0x70) return s_Fail(c, -3, at, "reference value types (reference types) are not supported");
  if (t >= 0x63 && t <= 0x78)
    return s_Fail(c, -3, at, "heap / typed reference value types (function references, GC) are not supported");
  return s_Fail(c, -1, at, "malformed value type");
}

static int s_RefType(LoadCtx* c, Cursor* r) {
  uint32_t at = r->pos;
  uint8_t t;
  S_TRY(s_Byte(c, r, &t));
  if (t == 0x70) return 0;
  if (t == 0x6F) return s_Fail(c, -3, at, "externref tables (reference types) are not supported");
  return s_Fail(c, -1, at, "malformed reference type");
}

static int s_GlobalType(LoadCtx* c, Cursor* r, WasmGlobalType* g) {
  S_TRY(s_ValType(c, r, &g->type));
  uint32_t at = r->pos;
  uint8_t mut;
  S_TRY(s_Byte(c, r, &mut));
  if (mut > 1) return s_Fail(c, -1, at, "malformed mutability");
  g->mutable_ = mut;
  return 0;
}

static int s_Limits(LoadCtx* c, Cursor* r, bool memory, WasmLimits* l) {
  uint32_t at = r->pos;
  uint8_t flag;
  S_TRY(s_Byte(c, r, &flag));
  if (flag & 0x80) return s_Fail(c, -1, at, "integer representation too long");
  if (memory) {
    if (flag > 7) return s_Fail(c, -1, at, "integer too large");
    if (flag & 2) return s_Fail(c, -3, at, "shared memory (threads) is not supported");
    if (flag & 4) return s_Fail(c, -3, at, "64-bit memory (memory64) is not supported");
  } else if (flag > 1) {
    return s_Fail(c, -1, at, "integer too large");
  }
  l->hasMax = flag & 1;
  S_TRY(s_U32(c, r, &l->min));
  l->max = 0;
  if (l->hasMax) S_TRY(s_U32(c, r, &l->max));
  if (memory && (l->min > 65536 || (l->hasMax && l->max > 65536)))
    return s_Fail(c, -2, at, "memory size must be at most 65536 pages (4GiB)");
  if (l->hasMax && l->max < l->min) return s_Fail(c, -2, at, "size minimum must not be greater than maximum");
  if (memory && l->min > WASM_MAX_MEMORY_PAGES) return s_Limit(c, at, "initial memory larger than WASM_MAX_MEMORY_PAGES");
  if (!memory && l->min > WASM_MAX_TABLE_SIZE) return s_Limit(c, at, "initial table larger than WASM_MAX_TABLE_SIZE");
  return 0;
}

static const WasmGlobalType* s_GlobalTypeAt(const WasmModule* m, uint32_t index) {
  if (index < m->importedGlobals) {
    uint32_t seen = 0;
    for (uint32_t i = 0; i < m->importCount; i++)
      if (m->imports[i].kind == WASM_KIND_GLOBAL && seen++ == index) return &m->imports[i].globalType;
    return NULL;
  }
  index -= m->importedGlobals;
  return index < m->globalCount ? &m->globals[index].type : NULL;
}

static uint32_t s_FuncTypeIndex(const WasmModule* m, uint32_t index) {
  if (index < m->importedFunctions) {
    uint32_t seen = 0;
    for (uint32_t i = 0; i < m->importCount; i++)
      if (m->imports[i].kind == WASM_KIND_FUNCTION && seen++ == index) return m->imports[i].typeIndex;
    return UINT32_MAX;
  }
  index -= m->importedFunctions;
  return index < m->functionCount ? m->functions[index].typeIndex : UINT32_MAX;
}

static bool s_IsExtendedConstOp(uint8_t op) { return (op >= 0x6A && op <= 0x6C) || (op >= 0x7C && op <= 0x7E); }

static int s_ConstExpr(LoadCtx* c, Cursor* r, uint8_t expected, WasmConstExpr* e) {
  uint32_t at = r->pos;
  uint8_t op;
  S_TRY(s_Byte(c, r, &op));
  uint8_t type = 0;
  e->opcode = op;
  e->value.u64 = 0;
  switch (op) {
    case 0x41: {
      int64_t v;
      S_TRY(s_Signed(c, r, 32, &v));
      e->value.i32 = (int32_t)v;
      type = WASM_TYPE_I32;
      break;
    }
    case 0x42: {
      int64_t v;
      S_TRY(s_Signed(c, r, 64, &v));
      e->value.i64 = v;
      type = WASM_TYPE_I64;
      break;
    }
    case 0x43: {
      uint64_t v;
      S_TRY(s_Fixed(c, r, 4, &v));
      e->value.u32 = (uint32_t)v;
      type = WASM_TYPE_F32;
      break;
    }
    case 0x44: {
      uint64_t v;
      S_TRY(s_Fixed(c, r, 8, &v));
      e->value.u64 = v;
      type = WASM_TYPE_F64;
      break;
    }
    case 0x23: {
      uint32_t at2 = r->pos, index;
      S_TRY(s_U32(c, r, &index));
      if (index >= c->m->importedGlobals) return s_Fail(c, -2, at2, "unknown global");
      const WasmGlobalType* g = s_GlobalTypeAt(c->m, index);
      if (g->mutable_) return s_Fail(c, -2, at2, "constant expression required");
      e->value.u32 = index;
      type = g->type;
      break;
    }
    case 0xD0:
    case 0xD2:
      return s_Fail(c, -3, at, "ref.null / ref.func in a constant expression (reference types) is not supported");
    case 0xFD:
      return s_Fail(c, -3, at, "v128.const (SIMD) is not supported");
    default:
      if (s_IsExtendedConstOp(op))
        return s_Fail(c, -3, at, "arithmetic in a constant expression (extended-const) is not supported");
      return s_Fail(c, -2, at, "constant expression required");
  }
  if (type != expected) return s_Fail(c, -2, at, "type mismatch");
  uint32_t endAt = r->pos;
  uint8_t end;
  S_TRY(s_Byte(c, r, &end));
  if (end == 0x0B) return 0;
  if (end == 0x23 || end == 0x41 || end == 0x42 || s_IsExtendedConstOp(end))
    return s_Fail(c, -3, endAt, "a constant expression of several instructions (extended-const) is not supported");
  return s_Fail(c, -2, endAt, "constant expression required");
}

// ---- Code validation ----

static int s_Push(LoadCtx* c, uint8_t type) {
  if (c->valCount >= WASM_MAX_STACK_HEIGHT)
    return s_Limit(c, c->instr, "operand stack deeper than WASM_MAX_STACK_HEIGHT");
  c->vals[c->valCount++] = type;
  if (c->valCount > c->maxVals) c->maxVals = c->valCount;
  return 0;
}

static int s_Mismatch(LoadCtx* c) { return s_Fail(c, -2, c->instr, "type mismatch"); }

// Pops one operand; expect 0 accepts any type. *actual receives the popped type.
static int s_Pop(LoadCtx* c, uint8_t expect, uint8_t* actual = NULL) {
  VFrame* f = &c->frames[c->frameCount - 1];
  uint8_t t;
  if (c->valCount == f->height) {
    if (!f->unreachable) return s_Mismatch(c);
    t = 0;
  } else {
    t = c->vals[--c->valCount];
    if (expect && t && t != expect) return s_Mismatch(c);
  }
  if (actual) *actual = t;
  return 0;
}

static int s_PopTypes(LoadCtx* c, const uint8_t* types, uint32_t n) {
  for (uint32_t i = n; i-- > 0;) S_TRY(s_Pop(c, types[i]));
  return 0;
}

static int s_PushTypes(LoadCtx* c, const uint8_t* types, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) S_TRY(s_Push(c, types[i]));
  return 0;
}

static int s_PushFrame(LoadCtx* c, uint8_t opcode, const uint8_t* in, uint32_t inCount, const uint8_t* out,
                       uint32_t outCount) {
  if (c->frameCount >= WASM_MAX_BLOCK_DEPTH)
    return s_Limit(c, c->instr, "block nesting deeper than WASM_MAX_BLOCK_DEPTH");
  VFrame* f = &c->frames[c->frameCount++];
  f->opcode = opcode;
  f->unreachable = 0;
  f->height = c->valCount;
  f->startTypes = in;
  f->startCount = inCount;
  f->endTypes = out;
  f->endCount = outCount;
  return s_PushTypes(c, in, inCount);
}

static int s_PopFrame(LoadCtx* c, VFrame* out) {
  VFrame* f = &c->frames[c->frameCount - 1];
  S_TRY(s_PopTypes(c, f->endTypes, f->endCount));
  if (c->valCount != f->height) return s_Mismatch(c);
  *out = *f;
  c->frameCount--;
  return 0;
}

static void s_Unreachable(LoadCtx* c) {
  VFrame* f = &c->frames[c->frameCount - 1];
  c->valCount = f->height;
  f->unreachable = 1;
}

static void s_LabelTypes(const VFrame* f, const uint8_t** types, uint32_t* n) {
  if (f->opcode == 0x03) {
    *types = f->startTypes;
    *n = f->startCount;
  } else {
    *types = f->endTypes;
    *n = f->endCount;
  }
}

// Reads a label; its arity must fit the pre-decoder's one-byte arity operand
// (only a loop whose type has more than 255 parameters can exceed it).
static int s_Label(LoadCtx* c, Cursor* r, uint32_t* depth) {
  uint32_t at = r->pos;
  S_TRY(s_U32(c, r, depth));
  if (*depth >= c->frameCount) return s_Fail(c, -2, at, "unknown label");
  const VFrame* f = &c->frames[c->frameCount - 1 - *depth];
  if (f->opcode == 0x03 && f->startCount > 255)
    return s_Fail(c, -3, at, "branch to a loop of more than 255 params is not supported");
  return 0;
}

static int s_BlockType(LoadCtx* c, Cursor* r, const uint8_t** in, uint32_t* inCount, const uint8_t** out,
                       uint32_t* outCount) {
  uint32_t at = r->pos;
  if (r->pos >= r->end) return s_Eof(c, r);
  uint8_t b = c->bytes[r->pos];
  *in = *out = NULL;
  *inCount = *outCount = 0;
  if (b == 0x40) {
    r->pos++;
    return 0;
  }
  if (b >= 0x7C && b <= 0x7F) {
    *out = c->bytes + r->pos;
    *outCount = 1;
    r->pos++;
    return 0;
  }
  if (b == 0x7B) return s_Fail(c, -3, at, "block type v128 (SIMD) is not supported");
  if (b == 0x6F || b == 0x70) return s_Fail(c, -3, at, "reference block types (reference types) are not supported");
  int64_t index;
  S_TRY(s_Signed(c, r, 33, &index));
  if (index < 0) return s_Fail(c, -1, at, "malformed block type");
  if ((uint64_t)index >= c->m->typeCount) return s_Fail(c, -2, at, "unknown type");
  const WasmFuncType* t = &c->m->types[index];
  *in = t->params;
  *inCount = t->paramCount;
  *out = t->results;
  *outCount = t->resultCount;
  return 0;
}

// Fewest of 2, 4, 6 or 8 upper-case hex digits that hold the value.
static void s_Hex(char* out, size_t size, uint32_t v) {
  int digits = v <= 0xFF ? 2 : v <= 0xFFFF ? 4 : v <= 0xFFFFFF ? 6 : 8;
  snprintf(out, size, "0x%0*X", digits, v);
}

static int s_UnsupportedOpcode(LoadCtx* c, uint8_t op, bool hasSub, uint32_t sub, const char* feature) {
  char a[12], b[12];
  s_Hex(a, sizeof(a), op);
  if (hasSub) {
    s_Hex(b, sizeof(b), sub);
    return WasmError_Set(c->error, -3, c->instr, "opcode %s %s (%s) is not supported", a, b, feature);
  }
  return WasmError_Set(c->error, -3, c->instr, "opcode %s (%s) is not supported", a, feature);
}

// Sub-opcode after 0xFB, 0xFD or 0xFE when it ends inside the body; never fails.
static bool s_PeekSub(LoadCtx* c, Cursor* r, uint32_t* sub) {
  uint32_t v = 0, p = r->pos;
  for (int i = 0; i < 5; i++) {
    if (p >= r->end) return false;
    uint8_t b = c->bytes[p++];
    v |= (uint32_t)(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) {
      *sub = v;
      return true;
    }
  }
  return false;
}

static const char* s_FeatureOf(uint8_t op) {
  if ((op >= 0x06 && op <= 0x0A) || op == 0x18 || op == 0x19 || op == 0x1F) return "exception handling";
  if (op == 0x12 || op == 0x13) return "tail call";
  if (op == 0x14 || op == 0x15 || (op >= 0xD3 && op <= 0xD6)) return "function references";
  if (op == 0x1C || op == 0x25 || op == 0x26 || (op >= 0xD0 && op <= 0xD2)) return "reference types";
  if (op == 0xFB) return "GC";
  if (op == 0xFD) return "SIMD";
  if (op == 0xFE) return "threads";
  return NULL;
}

// Operand and result types of the numeric instructions 0x45..0xC4: {a, b, result},
// b 0 for unary operators.
struct NumSig {
  uint8_t a, b, r;
};

static constexpr NumSig s_NumSig(uint8_t op) {
  constexpr uint8_t I = WASM_TYPE_I32, L = WASM_TYPE_I64, F = WASM_TYPE_F32, D = WASM_TYPE_F64;
  if (op == 0x45) return {I, 0, I};
  if (op <= 0x4F) return {I, I, I};
  if (op == 0x50) return {L, 0, I};
  if (op <= 0x5A) return {L, L, I};
  if (op <= 0x60) return {F, F, I};
  if (op <= 0x66) return {D, D, I};
  if (op <= 0x69) return {I, 0, I};
  if (op <= 0x78) return {I, I, I};
  if (op <= 0x7B) return {L, 0, L};
  if (op <= 0x8A) return {L, L, L};
  if (op <= 0x91) return {F, 0, F};
  if (op <= 0x98) return {F, F, F};
  if (op <= 0x9F) return {D, 0, D};
  if (op <= 0xA6) return {D, D, D};
  switch (op) {
    case 0xA7: return {L, 0, I};
    case 0xA8: case 0xA9: return {F, 0, I};
    case 0xAA: case 0xAB: return {D, 0, I};
    case 0xAC: case 0xAD: return {I, 0, L};
    case 0xAE: case 0xAF: return {F, 0, L};
    case 0xB0: case 0xB1: return {D, 0, L};
    case 0xB2: case 0xB3: return {I, 0, F};
    case 0xB4: case 0xB5: return {L, 0, F};
    case 0xB6: return {D, 0, F};
    case 0xB7: case 0xB8: return {I, 0, D};
    case 0xB9: case 0xBA: return {L, 0, D};
    case 0xBB: return {F, 0, D};
    case 0xBC: return {F, 0, I};
    case 0xBD: return {D, 0, L};
    case 0xBE: return {I, 0, F};
    case 0xBF: return {L, 0, D};
    case 0xC0: case 0xC1: return {I, 0, I};
    default: return {L, 0, L};  // 0xC2..0xC4
  }
}

struct MemOp {
  uint8_t type;     // value loaded or stored
  uint8_t align;    // natural alignment exponent
  uint8_t store;
};

static constexpr MemOp s_MemOp(uint8_t op) {
  constexpr uint8_t I = WASM_TYPE_I32, L = WASM_TYPE_I64, F = WASM_TYPE_F32, D = WASM_TYPE_F64;
  constexpr MemOp table[] = {
      {I, 2, 0}, {L, 3, 0}, {F, 2, 0}, {D, 3, 0}, {I, 0, 0}, {I, 0, 0}, {I, 1, 0}, {I, 1, 0},
      {L, 0, 0}, {L, 0, 0}, {L, 1, 0}, {L, 1, 0}, {L, 2, 0}, {L, 2, 0}, {I, 2, 1}, {L, 3, 1},
      {F, 2, 1}, {D, 3, 1}, {I, 0, 1}, {I, 1, 1}, {L, 0, 1}, {L, 1, 1}, {L, 2, 1},
  };
  return table[op - 0x28];
}

static int s_NeedMemory(LoadCtx* c) {
  if (c->m->totalMemories == 0) return s_Fail(c, -2, c->instr, "unknown memory");
  return 0;
}

static int s_ZeroByte(LoadCtx* c, Cursor* r) {
  uint32_t at = r->pos;
  uint8_t b;
  S_TRY(s_Byte(c, r, &b));
  if (b != 0) return s_Fail(c, -1, at, "zero byte expected");
  return 0;
}

static int s_CallTypes(LoadCtx* c, const WasmFuncType* t) {
  S_TRY(s_PopTypes(c, t->params, t->paramCount));
  return s_PushTypes(c, t->results, t->resultCount);
}

static int s_Instruction(LoadCtx* c, Cursor* r) {
  WasmModule* m = c->m;
  c->instr = r->pos;
  uint8_t op;
  S_TRY(s_Byte(c, r, &op));
  switch (op) {
    case 0x00:  // unreachable
      s_Unreachable(c);
      return 0;
    case 0x01:
      return 0;
    case 0x02:
    case 0x03:
    case 0x04: {
      const uint8_t *in, *out;
      uint32_t inCount, outCount;
      S_TRY(s_BlockType(c, r, &in, &inCount, &out, &outCount));
      if (op == 0x04) S_TRY(s_Pop(c, WASM_TYPE_I32));
      S_TRY(s_PopTypes(c, in, inCount));
      return s_PushFrame(c, op, in, inCount, out, outCount);
    }
    case 0x05: {
      if (c->frames[c->frameCount - 1].opcode != 0x04) return s_Fail(c, -2, c->instr, "else without if");
      VFrame f;
      S_TRY(s_PopFrame(c, &f));
      return s_PushFrame(c, 0x05, f.startTypes, f.startCount, f.endTypes, f.endCount);
    }
    case 0x0B: {
      VFrame f;
      S_TRY(s_PopFrame(c, &f));
      if (f.opcode == 0x04) {
        // An if without else needs an implicit else arm that passes its parameters on.
        if (f.startCount != f.endCount || (f.startCount && memcmp(f.startTypes, f.endTypes, f.startCount)))
          return s_Mismatch(c);
      }
      if (c->frameCount == 0) {
        if (r->pos != r->end) return s_Fail(c, -1, r->pos, "section size mismatch");
        return 0;
      }
      return s_PushTypes(c, f.endTypes, f.endCount);
    }
    case 0x0C:
    case 0x0D: {
      uint32_t d;
      S_TRY(s_Label(c, r, &d));
      if (op == 0x0D) S_TRY(s_Pop(c, WASM_TYPE_I32));
      const uint8_t* types;
      uint32_t n;
      s_LabelTypes(&c->frames[c->frameCount - 1 - d], &types, &n);
      S_TRY(s_PopTypes(c, types, n));
      if (op == 0x0C) {
        s_Unreachable(c);
        return 0;
      }
      return s_PushTypes(c, types, n);
    }
    case 0x0E: {
      uint32_t at = r->pos, count;
      S_TRY(s_U32(c, r, &count));
      if (count > WASM_MAX_BR_TABLE) return s_Limit(c, at, "br_table larger than WASM_MAX_BR_TABLE");
      if (count > r->end - r->pos) return s_Eof(c, r);
      // The default label comes last but fixes the arity: read ahead to it.
      Cursor ahead = *r;
      for (uint32_t i = 0; i < count; i++) {
        uint32_t skip;
        S_TRY(s_U32(c, &ahead, &skip));
      }
      uint32_t dflt;
      S_TRY(s_Label(c, &ahead, &dflt));
      S_TRY(s_Pop(c, WASM_TYPE_I32));
      const uint8_t* dTypes;
      uint32_t arity;
      s_LabelTypes(&c->frames[c->frameCount - 1 - dflt], &dTypes, &arity);
      for (uint32_t i = 0; i < count; i++) {
        uint32_t d;
        S_TRY(s_Label(c, r, &d));
        const uint8_t* types;
        uint32_t n;
        s_LabelTypes(&c->frames[c->frameCount - 1 - d], &types, &n);
        if (n != arity) return s_Mismatch(c);
        // Pop the label's types and push back what was popped (unknowns stay unknown).
        uint8_t popped[WASM_MAX_RESULTS + WASM_MAX_PARAMS];
        for (uint32_t k = n; k-- > 0;) S_TRY(s_Pop(c, types[k], &popped[k]));
        for (uint32_t k = 0; k < n; k++) S_TRY(s_Push(c, popped[k]));
      }
      *r = ahead;
      S_TRY(s_PopTypes(c, dTypes, arity));
      s_Unreachable(c);
      return 0;
    }
    case 0x0F: {
      const VFrame* f = &c->frames[0];
      S_TRY(s_PopTypes(c, f->endTypes, f->endCount));
      s_Unreachable(c);
      return 0;
    }
    case 0x10: {
      uint32_t at = r->pos, index;
      S_TRY(s_U32(c, r, &index));
      uint32_t ti = index < m->totalFunctions ? s_FuncTypeIndex(m, index) : UINT32_MAX;
      if (ti == UINT32_MAX) return s_Fail(c, -2, at, "unknown function");
      return s_CallTypes(c, &m->types[ti]);
    }
    case 0x11: {
      uint32_t at = r->pos, ti, table;
      S_TRY(s_U32(c, r, &ti));
      if (ti >= m->typeCount) return s_Fail(c, -2, at, "unknown type");
      uint32_t at2 = r->pos;
      S_TRY(s_U32(c, r, &table));
      if (table >= m->totalTables) return s_Fail(c, -2, at2, "unknown table");
      S_TRY(s_Pop(c, WASM_TYPE_I32));
      return s_CallTypes(c, &m->types[ti]);
    }
    case 0x1A:
      return s_Pop(c, 0);
    case 0x1B: {
      uint8_t t1, t2;
      S_TRY(s_Pop(c, WASM_TYPE_I32));
      S_TRY(s_Pop(c, 0, &t1));
      S_TRY(s_Pop(c, 0, &t2));
      if (t1 && t2 && t1 != t2) return s_Mismatch(c);
      return s_Push(c, t1 ? t1 : t2);
    }
    case 0x20:
    case 0x21:
    case 0x22: {
      uint32_t at = r->pos, index;
      S_TRY(s_U32(c, r, &index));
      if (index >= c->localTotal) return s_Fail(c, -2, at, "unknown local");
      uint8_t t = c->locals[index];
      if (op == 0x20) return s_Push(c, t);
      S_TRY(s_Pop(c, t));
      return op == 0x22 ? s_Push(c, t) : 0;
    }
    case 0x23:
    case 0x24: {
      uint32_t at = r->pos, index;
      S_TRY(s_U32(c, r, &index));
      const WasmGlobalType* g = index < m->totalGlobals ? s_GlobalTypeAt(m, index) : NULL;
      if (!g) return s_Fail(c, -2, at, "unknown global");
      if (op == 0x23) return s_Push(c, g->type);
      if (!g->mutable_) return s_Fail(c, -2, at, "global is immutable");
      return s_Pop(c, g->type);
    }
    case 0x3F:
    case 0x40:
      S_TRY(s_ZeroByte(c, r));
      S_TRY(s_NeedMemory(c));
      if (op == 0x40) S_TRY(s_Pop(c, WASM_TYPE_I32));
      return s_Push(c, WASM_TYPE_I32);
    case 0x41: {
      int64_t v;
      S_TRY(s_Signed(c, r, 32, &v));
      return s_Push(c, WASM_TYPE_I32);
    }
    case 0x42: {
      int64_t v;
      S_TRY(s_Signed(c, r, 64, &v));
      return s_Push(c, WASM_TYPE_I64);
    }
    case 0x43:
    case 0x44: {
      uint64_t v;
      S_TRY(s_Fixed(c, r, op == 0x43 ? 4 : 8, &v));
      return s_Push(c, op == 0x43 ? WASM_TYPE_F32 : WASM_TYPE_F64);
    }
    case 0xFC: {
      uint32_t sub;
      S_TRY(s_U32(c, r, &sub));
      if (sub <= 7) {
        static constexpr uint8_t from[8] = {WASM_TYPE_F32, WASM_TYPE_F32, WASM_TYPE_F64, WASM_TYPE_F64,
                                            WASM_TYPE_F32, WASM_TYPE_F32, WASM_TYPE_F64, WASM_TYPE_F64};
        S_TRY(s_Pop(c, from[sub]));
        return s_Push(c, sub < 4 ? WASM_TYPE_I32 : WASM_TYPE_I64);
      }
      if (sub == 10 || sub == 11) {
        uint32_t at = r->pos;
        uint8_t b;
        S_TRY(s_Byte(c, r, &b));
        if (b != 0)
          return s_Fail(c, -3, at, "memory index in memory.copy / memory.fill (multi-memory) is not supported");
        if (sub == 10) {
          at = r->pos;
          S_TRY(s_Byte(c, r, &b));
          if (b != 0) return s_Fail(c, -3, at, "memory index in memory.copy (multi-memory) is not supported");
        }
        S_TRY(s_NeedMemory(c));
        for (int i = 0; i < 3; i++) S_TRY(s_Pop(c, WASM_TYPE_I32));
        return 0;
      }
      if (sub == 8 || sub == 9) return s_UnsupportedOpcode(c, op, true, sub, "bulk memory: passive data segments");
      if (sub >= 0x0C && sub <= 0x11) return s_UnsupportedOpcode(c, op, true, sub, "reference types");
      return s_Fail(c, -1, c->instr, "illegal opcode");
    }
    default:
      break;
  }
  if (op >= 0x28 && op <= 0x3E) {
    MemOp mo = s_MemOp(op);
    uint32_t at = r->pos, align, offset;
    S_TRY(s_U32(c, r, &align));
    if (align & 0x40) return s_Fail(c, -3, at, "memory index in a memarg (multi-memory) is not supported");
    S_TRY(s_U32(c, r, &offset));
    S_TRY(s_NeedMemory(c));
    if (align > mo.align) return s_Fail(c, -2, at, "alignment must not be larger than natural");
    if (mo.store) {
      S_TRY(s_Pop(c, mo.type));
      return s_Pop(c, WASM_TYPE_I32);
    }
    S_TRY(s_Pop(c, WASM_TYPE_I32));
    return s_Push(c, mo.type);
  }
  if (op >= 0x45 && op <= 0xC4) {
    NumSig sig = s_NumSig(op);
    if (sig.b) S_TRY(s_Pop(c, sig.b));
    S_TRY(s_Pop(c, sig.a));
    return s_Push(c, sig.r);
  }
  const char* feature = s_FeatureOf(op);
  if (feature) {
    uint32_t sub = 0;
    bool hasSub = (op == 0xFB || op == 0xFD || op == 0xFE) && s_PeekSub(c, r, &sub);
    return s_UnsupportedOpcode(c, op, hasSub, sub, feature);
  }
  return s_Fail(c, -1, c->instr, "illegal opcode");
}

static int s_Body(LoadCtx* c, WasmFunction* fn, uint32_t bodyStart, uint32_t bodyEnd) {
  WasmModule* m = c->m;
  Cursor r = {bodyStart, bodyEnd, 1};
  const WasmFuncType* type = &m->types[fn->typeIndex];
  uint32_t groups;
  S_TRY(s_Count(c, &r, &groups));
  uint32_t total = type->paramCount;
  if (total <= WASM_MAX_LOCALS) memcpy(c->locals, type->params, total);
  for (uint32_t g = 0; g < groups; g++) {
    uint32_t n;
    uint8_t t;
    uint32_t at = r.pos;
    S_TRY(s_U32(c, &r, &n));
    S_TRY(s_ValType(c, &r, &t));
    if (total + n < total) return s_Fail(c, -1, at, "too many locals");
    for (uint32_t i = total; i < total + n && i < WASM_MAX_LOCALS; i++) c->locals[i] = t;
    total += n;
  }
  if (total > WASM_MAX_LOCALS) return s_Limit(c, bodyStart, "params + locals more than WASM_MAX_LOCALS");
  c->localTotal = total;
  fn->bodyOffset = bodyStart;
  fn->bodySize = bodyEnd - bodyStart;
  fn->codeOffset = r.pos;
  fn->localCount = total - type->paramCount;

  c->frameCount = 0;
  c->valCount = 0;
  c->maxVals = 0;
  c->instr = r.pos;
  S_TRY(s_PushFrame(c, 0, NULL, 0, type->results, type->resultCount));
  while (c->frameCount > 0) S_TRY(s_Instruction(c, &r));
  fn->maxStackHeight = c->maxVals;
  return 0;
}

// ---- Sections ----

static void* s_Array(LoadCtx* c, uint32_t count, size_t size) {
  if (count == 0) return NULL;
  return WasmAllocator_Calloc(c->allocator, count, size);
}

static int s_Oom(LoadCtx* c) { return s_Fail(c, -5, 0, "out of memory"); }

static int s_TypeSection(LoadCtx* c, Cursor* r) {
  WasmModule* m = c->m;
  uint32_t at = r->pos, count;
  S_TRY(s_Count(c, r, &count));
  if (count > WASM_MAX_TYPES) return s_Limit(c, at, "more types than WASM_MAX_TYPES");
  m->types = (WasmFuncType*)s_Array(c, count, sizeof(WasmFuncType));
  if (count && !m->types) return s_Oom(c);
  m->typeCount = count;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t itemAt = r->pos;
    uint8_t form;
    S_TRY(s_Byte(c, r, &form));
    if (form != 0x60) {
      if (form >= 0x4E && form <= 0x5F)
        return s_Fail(c, -3, itemAt, "struct / array / recursive types (GC) are not supported");
      return s_Fail(c, -1, itemAt, "integer representation too long");
    }
    WasmFuncType* t = &m->types[i];
    uint32_t nAt = r->pos, n;
    S_TRY(s_Count(c, r, &n));
    if (n > WASM_MAX_PARAMS) return s_Limit(c, nAt, "more params than WASM_MAX_PARAMS");
    t->params = c->bytes + r->pos;
    t->paramCount = n;
    for (uint32_t k = 0; k < n; k++) {
      uint8_t vt;
      S_TRY(s_ValType(c, r, &vt));
    }
    nAt = r->pos;
    S_TRY(s_Count(c, r, &n));
    if (n > WASM_MAX_RESULTS) return s_Limit(c, nAt, "more results than WASM_MAX_RESULTS");
    t->results = c->bytes + r->pos;
    t->resultCount = n;
    for (uint32_t k = 0; k < n; k++) {
      uint8_t vt;
      S_TRY(s_ValType(c, r, &vt));
    }
  }
  return 0;
}

static int s_ImportSection(LoadCtx* c, Cursor* r) {
  WasmModule* m = c->m;
  uint32_t at = r->pos, count;
  S_TRY(s_Count(c, r, &count));
  if (count > WASM_MAX_IMPORTS) return s_Limit(c, at, "more imports than WASM_MAX_IMPORTS");
  m->imports = (WasmImport*)s_Array(c, count, sizeof(WasmImport));
  if (count && !m->imports) return s_Oom(c);
  for (uint32_t i = 0; i < count; i++) {
    WasmImport* im = &m->imports[i];
    S_TRY(s_Name(c, r, &im->module));
    S_TRY(s_Name(c, r, &im->field));
    uint32_t kindAt = r->pos;
    S_TRY(s_Byte(c, r, &im->kind));
    switch (im->kind) {
      case WASM_KIND_FUNCTION: {
        uint32_t tAt = r->pos;
        S_TRY(s_U32(c, r, &im->typeIndex));
        if (im->typeIndex >= m->typeCount) return s_Fail(c, -2, tAt, "unknown type");
        if (m->importedFunctions + 1 > WASM_MAX_FUNCTIONS)
          return s_Limit(c, kindAt, "more functions than WASM_MAX_FUNCTIONS");
        m->importedFunctions++;
        break;
      }
      case WASM_KIND_TABLE:
        if (m->importedTables)
          return s_Fail(c, -3, kindAt, "more than one table (reference types) is not supported");
        S_TRY(s_RefType(c, r));
        S_TRY(s_Limits(c, r, false, &im->limits));
        m->importedTables++;
        break;
      case WASM_KIND_MEMORY:
        if (m->importedMemories)
          return s_Fail(c, -3, kindAt, "more than one memory (multi-memory) is not supported");
        S_TRY(s_Limits(c, r, true, &im->limits));
        m->importedMemories++;
        break;
      case WASM_KIND_GLOBAL:
        S_TRY(s_GlobalType(c, r, &im->globalType));
        if (m->importedGlobals + 1 > WASM_MAX_GLOBALS)
          return s_Limit(c, kindAt, "more globals than WASM_MAX_GLOBALS");
        m->importedGlobals++;
        break;
      default:
        return s_Fail(c, -1, kindAt, "malformed import kind");
    }
    m->importCount = i + 1;
  }
  m->totalFunctions = m->importedFunctions;
  m->totalTables = m->importedTables;
  m->totalMemories = m->importedMemories;
  m->totalGlobals = m->importedGlobals;
  return 0;
}

static int s_FunctionSection(LoadCtx* c, Cursor* r) {
  WasmModule* m = c->m;
  uint32_t at = r->pos, count;
  S_TRY(s_Count(c, r, &count));
  if (count > WASM_MAX_FUNCTIONS - m->importedFunctions)
    return s_Limit(c, at, "more functions than WASM_MAX_FUNCTIONS");
  m->functions = (WasmFunction*)s_Array(c, count, sizeof(WasmFunction));
  if (count && !m->functions) return s_Oom(c);
  m->functionCount = count;
  m->totalFunctions = m->importedFunctions + count;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t tAt = r->pos;
    S_TRY(s_U32(c, r, &m->functions[i].typeIndex));
    if (m->functions[i].typeIndex >= m->typeCount) return s_Fail(c, -2, tAt, "unknown type");
  }
  return 0;
}

static int s_TableSection(LoadCtx* c, Cursor* r) {
  WasmModule* m = c->m;
  uint32_t count;
  S_TRY(s_Count(c, r, &count));
  for (uint32_t i = 0; i < count; i++) {
    if (m->totalTables) return s_Fail(c, -3, r->pos, "more than one table (reference types) is not supported");
    S_TRY(s_RefType(c, r));
    S_TRY(s_Limits(c, r, false, &m->tableLimits));
    m->hasTable = 1;
    m->totalTables++;
  }
  return 0;
}

static int s_MemorySection(LoadCtx* c, Cursor* r) {
  WasmModule* m = c->m;
  uint32_t count;
  S_TRY(s_Count(c, r, &count));
  for (uint32_t i = 0; i < count; i++) {
    if (m->totalMemories) return s_Fail(c, -3, r->pos, "more than one memory (multi-memory) is not supported");
    S_TRY(s_Limits(c, r, true, &m->memoryLimits));
    m->hasMemory = 1;
    m->totalMemories++;
  }
  return 0;
}

static int s_GlobalSection(LoadCtx* c, Cursor* r) {
  WasmModule* m = c->m;
  uint32_t at = r->pos, count;
  S_TRY(s_Count(c, r, &count));
  if (count > WASM_MAX_GLOBALS - m->importedGlobals) return s_Limit(c, at, "more globals than WASM_MAX_GLOBALS");
  m->globals = (WasmGlobal*)s_Array(c, count, sizeof(WasmGlobal));
  if (count && !m->globals) return s_Oom(c);
  for (uint32_t i = 0; i < count; i++) {
    WasmGlobal* g = &m->globals[i];
    S_TRY(s_GlobalType(c, r, &g->type));
    S_TRY(s_ConstExpr(c, r, g->type.type, &g->init));
    m->globalCount = i + 1;
    m->totalGlobals = m->importedGlobals + m->globalCount;
  }
  return 0;
}

static int s_ExportSection(LoadCtx* c, Cursor* r) {
  WasmModule* m = c->m;
  uint32_t at = r->pos, count;
  S_TRY(s_Count(c, r, &count));
  if (count > WASM_MAX_EXPORTS) return s_Limit(c, at, "more exports than WASM_MAX_EXPORTS");
  m->exports = (WasmExport*)s_Array(c, count, sizeof(WasmExport));
  if (count && !m->exports) return s_Oom(c);
  for (uint32_t i = 0; i < count; i++) {
    WasmExport* e = &m->exports[i];
    uint32_t nameAt = r->pos;
    S_TRY(s_Name(c, r, &e->name));
    uint32_t kindAt = r->pos;
    S_TRY(s_Byte(c, r, &e->kind));
    if (e->kind > WASM_KIND_GLOBAL) return s_Fail(c, -1, kindAt, "malformed export kind");
    uint32_t indexAt = r->pos;
    S_TRY(s_U32(c, r, &e->index));
    static const char* const unknown[4] = {"unknown function", "unknown table", "unknown memory", "unknown global"};
    const uint32_t space[4] = {m->totalFunctions, m->totalTables, m->totalMemories, m->totalGlobals};
    if (e->index >= space[e->kind]) return s_Fail(c, -2, indexAt, unknown[e->kind]);
    for (uint32_t k = 0; k < i; k++) {
      const WasmName* n = &m->exports[k].name;
      if (n->length == e->name.length && memcmp(n->data, e->name.data, n->length) == 0)
        return s_Fail(c, -2, nameAt, "duplicate export name");
    }
    m->exportCount = i + 1;
  }
  return 0;
}

static int s_StartSection(LoadCtx* c, Cursor* r) {
  WasmModule* m = c->m;
  uint32_t at = r->pos, index;
  S_TRY(s_U32(c, r, &index));
  if (index >= m->totalFunctions) return s_Fail(c, -2, at, "unknown function");
  const WasmFuncType* t = &m->types[s_FuncTypeIndex(m, index)];
  if (t->paramCount || t->resultCount) return s_Fail(c, -2, at, "start function");
  m->startIndex = index;
  m->hasStart = 1;
  return 0;
}

// One reading of the element section. The first (store NULL) checks and fills the
// segment records; the second reads the same bytes again and stores the indices
// into the flat array.
static int s_ElementEntries(LoadCtx* c, Cursor* r, uint32_t* store) {
  WasmModule* m = c->m;
  uint32_t at = r->pos, count, total = 0;
  S_TRY(s_Count(c, r, &count));
  if (!store) {
    if (count > WASM_MAX_ELEM_SEGMENTS) return s_Limit(c, at, "more element segments than WASM_MAX_ELEM_SEGMENTS");
    m->elemSegments = (WasmElemSegment*)s_Array(c, count, sizeof(WasmElemSegment));
    if (count && !m->elemSegments) return s_Oom(c);
  }
  for (uint32_t i = 0; i < count; i++) {
    WasmElemSegment* seg = &m->elemSegments[i];
    uint32_t kindAt = r->pos, kind, table = 0;
    S_TRY(s_U32(c, r, &kind));
    if (kind == 1 || kind == 3)
      return s_Fail(c, -3, kindAt, "passive / declarative element segments (reference types) are not supported");
    if (kind >= 4 && kind <= 7)
      return s_Fail(c, -3, kindAt, "element segments with expressions (reference types) are not supported");
    if (kind > 7) return s_Fail(c, -1, kindAt, "malformed elements segment kind");
    uint32_t tableAt = r->pos;
    if (kind == 2) S_TRY(s_U32(c, r, &table));
    if (table >= m->totalTables) return s_Fail(c, -2, kind == 2 ? tableAt : kindAt, "unknown table");
    WasmConstExpr offset;
    S_TRY(s_ConstExpr(c, r, WASM_TYPE_I32, &offset));
    if (kind == 2) {
      uint32_t ekAt = r->pos;
      uint8_t ek;
      S_TRY(s_Byte(c, r, &ek));
      if (ek != 0) return s_Fail(c, -1, ekAt, "malformed element kind");
    }
    uint32_t nAt = r->pos, n;
    S_TRY(s_Count(c, r, &n));
    if (n > WASM_MAX_ELEM_ENTRIES - total) return s_Limit(c, nAt, "more element entries than WASM_MAX_ELEM_ENTRIES");
    for (uint32_t k = 0; k < n; k++) {
      uint32_t fAt = r->pos, f;
      S_TRY(s_U32(c, r, &f));
      if (f >= m->totalFunctions) return s_Fail(c, -2, fAt, "unknown function");
      if (store) store[total + k] = f;
    }
    if (store) {
      seg->indices = n ? store + total : NULL;
    } else {
      seg->tableIndex = 0;
      seg->offset = offset;
      seg->count = n;
      m->elemSegmentCount = i + 1;
    }
    total += n;
  }
  if (!store) m->elemIndexCount = total;
  return 0;
}

static int s_ElementSection(LoadCtx* c, Cursor* r) {
  WasmModule* m = c->m;
  Cursor first = *r;
  S_TRY(s_ElementEntries(c, &first, NULL));
  if (m->elemIndexCount == 0) {
    *r = first;
    return 0;
  }
  m->elemIndices = (uint32_t*)s_Array(c, m->elemIndexCount, sizeof(uint32_t));
  if (!m->elemIndices) return s_Oom(c);
  return s_ElementEntries(c, r, m->elemIndices);
}

static int s_CodeSection(LoadCtx* c, Cursor* r) {
  WasmModule* m = c->m;
  uint32_t at = r->pos, count;
  S_TRY(s_Count(c, r, &count));
  if (count != m->functionCount)
    return s_Fail(c, -1, at, "function and code section have inconsistent lengths");
  for (uint32_t i = 0; i < count; i++) {
    uint32_t sizeAt = r->pos, size;
    S_TRY(s_U32(c, r, &size));
    if (size > r->end - r->pos) return s_Eof(c, r);
    if (size > WASM_MAX_FUNCTION_BODY) return s_Limit(c, sizeAt, "function body larger than WASM_MAX_FUNCTION_BODY");
    S_TRY(s_Body(c, &m->functions[i], r->pos, r->pos + size));
    r->pos += size;
  }
  return 0;
}

static int s_DataSection(LoadCtx* c, Cursor* r) {
  WasmModule* m = c->m;
  uint32_t at = r->pos, count;
  S_TRY(s_Count(c, r, &count));
  if (m->hasDataCount && count != m->dataCount)
    return s_Fail(c, -1, at, "data count and data section have inconsistent lengths");
  if (count > WASM_MAX_DATA_SEGMENTS) return s_Limit(c, at, "more data segments than WASM_MAX_DATA_SEGMENTS");
  m->dataSegments = (WasmDataSegment*)s_Array(c, count, sizeof(WasmDataSegment));
  if (count && !m->dataSegments) return s_Oom(c);
  for (uint32_t i = 0; i < count; i++) {
    WasmDataSegment* seg = &m->dataSegments[i];
    uint32_t kindAt = r->pos, kind, memory = 0;
    S_TRY(s_U32(c, r, &kind));
    if (kind == 1) return s_Fail(c, -3, kindAt, "passive data segments (bulk memory: memory.init) are not supported");
    if (kind != 0 && kind != 2) return s_Fail(c, -1, kindAt, "malformed data segment kind");
    uint32_t memAt = r->pos;
    if (kind == 2) S_TRY(s_U32(c, r, &memory));
    if (memory >= m->totalMemories) return s_Fail(c, -2, kind == 2 ? memAt : kindAt, "unknown memory");
    S_TRY(s_ConstExpr(c, r, WASM_TYPE_I32, &seg->offset));
    uint32_t n;
    S_TRY(s_Count(c, r, &n));
    seg->memoryIndex = 0;
    seg->bytes = c->bytes + r->pos;
    seg->length = n;
    r->pos += n;
    m->dataSegmentCount = i + 1;
  }
  return 0;
}

static int s_CustomSection(LoadCtx* c, Cursor* r, uint32_t index) {
  WasmCustomSection* cs = &c->m->customSections[index];
  S_TRY(s_Name(c, r, &cs->name));
  cs->contents = c->bytes + r->pos;
  cs->length = r->end - r->pos;
  r->pos = r->end;
  c->m->customSectionCount = index + 1;
  return 0;
}

// Order rank of a non-custom section id; the data count section stands before code.
static int s_Rank(uint8_t id) {
  if (id == 12) return 10;
  if (id == 10) return 11;
  if (id == 11) return 12;
  return id;
}

static int s_Layout(LoadCtx* c, uint32_t* customCount) {
  Cursor r = {8, c->length, 0};
  int lastRank = 0;
  uint32_t customs = 0;
  while (r.pos < r.end) {
    uint32_t idAt = r.pos, size;
    uint8_t id;
    S_TRY(s_Byte(c, &r, &id));
    if (id == 13) return s_Fail(c, -3, idAt, "tag section (exception handling) is not supported");
    if (id > 13) return s_Fail(c, -1, idAt, "malformed section id");
    uint32_t sizeAt = r.pos;
    S_TRY(s_U32(c, &r, &size));
    if (size > r.end - r.pos) return s_Fail(c, -1, sizeAt, "length out of bounds");
    if (id == 0) {
      customs++;
    } else {
      int rank = s_Rank(id);
      if (rank <= lastRank) return s_Fail(c, -1, idAt, "unexpected content after last section");
      lastRank = rank;
    }
    r.pos += size;
  }
  if (customs > WASM_MAX_CUSTOM_SECTIONS)
    return s_Limit(c, 0, "more custom sections than WASM_MAX_CUSTOM_SECTIONS");
  *customCount = customs;
  return 0;
}

static int s_Content(LoadCtx* c) {
  WasmModule* m = c->m;
  Cursor top = {8, c->length, 0};
  uint32_t customIndex = 0;
  bool sawCode = false, sawData = false;
  while (top.pos < top.end) {
    uint8_t id = c->bytes[top.pos++];
    uint32_t size;
    S_TRY(s_U32(c, &top, &size));
    Cursor r = {top.pos, top.pos + size, 0};
    switch (id) {
      case 0: S_TRY(s_CustomSection(c, &r, customIndex++)); break;
      case 1: S_TRY(s_TypeSection(c, &r)); break;
      case 2: S_TRY(s_ImportSection(c, &r)); break;
      case 3: S_TRY(s_FunctionSection(c, &r)); break;
      case 4: S_TRY(s_TableSection(c, &r)); break;
      case 5: S_TRY(s_MemorySection(c, &r)); break;
      case 6: S_TRY(s_GlobalSection(c, &r)); break;
      case 7: S_TRY(s_ExportSection(c, &r)); break;
      case 8: S_TRY(s_StartSection(c, &r)); break;
      case 9: S_TRY(s_ElementSection(c, &r)); break;
      case 10: S_TRY(s_CodeSection(c, &r)); sawCode = true; break;
      case 11: S_TRY(s_DataSection(c, &r)); sawData = true; break;
      case 12:
        S_TRY(s_U32(c, &r, &m->dataCount));
        m->hasDataCount = 1;
        break;
      default: break;  // the layout pass admits nothing else
    }
    if (r.pos != r.end) return s_Fail(c, -1, r.pos, "section size mismatch");
    top.pos = r.end;
  }
  if (m->functionCount > 0 && !sawCode)
    return s_Fail(c, -1, c->length, "function and code section have inconsistent lengths");
  if (m->hasDataCount && m->dataCount > 0 && !sawData)
    return s_Fail(c, -1, c->length, "data count and data section have inconsistent lengths");
  return 0;
}

// ---- Interface ----

void WasmModule_Dispose(WasmModule* module) {
  if (!module) return;
  const WasmAllocator* a = &module->allocator;
  WasmAllocator_Release(a, module->types);
  WasmAllocator_Release(a, module->imports);
  WasmAllocator_Release(a, module->functions);
  WasmAllocator_Release(a, module->globals);
  WasmAllocator_Release(a, module->exports);
  WasmAllocator_Release(a, module->elemSegments);
  WasmAllocator_Release(a, module->elemIndices);
  WasmAllocator_Release(a, module->dataSegments);
  WasmAllocator_Release(a, module->customSections);
  a->Free(module);
}

int WasmModule_Load(const WasmAllocator* allocator, const uint8_t* bytes, size_t length, WasmModule** module,
                    WasmError* error) {
  WasmError_Clear(error);
  if (module) *module = NULL;
  if (!WasmAllocator_IsValid(allocator) || !bytes || !module) return WasmError_Set(error, -6, 0, "NULL argument");
  if (length > WASM_MAX_MODULE_BYTES) return WasmError_Set(error, -4, 0, "module larger than WASM_MAX_MODULE_BYTES");
  static const uint8_t magic[4] = {0x00, 0x61, 0x73, 0x6D};
  static const uint8_t version[4] = {0x01, 0x00, 0x00, 0x00};
  if (memcmp(bytes, magic, length < 4 ? length : 4) != 0)
    return WasmError_Set(error, -1, 0, "magic header not detected");
  size_t versionBytes = length < 4 ? 0 : (length < 8 ? length - 4 : 4);
  if (versionBytes && memcmp(bytes + 4, version, versionBytes) != 0) return WasmError_Set(error, -1, 4, "unknown binary version");
  if (length < 8) return WasmError_Set(error, -1, (uint32_t)length, "unexpected end");

  LoadCtx c;
  memset(&c, 0, sizeof(c));
  c.allocator = allocator;
  c.error = error;
  c.bytes = bytes;
  c.length = (uint32_t)length;
  c.m = (WasmModule*)WasmAllocator_Calloc(allocator, 1, sizeof(WasmModule));
  if (!c.m) return WasmError_Set(error, -5, 0, "out of memory");
  c.m->allocator = *allocator;
  c.m->bytes = bytes;
  c.m->length = (uint32_t)length;

  uint32_t customs = 0;
  int rc = s_Layout(&c, &customs);
  if (rc == 0 && customs) {
    c.m->customSections = (WasmCustomSection*)s_Array(&c, customs, sizeof(WasmCustomSection));
    if (!c.m->customSections) rc = s_Oom(&c);
  }
  if (rc == 0) {
    size_t frameBytes = WASM_MAX_BLOCK_DEPTH * sizeof(VFrame);
    c.scratch = allocator->Alloc(frameBytes + WASM_MAX_STACK_HEIGHT + WASM_MAX_LOCALS);
    if (!c.scratch) {
      rc = s_Oom(&c);
    } else {
      c.frames = (VFrame*)c.scratch;
      c.vals = (uint8_t*)c.scratch + frameBytes;
      c.locals = c.vals + WASM_MAX_STACK_HEIGHT;
      rc = s_Content(&c);
      allocator->Free(c.scratch);
    }
  }
  if (rc < 0) {
    WasmModule_Dispose(c.m);
    return rc;
  }
  *module = c.m;
  return 0;
}

int WasmModule_GetCustomSection(const WasmModule* module, const char* name, const uint8_t** contents,
                                uint32_t* length) {
  if (!module || !name || !contents || !length) return -1;
  for (uint32_t i = 0; i < module->customSectionCount; i++) {
    if (WasmName_Compare(&module->customSections[i].name, name) == 0) {
      *contents = module->customSections[i].contents;
      *length = module->customSections[i].length;
      return 0;
    }
  }
  return -1;
}

const WasmFuncType* WasmModule_GetFuncType(const WasmModule* module, uint32_t functionIndex) {
  if (!module || functionIndex >= module->totalFunctions) return NULL;
  uint32_t ti = s_FuncTypeIndex(module, functionIndex);
  return ti < module->typeCount ? &module->types[ti] : NULL;
}

const WasmGlobalType* WasmModule_GetGlobalType(const WasmModule* module, uint32_t globalIndex) {
  if (!module || globalIndex >= module->totalGlobals) return NULL;
  return s_GlobalTypeAt(module, globalIndex);
}

const WasmExport* WasmModule_FindExport(const WasmModule* module, const char* name, uint8_t kind) {
  if (!module || !name) return NULL;
  for (uint32_t i = 0; i < module->exportCount; i++)
    if (module->exports[i].kind == kind && WasmName_Compare(&module->exports[i].name, name) == 0)
      return &module->exports[i];
  return NULL;
}

static int s_LimitsOf(const WasmModule* module, WasmLimits* limits, uint8_t kind) {
  if (!module || !limits) return -1;
  uint8_t has = kind == WASM_KIND_MEMORY ? module->hasMemory : module->hasTable;
  if (has) {
    *limits = kind == WASM_KIND_MEMORY ? module->memoryLimits : module->tableLimits;
    return 0;
  }
  for (uint32_t i = 0; i < module->importCount; i++) {
    if (module->imports[i].kind == kind) {
      *limits = module->imports[i].limits;
      return 0;
    }
  }
  return -1;
}

int WasmModule_GetMemoryLimits(const WasmModule* module, WasmLimits* limits) {
  return s_LimitsOf(module, limits, WASM_KIND_MEMORY);
}

int WasmModule_GetTableLimits(const WasmModule* module, WasmLimits* limits) {
  return s_LimitsOf(module, limits, WASM_KIND_TABLE);
}

int WasmName_Compare(const WasmName* name, const char* text) {
  if (!name || !text) return -1;
  size_t n = strlen(text);
  if (n != name->length) return -1;
  if (n && (!name->data || memcmp(name->data, text, n) != 0)) return -1;
  return 0;
}
