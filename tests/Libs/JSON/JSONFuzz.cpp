// libFuzzer target of the JSON merge and path walkers. The input holds three
// NUL-separated parts: the source text, the destination text (any JSON value) and
// a path. JSON_update must leave the destination holding every source member
// (objects merged, everything else replaced) and every other member as it was;
// then the path goes through jansson_getPath ('.' segments) and through
// JSON_getObject and the typed getters ('/' segments) on the merged value.
#include <jansson.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "JSON/JSON.h"

namespace {

json_t* Load(const std::string& text) {
  json_error_t error;
  return json_loadb(text.data(), text.size(), JSON_DECODE_ANY, &error);
}

// after = before merged with source.
void Check(const json_t* source, const json_t* before, const json_t* after) {
  const char* key;
  json_t* value;
  json_object_foreach(const_cast<json_t*>(source), key, value) {
    json_t* was = json_object_get(before, key);
    json_t* now = json_object_get(after, key);
    if (!now) abort();
    if (json_is_object(value) && json_is_object(was))
      Check(value, was, now);
    else if (now != value)
      abort();
  }
  json_object_foreach(const_cast<json_t*>(before), key, value) {
    if (json_object_get(source, key)) continue;
    json_t* now = json_object_get(after, key);
    if (!now || !json_equal(now, value)) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  JSON_InitializeAllocator();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts = ovexfuzz::Parts(data, size, 3);
  json_t* source = Load(parts[0]);
  json_t* destination = Load(parts[1]);
  const char* path = parts[2].c_str();
  if (destination) {
    json_t* before = json_deep_copy(destination);
    int rc = JSON_update(source, destination);
    bool objects = json_is_object(source) && json_is_object(destination);
    if (rc != (objects ? 0 : -1)) abort();
    if (objects)
      Check(source, before, destination);
    else if (!json_equal(before, destination))
      abort();
    json_decref(before);

    jansson_getPath(destination, path);
    JSON_getObject(destination, path);
    int error = 0;
    JSON_getString(destination, path, nullptr, &error);
    JSON_getInt(destination, path, 0, &error);
    JSON_getUInt64(destination, path, 0, &error);
    JSON_getDouble(destination, path, 0, &error);
    JSON_getBool(destination, path, 0, &error);
    JSON_getArray(destination, path, nullptr, &error);
    jansson_loadFloat(destination, path, 0.0f);
  }
  if (source) jansson_getPath(source, path);
  json_decref(source);
  json_decref(destination);
  return 0;
}
