// Alarm block types: their initialise functions (the type table calls them;
// LogicTypes.h gives the contract).
#pragma once

struct LogicBlock;

int Logics_BinaryAlarm_Initialize(LogicBlock* block, void** instance);  // 305
int Logics_Alarm_Initialize(LogicBlock* block, void** instance);        // 502
int Logics_AnalogAlarm_Initialize(LogicBlock* block, void** instance);  // 1303
int Logics_MoldRisk_Initialize(LogicBlock* block, void** instance);     // 1304

// The rate of the mould-risk integrator. No risk model is defined: always 0.
double Logics_MoldRisk_CalculateRisk(double temperature, double humidity, double tempThreshold,
                                     double humidThreshold);
