#!/usr/bin/python3
"""Signs tool-server manifests and makes tokens for the tests, written from the
transcript table with struct and hashlib; openssl signs the bare SHA-256 digest.

  mcp_sign.py sign KEY.pem MANIFEST.json [--flip N] [--sign-size N]  -> signed manifest
  mcp_sign.py token MANIFEST_ID SECRET_HEX                              -> "token hash"
"""
import base64
import hashlib
import json
import struct
import subprocess
import sys
import tempfile
import uuid

DOMAIN = b"OvexMcpManifest1"


def text(value, size=48):
    raw = value.encode()
    assert len(raw) <= size
    return raw + b"\0" * (size - len(raw))


def transcript(m):
    sites = m["sites"]
    tokens = m.get("tokens", [])
    out = DOMAIN + struct.pack("<B16sI16sBB", m["v"], uuid.UUID(m["manifestId"]).bytes, m["version"],
                               uuid.UUID(m["signerId"]).bytes, len(sites), len(tokens))
    assert len(out) == 55
    for s in sites:
        out += text(s["name"]) + uuid.UUID(s["network"]).bytes
    for t in tokens:
        out += bytes.fromhex(t["hash"]) + struct.pack("<IQ", t["scope"], t.get("expiresAt", 0)) + text(t.get("label", ""))
    assert len(out) == 55 + 64 * len(sites) + 92 * len(tokens)
    return out


def sign(key, data):
    digest = hashlib.sha256(data).digest()
    with tempfile.NamedTemporaryFile() as f:
        f.write(digest)
        f.flush()
        # PKCS#1 v1.5 padding over the bare digest (no DigestInfo), as the device verifies.
        return subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", key, "-in", f.name], check=True,
                              capture_output=True).stdout


def main():
    if sys.argv[1] == "token":
        manifest_id = uuid.UUID(sys.argv[2]).bytes
        secret = bytes.fromhex(sys.argv[3])
        token = base64.urlsafe_b64encode(manifest_id + secret).decode().rstrip("=")
        print(token, hashlib.sha256(secret).hexdigest())
        return
    key = sys.argv[2]
    with open(sys.argv[3]) as f:
        m = json.load(f)
    args = sys.argv[4:]
    data = bytearray(transcript(m))
    if "--flip" in args:
        data[int(args[args.index("--flip") + 1])] ^= 0x01
    signature = sign(key, bytes(data))
    m["signSize"] = int(args[args.index("--sign-size") + 1]) if "--sign-size" in args else (1 if len(signature) == 128 else 2)
    m["signature"] = base64.b64encode(signature).decode()
    json.dump(m, sys.stdout)


if __name__ == "__main__":
    main()
