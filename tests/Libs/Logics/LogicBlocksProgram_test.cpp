// Ten timing, counting, text and sun blocks in one program, run by the worker
// for two simulated hours of 20 ms passes across a change to summer time; the
// samples are checked against the rules of the blocks, python3's
// time.strftime and python3-ephem; the program made again in the same folder
// resumes its stored blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "LogicTestFixture.h"
#include "ProcessRun.h"
#include "portability.h"

using namespace logic_test;

namespace {

uint64_t g_WallMs = 0;
uint64_t Wall() { return g_WallMs; }

constexpr uint64_t kStartMono = 100000;           // ms
constexpr uint64_t kStartWall = 1711845000000ull;  // 2024-03-31 00:30:00 UTC
constexpr double kLat = 48.2, kLon = 16.4;

class LogicBlocksProgramTest : public LogicTest {
 protected:
  void SetUp() override {
    LogicTest::SetUp();
    PortabilityClockHooks hooks = {FakeMonotonic, Wall, FakeSleep};
    Portability_SetClockHooks(&hooks);
  }
};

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

// Sources: 1 the signal A (Boolean), 2 the value W, 3 the duty (Decimal).
std::string TimingProgram() {
  return Program({
      Block(1, 708), Block(2, 708), Block(3, 708),
      Block(10, 601, "{\"Type\":2,\"Time\":5}", {In("BOOL", "Enabled", "Boolean", 1)}),
      Block(11, 602, "{\"OnPeriod\":1,\"OffPeriod\":1}"),
      Block(12, 606, "{\"Interval\":240}", {In("DEC", "Duty", "Decimal", 3)}),
      Block(13, 614, "{\"MinOn\":30,\"MinOff\":10}", {In("BOOL", "Input", "Boolean", 1)}),
      Block(14, 611, "{}", {In("BOOL", "Active", "Boolean", 1)}),
      Block(15, 706, "{}", {In("BOOL", "Input", "State", 11)}),
      Block(16, 712, "{}", {In("DEC", "Value", "Decimal", 2)}),
      Block(17, 505, "{}", {In("DEC", "Value", "Decimal", 2)}),
      Block(18, 504, "{\"Format\":\"%Y-%m-%d %H:%M:%S %Z %z %a\"}"),
      Block(19, 609, "{\"Latitude\":48.2,\"Longitude\":16.4}"),
  });
}

TEST_F(LogicBlocksProgramTest, TwoHoursOfPassesThenARestart) {
  ovextest::ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
  g_MonotonicMs = kStartMono;
  g_WallMs = kStartWall;
  Logic* program = Make(TimingProgram());
  ASSERT_NE(program, nullptr);
  ASSERT_EQ(Count(program), 13u);
  uint8_t* a = Output<uint8_t>(program, 1, "BOOL", "Boolean");
  double* w = Output<double>(program, 2, "DEC", "Decimal");
  double* duty = Output<double>(program, 3, "DEC", "Decimal");
  ASSERT_TRUE(a && w && duty);
  *duty = 25;
  *w = 1000;

  // A is true in the even ten-minute slots, false in the odd ones.
  auto signal = [](double t) { return (uint8_t)(((int64_t)std::floor(t / 600.0)) % 2 == 0); };
  double counted = 0;  // seconds A was true, as TimeCounter counts them
  std::vector<std::string> strftimeArgs, shown;
  const int kPasses = 2 * 3600 * 50;
  for (int n = 0; n < kPasses; n++) {
    const double t = n * 0.02;  // seconds since the first pass
    g_MonotonicMs = kStartMono + (uint64_t)n * 20;
    g_WallMs = kStartWall + (uint64_t)n * 20;
    *a = signal(t);
    if (n == 3600 * 50) *w = 2000;
    WorkerPass(&g_MonotonicMs);
    if (n > 0 && *a && signal(t - 0.02)) counted += 0.02;

    if (n % (300 * 50) != 300 * 50 - 1) continue;  // samples at 5 min - 20 ms, 10 min - 20 ms, ...
    SCOPED_TRACE("t = " + std::to_string(t));
    EXPECT_EQ(*Output<uint8_t>(program, 10, "BOOL", "Active"), *a);  // on-delay of 5 s long passed
    EXPECT_EQ(*Output<uint8_t>(program, 13, "BOOL", "Output"), *a);
    EXPECT_EQ(*Output<uint8_t>(program, 13, "BOOL", "Blocked"), 0);
    EXPECT_NEAR(*Output<double>(program, 14, "DEC", "Time"), counted, 1e-6);
    // The Pulser switches on at 0, 2, 4, ... s; the PulseCounter counts each rise.
    EXPECT_EQ(*Output<double>(program, 15, "DEC", "Output"), std::floor(t / 2.0) + 1.0);
    EXPECT_EQ(*Output<uint8_t>(program, 11, "BOOL", "State"), std::fmod(t, 2.0) < 1.0 - 1e-9 ? 1 : 0);
    // PWM 25 % of 240 s: off 180 s, on 60 s from the first pass.
    const double phase = std::fmod(t + 1e-9, 240.0);
    if (std::fabs(phase - 180.0) > 0.1) {
      EXPECT_EQ(*Output<uint8_t>(program, 12, "BOOL", "Output"), phase >= 180.0 ? 1 : 0);
    }
    const double ts = 3600.0 - 0.02;  // the first step that integrates W = 2000 ends at 3600
    const double energy = t <= ts ? 1000.0 * t / 3600.0 : 1000.0 * ts / 3600.0 + 2000.0 * (t - ts) / 3600.0;
    EXPECT_NEAR(*Output<double>(program, 16, "DEC", "Output"), energy, 1e-3);
    EXPECT_EQ(*Output<double>(program, 17, "DEC", "Value"), *w);
    strftimeArgs.push_back(std::to_string(g_WallMs / 1000));
    shown.push_back(Output<wString>(program, 18, "STRING", "String")->data);
    EXPECT_EQ(*Output<uint8_t>(program, 19, "BOOL", "IsNight"), 1);
    EXPECT_EQ(*Output<double>(program, 19, "DEC", "SystemTime"), (double)(g_WallMs / 1000));
  }
  ASSERT_EQ(shown.size(), 24u);

  // TimeToString against python's strftime in the same zone. The block formats
  // on the last tick, at most one second before the sample: either text may show.
  const std::vector<std::string> expected = Python(
      "import sys, time\nfor a in sys.argv[1:]:\n    for t in (int(a), int(a) - 1):\n"
      "        print(time.strftime('%Y-%m-%d %H:%M:%S %Z %z %a', time.localtime(t)))",
      strftimeArgs);
  ASSERT_EQ(expected.size(), 2 * shown.size());
  for (size_t i = 0; i < shown.size(); i++) {
    EXPECT_TRUE(shown[i] == expected[2 * i] || shown[i] == expected[2 * i + 1])
        << shown[i] << " vs " << expected[2 * i];
  }
  EXPECT_NE(shown.front().find("CET +0100"), std::string::npos) << shown.front();
  EXPECT_NE(shown.back().find("CEST +0200"), std::string::npos) << shown.back();

  // Solar against ephem within a minute.
  const std::vector<std::string> sun = Python(R"(
import ephem, datetime
o = ephem.Observer(); o.pressure = 0; o.horizon = '-0:34'; o.lat = '48.2'; o.lon = '16.4'
d = datetime.datetime(2024, 3, 31)
for f in (o.next_rising, o.next_setting):
    o.date = ephem.Date(d)
    print(int(round((f(ephem.Sun()).datetime() - datetime.datetime(1970, 1, 1)).total_seconds())))
)",
                                              {});
  ASSERT_EQ(sun.size(), 2u);
  EXPECT_NEAR(*Output<double>(program, 19, "DEC", "TodaysSunrise"), std::stod(sun[0]), 60);
  EXPECT_NEAR(*Output<double>(program, 19, "DEC", "TodaysSunset"), std::stod(sun[1]), 60);
  EXPECT_EQ(*Output<double>(program, 19, "DEC", "NextSunrise"), *Output<double>(program, 19, "DEC", "TodaysSunrise"));
  EXPECT_EQ(*Output<double>(program, 19, "DEC", "TimeToNextSunrise"),
            *Output<double>(program, 19, "DEC", "NextSunrise") - (double)(g_WallMs / 1000));

