// The "ovex.mcu" section reader, validator and module checks.
//
// The grammar is stricter than general JSON: whitespace is space, tab, LF and
// CR; no trailing commas; strings are well-formed UTF-8 and every string that is
// kept is read into a buffer one byte longer than the longest text it accepts;
// numbers have at most 31 characters; skipped values are validated completely
// and may nest at most 8 deep.
#include "WasmMcu/McuDef.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "WasmInstance.h"
#include "WasmMcu/WasmMcuError.h"
#include "WasmMcu/WasmMcuWasi.h"
#include "hex.h"

const char* const g_McuDef_ArrayNames[4] = {"ovex_mcu_in", "ovex_mcu_out", "ovex_mcu_reg_in", "ovex_mcu_reg_out"};
const uint32_t g_McuDef_ArrayElementSize[4] = {8, 8, 4, 4};

namespace {

constexpr uint32_t kMaxDepth = 8;
constexpr uint32_t kMaxNumber = 31;

__attribute__((format(printf, 4, 5))) int s_Fail(WasmError* error, int code, uint32_t offset, const char* format,
                                                 ...) {
  char message[160];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  return WasmMcuError_Set(error, code, offset, "ovex.mcu: %s", message);
}

// ---- Reading ----

struct Reader {
  const uint8_t* text;
  uint32_t length;
  uint32_t pos;
  WasmError* error;
};

bool s_End(const Reader& r) { return r.pos >= r.length; }
int s_Peek(const Reader& r) { return r.pos < r.length ? r.text[r.pos] : -1; }
bool s_Digit(int c) { return c >= '0' && c <= '9'; }
void s_Ws(Reader& r) {
  while (r.pos < r.length) {
    uint8_t c = r.text[r.pos];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    r.pos++;
  }
}

int s_Expected(Reader& r, const char* what) { return s_Fail(r.error, -2, r.pos, "%s", what); }

// Four hex digits after "\u" at r.pos (which points at 'u').
int s_U4(Reader& r, uint32_t* cp) {
  if (r.pos + 5 > r.length) return s_Fail(r.error, -2, r.pos, "bad \\u escape");
  uint32_t v = 0;
  for (uint32_t i = 1; i <= 4; i++) {
    int h = hex_nibble(r.text[r.pos + i]);
    if (h < 0) return s_Fail(r.error, -2, r.pos + i, "bad \\u escape");
    v = v << 4 | (uint32_t)h;
  }
  r.pos += 5;
  *cp = v;
  return 0;
}

// Length of a well-formed UTF-8 sequence at p (0: not UTF-8).
uint32_t s_Utf8(const uint8_t* p, uint32_t avail) {
  uint8_t b = p[0];
  uint32_t n;
  uint8_t lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) n = 2;
  else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else
    return 0;
  if (avail < n) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (uint32_t i = 2; i < n; i++)
    if ((p[i] & 0xC0) != 0x80) return 0;
  return n;
}

