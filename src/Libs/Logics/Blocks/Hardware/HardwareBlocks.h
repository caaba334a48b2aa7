// Hardware I/O block types: their initialise functions (the type table calls
// them; LogicTypes.h gives the contract), and the reservation they share.
#pragma once

#include <cstdint>

#include "Hardware/Hardware.h"

struct LogicBlock;

int Logics_DigitalInput_Initialize(LogicBlock* block, void** instance);          // 101
int Logics_AnalogInput_Initialize(LogicBlock* block, void** instance);           // 102
int Logics_DigitalOutput_Initialize(LogicBlock* block, void** instance);         // 103
int Logics_AnalogOutput_Initialize(LogicBlock* block, void** instance);          // 104
int Logics_RGB_Initialize(LogicBlock* block, void** instance);                   // 105
int Logics_InternalDigtalOutput_Initialize(LogicBlock* block, void** instance);  // 106

// Measurement each AnalogInput sensor type sets on its peripheral (0 voltage, 1 resistance, 2 current).
extern const uint8_t Logics_AIN_STYPE_TO_MTYPE[22];

// A block's hold on its peripheral. The peripheral is checked against g_Hardware
// on every step: a board link that was replaced, or a peripheral the board no
// longer has, is forgotten (never touched again).
struct HardwareBlockHold {
  Hardware* hardware;
  Peripheral* peripheral;
  void* typeObject;
};

enum HardwareBlock_State : int {
  HardwareBlock_Held = 0,
  HardwareBlock_NoHardware = 1,
  HardwareBlock_NotFound = 2,
  HardwareBlock_Refused = 3,
};

// Looks the peripheral up (by type, channel and direction, or by name when name
// is set) and reserves it with owner: the state.
int HardwareBlock_Reserve(HardwareBlockHold* hold, void* owner, uint8_t type, uint8_t channel, uint8_t direction,
                          const char* name);
void HardwareBlock_Release(HardwareBlockHold* hold, void* owner);

struct wString;
// The "Description" constant into text (made here): 0; -1 no memory (text freed).
int HardwareBlock_ReadDescription(LogicBlock* block, wString* text);
// The Dispose slot's part every type shares: release, free the text and the record.
void HardwareBlock_Free(HardwareBlockHold* hold, wString* description, void* instance);
