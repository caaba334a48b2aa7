// The weather store: the response reader and the getters on a fixed wall
// clock, then the whole poll against tools/webapi over HTTPS on the injected
// clocks (a certificate for localhost made with openssl).
#include "Weather/Weather.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "OLog/OLog.h"
#include "Services/Services.h"
#include "TestCertificates.h"
#include "TestSupport.h"
#include "OptimumStart/OptimumStart_Plan.h"
#include "OptimumStart/OptimumStart_WeatherForecast.h"
#include "WebApiTest.h"
#include "portability.h"
#include "wCom/HTTP/SimpleHTTPClient.h"
#include "wCom/IP/TLSClient.h"

extern char** environ;

namespace {

uint64_t g_Mono = 1000000;
uint64_t g_Wall = 1700000000000ULL;
uint64_t Mono() { return g_Mono; }
uint64_t Wall() { return g_Wall; }
void Sleep(uint32_t) { usleep(100); }

std::vector<std::string> g_Lines;
void Capture(OLogSink*, const OLogRecord* r) {
  if (r->text) g_Lines.push_back(r->text);
}
OLogSink g_Sink{"capture", 0, Capture, nullptr, nullptr};

// Every line from TRC up into g_Lines, the clocks the test's own.
void StartCapture() {
  PortabilityClockHooks hooks{Mono, Wall, Sleep};
  Portability_SetClockHooks(&hooks);
  g_Wall = 1700000000000ULL;
  OLog_Shutdown();
  OLog_Initialize();
  OLog_SetGlobalLevel(0);
  OLog_AddSink(&g_Sink);
  g_Lines.clear();
}

bool Logged(const std::string& text) {
  for (const std::string& line : g_Lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

int g_User;

class WeatherStore : public ::testing::Test {
 protected:
  void SetUp() override {
    StartCapture();
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    ASSERT_EQ(Weather_InitializeGlobal(&g_User), 0);
  }
  void TearDown() override {
    Weather_DisposeGlobal(&g_User);
    EXPECT_EQ(g_Weather, nullptr);
    StateMachineWorker_Dispose();
    OLog_Shutdown();
    Portability_SetClockHooks(nullptr);
  }
  int Parse(const std::string& body) { return Weather_ParseResponse(g_Weather, body.data(), body.size()); }
};

// Hourly entries from t0, one an hour; value i is base + i.
std::string Hours(uint64_t t0, int n, double base, const std::string& extra = "") {
  std::string times, temps, probs;
  for (int i = 0; i < n; i++) {
    times += (i ? "," : "") + std::to_string(t0 + 3600ull * i);
    temps += (i ? "," : "") + std::to_string(base + i);
    probs += (i ? "," : "") + std::to_string(i % 7 * 10);
  }
  return "\"hourly\":{\"time\":[" + times + "],\"temperature_2m\":[" + temps + "],\"precipitation_probability\":[" +
         probs + "]" + extra + "}";
}

TEST_F(WeatherStore, BeforeTheFirstForecastAndWithoutStore) {
  float v = 0;
  EXPECT_EQ(Weather_GetInterval(), 900);
  EXPECT_EQ(Weather_IsFresh(), 0);
  EXPECT_EQ(Weather_GetTime(), 0u);
  EXPECT_EQ(Weather_GetValue(0, &v), -3);
  EXPECT_EQ(Weather_GetValueAt(11, 0, 0, &v), -2);
  EXPECT_EQ(Weather_GetValueAt(0, 5, 0, &v), -2);
  EXPECT_EQ(Weather_GetValueAt(-1, 0, 0, &v), -2);
  EXPECT_EQ(Weather_GetProbabilityAt(5, 0, &v), -2);
  EXPECT_EQ(Weather_GetValueAt(0, 1, 0, &v), -3);  // no hourly data
  Weather_DisposeGlobal(&g_User);
  EXPECT_EQ(Weather_GetValue(0, &v), -1);
  EXPECT_EQ(Weather_GetProbability(&v), -1);
  EXPECT_EQ(Weather_GetInterval(), 900);
  EXPECT_EQ(Weather_HasError(), 0);
  EXPECT_EQ(Weather_InitializeGlobal(nullptr), -1);
  // A callback after the store went works on nothing.
  Weather_Callback(nullptr, SIMPLEHTTPCLIENT_EVENT_FAILED, nullptr);
  EXPECT_EQ(g_Weather, nullptr);
  ASSERT_EQ(Weather_InitializeGlobal(&g_User), 0);
}

TEST_F(WeatherStore, ReaderRefusesIncompleteResponsesAndKeepsTheForecast) {
  const uint64_t t0 = 1700000000;
  std::string good =
      "{\"current\":{\"time\":1700000000,\"interval\":900,\"temperature_2m\":4.5}," + Hours(t0, 3, 1) + "}";
  ASSERT_EQ(Parse(good), 0);
  struct Case {
    const char* body;
    int result;
    const char* line;
  } cases[] = {
      {"not json", -1, "Response is not JSON"},
      {"{\"hourly\":{\"time\":[1]}}", -2, "Response is missing 'current'/'hourly'"},
      {"{\"current\":{\"time\":5}}", -2, "Response is missing 'current'/'hourly'"},
      {"{\"current\":{},\"hourly\":{\"time\":[1]}}", -3, "Response is missing 'current/time'"},
      {"{\"current\":{\"time\":0},\"hourly\":{\"time\":[1]}}", -3, "'current/time'"},
      {"{\"current\":{\"time\":-1700000000},\"hourly\":{\"time\":[1]}}", -3, "'current/time'"},
      {"{\"current\":{\"time\":1e30},\"hourly\":{\"time\":[1]}}", -3, "'current/time'"},
      {"{\"current\":{\"time\":253402300800},\"hourly\":{\"time\":[1]}}", -3, "'current/time'"},
      {"{\"current\":{\"time\":\"1700000000\"},\"hourly\":{\"time\":[1]}}", -3, "'current/time'"},
      {"{\"current\":{\"time\":1700000000},\"hourly\":{\"time\":[]}}", -4, "Response is missing 'hourly/time'"},
      {"{\"current\":{\"time\":1700000000},\"hourly\":{}}", -4, "'hourly/time'"},
  };
  for (const Case& k : cases) {
    g_Lines.clear();
    EXPECT_EQ(Parse(k.body), k.result) << k.body;
    EXPECT_TRUE(Logged(k.line)) << k.body;
    EXPECT_EQ(g_Weather->currentTime, t0) << k.body;
    EXPECT_EQ(g_Weather->hourCount, 3) << k.body;
    EXPECT_FLOAT_EQ(g_Weather->current[0], 4.5f) << k.body;
  }
}

TEST_F(WeatherStore, ResponseNumbersAreBounded) {
  struct Case {
    const char* head;    // members of "current" after "time"
    const char* offset;  // top-level utc_offset_seconds, or ""
    int64_t interval;
    int64_t utcOffset;
  } cases[] = {
      {"", "", 900, 0},
      {",\"interval\":-1e30", "\"utc_offset_seconds\":86400,", 60, 86400},
      {",\"interval\":1e30", "\"utc_offset_seconds\":-86400,", 3600, -86400},
      {",\"interval\":30", "\"utc_offset_seconds\":86401,", 60, 0},
      {",\"interval\":3600.9", "\"utc_offset_seconds\":-9e18,", 3600, 0},
      {",\"interval\":\"x\"", "\"utc_offset_seconds\":3600.5,", 900, 3600},
  };
  for (const Case& k : cases) {
    std::string body = std::string("{") + k.offset + "\"current\":{\"time\":1700000000" + k.head +
                       "},\"hourly\":{\"time\":[1700000000,-3600,1e300,253402300799,\"t\",1.5e9]}}";
    ASSERT_EQ(Parse(body), 0) << body;
    EXPECT_EQ(g_Weather->interval, k.interval) << body;
    EXPECT_EQ(g_Weather->utcOffset, k.utcOffset) << body;
    EXPECT_EQ(g_Weather->hourCount, 6);
    const uint64_t times[] = {1700000000, 0, 0, 253402300799ull, 0, 1500000000};
    for (int i = 0; i < 6; i++) EXPECT_EQ(g_Weather->hourTimes[i], times[i]) << i;
  }
  // Values beyond float range are held at its limit, not turned into infinity.
  ASSERT_EQ(Parse("{\"current\":{\"time\":1700000000,\"rain\":1e300},\"hourly\":{\"time\":[1700000000],"
                  "\"rain\":[-1e300]}}"),
            0);
  EXPECT_TRUE(std::isfinite(g_Weather->current[4]));
  EXPECT_TRUE(std::isfinite(g_Weather->hourly[4][0]));
}

TEST_F(WeatherStore, HoursDaysAndFreshness) {
  const uint64_t t0 = 1700006400;  // 2023-11-15 00:00:00 UTC
  g_Wall = (t0 + 1800) * 1000;
  // 100 entries, current time t0, a temperature of 1 + i at entry i.
  std::string body =
      "{\"utc_offset_seconds\":0,\"current\":{\"time\":1700006400,\"interval\":900,\"temperature_2m\":-7,"
      "\"precipitation_probability\":5}," +
      Hours(t0, 100, 1) + "}";
  ASSERT_EQ(Parse(body), 0);
  EXPECT_EQ(g_Weather->hourCount, 75);
  EXPECT_EQ(g_Weather->hourTimes[74], t0 + 74 * 3600);
  float v = 0;
  EXPECT_EQ(Weather_GetValue(0, &v), 0);
  EXPECT_FLOAT_EQ(v, -7);
  EXPECT_EQ(Weather_GetValueAt(0, 0, t0 + 3599, &v), 0);  // the current hour: the current value
  EXPECT_FLOAT_EQ(v, -7);
  EXPECT_EQ(Weather_GetValueAt(0, 0, t0 + 3600, &v), 0);
  EXPECT_FLOAT_EQ(v, 2);
  EXPECT_EQ(Weather_GetValueAt(0, 0, t0 + 74 * 3600 + 3599, &v), 0);  // the last entry spans one hour
  EXPECT_FLOAT_EQ(v, 75);
  EXPECT_EQ(Weather_GetValueAt(0, 0, t0 + 75 * 3600, &v), -4);
  EXPECT_EQ(Weather_GetValueAt(0, 1, t0 - 1, &v), -4);
  EXPECT_EQ(Weather_GetValueAt(1, 0, t0 + 7200, &v), -3);  // no such hourly array
  EXPECT_EQ(Weather_GetValue(1, &v), -3);
  // Day statistics, day of t0: entries 0..23 hold 1..24.
  struct Day {
    int mode;
    uint64_t t;
    float value;
  } days[] = {{1, 0, 24},
              {2, 0, 12.5f},
              {3, 0, 1},
              {4, 0, 300},
              {1, t0 + 30 * 3600, 48},
              {3, t0 + 30 * 3600, 25},
              {4, t0 + 50 * 3600, 1452},  // day 3: entries 48..71 hold 49..72
              {2, t0 + 50 * 3600, 60.5f}};
  for (const Day& d : days) {
    EXPECT_EQ(Weather_GetValueAt(0, d.mode, d.t, &v), 0) << d.mode << " " << d.t;
    EXPECT_FLOAT_EQ(v, d.value) << d.mode << " " << d.t;
  }
  // Probability: entry i holds i % 7 * 10; mode 4 is the day's maximum.
  EXPECT_EQ(Weather_GetProbabilityAt(4, 0, &v), 0);
  EXPECT_FLOAT_EQ(v, 60);
  EXPECT_EQ(Weather_GetProbability(&v), 0);
  EXPECT_FLOAT_EQ(v, 5);
  // An offset moves the day: +3 h puts entries 21..44 on the next local day,
  // -3 h puts entries 0..2 on the previous one.
  struct Offset {
    int offset;
    float max0, min0;
  } offsets[] = {{10800, 21, 1}, {-10800, 3, 1}};
  for (const Offset& o : offsets) {
    std::string b = "{\"utc_offset_seconds\":" + std::to_string(o.offset) +
                    ",\"current\":{\"time\":1700006400,\"interval\":900}," + Hours(t0, 100, 1) + "}";
    ASSERT_EQ(Parse(b), 0);
    EXPECT_EQ(Weather_GetValueAt(0, 1, t0, &v), 0);
    EXPECT_FLOAT_EQ(v, o.max0) << o.offset;
    EXPECT_EQ(Weather_GetValueAt(0, 3, t0, &v), 0);
    EXPECT_FLOAT_EQ(v, o.min0) << o.offset;
  }
  // Fresh up to currentTime + 2 x interval + 60 s inclusive.
  g_Wall = (t0 + 2 * 900 + 60) * 1000 + 999;
  EXPECT_EQ(Weather_IsFresh(), 1);
  EXPECT_EQ(Weather_GetValueAt(0, 1, 0, &v), 0);
  g_Wall = (t0 + 2 * 900 + 61) * 1000;
  EXPECT_EQ(Weather_IsFresh(), 0);
  EXPECT_EQ(Weather_GetValueAt(0, 1, 0, &v), 1);
  EXPECT_EQ(Weather_GetTime(), t0);
}

TEST(WeatherQuery, ZoneTextAndQuery) {
  struct Case {
    std::string region;
    std::string zone;
  } cases[] = {
      {"Europe/Stockholm", "Europe/Stockholm"},
      {"Etc/GMT+1", "Etc/GMT+1"},
      {"America/Port-au-Prince", "America/Port-au-Prince"},
      {"Europe/ Stockholm", "auto"},
      {"", "auto"},
      {std::string(63, 'a'), std::string(63, 'a')},
      {std::string(64, 'a'), "auto"},
      {"Europe/Stockholm;x", "auto"},
      {"../x", "auto"},
  };
  for (const Case& k : cases) EXPECT_EQ(Weather_ZoneText(k.region.c_str()), k.zone) << k.region;
  EXPECT_STREQ(Weather_ZoneText(nullptr), "auto");
  char q[700];
  Weather_FormatQuery(q, sizeof q, -33.86786, 151.2, "auto");
  const std::string keys =
      "temperature_2m,apparent_temperature,relative_humidity_2m,pressure_msl,rain,snowfall,wind_speed_10m,"
      "wind_direction_10m,visibility,cloud_cover,uv_index,precipitation_probability";
  EXPECT_EQ(std::string(q), "/v1/forecast?latitude=-33.8679&longitude=151.2000&current=" + keys + "&hourly=" + keys +
                                "&forecast_days=3&timezone=auto&timeformat=unixtime&wind_speed_unit=ms");
}

// ---- the service ----

TEST(WeatherService, RegistersDisabledAndKeepsTheStoreWhileRunning) {
  ovextest::TempDir dir;
  ASSERT_EQ(StateMachineWorker_Initialize(), 0);
  ASSERT_EQ(Services_InitializeGlobal(), 0);
  ASSERT_EQ(WeatherService_Initialize(), 0);
  Service* service = nullptr;
  ASSERT_EQ(Services_Get(WEATHERSERVICE_UUID, &service), 0);
  EXPECT_STREQ(service->name, "Weather");
  EXPECT_STREQ(service->icon, "0000000");
  EXPECT_EQ(service->enabled, 0);
  EXPECT_EQ(WeatherService_Start(nullptr), -1);
  EXPECT_EQ(WeatherService_Stop(nullptr), -1);
  EXPECT_EQ(WeatherService_Work(g_WeatherService, 0), 1);
  ASSERT_EQ(WeatherService_Start(g_WeatherService), 0);
  ASSERT_NE(g_Weather, nullptr);
  int block = 0;  // a second user, as a weather block is
  ASSERT_EQ(Weather_InitializeGlobal(&block), 0);
  EXPECT_EQ(WeatherService_Stop(g_WeatherService), 0);
  EXPECT_NE(g_Weather, nullptr);
  Weather_DisposeGlobal(&block);
  EXPECT_EQ(g_Weather, nullptr);
  ASSERT_EQ(WeatherService_Start(g_WeatherService), 0);
  WeatherService_Dispose();
  EXPECT_EQ(g_WeatherService, nullptr);
  EXPECT_EQ(g_Weather, nullptr);
  EXPECT_EQ(Services_Get(WEATHERSERVICE_UUID, &service), 1);
  Services_DisposeGlobal();
  StateMachineWorker_Dispose();
}

// ---- against the stand-in ----

json_t* g_Config = nullptr;
int ReadConfig(json_t** json) {
  if (!g_Config) return -1;
  *json = json_incref(g_Config);
  return 0;
}

const char* const KEYS =
    "temperature_2m,apparent_temperature,relative_humidity_2m,pressure_msl,rain,snowfall,wind_speed_10m,"
    "wind_direction_10m,visibility,cloud_cover,uv_index,precipitation_probability";

class WeatherApi : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Wall = 1700000000000ULL;
    ASSERT_EQ(api_.Start(dir_.path(), ScenarioText("")), "");
    StartCapture();
    TLSClient_SetDefaultCABundle(api_.CaBundle().c_str());
    Weather_SetHost(api_.Host().c_str());
    Weather_SetConfigReader(ReadConfig);
    Location(59.3293, 18.0686, "Europe/Stockholm");
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    ASSERT_EQ(Weather_InitializeGlobal(&g_User), 0);
  }
  void TearDown() override {
    Weather_DisposeGlobal(&g_User);
    StateMachineWorker_Dispose();
    Weather_SetConfigReader(nullptr);
    Weather_SetHost(nullptr);
    TLSClient_SetDefaultCABundle(nullptr);
    if (g_Config) json_decref(g_Config);
    g_Config = nullptr;
    OLog_Shutdown();
    Portability_SetClockHooks(nullptr);
    api_.Stop();
  }
  void Location(double lat, double lon, const char* region) {
    if (g_Config) json_decref(g_Config);
    g_Config = json_pack("{s:{s:f,s:f},s:{s:s}}", "location", "lat", lat, "lon", lon, "timezone", "region", region);
  }
  // The forecast: current time 100 s ago, n hourly entries with temperature,
  // wind and cloud cover, and a fault mode.
  void Scenario(const std::string& fault) { api_.WriteScenario(ScenarioText(fault)); }
  static std::string ScenarioText(const std::string& fault, int n = 100, int offset = 0) {
    uint64_t now = g_Wall / 1000;
    std::string times, temps, wind, cloud;
    for (int i = 0; i < n; i++) {
      std::string sep = i ? "," : "";
      times += sep + std::to_string(now - 100 + 3600ull * i);
      temps += sep + std::to_string(-5 + 0.25 * i);
      wind += sep + std::to_string(i % 10);
      cloud += sep + std::to_string(i % 101);
    }
    return std::string("{\"weather\":{\"fault\":\"" + fault + "\",\"slow_seconds\":2,\"utc_offset_seconds\":" +
                       std::to_string(offset) + ",\"current\":{\"time\":" + std::to_string(now - 100) +
                       ",\"interval\":900,\"temperature_2m\":-4.5,\"wind_speed_10m\":3.5,\"cloud_cover\":80},"
                       "\"hourly\":{\"time\":[" +
                       times + "],\"temperature_2m\":[" + temps + "],\"wind_speed_10m\":[" + wind +
                       "],\"cloud_cover\":[" + cloud + "]}}}");
  }
  std::vector<json_t*> Requests() { return api_.Requests(); }
  size_t RequestCount() { return api_.RequestCount(); }
  // Moves the monotonic clock on by ms and lets the worker run.
  void Advance(uint64_t ms) {
    g_Mono += ms;
    for (int i = 0; i < 20; i++) StateMachineWorker_Work(nullptr);
  }
  // Runs the worker until the request in flight has ended (real time bound);
  // stalled: once the stand-in has the request, the clock jumps past the time-out.
  // A stalled request is timed out once the stand-in has logged it: requests
  // counts the log before the step that may have sent it (the count at the
  // call when not given).
  bool Finish(bool stalled = false, size_t requests = SIZE_MAX) {
    size_t before = requests == SIZE_MAX ? RequestCount() : requests;
    bool jumped = false;
    for (int i = 0; i < 100000 && g_Weather && g_Weather->pending; i++) {
      StateMachineWorker_Work(nullptr);
      usleep(200);
      if (stalled && !jumped && i % 50 == 0 && RequestCount() > before) {
        g_Mono += WEATHER_TIMEOUT_MS + 1000;
        jumped = true;
      }
    }
    return g_Weather && !g_Weather->pending;
  }
  // Lets the first poll (30 to 90 s after the store was made) run.
  bool FirstPoll(bool stalled = false) {
    size_t before = RequestCount();
    Advance(91000);
    if (!stalled) return Finish() && RequestCount() == before + 1;
    return Finish(true, before);
  }
  ovextest::TempDir dir_;
  webapitest::WebApi api_;
};

TEST_F(WeatherApi, FetchesWithTheExactQueryAndPollsAgainWhenTheForecastRunsOut) {
  ASSERT_TRUE(FirstPoll()) << api_.Output();
  std::vector<json_t*> requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(json_integer_value(json_object_get(requests[0], "status")), 200);
  EXPECT_EQ(std::string(json_string_value(json_object_get(requests[0], "path"))),
            std::string("/v1/forecast?latitude=59.3293&longitude=18.0686&current=") + KEYS + "&hourly=" + KEYS +
                "&forecast_days=3&timezone=Europe/Stockholm&timeformat=unixtime&wind_speed_unit=ms");
  for (json_t* j : requests) json_decref(j);
  uint64_t now = g_Wall / 1000;
  ASSERT_EQ(g_Weather->error, 0);
  EXPECT_EQ(g_Weather->hourCount, 75);
  EXPECT_EQ(Weather_GetTime(), now - 100);
  EXPECT_EQ(Weather_IsFresh(), 1);
  float v = 0;
  EXPECT_EQ(Weather_GetValue(WEATHER_TEMPERATURE, &v), 0);
  EXPECT_FLOAT_EQ(v, -4.5f);
  EXPECT_EQ(Weather_GetValueAt(WEATHER_WIND_SPEED, 0, now - 100 + 7 * 3600, &v), 0);
  EXPECT_FLOAT_EQ(v, 7);
  EXPECT_EQ(Weather_GetValueAt(WEATHER_CLOUD_COVER, 0, now - 100 + 74 * 3600, &v), 0);
  EXPECT_FLOAT_EQ(v, 74);
  EXPECT_EQ(Weather_GetValueAt(WEATHER_TEMPERATURE, 0, now - 100 + 75 * 3600, &v), -4);
  EXPECT_EQ(Weather_GetValue(WEATHER_RAIN, &v), -3);
  // The next poll: currentTime + interval + 15 s, 815 s from now.
  Advance(814000);
  EXPECT_EQ(RequestCount(), 1u);
  // A region with a blank is sent as "auto"; a location on the equator is none.
  Location(-12.5, 130.8456, "Australia/ Darwin");
  Advance(2000);
  ASSERT_TRUE(Finish());
  requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  std::string path = json_string_value(json_object_get(requests[1], "path"));
  EXPECT_NE(path.find("latitude=-12.5000&longitude=130.8456&"), std::string::npos) << path;
  EXPECT_NE(path.find("&timezone=auto&"), std::string::npos) << path;
  EXPECT_EQ(json_integer_value(json_object_get(requests[1], "status")), 200);
  for (json_t* j : requests) json_decref(j);
  Location(0, 18.0686, "Europe/Stockholm");
  g_Lines.clear();
  Advance(816000);
  EXPECT_EQ(RequestCount(), 2u);
  EXPECT_TRUE(Logged("Weather_Work: No valid location (lat/lon) in config"));
  EXPECT_EQ(Weather_HasError(), 1);
}

TEST_F(WeatherApi, EachFaultLogsSetsErrorKeepsTheForecastAndRetriesAfterAMinute) {
  ASSERT_TRUE(FirstPoll()) << api_.Output();
  const uint64_t kept = Weather_GetTime();
  struct Case {
    const char* fault;
    const char* line;
  } cases[] = {
      {"not-json", "Weather_Parse: Response is not JSON"},
      {"no-current", "Weather_Parse: Response is missing 'current'/'hourly'"},
      {"no-hourly", "Weather_Parse: Response is missing 'current'/'hourly'"},
      {"no-current-time", "Weather_Parse: Response is missing 'current/time'"},
      {"no-hourly-time", "Weather_Parse: Response is missing 'hourly/time'"},
      {"http-500", "Weather_Callback: Fetch failed: "},
      {"slow", "Weather_Callback: Fetch failed: "},
      {"silent", "Weather_Callback: Fetch failed: "},
  };
  for (const Case& k : cases) {
    bool stalled = std::string(k.fault) == "slow" || std::string(k.fault) == "silent";
    Scenario(k.fault);
    g_Lines.clear();
    size_t before = RequestCount();
    Advance(816000);  // the next regular poll
    ASSERT_TRUE(Finish(stalled, before)) << k.fault;
    EXPECT_EQ(RequestCount(), before + 1) << k.fault;
    EXPECT_TRUE(Logged(k.line)) << k.fault;
    EXPECT_EQ(Weather_HasError(), 1) << k.fault;
    EXPECT_EQ(Weather_GetTime(), kept) << k.fault;
    EXPECT_EQ(g_Weather->hourCount, 75) << k.fault;
    float v = 0;
    EXPECT_GE(Weather_GetValue(WEATHER_TEMPERATURE, &v), 0) << k.fault;
    EXPECT_FLOAT_EQ(v, -4.5f) << k.fault;
    // The retry comes 60 s after the failure and clears the error.
    Scenario("");
    Advance(58000);
    EXPECT_EQ(RequestCount(), before + 1) << k.fault;
    Advance(3000);
    ASSERT_TRUE(Finish()) << k.fault;
    EXPECT_EQ(RequestCount(), before + 2) << k.fault;
    EXPECT_EQ(Weather_HasError(), 0) << k.fault;
  }
}

TEST_F(WeatherApi, DisposalWithARequestInFlightAbortsIt) {
  Scenario("silent");
  Advance(91000);
  for (int i = 0; i < 100000 && RequestCount() == 0; i++) {
    StateMachineWorker_Work(nullptr);
    usleep(200);
  }
  ASSERT_EQ(RequestCount(), 1u);
  ASSERT_EQ(g_Weather->pending, 1);
  g_Lines.clear();
  Weather_DisposeGlobal(&g_User);
  EXPECT_EQ(g_Weather, nullptr);
  Advance(WEATHER_TIMEOUT_MS + 1000);
  Advance(1000);
  EXPECT_FALSE(Logged("Weather_Callback")) << "the aborted request called back";
  // A new store starts afresh and is not touched by the old request.
  ASSERT_EQ(Weather_InitializeGlobal(&g_User), 0);
  Advance(1000);
  EXPECT_EQ(g_Weather->pending, 0);
  EXPECT_EQ(g_Weather->error, 0);
}

// The optimum start planner's forecast callback reads the store filled over
// HTTPS, and the planner's hourly cache fills from it.
TEST_F(WeatherApi, AnswersTheOptimumStartForecast) {
  g_Wall = (1699999200ULL + 100) * 1000;  // the stand-in's hours fall on whole hours
  Scenario("");
  ASSERT_TRUE(FirstPoll()) << api_.Output();
  const uint64_t hour0 = 1699999200;
  double location[2] = {59.3293, 18.0686};
  for (int k : {1, 5, 30, 74}) {  // within the current hour the store answers its current value
    const uint64_t t = hour0 + 3600ull * k + 1800;
    double out[3] = {NAN, NAN, NAN};
    ASSERT_EQ(OptimumStart_WeatherForecast(location, t, out), 0) << k;
    EXPECT_FLOAT_EQ(out[0], -5 + 0.25 * k);
    EXPECT_FLOAT_EQ(out[1], k % 10);
    EXPECT_DOUBLE_EQ(out[2], OptimumStart_SolarProxy((float)(k % 101) / 100.0,
                                                     OptimumStart_SunElevation(59.3293, 18.0686, t)));
    double bare[3] = {NAN, NAN, NAN};
    ASSERT_EQ(OptimumStart_WeatherForecast(nullptr, t, bare), 0);
    EXPECT_TRUE(std::isnan(bare[2]));
  }
  double out[3] = {NAN, NAN, NAN};
  EXPECT_EQ(OptimumStart_WeatherForecast(location, hour0 + 75 * 3600, out), -4);
  EXPECT_TRUE(std::isnan(out[0]));

  OptimumStart_PlanConfig c;
  OptimumStart_Plan_DefaultConfig(&c);
  c.forecast = OptimumStart_WeatherForecast;
  c.forecastContext = location;
  c.terms = OPTIMUMSTART_TERM_WIND | OPTIMUMSTART_TERM_SUN;
  static OptimumStart_Plan plan;
  ASSERT_EQ(OptimumStart_Plan_Initialize(&plan, &c), 0);
  OptimumStart_Plan_RefreshForecast(&plan, g_Mono, hour0 + 100, nullptr, NAN, 0);
  EXPECT_EQ(plan.forecastStart, hour0);
  EXPECT_EQ(plan.forecastCount, 75);
  EXPECT_FLOAT_EQ(plan.forecastTemp[74], -5 + 0.25 * 74);
  EXPECT_FLOAT_EQ(plan.forecastWind[3], 3);
  EXPECT_EQ(plan.noWeather, 0);
}

}  // namespace
