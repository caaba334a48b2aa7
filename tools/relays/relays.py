#!/usr/bin/python3
"""Stand-in for networked relays: one process serves several relays, each on
its own IPv4 address (port 80 unless the relay names another), and announces
the chosen ones over mDNS (python3-zeroconf) as "_shelly._tcp.local." with the
MAC in the instance name.

  relays.py --config FILE --log FILE [--ready FILE]

The configuration is JSON, read again at every request, so a test changes a
relay's answers by rewriting it:

  {"relays": [{"address": "10.38.0.2", "port": 80, "gen": 2, "model": "SNSW-001X16EU",
               "app": "Plus1", "type": "", "profile": "", "mac": "A4CF12F45A6B",
               "auth": "digest" | "basic" | null, "user": "admin", "password": "pw",
               "announce": true, "silent": false, "name": "shellyplus1"}]}

A relay is found by the address a request came to; "silent" accepts and never
answers, "mac" may change at any time. Relays listen on the addresses given at
start. Answers:
  /shelly                          identity: gen, type or model, app, profile, mac, auth (never behind auth)
  generation 1: /status, /relay/N?turn=on|off
  later: /rpc/Switch.GetStatus?id=N, /rpc/Switch.Set?id=N&on=true|false,
         /rpc/Input.GetStatus?id=N, /rpc/Cover.GetStatus?id=N,
         /rpc/Cover.Open|Close|Stop?id=N, /rpc/Cover.GoToPosition?id=N&pos=P
With "auth" every other path asks for Digest (RFC 7616, MD5, qop auth) or Basic
(RFC 7617) credentials. Every request line is logged to the log file as
"ADDRESS METHOD TARGET STATUS", flushed at once.
"""
import argparse
import base64
import hashlib
import json
import os
import signal
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

REALM = "relay"
STATE = {}  # address -> {"switch": {N: bool}, "cover": {N: {"pos", "state"}}}
LOCK = threading.Lock()
ARGS = None


def load():
    with open(ARGS.config) as f:
        return json.load(f)


def relay_for(address, config):
    for r in config.get("relays", []):
        if r.get("address") == address:
            return r
    return None


