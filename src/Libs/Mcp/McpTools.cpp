#include "Mcp/McpTools.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "CoreCalls.h"
#include "OLog/OLog.h"
#include "VirtualDevice/VirtualManager.h"
#include "WAllocator.h"

static const char* const TAG = "McpTools";

namespace {

struct Tool {
  const char* name;
  uint32_t scope;
  const char* description;
  const char* arguments[2];  // in "required" order; NULL ends
};

constexpr Tool s_Tools[] = {
    {"list_devices", MCPSCOPE_READ,
     "List the devices on this controller that have points exposed to MCP, with how many points each one exposes; "
     "list_points takes its `device` argument from this list.",
     {nullptr, nullptr}},
    {"list_points", MCPSCOPE_READ,
     "List the exposed points of one device with their direction, type, unit, description and current value; "
     "read_point, write_point and pulse_point take a `point` id built as \"<device>/<point>\".",
     {"device", nullptr}},
    {"read_point", MCPSCOPE_READ, "Read the current value of one exposed point, named by the id list_points reports.",
     {"point", nullptr}},
    {"write_point", MCPSCOPE_WRITE, "Write a value to one exposed input point, named by the id list_points reports.",
     {"point", "value"}},
    {"pulse_point", MCPSCOPE_WRITE, "Trigger one exposed pulse point, named by the id list_points reports.",
     {"point", nullptr}},
};
constexpr int kToolCount = sizeof s_Tools / sizeof s_Tools[0];
constexpr const char* kProtocols[] = {"2025-06-18", "2025-03-26", "2024-11-05"};

// A growing text on the program's allocator.
struct Text {
  char* data = nullptr;
  size_t length = 0, capacity = 0;
  bool failed = false;
  ~Text() { WAllocator_Free(data); }
  void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (failed) return;
    va_list args;
    va_start(args, format);
    char probe[1];
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(probe, 0, format, copy);
    va_end(copy);
    if (n < 0) {
      failed = true;
      va_end(args);
      return;
    }
    if (length + (size_t)n + 1 > capacity) {
      size_t want = (length + (size_t)n + 1) * 2;
      if (WAllocator_Realloc((void**)&data, capacity, want) != 0) {
        failed = true;
        va_end(args);
        return;
      }
      capacity = want;
    }
    vsnprintf(data + length, capacity - length, format, args);
    length += (size_t)n;
    va_end(args);
  }
  const char* c_str() const { return data ? data : ""; }
};

// A tool's result from its text and structured content (taken over): 0, or -4.
int s_Answer(const Text& text, json_t* structured, json_t** result) {
  if (text.failed || !structured) {
    json_decref(structured);
    return -4;
  }
  *result = McpTools_Result(text.c_str(), structured, 0);
  return *result ? 0 : -4;
}

json_t* s_Schema(const Tool& tool) {
  json_t* properties = json_object();
  json_t* required = json_array();
  json_t* schema = json_pack("{s:s, s:o}", "type", "object", "properties", properties);
  if (!schema || !required) {
    json_decref(schema);
    json_decref(required);
    return nullptr;
  }
  for (const char* argument : tool.arguments) {
    if (!argument) break;
    json_t* property;
    if (strcmp(argument, "device") == 0)
      property = json_pack("{s:s, s:s}", "type", "string", "description",
                           "The device label from list_devices, for example \"ventilation\".");
    else if (strcmp(argument, "point") == 0)
      property = json_pack("{s:s, s:s}", "type", "string", "description",
                           "The point id from list_points, \"<device>/<point>\", for example \"ventilation/TimerTime\".");
    else
      property = json_pack("{s:[{s:s},{s:s},{s:s}], s:s}", "anyOf", "type", "boolean", "type", "number", "type",
                           "string", "description",
                           "The value to write, in the point's own type as list_points reports it.");
    json_object_set_new(properties, argument, property);
    json_array_append_new(required, json_string(argument));
  }
  if (json_array_size(required) > 0)
    json_object_set_new(schema, "required", required);
  else
    json_decref(required);
  json_object_set_new(schema, "additionalProperties", json_false());
  return schema;
}

