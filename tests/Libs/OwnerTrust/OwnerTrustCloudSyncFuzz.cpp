// "GetPublicKey" answers from the auth server: the answer callback stages the
// certificate and the next work step applies it (owner or share answer, as the
// first byte says), on an unowned device in a private folder.
#include <cstdint>
#include <cstdlib>

#include "OwnerTrustFuzzRoot.h"
#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_CloudSync.h"
#include "wCom/Communication/ComMessage.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  ovexfuzz::EnterOwnerTrustRoot(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  ComMessage* reply = nullptr;
  if (ComMessage_InitializePtr(ComMessage_Type_Response, -1, &reply) != 0) return 0;
  Buffer_AddBuffer(&reply->body, data + 1, (uint32_t)(size - 1));
  static int share;
  OwnerTrust_CloudSync_Answer(data[0] & 1 ? &share : nullptr, ComMessage_Event_RESPONSE, nullptr, reply, 0);
  ComMessage_DisposePtr(&reply);
  OwnerTrust_CloudSync_Work(1);
  OwnerTrust_CloudSync_Dispose();
  return 0;
}
