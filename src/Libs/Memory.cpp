// Byte-order codecs: explicit shifts, so the host's own byte order never matters.
#include "Memory.h"

#include <cstring>
#include <type_traits>

// Unsigned N-byte big-endian / little-endian loads and stores; the signed and
// floating-point forms go through the unsigned value of the same width.
template <typename U>
static inline U s_LoadBE(const void* src) {
  const uint8_t* p = static_cast<const uint8_t*>(src);
  U v = 0;
  for (size_t i = 0; i < sizeof(U); i++) v = static_cast<U>((v << 8) | p[i]);
  return v;
}

template <typename U>
static inline U s_LoadLE(const void* src) {
  const uint8_t* p = static_cast<const uint8_t*>(src);
  U v = 0;
  for (size_t i = sizeof(U); i-- > 0;) v = static_cast<U>((v << 8) | p[i]);
  return v;
}

template <typename U>
static inline void s_StoreBE(U v, void* dst, size_t bytes = sizeof(U)) {
  uint8_t* p = static_cast<uint8_t*>(dst);
  for (size_t i = bytes; i-- > 0;) {
    p[i] = static_cast<uint8_t>(v);
    v = static_cast<U>(v >> 8);
  }
}

template <typename U>
static inline void s_StoreLE(U v, void* dst, size_t bytes = sizeof(U)) {
  uint8_t* p = static_cast<uint8_t*>(dst);
  for (size_t i = 0; i < bytes; i++) {
    p[i] = static_cast<uint8_t>(v);
    v = static_cast<U>(v >> 8);
  }
}

template <typename T>
static inline int s_Parse(const void* src, T* out, bool little) {
  using U = std::make_unsigned_t<T>;
  U u = little ? s_LoadLE<U>(src) : s_LoadBE<U>(src);
  *out = static_cast<T>(u);
  return static_cast<int>(sizeof(T));
}

template <typename T>
static inline int s_Store(const T* value, void* dst, bool little) {
  using U = std::make_unsigned_t<T>;
  U u = static_cast<U>(*value);
  if (little) {
    s_StoreLE<U>(u, dst);
  } else {
    s_StoreBE<U>(u, dst);
  }
  return static_cast<int>(sizeof(T));
}

int Memory_ParseUInt8(const void* src, uint8_t* out) { return s_Parse(src, out, false); }
int Memory_ParseInt8(const void* src, int8_t* out) { return s_Parse(src, out, false); }
int Memory_UInt8ToBuffer(const uint8_t* value, void* dst) { return s_Store(value, dst, false); }
int Memory_Int8ToBuffer(const int8_t* value, void* dst) { return s_Store(value, dst, false); }
int Memory_WriteUInt8(void* dst, uint8_t value) { return s_Store(&value, dst, false); }

int Memory_ParseUInt16(const void* src, uint16_t* out) { return s_Parse(src, out, false); }
int Memory_ParseUInt16LE(const void* src, uint16_t* out) { return s_Parse(src, out, true); }
int Memory_ParseInt16(const void* src, int16_t* out) { return s_Parse(src, out, false); }
int Memory_ParseInt16LE(const void* src, int16_t* out) { return s_Parse(src, out, true); }
int Memory_UInt16ToBuffer(const uint16_t* value, void* dst) { return s_Store(value, dst, false); }
int Memory_UInt16ToBufferLE(const uint16_t* value, void* dst) { return s_Store(value, dst, true); }
int Memory_Int16ToBuffer(const int16_t* value, void* dst) { return s_Store(value, dst, false); }
int Memory_Int16ToBufferLE(const int16_t* value, void* dst) { return s_Store(value, dst, true); }

int Memory_UInt24ToBuffer(const uint32_t* value, void* dst) {
  s_StoreBE<uint32_t>(*value, dst, 3);
  return 3;
}

int Memory_UInt24ToBufferLE(const uint32_t* value, void* dst) {
  s_StoreLE<uint32_t>(*value, dst, 3);
  return 3;
}

