#!/usr/bin/python3
"""Checks a relay catalog (JSON) against the lists it is made from: row counts
by generation, match keys and cover rows in order, the telling rows in full,
and every template, poll path, type, interval and point name. Prints each
fault and exits 1 when there is one.

  check_catalog.py CATALOG.json
"""
import json
import re
import sys

GEN1 = ("SHSW-1 SHSW-L SHSW-PM SHSW-21 SHSW-25 SHSW-44 SHPLG-S SHPLG-1 SHPLG-U1 SHUNI-1 SHDM-1 SHDM-2 SHGS-1 "
        "SHVIN-1 SHDUO-1 SHBDUO-1 SHRGBW2 SHCB-1 SHBLB-1 SHBULB-1 SHEM SH3EM SHIX3-1 SHBTN-1 SHBTN-2 SHHT-1 "
        "SHWT-1 SHDW-1 SHDW-2 SHMOS-01 SHMOS-02 SHGAS-1 SHSM-01 SHSEN-1 SHTRV-01").split()
GEN2 = ("SNSW-001X16EU, SNSW-001X15UL, SNSW-001X8EU, SNSW-001P16EU, SNSW-001P15UL, SNSW-001P8EU, SNSW-002P16EU "
        "+cover, SNSW-102P16EU +cover, SNSW-002P15UL +cover, SNPL-00112EU, SNPL-10112EU, SNPL-00110IT, "
        "SNPL-00112UK, SNPL-00116US, SNPM-001PCEU16, SNSN-0024X, SNSN-0D24X, SNSN-0013A, SNSN-0031Z, SNSN-0043X, "
        "SNDC-0D4P10WW, SNDM-0013US, SNDM-00100WW, SNGW-0A11WW010, SPSW-001XE16EU, SPSW-101XE16EU, SPSW-201XE16EU, "
        "SPSW-201XE15UL, SPSW-001PE16EU, SPSW-101PE16EU, SPSW-201PE16EU, SPSW-201PE15UL, SPSW-002XE16EU +cover, "
        "SPSW-102XE16EU +cover, SPSW-202XE16EU +cover, SPSW-202XE12UL +cover, SPSW-002PE16EU +cover, "
        "SPSW-102PE16EU +cover, SPSW-202PE16EU +cover, SPSW-003XE16EU, SPSW-004PE16EU, SPSW-104PE16EU, "
        "SPSW-204PE16EU, SPDM-001PE01EU, SPDM-002PE01EU, SPCC-001PE10EU, SPSH-002PE16EU +cover, SPEM-002CEBEU50, "
        "SPEM-003CEBEU, SPEM-003CEBEU120, SPEM-003CEBEU63, SPEM-003CEBEU400, SPDC-0D5PE16EU, SAWD-0A1XX10EU1, "
        "SAWD-2A1XX10EU1, SAWD-5A1XX10EU0, SAWD-3A1XE10EU2")
GEN3 = ("S3SW-001X16EU, S3SW-0A1X1EUL, S3SW-001X8EU, S3SW-001P16EU, S3SW-001P8EU, S3SW-0A2X4EUL +cover, "
        "S3SW-002P16EU +cover, S3EM-003CXCEU63, S3EM-002CXCEU, S3SN-0U12A, S3SN-1U12A, S3SN-0024X, S3DM-0A101WWL, "
        "S3DM-0A1WW, S3DM-0010WW, S3PL-00112EU, S3PL-10112EU, S3PL-20112EU, S3PL-30110EU, S3PL-30116EU, "
        "S3PM-001PCEU16, S3SH-0A2P4EU, S3BL-D010009AEU, S3BL-C010007AEU")
GEN4 = ("S4SW-001X16EU, S4SW-0A1X1EUL, S4SW-001X8EU, S4SW-001P16EU, S4SW-001P8EU, S4SW-0A2X4EUL +cover, "
        "S4SW-002P16EU +cover, S4EM-001PXCEU16, S4DM-0A101WWL, S4SN-0A24X, S4PL-00116US, S4PL-00416EU, "
        "S4PL-10416EU, S4PL-00415US, S4SN-0071A, S4SN-0071Z")

