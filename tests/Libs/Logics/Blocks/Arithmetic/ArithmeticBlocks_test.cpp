// Arithmetic, comparison and scaling blocks. Math and If are checked against
// python3's float arithmetic and math module over zero, negative, huge,
// subnormal, infinite and NaN operands; Dewpoint against the Magnus formula and
// SineWave against math.sin, both in python3. The other blocks follow the
// examples of their behaviour.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "../../LogicTestFixture.h"
#include "ProcessRun.h"

using namespace logic_test;

namespace {

class ArithmeticBlocksTest : public LogicTest {};

std::string Hex(double v) {
  if (std::isnan(v)) return "nan";
  char text[64];
  snprintf(text, sizeof text, "%a", v);
  return text;
}

// Runs a python3 program with the given arguments; its output split into lines.
std::vector<std::string> Python(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", program};
  argv.insert(argv.end(), args.begin(), args.end());
  ovextest::ProcessResult result = ovextest::RunProcess(argv, true);
  EXPECT_EQ(result.status, 0) << result.out;
  std::vector<std::string> lines;
  std::istringstream in(result.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

const std::vector<double> kOperands = {0.0,  -0.0, 1.0,   -1.0,   2.5,    -7.25,   5.0,      3.0,
                                       0.1,  1e22, 1e308, -1e308, 5e-324, INFINITY, -INFINITY, NAN};

// The blocks' rules in python; where python raises and C gives a value
// (fmod(inf, y), sin(inf), floor(nan), floor(inf)), C's value is the answer.
const char* kOracle = R"(
import math, sys
def guard(f, *args):
    try:
        return f(*args)
    except (ValueError, OverflowError):
        return math.nan
def whole(f, x):
    return x if math.isnan(x) or math.isinf(x) else float(f(x))
def calc(t, a, b):
    if t == 0: return a + b
    if t == 1: return a - b
    if t == 2: return a * b
    if t == 3: return 0.0 if a == 0 or b == 0 else a / b
    if t == 4: return 0.0 if a == 0 or b == 0 else guard(math.fmod, a, b)
    if t == 5: return abs(a)
    if t == 6: return whole(math.floor, a)
    if t == 7: return whole(math.ceil, a)
    if t == 8: return guard(math.sin, a)
    if t == 9: return guard(math.cos, a)
def compare(t, a, b):
    return [a == b, a > b, a < b, a >= b, a <= b][t] if t < 5 else False
kind = sys.argv[1]
values = [float.fromhex(v) for v in sys.argv[2:]]
for t in (range(10) if kind == 'math' else range(8)):
    for a in values:
        for b in values:
            if kind == 'math':
                print(float.hex(calc(t, a, b)))
            else:
                print(int(compare(t, a, b)))
)";

TEST_F(ArithmeticBlocksTest, MathAgainstPython) {
  std::vector<std::string> args = {"math"};
  for (double v : kOperands) args.push_back(Hex(v));
  std::vector<std::string> expected = Python(kOracle, args);
  ASSERT_EQ(expected.size(), 10 * kOperands.size() * kOperands.size());
  size_t line = 0;
  for (unsigned type = 0; type < 10; type++) {
    BlockRig rig(this, 701, "{\"Type\":" + std::to_string(type) + "}", {{"DEC", "Input1"}, {"DEC", "Input2"}});
    for (double a : kOperands) {
      for (double b : kOperands) {
        SCOPED_TRACE(testing::Message() << "Type " << type << " A " << Hex(a) << " B " << Hex(b));
        const double want = strtod(expected[line++].c_str(), nullptr);
        rig.Dec("Input1", a);
        rig.Dec("Input2", b);
        rig.Step(10.0);
        EXPECT_TRUE(Same(rig.OutDec("Output"), want)) << Hex(rig.OutDec("Output")) << " want " << Hex(want);
        EXPECT_EQ(rig.OutBool("Error"), std::isnan(want) ? 1 : 0);
      }
    }
    rig.Dispose();
  }
}

TEST_F(ArithmeticBlocksTest, IfAgainstPython) {
  std::vector<std::string> args = {"if"};
  for (double v : kOperands) args.push_back(Hex(v));
  std::vector<std::string> expected = Python(kOracle, args);
  ASSERT_EQ(expected.size(), 8 * kOperands.size() * kOperands.size());
  size_t line = 0;
  for (unsigned type = 0; type < 8; type++) {
    BlockRig rig(this, 702, "{\"Type\":" + std::to_string(type) + "}", {{"DEC", "Input1"}, {"DEC", "Input2"}});
    for (double a : kOperands) {
      for (double b : kOperands) {
        SCOPED_TRACE(testing::Message() << "Type " << type << " A " << Hex(a) << " B " << Hex(b));
        rig.Dec("Input1", a);
        rig.Dec("Input2", b);
        rig.Step(10.0);
        EXPECT_EQ(std::to_string(rig.OutBool("Output")), expected[line++]);
      }
    }
    rig.Dispose();
  }
}

TEST_F(ArithmeticBlocksTest, MathOperandsFromConstantsAndLastReadValues) {
  BlockRig rig(this, 701, "{\"Type\":3,\"Input1\":5,\"Input2\":\"0\"}", {});
  rig.Step(10.0);
  EXPECT_EQ(rig.OutDec("Output"), 0.0);  // 5 / 0 gives 0.0, not an error
  EXPECT_EQ(rig.OutBool("Error"), 0);

  BlockRig wired(this, 701, "{\"Type\":0,\"Input2\":2}", {{"DEC", "Input1"}}, Uuid(101));
  wired.Dec("Input1", 40.0);
  wired.Step(10.0);
  EXPECT_EQ(wired.OutDec("Output"), 42.0);
  wired.Disconnect("DEC", "Input1");
  wired.Dec("Input1", 1000.0);
  wired.Step(10.02);
  EXPECT_EQ(wired.OutDec("Output"), 42.0);  // keeps the last value it read

  BlockRig other(this, 701, "{\"Type\":10,\"Input1\":1}", {}, Uuid(102));
  other.Step(10.0);
  EXPECT_EQ(other.OutDec("Output"), 0.0);  // unknown type: unchanged
  EXPECT_EQ(other.OutBool("Error"), 0);
}

TEST_F(ArithmeticBlocksTest, MinAndMaxWithFactors) {
  struct Case {
    unsigned type;
    const char* constants;
    bool wired;
    double in1, in2;
    double output;
    uint8_t selected;
  } cases[] = {
      {704, "{\"Factor2\":0.5}", true, 2, 3, 1.5, 1},
      {704, "{}", true, 2, 3, 2, 0},
      {704, "{}", true, 3, 3, 3, 1},  // equal operands take the second
      {704, "{\"Factor1\":2}", true, 3, 6, 6, 1},
      {705, "{}", true, 2, 3, 3, 1},
      {705, "{}", true, 4, 3, 4, 0},
      {705, "{\"Factor1\":0.5}", true, 6, 3, 3, 1},
      {704, "{\"Input1\":-4,\"Input2\":9}", false, 0, 0, -4, 0},
      {705, "{\"Input1\":-4,\"Factor2\":-1}", false, 0, 0, -1, 1},  // Input2's constant defaults to 1.0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.constants << " " << c.in1 << " " << c.in2);
    BlockRig rig(this, c.type, c.constants,
                 c.wired ? std::vector<BlockRig::Port>{{"DEC", "Input1"}, {"DEC", "Input2"}}
                         : std::vector<BlockRig::Port>{});
    if (c.wired) {
      rig.Dec("Input1", c.in1);
      rig.Dec("Input2", c.in2);
    }
    rig.Step(10.0);
    EXPECT_EQ(rig.OutDec("Output"), c.output);
    EXPECT_EQ(rig.OutBool("Selected"), c.selected);
    rig.Dispose();
  }
}

TEST_F(ArithmeticBlocksTest, SpanScalesAndClamps) {
  struct Case {
    const char* constants;
    double input;
    double output;
  } cases[] = {
      {"{\"X2\":10,\"Y2\":100}", 5, 50},
      {"{\"X2\":10,\"Y2\":100}", 0, 0},
      {"{\"X2\":10,\"Y2\":100}", 10, 100},
      {"{\"X2\":10,\"Y2\":100}", -3, 0},
      {"{\"X2\":10,\"Y2\":100,\"Y1Clamp\":false}", -3, -3},
      {"{\"X2\":10,\"Y2\":100}", 12, 100},
      {"{\"X2\":10,\"Y2\":100,\"Y2Clamp\":false}", 12, 12},
      {"{\"X1\":4,\"X2\":4,\"Y1\":1,\"Y2\":9}", 4, 1},                    // X1 = X2: the X1 rule
      {"{\"X1\":4,\"X2\":4,\"Y1\":1,\"Y2\":9,\"Y1Clamp\":false}", 4, 4},
      {"{\"X1\":10,\"X2\":0,\"Y1\":0,\"Y2\":100}", 10, 100},              // X1 above X2
      {"{\"X1\":10,\"X2\":0,\"Y1\":0,\"Y2\":100}", 5, 0},
      {"{\"X1\":10,\"X2\":20,\"Y1\":100,\"Y2\":0}", 12.5, 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.constants << " " << c.input);
    BlockRig rig(this, 703, c.constants, {{"DEC", "Input"}});
    rig.Dec("Input", c.input);
    rig.Step(10.0);
    EXPECT_EQ(rig.OutDec("Output"), c.output);
    rig.Dispose();
  }

  // Connected limits replace the constants and stay after a disconnection; no input, no step.
  BlockRig rig(this, 703, "{\"X2\":10,\"Y2\":100}", {{"DEC", "Input"}, {"DEC", "Y2"}});
  rig.Dec("Input", 5);
  rig.Dec("Y2", 10);
  rig.Step(10.0);
  EXPECT_EQ(rig.OutDec("Output"), 5.0);
  rig.Disconnect("DEC", "Y2");
  rig.Step(10.02);
  EXPECT_EQ(rig.OutDec("Output"), 5.0);
  rig.Disconnect("DEC", "Input");
  rig.Dec("Input", 9);
  rig.Step(10.04);
  EXPECT_EQ(rig.OutDec("Output"), 5.0);
}

TEST_F(ArithmeticBlocksTest, AnalogScalerCurves) {
  struct Case {
    const char* curve;
    double input;
    double output;
    uint8_t error, high, low;
  } cases[] = {
      {"0>0;10>50;20>100", 15, 75, 0, 0, 0},
      {"0>0;10>50;20>100", 10, 50, 0, 0, 0},
      {"0>0;10>50;20>100", 25, 100, 0, 1, 0},
      {"0>0;10>50;20>100", 0, 0, 0, 0, 0},
      {"0>0;10>50;20>100", -1, 0, 0, 0, 1},
      {"20>100;0>0;10>50", 5, 25, 0, 0, 0},  // kept sorted by x
      {"-1.5>3e1", 7, 30, 0, 1, 0},
      {"0>0;0>5", 5, 0, 1, 0, 0},             // a repeated x is refused
      {"0>0;10", 5, 0, 1, 0, 0},
      {"0>0;;10>50", 5, 0, 1, 0, 0},
      {"", 5, 0, 1, 0, 0},
      {"0>0;10>50", NAN, 0, 1, 0, 0},         // no point either side of NaN
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.curve << " " << c.input);
    BlockRig rig(this, 710, std::string("{\"Curve\":\"") + c.curve + "\"}", {{"DEC", "Input"}});
    rig.Dec("Input", c.input);
    rig.Step(10.0);
    EXPECT_EQ(rig.OutDec("Output"), c.output);
    EXPECT_EQ(rig.OutBool("Error"), c.error);
    EXPECT_EQ(rig.OutBool("SaturatedHigh"), c.high);
    EXPECT_EQ(rig.OutBool("SaturatedLow"), c.low);
    rig.Dispose();
  }
  BlockRig unconnected(this, 710, "{}", {});
  unconnected.Step(10.0);
  EXPECT_EQ(unconnected.OutBool("Error"), 0);  // nothing happens without an input
}

TEST_F(ArithmeticBlocksTest, DewpointAgainstTheMagnusFormula) {
  const std::vector<double> temperatures = {-20.0, 0.0, 20.0, 35.5};
  const std::vector<double> humidities = {-5.0, 0.0, 1.0, 50.0, 100.0, 120.0};
  std::vector<std::string> args;
  for (double t : temperatures) {
    for (double rh : humidities) {
      args.push_back(Hex(t));
      args.push_back(Hex(rh));
    }
  }
  std::vector<std::string> expected = Python(R"(
import math, struct, sys
a = 17.625
b = struct.unpack('f', struct.pack('f', 243.04))[0]
v = [float.fromhex(x) for x in sys.argv[1:]]
for t, rh in zip(v[0::2], v[1::2]):
    if rh <= 0:
        print(float.hex(0.0))
        continue
    g = math.log(rh / 100) + a * t / (b + t)
    print(float.hex(b * g / (a - g)))
)",
                                             args);
  ASSERT_EQ(expected.size(), temperatures.size() * humidities.size());
  BlockRig rig(this, 707, "{}", {{"DEC", "Temperature"}, {"DEC", "Humidity"}});
  size_t line = 0;
  for (double t : temperatures) {
    for (double rh : humidities) {
      SCOPED_TRACE(testing::Message() << t << " C " << rh << " %");
      rig.Dec("Temperature", t);
      rig.Dec("Humidity", rh);
      rig.Step(10.0);
      EXPECT_NEAR(rig.OutDec("Output"), strtod(expected[line++].c_str(), nullptr), 1e-12);
    }
  }
  rig.Dec("Temperature", 20.0);
  rig.Dec("Humidity", 50.0);
  rig.Step(10.0);
  EXPECT_NEAR(rig.OutDec("Output"), 9.3, 0.05);

