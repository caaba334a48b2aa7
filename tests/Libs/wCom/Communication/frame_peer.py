#!/usr/bin/python3
"""An independent reader and writer of link frames, written from the frame
layout alone: kind (0xFF, 0xAA, 0xAB, 0xAC), body length (2 bytes, big-endian),
CRC-16/X-25 of those three bytes, the body, and the body's CRC when the body is
not empty.

  frame_peer.py decode FILE        one line per frame: "<kind hex> <body hex>",
                                   "crc" for a frame whose CRC fails
  frame_peer.py encode FILE K:HEX..  writes one frame per argument
"""
import sys

KINDS = (0xFF, 0xAA, 0xAB, 0xAC)


def crc_x25(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc ^ 0xFFFF


def frame(kind, body):
    head = bytes([kind, len(body) >> 8, len(body) & 0xFF])
    out = head + crc_x25(head).to_bytes(2, "big") + body
    if body:
        out += crc_x25(body).to_bytes(2, "big")
    return out


def decode(data):
    lines, i = [], 0
    while i < len(data):
        if data[i] not in KINDS:
            i += 1
            continue
        if i + 5 > len(data):
            break
        head = data[i:i + 3]
        if crc_x25(head) != int.from_bytes(data[i + 3:i + 5], "big"):
            lines.append("crc")
            i += 5
            continue
        length = int.from_bytes(head[1:3], "big")
        body = data[i + 5:i + 5 + length]
        i += 5 + length
        if length:
            if crc_x25(body) != int.from_bytes(data[i:i + 2], "big"):
                lines.append("crc")
                i += 2
                continue
            i += 2
        lines.append("%02x %s" % (head[0], body.hex()))
    return lines


def main():
    if sys.argv[1] == "decode":
        with open(sys.argv[2], "rb") as f:
            print("\n".join(decode(f.read())))
        print("crc-check %04x" % crc_x25(b"123456789"))
    elif sys.argv[1] == "encode":
        with open(sys.argv[2], "wb") as f:
            for arg in sys.argv[3:]:
                kind, body = arg.split(":")
                f.write(frame(int(kind, 16), bytes.fromhex(body)))


main()
