// Metrics end to end through the controller's own start and stop
// (OvexController_Init and OvexController_Dispose in this process), its router an
// ovex-cloud on loopback, and ovex-owner (started by pid) as the seeded owner.
// The owner switches the service on, creates a 15-minute delta metric two days
// back over seeded 5-minute meter readings, reads its slots (checked against the
// numpy float32 reference reading the same file), its points, and deletes it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "CloudTest.h"
#include "JSON/JSON.h"
#include "Libs/OwnerTrust/OwnerTestKeys.h"
#include "Libs/wCom/Client/AuthTestKeys.h"
#include "Linux/Args.h"
#include "Metrics/MetricsEngine.h"
#include "Metrics/MetricsService.h"
#include "OLog/OLog.h"
#include "OvexController.h"
#include "OvexCore.h"
#include "OwnerTrust/OwnerTrust.h"
#include "ProcessRun.h"
#include "TestSupport.h"
#include "TimeSeries/TimeSeries.h"
#include "TimeSeries/TimeSeriesRegistry.h"
#include "VirtualDevice/VirtualManager.h"
#include "portability.h"

namespace {

constexpr const char* kMeter = "4d3c2b1a-0f9e-4d8c-8b7a-695847362514";
constexpr uint64_t kFive = 300000;
constexpr uint64_t kQuarter = 900000;

class MetricsCloud : public ::testing::Test {
 protected:
  void SetUp() override {
    OLog_Initialize();
    setenv("OVEX_MAC_INTERFACE", "lo", 1);
    ASSERT_TRUE(cloud_.Launch(dir_ / "cloud.out"));
    cloudtest::ArgsForLocalRouter(cloud_.port);
    ASSERT_EQ(OvexController_Init(), 0);
    started_ = true;
    ownertest::Cert pending = ownertest::OwnerCert(1, 0, false);
    ASSERT_EQ(OwnerTrust_SetPendingOwner(pending.get()), 0);
    ownertest::Cert verified = ownertest::OwnerCert(1, 0, true);
    ASSERT_EQ(OwnerTrust_SetVerifiedOwner(verified.get()), 0);
    id_ = ComID_ToString(&g_OvexCore.deviceId);
    uuid network;
    ASSERT_EQ(ComValue_ToUUID(&g_OvexCore.networkId, &network), 0);
    network_ = network.text;
    g_SystemTimeMS_IsSet = 1;  // the wall clock of the test machine counts as set
    ASSERT_TRUE(Run([&] { return cloud_.Output().find(id_) != std::string::npos; }, 30000)) << cloud_.Output();
  }
  void TearDown() override {
    if (started_) OvexController_Dispose();
    memset(&g_OvexCore, 0, sizeof g_OvexCore);
    g_SystemTimeMS_IsSet = 0;
    Args_Dispose();
    cloud_.Stop();
    OLog_Shutdown();
    unsetenv("OVEX_MAC_INTERFACE");
  }
  bool Run(const std::function<bool()>& done, int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += 2) {
      OvexCore_Work();
      if (done()) return true;
      usleep(2000);
    }
    return false;
  }
  // One ovex-owner request as the owner on a session of the core: its exit status, its output in *out.
  int Ask(const std::string& request, const char* channel, std::string* out) {
    uuid id = ownertest::OwnerId(1);
    std::vector<std::string> args = {cloudtest::Tool("ovex-owner"), "request", "--port", std::to_string(cloud_.port),
                                     "--network", network_, "--to", id_, "--unverified", "--channel", channel,
                                     "--id", id.text, "--key", ownertest::Key(0).privateDer,
                                     "--request", request, "--timeout", "20000"};
    cloudtest::Process owner;
    std::string path = dir_ / ("owner-" + std::to_string(++runs_) + ".out");
    if (!owner.Start(args, path)) return -1;
    int status = -1;
    Run([&] { return (status = owner.Wait(0)) >= 0; }, 60000);
    *out = owner.Output();
    return status;
  }
  static json_t* Data(const std::string& out) { return cloudtest::AnswerData(out); }

  keytest::KeyFolder folder_;  // data folder and system root of the device
  ovextest::TempDir dir_{false};
  ovextest::ScopedTimeZone tz_{getenv("TZ")};
  cloudtest::Cloud cloud_;
  std::string id_, network_;
  bool started_ = false;
  int runs_ = 0;
};

std::string Bits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  char text[9];
  snprintf(text, sizeof text, "%08" PRIx32, u);
  return text;
}

