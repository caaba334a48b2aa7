// PID2: the gain from the band, the anti-windup limits, the thresholded
// trapezoidal integral, the hand-over, and the guards against band 0 and values
// that are not finite.
#include "PID2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Loop {
  double input = 0, output = 0, setpoint = 0;
  PID2 pid{};
  Loop(double band, double ti, double td, double threshold = 0, double bias = 0) {
    PID2_init(&pid, &input, &output, &setpoint, band, ti, td, threshold, bias);
  }
};

TEST(PID2, ProportionalBandGivesTheGain) {
  Loop l(10, 0, 0);
  l.setpoint = 21;
  l.input = 20;
  PID2_compute(&l.pid, 5);
  // P = 100 / 10 * 1; the plain integral step adds sampleTime * e.
  EXPECT_DOUBLE_EQ(l.output, 10 + 1);
  EXPECT_DOUBLE_EQ(l.pid.integral, 1);
  EXPECT_DOUBLE_EQ(l.pid.lastError, 1);
  EXPECT_DOUBLE_EQ(l.pid.lastTime, 5);
}

TEST(PID2, ReverseActionNegatesTheError) {
  Loop l(10, 0, 0);
  PID2_direction(&l.pid, 1);
  l.setpoint = 20;
  l.input = 22;
  PID2_compute(&l.pid, 1);
  EXPECT_DOUBLE_EQ(l.pid.lastError, 2);
}

TEST(PID2, OutputBeyondALimitMovesTheIntegral) {
  Loop l(10, 0, 0, 0, 20);  // bias 20
  l.setpoint = 10;          // e = 10: P = 100, I' = 10, out = 130
  PID2_compute(&l.pid, 1);
  EXPECT_DOUBLE_EQ(l.output, 100);
  EXPECT_DOUBLE_EQ(l.pid.lastOutput, 100);
  EXPECT_DOUBLE_EQ(100 + l.pid.integral + 0 + 20, 100);
  l.setpoint = -10;  // below the lower limit
  PID2_compute(&l.pid, 2);
  EXPECT_DOUBLE_EQ(l.output, 0);
  double d = (-10 - 10) / 1.0 * 0;
  EXPECT_DOUBLE_EQ(-100 + l.pid.integral + d + 20, 0);
}

TEST(PID2, ThresholdChoosesTheIntegralStep) {
  struct Row {
    double error, threshold;
    double integral;  // after one step from 0
    uint8_t active;
    double integralError;
  } rows[] = {
      // |e| below the threshold: the plain step sampleTime * e.
      {0.3, 0.5, 0.3, 0, 0},
      // |e| at the threshold: the trapezoid Kp / ti * (e + 0) / 2 = 10 / 100 * 1 / 2.
      {1.0, 1.0, 0.05, 1, 1.0},
      {0.0, 0.0, 0.0, 0, 0},
  };
  for (const Row& r : rows) {
    Loop l(10, 100, 0, r.threshold);
    PID2_setsampletime(&l.pid, 1);
    l.setpoint = r.error;
    PID2_compute(&l.pid, 1);
    EXPECT_DOUBLE_EQ(l.pid.integral, r.integral) << r.error;
    EXPECT_EQ(l.pid.integralActive, r.active) << r.error;
    EXPECT_DOUBLE_EQ(l.pid.integralError, r.integralError) << r.error;
  }
}

TEST(PID2, TrapezoidalStepStaysWithinTheLimits) {
  // The trapezoid alone would carry the output past outMax: it is limited like
  // the provisional step, the integral absorbing the excess.
  Loop l(10, 0.01, 0, 0, 0);
  l.setpoint = 5;  // P = 50, provisional I' = 5 (in range); trapezoid I' = 1000 * 5 / 2
  PID2_compute(&l.pid, 1);
  EXPECT_DOUBLE_EQ(l.output, 100);
  EXPECT_DOUBLE_EQ(l.pid.lastOutput, 100);
  EXPECT_DOUBLE_EQ(50 + l.pid.integral, 100);
  EXPECT_EQ(l.pid.integralActive, 1);
}

