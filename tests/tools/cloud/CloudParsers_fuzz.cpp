// libFuzzer target: the local cloud's body parsers of the auth and central
// servers ("GetKey", "SendMail", "SendNotification", "SetPublicKey",
// "Heartbeat", "Data"); the first byte picks the parser.
#include <cstddef>
#include <cstdint>

#include "Buffer.h"
#include "CloudAuth.h"
#include "CloudCentral.h"
#include "OLog/OLog.h"
#include "WAllocator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = (OLog_Initialize(), true);
  (void)started;
  if (size < 1) return 0;
  Buffer body;
  Buffer_Allocate(&body, (uint32_t)(size > 1 ? size - 1 : 1), 0);
  Buffer_AddBuffer(&body, data + 1, (uint32_t)(size - 1));
  switch (data[0] % 6) {
    case 0: {
      CloudGetKeyRequest request;
      CloudAuth_ParseGetKey(&body, &request);
      break;
    }
    case 1: {
      CloudMail mail;
      if (CloudAuth_ParseMail(&body, &mail) == 0 && (!mail.to || !mail.subject || !mail.text)) __builtin_trap();
      break;
    }
    case 2: {
      CloudNotification* n = static_cast<CloudNotification*>(WAllocator_Calloc(sizeof(CloudNotification)));
      if (n && CloudAuth_ParseNotification(&body, n) == 0 && n->count > CloudNotification_MAX_STRINGS) __builtin_trap();
      WAllocator_Free(n);
      break;
    }
    case 3: {
      ComPublicKey* cert = nullptr;
      if (CloudAuth_ParseSetPublicKey(&body, &cert) == 0) ComPublicKey_DisposePtr(&cert);
      break;
    }
    case 4: {
      uint8_t digest[16];
      CloudCentral_ParseHeartbeat(&body, digest);
      break;
    }
    default: {
      uint8_t digest[16];
      const char* text = nullptr;
      uint32_t length = 0;
      if (CloudCentral_ParseData(&body, digest, &text, &length) == 0 && text[length] != '\0') __builtin_trap();
      break;
    }
  }
  Buffer_Free(&body);
  return 0;
}
