// JSON-RPC messages through McpTools_Dispatch with a read and write token and no
// device manager.
#include <jansson.h>

#include <cstdint>

#include "Mcp/McpTools.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json_error_t error;
  json_t* request = json_loadb((const char*)data, size, JSON_DECODE_ANY, &error);
  if (!request) return 0;
  McpAuthorization authorization{};
  authorization.scope = size % 2 ? 3 : 1;
  json_t* response = nullptr;
  McpTools_Dispatch(&authorization, request, &response);
  json_decref(response);
  json_decref(request);
  return 0;
}
