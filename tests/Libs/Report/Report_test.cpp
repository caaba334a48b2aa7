// Report definitions, their generation and schedule on injected clocks and the
// engine's requests, in a temporary data folder with a device manager of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DateTimeMS.h"
#include "File.h"
#include "Folder.h"
#include "LogCapture.h"
#include "Progress/Progress.h"
#include "Report/ReportDefinition.h"
#include "Report/ReportEngine.h"
#include "TestSupport.h"
#include "TimeSeries/TimeSeries.h"
#include "TimeSeries/TimeSeriesRegistry.h"
#include "VirtualDevice/VirtualManager.h"
#include "VirtualDevice/VirtualPoint.h"
#include "portability.h"

namespace {

constexpr uint64_t kMinute = 60000;
constexpr uint64_t kDay = 86400000ull;
constexpr uint64_t kNow = 1711965600000ull;  // 2024-04-01 10:00:00 UTC, 12:00 in Berlin
constexpr const char* kMeter = "5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b";

uint64_t g_Wall = kNow;
uint64_t FakeWall() { return g_Wall; }
int Ready() { return 1; }

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Wall = kNow;
    PortabilityClockHooks hooks = {nullptr, FakeWall, nullptr};
    Portability_SetClockHooks(&hooks);
    g_SystemTimeMS_IsSet = 1;
    DateTimeMS_SetTimeZoneReadyFunc(Ready);
    ASSERT_GE(TimeSeriesRegistry_Initialize(), 0);
    VirtualManager_Initialize();
    Progress_DisposeGlobal();
  }
  void TearDown() override {
    ReportEngine_Dispose(&engine_);
    if (meter_) TimeSeriesRegistry_Release(kMeter, TIMESERIES_MODE_WRITER);
    VirtualManager_Dispose();
    TimeSeriesRegistry_Dispose();
    DateTimeMS_SetTimeZoneReadyFunc(nullptr);
    g_SystemTimeMS_IsSet = 0;
    Portability_SetClockHooks(nullptr);
  }
  // Readings every 5 minutes from two days back: 2.5 per reading.
  void SeedMeter() {
    ASSERT_EQ(TimeSeriesRegistry_Acquire(kMeter, TIMESERIES_MODE_WRITER, &meter_), 1);
    uint64_t start = kNow - 2 * kDay;
    ASSERT_EQ(TimeSeries_Create(meter_, start, 5 * kMinute, ComValue_Type_DOUBLE), 0);
    for (uint64_t i = 0; start + i * 5 * kMinute < kNow; i++) {
      ComValue v;
      ComValue_Clear(&v);
      ComValue_SetDouble(&v, 2.5 * (double)i, true);
      uint64_t t = start + i * 5 * kMinute;
      ASSERT_EQ(TimeSeries_SetValue(meter_, &t, &v, 1), 0);
    }
  }
  json_t* Request(const char* method, const char* body, int* code = nullptr) {
    ComMessage message;
    ComMessage_Clear(&message);
    ComValue_SetString(&message.method, method, true);
    json_t* json = body ? json_loads(body, 0, nullptr) : nullptr;
    json_t* reply = nullptr;
    int rc = ReportEngine_HandleMessage(engine_, &message, json, &reply);
    if (code) *code = rc;
    json_decref(json);
    return reply;
  }
  static std::string Error(json_t* reply) {
    const char* e = json_string_value(json_object_get(reply, "error"));
    std::string text = e ? e : "";
    json_decref(reply);
    return text;
  }
  std::string Create(const char* extra = "") {
    char body[768];
    snprintf(body, sizeof body,
             "{\"name\": \"Heat\", \"interval\": \"daily\", \"periods\": 3, \"startTime\": \"2024-03-30\", "
             "\"sources\": [{\"id\": \"m\", \"ts\": \"%s\"}], \"columns\": [{\"id\": \"e\", \"label\": \"Energy\", "
             "\"unit\": \"kWh\", \"expression\": \"delta(m)\"}, {\"id\": \"n\", \"label\": \"Max\", "
             "\"expression\": \"max(m) / 2\"}]%s}",
             kMeter, extra);
    json_t* reply = Request("create", body);
    EXPECT_TRUE(json_is_true(json_object_get(reply, "ok")));
    const char* id = json_string_value(json_object_get(reply, "id"));
    std::string text = id ? id : "";
    json_decref(reply);
    return text;
  }
  static json_t* ReadOutput(const std::string& path) { return json_load_file(path.c_str(), 0, nullptr); }
  void RunUntilCaughtUp(ReportDefinition* d, uint64_t* mono) {
    for (int pass = 0; pass < 5000 && !(d->caughtUp && !d->generating); pass++) {
      ReportEngine_Work(engine_, *mono += 20);
      ASSERT_LE(engine_->passReads, (uint32_t)REPORTENGINE_PASS_BUDGET);
    }
    ASSERT_TRUE(d->caughtUp);
  }
  ovextest::ScopedTimeZone tz_{"Europe/Berlin"};  // DST begins on 2024-03-31: a day of 23 hours
  ovextest::TempDir dir_;
  TimeSeries* meter_ = nullptr;
  ReportEngine* engine_ = nullptr;
};