// A string at r.pos into out (capacity bytes, NUL included); out NULL skips it.
int s_String(Reader& r, char* out, uint32_t capacity, uint32_t* outLength = nullptr) {
  if (s_Peek(r) != '"') return s_Expected(r, "a string is expected");
  r.pos++;
  uint32_t n = 0;
  auto put = [&](const uint8_t* bytes, uint32_t k) -> int {
    if (!out) return 0;
    if (n + k >= capacity) return s_Fail(r.error, -2, r.pos, "string too long");
    memcpy(out + n, bytes, k);
    n += k;
    return 0;
  };
  for (;;) {
    if (s_End(r)) return s_Fail(r.error, -2, r.pos, "unterminated string");
    uint8_t c = r.text[r.pos];
    if (c == '"') {
      r.pos++;
      break;
    }
    if (c < 0x20) return s_Fail(r.error, -2, r.pos, "control character in a string");
    uint8_t bytes[4];
    uint32_t k = 0;
    uint32_t at = r.pos;
    if (c == '\\') {
      r.pos++;
      if (s_End(r)) return s_Fail(r.error, -2, r.pos, "unterminated string");
      uint8_t e = r.text[r.pos];
      uint32_t cp = 0;
      switch (e) {
        case '"': case '\\': case '/': cp = e; r.pos++; break;
        case 'b': cp = 8; r.pos++; break;
        case 'f': cp = 12; r.pos++; break;
        case 'n': cp = 10; r.pos++; break;
        case 'r': cp = 13; r.pos++; break;
        case 't': cp = 9; r.pos++; break;
        case 'u': {
          int rc = s_U4(r, &cp);
          if (rc) return rc;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return s_Fail(r.error, -2, at, "lone surrogate");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (r.pos + 1 >= r.length || r.text[r.pos] != '\\' || r.text[r.pos + 1] != 'u')
              return s_Fail(r.error, -2, at, "lone surrogate");
            r.pos++;
            uint32_t low;
            rc = s_U4(r, &low);
            if (rc) return rc;
            if (low < 0xDC00 || low > 0xDFFF) return s_Fail(r.error, -2, at, "lone surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          break;
        }
        default: return s_Fail(r.error, -2, at, "bad escape in a string");
      }
      if (cp < 0x80) {
        bytes[k++] = (uint8_t)cp;
      } else if (cp < 0x800) {
        bytes[k++] = (uint8_t)(0xC0 | cp >> 6);
        bytes[k++] = (uint8_t)(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
        bytes[k++] = (uint8_t)(0xE0 | cp >> 12);
        bytes[k++] = (uint8_t)(0x80 | (cp >> 6 & 0x3F));
        bytes[k++] = (uint8_t)(0x80 | (cp & 0x3F));
      } else {
        bytes[k++] = (uint8_t)(0xF0 | cp >> 18);
        bytes[k++] = (uint8_t)(0x80 | (cp >> 12 & 0x3F));
        bytes[k++] = (uint8_t)(0x80 | (cp >> 6 & 0x3F));
        bytes[k++] = (uint8_t)(0x80 | (cp & 0x3F));
      }
    } else if (c >= 0x80) {
      k = s_Utf8(r.text + r.pos, r.length - r.pos);
      if (!k) return s_Fail(r.error, -2, r.pos, "not UTF-8");
      memcpy(bytes, r.text + r.pos, k);
      r.pos += k;
    } else {
      bytes[k++] = c;
      r.pos++;
    }
    uint32_t end = r.pos;
    r.pos = at;
    int rc = put(bytes, k);
    if (rc) return rc;
    r.pos = end;
  }
  if (out) out[n] = '\0';
  if (outLength) *outLength = n;
  return 0;
}

// A number token; *start and *length describe it.
int s_Number(Reader& r, uint32_t* start, uint32_t* length) {
  uint32_t s = r.pos;
  if (s_Peek(r) == '-') r.pos++;
  if (!s_Digit(s_Peek(r))) return s_Fail(r.error, -2, r.pos, "a number is expected");
  while (s_Digit(s_Peek(r))) r.pos++;
  if (s_Peek(r) == '.') {
    r.pos++;
    if (!s_Digit(s_Peek(r))) return s_Fail(r.error, -2, r.pos, "a digit is expected after '.'");
    while (s_Digit(s_Peek(r))) r.pos++;
  }
  if (s_Peek(r) == 'e' || s_Peek(r) == 'E') {
    r.pos++;
    if (s_Peek(r) == '+' || s_Peek(r) == '-') r.pos++;
    if (!s_Digit(s_Peek(r))) return s_Fail(r.error, -2, r.pos, "a digit is expected in the exponent");
    while (s_Digit(s_Peek(r))) r.pos++;
  }
  if (r.pos - s > kMaxNumber) return s_Fail(r.error, -2, s, "number too long");
  *start = s;
  *length = r.pos - s;
  return 0;
}

// Validates and skips one value at nesting depth `depth`.
int s_Skip(Reader& r, uint32_t depth) {
  s_Ws(r);
  int c = s_Peek(r);
  if (c == '{' || c == '[') {
    if (depth >= kMaxDepth) return s_Fail(r.error, -3, r.pos, "JSON nested too deep");
    int close = c == '{' ? '}' : ']';
    r.pos++;
    s_Ws(r);
    if (s_Peek(r) == close) {
      r.pos++;
      return 0;
    }
    for (;;) {
      int rc;
      if (close == '}') {
        if ((rc = s_String(r, nullptr, 0))) return rc;
        s_Ws(r);
        if (s_Peek(r) != ':') return s_Expected(r, "':' is expected");
        r.pos++;
      }
      if ((rc = s_Skip(r, depth + 1))) return rc;
      s_Ws(r);
      if (s_Peek(r) == ',') {
        r.pos++;
        s_Ws(r);
        continue;
      }
      if (s_Peek(r) == close) {
        r.pos++;
        return 0;
      }
      return s_Expected(r, "',' or the closing bracket is expected");
    }
  }
  if (c == '"') return s_String(r, nullptr, 0);
  if (c == '-' || s_Digit(c)) {
    uint32_t s, n;
    return s_Number(r, &s, &n);
  }
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
    uint32_t s = r.pos;
    while ((s_Peek(r) >= 'a' && s_Peek(r) <= 'z') || (s_Peek(r) >= 'A' && s_Peek(r) <= 'Z')) r.pos++;
    uint32_t n = r.pos - s;
    const char* w = (const char*)r.text + s;
    if ((n == 4 && !memcmp(w, "true", 4)) || (n == 5 && !memcmp(w, "false", 5)) || (n == 4 && !memcmp(w, "null", 4)))
      return 0;
    return s_Fail(r.error, -2, s, "unexpected value");
  }
  if (c < 0) return s_Fail(r.error, -2, r.pos, "unexpected end of the text");
  return s_Fail(r.error, -2, r.pos, "unexpected character");
}

// A token of digits only whose value fits 32 bits.
int s_UInt(Reader& r, uint32_t* value) {
  uint32_t start = r.pos;
  int c = s_Peek(r);
  if (c != '-' && !s_Digit(c)) return s_Fail(r.error, -2, start, "a non-negative integer is expected");
  uint32_t s, n;
  int rc = s_Number(r, &s, &n);
  if (rc) return rc;
  uint64_t v = 0;
  for (uint32_t i = 0; i < n; i++) {
    uint8_t d = r.text[s + i];
    if (!s_Digit(d)) return s_Fail(r.error, -2, start, "a non-negative integer is expected");
    v = v * 10 + (d - '0');
    if (v > 0xFFFFFFFFull) return s_Fail(r.error, -2, start, "integer does not fit 32 bits");
  }
  *value = (uint32_t)v;
  return 0;
}

int s_Double(Reader& r, double* value) {
  uint32_t s, n;
  int rc = s_Number(r, &s, &n);
  if (rc) return rc;
  char token[kMaxNumber + 1];
  memcpy(token, r.text + s, n);
  token[n] = '\0';
  char* end = nullptr;
  double v = strtod(token, &end);
  if (end != token + n || !std::isfinite(v)) return s_Fail(r.error, -2, s, "number out of range");
  *value = v;
  return 0;
}

// After a member: ',' and the next key, or the closing brace (*done).
int s_NextMember(Reader& r, bool* done) {
  s_Ws(r);
  if (s_Peek(r) == ',') {
    r.pos++;
    s_Ws(r);
    if (s_Peek(r) != '"') return s_Expected(r, "a string is expected");
    *done = false;
    return 0;
  }
  if (s_Peek(r) == '}') {
    r.pos++;
    *done = true;
    return 0;
  }
  return s_Expected(r, "',' or '}' is expected");
}

// "{" and the first key or "}" (*done).
int s_OpenObject(Reader& r, bool* done) {
  s_Ws(r);
  if (s_Peek(r) != '{') return s_Expected(r, "an object is expected");
  r.pos++;
  s_Ws(r);
  *done = s_Peek(r) == '}';
  if (*done) r.pos++;
  return 0;
}

// A key and its colon.
int s_Key(Reader& r, char key[64], uint32_t* keyPos) {
  *keyPos = r.pos;
  int rc = s_String(r, key, 64);
  if (rc) return rc;
  s_Ws(r);
  if (s_Peek(r) != ':') return s_Expected(r, "':' is expected");
  r.pos++;
  s_Ws(r);
  return 0;
}

int s_Direction(Reader& r, uint8_t* direction) {
  char text[8];
  uint32_t at = r.pos;
  int rc = s_String(r, text, sizeof(text));
  if (rc) return rc;
  if (!strcmp(text, "in")) *direction = MCU_DIR_IN;
  else if (!strcmp(text, "out")) *direction = MCU_DIR_OUT;
  else if (!strcmp(text, "inout")) return s_Fail(r.error, -2, at, "inout registers (TRIS/LAT) are not supported yet");
  else return s_Fail(r.error, -2, at, "dir is \"in\" or \"out\"");
  return 0;
}

int s_Twice(Reader& r, uint32_t keyPos, const char* key) { return s_Fail(r.error, -2, keyPos, "key given twice: %s", key); }

int s_OneRegister(Reader& r, McuDefRegister* reg) {
  s_Ws(r);
  uint32_t start = r.pos;
  bool done;
  int rc = s_OpenObject(r, &done);
  if (rc) return rc;
  enum { kName, kDir, kBits, kSlot, kDefault, kCount };
  uint8_t seen[kCount] = {};
  while (!done) {
    char key[64];
    uint32_t keyPos;
    if ((rc = s_Key(r, key, &keyPos))) return rc;
    int k = !strcmp(key, "name") ? kName : !strcmp(key, "dir") ? kDir : !strcmp(key, "bits") ? kBits
          : !strcmp(key, "slot") ? kSlot : !strcmp(key, "default") ? kDefault : -1;
    if (k >= 0 && seen[k]++) return s_Twice(r, keyPos, key);
    uint32_t at = r.pos, v = 0;
    switch (k) {
      case kName: rc = s_String(r, reg->name, sizeof(reg->name)); break;
      case kDir: rc = s_Direction(r, &reg->direction); break;
      case kBits:
        rc = s_UInt(r, &v);
        if (!rc && v != 8 && v != 16 && v != 32) rc = s_Fail(r.error, -2, at, "bits is 8, 16 or 32 in register");
        reg->bits = (uint8_t)v;
        break;
      case kSlot:
        rc = s_UInt(r, &v);
        if (!rc && v >= 65536) rc = s_Fail(r.error, -2, start, "slot out of range in register");
        reg->slot = (uint16_t)v;
        break;
      case kDefault: rc = s_UInt(r, &reg->defaultValue); break;
      default: rc = s_Skip(r, 2); break;
    }
    if (rc) return rc;
    if ((rc = s_NextMember(r, &done))) return rc;
  }
  if (!seen[kName]) return s_Fail(r.error, -2, start, "register without name");
  if (!seen[kDir]) return s_Fail(r.error, -2, start, "register without dir: %s", reg->name);
  if (!seen[kBits]) return s_Fail(r.error, -2, start, "register without bits: %s", reg->name);
  if (!seen[kSlot]) return s_Fail(r.error, -2, start, "register without slot: %s", reg->name);
  return 0;
}

int s_OneIo(Reader& r, McuDefIo* io) {
  s_Ws(r);
  uint32_t start = r.pos;
  bool done;
  int rc = s_OpenObject(r, &done);
  if (rc) return rc;
  enum { kName, kDir, kType, kSlot, kDefault, kUnit, kCount };
  uint8_t seen[kCount] = {};
  while (!done) {
    char key[64];
    uint32_t keyPos;
    if ((rc = s_Key(r, key, &keyPos))) return rc;
    int k = !strcmp(key, "name") ? kName : !strcmp(key, "dir") ? kDir : !strcmp(key, "type") ? kType
          : !strcmp(key, "slot") ? kSlot : !strcmp(key, "default") ? kDefault : !strcmp(key, "unit") ? kUnit : -1;
    if (k >= 0 && seen[k]++) return s_Twice(r, keyPos, key);
    uint32_t at = r.pos, v = 0;
    switch (k) {
      case kName: rc = s_String(r, io->name, sizeof(io->name)); break;
      case kDir: rc = s_Direction(r, &io->direction); break;
      case kType: {
        char text[8];
        rc = s_String(r, text, sizeof(text));
        if (!rc) {
          if (!strcmp(text, "BOOL")) io->type = MCU_IO_BOOL;
          else if (!strcmp(text, "DEC")) io->type = MCU_IO_DEC;
          else rc = s_Fail(r.error, -2, at, "type is \"BOOL\" or \"DEC\" in IO value");
        }
        break;
      }
      case kSlot:
        rc = s_UInt(r, &v);
        if (!rc && v >= 65536) rc = s_Fail(r.error, -2, start, "slot out of range in IO value");
        io->slot = (uint16_t)v;
        break;
      case kDefault: rc = s_Double(r, &io->defaultValue); break;
      case kUnit: rc = s_String(r, io->unit, sizeof(io->unit)); break;
      default: rc = s_Skip(r, 2); break;
    }
    if (rc) return rc;
    if ((rc = s_NextMember(r, &done))) return rc;
  }
  if (!seen[kName]) return s_Fail(r.error, -2, start, "IO value without name");
  if (!seen[kDir]) return s_Fail(r.error, -2, start, "IO value without dir: %s", io->name);
  if (!seen[kType]) return s_Fail(r.error, -2, start, "IO value without type: %s", io->name);
  if (!seen[kSlot]) return s_Fail(r.error, -2, start, "IO value without slot: %s", io->name);
  return 0;
}

// First pass: the number of elements of an array, each validated at depth 2.
int s_CountArray(Reader& r, uint32_t limit, const char* tooMany, uint32_t* count) {
  s_Ws(r);
  uint32_t start = r.pos;
  if (s_Peek(r) != '[') return s_Expected(r, "an array is expected");
  r.pos++;
  s_Ws(r);
  uint32_t n = 0;
  if (s_Peek(r) == ']') {
    r.pos++;
    *count = 0;
    return 0;
  }
  for (;;) {
    int rc = s_Skip(r, 2);
    if (rc) return rc;
    if (++n > limit) return s_Fail(r.error, -3, start, "%s", tooMany);
    s_Ws(r);
    if (s_Peek(r) == ',') {
      r.pos++;
      continue;
    }
    if (s_Peek(r) == ']') {
      r.pos++;
      break;
    }
    return s_Expected(r, "',' or ']' is expected");
  }
  *count = n;
  return 0;
}

// Second pass: exactly `capacity` elements into the array.
template <typename T, typename F>
int s_ParseArray(Reader& r, T* items, uint32_t capacity, F one) {
  s_Ws(r);
  uint32_t start = r.pos;
  if (s_Peek(r) != '[') return s_Expected(r, "an array is expected");
  r.pos++;
  s_Ws(r);
  uint32_t n = 0;
  if (s_Peek(r) == ']') {
    r.pos++;
  } else {
    for (;;) {
      if (n >= capacity) return s_Fail(r.error, -2, start, "array changed");
      int rc = one(r, &items[n]);
      if (rc) return rc;
      n++;
      s_Ws(r);
      if (s_Peek(r) == ',') {
        r.pos++;
        continue;
      }
      if (s_Peek(r) == ']') {
        r.pos++;
        break;
      }
      return s_Expected(r, "',' or ']' is expected");
    }
  }
  if (n != capacity) return s_Fail(r.error, -2, start, "array changed");
  return 0;
}

int s_FirstPass(Reader& r, uint32_t* registers, uint32_t* ios) {
  bool done, seenRegisters = false, seenIo = false;
  int rc = s_OpenObject(r, &done);
  if (rc) return rc;
  while (!done) {
    char key[64];
    uint32_t keyPos, n = 0;
    if ((rc = s_Key(r, key, &keyPos))) return rc;
    if (!strcmp(key, "registers")) {
      if ((rc = s_CountArray(r, MCU_DEF_MAX_REGISTERS, "too many registers", &n))) return rc;
      if (!seenRegisters) *registers = n;
      seenRegisters = true;
    } else if (!strcmp(key, "io")) {
      if ((rc = s_CountArray(r, MCU_DEF_MAX_IO, "too many IO values", &n))) return rc;
      if (!seenIo) *ios = n;
      seenIo = true;
    } else if ((rc = s_Skip(r, 1))) {
      return rc;
    }
    if ((rc = s_NextMember(r, &done))) return rc;
  }
  return 0;
}

int s_ParseId(const char* text, uint8_t id[16]) {
  if (strlen(text) != 36) return -1;
  int k = 0;
  for (int i = 0; i < 36; i++) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return -1;
      continue;
    }
    int hi = hex_nibble(text[i]), lo = hex_nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return -1;
    id[k++] = (uint8_t)(hi << 4 | lo);
    i++;
  }
  return 0;
}

