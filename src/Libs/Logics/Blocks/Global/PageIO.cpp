// The page input and output blocks, one pair per value kind (boolean, decimal,
// text): a page's ports, a link from an output block to an input block of the
// same program ("Scope" 1), or a point on the program's device ("Scope" 3 to 5).
//
// Texts longer than a STRING value holds (128 characters) are cut when they
// reach a point, never dropped.
#include <cstddef>
#include <cstring>

#include "JSON/JSON.h"
#include "Logics/Blocks/Global/GlobalBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"
#include "Numeric.h"
#include "OLog/OLog.h"
#include "VirtualDevice/VirtualDevice.h"
#include "VirtualDevice/VirtualPoint.h"

namespace {

enum Kind : uint8_t { KIND_BOOL = 0, KIND_DEC = 1, KIND_STRING = 2 };

struct KindInfo {
  const char* port;      // port type text
  uint8_t comType;       // ComValue type of the point
  uint32_t inputType;    // block type ids
  uint32_t outputType;
  const char* inputName;  // "Logics_<Block>" of the input block, for its line
  const char* inputTag;
};
constexpr KindInfo kKinds[] = {
    {LOGIC_PORT_BOOL, ComValue_Type_BOOL, 2, 3, "Logics_BooleanInput", "BooleanInput"},
    {LOGIC_PORT_DEC, ComValue_Type_DOUBLE, 4, 5, "Logics_DecimalInput", "DecimalInput"},
    {LOGIC_PORT_STRING, ComValue_Type_STRING, 6, 7, "Logics_StringInput", "StringInput"},
};

// The value of a block of either direction, in the field of its kind.
struct Value {
  uint8_t boolean;
  double decimal;
  wString text;
};

// What both directions hold; the first member of each record.
struct PortBlock {
  void* input;  // an input block's is filled by a page's wire or a link
  Value value;
  uint8_t kind;
  uint32_t scope;
  LogicBlock* block;
  VirtualPoint* point;
};

struct LogicsPageInput {
  PortBlock port;
  uint8_t stopped;
  LogicBlock* linked;
  uuid link;
};

struct LogicsPageOutput {
  PortBlock port;
};

void* s_ValueAddress(Value* value, uint8_t kind) {
  if (kind == KIND_BOOL) return &value->boolean;
  if (kind == KIND_DEC) return &value->decimal;
  return &value->text;
}

// value = the source's value (text copied).
void s_Take(Value* value, uint8_t kind, const void* source) {
  if (kind == KIND_BOOL) {
    value->boolean = LogicPort_Bool(source);
  } else if (kind == KIND_DEC) {
    value->decimal = LogicPort_Dec(source);
  } else if (source != &value->text) {
    const char* text = LogicPort_Text(source);
    if (strcmp(text, LogicPort_Text(&value->text)) != 0) wString_Set(&value->text, text);
  }
}

// The value as a point value of the kind's type; a long text is cut.
void s_ToComValue(const Value* value, uint8_t kind, ComValue* out) {
  ComValue_Clear(out);
  if (kind == KIND_BOOL) {
    ComValue_SetBool(out, value->boolean == 1);
  } else if (kind == KIND_DEC) {
    ComValue_SetDouble(out, value->decimal, true);
  } else {
    ComValue_SetString(out, LogicPort_Text(&value->text), true);
  }
}

// "Scope": the enumeration reader; missing or 6 and above is 0.
uint32_t s_Scope(LogicBlock* block) {
  uint32_t scope = 0;
  LogicBlock_GetConstant_ENUM(block, "Scope", &scope);
  return scope < 6 ? scope : 0;
}

const char* s_Text(LogicBlock* block, const char* name, const char* fallback) {
  const char* text = fallback;
  LogicBlock_GetConstant_STRING(block, name, &text);
  return text;
}

uint8_t s_Bool(LogicBlock* block, const char* name) {
  uint8_t value = 0;
  LogicBlock_GetConstant_BOOL(block, name, &value);
  return value ? 1 : 0;
}

// "LogInterval" seconds as whole ms, 0 unless above 0 (saturating).
json_int_t s_LogInterval(LogicBlock* block) {
  double seconds = 0.0;
  LogicBlock_GetConstant_WLDEC(block, "LogInterval", &seconds);
  return seconds > 0.0 ? (json_int_t)Numeric_DoubleToInt64(seconds * 1000.0) : 0;
}

// The point of a block of scope 3 to 5 on the program's device, or NULL.
VirtualPoint* s_CreatePoint(LogicBlock* block, uint32_t scope, json_t* description) {
  VirtualDevice* device = block->program ? block->program->device : nullptr;
  if (scope < 3 || !device || !description) {
    json_decref(description);
    return nullptr;
  }
  VirtualPoint* point = nullptr;
  if (VirtualDevice_CreatePoint(device, description, &point) != 0) return nullptr;  // the device logged it
  return point;
}

void s_DestroyPoint(LogicBlock* block, VirtualPoint** point) {
  if (*point && block->program && block->program->device) VirtualDevice_DestroyPoint(block->program->device, point);
  *point = nullptr;
}

// The text form of the "Value" constant as a value of the kind.
const char* s_ValueText(LogicBlock* block, uint8_t kind) {
  ComValue value;
  ComValue_Clear(&value);
  if (kind == KIND_BOOL) {
    ComValue_SetBool(&value, s_Bool(block, "Value") == 1);
  } else if (kind == KIND_DEC) {
    double number = 0.0;
    LogicBlock_GetConstant_WLDEC(block, "Value", &number);
    ComValue_SetDouble(&value, number, true);
  } else {
    ComValue_SetString(&value, s_Text(block, "Value", ""), true);
  }
  return ComValue_ToString(&value);  // the shared buffer: used at once by json_pack
}

json_t* s_InputDescription(LogicBlock* block, uint8_t kind) {
  const char* name = s_Text(block, "Name", "NoName");
  const char* description = s_Text(block, "Description", "");
  int mcp = s_Bool(block, "ExposeToMCP");
  json_int_t interval = s_LogInterval(block);
  if (kind == KIND_BOOL) {
    int pulse = s_Bool(block, "Pulse");
    return json_pack("{ s:s s:i s:i s:s s:s s:s s:s s:b s:I }", "name", name, "direction", 0, "type", 9, "pulse",
                     pulse ? "BOOL(True)" : "NONE()", "default", pulse ? "BOOL(False)" : "NONE()", "value",
                     s_ValueText(block, kind), "description", description, "mcp", mcp, "logInterval", interval);
  }
  if (kind == KIND_DEC) {
    return json_pack("{ s:s s:i s:i s:s s:s s:s s:b s:I }", "name", name, "direction", 0, "type", 11, "value",
                     s_ValueText(block, kind), "unit", s_Text(block, "Unit", ""), "description", description, "mcp",
                     mcp, "logInterval", interval);
  }
  return json_pack("{ s:s s:i s:i s:s s:s s:b s:I }", "name", name, "direction", 0, "type", 12, "value",
                   s_ValueText(block, kind), "description", description, "mcp", mcp, "logInterval", interval);
}

json_t* s_OutputDescription(LogicBlock* block, uint8_t kind) {
  const char* name = s_Text(block, "Name", "NoName");
  const char* description = s_Text(block, "Description", "");
  int mcp = s_Bool(block, "ExposeToMCP");
  json_int_t interval = s_LogInterval(block);
  if (kind == KIND_DEC) {
    return json_pack("{ s:s s:i s:i s:s s:s s:b s:I }", "name", name, "direction", 1, "type", 11, "unit",
                     s_Text(block, "Unit", ""), "description", description, "mcp", mcp, "logInterval", interval);
  }
  return json_pack("{ s:s s:i s:i s:s s:b s:I }", "name", name, "direction", 1, "type", kind == KIND_BOOL ? 9 : 12,
                   "description", description, "mcp", mcp, "logInterval", interval);
}

// A zero-filled record of either direction with its kind, scope and text; NULL without memory.
template <typename T>
T* s_New(LogicBlock* block, uint8_t kind) {
  T* b = LogicPort_New<T>();
  if (!b) return nullptr;
  if (wString_Initialize(&b->port.value.text, 16) != 0) {
    WAllocator_Free(b);
    return nullptr;
  }
  b->port.kind = kind;
  b->port.block = block;
  b->port.scope = s_Scope(block);
  return b;
}

// The Dispose slot of both directions: the point, the text, the record.
void s_Dispose(void* instance) {
  PortBlock* b = static_cast<PortBlock*>(instance);
  s_DestroyPoint(b->block, &b->point);
  wString_Dispose(&b->value.text);
  WAllocator_Free(instance);
}

// ---- input blocks ----

int s_InputGetOutput(void* instance, const char* type, const char* name, void** out) {
  LogicsPageInput* b = static_cast<LogicsPageInput*>(instance);
  const KindInfo& kind = kKinds[b->port.kind];
  if (!type || !name || !out || strcmp(type, kind.port) != 0 || strcmp(name, "Output") != 0) return 0;
  *out = s_ValueAddress(&b->port.value, b->port.kind);
  if (b->port.scope != 1 || b->stopped) return 1;
  if (!b->linked && !uuid_IsEmpty(&b->link)) b->linked = Logic_GetBlockByUUID(b->port.block->program, b->link.text);
  if (!b->linked) {
    OLOG_ERR(kind.inputTag, "%s: Failed to find linked block!", kind.inputName);
    b->stopped = 1;
    return 1;
  }
  void* source = nullptr;
  if (b->linked->type != kind.outputType || LogicBlock_GetOutput(b->linked, kind.port, "Value", &source) != 1 ||
      !source) {
    b->stopped = 1;
    return 1;
  }
  b->port.input = source;
  *out = source;
  return 1;
}

// The point's value converted into the block's kind.
void s_FromComValue(Value* value, uint8_t kind, const ComValue* point) {
  if (kind == KIND_BOOL) {
    value->boolean = ComValue_ToBool(point) ? 1 : 0;
  } else if (kind == KIND_DEC) {
    value->decimal = ComValue_ToDouble(point);
  } else {
    const char* text = ComValue_ToString_ex(point);
    if (strcmp(text, LogicPort_Text(&value->text)) != 0) wString_Set(&value->text, text);
  }
}

bool s_Differs(const Value* value, uint8_t kind, const ComValue* point) {
  if (kind == KIND_BOOL) return (ComValue_ToBool(point) ? 1 : 0) != value->boolean;
  if (kind == KIND_DEC) return ComValue_ToDouble(point) != value->decimal;
  return strcmp(reinterpret_cast<const char*>(point->value), LogicPort_Text(&value->text)) != 0;
}

void s_InputWork(void* instance, double, int32_t) {
  LogicsPageInput* in = static_cast<LogicsPageInput*>(instance);
  if (in->stopped) return;
  PortBlock* b = &in->port;
  if (b->input) s_Take(&b->value, b->kind, b->input);
  if (!b->point) return;
  ComValue value;
  if (VirtualPoint_GetValue(b->point, &value) == 0) {
    s_FromComValue(&b->value, b->kind, &value);
  } else if (VirtualPoint_IsConnected(b->point, nullptr) && value.type == kKinds[b->kind].comType &&
             s_Differs(&b->value, b->kind, &value)) {
    s_FromComValue(&b->value, b->kind, &value);
  }
}

int s_InputInitialize(LogicBlock* block, void** instance, uint8_t kind) {
  LogicsPageInput* b = s_New<LogicsPageInput>(block, kind);
  if (!b) return -1;
  uuid_Clear(&b->link);
  const char* link = JSON_getString(block->json, "link", nullptr, nullptr);
  if (!link || uuid_Parse(&b->link, link) != 0) uuid_Clear(&b->link);
  if (b->port.scope >= 3) b->port.point = s_CreatePoint(block, b->port.scope, s_InputDescription(block, kind));
  block->GetOutputPtr = s_InputGetOutput;
  block->Work = s_InputWork;
  block->Dispose = s_Dispose;
  *instance = b;
  return 0;
}

// ---- output blocks ----

int s_OutputGetOutput(void* instance, const char* type, const char* name, void** out) {
  PortBlock* b = &static_cast<LogicsPageOutput*>(instance)->port;
  if (!type || !name || !out || strcmp(type, kKinds[b->kind].port) != 0 || strcmp(name, "Value") != 0) return 0;
  *out = s_ValueAddress(&b->value, b->kind);
  return 1;
}

int s_OutputGetInput(void* instance, const char* type, const char* name, void** out) {
  PortBlock* b = &static_cast<LogicsPageOutput*>(instance)->port;
  if (!type || !name || !out || strcmp(type, kKinds[b->kind].port) != 0 || strcmp(name, "Input") != 0) return 0;
  *out = &b->input;
  return 1;
}

void s_OutputWork(void* instance, double, int32_t) {
  PortBlock* b = &static_cast<LogicsPageOutput*>(instance)->port;
  if (!b->input) return;
  s_Take(&b->value, b->kind, b->input);
  if (!b->point) return;
  ComValue value;
  s_ToComValue(&b->value, b->kind, &value);
  VirtualPoint_SetValue(b->point, &value);
}

int s_OutputInitialize(LogicBlock* block, void** instance, uint8_t kind) {
  LogicsPageOutput* b = s_New<LogicsPageOutput>(block, kind);
  if (!b) return -1;
  if (b->port.scope >= 3) b->port.point = s_CreatePoint(block, b->port.scope, s_OutputDescription(block, kind));
  block->GetOutputPtr = s_OutputGetOutput;
  block->GetInputPtr = s_OutputGetInput;
  block->Work = s_OutputWork;
  block->Dispose = s_Dispose;
  *instance = b;
  return 0;
}

}  // namespace

