// Programs and blocks of the logic engine. A block reads its inputs in place,
// so it sees this pass's value of a source earlier in the "block" order and the
// previous pass's value of one later in it.
#include "Logics/Logic.h"

#include <cstdio>
#include <cstring>

#include "File.h"
#include "JSON/JSON.h"
#include "JSON/jansson_extend.h"
#include "Logics/LogicTypes.h"
#include "OLog/OLog.h"
#include "StringBuffer.h"
#include "VirtualDevice/VirtualDevice.h"
#include "WAllocator.h"
#include "strlib.h"

static const char* const TAG = "Logics";

static constexpr int LOGIC_VERSION = 3;
static constexpr const char* LOGIC_DEFAULT_NAME = "NoName!";
static constexpr size_t LOGIC_STORAGE_MAX = 1024 * 1024;
static constexpr size_t LOGIC_PATH_SIZE = 1024;

// ---- programs ----

int Logic_Initialize(Logics* engine, VirtualDevice* device, json_t* json, Logic* parent, const char* name,
                     Logic** out) {
  if (!engine || !out) return -1;
  *out = nullptr;
  Logic* program = static_cast<Logic*>(WAllocator_Calloc(sizeof(Logic)));
  if (!program) {
    OLOG_ERR(TAG, "Logic_Initialize: no memory for the program");
    return -2;
  }
  program->engine = engine;
  program->device = device;
  program->parent = parent;
  program->json = json ? json_incref(json) : nullptr;
  program->tickCounter = 0;
  program->period = 1.0;
  program->nextTick = 0.0;
  program->saveInterval = 60.0;
  uuid_Clear(&program->id);
  LinkedList_Initialize(&program->blocks);
  int result = name && !(program->name = strdup_(name)) ? -3 : Logic_Read(program);
  if (result == -3) {
    OLOG_ERR(TAG, "Logic_Initialize: no memory for the program's name");
    Logic_Dispose(program);
    return -2;
  }
  if (result != 0) {
    OLOG_ERR(TAG, "Failed to read Logics application! Errorcode: %i", result);
    Logic_Dispose(program);
    return -3;
  }
  Logic_ReadBlocks(program);
  Logic_ConnectBlocks(program);

  if (!parent) {
    program->task = StateMachineWorker_CreateTask(program, Logic_TaskWork, "Logic", program->id.text);
    if (!program->task) {
      OLOG_ERR(TAG, "StateMachineWorker_CreateTask(Logic/%s) failed - the program does not run", program->id.text);
      Logic_Dispose(program);
      return -6;
    }
  }
  *out = program;
  return 0;
}

int Logic_Read(Logic* program) {
  if (!program || !program->json) return -1;
  const json_t* json = program->json;
  int32_t version = 0;
  jansson_extend_getIntValueByName(json, "version", &version);
  if (version != LOGIC_VERSION) return -2;

  if (program->parent) {
    program->period = program->parent->period;
    program->saveInterval = program->parent->saveInterval;
    uuid_Clear(&program->id);
  } else {
    const char* id = nullptr;
    if (jansson_extend_getStringValueByName(json, "id", &id) != 0 || uuid_Parse(&program->id, id) != 0) {
      uuid_Generate(&program->id);
    }
  }
  program->enabled = JSON_getBool(json, "enabled", 1, nullptr) ? 1 : 0;
  const char* name = JSON_getString(json, "name", LOGIC_DEFAULT_NAME, nullptr);
  char* copy = strdup_(name);
  if (!copy) return -3;
  WAllocator_Free(program->name);
  program->name = copy;

  if (program->enabled && !json_is_array(json_object_get(json, "block"))) return -4;
  return 0;
}

