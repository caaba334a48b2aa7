// The "ovex.mcu" reader against a table of good and bad sections, and the checks
// of a module against its definition.
#include "WasmMcu/McuDef.h"

#include <gtest/gtest.h>

#include <string>

#include "McuTestUtil.h"

using namespace wasmtest;
using mcutest::Def;

namespace {

const char* const kId = "\"id\": \"3F2A1B4C-5d6e-4f70-8a9b-0c1d2e3f4a5b\"";

// One module without a section, assembled once; each case appends its own.
const Bytes& Base() {
  static Bytes base = Wat(mcutest::McuWat("nop"));
  return base;
}

struct Parsed {
  int rc = 0;
  WasmError error{};
  McuDef* def = nullptr;
  WasmModule* module = nullptr;
  Bytes bytes;
  ~Parsed() {
    McuDef_Dispose(def);
    WasmModule_Dispose(module);
  }
};

void Parse(Parsed& p, const Bytes& bytes) {
  p.bytes = bytes;
  ASSERT_EQ(WasmModule_Load(Alloc(), p.bytes.data(), p.bytes.size(), &p.module, &p.error), 0) << p.error.text;
  p.rc = McuDef_FromModule(Alloc(), p.module, &p.def, &p.error);
}

std::string Io(const std::string& name, const std::string& dir, int slot, const std::string& more = "") {
  return "{\"name\": \"" + name + "\", \"dir\": \"" + dir + "\", \"type\": \"DEC\", \"slot\": " +
         std::to_string(slot) + more + "}";
}
std::string Reg(const std::string& name, const std::string& dir, int slot, int bits = 8, const std::string& more = "") {
  return "{\"name\": \"" + name + "\", \"dir\": \"" + dir + "\", \"bits\": " + std::to_string(bits) +
         ", \"slot\": " + std::to_string(slot) + more + "}";
}
std::string Many(int n, bool registers, const std::string& dir = "in") {
  std::string s;
  for (int i = 0; i < n; i++) s += (i ? "," : "") + (registers ? Reg("R" + std::to_string(i), dir, i)
                                                                 : Io("V" + std::to_string(i), dir, i));
  return s;
}
std::string Nest(int depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }

struct Case {
  std::string text;
  int code;
  std::string message;  // after "ovex.mcu: "; empty for success
  int64_t offset = -1;  // checked when not -1
};

std::vector<Case> Cases() {
  const std::string head = "{\"v\": 1, " + std::string(kId) + ", \"target\": \"controller\", \"ram\": 65536, \"clock\": 1000";
  return {
      // Accepted.
      {Def("\"restart\": 0, \"extra\": {\"a\": [1, -2.5e3, \"\\u00e9\\ud83d\\ude00\", null, true]}"), 0, ""},
      {Def("\"x\": " + Nest(7)), 0, ""},
      {Def("\"name2\": \"caf\xc3\xa9\""), 0, ""},
      {Def("\"registers\": [" + Reg("PORTA", "out", 0) + "], \"io\": [" + Io("PORTA8", "in", 0) + "," +
           Io("PORTA07", "in", 1) + "]"),
       0, ""},
      // Version, identity, sizes, timers.
      {"{\"v\": 2, \"name\": \"t\"}", -2, "v is not 1: a newer ovex.mcu than this controller knows", 6},
      {"{\"v\": 1.0}", -2, "a non-negative integer is expected", 6},
      {"{\"v\": 4294967296}", -2, "integer does not fit 32 bits", 6},
      {"{\"v\": -1}", -2, "a non-negative integer is expected", 6},
      {"{\"name\": \"t\"}", -2, "v is missing", 0},
      {head + "}", -2, "name is missing", 0},
      {"{\"v\": 1, \"name\": \"t\", \"target\": \"controller\", " + std::string(kId) + ", \"ram\": 65536}", -2,
       "clock is missing", 0},
      {head + ", \"name\": \"t\", \"name\": \"u\"}", -2, "key given twice: name"},
      {head + ", \"name\": \"\"}", -2, "name is empty"},
      {head + ", \"name\": \"" + std::string(48, 'n') + "\"}", -2, "string too long"},
      {"{\"v\": 1, \"name\": \"t\", \"target\": \"controller\", \"ram\": 65536, \"clock\": 1000}", -2,
       "id is required for target controller"},
      {Def("\"id\": \"3f2a1b4c-5d6e-4f70-8a9b-0c1d2e3f4a5\""), -2, "id is not a uuid"},
      {"{\"v\": 1, \"id\": \"3f2a1b4c-5d6e-4f70-8a9b-0c1d2e3f4a5z\"}", -2, "id is not a uuid"},
      {"{\"v\": 1, \"id\": \"3f2a1b4c-5d6e-4f70-8a9b-0c1d2e3f4a5b0\"}", -2, "id is not a uuid"},
      {"{\"v\": 1, \"target\": \"device\"}", -2, "target is \"controller\" or \"studio\""},
      {Def("\"watchdog\": 0"), -2, "watchdog 0 (leave it out for none)"},
      {Def("\"watchdog\": 9"), -3, "watchdog out of range"},
      {Def("\"restart\": 3600001"), -3, "restart out of range"},
      {Def("\"stack\": 100"), -3, "stack out of range (at least the minimum, below ram)"},
      {Def("\"stack\": 1000"), -2, "stack is not a multiple of 16"},
      {Def("\"bitorder\": \"msb0\""), -2, "bitorder msb0 is not supported yet"},
      {Def("\"bitorder\": \"le\""), -2, "bitorder is \"lsb0\""},
      {"{\"v\": 1, \"name\": \"t\", " + std::string(kId) + ", \"target\": \"studio\", \"ram\": 1000, \"clock\": 1000}", -3,
       "ram out of range"},
      {"{\"v\": 1, \"name\": \"t\", " + std::string(kId) + ", \"target\": \"studio\", \"ram\": 98304, \"clock\": 1000}",
       -2, "ram is not a multiple of a wasm page (65536)"},
      {"{\"v\": 1, \"name\": \"t\", " + std::string(kId) + ", \"target\": \"studio\", \"ram\": 65536, \"clock\": 999}",
       -3, "clock out of range"},
      // Registers.
      {Def("\"registers\": [" + Reg("A", "in", 0) + "," + Reg("B", "in", 2) + "]"), -2,
       "register slots are not contiguous"},
      {Def("\"registers\": [" + Reg("A", "in", 0) + "," + Reg("B", "in", 0) + "]"), -2,
       "slot out of range or taken twice: B"},
      {Def("\"registers\": [" + Reg("A", "in", 32) + "]"), -2, "slot out of range or taken twice: A"},
      {Def("\"registers\": [" + Reg("A", "in", 65536) + "]"), -2, "slot out of range in register"},
      {Def("\"registers\": [" + Reg("A", "in", 0, 12) + "]"), -2, "bits is 8, 16 or 32 in register"},
      {Def("\"registers\": [" + Reg("A", "in", 0, 8, ", \"default\": 256") + "]"), -2,
       "default does not fit the bits of register A"},
      {Def("\"registers\": [" + Reg("A", "inout", 0) + "]"), -2, "inout registers (TRIS/LAT) are not supported yet"},
      {Def("\"registers\": [" + Reg("A", "up", 0) + "]"), -2, "dir is \"in\" or \"out\""},
      {Def("\"registers\": [{\"name\": \"A\", \"bits\": 8, \"slot\": 0}]"), -2, "register without dir: A"},
      {Def("\"registers\": [{\"dir\": \"in\", \"bits\": 8, \"slot\": 0}]"), -2, "register without name"},
      {Def("\"registers\": [{\"name\": \"A\", \"dir\": \"in\", \"bits\": 8, \"slot\": 0,}]"), -2, "a string is expected"},
      {Def("\"registers\": [" + Reg("A", "in", 0) + "," + Reg("A", "out", 0) + "]"), -2,
       "name already taken: A is register A"},
      {Def("\"registers\": [" + Reg("PORTA", "in", 0) + "], \"io\": [" + Io("PORTA7", "out", 0) + "]"), -2,
       "name already taken: PORTA7 is bit 7 of register PORTA"},
      {Def("\"registers\": [" + Reg("PORTA", "in", 0, 16) + "], \"io\": [" + Io("PORTA15", "out", 0) + "]"), -2,
       "name already taken: PORTA15 is bit 15 of register PORTA"},
      {Def("\"registers\": [" + Reg("PORTA", "in", 0) + "], \"io\": [" + Io("PORTAbits", "out", 0) + "]"), -2,
       "name already taken: PORTAbits is the bitfield view of register PORTA"},
      {Def("\"registers\": [" + Many(33, true) + "]"), -3, "too many registers", (int64_t)Def("\"registers\": ").size() - 1},
      // Names.
      {Def("\"registers\": [" + Reg("MCU_X", "in", 0) + "]"), -2, "reserved name: MCU_X"},
      {Def("\"registers\": [" + Reg("ovex_x", "in", 0) + "]"), -2, "reserved name: ovex_x"},
      {Def("\"registers\": [" + Reg("_x", "in", 0) + "]"), -2, "reserved name: _x"},
      {Def("\"registers\": [" + Reg("value", "in", 0) + "]"), -2, "reserved name: value"},
      {Def("\"io\": [" + Io("int", "in", 0) + "]"), -2, "reserved name: int"},
      {Def("\"io\": [" + Io("uint64_t", "in", 0) + "]"), -2, "reserved name: uint64_t"},
      {Def("\"io\": [" + Io("1abc", "in", 0) + "]"), -2, "not a C identifier: 1abc"},
      {Def("\"io\": [" + Io("a-b", "in", 0) + "]"), -2, "not a C identifier: a-b"},
      {Def("\"io\": [" + Io("", "in", 0) + "]"), -2, "IO value name empty or too long "},
      {Def("\"io\": [" + Io(std::string(32, 'a'), "in", 0) + "]"), -2, "string too long"},
      // IO values.
      {Def("\"io\": [" + Io("A", "in", 0) + "," + Io("A", "out", 0) + "]"), -2, "name already taken: A is an IO value"},
      {Def("\"io\": [" + Io("A", "in", 1) + "]"), -2, "IO slots are not contiguous"},
      {Def("\"io\": [" + Io("A", "in", 64) + "]"), -2, "slot out of range or taken twice: A"},
      {Def("\"io\": [{\"name\": \"A\", \"dir\": \"in\", \"type\": \"BOOL\", \"slot\": 0, \"default\": 2}]"), -2,
       "a BOOL's default is 0 or 1: A"},
      {Def("\"io\": [" + Io("A", "in", 0, ", \"default\": 1e999") + "]"), -2, "number out of range"},
      {Def("\"io\": [" + Io("A", "in", 0, ", \"unit\": \"" + std::string(16, 'u') + "\"") + "]"), -2, "string too long"},
      {Def("\"io\": [{\"name\": \"A\", \"dir\": \"in\", \"type\": \"INT\", \"slot\": 0}]"), -2,
       "type is \"BOOL\" or \"DEC\" in IO value"},
      {Def("\"io\": [{\"name\": \"A\", \"dir\": \"in\", \"slot\": 0}]"), -2, "IO value without type: A"},
      {Def("\"io\": [" + Io("A", "in", 0) + ",]"), -2, "unexpected character"},
      {Def("\"io\": [" + Io("A", "in", 0) + " " + Io("B", "in", 1) + "]"), -2, "',' or ']' is expected"},
      {Def("\"io\": [" + Many(65, false) + "]"), -3, "too many IO inputs"},
      {Def("\"io\": [" + Many(64, false) + "," + Many(65, false, "out") + "]"), -3, "too many IO values"},
      {Def("\"io\": {}"), -2, "an array is expected"},
      {Def("\"io\": [1]"), -2, "an object is expected"},
      // Grammar.
      {"[]", -2, "an object is expected", 0},
      {"{\"v\" 1}", -2, "':' is expected", 5},
      {"{\"v\": 1 \"name\": \"t\"}", -2, "',' or '}' is expected", 8},
      {"{\"v\": 1,}", -2, "a string is expected", 8},
      {Def() + " x", -2, "text after the definition"},
      {Def("\"x\": [1 2]"), -2, "',' or the closing bracket is expected"},
      {Def("\"x\": " + Nest(8)), -3, "JSON nested too deep"},
      {Def("\"x\": tru"), -2, "unexpected value"},
      {Def("\"x\": @"), -2, "unexpected character"},
      {Def("\"x\": 1."), -2, "a digit is expected after '.'"},
      {Def("\"x\": 1e+"), -2, "a digit is expected in the exponent"},
      {Def("\"x\": -"), -2, "a number is expected"},
      {Def("\"x\": " + std::string(32, '1')), -2, "number too long"},
      {Def("\"x\": \"a\tb\""), -2, "control character in a string"},
      {Def("\"x\": \"\\x\""), -2, "bad escape in a string"},
      {Def("\"x\": \"\\u12g4\""), -2, "bad \\u escape"},
      {Def("\"x\": \"\\ud800\""), -2, "lone surrogate"},
      {Def("\"x\": \"\\ud800\\u0041\""), -2, "lone surrogate"},
      {Def("\"x\": \"\\udc00\""), -2, "lone surrogate"},
      {Def("\"x\": \"\xc3\x28\""), -2, "not UTF-8"},
      {Def("\"x\": \"\xc0\x80\""), -2, "not UTF-8"},
      {Def("\"x\": \"\xed\xa0\x80\""), -2, "not UTF-8"},
      {Def("\"x\": \"\xf4\x90\x80\x80\""), -2, "not UTF-8"},
      {Def("\"x\": \"abc"), -2, "unterminated string"},
      {Def("\"" + std::string(64, 'k') + "\": 1"), -2, "string too long"},
      {std::string("{\"v\": 1, ") + std::string(65530, ' ') + "}", -3, "section larger than WASM_MCU_SECTION_MAX", 0},
  };
}

TEST(McuDefReader, TableOfSections) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.text.substr(0, 200));
    Parsed p;
    Parse(p, mcutest::WithSection(Base(), c.text));
    EXPECT_EQ(p.rc, c.code) << p.error.text;
    if (c.code == 0) {
      EXPECT_NE(p.def, nullptr);
      EXPECT_EQ(p.error.code, 0);
      continue;
    }
    EXPECT_EQ(p.def, nullptr);
    EXPECT_EQ(p.error.code, c.code);
    EXPECT_EQ(std::string(p.error.text), ("ovex.mcu: " + c.message).substr(0, 95));
    if (c.offset >= 0) {
      EXPECT_EQ(p.error.offset, (uint32_t)c.offset);
    }
  }
}

