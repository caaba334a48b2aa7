#!/usr/bin/python3
# A scripted stand-in for the Modbus daemon program: takes the command line of
# the link (the socket path last), writes its arguments and pid to
# <socket>.args, listens on the socket and acts out the scenario named by the
# environment variable MODBUS_FAKE:
#   frames  one value frame split over three writes, then two frames in one write
#   late    listens only after 1.5 s
#   exit    exits after 0.2 s without listening
#   close   accepts, then closes the connection and lingers
#   full    sends a header announcing 5000 bytes and 4096 bytes of payload
# Every frame received is appended to <socket>.frames as a hex line. It ends
# when the controller closes its end, or on SIGTERM.
import os, socket, struct, sys, time

path = sys.argv[-1]
mode = os.environ.get("MODBUS_FAKE", "frames")
with open(path + ".args", "w") as f:
    f.write("%d %s\n" % (os.getpid(), " ".join(sys.argv[1:])))
if mode == "exit":
    time.sleep(0.2)
    sys.exit(3)
if mode == "late":
    time.sleep(1.5)
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(path)
server.listen(1)
conn, _ = server.accept()

def frame(t, payload):
    return struct.pack(">BH", t, len(payload)) + payload

if mode == "frames":
    value = frame(4, struct.pack(">BBHH", 1, 3, 100, 2) + struct.pack(">HH", 0x4148, 0x0000))
    for part in (value[:2], value[2:7], value[7:]):
        conn.sendall(part)
        time.sleep(0.05)
    conn.sendall(frame(6, bytes([1, 1])) + frame(5, struct.pack(">BBHB", 1, 3, 100, 145)))
elif mode == "close":
    time.sleep(0.1)
    conn.close()
    time.sleep(30)
    sys.exit(0)
elif mode == "full":
    conn.sendall(struct.pack(">BH", 4, 5000) + bytes(4093))
buffer = b""
while True:
    data = conn.recv(4096)
    if not data:
        break
    buffer += data
    while len(buffer) >= 3:
        t, n = struct.unpack(">BH", buffer[:3])
        if len(buffer) < 3 + n:
            break
        with open(path + ".frames", "a") as f:
            f.write(buffer[:3 + n].hex() + "\n")
        buffer = buffer[3 + n:]
