// The energy and weather blocks under TZ=Europe/Stockholm on injected clocks:
// the selector over both daylight-saving days of 2024 against python's
// zoneinfo (selector_ref.py), the price types and spans, the displacement, and
// the weather block with its outputs kept across a restart. The price engine
// is the real one, filled with day files as the price API sends them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../../LogicTestFixture.h"
#include "ProcessRun.h"
#include "Spotprice/Spotprice.h"
#include "TimeSeries/TimeSeriesRegistry.h"
#include "Weather/Weather.h"
#include "portability.h"

namespace logic_test {
namespace {

uint64_t g_Wall = 0;
uint64_t Wall() { return g_Wall; }
int Ready() { return 1; }
int Area(json_t** json) {
  *json = json_pack("{s:i}", "area", 3);
  return 0;
}

uint64_t Utc(int y, int mo, int d, int h = 0, int mi = 0) {
  struct tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  return (uint64_t)my_timegm(&tm) * 1000;
}

class EnergyBlocksTest : public LogicTest {
 protected:
  void SetUp() override {
    LogicTest::SetUp();
    g_Wall = Utc(2024, 10, 27, 10);
    PortabilityClockHooks hooks = {FakeMonotonic, Wall, FakeSleep};
    Portability_SetClockHooks(&hooks);
    DateTimeMS_SetTimeZoneReadyFunc(Ready);
    Spotprice_SetConfigReader(Area);
    ASSERT_GE(TimeSeriesRegistry_Initialize(), 0);
  }
  void TearDown() override {
    if (reference_) json_decref(reference_);
    LogicTest::TearDown();  // the blocks release the engine
    EXPECT_EQ(g_Spotprice, nullptr);
    EXPECT_EQ(g_Weather, nullptr);
    TimeSeriesRegistry_Dispose();
    Spotprice_SetConfigReader(nullptr);
    DateTimeMS_SetTimeZoneReadyFunc(nullptr);
  }
  // selector_ref.py's answer for the date, its days' prices given to the engine.
  void Reference(const std::string& date, int quarters) {
    ovextest::ProcessResult r = ovextest::RunProcess(
        {"/usr/bin/python3", ovextest::SourceDir() + "/tests/Libs/Logics/Blocks/Energy/selector_ref.py",
         "Europe/Stockholm", std::to_string(quarters), date});
    ASSERT_EQ(r.status, 0) << r.out;
    reference_ = json_loads(r.out.c_str(), 0, nullptr);
    ASSERT_NE(reference_, nullptr);
    ASSERT_NE(g_Spotprice, nullptr);
    const char* key;
    json_t* day;
    json_object_foreach(json_object_get(reference_, "days"), key, day) {
      const char* body = json_string_value(json_object_get(day, "body"));
      EXPECT_EQ(Spotprice_ParseResponse(g_Spotprice, body, strlen(body)),
                (int)json_array_size(json_object_get(day, "quarters")))
          << key;
    }
  }
  json_t* Day(const std::string& date) { return json_object_get(json_object_get(reference_, "days"), date.c_str()); }
  std::string Map(const std::string& date) { return json_string_value(json_object_get(Day(date), "map")); }