bool s_IsPulse(const VirtualPoint* point) { return point->pulse.type != ComValue_Type_NONE; }
const char* s_Direction(const VirtualPoint* point) { return point->direction == 1 ? "out" : "in"; }
const char* s_Or(const char* text) { return text ? text : ""; }

// The exposing device and label of a point id; NULL when none.
VirtualPoint* s_FindPoint(const char* id, char* outId, size_t size) {
  if (!g_VirtualManager) return nullptr;
  for (LinkedListNode* d = g_VirtualManager->devices.first; d; d = d->next) {
    VirtualDevice* device = (VirtualDevice*)d->item;
    char label[MCPTOOLS_LABEL_MAX + 1];
    if (McpTools_DeviceLabel(device, label, sizeof label) < 0) continue;
    size_t n = strlen(label);
    if (strncmp(id, label, n) != 0 || id[n] != '/') continue;
    for (LinkedListNode* p = device->points.first; p; p = p->next) {
      VirtualPoint* point = (VirtualPoint*)p->item;
      if (!point->mcp) continue;
      if (McpTools_PointId(label, point, outId, size) >= 0 && strcmp(outId, id) == 0) return point;
    }
  }
  // A point address "<device uuid>.<point name>".
  if (strlen(id) > 37 && id[36] == '.') {
    VirtualPoint* point = nullptr;
    if (VirtualManager_GetPoint(id, &point) == 0 && point && point->mcp) {
      char label[MCPTOOLS_LABEL_MAX + 1];
      if (McpTools_DeviceLabel(point->device, label, sizeof label) >= 0 &&
          McpTools_PointId(label, point, outId, size) >= 0)
        return point;
    }
  }
  return nullptr;
}

const char* s_PointArgument(const json_t* arguments) {
  const char* text = json_string_value(json_object_get(arguments, "point"));
  return text && text[0] ? text : nullptr;
}

int s_Unknown(json_t** result, const char* given) {
  return McpTools_Failed(result, "Unknown point \"%s\". Call list_points for the exposed points.", given);
}

// The point that "point" names, with its id: 1 found; else the tool's result
// code (-3 no "point"; 0 with the unknown-point error).
int s_TargetPoint(const json_t* arguments, char* id, size_t size, VirtualPoint** point, json_t** result) {
  const char* given = s_PointArgument(arguments);
  if (!given) return -3;
  *point = s_FindPoint(given, id, size);
  return *point ? 1 : s_Unknown(result, given);
}

int s_ListDevices(json_t** result) {
  Text text;
  json_t* devices = json_array();
  int count = 0;
  if (g_VirtualManager)
    for (LinkedListNode* d = g_VirtualManager->devices.first; d; d = d->next) {
      VirtualDevice* device = (VirtualDevice*)d->item;
      int points = McpTools_DeviceExposes(device);
      if (points == 0) continue;
      char label[MCPTOOLS_LABEL_MAX + 1];
      int n = McpTools_DeviceLabel(device, label, sizeof label);
      if (n < 0) {
        OLOG_WRN(TAG, "list_devices: a device label is longer than %i bytes, the device is not exposed",
                 MCPTOOLS_LABEL_MAX + 1);
        continue;
      }
      text.Add("%.*s  %i points\n", n, label, points);
      json_array_append_new(devices, json_pack("{s:s, s:i}", "device", label, "points", points));
      count++;
    }
  json_t* structured = json_pack("{s:i, s:o}", "count", count, "devices", devices);
  return s_Answer(text, structured, result);
}

