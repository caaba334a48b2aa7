#!/usr/bin/python3
# Independent reader of a hardware.dat image: the block format with its own CRC
# loop, the start block, the table and file chains. Prints one line per file
# ("path size hexbytes") and the checksum vectors; exits 1 on a malformed store.
import struct
import sys

def crc16(start, data):
    reg = start
    for b in data:
        reg ^= b
        for _ in range(8):
            reg = (reg >> 1) ^ 0x8408 if reg & 1 else reg >> 1
    return start & ~reg & 0xFFFF

def block(img, n):
    raw = img[n * 64:(n + 1) * 64]
    sanity, flags = struct.unpack(">HB", raw[:3])
    (stored,) = struct.unpack(">H", raw[62:64])
    if stored != crc16(1337, raw[:62]) or sanity != 0x4F43 or flags & 0xC0 != 0x40:
        return None, flags
    return raw[3:62], flags

def main():
    if sys.argv[1] == "vectors":
        print("%04x %04x" % (crc16(0xFFFF, b"123456789"), crc16(1337, b"abc")))
        cleared = struct.pack(">HB", 0x4F43, 0x40) + bytes(59)
        print("%04x" % crc16(1337, cleared))
        return 0
    img = open(sys.argv[1], "rb").read()
    if len(img) != 32768:
        print("size", len(img)); return 1
    start, _ = block(img, 0)
    if start is None or start[0] != 1 or start[1:5] != b"OVEX":
        print("start block"); return 1
    entries = []
    for t in range(42):
        data, flags = block(img, 1 + t)
        if data is None or not flags & 0x20:
            print("table block", 1 + t); return 1
        for s in range(3):
            typ, parent, first, name, size = struct.unpack(">BHH8sI", data[s * 17:s * 17 + 17])
            entries.append((typ, parent, first, name.rstrip(b"\0").decode(), size))
    def path(i):
        parts = []
        while i != 0:
            parts.append(entries[i][3]); i = entries[i][1]
        return "/" + "/".join(reversed(parts))
    for i, (typ, parent, first, name, size) in enumerate(entries):
        if typ != 2:
            continue
        content = b""
        b = first
        while b and len(content) < size:
            data, _ = block(img, b)
            if data is None or data[0] != 3:
                print("chain", path(i)); return 1
            content += data[3:59]
            b = struct.unpack(">H", data[1:3])[0]
        print(path(i), size, content[:size].hex())
    return 0

sys.exit(main())
