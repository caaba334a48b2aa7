// A year of 60 s meter readings (525600 slots) made once in a scratch folder;
// then reports catch up on it through ReportEngine_Work on injected clocks, one
// pass after another: a daily report started a year back, a monthly report of 12
// periods, then both together. Prints passes, outputs written, the largest reads
// of a pass (the budget is 512), the longest pass and the total time. Each run
// stops after kRunSeconds. Usage: report_bench [folder] (default: the working
// folder); the scratch folder inside it is removed at the end.
#include <dirent.h>
#include <jansson.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "YearMeter.h"
#include "DateTimeMS.h"
#include "Folder.h"
#include "JSON/JSON.h"
#include "Report/ReportDefinition.h"
#include "Report/ReportEngine.h"
#include "TimeSeries/TimeSeries.h"
#include "TimeSeries/TimeSeriesRegistry.h"
#include "portability.h"

namespace {

constexpr double kRunSeconds = 30.0;
constexpr const char* kMeter = "1c6f8d5b-2e3a-4f4b-8c9d-8e7f6a5b4c3d";

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

struct Report {
  const char* name;
  const char* interval;
  int periods;
};

void Create(ReportEngine* e, const Report& r) {
  char text[768];
  snprintf(text, sizeof text,
           "{\"name\": \"%s\", \"interval\": \"%s\", \"periods\": %d, \"startTime\": \"2024-01-01\", "
           "\"sources\": [{\"id\": \"m\", \"ts\": \"%s\"}], \"columns\": [{\"id\": \"e\", \"label\": \"Energy\", "
           "\"expression\": \"delta(m)\"}, {\"id\": \"x\", \"label\": \"Peak\", \"expression\": \"max(m)\"}]}",
           r.name, r.interval, r.periods, kMeter);
  ComMessage message;
  ComMessage_Clear(&message);
  ComValue_SetString(&message.method, "create", true);
  json_t* body = json_loads(text, 0, nullptr);
  json_t* reply = nullptr;
  ReportEngine_HandleMessage(e, &message, body, &reply);
  json_decref(body);
  json_decref(reply);
}

bool CaughtUp(ReportEngine* e) {
  for (LinkedListNode* node = e->definitions.first; node; node = node->next) {
    ReportDefinition* d = (ReportDefinition*)node->item;
    if (!d->caughtUp || d->generating) return false;
  }
  return true;
}

uint64_t Outputs(ReportEngine* e) {
  uint64_t n = 0;
  for (LinkedListNode* node = e->definitions.first; node; node = node->next) {
    ReportDefinition* d = (ReportDefinition*)node->item;
    std::string folder = std::string(REPORTS_OUTPUT_FOLDER) + "/" + d->id.text;
    DIR* dir = opendir(folder.c_str());
    while (dir && readdir(dir)) n++;
    if (dir) {
      closedir(dir);
      n -= 2;  // "." and ".."
    }
  }
  return n;
}

void Run(const char* title, const std::vector<Report>& reports) {
  Folder_RemoveAll("reports");
  ReportEngine* e = nullptr;
  if (ReportEngine_Initialize(&e) != 0) return;
  for (const Report& r : reports) Create(e, r);
  uint64_t passes = 0, mono = 1000;
  uint32_t maxReads = 0;
  double longest = 0;
  Clock::time_point start = Clock::now();
  while (!CaughtUp(e) && Seconds(start) < kRunSeconds) {
    Clock::time_point pass = Clock::now();
    ReportEngine_Work(e, mono += 20);
    double ms = Seconds(pass) * 1000.0;
    if (ms > longest) longest = ms;
    if (e->passReads > maxReads) maxReads = e->passReads;
    passes++;
  }
  double total = Seconds(start);
  printf("%-28s %s: %llu passes, %llu outputs, at most %u reads per pass, longest pass %.2f ms, %.2f s\n", title,
         CaughtUp(e) ? "caught up" : "stopped", (unsigned long long)passes, (unsigned long long)Outputs(e), maxReads,
         longest, total);
  ReportEngine_Dispose(&e);
}

}  // namespace

int main(int argc, char** argv) {
  if (!ovexbench::BeginYear(argc > 1 ? argv[1] : ".", "report-bench", kMeter)) return 1;
  const Report daily = {"daily", "daily", 7};
  const Report monthly = {"monthly", "monthly", 12};
  Run("daily, a year back", {daily});
  Run("monthly, 12 periods", {monthly});
  Run("daily and monthly together", {daily, monthly});
  ovexbench::EndYear();
  return 0;
}
