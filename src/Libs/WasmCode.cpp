// WebAssembly code pre-decoder (the internal code is described in WasmCode.h).
//
// Build translates every body twice with the same translator: a size pass that
// only counts bytes, then an emit pass into one buffer of exactly that size.
// Both passes take the same decisions (short or long forms depend only on heights
// and reachability), so a difference in size means the translator disagrees with
// itself. Forward branches are chained through their own target operands until
// the frame's end resolves them.
//
// The translator re-reads validated bodies; anything it cannot make sense of is
// a disagreement with the validator ("body differs"), never a bad module.
#include "WasmCode.h"

#include <cstring>

#include "WasmInternal.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFF;

struct TFrame {
  uint8_t kind;  // 0 block, 1 loop, 2 if, 3 else
  uint8_t unreachable;
  uint32_t entryHeight;
  uint32_t params;
  uint32_t results;
  uint32_t start;
  uint32_t chain;
  uint32_t ifSlot;
};

struct TCtx {
  const WasmModule* m;
  const uint32_t* typeIds;      // canonical id per type
  const uint32_t* funcTypeIds;  // canonical id per function
  uint8_t* out;                 // NULL in the size pass
  uint64_t pos;                 // absolute position in the code buffer
  uint64_t cap;                 // size of out
  bool overflow;                // the emit pass wanted more than the size pass counted
  TFrame* frames;
  uint32_t frameCount;
  uint32_t height;
  uint32_t maxHeight;
  const uint8_t* bytes;
  uint32_t rpos;
  uint32_t rend;
};

}  // namespace

// ---- Readers (fail on anything but what validation accepted) ----

static bool s_RByte(TCtx* t, uint8_t* v) {
  if (t->rpos >= t->rend) return false;
  *v = t->bytes[t->rpos++];
  return true;
}

static bool s_RU32(TCtx* t, uint32_t* v) {
  uint32_t r = 0;
  for (int i = 0; i < 5; i++) {
    uint8_t b;
    if (!s_RByte(t, &b)) return false;
    r |= (uint32_t)(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) {
      *v = r;
      return true;
    }
  }
  return false;
}

static bool s_RSigned(TCtx* t, int64_t* v) {
  uint64_t r = 0;
  int shift = 0;
  for (int i = 0; i < 10; i++) {
    uint8_t b;
    if (!s_RByte(t, &b)) return false;
    r |= (uint64_t)(b & 0x7F) << shift;
    shift += 7;
    if (!(b & 0x80)) {
      if (shift < 64 && (b & 0x40)) r |= ~(uint64_t)0 << shift;
      *v = (int64_t)r;
      return true;
    }
  }
  return false;
}

static bool s_RFixed(TCtx* t, uint32_t n, uint64_t* v) {
  if (t->rend - t->rpos < n) return false;
  uint64_t r = 0;
  for (uint32_t i = 0; i < n; i++) r |= (uint64_t)t->bytes[t->rpos + i] << (8 * i);
  t->rpos += n;
  *v = r;
  return true;
}

// ---- Writers ----

static bool s_Room(TCtx* t, uint32_t n) {
  if (!t->out) return false;
  if (t->pos + n > t->cap) {
    t->overflow = true;
    return false;
  }
  return true;
}

static void s_E8(TCtx* t, uint8_t v) {
  if (s_Room(t, 1)) t->out[t->pos] = v;
  t->pos++;
}

static void s_Put32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

static uint32_t s_Get32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void s_E32(TCtx* t, uint32_t v) {
  if (s_Room(t, 4)) s_Put32(t->out + t->pos, v);
  t->pos += 4;
}

static void s_E64(TCtx* t, uint64_t v) {
  s_E32(t, (uint32_t)v);
  s_E32(t, (uint32_t)(v >> 32));
}

// ---- Heights ----

static TFrame* s_Top(TCtx* t) { return &t->frames[t->frameCount - 1]; }

