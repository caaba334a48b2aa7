// The built-in master record: a build input (CMake option OVEX_MASTER_RECORD),
// embedded by a source file that the build generates. Test and development
// builds embed the test master record; a device build needs the maker's.
#pragma once

#include <cstddef>
#include <cstdint>

extern const uint8_t g_ComPublicKey_MasterRecord[];
extern const size_t g_ComPublicKey_MasterRecordSize;