TEST_F(ReportTest, DefinitionDefaultsAndRefusals) {
  struct Case {
    const char* json;
    int rc;
  } cases[] = {
      {"{}", -2},
      {"{\"id\": \"nope\"}", -3},
      {"{\"id\": \"%s\", \"interval\": \"hourly\"}", -4},
      {"{\"id\": \"%s\", \"interval\": true}", -4},
      {"{\"id\": \"%s\", \"interval\": 0}", -5},
      {"{\"id\": \"%s\"}", -6},
      {"{\"id\": \"%s\", \"sources\": []}", -7},
      {"{\"id\": \"%s\", \"sources\": [{}]}", -9},
      {"{\"id\": \"%s\", \"sources\": [{}], \"columns\": []}", -10},
      {"{\"id\": \"%s\", \"sources\": [{\"id\": \"a\"}], \"columns\": [{}]}", -12},
      {"{\"id\": \"%s\", \"sources\": [{\"id\": \"a\"}], \"columns\": [{\"expression\": \"sum(b)\"}]}", -12},
  };
  const char* id = "a1b2c3d4-0000-4000-8000-000000000001";
  for (const Case& c : cases) {
    char text[512];
    snprintf(text, sizeof text, c.json, id);
    json_t* json = json_loads(text, 0, nullptr);
    ASSERT_NE(json, nullptr) << text;
    ReportDefinition* d = nullptr;
    EXPECT_EQ(ReportDefinition_InitializePtr(json, &d), c.rc) << text;
    EXPECT_EQ(d, nullptr);
    json_decref(json);
  }
  struct Good {
    const char* extra;
    int32_t periods;
    uint32_t kind;
    const char* start;
  } good[] = {
      {"\"periods\": 0", 1, 3, nullptr},
      {"\"periods\": 5000", 1000, 3, nullptr},
      {"\"periods\": 12.7, \"startTime\": \"2024-03-15\"", 12, 3, "2024-03-01"},
      {"\"interval\": \"daily\", \"startTime\": \"2024-03-15 13:20\"", 12, 1, "2024-03-15"},
      {"\"interval\": 3600000, \"startTime\": 1711965900000", 12, 0, "2024-04-01 12:00:00"},
  };
  for (const Good& g : good) {
    char text[512];
    snprintf(text, sizeof text,
             "{\"id\": \"A1B2C3D4-0000-4000-8000-000000000001\", \"keep\": 1, \"sources\": [{\"id\": \"a\"}], "
             "\"columns\": [{\"expression\": \"sum(a)\"}], %s}",
             g.extra);
    json_t* json = json_loads(text, 0, nullptr);
    ReportDefinition* d = nullptr;
    ASSERT_EQ(ReportDefinition_InitializePtr(json, &d), 0) << text;
    EXPECT_EQ(d->periods, g.periods) << text;
    EXPECT_EQ(d->intervalKind, g.kind) << text;
    EXPECT_STREQ(d->name, "(unnamed)");
    EXPECT_STREQ(json_string_value(json_object_get(d->json, "id")), id);
    EXPECT_EQ(json_integer_value(json_object_get(d->json, "keep")), 1);
    if (g.start) {
      EXPECT_STREQ(json_string_value(json_object_get(d->json, "startTime")), g.start) << text;
    }
    char name[REPORTDEFINITION_POINT_NAME_MAX];
    ReportDefinition_TriggerPointName(d, name, sizeof name);
    EXPECT_STREQ(name, "reports/(unnamed)/trigger");
    ReportDefinition_DisposePtr(&d);
  }
}

TEST_F(ReportTest, LatestOutputNeedsAUuid) {
  char path[256];
  EXPECT_EQ(ReportDefinition_LatestOutputPathForId("../../etc", path, sizeof path), -1);
  EXPECT_EQ(ReportDefinition_LatestOutputPathForId("A1B2C3D4-0000-4000-8000-000000000001", path, sizeof path), -3);
  ASSERT_EQ(Folder_CreateRecursive("reports/output/a1b2c3d4-0000-4000-8000-000000000001"), 0);
  EXPECT_EQ(ReportDefinition_LatestOutputPathForId("a1b2c3d4-0000-4000-8000-000000000001", path, sizeof path), -4);
  for (const char* name : {"2024-03-30_00-00-00.json", "2024-04-01_00-00-00.json", "2024-03-31_00-00-00.json",
                           "2024-05-01_00-00-00.txt"})
    ASSERT_EQ(File_WriteStringToPath((std::string("reports/output/a1b2c3d4-0000-4000-8000-000000000001/") + name).c_str(),
                                     "{}", 0),
              0);
  EXPECT_EQ(ReportDefinition_LatestOutputPathForId("A1B2C3D4-0000-4000-8000-000000000001", path, sizeof path), 0);
  EXPECT_STREQ(path, "reports/output/a1b2c3d4-0000-4000-8000-000000000001/2024-04-01_00-00-00.json");
}

