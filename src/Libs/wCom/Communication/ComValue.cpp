// ComValue: setters, conversions, arithmetic, comparison, the text form and the
// flat form. The byte form (Buffer codecs) is in ComValue_Buffer.cpp.
//
// Numbers sit in the value area in the processor's own representation and are
// accessed through memcpy (s_get/s_put), so the area's alignment never matters.
// A STRING's text is always read bounded (at most 128 characters) and a BUFFER's
// size is always capped at 129, so a record filled from outside (a flat-form
// file, a caller writing the fields) can never make a reader leave the area.
#include "wCom/Communication/ComValue.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "JSON/jansson_extend.h"
#include "Memory.h"
#include "Numeric.h"
#include "StringBuffer.h"
#include "hex.h"

const char* const ComValue_Type_PRI[ComValue_Type_COUNT] = {
    "NONE", "UI8",    "UI16",   "UI32",   "UI64", "I8",    "I16", "I32", "I64",
    "BOOL", "FLOAT",  "DOUBLE", "STRING", "BUFFER", "UUID", "E48ID", "MAC", "IP"};

const uint16_t ComValue_Type_BitSize[ComValue_Type_COUNT] = {0, 8,  16, 32,   64,  8,   16, 32, 64,
                                                             1, 32, 64, 1024, 136, 128, 48, 48, 32};

