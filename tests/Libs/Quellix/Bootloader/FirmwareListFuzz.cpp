// Any answer of the download host's image list.
#include <cstdint>

#include "Quellix/Bootloader/QuellixBootloaderClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuellixBootloader_LatestInList((const char*)data, (uint32_t)size);
  return 0;
}
