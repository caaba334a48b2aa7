// The restore's readers of outside input: a manifest answer's "files" entries,
// the snapshot id, and the lines of "plan.jsonl" (one per input line).
#include <cstddef>
#include <cstdint>
#include <string>

#include "JSON/JSON.h"
#include "Snapshots/SnapshotsRestore.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  JSON_InitializeAllocator();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  json_t* answer = json_loadb(input.data(), input.size(), 0, nullptr);
  size_t i;
  json_t* entry;
  json_array_foreach(json_object_get(answer, "files"), i, entry) SnapshotsRestore_ValidEntry(entry);
  SnapshotsRestore_ValidSnapshotId(json_string_value(json_object_get(answer, "snapshot")));
  json_decref(answer);
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(start, end - start);
    json_t* plan = nullptr;
    if (SnapshotsRestore_ParsePlanLine(line.c_str(), &plan) == 0) json_decref(plan);
    start = end + 1;
  }
  return 0;
}
