// Catalog texts, then matching a few identities against what loaded.
#include <cstddef>
#include <cstdint>
#include <string>

#include "JSON/JSON.h"
#include "Shelly/ShellyDescriptor.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  JSON_InitializeAllocator();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text((const char*)data, size);
  ShellyDescriptor_LoadString(text.c_str());
  for (const char* id : {"{\"type\": \"SHSW-1\"}", "{\"gen\": 2, \"model\": \"SNSW-002P16EU\", \"profile\": \"cover\"}",
                         "{\"gen\": 4, \"model\": \"S4SW-001X16EU\", \"app\": \"x\"}"}) {
    ShellyIdentity identity;
    ShellyIdentity_Parse(id, &identity);
    ShellyDescriptor_Match(&identity);
  }
  ShellyDescriptor_Dispose();
  return 0;
}