int Memory_ParseUInt32(const void* src, uint32_t* out) { return s_Parse(src, out, false); }
int Memory_ParseUInt32LE(const void* src, uint32_t* out) { return s_Parse(src, out, true); }
int Memory_ParseInt32(const void* src, int32_t* out) { return s_Parse(src, out, false); }
int Memory_ParseInt32LE(const void* src, int32_t* out) { return s_Parse(src, out, true); }
int Memory_UInt32ToBuffer(const uint32_t* value, void* dst) { return s_Store(value, dst, false); }
int Memory_UInt32ToBufferLE(const uint32_t* value, void* dst) { return s_Store(value, dst, true); }
int Memory_Int32ToBuffer(const int32_t* value, void* dst) { return s_Store(value, dst, false); }
int Memory_Int32ToBufferLE(const int32_t* value, void* dst) { return s_Store(value, dst, true); }

int Memory_ParseUInt64(const void* src, uint64_t* out) { return s_Parse(src, out, false); }
int Memory_ParseUInt64LE(const void* src, uint64_t* out) { return s_Parse(src, out, true); }
int Memory_ParseInt64(const void* src, int64_t* out) { return s_Parse(src, out, false); }
int Memory_ParseInt64LE(const void* src, int64_t* out) { return s_Parse(src, out, true); }
int Memory_UInt64ToBuffer(const uint64_t* value, void* dst) { return s_Store(value, dst, false); }
int Memory_UInt64ToBufferLE(const uint64_t* value, void* dst) { return s_Store(value, dst, true); }
int Memory_Int64ToBuffer(const int64_t* value, void* dst) { return s_Store(value, dst, false); }
int Memory_Int64ToBufferLE(const int64_t* value, void* dst) { return s_Store(value, dst, true); }

static_assert(sizeof(float) == 4 && sizeof(double) == 8, "IEEE-754 single and double expected");

int Memory_ParseFloat32(const void* src, float* out) {
  uint32_t bits = s_LoadBE<uint32_t>(src);
  memcpy(out, &bits, 4);
  return 4;
}

int Memory_ParseRealFloat32LE(const void* src, float* out) {
  uint32_t bits = s_LoadLE<uint32_t>(src);
  memcpy(out, &bits, 4);
  return 4;
}

int Memory_Float32ToBuffer(const float* value, void* dst) {
  uint32_t bits;
  memcpy(&bits, value, 4);
  s_StoreBE<uint32_t>(bits, dst);
  return 4;
}

int Memory_ParseDouble64(const void* src, double* out) {
  uint64_t bits = s_LoadBE<uint64_t>(src);
  memcpy(out, &bits, 8);
  return 8;
}

int Memory_Double64ToBuffer(const double* value, void* dst) {
  uint64_t bits;
  memcpy(&bits, value, 8);
  s_StoreBE<uint64_t>(bits, dst);
  return 8;
}

int Memory_ParseDouble64LE(const void* src, double* out) {
  uint64_t bits = s_LoadLE<uint64_t>(src);
  memcpy(out, &bits, 8);
  return 8;
}

int Memory_Double64ToBufferLE(const double* value, void* dst) {
  uint64_t bits;
  memcpy(&bits, value, 8);
  s_StoreLE<uint64_t>(bits, dst);
  return 8;
}

int Memory_SetZero(void* address, uint32_t n) {
  // explicit_bzero is a call the optimiser must keep, unlike memset before free.
  if (address && n) explicit_bzero(address, n);
  return static_cast<int>(n);
}

int Memory_Set(void* address, uint8_t byte, uint32_t n) {
  if (address && n) memset(address, byte, n);
  return static_cast<int>(n);
}

int Memory_Copy(void* dst, const void* src, uint32_t n) {
  if (dst && src && n) memmove(dst, src, n);
  return static_cast<int>(n);
}

int Memory_CopyS(void* dst, uint32_t dstOffset, const void* src, uint32_t srcOffset, uint32_t n) {
  if (dst && src && n) {
    memmove(static_cast<uint8_t*>(dst) + dstOffset, static_cast<const uint8_t*>(src) + srcOffset, n);
  }
  return static_cast<int>(n);
}

int Memory_Find(const void* address, uint8_t byte, uint32_t n) {
  if (!address || !n) return -1;
  const void* hit = memchr(address, byte, n);
  if (!hit) return -1;
  return static_cast<int>(static_cast<const uint8_t*>(hit) - static_cast<const uint8_t*>(address));
}