static void s_Take(TCtx* t, uint32_t n) {
  uint32_t floor = s_Top(t)->entryHeight;
  t->height = (t->height - floor > n) ? t->height - n : floor;
}

static void s_Give(TCtx* t, uint32_t n) {
  t->height += n;
  if (t->height > t->maxHeight) t->maxHeight = t->height;
}

static void s_Effect(TCtx* t, uint32_t take, uint32_t give) {
  s_Take(t, take);
  s_Give(t, give);
}

static void s_MarkUnreachable(TCtx* t) {
  TFrame* f = s_Top(t);
  t->height = f->entryHeight;
  f->unreachable = 1;
}

// Writes a branch target operand for the frame: known for a loop, else chained.
static void s_Target(TCtx* t, TFrame* f) {
  if (f->kind == 1) {
    s_E32(t, f->start);
    return;
  }
  uint32_t at = (uint32_t)t->pos;
  s_E32(t, f->chain);
  if (t->out && !t->overflow) f->chain = at;
}

static void s_Resolve(TCtx* t, TFrame* f, uint32_t target) {
  if (!t->out || t->overflow) return;
  uint32_t link = f->chain;
  while (link != kNone) {
    uint32_t next = s_Get32(t->out + link);
    s_Put32(t->out + link, target);
    link = next;
  }
  f->chain = kNone;
}

static bool s_PushFrame(TCtx* t, uint8_t kind, uint32_t params, uint32_t results) {
  if (t->frameCount >= WASM_MAX_BLOCK_DEPTH) return false;
  TFrame* f = &t->frames[t->frameCount++];
  f->kind = kind;
  f->unreachable = 0;
  f->entryHeight = t->height;
  f->params = params;
  f->results = results;
  f->start = (uint32_t)t->pos;
  f->chain = kNone;
  f->ifSlot = kNone;
  return true;
}

static bool s_BlockType(TCtx* t, uint32_t* params, uint32_t* results) {
  if (t->rpos >= t->rend) return false;
  uint8_t b = t->bytes[t->rpos];
  *params = *results = 0;
  if (b == 0x40 || (b >= 0x7C && b <= 0x7F)) {
    t->rpos++;
    *results = b == 0x40 ? 0 : 1;
    return true;
  }
  int64_t index;
  if (!s_RSigned(t, &index) || index < 0 || (uint64_t)index >= t->m->typeCount) return false;
  *params = t->m->types[index].paramCount;
  *results = t->m->types[index].resultCount;
  return true;
}

static uint32_t s_Arity(const TFrame* f) { return f->kind == 1 ? f->params : f->results; }

static bool s_IsUnaryNumeric(uint8_t op) {
  return op == 0x45 || op == 0x50 || (op >= 0x67 && op <= 0x69) || (op >= 0x79 && op <= 0x7B) ||
         (op >= 0x8B && op <= 0x91) || (op >= 0x99 && op <= 0x9F) || (op >= 0xA7 && op <= 0xC4);
}