enum Key { kV, kId, kName, kTarget, kRam, kStack, kClock, kWatchdog, kRestart, kBitorder, kRegisters, kIo, kKeys };
constexpr const char* kKeyNames[kKeys] = {"v",     "id",      "name",    "target",   "ram",       "stack",
                                          "clock", "watchdog", "restart", "bitorder", "registers", "io"};

int s_SecondPass(Reader& r, McuDef* d) {
  bool done;
  int rc = s_OpenObject(r, &done);
  if (rc) return rc;
  uint8_t seen[kKeys] = {};
  while (!done) {
    char key[64];
    uint32_t keyPos;
    if ((rc = s_Key(r, key, &keyPos))) return rc;
    int k = -1;
    for (int i = 0; i < kKeys; i++)
      if (!strcmp(key, kKeyNames[i])) k = i;
    if (k >= 0 && seen[k]++) return s_Twice(r, keyPos, key);
    uint32_t at = r.pos, v = 0;
    char text[48];
    switch (k) {
      case kV:
        rc = s_UInt(r, &v);
        if (!rc && v != 1) rc = s_Fail(r.error, -2, at, "v is not 1: a newer ovex.mcu than this controller knows");
        break;
      case kId:
        rc = s_String(r, text, 38);
        if (!rc && s_ParseId(text, d->id) != 0) rc = s_Fail(r.error, -2, at, "id is not a uuid");
        d->hasId = 1;
        break;
      case kName: rc = s_String(r, d->name, sizeof(d->name)); break;
      case kTarget:
        rc = s_String(r, text, 16);
        if (rc) break;
        if (!strcmp(text, "controller")) d->target = MCU_TARGET_CONTROLLER;
        else if (!strcmp(text, "studio")) d->target = MCU_TARGET_STUDIO;
        else rc = s_Fail(r.error, -2, at, "target is \"controller\" or \"studio\"");
        break;
      case kRam: rc = s_UInt(r, &d->ram); break;
      case kStack: rc = s_UInt(r, &d->stack); break;
      case kClock: rc = s_UInt(r, &d->clock); break;
      case kWatchdog:
        rc = s_UInt(r, &d->watchdog);
        if (!rc && d->watchdog == 0) rc = s_Fail(r.error, -2, at, "watchdog 0 (leave it out for none)");
        break;
      case kRestart: rc = s_UInt(r, &d->restart); break;
      case kBitorder:
        rc = s_String(r, text, 16);
        if (rc) break;
        if (!strcmp(text, "lsb0")) d->bitOrder = MCU_BITORDER_LSB0;
        else if (!strcmp(text, "msb0")) d->bitOrder = MCU_BITORDER_MSB0;
        else rc = s_Fail(r.error, -2, at, "bitorder is \"lsb0\"");
        break;
      case kRegisters: rc = s_ParseArray(r, d->registers, d->registerCount, s_OneRegister); break;
      case kIo: rc = s_ParseArray(r, d->io, d->ioCount, s_OneIo); break;
      default: rc = s_Skip(r, 1); break;
    }
    if (rc) return rc;
    if ((rc = s_NextMember(r, &done))) return rc;
  }
  static constexpr struct {
    Key key;
    const char* text;
  } kRequired[] = {{kV, "v is missing"},
                   {kName, "name is missing"},
                   {kTarget, "target is missing"},
                   {kRam, "ram is missing"},
                   {kClock, "clock is missing"}};
  for (const auto& q : kRequired)
    if (!seen[q.key]) return s_Fail(r.error, -2, 0, "%s", q.text);
  if (!seen[kStack]) d->stack = 16384;
  if (!seen[kRestart]) d->restart = 5000;
  if (!seen[kBitorder]) d->bitOrder = MCU_BITORDER_LSB0;
  s_Ws(r);
  if (!s_End(r)) return s_Fail(r.error, -2, r.pos, "text after the definition");
  return 0;
}

