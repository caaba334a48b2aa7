// The WebAssembly MCU block type: its initialise function (the type table
// calls it; LogicTypes.h gives the contract) and the conversion of its
// register inputs.
#pragma once

#include <cstdint>

struct LogicBlock;

int Logics_WasmMcu_Initialize(LogicBlock* block, void** instance);  // 1701

#define LOGICS_WASMMCU_MODULE_MAX 262144  // bytes of a module (256 KiB)

// A register input: not finite or negative 0; else truncated toward zero, 0
// from 2^64 on, and the low 32 bits of values from 2^32 on.
uint32_t Logics_WasmMcu_RegisterValue(double value);