int Logic_ReadBlocks(Logic* program) {
  if (!program || !program->json) return 0;
  const json_t* blocks = json_object_get(program->json, "block");
  for (size_t i = 0;; i++) {
    json_t* entry = json_array_get(blocks, i);
    if (!entry) break;
    LogicBlock* block = nullptr;
    if (LogicBlock_Initialize(program, entry, &block) != 0) continue;
    if (LinkedList_AddLast(&program->blocks, block) != 0) LogicBlock_Dispose(block);
  }
  return 0;
}

int Logic_ConnectBlocks(Logic* program) {
  if (!program) return 0;
  for (LinkedListNode* node = program->blocks.first; node; node = node->next) {
    Logic_ConnectBlock(program, static_cast<LogicBlock*>(node->item));
  }
  return 0;
}

void Logic_ConnectBlock(Logic* program, LogicBlock* block) {
  if (!program || !block) return;
  for (size_t i = 0;; i++) {
    const json_t* entry = json_array_get(block->input, i);
    if (!entry) break;
    const char* type = nullptr;
    const char* name = nullptr;
    const char* output = nullptr;
    uint32_t sourceId = 0;
    if (jansson_extend_getStringValueByName(entry, "type", &type) != 0 ||
        jansson_extend_getStringValueByName(entry, "name", &name) != 0 ||
        jansson_extend_getStringValueByName(entry, "output", &output) != 0 ||
        jansson_extend_getUIntValueByName(entry, "block", &sourceId) != 0) {
      continue;
    }
    LogicBlock* source = Logic_GetBlock(program, sourceId);
    if (!source) continue;
    void* slot = nullptr;
    if (LogicBlock_GetInput(block, type, name, &slot) != 1 || !slot) {
      OLOG_ERR(TAG,
               "Failed to connect output \"%s\" from block #%u to input \"%s\" of block #%u (GetInput returned False)",
               output, source->blockId, name, block->blockId);
      continue;
    }
    void* value = nullptr;
    if (LogicBlock_GetOutput(source, type, output, &value) == 1) {
      *static_cast<void**>(slot) = value;
    } else {
      OLOG_ERR(TAG,
               "Failed to connect output \"%s\" from block #%u to input \"%s\" of block #%u (GetOutput returned False)",
               output, source->blockId, name, block->blockId);
      *static_cast<void**>(slot) = nullptr;
    }
  }
}

void Logic_TaskWork(StateMachineTask* task, uint64_t now) {
  if (!task) return;
  Logic* program = static_cast<Logic*>(task->owner);
  if (!program) return;
  double seconds = (double)now / 1000.0;
  int32_t tick = -1;
  if (program->nextTick <= seconds) {
    program->nextTick = seconds + program->period;
    // Unsigned arithmetic: the counter wraps instead of overflowing.
    program->tickCounter = (int32_t)((uint32_t)program->tickCounter + 1u);
    tick = program->tickCounter;
  }
  Logic_Work(program, seconds, tick);
}

void Logic_Work(Logic* program, double now, int32_t tick) {
  if (!program) return;
  for (LinkedListNode* node = program->blocks.first; node; node = node->next) {
    LogicBlock_Work(static_cast<LogicBlock*>(node->item), now, tick);
  }
}

void Logic_Dispose(Logic* program) {
  if (!program) return;
  for (LinkedListNode* node = program->blocks.first; node; node = node->next) {
    LogicBlock_Dispose(static_cast<LogicBlock*>(node->item));
  }
  LinkedList_Dispose(&program->blocks);
  if (program->json) json_decref(program->json);
  if (program->task) StateMachineWorker_DeleteTask(program->task);
  WAllocator_Free(program->name);
  WAllocator_Free(program->fullName);
  WAllocator_Free(program);
}

LogicBlock* Logic_GetBlock(Logic* program, uint32_t id) {
  if (!program) return nullptr;
  for (LinkedListNode* node = program->blocks.first; node; node = node->next) {
    LogicBlock* block = static_cast<LogicBlock*>(node->item);
    if (block->blockId == id) return block;
  }
  return nullptr;
}

