// Every allocation of Load, Build, Create and Init fails in turn: each failure is
// -5 "out of memory" from the step that met it, and nothing stays allocated.
#include <gtest/gtest.h>

#include "WasmTestUtil.h"

using namespace wasmtest;

namespace {

int32_t Nop(void*, WasmInstance*, const WasmValue*, WasmValue*) { return 0; }

}  // namespace

TEST(WasmAlloc, EveryAllocationFailureIsCleanlyRefused) {
  Bytes b = Wat(R"((module
    (import "env" "h" (func $h (param i32) (result i32)))
    (memory 2)
    (table 4 funcref)
    (global $g (mut i32) (i32.const 3))
    (global f64 (f64.const 2))
    (func $f (export "f") (param i32) (result i32) (call $h (local.get 0)))
    (func (export "g") (result i32) (global.get $g))
    (elem (i32.const 0) $f $h)
    (data (i32.const 16) "hello")))");
  Bytes custom = Section(0, Cat({Str("ovex.mcu"), Str("x")}));
  b.insert(b.end(), custom.begin(), custom.end());
  const WasmHostImport rows[] = {{"env", "h", "i:i", Nop}};
  bool failedIn[4] = {false, false, false, false};
  for (int64_t n = 1;; n++) {
    FailAt(n);
    WasmError e;
    WasmModule* m = nullptr;
    WasmCode* c = nullptr;
    WasmInstance* inst = nullptr;
    WasmExec ex;
    int step = 0;
    int rc = WasmModule_Load(Alloc(), b.data(), b.size(), &m, &e);
    if (rc == 0) {
      step = 1;
      rc = WasmCode_Build(Alloc(), m, &c, &e);
    }
    if (rc == 0) {
      step = 2;
      rc = WasmInstance_Create(Alloc(), m, c, rows, 1, nullptr, nullptr, &inst, &e);
    }
    if (rc == 0) {
      step = 3;
      rc = WasmExec_Init(&ex, Alloc(), 0, 0);
      if (rc == 0) WasmExec_Dispose(&ex);
    }
    FailAt(0);
    // The pointer of the failing step is NULL, so disposing of all three is safe.
    WasmInstance_Dispose(inst);
    WasmCode_Dispose(c);
    WasmModule_Dispose(m);
    EXPECT_EQ(Live(), 0) << "allocation " << n << " in step " << step;
    if (rc == 0) break;
    failedIn[step] = true;
    EXPECT_EQ(rc, -5) << "allocation " << n << " in step " << step;
    if (step < 3) {
      EXPECT_EQ(e.code, -5);
      EXPECT_STREQ(e.text, "out of memory");
    }
    EXPECT_TRUE(step != 0 || m == nullptr);
    EXPECT_TRUE(step != 1 || c == nullptr);
    EXPECT_TRUE(step != 2 || inst == nullptr);
    ASSERT_LT(n, 1000);
  }
  for (int step = 0; step < 4; step++) EXPECT_TRUE(failedIn[step]) << "no allocation failed in step " << step;
}
