// libFuzzer target: the two answer parsers of the auth client. The first byte
// picks the parser (even "PubKey", odd "GetKey"); the rest is the answer body.
#include <cstddef>
#include <cstdint>

#include "wCom/Client/Auth_Client.h"
#include "wCom/Encryption/ComPublicKey.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  ComPublicKey cert;
  ComPublicKey_Initialize(&cert, nullptr, 0);
  int8_t code = 0;
  int rc = (data[0] & 1) ? Auth_Client_ParseGetKey(data + 1, size - 1, &code, &cert)
                         : Auth_Client_ParsePubKey(data + 1, size - 1, &code, &cert);
  if (rc == 0 && !cert.key) __builtin_trap();  // a parsed answer holds a key
  if (rc != 0 && rc != 1 && rc != -1 && rc != -2) __builtin_trap();
  ComPublicKey_Dispose(&cert);
  return 0;
}
