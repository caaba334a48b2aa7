// AND gate: Output = a and b, with optional inversions.
#include "Logics/Blocks/Gates/Gate2.h"
#include "Logics/Blocks/Gates/GateBlocks.h"

static uint8_t Logics_AND_Op(uint8_t a, uint8_t b) { return (a && b) ? 1 : 0; }

int Logics_AND_Initialize(LogicBlock* block, void** instance) {
  return LogicGate2_Initialize<Logics_AND_Op>(block, instance);
}
