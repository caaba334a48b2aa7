#!/usr/bin/python3
"""An independent SPAKE2+ P-256 peer (both roles) in python3-ecdsa and
python3-cryptography, for the enrolment tests. Every value is lower-case hex.

  verifier CONTEXT W0 L X Y_SCALAR     -> Y cB cA Ke
  prover   CONTEXT W0 W1 X_SCALAR Y    -> X cA cB Ke
  share    W0 X_SCALAR                 -> X
  w0l      PASSWORD SALT ITERATIONS    -> w0 w1 L   (PBKDF2 over the password bytes)
  vfile    PATH CODE SALT ITERATIONS [FIELD=HEX ...]
                                       writes a commissioning verifier file; FIELD
                                       (version, kind, saltlen, reserved, crc, size)
                                       damages it after the check value is made
                                       unless it is "crc" or "size"
  context  DEVICE_UUID LABEL SALT ITERATIONS -> the context hash
"""
import hashlib
import struct
import sys

from cryptography.hazmat.primitives import hashes, hmac
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
from ecdsa import NIST256p
from ecdsa.ellipticcurve import Point

G = NIST256p.generator
CURVE = NIST256p.curve
ORDER = G.order()


def point(data):
    if len(data) != 65 or data[0] != 4:
        raise ValueError("bad point")
    p = Point(CURVE, int.from_bytes(data[1:33], "big"), int.from_bytes(data[33:], "big"))
    if not CURVE.contains_point(p.x(), p.y()):
        raise ValueError("not on the curve")
    return p


def enc(p):
    return b"\x04" + p.x().to_bytes(32, "big") + p.y().to_bytes(32, "big")


# RFC 9383's points, given compressed there.
M = point(bytes.fromhex("04886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f"
                        "5ff355163e43ce224e0b0e65ff02ac8e5c7be09419c785e0ca547d55a12e2d20"))
N = point(bytes.fromhex("04d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49"
                        "07d60aa6bfade45008a636337f5168c64d9bd36034808cd564490b1e656edbe7"))


def item(b):
    return struct.pack("<Q", len(b)) + b


def schedule(context, X, Y, Z, V, w0):
    tt = item(context) + item(b"") + item(b"") + item(enc(M)) + item(enc(N)) + item(X) + item(Y) + item(enc(Z)) \
        + item(enc(V)) + item(w0.to_bytes(32, "big"))
    h = hashlib.sha256(tt).digest()
    ka, ke = h[:16], h[16:]
    kc = HKDF(hashes.SHA256(), 32, None, b"ConfirmationKeys").derive(ka)

    def mac(key, data):
        m = hmac.HMAC(key, hashes.SHA256())
        m.update(data)
        return m.finalize()
    return mac(kc[:16], Y), mac(kc[16:], X), ke


def crc16(start, data):
    """The system's CRC-16: reflected 0x1021, bitwise, returning start AND NOT register."""
    reg = start
    for b in data:
        reg ^= b
        for _ in range(8):
            reg = (reg >> 1) ^ 0x8408 if reg & 1 else reg >> 1
    return start & ~reg & 0xFFFF


def main(argv):
    cmd = argv[1]
    a = [bytes.fromhex(v) for v in argv[2:]] if cmd in ("verifier", "prover", "share") else None
    if cmd == "verifier":
        context, w0, L, X, y = a
        w0i, yi = int.from_bytes(w0, "big"), int.from_bytes(y, "big")
        Y = enc(yi * G + w0i * N)
        Z = yi * (point(X) + (-(w0i * M)))
        V = yi * point(L)
        cA, cB, ke = schedule(context, X, Y, Z, V, w0i)
        print(Y.hex(), cB.hex(), cA.hex(), ke.hex())
    elif cmd == "prover":
        context, w0, w1, x, Y = a
        w0i, w1i, xi = (int.from_bytes(v, "big") for v in (w0, w1, x))
        X = enc(xi * G + w0i * M)
        T = point(Y) + (-(w0i * N))
        cA, cB, ke = schedule(context, X, Y, xi * T, w1i * T, w0i)
        print(X.hex(), cA.hex(), cB.hex(), ke.hex())
    elif cmd == "share":
        w0, x = (int.from_bytes(v, "big") for v in a)
        print(enc(x * G + w0 * M).hex())
    elif cmd == "w0l":
        password, salt, iterations = argv[2].encode(), bytes.fromhex(argv[3]), int(argv[4])
        ws = PBKDF2HMAC(hashes.SHA256(), 80, salt, iterations).derive(password)
        w0 = int.from_bytes(ws[:40], "big") % ORDER
        w1 = int.from_bytes(ws[40:], "big") % ORDER
        print(w0.to_bytes(32, "big").hex(), w1.to_bytes(32, "big").hex(), enc(w1 * G).hex())
    elif cmd == "vfile":
        path, code, salt, iterations = argv[2], argv[3], bytes.fromhex(argv[4]), int(argv[5])
        changes = dict(a.split("=") for a in argv[6:])
        ws = PBKDF2HMAC(hashes.SHA256(), 80, salt, iterations).derive(code.encode())
        w0 = int.from_bytes(ws[:40], "big") % ORDER
        w1 = int.from_bytes(ws[40:], "big") % ORDER
        head = [1, 1, len(salt), 0]
        for i, name in enumerate(("version", "kind", "saltlen", "reserved")):
            if name in changes:
                head[i] = int(changes[name], 16)
        body = bytes(head) + struct.pack("<I", iterations) + w0.to_bytes(32, "big") + enc(w1 * G) + salt
        check = crc16(0x5AC3, body)
        if "crc" in changes:
            check ^= int(changes["crc"], 16)
        data = body + struct.pack("<H", check)
        if "size" in changes:
            n = int(changes["size"])
            data = (data + bytes(max(0, n - len(data))))[:n]
        with open(path, "wb") as f:
            f.write(data)
    elif cmd == "context":
        device = bytes.fromhex(argv[2].replace("-", ""))
        short = (device[:4].hex() + "-" + device[10:].hex()).encode()
        salt, iterations = bytes.fromhex(argv[4]), int(argv[5])
        print(hashlib.sha256(argv[3].encode() + short + salt + struct.pack("<I", iterations)).hexdigest())
    else:
        raise SystemExit("unknown command")


if __name__ == "__main__":
    main(sys.argv)
