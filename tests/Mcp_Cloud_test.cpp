// The tool server and alarms end to end, its router an ovex-cloud on loopback:
// the core in this process with the device manager (a test model whose points
// carry the MCP flag), the alarm manager and the service "MCP"; and the
// controller program with the test owner seeded and a stored lab device whose
// points carry the flag. ovex-owner makes the manifest, enables the service on
// "STRING(Services)" and bridges the MCP TypeScript SDK's client (node, from
// tests/tools/mcp) to the service; the alarm over the written point is listed
// and signed through "STRING(ALARMS)".
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "Alarms/Alarms.h"
#include "ControllerProcess.h"
#include "CoreOnCloud.h"
#include "JSON/JSON.h"
#include "Libs/VirtualDevice/VirtualDeviceTestUtil.h"
#include "Mcp/McpService.h"
#include "ProgramOwner.h"
#include "TimeSeries/TimeSeriesRegistry.h"
#include "VirtualDevice/VirtualManager.h"

namespace {

const char* kDevice = "6f766578-0d00-4000-8000-0000000000e1";

std::string PeerDir() { return ovextest::SourceDir() + "/tests/tools/mcp"; }

// The service's channel, a ping through it with a token, and the owner's "enable" of it.
const std::string kChannel = std::string("UUID(") + MCPSERVICE_UUID + ")";
const std::string kEnable = std::string(R"({"method":"enable","id":")") + MCPSERVICE_UUID + "\"}";
std::string Ping(const std::string& token) {
  return R"({"method":"mcp","v":2,"token":")" + token +
         R"(","manifestVersion":1,"rpc":{"jsonrpc":"2.0","id":1,"method":"ping"}})";
}

bool HasPeer() { return ovextest::FileExists(PeerDir() + "/node_modules/@modelcontextprotocol/sdk/package.json"); }

// The owner's manifest in path with a read and write token and a read token.
bool MakeManifest(const std::string& path, const std::string& network, std::string* rw, std::string* ro) {
  ovextest::ProcessResult made = ovextest::RunProcess(
      ovextest::WithEmulator({cloudtest::Tool("ovex-owner"), "manifest", "--id", ownertest::OwnerId(1).text, "--key",
                              ownertest::Key(0).privateDer, "--network", network, "--scopes", "3,1", "--out", path}),
      true);
  EXPECT_EQ(made.status, 0) << made.out;
  json_t* issued = json_loads(made.out.c_str(), JSON_DISABLE_EOF_CHECK, nullptr);
  json_t* tokens = json_object_get(issued, "tokens");
  const char* a = json_string_value(json_object_get(json_array_get(tokens, 0), "token"));
  const char* b = json_string_value(json_object_get(json_array_get(tokens, 1), "token"));
  if (a) *rw = a;
  if (b) *ro = b;
  json_decref(issued);
  return made.status == 0 && a && b;
}

// The SDK client through the bridge with a token: its RESULT record. wait
// gives node's exit status (-1 when it did not end).
json_t* Sdk(const ovextest::TempDir& dir, int run, uint16_t port, const std::string& network, const std::string& to,
            const std::string& token, const std::string& manifest, const std::string& plan,
            const std::function<int(cloudtest::Process&)>& wait) {
  std::string planPath = dir / "plan.json";
  std::ofstream(planPath) << plan;
  // node starts the bridge itself: under an emulator, the bridge's command names it.
  std::vector<std::string> bridge = ovextest::WithEmulator(
      {cloudtest::Tool("ovex-owner"), "mcp", "--port", std::to_string(port), "--network", network, "--to", to,
       "--unverified", "--token", token, "--manifest", manifest, "--timeout", "20000"});
  std::vector<std::string> args = {"node", PeerDir() + "/sdk_client.mjs", planPath, "--"};
  args.insert(args.end(), bridge.begin(), bridge.end());
  cloudtest::Process node;
  EXPECT_TRUE(node.Start(args, dir / ("sdk-" + std::to_string(run) + ".out")));
  int status = wait(node);
  std::string text = node.Output();
  EXPECT_EQ(status, 0) << text;
  size_t at = text.rfind("RESULT ");
  json_t* result = at == std::string::npos ? nullptr : json_loads(text.c_str() + at + 7, JSON_DISABLE_EOF_CHECK, nullptr);
  EXPECT_NE(result, nullptr) << text;
  EXPECT_EQ(json_object_get(result, "failure"), nullptr) << text;
  return result;
}

