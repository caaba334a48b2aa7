#!/usr/bin/python3
"""Reader of time-series files TS/<uuid>.ts, written from the file layout.

read(path) gives the header fields and {slot time: value} of every valid slot;
run as a program it prints the header line and one "time value" line per slot.
"""
import struct
import sys


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc ^ 0xFFFF


BITS = [0, 8, 16, 32, 64, 8, 16, 32, 64, 1, 32, 64, 1024, 136, 128, 48, 48, 32]
FMT = {1: '>B', 2: '>H', 3: '>I', 4: '>Q', 5: '>b', 6: '>h', 7: '>i', 8: '>q', 10: '>f', 11: '>d'}


def read(path):
    """(header dict, {time: value}); values are python numbers, texts or hex texts."""
    data = open(path, 'rb').read()
    ver = data[0]
    if ver == 3:
        hl = 68
        uid, start, end, interval, cap, off, typ = struct.unpack('>16sQQQQQB', data[1:58])
        unit = data[58:66]
    else:
        hl = 52
        uid, start, end, interval, typ = struct.unpack('>16sQQQB', data[1:42])
        unit = data[42:50]
        cap = off = 0
    (stored,) = struct.unpack('>H', data[hl - 2:hl])
    B = BITS[typ]
    W = B // 8
    bs = B + 2
    nblocks = (len(data) - hl) // bs
    header = dict(version=ver, uuid=uid.hex(), start=start, end=end, interval=interval, capacity=cap, offset=off,
                  type=typ, unit=unit.rstrip(b'\0').decode(), crc_ok=crc16(data[1:hl - 2]) == stored,
                  blocks=nblocks)
    slots = {}
    K = cap // 8
    base = start - off * 8 * interval
    for p in range(nblocks):
        blk = data[hl + p * bs:hl + (p + 1) * bs]
        valid = blk[B]
        t0 = base + (off + (p - off) % K) * 8 * interval if K else start + p * 8 * interval
        for i in range(8):
            if not (valid >> i) & 1:
                continue
            t = t0 + i * interval
            if K and not (start <= t < end):
                continue
            if typ == 0:
                v = None
            elif typ == 9:
                v = (blk[0] >> i) & 1
            elif typ in FMT:
                v = struct.unpack(FMT[typ], blk[i * W:(i + 1) * W])[0]
            elif typ == 12:
                v = blk[i * W:(i + 1) * W].split(b'\0')[0].decode()
            else:
                v = blk[i * W:(i + 1) * W].hex()
            slots[t] = v
    return header, slots


def main():
    header, slots = read(sys.argv[1])
    h = header
    print('header', h['version'], h['uuid'], h['start'], h['end'], h['interval'], h['capacity'], h['offset'], h['type'],
          h['unit'], 'crc-ok' if h['crc_ok'] else 'crc-bad', h['blocks'])
    for t in sorted(slots):
        v = slots[t]
        print(t, '-' if v is None else repr(v) if isinstance(v, float) else v)


if __name__ == '__main__':
    main()
