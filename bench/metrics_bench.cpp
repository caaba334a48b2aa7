// A year of 60 s meter readings (525600 slots) made once in a scratch folder;
// then metrics catch up on it through MetricsEngine_Work on injected clocks, one
// pass after another: a 15-minute delta, a daily average and a monthly delta
// (with its day check) together, then ten 15-minute deltas sharing the budget.
// Prints passes, slots per second, the largest reads of a pass (the budget is
// 512), the longest pass, the total time and the file system. Each run stops
// after kRunSeconds. Usage: metrics_bench [folder] (default: the working folder);
// the scratch folder inside it is removed at the end.
#include <jansson.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DateTimeMS.h"
#include "YearMeter.h"
#include "Folder.h"
#include "JSON/JSON.h"
#include "Metrics/MetricsEngine.h"
#include "TimeSeries/TimeSeries.h"
#include "TimeSeries/TimeSeriesRegistry.h"
#include "portability.h"

namespace {

constexpr double kRunSeconds = 20.0;
constexpr const char* kMeter = "0b5e7c4a-1d2f-4e3a-9b8c-7d6e5f4a3b2c";

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

void Create(MetricsEngine* e, const char* name, const char* interval, const char* expression) {
  char text[512];
  snprintf(text, sizeof text,
           "{\"name\": \"%s\", \"interval\": %s, \"startTime\": %llu, \"repairWindowMs\": 0, "
           "\"sources\": [{\"id\": \"m\", \"source\": \"%s\"}], \"expression\": \"%s\"}",
           name, interval, (unsigned long long)ovexbench::kYearStartMs, kMeter, expression);
  ComMessage message;
  ComMessage_Clear(&message);
  ComValue_SetString(&message.method, "create", true);
  json_t* body = json_loads(text, 0, nullptr);
  json_t* reply = nullptr;
  MetricsEngine_HandleMessage(e, &message, body, &reply);
  json_decref(body);
  json_decref(reply);
}

uint64_t SlotsDone(MetricsEngine* e) {
  uint64_t n = 0;
  for (LinkedListNode* node = e->definitions.first; node; node = node->next) {
    MetricsDefinition* d = (MetricsDefinition*)node->item;
    for (uint64_t t = d->startTime; t < d->nextSlot; t = MetricsDefinition_NextSlotBoundary(d, t)) n++;
  }
  return n;
}

bool CaughtUp(MetricsEngine* e) {
  for (LinkedListNode* node = e->definitions.first; node; node = node->next) {
    MetricsDefinition* d = (MetricsDefinition*)node->item;
    if (!d->output || MetricsDefinition_NextSlotBoundary(d, d->nextSlot) <= ovexbench::g_YearWall) return false;
  }
  return true;
}

void Run(const char* title, const std::vector<std::vector<const char*>>& metrics) {
  Folder_RemoveAll("metrics");
  MetricsEngine* e = nullptr;
  if (MetricsEngine_Initialize(&e) != 0) return;
  for (const auto& m : metrics) Create(e, m[0], m[1], m[2]);
  uint64_t passes = 0, mono = 1000;
  uint32_t maxReads = 0;
  double longest = 0;
  Clock::time_point start = Clock::now();
  while (!CaughtUp(e) && Seconds(start) < kRunSeconds) {
    Clock::time_point pass = Clock::now();
    MetricsEngine_Work(e, mono += 20);
    double ms = Seconds(pass) * 1000.0;
    if (ms > longest) longest = ms;
    if (e->passReads > maxReads) maxReads = e->passReads;
    passes++;
  }
  double total = Seconds(start);
  uint64_t slots = SlotsDone(e);
  printf("%-34s %s: %llu passes, %llu slots, %.0f slots/s, at most %u reads per pass, longest pass %.2f ms, %.2f s\n",
         title, CaughtUp(e) ? "caught up" : "stopped", (unsigned long long)passes, (unsigned long long)slots,
         slots / (total > 0 ? total : 1), maxReads, longest, total);
  for (LinkedListNode* node = e->definitions.first; node; node = node->next) {
    MetricsDefinition* d = (MetricsDefinition*)node->item;
    MetricsDefinition_DeleteOutput(d);
  }
  MetricsEngine_Dispose(&e);
}

}  // namespace

int main(int argc, char** argv) {
  if (!ovexbench::BeginYear(argc > 1 ? argv[1] : ".", "metrics-bench", kMeter)) return 1;
  Run("15 min delta, daily avg, monthly", {{"quarter", "900000", "delta(m)"},
                                           {"daily", "\"daily\"", "avg(m)"},
                                           {"monthly", "\"monthly\"", "delta(m)"}});
  std::vector<std::vector<const char*>> ten;
  static const char* const names[] = {"q0", "q1", "q2", "q3", "q4", "q5", "q6", "q7", "q8", "q9"};
  for (const char* n : names) ten.push_back({n, "900000", "delta(m)"});
  Run("ten 15 min deltas", ten);
  ovexbench::EndYear();
  return 0;
}
