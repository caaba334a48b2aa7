// libFuzzer target: the certificate record reader, and re-encoding what it accepts.
#include <cstddef>
#include <cstdint>

#include "RecordFuzz.h"
#include "wCom/Encryption/ComPublicKey.h"

static void s_one(const uint8_t* data, size_t size) {
  ComPublicKey cert;
  if (ComPublicKey_Initialize(&cert, nullptr, 0) != 0) return;
  size_t length = size;
  if (ComPublicKey_FromBytes(&cert, data, &length) > 0) {
    uint8_t out[COMPUBLICKEY_RECORD_MAX];
    size_t capacity = sizeof(out);
    ComPublicKey_ToBytes(&cert, out, &capacity);
  }
  ComPublicKey_Dispose(&cert);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  s_one(data, size);
  std::vector<uint8_t> fixed = FuzzWithCrcFixed(data, size, 0xAFAF);
  s_one(fixed.data(), fixed.size());
  return 0;
}
