// Energy and weather block types: spot prices and the weather forecast. Their
// initialise functions (the type table calls them; LogicTypes.h gives the
// contract). Each block is a user of its component from creation to dispose.
#pragma once

struct LogicBlock;

int Logics_Spotprice_Initialize(LogicBlock* block, void** instance);              // 1401
int Logics_SpotpriceDisplacement_Initialize(LogicBlock* block, void** instance);  // 1402
int Logics_SpotpriceSelector_Initialize(LogicBlock* block, void** instance);      // 1403
int Logics_Weather_Initialize(LogicBlock* block, void** instance);                // 1601

#define LOGICS_SPOTPRICE_TYPE_MAX 16
#define LOGICS_SPOTPRICESELECTOR_SLOTS 96
