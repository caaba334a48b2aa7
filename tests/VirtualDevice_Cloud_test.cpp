// Devices end to end: the core in this process with the device manager and a
// test model (which adopts requested values as owners do), its router an
// ovex-cloud on loopback, and ovex-owner (started by pid) as the seeded owner
// and as a stranger on "STRING(VirtualDevice)" and on the core session.
#include <string>

#include "CoreOnCloud.h"
#include "JSON/JSON.h"
#include "Libs/VirtualDevice/VirtualDeviceTestUtil.h"
#include "TimeSeries/TimeSeriesRegistry.h"
#include "VirtualDevice/VirtualManager.h"

namespace {

class DevicesCloud : public CoreOnCloud {
 protected:
  DevicesCloud() : CoreOnCloud(0x77) {}
  void SetUp() override {
    CoreOnCloud::SetUp();
    ASSERT_GE(TimeSeriesRegistry_Initialize(), 0);
    StartDevices();
  }
  void TearDown() override {
    VirtualManager_Dispose();
    TimeSeriesRegistry_Dispose();
    CoreOnCloud::TearDown();
  }
  void StartDevices() {
    ASSERT_EQ(VirtualManager_Initialize(), 0);
    ASSERT_NE(g_VirtualManager->jsonSession, nullptr);
    ASSERT_NE(g_VirtualManager->remoteSession, nullptr);
    model_.model = VirtualManager_RegisterModel(&model_, "device", "TEST", "Test model");
    model_.model->create = vdtest::TestCreate;
    model_.model->destroy = vdtest::TestDestroy;
  }
  // The model's owner adopts requested values.
  void AfterPass() override {
    if (g_VirtualManager) vdtest::AdoptAll();
  }
  // As the owner (1) or as a stranger whose certificate the device holds (61);
  // a loaded machine may take a while over the first key exchange.
  int Ask(const std::string& request, bool owner, std::string* out, const char* channel = "STRING(VirtualDevice)") {
    return Request(request, owner ? 1 : 61, owner ? 0 : 2, channel, out, 20000);
  }
  std::string Data(const std::string& out, const char* key) {
    size_t at = out.rfind("{\"code\"");
    json_t* answer = at == std::string::npos ? nullptr : json_loads(out.c_str() + at, JSON_DISABLE_EOF_CHECK, nullptr);
    json_t* value = json_object_get(json_object_get(answer, "data"), key);
    std::string text = json_is_string(value) ? json_string_value(value) : vdtest::Dump(value);
    json_decref(answer);
    return text;
  }

  vdtest::TestModel model_;
};

TEST_F(DevicesCloud, OwnerCreatesWritesConnectsAndFindsItAllAgainAfterARestart) {
  std::string out;
  const std::string points = R"j({"points":[{"name":"out","direction":1,"type":11},{"name":"in","type":11}]})j";
  ASSERT_EQ(Ask(R"j({"method":"create","model":"TEST","name":"A","data":)j" + points + "}", true, &out), 0) << out;
  std::string a = Data(out, "id");
  ASSERT_EQ(Ask(R"j({"method":"create","model":"TEST","name":"B","data":)j" + points + "}", true, &out), 0) << out;
  std::string b = Data(out, "id");
  ASSERT_EQ(uuid_Validate(a.c_str()) + uuid_Validate(b.c_str()), 2) << a << " " << b;

  ASSERT_EQ(Ask(R"j({"method":"point","cmd":"write","id":")j" + a + R"j(.in","value":"DOUBLE(5.0)"})j", true, &out), 0)
      << out;
  ASSERT_EQ(Ask(R"j({"method":"list"})j", true, &out), 0) << out;
  std::string hashes = R"j("hash":")j" + Data(out, "hash") + R"j(","pointsHash":")j" + Data(out, "pointsHash") + "\"";
  ASSERT_EQ(Ask(R"j({"method":"heartbeat",)j" + hashes + "}", true, &out), 0) << out;
  EXPECT_EQ(Data(out, "match"), "true") << out;
  // A.out pushes to B.in: the value the owner gives A.out arrives at B.in.
  ASSERT_EQ(Ask(R"j({"method":"connect","src":")j" + a + R"j(.out","dst":")j" + b + R"j(.in"})j", true, &out), 0) << out;
  ASSERT_EQ(Ask(R"j({"method":"point","cmd":"write","id":")j" + a + R"j(.out","value":"DOUBLE(7.5)"})j", true, &out), 0)
      << out;
  VirtualPoint* bin = nullptr;
  ASSERT_EQ(VirtualManager_GetPoint((b + ".in").c_str(), &bin), 0);
  ASSERT_TRUE(Run([&] { return ComValue_ToDouble(&bin->value) == 7.5; }, 10000));
  ASSERT_EQ(Ask(R"j({"method":"point","cmd":"get","id":")j" + b + R"j(.in"})j", true, &out), 0) << out;
  EXPECT_EQ(Data(out, "value"), "DOUBLE(7.5000)");
  ASSERT_EQ(Ask(R"j({"method":"heartbeat",)j" + hashes + "}", true, &out), 0) << out;
  EXPECT_EQ(Data(out, "match"), "false") << out;
  ASSERT_EQ(Ask(R"j({"method":"point","cmd":"set","id":")j" + a + R"j(.in","settings":{"min":1}})j", true, &out), 0)
      << out;