  // Every sample of the reference's date on a selector whose "Time" is the sample.
  void FollowDay(const std::string& date, const std::string& next) {
    BlockRig rig(this, 1403, "{\"Quarters\":20}", {{"DEC", "Time"}});
    Reference(date, 20);
    size_t i = 0;
    json_t* sample;
    json_array_foreach(json_object_get(reference_, "samples"), i, sample) {
      double t = (double)json_integer_value(json_object_get(sample, "t")) / 1000.0;
      rig.Dec("Time", t);
      rig.Step(10.0 + (double)i, (int32_t)i + 1);
      SCOPED_TRACE(std::to_string(i) + ": t " + std::to_string((uint64_t)t));
      ASSERT_EQ(rig.OutBool("Error"), 0);
      EXPECT_EQ(rig.OutBool("Output"), json_integer_value(json_object_get(sample, "output")));
      EXPECT_EQ(rig.OutDec("NextOn"), json_number_value(json_object_get(sample, "next_on")));
      EXPECT_EQ(rig.OutDec("NextOff"), json_number_value(json_object_get(sample, "next_off")));
      double on = rig.OutDec("NextOn");
      EXPECT_EQ(rig.OutDec("TimeToNextOn"), on < 0 ? -1 : on > t ? on - t : 0);
      EXPECT_EQ(rig.OutText("MapToday"), Map(date));
      EXPECT_EQ(rig.OutText("MapTomorrow"), Map(next));
    }
    EXPECT_GT(i, 90u);
  }

