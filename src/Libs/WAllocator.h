// The allocation functions through which every heap block of the program goes.
// jansson and zlib are pointed at the C-shaped forms (wAlloc, wFree, ...).
// A test can replace the allocator through WAllocator_SetHooks to inject failures.
#pragma once

#include <cstddef>
#include <cstdint>

void* WAllocator_Alloc(size_t size);   // NULL when no memory
void* WAllocator_Calloc(size_t size);  // zero-filled; NULL when no memory
void WAllocator_Free(void* block);     // NULL allowed

// Grow only: new size not above the old length does nothing (0). Otherwise a new
// block receives the old length's bytes, the old block is freed and *block
// replaced: 0; -1 when no memory (the old block kept).
int WAllocator_Realloc(void** block, size_t oldLength, size_t newSize);

// The same allocator in the C library's shapes.
void* wAlloc(size_t size);
void* wRealloc(void* block, size_t size);
void* wCalloc(size_t count, size_t size);  // NULL when count * size does not fit in 32 bits
void wFree(void* block);

// Test seam: NULL members keep the C library. WAllocator_SetHooks(NULL) restores.
struct WAllocatorHooks {
  void* (*alloc)(size_t size);
  void* (*realloc)(void* block, size_t size);
  void (*free)(void* block);
};
void WAllocator_SetHooks(const WAllocatorHooks* hooks);
