#include "WasmTestUtil.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "ProcessRun.h"
#include "TestSupport.h"

namespace wasmtest {

// ---- Allocator ----

static int64_t g_allocations = 0;
static int64_t g_failAt = 0;
static std::set<void*>* g_live = nullptr;

static void* s_Alloc(size_t size) {
  g_allocations++;
  if (g_failAt > 0 && --g_failAt == 0) return nullptr;
  void* p = malloc(size ? size : 1);
  if (p) {
    if (!g_live) g_live = new std::set<void*>();
    g_live->insert(p);
  }
  return p;
}

static void s_Free(void* p) {
  if (!p) return;
  if (g_live) {
    auto it = g_live->find(p);
    if (it == g_live->end()) {
      ADD_FAILURE() << "free of a block this allocator did not give";
      return;
    }
    g_live->erase(it);
  }
  free(p);
}

static const WasmAllocator s_allocator = {s_Alloc, s_Free};

const WasmAllocator* Alloc() { return &s_allocator; }
void FailAt(int64_t n) { g_failAt = n; }
int64_t Allocations() { return g_allocations; }
int64_t Live() { return g_live ? (int64_t)g_live->size() : 0; }

WasmValue F32(float v) {
  uint32_t b;
  memcpy(&b, &v, 4);
  return F32Bits(b);
}

WasmValue F64(double v) {
  uint64_t b;
  memcpy(&b, &v, 8);
  return F64Bits(b);
}

// ---- Modules ----


static Bytes s_ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Seed(const Bytes& bytes) {
  const char* dir = getenv("OVEX_WASM_SEED_DIR");
  if (!dir || !*dir) return;
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  char name[64];
  snprintf(name, sizeof name, "/seed-%016llx.wasm", (unsigned long long)h);
  std::ofstream out(std::string(dir) + name, std::ios::binary);
  out.write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

Bytes Wat(const std::string& text, const std::string& flags) {
  ovextest::TempDir dir(false);
  std::string in = dir / "m.wat", out = dir / "m.wasm";
  ovextest::WriteFile(in, text);
  std::vector<std::string> args = {"wat2wasm"};
  std::istringstream words(flags);
  for (std::string word; words >> word;) args.push_back(word);
  args.insert(args.end(), {in, "-o", out});
  ovextest::ProcessResult run = ovextest::RunProcess(args, true);
  if (run.status != 0) {
    ADD_FAILURE() << "wat2wasm failed:\n" << run.out << "\n" << text;
    return {};
  }
  Bytes bytes = s_ReadBytes(out);
  Seed(bytes);
  return bytes;
}

Bytes Leb(uint64_t v) {
  Bytes out;
  do {
    uint8_t b = v & 0x7F;
    v >>= 7;
    if (v) b |= 0x80;
    out.push_back(b);
  } while (v);
  return out;
}

Bytes Cat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Section(uint8_t id, const Bytes& contents) { return Cat({{id}, Leb(contents.size()), contents}); }

Bytes Module(const std::vector<Bytes>& sections) {
  Bytes out = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00};
  for (const Bytes& s : sections) out.insert(out.end(), s.begin(), s.end());
  Seed(out);
  return out;
}

Bytes Str(const std::string& s) { return Cat({Leb(s.size()), Bytes(s.begin(), s.end())}); }

Bytes ReadFileBytes(const std::string& path) {
  Bytes b = s_ReadBytes(path);
  if (b.empty()) ADD_FAILURE() << "missing file " << path;
  return b;
}

// ---- Engine ----

Engine::~Engine() {
  WasmInstance_Dispose(instance);
  WasmCode_Dispose(code);
  WasmModule_Dispose(module);
}

static int s_NewInstance(Engine& e) {
  WasmInstance_Dispose(e.instance);
  e.instance = nullptr;
  return WasmInstance_Create(Alloc(), e.module, e.code, e.rows, e.rowCount, e.user, e.hasOptions ? &e.options : nullptr,
                             &e.instance, &e.error);
}

void Instantiate(Engine& e, const Bytes& bytes, const WasmHostImport* rows, uint32_t rowCount, void* user,
                 const WasmInstanceOptions* options) {
  e.bytes = bytes;
  e.rows = rows;
  e.rowCount = rowCount;
  e.user = user;
  e.hasOptions = options != nullptr;
  if (options) e.options = *options;
  e.rc = WasmModule_Load(Alloc(), e.bytes.data(), e.bytes.size(), &e.module, &e.error);
  if (e.rc == 0) e.rc = WasmCode_Build(Alloc(), e.module, &e.code, &e.error);
  if (e.rc == 0) e.rc = s_NewInstance(e);
}

std::string Outcome::Describe() const {
  std::ostringstream o;
  o << "rc " << rc << " executed " << executed << " yields " << yields << " exit " << exitCode;
  if (rc == -1)
    o << " trap " << trap.code << " fn " << trap.functionIndex << " pos " << trap.position << " host "
      << trap.hostError;
  for (const WasmValue& v : results) o << " [" << std::hex << (int)v.type << ":" << v.value.u64 << std::dec << "]";
  return o.str();
}

bool operator==(const Outcome& a, const Outcome& b) {
  if (a.rc != b.rc || a.exitCode != b.exitCode || a.executed != b.executed || a.yields != b.yields) return false;
  if (memcmp(&a.trap, &b.trap, sizeof a.trap) != 0) return false;
  if (a.results.size() != b.results.size()) return false;
  for (size_t i = 0; i < a.results.size(); i++)
    if (a.results[i].type != b.results[i].type || a.results[i].value.u64 != b.results[i].value.u64) return false;
  return true;
}

Outcome CallOnce(WasmInstance* instance, uint32_t function, const std::vector<WasmValue>& args, uint32_t budget,
                 uint32_t slots, uint32_t frames) {
  Outcome out;
  WasmExec ex;
  if (WasmExec_Init(&ex, Alloc(), slots, frames) != 0) {
    out.rc = -100;
    return out;
  }
  out.rc = WasmExec_Start(&ex, instance, function, args.data(), (uint32_t)args.size());
  if (out.rc == 0) {
    for (;;) {
      uint32_t executed = 0;
      int rc = WasmExec_Run(&ex, budget, &executed);
      out.executed += executed;
      // A slice never runs past its budget, and one that ran out used all of it.
      EXPECT_LE(executed, budget);
      if (rc == 1) {
        EXPECT_EQ(executed, budget);
      }
      if (rc == 2) out.yields++;
      if (rc == 1 || rc == 2) continue;
      out.rc = rc;
      break;
    }
  }
  if (out.rc == 0) {
    WasmValue values[16];
    uint32_t count = 0;
    EXPECT_EQ(WasmExec_GetResults(&ex, values, 16, &count), 0);
    out.results.assign(values, values + count);
  }
  if (out.rc == -1) out.trap = *WasmExec_GetTrap(&ex);
  out.exitCode = WasmExec_GetExitCode(&ex);
  WasmExec_Dispose(&ex);
  return out;
}

Outcome Call(Engine& e, const char* exportName, const std::vector<WasmValue>& args, uint32_t slots, uint32_t frames,
             void (*reset)(void*), void* resetUser) {
  Outcome bad;
  bad.rc = -100;
  if (!e.instance) {
    ADD_FAILURE() << "no instance (rc " << e.rc << " " << e.error.text << ")";
    return bad;
  }
  const WasmExport* ex = WasmModule_FindExport(e.module, exportName, WASM_KIND_FUNCTION);
  if (!ex) {
    ADD_FAILURE() << "no export " << exportName;
    return bad;
  }
  // Unlimited first; slices of 125 (the MCU scheduler's), 7 and 1 end inside fused
  // groups and must still agree with it in everything, the instruction count too.
  const uint32_t budgets[] = {UINT32_MAX, 125, 7, 1};
  Outcome whole, sliced;
  for (uint32_t budget : budgets) {
    if (reset) reset(resetUser);
    EXPECT_EQ(s_NewInstance(e), 0);
    sliced = CallOnce(e.instance, ex->index, args, budget, slots, frames);
    if (budget == UINT32_MAX)
      whole = sliced;
    else
      EXPECT_TRUE(whole == sliced) << exportName << ": one slice " << whole.Describe() << " vs budget " << budget
                                   << " " << sliced.Describe();
  }
  return sliced;
}

}  // namespace wasmtest
