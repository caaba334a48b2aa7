// The spot-price engine on injected clocks under TZ=Europe/Stockholm: the
// series and its re-formatting, the response and time readers, statistics and
// the backfill's day search; then polls, the area change and the service's
// device against the price API of tools/webapi over HTTPS.
#include "Spotprice/Spotprice.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Services/Services.h"
#include "TestSupport.h"
#include "TimeSeries/TimeSeriesMeta.h"
#include "TimeSeries/TimeSeriesRegistry.h"
#include "VirtualDevice/VirtualManager.h"
#include "WAllocator.h"
#include "WebApiTest.h"
#include "portability.h"
#include "uuid.h"
#include "wCom/Communication/ComValue.h"
#include "wCom/IP/TLSClient.h"

namespace {

uint64_t g_Mono = 1000000;
uint64_t g_Wall = 0;
uint64_t Mono() { return g_Mono; }
uint64_t Wall() { return g_Wall; }
void Sleep(uint32_t) { usleep(100); }
int Ready() { return 1; }

constexpr uint64_t kQuarter = 900000;
constexpr uint64_t kDay = 86400000;

// Epoch ms of a UTC date and time.
uint64_t Utc(int y, int mo, int d, int h = 0, int mi = 0) {
  struct tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  return (uint64_t)my_timegm(&tm) * 1000;
}

// tools/webapi/prices.py's price of quarter hour index of a local date, in öre.
float PriceOre(int y, int mo, int d, int area, int index) {
  int64_t ordinal = (int64_t)(Utc(y, mo, d) / kDay) + 719163;
  double sek = 0.25 + 0.125 * area + 0.0078125 * (index % 64) + 0.001953125 * (double)(ordinal % 16);
  return (float)(sek * 100.0);
}

// The stand-in's day file of a local date (its midnight and quarter count given).
std::string DayBody(uint64_t midnight, int quarters, int y, int mo, int d, int area) {
  std::string out = "[";
  for (int i = 0; i < quarters; i++) {
    uint64_t t = midnight + (uint64_t)i * kQuarter;
    struct tm local;
    DateTimeMS_LocalTime((int64_t)(t / 1000), &local);
    long off = local.tm_gmtoff;
    char start[64];
    snprintf(start, sizeof start, "%04d-%02d-%02dT%02d:%02d:00%c%02ld:%02ld", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, off < 0 ? '-' : '+', labs(off) / 3600, labs(off) % 3600 / 60);
    char element[160];
    snprintf(element, sizeof element, "%s{\"SEK_per_kWh\": %.9f, \"time_start\": \"%s\"}", i ? ", " : "",
             (double)PriceOre(y, mo, d, area, i) / 100.0, start);
    out += element;
  }
  return out + "]";
}

json_t* g_Config = nullptr;
int ReadConfig(json_t** json) {
  if (!g_Config) return -1;
  *json = json_incref(g_Config);
  return 0;
}
void Area(int area) {
  if (g_Config) json_decref(g_Config);
  g_Config = json_pack("{s:i}", "area", area);
}

class SpotpriceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Wall = Utc(2025, 11, 12, 9, 0);  // 10:00 local
    PortabilityClockHooks hooks{Mono, Wall, Sleep};
    Portability_SetClockHooks(&hooks);
    DateTimeMS_SetTimeZoneReadyFunc(Ready);
    Spotprice_SetConfigReader(ReadConfig);
    Area(3);
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    ASSERT_GE(TimeSeriesRegistry_Initialize(), 0);
  }
  void TearDown() override {
    Spotprice_DisposePtr(&engine_);
    TimeSeriesRegistry_Dispose();
    StateMachineWorker_Dispose();
    Spotprice_SetConfigReader(nullptr);
    Spotprice_SetHost(nullptr);
    if (g_Config) json_decref(g_Config);
    g_Config = nullptr;
    DateTimeMS_SetTimeZoneReadyFunc(nullptr);
    Portability_SetClockHooks(nullptr);
  }
  float Stored(uint64_t t) {
    float p = NAN;
    DateTimeMS dt{};
    dt.epoch = t;
    return SpotpriceServer_GetValue(engine_, dt, &p) == 0 ? p : NAN;
  }
  int StoredQuarters(uint64_t from, uint64_t to) {
    int n = 0;
    for (uint64_t t = from; t < to; t += kQuarter) n += std::isnan(Stored(t)) ? 0 : 1;
    return n;
  }
  ovextest::ScopedTimeZone tz_{"Europe/Stockholm"};
  ovextest::TempDir dir_;
  ovextest::LogCapture log_;
  Spotprice* engine_ = nullptr;
};

