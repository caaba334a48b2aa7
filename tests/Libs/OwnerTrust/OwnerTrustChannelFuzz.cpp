// The ownership channel's handler over any JSON body: the first byte picks the
// method ("share" or "transfer") and the signer's flags; an unowned device in a
// private folder answers every command.
#include <jansson.h>

#include <cstdint>
#include <cstdlib>

#include "OwnerTrustFuzzRoot.h"
#include "OwnerTrust/OwnerTrust_ShareBind.h"
#include "wCom/Communication/ComMessage.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  ovexfuzz::EnterOwnerTrustRoot(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  json_t* body = json_loadb(reinterpret_cast<const char*>(data + 1), size - 1, 0, nullptr);
  ComMessage m;
  ComMessage_Clear(&m);
  m.type = ComMessage_Type_Request;
  ComMessage_SetMethodString(&m, data[0] & 1 ? "transfer" : "share");
  m.cryptography.AES_Decrypted = (data[0] >> 1) & 1;
  m.cryptography.RSA_Validated = (data[0] >> 2) & 1;
  json_t* reply = nullptr;
  int code = OwnerTrust_Share_JSON_Received(nullptr, &m, body, &reply, 0);
  if (code != 0 && code != -1 && code != -403) abort();
  if (code == 0 && !reply) abort();
  json_decref(reply);
  json_decref(body);
  ComMessage_Dispose(&m);
  return 0;
}
