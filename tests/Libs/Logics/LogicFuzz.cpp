// libFuzzer target: a program JSON from outside is read, its blocks created
// and connected (pages build their nested "pageData" on their first pass), run
// for a few passes (ticks included) and disposed; then the same program runs
// as the data of a "LOGIC" device, whose input and output blocks make points,
// and is unregistered with its file. Block storage goes to the engine's
// "storage" folder inside a private data folder, emptied after every input.
// The communication blocks open sockets: the target runs in a network
// namespace of its own, and refuses to start outside one. The MCU scheduler
// runs, so WebAssembly MCU blocks decode and build their modules.
#include <jansson.h>

#include <cstdint>
#include <cstdlib>

#include "../VirtualDevice/VirtualDeviceFuzzSupport.h"
#include "../wCom/PrivateNetwork.h"
#include "Folder.h"
#include "Logics/Logic.h"
#include "Logics/LogicsService.h"
#include "OLog/OLog.h"
#include "WasmMcu/WasmMcuScheduler.h"

namespace {
Logics* g_Engine = nullptr;
const char* const kDevice = "6f766578-0f00-4000-8000-0000000000aa";

void Run(Logic* program) {
  for (int i = 0; i < 12; i++) Logic_Work(program, 10.0 + 0.05 * i, i % 4 == 0 ? i / 4 + 1 : -1);
  Logic_ConnectBlocks(program);
  Logic_Work(program, 80.0, 4);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  if (!ovextest::InPrivateNetwork()) abort();
  vdfuzz::Start(argc, argv);
  OLog_Initialize();  // no sinks: the connection errors go nowhere
  if (Logics_Initialize(&g_Engine) != 0) abort();
  if (WasmMcuScheduler_Initialize() != 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json_t* json = json_loadb(reinterpret_cast<const char*>(data), size, 0, nullptr);
  if (!json) return 0;
  Logic* program = nullptr;
  if (Logic_Initialize(g_Engine, nullptr, json, nullptr, nullptr, &program) == 0) {
    Logic* page = nullptr;
    if (Logic_Initialize(g_Engine, nullptr, json, program, nullptr, &page) == 0) {
      Logic_GetFullName(page);
      Logic_Work(page, 10.0, 1);
      Logic_Dispose(page);
    }
    Run(program);
    Logic_Dispose(program);
    // On a device: the points of the input and output blocks.
    json_t* description = json_pack("{s:s, s:s, s:O}", "id", kDevice, "name", "fuzz", "data", json);
    VirtualDevice* device = nullptr;
    if (VirtualManager_CreateDevice("LOGIC", description, &device) == 0) {
      if (g_Engine->programs.first) Run(static_cast<Logic*>(g_Engine->programs.first->item));
      VirtualManager_Work(SystemMonotonicMS(nullptr));
      if (Logics_DestroyHandle(g_Engine, kDevice) != 0 || g_Engine->programs.count != 0) abort();
      VirtualManager_DestroyDevice(&device, 1);
    }
    json_decref(description);
  }
  json_decref(json);
  uint64_t now = 1000;
  StateMachineWorker_Work(&now);  // frees the deleted task
  Folder_RemoveAll(LOGICS_STORAGE_FOLDER);
  ovexfuzz::EmptyFolder("TS");
  return 0;
}