LogicBlock* Logic_GetBlockByUUID(Logic* program, const char* uuidText) {
  if (!program || !uuidText) return nullptr;
  for (LinkedListNode* node = program->blocks.first; node; node = node->next) {
    LogicBlock* block = static_cast<LogicBlock*>(node->item);
    if (strcmp(block->id.text, uuidText) == 0) return block;
  }
  return nullptr;
}

void* Logic_GetBlockByTypeAndName(Logic* program, uint32_t type, const char* name) {
  if (!program || !name) return nullptr;
  for (LinkedListNode* node = program->blocks.first; node; node = node->next) {
    LogicBlock* block = static_cast<LogicBlock*>(node->item);
    if (block->type != type) continue;
    const char* blockName = nullptr;
    if (LogicBlock_GetConstant_STRING(block, "Name", &blockName) && strcmp(blockName, name) == 0) {
      return block->instance;
    }
  }
  return nullptr;
}

const char* Logic_GetFullName(Logic* program) {
  if (!program) return nullptr;
  if (program->fullName) return program->fullName;
  const char* own = program->name ? program->name : "";
  if (program->parent) {
    const char* parentName = Logic_GetFullName(program->parent);
    if (parentName == g_StringBuffer) {
      // The parent's copy could not be kept: its name is already in the buffer.
      size_t length = strlen(g_StringBuffer);
      snprintf(g_StringBuffer + length, STRING_BUFFER_SIZE - length, "/%s", own);
    } else {
      snprintf(g_StringBuffer, STRING_BUFFER_SIZE, "%s/%s", parentName ? parentName : "", own);
    }
  } else {
    snprintf(g_StringBuffer, STRING_BUFFER_SIZE, "%s", own);
  }
  program->fullName = strdup_(g_StringBuffer);
  return program->fullName ? program->fullName : g_StringBuffer;
}

// ---- block storage files ----

// The file's path from a text that is exactly a uuid, in its lower-case form: 0; -1 refused.
static int s_StoragePath(const Logic* program, const char* uuidText, char* path) {
  if (!program || !program->engine || !program->engine->storageFolder || !uuidText) return -1;
  char id[37];
  if (uuid_CanonicalText(uuidText, id) != 0) return -1;
  int n = snprintf(path, LOGIC_PATH_SIZE, "%s/%s.json", program->engine->storageFolder, id);
  return n > 0 && (size_t)n < LOGIC_PATH_SIZE ? 0 : -1;
}

// 0 with *out a new object; 1 no storage (no such file, or one that does not
// parse or holds no object); -1 the file is there but could not be read.
static int s_ReadStorage(Logic* program, const char* uuidText, json_t** out) {
  *out = nullptr;
  char path[LOGIC_PATH_SIZE];
  if (s_StoragePath(program, uuidText, path) != 0) return 1;
  size_t size = 0;
  uint8_t* bytes = File_ReadAllToHeap(path, LOGIC_STORAGE_MAX, &size);
  if (!bytes) return VirtualDevice_FileReadFailed(path, LOGIC_STORAGE_MAX) ? -1 : 1;
  json_t* json = json_loadb(reinterpret_cast<const char*>(bytes), size, 0, nullptr);
  WAllocator_Free(bytes);
  // A block storage file is an object; anything else reads as no storage.
  if (!json_is_object(json)) {
    json_decref(json);
    return 1;
  }
  *out = json;
  return 0;
}

json_t* Logic_GetBlockStorage(Logic* program, const char* uuidText) {
  json_t* json = nullptr;
  s_ReadStorage(program, uuidText, &json);
  return json;
}

int Logic_SetBlockStorage(Logic* program, const char* uuidText, const json_t* json) {
  char path[LOGIC_PATH_SIZE];
  if (!json || s_StoragePath(program, uuidText, path) != 0) return -1;
  char* text = json_dumps(json, JSON_INDENT(1));
  if (!text) return -1;
  int result = File_WriteStringToPath(path, text, 0) == 0 ? 0 : -1;
  JSON_FreeText(text);
  return result;
}

