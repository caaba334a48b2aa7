// Programs registered with the logic service and run by their own tasks on the
// injected clocks: a TCP carrier chain talks to the frame peer behind a
// loopback listener, a spot-price selector follows the real price engine
// across the autumn change of 2024 onto a point, and the pins of a WebAssembly
// MCU drive a point. The binary runs in a private network namespace.
#include <poll.h>

#include <cmath>
#include <string>
#include <vector>

#include "../wCom/PrivateNetwork.h"
#include "Blocks/Communication/LinePeers.h"
#include "LogicsTestFixture.h"
#include "Spotprice/Spotprice.h"
#include "TestSupport.h"
#include "WasmMcu/WasmMcuScheduler.h"

namespace {

using namespace logics_test;

int Ready() { return 1; }
int Area(json_t** json) {
  *json = json_pack("{s:i}", "area", 3);
  return 0;
}

std::string B(unsigned id, unsigned type, const std::string& constants, const std::string& inputs = "") {
  char uuidText[40];
  snprintf(uuidText, sizeof uuidText, "6f766578-0b00-4000-8000-%012u", id);
  return "{\"id\":" + std::to_string(id) + ",\"type\":" + std::to_string(type) + ",\"uuid\":\"" + uuidText +
         "\",\"constant\":" + constants + ",\"input\":[" + inputs + "]}";
}
std::string I(const char* type, const char* name, const char* output, unsigned source) {
  return std::string("{\"type\":\"") + type + "\",\"name\":\"" + name + "\",\"output\":\"" + output +
         "\",\"block\":" + std::to_string(source) + "}";
}

struct LineAndPriceTest : ServiceFixture {
  void SetUp() override {
    ASSERT_TRUE(ovextest::InPrivateNetwork());
    ServiceFixture::SetUp();
    ASSERT_EQ(LogicsService_Initialize(), 0);
    Services_Work(g_Services->task, g_Mono);
    for (int turn = 0, turns = 2 * g_StateMachineWorker.tasks.count; turn < turns; turn++)
      StateMachineWorker_Work(&g_Mono);
  }
  void TearDown() override {
    LogicsService_UnregisterLogic(kProg, 1);
    ServiceFixture::TearDown();
  }
  // One turn of every task, then the clocks move on.
  static void Pass(uint64_t ms) {
    const uint64_t now = g_Mono;
    for (int turn = 0; turn < g_StateMachineWorker.tasks.count; turn++) StateMachineWorker_Work(&now);
    Advance(ms);
  }
  static Logic* Program() { return Logics_GetApplication(Engine(), kProg); }
  static VirtualPoint* Point(const char* name) {
    VirtualPoint* point = nullptr;
    VirtualManager_GetPoint((std::string(kProg) + "." + name).c_str(), &point);
    return point;
  }
};

TEST_F(LineAndPriceTest, TcpCarrierChainTalksToTheFramePeer) {
  linepeers::FramePeer peer(folder.data("."), "tcp");
  ASSERT_FALSE(peer.name.empty());
  ASSERT_EQ(Register(kProg, ProgramText(kProg, "[" + B(1, 1102, "{\"Address\":\"127.0.0.1\",\"Port\":" + peer.name + "}") +
                                                   "," + B(2, 1112, "{}", I("CARRIER_LINE", "Carrier", "Carrier", 1)) +
                                                   "," + B(3, 1121, "{}", I("NETWORK_LINE", "Network", "Network", 2)) +
                                                   "]")),
            0);
  ASSERT_NE(Program(), nullptr);
  linepeers::Upper upper;
  upper.Attach(Program(), 3);
  upper.offer = "through the service";
  upper.offers = 1;
  const std::string expect = "Ping " + ovextest::Hex(upper.offer.data(), upper.offer.size());
  for (uint64_t end = linepeers::RealMs() + 8000; linepeers::RealMs() < end && !upper.Got(expect);) {
    Pass(10);
    poll(nullptr, 0, 2);
  }
  EXPECT_TRUE(upper.Got(expect)) << peer.Log();
  EXPECT_NE(peer.Log().find(ovextest::Hex(upper.offer.data(), upper.offer.size())), std::string::npos);
}

TEST_F(LineAndPriceTest, SpotpriceSelectorFollowsTheEngineAcrossTheAutumnChange) {
  ovextest::ScopedTimeZone tz("Europe/Stockholm");
  DateTimeMS_SetTimeZoneReadyFunc(Ready);
  Spotprice_SetConfigReader(Area);
  Spotprice_SetHost("127.0.0.1:1");  // a poll meets a closed port in the namespace
  ovextest::ProcessResult r = ovextest::RunProcess(
      {"/usr/bin/python3", ovextest::SourceDir() + "/tests/Libs/Logics/Blocks/Energy/selector_ref.py",
       "Europe/Stockholm", "12", "2024-10-27"});
  ASSERT_EQ(r.status, 0) << r.out;
  json_t* reference = json_loads(r.out.c_str(), 0, nullptr);
  ASSERT_NE(reference, nullptr);
  json_t* samples = json_object_get(reference, "samples");
  g_Wall = (uint64_t)json_integer_value(json_object_get(json_array_get(samples, 0), "t"));  // 00:07 local

  ASSERT_EQ(Register(kProg, ProgramText(kProg, "[" + B(1, 1403, "{\"Quarters\":12}") + "," +
                                                   B(2, 3, "{\"Scope\":4,\"Name\":\"cheap\"}",
                                                     I("BOOL", "Input", "Output", 1)) +
                                                   "]")),
            0);
  ASSERT_NE(g_Spotprice, nullptr);
  const char* key;
  json_t* day;
  json_object_foreach(json_object_get(reference, "days"), key, day) {
    const char* body = json_string_value(json_object_get(day, "body"));
    ASSERT_GT(Spotprice_ParseResponse(g_Spotprice, body, strlen(body)), 0);
  }
  VirtualPoint* cheap = Point("cheap");
  ASSERT_NE(cheap, nullptr);
  size_t i;
  json_t* sample;
  int on = 0, mismatches = 0;
  json_array_foreach(samples, i, sample) {
    g_Wall = (uint64_t)json_integer_value(json_object_get(sample, "t"));
    for (int k = 0; k < 10; k++) Pass(200);  // ticks, the point's update
    g_Wall -= 2000;
    VirtualManager_Work(g_Mono);
    const int expected = (int)json_integer_value(json_object_get(sample, "output"));
    const int shown = ComValue_ToBool(&cheap->value) ? 1 : 0;
    on += shown;
    if (shown != expected && mismatches++ < 5) ADD_FAILURE() << "quarter " << i << ": " << shown;
  }
  EXPECT_EQ(i, 100u);
  EXPECT_EQ(on, 12);
  json_decref(reference);
  LogicsService_UnregisterLogic(kProg, 1);
  EXPECT_EQ(g_Spotprice, nullptr) << "the block was the engine's last user";
  Spotprice_SetHost(nullptr);
  Spotprice_SetConfigReader(nullptr);
  DateTimeMS_SetTimeZoneReadyFunc(nullptr);
}

TEST_F(LineAndPriceTest, WasmMcuPinsDriveAPoint) {
  ASSERT_EQ(WasmMcuScheduler_Initialize(), 0);
  std::string path = std::string(OVEX_WASMMCU_FIXTURE_DIR) + "/toggle.wasm";
  ovextest::ProcessResult r = ovextest::RunProcess(
      {"/usr/bin/python3", "-c",
       "import base64,hashlib,json,sys\nb=open(sys.argv[1],'rb').read()\n"
       "print(json.dumps({'module': base64.b64encode(b).decode(), 'sha256': hashlib.sha256(b).hexdigest()}))",
       path});
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(Register(kProg, ProgramText(kProg, "[" + B(1, 1701, r.out) + "," +
                                                   B(2, 3, "{\"Scope\":4,\"Name\":\"led\"}",
                                                     I("BOOL", "Input", "LED", 1)) +
                                                   "]")),
            0);
  VirtualPoint* led = Point("led");
  ASSERT_NE(led, nullptr);
  int changes = 0;
  bool last = false;
  for (int n = 0; n < 3000; n++) {
    Pass(2);
    if (n % 10 == 0) VirtualManager_Work(g_Mono);
    bool now = ComValue_ToBool(&led->value);
    changes += now != last;
    last = now;
  }
  EXPECT_GE(changes, 4);
  LogicsService_UnregisterLogic(kProg, 1);
  EXPECT_EQ(WasmMcuScheduler_Count(), 0u);
  WasmMcuScheduler_Dispose();
}

}  // namespace
