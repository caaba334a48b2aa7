// Min: the smaller of the two weighted operands.
#include "Logics/Blocks/Arithmetic/ArithmeticBlocks.h"
#include "Logics/Blocks/Arithmetic/MinMax.h"

static bool Logics_Min_FirstWins(double a, double b) { return a < b; }

int Logics_Min_Initialize(LogicBlock* block, void** instance) {
  return LogicMinMax_Initialize<Logics_Min_FirstWins>(block, instance);
}
