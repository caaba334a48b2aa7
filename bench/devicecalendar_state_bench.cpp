// DeviceCalendar_GetState over calendars committed into a temporary folder:
// - 512 daily rules whose DTSTART lies 20 years back (UTC, staggered by a
//   minute each, heat 21): the cached answer the booking-schedule block gets on
//   every tick, and a full recomputation;
// - 512 all-day daily rules from 2006: the occurrences adjoin through the whole
//   window, so the chain is followed over all 64 passes;
// - 64 weekly all-day rules on every weekday from 1900: the same 64 passes, each
//   rule 126 years from its DTSTART.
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

using Maker = std::string (*)(int i, char* name, size_t size);

std::string Timed(int i, char* name, size_t size) {
  char text[512];
  snprintf(name, size, "e%03d.ics", i);
  snprintf(text, sizeof text,
           "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:e%03d\r\nDTSTART:20060301T%02d%02d00Z\r\n"
           "DTEND:20060301T%02d%02d00Z\r\nRRULE:FREQ=DAILY\r\nX-OVEX-HEAT:21\r\nSUMMARY:Event %d\r\n"
           "END:VEVENT\r\nEND:VCALENDAR\r\n",
           i, 6 + i / 60, i % 60, 7 + i / 60, i % 60, i);
  return text;
}

std::string AllDay(int i, char* name, size_t size, const char* start, const char* end, const char* rule) {
  char text[512];
  snprintf(name, size, "a%03d.ics", i);
  snprintf(text, sizeof text,
           "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:a%03d\r\nDTSTART;VALUE=DATE:%s\r\n"
           "DTEND;VALUE=DATE:%s\r\nRRULE:%s\r\nX-OVEX-HEAT:21\r\nSUMMARY:Day %d\r\n"
           "END:VEVENT\r\nEND:VCALENDAR\r\n",
           i, start, end, rule, i);
  return text;
}

std::string DailyAllDay(int i, char* name, size_t size) {
  return AllDay(i, name, size, "20060301", "20060302", "FREQ=DAILY");
}

std::string WeeklyAllDay(int i, char* name, size_t size) {
  return AllDay(i, name, size, "19000101", "19000102", "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR,SA,SU");
}

DeviceCalendar* Make(const char* id, int files, Maker make) {
  setenv("TZ", "UTC", 1);
  tzset();
  static bool s_inFolder = false;
  if (!s_inFolder) {
    char base[] = "/tmp/ovex-calbench-XXXXXX";
    if (!mkdtemp(base) || chdir(base) != 0) abort();
    s_inFolder = true;
  }
  DeviceCalendar* cal = nullptr;
  if (DeviceCalendar_Open(id, "Bench", kNow, &cal) != 0) abort();
  std::vector<std::string> names, texts;
  for (int i = 0; i < files; i++) {
    char name[32];
    texts.push_back(make(i, name, sizeof name));
    names.push_back(name);
  }
  std::vector<DeviceCalendar_Op> ops;
  for (size_t i = 0; i < names.size(); i++)
    ops.push_back({DEVICECALENDAR_OP_PUT, names[i].c_str(), (const uint8_t*)texts[i].data(),
                   (uint32_t)texts[i].size(), nullptr});
  DeviceCalendar_CommitResult r;
  if (DeviceCalendar_Commit(cal, ops.data(), ops.size(), "bench", 0, 0, nullptr, &r) != 0) abort();
  return cal;
}

DeviceCalendar* Calendar() {
  static DeviceCalendar* s_cal = Make("0f8fad5b-d9cb-469f-a165-70867728950e", 512, Timed);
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

void Recompute(benchmark::State& state, DeviceCalendar* cal) {
  DeviceCalendarState out;
  uint64_t before = DeviceCalendarState_Computations(cal);
  for (auto _ : state) {
    DeviceCalendarState_Invalidate(cal);
    DeviceCalendar_GetState(cal, kNow, 1, nullptr, &out);
    benchmark::DoNotOptimize(out);
  }
  state.counters["count"] = out.count;
  state.counters["days"] = (double)(out.end - kNow) / 86400000.0;
  state.counters["computations"] = (double)(DeviceCalendarState_Computations(cal) - before);
}

void BM_AllDayDaily512Recomputed(benchmark::State& state) {
  static DeviceCalendar* s_cal = Make("1f8fad5b-d9cb-469f-a165-70867728950e", 512, DailyAllDay);
  Recompute(state, s_cal);
}

void BM_AllDayWeekly64Recomputed(benchmark::State& state) {
  static DeviceCalendar* s_cal = Make("2f8fad5b-d9cb-469f-a165-70867728950e", 64, WeeklyAllDay);
  Recompute(state, s_cal);
}

}  // namespace

BENCHMARK(BM_GetStateCached);
BENCHMARK(BM_GetStateRecomputed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllDayDaily512Recomputed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllDayWeekly64Recomputed)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