TEST_F(SpotpriceTest, NewRingThenIntervalAndRingMismatches) {
  ASSERT_EQ(Spotprice_InitializePtr(&engine_), 0);
  ASSERT_NE(engine_->series, nullptr);
  EXPECT_EQ(engine_->series->interval, kQuarter);
  EXPECT_EQ(engine_->series->ringCapacity, SPOTPRICE_RING_SLOTS);
  EXPECT_EQ(engine_->series->start, Utc(2025, 11, 12) - 182 * kDay);
  EXPECT_STREQ(engine_->series->unit, "öre/kWh");
  char* name = nullptr;
  char* description = nullptr;
  ASSERT_EQ(TimeSeriesMeta_Get(SPOTPRICE_SERIES_ID, &name, &description), 0);
  EXPECT_STREQ(name, "Spotpris");
  EXPECT_EQ(std::string(description), std::string("Day-ahead spotpriser från ") + SPOTPRICE_DEFAULT_HOST);
  WAllocator_Free(name);
  WAllocator_Free(description);
  EXPECT_EQ(Spotprice_CreateDatabase(engine_), -1) << "a second writer";
  Spotprice_DisposePtr(&engine_);

  struct Case {
    uint64_t interval, slots;
    const char* line;
  } cases[] = {{kQuarter, 96, "CDB ring mismatch. Expected 17664 intervals, got 96! Reformatting as a 184-day ring"},
               {3600000, SPOTPRICE_RING_SLOTS, "CDB interval mismatch. Expected 900000, got 3600000! Resetting"}};
  for (const Case& c : cases) {
    TimeSeries* s = nullptr;
    ASSERT_GE(TimeSeriesRegistry_Acquire(SPOTPRICE_SERIES_ID, TIMESERIES_MODE_WRITER, &s), 0);
    ASSERT_EQ(TimeSeries_Create(s, Utc(2025, 11, 1), c.interval, ComValue_Type_FLOAT), 0);
    ASSERT_EQ(TimeSeries_SetCircular(s, c.slots, Utc(2025, 11, 1)), 0);
    ASSERT_EQ(TimeSeriesRegistry_Release(SPOTPRICE_SERIES_ID, TIMESERIES_MODE_WRITER), 0);
    log_.lines.clear();
    ASSERT_EQ(Spotprice_InitializePtr(&engine_), 0);
    EXPECT_TRUE(log_.has(c.line)) << c.line;
    ASSERT_NE(engine_->series, nullptr);
    EXPECT_EQ(engine_->series->interval, kQuarter);
    EXPECT_EQ(engine_->series->ringCapacity, SPOTPRICE_RING_SLOTS);
    Spotprice_DisposePtr(&engine_);
  }

  // No valid wall clock: no series is made, and the update says why.
  TimeSeries* s = nullptr;
  ASSERT_GE(TimeSeriesRegistry_Acquire(SPOTPRICE_SERIES_ID, TIMESERIES_MODE_WRITER, &s), 0);
  ASSERT_EQ(TimeSeries_Delete(s), 0);
  ASSERT_EQ(TimeSeriesRegistry_Release(SPOTPRICE_SERIES_ID, TIMESERIES_MODE_WRITER), 0);
  g_Wall = 1500000000000ULL;
  ASSERT_EQ(Spotprice_InitializePtr(&engine_), 0);
  EXPECT_EQ(engine_->series, nullptr);
  Spotprice_Update(engine_);
  EXPECT_EQ(engine_->series, nullptr);
  uint64_t now = 0;
  EXPECT_EQ(Spotprice_ClockValid(&now), 0);
  EXPECT_EQ(now, 1500000000000ULL);
}