// ---- Validation ----

constexpr const char* kReserved[] = {
    "auto", "break", "case", "char", "const", "continue", "default", "do", "double", "else", "enum", "extern",
    "float", "for", "goto", "if", "inline", "int", "long", "register", "restrict", "return", "short", "signed",
    "sizeof", "static", "struct", "switch", "typedef", "union", "unsigned", "void", "volatile", "while", "_Bool",
    "_Complex", "_Imaginary", "_Alignas", "_Alignof", "_Atomic", "_Generic", "_Noreturn", "_Static_assert",
    "_Thread_local", "_BitInt", "_Decimal32", "_Decimal64", "_Decimal128", "alignas", "alignof", "bool",
    "constexpr", "false", "nullptr", "static_assert", "thread_local", "true", "typeof", "typeof_unqual", "value",
    "bits", "main", "NULL", "size_t", "int8_t", "int16_t", "int32_t", "int64_t", "uint8_t", "uint16_t", "uint32_t",
    "uint64_t", "intptr_t", "uintptr_t"};
static_assert(sizeof(kReserved) / sizeof(kReserved[0]) == 74, "74 reserved names");

bool s_Alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// Names live in 32-byte fields that a hand-made record need not terminate.
int s_CheckName(const char* name, const char* kind, WasmError* error) {
  int n = (int)strnlen(name, 32);
  if (n == 0 || n > 31) return s_Fail(error, -2, 0, "%s name empty or too long %.*s", kind, n, name);
  bool ok = s_Alpha(name[0]);
  for (int i = 1; ok && i < n; i++) ok = s_Alpha(name[i]) || s_Digit(name[i]);
  if (!ok) return s_Fail(error, -2, 0, "not a C identifier: %s", name);
  bool reserved = name[0] == '_' || !strncmp(name, "MCU_", 4) || !strncmp(name, "ovex_", 5);
  for (const char* word : kReserved) reserved = reserved || !strcmp(name, word);
  if (reserved) return s_Fail(error, -2, 0, "reserved name: %s", name);
  return 0;
}

