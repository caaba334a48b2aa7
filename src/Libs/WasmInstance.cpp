// WebAssembly instance and linear memory.
//
// Only function imports can be satisfied (by rows of the owner's host table);
// imports of tables, memories and globals always stay unresolved. The start
// function is not run here: the owner runs it through WasmExec after
// WasmInstance_GetStart.
#include "WasmInstance.h"

#include <cstdio>
#include <cstring>

#include "WasmInternal.h"

constexpr uint32_t kPageBytes = 65536;
constexpr uint32_t kMaxHostParams = 16;
constexpr uint32_t kMaxHostResults = 4;

// ---- Import matching ----

static char s_Letter(uint8_t type) {
  switch (type) {
    case WASM_TYPE_I32: return 'i';
    case WASM_TYPE_I64: return 'I';
    case WASM_TYPE_F32: return 'f';
    case WASM_TYPE_F64: return 'F';
    default: return '?';
  }
}

static bool s_NameIs(const WasmName* name, const char* text) { return WasmName_Compare(name, text) == 0; }

static bool s_SignatureMatches(const WasmFuncType* t, const char* sig) {
  if (!sig) return false;
  for (uint32_t i = 0; i < t->paramCount; i++)
    if (sig[i] != s_Letter(t->params[i])) return false;
  const char* p = sig + t->paramCount;
  if (*p == '\0') return t->resultCount == 0;
  if (*p != ':') return false;
  p++;
  for (uint32_t i = 0; i < t->resultCount; i++)
    if (p[i] != s_Letter(t->results[i])) return false;
  return p[t->resultCount] == '\0';
}

static bool s_HostType(const WasmFuncType* t) {
  return t->paramCount <= kMaxHostParams && t->resultCount <= kMaxHostResults;
}

static WasmHostFunction s_Match(const WasmModule* m, const WasmImport* im, const WasmHostImport* rows,
                                uint32_t count) {
  if (im->kind != WASM_KIND_FUNCTION || !rows) return NULL;
  const WasmFuncType* t = &m->types[im->typeIndex];
  if (!s_HostType(t)) return NULL;
  for (uint32_t i = 0; i < count; i++) {
    const WasmHostImport* row = &rows[i];
    if (!row->module || !row->field || !row->function) continue;
    if (!s_NameIs(&im->module, row->module) || !s_NameIs(&im->field, row->field)) continue;
    if (s_SignatureMatches(t, row->signature)) return row->function;
  }
  return NULL;
}

namespace {

// Appends into a text buffer; remembers when something did not fit.
struct TextOut {
  char* text;
  size_t size;
  size_t length;
  bool cut;
};

}  // namespace

static void s_Put(TextOut* o, const char* s, size_t n) {
  if (!o->text) return;
  for (size_t i = 0; i < n; i++) {
    if (o->length + 1 >= o->size) {
      o->cut = true;
      break;
    }
    o->text[o->length++] = s[i];
  }
  o->text[o->length] = '\0';
}

static void s_PutText(TextOut* o, const char* s) { s_Put(o, s, strlen(s)); }

static void s_PutSignature(TextOut* o, const WasmFuncType* t) {
  if (!s_HostType(t)) {
    s_PutText(o, "?");
    return;
  }
  char sig[kMaxHostParams + kMaxHostResults + 2];
  size_t n = 0;
  for (uint32_t i = 0; i < t->paramCount; i++) sig[n++] = s_Letter(t->params[i]);
  sig[n++] = ':';
  for (uint32_t i = 0; i < t->resultCount; i++) sig[n++] = s_Letter(t->results[i]);
  s_Put(o, sig, n);
}

int WasmInstance_CheckImports(const WasmModule* module, const WasmHostImport* hostTable, uint32_t rowCount,
                              char* text, size_t size) {
  TextOut o = {text && size ? text : NULL, size, 0, false};
  if (o.text) o.text[0] = '\0';
  if (!module) return 0;
  int unresolved = 0;
  for (uint32_t i = 0; i < module->importCount; i++) {
    const WasmImport* im = &module->imports[i];
    if (s_Match(module, im, hostTable, rowCount)) continue;
    if (unresolved++) s_PutText(&o, ", ");
    s_Put(&o, (const char*)im->module.data, im->module.length);
    s_PutText(&o, ".");
    s_Put(&o, (const char*)im->field.data, im->field.length);
    switch (im->kind) {
      case WASM_KIND_FUNCTION: {
        s_PutText(&o, " [");
        s_PutSignature(&o, &module->types[im->typeIndex]);
        for (uint32_t r = 0; hostTable && r < rowCount; r++) {
          const WasmHostImport* row = &hostTable[r];
          if (!row->module || !row->field || !row->function) continue;
          if (!s_NameIs(&im->module, row->module) || !s_NameIs(&im->field, row->field)) continue;
          s_PutText(&o, " != ");
          s_PutText(&o, row->signature ? row->signature : "?");
          break;
        }
        s_PutText(&o, "]");
        break;
      }
      case WASM_KIND_TABLE: s_PutText(&o, " (table)"); break;
      case WASM_KIND_MEMORY: s_PutText(&o, " (memory)"); break;
      default: s_PutText(&o, " (global)"); break;
    }
  }
  if (o.text && o.cut && o.size >= 4) memcpy(o.text + o.length - 3, "...", 3);
  return unresolved;
}

