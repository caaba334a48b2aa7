#!/usr/bin/python3
"""Scripted HTTP/1.1 peer for the HTTP client's tests: answers that no real
server gives on request, chosen by the request path.

  http_peer.py PORT        listens on 127.0.0.1:PORT, one thread per connection

Paths:
  /chunks          chunked body "abcdefghijklmnopqrstuvwxyz" + "ABCDE" (sizes 1a and 5),
                   written a few bytes at a time so that every line and chunk is split
  /chunks-ext      the same with chunk extensions ("1a;name=value")
  /chunk-bad       a chunk-size line that is not hexadecimal
  /chunk-flood     a chunk-size line that never ends (more than 1 MiB)
  /headers-33      32 headers, then a Content-Length: 3 as the 33rd, body "abcdef", close
  /status/N        status N with reason "Odd", body "status N"
  /no-reason       a status line without a reason phrase
  /big-head        a head of more than 16 KiB
  /big-body        Content-Length 2 MiB of 'x'
  /close           no length, no chunking: body "until the close", then close
  /short           Content-Length 100 but 10 bytes, then close
  /bad-length      a Content-Length that is not a decimal number
  /silence         reads the request and never answers
  /echo            200 with the request head as body
  /auth-echo       401 with a Digest challenge unless the request carries
                   Authorization; then 200 with the request head as body
  /auth-bare       401 without a challenge unless the request carries
                   Authorization; then 200 with the request head as body
  /slow            Content-Length 30000 of 'y' in pieces of 1000 every 20 ms
"""
import socket
import socketserver
import sys
import time


def read_head(rfile):
    lines = []
    while True:
        line = rfile.readline(65537)
        if not line:
            return None
        lines.append(line)
        if line in (b"\r\n", b"\n"):
            return b"".join(lines)


def body_length(head):
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            return int(value.strip())
    return 0


def dribble(w, data, piece):
    for i in range(0, len(data), piece):
        w.write(data[i:i + piece])
        w.flush()
        time.sleep(0.005)


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        head = read_head(self.rfile)
        if head is None:
            return
        n = body_length(head)
        if n:
            self.rfile.read(n)
        path = head.split(b" ")[1].decode("latin-1").split("?")[0]
        w = self.wfile
        if path in ("/chunks", "/chunks-ext"):
            ext = ";name=value" if path == "/chunks-ext" else ""
            body = ("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "1a%s\r\nabcdefghijklmnopqrstuvwxyz\r\n5%s\r\nABCDE\r\n0\r\n\r\n" % (ext, ext)).encode()
            dribble(w, body, 3)
            time.sleep(0.2)
        elif path == "/chunk-bad":
            w.write(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n")
            time.sleep(0.5)
        elif path == "/chunk-flood":
            w.write(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
            try:
                for _ in range(1100):
                    w.write(b"1" * 1024)
            except OSError:
                pass
            time.sleep(0.5)
        elif path == "/headers-33":
            lines = ["X-H%02d: %d" % (i, i) for i in range(32)] + ["Content-Length: 3"]
            w.write(("HTTP/1.1 200 OK\r\n" + "\r\n".join(lines) + "\r\n\r\nabcdef").encode())
        elif path.startswith("/status/"):
            code = path[len("/status/"):]
            body = "status " + code
            w.write(("HTTP/1.1 %s Odd\r\nContent-Length: %d\r\n\r\n%s" % (code, len(body), body)).encode())
            time.sleep(0.2)
        elif path == "/no-reason":
            w.write(b"HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok")
            time.sleep(0.2)
        elif path == "/big-head":
            w.write(b"HTTP/1.1 200 OK\r\n")
            for i in range(400):
                w.write(b"X-Filler-%03d: %s\r\n" % (i, b"f" * 40))
            w.write(b"Content-Length: 0\r\n\r\n")
            time.sleep(0.2)
        elif path == "/big-body":
            size = 2 * 1024 * 1024
            w.write(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % size)
            try:
                w.write(b"x" * size)
            except OSError:
                pass
            time.sleep(0.2)
        elif path == "/close":
            w.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil")
            w.flush()
            time.sleep(0.1)
            w.write(b" the close")
        elif path == "/short":
            w.write(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789")
        elif path == "/bad-length":
            w.write(b"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nabc")
            time.sleep(0.2)
        elif path == "/silence":
            time.sleep(5)
        elif path == "/echo":
            w.write(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(head) + head)
            time.sleep(0.2)
        elif path == "/auth-echo":
            if b"\r\nauthorization:" in head.lower():
                w.write(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(head) + head)
            else:
                w.write(b'HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm="peer", '
                        b'nonce="abc123", qop="auth"\r\nContent-Length: 0\r\n\r\n')
            time.sleep(0.2)
        elif path == "/auth-bare":
            if b"\r\nauthorization:" in head.lower():
                w.write(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(head) + head)
            else:
                w.write(b"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n")
            time.sleep(0.2)
        elif path == "/slow":
            w.write(b"HTTP/1.1 200 OK\r\nContent-Length: 30000\r\n\r\n")
            for _ in range(30):
                w.write(b"y" * 1000)
                w.flush()
                time.sleep(0.02)
        else:
            w.write(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            time.sleep(0.2)


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


if __name__ == "__main__":
    with Server(("127.0.0.1", int(sys.argv[1])), Handler) as server:
        print("ready", flush=True)
        server.serve_forever()