TEST_F(MetricsCloud, OwnerEnablesCreatesReadsAndDeletesAMetric) {
  // Two days and a bit of meter readings every 5 minutes, with gaps.
  uint64_t now = SystemTimeMS(nullptr);
  uint64_t first = now / kFive * kFive - 2 * 86400000ull - 6 * kFive;
  TimeSeries* meter = nullptr;
  ASSERT_EQ(TimeSeriesRegistry_Acquire(kMeter, TIMESERIES_MODE_WRITER, &meter), 1);
  ASSERT_EQ(TimeSeries_Create(meter, first, kFive, ComValue_Type_FLOAT), 0);
  std::mt19937 rng(7);
  float reading = 1000.0f;
  for (uint64_t t = first; t <= now; t += kFive) {
    reading += (float)(rng() % 400) / 16.0f;
    if (rng() % 9 == 0) continue;
    ComValue v;
    ComValue_Clear(&v);
    ComValue_SetFloat(&v, reading, true);
    uint64_t at = t;
    ASSERT_EQ(TimeSeries_SetValue(meter, &at, &v, 1), 0);
  }
  TimeSeries_Sync(meter);

  std::string out;
  ASSERT_EQ(Ask(R"j({"method":"enable","id":")j" METRICSSERVICE_UUID R"j("})j", "STRING(Services)", &out), 0) << out;
  ASSERT_TRUE(Run([] { return g_MetricsService->engine != nullptr; }, 10000));

  const char* service = "UUID(" METRICSSERVICE_UUID ")";
  uint64_t start = now / kQuarter * kQuarter - 2 * 86400000ull;
  ASSERT_EQ(Ask(R"j({"method":"create","name":"Heat","startTime":)j" + std::to_string(start) +
                    R"j(,"sources":[{"id":"m","source":")j" + kMeter + R"j("}],"expression":"delta(m)"})j",
                service, &out),
            0)
      << out;
  json_t* created = Data(out);
  ASSERT_TRUE(json_is_true(json_object_get(created, "ok"))) << out;
  std::string id = json_string_value(json_object_get(created, "id"));
  json_decref(created);
  MetricsDefinition* d = MetricsEngine_FindByID(g_MetricsService->engine, id.c_str());
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(Run([&] { return d->output && d->nextSlot + kQuarter > SystemTimeMS(nullptr); }, 60000));

  ASSERT_EQ(Ask(R"j({"method":"get","id":")j" + id + R"j(","history":500})j", service, &out), 0) << out;
  json_t* details = Data(out);
  json_t* history = json_object_get(details, "history");
  ASSERT_GE(json_array_size(history), 190u) << out;
  // The reference computes the same slots from the meter's file.
  std::string cases = "[";
  std::vector<std::string> got;
  size_t i;
  json_t* entry;
  std::string path = folder_.data("TS/" + std::string(kMeter) + ".ts");
  json_array_foreach(history, i, entry) {
    uint64_t a = (uint64_t)json_integer_value(json_object_get(entry, "time"));
    got.push_back(Bits((float)json_real_value(json_object_get(entry, "value"))));
    cases += std::string(i ? ", " : "") + "{\"files\": [\"" + path + "\"], \"from\": " + std::to_string(a) +
             ", \"to\": " + std::to_string(a + kQuarter) + ", \"now\": " + std::to_string(SystemTimeMS(nullptr)) + "}";
  }
  cases += "]";
  json_decref(details);
  ovextest::WriteFile(dir_ / "cases.json", cases);
  ovextest::ProcessResult ref = ovextest::RunProcess(
      {"/usr/bin/python3", ovextest::SourceDir() + "/tests/Libs/Metrics/metrics_ref.py", "aggregate", dir_ / "cases.json"},
      true);
  ASSERT_EQ(ref.status, 0) << ref.out;
  std::istringstream lines(ref.out);
  std::string line;
  for (size_t k = 0; k < got.size() && std::getline(lines, line); k++)
    EXPECT_EQ(line.substr(0, 8), got[k]) << "slot " << k << ": " << line;  // the delta field comes first

  // The points through "VirtualDevice": the last value and the deviation 0.
  uuid device;
  uuid_GenerateHash(&device, "metrics-device");
  ASSERT_EQ(Ask(R"j({"method":"point","cmd":"get","id":")j" + std::string(device.text) + R"j(.metrics/Heat/live"})j",
                "STRING(VirtualDevice)", &out),
            0)
      << out;
  json_t* live = Data(out);
  ComValue expected;
  ComValue_Clear(&expected);
  ComValue_SetDouble(&expected, d->lastValue, true);
  EXPECT_STREQ(json_string_value(json_object_get(live, "value")), ComValue_ToString(&expected)) << out;
  json_decref(live);
  ASSERT_EQ(Ask(R"j({"method":"point","cmd":"get","id":")j" + std::string(device.text) +
                    R"j(.metrics/Heat/deviation"})j",
                "STRING(VirtualDevice)", &out),
            0)
      << out;
  json_t* deviation = Data(out);
  EXPECT_STREQ(json_string_value(json_object_get(deviation, "value")), "DOUBLE(0.0000)") << out;
  EXPECT_EQ(d->deviationValid, 1);  // a whole local day was checked against the meter
  json_decref(deviation);

  std::string series = folder_.data("TS/" + std::string(d->outputId.text) + ".ts");
  ASSERT_TRUE(ovextest::FileExists(series));
  ASSERT_EQ(Ask(R"j({"method":"delete","id":")j" + id + R"j("})j", service, &out), 0) << out;
  EXPECT_NE(out.find("Deleted"), std::string::npos) << out;
  EXPECT_FALSE(ovextest::FileExists(folder_.data("metrics/" + id + ".json")));
  EXPECT_FALSE(ovextest::FileExists(series));
  VirtualPoint* point = nullptr;
  EXPECT_NE(VirtualManager_GetPoint((std::string(device.text) + ".metrics/Heat/live").c_str(), &point), 0);
  TimeSeriesRegistry_Release(kMeter, TIMESERIES_MODE_WRITER);
  // The controller's stop: the service stops before the device manager and the
  // registry go, and nothing keeps the freed record.
  OvexController_Dispose();
  started_ = false;
  EXPECT_EQ(g_MetricsService, nullptr);
}

}  // namespace
