// Host functions for MCU modules: the subset of WASI preview 1 that a program
// built for WASI needs to start, write to standard output and error, read clocks
// and random bytes and sleep, and the "ovex_mcu" imports delay_ms, yield,
// wdt_kick and millis.
//
// Every function works on a WasmMcuWasi state (the instance's user pointer) and
// reaches the outside only through the host services the owner fills in; nothing
// here touches files, sockets or program state. WASI functions return their
// errno as one i32 (WASI preview 1 numbering); a guest pointer or length outside
// the linear memory makes the host function fail with -2 (a trap).
#pragma once

#include <cstddef>
#include <cstdint>

#include "WasmInstance.h"

constexpr uint32_t WASM_MCU_IMPORT_COUNT = 49;
constexpr uint32_t WASM_MCU_WASI_ARGS = 8;
constexpr uint32_t WASM_MCU_WASI_ARG_MAX = 64;   // bytes of one argument the guest sees
constexpr uint32_t WASM_MCU_WASI_LINE_SIZE = 160;  // a line carries at most 159 bytes
// Bytes of guest output one fd_write hands on (the rest is counted as written
// and dropped), and the piece random_get fills per call of the random service.
constexpr uint32_t WASM_MCU_WASI_CALL_BYTES = 4096;
constexpr uint32_t WASM_MCU_WASI_RANDOM_PIECE = 256;
// Host calls that move bytes cost one instruction per this many bytes.
constexpr uint32_t WASM_MCU_WASI_BYTES_PER_INSTRUCTION = 16;

enum : int32_t {
  WASI_ESUCCESS = 0,
  WASI_EBADF = 8,
  WASI_EINVAL = 28,
  WASI_EIO = 29,
  WASI_ENOSYS = 52,
  WASI_ENOTSUP = 58,
};

// The owner's services; every member may be NULL.
struct WasmMcuWasiHost {
  void* user;
  void (*rawOutput)(void* user, uint32_t fd, const uint8_t* bytes, uint32_t length);
  // One line of fd 1 or 2, NUL-terminated; ended 1 when a line feed closed it.
  void (*line)(void* user, uint32_t fd, const char* text, uint32_t length, uint8_t ended);
  uint64_t (*clock)(void* user, uint32_t clockId);  // nanoseconds
  int (*random)(void* user, uint8_t* buffer, uint32_t length);  // 0 on success
  void (*sleep)(void* user, uint64_t nanoseconds);
  void (*yield)(void* user);
  void (*watchdogKick)(void* user);
  void (*unsupported)(void* user, const char* module, const char* field);
};

struct WasmMcuWasi {
  WasmMcuWasiHost host;
  const char* args[WASM_MCU_WASI_ARGS];  // not copied
  uint32_t argCount;
  uint64_t startTime;  // ns, clock 1 at initialisation or the last reset
  char lines[2][WASM_MCU_WASI_LINE_SIZE];  // fd 1, fd 2
  uint32_t lineLengths[2];
  uint64_t reportedUnsupported;  // bit per unsupported function, reset per instance
  // Cost of the bytes host calls moved, in instructions, since the owner last
  // cleared it. When it reaches a non-zero limit, the call that moved the bytes
  // finishes and ends the run as a host yield with chargeStopped set.
  uint64_t charge;
  uint64_t chargeLimit;
  uint8_t chargeStopped;
  uint64_t droppedBytes;  // fd_write bytes beyond the per-call bound
};

// The 49 rows: WASI rows 0 to 44 (16 to 44 answer ENOSYS), "ovex_mcu" rows 45 to 48.
extern const WasmHostImport g_Imports[WASM_MCU_IMPORT_COUNT];

// Zeroes the state, copies the services (NULL: none), argument 0 = the program
// name ("" for NULL), start time from clock 1 (0 without clock). NULL state ignored.
void WasmMcuWasi_Init(WasmMcuWasi* state, const WasmMcuWasiHost* host, const char* programName);
// Before each new instance: empties both line buffers, clears the unsupported
// reports and takes a new start time; the arguments stay.
void WasmMcuWasi_Reset(WasmMcuWasi* state);
// Appends an argument (the pointer is kept); 0, -1 NULL arguments or 8 held.
int WasmMcuWasi_AddArg(WasmMcuWasi* state, const char* text);
// Emits the partial line of fd 1, then of fd 2, as lines not ended by a line feed.
void WasmMcuWasi_Flush(WasmMcuWasi* state);
// g_Imports; *count = 49 when count is given.
const WasmHostImport* WasmMcuWasi_Imports(uint32_t* count);
