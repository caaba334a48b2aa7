// First-boot board install: when the marker file is present, the ROM image that
// fits the I/O board is programmed through its bootloader client, then the
// marker goes. The same ROM lookup serves the client's built-in images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct Hardware;

#define MCUINSTALL_ROM_FOLDER "/usr/lib/ovex/firmware"
#define MCUINSTALL_MARKER "/etc/ovex/mcu-install"

// State 0 watching, 1 waiting for the board's model, 2 erase requested,
// 3 programming, 4 done.
void McuInstall_Initialize(Hardware* hardware);
int McuInstall_Bind(Hardware* hardware);  // 0 no board or no bootloader client; 1 bound
void McuInstall_Work(uint64_t now);
// 0 with "%s/%s" and the version; -1 no model; -2 folder; -3 no match; -4 too long.
// The folder in the path is the one opened (under the system root).
int McuInstall_FindRomFile(const char* modelName, unsigned modelId, uint8_t beta, char* path, size_t size,
                           uint32_t* version);
int McuInstall_RomLookup(void* user, const char* modelName, uint8_t modelId, uint8_t beta, char* path, uint32_t size,
                         uint32_t* version);
void McuInstall_SetPaths(const char* folder, const char* marker);  // NULL keeps; cut to 255
int McuInstall_GetState(void);

// One ROM file name: "<model>_v<id>_<version>.tfw" or "<model>_v<id>_<tag>_<version>.tfw".
// The model is the text before the first "_v"; id and version are decimal; the
// tag is the (non-empty) text up to the next '_'; nothing but ".tfw" follows the
// version. The views point into name; nothing is allocated.
struct McuInstallRomName {
  std::string_view model;  // 1..63 characters
  unsigned modelId;        // 1..255
  std::string_view tag;    // empty, or the tag text
  uint32_t version;        // not 0
};
// 1 when the name has one of the two forms, else 0.
int McuInstall_ParseRomName(std::string_view name, McuInstallRomName* out);
