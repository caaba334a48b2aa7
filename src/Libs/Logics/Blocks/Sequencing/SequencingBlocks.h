// Dimmer and sequencer block types: their initialise functions (the type
// table calls them; LogicTypes.h gives the contract).
#pragma once

struct LogicBlock;

int Logics_BinarySequencer_Initialize(LogicBlock* block, void** instance);  // 306
int Logics_Dimmer_Initialize(LogicBlock* block, void** instance);           // 307
int Logics_Sequencer_Initialize(LogicBlock* block, void** instance);        // 310
