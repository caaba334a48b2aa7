// Allocation wrappers over the C library, with one seam for tests.
#include "WAllocator.h"

#include <cstdlib>
#include <cstring>

static void* s_Malloc(size_t size) { return malloc(size); }
static void* s_Realloc(void* block, size_t size) { return realloc(block, size); }
static void s_Free(void* block) { free(block); }

static WAllocatorHooks s_Hooks = {s_Malloc, s_Realloc, s_Free};

void WAllocator_SetHooks(const WAllocatorHooks* hooks) {
  s_Hooks.alloc = (hooks && hooks->alloc) ? hooks->alloc : s_Malloc;
  s_Hooks.realloc = (hooks && hooks->realloc) ? hooks->realloc : s_Realloc;
  s_Hooks.free = (hooks && hooks->free) ? hooks->free : s_Free;
}

void* WAllocator_Alloc(size_t size) { return s_Hooks.alloc(size ? size : 1); }

void* WAllocator_Calloc(size_t size) {
  void* block = s_Hooks.alloc(size ? size : 1);
  if (block) memset(block, 0, size);
  return block;
}

void WAllocator_Free(void* block) {
  if (block) s_Hooks.free(block);
}

int WAllocator_Realloc(void** block, size_t oldLength, size_t newSize) {
  if (!block || newSize <= oldLength) return 0;
  void* grown = s_Hooks.alloc(newSize);
  if (!grown) return -1;
  if (*block && oldLength) memcpy(grown, *block, oldLength);
  WAllocator_Free(*block);
  *block = grown;
  return 0;
}

void* wAlloc(size_t size) { return WAllocator_Alloc(size); }

void* wRealloc(void* block, size_t size) {
  if (!block) return WAllocator_Alloc(size);
  if (size == 0) {
    WAllocator_Free(block);
    return nullptr;
  }
  return s_Hooks.realloc(block, size);
}

void* wCalloc(size_t count, size_t size) {
  uint64_t total = (uint64_t)count * (uint64_t)size;
  if (total > UINT32_MAX) return nullptr;
  return WAllocator_Calloc((size_t)total);
}

void wFree(void* block) { WAllocator_Free(block); }
