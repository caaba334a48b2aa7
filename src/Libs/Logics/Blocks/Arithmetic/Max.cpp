// Max: the larger of the two weighted operands.
#include "Logics/Blocks/Arithmetic/ArithmeticBlocks.h"
#include "Logics/Blocks/Arithmetic/MinMax.h"

static bool Logics_Max_FirstWins(double a, double b) { return a > b; }

int Logics_Max_Initialize(LogicBlock* block, void** instance) {
  return LogicMinMax_Initialize<Logics_Max_FirstWins>(block, instance);
}