namespace {

template <typename T>
T s_get(const ComValue* v) {
  T x;
  memcpy(&x, v->value, sizeof x);
  return x;
}

template <typename T>
void s_put(ComValue* v, T x) {
  memcpy(v->value, &x, sizeof x);
}

// Cleared area, the type and a size byte of the given width.
void s_reset(ComValue* v, uint8_t type, uint8_t size) {
  memset(v->value, 0, sizeof v->value);
  v->type = type;
  v->size = size;
}

// Byte width of the fixed-width types (BOOL 1); 0 for NONE, STRING, BUFFER and codes above 17.
uint8_t s_width(uint8_t code) {
  switch (code) {
    case ComValue_Type_UI8:
    case ComValue_Type_I8:
    case ComValue_Type_BOOL: return 1;
    case ComValue_Type_UI16:
    case ComValue_Type_I16: return 2;
    case ComValue_Type_UI32:
    case ComValue_Type_I32:
    case ComValue_Type_FLOAT:
    case ComValue_Type_IP: return 4;
    case ComValue_Type_UI64:
    case ComValue_Type_I64:
    case ComValue_Type_DOUBLE: return 8;
    case ComValue_Type_UUID: return 16;
    case ComValue_Type_E48ID:
    case ComValue_Type_MAC: return 6;
    default: return 0;
  }
}

bool s_isUnsigned(uint8_t code) { return code >= ComValue_Type_UI8 && code <= ComValue_Type_UI64; }
bool s_isSigned(uint8_t code) { return code >= ComValue_Type_I8 && code <= ComValue_Type_I64; }

size_t s_textLength(const ComValue* v) { return strnlen((const char*)v->value, COMVALUE_STRING_MAX); }
uint32_t s_bufferSize(const ComValue* v) { return v->size > COMVALUE_VALUE_SIZE ? COMVALUE_VALUE_SIZE : v->size; }

// Integer of the value's own type, sign- or zero-extended to 64 bits.
uint64_t s_unsignedBits(const ComValue* v) {
  switch (v->type) {
    case ComValue_Type_UI8: return v->value[0];
    case ComValue_Type_UI16: return s_get<uint16_t>(v);
    case ComValue_Type_UI32: return s_get<uint32_t>(v);
    case ComValue_Type_UI64: return s_get<uint64_t>(v);
    default: return 0;
  }
}

int64_t s_signedBits(const ComValue* v) {
  switch (v->type) {
    case ComValue_Type_I8: return (int8_t)v->value[0];
    case ComValue_Type_I16: return s_get<int16_t>(v);
    case ComValue_Type_I32: return s_get<int32_t>(v);
    case ComValue_Type_I64: return s_get<int64_t>(v);
    default: return 0;
  }
}

// Stores a 64-bit integer pattern in the width of an integer type.
void s_putIntegerBits(ComValue* v, uint64_t x) {
  switch (v->type) {
    case ComValue_Type_UI8:
    case ComValue_Type_I8: v->value[0] = (uint8_t)x; break;
    case ComValue_Type_UI16:
    case ComValue_Type_I16: s_put<uint16_t>(v, (uint16_t)x); break;
    case ComValue_Type_UI32:
    case ComValue_Type_I32: s_put<uint32_t>(v, (uint32_t)x); break;
    case ComValue_Type_UI64:
    case ComValue_Type_I64: s_put<uint64_t>(v, x); break;
    default: break;
  }
}

// A number into the current type; STRING takes the text in the float or the
// double format. 0, or 1 when the type takes no number.
int s_storeNumber(ComValue* v, double d, bool singleFormat) {
  uint8_t type = v->type;
  if (s_isUnsigned(type) || s_isSigned(type)) {
    s_reset(v, type, s_width(type));
    s_putIntegerBits(v, s_isUnsigned(type) ? Numeric_DoubleToUInt64(d) : (uint64_t)Numeric_DoubleToInt64(d));
    return 0;
  }
  switch (type) {
    case ComValue_Type_BOOL:
      s_reset(v, type, 1);
      v->value[0] = d >= 1.0 ? 1 : 0;
      return 0;
    case ComValue_Type_FLOAT:
      s_reset(v, type, 4);
      s_put<float>(v, (float)d);
      return 0;
    case ComValue_Type_DOUBLE:
      s_reset(v, type, 8);
      s_put<double>(v, d);
      return 0;
    case ComValue_Type_STRING: {
      // "%2.4lf" of a large double is longer than a STRING holds: it is cut.
      char text[400];
      snprintf(text, sizeof text, singleFormat ? "%2.2f" : "%2.4lf", d);
      ComValue_SetString(v, text, true);
      return 0;
    }
    default: return 1;
  }
}

// The value text (no name, no parentheses) into out (room bytes, at least 400).
void s_valueText(const ComValue* v, char* out, size_t room, bool ex) {
  out[0] = '\0';
  const uint8_t* b = v->value;
  switch (v->type) {
    case ComValue_Type_UI8:
    case ComValue_Type_UI16:
    case ComValue_Type_UI32: snprintf(out, room, "%u", (unsigned)s_unsignedBits(v)); break;
    case ComValue_Type_UI64: snprintf(out, room, "%llu", (unsigned long long)s_unsignedBits(v)); break;
    case ComValue_Type_I8:
    case ComValue_Type_I16:
    case ComValue_Type_I32: snprintf(out, room, "%i", (int)s_signedBits(v)); break;
    case ComValue_Type_I64: snprintf(out, room, "%lli", (long long)s_signedBits(v)); break;
    case ComValue_Type_BOOL:
      snprintf(out, room, "%s", b[0] == 1 ? (ex ? "true" : "True") : (ex ? "false" : "False"));
      break;
    case ComValue_Type_FLOAT: snprintf(out, room, "%2.2f", (double)s_get<float>(v)); break;
    case ComValue_Type_DOUBLE: snprintf(out, room, "%2.4lf", s_get<double>(v)); break;
    case ComValue_Type_STRING: {
      size_t n = s_textLength(v);
      memcpy(out, b, n);
      out[n] = '\0';
      break;
    }
    case ComValue_Type_BUFFER: {
      static constexpr char digits[] = "0123456789abcdef";
      uint32_t n = s_bufferSize(v);
      for (uint32_t i = 0; i < n; i++) {
        out[i * 2] = digits[b[i] >> 4];
        out[i * 2 + 1] = digits[b[i] & 15];
      }
      out[n * 2] = '\0';
      break;
    }
    case ComValue_Type_UUID: uuid_ToString(b, out); break;
    case ComValue_Type_E48ID:
    case ComValue_Type_MAC:
      snprintf(out, room, "%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
      break;
    case ComValue_Type_IP: snprintf(out, room, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]); break;
    default: break;  // NONE and unknown codes have no value text
  }
}

bool s_bothNaNOrNeither(double a, double b) { return std::isnan(a) == std::isnan(b); }

}  // namespace

// ---- Type table ----

const char* ComValue_Type_ToString(uint8_t code) {
  return code < ComValue_Type_COUNT ? ComValue_Type_PRI[code] : "UNKNOWN";
}

uint8_t ComValue_Type_Parse(const char* name) {
  if (!name) return 0;
  for (uint8_t i = 0; i < ComValue_Type_COUNT; i++) {
    if (strcmp(name, ComValue_Type_PRI[i]) == 0) return i;
  }
  return 0;
}

uint16_t ComValue_GetBitSize(uint8_t code) { return code < ComValue_Type_COUNT ? ComValue_Type_BitSize[code] : 0; }