  json_t* reference_ = nullptr;
  ovextest::ScopedTimeZone tz_{"Europe/Stockholm"};
};

// The long day: 100 quarter hours, of which the 96 slots from midnight hold
// the first 96; the repeated hour switches by its own slots; the last hour is off.
TEST_F(EnergyBlocksTest, SelectorFollowsTheAutumnChange) { FollowDay("2024-10-27", "2024-10-28"); }

// The short day: 92 quarter hours; the four slots past its midnight are no price ('?').
TEST_F(EnergyBlocksTest, SelectorFollowsTheSpringChange) {
  g_Wall = Utc(2024, 3, 31, 10);
  FollowDay("2024-03-31", "2024-04-01");
  EXPECT_EQ(Map("2024-03-31").substr(92), "????");
}

TEST_F(EnergyBlocksTest, SelectorQuarterLimitsAndNoEngine) {
  struct Case {
    const char* constants;
    int selected;  // '1' in today's map
  } cases[] = {{"{\"Quarters\":0}", 0}, {"{\"Quarters\":120}", 96}, {"{\"Quarters\":-3}", 0},
               {"{\"Quarters\":\"nan\"}", 0}, {"{}", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.constants);
    BlockRig rig(this, 1403, c.constants, {{"DEC", "Time"}});
    if (!reference_) Reference("2024-10-28", 1);
    rig.Dec("Time", (double)Utc(2024, 10, 28, 11, 3) / 1000.0);
    rig.Step(1.0, 1);
    std::string map = rig.OutText("MapToday");
    ASSERT_EQ(map.size(), 96u);
    EXPECT_EQ((int)std::count(map.begin(), map.end(), '1'), c.selected);
    if (c.selected == 0) {
      EXPECT_EQ(map.find_first_not_of("0?"), std::string::npos);
      EXPECT_EQ(rig.OutBool("Output"), 0);
      EXPECT_EQ(rig.OutDec("NextOn"), -1);
      EXPECT_EQ(rig.OutDec("TimeToNextOn"), -1);
    }
    if (c.selected == 96) {
      EXPECT_EQ(rig.OutBool("Output"), 1);
    }
    Spotprice* engine = g_Spotprice;
    g_Spotprice = nullptr;
    rig.Step(2.0, 2);
    g_Spotprice = engine;
    EXPECT_EQ(rig.OutBool("Error"), 1);
    EXPECT_EQ(rig.OutText("MapToday"), "");
    EXPECT_EQ(rig.OutDec("NextOn"), 0);
  }
}

// Every type against the engine's own record (the Type input counts values
// outside 0..16 as 0; a constant 17 chooses nothing); a span is taken to its
// local hours and computed once.
TEST_F(EnergyBlocksTest, SpotpriceTypesAndSpans) {
  g_Wall = Utc(2024, 10, 28, 9, 20);  // 10:20 local
  BlockRig rig(this, 1401, "{}", {{"DEC", "Type"}});
  Reference("2024-10-28", 1);
  Spotprice_Update(g_Spotprice);
  const Spotprice* e = g_Spotprice;
  ASSERT_LT(e->today.min, e->today.max);
  struct Row {
    int type;
    float value;
    uint64_t time;  // ms, 0 none
  } rows[] = {
      {0, e->now, 0},
      {1, e->forward.min, e->forward.minTime.epoch},
      {2, e->forward.mid, 0},
      {3, e->forward.avg, 0},
      {4, e->forward.max, e->forward.maxTime.epoch},
      {5, e->today.min, e->today.minTime.epoch},
      {6, e->today.mid, 0},
      {7, e->today.avg, 0},
      {8, e->today.max, e->today.maxTime.epoch},
      {9, e->forward.min, e->forward.minTime.epoch},
      {12, e->forward.max, e->forward.maxTime.epoch},
      {13, e->month.min, e->month.minTime.epoch},
      {15, e->month.avg, 0},
      {16, e->month.max, e->month.maxTime.epoch},
      {-1, e->now, 0},
      {40, e->now, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    rig.Dec("Type", row.type);
    rig.Step(1.0, 1);
    EXPECT_EQ(rig.OutBool("Error"), 0);
    EXPECT_EQ(rig.OutDec("Price"), (double)row.value);
    EXPECT_EQ(rig.OutDec("Time"), (double)row.time / 1000.0);
    EXPECT_EQ(rig.OutDec("TimeToPrice"), row.time ? (double)row.time / 1000.0 - (double)g_Wall / 1000.0 : 0.0);
  }
  BlockRig none(this, 1401, "{\"Type\":17}", {});
  none.Step(1.0, 1);
  EXPECT_EQ(none.OutDec("Price"), 0);
  EXPECT_EQ(none.OutBool("Error"), 1);

  // 10:40 to 13:10 local is 09:00 to 12:00 UTC: the minimum of those twelve quarter hours.
  BlockRig span(this, 1401, "{\"Type\":1}", {{"DEC", "StartTime"}, {"DEC", "EndTime"}});
  span.Dec("StartTime", (double)Utc(2024, 10, 28, 9, 40) / 1000.0);
  span.Dec("EndTime", (double)Utc(2024, 10, 28, 12, 10) / 1000.0);
  span.Step(1.0, 1);
  json_t* day = Day("2024-10-28");
  double best = 1e9;
  uint64_t bestTime = 0;
  for (size_t i = 0; i < json_array_size(json_object_get(day, "quarters")); i++) {
    uint64_t t = (uint64_t)json_integer_value(json_array_get(json_object_get(day, "quarters"), i));
    double p = (double)json_integer_value(json_array_get(json_object_get(day, "prices"), i));
    if (t >= Utc(2024, 10, 28, 9) && t < Utc(2024, 10, 28, 12) && p < best) {
      best = p;
      bestTime = t;
    }
  }
  EXPECT_NEAR(span.OutDec("Price"), best, 1e-4);
  EXPECT_EQ(span.OutDec("Time"), (double)bestTime / 1000.0);
  EXPECT_EQ(span.OutBool("Error"), 0);
}

TEST_F(EnergyBlocksTest, DisplacementAtTheCheapestAndTheDearestPrice) {
  g_Wall = Utc(2024, 10, 28, 9, 20);
  BlockRig rig(this, 1402, "{}", {});
  Reference("2024-10-28", 1);
  Spotprice_Update(g_Spotprice);
  Spotprice* e = g_Spotprice;
  float low = std::min(e->today.min, e->forward.min), high = std::max(e->today.max, e->forward.max);
  struct Row {
    float price;
    double value, higher, lower;
  } rows[] = {{low, 100, 100, 0}, {high, -100, 0, 100}, {(low + high) / 2, 0, 0, 0}};
  for (const Row& row : rows) {
    e->now = row.price;
    rig.Step(1.0, 1);
    EXPECT_NEAR(rig.OutDec("Value"), row.value, 1e-4);
    EXPECT_NEAR(rig.OutDec("Higher"), row.higher, 1e-4);
    EXPECT_NEAR(rig.OutDec("Lower"), row.lower, 1e-4);
    EXPECT_EQ(rig.OutBool("Error"), 0);
  }
  // A day without prices: the engine keeps its minimum above its maximum.
  e->today.min = SPOTPRICE_NO_MIN;
  e->today.max = SPOTPRICE_NO_MAX;
  rig.Step(2.0, 2);
  EXPECT_EQ(rig.OutDec("Value"), 0);
  EXPECT_EQ(rig.OutDec("Higher"), 0);
  EXPECT_EQ(rig.OutDec("Lower"), 0);
}

// The weather block reads the store now and one hour ahead, keeps its outputs
// in storage and shows them again after a restart before any forecast.
TEST_F(EnergyBlocksTest, WeatherNowAheadAndAfterARestart) {
  g_Wall = Utc(2024, 10, 28, 9, 20);
  const std::string uuidText = Uuid(100);
  auto fill = [] {
    Weather* w = g_Weather;
    ASSERT_NE(w, nullptr);
    uint64_t hour = Utc(2024, 10, 28, 9) / 1000;
    w->currentTime = g_Wall / 1000 - 60;
    w->interval = 600;
    w->current[WEATHER_TEMPERATURE] = 4.5f;
    w->currentValid[WEATHER_TEMPERATURE] = 1;
    w->currentProbability = 20;
    w->currentProbabilityValid = 1;
    w->hourCount = 3;
    for (int i = 0; i < 3; i++) {
      w->hourTimes[i] = hour + 3600 * (uint64_t)i;
      w->hourly[WEATHER_TEMPERATURE][i] = 4.0f + (float)i;
      w->hourlyValid[WEATHER_TEMPERATURE][i] = 1;
      w->hourlyProbability[i] = 20.0f + 10.0f * (float)i;
      w->hourlyProbabilityValid[i] = 1;
    }
  };
  {
    BlockRig now(this, 1601, "{}", {}, Uuid(101));
    BlockRig ahead(this, 1601, "{\"TimeDisplacement\":3600}", {}, uuidText);
    ASSERT_EQ(now.OutDec("Interval"), 900);
    fill();
    now.Step(1.0, 1);
    ahead.Step(1.0, 1);
    EXPECT_EQ(now.OutDec("Output"), 4.5);
    EXPECT_EQ(now.OutDec("Probability"), 20);
    EXPECT_EQ(ahead.OutDec("Output"), 5.0);
    EXPECT_EQ(ahead.OutDec("Probability"), 30);
    EXPECT_EQ(ahead.OutDec("Time"), (double)(g_Wall / 1000 - 60));
    EXPECT_EQ(ahead.OutDec("Interval"), 600);
    EXPECT_EQ(ahead.OutBool("Valid"), 1);
    EXPECT_EQ(ahead.OutBool("Error"), 0);
    ahead.Step(100.0, 2);  // the periodic save
    now.Dispose();
    ahead.Dispose();
  }
  EXPECT_EQ(g_Weather, nullptr);
  BlockRig again(this, 1601, "{\"TimeDisplacement\":3600}", {}, uuidText);
  EXPECT_EQ(again.OutDec("Output"), 5.0) << "restored before any forecast";
  EXPECT_EQ(again.OutDec("Probability"), 30);
  EXPECT_EQ(again.OutDec("Interval"), 600);
  EXPECT_EQ(again.OutBool("Valid"), 1);
  again.Step(1.0, 1);  // an empty store: the values are kept, no longer valid
  EXPECT_EQ(again.OutDec("Output"), 5.0);
  EXPECT_EQ(again.OutBool("Valid"), 0);
  EXPECT_EQ(again.OutBool("Error"), 0);
  g_Weather->error = 1;
  again.Step(2.0, 2);
  EXPECT_EQ(again.OutBool("Error"), 1);
}

}  // namespace
}  // namespace logic_test
