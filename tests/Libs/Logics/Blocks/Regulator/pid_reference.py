#!/usr/bin/python3
"""Reference of the PID regulator block's steps on the PID algorithm.

Reads a scenario {"constants": {name: value}, "steps": [{"now": s, "inputs":
{name: value}}]} from the file named by argv[1]; an input named in a step is
connected with that value (NaN and Infinity as JSON literals), one not named
is unconnected. Prints one JSON line per step:
[Output, Undamped, Raw, Error, IntegralActive].
"""
import json
import math
import sys


class Pid:
    """The positional PID algorithm with a proportional band."""

    def __init__(self, band, ti, td, threshold, bias):
        self.sample = 1.0
        self.out_min, self.out_max = 0.0, 100.0
        self.direction = 0
        self.threshold = threshold if math.isfinite(threshold) else 0.0
        self.bias = bias if math.isfinite(bias) else 0.0
        self.integral = self.integral_error = self.last_error = self.last_time = 0.0
        self.active = 0
        self.band = self.ti = self.td = 0.0
        self.last_output = 0.0
        self.output = 0.0
        self.tune(band, ti, td)

    def tune(self, band, ti, td):
        if not all(math.isfinite(v) for v in (band, ti, td)) or min(band, ti, td) < 0:
            return
        self.band, self.ti, self.td = band, ti, td

    def limits(self, lo, hi):
        if not (math.isfinite(lo) and math.isfinite(hi) and lo < hi):
            return
        self.out_min, self.out_max = lo, hi
        self.output = self.clamp(self.output)

    def clamp(self, v):
        if v > self.out_max:
            return self.out_max
        if v < self.out_min:
            return self.out_min
        return v

    def error(self, measured, setpoint):
        e = setpoint - measured
        return -e if self.direction == 1 else e

    def kp(self):
        span = self.out_max - self.out_min
        if self.band == 0:
            return math.inf
        return span / self.band

    def need_compute(self, now):
        if self.last_time == 0:
            self.last_time = now
            return 0
        return 1 if now - self.last_time >= self.sample else 0

    def compute(self, now, measured, setpoint):
        e = self.error(measured, setpoint)
        if not math.isfinite(e):
            return
        kp = self.kp()
        d = (e - self.last_error) / self.sample * self.td
        integral = self.integral
        active = 0
        ie = self.integral_error
        if not math.isfinite(kp) and e != 0:
            out = self.out_max if e > 0 else self.out_min
        else:
            p = kp * e if math.isfinite(kp) else 0.0
            integral += self.sample * e
            out = p + integral + d + self.bias
            if self.out_min <= out <= self.out_max and self.ti > 0:
                if abs(e) >= self.threshold and e != 0:
                    integral = self.integral + (kp / self.ti) * (e + self.integral_error) / 2
                    out = p + integral + d + self.bias
                    active = 1
                ie = e if abs(e) >= self.threshold else 0.0
            # The regulator relies on the output staying within the limits.
            if out > self.out_max:
                integral -= out - self.out_max
                out = self.out_max
            elif out < self.out_min:
                integral += self.out_min - out
                out = self.out_min
        if not (math.isfinite(out) and math.isfinite(integral)):
            return
        self.last_output, self.active, self.integral_error = out, active, ie
        self.last_time, self.integral, self.last_error = now, integral, e
        self.output = out

    def set_output(self, value, measured, setpoint):
        e = self.error(measured, setpoint)
        if not (math.isfinite(value) and math.isfinite(e)):
            return
        value = self.clamp(value)
        kp = self.kp()
        d = (e - self.last_error) / self.sample * self.td
        self.last_time = 0
        if not math.isfinite(kp) and e != 0:
            self.output = value
            return
        p = kp * e if math.isfinite(kp) else 0.0
        self.integral = value - p - d - self.bias
        self.output = p + self.integral + d + self.bias


def main():
    scenario = json.load(open(sys.argv[1]))
    c = {"SetPoint": 20.0, "Proportional": 1.0, "Integral": 1200.0, "Derivative": 1.0, "LowLimit": 0.0,
         "HighLimit": 100.0, "IntegrErrLimit": 0.0, "Offset": 0.0, "SampleTime": 1.0, "DeadZone": 0.0,
         "Damping": 100.0, "Direction": 0}
    c.update(scenario.get("constants", {}))
    c = {k: float(v) for k, v in c.items()}
    if c["Derivative"] <= 0:
        c["Derivative"] = 1.0
    sp, kp_, ki, kd, lo, hi = c["SetPoint"], c["Proportional"], c["Integral"], c["Derivative"], c["LowLimit"], c["HighLimit"]
    pid = Pid(kp_, ki, kd, c["IntegrErrLimit"], c["Offset"])
    pid.direction = 1 if c["Direction"] == 1 else 0
    pid.limits(lo, hi)
    if math.isfinite(c["SampleTime"]) and c["SampleTime"] > 0:
        pid.sample = c["SampleTime"]
    damping, dead = c["Damping"], c["DeadZone"]
    rate = abs(hi - lo) / damping if damping > 0 and hi != lo else 1.0
    out = undamped = raw = err = 0.0
    active = 0
    measured = 0.0
    first = True
    damped = 0.0
    last_step = 0.0
    for step in scenario["steps"]:
        now = float(step["now"])
        i = {k: float(v) if not isinstance(v, bool) else v for k, v in step.get("inputs", {}).items()}
        if "Temperature" not in i:
            out, err = 0.0, 0.0
        else:
            measured = i["Temperature"]
            if "SetPoint" in i:
                sp = i["SetPoint"]
            tune = False

            def take(name, current, positive=False):
                v = i.get(name)
                if v is None or not math.isfinite(v) or v == current or (positive and not v > 0):
                    return current, False
                return v, True

            kp_, t1 = take("Proportional", kp_)
            ki, t2 = take("Integral", ki)
            kd, t3 = take("Derivative", kd, True)
            lo, l1 = take("LowLimit", lo)
            hi, l2 = take("HighLimit", hi)
            tune = t1 or t2 or t3
            if l1 or l2:
                pid.limits(lo, hi)
                tune = True
            if tune:
                pid.tune(kp_, ki, kd)
            pilot = "Pilot" in i and "Position" in i and i["Pilot"] is True
            if pilot:
                pid.set_output(i["Position"], measured, sp)
            if first:
                pid.compute(now, measured, sp)
                first = False
            elif abs(measured - sp) > dead and pid.need_compute(now) == 1:
                pid.compute(now, measured, sp)
            active = pid.active
            undamped = pid.output
            if pilot:
                out = damped = pid.output
            elif damping <= 0:
                out = pid.output
            else:
                dt = now - last_step if last_step > 0 else 0.0
                last_step = now
                if damped > hi:
                    damped = hi
                if damped < lo:
                    damped = lo
                if pid.output > damped:
                    damped = min(damped + dt * rate, pid.output)
                elif pid.output < damped:
                    damped = max(damped - dt * rate, pid.output)
                out = math.trunc(damped * 100.0) / 100.0
            err = measured - sp
        if math.isnan(out):
            out = 0.0
        if math.isnan(undamped):
            undamped = 0.0
        raw = pid.last_output
        print(json.dumps([out, undamped, raw, err, active]))


main()
