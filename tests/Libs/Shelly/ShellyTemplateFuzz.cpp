// URL templates: the first byte picks the value's type, the next line is the
// value's text, the rest the template; several output sizes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Shelly/ShellyDescriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string rest((const char*)data + 1, size - 1);
  size_t cut = rest.find('\n');
  std::string valueText = cut == std::string::npos ? "" : rest.substr(0, cut);
  std::string pattern = cut == std::string::npos ? rest : rest.substr(cut + 1);
  ComValue value;
  ComValue_Clear(&value);
  value.type = (uint8_t)(data[0] % 18);
  size_t n = valueText.size() < COMVALUE_STRING_MAX ? valueText.size() : COMVALUE_STRING_MAX;
  memcpy(value.value, valueText.data(), n);
  value.value[n] = 0;
  for (size_t outSize : {1u, 7u, 64u, 256u, 2048u}) {
    std::string out(outSize, '\0');
    ShellyDescriptor_FormatURL(out.data(), outSize, pattern.c_str(), &value);
    if (strlen(out.c_str()) >= outSize) __builtin_trap();
  }
  return 0;
}
