#!/usr/bin/python3
"""Cuts a file by the chunk rule alone, with the gear table read from the C++
source, and prints one line per chunk: size and SHA-256."""
import hashlib
import re
import sys

source, path = sys.argv[1], sys.argv[2]
text = open(source).read()
table = text[text.index("SnapshotsChunker_Gear[256] = {"):]
table = table[:table.index("};")]
gear = [int(v, 16) for v in re.findall(r"0x([0-9A-Fa-f]{8})", table)]
assert len(gear) == 256

data = open(path, "rb").read()


def cut(buf):
    n = len(buf)
    if n <= 2048:
        return n
    limit = min(n, 32768)
    normal = min(limit, 8192)
    h = 0
    for i in range(2048, limit):
        h = ((h << 1) + gear[buf[i]]) & 0xFFFFFFFF
        if (h & (0xFFFE0000 if i < normal else 0xFFE00000)) == 0:
            return i + 1
    return limit


at = 0
while at < len(data):
    n = cut(data[at:at + 32768])
    print(n, hashlib.sha256(data[at:at + n]).hexdigest())
    at += n