// name against register R and, for an IO value, against the IO values before it.
int s_Collides(const McuDef* d, const char* name, bool isIo, uint32_t self, WasmError* error) {
  size_t n = strlen(name);
  for (uint32_t i = 0; i < d->registerCount; i++) {
    if (!isIo && i == self) continue;
    const McuDefRegister* reg = &d->registers[i];
    size_t rn = strnlen(reg->name, 32);
    if (n < rn || strncmp(name, reg->name, rn) != 0) continue;
    const char* rest = name + rn;
    size_t k = n - rn;
    if (k == 0) return s_Fail(error, -2, 0, "name already taken: %s is register %.*s", name, (int)rn, reg->name);
    if (!strcmp(rest, "bits"))
      return s_Fail(error, -2, 0, "name already taken: %s is the bitfield view of register %.*s", name, (int)rn,
                    reg->name);
    if ((k == 1 && s_Digit(rest[0])) || (k == 2 && rest[0] >= '1' && rest[0] <= '9' && s_Digit(rest[1]))) {
      uint32_t bit = k == 1 ? (uint32_t)(rest[0] - '0') : (uint32_t)((rest[0] - '0') * 10 + rest[1] - '0');
      if (bit < reg->bits)
        return s_Fail(error, -2, 0, "name already taken: %s is bit %u of register %.*s", name, bit, (int)rn,
                      reg->name);
    }
  }
  if (isIo)
    for (uint32_t i = 0; i < self; i++)
      if (!strncmp(d->io[i].name, name, 32)) return s_Fail(error, -2, 0, "name already taken: %s is an IO value", name);
  return 0;
}

}  // namespace

