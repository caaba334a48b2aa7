#!/usr/bin/python3
# Sensor curve oracle: writes a Pt1000 curve (IEC 60751, R0 1000, A 3.9083e-3,
# B -5.775e-7, 0..200 degrees in steps of 5) to argv[1] and prints
# "raw numpy.interp(raw)" for a spread of resistances, outside the ends too.
import json
import sys

import numpy

A, B = 3.9083e-3, -5.775e-7
temps = numpy.arange(0.0, 205.0, 5.0)
values = [float(numpy.float32(1000.0 * (1 + A * t + B * t * t))) for t in temps]
with open(sys.argv[1], "w") as f:
    json.dump({"start": 0, "step": 5, "values": values, "measurement": "Ohm", "name": "Pt1000 (IEC 60751)"}, f)
for raw in numpy.linspace(990.0, 1780.0, 97):
    raw32 = float(numpy.float32(raw))
    print("%.9g %.9g" % (raw32, numpy.interp(raw32, values, temps)))
