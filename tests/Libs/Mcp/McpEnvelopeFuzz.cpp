// Envelopes with manifests through McpService_HandleMcp on an unowned device
// without a service registry: parsing, installation, tokens and dispatch.
#include <jansson.h>

#include <cstdint>

#include "Mcp/McpManifest.h"
#include "Mcp/McpService.h"
#include "wCom/Communication/ComMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json_error_t error;
  json_t* body = json_loadb((const char*)data, size, 0, &error);
  if (body) {
    ComMessage message;
    ComMessage_Clear(&message);
    json_t* reply = nullptr;
    McpService_HandleMcp(&message, body, &reply);
    json_decref(reply);
    json_decref(body);
  }
  McpManifest_Reset();
  return 0;
}
