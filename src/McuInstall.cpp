// Placeholder until the install lands.
#include "McuInstall.h"

void McuInstall_Initialize(Hardware*) {}
int McuInstall_Bind(Hardware*) { return 0; }
void McuInstall_Work(uint64_t) {}
int McuInstall_FindRomFile(const char*, unsigned, uint8_t, char*, size_t, uint32_t*) { return -3; }
int McuInstall_RomLookup(void*, const char*, uint8_t, uint8_t, char*, uint32_t, uint32_t*) { return -3; }
void McuInstall_SetPaths(const char*, const char*) {}
int McuInstall_GetState(void) { return 0; }
int McuInstall_ParseRomName(std::string_view, McuInstallRomName*) { return 0; }