TEST_F(SpotpriceTest, TimeTexts) {
  struct Case {
    const char* text;
    int rc;
    uint64_t ms;
  } cases[] = {
      {"2025-10-26T02:00:00+02:00", 0, Utc(2025, 10, 26, 0)},
      {"2025-10-26T02:00:00+01:00", 0, Utc(2025, 10, 26, 1)},  // the repeated hour
      {"2025-10-26T02:15:00.000Z", 0, Utc(2025, 10, 26, 2, 15)},
      {"2025-11-12T10:15:00", 0, Utc(2025, 11, 12, 9, 15)},  // local time without offset
      {"2025-07-01T00:00:00-05:30", 0, Utc(2025, 7, 1, 5, 30)},
      {"20251-01-01T00:00:00Z", -1, 0},
      {"2025-011-01T00:00:00Z", -1, 0},
      {"2025-11-01T000:00:00Z", -1, 0},
      {"2025-13-01T00:00:00Z", -1, 0},
      {"2025-11-01 00:00:00", -1, 0},
      {"99999999999999999999-01-01T00:00:00Z", -1, 0},
      {"", -1, 0},
  };
  for (const Case& c : cases) {
    uint64_t ms = 0;
    EXPECT_EQ(Spotprice_ParseTime(c.text, &ms), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(ms, c.ms) << c.text;
    }
  }
}

TEST_F(SpotpriceTest, AutumnDayKeepsAllHundredQuartersAndResponsesAreBounded) {
  ASSERT_EQ(Spotprice_InitializePtr(&engine_), 0);
  uint64_t midnight = Utc(2025, 10, 25, 22);  // 2025-10-26 00:00 CEST
  std::string body = DayBody(midnight, 100, 2025, 10, 26, 3);
  EXPECT_EQ(Spotprice_ParseResponse(engine_, body.data(), body.size()), 100);
  for (int i = 0; i < 100; i++)
    EXPECT_EQ(Stored(midnight + (uint64_t)i * kQuarter), PriceOre(2025, 10, 26, 3, i)) << i;
  uint64_t day = 0, cursor = midnight - kDay;
  // The day before is empty: it is the one taken; the autumn day counts complete.
  EXPECT_EQ(Spotprice_BackfillNextDay(engine_, g_Wall, 0, &cursor, &day), 1);
  EXPECT_EQ(day, midnight - kDay);
  EXPECT_EQ(Spotprice_BackfillNextDay(engine_, g_Wall, 0, &cursor, &day), 1);
  EXPECT_EQ(day, midnight + 25 * 3600000ULL) << "the autumn day is skipped";

  // 5000 elements: a day's most are taken, the rest never stored.
  std::string many = "[";
  for (int i = 0; i < 5000; i++)
    many += std::string(i ? "," : "") + "{\"SEK_per_kWh\": 1.5, \"time_start\": \"2025-11-01T00:00:00Z\"}";
  many += "]";
  EXPECT_EQ(Spotprice_ParseResponse(engine_, many.data(), many.size()), 100);

  // Unreadable and missing fields, a time before the ring, not JSON.
  log_.lines.clear();
  const char* mixed =
      "[{\"SEK_per_kWh\": 2, \"time_start\": \"soon\\u001b[2J\"}, {\"time_start\": \"2025-11-01T00:00:00Z\"},"
      "{\"SEK_per_kWh\": 2, \"time_start\": \"2024-01-01T00:00:00Z\"}, {\"SEK_per_kWh\": 1e308,"
      " \"time_start\": \"2025-11-01T00:00:00Z\"}, {\"SEK_per_kWh\": 0.5, \"time_start\": \"2025-11-01T00:15:00Z\"}]";
  EXPECT_EQ(Spotprice_ParseResponse(engine_, mixed, strlen(mixed)), 1);
  EXPECT_TRUE(log_.has("Failed to parse time \"soon?[2J\"")) << "control characters replaced";
  EXPECT_FALSE(log_.has("Failed to insert value")) << "a time before the ring is dropped silently";
  EXPECT_EQ(Stored(Utc(2025, 11, 1, 0, 15)), 50.0f);
  EXPECT_EQ(Spotprice_ParseResponse(engine_, "{\"a\":1}", 7), -1);
  EXPECT_TRUE(log_.has("Spotprice_Callback: Failed to parse JSON response."));
}

