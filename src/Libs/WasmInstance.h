// WebAssembly instance and linear memory: one running copy of a validated module
// with its imports bound to host functions, its globals, table and memory.
//
// Guest memory is little-endian whatever the controller's byte order: every
// multi-byte access goes byte by byte through the WasmMem_* accessors below.
// Pointers into guest memory are invalid after any growth.
#pragma once

#include <cstddef>
#include <cstdint>

#include "WasmCode.h"
#include "WasmModule.h"

struct WasmInstance;

// A host function bound to a function import. results holds one value per result
// with its type set and its value zeroed. Returns <0 trap "host function failed",
// 0 go on, 1 yield, 2 exit (after WasmInstance_Halt); other positive values as 0.
typedef int32_t (*WasmHostFunction)(void* user, WasmInstance* instance, const WasmValue* args, WasmValue* results);

// One row of an owner's host table. The signature has one letter per parameter
// ("i" i32, "I" i64, "f" f32, "F" f64), a colon and the result letters; a
// function without results may leave out the colon ("ii" or "ii:").
struct WasmHostImport {
  const char* module;
  const char* field;
  const char* signature;
  WasmHostFunction function;
};

// NULL for all defaults.
struct WasmInstanceOptions {
  uint32_t memoryCapPages;  // 0 means 64; at most 65535
  uint32_t valueStackSlots; // 0 means 2048
  uint32_t callFrames;      // 0 means 256
};

struct WasmInstance {
  WasmAllocator allocator;
  const WasmModule* module;
  const WasmCode* code;
  uint8_t* memory;     // NULL when the size is 0
  uint32_t memorySize; // bytes (at most 65535 pages)
  uint32_t currentPages;
  uint32_t maximumPages;
  uint8_t hasMemory;
  WasmSlot* globals;   // imported and defined
  uint32_t globalCount;
  uint32_t* table;     // function indices; 0xFFFFFFFF uninitialised
  uint32_t tableSize;
  uint8_t hasTable;
  WasmHostFunction* hostFunctions;  // one per imported function
  uint32_t hostFunctionCount;
  void* user;
  uint32_t memoryCapPages;
  uint32_t valueStackSlots;
  uint32_t callFrames;
  int32_t exitCode;
};

// 0 and *instance, or -6 (NULL argument, "the code was built for another module",
// "NULL import table"), -7 unresolved imports (count and list in the text), -4
// memory/table/global limits, -5 out of memory, -8 a segment out of bounds, -2 an
// unknown constant expression; *instance NULL (set first), error offset 0.
int WasmInstance_Create(const WasmAllocator* allocator, const WasmModule* module, const WasmCode* code,
                        const WasmHostImport* hostTable, uint32_t rowCount, void* user,
                        const WasmInstanceOptions* options, WasmInstance** instance, WasmError* error);
// Number of imports no row satisfies; with a buffer, their list ("env.f [i:i != I:i]",
// "env.m (memory)", ... separated by ", ", cut with "..." when it does not fit).
int WasmInstance_CheckImports(const WasmModule* module, const WasmHostImport* hostTable, uint32_t rowCount,
                              char* text, size_t size);
void WasmInstance_Dispose(WasmInstance* instance);  // NULL ignored

int WasmInstance_GetStart(const WasmInstance* instance, uint32_t* functionIndex);  // 0, -1 none or NULL
int WasmInstance_GetGlobal(const WasmInstance* instance, uint32_t globalIndex, WasmValue* value);  // 0, -1
uint8_t* WasmInstance_GetMemory(WasmInstance* instance, uint32_t* size);  // NULL and 0 without memory
// Previous page count, or 0xFFFFFFFF without memory, beyond the maximum or out of
// host memory (the memory then stays as it was). Delta 0 gives the page count.
uint32_t WasmInstance_GrowMemory(WasmInstance* instance, uint32_t deltaPages);
// Pointer to [address, address + length) when it lies inside the memory; else NULL.
uint8_t* WasmInstance_MemPtr(WasmInstance* instance, uint32_t address, uint32_t length);
int WasmInstance_MemRead(WasmInstance* instance, uint32_t address, void* buffer, uint32_t length);         // 0, -1
int WasmInstance_MemWrite(WasmInstance* instance, uint32_t address, const void* buffer, uint32_t length);  // 0, -1
int WasmInstance_ReadU16(WasmInstance* instance, uint32_t address, uint16_t* value);  // 0, -1
int WasmInstance_ReadU32(WasmInstance* instance, uint32_t address, uint32_t* value);
int WasmInstance_ReadU64(WasmInstance* instance, uint32_t address, uint64_t* value);
int WasmInstance_WriteU16(WasmInstance* instance, uint32_t address, uint16_t value);
int WasmInstance_WriteU32(WasmInstance* instance, uint32_t address, uint32_t value);
int WasmInstance_WriteU64(WasmInstance* instance, uint32_t address, uint64_t value);
void WasmInstance_Halt(WasmInstance* instance, int32_t exitCode);  // a host function, before returning 2
int32_t WasmInstance_GetExitCode(const WasmInstance* instance);   // 0 for NULL

// Little-endian guest memory accessors on raw pointers (no bounds: callers check).
inline uint16_t WasmMem_ReadU16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
inline uint32_t WasmMem_ReadU32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
inline uint64_t WasmMem_ReadU64(const uint8_t* p) {
  return (uint64_t)WasmMem_ReadU32(p) | (uint64_t)WasmMem_ReadU32(p + 4) << 32;
}
inline void WasmMem_WriteU16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
inline void WasmMem_WriteU32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}
inline void WasmMem_WriteU64(uint8_t* p, uint64_t v) {
  WasmMem_WriteU32(p, (uint32_t)v);
  WasmMem_WriteU32(p + 4, (uint32_t)(v >> 32));
}
