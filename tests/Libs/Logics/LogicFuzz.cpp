// libFuzzer target: a program JSON from outside is read, its blocks created
// and connected, run for a few passes (ticks included) and disposed. Block
// storage goes to a scratch folder that is emptied after every input.
#include <jansson.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Folder.h"
#include "JSON/JSON.h"
#include "Logics/Logic.h"
#include "OLog/OLog.h"
#include "StateMachineWorker.h"

namespace {

Logics g_Engine{};
std::string g_Storage;

bool Setup() {
  JSON_InitializeAllocator();
  OLog_Initialize();  // no sinks: the connection errors go nowhere
  StateMachineWorker_Initialize();
  char scratch[] = "/tmp/logic-fuzz-XXXXXX";
  if (!mkdtemp(scratch)) abort();
  g_Storage = scratch;
  atexit([] { rmdir(g_Storage.c_str()); });
  g_Engine.storageFolder = g_Storage.data();
  LinkedList_Initialize(&g_Engine.programs);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  (void)ready;
  json_t* json = json_loadb(reinterpret_cast<const char*>(data), size, 0, nullptr);
  if (!json) return 0;
  Logic* program = nullptr;
  if (Logic_Initialize(&g_Engine, nullptr, json, nullptr, nullptr, &program) == 0) {
    Logic* page = nullptr;
    if (Logic_Initialize(&g_Engine, nullptr, json, program, nullptr, &page) == 0) {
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
  Folder_RemoveAll(g_Storage.c_str());
  return 0;
}
