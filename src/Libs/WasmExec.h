// WebAssembly interpreter: runs one call of one function of a WasmInstance over the
// pre-decoded code, in budgeted slices, so that the cooperative main loop can
// share the processor between modules.
//
// Results of WasmExec_Run (and the states they leave): 0 done (results in the
// first slots), 1 budget spent (runnable), 2 a host function yielded (runnable),
// 3 a host function asked to exit, -1 trapped; -2 no call. Every instruction,
// a host call included, costs one unit of budget except the entry stub (0xCF,
// 0xD0) and the end-of-function instruction 0xD1.
#pragma once

#include <cstdint>

#include "WasmCode.h"
#include "WasmInstance.h"
#include "WasmModule.h"

// Trap codes (WasmExec_TrapText gives their texts).
enum : int32_t {
  WASM_TRAP_UNREACHABLE = 1,
  WASM_TRAP_DIV_ZERO = 2,
  WASM_TRAP_INT_OVERFLOW = 3,
  WASM_TRAP_INVALID_CONVERSION = 4,
  WASM_TRAP_MEMORY_BOUNDS = 5,
  WASM_TRAP_UNDEFINED_ELEMENT = 6,
  WASM_TRAP_INDIRECT_TYPE = 7,
  WASM_TRAP_UNINITIALIZED_ELEMENT = 8,
  WASM_TRAP_STACK_EXHAUSTED = 9,
  WASM_TRAP_HOST = 10,
};

// Callers copy it whole.
struct WasmTrap {
  int32_t code;
  uint32_t functionIndex;  // executing function, or the entry function before it started
  uint32_t position;       // offset of the trapping instruction in the code buffer, 0 outside it
  int32_t hostError;       // the negative result of a failing host function, else 0
};

enum : int32_t {
  WASM_EXEC_NO_CALL = -2,
  WASM_EXEC_TRAPPED = -1,
  WASM_EXEC_DONE = 0,
  WASM_EXEC_RUNNING = 1,
  WASM_EXEC_YIELDED = 2,
  WASM_EXEC_EXITED = 3,
};

struct WasmExecFrame {
  const uint8_t* returnPosition;
  WasmSlot* framePointer;
  const WasmCodeFunc* function;  // the caller; NULL for the entry stub
};

// Kept in caller storage; must not move while a call is in progress.
struct WasmExec {
  WasmAllocator allocator;
  WasmInstance* instance;
  WasmSlot* stack;
  uint32_t slotCount;
  WasmExecFrame* frames;
  uint32_t frameCapacity;
  const uint8_t* position;
  WasmSlot* stackTop;  // first free slot
  WasmSlot* framePointer;
  const WasmCodeFunc* function;  // NULL inside the entry stub
  uint32_t depth;
  int32_t state;
  WasmTrap trap;
  int32_t exitCode;
  uint32_t entryFunction;
  uint8_t entryStub[6];  // 0xCF, entry function index (u32 LE), 0xD0
  WasmValue hostArgs[16];
  WasmValue hostResults[4];
  uintptr_t seal;  // set while the record holds stacks from WasmExec_Init
};

// Clears the record and allocates the stacks (0 gives 2048 slots, 256 frames);
// stacks that an earlier Init left in the record are freed first. 0; -6 NULL
// record or allocator (the record unchanged); -5 no memory (nothing stays allocated).
int WasmExec_Init(WasmExec* exec, const WasmAllocator* allocator, uint32_t slotCount, uint32_t frameCapacity);
void WasmExec_Dispose(WasmExec* exec);  // frees the stacks, state -2; NULL ignored
// Prepares a call of any function of the instance (imports included); state 1.
// -6 and nothing changed for a missing record, instance or stack, NULL arguments
// with a count, an unknown function, a wrong argument count or type, or a value
// stack smaller than the parameters or results.
int WasmExec_Start(WasmExec* exec, WasmInstance* instance, uint32_t functionIndex, const WasmValue* args,
                   uint32_t argCount);
// Runs at most budget instructions; see the results above. Outside states 1 and 2
// it returns the state and executes nothing; budget 0 returns 1.
int WasmExec_Run(WasmExec* exec, uint32_t budget, uint32_t* executed);
// State 0 only: *count = result count; fills values when capacity >= count (0),
// NULL values with capacity 0 gives 0; else -1.
int WasmExec_GetResults(const WasmExec* exec, WasmValue* values, uint32_t capacity, uint32_t* count);
const WasmTrap* WasmExec_GetTrap(const WasmExec* exec);  // state -1 only, else NULL
int32_t WasmExec_GetExitCode(const WasmExec* exec);      // 0 for NULL
WasmInstance* WasmExec_GetInstance(const WasmExec* exec);
const char* WasmExec_TrapText(int32_t code);