int ComValue_HexNibble(char ch) { return hex_nibble(ch); }

// ---- Setters ----

void ComValue_Clear(ComValue* v) {
  if (v) s_reset(v, ComValue_Type_NONE, 0);
}

void ComValue_SetUInt8(ComValue* v, uint8_t x) {
  if (!v) return;
  s_reset(v, ComValue_Type_UI8, 1);
  v->value[0] = x;
}
void ComValue_SetUInt16(ComValue* v, uint16_t x) {
  if (!v) return;
  s_reset(v, ComValue_Type_UI16, 2);
  s_put(v, x);
}
void ComValue_SetUInt32(ComValue* v, uint32_t x) {
  if (!v) return;
  s_reset(v, ComValue_Type_UI32, 4);
  s_put(v, x);
}
void ComValue_SetUInt64(ComValue* v, uint64_t x) {
  if (!v) return;
  s_reset(v, ComValue_Type_UI64, 8);
  s_put(v, x);
}
void ComValue_SetInt8(ComValue* v, int8_t x) {
  if (!v) return;
  s_reset(v, ComValue_Type_I8, 1);
  s_put(v, x);
}
void ComValue_SetInt16(ComValue* v, int16_t x) {
  if (!v) return;
  s_reset(v, ComValue_Type_I16, 2);
  s_put(v, x);
}
void ComValue_SetInt32(ComValue* v, int32_t x) {
  if (!v) return;
  s_reset(v, ComValue_Type_I32, 4);
  s_put(v, x);
}
void ComValue_SetInt64(ComValue* v, int64_t x) {
  if (!v) return;
  s_reset(v, ComValue_Type_I64, 8);
  s_put(v, x);
}
void ComValue_SetBool(ComValue* v, bool x) {
  if (!v) return;
  s_reset(v, ComValue_Type_BOOL, 1);
  v->value[0] = x ? 1 : 0;
}

int ComValue_SetString(ComValue* v, const char* text, bool cut) {
  if (!v || !text) return -1;
  size_t n = strnlen(text, COMVALUE_STRING_MAX + 1);
  if (n > COMVALUE_STRING_MAX) {
    if (!cut) return -1;
    n = COMVALUE_STRING_MAX;
  }
  // The text may lie inside v itself (a copy of its own value): move it first.
  char copy[COMVALUE_STRING_MAX];
  memcpy(copy, text, n);
  s_reset(v, ComValue_Type_STRING, (uint8_t)(n + 1));
  memcpy(v->value, copy, n);
  return 0;
}

int ComValue_SetBuffer(ComValue* v, const void* bytes, uint32_t n) {
  if (!v || n > COMVALUE_VALUE_SIZE || (n && !bytes)) return -1;
  uint8_t copy[COMVALUE_VALUE_SIZE];
  if (n) memcpy(copy, bytes, n);
  s_reset(v, ComValue_Type_BUFFER, (uint8_t)n);
  if (n) memcpy(v->value, copy, n);
  return 0;
}

namespace {
void s_setBytes(ComValue* v, uint8_t type, const void* bytes, uint8_t n) {
  if (!v || !bytes) return;
  uint8_t copy[16];
  memcpy(copy, bytes, n);
  s_reset(v, type, n);
  memcpy(v->value, copy, n);
}
}  // namespace

void ComValue_SetUUID(ComValue* v, const void* bytes16) { s_setBytes(v, ComValue_Type_UUID, bytes16, 16); }
void ComValue_SetE48ID(ComValue* v, const void* bytes6) { s_setBytes(v, ComValue_Type_E48ID, bytes6, 6); }
void ComValue_SetMAC(ComValue* v, const void* bytes6) { s_setBytes(v, ComValue_Type_MAC, bytes6, 6); }
void ComValue_SetIP(ComValue* v, const void* bytes4) { s_setBytes(v, ComValue_Type_IP, bytes4, 4); }

int ComValue_SetFloat(ComValue* v, float f, bool force) {
  if (!v) return -1;
  if (force) {
    s_reset(v, ComValue_Type_FLOAT, 4);
    s_put(v, f);
    return 0;
  }
  return s_storeNumber(v, (double)f, true);
}

int ComValue_SetDouble(ComValue* v, double d, bool force) {
  if (!v) return -1;
  if (force) {
    s_reset(v, ComValue_Type_DOUBLE, 8);
    s_put(v, d);
    return 0;
  }
  return s_storeNumber(v, d, false);
}

