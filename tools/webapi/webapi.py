#!/usr/bin/python3
"""Stand-in for the public web APIs the controller fetches over HTTPS.

Serves HTTPS on 127.0.0.1 at an ephemeral port (printed as
"webapi listening on 127.0.0.1:<port>" and, with --port-file, written there);
with --plain it serves plain HTTP instead and needs no certificate.
Every request is answered from the scenario file, read again for each request,
so a test changes the answers by rewriting it. Each request is logged as one
JSON line in --log.

Weather forecast, GET /v1/forecast: the query must hold exactly the keys
latitude, longitude, current, hourly, forecast_days, timezone, timeformat and
wind_speed_unit in that order, coordinates with four decimals, the variable
lists, 3 days, "auto" or a zone name, unixtime and ms; anything else is 400.
The scenario's "weather" object gives the answer:
  {"utc_offset_seconds": n, "current": {...}, "hourly": {...},
   "body": "raw text sent instead", "fault": "<mode>", "slow_seconds": 20}
With "relative_times": true, "current"/"time" counts seconds from now and each
"hourly"/"time" seconds from the current whole hour (a scenario that stays fresh).
Fault modes: "slow" (answers after slow_seconds), "silent" (reads the request
and never answers), "not-json", "no-current", "no-hourly",
"no-current-time", "no-hourly-time", "http-500".

Price API, GET /api/v1/prices/<year>/<MM>-<DD>_SE<n>.json: the day files of
prices.py (the scenario's "prices" object; see there).

Booking system, POST (any path): the body must be the envelope {"method",
"client": {"api": "1.1.13", "id", "time", "token"}, "payload"}; the token must
be HMAC-SHA1 with the scenario's clientKey over time, id and method, and the id
the scenario's clientID, else the answer is status 401 in the envelope. The
scenario's "bos" object gives the data:
  {"clientID": uuid, "clientKey": uuid, "customers": [{"id", "name",
   "resources": [{"id", "name"}]}], "bookings": [{"id", "resource", "start",
   "end", "heat", "title", "signature", "created"}], "fault": "<mode>"}
"GetCustomerData" answers the asked customers, "GetResourceData" the bookings
of the asked resources that overlap the asked window (epoch seconds).
Fault modes: "http-500" (HTTP 500 with status 503 and a "msg"), "status-299",
"oversize" (a body of 4 MiB + 1 bytes), "not-json", "no-list", "silent",
"many" (600 bookings of the first asked resource), "bad-list" (a "list" that
is not an array).

Booking poller, POST (any path) whose body is {"method": "getNext", "uuid": u}
without an envelope: the scenario's "poller" object gives the answer:
  {"replies": {u: reply object}, "fault": "<mode>", "body": "raw text",
   "slow_seconds": 2}
A reply is {"success": 0, "title", "start", "end", "heat"} for a booking,
{"success": 1} for none or another "success" for an error; a uuid without a
reply gets {"success": 1}. Fault modes: "silent" (never answers), "slow"
(answers after slow_seconds), "not-json" (garbage), "http-500". The request
log holds the raw request body ("raw") and the uuid ("poller").
"""

import argparse
import hashlib
import hmac
import json
import re
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import prices

WEATHER_KEYS = ("temperature_2m,apparent_temperature,relative_humidity_2m,pressure_msl,rain,snowfall,"
                "wind_speed_10m,wind_direction_10m,visibility,cloud_cover,uv_index,precipitation_probability")
WEATHER_QUERY_KEYS = ["latitude", "longitude", "current", "hourly", "forecast_days", "timezone", "timeformat",
                      "wind_speed_unit"]
COORDINATE = re.compile(r"^-?[0-9]+\.[0-9]{4}$")
ZONE = re.compile(r"^[A-Za-z0-9_+/-]{1,63}$")


def check_weather_query(query):
    """None when the query is the one the controller must send, else the reason."""
    # '+' stays itself: zone names such as Etc/GMT+1 carry it unencoded.
    pairs = [(urllib.parse.unquote(k), urllib.parse.unquote(v))
             for k, _, v in (item.partition("=") for item in query.split("&"))]
    keys = [k for k, _ in pairs]
    if keys != WEATHER_QUERY_KEYS:
        return "keys %s" % ",".join(keys)
    values = dict(pairs)
    for key in ("latitude", "longitude"):
        if not COORDINATE.match(values[key]):
            return "%s %r" % (key, values[key])
    if values["current"] != WEATHER_KEYS or values["hourly"] != WEATHER_KEYS:
        return "variables"
    if values["forecast_days"] != "3":
        return "forecast_days %r" % values["forecast_days"]
    if values["timezone"] != "auto" and not ZONE.match(values["timezone"]):
        return "timezone %r" % values["timezone"]
    if values["timeformat"] != "unixtime" or values["wind_speed_unit"] != "ms":
        return "units"
    return None


