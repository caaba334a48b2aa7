#!/usr/bin/python3
"""Makes and reads the share records of the ownership channel from their tables
alone (little-endian, struct): grants, revocations, transfers and the shares
region, signed with openssl pkeyutl (PKCS#1 v1.5 over the bare SHA-256 digest).
The labels come from the build's header, which the device code reads too."""
import argparse
import hashlib
import json
import os
import re
import struct
import subprocess
import sys
import uuid

HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "Libs", "OwnerTrust",
                      "OwnerTrust_ShareLabels.h")


def labels():
    text = open(HEADER).read()
    found = dict(re.findall(r'OwnerTrust_Share_(\w+)Label\[\] = "([^"]*)"', text))
    return found["Grant"].encode(), found["Revoke"].encode(), found["Transfer"].encode()


def u(text):
    return uuid.UUID(text).bytes if text else bytes(16)


def mail(text):
    b = text.encode()[:64]
    return b + bytes(65 - len(b))


def sign(body, pem):
    """(kind, 256-byte field) of the signature over the body's bare SHA-256 digest."""
    if not pem:
        return 1, bytes(256)
    digest = hashlib.sha256(body).digest()
    sig = subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", pem], input=digest, capture_output=True,
                         check=True).stdout
    kind = {128: 1, 256: 2}[len(sig)]
    return kind, sig + bytes(256 - len(sig))


def grant(a):
    g, _, _ = labels()
    head = struct.pack("<B16sI16s16s65s16sIQQ", a.version, u(a.grant_id), a.epoch, u(a.device), u(a.recipient),
                       mail(a.mail), bytes.fromhex(a.pin) if a.pin else bytes(16), a.scope, a.issued, a.expires)
    assert len(head) == 154
    kind, sig = sign(g + head, a.key)
    if a.bad_signature:
        sig = bytes([sig[0] ^ 1]) + sig[1:]
    return head + struct.pack("<B", a.kind or kind) + sig + bytes(5)


def revoke(a):
    _, r, _ = labels()
    head = struct.pack("<B16s16sIQ", 1, u(a.device), u(a.grant_id), a.epoch, a.stamp)
    assert len(head) == 45
    kind, sig = sign(r + head, a.key)
    return head + struct.pack("<B", a.kind or kind) + sig


def transfer(a):
    _, _, t = labels()
    key = open(a.keyfile, "rb").read() if a.keyfile else b""
    head = struct.pack("<B16s16s16s65sH", 1, u(a.transfer_id), u(a.device), u(a.new_owner), mail(a.mail), len(key))
    head += key + struct.pack("<QQ", a.issued, a.expires)
    assert len(head) == 132 + len(key)
    kind, sig = sign(t + head, a.key)
    return head + struct.pack("<B", a.kind or kind) + sig


def region(a):
    grants = [open(f, "rb").read() for f in a.grant]
    stones = [u(s) for s in a.tombstone]
    out = struct.pack("<BIBB9x", a.version, a.epoch, len(grants), len(stones))
    return out + b"".join(grants) + b"".join(stones)


def decode(path):
    b = open(path, "rb").read()
    version, epoch, g, t = struct.unpack_from("<BIBB", b, 0)
    grants = []
    for i in range(g):
        f = struct.unpack_from("<B16sI16s16s65s16sIQQB", b, 16 + 416 * i)
        grants.append({"version": f[0], "grantId": str(uuid.UUID(bytes=f[1])), "epoch": f[2],
                       "device": str(uuid.UUID(bytes=f[3])), "recipient": str(uuid.UUID(bytes=f[4])),
                       "mail": f[5].rstrip(b"\0").decode(), "pin": f[6].hex(), "scope": f[7], "issuedAt": f[8],
                       "expiresAt": f[9], "kind": f[10]})
    base = 16 + 416 * g
    stones = [str(uuid.UUID(bytes=b[base + 16 * i:base + 16 * i + 16])) for i in range(t)]
    assert len(b) == base + 16 * t, "length does not match the counts"
    return {"version": version, "epoch": epoch, "grants": grants, "tombstones": stones}


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("what", choices=["grant", "revoke", "transfer", "region", "decode"])
    p.add_argument("--out")
    p.add_argument("--input")
    p.add_argument("--version", type=int, default=1)
    p.add_argument("--grant-id", default="")
    p.add_argument("--transfer-id", default="")
    p.add_argument("--epoch", type=int, default=0)
    p.add_argument("--device", default="")
    p.add_argument("--recipient", default="")
    p.add_argument("--new-owner", default="")
    p.add_argument("--mail", default="")
    p.add_argument("--pin", default="")
    p.add_argument("--scope", type=int, default=1)
    p.add_argument("--issued", type=int, default=0)
    p.add_argument("--expires", type=int, default=0)
    p.add_argument("--stamp", type=int, default=0)
    p.add_argument("--kind", type=int, default=0)
    p.add_argument("--key", help="the signer's PEM private key; none: a zero signature")
    p.add_argument("--keyfile", help="the transfer's embedded key record")
    p.add_argument("--bad-signature", action="store_true")
    p.add_argument("--grant", action="append", default=[])
    p.add_argument("--tombstone", action="append", default=[])
    a = p.parse_args()
    if a.what == "decode":
        json.dump(decode(a.input), sys.stdout)
        return
    data = {"grant": grant, "revoke": revoke, "transfer": transfer, "region": region}[a.what](a)
    with open(a.out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
