// Shared fixture of the logic tests: a temporary data folder, the engine made
// by Logics_Initialize (its "storage" folder, no device manager), the injected monotonic clock, the worker, a
// capture sink for the log lines, and builders for program JSON. Inputs of a
// block under test are fed by Constant blocks whose output values the tests
// write through the addresses LogicBlock_GetOutput gives.
#pragma once

#include <gtest/gtest.h>
#include <jansson.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Folder.h"
#include "JSON/JSON.h"
#include "Logics/Logic.h"
#include "Logics/Logics.h"
#include "OLog/OLog.h"
#include "StateMachineWorker.h"
#include "TestSupport.h"
#include "WAllocator.h"
#include "portability.h"
#include "wString.h"

namespace logic_test {

inline uint64_t g_MonotonicMs = 5000;
inline uint64_t FakeMonotonic() { return g_MonotonicMs; }
inline uint64_t FakeWall() { return 1709294405042ull; }
inline void FakeSleep(uint32_t) {}

inline std::vector<std::string> g_Errors;  // ERR lines of the engine's tag "Logics" and of the input blocks
inline void CaptureWrite(OLogSink*, const OLogRecord* r) {
  if (r->level != OLOG_LEVEL_ERR || !r->tag) return;
  const std::string tag = r->tag;
  if (tag == "Logics" || tag == "BooleanInput" || tag == "DecimalInput" || tag == "StringInput")
    g_Errors.push_back(r->text);
}
inline OLogSink g_Sink = {"capture", 0, CaptureWrite, nullptr, nullptr};

// "00000000-0000-4000-8000-<n as 12 digits>"
inline std::string Uuid(unsigned n) {
  char text[40];
  snprintf(text, sizeof text, "00000000-0000-4000-8000-%012u", n);
  return text;
}

// One "input" entry: this block's input `name` from output `output` of block `source`.
inline std::string In(const std::string& type, const std::string& name, const std::string& output, unsigned source) {
  return "{\"type\":\"" + type + "\",\"name\":\"" + name + "\",\"output\":\"" + output +
         "\",\"block\":" + std::to_string(source) + "}";
}

// A block object; constants is the text of a JSON object, inputs a list of In(...) entries.
inline std::string Block(unsigned id, unsigned type, const std::string& constants = "{}",
                         const std::vector<std::string>& inputs = {}, const std::string& uuidText = "") {
  std::string list;
  for (const std::string& in : inputs) list += (list.empty() ? "" : ",") + in;
  return "{\"id\":" + std::to_string(id) + ",\"type\":" + std::to_string(type) + ",\"uuid\":\"" +
         (uuidText.empty() ? Uuid(id) : uuidText) + "\",\"constant\":" + constants + ",\"input\":[" + list + "]}";
}

inline std::string Program(const std::vector<std::string>& blocks, const std::string& extra = "") {
  std::string list;
  for (const std::string& b : blocks) list += (list.empty() ? "" : ",") + b;
  return "{\"version\":3,\"id\":\"11111111-2222-4333-8444-555555555555\",\"name\":\"Test\"," +
         (extra.empty() ? "" : extra + ",") + "\"block\":[" + list + "]}";
}

class LogicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    JSON_InitializeAllocator();
    g_MonotonicMs = 5000;
    PortabilityClockHooks hooks = {FakeMonotonic, FakeWall, FakeSleep};
    Portability_SetClockHooks(&hooks);
    OLog_Shutdown();
    ASSERT_EQ(OLog_Initialize(), 0);
    OLog_SetGlobalLevel(OLOG_LEVEL_TRC);
    OLog_AddSink(&g_Sink);
    g_Errors.clear();
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    ASSERT_EQ(Logics_Initialize(&engine_), 0);
    g_Errors.clear();
  }
  void TearDown() override {
    WAllocator_SetHooks(nullptr);
    for (auto it = programs_.rbegin(); it != programs_.rend(); ++it) Logic_Dispose(*it);  // pages first
    programs_.clear();
    Logics_Dispose(engine_);
    engine_ = nullptr;
    StateMachineWorker_Dispose();
    OLog_Shutdown();
    Portability_SetClockHooks(nullptr);
  }

 public:
  // Creates a program from JSON text; NULL (and the code in *result) when refused.
  Logic* Make(const std::string& text, int* result = nullptr, Logic* parent = nullptr) {
    json_error_t error;
    json_t* json = json_loads(text.c_str(), 0, &error);
    EXPECT_NE(json, nullptr) << error.text << " in " << text;
    Logic* program = nullptr;
    int code = Logic_Initialize(engine_, nullptr, json, parent, nullptr, &program);
    json_decref(json);
    if (result) *result = code;
    if (code == 0) programs_.push_back(program);
    return program;
  }
  // Disposes a program made by Make.
  void Drop(Logic* program) {
    for (auto it = programs_.begin(); it != programs_.end(); ++it) {
      if (*it == program) {
        programs_.erase(it);
        break;
      }
    }
    Logic_Dispose(program);
  }

  template <typename T>
  static T* Output(Logic* program, unsigned id, const char* type, const char* name) {
    void* address = nullptr;
    LogicBlock* block = Logic_GetBlock(program, id);
    if (!block || LogicBlock_GetOutput(block, type, name, &address) != 1) return nullptr;
    return static_cast<T*>(address);
  }
  // The input slot's content: the connected source's address or NULL.
  static void* Connected(Logic* program, unsigned id, const char* type, const char* name) {
    void* slot = nullptr;
    LogicBlock* block = Logic_GetBlock(program, id);
    if (!block || LogicBlock_GetInput(block, type, name, &slot) != 1) return nullptr;
    return *static_cast<void**>(slot);
  }
  // One turn of every round-robin task (the engine's "Logics" and each program's) at *now.
  static void WorkerPass(uint64_t* now) {
    int turns = g_StateMachineWorker.tasks.count;
    for (int i = 0; i < (turns > 0 ? turns : 1); i++) StateMachineWorker_Work(now);
  }
  static size_t Count(Logic* program) { return program ? (size_t)program->blocks.count : 0; }

 protected:
  ovextest::TempDir dir_;  // before the engine, whose folder it holds
  Logics* engine_ = nullptr;
  std::vector<Logic*> programs_;
};

