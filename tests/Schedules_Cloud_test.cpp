// Week schedules and spot prices end to end through the controller's own start
// and stop (OvexController_Init and OvexController_Dispose in this process), its
// router an ovex-cloud on loopback and ovex-owner (started by pid) as the seeded
// owner. The schedule registry is opened as the advanced-schedule block opens it;
// the owner creates a schedule on "STRING(wSchedulesV2)" and writes a week item
// whose slot starts a minute ahead (the wall clock is moved on, not waited for).
// "Spotprice", enabled by the owner, fetches today's prices from the price API's
// stand-in (tools/webapi over HTTPS); its device's points are read with "point".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <string>

#include "ControllerOnCloud.h"
#include "JSON/JSON.h"
#include "OvexController.h"
#include "OvexCore.h"
#include "Spotprice/Spotprice.h"
#include "TestSupport.h"
#include "VirtualDevice/VirtualManager.h"
#include "WebApiTest.h"
#include "portability.h"
#include "uuid.h"
#include "wCom/Communication/ComValue.h"
#include "wCom/IP/TLSClient.h"
#include "wScheduleV2/wScheduleV2.h"

namespace {

constexpr const char* kSchedule = "5c1d2e3f-4a5b-4c6d-8e7f-0011223344cc";
constexpr const char* kItem = "aaaaaaaa-0000-4000-8000-0000000000c1";
constexpr const char* kChannel = "STRING(wSchedulesV2)";

// The wall clock: the real one plus an offset the test moves on.
std::atomic<int64_t> g_WallOffsetMs{0};
uint64_t RealWallMs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}
uint64_t WallMs() { return RealWallMs() + (uint64_t)g_WallOffsetMs.load(); }

struct tm Local(uint64_t ms) {
  time_t t = (time_t)(ms / 1000);
  struct tm out;
  localtime_r(&t, &out);
  return out;
}
std::string Format(const struct tm& t, const char* format) {
  char text[64];
  strftime(text, sizeof text, format, &t);
  return text;
}

// The epoch ms of local midnight of the day of ms, days later.
uint64_t Midnight(uint64_t ms, int days) {
  struct tm t = Local(ms);
  t.tm_mday += days;
  t.tm_hour = t.tm_min = t.tm_sec = 0;
  t.tm_isdst = -1;
  return (uint64_t)mktime(&t) * 1000;
}

// tools/webapi/prices.py's price of quarter hour index of a local date, in öre.
float PriceOre(const struct tm& date, int area, int index) {
  struct tm utc{};
  utc.tm_year = date.tm_year;
  utc.tm_mon = date.tm_mon;
  utc.tm_mday = date.tm_mday;
  int64_t ordinal = (int64_t)my_timegm(&utc) / 86400 + 719163;
  double sek = 0.25 + 0.125 * area + 0.0078125 * (index % 64) + 0.001953125 * (double)(ordinal % 16);
  return (float)(sek * 100.0);
}

// The answer's data, or its member key, as text.
std::string Data(const std::string& out, const char* key) {
  json_t* data = cloudtest::AnswerData(out);
  json_t* value = key ? json_object_get(data, key) : data;
  std::string text;
  if (json_is_string(value)) text = json_string_value(value);
  else if (value) {
    char* dumped = json_dumps(value, JSON_COMPACT | JSON_ENCODE_ANY);
    if (dumped) text = dumped;
    free(dumped);
  }
  json_decref(data);
  return text;
}

class SchedulesCloud : public ControllerOnCloud {
 protected:
  SchedulesCloud() : ControllerOnCloud(0x45) {}
  void SetUp() override {
    g_WallOffsetMs = 0;
    PortabilityClockHooks hooks{nullptr, WallMs, nullptr};
    Portability_SetClockHooks(&hooks);
    ControllerOnCloud::SetUp();
  }
  void TearDown() override {
    ControllerOnCloud::TearDown();
    Portability_SetClockHooks(nullptr);
  }
  void BeforeStart() override { Args_Add("spotprice-host", api_.Host().c_str()); }
  void BeforeStop() override { wSchedulesV2_DisposeGlobal(); }
};

