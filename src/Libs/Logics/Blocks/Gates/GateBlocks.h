// Gate, selector and switch block types: their initialise functions (the
// type table calls them; LogicTypes.h gives the contract).
#pragma once

struct LogicBlock;

int Logics_AND_Initialize(LogicBlock* block, void** instance);              // 201
int Logics_OR_Initialize(LogicBlock* block, void** instance);               // 202
int Logics_XOR_Initialize(LogicBlock* block, void** instance);              // 203
int Logics_NOT_Initialize(LogicBlock* block, void** instance);              // 204
int Logics_ToggleSwitch_Initialize(LogicBlock* block, void** instance);     // 301
int Logics_DecimalSelector_Initialize(LogicBlock* block, void** instance);  // 302
int Logics_StringSelector_Initialize(LogicBlock* block, void** instance);   // 303
int Logics_Inverter_Initialize(LogicBlock* block, void** instance);         // 304
int Logics_OnOff_Initialize(LogicBlock* block, void** instance);            // 308
int Logics_16Bitstate_Initialize(LogicBlock* block, void** instance);       // 309
int Logics_Hand0Auto_Initialize(LogicBlock* block, void** instance);        // 311