SET1 = [r"/relay/N\?turn=\{on:off\}", r"/light/N\?turn=\{on:off\}", r"/light/N\?turn=on&brightness=\{value\}",
        r"/color/N\?turn=\{on:off\}"] + [r"/color/N\?turn=on&%s=\{value\}" % c
                                         for c in ("gain", "red", "green", "blue", "white")] + \
       [r"/thermostats/N\?target_t=\{value\}"]
SET2 = [r"/rpc/Switch\.Set\?id=N&on=\{true:false\}", r"/rpc/Light\.Set\?id=N&on=\{true:false\}",
        r"/rpc/Light\.Set\?id=N&brightness=\{value\}", r"/rpc/RGBW\.Set\?id=N&on=\{true:false\}",
        r"/rpc/RGBW\.Set\?id=N&brightness=\{value\}", r"/rpc/RGBW\.Set\?id=N&rgb=\{value\}",
        r"/rpc/Cover\.\{value\}\?id=N", r"/rpc/Cover\.GoToPosition\?id=N&pos=\{value\}"]
COMPONENTS = "Switch Cover Input Light EM EMN Temperature Humidity PMN DevicePower RGBW Flood Smoke".split()
NAMES = ("relayN switchN lightN brightnessN colorN gainN redN greenN blueN whiteN rgbwN rgbwN_brightness rgbwN_rgb "
         "coverN_cmd coverN_pos coverN_state coverN_power inputN powerN voltageN currentN temperatureN totalN "
         "emN_power emN_voltage emN_current pmN_power pmN_voltage pmN_current").split() + \
        ["power", "power_a", "power_b", "power_c", "power_total", "voltage_a", "temperature", "humidity", "battery",
         "lux", "motion", "flood", "alarm", "state", "ppm", "target_t"]
TYPES = {1, 9, 10, 12}
INTERVALS = {2000, 3000, 5000, 10000, 30000, 60000}


def P(name, out=None, inp=None):
    p = {"name": name}
    if out:
        p["out"] = {"type": out[0], "set": out[1]}
    if inp:
        p["in"] = {"type": inp[0], "poll": inp[1], "path": inp[2], "interval": inp[3]}
    return p


TELLING = [
    ({"gen": 1, "type": "SHSW-1"}, "Shelly 1", "shelly_1",
     [P("relay0", (9, "/relay/0?turn={on:off}"), (9, "/status", "relays/0/ison", 2000))]),
    ({"gen": 1, "type": "SHDM-1"}, "Shelly Dimmer", "shelly_dimmer",
     [P("light0", (9, "/light/0?turn={on:off}"), (9, "/status", "lights/0/ison", 2000)),
      P("brightness0", (1, "/light/0?turn=on&brightness={value}"), (1, "/status", "lights/0/brightness", 2000))]),
    ({"gen": 1, "type": "SHTRV-01"}, "Shelly TRV", "shelly_trv",
     [P("target_t", (10, "/thermostats/0?target_t={value}"), (10, "/status", "thermostats/0/target_t/value", 10000)),
      P("temperature", None, (10, "/status", "tmp/value", 30000)),
      P("battery", None, (1, "/status", "bat/value", 60000))]),
    ({"gen": 2, "model": "SNSW-002P16EU", "profile": "cover"}, "Shelly Plus 2PM (Cover)", "shelly_plus2pm_cover",
     [P("cover0_cmd", (12, "/rpc/Cover.{value}?id=0")),
      P("cover0_pos", (1, "/rpc/Cover.GoToPosition?id=0&pos={value}"),
        (1, "/rpc/Cover.GetStatus?id=0", "current_pos", 2000)),
      P("cover0_state", None, (12, "/rpc/Cover.GetStatus?id=0", "state", 2000)),
      P("cover0_power", None, (10, "/rpc/Cover.GetStatus?id=0", "apower", 3000))]),
    ({"gen": 4, "model": "S4SW-001X16EU"}, "Shelly 1 Gen4", "shelly_1_gen4",
     [P("switch0", (9, "/rpc/Switch.Set?id=0&on={true:false}"), (9, "/rpc/Switch.GetStatus?id=0", "output", 2000)),
      P("input0", None, (9, "/rpc/Input.GetStatus?id=0", "state", 2000))]),
]


