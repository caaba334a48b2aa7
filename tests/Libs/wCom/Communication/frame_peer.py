#!/usr/bin/python3
"""An independent reader and writer of link frames, written from the frame
layout alone: kind (0xFF, 0xAA, 0xAB, 0xAC), body length (2 bytes, big-endian),
CRC-16/X-25 of those three bytes, the body, and the body's CRC when the body is
not empty.

  frame_peer.py decode FILE        one line per frame: "<kind hex> <body hex>",
                                   "crc" for a frame whose CRC fails
  frame_peer.py encode FILE K:HEX..  writes one frame per argument
  frame_peer.py serve pty|tcp NAMEFILE LOG [SEND_HEX [EVERY_MS]]
      a live peer for at most 60 s: on a pseudo-terminal pair (the slave's path
      written to NAMEFILE) or on a listener at 127.0.0.1 (its port written to
      NAMEFILE, one connection at a time). Every frame received is logged to LOG
      as a decode line; data frames are sent back, a handshake request is
      confirmed, a keep-alive goes out every 500 ms and, with SEND_HEX, a data
      frame of that body every EVERY_MS (default 200) ms.
"""
import os
import select
import socket
import sys
import time
import tty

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


def take_frames(buffer):
    """Complete frames at the start of buffer: (frames, rest); bad bytes are skipped."""
    frames, i = [], 0
    while True:
        while i < len(buffer) and buffer[i] not in KINDS:
            i += 1
        if i + 5 > len(buffer):
            return frames, buffer[i:]
        head = buffer[i:i + 3]
        if crc_x25(head) != int.from_bytes(buffer[i + 3:i + 5], "big"):
            frames.append((None, b""))
            i += 1
            continue
        length = int.from_bytes(head[1:3], "big")
        if length > 500:
            i += 1
            continue
        end = i + 5 + length + (2 if length else 0)
        if end > len(buffer):
            return frames, buffer[i:]
        body = buffer[i + 5:i + 5 + length]
        if length and crc_x25(body) != int.from_bytes(buffer[end - 2:end], "big"):
            frames.append((None, b""))
            i += 1
            continue
        frames.append((head[0], body))
        i = end


def serve(kind, name_file, log_path, send_hex=None, every_ms=200):
    listener, stream = None, None
    if kind == "pty":
        master, slave = os.openpty()
        tty.setraw(master)
        tty.setraw(slave)
        os.set_blocking(master, False)
        stream = master
        name = os.ttyname(slave)
    else:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        name = str(listener.getsockname()[1])
    with open(name_file + ".tmp", "w") as f:
        f.write(name)
    os.rename(name_file + ".tmp", name_file)
    log = open(log_path, "a", buffering=1)
    connection, buffer = None, b""
    send = bytes.fromhex(send_hex) if send_hex else None
    next_alive = next_send = 0.0
    deadline = time.monotonic() + 60

    def write(data):
        try:
            if kind == "pty":
                os.write(stream, data)
            elif connection:
                connection.sendall(data)
        except OSError:
            pass

    while time.monotonic() < deadline:
        if kind == "tcp" and connection is None:
            ready, _, _ = select.select([listener], [], [], 0.05)
            if ready:
                connection, _ = listener.accept()
                buffer = b""
            continue
        fd = stream if kind == "pty" else connection.fileno()
        ready, _, _ = select.select([fd], [], [], 0.02)
        if ready:
            try:
                data = os.read(fd, 4096) if kind == "pty" else connection.recv(4096)
            except OSError:
                data = b"" if kind == "tcp" else None
            if data == b"" and kind == "tcp":
                connection.close()
                connection = None
                continue
            frames, buffer = take_frames(buffer + (data or b""))
            for frame_kind, body in frames:
                log.write("crc\n" if frame_kind is None else "%02x %s\n" % (frame_kind, body.hex()))
                if frame_kind == 0xFF:
                    write(frame(0xFF, body))
                elif frame_kind == 0xAB:
                    write(frame(0xAC, b""))
        now = time.monotonic()
        if now >= next_alive:
            next_alive = now + 0.5
            write(frame(0xAA, b""))
        if send is not None and now >= next_send:
            next_send = now + every_ms / 1000.0
            write(frame(0xFF, send))


def main():
    if sys.argv[1] == "decode":
        with open(sys.argv[2], "rb") as f:
            print("\n".join(decode(f.read())))
        print("crc-check %04x" % crc_x25(b"123456789"))
    elif sys.argv[1] == "serve":
        args = sys.argv[2:]
        serve(args[0], args[1], args[2], args[3] if len(args) > 3 else None,
              int(args[4]) if len(args) > 4 else 200)
    elif sys.argv[1] == "encode":
        with open(sys.argv[2], "wb") as f:
            for arg in sys.argv[3:]:
                kind, body = arg.split(":")
                f.write(frame(int(kind, 16), bytes.fromhex(body)))


main()