int s_ReadPoint(const json_t* arguments, json_t** result) {
  char id[MCPTOOLS_LABEL_MAX + 1];
  VirtualPoint* point = nullptr;
  int found = s_TargetPoint(arguments, id, sizeof id, &point, result);
  if (found != 1) return found;
  ComValue value;
  if (VirtualPoint_PeekValue(point, &value) != 0) return McpTools_Failed(result, "Could not read \"%s\".", id);
  char valueText[MCPTOOLS_VALUE_TEXT_MAX + 1];
  McpTools_ValueText(&value, valueText, sizeof valueText);
  Text text;
  const char* unit = s_Or(point->unit);
  text.Add("%s%s%s", valueText, unit[0] ? " " : "", unit);
  json_t* node = McpTools_PointNode(point, id);
  return s_Answer(text, node, result);
}

int s_WritePoint(const json_t* arguments, json_t** result) {
  char id[MCPTOOLS_LABEL_MAX + 1];
  VirtualPoint* point = nullptr;
  int found = s_TargetPoint(arguments, id, sizeof id, &point, result);
  if (found != 1) return found;
  if (point->direction == 1)
    return McpTools_Failed(result, "\"%s\" is an output and cannot be written. Use read_point to read it.", id);
  if (s_IsPulse(point))
    return McpTools_Failed(result, "\"%s\" is a pulse point and takes no value. Use pulse_point to trigger it.", id);
  const char* typeName = ComValue_Type_ToString(point->value.type);
  const char* kind = McpTools_TypeBranch(point->value.type);
  if (!kind) return McpTools_Failed(result, "\"%s\" holds a %s, which MCP cannot write.", id, typeName);
  json_t* value = json_object_get(arguments, "value");
  if (!json_is_string(value) && !json_is_number(value) && !json_is_boolean(value)) return -3;
  char valueText[MCPTOOLS_STRING_VALUE_MAX + 32];
  if (strcmp(kind, "boolean") == 0) {
    if (!json_is_boolean(value)) return McpTools_Failed(result, "\"%s\" takes a boolean value (%s).", id, typeName);
    snprintf(valueText, sizeof valueText, "%s", json_is_true(value) ? "BOOL(True)" : "BOOL(False)");
  } else if (strcmp(kind, "integer") == 0) {
    if (!json_is_integer(value)) return McpTools_Failed(result, "\"%s\" takes an integer value (%s).", id, typeName);
    snprintf(valueText, sizeof valueText, "%.*s(%lld)", 16, typeName, (long long)json_integer_value(value));
  } else if (strcmp(kind, "number") == 0) {
    if (!json_is_number(value)) return McpTools_Failed(result, "\"%s\" takes a number value (%s).", id, typeName);
    snprintf(valueText, sizeof valueText, "%.*s(%.17g)", 16, typeName, json_number_value(value));
  } else {
    if (!json_is_string(value)) return McpTools_Failed(result, "\"%s\" takes a string value (%s).", id, typeName);
    const char* s = json_string_value(value);
    size_t n = json_string_length(value);
    if (strchr(s, ')') || strlen(s) != n)
      return McpTools_Failed(result, "A string value for \"%s\" cannot contain ')'.", id);
    if (n > MCPTOOLS_STRING_VALUE_MAX)
      return McpTools_Failed(result, "A string value for \"%s\" is at most %i bytes.", id, MCPTOOLS_STRING_VALUE_MAX);
    snprintf(valueText, sizeof valueText, "STRING(%.*s)", (int)n, s);
  }
  ComValue parsed;
  ComValue_Clear(&parsed);
  if (ComValue_Parse(valueText, &parsed) < 0)
    return McpTools_Failed(result, "Could not parse a %s value for \"%s\".", typeName, id);
  int rc = VirtualPoint_WriteValue(point, &parsed);
  if (rc == 2) return McpTools_Failed(result, "\"%s\" is driven by a connection and cannot be written.", id);
  if (rc < 0) return McpTools_Failed(result, "The device refused the value for \"%s\".", id);
  char bare[MCPTOOLS_VALUE_TEXT_MAX + 1];
  McpTools_ValueText(&parsed, bare, sizeof bare);
  Text text;
  const char* unit = s_Or(point->unit);
  if (unit[0])
    text.Add("Wrote %.*s %.*s to %.*s.", (int)strlen(bare), bare, (int)strlen(unit), unit, (int)strlen(id), id);
  else
    text.Add("Wrote %.*s to %.*s.", (int)strlen(bare), bare, (int)strlen(id), id);
  json_t* node = McpTools_PointNode(point, id);
  if (node) {
    json_object_set_new(node, "written", McpTools_ValueToJson(&parsed));
    if (rc == 1) json_object_set_new(node, "unchanged", json_true());
  }
  return s_Answer(text, node, result);
}