int McuDef_Validate(const McuDef* d, WasmError* error) {
  if (!d) return -5;
  // 1. Identity.
  if (d->target != MCU_TARGET_CONTROLLER && d->target != MCU_TARGET_STUDIO)
    return s_Fail(error, -2, 0, "target is \"controller\" or \"studio\"");
  if (d->target == MCU_TARGET_CONTROLLER && !d->hasId) return s_Fail(error, -2, 0, "id is required for target controller");
  if (!d->name[0]) return s_Fail(error, -2, 0, "name is empty");
  if (d->bitOrder == MCU_BITORDER_MSB0) return s_Fail(error, -2, 0, "bitorder msb0 is not supported yet");
  if (d->bitOrder != MCU_BITORDER_LSB0) return s_Fail(error, -2, 0, "bitorder is \"lsb0\"");
  // 2. Memory, clock and timers.
  if (d->ram < 65536 || d->ram > 1048576) return s_Fail(error, -3, 0, "ram out of range");
  if (d->ram % 65536) return s_Fail(error, -2, 0, "ram is not a multiple of a wasm page (65536)");
  if (d->stack < 256 || d->stack >= d->ram)
    return s_Fail(error, -3, 0, "stack out of range (at least the minimum, below ram)");
  if (d->stack % 16) return s_Fail(error, -2, 0, "stack is not a multiple of 16");
  if (d->clock < 1000 || d->clock > 250000) return s_Fail(error, -3, 0, "clock out of range");
  if (d->watchdog && (d->watchdog < 10 || d->watchdog > 3600000)) return s_Fail(error, -3, 0, "watchdog out of range");
  if (d->restart > 3600000) return s_Fail(error, -3, 0, "restart out of range");
  // 3. Lists.
  if (d->registerCount > MCU_DEF_MAX_REGISTERS) return s_Fail(error, -3, 0, "too many registers");
  if (d->registerCount && !d->registers) return s_Fail(error, -5, 0, "registers missing");
  if (d->ioCount && !d->io) return s_Fail(error, -5, 0, "io missing");
  // 4., 5. Registers.
  uint32_t regSlots[2] = {0, 0}, regCounts[2] = {0, 0};
  for (uint32_t i = 0; i < d->registerCount; i++) {
    const McuDefRegister* reg = &d->registers[i];
    int rc = s_CheckName(reg->name, "register", error);
    if (rc) return rc;
    if (reg->bits != 8 && reg->bits != 16 && reg->bits != 32)
      return s_Fail(error, -2, 0, "bits is 8, 16 or 32 in register %s", reg->name);
    if (reg->bits < 32 && reg->defaultValue >> reg->bits)
      return s_Fail(error, -2, 0, "default does not fit the bits of register %s", reg->name);
    if (reg->direction != MCU_DIR_IN && reg->direction != MCU_DIR_OUT)
      return s_Fail(error, -2, 0, "dir is in or out in register %s", reg->name);
    uint32_t k = reg->direction - 1u;
    if (reg->slot >= 32 || (regSlots[k] >> reg->slot & 1))
      return s_Fail(error, -2, 0, "slot out of range or taken twice: %s", reg->name);
    regSlots[k] |= 1u << reg->slot;
    regCounts[k]++;
    if ((rc = s_Collides(d, reg->name, false, i, error))) return rc;
  }
  for (uint32_t k = 0; k < 2; k++)
    if (regCounts[k] && regSlots[k] != (regCounts[k] >= 32 ? 0xFFFFFFFFu : (1u << regCounts[k]) - 1))
      return s_Fail(error, -2, 0, "register slots are not contiguous");
  // 6., 7. IO values.
  uint64_t ioSlots[2] = {0, 0};
  uint32_t ioCounts[2] = {0, 0};
  for (uint32_t i = 0; i < d->ioCount; i++) {
    const McuDefIo* io = &d->io[i];
    int rc = s_CheckName(io->name, "IO value", error);
    if (rc) return rc;
    if (io->type != MCU_IO_BOOL && io->type != MCU_IO_DEC)
      return s_Fail(error, -2, 0, "type is BOOL or DEC in IO value %s", io->name);
    if (io->type == MCU_IO_BOOL && io->defaultValue != 0.0 && io->defaultValue != 1.0)
      return s_Fail(error, -2, 0, "a BOOL's default is 0 or 1: %s", io->name);
    if (!std::isfinite(io->defaultValue)) return s_Fail(error, -2, 0, "default is not a finite number: %s", io->name);
    if (io->direction != MCU_DIR_IN && io->direction != MCU_DIR_OUT)
      return s_Fail(error, -2, 0, "dir is in or out in IO value %s", io->name);
    uint32_t k = io->direction - 1u;
    if (++ioCounts[k] > MCU_DEF_MAX_IO_PER_DIRECTION)
      return s_Fail(error, -3, 0, "%s", k == 0 ? "too many IO inputs" : "too many IO outputs");
    if (io->slot >= 64 || (ioSlots[k] >> io->slot & 1))
      return s_Fail(error, -2, 0, "slot out of range or taken twice: %s", io->name);
    ioSlots[k] |= 1ull << io->slot;
    if ((rc = s_Collides(d, io->name, true, i, error))) return rc;
  }
  for (uint32_t k = 0; k < 2; k++)
    if (ioCounts[k] && ioSlots[k] != (ioCounts[k] >= 64 ? ~0ull : (1ull << ioCounts[k]) - 1))
      return s_Fail(error, -2, 0, "IO slots are not contiguous");
  // 8. Stored counts.
  if (d->inputRegisterCount != regCounts[0] || d->outputRegisterCount != regCounts[1] ||
      d->inputCount != ioCounts[0] || d->outputCount != ioCounts[1])
    return s_Fail(error, -5, 0, "the direction counts do not match the lists");
  return 0;
}

