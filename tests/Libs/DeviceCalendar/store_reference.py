"""Reference values of the calendar store: file keys of UIDs (own FNV-1a 32 and
multiply-xor loops over UTF-16 units, python's strict UTF-8 codec), etags
(zlib.crc32) and txid hashes (own FNV-1a 64 loop). One case per line:
  key <uid hex> <key or INVALID>
  etag <data hex> <etag>
  tx <txid> <hash as 16 hex digits>
  name <text hex> <1 or 0>    display-name rule
"""
import random
import re
import sys
import zlib

KEY = re.compile(r"[A-Za-z0-9_-][A-Za-z0-9_.-]{0,119}")
M32 = 0xFFFFFFFF


def file_key(raw):
    try:
        text = raw.decode("utf-8", "strict")
    except UnicodeDecodeError:
        return "INVALID"
    if KEY.fullmatch(text) and text.isascii():
        return text
    units = text.encode("utf-16-le")
    fnv, mix = 0x811C9DC5, 0x5AD1E806
    for i in range(0, len(units), 2):
        unit = units[i] | (units[i + 1] << 8)
        fnv = ((fnv ^ unit) * 0x01000193) & M32
        mix = ((mix ^ unit) * 0x5BD1E995) & M32
    return "x%08x%08x" % (fnv, mix)


def display_name(raw):
    if not 1 <= len(raw) <= 128 or any(b < 32 or b == 127 for b in raw):
        return 0
    try:
        raw.decode("utf-8", "strict")
    except UnicodeDecodeError:
        return 0
    return 1


def fnv64(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def main():
    rng = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 24)
    alphabet = ["a", "Z", "0", "_", "-", ".", " ", ":", "/", "é", "ß", "€", "\u2028", "😀", "\U0010ffff", "\ufeff"]
    uids = [b"simple", b"Mixed.Case_1-x", b".dot", b"a" * 120, b"a" * 121, b"has space", b"a:b", b"a/b", b""]
    bad = [b"\xc0\x80", b"\xe0\x80\x80", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xf8\x88\x80\x80\x80",
           b"ab\xc3", b"\x80", b"\xe2\x82", b"\xff", b"ok\xf0\x9f\x98"]
    uids += bad
    for _ in range(300):
        text = "".join(rng.choice(alphabet) for _ in range(rng.randint(1, 40)))
        uids.append(text.encode("utf-8"))
    for _ in range(100):
        uids.append(bytes(rng.randrange(256) for _ in range(rng.randint(1, 12))))
    for uid in uids:
        if uid:
            print("key", uid.hex(), file_key(uid))
    for _ in range(100):
        data = bytes(rng.randrange(256) for _ in range(rng.randint(0, 300)))
        print("etag", data.hex() or "-", "%08x-%d" % (zlib.crc32(data) & M32, len(data)))
    for i in range(100):
        txid = "".join(rng.choice("abcXYZ019_-.:") for _ in range(rng.randint(1, 64)))
        print("tx", txid, "%016x" % fnv64(txid.encode()))
    names = uids + [b"tab\there", b"del\x7f", b"x" * 128, b"x" * 129, "é".encode() * 64, "é".encode() * 65]
    for name in names:
        if name:
            print("name", name.hex(), display_name(name))


main()
