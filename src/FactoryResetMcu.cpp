// Placeholder until the board phase lands.
#include "FactoryResetMcu.h"

void FactoryResetMcu_Start(Hardware*, uint64_t, void (*)(void)) {}
void FactoryResetMcu_Work(uint64_t) {}
int FactoryResetMcu_Active(void) { return 0; }
int FactoryResetMcu_GetState(void) { return 0; }
void FactoryResetMcu_GoScript(const char*) {}
void FactoryResetMcu_AfterEeprom(uint64_t) {}
void FactoryResetMcu_Clear(void) {}