TEST(PID2, SettersIgnoreWhatTheyCannotTake) {
  Loop l(10, 20, 30, 0.5, 1);
  PID2_tune(&l.pid, 5, -1, 2);
  PID2_tune(&l.pid, kNaN, 1, 2);
  PID2_tune(&l.pid, 5, kInf, 2);
  EXPECT_EQ(l.pid.band, 10);
  EXPECT_EQ(l.pid.ti, 20);
  EXPECT_EQ(l.pid.td, 30);
  PID2_limits(&l.pid, 100, 0);
  PID2_limits(&l.pid, kNaN, 50);
  PID2_limits(&l.pid, 0, kInf);
  EXPECT_EQ(l.pid.outMin, 0);
  EXPECT_EQ(l.pid.outMax, 100);
  l.output = 80;
  PID2_limits(&l.pid, 10, 50);
  EXPECT_EQ(l.output, 50);
  for (double t : {0.0, -1.0, kNaN, kInf}) PID2_setsampletime(&l.pid, t);
  EXPECT_EQ(l.pid.sampleTime, 1.0);
  Loop bad(10, 0, 0, kNaN, kInf);
  EXPECT_EQ(bad.pid.threshold, 0);
  EXPECT_EQ(bad.pid.bias, 0);
}

TEST(PID2, NonFiniteInputsLeaveTheStateAlone) {
  Loop l(10, 50, 1);
  l.setpoint = 21;
  l.input = 20;
  PID2_compute(&l.pid, 1);
  PID2 before = l.pid;
  double out = l.output;
  for (double bad : {kNaN, kInf, -kInf}) {
    l.input = bad;
    EXPECT_EQ(PID2_compute(&l.pid, 2), 1);
    PID2_setOutput(&l.pid, 40);
    l.input = 20;
    PID2_setOutput(&l.pid, bad);
    EXPECT_EQ(l.output, out);
    EXPECT_EQ(l.pid.integral, before.integral);
    EXPECT_EQ(l.pid.lastTime, before.lastTime);
    EXPECT_EQ(l.pid.lastError, before.lastError);
  }
}

TEST(PID2, BandZeroActsOnOff) {
  Loop l(0, 10, 0);
  l.pid.integral = 7;
  struct Row { double error, output; } rows[] = {{0.5, 100}, {-0.5, 0}, {0, 7}};
  for (const Row& r : rows) {
    l.setpoint = r.error;
    PID2_compute(&l.pid, 1);
    EXPECT_EQ(l.output, r.output) << r.error;
    EXPECT_EQ(l.pid.integral, 7) << r.error;
    EXPECT_TRUE(std::isfinite(l.pid.lastOutput));
  }
  l.setpoint = 1;
  PID2_setOutput(&l.pid, 30);
  EXPECT_EQ(l.output, 30);
  EXPECT_EQ(l.pid.integral, 7);
}

// A refused band, ti or td leaves defined values, whatever the record held before.
TEST(PID2, InitWithRefusedTuningStartsFromZero) {
  struct Row {
    double band, ti, td;
  } rows[] = {{-1, 10, 0}, {10, kNaN, 0}, {10, 10, -kInf}, {kNaN, kNaN, kNaN}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.band);
    double input = 20, output = 0, setpoint = 21;
    PID2 pid;
    memset(&pid, 0xC7, sizeof pid);  // garbage: each double about -1e36
    PID2_init(&pid, &input, &output, &setpoint, r.band, r.ti, r.td, 0, 0);
    EXPECT_EQ(pid.band, 0.0);
    EXPECT_EQ(pid.ti, 0.0);
    EXPECT_EQ(pid.td, 0.0);
    EXPECT_EQ(pid.lastOutput, 0.0);
    PID2_compute(&pid, 1);
    EXPECT_EQ(output, 100.0) << "band 0: on/off";
    EXPECT_EQ(pid.integral, 0.0);
    EXPECT_EQ(pid.lastOutput, 100.0);
  }
}

TEST(PID2, HandOverIsBumpless) {
  Loop l(10, 0, 2, 0, 5);
  l.setpoint = 22;
  l.input = 20;
  PID2_compute(&l.pid, 1);
  PID2_setOutput(&l.pid, 150);  // clamped to 100
  EXPECT_DOUBLE_EQ(l.output, 100);
  EXPECT_EQ(l.pid.lastTime, 0);
  EXPECT_EQ(PID2_need_compute(&l.pid, 40), 0);
  EXPECT_EQ(l.pid.lastTime, 40);
  EXPECT_EQ(PID2_need_compute(&l.pid, 40.5), 0);
  EXPECT_EQ(PID2_need_compute(&l.pid, 41), 1);
  // Same error, no derivative change: the next step continues from the forced value
  // plus the plain integral step.
  PID2_compute(&l.pid, 41);
  EXPECT_DOUBLE_EQ(l.output, 100);
  PID2_setOutput(&l.pid, 30);
  EXPECT_DOUBLE_EQ(l.output, 30);
  EXPECT_DOUBLE_EQ(20 + l.pid.integral + 0 + 5, 30);
}

}  // namespace
