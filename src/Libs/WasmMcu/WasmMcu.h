// One virtual microcontroller (MCU): a WebAssembly module with an "ovex.mcu"
// definition section, instantiated against the MCU host imports and run in
// slices of at most 125 instructions at the instruction rate its definition
// names as its clock.
//
// Pins travel through four arrays in guest memory (doubles for IO values, u32
// for registers, little-endian); the owner fills inputs before every slice and
// hears of changed outputs. A trap, a failed host function, the watchdog or a
// failed reset is a fault: the outputs go to their defaults at once and the MCU
// restarts after an exponential back-off. All MCUs belong to the MCU scheduler,
// which ticks and slices them from its priority task.
//
// Result codes (WasmMcu_CodeText): 0 ok, -1 not an MCU module, -2 module
// refused, -3 out of memory, -4 bad argument, -5 limit, -6 wrong state.
#pragma once

#include <cstdint>

#include "WasmExec.h"
#include "WasmMcu/McuDef.h"
#include "WasmMcu/WasmMcuWasi.h"
#include "WasmModule.h"

struct WasmMcuModule;

constexpr uint32_t WASM_MCU_SLICE_MAX = 125;
constexpr uint32_t WASM_MCU_LOG_LINES_PER_SECOND = 10;
constexpr uint32_t WASM_MCU_BACKOFF_MAX_MS = 3600000;

enum : int {
  WASM_MCU_STOPPED = 0,
  WASM_MCU_RUN = 1,
  WASM_MCU_DELAY = 2,
  WASM_MCU_YIELD = 3,
  WASM_MCU_HALT = 4,
  WASM_MCU_FAULT_WAIT = 5,
};

enum : uint32_t {
  WASM_MCU_REASON_NONE = 0,
  WASM_MCU_REASON_START = 1,
  WASM_MCU_REASON_STOP = 2,
  WASM_MCU_REASON_RESTART = 3,
  WASM_MCU_REASON_RESTART_TIMER = 4,
  WASM_MCU_REASON_DELAY = 5,
  WASM_MCU_REASON_YIELD = 6,
  WASM_MCU_REASON_WAKE = 7,
  WASM_MCU_REASON_TRAP = 8,
  WASM_MCU_REASON_WATCHDOG = 9,
  WASM_MCU_REASON_HOST_FAILED = 10,
  WASM_MCU_REASON_MAIN_RETURNED = 11,
  WASM_MCU_REASON_PROC_EXIT = 12,
  WASM_MCU_REASON_RESET_FAILED = 13,
};

// The pin image both callbacks receive; one allocation owned by the MCU.
struct WasmMcuPins {
  double* inputs;
  uint16_t inputCount;
  double* outputs;
  uint16_t outputCount;
  uint32_t* inputRegisters;
  uint16_t inputRegisterCount;
  uint32_t* outputRegisters;
  uint16_t outputRegisterCount;
  // Bit i (byte i/8, least significant first) for output slot i, bit
  // outputCount + j for output register j.
  uint8_t* changed;
};

// The owner's callbacks, copied at creation; each may be NULL. They run inside
// the MCU's functions (also inside Stop, Restart and Dispose): a callback may
// stop, start or restart the MCU, and the MCU continues from the state it then
// finds; it must not dispose the MCU.
struct WasmMcuHost {
  void* user;
  void (*ReadInputs)(void* user, const McuDef* definition, WasmMcuPins* pins);
  void (*WriteOutputs)(void* user, const McuDef* definition, const WasmMcuPins* pins);
  void (*StateChanged)(void* user, int oldState, int newState, uint32_t reason);
};

struct WasmMcuStatus {
  uint32_t state;
  uint32_t lastFaultReason;
  uint32_t trapCode;
  uint32_t trapFunction;
  uint32_t trapPosition;
  int32_t hostError;
  uint32_t consecutiveFaults;
  uint32_t totalFaults;
  uint32_t resets;
  uint32_t load;
  uint8_t underclocked;
  int32_t exitCode;
  uint64_t instructions;
  uint64_t wakeTime;
  uint64_t restartTime;
  uint64_t credit;
};

struct WasmMcu {
  WasmAllocator allocator;
  WasmMcuModule* module;  // one reference to the scheduler's cache entry
  McuDef* definition;     // owned
  char name[48];
  WasmMcuHost host;
  WasmMcuWasi wasi;
  WasmInstance* instance;  // NULL while none exists
  WasmExec executor;
  uint32_t arrays[4];  // addresses of ovex_mcu_in, _out, _reg_in, _reg_out
  uint32_t mainFunction;
  uint32_t initializeFunction;
  uint32_t startFunction;
  uint8_t hasInitialize, hasStart;
  WasmMcuPins pins;
  void* pinStorage;
  int changedBytes;
  int state;
  uint8_t phase;  // 0 start function, 1 _initialize, 2 ovex_main
  uint8_t registered;
  uint64_t now;  // the guest's clock
  uint64_t streakStart;
  uint64_t creditTime;
  uint64_t credit;
  uint32_t creditRemainder;  // thousandths
  uint64_t hostDebt;  // host-call cost beyond the credit, paid from the next accruals
  uint64_t wakeTime;
  uint64_t watchdogDeadline;
  uint64_t restartTime;
  uint32_t sleepRequest;  // ms
  uint8_t delayRequested, watchdogKicked;
  uint32_t consecutiveFaults;
  uint32_t lastAnnouncedBackoff;
  uint32_t lastFaultReason;
  int hostError;
  WasmTrap trap;
  int exitCode;
  uint32_t totalFaults;
  uint32_t resets;
  uint64_t instructions;
  uint64_t loadWindowStart;
  uint64_t windowInstructions;
  uint64_t lostCredit;
  uint32_t load;
  uint8_t underclocked;
  uint64_t logWindowStart;
  uint32_t logLines;
  uint32_t droppedLines;
};

// A stopped MCU from module bytes (copied into the module cache). 0 and *mcu,
// or a result code with the error filled where the failure has a text (-1
// leaves it empty).
int WasmMcu_Create(const uint8_t* bytes, uint32_t length, const char* name, const WasmMcuHost* host, WasmMcu** mcu,
                   WasmError* error);
int WasmMcu_Start(WasmMcu* mcu);    // 0; -4 NULL; -6 not stopped; the scheduler's refusal
int WasmMcu_Stop(WasmMcu* mcu);     // 0; -4 NULL; -6 already stopped
int WasmMcu_Restart(WasmMcu* mcu);  // 0; -4 NULL; -6 stopped
void WasmMcu_Dispose(WasmMcu* mcu); // NULL ignored
// The time-driven step: wake-ups, restart timer, watchdog, streak expiry, load.
void WasmMcu_Tick(WasmMcu* mcu, uint64_t now);
// Runs at most budget instructions (and at most 125); the number executed plus
// the cost of the bytes host calls moved (which may pass the budget by one call).
uint32_t WasmMcu_Slice(WasmMcu* mcu, uint64_t now, uint32_t budget);
// 1 with the ms until the MCU next needs the processor, 0 when it needs none.
int WasmMcu_NextDeadline(const WasmMcu* mcu, uint64_t now, uint32_t* ms);
void WasmMcu_GetStatus(const WasmMcu* mcu, WasmMcuStatus* status);
const char* WasmMcu_StateText(int state);
const char* WasmMcu_ReasonText(uint32_t reason);
const char* WasmMcu_CodeText(int code);
