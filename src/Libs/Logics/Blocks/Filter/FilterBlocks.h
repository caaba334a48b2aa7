// Filter, counter and damper block types: their initialise functions (the
// type table calls them; LogicTypes.h gives the contract).
#pragma once

struct LogicBlock;

int Logics_PulseCounter_Initialize(LogicBlock* block, void** instance);          // 706
int Logics_Damper_Initialize(LogicBlock* block, void** instance);                // 709
int Logics_Average_Initialize(LogicBlock* block, void** instance);               // 711
int Logics_InstantaneousCounter_Initialize(LogicBlock* block, void** instance);  // 712
int Logics_AnalogFilter_Initialize(LogicBlock* block, void** instance);          // 714
