// libFuzzer target: the certificate checks on outside records: the peek, the
// owner key intake and the master-chain checks of every predicate.
#include <cstddef>
#include <cstdint>

#include "../wCom/Encryption/RecordFuzz.h"
#include "OwnerTrust/OwnerTrust_Key.h"

static void s_one(const uint8_t* data, size_t size) {
  OwnerTrustKeyPeek peek;
  OwnerTrust_Key_Peek(data, (int)size, &peek);
  ComPublicKey cert;
  if (ComPublicKey_Initialize(&cert, nullptr, 0) != 0) return;
  OwnerTrust_Key_ParseOwnerKey(&cert, data, (int)size, 1);
  if (OwnerTrust_Key_FromBlob(&cert, data, (int)size) > 0) {
    OwnerTrust_VerifyOwnerCert(&cert);
    OwnerTrust_VerifyShareMailCert(&cert);
    OwnerTrust_VerifyDeviceCert(&cert);
    OwnerTrust_VerifyShareCert(&cert);
  }
  ComPublicKey_Dispose(&cert);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  s_one(data, size);
  std::vector<uint8_t> fixed = FuzzWithCrcFixed(data, size, 0xAFAF);
  s_one(fixed.data(), fixed.size());
  return 0;
}