int ComValue_SetSmart(ComValue* target, const ComValue* source) {
  if (!target) return -1;
  uint8_t type = target->type;
  switch (type) {
    case ComValue_Type_UI8:
    case ComValue_Type_UI16:
    case ComValue_Type_UI32: {
      uint32_t x = ComValue_ToUInt32(source);
      s_reset(target, type, s_width(type));
      s_putIntegerBits(target, x);
      return 0;
    }
    case ComValue_Type_UI64: {
      uint64_t x = ComValue_ToUInt64(source);
      s_reset(target, type, 8);
      s_put(target, x);
      return 0;
    }
    case ComValue_Type_I8:
    case ComValue_Type_I16:
    case ComValue_Type_I32: {
      int32_t x = ComValue_ToInt32(source);
      s_reset(target, type, s_width(type));
      s_putIntegerBits(target, (uint64_t)(int64_t)x);
      return 0;
    }
    case ComValue_Type_I64: {
      int64_t x = ComValue_ToInt64(source);
      s_reset(target, type, 8);
      s_put(target, x);
      return 0;
    }
    case ComValue_Type_BOOL: ComValue_SetBool(target, ComValue_ToBool(source)); return 0;
    case ComValue_Type_FLOAT: {
      float x = ComValue_ToFloat(source);
      s_reset(target, type, 4);
      s_put(target, x);
      return 0;
    }
    case ComValue_Type_DOUBLE: {
      double x = ComValue_ToDouble(source);
      s_reset(target, type, 8);
      s_put(target, x);
      return 0;
    }
    case ComValue_Type_STRING:
      ComValue_SetString(target, source ? ComValue_ToString_ex(source) : "", true);
      return 0;
    default: return -1;
  }
}

// ---- Arithmetic ----

int ComValue_Increment(ComValue* v, double d) {
  if (!v) return -1;
  if (!ComValue_IsNumber(v)) return 1;
  return s_storeNumber(v, ComValue_ToDouble(v) + d, false);
}

int ComValue_Multiply(ComValue* v, double d) {
  if (!v) return -1;
  if (!ComValue_IsNumber(v)) return 1;
  return s_storeNumber(v, ComValue_ToDouble(v) * d, false);
}

int ComValue_Decrement(ComValue* v, int32_t n) { return ComValue_Increment(v, -(double)n); }

// ---- Conversions ----

int64_t ComValue_ToInt64(const ComValue* v) {
  if (!v) return 0;
  if (s_isUnsigned(v->type)) return (int64_t)s_unsignedBits(v);
  if (s_isSigned(v->type)) return s_signedBits(v);
  switch (v->type) {
    case ComValue_Type_BOOL: return v->value[0] == 1 ? 1 : 0;
    case ComValue_Type_FLOAT: return Numeric_DoubleToInt64(s_get<float>(v));
    case ComValue_Type_DOUBLE: return Numeric_DoubleToInt64(s_get<double>(v));
    default: return 0;
  }
}

uint64_t ComValue_ToUInt64(const ComValue* v) {
  if (!v) return 0;
  switch (v->type) {
    case ComValue_Type_FLOAT: return Numeric_DoubleToUInt64(s_get<float>(v));
    case ComValue_Type_DOUBLE: return Numeric_DoubleToUInt64(s_get<double>(v));
    default: return (uint64_t)ComValue_ToInt64(v);  // signed sources sign-extend
  }
}

// The low word of the 64-bit conversions.
int32_t ComValue_ToInt32(const ComValue* v) { return (int32_t)(uint32_t)(uint64_t)ComValue_ToInt64(v); }

uint32_t ComValue_ToUInt32(const ComValue* v) { return (uint32_t)ComValue_ToUInt64(v); }

double ComValue_ToDouble(const ComValue* v) {
  if (!v) return 0.0;
  if (s_isUnsigned(v->type)) return (double)s_unsignedBits(v);
  if (s_isSigned(v->type)) return (double)s_signedBits(v);
  switch (v->type) {
    case ComValue_Type_BOOL: return v->value[0] == 1 ? 1.0 : 0.0;
    case ComValue_Type_FLOAT: return (double)s_get<float>(v);
    case ComValue_Type_DOUBLE: return s_get<double>(v);
    default: return 0.0;
  }
}