std::string CallText(json_t* result, size_t index);

// A read token's plan on a point: read it, then try to write it.
std::string ReadThenWritePlan(const std::string& point) {
  return R"([{"name":"read_point","arguments":{"point":")" + point +
         R"("}},{"name":"write_point","arguments":{"point":")" + point + R"(","value":19}}])";
}

// What a read token gets for that plan: three tools, the value, and the write
// refused for its scope. Takes the result.
void ExpectReadOnly(json_t* result, const std::string& value) {
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(vdtest::Dump(json_object_get(result, "tools")), R"(["list_devices","list_points","read_point"])");
  EXPECT_EQ(CallText(result, 0), value);
  EXPECT_NE(CallText(result, 1).find("scope"), std::string::npos) << CallText(result, 1);
  json_decref(result);
}

std::string CallText(json_t* result, size_t index) {
  json_t* call = json_array_get(json_object_get(result, "calls"), index);
  json_t* content = json_object_get(json_object_get(call, "result"), "content");
  const char* text = json_string_value(json_object_get(json_array_get(content, 0), "text"));
  if (text) return text;
  return std::string("error: ") + vdtest::Dump(json_object_get(call, "error"));
}

class McpCloud : public CoreOnCloud {
 protected:
  McpCloud() : CoreOnCloud(0x79) {}
  void SetUp() override {
    if (!HasPeer())
      GTEST_SKIP() << "the MCP SDK peer is not installed (scripts/install-deps runs npm ci in tests/tools/mcp)";
    CoreOnCloud::SetUp();
    ASSERT_GE(TimeSeriesRegistry_Initialize(), 0);
    // The alarm over the setpoint: raised 500 ms after it exceeds 23.
    mkdir("alarms", 0755);
    std::ofstream("alarms/hot.alarm")
        << R"({"title":"Too warm","delay":500,"eval_interval":100,"conditions":{"logic":"AND","conditions":[)"
        << "{\"point\":\"" << kDevice << R"j(.setpoint","operator":">","value":"DOUBLE(23)"}]}})j";
    ASSERT_EQ(Alarms_Initialize(), 0);
    ASSERT_NE(g_Alarms->session, nullptr);
    ASSERT_EQ(VirtualManager_Initialize(), 0);
    model_.model = VirtualManager_RegisterModel(&model_, "device", "TEST", "Test model");
    model_.model->create = vdtest::TestCreate;
    model_.model->destroy = vdtest::TestDestroy;
    json_t* description = vdtest::J(
        std::string("{\"id\":\"") + kDevice +
        R"j(","name":"ventilation","model":"TEST","data":{"points":[)j"
        R"j({"name":"temp","direction":1,"type":11,"value":"DOUBLE(21.5)","unit":"C","mcp":true},)j"
        R"j({"name":"setpoint","type":11,"value":"DOUBLE(20)","unit":"C","mcp":true},)j"
        R"j({"name":"boost","type":9,"pulse":"BOOL(True)","default":"BOOL(False)","mcp":true},)j"
        R"j({"name":"secret","type":11,"value":"DOUBLE(1)"}]}})j");
    ASSERT_EQ(VirtualManager_CreateDevice("TEST", description, nullptr), 0);
    json_decref(description);
    ASSERT_EQ(McpService_Initialize(), 0);
  }
  void TearDown() override {
    if (IsSkipped()) return;
    McpService_Dispose();
    VirtualManager_Dispose();
    Alarms_Dispose();
    TimeSeriesRegistry_Dispose();
    CoreOnCloud::TearDown();
  }
  void AfterPass() override {
    if (g_VirtualManager) vdtest::AdoptAll();
  }
  json_t* Sdk(const std::string& token, const std::string& plan) {
    return ::Sdk(dir_, ++runs_, cloud_.port, network_, id_, token, manifest_, plan, [&](cloudtest::Process& node) {
      int status = -1;
      Run([&] { return (status = node.Wait(0)) >= 0; }, 120000);
      return status;
    });
  }

  vdtest::TestModel model_;
  std::string manifest_;
};

