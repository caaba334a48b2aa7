// The byte form of a ComValue (message headers and bodies): a type byte, then
// the value big-endian. STRING: at most 127 characters and a NUL; BUFFER: a count
// byte and the bytes; NONE and IP: nothing (an IP travels as its type alone).
//
// Every count here comes from a peer, so each copy is bounded by the 129-byte
// value area and by the bytes actually unread.
#include <cstring>

#include "Buffer.h"
#include "wCom/Communication/ComValue.h"

namespace {

template <typename T>
void s_put(ComValue* v, T x) {
  memcpy(v->value, &x, sizeof x);
}

template <typename T>
T s_get(const ComValue* v) {
  T x;
  memcpy(&x, v->value, sizeof x);
  return x;
}

// A number through the buffer's read function: its result (0, or 1 too few bytes).
template <typename T>
int s_readNumber(Buffer* b, ComValue* v, int (*read)(Buffer*, T*)) {
  T x{};
  int rc = read(b, &x);
  if (rc == 0) s_put(v, x);
  return rc;
}

int s_readBytes(Buffer* b, ComValue* v, uint32_t n) {
  if (b->unread < n) return -1;
  Buffer_ReadBuffer(b, v->value, n);
  return 0;
}

}  // namespace

int Buffer_AddComValue(Buffer* b, const ComValue* v) {
  if (!b || !v) return -1;
  if (Buffer_AddUInt8(b, v->type) != 0) return -1;
  switch (v->type) {
    case ComValue_Type_UI8: return Buffer_AddUInt8(b, v->value[0]);
    case ComValue_Type_I8: return Buffer_AddInt8(b, (int8_t)v->value[0]);
    case ComValue_Type_UI16: return Buffer_AddUInt16(b, s_get<uint16_t>(v));
    case ComValue_Type_I16: return Buffer_AddInt16(b, s_get<int16_t>(v));
    case ComValue_Type_UI32: return Buffer_AddUInt32(b, s_get<uint32_t>(v));
    case ComValue_Type_I32: return Buffer_AddInt32(b, s_get<int32_t>(v));
    case ComValue_Type_UI64: return Buffer_AddUInt64(b, s_get<uint64_t>(v));
    case ComValue_Type_I64: return Buffer_AddInt64(b, s_get<int64_t>(v));
    case ComValue_Type_BOOL: return Buffer_AddUInt8(b, v->value[0] == 1 ? 1 : 0);
    case ComValue_Type_FLOAT: return Buffer_AddFloat(b, s_get<float>(v));
    case ComValue_Type_DOUBLE: return Buffer_AddDouble(b, s_get<double>(v));
    case ComValue_Type_STRING: {
      // Cut after 127 characters: the peers' readers hold 128 bytes with the NUL.
      uint8_t text[COMVALUE_WIRE_STRING_MAX + 1];
      size_t n = strnlen((const char*)v->value, COMVALUE_WIRE_STRING_MAX);
      memcpy(text, v->value, n);
      text[n] = 0;
      return Buffer_AddBuffer(b, text, (uint32_t)n + 1);
    }
    case ComValue_Type_BUFFER: {
      uint8_t n = v->size > COMVALUE_VALUE_SIZE ? COMVALUE_VALUE_SIZE : v->size;
      int rc = Buffer_AddUInt8(b, n);
      if (rc != 0 || n == 0) return rc;
      return Buffer_AddBuffer(b, v->value, n);
    }
    case ComValue_Type_UUID: return Buffer_AddBuffer(b, v->value, 16);
    case ComValue_Type_E48ID:
    case ComValue_Type_MAC: return Buffer_AddBuffer(b, v->value, 6);
    default: return 0;  // NONE, IP and unknown codes: the type byte alone
  }
}

uint32_t ComValue_GetWireSize(const ComValue* v) {
  if (!v) return 0;
  switch (v->type) {
    case ComValue_Type_UI8:
    case ComValue_Type_I8:
    case ComValue_Type_BOOL: return 2;
    case ComValue_Type_UI16:
    case ComValue_Type_I16: return 3;
    case ComValue_Type_UI32:
    case ComValue_Type_I32:
    case ComValue_Type_FLOAT: return 5;
    case ComValue_Type_UI64:
    case ComValue_Type_I64:
    case ComValue_Type_DOUBLE: return 9;
    case ComValue_Type_STRING: return 1 + (uint32_t)strnlen((const char*)v->value, COMVALUE_WIRE_STRING_MAX) + 1;
    case ComValue_Type_BUFFER: return 2 + (v->size > COMVALUE_VALUE_SIZE ? COMVALUE_VALUE_SIZE : v->size);
    case ComValue_Type_UUID: return 17;
    case ComValue_Type_E48ID:
    case ComValue_Type_MAC: return 7;
    default: return 1;
  }
}