// A block under test (id 100) whose inputs each come from a Constant block of
// their own (ids 1, 2, ...): the test writes the sources and steps the program.
class BlockRig {
 public:
  struct Port {
    std::string type;  // "BOOL", "DEC" or "STRING"
    std::string name;
  };
  static constexpr unsigned kBlock = 100;

  BlockRig(LogicTest* fixture, unsigned type, const std::string& constants, const std::vector<Port>& inputs,
           const std::string& uuidText = "")
      : fixture_(fixture), inputs_(inputs), type_(type), constants_(constants), uuid_(uuidText) {
    Build();
  }
  // Builds the program again (a restart in the same folder).
  void Restart() {
    if (program_) Dispose();
    Build();
  }
  void Dispose() {
    if (program_) fixture_->Drop(program_);
    program_ = nullptr;
    sources_.clear();
  }
  void Disconnect(const std::string& type, const std::string& name) {
    void* slot = nullptr;
    ASSERT_EQ(LogicBlock_GetInput(block(), type.c_str(), name.c_str(), &slot), 1);
    *static_cast<void**>(slot) = nullptr;
  }
  void Bool(const std::string& name, uint8_t v) {
    if (void* s = Source(name, "BOOL")) *static_cast<uint8_t*>(s) = v;
  }
  void Dec(const std::string& name, double v) {
    if (void* s = Source(name, "DEC")) *static_cast<double*>(s) = v;
  }
  void Text(const std::string& name, const std::string& v) {
    if (void* s = Source(name, "STRING")) wString_Set(static_cast<wString*>(s), v.c_str());
  }
  void Step(double now, int32_t tick = -1) { Logic_Work(program_, now, tick); }

  uint8_t OutBool(const char* name) const { return *Out<uint8_t>("BOOL", name); }
  double OutDec(const char* name) const { return *Out<double>("DEC", name); }
  std::string OutText(const char* name) const {
    const wString* s = Out<wString>("STRING", name);
    return s->data ? s->data : "";
  }
  Logic* program() const { return program_; }
  LogicBlock* block() const { return Logic_GetBlock(program_, kBlock); }

 private:
  void Build() {
    std::vector<std::string> blocks;
    std::vector<std::string> wires;
    unsigned id = 1;
    for (const Port& port : inputs_) {
      const char* output = port.type == "BOOL" ? "Boolean" : port.type == "DEC" ? "Decimal" : "String";
      blocks.push_back(Block(id, 708));
      wires.push_back(In(port.type, port.name, output, id));
      id++;
    }
    blocks.push_back(Block(kBlock, type_, constants_, wires, uuid_));
    program_ = fixture_->Make(Program(blocks));
    ASSERT_NE(program_, nullptr);
    ASSERT_NE(block(), nullptr) << "block type " << type_ << " refused";
    id = 1;
    for (const Port& port : inputs_) {
      const char* output = port.type == "BOOL" ? "Boolean" : port.type == "DEC" ? "Decimal" : "String";
      void* address = nullptr;
      ASSERT_EQ(LogicBlock_GetOutput(Logic_GetBlock(program_, id), port.type.c_str(), output, &address), 1);
      sources_[port.name] = {port.type, address};
      id++;
    }
  }
  void* Source(const std::string& name, const char* type) {
    auto it = sources_.find(name);
    if (it == sources_.end() || it->second.first != type) {
      ADD_FAILURE() << "no " << type << " source for " << name;
      return nullptr;
    }
    return it->second.second;
  }
  template <typename T>
  const T* Out(const char* type, const char* name) const {
    void* address = nullptr;
    EXPECT_EQ(LogicBlock_GetOutput(block(), type, name, &address), 1) << "no output " << name;
    static const T none{};
    return address ? static_cast<const T*>(address) : &none;
  }

  LogicTest* fixture_;
  std::vector<Port> inputs_;
  unsigned type_;
  std::string constants_;
  std::string uuid_;
  Logic* program_ = nullptr;
  std::map<std::string, std::pair<std::string, void*>> sources_;
};

}  // namespace logic_test
