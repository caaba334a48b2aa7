#!/usr/bin/python3
"""Accept/reject oracle of process saves: random processes, each judged by a
JSON schema of the process limits (python3-jsonschema) and by the size of its
compact text. Prints one JSON line per case:
  {"process": value, "expect": "accept" | "id" | "reject" | "large", "text": compact text}
"id": the process is an object whose "id" is not a canonical lower-case uuid.
Usage: process_oracle.py SEED COUNT"""

import json
import random
import sys

import jsonschema
from jsonschema import validators

ID = "0f8fad5b-d9cb-469f-a165-70867728950e"


def text(lo, hi):
    return {"type": "string", "minBytes": lo, "maxBytes": hi}


def integer(lo, hi):
    return {"type": "integer", "minimum": lo, "maximum": hi}


SCHEMA = {
    "type": "object",
    "required": ["v", "id", "name", "rev", "blocks"],
    "additionalProperties": False,
    "properties": {
        "v": {"type": "integer", "const": 1},
        "id": {"type": "string", "pattern": r"\A[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\Z"},
        "name": text(1, 64),
        "rev": integer(1, 2147483647),
        "controllers": {"type": "array", "maxItems": 64, "items": text(1, 36)},
        "blocks": {
            "type": "array",
            "maxItems": 64,
            "items": {
                "oneOf": [
                    {
                        "type": "object",
                        "required": ["kind", "device", "step", "row"],
                        "additionalProperties": False,
                        "properties": {
                            "kind": {"const": "logic"},
                            "device": text(1, 96),
                            "step": integer(0, 63),
                            "row": integer(0, 4095),
                        },
                    },
                    {
                        "type": "object",
                        "required": ["kind", "point", "row"],
                        "additionalProperties": False,
                        "properties": {
                            "kind": {"enum": ["event", "action"]},
                            "point": text(1, 96),
                            "row": integer(0, 4095),
                        },
                    },
                ]
            },
        },
        "connections": {
            "type": "array",
            "maxItems": 128,
            "uniqueItems": True,
            "items": {
                "type": "object",
                "required": ["src", "dst"],
                "additionalProperties": False,
                "properties": {"src": text(1, 96), "dst": text(1, 96)},
            },
        },
    },
}


# Lengths are counted in UTF-8 bytes, and an integer is an integer token only
# (1.0 is a real): the standard keywords count characters and accept 1.0.
def _min_bytes(validator, limit, instance, schema):
    if isinstance(instance, str) and len(instance.encode("utf-8")) < limit:
        yield jsonschema.ValidationError("%r is shorter than %d bytes" % (instance, limit))


def _max_bytes(validator, limit, instance, schema):
    if isinstance(instance, str) and len(instance.encode("utf-8")) > limit:
        yield jsonschema.ValidationError("%r is longer than %d bytes" % (instance, limit))


_base = jsonschema.Draft202012Validator
_types = _base.TYPE_CHECKER.redefine(
    "integer", lambda checker, value: isinstance(value, int) and not isinstance(value, bool)
)
Validator = validators.extend(_base, {"minBytes": _min_bytes, "maxBytes": _max_bytes}, type_checker=_types)
VALIDATOR = Validator(SCHEMA)


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


# ---- generation ----

CHARS = "abcXYZ019.-_ \u00e9\u20ac\U0001f600"


def rtext(r, hi):
    n = r.choice([0, 1, 2, hi - 1, hi, hi + 1, r.randint(0, hi + 2)])
    n = max(0, n)
    if r.random() < 0.7:
        return "".join(r.choice("abcdef0123.") for _ in range(n))
    s = ""
    while len(s.encode("utf-8")) < n:
        s += r.choice(CHARS)
    return s


def rint(r, lo, hi):
    return r.choice([lo, hi, lo - 1, hi + 1, r.randint(lo, hi), r.randint(lo, hi), float(lo), str(lo), None, True])


def maybe(r, p, good, bad):
    return bad() if r.random() < p else good()


def block(r, p):
    kind = r.choice(["logic", "event", "action"])
    if kind == "logic":
        b = {"kind": kind, "device": "dev" + str(r.randint(0, 9)), "step": r.randint(0, 63), "row": r.randint(0, 4095)}
    else:
        b = {"kind": kind, "point": "d.p" + str(r.randint(0, 9)), "row": r.randint(0, 4095)}
    if r.random() < p:
        which = r.randint(0, 6)
        if which == 0:
            b["kind"] = r.choice(["Logic", "", 3, None, "logic" if kind != "logic" else "event"])
        elif which == 1:
            b[r.choice(["point", "device", "step", "extra"])] = r.choice(["x", 1])
        elif which == 2:
            del b[r.choice(list(b.keys()))]
        elif which == 3:
            b["row"] = rint(r, 0, 4095)
        elif which == 4 and kind == "logic":
            b["step"] = rint(r, 0, 63)
        elif which == 5:
            b["device" if kind == "logic" else "point"] = rtext(r, 96)
        else:
            b = r.choice([[], "block", 7, None])
    if isinstance(b, dict) and r.random() < 0.3:  # any key order
        items = list(b.items())
        r.shuffle(items)
        b = dict(items)
    return b