float ComValue_ToFloat(const ComValue* v) {
  if (!v) return 0.0f;
  if (s_isUnsigned(v->type)) return (float)s_unsignedBits(v);
  if (s_isSigned(v->type)) return (float)s_signedBits(v);
  switch (v->type) {
    case ComValue_Type_FLOAT: return s_get<float>(v);
    default: return (float)ComValue_ToDouble(v);  // DOUBLE narrowed; BOOL 1.0/0.0; others 0
  }
}

bool ComValue_ToBool(const ComValue* v) {
  if (!v) return false;
  if (s_isUnsigned(v->type)) return s_unsignedBits(v) != 0;
  if (s_isSigned(v->type)) return s_signedBits(v) > 0;
  switch (v->type) {
    case ComValue_Type_BOOL: return v->value[0] != 0;
    case ComValue_Type_FLOAT: return s_get<float>(v) >= 1.0f;
    case ComValue_Type_DOUBLE: return s_get<double>(v) >= 1.0;
    case ComValue_Type_STRING: {
      size_t n = s_textLength(v);
      return n == 4 && (memcmp(v->value, "true", 4) == 0 || memcmp(v->value, "True", 4) == 0);
    }
    default: return false;
  }
}

int ComValue_ToUUID(const ComValue* v, uuid* out) {
  if (!out) return -1;
  if (!v || v->type != ComValue_Type_UUID) return -2;
  uuid_Set(out, v->value);
  return 0;
}

bool ComValue_IsNumber(const ComValue* v) {
  if (!v) return false;
  return (v->type >= ComValue_Type_UI8 && v->type <= ComValue_Type_I64) || v->type == ComValue_Type_FLOAT ||
         v->type == ComValue_Type_DOUBLE;
}

int ComValue_GetSize(ComValue* v) {
  if (!v) return 0;
  switch (v->type) {
    case ComValue_Type_NONE: return 0;
    case ComValue_Type_BOOL: return 1;
    case ComValue_Type_STRING:
      v->value[COMVALUE_STRING_MAX] = 0;
      return (int)s_textLength(v) + 1;
    case ComValue_Type_BUFFER: return (int)s_bufferSize(v);
    default:
      if (v->type >= ComValue_Type_COUNT) return 0;
      v->size = s_width(v->type);
      return v->size;
  }
}

// ---- Comparison ----

int ComValue_Compare(const ComValue* a, const ComValue* b) {
  if (!a || !b) return a == b ? 0 : 1;
  if (a->type != b->type) {
    // A NaN matches no number; without this rule a value turning into NaN would
    // not count as a change.
    if (a->type == ComValue_Type_FLOAT && b->type == ComValue_Type_DOUBLE) {
      float fa = s_get<float>(a), fb = (float)s_get<double>(b);
      if (!s_bothNaNOrNeither(fa, fb)) return 1;
      return (double)std::fabs(fa - fb) > 0.01 ? 1 : 0;
    }
    if (a->type == ComValue_Type_DOUBLE && b->type == ComValue_Type_FLOAT) {
      double da = s_get<double>(a), db = (double)s_get<float>(b);
      if (!s_bothNaNOrNeither(da, db)) return 1;
      return std::fabs(da - db) > 0.0001 ? 1 : 0;
    }
    return 1;
  }
  switch (a->type) {
    case ComValue_Type_UI8:
    case ComValue_Type_I8:
    case ComValue_Type_BOOL: return a->value[0] != b->value[0];
    case ComValue_Type_UI16:
    case ComValue_Type_UI32:
    case ComValue_Type_UI64: return s_unsignedBits(a) != s_unsignedBits(b);
    case ComValue_Type_I16:
    case ComValue_Type_I32:
    case ComValue_Type_I64: return s_signedBits(a) != s_signedBits(b);
    case ComValue_Type_FLOAT: {
      float fa = s_get<float>(a), fb = s_get<float>(b);
      if (!s_bothNaNOrNeither(fa, fb)) return 1;
      return (double)std::fabs(fa - fb) >= 0.01 ? 1 : 0;
    }
    case ComValue_Type_DOUBLE: {
      double da = s_get<double>(a), db = s_get<double>(b);
      if (!s_bothNaNOrNeither(da, db)) return 1;
      return std::fabs(da - db) >= 0.0001 ? 1 : 0;
    }
    case ComValue_Type_STRING: {
      size_t na = s_textLength(a), nb = s_textLength(b);
      return na != nb || memcmp(a->value, b->value, na) != 0;
    }
    case ComValue_Type_BUFFER: {
      if (a->size != b->size) return 1;
      return memcmp(a->value, b->value, s_bufferSize(a)) != 0;
    }
    case ComValue_Type_UUID: return memcmp(a->value, b->value, 16) != 0;
    case ComValue_Type_E48ID:
    case ComValue_Type_MAC: return memcmp(a->value, b->value, 6) != 0;
    case ComValue_Type_IP: return memcmp(a->value, b->value, 4) != 0;
    default: return 0;  // NONE, and two values of the same unknown code
  }
}

