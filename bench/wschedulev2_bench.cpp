// Evaluation passes of 64 schedules of 32 week items each, and the costliest
// listing: an item with one day each half year, so each of its up to 365
// searches walks about 182 day steps.
#include <benchmark/benchmark.h>
#include <jansson.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "wScheduleV2/wScheduleV2.h"

namespace {

std::vector<wScheduleV2*> g_Schedules;

void Setup() {
  if (!g_Schedules.empty()) return;
  setenv("TZ", "Europe/Stockholm", 1);
  tzset();
  char folder[] = "/tmp/wschedulev2_bench.XXXXXX";
  if (!mkdtemp(folder) || chdir(folder) != 0) abort();
  mkdir("Schedules", 0755);
  for (int s = 0; s < 64; s++) {
    char id[40];
    snprintf(id, sizeof(id), "00000000-0000-4000-8000-%012d", s);
    wScheduleV2* schedule = nullptr;
    if (wScheduleV2_Initialize(nullptr, id, "Bench", nullptr, &schedule) != 0) abort();
    for (int i = 0; i < 32; i++) {
      std::string item = "{\"startDate\":\"2026-01-01\",\"outputs\":[\"O\"],\"repeat\":{\"type\":\"week\",\"days\":[\"mon\",\"thu\"],"
                         "\"time\":[{\"start\":\"0" + std::to_string(i % 10) + ":00:00\",\"end\":\"0" +
                         std::to_string(i % 10) + ":30:00\"}]}}";
      json_t* node = json_loads(item.c_str(), 0, nullptr);
      wScheduleV2_CreateItem(schedule, node, nullptr, 1);
      json_decref(node);
    }
    g_Schedules.push_back(schedule);
  }
}

void Pass(benchmark::State& state) {
  Setup();
  bool searching = state.range(0) != 0;
  uint64_t mono = 1000;
  for (wScheduleV2* s : g_Schedules) {
    s->nextDue = 0;
    for (LinkedListNode* n = s->items.first; n; n = n->next) ((wScheduleV2Item*)n->item)->nextDue = 0;
  }
  for (wScheduleV2* s : g_Schedules) wScheduleV2_Work(s, nullptr, mono);
  for (auto _ : state) {
    mono += 1000;
    if (searching) {
      for (wScheduleV2* s : g_Schedules)
        for (LinkedListNode* n = s->items.first; n; n = n->next) ((wScheduleV2Item*)n->item)->state = 0;
    }
    for (wScheduleV2* s : g_Schedules) wScheduleV2_Work(s, nullptr, mono);
  }
  state.counters["items"] = (double)g_Schedules[0]->items.count * (double)g_Schedules.size();
}
BENCHMARK(Pass)->Arg(0)->ArgName("searching")->Arg(1)->Unit(benchmark::kMicrosecond);

void WorstItemEvents(benchmark::State& state) {
  Setup();
  const char* text =
      "{\"startDate\":\"2026-01-01\",\"repeat\":{\"type\":\"week\",\"days\":[\"all\"],"
      "\"time\":[{\"start\":\"08:00:00\",\"end\":\"09:00:00\"}],\"range\":[{\"start\":\"jan,1\",\"end\":\"jan,2\"},{\"start\":\"jul,2\",\"end\":\"jul,3\"}]}}";
  json_t* node = json_loads(text, 0, nullptr);
  wScheduleV2Item* item = nullptr;
  wScheduleV2Item_Initialize(nullptr, node, &item);
  json_decref(node);
  for (auto _ : state) {
    json_t* list = wScheduleV2Item_GetEvents(item, "2026-01-01", "2199-01-01", 0);
    benchmark::DoNotOptimize(list);
    json_decref(list);
  }
  wScheduleV2Item_Dispose(item);
}
BENCHMARK(WorstItemEvents)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
