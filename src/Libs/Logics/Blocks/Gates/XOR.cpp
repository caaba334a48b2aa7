// XOR gate: Output = true when the inputs differ, with optional inversions.
#include "Logics/Blocks/Gates/Gate2.h"
#include "Logics/Blocks/Gates/GateBlocks.h"

static uint8_t Logics_XOR_Op(uint8_t a, uint8_t b) { return (a != b) ? 1 : 0; }

int Logics_XOR_Initialize(LogicBlock* block, void** instance) {
  return LogicGate2_Initialize<Logics_XOR_Op>(block, instance);
}