TEST_F(SpotpriceTest, PricesDatedAfterTheDayAfterTomorrowAreDroppedAndTheRingStays) {
  ASSERT_EQ(Spotprice_InitializePtr(&engine_), 0);
  uint64_t today = Utc(2025, 11, 11, 23);  // 2025-11-12 00:00 CET
  std::string body = DayBody(today, 96, 2025, 11, 12, 3);
  ASSERT_EQ(Spotprice_ParseResponse(engine_, body.data(), body.size()), 96);
  uint64_t start = engine_->series->start;
  // A price far ahead would roll the ring past every stored day and leave it
  // there, so that no real price could be stored again.
  log_.lines.clear();
  const char* ahead =
      "[{\"SEK_per_kWh\": 9, \"time_start\": \"2099-01-01T00:00:00Z\"},"
      " {\"SEK_per_kWh\": 9, \"time_start\": \"2025-11-15T00:00:00+01:00\"},"
      " {\"SEK_per_kWh\": 0.5, \"time_start\": \"2025-11-14T23:45:00+01:00\"}]";
  EXPECT_EQ(Spotprice_ParseResponse(engine_, ahead, strlen(ahead)), 1) << "only the last quarter of the day after";
  EXPECT_TRUE(log_.has("2 prices dated after the day after tomorrow dropped"));
  EXPECT_LT(engine_->series->start, start + 2 * kDay) << "the ring moved on by no more than its normal roll";
  EXPECT_EQ(StoredQuarters(today, today + kDay), 96);
  EXPECT_EQ(Stored(Utc(2025, 11, 14, 22, 45)), 50.0f);
  EXPECT_TRUE(std::isnan(Stored(Utc(2025, 11, 14, 23))));
}