TEST_F(McpCloud, AssistantListsReadsWritesAndPulsesAndTheAlarmRaises) {
  // The owner's manifest: a read and write token and a read token.
  manifest_ = dir_ / "manifest.json";
  std::string rw, ro;
  ASSERT_TRUE(MakeManifest(manifest_, network_, &rw, &ro));

  // Disabled: "mcp" answers -1.
  std::string out;
  EXPECT_EQ(Request(Ping(rw), 61, 2, kChannel.c_str(), &out, 20000), 3) << out;
  EXPECT_NE(out.find("\"code\":-1"), std::string::npos) << out;
  ASSERT_EQ(Request(kEnable, 1, 0, "STRING(Services)", &out, 20000), 0) << out;
  ASSERT_TRUE(Run([] { return g_McpService->service->running == 1; }, 10000));

  const std::string device = "ventilation";
  json_t* result = Sdk(rw, R"([{"name":"list_devices"},{"name":"list_points","arguments":{"device":"ventilation"}},)"
                           R"({"name":"read_point","arguments":{"point":"ventilation/temp"}},)"
                           R"({"name":"write_point","arguments":{"point":"ventilation/setpoint","value":23.5}},)"
                           R"({"name":"read_point","arguments":{"point":"ventilation/setpoint"}},)"
                           R"({"name":"pulse_point","arguments":{"point":"ventilation/boost"}}])");
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(vdtest::Dump(json_object_get(result, "tools")),
            R"(["list_devices","list_points","read_point","write_point","pulse_point"])");
  EXPECT_STREQ(json_string_value(json_object_get(json_object_get(result, "server"), "version")), "2.6.1");
  EXPECT_EQ(CallText(result, 0), "ventilation  3 points\n");
  EXPECT_NE(CallText(result, 1).find("setpoint  in  DOUBLE C  20.0000"), std::string::npos) << CallText(result, 1);
  EXPECT_EQ(CallText(result, 2), "21.5000 C");
  EXPECT_EQ(CallText(result, 3), "Wrote 23.5000 C to ventilation/setpoint.");
  EXPECT_EQ(CallText(result, 4), "23.5000 C");
  EXPECT_EQ(CallText(result, 5), "Pulsed ventilation/boost.");
  json_decref(result);

  ExpectReadOnly(Sdk(ro, ReadThenWritePlan("ventilation/setpoint")), "23.5000 C");

  // The alarm over the setpoint has raised; it is listed and signed through its session.
  ASSERT_TRUE(Run([] { return Alarms_FindDefinition("hot") && Alarms_FindDefinition("hot")->alarming; }, 10000));
  ASSERT_EQ(Request(R"({"method":"list"})", 1, 0, "STRING(ALARMS)", &out, 20000), 0) << out;
  EXPECT_NE(out.find(R"("id":"hot")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("alarming":true)"), std::string::npos) << out;
  ASSERT_EQ(Request(R"({"method":"sign","id":"hot"})", 1, 0, "STRING(ALARMS)", &out, 20000), 0) << out;
  EXPECT_EQ(Alarms_FindDefinition("hot")->isSigned, 1);
  EXPECT_EQ(Request(R"({"method":"sign","id":"hot"})", 61, 2, "STRING(ALARMS)", &out, 20000), 3) << out;
  EXPECT_NE(out.find("-403"), std::string::npos) << out;
}

