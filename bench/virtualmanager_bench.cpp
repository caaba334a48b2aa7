// Time of one VirtualManager_Work pass over 100 devices of 64 DOUBLE points in a
// scratch data folder: idle (nothing due: a few comparisons per point) and all
// pushing (every point's owner changes its value each pass and the point pushes
// it to a point of the next device). The clocks are injected, 60 ms per pass, so
// pushes are due every pass and no periodic save falls inside the run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Folder.h"
#include "OwnerTrust/OwnerTrust.h"
#include "Scheduler.h"
#include "StateMachineWorker.h"
#include "VirtualDevice/VirtualManager.h"
#include "portability.h"

namespace {

constexpr int kDevices = 100;
constexpr int kPoints = 64;
uint64_t s_Now = 100000000;
uint64_t Now() { return s_Now; }

int Create(VirtualModel*, void*, json_t*, VirtualDevice* device) {
  char name[16];
  for (int i = 0; i < kPoints; i++) {
    snprintf(name, sizeof name, "p%d", i);
    VirtualDevice_CreatePoint(device, json_pack("{s:s, s:i, s:i}", "name", name, "type", 11, "direction", i % 2), nullptr);
  }
  return 0;
}

struct World {
  std::string folder;
  World(bool connected) {
    char scratch[] = "/tmp/vmbench-XXXXXX";
    if (!mkdtemp(scratch) || chdir(scratch) != 0) abort();
    folder = scratch;
    PortabilityClockHooks hooks{Now, Now, nullptr};
    Portability_SetClockHooks(&hooks);
    StateMachineWorker_Initialize();
    Scheduler_Initialize();
    VirtualManager_Initialize();
    VirtualModel* model = VirtualManager_RegisterModel(nullptr, "device", "BENCH", "Bench");
    model->create = Create;
    char id[40];
    for (int d = 0; d < kDevices; d++) {
      snprintf(id, sizeof id, "6f766578-be00-4000-8000-%012d", d);
      json_t* description = json_pack("{s:s, s:{}}", "id", id, "data");
      VirtualManager_CreateDevice("BENCH", description, nullptr);
      json_decref(description);
    }
    if (connected) {
      int d = 0;
      char address[64];
      for (LinkedListNode* node = g_VirtualManager->devices.first; node; node = node->next, d++) {
        VirtualDevice* device = (VirtualDevice*)node->item;
        int p = 0;
        for (LinkedListNode* q = device->points.first; q; q = q->next, p++) {
          VirtualPoint* point = (VirtualPoint*)q->item;
          if (point->direction != 1) continue;
          snprintf(address, sizeof address, "6f766578-be00-4000-8000-%012d.p%d", (d + 1) % kDevices, p - 1);
          VirtualPoint_Connect(point, address);
        }
      }
    }
    for (int i = 0; i < 3; i++) Pass(false);  // first pull times, first events and the saves of the connections
  }
  ~World() {
    VirtualManager_Dispose();
    Scheduler_Dispose();
    StateMachineWorker_Dispose();
    Portability_SetClockHooks(nullptr);
    if (chdir("/") == 0) Folder_Remove(folder.c_str());
  }
  static void Pass(bool change) {
    s_Now += 60;
    if (change) {
      for (LinkedListNode* node = g_VirtualManager->devices.first; node; node = node->next) {
        for (LinkedListNode* q = ((VirtualDevice*)node->item)->points.first; q; q = q->next) {
          VirtualPoint* point = (VirtualPoint*)q->item;
          ComValue v = point->value;
          ComValue_SetDouble(&v, (double)(s_Now % 100000), false);
          VirtualPoint_SetValue(point, &v);
          VirtualPoint_GetValue(point, nullptr);
        }
      }
    }
    VirtualManager_Work(s_Now);
  }
};

void BM_WorkIdle(benchmark::State& state) {
  World world(false);
  for (auto _ : state) World::Pass(false);
  state.counters["points"] = kDevices * kPoints;
}
BENCHMARK(BM_WorkIdle)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_WorkAllPushing(benchmark::State& state) {
  World world(true);
  for (auto _ : state) World::Pass(true);
  state.counters["points"] = kDevices * kPoints;
}
BENCHMARK(BM_WorkAllPushing)->Unit(benchmark::kMicrosecond)->Iterations(500);

}  // namespace

BENCHMARK_MAIN();
