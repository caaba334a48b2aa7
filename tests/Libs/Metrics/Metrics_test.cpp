// Metric definitions, their slot computation on injected clocks and the engine's
// requests, in a temporary data folder with a device manager of its own.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "DateTimeMS.h"
#include "File.h"
#include "LogCapture.h"
#include "Metrics/MetricsDefinition.h"
#include "Metrics/MetricsEngine.h"
#include "Progress/Progress.h"
#include "TestSupport.h"
#include "TimeSeries/TimeSeries.h"
#include "TimeSeries/TimeSeriesRegistry.h"
#include "VirtualDevice/VirtualManager.h"
#include "portability.h"

namespace {

constexpr uint64_t kMinute = 60000;
constexpr uint64_t kNow = 1711965600000ull;  // 2024-04-01 10:00:00 UTC, 12:00 in Berlin
constexpr const char* kMeter = "5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b";

uint64_t g_Wall = kNow;
uint64_t FakeWall() { return g_Wall; }
int Ready() { return 1; }

const char* g_FailPart = nullptr;  // paths containing it fail to open for writing and to be removed
FILE* FailingOpen(const char* path, const char* mode) {
  if (g_FailPart && strstr(path, g_FailPart) && mode[0] == 'w') {
    errno = EIO;
    return nullptr;
  }
  return fopen(path, mode);
}
int FailingRemove(const char* path) {
  if (g_FailPart && strstr(path, g_FailPart)) {
    errno = EACCES;
    return -1;
  }
  return remove(path);
}

class MetricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Wall = kNow;
    PortabilityClockHooks hooks = {nullptr, FakeWall, nullptr};
    Portability_SetClockHooks(&hooks);
    g_SystemTimeMS_IsSet = 1;
    DateTimeMS_SetTimeZoneReadyFunc(Ready);
    FileHooks files = {FailingOpen, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, FailingRemove};
    File_SetHooks(&files);
    ASSERT_GE(TimeSeriesRegistry_Initialize(), 0);
    VirtualManager_Initialize();
    Progress_DisposeGlobal();
  }
  void TearDown() override {
    MetricsEngine_Dispose(&engine_);
    if (meter_) TimeSeriesRegistry_Release(kMeter, TIMESERIES_MODE_WRITER);
    VirtualManager_Dispose();
    TimeSeriesRegistry_Dispose();
    File_SetHooks(nullptr);
    g_FailPart = nullptr;
    DateTimeMS_SetTimeZoneReadyFunc(nullptr);
    g_SystemTimeMS_IsSet = 0;
    Portability_SetClockHooks(nullptr);
  }
  // Readings every 5 minutes from two days back: 2.5 per reading.
  void SeedMeter() {
    ASSERT_EQ(TimeSeriesRegistry_Acquire(kMeter, TIMESERIES_MODE_WRITER, &meter_), 1);
    uint64_t start = kNow - 2 * 86400000ull;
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
    json_error_t error;
    json_t* json = json_loads(body, 0, &error);
    json_t* reply = nullptr;
    int rc = MetricsEngine_HandleMessage(engine_, &message, json, &reply);
    if (code) *code = rc;
    json_decref(json);
    return reply;
  }
  std::string Create() {
    char body[512];
    snprintf(body, sizeof body,
             "{\"name\": \"Heat\", \"startTime\": %llu, \"sources\": [{\"id\": \"m\", \"source\": \"%s\"}], "
             "\"expression\": \"delta(m)\", \"maxLatenessIntervals\": 0}",
             (unsigned long long)(kNow - 2 * 86400000ull), kMeter);
    json_t* reply = Request("create", body);
    EXPECT_TRUE(json_is_true(json_object_get(reply, "ok")));
    std::string id = json_string_value(json_object_get(reply, "id"));
    json_decref(reply);
    return id;
  }
  ovextest::ScopedTimeZone tz_{"Europe/Berlin"};  // DST begins on 2024-03-31: a day of 23 hours
  ovextest::TempDir dir_;
  TimeSeries* meter_ = nullptr;
  MetricsEngine* engine_ = nullptr;
};

