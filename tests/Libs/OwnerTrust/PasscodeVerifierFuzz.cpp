// certs/commissioning.verifier bytes from a damaged or foreign file: the reader,
// and a verifier it accepts must serialize back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "OwnerTrust/OwnerTrust_Passcode.h"
#include "crc.h"

static void s_Run(const uint8_t* data, size_t size) {
  PasscodeVerifier v;
  if (OwnerTrust_Passcode_Parse(data, size, &v) != 0) return;
  uint8_t out[139];
  int n = OwnerTrust_Passcode_Serialize(&v, out, sizeof out);
  if (n != static_cast<int>(size)) abort();
  // The reserved byte is written 0 and not checked on reading.
  if (memcmp(out, data, 3) != 0 || memcmp(out + 4, data + 4, size - 6) != 0) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  s_Run(data, size);
  // The same bytes with the check value made right, to reach the fields behind it.
  if (size >= 123 && size <= 139) {
    std::vector<uint8_t> fixed(data, data + size);
    uint16_t c = crc16(0x5AC3, fixed.data(), size - 2);
    fixed[size - 2] = static_cast<uint8_t>(c);
    fixed[size - 1] = static_cast<uint8_t>(c >> 8);
    s_Run(fixed.data(), size);
  }
  return 0;
}
