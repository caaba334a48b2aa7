// libFuzzer target of the WebAssembly engine: loads, pre-decodes, instantiates
// with stub imports and runs the start function and every exported function (zero
// arguments of the right types) under a small budget, three times: in slices of
// 1, of 97 and in one slice, on fresh instances; all runs must end alike. A Build -2 after
// a successful Load means the pre-decoder disagrees with the validator and is
// treated as a crash.
//
// Seeds: every module the engine tests assemble or build by hand and the compiled
// C programs (see Wasm.cmake). Run with scripts/fuzz or ninja wasm_fuzz_run in the
// fuzz build.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "WasmCode.h"
#include "WasmExec.h"
#include "WasmInstance.h"
#include "WasmModule.h"

namespace {

uint32_t g_hostCalls = 0;

// Mostly goes on; now and then yields, exits, fails or grows the memory.
int32_t Stub(void*, WasmInstance* instance, const WasmValue* args, WasmValue* results) {
  uint32_t n = ++g_hostCalls;
  (void)args;
  results[0].value.u64 = n;  // at least one result slot always exists in the executor
  switch (n % 11) {
    case 3: return 1;
    case 5: WasmInstance_GrowMemory(instance, 1); return 0;
    case 7: WasmInstance_Halt(instance, 7); return 2;
    case 9: return -3;
    default: return 0;
  }
}

char Letter(uint8_t t) {
  switch (t) {
    case WASM_TYPE_I32: return 'i';
    case WASM_TYPE_I64: return 'I';
    case WASM_TYPE_F32: return 'f';
    default: return 'F';
  }
}

struct Outcome {
  int rc;
  uint32_t executed;
  WasmTrap trap;
  uint64_t results[16];
};

// One call in slices until it ends or kLimit instructions ran; the last slice is
// cut so that every run stops at the same instruction.
constexpr uint32_t kLimit = 4000;

Outcome RunFunction(WasmExec* ex, WasmInstance* inst, uint32_t index, uint32_t slice) {
  Outcome out;
  memset(&out, 0, sizeof out);
  const WasmFuncType* t = WasmModule_GetFuncType(inst->module, index);
  if (!t) abort();
  std::vector<WasmValue> args(t->paramCount);
  for (uint32_t i = 0; i < t->paramCount; i++) {
    args[i].type = t->params[i];
    args[i].value.u64 = 0;
  }
  out.rc = WasmExec_Start(ex, inst, index, args.data(), t->paramCount);
  if (out.rc != 0) return out;
  for (;;) {
    uint32_t executed = 0, budget = slice < kLimit - out.executed ? slice : kLimit - out.executed;
    int rc = WasmExec_Run(ex, budget, &executed);
    if (executed > budget || (rc == 1 && executed != budget)) abort();  // slices end exactly
    out.executed += executed;
    out.rc = rc;
    if ((rc == 1 || rc == 2) && out.executed < kLimit) continue;
    break;
  }
  if (out.rc == -1) {
    const WasmTrap* trap = WasmExec_GetTrap(ex);
    if (!trap || trap->code < 1 || trap->code > 10) abort();
    out.trap = *trap;
  } else if (out.rc == 0) {
    WasmValue results[16];
    uint32_t count = 0;
    if (WasmExec_GetResults(ex, results, 16, &count) != 0 || count != t->resultCount) abort();
    for (uint32_t i = 0; i < count; i++) out.results[i] = results[i].value.u64;
  } else if (out.rc != 1 && out.rc != 2 && out.rc != 3) {
    abort();
  }
  return out;
}

struct Run {
  int created;
  std::vector<Outcome> outcomes;
  std::vector<uint8_t> memory;
  std::vector<uint64_t> globals;
};

// A fresh instance runs the start function and every exported function in turn.
Run RunAll(const WasmAllocator* allocator, WasmModule* module, WasmCode* code, const std::vector<WasmHostImport>& rows,
           uint32_t slice) {
  Run run;
  WasmInstanceOptions options = {16, 512, 48};
  WasmInstance* inst = nullptr;
  WasmError error;
  g_hostCalls = 0;
  run.created = WasmInstance_Create(allocator, module, code, rows.data(), (uint32_t)rows.size(), nullptr, &options,
                                    &inst, &error);
  if (run.created != 0) return run;
  WasmExec ex;
  if (WasmExec_Init(&ex, allocator, options.valueStackSlots, options.callFrames) != 0) abort();
  uint32_t start;
  if (WasmInstance_GetStart(inst, &start) == 0) run.outcomes.push_back(RunFunction(&ex, inst, start, slice));
  for (uint32_t i = 0; i < module->exportCount && i < 32; i++)
    if (module->exports[i].kind == WASM_KIND_FUNCTION)
      run.outcomes.push_back(RunFunction(&ex, inst, module->exports[i].index, slice));
  WasmExec_Dispose(&ex);
  uint32_t size = 0;
  uint8_t* mem = WasmInstance_GetMemory(inst, &size);
  if (mem) run.memory.assign(mem, mem + size);
  for (uint32_t i = 0; i < inst->globalCount; i++) run.globals.push_back(inst->globals[i].u64);
  WasmInstance_Dispose(inst);
  return run;
}

bool Same(const Run& a, const Run& b) {
  if (a.created != b.created || a.outcomes.size() != b.outcomes.size() || a.memory != b.memory ||
      a.globals != b.globals)
    return false;
  for (size_t i = 0; i < a.outcomes.size(); i++)
    if (memcmp(&a.outcomes[i], &b.outcomes[i], sizeof(Outcome)) != 0) return false;
  return true;
}

void* Alloc(size_t size) { return malloc(size); }
void Free(void* p) { free(p); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const WasmAllocator allocator = {Alloc, Free};
  WasmError error;
  WasmModule* module = nullptr;
  if (WasmModule_Load(&allocator, data, size, &module, &error) != 0) {
    if (module || error.code == 0 || strlen(error.text) > 95) abort();
    return 0;
  }
  WasmCode* code = nullptr;
  int rc = WasmCode_Build(&allocator, module, &code, &error);
  if (rc == -2) abort();
  if (rc != 0) {
    WasmModule_Dispose(module);
    return 0;
  }
  // One stub row per function import, spelling the import's own signature.
  std::vector<std::string> names, sigs;
  names.reserve(2 * module->importCount);
  sigs.reserve(module->importCount);
  std::vector<WasmHostImport> rows;
  for (uint32_t i = 0; i < module->importCount; i++) {
    const WasmImport* im = &module->imports[i];
    if (im->kind != WASM_KIND_FUNCTION) continue;
    const WasmFuncType* t = &module->types[im->typeIndex];
    std::string sig;
    for (uint32_t k = 0; k < t->paramCount; k++) sig += Letter(t->params[k]);
    sig += ':';
    for (uint32_t k = 0; k < t->resultCount; k++) sig += Letter(t->results[k]);
    names.emplace_back((const char*)im->module.data, im->module.length);
    names.emplace_back((const char*)im->field.data, im->field.length);
    sigs.push_back(sig);
    rows.push_back({names[names.size() - 2].c_str(), names.back().c_str(), sigs.back().c_str(), Stub});
  }
  // Slices of 1 run the internal code alone (no fused group fits in them); slices
  // of 97 end inside fused groups; one slice of kLimit runs them throughout. All
  // must reach the same outcomes and state.
  Run small = RunAll(&allocator, module, code, rows, 1);
  if (!Same(RunAll(&allocator, module, code, rows, 97), small)) abort();
  if (!Same(RunAll(&allocator, module, code, rows, kLimit), small)) abort();
  WasmCode_Dispose(code);
  WasmModule_Dispose(module);
  return 0;
}
