// Page input and output blocks with points on the program's "LOGIC" device of
// the real device manager: the point descriptions, first values from "Value" or
// the device file, writes, pulses, long texts, and the points' removal.
#include <string>

#include "../../LogicsTestFixture.h"
#include "Logics/Blocks/LogicPorts.h"

namespace {

using namespace logics_test;

std::string B(unsigned id, unsigned type, const std::string& constants, const std::string& extra = "") {
  char uuidText[40];
  snprintf(uuidText, sizeof uuidText, "6f766578-0b00-4000-8000-%012u", id);
  return "{\"id\":" + std::to_string(id) + ",\"type\":" + std::to_string(type) + ",\"uuid\":\"" + uuidText +
         "\",\"constant\":" + constants + (extra.empty() ? "" : "," + extra) + "}";
}
std::string Wire(const char* type, const char* name, const char* output, unsigned source) {
  return std::string("\"input\":[{\"type\":\"") + type + "\",\"name\":\"" + name + "\",\"output\":\"" + output +
         "\",\"block\":" + std::to_string(source) + "}]";
}

const std::string kLong(200, 'x');

std::string AllSix() {
  return ProgramText(kProg, "[" +
      B(1, 708, "{\"Value\":\"" + kLong + "\"}") + "," +
      B(2, 2, R"j({"Scope":3,"Name":"bi","Description":"a switch","ExposeToMCP":true,"Value":true,"LogInterval":60})j") + "," +
      B(3, 2, R"j({"Scope":5,"Name":"pulse","Pulse":true})j") + "," +
      B(4, 4, R"j({"Scope":3,"Name":"di","Value":18.25,"Unit":"°C"})j") + "," +
      B(5, 6, "{\"Scope\":4,\"Name\":\"si\",\"Value\":\"" + kLong + "\"}") + "," +
      B(6, 3, R"j({"Scope":4,"Name":"bo","Description":"out"})j") + "," +
      B(7, 5, R"j({"Scope":4,"Name":"do","Unit":"%","LogInterval":0.5})j", Wire("DEC", "Input", "Output", 4)) + "," +
      B(8, 7, R"j({"Scope":5,"Name":"so"})j", Wire("STRING", "Input", "String", 1)) + "," +
      B(9, 4, R"j({"Scope":2,"Name":"none2"})j") + "," +
      B(10, 4, R"j({"Scope":6,"Name":"none6"})j") + "]");
}

struct PointBlocksTest : ServiceFixture {
  void SetUp() override {
    ServiceFixture::SetUp();
    ASSERT_EQ(LogicsService_Initialize(), 0);
  }
  static Logic* Program() { return Logics_GetApplication(Engine(), kProg); }
  static void Pass(double now) { Logic_Work(Program(), now, -1); }
  template <typename T>
  static T* Out(unsigned id, const char* type, const char* name) {
    void* address = nullptr;
    EXPECT_EQ(LogicBlock_GetOutput(Logic_GetBlock(Program(), id), type, name, &address), 1);
    return static_cast<T*>(address);
  }
};

TEST_F(PointBlocksTest, PointsFollowTheDescriptionsInOrder) {
  ASSERT_EQ(Register(kProg, AllSix()), 0);
  VirtualDevice* device = Device(kProg);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->points.count, 7);  // scopes 2 and 6 make none
  struct Row {
    const char* name;
    int direction;
    const char* value;  // the current value's text before the first pass
    const char* unit;
    const char* description;
    int mcp;
    const char* pulse;
    bool series;
  } rows[] = {
      {"bi", 0, "BOOL(True)", "", "a switch", 1, "NONE()", true},
      {"pulse", 0, "BOOL(False)", "", "", 0, "BOOL(True)", false},
      {"di", 0, "DOUBLE(18.2500)", "°C", "", 0, "NONE()", false},
      {"bo", 1, "BOOL(False)", "", "out", 0, "NONE()", false},
      {"do", 1, "DOUBLE(0.0000)", "%", "", 0, "NONE()", true},
      {"so", 1, "STRING()", "", "", 0, "NONE()", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    VirtualPoint* point = P(device, row.name);
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(point->direction, row.direction);
    EXPECT_EQ(T(point->value), row.value);
    EXPECT_STREQ(point->unit, row.unit);
    EXPECT_STREQ(point->description, row.description);
    EXPECT_EQ(point->mcp, row.mcp);
    EXPECT_EQ(T(point->pulse), row.pulse);
    EXPECT_EQ(point->series != nullptr, row.series);
  }
  EXPECT_EQ(T(P(device, "pulse")->defaultValue), "BOOL(False)");
  // A "Value" text longer than a STRING holds is cut, not dropped.
  EXPECT_EQ(T(P(device, "si")->value), "STRING(" + kLong.substr(0, 128) + ")");

  for (int i = 0; i < 2; i++) Pass(10.0 + i);
  EXPECT_EQ(*Out<uint8_t>(2, "BOOL", "Output"), 1);
  EXPECT_EQ(*Out<double>(4, "DEC", "Output"), 18.25);
  EXPECT_EQ(std::string(LogicPort_Text(Out<wString>(5, "STRING", "Output"))), kLong.substr(0, 128));
  EXPECT_EQ(T(P(device, "do")->value), "DOUBLE(18.2500)");
  EXPECT_EQ(T(P(device, "bo")->value), "BOOL(False)");  // unconnected: never written
  // The block keeps the whole text; its point gets the first 128 characters.
  EXPECT_EQ(std::string(LogicPort_Text(Out<wString>(8, "STRING", "Value"))), kLong);
  EXPECT_EQ(T(P(device, "so")->value), "STRING(" + kLong.substr(0, 128) + ")");

  // python3 reads the points' stored values from the device file (the owner's
  // values are saved with the slow interval).
  Run(1, VIRTUALDEVICE_SAVE_INTERVAL_MS);
  const std::string file = std::string("virtual/") + kProg + ".LOGIC";
  EXPECT_EQ(Py(file, "sorted(f['values'])"), "['bi', 'bo', 'di', 'do', 'pulse', 'si', 'so']");
  EXPECT_EQ(Py(file, "f['values']['di']['value'], 'data' in f"), "DOUBLE(18.2500) False");

  // The destroy slot removes the points while the device exists.
  EXPECT_EQ(Logics_DestroyHandle(Engine(), kProg), 0);
  EXPECT_EQ(device->points.count, 0);
  EXPECT_EQ(LogicsService_UnregisterLogic(kProg, 1), 0);
  EXPECT_FALSE(Exists(file));
}

TEST_F(PointBlocksTest, DecimalInputStartsFromValueOrTheFileAndFollowsWrites) {
  const std::string program = ProgramText(kProg, "[" + B(1, 4, R"j({"Scope":3,"Name":"sp","Value":20})j") + "]");
  ASSERT_EQ(Register(kProg, program), 0);
  Pass(10.0);
  EXPECT_EQ(*Out<double>(1, "DEC", "Output"), 20.0);
  VirtualPoint* point = P(Device(kProg), "sp");
  ComValue v = V("DOUBLE(21.5)");
  ASSERT_EQ(VirtualPoint_WriteValue(point, &v), 0);
  EXPECT_EQ(*Out<double>(1, "DEC", "Output"), 20.0);
  Pass(10.1);
  EXPECT_EQ(*Out<double>(1, "DEC", "Output"), 21.5);
  Run(1, 1);  // the write is stored (level 3)

  // The next run of the program starts from the stored value.
  ASSERT_EQ(LogicsService_UnregisterLogic(kProg, 0), 0);
  ASSERT_EQ(Register(kProg, program), 0);
  Pass(20.0);
  EXPECT_EQ(*Out<double>(1, "DEC", "Output"), 21.5);
}

TEST_F(PointBlocksTest, APulseTurnsTheInputOnForItsPulse) {
  ASSERT_EQ(Register(kProg, ProgramText(kProg, "[" + B(1, 2, R"j({"Scope":3,"Name":"p","Pulse":true})j") + "]")), 0);
  VirtualPoint* point = P(Device(kProg), "p");
  Pass(10.0);
  EXPECT_EQ(*Out<uint8_t>(1, "BOOL", "Output"), 0);
  ComValue off = V("BOOL(False)"), on = V("BOOL(True)");
  VirtualPoint_WriteValue(point, &off);  // a pulse fires on the edge to its pulse value
  ASSERT_EQ(VirtualPoint_WriteValue(point, &on), 0);
  Pass(10.02);
  EXPECT_EQ(*Out<uint8_t>(1, "BOOL", "Output"), 1);
  Run(2, 200);  // the pulse ends after 250 ms
  Pass(10.5);
  EXPECT_EQ(*Out<uint8_t>(1, "BOOL", "Output"), 0);
}

TEST_F(PointBlocksTest, AConnectedPointOfTheBlocksTypeIsFollowed) {
  // Answer 1 with a connection: the point's value is taken when it differs.
  ASSERT_EQ(Register(kProg, ProgramText(kProg, "[" + B(1, 4, R"j({"Scope":3,"Name":"x","Value":1})j") + "]")), 0);
  VirtualPoint* point = P(Device(kProg), "x");
  Pass(10.0);
  ASSERT_EQ(VirtualPoint_Connect(point, (std::string(kDevA) + ".src").c_str()), 0);
  point->value = V("DOUBLE(3.0)");
  point->requested = point->value;
  Pass(10.1);
  EXPECT_EQ(*Out<double>(1, "DEC", "Output"), 3.0);
  point->value = V("I32(9)");  // not the block's own type: ignored
  point->requested = point->value;
  Pass(10.2);
  EXPECT_EQ(*Out<double>(1, "DEC", "Output"), 3.0);
}

}  // namespace
