// The board phase of a factory reset: EEPROM reset, then the application erase
// when a ROM image can reinstall it later; hands over to the finish function.
#pragma once

#include <cstddef>
#include <cstdint>

struct Hardware;

// 0 idle, 1 EEPROM wait, 2 erase wait, 3 hand-over due, 4 handed over.
void FactoryResetMcu_Start(Hardware* hardware, uint64_t now, void (*finish)(void));
void FactoryResetMcu_Work(uint64_t now);
int FactoryResetMcu_Active(void);
int FactoryResetMcu_GetState(void);
void FactoryResetMcu_GoScript(const char* reason);
void FactoryResetMcu_AfterEeprom(uint64_t now);
void FactoryResetMcu_Clear(void);  // back to idle (tests; a second start-stop cycle)

// The ROM lookup that decides whether the board's application may be erased;
// NULL restores McuInstall_FindRomFile (tests give their own).
typedef int (*FactoryResetMcu_RomFinder)(const char* modelName, unsigned modelId, uint8_t beta, char* path,
                                         size_t size, uint32_t* version);
void FactoryResetMcu_SetRomFinder(FactoryResetMcu_RomFinder finder);
