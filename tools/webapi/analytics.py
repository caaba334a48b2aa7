#!/usr/bin/python3
"""Stand-in for the analytics server that takes the controller's signed uploads.

HTTPS on 127.0.0.1 at an ephemeral port (printed as "port N" and, with
--port-file, written there); --plain serves http:// and needs no certificate.
It takes PUT /api/devices/<id>/access and PUT /api/devices/<id>/files/<name>.
Every request is checked as the server checks it: the body's SHA-256 against
"X-Ovex-Content-SHA256" (hashlib), the nonce (16 characters, RFC 4648 URL-safe
Base64 of 12 bytes), and "X-Ovex-Signature" with openssl pkeyutl (PKCS#1 v1.5
over the SHA-256 of the eight-line text: --label, "PUT", the path as sent, the
id, the timestamp, the nonce, the SHA-256 text and the meta line) against the
device's public key (--device-key: DER RSAPublicKey). A request that fails a
check is answered 401 {"error": "bad_signature"}.

Answers come from the --script file, read at every request:
  {"default": {"status": 200, "body": "{}"},
   "queue": [{"match": "b.oac", "status": 401, "body": "{\\"error\\":\\"key_required\\"}"}, ...]}
The first queue entry whose "match" (default: any) is part of the path answers
the request and is taken off the file. An entry may say "silent": true (no
answer; the connection is held until the client gives up). Every answer carries
"x-ovex-server-time" (now, or the entry's "serverTime").
Each request is logged as a JSON line (--log): path, id, name, the check results
"shaOk", "nonceOk", "sigOk", the meta line, whether "X-Ovex-Key" came, the
status, the header names in order and, for the access record, the parsed body.
"""
import argparse
import base64
import hashlib
import http.server
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

import serving

PATH = re.compile(r"^/api/devices/([^/]+)/(access|files/([^/]+))$")
LOCK = threading.Lock()


def verify(pem, text, signature):
    with tempfile.TemporaryDirectory() as d:
        digest, sig = os.path.join(d, "digest"), os.path.join(d, "sig")
        with open(digest, "wb") as f:
            f.write(hashlib.sha256(text).digest())
        with open(sig, "wb") as f:
            f.write(signature)
        r = subprocess.run(["openssl", "pkeyutl", "-verify", "-pubin", "-inkey", pem, "-pkeyopt",
                            "rsa_padding_mode:pkcs1", "-in", digest, "-sigfile", sig], capture_output=True)
        return r.returncode == 0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def _answer(self, path):
        with LOCK:
            try:
                with open(self.server.script) as f:
                    script = json.load(f)
            except (OSError, ValueError):
                script = {}
            queue = script.get("queue", [])
            for i, entry in enumerate(queue):
                if entry.get("match", "") in path:
                    del queue[i]
                    tmp = self.server.script + ".tmp"
                    with open(tmp, "w") as f:
                        json.dump(script, f)
                    os.rename(tmp, self.server.script)
                    return entry
            return script.get("default", {"status": 200, "body": "{}"})

    def do_PUT(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if 0 < length <= 64 * 1024 * 1024 else b""
        m = PATH.match(self.path)
        record = {"path": self.path, "headers": list(self.headers.keys())}
        if not m:
            return self._send(404, "{}", record, {})
        h = self.headers
        record["id"] = m.group(1)
        record["name"] = urllib.parse.unquote(m.group(3)) if m.group(3) else None
        record["meta"] = h.get("X-Ovex-Meta")
        record["key"] = h.get("X-Ovex-Key") is not None
        record["timestamp"] = h.get("X-Ovex-Timestamp")
        sha = h.get("X-Ovex-Content-SHA256", "")
        record["shaOk"] = hashlib.sha256(body).hexdigest() == sha
        nonce = h.get("X-Ovex-Nonce", "")
        try:
            record["nonceOk"] = len(nonce) == 16 and len(base64.urlsafe_b64decode(nonce)) == 12
        except ValueError:
            record["nonceOk"] = False
        text = "\n".join([self.server.label, "PUT", self.path, h.get("X-Ovex-Id", ""), h.get("X-Ovex-Timestamp", ""),
                          nonce, sha, h.get("X-Ovex-Meta", "")]).encode()
        try:
            signature = base64.b64decode(h.get("X-Ovex-Signature", ""), validate=True)
            record["sigOk"] = bool(signature) and verify(self.server.pem, text, signature)
        except ValueError:
            record["sigOk"] = False
        record["idOk"] = h.get("X-Ovex-Id") == m.group(1)
        if m.group(2) == "access":
            try:
                record["record"] = json.loads(body)
            except ValueError:
                record["record"] = None
            record["body"] = body.decode("utf-8", "replace")
        if not (record["shaOk"] and record["nonceOk"] and record["sigOk"] and record["idOk"]):
            return self._send(401, '{"error":"bad_signature"}', record, {})
        answer = self._answer(self.path)
        if answer.get("silent"):
            self._log(record, None)
            time.sleep(answer.get("seconds", 30))
            self.close_connection = True
            return
        return self._send(int(answer.get("status", 200)), answer.get("body", "{}"), record, answer)

    def _log(self, record, status):
        record["status"] = status
        if self.server.log_path:
            with LOCK, open(self.server.log_path, "a") as f:
                f.write(json.dumps(record) + "\n")

    def _send(self, status, body, record, answer):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("x-ovex-server-time", str(answer.get("serverTime", int(time.time()))))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self._log(record, status)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--device-key", required=True, help="the device's public key, DER RSAPublicKey")
    p.add_argument("--script", required=True)
    p.add_argument("--label", default="OVX1", help="the signing scheme's version label")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--plain", action="store_true")
    p.add_argument("--port-file")
    p.add_argument("--log")
    a = p.parse_args()
    pem = os.path.abspath(a.device_key) + ".pem"
    subprocess.run(["openssl", "rsa", "-RSAPublicKey_in", "-inform", "DER", "-in", a.device_key, "-pubout", "-out",
                    pem], check=True, capture_output=True)
    return serving.serve(Handler, a.cert, a.key, a.port_file, a.plain, script=os.path.abspath(a.script),
                         label=a.label, log_path=a.log, pem=pem)


if __name__ == "__main__":
    sys.exit(main())
