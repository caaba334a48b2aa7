// Timer, pulse, sequence, clock, counter and sun block types: their initialise
// functions (the type table calls them; LogicTypes.h gives the contract).
#pragma once

struct LogicBlock;

int Logics_Timer_Initialize(LogicBlock* block, void** instance);             // 601
int Logics_Pulser_Initialize(LogicBlock* block, void** instance);            // 602
int Logics_SystemTime_Initialize(LogicBlock* block, void** instance);        // 603
int Logics_SystemMonotonic_Initialize(LogicBlock* block, void** instance);   // 604
int Logics_PWM_Initialize(LogicBlock* block, void** instance);               // 606
int Logics_IncreaseDecrease_Initialize(LogicBlock* block, void** instance);  // 607
int Logics_Solar_Initialize(LogicBlock* block, void** instance);             // 609
int Logics_MultiStage_Initialize(LogicBlock* block, void** instance);        // 610
int Logics_TimeCounter_Initialize(LogicBlock* block, void** instance);       // 611
int Logics_TimeSinceBoot_Initialize(LogicBlock* block, void** instance);     // 612
int Logics_TimeSinceStart_Initialize(LogicBlock* block, void** instance);    // 613
int Logics_MinOnMinOff_Initialize(LogicBlock* block, void** instance);       // 614