def log(line):
    with LOCK:
        with open(ARGS.log, "a") as f:
            f.write(line + "\n")
            f.flush()


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def parse_digest(value):
    fields = {}
    for part in value.split(","):
        if "=" in part:
            k, v = part.strip().split("=", 1)
            fields[k.strip()] = v.strip().strip('"')
    return fields


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, extra=None):
        data = json.dumps(body).encode() if not isinstance(body, bytes) else body
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True

    def authorized(self, relay):
        kind = relay.get("auth")
        if not kind:
            return True
        user, password = relay.get("user", "admin"), relay.get("password", "")
        header = self.headers.get("Authorization", "")
        if kind == "basic" and header.startswith("Basic "):
            try:
                given = base64.b64decode(header[6:]).decode()
            except ValueError:
                return False
            return given == "%s:%s" % (user, password)
        if kind == "digest" and header.startswith("Digest "):
            f = parse_digest(header[7:])
            ha1 = md5("%s:%s:%s" % (user, REALM, password))
            ha2 = md5("%s:%s" % (self.command, f.get("uri", "")))
            if f.get("qop"):
                want = md5("%s:%s:%s:%s:%s:%s" % (ha1, f.get("nonce"), f.get("nc"), f.get("cnonce"), f["qop"], ha2))
            else:
                want = md5("%s:%s:%s" % (ha1, f.get("nonce"), ha2))
            return f.get("username") == user and f.get("uri") == self.path and f.get("response") == want
        return False

    def challenge(self, relay):
        if relay.get("auth") == "basic":
            value = 'Basic realm="%s"' % REALM
        else:
            value = 'Digest realm="%s", qop="auth", nonce="%s", algorithm=MD5' % (REALM, os.urandom(8).hex())
        self.answer(401, {"code": 401}, {"WWW-Authenticate": value})

    def identity(self, relay):
        gen = relay.get("gen", 1)
        if gen == 1:
            return {"type": relay.get("type", "SHSW-1"), "mac": relay.get("mac", ""),
                    "auth": bool(relay.get("auth")), "fw": "stand-in"}
        body = {"gen": gen, "model": relay.get("model", ""), "app": relay.get("app", ""),
                "mac": relay.get("mac", ""), "auth_en": bool(relay.get("auth")), "id": relay.get("name", "relay")}
        if relay.get("profile"):
            body["profile"] = relay["profile"]
        return body

    def do_GET(self):
        address = self.connection.getsockname()[0]
        relay = relay_for(address, load())
        if relay is None:
            log("%s GET %s 404" % (address, self.path))
            self.answer(404, {"code": 404})
            return
        if relay.get("silent"):
            log("%s GET %s silent" % (address, self.path))
            time.sleep(5)
            self.close_connection = True
            return
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        if url.path != "/shelly" and not self.authorized(relay):
            log("%s GET %s 401" % (address, self.path))
            self.challenge(relay)
            return
        status, body = self.route(address, relay, url.path, query)
        log("%s GET %s %d" % (address, self.path, status))
        self.answer(status, body)

    def route(self, address, relay, path, query):
        with LOCK:
            state = STATE.setdefault(address, {"switch": {}, "cover": {}})
        n = int(query.get("id", "0")) if query.get("id", "0").isdigit() else 0
        if path == "/shelly":
            return 200, self.identity(relay)
        if relay.get("gen", 1) == 1:
            if path == "/status":
                relays = [{"ison": state["switch"].get(i, False)} for i in range(2)]
                return 200, {"relays": relays, "meters": [{"power": 12.5}], "tmp": {"value": 21.5}}
            if path.startswith("/relay/"):
                i = int(path[7:]) if path[7:].isdigit() else 0
                if "turn" in query:
                    state["switch"][i] = query["turn"] == "on"
                return 200, {"ison": state["switch"].get(i, False)}
            return 404, {"code": 404}
        if path == "/rpc/Switch.GetStatus":
            return 200, {"id": n, "output": state["switch"].get(n, False), "apower": 7.5, "voltage": 230.1}
        if path == "/rpc/Switch.Set":
            was = state["switch"].get(n, False)
            state["switch"][n] = query.get("on") == "true"
            return 200, {"was_on": was}
        if path == "/rpc/Input.GetStatus":
            return 200, {"id": n, "state": False}
        cover = state["cover"].setdefault(n, {"pos": 0, "state": "stopped"})
        if path == "/rpc/Cover.GetStatus":
            return 200, {"id": n, "state": cover["state"], "current_pos": cover["pos"], "apower": 0.0}
        if path in ("/rpc/Cover.Open", "/rpc/Cover.Close", "/rpc/Cover.Stop"):
            cover["state"] = {"Open": "open", "Close": "closed", "Stop": "stopped"}[path[11:]]
            cover["pos"] = {"open": 100, "closed": 0}.get(cover["state"], cover["pos"])
            return 200, None
        if path == "/rpc/Cover.GoToPosition" and query.get("pos", "").isdigit():
            cover["pos"] = int(query["pos"])
            return 200, None
        return 404, {"code": 404, "message": "No handler for %s" % path}


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def announce(config):
    relays = [r for r in config.get("relays", []) if r.get("announce")]
    if not relays:
        return None
    from zeroconf import IPVersion, ServiceInfo, Zeroconf
    zc = Zeroconf(interfaces=[r["address"] for r in relays], ip_version=IPVersion.V4Only)
    for r in relays:
        name = "%s-%s" % (r.get("name", "shellyplus1"), r.get("mac", "").lower())
        info = ServiceInfo("_shelly._tcp.local.", "%s._shelly._tcp.local." % name,
                           addresses=[socket.inet_aton(r["address"])], port=r.get("port", 80),
                           properties={"gen": str(r.get("gen", 1)), "app": r.get("app", "")},
                           server="%s.local." % name)
        zc.register_service(info)
    return zc


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--config", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--ready")
    ARGS = parser.parse_args()
    config = load()
    servers = []
    for r in config.get("relays", []):
        s = Server((r["address"], r.get("port", 80)), Handler)
        threading.Thread(target=s.serve_forever, daemon=True).start()
        servers.append(s)
    zc = announce(config)

    def stop(*_):
        if zc:
            zc.close()
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    if ARGS.ready:
        with open(ARGS.ready, "w") as f:
            f.write("ready\n")
    while True:
        time.sleep(1)


if __name__ == "__main__":
    main()
