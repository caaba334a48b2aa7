// owner.trust bytes from a damaged or foreign file: the reader, and a record it
// accepts must serialize back to the same length.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "OwnerTrust/OwnerTrust_Store.h"
#include "crc.h"

static void s_Run(const uint8_t* data, size_t size) {
  OwnerTrustRecord record;
  if (OwnerTrust_Store_Deserialize(&record, data, (int)size) != 0) return;
  int n = OwnerTrust_Store_RecordSize(&record);
  if (n < 0) return;
  std::vector<uint8_t> out((size_t)n);
  if (OwnerTrust_Store_Serialize(&record, out.data(), n) != n) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  s_Run(data, size);
  // The same bytes with the check value made right, to reach the fields behind it.
  if (size >= 8 && size <= 16384) {
    std::vector<uint8_t> fixed(data, data + size);
    uint16_t c = crc16(0x5A5A, fixed.data() + 4, size - 6);
    fixed[size - 2] = (uint8_t)(c >> 8);
    fixed[size - 1] = (uint8_t)c;
    s_Run(fixed.data(), size);
  }
  return 0;
}