def expected_matches():
    rows = [{"gen": 1, "type": t} for t in GEN1]
    for gen, text in ((2, GEN2), (3, GEN3), (4, GEN4)):
        for item in text.split(", "):
            model = item.split()[0]
            plain = {"gen": gen, "model": model}
            if item.endswith("+cover"):
                cover = dict(plain, profile="cover")
                rows += [cover, plain] if model == "SPSH-002PE16EU" else [plain, cover]
            else:
                rows.append(plain)
    return rows


def pattern(forms):
    return re.compile("^(" + "|".join(f.replace("N", r"\d+") for f in forms) + ")$")


def main(path):
    faults = []
    with open(path) as f:
        catalog = json.load(f)
    rows = catalog.get("devices", [])
    if catalog.get("version") != 1:
        faults.append("version is not 1")
    counts = [sum(1 for r in rows if r["match"].get("gen") == g) for g in (1, 2, 3, 4)]
    if len(rows) != 147 or counts != [35, 68, 26, 18]:
        faults.append("rows %d by generation %s" % (len(rows), counts))
    want = expected_matches()
    got = [r["match"] for r in rows]
    for i, (w, g) in enumerate(zip(want, got)):
        if w != g:
            faults.append("row %d: match %s, expected %s" % (i, g, w))
    for match, name, image, points in TELLING:
        row = next((r for r in rows if r["match"] == match), None)
        if row != {"match": match, "name": name, "image": image, "points": points}:
            faults.append("telling row %s differs: %s" % (match, row))
    set1, set2 = pattern(SET1), pattern(SET2)
    poll2 = re.compile(r"^/rpc/(%s)\.GetStatus\?id=\d+$" % "|".join(c.replace("N", r"\d+") for c in COMPONENTS))
    names = pattern(NAMES)
    used = {"set": set(), "poll": set(), "name": set(), "type": set(), "interval": set()}
    for r in rows:
        gen = r["match"]["gen"]
        if not r.get("name") or not r.get("image"):
            faults.append("%s: no name or image" % r["match"])
        if not 1 <= len(r["points"]) <= 12:
            faults.append("%s: %d points" % (r["match"], len(r["points"])))
        seen = set()
        for p in r["points"]:
            n = p.get("name", "")
            if not names.match(n) or n in seen:
                faults.append("%s: point name %r" % (r["match"], n))
            seen.add(n)
            used["name"].add(re.sub(r"\d+", "N", n))
            if "out" not in p and "in" not in p:
                faults.append("%s: %s has neither out nor in" % (r["match"], n))
            if "out" in p:
                s = p["out"]["set"]
                if not (set1 if gen == 1 else set2).match(s):
                    faults.append("%s: %s set %r" % (r["match"], n, s))
                used["set"].add(re.sub(r"\d+", "N", s))
                used["type"].add(p["out"]["type"])
            if "in" in p:
                i = p["in"]
                if (gen == 1 and i["poll"] != "/status") or (gen > 1 and not poll2.match(i["poll"])):
                    faults.append("%s: %s poll %r" % (r["match"], n, i["poll"]))
                if i["interval"] not in INTERVALS or not i.get("path"):
                    faults.append("%s: %s interval or path" % (r["match"], n))
                m = re.match(r"^/rpc/([A-Za-z]+\d*)\.", i["poll"])
                used["poll"].add(re.sub(r"\d+$", "N", m.group(1)) if m else i["poll"])
                used["type"].add(i["type"])
                used["interval"].add(i["interval"])
            for side in ("out", "in"):
                if side in p and p[side]["type"] not in TYPES:
                    faults.append("%s: %s type %s" % (r["match"], n, p[side]["type"]))
    # Every form of the lists is used somewhere.
    for form in SET1 + SET2:
        plain = form.replace("\\", "")
        if plain not in used["set"]:
            faults.append("template %s unused" % plain)
    for c in COMPONENTS + ["/status"]:
        if c not in used["poll"]:
            faults.append("poll component %s unused" % c)
    for n in NAMES:
        if n not in used["name"]:
            faults.append("point name %s unused" % n)
    if used["type"] != TYPES or used["interval"] != INTERVALS:
        faults.append("types %s intervals %s" % (sorted(used["type"]), sorted(used["interval"])))
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
