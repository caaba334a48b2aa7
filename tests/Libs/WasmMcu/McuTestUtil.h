// Helpers of the MCU layer tests: MCU modules from WAT with an appended
// "ovex.mcu" section, the compiled fixtures, and an environment with the
// injected monotonic clock, a capturing log sink, the worker and the scheduler.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "WasmTestUtil.h"

namespace mcutest {

using wasmtest::Bytes;

// The module with a custom section "ovex.mcu" holding the text appended.
Bytes WithSection(const Bytes& module, const std::string& text);
// A compiled fixture of the build (toggle, trap, hello).
Bytes Fixture(const std::string& name);

// Addresses of the pin arrays in McuWat modules.
constexpr uint32_t kIn = 16384, kOut = 16896, kRegIn = 17408, kRegOut = 17536;

// WAT of an MCU module: one page of memory (1..1), the four pin arrays above,
// the given imports and extra fields, and ovex_main with the given body.
std::string McuWat(const std::string& mainBody, const std::string& imports = "", const std::string& extra = "",
                   const std::string& mainType = "");
// A definition text: v, id, name "t", target controller, ram 65536, clock 1000,
// then the extra members ("\"io\": [...]" style, without the leading comma); a
// key given in the extra members replaces its default.
std::string Def(const std::string& extra = "");
// McuWat assembled, with Def(extra) appended.
Bytes McuModule(const std::string& mainBody, const std::string& defExtra = "", const std::string& imports = "",
                const std::string& extra = "", const std::string& mainType = "");

// Injected monotonic clock (ms).
extern uint64_t g_Now;

// Log lines of the tag "WasmMcu" (the formatted text only).
extern std::vector<std::string> g_Log;
bool Logged(const std::string& part);
size_t LoggedCount(const std::string& part);

// Clock hooks, log sink, worker and scheduler for the scope.
class Env {
 public:
  Env();
  ~Env();
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;
};

}  // namespace mcutest
