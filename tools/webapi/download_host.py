#!/usr/bin/python3
"""Stand-in for the maker's download host of controller program files.

HTTPS on 127.0.0.1 at an ephemeral port (printed as "port N" and, with
--port-file, written there). GET /devices/<type>/hw<n>/software/<channel>/
maps to --folder/<channel>/: with the query "?json=true" the folder answers
{"list": [{"name": file name, "hash": its MD5 from md5sum}, ...]} (every
regular file but the ".sig" signatures, in name order), a file its bytes.
Every request is logged as a JSON line (--log).

Faults, from the JSON object in --faults (read at every request; absent: none):
  "not-json": true       the list is answered with a body that is not JSON
  "short-hash": [names]  these entries get a 31-digit hash
  "tamper": [names]      these files are served with their first byte changed
  "extra": [{"name", "hash"}]  entries added to the list as they stand
  "status": n            every request is answered with status n
"""
import argparse
import http.server
import json
import os
import re
import subprocess
import sys
import urllib.parse

import serving

PREFIX = re.compile(r"^/devices/[^/]+/hw[0-9]+/software(/.*)$")


def md5sum(path):
    out = subprocess.run(["md5sum", "--", path], check=True, capture_output=True, text=True).stdout
    return out.split()[0].lstrip("\\")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def _faults(self):
        try:
            with open(self.server.faults_path) as f:
                return json.load(f)
        except (OSError, ValueError, TypeError):
            return {}

    def _send(self, status, body, kind="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        if self.server.log_path:
            with open(self.server.log_path, "a") as f:
                f.write(json.dumps({"path": self.path, "status": status, "bytes": len(body)}) + "\n")

    def _list(self, local, faults):
        entries = []
        for name in sorted(os.listdir(local)):
            path = os.path.join(local, name)
            if not os.path.isfile(path) or name.endswith(".sig"):
                continue
            digest = md5sum(path)
            if name in faults.get("short-hash", []):
                digest = digest[:31]
            entries.append({"name": name, "hash": digest})
        entries += faults.get("extra", [])
        return json.dumps({"list": entries}).encode()

    def do_GET(self):
        faults = self._faults()
        if faults.get("status"):
            return self._send(int(faults["status"]), b"fault", "text/plain")
        url = urllib.parse.urlsplit(self.path)
        m = PREFIX.match(url.path)
        parts = [urllib.parse.unquote(p) for p in m.group(1).split("/") if p] if m else None
        if not parts or any(p in (".", "..") or "/" in p or "\0" in p for p in parts):
            return self._send(404, b"not found", "text/plain")
        local = os.path.join(self.server.folder, *parts)
        if os.path.isdir(local) and urllib.parse.parse_qs(url.query).get("json") == ["true"]:
            if faults.get("not-json"):
                return self._send(200, b"<html>maintenance</html>", "text/html")
            return self._send(200, self._list(local, faults), "application/json")
        if os.path.isfile(local):
            with open(local, "rb") as f:
                body = f.read()
            if parts[-1] in faults.get("tamper", []) and body:
                body = bytes([body[0] ^ 0x5A]) + body[1:]
            return self._send(200, body)
        return self._send(404, b"not found", "text/plain")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--folder", required=True, help="one folder per channel")
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--faults", default="", help="JSON file of fault modes")
    p.add_argument("--port-file")
    p.add_argument("--log")
    a = p.parse_args()
    return serving.serve(Handler, a.cert, a.key, a.port_file, folder=os.path.abspath(a.folder),
                         faults_path=a.faults, log_path=a.log)


if __name__ == "__main__":
    sys.exit(main())