TEST_F(SpotpriceTest, StatisticsAndTheBackfillSearch) {
  ASSERT_EQ(Spotprice_InitializePtr(&engine_), 0);
  uint64_t spring = Utc(2025, 10, 1, 22);  // 2025-10-02 00:00 CEST, a day of 96 quarters
  auto Put = [&](uint64_t t, float price) {
    ComValue v;
    ComValue_SetFloat(&v, price, true);
    ASSERT_GE(TimeSeries_SetValue(engine_->series, &t, &v, 1), 0);
  };
  // 92 of 96 quarters: complete; 91: taken again.
  for (int i = 0; i < 92; i++) Put(spring + (uint64_t)i * kQuarter, 10.0f);
  for (int i = 0; i < 91; i++) Put(spring + kDay + (uint64_t)i * kQuarter, 10.0f);
  uint64_t cursor = spring, day = 0;
  EXPECT_EQ(Spotprice_BackfillNextDay(engine_, g_Wall, 0, &cursor, &day), 1);
  EXPECT_EQ(day, spring + kDay);
  EXPECT_EQ(cursor, spring + 2 * kDay);
  cursor = spring;
  EXPECT_EQ(Spotprice_BackfillNextDay(engine_, g_Wall, 1, &cursor, &day), 1) << "force takes every day";
  EXPECT_EQ(day, spring);
  uint64_t recent = Utc(2025, 11, 11, 23) - 10 * kDay;  // ten complete days before today
  for (int d = 0; d < 10; d++)
    for (int i = 0; i < 96; i++) Put(recent + (uint64_t)d * kDay + (uint64_t)i * kQuarter, 1.0f);
  cursor = recent;
  EXPECT_EQ(Spotprice_BackfillNextDay(engine_, g_Wall, 0, &cursor, &day), 0);
  EXPECT_EQ(cursor, recent + 8 * kDay);
  EXPECT_EQ(Spotprice_BackfillNextDay(engine_, g_Wall, 0, &cursor, &day), -1) << "today reached";
  EXPECT_EQ(cursor, 0u);

  // Span statistics: equal minima give the earliest, an empty span its sentinels.
  uint64_t from = Utc(2025, 11, 11, 23) + 8 * 3600000ULL;  // today 08:00 local
  const float prices[] = {30, 12.5f, 40, 12.5f, 25};
  for (int i = 0; i < 5; i++) Put(from + (uint64_t)i * kQuarter, prices[i]);
  DateTimeMS a{}, b{};
  a.epoch = from;
  b.epoch = from + 5 * kQuarter;
  SpotpriceSpanStats stats{};
  ASSERT_EQ(SpotpriceServer_GetSpanStats(engine_, a, b, &stats), 0);
  EXPECT_EQ(stats.min, 12.5f);
  EXPECT_EQ(stats.minTime.epoch, from + kQuarter);
  EXPECT_EQ(stats.max, 40.0f);
  EXPECT_EQ(stats.maxTime.epoch, from + 2 * kQuarter);
  EXPECT_EQ(stats.mid, (40.0f - 12.5f) * 0.5f + 12.5f);
  EXPECT_EQ(stats.avg, (30 + 12.5f + 40 + 12.5f + 25) / 5.0f);
  a.epoch = b.epoch = from + 10 * kQuarter;
  b.epoch += 4 * kQuarter;
  EXPECT_EQ(SpotpriceServer_GetSpanStats(engine_, a, b, &stats), -1);
  EXPECT_EQ(stats.min, SPOTPRICE_NO_MIN);
  EXPECT_EQ(stats.max, SPOTPRICE_NO_MAX);
  EXPECT_TRUE(std::isnan(stats.avg));

  // Slots of the hour of 08:20, sorted by price with the empty ones last.
  SpotpriceSlot slots[8];
  memset(slots, 0, sizeof slots);
  slots[0].flags = SPOTPRICE_SLOT_SELECTED;
  DateTimeMS at{};
  at.epoch = from + 20 * 60000;
  ASSERT_EQ(SpotpriceServer_Getvalues(engine_, at, slots, 8), 0);
  EXPECT_EQ(slots[0].time.epoch, from);
  EXPECT_EQ(slots[0].flags, SPOTPRICE_SLOT_STORED);
  EXPECT_EQ(slots[5].flags, 0);
  for (int descending = 0; descending < 2; descending++) {
    SpotpriceServer_Sortvalues(slots, 8, 0, descending);
    EXPECT_EQ(slots[0].price, descending ? 40.0f : 12.5f);
    for (int i = 5; i < 8; i++) EXPECT_EQ(slots[i].flags & SPOTPRICE_SLOT_STORED, 0) << i;
  }
  SpotpriceServer_Sortvalues(slots, 8, 1, 0);
  for (int i = 0; i < 8; i++) EXPECT_EQ(slots[i].time.epoch, from + (uint64_t)i * kQuarter);
}

// ---- against the stand-in ----

class SpotpriceApi : public SpotpriceTest {
 protected:
  void SetUp() override {
    SpotpriceTest::SetUp();
    ASSERT_EQ(api_.Start(api_dir_.path(), Scenario("")), "");
    TLSClient_SetDefaultCABundle(api_.CaBundle().c_str());
    Spotprice_SetHost(api_.Host().c_str());
  }
  void TearDown() override {
    Spotprice_DisposeGlobal(&user_);
    SpotpriceTest::TearDown();
    TLSClient_SetDefaultCABundle(nullptr);
    api_.Stop();
  }
  static std::string Scenario(const std::string& fault) {
    return "{\"prices\": {\"published_until\": \"2025-11-13\", \"fault\": \"" + fault + "\", \"slow_seconds\": 3}}";
  }
  // The paths requested since the mark.
  std::vector<std::string> Paths(size_t mark = 0) {
    std::vector<std::string> out;
    std::vector<json_t*> r = api_.Requests();
    for (size_t i = 0; i < r.size(); i++) {
      if (i >= mark) out.push_back(json_string_value(json_object_get(r[i], "path")));
      json_decref(r[i]);
    }
    return out;
  }
  bool Busy() {
    if (!g_Spotprice) return false;
    for (SimpleHTTPClient* r : g_Spotprice->pollRequests)
      if (r) return true;
    return g_Spotprice->backfillRequest != nullptr;
  }
  // Both clocks move on by ms; then the worker runs until no request is in flight.
  void Advance(uint64_t ms) {
    g_Mono += ms;
    g_Wall += ms;
    for (int i = 0; i < 20; i++) StateMachineWorker_Work(nullptr);
    for (int i = 0; i < 100000 && Busy(); i++) {
      StateMachineWorker_Work(nullptr);
      usleep(200);
    }
  }
  static size_t Count(const std::vector<std::string>& paths, const std::string& path) {
    size_t n = 0;
    for (const std::string& p : paths) n += p == path;
    return n;
  }
  ovextest::TempDir api_dir_{false};
  webapitest::WebApi api_;
  int user_ = 0;
};