// ---- Creation ----

void WasmInstance_Dispose(WasmInstance* instance) {
  if (!instance) return;
  const WasmAllocator* a = &instance->allocator;
  WasmAllocator_Release(a, instance->memory);
  WasmAllocator_Release(a, instance->globals);
  WasmAllocator_Release(a, instance->table);
  WasmAllocator_Release(a, instance->hostFunctions);
  a->Free(instance);
}

static int s_Evaluate(const WasmConstExpr* e, WasmSlot* out, WasmError* error) {
  out->u64 = 0;
  switch (e->opcode) {
    case 0x41:
    case 0x43: out->u32 = e->value.u32; return 0;
    case 0x42:
    case 0x44: out->u64 = e->value.u64; return 0;
    case 0x23:
      return WasmError_Set(error, -7, 0,
                           "global.get of an imported global in a constant expression (imports of globals are "
                           "not supported)");
    default: return WasmError_Set(error, -2, 0, "unknown constant expression");
  }
}

static int s_Fill(WasmInstance* inst, const WasmModule* m, const WasmHostImport* rows, uint32_t rowCount,
                  WasmError* error) {
  const WasmAllocator* a = &inst->allocator;
  if (m->importedFunctions) {
    inst->hostFunctions = (WasmHostFunction*)WasmAllocator_Calloc(a, m->importedFunctions, sizeof(WasmHostFunction));
    if (!inst->hostFunctions) return WasmError_Set(error, -5, 0, "out of memory");
    inst->hostFunctionCount = m->importedFunctions;
    uint32_t f = 0;
    for (uint32_t i = 0; i < m->importCount; i++) {
      if (m->imports[i].kind != WASM_KIND_FUNCTION) continue;
      inst->hostFunctions[f] = s_Match(m, &m->imports[i], rows, rowCount);
      if (!inst->hostFunctions[f]) return WasmError_Set(error, -7, 0, "unresolved import");
      f++;
    }
  }
  if (m->totalGlobals) {
    inst->globals = (WasmSlot*)WasmAllocator_Calloc(a, m->totalGlobals, sizeof(WasmSlot));
    if (!inst->globals) return WasmError_Set(error, -5, 0, "out of memory");
    inst->globalCount = m->totalGlobals;
    for (uint32_t i = 0; i < m->globalCount; i++) {
      int rc = s_Evaluate(&m->globals[i].init, &inst->globals[m->importedGlobals + i], error);
      if (rc < 0) return rc;
    }
  }
  if (m->hasTable) {
    inst->hasTable = 1;
    inst->tableSize = m->tableLimits.min;
    if (inst->tableSize) {
      inst->table = (uint32_t*)WasmAllocator_Calloc(a, inst->tableSize, sizeof(uint32_t));
      if (!inst->table) return WasmError_Set(error, -5, 0, "out of memory");
      memset(inst->table, 0xFF, inst->tableSize * sizeof(uint32_t));
    }
  }
  if (m->hasMemory) {
    uint32_t declared = m->memoryLimits.hasMax ? m->memoryLimits.max : 65535;
    uint32_t max = declared < inst->memoryCapPages ? declared : inst->memoryCapPages;
    if (max > 65535) max = 65535;
    if (max < m->memoryLimits.min) max = m->memoryLimits.min;
    inst->hasMemory = 1;
    inst->maximumPages = max;
    inst->currentPages = m->memoryLimits.min;
    inst->memorySize = inst->currentPages * kPageBytes;
    if (inst->memorySize) {
      inst->memory = (uint8_t*)WasmAllocator_Calloc(a, inst->memorySize, 1);
      if (!inst->memory) return WasmError_Set(error, -5, 0, "out of memory");
    }
  }
  for (uint32_t i = 0; i < m->elemSegmentCount; i++) {
    const WasmElemSegment* seg = &m->elemSegments[i];
    WasmSlot offset;
    int rc = s_Evaluate(&seg->offset, &offset, error);
    if (rc < 0) return rc;
    uint64_t end = (uint64_t)offset.u32 + seg->count;
    if (end > inst->tableSize) return WasmError_Set(error, -8, 0, "out of bounds table access");
    if (seg->count) memcpy(inst->table + offset.u32, seg->indices, seg->count * sizeof(uint32_t));
  }
  for (uint32_t i = 0; i < m->dataSegmentCount; i++) {
    const WasmDataSegment* seg = &m->dataSegments[i];
    WasmSlot offset;
    int rc = s_Evaluate(&seg->offset, &offset, error);
    if (rc < 0) return rc;
    uint64_t end = (uint64_t)offset.u32 + seg->length;
    if (end > inst->memorySize) return WasmError_Set(error, -8, 0, "out of bounds memory access");
    if (seg->length) memcpy(inst->memory + offset.u32, seg->bytes, seg->length);
  }
  return 0;
}

