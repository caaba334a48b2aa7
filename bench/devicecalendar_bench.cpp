// Expansion of one master event over the control state's 400-day window (from
// 2026-01-01) under TZ=Europe/Stockholm, for the rules that cost the walker
// most: the earliest DTSTART a file can give (1899-11-30, two-digit year and
// zero month and day), the largest candidate sets per period, the full
// 20000 periods, and the heaviest BYSETPOS weights; a rule without COUNT is
// walked from the first period that can reach the window, one with COUNT from
// its DTSTART. Each case reports the
// time of one whole expansion and the number of occurrences delivered.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "DeviceCalendar/DeviceCalendarIcs.h"
#include "DeviceCalendar/DeviceCalendarRRule.h"

namespace {

std::string AllMonthDays() {
  std::string s;
  for (int d = 1; d <= 31; d++) {
    if (d > 1) s += ',';
    s += std::to_string(d);
  }
  return s;
}

std::string Repeated(const char* member, int times) {
  std::string s;
  for (int i = 0; i < times; i++) {
    if (i) s += ',';
    s += member;
  }
  return s;
}

std::string AllPositions() {
  std::string s;
  for (int p = 1; p <= 366; p++) {
    if (p > 1) s += ',';
    s += std::to_string(p);
    s += ",-";
    s += std::to_string(p);
  }
  return s;
}

int Count(void* user, const DeviceCalendarRRule_Occurrence*) {
  ++*static_cast<int64_t*>(user);
  return 0;
}

void Expand(benchmark::State& state, std::string dtstart, std::string rule) {
  setenv("TZ", "Europe/Stockholm", 1);
  tzset();
  // The rule record is filled directly: some of these texts exceed what an
  // event file (8192 bytes) can hold, which bounds the cost from above.
  DeviceCalendarIcs_Event e;
  const std::string minimal = "BEGIN:VEVENT\nUID:b\nDTSTART:" + dtstart + "\nRRULE:FREQ=DAILY\nEND:VEVENT\n";
  if (DeviceCalendarIcs_Parse(&e, minimal.data(), minimal.size(), nullptr, nullptr) != 0 ||
      DeviceCalendarRRule_Parse(&e.rule, rule.data(), rule.size()) != 0) {
    state.SkipWithError("rule");
    return;
  }
  const int64_t from = 1767225600000LL, to = from + 400LL * 86400000;
  int64_t delivered = 0;
  for (auto _ : state) {
    delivered = 0;
    DeviceCalendarRRule_Expand(&e, nullptr, 0, from, to, Count, &delivered);
  }
  state.counters["occurrences"] = (double)delivered;
}

}  // namespace

// 128 yearly periods of 372 candidates each before the window.
BENCHMARK_CAPTURE(Expand, yearly_every_day_from_1899, "00001100T023000",
                  "FREQ=YEARLY;BYMONTHDAY=" + AllMonthDays())
    ->Unit(benchmark::kMillisecond);
// The same with every BYSETPOS position selected from both ends.
BENCHMARK_CAPTURE(Expand, yearly_every_day_all_setpos, "00001100T023000",
                  "FREQ=YEARLY;BYMONTHDAY=" + AllMonthDays() + ";BYSETPOS=" + AllPositions())
    ->Unit(benchmark::kMillisecond);
// Weights of 400 per candidate: a BYSETPOS sequence of 148800 entries.
BENCHMARK_CAPTURE(Expand, yearly_weighted_setpos, "00001100T023000",
                  "FREQ=YEARLY;BYMONTHDAY=" + AllMonthDays() + ";BYMONTH=" + Repeated("1", 400) + "," +
                      Repeated("2", 400) + "," + Repeated("3", 400) + "," + Repeated("4", 400) + "," +
                      Repeated("5", 400) + "," + Repeated("6", 400) + "," + Repeated("7", 400) + "," +
                      Repeated("8", 400) + "," + Repeated("9", 400) + "," + Repeated("10", 400) + "," +
                      Repeated("11", 400) + "," + Repeated("12", 400) + ";BYSETPOS=" + AllPositions())
    ->Unit(benchmark::kMillisecond);
// 1513 monthly periods with every weekday of the month.
BENCHMARK_CAPTURE(Expand, monthly_every_weekday_from_1899, "00001100T023000",
                  "FREQ=MONTHLY;BYDAY=SU,MO,TU,WE,TH,FR,SA")
    ->Unit(benchmark::kMillisecond);
// The full 20000 periods of a daily rule that never matches.
BENCHMARK_CAPTURE(Expand, daily_never_matching_20000_periods, "00001100T023000",
                  "FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30")
    ->Unit(benchmark::kMillisecond);
// Weekly with weights of 400 on every weekday.
BENCHMARK_CAPTURE(Expand, weekly_weighted_from_1899, "00001100T023000",
                  "FREQ=WEEKLY;BYDAY=" + Repeated("SU,MO,TU,WE,TH,FR,SA", 400) + ";BYSETPOS=" + AllPositions())
    ->Unit(benchmark::kMillisecond);
// The same with a COUNT: such a rule is walked from its DTSTART, not from the
// first period that can reach the window.
BENCHMARK_CAPTURE(Expand, weekly_weighted_counted_from_1899, "00001100T023000",
                  "FREQ=WEEKLY;COUNT=1000000000000000;BYDAY=" + Repeated("SU,MO,TU,WE,TH,FR,SA", 400) +
                      ";BYSETPOS=" + AllPositions())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Expand, daily_counted_never_matching_20000_periods, "00001100T023000",
                  "FREQ=DAILY;COUNT=5;BYMONTH=2;BYMONTHDAY=30")
    ->Unit(benchmark::kMillisecond);
// A plain daily rule inside the window, for comparison.
BENCHMARK_CAPTURE(Expand, daily_in_window, "20251201T023000", "FREQ=DAILY")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
