# Two-node building simulated from the thermal model's physics with known rates:
# heating schedule, outdoor swing, measurement noise. Prints one sample a line
# ("S monotonic_ms indoor outdoor demand_percent"), then the true end state
# ("T air masonry") and the true air temperature over a forecast scenario
# ("F air" every 15 minutes: 3 h off, then 3 h full heating at outdoor 0).
# Stepping mode ("step [seed]"): prints the first sample, then for every heat
# fraction read from standard input (one a line) advances one minute and prints
# the next sample ("S monotonic_ms indoor outdoor true_air").
import math, random, sys

R0, R1, R2, R3, R4 = 0.9, 0.08, 0.02, 0.01, 12.0
stepping = len(sys.argv) > 1 and sys.argv[1] == "step"
days = float(sys.argv[1]) if len(sys.argv) > 1 and not stepping else 5
random.seed(int(sys.argv[2]) if len(sys.argv) > 2 else 7)

def deriv(ta, tm, q, to):
    return (R0 * (tm - ta) + R1 * (to - ta) + R4 * q,
            R2 * (ta - tm) + R3 * (to - tm))

def rk4(ta, tm, q, to, seconds, steps):
    h = seconds / steps / 3600.0
    for _ in range(steps):
        a1, m1 = deriv(ta, tm, q, to)
        a2, m2 = deriv(ta + h / 2 * a1, tm + h / 2 * m1, q, to)
        a3, m3 = deriv(ta + h / 2 * a2, tm + h / 2 * m2, q, to)
        a4, m4 = deriv(ta + h * a3, tm + h * m3, q, to)
        ta += h / 6 * (a1 + 2 * a2 + 2 * a3 + a4)
        tm += h / 6 * (m1 + 2 * m2 + 2 * m3 + m4)
    return ta, tm

def outdoor(t):
    return 2.0 + 4.0 * math.sin(2 * math.pi * (t / 86400.0 - 0.3))

ta, tm = 15.0, 14.0
q = 0.0
t = 0
start_ms = 5000
if stepping:
    while True:
        print("S %d %.6f %.6f %.9f" % (start_ms + t * 1000, ta + random.gauss(0, 0.05), outdoor(t), ta), flush=True)
        line = sys.stdin.readline()
        if not line:
            sys.exit(0)
        q = min(1.0, max(0.0, float(line)))
        ta, tm = rk4(ta, tm, q, outdoor(t + 30), 60, 6)
        t += 60
for i in range(int(days * 1440)):
    hour = (t % 86400) / 3600.0
    if 5 <= hour < 7:
        q = 1.0
    elif 7 <= hour < 21:
        q = min(1.0, max(0.0, (21.0 - ta) * 0.6 + 0.12))
    else:
        q = 0.0
    to = outdoor(t)
    meas = ta + random.gauss(0, 0.05)
    print("S %d %.6f %.6f %.6f" % (start_ms + t * 1000, meas, to, q * 100))
    ta, tm = rk4(ta, tm, q, to, 60, 6)
    t += 60
print("T %.9f %.9f" % (ta, tm))
for k in range(24):
    q = 0.0 if k < 12 else 1.0
    ta, tm = rk4(ta, tm, q, 0.0, 900, 90)
    print("F %.9f" % ta)