// One instruction; false when the body is not what validation accepted.
static bool s_Instruction(TCtx* t, bool* done) {
  const WasmModule* m = t->m;
  uint8_t op;
  if (!s_RByte(t, &op)) return false;
  switch (op) {
    case 0x00:
      s_E8(t, 0x00);
      s_MarkUnreachable(t);
      return true;
    case 0x01:
      s_E8(t, 0x01);
      return true;
    case 0x02:
    case 0x03: {
      uint32_t p, r;
      if (!s_BlockType(t, &p, &r)) return false;
      s_Take(t, p);
      if (!s_PushFrame(t, op == 0x02 ? 0 : 1, p, r)) return false;
      s_Give(t, p);
      s_E8(t, 0x01);
      return true;
    }
    case 0x04: {
      uint32_t p, r;
      if (!s_BlockType(t, &p, &r)) return false;
      s_Take(t, 1);
      s_Take(t, p);
      if (!s_PushFrame(t, 2, p, r)) return false;
      s_Give(t, p);
      s_E8(t, 0x03);
      s_Top(t)->ifSlot = (uint32_t)t->pos;
      s_E32(t, kNone);
      return true;
    }
    case 0x05: {
      if (t->frameCount < 2) return false;
      TFrame* f = s_Top(t);
      if (f->kind != 2) return false;
      s_E8(t, 0x02);
      s_Target(t, f);
      if (t->out && !t->overflow) s_Put32(t->out + f->ifSlot, (uint32_t)t->pos);
      f->ifSlot = kNone;
      f->kind = 3;
      f->unreachable = 0;
      t->height = f->entryHeight + f->params;
      return true;
    }
    case 0x0B: {
      TFrame* f = s_Top(t);
      if (t->frameCount == 1) {
        s_E8(t, 0x0F);
        s_Resolve(t, f, (uint32_t)t->pos);
        s_E8(t, 0xD1);
        t->frameCount = 0;
        *done = true;
        return t->rpos == t->rend;
      }
      if (f->ifSlot != kNone && t->out && !t->overflow) s_Put32(t->out + f->ifSlot, (uint32_t)t->pos);
      s_E8(t, 0x01);
      s_Resolve(t, f, (uint32_t)t->pos);
      t->height = f->entryHeight + f->results;
      if (t->height > t->maxHeight) t->maxHeight = t->height;
      t->frameCount--;
      return true;
    }
    case 0x0C:
    case 0x0D: {
      uint32_t d;
      if (!s_RU32(t, &d) || d >= t->frameCount) return false;
      if (op == 0x0D) s_Take(t, 1);
      TFrame* target = &t->frames[t->frameCount - 1 - d];
      TFrame* cur = s_Top(t);
      uint32_t arity = s_Arity(target);
      if (op == 0x0C && target == &t->frames[0]) {
        s_E8(t, 0x0F);
      } else if (!cur->unreachable && t->height == target->entryHeight + arity) {
        s_E8(t, op == 0x0C ? 0x02 : 0x06);
        s_Target(t, target);
      } else {
        s_E8(t, op == 0x0C ? 0x04 : 0x05);
        s_Target(t, target);
        s_E32(t, target->entryHeight);
        s_E8(t, (uint8_t)arity);
      }
      if (op == 0x0C) s_MarkUnreachable(t);
      return true;
    }
    case 0x0E: {
      uint32_t count;
      if (!s_RU32(t, &count) || count > WASM_MAX_BR_TABLE) return false;
      uint32_t labels = t->rpos;
      for (uint32_t i = 0; i < count; i++) {
        uint32_t skip;
        if (!s_RU32(t, &skip)) return false;
      }
      uint32_t dflt;
      if (!s_RU32(t, &dflt) || dflt >= t->frameCount) return false;
      uint32_t end = t->rpos;
      s_Take(t, 1);
      s_E8(t, 0x07);
      s_E32(t, count);
      s_E8(t, (uint8_t)s_Arity(&t->frames[t->frameCount - 1 - dflt]));
      t->rpos = labels;
      for (uint32_t i = 0; i <= count; i++) {
        uint32_t d;
        if (!s_RU32(t, &d) || d >= t->frameCount) return false;
        TFrame* target = &t->frames[t->frameCount - 1 - d];
        s_Target(t, target);
        s_E32(t, target->entryHeight);
      }
      if (t->rpos != end) return false;
      s_MarkUnreachable(t);
      return true;
    }
    case 0x0F:
      s_E8(t, 0x0F);
      s_MarkUnreachable(t);
      return true;
    case 0x10: {
      uint32_t f;
      if (!s_RU32(t, &f) || f >= m->totalFunctions) return false;
      const WasmFuncType* type = &m->types[t->funcTypeIds[f]];
      if (f < m->importedFunctions) {
        s_E8(t, 0x12);
        s_E32(t, f);
      } else {
        s_E8(t, 0x10);
        s_E32(t, f - m->importedFunctions);
      }
      s_Effect(t, type->paramCount, type->resultCount);
      return true;
    }
    case 0x11: {
      uint32_t ti, table;
      if (!s_RU32(t, &ti) || ti >= m->typeCount || !s_RU32(t, &table) || table != 0) return false;
      s_E8(t, 0x11);
      s_E32(t, t->typeIds[ti]);
      s_Take(t, 1);
      s_Effect(t, m->types[ti].paramCount, m->types[ti].resultCount);
      return true;
    }
    case 0x1A:
      s_E8(t, 0x1A);
      s_Take(t, 1);
      return true;
    case 0x1B:
      s_E8(t, 0x1B);
      s_Effect(t, 3, 1);
      return true;
    case 0x20:
    case 0x21:
    case 0x22: {
      uint32_t index;
      if (!s_RU32(t, &index)) return false;
      if (index < 256) {
        s_E8(t, (uint8_t)(0x13 + (op - 0x20)));
        s_E8(t, (uint8_t)index);
      } else {
        s_E8(t, op);
        s_E32(t, index);
      }
      if (op == 0x20) s_Give(t, 1);
      if (op == 0x21) s_Take(t, 1);
      if (op == 0x22) s_Effect(t, 1, 1);
      return true;
    }
    case 0x23:
    case 0x24: {
      uint32_t index;
      if (!s_RU32(t, &index) || index >= m->totalGlobals) return false;
      s_E8(t, op);
      s_E32(t, index);
      if (op == 0x23)
        s_Give(t, 1);
      else
        s_Take(t, 1);
      return true;
    }
    case 0x3F:
    case 0x40: {
      uint8_t zero;
      if (!s_RByte(t, &zero)) return false;
      s_E8(t, op);
      if (op == 0x3F)
        s_Give(t, 1);
      else
        s_Effect(t, 1, 1);
      return true;
    }
    case 0x41: {
      int64_t v;
      if (!s_RSigned(t, &v)) return false;
      if (v >= -128 && v <= 127) {
        s_E8(t, 0x16);
        s_E8(t, (uint8_t)(int8_t)v);
      } else {
        s_E8(t, 0x41);
        s_E32(t, (uint32_t)v);
      }
      s_Give(t, 1);
      return true;
    }
    case 0x42: {
      int64_t v;
      if (!s_RSigned(t, &v)) return false;
      s_E8(t, 0x42);
      s_E64(t, (uint64_t)v);
      s_Give(t, 1);
      return true;
    }
    case 0x43:
    case 0x44: {
      uint64_t v;
      if (!s_RFixed(t, op == 0x43 ? 4 : 8, &v)) return false;
      s_E8(t, op);
      if (op == 0x43)
        s_E32(t, (uint32_t)v);
      else
        s_E64(t, v);
      s_Give(t, 1);
      return true;
    }
    case 0xFC: {
      uint32_t sub;
      if (!s_RU32(t, &sub)) return false;
      if (sub <= 7) {
        s_E8(t, (uint8_t)(0xC5 + sub));
        s_Effect(t, 1, 1);
        return true;
      }
      if (sub == 10 || sub == 11) {
        uint8_t zero;
        if (!s_RByte(t, &zero) || (sub == 10 && !s_RByte(t, &zero))) return false;
        s_E8(t, sub == 10 ? 0xCD : 0xCE);
        s_Take(t, 3);
        return true;
      }
      return false;
    }
    default:
      break;
  }
  if (op >= 0x28 && op <= 0x3E) {
    uint32_t align, offset;
    if (!s_RU32(t, &align) || !s_RU32(t, &offset)) return false;
    s_E8(t, op);
    s_E32(t, offset);
    if (op <= 0x35)
      s_Effect(t, 1, 1);
    else
      s_Take(t, 2);
    return true;
  }
  if (op >= 0x45 && op <= 0xC4) {
    s_E8(t, op);
    s_Effect(t, s_IsUnaryNumeric(op) ? 1 : 2, 1);
    return true;
  }
  return false;
}