TEST_F(SpotpriceApi, PollsTodayThenTomorrowAfter1615AndRefetchesTheRingOnAnAreaChange) {
  ASSERT_EQ(Spotprice_InitializeGlobal(nullptr), -1);
  ASSERT_EQ(Spotprice_InitializeGlobal(&user_), 0);
  int block = 0;
  ASSERT_EQ(Spotprice_InitializeGlobal(&block), 0) << "0 also when it exists";
  Spotprice* engine = g_Spotprice;
  Advance(10001);  // update and polling tasks: area 0 to 3, today only
  std::vector<std::string> paths = Paths();
  EXPECT_GE(Count(paths, "/api/v1/prices/2025/11-12_SE3.json"), 1u) << api_.Output();
  EXPECT_EQ(Count(paths, "/api/v1/prices/2025/11-13_SE3.json"), 0u);
  EXPECT_EQ(engine->area, 3);
  uint64_t today = Utc(2025, 11, 11, 23);
  EXPECT_EQ(engine_ = engine, g_Spotprice);
  EXPECT_EQ(StoredQuarters(today, today + kDay), 96);
  EXPECT_EQ(Stored(today + 40 * kQuarter), PriceOre(2025, 11, 12, 3, 40));
  engine_ = nullptr;
  Advance(61000);  // the next whole minute's update
  EXPECT_EQ(engine->now, PriceOre(2025, 11, 12, 3, 40));
  float lo = 1e9f, hi = -1e9f;
  for (int i = 0; i < 96; i++) {
    lo = std::min(lo, PriceOre(2025, 11, 12, 3, i));
    hi = std::max(hi, PriceOre(2025, 11, 12, 3, i));
  }
  EXPECT_EQ(engine->today.min, lo);
  EXPECT_EQ(engine->today.max, hi);
  EXPECT_EQ(engine->today.minTime.epoch, today);

  // 16:20: tomorrow as well.
  size_t mark = Paths().size();
  g_Wall = Utc(2025, 11, 12, 15, 20) - 1000;
  Advance(1000);
  paths = Paths(mark);
  EXPECT_EQ(Count(paths, "/api/v1/prices/2025/11-13_SE3.json"), 1u);

  // The backfill (from 30 s on) works through the ring, one day at a time,
  // from its first whole local day (the oldest slot is 02:00 local on 05-14).
  for (int i = 0; i < 6; i++) Advance(5000);
  paths = Paths();
  std::vector<std::string> past;
  for (const std::string& p : paths)
    if (p.find("/2025/05-") != std::string::npos) past.push_back(p);
  ASSERT_GE(past.size(), 3u);
  EXPECT_EQ(past[0], "/api/v1/prices/2025/05-15_SE3.json");
  EXPECT_EQ(past[1], "/api/v1/prices/2025/05-16_SE3.json");
  EXPECT_EQ(Count(paths, "/api/v1/prices/2025/05-14_SE3.json"), 0u);

  // Area 3 to 1: every day of the ring again, in area 1.
  Area(1);
  mark = Paths().size();
  Advance(60000);
  EXPECT_TRUE(log_.has("Spotprice: Change in area-code detected! Forcing a poll..."));
  EXPECT_EQ(engine->backfillForce, 1);
  for (int i = 0; i < 4; i++) Advance(5000);
  paths = Paths(mark);
  EXPECT_GE(Count(paths, "/api/v1/prices/2025/11-12_SE1.json"), 1u);
  EXPECT_GE(Count(paths, "/api/v1/prices/2025/05-15_SE1.json"), 1u) << "refetched from the ring's start";

  // An area outside 1 to 4 refuses every request.
  Area(7);
  engine->area = 0;
  DateTimeMS day{};
  day.epoch = today;
  EXPECT_EQ(Spotprice_RequestDay(engine, day, Spotprice_Callback, nullptr), -1);
  EXPECT_TRUE(log_.has("Spotprice: Invalid area (7)"));
  Spotprice_DisposeGlobal(&block);
  EXPECT_EQ(g_Spotprice, engine);
}

