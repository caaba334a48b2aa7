#!/usr/bin/python3
# Reference of the combine modes with python's struct. Each argument is
# "mode:value:scale:offset" (write: the registers of the value, hex words) or
# "read:mode:scale:offset:w0,w1,..." (the value the registers give).
# Writes one answer line per argument; "ERR" where nothing is written.
import math, struct, sys

def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]

def words(data, little):
    w = [data[i:i + 2].hex() for i in range(0, len(data), 2)]
    return list(reversed(w)) if little else w

def clamp(x, lo, hi):
    return lo if x < lo else hi if x > hi else x

def write(mode, value, scale, offset):
    little = mode.endswith("_le")
    scaled = (value - offset) / scale
    if mode in ("raw16", "raw16s"):
        s = f32(scaled)
        if math.isnan(s):
            return "ERR"
        lo, hi = (0, 65535) if mode == "raw16" else (-32768, 32767)
        x = clamp(int(s) if abs(s) < 1e300 else (hi if s > 0 else lo), lo, hi)
        return struct.pack(">H" if mode == "raw16" else ">h", x).hex()
    if mode.startswith("float32"):
        return ",".join(words(struct.pack(">f", scaled), little))
    if mode.startswith("float64"):
        return ",".join(words(struct.pack(">d", scaled), little))
    if math.isnan(value):
        return "ERR"
    kind = {"uint32": (">I", 0, 2**32 - 1), "int32": (">i", -2**31, 2**31 - 1),
            "uint64": (">Q", 0, 2**64 - 1), "int64": (">q", -2**63, 2**63 - 1)}[mode[:-3]]
    x = clamp(int(value) if abs(value) < 1e300 else (kind[2] if value > 0 else kind[1]), kind[1], kind[2])
    return ",".join(words(struct.pack(kind[0], x), little))

def read(mode, scale, offset, regs):
    data = b"".join(bytes.fromhex(w) for w in (reversed(regs) if mode.endswith("_le") else regs))
    code = {"raw16": ">H", "raw16s": ">h", "uint32": ">I", "int32": ">i", "float32": ">f",
            "uint64": ">Q", "int64": ">q", "float64": ">d"}[mode[:-3] if mode[-3:] in ("_be", "_le") else mode]
    x = struct.unpack(code, data)[0]
    if code in (">d",):
        return repr(x * scale + offset)
    if code in (">Q", ">q"):
        return str(x) if scale == 1 and offset == 0 else repr(f32(x * scale + offset))
    return repr(f32(f32(f32(x) * f32(scale)) + f32(offset)))

for arg in sys.argv[1:]:
    p = arg.split(":")
    if p[0] == "read":
        print(read(p[1], float(p[2]), float(p[3]), p[4].split(",")))
    else:
        print(write(p[0], float(p[1]), float(p[2]), float(p[3])))