void McuDef_Dispose(McuDef* d) {
  if (!d) return;
  WasmAllocator a = d->allocator;
  if (d->registers) a.Free(d->registers);
  if (d->io) a.Free(d->io);
  a.Free(d);
}

int McuDef_FromModule(const WasmAllocator* allocator, const WasmModule* module, McuDef** definition,
                      WasmError* error) {
  WasmMcuError_Clear(error);
  if (definition) *definition = nullptr;
  if (!allocator || !allocator->Alloc || !allocator->Free || !module || !definition) return -5;
  const uint8_t* text;
  uint32_t length;
  if (WasmModule_GetCustomSection(module, "ovex.mcu", &text, &length) != 0) return -1;
  if (length > WASM_MCU_SECTION_MAX) return s_Fail(error, -3, 0, "section larger than WASM_MCU_SECTION_MAX");

  Reader r = {text, length, 0, error};
  uint32_t registers = 0, ios = 0;
  int rc = s_FirstPass(r, &registers, &ios);
  if (rc) return rc;

  McuDef* d = (McuDef*)allocator->Alloc(sizeof(McuDef));
  if (!d) return s_Fail(error, -4, 0, "out of memory");
  memset(d, 0, sizeof(*d));
  d->allocator = *allocator;
  if (registers) {
    d->registers = (McuDefRegister*)allocator->Alloc(registers * sizeof(McuDefRegister));
    if (d->registers) memset(d->registers, 0, registers * sizeof(McuDefRegister));
  }
  if (ios) {
    d->io = (McuDefIo*)allocator->Alloc(ios * sizeof(McuDefIo));
    if (d->io) memset(d->io, 0, ios * sizeof(McuDefIo));
  }
  if ((registers && !d->registers) || (ios && !d->io)) {
    McuDef_Dispose(d);
    return s_Fail(error, -4, 0, "out of memory");
  }
  d->registerCount = (uint16_t)registers;
  d->ioCount = (uint16_t)ios;

  r.pos = 0;
  rc = s_SecondPass(r, d);
  if (!rc) {
    for (uint32_t i = 0; i < d->registerCount; i++)
      (d->registers[i].direction == MCU_DIR_IN ? d->inputRegisterCount : d->outputRegisterCount)++;
    for (uint32_t i = 0; i < d->ioCount; i++) (d->io[i].direction == MCU_DIR_IN ? d->inputCount : d->outputCount)++;
    rc = McuDef_Validate(d, error);
  }
  if (rc) {
    McuDef_Dispose(d);
    return rc;
  }
  *definition = d;
  return 0;
}