def weather_body(scenario):
    fault = scenario.get("fault", "")
    if "body" in scenario:
        return scenario["body"]
    if fault == "not-json":
        return "<html>not json</html>"
    answer = {
        "latitude": 0.0,
        "longitude": 0.0,
        "utc_offset_seconds": scenario.get("utc_offset_seconds", 0),
        "current": dict(scenario.get("current", {})),
        "hourly": dict(scenario.get("hourly", {})),
    }
    if scenario.get("relative_times"):
        now = int(time.time())
        hour = now - now % 3600
        if isinstance(answer["current"].get("time"), (int, float)):
            answer["current"]["time"] = now + int(answer["current"]["time"])
        if isinstance(answer["hourly"].get("time"), list):
            answer["hourly"]["time"] = [hour + int(t) if isinstance(t, (int, float)) else t
                                        for t in answer["hourly"]["time"]]
    if fault == "no-current":
        del answer["current"]
    elif fault == "no-hourly":
        del answer["hourly"]
    elif fault == "no-current-time":
        answer["current"].pop("time", None)
    elif fault == "no-hourly-time":
        answer["hourly"].pop("time", None)
    return json.dumps(answer)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "webapi"

    def log_message(self, format, *args):  # the request log replaces the default lines
        pass

    def record(self, status, **extra):
        entry = {"time": time.time(), "method": self.command, "path": self.path, "status": status}
        entry.update(extra)
        with self.server.log_lock:
            with open(self.server.log_path, "a") as log:
                log.write(json.dumps(entry) + "\n")

    def answer(self, status, body, content_type="application/json"):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()

    def do_GET(self):
        try:
            with open(self.server.scenario_path) as f:
                scenario = json.load(f)
        except (OSError, ValueError) as e:
            self.record(500, error="scenario: %s" % e)
            self.answer(500, json.dumps({"error": True, "reason": "no scenario"}))
            return
        url = urllib.parse.urlsplit(self.path)
        if self.price_day(url.path, scenario):
            return
        if url.path != "/v1/forecast":
            self.record(404)
            self.answer(404, json.dumps({"error": True, "reason": "not found"}))
            return
        weather = scenario.get("weather", {})
        fault = weather.get("fault", "")
        reason = check_weather_query(url.query)
        if reason:
            self.record(400, query=url.query, reason=reason)
            self.answer(400, json.dumps({"error": True, "reason": reason}))
            return
        self.record(200 if fault not in ("http-500", "silent") else (500 if fault == "http-500" else 0),
                    query=url.query, fault=fault)
        if fault == "silent":
            self.hang()
            return
        if fault == "slow":
            self.server.stopping.wait(float(weather.get("slow_seconds", 20)))
        if fault == "http-500":
            self.answer(500, json.dumps({"error": True, "reason": "internal"}))
            return
        self.answer(200, weather_body(weather))

    def price_day(self, path, scenario):
        """Answers a price API day file (prices.py); False for any other path."""
        result = prices.answer(path, scenario)
        if result is None:
            return False
        status, body, fault = result
        self.record(0 if fault == "silent" else status, fault=fault)
        if fault == "silent":
            self.hang()
            return True
        if fault == "slow":
            self.server.stopping.wait(float(scenario.get("prices", {}).get("slow_seconds", 20)))
        self.answer(status, body)
        return True

    def hang(self):  # reads no more and never answers, until the server stops
        self.close_connection = True
        while not self.server.stopping.wait(0.2):
            pass

    def poller(self, request, raw):
        try:
            with open(self.server.scenario_path) as f:
                poller = json.load(f).get("poller", {})
        except (OSError, ValueError) as e:
            self.record(500, error="scenario: %s" % e)
            self.answer(500, "{}")
            return
        fault = poller.get("fault", "")
        uuid = request.get("uuid")
        self.record(0 if fault == "silent" else (500 if fault == "http-500" else 200), poller=uuid,
                    raw=raw.decode("utf-8", "replace"), fault=fault)
        if fault == "silent":
            self.hang()
            return
        if fault == "slow":
            self.server.stopping.wait(float(poller.get("slow_seconds", 2)))
        if fault == "http-500":
            self.answer(500, "{}")
            return
        if fault == "not-json":
            self.answer(200, "<html>garbage")
            return
        if "body" in poller:
            self.answer(200, poller["body"])
            return
        reply = poller.get("replies", {}).get(uuid, {"success": 1})
        self.answer(200, json.dumps(reply))

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(min(length, 1 << 20)) if length > 0 else b""
        try:
            request = json.loads(raw)
        except ValueError:
            request = None
        if isinstance(request, dict) and request.get("method") == "getNext" and "client" not in request:
            self.poller(request, raw)
            return
        try:
            with open(self.server.scenario_path) as f:
                bos = json.load(f).get("bos", {})
        except (OSError, ValueError) as e:
            self.record(500, error="scenario: %s" % e)
            self.answer(500, "{}")
            return
        fault = bos.get("fault", "")
        try:
            request = json.loads(raw)
            method = request["method"]
            client = request["client"]
            payload = request.get("payload") or {}
            text = "%d%s%s" % (client["time"], client["id"], method)
            token = hmac.new(bos.get("clientKey", "").encode(), text.encode(), hashlib.sha1).hexdigest()
            ok = client.get("api") == "1.1.13" and client.get("id") == bos.get("clientID") and \
                hmac.compare_digest(token, str(client.get("token", "")))
        except (ValueError, KeyError, TypeError) as e:
            self.record(400, error="envelope: %s" % e)
            self.answer(400, json.dumps({"status": {"code": 400, "msg": "bad envelope"}}))
            return
        self.record(200, bos=method, payload=payload, tokenOk=ok, fault=fault)
        if not ok:
            self.answer(200, json.dumps({"status": {"code": 401, "msg": "invalid token"}}))
            return
        if fault == "silent":
            self.hang()
            return
        if fault == "http-500":
            self.answer(500, json.dumps({"status": {"code": 503, "msg": "booking system down"}}))
            return
        if fault == "not-json":
            self.answer(200, "not json")
            return
        if fault == "oversize":
            self.answer(200, "x" * (4 * 1024 * 1024 + 1))
            return
        code = 299 if fault == "status-299" else 200
        if method == "GetCustomerData":
            wanted = [c.lower() for c in payload.get("customers", [])]
            body = {"customers": [c for c in bos.get("customers", []) if c.get("id", "").lower() in wanted]}
        elif method == "GetResourceData":
            wanted = [r.lower() for r in payload.get("resources", [])]
            start, end = int(payload.get("start", 0)), int(payload.get("end", 0))
            if fault == "many" and wanted:
                found = [{"id": "00000000-0000-4000-8000-%012d" % i, "resource": wanted[0], "start": start + i * 60,
                          "end": start + i * 60 + 30, "heat": 21} for i in range(600)]
            else:
                found = [b for b in bos.get("bookings", []) if b.get("resource", "").lower() in wanted and
                         int(b.get("start", 0)) < end and int(b.get("end", 0)) > start]
            body = {} if fault == "no-list" else {"list": "none" if fault == "bad-list" else found}
        else:
            self.answer(200, json.dumps({"status": {"code": 404, "msg": "unknown method"}}))
            return
        self.answer(200, json.dumps({"status": {"code": code, "msg": "ok"}, "payload": body}))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cert", help="server certificate (PEM)")
    parser.add_argument("--key", help="its private key (PEM)")
    parser.add_argument("--plain", action="store_true", help="plain HTTP instead of HTTPS")
    parser.add_argument("--scenario", required=True, help="scenario file (JSON), read at every request")
    parser.add_argument("--log", required=True, help="request log (JSON lines, appended)")
    parser.add_argument("--port-file", help="file that receives the port")
    args = parser.parse_args()
    if not args.plain and not (args.cert and args.key):
        parser.error("--cert and --key are needed unless --plain is given")

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.scenario_path = args.scenario
    server.log_path = args.log
    server.log_lock = threading.Lock()
    server.stopping = threading.Event()
    if not args.plain:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    port = server.server_address[1]
    if args.port_file:
        with open(args.port_file + ".tmp", "w") as f:
            f.write("%d\n" % port)
        import os
        os.replace(args.port_file + ".tmp", args.port_file)
    print("webapi listening on 127.0.0.1:%d" % port, flush=True)

    import signal

    def stop(signum, frame):
        server.stopping.set()
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    try:
        server.serve_forever(poll_interval=0.1)
    finally:
        server.stopping.set()
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