TEST(McuDefReader, MinimalSectionGetsItsDefaults) {
  Parsed p;
  Parse(p, mcutest::WithSection(Base(), "{\"v\":1,\"name\":\"t\",\"target\":\"controller\"," + std::string(kId) +
                                            ",\"ram\":65536,\"clock\":1000}"));
  ASSERT_EQ(p.rc, 0) << p.error.text;
  EXPECT_EQ(p.def->stack, 16384u);
  EXPECT_EQ(p.def->restart, 5000u);
  EXPECT_EQ(p.def->watchdog, 0u);
  EXPECT_EQ(p.def->bitOrder, MCU_BITORDER_LSB0);
  EXPECT_EQ(p.def->target, MCU_TARGET_CONTROLLER);
  EXPECT_EQ(p.def->id[0], 0x3F);
  EXPECT_EQ(p.def->id[15], 0x5B);
  EXPECT_EQ(p.def->registers, nullptr);
  EXPECT_EQ(p.def->io, nullptr);
  EXPECT_EQ(McuDef_CheckModule(p.def, p.module, &p.error), 0) << p.error.text;
}

TEST(McuDefReader, ListsAreReadInOrderWithTheirCounts) {
  Parsed p;
  Parse(p, mcutest::WithSection(
               Base(), Def("\"name\": \"a\\u00e9\\n\", \"watchdog\": 250, \"registers\": [" +
                           Reg("CTRL", "out", 0, 16, ", \"default\": 65535, \"extra\": [1]") + "," +
                           Reg("STAT", "in", 0, 32) + "], \"io\": [" + Io("Temp", "in", 0, ", \"default\": -1.5e1") +
                           ",{\"name\":\"Relay\",\"dir\":\"out\",\"type\":\"BOOL\",\"slot\":0,\"default\":1,"
                           "\"unit\":\"\\u00b0C\"}]")));
  ASSERT_EQ(p.rc, 0) << p.error.text;
  const McuDef* d = p.def;
  EXPECT_STREQ(d->name, "a\xc3\xa9\n");
  EXPECT_EQ(d->watchdog, 250u);
  ASSERT_EQ(d->registerCount, 2u);
  EXPECT_EQ(d->inputRegisterCount, 1u);
  EXPECT_EQ(d->outputRegisterCount, 1u);
  EXPECT_STREQ(d->registers[0].name, "CTRL");
  EXPECT_EQ(d->registers[0].bits, 16);
  EXPECT_EQ(d->registers[0].defaultValue, 65535u);
  EXPECT_EQ(d->registers[1].direction, MCU_DIR_IN);
  ASSERT_EQ(d->ioCount, 2u);
  EXPECT_EQ(d->inputCount, 1u);
  EXPECT_EQ(d->outputCount, 1u);
  EXPECT_EQ(d->io[0].defaultValue, -15.0);
  EXPECT_EQ(d->io[1].type, MCU_IO_BOOL);
  EXPECT_STREQ(d->io[1].unit, "\xc2\xb0" "C");
}

