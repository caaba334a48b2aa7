#!/usr/bin/python3
"""The HTTP side of the local kite server: a file store on one folder.

ovex-cloud (--kite-store DIR) names each file "<md5 hex>-<size>" and writes its
keys beside it as "<name>.keys" ({"read": hex, "write": hex}). This store takes
a PUT of /<name>?key=<write key> and serves a GET of /<name>?key=<read key>;
anything else is refused. Every request is logged as a JSON line on standard
output: {"method", "path", "status", "bytes"}.

usage: kitestore.py --dir DIR [--bind ADDR] [--port N] [--port-file FILE]
  --port 0 (the default) takes an ephemeral port; "port N" is printed first.
"""

import argparse
import hmac
import http.server
import json
import os
import re
import sys
import urllib.parse

NAME = re.compile(r"^[0-9a-f]{32}-[0-9]{1,10}$")
MAX_BODY = 1073741824  # the client never sends more
CHUNK = 65536


class Store(http.server.BaseHTTPRequestHandler):
    folder = "."
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _log(self, status, count):
        print(json.dumps({"method": self.command, "path": self.path, "status": status, "bytes": count}), flush=True)

    def _reply(self, status, body=b"", count=0):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if body and self.command != "HEAD":
            self.wfile.write(body)
        self._log(status, count)

    # The file's path when the request's name and key fit, else None.
    def _target(self, which):
        url = urllib.parse.urlsplit(self.path)
        name = url.path.lstrip("/")
        keys = urllib.parse.parse_qs(url.query).get("key", [])
        if not NAME.match(name) or len(keys) != 1:
            return None
        try:
            with open(os.path.join(self.folder, name + ".keys")) as f:
                expected = json.load(f).get(which, "")
        except (OSError, ValueError):
            return None
        if not isinstance(expected, str) or not hmac.compare_digest(expected, keys[0]):
            return None
        return os.path.join(self.folder, name)

    def do_PUT(self):
        target = self._target("write")
        try:
            length = int(self.headers.get("Content-Length", "-1"))
        except ValueError:
            length = -1
        if target is None:
            return self._reply(403, b"forbidden\n")
        if length < 0 or length > MAX_BODY:
            return self._reply(411 if length < 0 else 413, b"length\n")
        partial = target + ".part"
        left = length
        with open(partial, "wb") as f:
            while left > 0:
                chunk = self.rfile.read(min(CHUNK, left))
                if not chunk:
                    break
                f.write(chunk)
                left -= len(chunk)
        if left:
            os.remove(partial)
            return self._reply(400, b"short body\n", length - left)
        os.replace(partial, target)
        self._reply(201, b"", length)

    def do_GET(self):
        target = self._target("read")
        if target is None or not os.path.isfile(target):
            return self._reply(403 if target is None else 404, b"no\n")
        size = os.path.getsize(target)
        self.send_response(200)
        self.send_header("Content-Length", str(size))
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        with open(target, "rb") as f:
            while True:
                chunk = f.read(CHUNK)
                if not chunk:
                    break
                self.wfile.write(chunk)
        self._log(200, size)


def main():
    parser = argparse.ArgumentParser(description="The local kite server's HTTP file store.")
    parser.add_argument("--dir", required=True)
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    args = parser.parse_args()
    Store.folder = args.dir
    os.makedirs(args.dir, exist_ok=True)
    server = http.server.ThreadingHTTPServer((args.bind, args.port), Store)
    port = server.server_address[1]
    print("port %d" % port, flush=True)
    if args.port_file:
        with open(args.port_file + ".tmp", "w") as f:
            f.write("%d\n" % port)
        os.replace(args.port_file + ".tmp", args.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