TEST_F(SchedulesCloud, WeekItemSwitchesItsOutputThroughTheSessionAndReopens) {
  // The core applied its time zone; the slot must not cross a local midnight.
  ASSERT_TRUE(Run([] { return g_OvexCore.timezoneApplied != 0; }, 30000));
  if (WallMs() + 6 * 60000 > Midnight(WallMs(), 1)) g_WallOffsetMs = (int64_t)(Midnight(WallMs(), 1) - RealWallMs()) + 60000;

  ASSERT_EQ(wSchedulesV2_InitializeGlobal(), 0);  // as the advanced-schedule block opens it
  std::string out;
  ASSERT_EQ(Ask(std::string(R"({"method":"create","name":"Plan","uuid":")") + kSchedule + R"(","outputs":["Heat"]})",
                kChannel, &out),
            0)
      << out;
  wScheduleV2* s = nullptr;
  ASSERT_EQ(wSchedulesV2_GetSchedule(g_wSchedulesV2, kSchedule, &s), 0);

  // A week item whose two-minute slot starts a minute ahead.
  const uint64_t start = (WallMs() / 1000 + 60) * 1000, end = start + 120000;
  const std::string startText = Format(Local(start), "%H:%M:%S"), endText = Format(Local(end), "%H:%M:%S");
  const std::string item = std::string(R"({"uuid":")") + kItem + R"(","title":"Morning","startDate":")" +
                           Format(Local(start), "%Y-%m-%d") +
                           R"(","outputs":["Heat"],"value":{"enabled":true,"value":21},)"
                           R"("repeat":{"type":"week","days":["all"],"time":[{"start":")" +
                           startText + R"(","end":")" + endText + R"("}]}})";
  ASSERT_EQ(Ask(std::string(R"({"method":"write","uuid":")") + kSchedule + R"(","version":2,"items":[)" + item + "]}",
                kChannel, &out),
            0)
      << out;
  ASSERT_EQ(s->items.count, 1);
  ASSERT_TRUE(Run([&] { return s->active == 1; }, 30000));
  EXPECT_EQ(s->outputBits, 0);
  EXPECT_GT(s->secondsToStart, 0);
  EXPECT_LE(s->secondsToStart, 61);

  // The slot: on during it, off after it.
  g_WallOffsetMs += (int64_t)(start + 1000 - WallMs());
  ASSERT_TRUE(Run([&] { return s->outputBits == 0x01; }, 30000)) << (int)s->outputBits;
  EXPECT_EQ(s->running, 1);
  g_WallOffsetMs += (int64_t)(end + 1000 - WallMs());
  ASSERT_TRUE(Run([&] { return s->outputBits == 0 && s->running == 0; }, 30000)) << (int)s->outputBits;

  const std::string events = ovextest::ReadFile(std::string("Schedules/") + kSchedule + ".events");
  EXPECT_NE(events.find(std::string(",itemActivated,") + kItem + "\r\n"), std::string::npos) << events;
  EXPECT_NE(events.find(std::string(",itemUnactivated,") + kItem + "\r\n"), std::string::npos) << events;

  // The coming occurrences: the next two days at the same wall times.
  const std::string from = Format(Local(WallMs()), "%Y-%m-%d %H:%M:%S");
  const std::string to = Format(Local(Midnight(start, 3)), "%Y-%m-%d");
  ASSERT_EQ(Ask(std::string(R"({"method":"item.events","uuid":")") + kSchedule + R"(","from":")" + from +
                    R"(","to":")" + to + "\"}",
                kChannel, &out),
            0)
      << out;
  std::string expected = "[{\"events\":[";
  for (int day = 1; day <= 2; day++) {
    const std::string date = Format(Local(Midnight(start, day) + 12 * 3600000), "%Y-%m-%d");
    expected += std::string(day > 1 ? "," : "") + "{\"end\":\"" + date + " " + endText + "\",\"start\":\"" + date + " " +
                startText + "\"}";
  }
  expected += std::string("],\"title\":\"Morning\",\"uuid\":\"") + kItem + "\"}]";
  json_t* want = json_loads(expected.c_str(), 0, nullptr);
  json_t* got = json_loads(Data(out, nullptr).c_str(), 0, nullptr);
  EXPECT_TRUE(want && got && json_equal(want, got)) << expected << "\n" << out;
  json_decref(want);
  json_decref(got);

  // Reopened as the block opens it: the same file, the item read back through the session.
  const std::string file = ovextest::ReadFile(std::string("Schedules/") + kSchedule + ".json");
  wSchedulesV2_DisposeGlobal();
  ASSERT_EQ(wSchedulesV2_InitializeGlobal(), 0);
  const char none[8][33] = {};
  ASSERT_EQ(wSchedulesV2_OpenOrCreate(g_wSchedulesV2, kSchedule, "Block", none, &s), 0);
  EXPECT_EQ(s->items.count, 1);
  EXPECT_STREQ(s->name, "Plan");
  EXPECT_EQ(file, ovextest::ReadFile(std::string("Schedules/") + kSchedule + ".json"));
  ASSERT_EQ(Ask(std::string(R"({"method":"read","uuid":")") + kSchedule + "\"}", kChannel, &out), 0) << out;
  EXPECT_NE(out.find(kItem), std::string::npos) << out;
  EXPECT_NE(out.find(startText), std::string::npos) << out;
  wSchedulesV2_RemoveSchedule(g_wSchedulesV2, s);

  // A signer who is no owner writes nothing.
  EXPECT_EQ(Ask(std::string(R"({"method":"write","uuid":")") + kSchedule + R"(","version":2,"items":[]})", kChannel,
                &out, 61, 2),
            3)
      << out;
  EXPECT_NE(out.find(R"({"code":-403})"), std::string::npos) << out;
}

TEST_F(SchedulesCloud, SpotpriceFetchesTodayAndItsDeviceShowsTheStatistics) {
  ASSERT_TRUE(Run([] { return g_OvexCore.timezoneApplied != 0; }, 30000));
  // Off by default: enabled by the owner.
  EXPECT_EQ(g_Spotprice, nullptr);
  std::string out;
  ASSERT_EQ(Ask(std::string(R"({"method":"enable","id":")") + SPOTPRICESERVICE_UUID + "\"}", "STRING(Services)", &out),
            0)
      << out;
  ASSERT_TRUE(Run([] { return g_Spotprice != nullptr; }, 30000));

  // The local day of now (the default area is 4), each quarter hour from local midnight.
  const int area = 4;
  const uint64_t midnight = Midnight(WallMs(), 0), next = Midnight(WallMs(), 1);
  const struct tm date = Local(midnight + 12 * 3600000);
  auto stored = [](uint64_t t) {
    float p = NAN;
    DateTimeMS dt{};
    dt.epoch = t;
    return SpotpriceServer_GetValue(g_Spotprice, dt, &p) == 0 ? p : NAN;
  };
  auto complete = [&] {
    if (!g_Spotprice) return false;
    for (uint64_t t = midnight; t < next; t += 900000)
      if (std::isnan(stored(t))) return false;
    return true;
  };
  ASSERT_TRUE(Run(complete, 90000)) << api_.Output();
  float lo = INFINITY, hi = -INFINITY, sum = 0;
  int index = 0;
  for (uint64_t t = midnight; t < next; t += 900000, index++) {
    const float want = PriceOre(date, area, index);
    ASSERT_EQ(stored(t), want) << index;
    lo = std::min(lo, want);
    hi = std::max(hi, want);
    sum += want;
  }
  EXPECT_TRUE(index == 92 || index == 96 || index == 100) << index;

  // The statistics follow at the next whole minute: the wall clock moves there (not past midnight).
  if (WallMs() + 120000 < next) g_WallOffsetMs += (int64_t)(60000 - WallMs() % 60000) + 500;
  ASSERT_TRUE(Run([&] { return g_Spotprice->today.max == hi; }, 30000));

  // The device's points, read by the owner, once the service has pushed them (every 30 s).
  uuid device;
  uuid_GenerateHash(&device, "spotprice-device");
  auto point = [&](const char* name, float* value) {
    std::string reply;
    // A read: a run that got no answer on a loaded machine is asked again.
    int status = -1;
    for (int attempt = 0; attempt < 3 && status != 0; attempt++)
      status = Ask(std::string(R"({"method":"point","cmd":"get","id":")") + device.text + "." + name + "\"}",
                   "STRING(VirtualDevice)", &reply);
    if (status != 0) return false;
    ComValue v;
    if (ComValue_Parse(Data(reply, "value").c_str(), &v) < 0) return false;
    *value = (float)ComValue_ToDouble(&v);
    return true;
  };
  float seen = 0;
  // Texts of the values carry a few decimals.
  for (int i = 0; i < 30 && !(point("today_max", &seen) && std::fabs(seen - hi) < 0.01f); i++)
    Run([] { return false; }, 2000);
  ASSERT_NEAR(seen, hi, 0.01);
  // "now" is the price of the quarter hour of the last update.
  const int quarter = (int)((WallMs() - midnight) / 900000);
  EXPECT_TRUE(g_Spotprice->now == PriceOre(date, area, quarter) ||
              (quarter > 0 && g_Spotprice->now == PriceOre(date, area, quarter - 1)))
      << g_Spotprice->now;
  struct Row {
    const char* name;
    float want;
  } rows[] = {{"now", g_Spotprice->now}, {"today_min", lo}, {"today_max", hi}, {"today_avg", sum / (float)index},
              {"area", (float)area}};
  for (const Row& r : rows) {
    float value = NAN;
    ASSERT_TRUE(point(r.name, &value)) << r.name;
    EXPECT_NEAR(value, r.want, 0.01) << r.name;
  }
  EXPECT_EQ(g_Spotprice->today.min, lo);
  EXPECT_EQ(g_Spotprice->today.max, hi);
  EXPECT_FLOAT_EQ(g_Spotprice->today.avg, sum / (float)index);

  // The stand-in served today's day file of the area.
  const std::string path = "/api/v1/prices/" + Format(date, "%Y/%m-%d") + "_SE4.json";
  std::string log = ovextest::ReadFile(dir_ / "webapi/requests.jsonl");
  EXPECT_NE(log.find(path), std::string::npos) << log;
}

}  // namespace
