// libFuzzer target: DER key import (public and private PKCS#1) and, for what
// imports, the public export that certificates re-encode.
#include <cstddef>
#include <cstdint>

#include "wCom/Encryption/ComKey.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ComKey key;
  if (ComKey_Initialize(&key) != 0) return 0;
  if (ComKey_FromBytes(&key, data, size) == 0) {
    uint8_t out[4096];
    size_t length = 0;
    ComKey_ToBytes(&key, 1, out, sizeof(out), &length);
    ComKey_ModulusBits(&key);
  }
  ComKey_Dispose(&key);
  return 0;
}
