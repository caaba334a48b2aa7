// Status bodies of relays read at paths of the catalog and of the input's own
// first line, into every point type.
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
  size_t cut = text.find('\n');
  std::string path = cut == std::string::npos ? "relays/0/ison" : text.substr(0, cut);
  std::string body = cut == std::string::npos ? text : text.substr(cut + 1);
  for (const char* p : {path.c_str(), "output", "relays/0/ison", "thermostats/0/target_t/value", "aenergy/total"})
    for (uint8_t type = 0; type < 20; type++) {
      ComValue v;
      ShellyDescriptor_ExtractValue(body.c_str(), p, type, &v);
    }
  return 0;
}