int Buffer_ReadComValue(Buffer* b, ComValue* v) {
  if (!b || !v || b->unread == 0) return -2;
  ComValue_Clear(v);
  Buffer_ReadUInt8(b, &v->type);
  return Buffer_LoadFromBuffer(b, v);
}

int Buffer_LoadFromBuffer(Buffer* b, ComValue* v) {
  if (!b || !v) return -1;
  if (v->type >= ComValue_Type_COUNT) return -3;
  v->size = (uint8_t)(ComValue_GetBitSize(v->type) / 8);
  switch (v->type) {
    case ComValue_Type_UI8: return s_readNumber<uint8_t>(b, v, Buffer_ReadUInt8);
    case ComValue_Type_I8: return s_readNumber<int8_t>(b, v, Buffer_ReadInt8);
    case ComValue_Type_UI16: return s_readNumber<uint16_t>(b, v, Buffer_ReadUInt16);
    case ComValue_Type_I16: return s_readNumber<int16_t>(b, v, Buffer_ReadInt16);
    case ComValue_Type_UI32: return s_readNumber<uint32_t>(b, v, Buffer_ReadUInt32);
    case ComValue_Type_I32: return s_readNumber<int32_t>(b, v, Buffer_ReadInt32);
    case ComValue_Type_UI64: return s_readNumber<uint64_t>(b, v, Buffer_ReadUInt64);
    case ComValue_Type_I64: return s_readNumber<int64_t>(b, v, Buffer_ReadInt64);
    case ComValue_Type_FLOAT: return s_readNumber<float>(b, v, Buffer_ReadFloat);
    case ComValue_Type_DOUBLE: return s_readNumber<double>(b, v, Buffer_ReadDouble);
    case ComValue_Type_BOOL: {
      uint8_t x;
      if (Buffer_ReadUInt8(b, &x) != 0) return -1;
      v->value[0] = x != 0 ? 1 : 0;
      return 0;
    }
    case ComValue_Type_STRING: {
      // Up to 128 characters or a NUL, then one byte more as the terminator: the
      // NUL, or the 129th character of a longer text, which is dropped.
      memset(v->value, 0, sizeof v->value);
      const uint8_t* p = Buffer_GetReadPtr(b);
      uint32_t limit = b->unread < COMVALUE_STRING_MAX ? b->unread : COMVALUE_STRING_MAX;
      const uint8_t* nul = limit ? (const uint8_t*)memchr(p, 0, limit) : nullptr;
      uint32_t count = nul ? (uint32_t)(nul - p) : limit;
      if (b->unread < count + 1) {
        // The text ran to the end of the buffer: all of it is consumed, the value stays empty.
        Buffer_ForwardRead(b, b->unread);
        v->size = 0;
        return -1;
      }
      memcpy(v->value, p, count);
      Buffer_ForwardRead(b, count + 1);
      v->size = (uint8_t)(count + 1);
      return 0;
    }
    case ComValue_Type_BUFFER: {
      uint8_t count;
      if (Buffer_ReadUInt8(b, &count) != 0) {
        v->size = 0;
        return -1;
      }
      // The count is a peer's: a size beyond the area would make every later
      // reader of the value overrun it, so a refused count leaves size 0.
      if (count > COMVALUE_VALUE_SIZE) {
        v->size = 0;
        return 1;  // kept code; callers treat any non-zero result as failure
      }
      if (b->unread < count) {
        v->size = 0;
        return -1;
      }
      v->size = count;
      Buffer_ReadBuffer(b, v->value, count);
      return 0;
    }
    case ComValue_Type_UUID: return s_readBytes(b, v, 16);
    case ComValue_Type_E48ID:
    case ComValue_Type_MAC: return s_readBytes(b, v, 6);
    default: return 0;  // NONE and IP carry nothing
  }
}
