// The version list reader over any body, against three targets.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "JSON/JSON.h"
#include "OLog/OLog.h"
#include "ota/OTA.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  JSON_InitializeAllocator();
  OLog_Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OTAListResult result;
  for (uint32_t target : {0u, (uint32_t)OTA_RUNNING_VERSION, 132700u}) {
    if (OTA_ReadList((const char*)data, size, target, &result) == 0) {
      if (result.newest > 2147483647u) __builtin_trap();  // never a name fetched as a negative number
    }
  }
  return 0;
}
