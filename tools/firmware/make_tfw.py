#!/usr/bin/python3
"""Builds a board firmware image (.tfw, big-endian): the MD5 of the body, the
body length, then the body: a header (4 bytes, release channel, model name, a
text, model id, version, release kind, record count), the records (a length
byte and its bytes each) and a 10-byte trailer (4, 4, 2 bytes)."""
import argparse
import hashlib
import struct
import sys
import zlib


def body(channel, model, model_id, version, kind, records, note="ovex test image"):
    out = bytearray(b"TFW1")
    for text in (channel, model, note):
        out += text.encode() + b"\0"
    out += struct.pack(">BI", model_id, version)
    out += kind.encode() + b"\0"
    out += struct.pack(">I", len(records))
    data = bytearray()
    for r in records:
        if len(r) > 255:
            raise ValueError("a record holds at most 255 bytes")
        out += bytes([len(r)]) + r
        data += r
    out += struct.pack(">IIH", zlib.crc32(data), len(data), version & 0xFFFF)
    return bytes(out)


def image(channel, model, model_id, version, kind, records, corrupt=False, length_delta=0):
    b = body(channel, model, model_id, version, kind, records)
    digest = hashlib.md5(b).digest()
    if corrupt:
        digest = bytes([digest[0] ^ 0xFF]) + digest[1:]
    return digest + struct.pack(">I", len(b) + length_delta) + b


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--out", required=True)
    p.add_argument("--channel", default="stable")
    p.add_argument("--model", default="OVX-IO")
    p.add_argument("--model-id", type=int, default=3)
    p.add_argument("--version", type=int, required=True)
    p.add_argument("--kind", default="production")
    p.add_argument("--records", type=int, default=8, help="number of records")
    p.add_argument("--record-size", type=int, default=64)
    p.add_argument("--corrupt", action="store_true", help="a wrong MD5")
    p.add_argument("--pad", type=int, default=0, help="bytes of padding inside one extra record run (large images)")
    a = p.parse_args()
    records = [bytes((a.version * 31 + i * 7 + j) & 0xFF for j in range(a.record_size)) for i in range(a.records)]
    records += [bytes(255)] * (a.pad // 256)
    with open(a.out, "wb") as f:
        f.write(image(a.channel, a.model, a.model_id, a.version, a.kind, records, a.corrupt))
    return 0


if __name__ == "__main__":
    sys.exit(main())
