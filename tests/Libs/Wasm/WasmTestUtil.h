// Helpers of the WebAssembly engine tests: modules assembled from WAT by wabt's
// wat2wasm, an allocator that counts blocks and fails the n-th allocation, and a
// call driver that runs every call in one unlimited slice and in slices of 125,
// 7 and 1 instructions and checks that all give the same outcome.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "WasmCode.h"
#include "WasmExec.h"
#include "WasmInstance.h"
#include "WasmModule.h"

namespace wasmtest {

using Bytes = std::vector<uint8_t>;

// Assembles WAT text with wat2wasm and the given extra flags (a failed assembly is
// a test failure). With OVEX_WASM_SEED_DIR set, every module assembled or built by
// hand is also written there as a fuzzing seed.
Bytes Wat(const std::string& text, const std::string& flags = "");
void Seed(const Bytes& bytes);

// Binary building blocks for hand-made modules.
Bytes Leb(uint64_t v);
Bytes Section(uint8_t id, const Bytes& contents);
Bytes Module(const std::vector<Bytes>& sections);  // magic, version, sections
Bytes Cat(const std::vector<Bytes>& parts);
Bytes Str(const std::string& s);  // a name: length and bytes

// The counting allocator. FailAt(n) makes the n-th allocation from now fail
// (0: never); Live() counts blocks not yet freed.
const WasmAllocator* Alloc();
void FailAt(int64_t n);
int64_t Allocations();
int64_t Live();

inline WasmValue I32(int32_t v) {
  WasmValue x{};
  x.type = WASM_TYPE_I32;
  x.value.i32 = v;
  return x;
}
inline WasmValue I64(int64_t v) {
  WasmValue x{};
  x.type = WASM_TYPE_I64;
  x.value.i64 = v;
  return x;
}
inline WasmValue F32Bits(uint32_t bits) {
  WasmValue x{};
  x.type = WASM_TYPE_F32;
  x.value.u32 = bits;
  return x;
}
inline WasmValue F64Bits(uint64_t bits) {
  WasmValue x{};
  x.type = WASM_TYPE_F64;
  x.value.u64 = bits;
  return x;
}
WasmValue F32(float v);
WasmValue F64(double v);

// A module, its code and one instance, all disposed of in reverse.
struct Engine {
  WasmModule* module = nullptr;
  WasmCode* code = nullptr;
  WasmInstance* instance = nullptr;
  WasmError error{};
  int rc = 0;  // first failing step's code
  Bytes bytes;
  const WasmHostImport* rows = nullptr;
  uint32_t rowCount = 0;
  void* user = nullptr;
  WasmInstanceOptions options{};
  bool hasOptions = false;
  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();
};

// Loads, builds and instantiates; on failure rc and error tell which step failed.
void Instantiate(Engine& e, const Bytes& bytes, const WasmHostImport* rows = nullptr, uint32_t rowCount = 0,
                 void* user = nullptr, const WasmInstanceOptions* options = nullptr);

struct Outcome {
  int rc = 0;  // last WasmExec_Run result (0, 3, -1) or the Start result
  std::vector<WasmValue> results;
  WasmTrap trap{};
  int32_t exitCode = 0;
  uint64_t executed = 0;  // instructions over all slices
  uint32_t yields = 0;
  std::string Describe() const;
};
bool operator==(const Outcome& a, const Outcome& b);

// One call in slices of `budget` until it ends (yields are resumed).
Outcome CallOnce(WasmInstance* instance, uint32_t function, const std::vector<WasmValue>& args, uint32_t budget,
                 uint32_t slots = 0, uint32_t frames = 0);
// The same call on a fresh instance in one unlimited slice and in slices of 125,
// 7 and 1; all must agree. `reset` (optional) runs before each call to restore
// host state. e.instance is afterwards the instance of the second call.
Outcome Call(Engine& e, const char* exportName, const std::vector<WasmValue>& args = {}, uint32_t slots = 0,
             uint32_t frames = 0, void (*reset)(void*) = nullptr, void* resetUser = nullptr);


// The bytes of a file (a test failure when missing or empty).
Bytes ReadFileBytes(const std::string& path);

}  // namespace wasmtest
