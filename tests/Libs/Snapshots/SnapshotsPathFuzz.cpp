// The path rules and matchers: the input is a pattern, a NUL and a path.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "JSON/JSON.h"
#include "Snapshots/SnapshotsPath.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  JSON_InitializeAllocator();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input((const char*)data, size);
  size_t split = input.find('\0');
  std::string pattern = input.substr(0, split);
  std::string path = split == std::string::npos ? pattern : std::string(input.c_str() + split + 1);
  SnapshotsPath_Valid(path.c_str());
  SnapshotsPath_ValidConfigPath(pattern.c_str());
  SnapshotsPath_HasWildcard(pattern.c_str());
  SnapshotsPath_Glob(pattern.data(), pattern.size(), path.data(), path.size());
  SnapshotsPath_Covers(pattern.c_str(), path.c_str());
  SnapshotsPath_Selected(pattern.c_str(), path.c_str());
  SnapshotsPath_PatternMatch(pattern.c_str(), path.c_str(), 0);
  SnapshotsPath_PatternMatch(pattern.c_str(), path.c_str(), 1);
  json_t* list = json_array();
  json_array_append_new(list, json_stringn(pattern.data(), pattern.size()));
  SnapshotsPath_Excluded(path.c_str(), 0, list, nullptr);
  SnapshotsPath_SelectedByAny(list, path.c_str());
  json_decref(list);
  return 0;
}