int s_PulsePoint(const json_t* arguments, json_t** result) {
  char id[MCPTOOLS_LABEL_MAX + 1];
  VirtualPoint* point = nullptr;
  int found = s_TargetPoint(arguments, id, sizeof id, &point, result);
  if (found != 1) return found;
  if (!s_IsPulse(point))
    return McpTools_Failed(result, "\"%s\" is not a pulse point. Use write_point to set its value.", id);
  int rc = VirtualPoint_ReceivedValue(point, nullptr);
  if (rc == 2) return McpTools_Failed(result, "\"%s\" is driven by a connection and cannot be pulsed.", id);
  if (rc < 0) return McpTools_Failed(result, "The device refused the pulse for \"%s\".", id);
  Text text;
  text.Add("Pulsed %.*s.", (int)strlen(id), id);
  json_t* node = McpTools_PointNode(point, id);
  if (node) json_object_set_new(node, "pulsed", json_true());
  return s_Answer(text, node, result);
}

}  // namespace

// ---- names and values ----

const char* McpTools_DeviceName(const VirtualDevice* device) {
  const char* name = device ? json_string_value(json_object_get(device->description, "name")) : nullptr;
  return name ? name : "No name!";
}

int McpTools_DeviceExposes(const VirtualDevice* device) {
  int n = 0;
  if (device)
    for (LinkedListNode* p = device->points.first; p; p = p->next) n += ((VirtualPoint*)p->item)->mcp ? 1 : 0;
  return n;
}

int McpTools_DeviceLabel(const VirtualDevice* device, char* out, size_t size) {
  if (!device || !out || size == 0 || !g_VirtualManager) return -1;
  const char* name = McpTools_DeviceName(device);
  bool repeated = false;
  for (LinkedListNode* d = g_VirtualManager->devices.first; d && d->item != device; d = d->next) {
    const VirtualDevice* earlier = (const VirtualDevice*)d->item;
    if (McpTools_DeviceExposes(earlier) > 0 && strcmp(McpTools_DeviceName(earlier), name) == 0) repeated = true;
  }
  int n = repeated ? snprintf(out, size, "%s#%.4s", name, device->id.text) : snprintf(out, size, "%s", name);
  if (n < 0 || n > MCPTOOLS_LABEL_MAX || (size_t)n >= size) {
    out[0] = '\0';
    return -1;
  }
  return n;
}

int McpTools_PointId(const char* label, const VirtualPoint* point, char* out, size_t size) {
  if (!label || !point || !out || size == 0) return -1;
  int n = snprintf(out, size, "%s/%s", label, s_Or(point->name));
  if (n < 0 || n > MCPTOOLS_LABEL_MAX || (size_t)n >= size) {
    out[0] = '\0';
    return -1;
  }
  return n;
}

const char* McpTools_TypeBranch(uint8_t type) {
  switch (type) {
    case ComValue_Type_UI8: case ComValue_Type_UI16: case ComValue_Type_UI32: case ComValue_Type_UI64:
    case ComValue_Type_I8: case ComValue_Type_I16: case ComValue_Type_I32: case ComValue_Type_I64:
      return "integer";
    case ComValue_Type_BOOL: return "boolean";
    case ComValue_Type_FLOAT: case ComValue_Type_DOUBLE: return "number";
    case ComValue_Type_STRING: return "string";
    default: return nullptr;
  }
}