int ComValue_GetDelta(const ComValue* a, const ComValue* b, ComValue* out) {
  if (!a || !b) return -1;
  if (a->type != b->type) return 1;
  if (a->type == ComValue_Type_NONE || a->type >= ComValue_Type_STRING) return 0;
  if (!out) return -1;
  ComValue scratch;  // a's type gives the width of the integer store
  s_reset(&scratch, a->type, 0);
  if (s_isUnsigned(a->type)) {
    s_putIntegerBits(&scratch, s_unsignedBits(a) - s_unsignedBits(b));
  } else if (s_isSigned(a->type)) {
    s_putIntegerBits(&scratch, (uint64_t)s_signedBits(a) - (uint64_t)s_signedBits(b));
  } else if (a->type == ComValue_Type_BOOL) {
    scratch.value[0] = a->value[0] != b->value[0] ? 1 : 0;
  } else if (a->type == ComValue_Type_FLOAT) {
    s_put<float>(&scratch, s_get<float>(a) - s_get<float>(b));
  } else {
    s_put<double>(&scratch, s_get<double>(a) - s_get<double>(b));
  }
  memcpy(out->value, scratch.value, sizeof out->value);
  return 0;
}

// ---- Text form ----

const char* ComValue_ToPrintable(const ComValue* v, char* out, size_t n) {
  if (!out || n == 0) return out;
  const char* text = ComValue_ToString(v);
  size_t i = 0;
  for (; i + 1 < n && text[i]; i++) {
    unsigned char c = (unsigned char)text[i];
    out[i] = c < 0x20 || c == 0x7f ? '?' : (char)c;
  }
  out[i] = 0;
  return out;
}

const char* ComValue_ToString(const ComValue* v) {
  if (!v) {
    strcpy(g_StringBuffer, "NULL()");
    return g_StringBuffer;
  }
  const char* name = ComValue_Type_ToString(v->type);
  size_t n = strlen(name);
  memcpy(g_StringBuffer, name, n);
  g_StringBuffer[n++] = '(';
  // Longest value text: a DOUBLE of 309 digits, well inside the buffer.
  s_valueText(v, g_StringBuffer + n, STRING_BUFFER_SIZE - n - 2, false);
  n += strlen(g_StringBuffer + n);
  g_StringBuffer[n++] = ')';
  g_StringBuffer[n] = '\0';
  return g_StringBuffer;
}

const char* ComValue_ToString_ex(const ComValue* v) {
  g_StringBuffer[0] = '\0';
  if (v) s_valueText(v, g_StringBuffer, STRING_BUFFER_SIZE, true);
  return g_StringBuffer;
}

namespace {

// One scanned number: 0; scanError when the scan failed; scanError - 1 when
// characters are left over. The scan stops at the closing ")" at the latest.
template <typename T>
int s_scan(const char* valueText, int n, const char* format, T* out, int scanError) {
  int consumed = 0;
  if (sscanf(valueText, format, out, &consumed) != 1) return scanError;
  return consumed == n ? 0 : scanError - 1;
}

}  // namespace