  BlockRig half(this, 707, "{}", {{"DEC", "Temperature"}}, Uuid(101));
  half.Dec("Temperature", 20.0);
  half.Step(10.0);
  EXPECT_EQ(half.OutDec("Output"), 0.0);  // both inputs are required
}

// A minute of 20 ms passes with the defaults: the output follows 1 + sin(360° × t).
TEST_F(ArithmeticBlocksTest, SineWaveAgainstPython) {
  BlockRig rig(this, 713, "{}", {});
  const uint64_t startMs = 2010;
  const int passes = 3000;
  std::vector<double> outputs;
  for (int i = 0; i <= passes; i++) {
    rig.Step((double)(startMs + 20u * (uint64_t)i) / 1000.0);
    outputs.push_back(rig.OutDec("Output"));
  }
  std::vector<std::string> expected = Python(R"(
import math, sys
start, passes = int(sys.argv[1]), int(sys.argv[2])
phase, last = 0.0, 0.0
for i in range(passes + 1):
    now = (start + 20 * i) / 1000.0
    if last == 0.0:
        last = math.floor(now)
        print(float.hex(0.0), float.hex(0.0))
        continue
    phase = math.fmod(phase + 1.0 * 360.0 * (now - last), 360.0)
    print(float.hex(math.sin(phase * math.pi / 180.0) * 1.0 + 1.0), float.hex(1.0 + math.sin(2 * math.pi * now)))
    last = now
)",
                                             {std::to_string(startMs), std::to_string(passes)});
  ASSERT_EQ(expected.size(), outputs.size());
  for (size_t i = 0; i < outputs.size(); i++) {
    SCOPED_TRACE(i);
    char recurrence[64], direct[64];
    ASSERT_EQ(sscanf(expected[i].c_str(), "%63s %63s", recurrence, direct), 2);
    // Within 4 units in the last place: the C library's sin is the host's for
    // python but the target's for the block, and i386's differs in the last bit.
    EXPECT_DOUBLE_EQ(outputs[i], strtod(recurrence, nullptr));
    EXPECT_NEAR(outputs[i], strtod(direct, nullptr), 1e-9);
  }
  EXPECT_EQ(outputs[0], 0.0);
}

