// The alarm blocks: the analog limit alarm, the binary latch, the mould-risk
// integrator, and the Alarm block against the real alarm manager (its dynamic
// definition, a stored counter restored, Sign edges, the session "ALARMS").
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "../../LogicTestFixture.h"
#include "Alarms/Alarms.h"
#include "OwnerTrust/OwnerTrust.h"
#include "KeyTestUtil.h"
#include "VirtualDeviceTestUtil.h"

using namespace logic_test;

namespace {

class AlarmBlocksTest : public LogicTest {};

TEST_F(AlarmBlocksTest, AnalogAlarmRaisesAfterItsDelayAndEndsPastTheDifferential) {
  struct Row {
    const char* what;
    const char* constants;
    std::vector<double> inputs;
    std::vector<int> status;
  } rows[] = {
      {"high, delay 0: raised on the second pass, kept inside the differential",
       R"({"Type":0,"Reference":20,"Differential":2})", {20, 20, 19, 18.5, 18, 19.9}, {0, 1, 1, 1, 0, 0}},
      {"low with a shift: triggers at 6, ends at 6 + 1", R"({"Type":1,"Reference":5,"ReferenceShift":1,"Differential":1})",
       {6, 6, 6.5, 7, 7}, {0, 1, 1, 0, 0}},
      {"type 2 never raises", R"({"Type":2,"Reference":0})", {100, -100, 100, 100}, {0, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    BlockRig rig(this, 1303, row.constants, {{"DEC", "Input"}});
    for (size_t i = 0; i < row.inputs.size(); i++) {
      rig.Dec("Input", row.inputs[i]);
      rig.Step(100.0 + (double)i);
      EXPECT_EQ(rig.OutBool("Status"), row.status[i]) << "pass " << i;
    }
    rig.Dispose();
  }
  // A delay of 5 s counts down; Disable clears a raised alarm on the same pass;
  // a connected Reference replaces the constant and stays after a disconnection.
  BlockRig rig(this, 1303, R"({"Reference":10,"DelayTime":5})", {{"DEC", "Input"}, {"BOOL", "Disable"}, {"DEC", "Reference"}});
  rig.Dec("Reference", 10);
  rig.Dec("Input", 11);
  rig.Step(1000);
  EXPECT_EQ(rig.OutDec("TimeToAlarm"), 5);
  rig.Step(1003);
  EXPECT_EQ(rig.OutDec("TimeToAlarm"), 2);
  EXPECT_EQ(rig.OutBool("Status"), 0);
  rig.Step(1005);
  EXPECT_EQ(rig.OutBool("Status"), 1);
  rig.Bool("Disable", 1);
  rig.Step(1006);
  EXPECT_EQ(rig.OutBool("Status"), 0);
  rig.Bool("Disable", 0);
  rig.Dec("Reference", 50);
  rig.Step(1007);
  rig.Disconnect("DEC", "Reference");
  rig.Step(1020);
  EXPECT_EQ(rig.OutBool("Status"), 0);  // 11 stays below the kept 50
  rig.Disconnect("DEC", "Input");
  rig.Dec("Input", 99);
  rig.Step(1030);
  EXPECT_EQ(rig.OutDec("TimeToAlarm"), 0);
}

TEST_F(AlarmBlocksTest, BinaryAlarmLatchesOnCountedEdges) {
  {
    SCOPED_TRACE("no window, count 3: the third rising edge latches");
    BlockRig rig(this, 305, R"({"LatchTime":0,"LatchCount":3})", {{"BOOL", "Input"}, {"BOOL", "Reset"}});
    const int inputs[] = {1, 0, 1, 0, 1, 0, 0};
    const int latch[] = {0, 0, 0, 0, 1, 1, 1};
    for (int i = 0; i < 7; i++) {
      rig.Bool("Input", (uint8_t)inputs[i]);
      rig.Step(10.0 + i);
      EXPECT_EQ(rig.OutBool("Latch"), latch[i]) << i;
    }
    EXPECT_EQ(rig.OutBool("Status"), 1);
    EXPECT_EQ(rig.OutDec("LatchCounter"), 4);
    rig.Bool("Input", 1);
    rig.Bool("Reset", 1);
    rig.Step(20);
    EXPECT_EQ(rig.OutBool("Status"), 0);
    EXPECT_EQ(rig.OutDec("LatchCounter"), 0);
    rig.Bool("Reset", 0);
    rig.Step(21);  // the Input held true through the Reset is no new edge
    EXPECT_EQ(rig.OutDec("LatchCounter"), 0);
    EXPECT_EQ(rig.OutBool("Status"), 1);  // follows the Input
    EXPECT_EQ(rig.OutBool("Latch"), 0);
  }
  {
    SCOPED_TRACE("10 s windows, count 2");
    BlockRig rig(this, 305, R"({"LatchTime":10,"LatchCount":2})", {{"BOOL", "Input"}});
    rig.Step(100);  // opens the window
    EXPECT_EQ(rig.OutDec("LatchTimer"), 10);
    // One edge per window never latches.
    for (double t : {101.0, 111.0, 121.0, 131.0}) {
      rig.Bool("Input", 1);
      rig.Step(t);
      rig.Bool("Input", 0);
      rig.Step(t + 8.5);
      rig.Step(t + 10);  // runs out: a new window
      EXPECT_EQ(rig.OutBool("Latch"), 0) << t;
    }
    rig.Bool("Input", 1);
    rig.Step(142);
    rig.Bool("Input", 0);
    rig.Step(143);
    EXPECT_EQ(rig.OutDec("LatchTimer"), 8);  // the window opened at 141
    rig.Bool("Input", 1);
    rig.Step(144);
    EXPECT_EQ(rig.OutBool("Latch"), 1);
  }
}

TEST_F(AlarmBlocksTest, MoldRiskComputesNoRiskAndAlarmsOnlyBelowAThresholdOfZero) {
  // The alarm state answers to a BOOL output of any name.
  BlockRig rig(this, 1304, R"({"TrigThreshold":-1})", {{"DEC", "Temperature"}, {"DEC", "Humidity"}, {"DEC", "Speed"}});
  EXPECT_EQ(rig.OutBool("Mould"), 0);
  rig.Dec("Temperature", 25);
  rig.Dec("Humidity", 95);
  rig.Dec("Speed", INFINITY);
  rig.Step(10);
  EXPECT_EQ(rig.OutBool("Alarm"), 0);  // the first pass only starts the clock
  rig.Step(20);
  EXPECT_EQ(rig.OutBool("Alarm"), 1);
  EXPECT_EQ(rig.OutDec("Risk"), 0);
  EXPECT_EQ(rig.OutDec("Cumulative"), 0);
  rig.Disconnect("DEC", "Humidity");
  rig.Step(30);
  EXPECT_EQ(rig.OutBool("x"), 0);
  rig.Dispose();
  BlockRig plain(this, 1304, "{}", {{"DEC", "Temperature"}, {"DEC", "Humidity"}});
  plain.Dec("Temperature", 30);
  plain.Dec("Humidity", 100);
  for (int i = 0; i < 5; i++) plain.Step(10.0 + 100 * i);
  EXPECT_EQ(plain.OutBool("State"), 0);
  EXPECT_EQ(plain.OutDec("Cumulative"), 0);
}

// The Alarm block with the alarm manager of an unowned device.
class AlarmBlockTest : public LogicTest {
 protected:
  keytest::KeyFolder keys_;  // the system root of the ownership records

  void SetUp() override {
    LogicTest::SetUp();
    ASSERT_EQ(OwnerTrust_Initialize(), 0);
    mkdir("alarms", 0755);
  }
  void TearDown() override {
    // The blocks first (they remove their definitions), the manager before the worker.
    for (auto it = programs_.rbegin(); it != programs_.rend(); ++it) Logic_Dispose(*it);
    programs_.clear();
    Alarms_Dispose();
    OwnerTrust_Dispose();
    LogicTest::TearDown();
  }
  static std::string Session(const char* method, const std::string& body) {
    ComMessage m;
    vdtest::CraftRequest(&m, method, nullptr);
    json_error_t error;
    json_t* request = body.empty() ? nullptr : json_loads(body.c_str(), 0, &error);
    json_t* answer = nullptr;
    const int rc = Alarms_JSONMessageReceived(g_Alarms, &m, request, &answer, g_MonotonicMs);
    json_decref(request);
    char* text = answer ? json_dumps(answer, JSON_COMPACT | JSON_SORT_KEYS | JSON_ENCODE_ANY) : nullptr;
    std::string out = std::to_string(rc) + " " + (text ? text : "<none>");
    free(text);
    json_decref(answer);
    return out;
  }
  static void ManagerPass(uint64_t ms) {
    g_MonotonicMs = ms;
    Alarms_Work(ms);
  }
};

TEST_F(AlarmBlockTest, AnAnalogAlarmDrivesADynamicDefinitionServedOnTheSession) {
  const std::string id = Uuid(100);
  // A stored state of this definition: counter 3, restored by the creation.
  std::ofstream("alarms/" + id + ".alarm") << R"({"id":")" + id + R"(","dynamic":true,"counter":3})";
  ASSERT_EQ(Alarms_Initialize(), 0);
  Logic* program = Make(Program({
      Block(1, 708),
      Block(2, 708),
      Block(3, 1303, R"({"Reference":20})", {In("DEC", "Input", "Decimal", 1)}),
      Block(100, 502, R"({"Title":"Room too warm","Description":"Server room","Delay":1500})",
            {In("BOOL", "State", "Status", 3), In("BOOL", "Sign", "Boolean", 2)}),
  }));
  ASSERT_NE(program, nullptr);
  AlarmDefinition* d = Alarms_FindDefinition(id.c_str());
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->title, "Room too warm");
  EXPECT_EQ(d->delay, 1500u);
  double* input = Output<double>(program, 1, "DEC", "Decimal");
  uint8_t* sign = Output<uint8_t>(program, 2, "BOOL", "Boolean");
  auto pass = [&](double seconds) {
    ManagerPass((uint64_t)(seconds * 1000));
    Logic_Work(program, seconds, -1);
  };
  EXPECT_EQ(*Output<double>(program, 100, "DEC", "Counter"), 0);  // no pass yet
  *input = 15;
  pass(100);
  EXPECT_EQ(*Output<double>(program, 100, "DEC", "Counter"), 3);
  // Sign rising while the alarm is quiet signs nothing, and the next raise is not signed.
  *sign = 1;
  pass(101);
  *input = 25;
  pass(102);  // the AnalogAlarm sees its trigger
  pass(103);  // raised: the definition's delay of 1500 ms starts
  EXPECT_EQ(*Output<uint8_t>(program, 3, "BOOL", "Status"), 1);
  double waited = 0;  // the largest remaining delay seen
  for (double t = 103.5; t <= 106; t += 0.25) {
    pass(t);
    if (!*Output<uint8_t>(program, 100, "BOOL", "Active"))
      waited = std::max(waited, *Output<double>(program, 100, "DEC", "Delay"));
  }
  EXPECT_GT(waited, 0);
  EXPECT_LE(waited, 1500);
  EXPECT_EQ(*Output<uint8_t>(program, 100, "BOOL", "Active"), 1);
  EXPECT_EQ(*Output<uint8_t>(program, 100, "BOOL", "Signed"), 0);
  EXPECT_EQ(*Output<double>(program, 100, "DEC", "Counter"), 4);
  EXPECT_EQ(*Output<double>(program, 100, "DEC", "Delay"), 0);
  const std::string listed = Session("list", "");
  EXPECT_NE(listed.find("\"alarming\":true,\"blocked\":false,\"counter\":4,\"id\":\"" + id + "\""), std::string::npos)
      << listed;
  EXPECT_NE(listed.find("\"title\":\"Room too warm\""), std::string::npos) << listed;
  // Sign acts on its edges: off, then on again signs the raised alarm.
  *sign = 0;
  pass(107);
  *sign = 1;
  pass(108);
  EXPECT_EQ(*Output<uint8_t>(program, 100, "BOOL", "Signed"), 1);
  // Dispose removes the definition; its file stays.
  Drop(program);
  EXPECT_EQ(Alarms_FindDefinition(id.c_str()), nullptr);
  struct stat st;
  EXPECT_EQ(stat(("alarms/" + id + ".alarm").c_str(), &st), 0);
}

TEST_F(AlarmBlockTest, ABlockDrivesAnExistingDefinitionAndOneWithoutUuidGoesWithout) {
  const std::string id = Uuid(100);
  std::ofstream("alarms/" + id + ".alarm")
      << R"({"id":")" + id + R"(","title":"static","eval_interval":100,"conditions":{"logic":"OR","conditions":[]}})";
  ASSERT_EQ(Alarms_Initialize(), 0);
  ASSERT_NE(Alarms_FindDefinition(id.c_str()), nullptr);
  Logic* program = Make(Program({Block(1, 708), Block(100, 502, R"({"Title":"block"})", {In("BOOL", "Block", "Boolean", 1)}),
                                 Block(101, 502, "{}", {}, "not a uuid")}));
  ASSERT_NE(program, nullptr);
  ASSERT_EQ(Count(program), 3u);
  EXPECT_STREQ(Alarms_FindDefinition(id.c_str())->title, "static");  // driven as it is
  *Output<uint8_t>(program, 1, "BOOL", "Boolean") = 1;
  Logic_Work(program, 10, -1);
  EXPECT_EQ(*Output<uint8_t>(program, 100, "BOOL", "Blocked"), 1);
  EXPECT_EQ(g_Alarms->definitions.count, 1);  // the block without a uuid made none
  EXPECT_EQ(*Output<uint8_t>(program, 101, "BOOL", "Blocked"), 0);
}

}  // namespace