// ---- blocks ----

int LogicBlock_Initialize(Logic* program, json_t* json, LogicBlock** out) {
  if (!out) return -2;
  *out = nullptr;
  LogicBlock* block = static_cast<LogicBlock*>(WAllocator_Calloc(sizeof(LogicBlock)));
  if (!block) return -1;
  block->program = program;
  block->json = json;
  block->input = json_object_get(json, "input");
  block->constant = json_object_get(json, "constant");
  block->persistent = json_object_get(json, "persistent");
  block->interval = 0;
  uuid_Clear(&block->id);

  const char* uuidText = nullptr;
  if (jansson_extend_getUIntValueByName(json, "id", &block->blockId) != 0 ||
      jansson_extend_getUIntValueByName(json, "type", &block->type) != 0 ||
      jansson_extend_getStringValueByName(json, "uuid", &uuidText) != 0) {
    WAllocator_Free(block);
    return -2;
  }
  // A text that is no uuid leaves the record all zero: such a block keeps its
  // state in memory only, so blocks without a usable uuid never share a file.
  if (uuid_Parse(&block->id, uuidText) != 0) uuid_Clear(&block->id);
  block->storage = nullptr;
  block->nextSave = 0.0;
  block->dirty = 0;
  block->saveNow = 0;

  const LogicBlockType* type = LogicBlockType_Find(block->type);
  void* instance = nullptr;
  if (!type || !type->initialize || type->initialize(block, &instance) != 0) {
    if (block->storage) json_decref(block->storage);
    WAllocator_Free(block);
    return -2;
  }
  block->instance = instance;
  *out = block;
  return 0;
}

static bool s_HasStorageFile(const LogicBlock* block) { return !uuid_IsEmpty(&block->id); }

// Loads the storage object when none is held: 1 held, 0 none, -1 the file is
// there but could not be read (starting afresh would write over it).
static int s_LoadStorage(LogicBlock* block) {
  if (block->storage) return 1;
  if (!s_HasStorageFile(block)) return 0;
  int rc = s_ReadStorage(block->program, block->id.text, &block->storage);
  return rc == 0 ? 1 : rc < 0 ? -1 : 0;
}

void LogicBlock_Work(LogicBlock* block, double now, int32_t tick) {
  if (!block) return;
  if (block->storage && s_HasStorageFile(block) && block->program &&
      (block->saveNow || (block->dirty && block->nextSave <= now))) {
    block->nextSave = now + block->program->saveInterval;
    if (Logic_SetBlockStorage(block->program, block->id.text, block->storage) == 0) {
      block->dirty = 0;
      block->saveNow = 0;
    }
  }
  if (block->interval > 0 && (tick < 0 || tick % block->interval != 0)) return;
  if (block->Work && block->instance) block->Work(block->instance, now, tick);
}

int LogicBlock_GetOutput(LogicBlock* block, const char* type, const char* name, void** out) {
  if (!block || !block->GetOutputPtr || !block->instance) return 0;
  return block->GetOutputPtr(block->instance, type, name, out);
}

int LogicBlock_GetInput(LogicBlock* block, const char* type, const char* name, void** out) {
  if (!block || !block->GetInputPtr || !block->instance) return 0;
  return block->GetInputPtr(block->instance, type, name, out);
}

int LogicBlock_GetConstant(LogicBlock* block, const char* name, json_t** out) {
  if (!block || !name) return 0;
  json_t* value = json_object_get(block->persistent, name);
  if (value) {
    if (out) *out = value;
    return 2;
  }
  value = json_object_get(block->constant, name);
  if (value) {
    if (out) *out = value;
    return 1;
  }
  return 0;
}