TEST_F(ArithmeticBlocksTest, SineWaveEnableSyncAndPause) {
  BlockRig rig(this, 713, "{\"Amplitude\":2,\"Offset\":0,\"Frequency\":0.25}",
               {{"BOOL", "Enable"}, {"BOOL", "Sync"}, {"BOOL", "Pause"}});
  rig.Bool("Enable", 1);
  rig.Step(10.5);  // records 10.0
  rig.Step(11.0);  // 1 s: 90 degrees
  EXPECT_NEAR(rig.OutDec("Phase"), 90.0, 1e-9);
  EXPECT_NEAR(rig.OutDec("Output"), 2.0, 1e-12);

  rig.Bool("Pause", 1);
  rig.Step(12.0);
  rig.Step(13.0);
  EXPECT_NEAR(rig.OutDec("Phase"), 90.0, 1e-9);  // a pause does not advance the phase
  rig.Bool("Pause", 0);
  rig.Step(13.5);
  EXPECT_NEAR(rig.OutDec("Phase"), 135.0, 1e-9);

  rig.Bool("Sync", 1);
  rig.Step(14.0);
  EXPECT_EQ(rig.OutDec("Phase"), 0.0);  // a rising Sync restarts the phase
  EXPECT_EQ(rig.OutDec("Output"), 0.0);
  rig.Step(15.0);
  EXPECT_NEAR(rig.OutDec("Phase"), 90.0, 1e-9);  // held: no second restart
  rig.Bool("Sync", 0);
  rig.Step(16.0);
  EXPECT_NEAR(rig.OutDec("Phase"), 180.0, 1e-9);

  rig.Bool("Enable", 0);
  rig.Step(17.0);
  EXPECT_EQ(rig.OutDec("Output"), 0.0);
  EXPECT_EQ(rig.OutDec("Phase"), 0.0);
  rig.Bool("Enable", 1);
  rig.Step(18.0);  // the time of the last step stayed at 16.0: two seconds
  EXPECT_NEAR(rig.OutDec("Phase"), 180.0, 1e-9);

  // With the defaults a rising Sync gives the Offset, 1.0, on that step.
  BlockRig defaults(this, 713, "{}", {{"BOOL", "Sync"}}, Uuid(101));
  defaults.Step(10.0);
  defaults.Step(10.3);
  defaults.Bool("Sync", 1);
  defaults.Step(10.6);
  EXPECT_EQ(defaults.OutDec("Output"), 1.0);
}

TEST_F(ArithmeticBlocksTest, ConstantOffersOneTextThreeWays) {
  struct Case {
    const char* value;  // JSON text of "Value"
    uint8_t boolean;
    double decimal;
    const char* text;
  } cases[] = {
      {"\"21.5\"", 0, 21.5, "21.5"},
      {"21.5", 0, 0.0, ""},
      {"\"true\"", 1, 0.0, "true"},
      {"\"True\"", 1, 0.0, "True"},
      {"\"TRUE\"", 1, 0.0, "TRUE"},
      {"\"tRUE\"", 0, 0.0, "tRUE"},
      {"true", 0, 0.0, ""},
      {"\"  -3e2 degrees\"", 0, -300.0, "  -3e2 degrees"},
      {"\"\"", 0, 0.0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    BlockRig rig(this, 708, std::string("{\"Value\":") + c.value + "}", {});
    EXPECT_EQ(rig.block()->Work, nullptr);  // never steps
    rig.Step(10.0);
    EXPECT_EQ(rig.OutBool("Boolean"), c.boolean);
    EXPECT_EQ(rig.OutDec("Decimal"), c.decimal);
    EXPECT_EQ(rig.OutText("String"), c.text);
    rig.Dispose();
  }
}

}  // namespace
