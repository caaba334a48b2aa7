// "/shelly" answers of relays.
#include <cstddef>
#include <cstdint>
#include <string>

#include "JSON/JSON.h"
#include "Shelly/ShellyDescriptor.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  JSON_InitializeAllocator();
  ShellyDescriptor_Load();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text((const char*)data, size);
  ShellyIdentity id;
  if (ShellyIdentity_Parse(text.c_str(), &id) == 0) ShellyDescriptor_Match(&id);
  return 0;
}