const char* McpTools_ValueText(const ComValue* value, char* out, size_t size) {
  if (!out || size == 0) return "";
  snprintf(out, size, "%s", value ? ComValue_ToString_ex(value) : "");
  return out;
}

json_t* McpTools_ValueToJson(const ComValue* value) {
  if (!value) return json_null();
  switch (value->type) {
    case ComValue_Type_UI8: case ComValue_Type_UI16: case ComValue_Type_UI32:
    case ComValue_Type_I8: case ComValue_Type_I16: case ComValue_Type_I32: case ComValue_Type_I64:
      return json_integer((json_int_t)ComValue_ToInt64(value));
    case ComValue_Type_UI64: return json_integer((json_int_t)ComValue_ToUInt64(value));
    case ComValue_Type_BOOL: return json_boolean(value->value[0] != 0);
    case ComValue_Type_FLOAT: case ComValue_Type_DOUBLE: return json_real(ComValue_ToDouble(value));
    case ComValue_Type_STRING: return json_string((const char*)value->value);
    default: {
      char text[MCPTOOLS_VALUE_TEXT_MAX + 1];
      return json_string(McpTools_ValueText(value, text, sizeof text));
    }
  }
}

json_t* McpTools_PointNode(VirtualPoint* point, const char* id) {
  if (!point) return nullptr;
  ComValue value;
  VirtualPoint_PeekValue(point, &value);
  return json_pack("{s:s, s:s, s:s, s:s, s:b, s:s, s:s, s:s, s:o}", "id", id, "device",
                   McpTools_DeviceName(point->device), "point", s_Or(point->name), "direction", s_Direction(point),
                   "pulse", s_IsPulse(point), "type", ComValue_Type_ToString(value.type), "unit", s_Or(point->unit),
                   "description", s_Or(point->description), "value", McpTools_ValueToJson(&value));
}

int McpTools_ExposedPoints(void) {
  int n = 0;
  if (g_VirtualManager)
    for (LinkedListNode* d = g_VirtualManager->devices.first; d; d = d->next)
      n += McpTools_DeviceExposes((VirtualDevice*)d->item);
  return n;
}

// ---- results ----

json_t* McpTools_Result(const char* text, json_t* structured, int isError) {
  json_t* result = json_pack("{s:[{s:s, s:s}]}", "content", "type", "text", "text", text ? text : "");
  if (!result) {
    json_decref(structured);
    return nullptr;
  }
  if (structured) json_object_set_new(result, "structuredContent", structured);
  if (isError) json_object_set_new(result, "isError", json_true());
  return result;
}

int McpTools_Failed(json_t** result, const char* format, ...) {
  char text[MCPTOOLS_ERROR_TEXT_MAX + 1];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  *result = McpTools_Result(text, nullptr, 1);
  return *result ? 0 : -4;
}

json_t* McpTools_Envelope(const json_t* request, json_t* result, int errorCode, const char* errorMessage) {
  json_t* id = json_is_object(request) ? json_object_get(request, "id") : nullptr;
  json_t* envelope = json_pack("{s:s, s:O}", "jsonrpc", "2.0", "id", id ? id : json_null());
  if (!envelope) {
    json_decref(result);
    return nullptr;
  }
  if (result)
    json_object_set_new(envelope, "result", result);
  else
    json_object_set_new(envelope, "error", json_pack("{s:i, s:s}", "code", errorCode, "message", errorMessage));
  return envelope;
}

// ---- tools ----

int McpTools_List(const McpAuthorization* authorization, json_t** tools) {
  json_t* list = json_array();
  if (!list) return -4;
  for (const Tool& tool : s_Tools) {
    if (!McpManifest_HasScope(authorization, tool.scope)) continue;
    json_t* item = json_pack("{s:s, s:s, s:o*}", "name", tool.name, "description", tool.description, "inputSchema",
                             s_Schema(tool));
    if (!item || !json_object_get(item, "inputSchema") || json_array_append_new(list, item) != 0) {
      json_decref(list);
      return -4;
    }
  }
  *tools = list;
  return 0;
}

