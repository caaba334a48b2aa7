// Schedule, booking and optimum-start block types: their initialise functions
// (the type table calls them; LogicTypes.h gives the contract).
#pragma once

#include <jansson.h>

struct LogicBlock;

int Logics_VantorBokning_Initialize(LogicBlock* block, void** instance);           // 608
int Logics_PredictiveOptimumStart_Initialize(LogicBlock* block, void** instance);  // 616
int Logics_AdvancedSchedule_Initialize(LogicBlock* block, void** instance);        // 801
int Logics_BOSSchedule_Initialize(LogicBlock* block, void** instance);             // 802

// Where PredictiveOptimumStart reads the device's "location": a new reference to
// the core configuration, 0 on success. NULL (the default): no location.
typedef int (*Logics_ConfigReader)(json_t** json);
void Logics_PredictiveOptimumStart_SetConfigReader(Logics_ConfigReader reader);