int ComValue_Parse(const char* text, ComValue* out) {
  if (!text) return -1;
  const char* open = strchr(text, '(');
  if (!open) return -2;
  size_t nameLength = (size_t)(open - text);
  if (nameLength < 1 || nameLength > 15) return -3;
  int type = -1;
  for (int i = 0; i < ComValue_Type_COUNT; i++) {
    if (strlen(ComValue_Type_PRI[i]) == nameLength && memcmp(text, ComValue_Type_PRI[i], nameLength) == 0) {
      type = i;
      break;
    }
  }
  if (type < 0) return -4;
  const char* close = strchr(open + 1, ')');
  if (!close) return -5;
  const char* vt = open + 1;
  const int n = (int)(close - vt);

  ComValue v;
  s_reset(&v, (uint8_t)type, (uint8_t)(ComValue_Type_BitSize[type] / 8));
  int rc = 0;
  switch (type) {
    case ComValue_Type_UI8: rc = s_scan(vt, n, "%hhu%n", (unsigned char*)v.value, -6); break;
    case ComValue_Type_UI16: {
      unsigned short x = 0;
      rc = s_scan(vt, n, "%hu%n", &x, -8);
      s_put<uint16_t>(&v, x);
      break;
    }
    case ComValue_Type_UI32: {
      unsigned x = 0;
      rc = s_scan(vt, n, "%u%n", &x, -10);
      s_put<uint32_t>(&v, x);
      break;
    }
    case ComValue_Type_UI64: {
      unsigned long long x = 0;
      rc = s_scan(vt, n, "%llu%n", &x, -12);
      s_put<uint64_t>(&v, x);
      break;
    }
    case ComValue_Type_I8: rc = s_scan(vt, n, "%hhi%n", (signed char*)v.value, -14); break;
    case ComValue_Type_I16: {
      short x = 0;
      rc = s_scan(vt, n, "%hi%n", &x, -16);
      s_put<int16_t>(&v, x);
      break;
    }
    case ComValue_Type_I32: {
      int x = 0;
      rc = s_scan(vt, n, "%i%n", &x, -18);
      s_put<int32_t>(&v, x);
      break;
    }
    case ComValue_Type_I64: {
      long long x = 0;
      rc = s_scan(vt, n, "%lli%n", &x, -20);
      s_put<int64_t>(&v, x);
      break;
    }
    case ComValue_Type_BOOL:
      if (n == 4) {
        if (memcmp(vt, "true", 4) == 0 || memcmp(vt, "True", 4) == 0) v.value[0] = 1;
        else rc = -22;
      } else if (n == 5) {
        if (memcmp(vt, "false", 5) != 0 && memcmp(vt, "False", 5) != 0) rc = -23;
      } else {
        rc = -24;
      }
      break;
    case ComValue_Type_FLOAT: {
      float x = 0;
      rc = s_scan(vt, n, "%f%n", &x, -25);
      s_put<float>(&v, x);
      break;
    }
    case ComValue_Type_DOUBLE: {
      double x = 0;
      rc = s_scan(vt, n, "%lf%n", &x, -27);
      s_put<double>(&v, x);
      break;
    }
    case ComValue_Type_STRING:
      // A longer text is cut, not refused. The size stays the parser's 128.
      memcpy(v.value, vt, n > COMVALUE_STRING_MAX ? COMVALUE_STRING_MAX : (size_t)n);
      break;
    case ComValue_Type_BUFFER:
      if (n % 2 != 0 || n > 2 * COMVALUE_VALUE_SIZE) {
        rc = -29;
        break;
      }
      for (int i = 0; i < n / 2; i++) {
        int hi = ComValue_HexNibble(vt[2 * i]), lo = ComValue_HexNibble(vt[2 * i + 1]);
        if (hi < 0 || lo < 0) {
          rc = -29;
          break;
        }
        v.value[i] = (uint8_t)((hi << 4) | lo);
      }
      v.size = (uint8_t)(n / 2);
      break;
    case ComValue_Type_UUID: {
      // The uuid is read from the text after "(" and never past the ")";
      // anything after its 36 characters is ignored.
      char copy[37];
      uuid u;
      if (n < 36) {
        rc = -30;
        break;
      }
      memcpy(copy, vt, 36);
      copy[36] = '\0';
      if (uuid_Parse(&u, copy) != 0) rc = -30;
      else memcpy(v.value, u.bytes, 16);
      break;
    }
    case ComValue_Type_E48ID:
    case ComValue_Type_MAC: {
      // A pair holding the ")" fails, so the parse never runs past the value text.
      int consumed = 0;
      const int base = type == ComValue_Type_E48ID ? -31 : -33;
      if (hex_parse_string(vt, v.value, 6, &consumed) != 6) rc = base;
      else if (consumed != n) rc = base - 1;
      break;
    }
    case ComValue_Type_IP: {
      unsigned char o[4];
      int consumed = 0;
      if (sscanf(vt, "%hhu.%hhu.%hhu.%hhu%n", &o[0], &o[1], &o[2], &o[3], &consumed) != 4) rc = -35;
      else if (consumed != n) rc = -36;
      else memcpy(v.value, o, 4);
      break;
    }
    default: break;  // NONE ignores the value text
  }
  if (rc != 0) return rc;
  if (out) *out = v;
  return (int)(close - text) + 1;
}