int McpTools_CallPoints(const json_t* arguments, json_t** result) {
  const char* given = json_string_value(json_object_get(arguments, "device"));
  if (!given || !given[0]) return -3;
  VirtualDevice* device = nullptr;
  char label[MCPTOOLS_LABEL_MAX + 1];
  if (g_VirtualManager)
    for (LinkedListNode* d = g_VirtualManager->devices.first; d && !device; d = d->next) {
      VirtualDevice* candidate = (VirtualDevice*)d->item;
      if (McpTools_DeviceExposes(candidate) > 0 && McpTools_DeviceLabel(candidate, label, sizeof label) >= 0 &&
          strcmp(label, given) == 0)
        device = candidate;
    }
  if (!device)
    return McpTools_Failed(result, "Unknown device \"%s\". Call list_devices for the devices that expose points.",
                           given);
  json_t* points = json_array();
  Text lines;
  int count = 0;
  bool truncated = false;
  for (LinkedListNode* p = device->points.first; p; p = p->next) {
    VirtualPoint* point = (VirtualPoint*)p->item;
    if (!point->mcp) continue;
    char id[MCPTOOLS_LABEL_MAX + 1];
    if (McpTools_PointId(label, point, id, sizeof id) < 0) {
      OLOG_WRN(TAG, "list_points: the id for \"%s\" is longer than %i bytes, the point is not exposed",
               s_Or(point->name), MCPTOOLS_LABEL_MAX + 1);
      truncated = true;
      continue;
    }
    if (count == MCPTOOLS_POINTS_MAX) {
      truncated = true;
      break;
    }
    ComValue value;
    VirtualPoint_PeekValue(point, &value);
    char valueText[MCPTOOLS_VALUE_TEXT_MAX + 1];
    McpTools_ValueText(&value, valueText, sizeof valueText);
    const char* name = s_Or(point->name);
    const char* unit = s_Or(point->unit);
    const char* description = s_Or(point->description);
    const char* typeName = ComValue_Type_ToString(value.type);
    const char* kind = s_IsPulse(point) ? "pulse" : s_Direction(point);
    lines.Add("%s  %.5s  %s%s%s  %s%s%s\n", name, kind, typeName, unit[0] ? " " : "", unit, valueText,
              description[0] ? "  " : "", description);
    json_array_append_new(points, json_pack("{s:s, s:s, s:b, s:s, s:s, s:s, s:o}", "point", name, "direction",
                                            s_Direction(point), "pulse", s_IsPulse(point), "type", typeName, "unit",
                                            unit, "description", description, "value", McpTools_ValueToJson(&value)));
    count++;
  }
  Text text;
  text.Add("%s: %i points\n%s", label, count, lines.c_str());
  json_t* structured = json_pack("{s:s, s:i, s:o}", "device", label, "count", count, "points", points);
  if (structured && truncated) json_object_set_new(structured, "truncated", json_true());
  if (lines.failed) text.failed = true;
  return s_Answer(text, structured, result);
}

int McpTools_Call(const McpAuthorization* authorization, const char* name, const json_t* arguments, json_t** result) {
  if (!name || !result) return -2;
  *result = nullptr;
  const Tool* tool = nullptr;
  for (const Tool& t : s_Tools)
    if (strcmp(t.name, name) == 0) tool = &t;
  if (!tool) return -2;
  if (!McpManifest_HasScope(authorization, tool->scope)) return -1;
  if (strcmp(name, "list_devices") == 0) return s_ListDevices(result);
  if (strcmp(name, "list_points") == 0) return McpTools_CallPoints(arguments, result);
  if (strcmp(name, "read_point") == 0) return s_ReadPoint(arguments, result);
  if (strcmp(name, "write_point") == 0) return s_WritePoint(arguments, result);
  return s_PulsePoint(arguments, result);
}

