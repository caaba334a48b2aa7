// libFuzzer target: a program JSON from outside is read, its blocks created
// and connected, run for a few passes (ticks included) and disposed. Block
// storage goes to the engine's "storage" folder inside a private working
// folder, emptied after every input.
#include <jansson.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "Folder.h"
#include "FuzzSupport.h"
#include "JSON/JSON.h"
#include "Logics/Logic.h"
#include "Logics/Logics.h"
#include "OLog/OLog.h"
#include "StateMachineWorker.h"

namespace {
Logics* g_Engine = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  ovexfuzz::AnchorPaths(argc, argv);
  if (chdir(ovexfuzz::PrivateFolder(true).c_str()) != 0) abort();
  JSON_InitializeAllocator();
  OLog_Initialize();  // no sinks: the connection errors go nowhere
  StateMachineWorker_Initialize();
  if (Logics_Initialize(&g_Engine) != 0) abort();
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
    for (int i = 0; i < 12; i++) Logic_Work(program, 10.0 + 0.05 * i, i % 4 == 0 ? i / 4 + 1 : -1);
    Logic_ConnectBlocks(program);
    Logic_Work(program, 80.0, 4);
    Logic_Dispose(program);
  }
  json_decref(json);
  uint64_t now = 1000;
  StateMachineWorker_Work(&now);  // frees the deleted task
  Folder_RemoveAll(LOGICS_STORAGE_FOLDER);
  return 0;
}