// Translates one defined function; 0, or the module offset of the instruction
// the translator could not follow (+1, so that offset 0 stays distinguishable).
static uint32_t s_Function(TCtx* t, const WasmFunction* fn) {
  const WasmModule* m = t->m;
  if (fn->bodyOffset > m->length || fn->bodySize > m->length - fn->bodyOffset || fn->codeOffset < fn->bodyOffset ||
      fn->codeOffset > fn->bodyOffset + fn->bodySize)
    return fn->bodyOffset + 1;
  const WasmFuncType* type = &m->types[fn->typeIndex];
  t->bytes = m->bytes;
  t->rpos = fn->codeOffset;
  t->rend = fn->bodyOffset + fn->bodySize;
  t->frameCount = 0;
  t->height = 0;
  t->maxHeight = 0;
  s_PushFrame(t, 0, 0, type->resultCount);
  bool done = false;
  while (!done) {
    uint32_t at = t->rpos;
    if (!s_Instruction(t, &done)) return at + 1;
  }
  // The frames reserved at run time come from validation's count: never exceed it.
  if (t->maxHeight > fn->maxStackHeight) return fn->codeOffset + 1;
  return 0;
}

static bool s_SameType(const WasmFuncType* a, const WasmFuncType* b) {
  return a->paramCount == b->paramCount && a->resultCount == b->resultCount &&
         (a->paramCount == 0 || memcmp(a->params, b->params, a->paramCount) == 0) &&
         (a->resultCount == 0 || memcmp(a->results, b->results, a->resultCount) == 0);
}

