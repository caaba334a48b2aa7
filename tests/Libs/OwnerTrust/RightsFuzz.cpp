// Rights strings from outside: the walk, the match and the canonical form, whose
// result must be its own canonical form.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "OwnerTrust/OwnerTrust_Rights.h"
#include "OwnerTrust/Rights.h"
#include "WAllocator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text((const char*)data, size);
  text = text.c_str();  // up to the first NUL
  uuid who;
  uuid_Parse(&who, "6f766578-0a00-4000-8000-000000000001");
  for (int op = 0; op < RIGHTS_OP_COUNT; op++) Rights_Match(&who, text.c_str(), op);
  char* canonical = nullptr;
  if (OwnerTrust_Rights_Canonicalize(text.c_str(), &canonical) == 0) {
    char* again = nullptr;
    if (OwnerTrust_Rights_Canonicalize(canonical, &again) != 0 || strcmp(again, canonical) != 0) abort();
    WAllocator_Free(again);
    WAllocator_Free(canonical);
  }
  char buffer[256];
  snprintf(buffer, sizeof(buffer), "%s", text.c_str());
  Rights_Remove(buffer, "6f766578-0a00-4000-8000-000000000001");
  return 0;
}
