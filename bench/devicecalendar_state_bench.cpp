// DeviceCalendar_GetState over a calendar of 512 daily rules whose DTSTART lies
// 20 years back (UTC, staggered by a minute each, heat 21): the cached answer
// the booking-schedule block gets on every tick, and a full recomputation
// (every file read and parsed, every rule walked over 20 years up to the
// 400-day window). The calendar is committed into a temporary folder first.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DeviceCalendar/DeviceCalendar.h"
#include "DeviceCalendar/DeviceCalendarState.h"
#include "Folder.h"

namespace {

constexpr uint64_t kNow = 1772366400000ull;  // 2026-03-01 12:00 UTC

DeviceCalendar* Calendar() {
  static DeviceCalendar* s_cal = [] {
    setenv("TZ", "UTC", 1);
    tzset();
    char base[] = "/tmp/ovex-calbench-XXXXXX";
    if (!mkdtemp(base) || chdir(base) != 0) abort();
    DeviceCalendar* cal = nullptr;
    if (DeviceCalendar_Open("0f8fad5b-d9cb-469f-a165-70867728950e", "Bench", kNow, &cal) != 0) abort();
    std::vector<std::string> names, texts;
    for (int i = 0; i < 512; i++) {
      char name[32], text[512];
      snprintf(name, sizeof name, "e%03d.ics", i);
      snprintf(text, sizeof text,
               "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:e%03d\r\nDTSTART:20060301T%02d%02d00Z\r\n"
               "DTEND:20060301T%02d%02d00Z\r\nRRULE:FREQ=DAILY\r\nX-OVEX-HEAT:21\r\nSUMMARY:Event %d\r\n"
               "END:VEVENT\r\nEND:VCALENDAR\r\n",
               i, 6 + i / 60, i % 60, 7 + i / 60, i % 60, i);
      names.push_back(name);
      texts.push_back(text);
    }
    std::vector<DeviceCalendar_Op> ops;
    for (size_t i = 0; i < names.size(); i++)
      ops.push_back({DEVICECALENDAR_OP_PUT, names[i].c_str(), (const uint8_t*)texts[i].data(),
                     (uint32_t)texts[i].size(), nullptr});
    DeviceCalendar_CommitResult r;
    if (DeviceCalendar_Commit(cal, ops.data(), ops.size(), "bench", 0, 0, nullptr, &r) != 0) abort();
    return cal;
  }();
  return s_cal;
}

void BM_GetStateCached(benchmark::State& state) {
  DeviceCalendar* cal = Calendar();
  DeviceCalendarState out;
  DeviceCalendar_GetState(cal, kNow, 1, nullptr, &out);
  // Within the state's validity (the first current occurrence ends at 12:01).
  uint64_t now = kNow;
  for (auto _ : state) {
    DeviceCalendar_GetState(cal, now, 1, nullptr, &out);
    now = now + 1 < kNow + 50000 ? now + 1 : kNow;
    benchmark::DoNotOptimize(out);
  }
  state.counters["count"] = out.count;
  state.counters["computations"] = (double)DeviceCalendarState_Computations(cal);
}

void BM_GetStateRecomputed(benchmark::State& state) {
  DeviceCalendar* cal = Calendar();
  DeviceCalendarState out;
  for (auto _ : state) {
    DeviceCalendarState_Invalidate(cal);
    DeviceCalendar_GetState(cal, kNow, 1, nullptr, &out);
    benchmark::DoNotOptimize(out);
  }
  state.counters["count"] = out.count;
  state.counters["more"] = out.more;
}

}  // namespace

BENCHMARK(BM_GetStateCached);
BENCHMARK(BM_GetStateRecomputed)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
