// Differential tests: C programs compiled for wasm32 by clang at build time run
// in this engine, in wabt's wasm-interp and in node's WebAssembly; the integer
// checksums (NaNs folded as one canonical value) must agree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ProcessRun.h"
#include "WasmTestUtil.h"

using namespace wasmtest;

namespace {

const char* const kPrograms[] = {"ints", "floats", "coremark", "fib", "sha256", "float"};

// OVEX_WASM_DIFF_DIR: where the build put the compiled programs.
std::string Path(const char* name) { return std::string(OVEX_WASM_DIFF_DIR) + "/" + name + ".wasm"; }

// "run() => i32:N" (a trap prints an error there and still exits 0).
bool PeerInterp(const std::string& path, uint32_t* value) {
  ovextest::ProcessResult run = ovextest::RunProcess({"wasm-interp", path, "--run-all-exports"}, true);
  const std::string& out = run.out;
  size_t at = out.find("run() => i32:");
  if (run.status != 0 || at == std::string::npos) {
    ADD_FAILURE() << "wasm-interp: " << out;
    return false;
  }
  *value = (uint32_t)strtoul(out.c_str() + at + 13, nullptr, 10);
  return true;
}

bool PeerNode(const std::string& path, uint32_t* value) {
  ovextest::ProcessResult run = ovextest::RunProcess(
      {"node", "-e",
       "const fs=require('fs');const m=new WebAssembly.Module(fs.readFileSync(process.argv[1]));"
       "console.log(new WebAssembly.Instance(m,{}).exports.run()>>>0)",
       path},
      true);
  const std::string& out = run.out;
  if (run.status != 0 || out.empty()) {
    ADD_FAILURE() << "node: " << out;
    return false;
  }
  *value = (uint32_t)strtoul(out.c_str(), nullptr, 10);
  return true;
}

}  // namespace

class WasmDiff : public ::testing::TestWithParam<const char*> {};

TEST_P(WasmDiff, ChecksumAgreesWithPeers) {
  const char* name = GetParam();
  Engine e;
  Instantiate(e, ReadFileBytes(Path(name)));
  ASSERT_EQ(e.rc, 0) << name << ": " << e.error.text;
  Outcome o = Call(e, "run");
  ASSERT_EQ(o.rc, 0) << name << " " << o.Describe();
  ASSERT_EQ(o.results.size(), 1u);
  uint32_t ours = o.results[0].value.u32, interp = 0, node = 0;
  if (PeerInterp(Path(name), &interp)) {
    EXPECT_EQ(ours, interp) << name << " vs wasm-interp";
  }
  if (PeerNode(Path(name), &node)) {
    EXPECT_EQ(ours, node) << name << " vs node";
  }
  EXPECT_GT(o.executed, 1000u) << name;
}

INSTANTIATE_TEST_SUITE_P(Programs, WasmDiff, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