int ComValue_ParseJSON(const json_t* object, const char* key, ComValue* out) {
  if (out) ComValue_Clear(out);
  const char* text = nullptr;
  if (jansson_extend_getStringValueByName(object, key, &text) != 0 || !text) return -1;
  return ComValue_Parse(text, out);
}

// ---- Flat form ----

uint32_t ComValue_FlatSize(uint8_t code) {
  if (code == ComValue_Type_STRING || code == ComValue_Type_BUFFER) return COMVALUE_VALUE_SIZE;
  return s_width(code);
}

int ComValue_WriteToBuffer(const ComValue* v, uint8_t* dst, uint32_t room) {
  if (!v || v->type >= ComValue_Type_COUNT) return -1;
  uint32_t n = ComValue_FlatSize(v->type);
  if (room < n || (n && !dst)) return -2;
  switch (v->type) {
    case ComValue_Type_UI8:
    case ComValue_Type_I8: dst[0] = v->value[0]; break;
    case ComValue_Type_BOOL: dst[0] = v->value[0] == 1 ? 1 : 0; break;
    case ComValue_Type_UI16:
    case ComValue_Type_I16: {
      uint16_t x = s_get<uint16_t>(v);
      Memory_UInt16ToBuffer(&x, dst);
      break;
    }
    case ComValue_Type_UI32:
    case ComValue_Type_I32: {
      uint32_t x = s_get<uint32_t>(v);
      Memory_UInt32ToBuffer(&x, dst);
      break;
    }
    case ComValue_Type_UI64:
    case ComValue_Type_I64: {
      uint64_t x = s_get<uint64_t>(v);
      Memory_UInt64ToBuffer(&x, dst);
      break;
    }
    case ComValue_Type_FLOAT: {
      float x = s_get<float>(v);
      Memory_Float32ToBuffer(&x, dst);
      break;
    }
    case ComValue_Type_DOUBLE: {
      double x = s_get<double>(v);
      Memory_Double64ToBuffer(&x, dst);
      break;
    }
    case ComValue_Type_NONE: break;
    default: memcpy(dst, v->value, n); break;  // STRING, BUFFER, UUID, E48ID, MAC, IP
  }
  return (int)n;
}

int ComValue_ReadFromBuffer(ComValue* v, const uint8_t* src, uint32_t available) {
  if (!v || v->type >= ComValue_Type_COUNT) return -1;
  uint32_t n = ComValue_FlatSize(v->type);
  if (available < n || (n && !src)) return -2;
  switch (v->type) {
    case ComValue_Type_UI8:
    case ComValue_Type_I8: v->value[0] = src[0]; break;
    case ComValue_Type_BOOL: v->value[0] = src[0] == 1 ? 1 : 0; break;
    case ComValue_Type_UI16:
    case ComValue_Type_I16: {
      uint16_t x;
      Memory_ParseUInt16(src, &x);
      s_put(v, x);
      break;
    }
    case ComValue_Type_UI32:
    case ComValue_Type_I32: {
      uint32_t x;
      Memory_ParseUInt32(src, &x);
      s_put(v, x);
      break;
    }
    case ComValue_Type_UI64:
    case ComValue_Type_I64: {
      uint64_t x;
      Memory_ParseUInt64(src, &x);
      s_put(v, x);
      break;
    }
    case ComValue_Type_FLOAT: {
      float x;
      Memory_ParseFloat32(src, &x);
      s_put(v, x);
      break;
    }
    case ComValue_Type_DOUBLE: {
      double x;
      Memory_ParseDouble64(src, &x);
      s_put(v, x);
      break;
    }
    case ComValue_Type_NONE: break;
    default: memcpy(v->value, src, n); break;
  }
  return (int)n;
}

// ---- Random values ----

int ComValue_Randomize(ComValue* v, uint8_t code) {
  if (!v || code >= ComValue_Type_COUNT) return -1;
  uuid u;
  uuid_Generate(&u);
  v->type = code;
  switch (code) {
    case ComValue_Type_NONE:
    case ComValue_Type_STRING:
    case ComValue_Type_BUFFER: return 0;
    case ComValue_Type_BOOL:
      v->size = 1;
      v->value[0] = u.bytes[0] > 128 ? 1 : 0;
      return 0;
    default:
      v->size = s_width(code);
      memcpy(v->value, u.bytes, v->size);
      return 0;
  }
}

const char* ComValue_RandomizeToString(uint8_t code) {
  ComValue v;
  ComValue_Clear(&v);
  ComValue_Randomize(&v, code);
  return ComValue_ToString(&v);
}
