#!/usr/bin/python3
"""The board firmware download host over HTTPS on 127.0.0.1 at an ephemeral
port (printed, and written to --port-file). Paths below
/devices/<device type>/hw<n>/firmware/ map into --folder: a folder asked with
"?json=true" answers {"list": [{"name": ..., "dir": ...}, ...]}, a file its
bytes. Every request is logged as a JSON line (--log)."""
import argparse
import http.server
import json
import os
import re
import ssl
import sys
import urllib.parse

PREFIX = re.compile(r"^/devices/[^/]+/hw[0-9]+/firmware(/.*)$")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def _log(self, status, size):
        if self.server.log_path:
            with open(self.server.log_path, "a") as f:
                f.write(json.dumps({"path": self.path, "status": status, "bytes": size}) + "\n")

    def _send(self, status, body, kind="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self._log(status, len(body))

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        m = PREFIX.match(url.path)
        parts = [urllib.parse.unquote(p) for p in m.group(1).split("/") if p] if m else None
        if parts is None or any(p in (".", "..") or "/" in p or "\0" in p for p in parts):
            return self._send(404, b"not found", "text/plain")
        local = os.path.join(self.server.folder, *parts)
        query = urllib.parse.parse_qs(url.query)
        if os.path.isdir(local) and query.get("json") == ["true"]:
            entries = [{"name": n, "dir": os.path.isdir(os.path.join(local, n))} for n in sorted(os.listdir(local))]
            return self._send(200, json.dumps({"list": entries}).encode(), "application/json")
        if os.path.isfile(local):
            with open(local, "rb") as f:
                return self._send(200, f.read())
        return self._send(404, b"not found", "text/plain")


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--folder", required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--port-file")
    p.add_argument("--log")
    a = p.parse_args()
    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    server.folder = os.path.abspath(a.folder)
    server.log_path = a.log
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(a.cert, a.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]
    print(f"port {port}", flush=True)
    if a.port_file:
        tmp = a.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(port))
        os.rename(tmp, a.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