int WasmInstance_Create(const WasmAllocator* allocator, const WasmModule* module, const WasmCode* code,
                        const WasmHostImport* hostTable, uint32_t rowCount, void* user,
                        const WasmInstanceOptions* options, WasmInstance** instance, WasmError* error) {
  WasmError_Clear(error);
  if (instance) *instance = NULL;
  if (!WasmAllocator_IsValid(allocator) || !module || !code || !instance)
    return WasmError_Set(error, -6, 0, "NULL argument");
  if (code->module != module) return WasmError_Set(error, -6, 0, "the code was built for another module");
  if (rowCount && !hostTable) return WasmError_Set(error, -6, 0, "NULL import table");
  uint32_t cap = options && options->memoryCapPages ? options->memoryCapPages : WASM_MAX_MEMORY_PAGES;
  if (cap > 65535) cap = 65535;
  uint32_t slots = options && options->valueStackSlots ? options->valueStackSlots : 2048;
  uint32_t frames = options && options->callFrames ? options->callFrames : 256;

  int unresolved = WasmInstance_CheckImports(module, hostTable, rowCount, NULL, 0);
  if (unresolved) {
    char text[96];
    int n = snprintf(text, sizeof(text), "%d unresolved import%s: ", unresolved, unresolved == 1 ? "" : "s");
    WasmInstance_CheckImports(module, hostTable, rowCount, text + n, sizeof(text) - (size_t)n);
    return WasmError_Set(error, -7, 0, "%s", text);
  }
  if (module->hasMemory) {
    if (module->memoryLimits.min > WASM_MAX_MEMORY_PAGES)
      return WasmError_Set(error, -4, 0, "initial memory larger than WASM_MAX_MEMORY_PAGES");
    if (module->memoryLimits.min > cap)
      return WasmError_Set(error, -4, 0, "initial memory larger than the instance's memory cap");
  }
  if (module->hasTable && module->tableLimits.min > WASM_MAX_TABLE_SIZE)
    return WasmError_Set(error, -4, 0, "initial table larger than WASM_MAX_TABLE_SIZE");
  if (module->totalGlobals > WASM_MAX_GLOBALS) return WasmError_Set(error, -4, 0, "more globals than WASM_MAX_GLOBALS");

  WasmInstance* inst = (WasmInstance*)WasmAllocator_Calloc(allocator, 1, sizeof(WasmInstance));
  if (!inst) return WasmError_Set(error, -5, 0, "out of memory");
  inst->allocator = *allocator;
  inst->module = module;
  inst->code = code;
  inst->user = user;
  inst->memoryCapPages = cap;
  inst->valueStackSlots = slots;
  inst->callFrames = frames;
  int rc = s_Fill(inst, module, hostTable, rowCount, error);
  if (rc < 0) {
    WasmInstance_Dispose(inst);
    return rc;
  }
  *instance = inst;
  return 0;
}

// ---- Accessors ----

int WasmInstance_GetStart(const WasmInstance* instance, uint32_t* functionIndex) {
  if (!instance || !functionIndex || !instance->module->hasStart) return -1;
  *functionIndex = instance->module->startIndex;
  return 0;
}