// Out-of-range values saturate before they are narrowed; negatives into
// unsigned types store 0; BOOL is true from 1.0.
TEST_F(MetricsTest, SlotValuesConvertIntoTheOutputType) {
  struct Case {
    const char* type;
    float value;
    const char* stored;
  } cases[] = {
      {"UINT32", 1e20f, "UI32(4294967295)"}, {"UINT32", -5.0f, "UI32(0)"},   {"UINT8", 300.0f, "UI8(44)"},
      {"INT32", -1e20f, "I32(-2147483648)"}, {"INT64", 1e30f, "I64(9223372036854775807)"},
      {"UINT64", -1.0f, "UI64(0)"},          {"BOOL", 0.5f, "BOOL(False)"}, {"BOOL", 1.0f, "BOOL(True)"},
      {"DOUBLE", 0.1f, "DOUBLE(0.1000)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    char text[512];
    snprintf(text, sizeof text,
             "{\"id\": \"00000000-0000-4000-8000-%012d\", \"sources\": [{\"id\": \"m\", \"source\": \"%s\"}], "
             "\"expression\": \"last(m)\", \"output\": {\"type\": \"%s\"}}",
             ++n, kMeter, c.type);
    MetricsDefinition* d = nullptr;
    json_t* json = json_loads(text, 0, nullptr);
    ASSERT_EQ(MetricsDefinition_InitializePtr(json, &d), 0);
    ASSERT_EQ(TimeSeriesRegistry_Acquire(d->outputId.text, TIMESERIES_MODE_WRITER, &d->output), 1);
    d->outputHeld = 1;
    ASSERT_EQ(TimeSeries_Create(d->output, kNow, 900000, d->outputType), 0);
    EXPECT_EQ(MetricsDefinition_WriteSlot(d, kNow, c.value), 0) << c.type;
    uint64_t t = kNow;
    ComValue v;
    ASSERT_EQ(TimeSeries_GetValue(d->output, &t, &v, 0), 0);
    EXPECT_STREQ(ComValue_ToString(&v), c.stored) << c.type << " " << c.value;
    MetricsDefinition_DisposePtr(&d);
  }
}

TEST_F(MetricsTest, DefinitionDefaultsAndRefusals) {
  MetricsDefinition d;
  json_t* json = json_loads(
      "{\"id\": \"6F5E4D3C-2B1A-4A09-8877-665544332211\", \"pollInterval\": 0, \"startTime\": \"2024-03-10 14:37:00\", "
      "\"sources\": [{\"id\": \"m\", \"source\": \"x\"}, 7], \"expression\": \"delta(m)\"}",
      0, nullptr);
  ASSERT_EQ(MetricsDefinition_Initialize(&d, json), 0);
  EXPECT_STREQ(d.name, "(unnamed)");
  EXPECT_EQ(d.intervalMs, 900000u);
  EXPECT_EQ(d.pollInterval, 60000u);
  EXPECT_EQ(d.repairWindow, 604800000u);
  EXPECT_EQ(d.meterIndex, 0);
  EXPECT_EQ(d.sourceCount, 2);
  EXPECT_STREQ(json_string_value(json_object_get(d.json, "startTime")), "2024-03-10 14:30:00");
  char name[64];
  MetricsDefinition_LivePointName(&d, name, sizeof name);
  EXPECT_STREQ(name, "metrics/(unnamed)/live");
  MetricsDefinition_Dispose(&d);
  json = json_loads(
      "{\"id\": \"6f5e4d3c-2b1a-4a09-8877-665544332211\", \"interval\": \"daily\", \"name\": \"\", "
      "\"startTime\": \"2024-03-10 14:37:00\", \"sources\": [{\"id\": \"m\", \"source\": \"x\"}], "
      "\"expression\": \"delta(m) * 1\"}",
      0, nullptr);
  ASSERT_EQ(MetricsDefinition_Initialize(&d, json), 0);
  EXPECT_STREQ(json_string_value(json_object_get(d.json, "startTime")), "2024-03-10");
  EXPECT_EQ(MetricsDefinition_HasCheck(&d), 0);
  MetricsDefinition_TriggerPointName(&d, name, sizeof name);
  EXPECT_STREQ(name, "metrics/6f5e4d3c-2b1a-4a09-8877-665544332211/trigger");
  MetricsDefinition_Dispose(&d);

  struct Refusal {
    const char* json;
    int code;
    const char* line;
  } refusals[] = {
      {"{}", -2, "MetricsDefinition: Missing 'id' field"},
      {"{\"id\": \"nope\"}", -3, "MetricsDefinition: Invalid id 'nope'"},
      {"{\"id\": \"6f5e4d3c-2b1a-4a09-8877-665544332211\", \"name\": \"N\", \"interval\": 0}", -4,
       "MetricsDefinition 'N': Failed to parse interval"},
      {"{\"id\": \"6f5e4d3c-2b1a-4a09-8877-665544332211\", \"name\": \"N\"}", -5,
       "MetricsDefinition 'N': Missing or invalid 'sources' array"},
      {"{\"id\": \"6f5e4d3c-2b1a-4a09-8877-665544332211\", \"sources\": []}", -6, nullptr},
      {"{\"id\": \"6f5e4d3c-2b1a-4a09-8877-665544332211\", \"name\": \"N\", \"sources\": [{}]}", -8,
       "MetricsDefinition 'N': Missing 'expression'"},
      {"{\"id\": \"6f5e4d3c-2b1a-4a09-8877-665544332211\", \"name\": \"N\", \"sources\": [{\"id\": \"m\"}], "
       "\"expression\": \"delta(q)\"}",
       -9, "MetricsDefinition 'N': Failed to parse expression \"delta(q)\""},
  };
  for (const Refusal& r : refusals) {
    ovextest::LogCapture log;
    json_t* j = json_loads(r.json, 0, nullptr);
    MetricsDefinition* p = nullptr;
    EXPECT_EQ(MetricsDefinition_InitializePtr(j, &p), r.code) << r.json;
    EXPECT_EQ(p, nullptr);
    if (r.line) {
      EXPECT_TRUE(log.has(r.line)) << r.line;
    }
    json_decref(j);  // stays the caller's
  }
}

// A 15-minute delta metric over two days of 5-minute readings catches up pass by
// pass within the budget, shows its progress, publishes its value; update and
// delete keep file and list when the disk refuses; delete then removes it all.
TEST_F(MetricsTest, EngineComputesAndManagesAMetric) {
  SeedMeter();
  ASSERT_EQ(MetricsEngine_Initialize(&engine_), 0);
  ASSERT_NE(engine_->device, nullptr);
  std::string id = Create();
  MetricsDefinition* d = MetricsEngine_FindByID(engine_, id.c_str());
  ASSERT_NE(d, nullptr);
  ASSERT_NE(d->deviationPoint, nullptr);
  std::string file = "metrics/" + id + ".json";
  ASSERT_TRUE(ovextest::FileExists(file));

  bool sawProgress = false;
  uint64_t mono = 1000;
  for (int pass = 0; pass < 2000 && d->nextSlot < kNow - 15 * kMinute; pass++) {
    MetricsEngine_Work(engine_, mono += 20);
    ASSERT_LE(engine_->passReads, (uint32_t)METRICSENGINE_PASS_BUDGET);
    const ProgressSlot* slot = Progress_At(0);
    if (slot && strcmp(slot->task, "Calculating Heat") == 0) sawProgress = true;
  }
  EXPECT_TRUE(sawProgress);
  EXPECT_GE(d->nextSlot, kNow - 15 * kMinute);
  MetricsEngine_Work(engine_, mono += 70000);
  EXPECT_EQ(Progress_Count(), 0);
  uint64_t t = kNow - 30 * kMinute;
  ComValue v;
  ASSERT_EQ(TimeSeries_GetValue(d->output, &t, &v, 0), 0);
  EXPECT_FLOAT_EQ(ComValue_ToFloat(&v), 7.5f);
  ComValue live;
  ASSERT_EQ(VirtualPoint_PeekValue(d->livePoint, &live), 0);
  EXPECT_DOUBLE_EQ(ComValue_ToDouble(&live), 7.5);

  // The local day 2024-03-31 (23 hours: 92 slots) was checked against the meter.
  const uint64_t day = kNow - 35 * 3600000ull;  // 2024-03-31 00:00 CET
  const uint64_t nextDay = day + 23 * 3600000ull;
  EXPECT_EQ(d->checkDay, nextDay);
  EXPECT_EQ(d->deviationValid, 1);
  EXPECT_EQ(d->deviation, 0.0f);
  // A slot of that day that no longer adds up makes the day recompute once.
  {
    ComValue wrong;
    ComValue_Clear(&wrong);
    ComValue_SetFloat(&wrong, 9.0f, true);
    uint64_t at = day + 6 * 3600000ull;
    ASSERT_EQ(TimeSeries_SetValue(d->output, &at, &wrong, 1), 0);
    d->checkDay = day;
    ovextest::LogCapture log;
    for (int pass = 0; pass < 400 && d->checkDay != nextDay; pass++) MetricsEngine_Work(engine_, mono += 70000);
    EXPECT_TRUE(log.has("MetricsDefinition 'Heat': day 1711839600000 sums to 691.500 but the meter advanced 690.000 "
                        "(0 slot(s) missing) — recomputing the day"));
    EXPECT_FALSE(log.has("still deviates"));
    EXPECT_EQ(d->deviation, 0.0f);
    float repaired = 0;
    at = day + 6 * 3600000ull;
    ASSERT_EQ(TimeSeries_GetValue(d->output, &at, &v, 0), 0);
    repaired = ComValue_ToFloat(&v);
    EXPECT_FLOAT_EQ(repaired, 7.5f);
  }

  // A press of the trigger recomputes from the start; a second press within a
  // second does not; a point without connections is set back to false.
  {
    // The pulse point fires on a rising edge of what clients write.
    auto press = [&] {
      ComValue v;
      ComValue_SetBool(&v, false);
      VirtualPoint_WriteValue(d->triggerPoint, &v);
      ComValue_SetBool(&v, true);
      return VirtualPoint_WriteValue(d->triggerPoint, &v);
    };
    ASSERT_EQ(press(), 0);
    MetricsEngine_Work(engine_, mono += 20);
    EXPECT_FALSE(ComValue_ToBool(&d->triggerPoint->requested));
    EXPECT_LT(d->nextSlot, kNow - 86400000ull);
    uint64_t rebuilt = d->nextSlot;
    g_Wall += 500;
    ASSERT_EQ(press(), 0);
    MetricsEngine_Work(engine_, mono += 20);
    EXPECT_GT(d->nextSlot, rebuilt);
    g_Wall -= 500;
    for (int pass = 0; pass < 2000 && d->nextSlot < kNow - 15 * kMinute; pass++) MetricsEngine_Work(engine_, mono += 20);
  }

  int code = 0;
  json_t* reply = Request("get", ("{\"id\": \"" + id + "\", \"history\": 3}").c_str(), &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(json_array_size(json_object_get(reply, "history")), 3u);
  json_decref(reply);

  // A refused write leaves the old file and the old record.
  std::string before = ovextest::ReadFile(file);
  g_FailPart = "metrics/";
  reply = Request("update", ("{\"id\": \"" + id + "\", \"name\": \"Other\"}").c_str());
  EXPECT_STREQ(json_string_value(json_object_get(reply, "error")), "Failed to save metric file");
  json_decref(reply);
  EXPECT_EQ(ovextest::ReadFile(file), before);
  EXPECT_EQ(MetricsEngine_FindByID(engine_, id.c_str()), d);
  // A removal that fails answers an error and changes nothing.
  reply = Request("delete", ("{\"id\": \"" + id + "\"}").c_str());
  EXPECT_STREQ(json_string_value(json_object_get(reply, "error")), "Failed to delete metric file");
  json_decref(reply);
  EXPECT_TRUE(ovextest::FileExists(file));
  EXPECT_EQ(MetricsEngine_FindByID(engine_, id.c_str()), d);
  g_FailPart = nullptr;

  std::string series = "TS/" + std::string(d->outputId.text) + ".ts";
  EXPECT_TRUE(ovextest::FileExists(series));
  reply = Request("delete", ("{\"id\": \"" + id + "\"}").c_str());
  EXPECT_STREQ(json_string_value(json_object_get(reply, "message")), "Deleted");
  json_decref(reply);
  EXPECT_FALSE(ovextest::FileExists(file));
  EXPECT_FALSE(ovextest::FileExists(series));
  VirtualPoint* point = nullptr;
  EXPECT_EQ(VirtualDevice_GetPoint(engine_->device, "metrics/Heat/live", &point), 1);

  reply = Request("nothing", "{}", &code);
  EXPECT_EQ(code, -3);
  json_decref(reply);
}

// After the engine is gone the model keeps no pointer to it: its slots do nothing.
TEST_F(MetricsTest, StoppedEngineLeavesNoContextInTheModel) {
  ASSERT_EQ(MetricsEngine_Initialize(&engine_), 0);
  VirtualModel* model = VirtualManager_GetModel("metrics");
  ASSERT_NE(model, nullptr);
  VirtualDevice* device = engine_->device;
  EXPECT_EQ(model->context, engine_);
  MetricsEngine_Dispose(&engine_);
  EXPECT_EQ(model->context, nullptr);
  EXPECT_EQ(model->create(model, model->context, nullptr, device), -1);
  EXPECT_EQ(model->destroy(model->context, "x"), 0);
  // A new engine adopts model and device again.
  ASSERT_EQ(MetricsEngine_Initialize(&engine_), 0);
  EXPECT_EQ(model->context, engine_);
  EXPECT_EQ(engine_->device, device);
}

// Two metrics of one name share their points; deleting one leaves them to the
// other (its work reads them), the last one takes them along.
TEST_F(MetricsTest, MetricsOfOneNameShareTheirPointsUntilTheLastGoes) {
  ASSERT_EQ(MetricsEngine_Initialize(&engine_), 0);
  std::string first = Create(), second = Create();
  MetricsDefinition* kept = MetricsEngine_FindByID(engine_, second.c_str());
  ASSERT_NE(kept, nullptr);
  VirtualPoint* trigger = kept->triggerPoint;
  ASSERT_NE(trigger, nullptr);
  json_decref(Request("delete", ("{\"id\": \"" + first + "\"}").c_str()));
  VirtualPoint* found = nullptr;
  ASSERT_EQ(VirtualDevice_GetPoint(engine_->device, "metrics/Heat/trigger", &found), 0);
  EXPECT_EQ(found, trigger);
  for (int pass = 0; pass < 3; pass++) MetricsEngine_Work(engine_, 1000 + pass);
  json_decref(Request("delete", ("{\"id\": \"" + second + "\"}").c_str()));
  EXPECT_NE(VirtualDevice_GetPoint(engine_->device, "metrics/Heat/trigger", &found), 0);
}

// Four metrics: consecutive passes start one further each time.
TEST_F(MetricsTest, PassesRotateTheFirstMetric) {
  ASSERT_EQ(MetricsEngine_Initialize(&engine_), 0);
  for (int i = 0; i < 4; i++) Create();
  int starts[4];
  for (int pass = 0; pass < 4; pass++) {
    MetricsEngine_Work(engine_, 1000 + pass);
    starts[pass] = engine_->rotation;
  }
  EXPECT_EQ(starts[0], 1);  // the second, third, fourth, first
  EXPECT_EQ(starts[1], 2);
  EXPECT_EQ(starts[2], 3);
  EXPECT_EQ(starts[3], 0);
}


// ---- slot computation on a definition of its own ----

class MetricsSlotTest : public MetricsTest {
 protected:
  void SetUp() override {
    MetricsTest::SetUp();
    ASSERT_EQ(TimeSeriesRegistry_Acquire(kMeter, TIMESERIES_MODE_WRITER, &meter_), 1);
    ASSERT_EQ(TimeSeries_Create(meter_, kT0 - 3600000, 5 * kMinute, ComValue_Type_DOUBLE), 0);
  }
  void TearDown() override {
    MetricsDefinition_DisposePtr(&d_);
    MetricsTest::TearDown();
  }
  void Read(uint64_t t, double value) {
    ComValue v;
    ComValue_Clear(&v);
    ComValue_SetDouble(&v, value, true);
    ASSERT_GE(TimeSeries_SetValue(meter_, &t, &v, 1), 0);
  }
  void Load(const std::string& extra, const char* expression = "delta(m)") {
    char text[1024];
    snprintf(text, sizeof text,
             "{\"id\": \"11111111-2222-4333-8444-555555555555\", \"name\": \"M\", \"pollInterval\": 1, "
             "\"startTime\": %llu, \"sources\": [{\"id\": \"m\", \"source\": \"%s\"}], \"expression\": \"%s\"%s}",
             (unsigned long long)kT0, kMeter, expression, extra.c_str());
    MetricsDefinition_DisposePtr(&d_);
    ASSERT_EQ(MetricsDefinition_InitializePtr(json_loads(text, 0, nullptr), &d_), 0);
  }
  void Work(uint64_t wall) {
    g_Wall = wall;
    MetricsDefinition_Work(d_, mono_ += 1000, nullptr);
  }
  bool Stored(uint64_t slot, float* value) {
    uint64_t t = slot;
    ComValue v;
    if (TimeSeries_GetValue(d_->output, &t, &v, 0) != 0) return false;
    *value = ComValue_ToFloat(&v);
    return true;
  }
  static constexpr uint64_t kT0 = kNow - 12 * 3600000ull;  // a whole hour
  MetricsDefinition* d_ = nullptr;
  uint64_t mono_ = 1000;
};

// Without lateness a slot whose end reading has not come is given up at once,
// cleared and queued; the repair pass computes it once the reading is there.
TEST_F(MetricsSlotTest, AGivenUpSlotIsRepairedAfterItsReadingArrives) {
  for (int i = 0; i < 3; i++) Read(kT0 + i * 5 * kMinute, 10.0 * i);
  Load("");
  Work(kT0 + 16 * kMinute);
  ASSERT_NE(d_->output, nullptr);
  EXPECT_EQ(d_->nextSlot, kT0 + 15 * kMinute);
  ASSERT_EQ(d_->repairCount, 1);
  EXPECT_EQ(d_->repairs[0], kT0);
  float v = 0;
  EXPECT_FALSE(Stored(kT0, &v));
  Read(kT0 + 15 * kMinute, 30.0);
  Work(kT0 + 16 * kMinute + 30000);  // sources changed, but within a minute of the last pass
  EXPECT_EQ(d_->repairCount, 1);
  Work(kT0 + 18 * kMinute);
  EXPECT_EQ(d_->repairCount, 0);
  ASSERT_TRUE(Stored(kT0, &v));
  EXPECT_FLOAT_EQ(v, 30.0f);
}

// A series address in upper case binds by its parsed uuid's (lower-case) text.
TEST_F(MetricsSlotTest, ASourceUuidInUpperCaseBinds) {
  char text[512];
  std::string upper = kMeter;
  for (char& c : upper) c = (char)toupper((unsigned char)c);
  snprintf(text, sizeof text,
           "{\"id\": \"11111111-2222-4333-8444-555555555555\", \"startTime\": %llu, "
           "\"sources\": [{\"id\": \"m\", \"source\": \"%s\"}], \"expression\": \"sum(m)\"}",
           (unsigned long long)kT0, upper.c_str());
  ASSERT_EQ(MetricsDefinition_InitializePtr(json_loads(text, 0, nullptr), &d_), 0);
  Work(kT0 + 16 * kMinute);
  EXPECT_EQ(d_->sources[0].series, meter_);
  EXPECT_STREQ(d_->sources[0].seriesId, kMeter);
  EXPECT_EQ(d_->sourcesReady, 1);
}

// maxLatenessIntervals 2 with 5-minute readings: [12:00, 12:15) waits until 12:25.
TEST_F(MetricsSlotTest, LatenessWaitsForLateReadings) {
  for (int i = 0; i < 3; i++) Read(kT0 + i * 5 * kMinute, 10.0 * i);
  Load(", \"maxLatenessIntervals\": 2");
  Work(kT0 + 24 * kMinute);
  EXPECT_EQ(d_->nextSlot, kT0);
  EXPECT_EQ(d_->repairCount, 0);
  Work(kT0 + 25 * kMinute);
  EXPECT_EQ(d_->nextSlot, kT0 + 15 * kMinute);
  EXPECT_EQ(d_->repairCount, 1);
}

// A reading rewritten at 10:07 (its slot 10:05, the last earlier value 10:00)
// moves the next slot back to 10:00, which is computed again at once.
TEST_F(MetricsSlotTest, ARewrittenReadingRecomputesFromItsAnchor) {
  for (int i = 0; i <= 12; i++) Read(kT0 + i * 5 * kMinute, 1.0);
  Load("", "sum(m)");
  for (int i = 0; i < 8 && d_->nextSlot < kT0 + 60 * kMinute; i++) Work(kT0 + 61 * kMinute);
  ASSERT_EQ(d_->nextSlot, kT0 + 60 * kMinute);
  float v = 0;
  ASSERT_TRUE(Stored(kT0, &v));
  EXPECT_FLOAT_EQ(v, 3.0f);
  Read(kT0 + 7 * kMinute, 5.0);
  Work(kT0 + 62 * kMinute);
  EXPECT_EQ(d_->nextSlot, kT0 + 15 * kMinute);
  ASSERT_TRUE(Stored(kT0, &v));
  EXPECT_FLOAT_EQ(v, 7.0f);
}

// An output series made with 15-minute slots is formatted again for 30 minutes;
// a formula that overflows stores 0.
TEST_F(MetricsSlotTest, AChangedIntervalReformatsTheOutputAndInfinityStoresZero) {
  for (int i = 0; i <= 12; i++) Read(kT0 + i * 5 * kMinute, 3e38);
  Load("", "sum(m)");
  Work(kT0 + 20 * kMinute);
  ASSERT_EQ(d_->output->interval, 900000u);
  float v = -1;
  ASSERT_TRUE(Stored(kT0, &v));
  EXPECT_EQ(v, 0.0f);
  Load(", \"interval\": 1800000", "sum(m)");
  Work(kT0 + 40 * kMinute);
  ASSERT_NE(d_->output, nullptr);
  EXPECT_EQ(d_->output->interval, 1800000u);
  EXPECT_EQ(d_->output->start, kT0);
  Load(", \"interval\": \"monthly\"", "sum(m)");
  Work(kT0 + 41 * kMinute);
  EXPECT_EQ(d_->output->interval, 3600000u);
  char text[32];
  DateTimeMS_FormatLocalDateOrDateTime(d_->output->start, text, sizeof text);
  EXPECT_STREQ(text, "2024-04-01");  // local midnight: 2024-03-31 22:00 UTC
}

}  // namespace
