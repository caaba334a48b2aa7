#include "McuTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "OLog/OLog.h"
#include "StateMachineWorker.h"
#include "WasmMcu/WasmMcuScheduler.h"
#include "portability.h"

namespace mcutest {

uint64_t g_Now = 0;
std::vector<std::string> g_Log;

namespace {

uint64_t FakeMonotonic() { return g_Now; }
void NoSleep(uint32_t) {}

void CaptureWrite(OLogSink*, const OLogRecord* record) {
  if (record->text && record->tag && !strcmp(record->tag, "WasmMcu")) g_Log.push_back(record->text);
}
OLogSink g_Sink = {"mcu-capture", 0, CaptureWrite, nullptr, nullptr};

Bytes Leb(uint32_t v) { return wasmtest::Leb(v); }

}  // namespace

Bytes WithSection(const Bytes& module, const std::string& text) {
  Bytes payload = wasmtest::Cat({wasmtest::Str("ovex.mcu"), Bytes(text.begin(), text.end())});
  Bytes out = wasmtest::Cat({module, {0x00}, Leb((uint32_t)payload.size()), payload});
  wasmtest::Seed(out);
  return out;
}

Bytes Fixture(const std::string& name) {
  return wasmtest::ReadFileBytes(std::string(OVEX_WASMMCU_FIXTURE_DIR) + "/" + name + ".wasm");
}

std::string McuWat(const std::string& mainBody, const std::string& imports, const std::string& extra,
                   const std::string& mainType) {
  return "(module\n" + imports +
         "\n(memory (export \"memory\") 1 1)\n"
         "(global (export \"ovex_mcu_in\") i32 (i32.const 16384))\n"
         "(global (export \"ovex_mcu_out\") i32 (i32.const 16896))\n"
         "(global (export \"ovex_mcu_reg_in\") i32 (i32.const 17408))\n"
         "(global (export \"ovex_mcu_reg_out\") i32 (i32.const 17536))\n" +
         extra + "\n(func (export \"ovex_main\") " + mainType + "\n" + mainBody + ")\n)\n";
}

std::string Def(const std::string& extra) {
  // Members of the extra text replace the defaults of the same key.
  const char* const defaults[][2] = {{"v", "1"},
                                     {"id", "\"3f2a1b4c-5d6e-4f70-8a9b-0c1d2e3f4a5b\""},
                                     {"name", "\"t\""},
                                     {"target", "\"controller\""},
                                     {"ram", "65536"},
                                     {"clock", "1000"}};
  std::set<std::string> keys;  // the extra text's top-level keys
  int depth = 0;
  for (size_t i = 0; i < extra.size(); i++) {
    char c = extra[i];
    if (c == '{' || c == '[') depth++;
    if (c == '}' || c == ']') depth--;
    if (c != '"') continue;
    size_t end = i + 1;
    while (end < extra.size() && extra[end] != '"') end += extra[end] == '\\' ? 2 : 1;
    if (depth == 0 && end + 1 < extra.size() && extra[end + 1] == ':') keys.insert(extra.substr(i + 1, end - i - 1));
    i = end;
  }
  std::string s = "{";
  for (const auto& d : defaults) {
    if (keys.count(d[0])) continue;
    if (s.size() > 1) s += ", ";
    s += "\"" + std::string(d[0]) + "\": " + d[1];
  }
  if (!extra.empty()) s += ", " + extra;
  return s + "}";
}

Bytes McuModule(const std::string& mainBody, const std::string& defExtra, const std::string& imports,
                const std::string& extra, const std::string& mainType) {
  return WithSection(wasmtest::Wat(McuWat(mainBody, imports, extra, mainType)), Def(defExtra));
}

bool Logged(const std::string& part) { return LoggedCount(part) > 0; }

size_t LoggedCount(const std::string& part) {
  size_t n = 0;
  for (const std::string& line : g_Log) n += line.find(part) != std::string::npos;
  return n;
}

Env::Env() {
  g_Now = 1000000;
  g_Log.clear();
  PortabilityClockHooks hooks = {FakeMonotonic, nullptr, NoSleep};
  Portability_SetClockHooks(&hooks);
  OLog_Initialize();
  OLog_SetGlobalLevel(0);
  OLog_AddSink(&g_Sink);
  StateMachineWorker_Initialize();
  EXPECT_EQ(WasmMcuScheduler_Initialize(), 0);
}

Env::~Env() {
  WasmMcuScheduler_Dispose();
  StateMachineWorker_Dispose();
  OLog_Shutdown();
  Portability_SetClockHooks(nullptr);
}

}  // namespace mcutest
