// Positional PID controller on doubles with a proportional band, output limits
// with anti-windup, a thresholded trapezoidal integral, a bias, direct or reverse
// action and a bumpless hand-over from a forced output. The record lives in its
// owner's storage; nothing is allocated.
#pragma once

#include <cstdint>

struct PID2 {
  double* input;     // measured value
  double* output;    // written by the controller
  double* setpoint;
  double lastOutput;  // last computed output after limiting
  double band;        // error that moves the output across its whole range
  double ti;          // integral time; 0 or less: no trapezoidal integral
  double td;          // derivative time
  double outMax;
  double outMin;
  double threshold;   // the trapezoidal integral runs while |error| >= threshold
  double bias;
  double integral;       // in output units
  double integralError;  // error of the last trapezoidal step
  double lastError;
  double lastTime;    // seconds; 0: not yet stamped
  double sampleTime;
  int32_t direction;  // 0 direct (setpoint - input), 1 reverse
  uint8_t integralActive;
};

// Binds the three doubles, sets sample time 1.0, limits 0..100, direct action,
// threshold and bias (a value that is not finite counts as 0), clears the integral,
// the stored errors, the time stamp and the flag, clamps *output into 0..100 and
// applies PID2_tune. 0.
int PID2_init(PID2* pid, double* input, double* output, double* setpoint, double band, double ti,
              double td, double threshold, double bias);
// Takes all three when none is negative and all are finite; otherwise changes nothing.
// A band of 0 makes the controller act on/off.
void PID2_tune(PID2* pid, double band, double ti, double td);
// Sets the limits when both are finite and min < max and clamps *output into them.
void PID2_limits(PID2* pid, double min, double max);
// Sets the sample time; anything but a finite value above 0 is ignored.
void PID2_setsampletime(PID2* pid, double seconds);
// 0 direct, 1 reverse.
void PID2_direction(PID2* pid, int32_t direction);
// First call stamps the time and answers 0; then 1 once sampleTime has passed
// since the stamp. Does not move the stamp.
int PID2_need_compute(PID2* pid, double now);
// One step: writes *output and the state. A non-finite error, time or result
// leaves everything unchanged. Always 1.
int PID2_compute(PID2* pid, double now);
// Bumpless hand-over: *output becomes the value clamped into the limits and the
// integral is set so that the next step continues from it; the time stamp is
// cleared. A non-finite value or error changes nothing.
void PID2_setOutput(PID2* pid, double value);