  // Processes: a stale revision answers 1.
  std::string process = R"j({"method":"processSave","process":{"v":1,"id":"6f766578-0e00-4000-8000-000000000009",)j"
                        R"j("name":"heating","rev":3,"blocks":[]}})j";
  ASSERT_EQ(Ask(process, true, &out), 0) << out;
  EXPECT_EQ(Ask(process, true, &out), 3);
  EXPECT_NE(out.find(R"j("code":1)j"), std::string::npos) << out;

  // A stranger is refused.
  EXPECT_EQ(Ask(R"j({"method":"list"})j", false, &out), 3);
  EXPECT_NE(out.find(R"j({"code":-403})j"), std::string::npos) << out;

  // The core's rights methods reach a device and a point.
  const std::string grant = "6f766578-0a00-4000-8000-000000000002#LR!!!;";
  ASSERT_EQ(Ask(R"j({"method":"SetRights","device":")j" + a + R"j(","rights":")j" + grant + "\"}", true, &out, "NONE()"),
            0)
      << out;
  ASSERT_EQ(Ask(R"j({"method":"SetRights","device":")j" + a + R"j(","point":"in","rights":")j" + grant + "\"}", true, &out,
                "NONE()"),
            0)
      << out;
  ASSERT_EQ(Ask(R"j({"method":"GetRights","device":")j" + a + R"j(","point":"in"})j", true, &out, "NONE()"), 0) << out;
  EXPECT_NE(out.find(R"j("rights":")j" + grant), std::string::npos) << out;
  Run([] { return false; }, 50);  // the next work steps write what is due

  // Started again in the same folder: values, connections, settings and rights are back.
  VirtualManager_Dispose();
  StartDevices();
  ASSERT_TRUE(Run([&] { return g_VirtualManager->devices.count == 2; }, 5000));
  VirtualDevice* da = nullptr;
  ASSERT_EQ(VirtualManager_GetDeviceByID(a.c_str(), &da), 0);
  VirtualPoint* in = nullptr;
  VirtualPoint* outPoint = nullptr;
  ASSERT_EQ(VirtualDevice_GetPoint(da, "in", &in), 0);
  ASSERT_EQ(VirtualDevice_GetPoint(da, "out", &outPoint), 0);
  EXPECT_EQ(vdtest::T(in->value), "DOUBLE(5.0000)");
  EXPECT_EQ(VirtualPoint_IsConnected(outPoint, (b + ".in").c_str()), 1);
  EXPECT_EQ(json_integer_value(json_object_get(in->settings, "min")), 1);
  EXPECT_STREQ(VirtualPoint_GetRightsString(in), grant.c_str());
  EXPECT_STREQ(VirtualDevice_GetRightsString(da), grant.c_str());
}

}  // namespace
