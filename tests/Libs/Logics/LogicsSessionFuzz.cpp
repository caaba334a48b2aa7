// libFuzzer target of the "Logics" session: the first input byte picks the
// method ("Commit", another text, or none) and the sender (bit 7: a signer, else
// nobody); the rest is the JSON body. The device is unowned, so the gate lets
// every request through; one program runs on its "LOGIC" device.
#include <jansson.h>

#include <cstdlib>
#include <cstring>

#include "../VirtualDevice/VirtualDeviceFuzzSupport.h"
#include "Logics/Logics.h"
#include "wCom/Communication/ComMessage.h"

namespace {
Logics* g_Engine = nullptr;
const char* const kMethods[] = {"Commit", "commit", "Other"};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  vdfuzz::Start(argc, argv);
  if (Logics_Initialize(&g_Engine) != 0) abort();
  json_t* description = json_pack("{s:s, s:s, s:{s:i, s:s, s:[]}}", "id", "6f766578-0f00-4000-8000-0000000000bb",
                                  "name", "p", "data", "version", 3, "id", "6f766578-0f00-4000-8000-0000000000bb",
                                  "block");
  if (VirtualManager_CreateDevice("LOGIC", description, nullptr) != 0) abort();
  json_decref(description);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  json_t* body = json_loadb(reinterpret_cast<const char*>(data + 1), size - 1, JSON_DECODE_ANY, nullptr);
  ComMessage m;
  ComMessage_Clear(&m);
  m.type = ComMessage_Type_Request;
  size_t pick = data[0] & 0x03;
  if (pick < sizeof kMethods / sizeof kMethods[0]) ComMessage_SetMethodString(&m, kMethods[pick]);
  if (data[0] & 0x80) {
    memset(m.signer, 0x22, 16);
    m.cryptography.RSA_Validated = 1;
  }
  json_t* reply = nullptr;
  int rc = Logics_JSONMessageReceived(g_Engine, &m, body, &reply, 0);
  if (rc == 0 && reply) abort();  // only the refusals carry a text
  json_decref(reply);
  json_decref(body);
  if (g_Engine->programs.count != 1) abort();  // a commit changes nothing
  return 0;
}
