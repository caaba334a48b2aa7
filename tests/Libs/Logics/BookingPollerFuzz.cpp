// libFuzzer target: a booking server's reply body, taken by a booking poller
// block of a small program, which then runs a pass over the booking it holds.
#include <jansson.h>

#include <cstdint>
#include <cstdlib>

#include "JSON/JSON.h"
#include "Logics/Blocks/Scheduling/VantorBokning.h"
#include "Logics/Logic.h"
#include "Logics/Logics.h"
#include "OLog/OLog.h"
#include "StateMachineWorker.h"

namespace {
Logics* g_Engine = nullptr;
Logic* g_Program = nullptr;
LogicsVantorBokning* g_Poller = nullptr;
// No address and no schedule: the block never sends.
const char* const kProgram =
    R"({"version":3,"name":"fuzz","block":[{"id":1,"type":708,"uuid":"00000000-0000-4000-8000-000000000001"},)"
    R"({"id":2,"type":608,"uuid":"00000000-0000-4000-8000-000000000002","constant":{"UpdateInterval":0},"input":[)"
    R"({"type":"DEC","name":"SetpHigh","output":"Decimal","block":1},)"
    R"({"type":"DEC","name":"Setpoint3","output":"Decimal","block":1},)"
    R"({"type":"DEC","name":"SetpMax","output":"Decimal","block":1}]}]})";
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  JSON_InitializeAllocator();
  OLog_Initialize();  // no sinks
  if (StateMachineWorker_Initialize() != 0 || Logics_Initialize(&g_Engine) != 0) abort();
  json_t* json = json_loads(kProgram, 0, nullptr);
  if (!json || Logic_Initialize(g_Engine, nullptr, json, nullptr, nullptr, &g_Program) != 0) abort();
  json_decref(json);
  LogicBlock* block = Logic_GetBlock(g_Program, 2);
  if (!block) abort();
  g_Poller = static_cast<LogicsVantorBokning*>(block->instance);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Logics_VantorBokning_Reply(g_Poller, reinterpret_cast<const char*>(data), size);
  Logic_Work(g_Program, 10.0, 1);
  return 0;
}