int McuDef_FindArrays(const WasmModule* module, uint32_t addresses[4], WasmError* error) {
  WasmMcuError_Clear(error);
  if (!module || !addresses) return -5;
  for (uint32_t i = 0; i < 4; i++) {
    const char* name = g_McuDef_ArrayNames[i];
    const WasmExport* ex = WasmModule_FindExport(module, name, WASM_KIND_GLOBAL);
    if (!ex) return s_Fail(error, -6, 0, "pin array not exported: %s", name);
    if (ex->index < module->importedGlobals) return s_Fail(error, -6, 0, "pin array export is an imported global: %s", name);
    uint32_t k = ex->index - module->importedGlobals;
    const WasmGlobal* g = k < module->globalCount ? &module->globals[k] : nullptr;
    if (!g || g->type.type != WASM_TYPE_I32 || g->type.mutable_ || g->init.opcode != 0x41)
      return s_Fail(error, -6, 0, "pin array export is not an immutable i32 constant: %s", name);
    addresses[i] = g->init.value.u32;
  }
  return 0;
}

int McuDef_CheckModule(const McuDef* d, const WasmModule* module, WasmError* error) {
  WasmMcuError_Clear(error);
  if (!d || !module) return -5;
  int rc = McuDef_Validate(d, error);
  if (rc) return rc;
  if (module->importedMemories) return s_Fail(error, -6, 0, "the module imports its memory");
  if (!module->hasMemory) return s_Fail(error, -6, 0, "the module has no memory");
  uint32_t pages = d->ram / 65536;
  const WasmLimits& m = module->memoryLimits;
  if (m.min != pages || !m.hasMax || m.max != pages) {
    if (m.hasMax)
      return s_Fail(error, -6, 0, "memory is %u..%u pages, ram wants exactly %u", m.min, m.max, pages);
    return s_Fail(error, -6, 0, "memory is %u..unbounded pages, ram wants exactly %u", m.min, pages);
  }
  uint32_t addresses[4];
  if ((rc = McuDef_FindArrays(module, addresses, error))) return rc;
  const uint32_t counts[4] = {d->inputCount, d->outputCount, d->inputRegisterCount, d->outputRegisterCount};
  for (uint32_t i = 0; i < 4; i++) {
    uint64_t end = (uint64_t)addresses[i] + (uint64_t)g_McuDef_ArrayElementSize[i] * (counts[i] ? counts[i] : 1);
    if (end > 0xFFFFFFFFull || end > d->ram)
      return s_Fail(error, -6, 0, "pin array lies outside the memory: %s", g_McuDef_ArrayNames[i]);
    if (addresses[i] < d->stack) return s_Fail(error, -6, 0, "pin array lies inside the stack: %s", g_McuDef_ArrayNames[i]);
  }
  if (module->importedTables || module->importedGlobals) return s_Fail(error, -6, 0, "the module imports a table or a global");
  char list[96];
  int unresolved = WasmInstance_CheckImports(module, g_Imports, WASM_MCU_IMPORT_COUNT, list, sizeof(list));
  if (unresolved) return s_Fail(error, -6, 0, "%d import(s) the MCU does not provide: %s", unresolved, list);
  return 0;
}

const char* McuDef_CodeText(int code) {
  switch (code) {
    case 0: return "ok";
    case -1: return "no ovex.mcu section";
    case -2: return "invalid ovex.mcu section";
    case -3: return "ovex.mcu value beyond the configured limit";
    case -4: return "out of memory";
    case -5: return "bad argument";
    case -6: return "the module does not match its ovex.mcu section";
    default: return "unknown";
  }
}
