// Regulator block types: their initialise functions (the type table calls
// them; LogicTypes.h gives the contract).
#pragma once

struct LogicBlock;

int Logics_Thermostat_Initialize(LogicBlock* block, void** instance);    // 1001
int Logics_PIDRegulator_Initialize(LogicBlock* block, void** instance);  // 1003