// The controller program with the lab device of its remote-points diagnostics
// ("rp-dev"), stored before the start: its points carry the MCP flag and
// "rp-watch" has the program adopt what is written to "I" and pulsed on "P".
class McpProgram : public ::testing::Test {
 protected:
  static constexpr const char* kNetwork = "6f766578-0d00-4000-8000-0000000000e2";
  void SetUp() override {
    if (!HasPeer()) GTEST_SKIP() << "the MCP SDK peer is not installed (scripts/install-deps runs npm ci in tests/tools/mcp)";
    for (const std::string& d : {data_, data_ + "/virtual", data_ + "/alarms", root_, root_ + "/etc", root_ + "/etc/ovex",
                                 root_ + "/tmp", dir_ / "keys"})
      ASSERT_EQ(mkdir(d.c_str(), 0700), 0) << d;
    ASSERT_EQ(programtest::SeedOwner(root_), 0);
    uuid lab;
    uuid_GenerateHash(&lab, "rp-lab-vent");
    lab_ = lab.text;
    ovextest::WriteFile(data_ + "/config.json", std::string(R"({"network": "UUID()") + kNetwork + ")\"}");
    ovextest::WriteFile(data_ + "/virtual/" + lab_ + ".RPLAB",
                        R"j({"id":")j" + lab_ + R"j(","name":"ventilation","model":"RPLAB","data":{"points":[)j"
                        R"j({"name":"O","direction":1,"type":11,"value":"DOUBLE(21.5)","unit":"C","mcp":true},)j"
                        R"j({"name":"I","direction":0,"type":11,"value":"DOUBLE(20)","unit":"C","mcp":true},)j"
                        R"j({"name":"P","direction":0,"type":9,"pulse":"BOOL(True)","default":"BOOL(False)","mcp":true},)j"
                        R"j({"name":"secret","direction":0,"type":11,"value":"DOUBLE(1)"}]}})j");
    // The alarm over the written input: raised 500 ms after it exceeds 23.
    ovextest::WriteFile(data_ + "/alarms/hot.alarm",
                        R"({"title":"Too warm","delay":500,"eval_interval":100,"conditions":{"logic":"AND","conditions":[)"
                        "{\"point\":\"" + lab_ + R"j(.I","operator":">","value":"DOUBLE(23)"}]}})j");
    ASSERT_TRUE(cloud_.Launch(dir_ / "cloud.out", {"--keys", dir_ / "keys"}));
    ASSERT_TRUE(controller_.Start(data_, root_,
                                  {"rp-router=127.0.0.1", "rp-router-port=" + std::to_string(cloud_.port),
                                   "dns-server=127.0.0.1", "dns-port=9", "ntp-server=127.0.0.1", "ntp-port=9",
                                   "rp-dev=vent", "rp-watch"},
                                  dir_ / "controller.out"));
    ASSERT_TRUE(controllertest::Poll([&] { return !(id_ = controllertest::DeviceId(cloud_.Output())).empty(); }, 120000))
        << cloud_.Output();
  }
  // One ovex-owner request as the owner: its exit status, its output in *out.
  int Request(const std::string& request, const char* channel, std::string* out) {
    std::vector<std::string> args = {cloudtest::Tool("ovex-owner"), "request", "--port", std::to_string(cloud_.port),
                                     "--network", kNetwork, "--to", id_, "--unverified", "--channel", channel,
                                     "--id", ownertest::OwnerId(1).text, "--key", ownertest::Key(0).privateDer,
                                     "--request", request, "--timeout", "20000"};
    cloudtest::Process owner;
    if (!owner.Start(args, dir_ / ("owner-" + std::to_string(++runs_) + ".out"))) return -1;
    int status = owner.Wait(60000);
    *out = owner.Output();
    return status;
  }
  json_t* Sdk(const std::string& token, const std::string& plan) {
    return ::Sdk(dir_, ++runs_, cloud_.port, kNetwork, id_, token, manifest_, plan,
                 [](cloudtest::Process& node) { return node.Wait(120000); });
  }

  ovextest::TempDir dir_{false};
  std::string data_ = dir_ / "data", root_ = dir_ / "root", manifest_ = dir_ / "manifest.json";
  cloudtest::Cloud cloud_;
  controllertest::Controller controller_;
  std::string id_, lab_;
  int runs_ = 0;
};