int McpTools_Dispatch(const McpAuthorization* authorization, const json_t* request, json_t** response) {
  if (!response) return -4;
  *response = nullptr;
  if (!json_is_object(request)) {
    *response = McpTools_Envelope(nullptr, nullptr, -32600, "Invalid Request: not a JSON-RPC object");
    return *response ? 0 : -4;
  }
  const char* version = json_string_value(json_object_get(request, "jsonrpc"));
  if (!version || strcmp(version, "2.0") != 0) {
    *response = McpTools_Envelope(request, nullptr, -32600, "Invalid Request: jsonrpc must be \"2.0\"");
    return *response ? 0 : -4;
  }
  const char* method = json_string_value(json_object_get(request, "method"));
  if (!method || !method[0]) {
    *response = McpTools_Envelope(request, nullptr, -32600, "Invalid Request: no method");
    return *response ? 0 : -4;
  }
  bool hasId = json_object_get(request, "id") != nullptr;
  json_t* params = json_object_get(request, "params");
  if (!json_is_object(params)) params = nullptr;
  json_t* result = nullptr;
  char message[128];
  if (strcmp(method, "initialize") == 0) {
    const char* asked = json_string_value(json_object_get(params, "protocolVersion"));
    const char* protocol = MCPTOOLS_PROTOCOL_DEFAULT;
    for (const char* known : kProtocols)
      if (asked && strcmp(asked, known) == 0) protocol = known;
    const char* name = g_CoreCalls.deviceName ? g_CoreCalls.deviceName() : nullptr;
    char serverVersion[32];
    snprintf(serverVersion, sizeof serverVersion, "%u.%u.%u", 2u, 6u, 1u);
    result = json_pack("{s:s, s:{s:{}}, s:{s:s, s:s}}", "protocolVersion", protocol, "capabilities", "tools",
                       "serverInfo", "name", name && name[0] ? name : MCPTOOLS_DEFAULT_NAME, "version", serverVersion);
    if (!result) return -4;
  } else if (strcmp(method, "ping") == 0) {
    result = json_object();
  } else if (strncmp(method, "notifications/", 14) == 0) {
    return 0;
  } else if (strcmp(method, "tools/list") == 0) {
    json_t* tools = nullptr;
    if (McpTools_List(authorization, &tools) != 0) return -4;
    result = json_pack("{s:o}", "tools", tools);
  } else if (strcmp(method, "tools/call") == 0) {
    const char* name = json_string_value(json_object_get(params, "name"));
    if (!name || !name[0]) {
      *response = McpTools_Envelope(request, nullptr, -32602, "Invalid params: no tool name");
      return *response ? 0 : -4;
    }
    json_t* arguments = json_object_get(params, "arguments");
    int rc = arguments && !json_is_object(arguments) ? -3 : McpTools_Call(authorization, name, arguments, &result);
    if (rc == -3) {
      // A call outside the token's scope is refused as a whole, whatever its arguments.
      for (const Tool& t : s_Tools)
        if (strcmp(t.name, name) == 0 && !McpManifest_HasScope(authorization, t.scope)) return -1;
    }
    if (rc == -1) return -1;
    if (rc != 0) {
      json_decref(result);
      if (rc == -2)
        snprintf(message, sizeof message, "Invalid params: unknown tool \"%.64s\"", name);
      else if (rc == -3)
        snprintf(message, sizeof message, "Invalid params for \"%.64s\"", name);
      else
        snprintf(message, sizeof message, "Internal error");
      *response = McpTools_Envelope(request, nullptr, rc == -2 || rc == -3 ? -32602 : -32603, message);
      return *response ? 0 : -4;
    }
  } else {
    if (!hasId) return 0;
    snprintf(message, sizeof message, "Method not found: %.64s", method);
    *response = McpTools_Envelope(request, nullptr, -32601, message);
    return *response ? 0 : -4;
  }
  if (!result) return -4;
  if (!hasId) {
    json_decref(result);
    return 0;
  }
  *response = McpTools_Envelope(request, result, 0, nullptr);
  return *response ? 0 : -4;
}