  // Flip A so MinOnMinOff holds a deadline, let the save-now pass write it, and restart.
  *a = !*a;
  g_MonotonicMs += 20;
  g_WallMs += 20;
  WorkerPass(&g_MonotonicMs);
  const uint8_t held = *Output<uint8_t>(program, 13, "BOOL", "Output");
  const double deadline = g_WallMs / 1000.0 + (held ? 30.0 : 10.0);
  ASSERT_EQ(*Output<uint8_t>(program, 13, "BOOL", "Blocked"), 1);
  g_MonotonicMs += 20;
  g_WallMs += 20;
  WorkerPass(&g_MonotonicMs);
  const double timeCount = *Output<double>(program, 14, "DEC", "Time");
  const double pulses = *Output<double>(program, 15, "DEC", "Output");
  const double energy = *Output<double>(program, 16, "DEC", "Output");
  Drop(program);
  StateMachineWorker_Work(&g_MonotonicMs);  // frees the deleted task

  program = Make(TimingProgram());
  ASSERT_NE(program, nullptr);
  // The stored blocks resume, at most one save interval (60 s) old; the deadline exactly.
  EXPECT_EQ(*Output<double>(program, 17, "DEC", "Value"), 2000.0);
  EXPECT_LE(*Output<double>(program, 14, "DEC", "Time"), timeCount);
  EXPECT_GE(*Output<double>(program, 14, "DEC", "Time"), timeCount - 60.0);
  EXPECT_LE(*Output<double>(program, 15, "DEC", "Output"), pulses);
  EXPECT_GE(*Output<double>(program, 15, "DEC", "Output"), pulses - 31.0);
  EXPECT_LE(*Output<double>(program, 16, "DEC", "Output"), energy);
  EXPECT_GE(*Output<double>(program, 16, "DEC", "Output"), energy - 2000.0 * 60.0 / 3600.0);
  EXPECT_EQ(*Output<uint8_t>(program, 13, "BOOL", "Output"), held);
  *Output<uint8_t>(program, 1, "BOOL", "Boolean") = !held;
  for (int k = 0; k < 2; k++) {
    g_MonotonicMs += 20;
    g_WallMs += 20;
    WorkerPass(&g_MonotonicMs);
  }
  EXPECT_EQ(*Output<uint8_t>(program, 13, "BOOL", "Output"), held);
  EXPECT_EQ(*Output<uint8_t>(program, 13, "BOOL", "Blocked"), 1);
  EXPECT_DOUBLE_EQ(*Output<double>(program, 13, "DEC", "Time"), deadline - g_WallMs / 1000.0);
}

}  // namespace