// ---- Fused copy (see WasmInternal.h) ----

namespace {

bool s_IsFusedBinop(uint8_t op) {
#define S_CASE(c, e) case c:
  switch (op) {
    WASM_FUSED_BINOPS(S_CASE)
    return true;
    default:
      return false;
  }
#undef S_CASE
}

bool s_IsEscaped(uint8_t op) {
#define S_CASE(c) case c:
  switch (op) {
    WASM_FUSED_ESCAPED(S_CASE)
    return true;
    default:
      return false;
  }
#undef S_CASE
}

// Destination of a binary group whose operation is followed by q; *len its bytes.
uint8_t s_FusedDest(const uint8_t* q, const uint8_t* end, uint32_t* len) {
  *len = 0;
  if (q >= end) return WASM_FUSED_PUSH;
  switch (q[0]) {
    case 0x14: *len = 2; return WASM_FUSED_SET;
    case 0x15: *len = 2; return WASM_FUSED_TEE;
    case 0x06: *len = 5; return WASM_FUSED_BRIF;
    default: return WASM_FUSED_PUSH;
  }
}

// The fused code of the group starting at p (0 when none) and its length.
uint8_t s_FusedGroup(const uint8_t* p, const uint8_t* end, uint32_t* len) {
  const uint8_t* q = p + WasmCode_InstrLength(p);  // the second instruction
  if (q >= end) return 0;
  uint8_t form = 0xFF;
  const uint8_t* op = NULL;
  if (p[0] == 0x13) {
    const uint8_t* r = q + WasmCode_InstrLength(q);
    if (r < end && s_IsFusedBinop(r[0]) && (q[0] == 0x13 || q[0] == 0x16 || q[0] == 0x41 || q[0] == 0x43)) {
      form = q[0] == 0x13 ? WASM_FUSED_LL : q[0] == 0x16 ? WASM_FUSED_LK : WASM_FUSED_LW;
      op = r;
    } else if (s_IsFusedBinop(q[0])) {
      form = WASM_FUSED_SL;
      op = q;
    }
  } else if ((p[0] == 0x16 || p[0] == 0x41 || p[0] == 0x43) && s_IsFusedBinop(q[0])) {
    form = p[0] == 0x16 ? WASM_FUSED_SK : WASM_FUSED_SW;
    op = q;
  } else if (s_IsFusedBinop(p[0])) {
    uint32_t dl;
    if (s_FusedDest(q, end, &dl) != WASM_FUSED_PUSH) {
      form = WASM_FUSED_SS;
      op = p;
    }
  }
  if (op) {
    uint32_t dl;
    uint8_t dest = s_FusedDest(op + 1, end, &dl);
    *len = (uint32_t)(op + 1 + dl - p);
#define S_DIRECT(c, f, d, o) \
  if (form == WASM_FUSED_##f && dest == WASM_FUSED_##d && op[0] == (o)) return (c);
    WASM_FUSED_DIRECT(S_DIRECT)
#undef S_DIRECT
    return (uint8_t)(WASM_FUSED_BIN + form * 5 + dest);
  }
  *len = (uint32_t)(q - p) + WasmCode_InstrLength(q);
  switch (p[0]) {
    case 0x01:
      if (q[0] == 0x01) {
        while (q < end && q[0] == 0x01) q++;
        *len = (uint32_t)(q - p);
        return WASM_FUSED_NOPS;
      }
      if (q[0] == 0x13) {
        uint32_t inner;
        if (s_FusedGroup(q, end, &inner)) return 0;  // the local.get starts a larger group
        return WASM_FUSED_NOP_GET;
      }
      return 0;
    case 0x13:
      if (q[0] == 0x06) return WASM_FUSED_GET_BRIF;
      if (q[0] == 0x45 && q + 1 < end && q[1] == 0x06) {
        *len += 5;
        return WASM_FUSED_GET_EQZ_BRIF;
      }
      if (q[0] == 0x28) return WASM_FUSED_GET_LOAD;
      if (q[0] >= 0x2C && q[0] <= 0x2F) return (uint8_t)(WASM_FUSED_GET_LOAD + 1 + (q[0] - 0x2C));
      if (q[0] == 0x14) return WASM_FUSED_GET_SET;
      return 0;
    case 0x15: return q[0] == 0x06 ? WASM_FUSED_TEE_BRIF : 0;
    case 0x16:
      if (q[0] != 0x14) return 0;
      if (q + 2 < end && q[2] == 0x01) {
        *len += 1;
        return WASM_FUSED_K_SET_NOP;
      }
      return WASM_FUSED_K_SET;
    case 0x41:
    case 0x43: return q[0] == 0x14 ? WASM_FUSED_W_SET : 0;
    case 0x45: return q[0] == 0x06 ? WASM_FUSED_EQZ_BRIF : q[0] == 0x03 ? WASM_FUSED_EQZ_IF : 0;
    case 0x06: return q[0] == 0x01 ? WASM_FUSED_BRIF_NOP : 0;
    default: return 0;
  }
}

// Writes the fused codes of one function into its copy; groups do not overlap.
void s_FuseFunction(uint8_t* fused, const uint8_t* code, uint32_t offset, uint32_t length) {
  const uint8_t* p = code + offset;
  const uint8_t* end = p + length;
  while (p < end) {
    uint32_t len = 0;
    uint8_t f = s_FusedGroup(p, end, &len);
    if (f) {
      fused[p - code] = f;
      p += len;
    } else {
      if (s_IsEscaped(p[0])) fused[p - code] = WASM_FUSED_ESCAPE;
      p += WasmCode_InstrLength(p);
    }
  }
}

#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
void s_Swap32(uint8_t* p) {
  uint8_t t = p[0];
  p[0] = p[3];
  p[3] = t;
  t = p[1];
  p[1] = p[2];
  p[2] = t;
}

// Rewrites the 32- and 64-bit operands of one function's copy in host order, so
// that the interpreter reads each with one load. Walks the internal code, whose
// instruction boundaries the copy shares.
void s_HostOrderOperands(uint8_t* fused, const uint8_t* code, uint32_t offset, uint32_t length) {
  const uint8_t* p = code + offset;
  const uint8_t* end = p + length;
  while (p < end) {
    uint8_t* f = fused + (p - code);
    uint32_t len = WasmCode_InstrLength(p);
    switch (p[0]) {
      case 0x04: case 0x05:  // target, stack height
        s_Swap32(f + 1);
        s_Swap32(f + 5);
        break;
      case 0x07: {  // count, arity, then count + 1 pairs of target and height
        uint32_t pairs = (len - 6) / 4;
        s_Swap32(f + 1);
        for (uint32_t i = 0; i < pairs; i++) s_Swap32(f + 6 + i * 4);
        break;
      }
      case 0x42: case 0x44:  // a 64-bit constant
        for (int i = 0; i < 4; i++) {
          uint8_t t = f[1 + i];
          f[1 + i] = f[8 - i];
          f[8 - i] = t;
        }
        break;
      default:
        if (len == 5) s_Swap32(f + 1);  // every 5-byte form has one 32-bit operand
        break;
    }
    p += len;
  }
}
#endif

}  // namespace

void WasmCode_Dispose(WasmCode* code) {
  if (!code) return;
  const WasmAllocator* a = &code->allocator;
  WasmAllocator_Release(a, code->code);
  WasmAllocator_Release(a, code->functions);
  WasmAllocator_Release(a, code->typeMap);
  a->Free(code);
}

int WasmCode_Build(const WasmAllocator* allocator, const WasmModule* module, WasmCode** result, WasmError* error) {
  WasmError_Clear(error);
  if (result) *result = NULL;
  if (!WasmAllocator_IsValid(allocator) || !module || !result) return WasmError_Set(error, -6, 0, "NULL argument");
  WasmCode* code = (WasmCode*)WasmAllocator_Calloc(allocator, 1, sizeof(WasmCode));
  if (!code) return WasmError_Set(error, -5, 0, "out of memory");
  code->allocator = *allocator;
  code->module = module;
  code->importedFunctions = module->importedFunctions;

  int rc = 0;
  uint32_t mapCount = module->typeCount + module->totalFunctions;
  if (mapCount) {
    code->typeMap = (uint32_t*)WasmAllocator_Calloc(allocator, mapCount, sizeof(uint32_t));
    if (!code->typeMap) {
      WasmCode_Dispose(code);
      return WasmError_Set(error, -5, 0, "out of memory");
    }
    uint32_t* ids = code->typeMap;
    for (uint32_t i = 0; i < module->typeCount; i++) {
      ids[i] = i;
      for (uint32_t j = 0; j < i; j++) {
        if (ids[j] == j && s_SameType(&module->types[i], &module->types[j])) {
          ids[i] = j;
          break;
        }
      }
    }
    uint32_t* fids = ids + module->typeCount;
    uint32_t f = 0;
    for (uint32_t i = 0; i < module->importCount; i++)
      if (module->imports[i].kind == WASM_KIND_FUNCTION) fids[f++] = ids[module->imports[i].typeIndex];
    for (uint32_t i = 0; i < module->functionCount; i++) fids[f++] = ids[module->functions[i].typeIndex];
    code->funcTypeIds = fids;
  }

  TFrame* frames = (TFrame*)allocator->Alloc(WASM_MAX_BLOCK_DEPTH * sizeof(TFrame));
  if (!frames) {
    WasmCode_Dispose(code);
    return WasmError_Set(error, -5, 0, "out of memory");
  }
  TCtx t;
  memset(&t, 0, sizeof(t));
  t.m = module;
  t.typeIds = code->typeMap;
  t.funcTypeIds = code->funcTypeIds;
  t.frames = frames;

  // Size pass.
  for (uint32_t i = 0; i < module->functionCount && rc == 0; i++) {
    uint32_t bad = s_Function(&t, &module->functions[i]);
    if (bad)
      rc = WasmError_Set(error, -2, bad - 1, "pre-decoder: body differs from what was validated");
    else if (t.pos > WASM_MAX_CODE_BYTES)
      rc = WasmError_Set(error, -4, module->functions[i].bodyOffset,
                         "pre-decoded code larger than WASM_MAX_CODE_BYTES");
  }
  uint32_t counted = (uint32_t)t.pos;
  if (rc == 0 && module->functionCount) {
    code->functions = (WasmCodeFunc*)WasmAllocator_Calloc(allocator, module->functionCount, sizeof(WasmCodeFunc));
    // One block: the internal code, then its fused copy of the same size.
    code->code = code->functions && counted ? (uint8_t*)allocator->Alloc((size_t)counted * 2) : NULL;
    if (!code->functions || (counted && !code->code)) rc = WasmError_Set(error, -5, 0, "out of memory");
  }
  // Emit pass.
  if (rc == 0 && module->functionCount) {
    t.out = code->code;
    t.cap = counted;
    t.pos = 0;
    code->functionCount = module->functionCount;
    for (uint32_t i = 0; i < module->functionCount && rc == 0; i++) {
      const WasmFunction* fn = &module->functions[i];
      uint32_t start = (uint32_t)t.pos;
      uint32_t bad = s_Function(&t, fn);
      if (bad || t.overflow) {
        rc = WasmError_Set(error, -2, bad ? bad - 1 : 0, "pre-decoder: body differs from what was validated");
        break;
      }
      const WasmFuncType* type = &module->types[fn->typeIndex];
      WasmCodeFunc* cf = &code->functions[i];
      cf->codeOffset = start;
      cf->codeLength = (uint32_t)t.pos - start;
      cf->functionIndex = module->importedFunctions + i;
      cf->typeIndex = fn->typeIndex;
      cf->paramCount = type->paramCount;
      cf->localCount = fn->localCount;
      cf->resultCount = type->resultCount;
      cf->frameSlots = type->paramCount + fn->localCount + fn->maxStackHeight;
      cf->sourceLength = fn->bodyOffset + fn->bodySize - fn->codeOffset;
      code->stats.sourceBytes += cf->sourceLength;
      if (cf->frameSlots > code->stats.largestFrame) code->stats.largestFrame = cf->frameSlots;
    }
    if (rc == 0 && t.pos != counted)
      rc = WasmError_Set(error, -2, 0, "pre-decoder: body differs from what was validated");
  }
  allocator->Free(frames);
  if (rc < 0) {
    WasmCode_Dispose(code);
    return rc;
  }
  code->codeSize = counted;
  if (code->code) {
    uint8_t* fused = code->code + counted;
    memcpy(fused, code->code, counted);
    for (uint32_t i = 0; i < code->functionCount; i++) {
      s_FuseFunction(fused, code->code, code->functions[i].codeOffset, code->functions[i].codeLength);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      s_HostOrderOperands(fused, code->code, code->functions[i].codeOffset, code->functions[i].codeLength);
#endif
    }
    code->fused = fused;
  }
  code->stats.codeBytes = counted;
  code->stats.sideTableBytes =
      (uint32_t)(mapCount * sizeof(uint32_t) + (code->functions ? module->functionCount * sizeof(WasmCodeFunc) : 0));
  code->stats.functionCount = code->functionCount;
  code->stats.memoryBlocks = 1 + (code->typeMap ? 1 : 0) + (code->functions ? 1 : 0) + (code->code ? 1 : 0);
  *result = code;
  return 0;
}

int WasmCode_GetStats(const WasmCode* code, WasmCodeStats* stats) {
  if (!code || !stats) return -1;
  *stats = code->stats;
  return 0;
}

const WasmCodeFunc* WasmCode_GetFunc(const WasmCode* code, uint32_t functionIndex) {
  if (!code || functionIndex < code->importedFunctions) return NULL;
  uint32_t i = functionIndex - code->importedFunctions;
  return i < code->functionCount ? &code->functions[i] : NULL;
}
