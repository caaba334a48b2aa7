// PID2: see PID2.h. The gain is derived from the band on every step,
// Kp = (outMax - outMin) / band; a band of 0 gives an infinite gain, which the
// step turns into on/off action instead of letting infinities into the state.
#include "PID2.h"

#include <cmath>

static double s_Clamp(const PID2* pid, double v) {
  if (v > pid->outMax) return pid->outMax;
  if (v < pid->outMin) return pid->outMin;
  return v;
}

static double s_Error(const PID2* pid) {
  double e = *pid->setpoint - *pid->input;
  return pid->direction == 1 ? -e : e;
}

int PID2_init(PID2* pid, double* input, double* output, double* setpoint, double band, double ti,
              double td, double threshold, double bias) {
  pid->input = input;
  pid->output = output;
  pid->setpoint = setpoint;
  pid->sampleTime = 1.0;
  pid->outMin = 0.0;
  pid->outMax = 100.0;
  pid->direction = 0;
  pid->threshold = std::isfinite(threshold) ? threshold : 0.0;
  pid->bias = std::isfinite(bias) ? bias : 0.0;
  pid->integral = 0.0;
  pid->integralError = 0.0;
  pid->lastError = 0.0;
  pid->lastTime = 0.0;
  pid->integralActive = 0;
  // Defined before the tuning, which may refuse them: band 0 is on/off.
  pid->band = 0.0;
  pid->ti = 0.0;
  pid->td = 0.0;
  pid->lastOutput = 0.0;
  if (*output > 100.0) *output = 100.0;
  else if (*output < 0.0) *output = 0.0;
  PID2_tune(pid, band, ti, td);
  return 0;
}

void PID2_tune(PID2* pid, double band, double ti, double td) {
  if (!std::isfinite(band) || !std::isfinite(ti) || !std::isfinite(td)) return;
  if (band < 0 || ti < 0 || td < 0) return;
  pid->band = band;
  pid->ti = ti;
  pid->td = td;
}

void PID2_limits(PID2* pid, double min, double max) {
  if (!std::isfinite(min) || !std::isfinite(max) || !(min < max)) return;
  pid->outMin = min;
  pid->outMax = max;
  *pid->output = s_Clamp(pid, *pid->output);
}

void PID2_setsampletime(PID2* pid, double seconds) {
  if (std::isfinite(seconds) && seconds > 0) pid->sampleTime = seconds;
}

void PID2_direction(PID2* pid, int32_t direction) { pid->direction = direction; }

int PID2_need_compute(PID2* pid, double now) {
  if (pid->lastTime == 0) {
    pid->lastTime = now;
    return 0;
  }
  return now - pid->lastTime >= pid->sampleTime ? 1 : 0;
}

int PID2_compute(PID2* pid, double now) {
  const double e = s_Error(pid);
  if (!std::isfinite(e) || !std::isfinite(now)) return 1;
  const double kp = (pid->outMax - pid->outMin) / pid->band;
  const double d = (e - pid->lastError) / pid->sampleTime * pid->td;
  double integral = pid->integral;
  double out;
  uint8_t active = 0;
  double integralError = pid->integralError;
  if (!std::isfinite(kp) && e != 0) {
    // Band 0: on/off at the limit the error points to; the integral stays.
    out = e > 0 ? pid->outMax : pid->outMin;
  } else {
    const double p = std::isfinite(kp) ? kp * e : 0.0;
    integral += pid->sampleTime * e;
    out = p + integral + d + pid->bias;
    if (out <= pid->outMax && out >= pid->outMin && pid->ti > 0) {
      if (std::fabs(e) >= pid->threshold && e != 0) {
        integral = pid->integral + (kp / pid->ti) * (e + pid->integralError) / 2;
        out = p + integral + d + pid->bias;
        active = 1;
      }
      integralError = std::fabs(e) >= pid->threshold ? e : 0.0;
    }
    // Anti-windup: the integral absorbs what lies beyond the limit.
    if (out > pid->outMax) {
      integral -= out - pid->outMax;
      out = pid->outMax;
    } else if (out < pid->outMin) {
      integral += pid->outMin - out;
      out = pid->outMin;
    }
  }
  if (!std::isfinite(out) || !std::isfinite(integral)) return 1;
  pid->lastOutput = out;
  pid->integralActive = active;
  pid->integralError = integralError;
  pid->lastTime = now;
  pid->integral = integral;
  pid->lastError = e;
  *pid->output = out;
  return 1;
}

void PID2_setOutput(PID2* pid, double value) {
  const double e = s_Error(pid);
  if (!std::isfinite(value) || !std::isfinite(e)) return;
  value = s_Clamp(pid, value);
  const double kp = (pid->outMax - pid->outMin) / pid->band;
  const double d = (e - pid->lastError) / pid->sampleTime * pid->td;
  pid->lastTime = 0;
  if (!std::isfinite(kp) && e != 0) {
    // Band 0: no finite integral reproduces the value; keep it and force the output.
    *pid->output = value;
    return;
  }
  const double p = std::isfinite(kp) ? kp * e : 0.0;
  pid->integral = value - p - d - pid->bias;
  *pid->output = p + pid->integral + d + pid->bias;
}
