#!/usr/bin/python3
"""Sends one command to the panel simulator's control socket and prints the answer.

  tools/panel/panelctl.py knob 1        # the knob one step clockwise (-1, 4, -4 ...)
  tools/panel/panelctl.py press         # a short press; "hold 700" holds 700 ms
  tools/panel/panelctl.py state         # display on/off and counters

The socket defaults to run/panel/control.sock (as scripts/run starts it); --socket PATH names another.
"""
import socket
import sys


def main(argv):
    path = "run/panel/control.sock"
    if len(argv) >= 2 and argv[0] == "--socket":
        path, argv = argv[1], argv[2:]
    if not argv:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with socket.socket(socket.AF_UNIX) as s:
        s.connect(path)
        s.sendall((" ".join(argv) + "\n").encode())
        answer = b""
        while not answer.endswith(b"\n"):
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
    text = answer.decode(errors="replace").strip()
    print(text)
    return 0 if text.startswith("ok") else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
