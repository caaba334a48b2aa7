// libFuzzer target: the private-key record reader (clear kinds import their DER
// at once), and re-encoding what it accepts.
#include <cstddef>
#include <cstdint>

#include "RecordFuzz.h"
#include "wCom/Encryption/ComPrivateKey.h"

static void s_one(const uint8_t* data, size_t size) {
  ComPrivateKey key;
  if (ComPrivateKey_Initialize(&key, nullptr, 0) != 0) return;
  size_t length = size;
  if (ComPrivateKey_FromBytes(&key, data, &length) > 0) {
    uint8_t out[4096];
    size_t capacity = sizeof(out);
    ComPrivateKey_ToBytes(&key, out, &capacity);
  }
  ComPrivateKey_Dispose(&key);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  s_one(data, size);
  std::vector<uint8_t> fixed = FuzzWithCrcFixed(data, size, 0xFAFA);
  s_one(fixed.data(), fixed.size());
  return 0;
}