int LogicBlock_GetStorageValue(LogicBlock* block, const char* key, json_t** out) {
  if (!block || !key) return -1;
  if (s_LoadStorage(block) != 1) return -1;
  json_t* value = json_object_get(block->storage, key);
  if (!value) return -2;
  if (out) *out = value;
  return 0;
}

int LogicBlock_SetStorageValue(LogicBlock* block, const char* key, json_t* value, uint8_t saveNow) {
  if (!block || !key || !value) {
    if (value) json_decref(value);
    return -1;
  }
  int held = s_LoadStorage(block);
  if (held < 0) {
    json_decref(value);
    return -1;
  }
  if (!held) {
    block->storage = json_object();
    if (!block->storage) {
      json_decref(value);
      return -1;
    }
  }
  if (json_object_set_new(block->storage, key, value) != 0) return -1;  // the reference is released
  block->dirty = 1;
  block->saveNow = saveNow ? 1 : 0;
  return 0;
}

void LogicBlock_Dispose(LogicBlock* block) {
  if (!block) return;
  if (block->Dispose && block->instance) block->Dispose(block->instance);
  if (block->storage) json_decref(block->storage);
  WAllocator_Free(block);
}

// ---- typed readers ----

// The value kinds of the readers: numbers or wholly numeric texts; booleans or numbers above 0.
static int s_ReadDouble(const json_t* value, double* out) { return jansson_extend_getDblValueByName(value, nullptr, out); }
static int s_ReadBool(const json_t* value, uint8_t* out) { return jansson_extend_getBoolValueByName(value, nullptr, out); }

int LogicBlock_GetConstant_WLDEC(LogicBlock* block, const char* name, double* out) {
  json_t* value = nullptr;
  int code = LogicBlock_GetConstant(block, name, &value);
  if (!code || !out) return 0;
  return s_ReadDouble(value, out) == 0 ? code : 0;
}

int LogicBlock_GetConstant_BOOL(LogicBlock* block, const char* name, uint8_t* out) {
  json_t* value = nullptr;
  int code = LogicBlock_GetConstant(block, name, &value);
  if (!code || !out) return 0;
  return s_ReadBool(value, out) == 0 ? code : 0;
}

int LogicBlock_GetConstant_STRING(LogicBlock* block, const char* name, const char** out) {
  json_t* value = nullptr;
  int code = LogicBlock_GetConstant(block, name, &value);
  if (!code || !out || !json_is_string(value)) return 0;
  *out = json_string_value(value);
  return code;
}

int LogicBlock_GetConstant_ENUM(LogicBlock* block, const char* name, uint32_t* out) {
  json_t* value = nullptr;
  int code = LogicBlock_GetConstant(block, name, &value);
  if (!code || !out) return 0;
  return jansson_extend_getUIntValueByName(value, nullptr, out) == 0 ? code : 0;
}

int LogicBlock_GetStorage_WLDEC(LogicBlock* block, const char* key, double* out) {
  json_t* value = nullptr;
  if (LogicBlock_GetStorageValue(block, key, &value) != 0) return -1;
  double parsed;
  if (s_ReadDouble(value, &parsed) != 0) return -2;
  if (out) *out = parsed;
  return 0;
}

int LogicBlock_GetStorage_Bool(LogicBlock* block, const char* key, uint8_t* out) {
  json_t* value = nullptr;
  if (LogicBlock_GetStorageValue(block, key, &value) != 0) return -1;
  uint8_t parsed;
  if (s_ReadBool(value, &parsed) != 0) return -2;
  if (out) *out = parsed;
  return 0;
}

int LogicBlock_SetStorage_WLDEC(LogicBlock* block, const char* key, double value) {
  json_t* held = nullptr;
  if (LogicBlock_GetStorageValue(block, key, &held) == 0 && json_is_number(held) && json_number_value(held) == value) {
    return 1;
  }
  return LogicBlock_SetStorageValue(block, key, json_real(value), 0);
}