def process(r):
    p = r.choice([0.02, 0.05, 0.2])  # chance of breaking each part
    obj = {"v": 1, "id": ID, "name": "P" + str(r.randint(0, 99)), "rev": r.randint(1, 2147483647)}
    if r.random() < p:
        obj["v"] = r.choice([2, 0, 1.0, "1", True, None])
    if r.random() < p:
        obj["id"] = r.choice([ID.upper(), ID[:-1], ID + "0", ID.replace("-", "_", 1), 5, None, ID + "\n"])
    if r.random() < p:
        obj["name"] = rtext(r, 64)
    if r.random() < p:
        obj["rev"] = rint(r, 1, 2147483647)
    if r.random() < 0.7:
        n = r.choice([0, 1, 3, 64, 65]) if r.random() < 3 * p else r.randint(0, 4)
        obj["controllers"] = [maybe(r, p, lambda: "ctl-" + str(r.randint(0, 99)), lambda: rtext(r, 36)) for _ in range(n)]
        if r.random() < p:
            obj["controllers"] = r.choice([{}, "c", [1], None])
    n = r.choice([0, 1, 64, 65]) if r.random() < 3 * p else r.randint(0, 8)
    obj["blocks"] = [block(r, p) for _ in range(n)]
    if r.random() < p:
        obj["blocks"] = r.choice([{}, "b", None])
    if r.random() < 0.7:
        n = r.choice([0, 1, 128, 129]) if r.random() < 3 * p else r.randint(0, 8)
        conns = []
        for i in range(n):
            c = {"src": "s" + str(i), "dst": "d" + str(r.randint(0, 3))}
            if r.random() < p:
                which = r.randint(0, 4)
                pairs = [e for e in conns if isinstance(e, dict)]
                if which == 0 and pairs:
                    c = dict(r.choice(pairs))  # the same pair again
                elif which == 1:
                    c["via"] = "x"
                elif which == 2:
                    del c[r.choice(["src", "dst"])]
                elif which == 3:
                    c[r.choice(["src", "dst"])] = rtext(r, 96)
                else:
                    c = r.choice([[], "c", 1])
            conns.append(c)
        obj["connections"] = conns
    if r.random() < p:
        obj[r.choice(["color", "deleted", "V", ""])] = 1
    if r.random() < p and obj:
        del obj[r.choice(list(obj.keys()))]
    if r.random() < 0.3:
        items = list(obj.items())
        r.shuffle(items)
        obj = dict(items)
    if r.random() < p / 4:
        obj = r.choice([[], "process", 1, None])
    return obj


def large(r, target):
    """A valid process whose compact text is close to target bytes, or exactly it."""
    obj = {"v": 1, "id": ID, "name": "big", "rev": r.randint(1, 1000), "blocks": [], "connections": []}
    for i in range(32):
        obj["blocks"].append({"kind": "event", "point": "p" * 96, "row": i})
    i = 0
    while len(compact(obj).encode()) < target and i < 128:
        obj["connections"].append({"src": "%03d" % i + "s" * 93, "dst": "d"})
        i += 1
    over = len(compact(obj).encode()) - target
    last = obj["connections"][-1]
    if 0 < over < 93:
        last["src"] = last["src"][: 96 - over]
    return obj


ID_VALIDATOR = Validator(SCHEMA["properties"]["id"])


def verdict(obj):
    if isinstance(obj, dict) and ("id" not in obj or not ID_VALIDATOR.is_valid(obj["id"])):
        return "id"
    if not VALIDATOR.is_valid(obj):
        return "reject"
    return "large" if len(compact(obj).encode("utf-8")) > 8192 else "accept"


def main():
    seed, count = int(sys.argv[1]), int(sys.argv[2])
    r = random.Random(seed)
    cases = [large(r, 8192), large(r, 8193), large(r, 9000)]
    cases += [process(r) for _ in range(count)]
    for obj in cases:
        print(json.dumps({"process": obj, "expect": verdict(obj), "text": compact(obj)}, ensure_ascii=False))


if __name__ == "__main__":
    main()
