// Cost of one WasmExec_Run slice of 125 instructions (enter, run, leave) on an
// endless loop of cheap instructions, as the MCU scheduler spends them.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "WasmCode.h"
#include "WasmExec.h"
#include "WasmInstance.h"
#include "WasmModule.h"

namespace {

void* s_Alloc(size_t size) { return malloc(size); }
void s_Free(void* p) { free(p); }

// (func (export "spin") (local i32) (loop (local.set 0 (i32.add (local.get 0) (i32.const 1))) (br 0)))
const uint8_t kSpin[] = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00, 0x01, 0x04, 0x01, 0x60, 0x00, 0x00,
                         0x03, 0x02, 0x01, 0x00, 0x07, 0x08, 0x01, 0x04, 's',  'p',  'i',  'n',  0x00, 0x00,
                         0x0A, 0x12, 0x01, 0x10, 0x01, 0x01, 0x7F, 0x03, 0x40, 0x20, 0x00, 0x41, 0x01, 0x6A,
                         0x21, 0x00, 0x0C, 0x00, 0x0B, 0x0B};

void BM_Slice125(benchmark::State& state) {
  const WasmAllocator a = {s_Alloc, s_Free};
  WasmModule* m = nullptr;
  WasmCode* c = nullptr;
  WasmInstance* inst = nullptr;
  WasmError e;
  if (WasmModule_Load(&a, kSpin, sizeof kSpin, &m, &e) || WasmCode_Build(&a, m, &c, &e) ||
      WasmInstance_Create(&a, m, c, nullptr, 0, nullptr, nullptr, &inst, &e)) {
    state.SkipWithError(e.text);
    return;
  }
  WasmExec ex;
  WasmExec_Init(&ex, &a, 0, 0);
  WasmExec_Start(&ex, inst, 0, nullptr, 0);
  uint64_t total = 0;
  for (auto _ : state) {
    uint32_t executed = 0;
    int rc = WasmExec_Run(&ex, 125, &executed);
    benchmark::DoNotOptimize(rc);
    total += executed;
  }
  state.counters["instr/slice"] = benchmark::Counter((double)total / (double)state.iterations());
  WasmExec_Dispose(&ex);
  WasmInstance_Dispose(inst);
  WasmCode_Dispose(c);
  WasmModule_Dispose(m);
}
BENCHMARK(BM_Slice125);

}  // namespace

BENCHMARK_MAIN();
