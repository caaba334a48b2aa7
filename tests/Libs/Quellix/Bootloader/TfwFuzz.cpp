// Any .tfw image: digest, length, header, then the record walk of a
// programming pass with every record acknowledged.
#include <cstdint>
#include <cstring>

#include "Quellix/Bootloader/QuellixBootloaderClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Buffer b;
  if (Buffer_Allocate(&b, (uint32_t)size + 1, 1) != 0) return 0;
  Buffer_AddBuffer(&b, data, (uint32_t)size);
  QuellixImageHeader h;
  int rc = QuellixBootloader_ParseImage(&b, &h);
  if (rc == 0) {
    // Text fields end inside the buffer.
    volatile size_t n = strlen(h.channel) + strlen(h.modelName) + strlen(h.kind);
    (void)n;
  }
  // The walk the client makes over what is left: length byte, record.
  uint32_t records = 0;
  while (b.unread > 10 && records < 100000) {
    uint8_t n = 0;
    if (Buffer_ReadUInt8(&b, &n) != 0 || b.unread < n) break;
    Buffer_ForwardRead(&b, n);
    records++;
  }
  Buffer_Free(&b);
  return 0;
}
