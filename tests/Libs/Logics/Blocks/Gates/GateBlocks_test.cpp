// Gate, selector and switch blocks, each fed by Constant sources: truth tables,
// unconnected inputs, debounce timing, stored states across a restart, the
// mode selector's priorities and the sixteen-bit text.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../../LogicTestFixture.h"

using namespace logic_test;

namespace {

class GateBlocksTest : public LogicTest {};

using Ports = std::vector<BlockRig::Port>;

TEST_F(GateBlocksTest, TwoInputGatesWithInversions) {
  // Inputs: 0 false, 1 true, -1 unconnected.
  struct Case {
    unsigned type;
    const char* constants;
    int a, b;
    uint8_t output;
  } cases[] = {
      {201, "{}", 1, 1, 1},
      {201, "{}", 1, 0, 0},
      {201, "{}", 1, -1, 0},
      {201, "{\"InvertInput2\":true}", 1, -1, 1},
      {201, "{\"InvertInput1\":true,\"InvertInput2\":true}", 0, 0, 1},
      {201, "{\"InvertOutput\":true}", 1, 1, 0},
      {202, "{}", 0, 0, 0},
      {202, "{}", 0, 1, 1},
      {202, "{}", -1, -1, 0},
      {202, "{\"InvertInput1\":1}", -1, -1, 1},
      {202, "{\"InvertOutput\":true}", 1, 0, 0},
      {203, "{}", 1, 1, 0},
      {203, "{}", 1, 0, 1},
      {203, "{}", -1, -1, 0},
      {203, "{\"InvertOutput\":true}", -1, -1, 1},
      {203, "{\"InvertInput1\":true}", 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.constants << " " << c.a << " " << c.b);
    Ports ports;
    if (c.a >= 0) ports.push_back({"BOOL", "Input1"});
    if (c.b >= 0) ports.push_back({"BOOL", "Input2"});
    BlockRig rig(this, c.type, c.constants, ports);
    if (c.a >= 0) rig.Bool("Input1", (uint8_t)c.a);
    if (c.b >= 0) rig.Bool("Input2", (uint8_t)c.b);
    rig.Step(10.0);
    EXPECT_EQ(rig.OutBool("Output"), c.output);
    rig.Dispose();
  }
}

TEST_F(GateBlocksTest, NotAndInverterOnUnconnectedInputs) {
  BlockRig notGate(this, 204, "{}", {{"BOOL", "Input"}});
  BlockRig inverter(this, 304, "{}", {{"BOOL", "Input"}});
  for (BlockRig* rig : {&notGate, &inverter}) {
    rig->Bool("Input", 0);
    rig->Step(10.0);
    EXPECT_EQ(rig->OutBool("Output"), 1);
    rig->Bool("Input", 1);
    rig->Step(10.02);
    EXPECT_EQ(rig->OutBool("Output"), 0);
    rig->Bool("Input", 0);
    rig->Step(10.04);
    EXPECT_EQ(rig->OutBool("Output"), 1);
    rig->Disconnect("BOOL", "Input");
    rig->Step(10.06);
  }
  EXPECT_EQ(notGate.OutBool("Output"), 0);   // unconnected reads as false
  EXPECT_EQ(inverter.OutBool("Output"), 1);  // keeps what it had

  BlockRig never(this, 304, "{}", {});
  never.Step(10.0);
  EXPECT_EQ(never.OutBool("Output"), 0);
}

TEST_F(GateBlocksTest, DecimalSelector) {
  BlockRig rig(this, 302, "{\"Input1\":1.5,\"Input2\":\"2.5\"}", {{"BOOL", "Select"}, {"DEC", "Input1"}});
  rig.Dec("Input1", 7.0);
  rig.Disconnect("BOOL", "Select");
  rig.Step(10.0);
  EXPECT_EQ(rig.OutDec("Output"), 0.0);  // Select unconnected: nothing changes

  rig.Restart();
  rig.Dec("Input1", 7.0);
  rig.Bool("Select", 0);
  rig.Step(10.0);
  EXPECT_EQ(rig.OutDec("Output"), 7.0);
  rig.Bool("Select", 1);
  rig.Step(10.02);
  EXPECT_EQ(rig.OutDec("Output"), 2.5);  // the constant of the unconnected Input2
  rig.Disconnect("DEC", "Input1");
  rig.Dec("Input1", 9.0);
  rig.Bool("Select", 0);
  rig.Step(10.04);
  EXPECT_EQ(rig.OutDec("Output"), 7.0);  // the last value read stays
}

TEST_F(GateBlocksTest, StringSelector) {
  BlockRig rig(this, 303, "{\"Input1\":\"first\",\"Input2\":\"second\"}", {{"BOOL", "Select"}, {"STRING", "Input1"}});
  rig.Text("Input1", "wired");
  rig.Bool("Select", 1);
  rig.Step(10.0);
  EXPECT_EQ(rig.OutText("Output"), "second");
  rig.Bool("Select", 0);
  rig.Step(10.02);
  EXPECT_EQ(rig.OutText("Output"), "wired");
  rig.Text("Input1", "changed");
  rig.Step(10.04);
  EXPECT_EQ(rig.OutText("Output"), "changed");
  rig.Disconnect("STRING", "Input1");
  rig.Step(10.06);
  EXPECT_EQ(rig.OutText("Output"), "first");
  rig.Disconnect("BOOL", "Select");
  rig.Step(10.08);
  EXPECT_EQ(rig.OutText("Output"), "first");

  BlockRig unselected(this, 303, "{\"Input1\":\"first\"}", {});
  unselected.Step(10.0);
  EXPECT_EQ(unselected.OutText("Output"), "");
}

// Passes every 0.125 s (exact in binary) with MinTime 0.25: a press seen on
// two passes does nothing, one held for 0.25 s flips once.
TEST_F(GateBlocksTest, ToggleSwitchDebouncesAndKeepsItsStateAcrossARestart) {
  BlockRig rig(this, 301, "{\"MinTime\":0.25}", {{"BOOL", "Input"}});
  double t = 10.0;
  auto hold = [&](uint8_t v, int passes) {
    rig.Bool("Input", v);
    for (int i = 0; i < passes; i++, t += 0.125) rig.Step(t);
    return rig.OutBool("Output");
  };
  EXPECT_EQ(hold(0, 2), 0);
  EXPECT_EQ(hold(1, 2), 0);  // held 0.125 s
  EXPECT_EQ(hold(0, 1), 0);
  EXPECT_EQ(hold(1, 2), 0);
  EXPECT_EQ(hold(1, 1), 1);   // the third pass comes 0.25 s after the first
  EXPECT_EQ(hold(1, 50), 1);  // however long it is held
  EXPECT_EQ(hold(0, 1), 1);
  EXPECT_EQ(hold(1, 3), 0);
  EXPECT_EQ(hold(0, 1), 0);
  EXPECT_EQ(hold(1, 3), 1);
  EXPECT_EQ(rig.block()->dirty, 1);  // within a save interval of the first write
  t += 60.0;
  EXPECT_EQ(hold(0, 1), 1);
  EXPECT_EQ(rig.block()->dirty, 0);
  EXPECT_EQ(ovextest::ReadFile("storage/" + Uuid(BlockRig::kBlock) + ".json"), "{\n \"output\": true\n}");
  rig.Restart();
  EXPECT_EQ(rig.OutBool("Output"), 1);

  BlockRig inverted(this, 301, "{\"InvertInput\":true,\"InvertOutput\":true}", {{"BOOL", "Input"}},
                    Uuid(555));
  EXPECT_EQ(inverted.OutBool("Output"), 1);  // state false, shown inverted
  inverted.Bool("Input", 0);                 // a press, inverted
  inverted.Step(20.0);
  inverted.Step(20.1);  // the default MinTime, 0.1 s
  EXPECT_EQ(inverted.OutBool("Output"), 0);
}

TEST_F(GateBlocksTest, OnOffLatchesAndStoresOnlyOnAndOff) {
  BlockRig rig(this, 308, "{}", {{"BOOL", "On"}, {"BOOL", "Off"}, {"BOOL", "Trigger"}});
  auto step = [&](uint8_t on, uint8_t off, uint8_t trigger, double t) {
    rig.Bool("On", on);
    rig.Bool("Off", off);
    rig.Bool("Trigger", trigger);
    rig.Step(t);
    return rig.OutBool("Output");
  };
  EXPECT_EQ(step(1, 1, 0, 10.0), 1);  // On wins
  EXPECT_EQ(step(0, 0, 0, 10.02), 1);
  EXPECT_EQ(step(0, 1, 0, 10.04), 0);
  EXPECT_EQ(step(0, 0, 0, 10.06), 0);
  EXPECT_EQ(step(1, 0, 0, 10.08), 1);
  EXPECT_EQ(step(0, 0, 1, 100.0), 0);  // a trigger pulse flips
  EXPECT_EQ(step(0, 0, 1, 100.02), 0);
  EXPECT_EQ(step(0, 0, 0, 100.04), 0);
  EXPECT_EQ(step(0, 0, 1, 100.06), 1);
  EXPECT_EQ(step(0, 0, 0, 100.08), 1);
  EXPECT_EQ(step(0, 0, 1, 100.10), 0);
  rig.Restart();
  EXPECT_EQ(rig.OutBool("Output"), 1);  // the last value On set, not the trigger's
}

TEST_F(GateBlocksTest, Hand0AutoPositionsAndOverrides) {
  const Ports all = {{"BOOL", "HandInput"},    {"BOOL", "OffInput"},    {"BOOL", "AutoInput"},
                     {"BOOL", "HandOverride"}, {"BOOL", "OffOverride"}, {"BOOL", "AutoOverride"},
                     {"DEC", "OverrideValue"}};
  struct Case {
    const char* label;
    std::vector<std::string> connected;  // the inputs wired, set true when listed in on
    std::vector<std::string> on;
    double overrideValue;
    uint8_t hand, off, automatic, overriden;
    double value;
  } cases[] = {
      {"nothing connected", {}, {}, 0, 1, 1, 1, 0, 2.0},
      {"modes connected, all false", {"HandInput", "OffInput", "AutoInput"}, {}, 0, 0, 0, 1, 0, 2.0},
      {"two contacts open: the third position", {"HandInput", "AutoInput"}, {}, 0, 0, 1, 0, 0, 1.0},
      {"only Hand wired, open", {"HandInput"}, {}, 0, 0, 1, 1, 0, 2.0},
      {"hand input", {"HandInput", "OffInput", "AutoInput"}, {"HandInput", "AutoInput"}, 0, 1, 0, 0, 0, 0.0},
      {"off input", {"OffInput"}, {"OffInput"}, 0, 0, 1, 0, 0, 1.0},
      {"auto input", {"AutoInput"}, {"AutoInput"}, 0, 0, 0, 1, 0, 2.0},
      {"hand override first", {"HandOverride", "OffOverride"}, {"HandOverride", "OffOverride"}, 0, 1, 0, 0, 1, 0.0},
      {"off override", {"OffOverride", "HandInput"}, {"OffOverride", "HandInput"}, 0, 0, 1, 0, 1, 1.0},
      {"auto override", {"AutoOverride", "OverrideValue"}, {"AutoOverride"}, 0.0, 0, 0, 1, 1, 2.0},
      {"value 0", {"OverrideValue", "AutoInput"}, {"AutoInput"}, 0.0, 1, 0, 0, 1, 0.0},
      {"value 1.9", {"OverrideValue"}, {}, 1.9, 0, 1, 0, 1, 1.0},
      {"value 5.7", {"OverrideValue"}, {}, 5.7, 0, 0, 1, 1, 5.0},
      {"value -0.5 truncates to 0", {"OverrideValue"}, {}, -0.5, 1, 0, 0, 1, 0.0},
      {"value -1 ignored", {"OverrideValue", "OffInput"}, {"OffInput"}, -1.0, 0, 1, 0, 0, 1.0},
      {"value NaN ignored", {"OverrideValue", "OffInput"}, {"OffInput"}, NAN, 0, 1, 0, 0, 1.0},
      {"value -inf ignored", {"OverrideValue", "HandInput", "OffInput", "AutoInput"}, {}, -INFINITY, 0, 0, 1, 0, 2.0},
      {"value 1e300", {"OverrideValue"}, {}, 1e300, 0, 0, 1, 1, 1e300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Ports ports;
    for (const BlockRig::Port& p : all) {
      for (const std::string& name : c.connected) {
        if (name == p.name) ports.push_back(p);
      }
    }
    BlockRig rig(this, 311, "{}", ports);
    for (const BlockRig::Port& p : ports) {
      if (p.type == "DEC") {
        rig.Dec(p.name, c.overrideValue);
      } else {
        bool on = false;
        for (const std::string& name : c.on) on = on || name == p.name;
        rig.Bool(p.name, on ? 1 : 0);
      }
    }
    rig.Step(10.0);
    EXPECT_EQ(rig.OutBool("Hand"), c.hand);
    EXPECT_EQ(rig.OutBool("Off"), c.off);
    EXPECT_EQ(rig.OutBool("Auto"), c.automatic);
    EXPECT_EQ(rig.OutBool("Overriden"), c.overriden);
    EXPECT_EQ(rig.OutDec("Value"), c.value);
    EXPECT_FALSE(std::signbit(rig.OutDec("Value")));
    rig.Dispose();
  }
}

TEST_F(GateBlocksTest, SixteenBitStateText) {
  BlockRig rig(this, 309, "{}", {{"BOOL", "Bit1"}, {"BOOL", "Bit16"}, {"BOOL", "Bit09"}});
  EXPECT_EQ(rig.OutText("Output"), "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0");
  rig.Bool("Bit1", 1);
  rig.Bool("Bit16", 1);
  rig.Bool("Bit09", 0);
  rig.Step(10.0);
  EXPECT_EQ(rig.OutText("Output"), "1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1");
  rig.Bool("Bit09", 1);
  rig.Bool("Bit1", 2);  // only the byte 1 is true
  rig.Step(10.02);
  EXPECT_EQ(rig.OutText("Output"), "0,0,0,0,0,0,0,0,1,0,0,0,0,0,0,1");

  // Other numbers and forms are refused at connection.
  for (const char* name : {"Bit0", "Bit17", "Bit4294967297", "Bit", "Bit1x", "Bit-1", "Bit+1", "bit1", "Bit 1"}) {
    SCOPED_TRACE(name);
    g_Errors.clear();
    BlockRig refused(this, 309, "{}", {{"BOOL", name}});
    ASSERT_EQ(g_Errors.size(), 1u);
    EXPECT_NE(g_Errors[0].find("(GetInput returned False)"), std::string::npos) << g_Errors[0];
    refused.Dispose();
  }
  void* slot = nullptr;
  EXPECT_EQ(LogicBlock_GetInput(rig.block(), "DEC", "Bit2", &slot), 0);
}

}  // namespace