TEST_F(ReportTest, EngineCatchesUpAndAnswersRequests) {
  SeedMeter();
  ASSERT_EQ(ReportEngine_Initialize(&engine_), 0);
  ASSERT_NE(engine_->device, nullptr);
  std::string id = Create();
  ReportDefinition* d = ReportEngine_FindByID(engine_, id.c_str());
  ASSERT_NE(d, nullptr);
  ASSERT_NE(d->triggerPoint, nullptr);
  ASSERT_NE(d->lastGeneratedPoint, nullptr);
  ASSERT_TRUE(ovextest::FileExists("reports/" + id + ".json"));
  uint64_t mono = 1000;
  RunUntilCaughtUp(d, &mono);
  std::string folder = "reports/output/" + id + "/";
  for (const char* name : {"2024-03-30_00-00-00.json", "2024-03-31_00-00-00.json", "2024-04-01_00-00-00.json"})
    EXPECT_TRUE(ovextest::FileExists(folder + name)) << name;
  EXPECT_EQ(d->lastGenerated, kNow);

  json_t* out = ReadOutput(folder + "2024-04-01_00-00-00.json");
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(json_string_value(json_object_get(out, "state")), "incomplete");
  EXPECT_STREQ(json_string_value(json_object_get(out, "generated")), "2024-04-01 12:00:00");
  EXPECT_STREQ(json_string_value(json_object_get(out, "interval")), "daily");
  json_t* rows = json_object_get(out, "rows");
  ASSERT_EQ(json_array_size(rows), 3u);
  const char* states[] = {"incomplete", "closed", "open"};
  const char* starts[] = {"2024-03-30 00:00:00", "2024-03-31 00:00:00", "2024-04-01 00:00:00"};
  for (size_t i = 0; i < 3; i++) {
    json_t* row = json_array_get(rows, i);
    EXPECT_STREQ(json_string_value(json_object_get(row, "state")), states[i]) << i;
    EXPECT_STREQ(json_string_value(json_object_get(json_object_get(row, "period"), "start")), starts[i]) << i;
  }
  // The 23-hour day: 276 readings of 2.5 each.
  json_t* values = json_object_get(json_array_get(rows, 1), "values");
  EXPECT_NEAR(json_number_value(json_array_get(values, 0)), 690.0, 1e-3);
  json_decref(out);

  // The same output with a budget of 1 read per step, and without any budget.
  char path[256];
  ASSERT_EQ(ReportDefinition_PeriodPath(d, d->startTime + kDay, path, sizeof path), 0);
  for (uint32_t step : {1u, 7u, 0u}) {
    ASSERT_EQ(ReportDefinition_GenBegin(d, d->startTime + kDay), 0);
    int rc = 1;
    for (int i = 0; i < 100000 && rc == 1; i++) {
      uint32_t budget = step;
      rc = ReportDefinition_GenStep(d, step ? &budget : nullptr);
    }
    ASSERT_EQ(rc, 0);
    json_t* o = ReadOutput(path);
    json_t* r = json_object_get(o, "rows");
    ASSERT_EQ(json_array_size(r), 2u) << step;  // the first period of the range is the start time's
    EXPECT_NEAR(json_number_value(json_array_get(json_object_get(json_array_get(r, 1), "values"), 0)), 690.0, 1e-3);
    json_decref(o);
  }

  // A trigger regenerates once and the point reads false again.
  ComValue on;
  ComValue_Clear(&on);
  ComValue_SetBool(&on, false);
  VirtualPoint_WriteValue(d->triggerPoint, &on);  // the pulse point fires on a rising edge
  ComValue_SetBool(&on, true);
  ASSERT_EQ(VirtualPoint_WriteValue(d->triggerPoint, &on), 0);
  g_Wall += 5000;
  ReportEngine_Work(engine_, mono += 20);
  EXPECT_FALSE(d->caughtUp);
  EXPECT_FALSE(ComValue_ToBool(&d->triggerPoint->requested));
  RunUntilCaughtUp(d, &mono);
  EXPECT_EQ(d->lastGenerated, kNow + 5000);

  int code = 0;
  json_t* reply = Request("get", ("{\"id\": \"" + id + "\"}").c_str(), &code);
  EXPECT_EQ(code, 0);
  EXPECT_NE(json_object_get(reply, "output"), nullptr);
  json_decref(reply);
  EXPECT_EQ(Error(Request("get", "{\"id\": \"a1b2c3d4-0000-4000-8000-000000000009\"}")), "Report not found");
  EXPECT_EQ(Error(Request("get", nullptr)), "Missing request body");
  EXPECT_EQ(Error(Request("rename", "{}", &code)), "Unknown method");
  EXPECT_EQ(code, -3);
  EXPECT_EQ(Error(Request("create", ("{\"definition\": {\"id\": \"" + id +
                                     "\", \"sources\": [{\"id\": \"a\"}], \"columns\": [{\"expression\": \"sum(a)\"}]}}")
                                        .c_str())),
            "A report with this id already exists");
  EXPECT_EQ(Error(Request("update", ("{\"id\": \"" + id + "\", \"interval\": \"hourly\"}").c_str())),
            "Failed to initialize updated report");
  EXPECT_EQ(ReportEngine_FindByID(engine_, id.c_str()), d);
  reply = Request("list", "{\"definitions\": 1}");
  ASSERT_EQ(json_array_size(reply), 1u);
  EXPECT_EQ(json_integer_value(json_object_get(json_array_get(reply, 0), "periods")), 3);
  json_decref(reply);

  // A renamed report keeps no point under the old name.
  reply = Request("update", ("{\"id\": \"" + id + "\", \"name\": \"Cold\"}").c_str());
  EXPECT_TRUE(json_is_true(json_object_get(reply, "ok")));
  json_decref(reply);
  VirtualPoint* p = nullptr;
  EXPECT_NE(VirtualDevice_GetPoint(engine_->device, "reports/Heat/trigger", &p), 0);
  EXPECT_EQ(VirtualDevice_GetPoint(engine_->device, "reports/Cold/lastGenerated", &p), 0);

  reply = Request("delete", ("{\"id\": \"" + id + "\"}").c_str());
  EXPECT_TRUE(json_is_true(json_object_get(reply, "ok")));
  json_decref(reply);
  EXPECT_FALSE(ovextest::FileExists("reports/" + id + ".json"));
  EXPECT_FALSE(Folder_Exists(("reports/output/" + id).c_str()));
  EXPECT_EQ(engine_->definitions.count, 0u);
}

