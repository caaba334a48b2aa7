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