TEST_F(McpProgram, AssistantListsReadsWritesAndPulsesAndTheAlarmRaises) {
  std::string rw, ro;
  ASSERT_TRUE(MakeManifest(manifest_, kNetwork, &rw, &ro));
  // Disabled: "mcp" answers -1; then enabled by the owner.
  std::string out;
  EXPECT_EQ(Request(Ping(rw), kChannel.c_str(), &out), 3) << out;
  EXPECT_NE(out.find("\"code\":-1"), std::string::npos) << out;
  ASSERT_EQ(Request(kEnable, "STRING(Services)", &out), 0) << out;

  json_t* result = nullptr;
  // The service starts with the program's next passes: list until the tools answer.
  ASSERT_TRUE(controllertest::Poll(
      [&] {
        json_decref(result);
        result = Sdk(rw, R"([{"name":"list_devices"},{"name":"list_points","arguments":{"device":"ventilation"}},)"
                         R"({"name":"read_point","arguments":{"point":"ventilation/O"}},)"
                         R"({"name":"write_point","arguments":{"point":"ventilation/I","value":23.5}}])");
        return result && CallText(result, 0) == "ventilation  3 points\n";
      },
      30000))
      << vdtest::Dump(result);
  EXPECT_EQ(vdtest::Dump(json_object_get(result, "tools")),
            R"(["list_devices","list_points","read_point","write_point","pulse_point"])");
  EXPECT_NE(CallText(result, 1).find("I  in  DOUBLE C  20.0000"), std::string::npos) << CallText(result, 1);
  EXPECT_EQ(CallText(result, 1).find("secret"), std::string::npos) << CallText(result, 1);
  EXPECT_EQ(CallText(result, 2), "21.5000 C");
  EXPECT_EQ(CallText(result, 3), "Wrote 23.5000 C to ventilation/I.");
  json_decref(result);
  // The written value, adopted by the program, shows in the next read.
  result = Sdk(rw, R"([{"name":"read_point","arguments":{"point":"ventilation/I"}},)"
                   R"({"name":"pulse_point","arguments":{"point":"ventilation/P"}}])");
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(CallText(result, 0), "23.5000 C");
  EXPECT_EQ(CallText(result, 1), "Pulsed ventilation/P.");
  json_decref(result);

  ExpectReadOnly(Sdk(ro, ReadThenWritePlan("ventilation/I")), "23.5000 C");

  // The alarm over the input has raised; it is listed and signed through its session.
  ASSERT_TRUE(controllertest::Poll(
      [&] { return Request(R"({"method":"list"})", "STRING(ALARMS)", &out) == 0 &&
                   out.find(R"("alarming":true)") != std::string::npos; },
      30000))
      << out;
  EXPECT_NE(out.find(R"("id":"hot")"), std::string::npos) << out;
  ASSERT_EQ(Request(R"({"method":"sign","id":"hot"})", "STRING(ALARMS)", &out), 0) << out;
  ASSERT_EQ(Request(R"({"method":"list"})", "STRING(ALARMS)", &out), 0) << out;
  EXPECT_NE(out.find(R"("signed":true)"), std::string::npos) << out;
  EXPECT_EQ(controller_.Quit(60000), 0) << ovextest::ReadFile(dir_ / "controller.out");
}

}  // namespace