size_t WriteNothing(const void*, size_t, size_t, FILE*) { return 0; }

// Regenerating an output whose write fails (a full card) keeps the stored output.
TEST_F(ReportTest, AFailedOutputWriteKeepsTheStoredOutput) {
  SeedMeter();
  ASSERT_EQ(ReportEngine_Initialize(&engine_), 0);
  std::string id = Create();
  ReportDefinition* d = ReportEngine_FindByID(engine_, id.c_str());
  ASSERT_NE(d, nullptr);
  uint64_t mono = 1000;
  RunUntilCaughtUp(d, &mono);
  char path[256];
  ASSERT_EQ(ReportDefinition_PeriodPath(d, d->startTime + kDay, path, sizeof path), 0);
  const std::string before = ovextest::ReadFile(path);
  ASSERT_NE(before.find("\"rows\""), std::string::npos);
  ASSERT_EQ(ReportDefinition_GenBegin(d, d->startTime + kDay), 0);
  const FileHooks hooks = {nullptr, nullptr, WriteNothing, nullptr, nullptr, nullptr, nullptr, nullptr};
  File_SetHooks(&hooks);
  int rc = 1;
  for (int i = 0; i < 100000 && rc == 1; i++) rc = ReportDefinition_GenStep(d, nullptr);
  File_SetHooks(nullptr);
  EXPECT_EQ(rc, -5);
  EXPECT_EQ(ovextest::ReadFile(path), before);
  EXPECT_FALSE(ovextest::FileExists(std::string(path) + ".tmp"));
}

TEST_F(ReportTest, ASourceWithoutSeriesNeverStarts) {
  ASSERT_EQ(ReportEngine_Initialize(&engine_), 0);
  json_t* reply = Request("create",
                          "{\"name\": \"X\", \"sources\": [{\"id\": \"a\"}], \"columns\": [{\"expression\": \"sum(a)\"}]}");
  ASSERT_TRUE(json_is_true(json_object_get(reply, "ok")));
  json_decref(reply);
  ovextest::LogCapture log;
  ReportEngine_Work(engine_, 100);
  ReportEngine_Work(engine_, 200);
  ReportDefinition* d = (ReportDefinition*)engine_->definitions.first->item;
  EXPECT_FALSE(d->ready);
  int warnings = 0;
  for (const std::string& line : log.lines) warnings += line.find("has no ts UUID") != std::string::npos;
  EXPECT_EQ(warnings, 2);
}

}  // namespace
