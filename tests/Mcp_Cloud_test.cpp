// The tool server and alarms end to end: the core in this process with the
// device manager (a test model whose points carry the MCP flag), the alarm
// manager and the service "MCP", its router an ovex-cloud on loopback.
// ovex-owner makes the manifest, enables the service on "STRING(Services)" and
// bridges the MCP TypeScript SDK's client (node, from tests/tools/mcp) to the
// service; the alarm over the written point is listed and signed through
// "STRING(ALARMS)".
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "Alarms/Alarms.h"
#include "CoreOnCloud.h"
#include "JSON/JSON.h"
#include "Libs/VirtualDevice/VirtualDeviceTestUtil.h"
#include "Mcp/McpService.h"
#include "TimeSeries/TimeSeriesRegistry.h"
#include "VirtualDevice/VirtualManager.h"

namespace {

const char* kDevice = "6f766578-0d00-4000-8000-0000000000e1";

std::string PeerDir() { return ovextest::SourceDir() + "/tests/tools/mcp"; }

class McpCloud : public CoreOnCloud {
 protected:
  McpCloud() : CoreOnCloud(0x79) {}
  void SetUp() override {
    if (!ovextest::FileExists(PeerDir() + "/node_modules/@modelcontextprotocol/sdk/package.json"))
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
  // The SDK client through the bridge with a token: its RESULT record.
  json_t* Sdk(const std::string& token, const std::string& plan) {
    std::string planPath = dir_ / "plan.json";
    std::ofstream(planPath) << plan;
    // node starts the bridge itself: under an emulator, the bridge's command names it.
    std::vector<std::string> bridge = ovextest::WithEmulator(
        {cloudtest::Tool("ovex-owner"), "mcp", "--port", std::to_string(cloud_.port), "--network", network_, "--to",
         id_, "--unverified", "--token", token, "--manifest", manifest_, "--timeout", "20000"});
    std::vector<std::string> args = {"node", PeerDir() + "/sdk_client.mjs", planPath, "--"};
    args.insert(args.end(), bridge.begin(), bridge.end());
    cloudtest::Process node;
    std::string out = dir_ / ("sdk-" + std::to_string(++runs_) + ".out");
    EXPECT_TRUE(node.Start(args, out));
    int status = -1;
    Run([&] { return (status = node.Wait(0)) >= 0; }, 120000);
    std::string text = node.Output();
    EXPECT_EQ(status, 0) << text;
    size_t at = text.rfind("RESULT ");
    json_t* result = at == std::string::npos ? nullptr : json_loads(text.c_str() + at + 7, JSON_DISABLE_EOF_CHECK, nullptr);
    EXPECT_NE(result, nullptr) << text;
    EXPECT_EQ(json_object_get(result, "failure"), nullptr) << text;
    return result;
  }
  static std::string CallText(json_t* result, size_t index) {
    json_t* call = json_array_get(json_object_get(result, "calls"), index);
    json_t* content = json_object_get(json_object_get(call, "result"), "content");
    const char* text = json_string_value(json_object_get(json_array_get(content, 0), "text"));
    if (text) return text;
    return std::string("error: ") + vdtest::Dump(json_object_get(call, "error"));
  }

  vdtest::TestModel model_;
  std::string manifest_;
};

TEST_F(McpCloud, AssistantListsReadsWritesAndPulsesAndTheAlarmRaises) {
  // The owner's manifest: a read and write token and a read token.
  manifest_ = dir_ / "manifest.json";
  ovextest::ProcessResult made = ovextest::RunProcess(
      ovextest::WithEmulator({cloudtest::Tool("ovex-owner"), "manifest", "--id", ownertest::OwnerId(1).text, "--key",
                              ownertest::Key(0).privateDer, "--network", network_, "--scopes", "3,1", "--out",
                              manifest_}),
      true);
  ASSERT_EQ(made.status, 0) << made.out;
  json_t* issued = json_loads(made.out.c_str(), JSON_DISABLE_EOF_CHECK, nullptr);
  ASSERT_NE(issued, nullptr) << made.out;
  std::string rw = json_string_value(json_object_get(json_array_get(json_object_get(issued, "tokens"), 0), "token"));
  std::string ro = json_string_value(json_object_get(json_array_get(json_object_get(issued, "tokens"), 1), "token"));
  json_decref(issued);

  // Disabled: "mcp" answers -1.
  std::string out;
  std::string channel = std::string("UUID(") + MCPSERVICE_UUID + ")";
  std::string envelope = R"({"method":"mcp","v":2,"token":")" + rw +
                         R"(","manifestVersion":1,"rpc":{"jsonrpc":"2.0","id":1,"method":"ping"}})";
  EXPECT_EQ(Request(envelope, 61, 2, channel.c_str(), &out, 20000), 3) << out;
  EXPECT_NE(out.find("\"code\":-1"), std::string::npos) << out;
  ASSERT_EQ(Request(std::string(R"({"method":"enable","id":")") + MCPSERVICE_UUID + "\"}", 1, 0, "STRING(Services)",
                    &out, 20000),
            0)
      << out;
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

  result = Sdk(ro, R"([{"name":"read_point","arguments":{"point":"ventilation/setpoint"}},)"
                   R"({"name":"write_point","arguments":{"point":"ventilation/setpoint","value":19}}])");
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(vdtest::Dump(json_object_get(result, "tools")), R"(["list_devices","list_points","read_point"])");
  EXPECT_EQ(CallText(result, 0), "23.5000 C");
  EXPECT_NE(CallText(result, 1).find("scope"), std::string::npos) << CallText(result, 1);
  json_decref(result);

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

}  // namespace
