// Thermostat cases, and the PID regulator step by step against
// pid_reference.py (python3), a reference of the block's steps written from
// their description: dead zone, damping, pilot, limits, parameters that are not
// finite, huge limits, an unconnected temperature.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../../LogicTestFixture.h"
#include "ProcessRun.h"

using namespace logic_test;

namespace {

class RegulatorBlocksTest : public LogicTest {};

TEST_F(RegulatorBlocksTest, ThermostatSwitchesAtTheBandEdges) {
  struct Row {
    const char* what;
    const char* constants;
    std::vector<double> temperatures;
    std::vector<int> active;  // after each step
    std::vector<int> error;
  } rows[] = {
      {"heating", "{}", {25, 18.5, 18.0, 19.0, 21.9, 22.0, 21.0, 17.0}, {0, 0, 1, 1, 1, 0, 0, 1}, {}},
      {"cooling", "{\"Cooling\":true,\"SetPoint\":10,\"Hysteresis\":1}", {10, 11, 10.5, 9.0, 9.5, 11.5},
       {0, 1, 1, 0, 0, 1}, {}},
      {"not a number", "{}", {17.0, NAN, 19.0, 23.0}, {1, 0, 0, 0}, {0, 1, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    BlockRig rig(this, 1001, row.constants, {{"DEC", "Temperature"}});
    for (size_t i = 0; i < row.temperatures.size(); i++) {
      SCOPED_TRACE(row.temperatures[i]);
      rig.Dec("Temperature", row.temperatures[i]);
      rig.Step(10.0 + (double)i);
      EXPECT_EQ(rig.OutBool("Active"), row.active[i]);
      if (!row.error.empty()) {
        EXPECT_EQ(rig.OutBool("Error"), row.error[i]);
      }
    }
    rig.Dispose();
  }
  // Connected set point and hysteresis replace the constants; an unconnected temperature does nothing.
  BlockRig rig(this, 1001, "{}", {{"DEC", "Temperature"}, {"DEC", "SetPoint"}, {"DEC", "Hysteresis"}});
  rig.Dec("SetPoint", 50);
  rig.Dec("Hysteresis", 5);
  rig.Dec("Temperature", 44);
  rig.Step(1.0);
  EXPECT_EQ(rig.OutBool("Active"), 1);
  rig.Dec("Temperature", 55);
  rig.Disconnect("DEC", "Temperature");
  rig.Step(2.0);
  EXPECT_EQ(rig.OutBool("Active"), 1);
}

// One step's connected inputs ("Pilot" is the one boolean).
using Inputs = std::map<std::string, double>;

struct Scenario {
  const char* what;
  std::string constants;
  std::vector<std::string> ports;  // connected inputs
  double start, step;
  int steps;
  std::function<Inputs(int n, double now)> inputs;
};

std::string Number(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char text[64];
  snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// Runs the scenario on the block and on the reference; the block's outputs per step.
std::vector<std::vector<double>> RunBoth(LogicTest* fixture, const Scenario& s, std::vector<std::vector<double>>* ref) {
  std::vector<BlockRig::Port> ports;
  for (const std::string& p : s.ports) ports.push_back({p == "Pilot" ? "BOOL" : "DEC", p});
  BlockRig rig(fixture, 1003, s.constants, ports);
  std::vector<std::vector<double>> got;
  std::ostringstream json;
  json << "{\"constants\":" << s.constants << ",\"steps\":[";
  for (int n = 0; n < s.steps; n++) {
    const double now = s.start + s.step * n;
    Inputs in = s.inputs(n, now);
    json << (n ? "," : "") << "{\"now\":" << Number(now) << ",\"inputs\":{";
    bool first = true;
    for (const std::string& p : s.ports) {
      double v = in.count(p) ? in[p] : 0.0;
      json << (first ? "" : ",") << "\"" << p << "\":" << (p == "Pilot" ? (v != 0 ? "true" : "false") : Number(v));
      first = false;
      if (p == "Pilot") rig.Bool(p, v != 0); else rig.Dec(p, v);
    }
    json << "}}";
    rig.Step(now);
    got.push_back({rig.OutDec("Output"), rig.OutDec("Undamped"), rig.OutDec("Raw"), rig.OutDec("Error"),
                   (double)rig.OutBool("IntegralActive")});
  }
  json << "]}";
  rig.Dispose();
  const std::string file = "scenario.json";
  ovextest::WriteFile(file, json.str());
  ovextest::ProcessResult r = ovextest::RunProcess(
      {"/usr/bin/python3", ovextest::SourceDir() + "/tests/Libs/Logics/Blocks/Regulator/pid_reference.py", file},
      true);
  EXPECT_EQ(r.status, 0) << r.out;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    json_t* row = json_loads(line.c_str(), JSON_DECODE_ANY, nullptr);
    std::vector<double> values;
    for (size_t i = 0; i < json_array_size(row); i++) values.push_back(json_number_value(json_array_get(row, i)));
    json_decref(row);
    ref->push_back(values);
  }
  return got;
}

void Compare(const std::vector<std::vector<double>>& got, const std::vector<std::vector<double>>& ref) {
  ASSERT_EQ(got.size(), ref.size());
  static const char* const names[] = {"Output", "Undamped", "Raw", "Error", "IntegralActive"};
  int reported = 0;
  for (size_t n = 0; n < got.size() && reported < 5; n++) {
    ASSERT_EQ(ref[n].size(), 5u) << n;
    for (size_t k = 0; k < 5; k++) {
      // Two decimals truncated: a last-bit difference (a fused multiply-add) may move a cent.
      const double tolerance = (k == 0 ? 0.01 : 0.0) + 1e-9 * (1.0 + std::fabs(ref[n][k]));
      if (std::fabs(got[n][k] - ref[n][k]) > tolerance) {
        ADD_FAILURE() << names[k] << " at step " << n << ": " << got[n][k] << " != " << ref[n][k];
        reported++;
      }
    }
  }
}

TEST_F(RegulatorBlocksTest, PIDRegulatorFollowsTheReference) {
  const Scenario scenarios[] = {
      {"dead zone, then outside it", "{\"DeadZone\":0.5,\"Damping\":0,\"Proportional\":10}", {"Temperature"}, 10.0,
       0.5, 40, [](int n, double) { return Inputs{{"Temperature", n < 20 ? 19.7 : 18.0}}; }},
      {"damping 0 to 100", "{}", {"Temperature"}, 5.0, 0.02, 5600,
       [](int, double) { return Inputs{{"Temperature", 10.0}}; }},
      {"pilot from 40", "{\"Proportional\":10,\"Damping\":50}", {"Temperature", "Pilot", "Position"}, 5.0, 0.1, 150,
       [](int n, double) { return Inputs{{"Temperature", 19.9}, {"Pilot", n < 50 ? 1.0 : 0.0}, {"Position", 40.0}}; }},
      {"LowLimit input at or above HighLimit", "{\"Damping\":10}", {"Temperature", "LowLimit"}, 5.0, 0.1, 120,
       [](int n, double) { return Inputs{{"Temperature", 15.0}, {"LowLimit", n < 40 ? 10.0 : 120.0}}; }},
      {"inputs that are not finite are ignored", "{\"Proportional\":20}",
       {"Temperature", "LowLimit", "HighLimit", "Proportional", "Integral", "Derivative"}, 5.0, 0.05, 400,
       [](int n, double) {
         const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
         return Inputs{{"Temperature", n < 200 ? 18.0 : 23.0}, {"LowLimit", nan}, {"HighLimit", -inf},
                       {"Proportional", inf}, {"Integral", nan}, {"Derivative", n % 2 ? 0.0 : nan}};
       }},
      {"huge limits", "{\"LowLimit\":-1e22,\"HighLimit\":1e22,\"Damping\":100}",
       {"Temperature"}, 5.0, 1.0, 60, [](int, double) { return Inputs{{"Temperature", 10.0}}; }},
      {"derivative and integral inputs, reverse action", "{\"Direction\":1,\"Derivative\":0,\"Integral\":30}",
       {"Temperature", "Derivative", "Integral", "SetPoint"}, 5.0, 0.25, 200,
       [](int n, double) {
         return Inputs{{"Temperature", 21.0 + 0.01 * n}, {"Derivative", n < 100 ? 0.0 : 4.0},
                       {"Integral", n < 150 ? 30.0 : 60.0}, {"SetPoint", 20.5}};
       }},
      {"temperature unconnected", "{}", {"SetPoint"}, 5.0, 0.5, 10,
       [](int, double) { return Inputs{{"SetPoint", 30.0}}; }},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.what);
    std::vector<std::vector<double>> ref;
    std::vector<std::vector<double>> got = RunBoth(this, s, &ref);
    Compare(got, ref);
    const std::string what = s.what;
    if (what == "damping 0 to 100") {
      // One unit per second from the first step: about 100 s to the top, in truncated cents.
      EXPECT_NEAR(got[2500][0], 50.0, 0.03);
      EXPECT_LT(got[4950][0], 100.0);
      EXPECT_EQ(got[5100][0], 100.0);
      EXPECT_EQ(got[1][1], 100.0);
      for (const auto& row : got) EXPECT_NEAR(std::round(row[0] * 100.0), row[0] * 100.0, 1e-6);
    } else if (what == "pilot from 40") {
      EXPECT_NEAR(got[0][0], 40.0, 0.01);  // the first step also computes once
      EXPECT_EQ(got[1][0], 40.0);
      EXPECT_EQ(got[49][0], 40.0);
      EXPECT_NEAR(got[70][1], 40.0, 1.5);  // continues from 40
    } else if (what == "inputs that are not finite are ignored") {
      for (const auto& row : got)
        for (double v : row) EXPECT_TRUE(std::isfinite(v));
      EXPECT_GT(got[150][0], 0.0);
    } else if (what == "huge limits") {
      EXPECT_GT(got.back()[0], 1e20);  // truncated in floating point, far beyond any integer type
    } else if (what == "temperature unconnected") {
      for (const auto& row : got) {
        EXPECT_EQ(row[0], 0.0);
        EXPECT_EQ(row[3], 0.0);
      }
    }
  }
}

}  // namespace
