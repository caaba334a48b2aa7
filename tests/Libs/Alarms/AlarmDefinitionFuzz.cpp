// Alarm JSON through Create, UpdateFromJSON and ToJSON: the input is split at
// its first NUL into a definition and an update body.
#include <jansson.h>

#include <cstdint>
#include <cstring>

#include "Alarms/AlarmDefinition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* nul = (const uint8_t*)memchr(data, 0, size);
  size_t first = nul ? (size_t)(nul - data) : size;
  json_error_t error;
  json_t* json = json_loadb((const char*)data, first, JSON_DECODE_ANY, &error);
  AlarmDefinition* definition = nullptr;
  if (json && AlarmDefinition_Create(json, &definition) == 0) {
    if (nul) {
      json_t* update = json_loadb((const char*)nul + 1, size - first - 1, JSON_DECODE_ANY, &error);
      AlarmDefinition_UpdateFromJSON(definition, update);
      json_decref(update);
    }
    AlarmDefinition_Evaluate(definition, 1000);
    json_decref(AlarmDefinition_ToJSON(definition));
    json_decref(AlarmDefinition_ToListJSON(definition));
    AlarmDefinition_Dispose(definition);
  }
  json_decref(json);
  return 0;
}
