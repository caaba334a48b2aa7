// Page block and page input and output block types: their initialise
// functions (the type table calls them; LogicTypes.h gives the contract) and
// the two port addresses by which a page reaches the blocks of its program.
#pragma once

#include <cstdint>

struct LogicBlock;

int Logics_InlinePage_Initialize(LogicBlock* block, void** instance);     // 0
int Logics_BooleanInput_Initialize(LogicBlock* block, void** instance);   // 2
int Logics_BooleanOutput_Initialize(LogicBlock* block, void** instance);  // 3
int Logics_DecimalInput_Initialize(LogicBlock* block, void** instance);   // 4
int Logics_DecimalOutput_Initialize(LogicBlock* block, void** instance);  // 5
int Logics_StringInput_Initialize(LogicBlock* block, void** instance);    // 6
int Logics_StringOutput_Initialize(LogicBlock* block, void** instance);   // 7

// Programs nest through pages at most this deep (a top-level program is level 0).
#define LOGICS_PAGE_DEPTH_MAX 16

struct Logic;
// The nested program of a page block, given its instance; NULL while none is built.
Logic* Logics_InlinePage_Nested(void* instance);
// The input slot of an input block (types 2, 4, 6), given its instance.
void** Logics_PageInput_Slot(void* instance);
// The value of an output block (types 3, 5, 7), given its instance.
void* Logics_PageOutput_Value(void* instance);