TEST_F(SpotpriceApi, DisposingWithAPollInFlightAbortsIt) {
  api_.WriteScenario(Scenario("slow"));
  ASSERT_EQ(Spotprice_InitializeGlobal(&user_), 0);
  g_Mono += 10001;
  g_Wall += 10001;
  size_t before = api_.RequestCount();
  for (int i = 0; i < 20000 && api_.RequestCount() == before; i++) {
    StateMachineWorker_Work(nullptr);
    usleep(200);
  }
  ASSERT_GT(api_.RequestCount(), before);
  ASSERT_TRUE(Busy());
  Spotprice_DisposeGlobal(&user_);
  EXPECT_EQ(g_Spotprice, nullptr);
  for (int i = 0; i < 20000; i++) {  // past the stand-in's slow answer
    StateMachineWorker_Work(nullptr);
    usleep(200);
  }
}

TEST_F(SpotpriceApi, ServicePublishesTheStatisticsOnItsDevice) {
  ASSERT_EQ(Services_InitializeGlobal(), 0);
  VirtualManager_Initialize();
  ASSERT_EQ(SpotpriceService_Initialize(), 0);
  Service* service = nullptr;
  ASSERT_EQ(Services_Get(SPOTPRICESERVICE_UUID, &service), 0);
  EXPECT_STREQ(service->name, "Spotprice");
  EXPECT_EQ(service->enabled, 0);
  ASSERT_EQ(SpotpriceService_Start(g_SpotpriceService), 0);
  ASSERT_NE(g_Spotprice, nullptr);
  uuid id;
  uuid_GenerateHash(&id, "spotprice-device");
  VirtualDevice* device = nullptr;
  ASSERT_EQ(VirtualManager_GetDeviceByID(id.text, &device), 0);
  EXPECT_EQ(device, g_SpotpriceService->device);
  for (VirtualPoint* p : g_SpotpriceService->points) EXPECT_NE(p, nullptr);
  // Before any price: nothing from the empty spans is published.
  SpotpriceService_Work(g_SpotpriceService, g_Mono);
  ComValue v;
  ASSERT_EQ(VirtualPoint_PeekValue(g_SpotpriceService->points[1], &v), 0);
  EXPECT_EQ(ComValue_ToFloat(&v), 0.0f);
  Advance(10001);
  Advance(61000);
  SpotpriceService_Work(g_SpotpriceService, g_Mono);
  ASSERT_EQ(VirtualPoint_PeekValue(g_SpotpriceService->points[0], &v), 0);
  EXPECT_EQ(ComValue_ToFloat(&v), g_Spotprice->now);
  EXPECT_EQ(ComValue_ToFloat(&v), PriceOre(2025, 11, 12, 3, 40));
  ASSERT_EQ(VirtualPoint_PeekValue(g_SpotpriceService->points[1], &v), 0);
  EXPECT_EQ(ComValue_ToFloat(&v), g_Spotprice->today.min);
  ASSERT_EQ(VirtualPoint_PeekValue(g_SpotpriceService->points[10], &v), 0);
  EXPECT_EQ(v.type, ComValue_Type_UI8);
  EXPECT_EQ(ComValue_ToUInt32(&v), 3u);
  SpotpriceService_Dispose();
  EXPECT_EQ(g_SpotpriceService, nullptr);
  EXPECT_EQ(g_Spotprice, nullptr);
  EXPECT_EQ(Services_Get(SPOTPRICESERVICE_UUID, &service), 1);
  Services_DisposeGlobal();
  VirtualManager_Dispose();
}

}  // namespace
