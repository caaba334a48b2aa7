// The "ovex.mcu" definition section of MCU modules: a strict reader of its JSON
// text, the validator of the parsed definition and the checks of a module
// against it.
//
// The reader is self-contained: it builds no JSON tree, reads the text twice (a
// counting pass sizes the register and IO arrays exactly, so a definition takes
// three allocations), allocates only through the WasmAllocator it is given, and
// reports every refusal in a WasmError whose text begins "ovex.mcu: " and whose
// offset is the byte position in the section text (0 where none applies).
//
// Result codes (McuDef_CodeText): 0 ok, -1 no section (the only failure without
// a text), -2 invalid section, -3 beyond a limit, -4 out of memory, -5 bad
// argument, -6 the module does not match its section.
#pragma once

#include <cstdint>

#include "WasmModule.h"

constexpr uint32_t WASM_MCU_SECTION_MAX = 65536;
constexpr uint32_t MCU_DEF_MAX_REGISTERS = 32;
constexpr uint32_t MCU_DEF_MAX_IO = 128;
constexpr uint32_t MCU_DEF_MAX_IO_PER_DIRECTION = 64;

enum : uint8_t { MCU_DIR_IN = 1, MCU_DIR_OUT = 2 };
enum : uint8_t { MCU_TARGET_CONTROLLER = 1, MCU_TARGET_STUDIO = 2 };
enum : uint8_t { MCU_BITORDER_LSB0 = 1, MCU_BITORDER_MSB0 = 2 };
enum : uint8_t { MCU_IO_BOOL = 1, MCU_IO_DEC = 2 };

// The four pin arrays in their fixed order.
enum : uint32_t { MCU_ARRAY_IN = 0, MCU_ARRAY_OUT = 1, MCU_ARRAY_REG_IN = 2, MCU_ARRAY_REG_OUT = 3 };
extern const char* const g_McuDef_ArrayNames[4];     // "ovex_mcu_in", "ovex_mcu_out", ...
extern const uint32_t g_McuDef_ArrayElementSize[4];  // 8, 8, 4, 4

struct McuDefRegister {
  char name[32];
  uint8_t direction;  // MCU_DIR_*
  uint8_t bits;       // 8, 16, 32
  uint16_t slot;
  uint32_t defaultValue;
};

struct McuDefIo {
  char name[32];
  uint8_t direction;  // MCU_DIR_*
  uint8_t type;       // MCU_IO_*
  uint16_t slot;
  double defaultValue;
  char unit[16];
};

struct McuDef {
  WasmAllocator allocator;  // owns the record and its arrays
  uint8_t id[16];
  uint8_t hasId;
  char name[48];
  uint8_t target;    // MCU_TARGET_*
  uint8_t bitOrder;  // MCU_BITORDER_*
  uint32_t ram;      // bytes of linear memory
  uint32_t stack;    // bytes at the bottom of memory for the guest's stack
  uint32_t clock;    // instructions per second
  uint32_t watchdog; // ms, 0 none
  uint32_t restart;  // ms before the first restart after a fault
  McuDefRegister* registers;
  uint16_t registerCount, inputRegisterCount, outputRegisterCount;
  McuDefIo* io;
  uint16_t ioCount, inputCount, outputCount;
};

// Finds, reads and validates the module's "ovex.mcu" section. 0 and *definition;
// -5 (no text) for NULL arguments; -1 (no text) without a section; otherwise the
// failure's code and text. The error is cleared first, *definition set to NULL
// first and given a definition only on success.
int McuDef_FromModule(const WasmAllocator* allocator, const WasmModule* module, McuDef** definition,
                      WasmError* error);
// The rules a parsed definition must meet; 0 or the first failure with its text.
int McuDef_Validate(const McuDef* definition, WasmError* error);
// 0 when the module fits its definition (validated again first); -5 NULL
// arguments; -6 with a text for a mismatch. Clears the error first.
int McuDef_CheckModule(const McuDef* definition, const WasmModule* module, WasmError* error);
// Linear-memory addresses of the four pin arrays (exported immutable i32
// constants); 0, -5 NULL arguments, -6 with a text.
int McuDef_FindArrays(const WasmModule* module, uint32_t addresses[4], WasmError* error);
void McuDef_Dispose(McuDef* definition);  // NULL ignored
const char* McuDef_CodeText(int code);