int WasmInstance_GetGlobal(const WasmInstance* instance, uint32_t globalIndex, WasmValue* value) {
  if (!instance || !value || globalIndex >= instance->globalCount) return -1;
  const WasmGlobalType* t = WasmModule_GetGlobalType(instance->module, globalIndex);
  if (!t) return -1;
  value->type = t->type;
  value->value.u64 = 0;
  if (t->type == WASM_TYPE_I32 || t->type == WASM_TYPE_F32)
    value->value.u32 = instance->globals[globalIndex].u32;
  else
    value->value.u64 = instance->globals[globalIndex].u64;
  return 0;
}

uint8_t* WasmInstance_GetMemory(WasmInstance* instance, uint32_t* size) {
  if (size) *size = 0;
  if (!instance || !instance->memory) return NULL;
  if (size) *size = instance->memorySize;
  return instance->memory;
}

uint32_t WasmInstance_GrowMemory(WasmInstance* instance, uint32_t deltaPages) {
  if (!instance || !instance->hasMemory) return 0xFFFFFFFF;
  uint32_t old = instance->currentPages;
  if (deltaPages == 0) return old;
  if (deltaPages > instance->maximumPages - old) return 0xFFFFFFFF;
  uint64_t newSize = (uint64_t)(old + deltaPages) * kPageBytes;
  if (newSize > SIZE_MAX) return 0xFFFFFFFF;
  uint8_t* block = (uint8_t*)instance->allocator.Alloc((size_t)newSize);
  if (!block) return 0xFFFFFFFF;
  if (instance->memorySize) memcpy(block, instance->memory, instance->memorySize);
  memset(block + instance->memorySize, 0, (size_t)(newSize - instance->memorySize));
  WasmAllocator_Release(&instance->allocator, instance->memory);
  instance->memory = block;
  instance->currentPages = old + deltaPages;
  instance->memorySize = (uint32_t)newSize;
  return old;
}

uint8_t* WasmInstance_MemPtr(WasmInstance* instance, uint32_t address, uint32_t length) {
  if (!instance || !instance->memory) return NULL;
  if ((uint64_t)address + length > instance->memorySize) return NULL;
  return instance->memory + address;
}

int WasmInstance_MemRead(WasmInstance* instance, uint32_t address, void* buffer, uint32_t length) {
  if (!buffer && length) return -1;
  uint8_t* p = WasmInstance_MemPtr(instance, address, length);
  if (!p) return -1;
  if (length) memcpy(buffer, p, length);
  return 0;
}

int WasmInstance_MemWrite(WasmInstance* instance, uint32_t address, const void* buffer, uint32_t length) {
  if (!buffer && length) return -1;
  uint8_t* p = WasmInstance_MemPtr(instance, address, length);
  if (!p) return -1;
  if (length) memcpy(p, buffer, length);
  return 0;
}

int WasmInstance_ReadU16(WasmInstance* instance, uint32_t address, uint16_t* value) {
  uint8_t* p = WasmInstance_MemPtr(instance, address, 2);
  if (!p || !value) return -1;
  *value = WasmMem_ReadU16(p);
  return 0;
}

int WasmInstance_ReadU32(WasmInstance* instance, uint32_t address, uint32_t* value) {
  uint8_t* p = WasmInstance_MemPtr(instance, address, 4);
  if (!p || !value) return -1;
  *value = WasmMem_ReadU32(p);
  return 0;
}

int WasmInstance_ReadU64(WasmInstance* instance, uint32_t address, uint64_t* value) {
  uint8_t* p = WasmInstance_MemPtr(instance, address, 8);
  if (!p || !value) return -1;
  *value = WasmMem_ReadU64(p);
  return 0;
}

int WasmInstance_WriteU16(WasmInstance* instance, uint32_t address, uint16_t value) {
  uint8_t* p = WasmInstance_MemPtr(instance, address, 2);
  if (!p) return -1;
  WasmMem_WriteU16(p, value);
  return 0;
}

int WasmInstance_WriteU32(WasmInstance* instance, uint32_t address, uint32_t value) {
  uint8_t* p = WasmInstance_MemPtr(instance, address, 4);
  if (!p) return -1;
  WasmMem_WriteU32(p, value);
  return 0;
}

int WasmInstance_WriteU64(WasmInstance* instance, uint32_t address, uint64_t value) {
  uint8_t* p = WasmInstance_MemPtr(instance, address, 8);
  if (!p) return -1;
  WasmMem_WriteU64(p, value);
  return 0;
}

void WasmInstance_Halt(WasmInstance* instance, int32_t exitCode) {
  if (instance) instance->exitCode = exitCode;
}

int32_t WasmInstance_GetExitCode(const WasmInstance* instance) { return instance ? instance->exitCode : 0; }
