// Runs the export "run" of a module file in this engine as a whole process and
// prints "run() => i32:N" (wasm-interp's form), for the timing script, then
// "executed N instructions" (the engine's own count, for the counting script).
// Slices of 1000000 instructions; a trap prints "run() => error: <text>".
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "WasmCode.h"
#include "WasmExec.h"
#include "WasmInstance.h"
#include "WasmModule.h"

static void* s_Alloc(size_t size) { return malloc(size); }
static void s_Free(void* p) { free(p); }

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s module.wasm\n", argv[0]);
    return 2;
  }
  FILE* f = fopen(argv[1], "rb");
  if (!f) {
    perror(argv[1]);
    return 2;
  }
  std::vector<uint8_t> bytes;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  fclose(f);

  const WasmAllocator allocator = {s_Alloc, s_Free};
  WasmError error;
  WasmModule* module = nullptr;
  WasmCode* code = nullptr;
  WasmInstance* instance = nullptr;
  if (WasmModule_Load(&allocator, bytes.data(), bytes.size(), &module, &error) != 0 ||
      WasmCode_Build(&allocator, module, &code, &error) != 0 ||
      WasmInstance_Create(&allocator, module, code, nullptr, 0, nullptr, nullptr, &instance, &error) != 0) {
    fprintf(stderr, "%s: %d at %u: %s\n", argv[1], error.code, error.offset, error.text);
    return 1;
  }
  const WasmExport* run = WasmModule_FindExport(module, "run", WASM_KIND_FUNCTION);
  WasmExec exec;
  if (!run || WasmExec_Init(&exec, &allocator, 0, 0) != 0 || WasmExec_Start(&exec, instance, run->index, nullptr, 0) != 0) {
    fprintf(stderr, "%s: no runnable export \"run\"\n", argv[1]);
    return 1;
  }
  int rc;
  uint64_t executed = 0;
  uint32_t slice = 0;
  while ((rc = WasmExec_Run(&exec, 1000000, &slice)) == 1) executed += slice;
  executed += slice;
  WasmValue result{};
  uint32_t count = 0;
  if (rc == 0 && WasmExec_GetResults(&exec, &result, 1, &count) == 0 && count == 1)
    printf("run() => i32:%u\n", result.value.u32);
  else if (rc == -1)
    printf("run() => error: %s\n", WasmExec_TrapText(WasmExec_GetTrap(&exec)->code));
  else
    printf("run() => state %d\n", rc);
  printf("executed %llu instructions\n", (unsigned long long)executed);
  WasmExec_Dispose(&exec);
  WasmInstance_Dispose(instance);
  WasmCode_Dispose(code);
  WasmModule_Dispose(module);
  return 0;
}