TEST(McuDefReader, NoSectionAndBadArguments) {
  Parsed p;
  Parse(p, Base());
  EXPECT_EQ(p.rc, -1);
  EXPECT_EQ(p.error.text[0], '\0');
  McuDef* d = reinterpret_cast<McuDef*>(1);
  EXPECT_EQ(McuDef_FromModule(nullptr, p.module, &d, nullptr), -5);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(McuDef_CheckModule(nullptr, p.module, nullptr), -5);
  EXPECT_STREQ(McuDef_CodeText(-6), "the module does not match its ovex.mcu section");
  EXPECT_STREQ(McuDef_CodeText(7), "unknown");
}

TEST(McuDefReader, OutOfMemoryLeavesNothing) {
  Bytes bytes = mcutest::WithSection(Base(), Def("\"registers\": [" + Reg("A", "in", 0) + "], \"io\": [" +
                                                 Io("B", "in", 0) + "]"));
  WasmModule* module = nullptr;
  ASSERT_EQ(WasmModule_Load(Alloc(), bytes.data(), bytes.size(), &module, nullptr), 0);
  for (int n = 1; n <= 3; n++) {
    int64_t live = Live();
    FailAt(n);
    McuDef* d = nullptr;
    WasmError error;
    EXPECT_EQ(McuDef_FromModule(Alloc(), module, &d, &error), -4) << n;
    EXPECT_STREQ(error.text, "ovex.mcu: out of memory");
    EXPECT_EQ(Live(), live);
  }
  FailAt(0);
  WasmModule_Dispose(module);
}

