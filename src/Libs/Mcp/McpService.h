// McpService: the service "MCP", the tool server for AI assistants. Each "mcp"
// request carries a bearer token, the client's manifest version, maybe the
// manifest, and one JSON-RPC message for McpTools. The seen table of the
// manifests lives in apps/<uuid>/tokens.json. Owners ask for "status" and
// "block" or "unblock" manifests. Log tag "McpService".
#pragma once

#include <jansson.h>

#include <cstdint>

#include "Services/Services.h"
#include "wCom/Communication/ComMessage.h"

#define MCPSERVICE_UUID "8200f645-7da6-4d0b-a9e0-135bcc22aaeb"
#define MCPSERVICE_STATE_FILE "tokens.json"
#define MCPSERVICE_OPEN_METHOD "mcp"
#define MCPSERVICE_ENVELOPE_VERSION 2
#define MCPSERVICE_STATE_MAX (64u * 1024u)  // largest tokens.json read

struct McpService {
  Service* service;
  uint8_t stateLoaded;
};

extern McpService* g_McpService;

int McpService_Initialize(void);  // 0; 1 exists; -1 no memory; -2 not registered
void McpService_Dispose(void);
int McpService_Start(void* ctx);
int McpService_Stop(void* ctx);
int McpService_Work(void* ctx, uint64_t now);
json_t* McpService_Configure(void* ctx, json_t* app);
// 0; a tokens.json that exists but cannot be read leaves the state unloaded
// (-1), so that nothing overwrites it.
int McpService_LoadState(void);
int McpService_SaveState(void);  // 0; -2 not exported; -3 not written
const char* McpService_StatePath(void);  // in g_StringBuffer
int McpService_Received(void* ctx, ComMessage* message, json_t* body, json_t** reply, uint64_t now);
int McpService_HandleMcp(ComMessage* message, json_t* body, json_t** reply);
