// The UTF-8 repair of streamed log lines and shell output: the result is valid
// UTF-8 of the same length, valid input comes back unchanged, and repairing
// twice changes nothing more.
#include <jansson.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Utf8Repair.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back(0);  // never an empty vector's NULL data
  size_t replaced = Utf8_Repair(text.data(), text.size());
  json_t* valid = json_stringn(reinterpret_cast<const char*>(data), size);
  if (valid && replaced != 0) abort();
  json_decref(valid);
  json_t* repaired = json_stringn(text.data(), text.size());
  if (!repaired) abort();
  json_decref(repaired);
  if (Utf8_Repair(text.data(), text.size()) != 0) abort();
  return 0;
}