TEST(McuDefReader, ValidatorRefusesInconsistentRecords) {
  Parsed p;
  Parse(p, mcutest::WithSection(Base(), Def()));
  ASSERT_EQ(p.rc, 0);
  McuDef d = *p.def;
  d.registerCount = 1;
  WasmError error{};
  EXPECT_EQ(McuDef_Validate(&d, &error), -5);
  EXPECT_STREQ(error.text, "ovex.mcu: registers missing");
  d = *p.def;
  d.inputCount = 1;
  error = {};
  EXPECT_EQ(McuDef_Validate(&d, &error), -5);
  EXPECT_STREQ(error.text, "ovex.mcu: the direction counts do not match the lists");
}

struct ModuleCase {
  std::string wat;
  std::string message;  // prefix of the text after "ovex.mcu: "
};

TEST(McuDefModule, ModuleMustFitItsDefinition) {
  auto wat = [](const std::string& memory, const std::string& globals, const std::string& imports = "") {
    return "(module " + imports + memory + globals + "(func (export \"ovex_main\")))";
  };
  const std::string arrays =
      "(global (export \"ovex_mcu_in\") i32 (i32.const 16384))"
      "(global (export \"ovex_mcu_out\") i32 (i32.const 16392))"
      "(global (export \"ovex_mcu_reg_in\") i32 (i32.const 16400))";
  const std::string regOut = "(global (export \"ovex_mcu_reg_out\") i32 (i32.const 16404))";
  const std::string mem = "(memory 1 1)";
  const ModuleCase cases[] = {
      {wat(mem, arrays + regOut), ""},
      {wat("(memory 1)", arrays + regOut), "memory is 1..unbounded pages, ram wants exactly 1"},
      {wat("(memory 1 2)", arrays + regOut), "memory is 1..2 pages, ram wants exactly 1"},
      {wat("", arrays + regOut), "the module has no memory"},
      {wat("", arrays + regOut, "(import \"env\" \"m\" (memory 1 1))"), "the module imports its memory"},
      {wat(mem, arrays), "pin array not exported: ovex_mcu_reg_out"},
      {wat(mem, arrays + "(global (export \"ovex_mcu_reg_out\") (mut i32) (i32.const 16404))"),
       "pin array export is not an immutable i32 constant: ovex_mcu_reg_out"},
      {wat(mem, arrays, "(import \"env\" \"g\" (global i32))") + "", ""},  // replaced below
      {wat(mem, "(global (export \"ovex_mcu_in\") i32 (i32.const 100))" + arrays.substr(arrays.find(")(") + 1) + regOut),
       "pin array lies inside the stack: ovex_mcu_in"},
      {wat(mem, "(global (export \"ovex_mcu_in\") i32 (i32.const 65532))" + arrays.substr(arrays.find(")(") + 1) +
                    regOut),
       "pin array lies outside the memory: ovex_mcu_in"},
      {wat(mem, arrays + regOut, "(import \"env\" \"f\" (func))"), "1 import(s) the MCU does not provide: env.f"},
      {wat(mem, arrays + regOut, "(import \"ovex_mcu\" \"millis\" (func (result i32)))"),
       "1 import(s) the MCU does not provide: ovex_mcu.millis [:i != :I]"},
      {wat(mem, arrays + regOut, "(import \"env\" \"t\" (table 1 funcref))"), "the module imports a table or a global"},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    ModuleCase c = cases[i];
    if (i == 7) {  // an imported global exported as a pin array
      c.wat = "(module (import \"env\" \"g\" (global i32)) (memory 1 1) " + arrays +
              "(export \"ovex_mcu_reg_out\" (global 0)) (func (export \"ovex_main\")))";
      c.message = "pin array export is an imported global: ovex_mcu_reg_out";
    }
    SCOPED_TRACE(c.wat);
    Parsed p;
    Parse(p, mcutest::WithSection(Wat(c.wat), Def()));
    ASSERT_EQ(p.rc, 0) << p.error.text;
    int rc = McuDef_CheckModule(p.def, p.module, &p.error);
    if (c.message.empty()) {
      EXPECT_EQ(rc, 0) << p.error.text;
      uint32_t addresses[4];
      EXPECT_EQ(McuDef_FindArrays(p.module, addresses, nullptr), 0);
      EXPECT_EQ(addresses[3], 16404u);
      continue;
    }
    EXPECT_EQ(rc, -6);
    EXPECT_EQ(std::string(p.error.text).substr(0, 10 + c.message.size()), "ovex.mcu: " + c.message);
  }
}

}  // namespace
