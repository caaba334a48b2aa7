// McpTools: the JSON-RPC 2.0 side of the tool server. Five tools over the points
// that carry the MCP flag: list_devices, list_points, read_point, write_point and
// pulse_point. The tools keep no state between calls. Log tag "McpTools".
#pragma once

#include <jansson.h>

#include <cstdarg>
#include <cstdint>

#include "Mcp/McpManifest.h"
#include "VirtualDevice/VirtualDevice.h"
#include "VirtualDevice/VirtualPoint.h"
#include "wCom/Communication/ComValue.h"

#define MCPTOOLS_LABEL_MAX 191
#define MCPTOOLS_POINTS_MAX 128
#define MCPTOOLS_ERROR_TEXT_MAX 511
#define MCPTOOLS_STRING_VALUE_MAX 128
#define MCPTOOLS_VALUE_TEXT_MAX 159
#define MCPTOOLS_DEFAULT_NAME "Ovex Device"
#define MCPTOOLS_PROTOCOL_DEFAULT "2025-06-18"

// 0 with or without *response; -1 a tool needs a scope the token lacks; -4 no memory.
int McpTools_Dispatch(const McpAuthorization* authorization, const json_t* request, json_t** response);
int McpTools_List(const McpAuthorization* authorization, json_t** tools);  // 0; -4
// 0; -1 scope; -2 no such tool; -3 invalid arguments; -4 no memory.
int McpTools_Call(const McpAuthorization* authorization, const char* name, const json_t* arguments, json_t** result);
int McpTools_CallPoints(const json_t* arguments, json_t** result);
int McpTools_ExposedPoints(void);
json_t* McpTools_Envelope(const json_t* request, json_t* result, int errorCode, const char* errorMessage);
json_t* McpTools_Result(const char* text, json_t* structured, int isError);
int McpTools_Failed(json_t** result, const char* format, ...) __attribute__((format(printf, 2, 3)));
json_t* McpTools_PointNode(VirtualPoint* point, const char* id);
json_t* McpTools_ValueToJson(const ComValue* value);
const char* McpTools_ValueText(const ComValue* value, char* out, size_t size);
const char* McpTools_DeviceName(const VirtualDevice* device);
// The device's label into out: its length, or -1 when it is longer than
// MCPTOOLS_LABEL_MAX (or the device exposes nothing).
int McpTools_DeviceLabel(const VirtualDevice* device, char* out, size_t size);
int McpTools_PointId(const char* label, const VirtualPoint* point, char* out, size_t size);  // length or -1
int McpTools_DeviceExposes(const VirtualDevice* device);  // the number of points with the MCP flag
// "integer", "boolean", "number", "string", or NULL for a type MCP cannot write.
const char* McpTools_TypeBranch(uint8_t type);
