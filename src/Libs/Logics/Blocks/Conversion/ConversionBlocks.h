// Conversion, text and memory block types: their initialise functions (the
// type table calls them; LogicTypes.h gives the contract).
#pragma once

struct LogicBlock;

int Logics_SecondsToString_Initialize(LogicBlock* block, void** instance);  // 501
int Logics_Converter_Initialize(LogicBlock* block, void** instance);        // 503
int Logics_TimeToString_Initialize(LogicBlock* block, void** instance);     // 504
int Logics_Memory_Initialize(LogicBlock* block, void** instance);           // 505
int Logics_StringConcat_Initialize(LogicBlock* block, void** instance);     // 506

// The longest text the text blocks build (their format buffer holds one more byte).
#define LOGICS_TEXT_MAX 1024
