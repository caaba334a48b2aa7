// Arithmetic, comparison and scaling block types: their initialise functions
// (the type table calls them; LogicTypes.h gives the contract).
#pragma once

struct LogicBlock;

int Logics_Math_Initialize(LogicBlock* block, void** instance);          // 701
int Logics_If_Initialize(LogicBlock* block, void** instance);            // 702
int Logics_Span_Initialize(LogicBlock* block, void** instance);          // 703
int Logics_Min_Initialize(LogicBlock* block, void** instance);           // 704
int Logics_Max_Initialize(LogicBlock* block, void** instance);           // 705
int Logics_Dewpoint_Initialize(LogicBlock* block, void** instance);      // 707
int Logics_Constant_Initialize(LogicBlock* block, void** instance);      // 708
int Logics_AnalogScaler_Initialize(LogicBlock* block, void** instance);  // 710
int Logics_SineWave_Initialize(LogicBlock* block, void** instance);      // 713