void** Logics_PageInput_Slot(void* instance) {
  return instance ? &static_cast<LogicsPageInput*>(instance)->port.input : nullptr;
}

void* Logics_PageOutput_Value(void* instance) {
  LogicsPageOutput* b = static_cast<LogicsPageOutput*>(instance);
  return b ? s_ValueAddress(&b->port.value, b->port.kind) : nullptr;
}

int Logics_BooleanInput_Initialize(LogicBlock* block, void** instance) {
  return s_InputInitialize(block, instance, KIND_BOOL);
}
int Logics_DecimalInput_Initialize(LogicBlock* block, void** instance) {
  return s_InputInitialize(block, instance, KIND_DEC);
}
int Logics_StringInput_Initialize(LogicBlock* block, void** instance) {
  return s_InputInitialize(block, instance, KIND_STRING);
}
int Logics_BooleanOutput_Initialize(LogicBlock* block, void** instance) {
  return s_OutputInitialize(block, instance, KIND_BOOL);
}
int Logics_DecimalOutput_Initialize(LogicBlock* block, void** instance) {
  return s_OutputInitialize(block, instance, KIND_DEC);
}
int Logics_StringOutput_Initialize(LogicBlock* block, void** instance) {
  return s_OutputInitialize(block, instance, KIND_STRING);
}
