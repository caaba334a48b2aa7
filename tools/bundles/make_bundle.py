#!/usr/bin/python3
"""Makes signed extension bundles with python's zipfile and openssl alone.

  make_bundle.py cert --key PUB.pem --master-key MASTER.der --out publickey.cpk [--key-type N] [--id UUID]
      a publisher certificate record signed by the master key (PKCS#1 DER private key)
  make_bundle.py bundle --key PUB.pem --cert publickey.cpk --manifest manifest.json --out X.bundle [NAME=FILE ...]
      a bundle: the manifest's "files" is filled with each member's SHA-256 (sha256sum's digest),
      the manifest is signed with the publisher key (PKCS#1 v1.5 over its bare SHA-256)
  make_bundle.py spec SPEC.json
      the tests' form, with faults on request (see make_spec below)

The certificate record (big-endian): version 3, body length u16, body, CRC-16 of the body
(start 0xAFAF). Body: id 16, mail length u8 and mail, key type u8, time u64, key bits u16,
DER length u16, DER RSAPublicKey, signature bits u16, signer id 16, signature. The
signature covers id, mail length, mail, key type, time and the DER key.
"""
import hashlib
import json
import os
import struct
import subprocess
import sys
import tempfile
import uuid
import zipfile

MASTER_ID = uuid.UUID("6f766578-7e57-4d00-8000-6d6173746572")
HERE = os.path.dirname(os.path.abspath(__file__))


def crc16(start, data):
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0x8408 if c & 1 else c >> 1
        table.append(c)
    reg = start
    for b in data:
        reg = (reg >> 8) ^ table[(reg ^ b) & 0xFF]
    return start & (~reg & 0xFFFF)


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, check=True, capture_output=True).stdout


def sign(key, data, keyform="PEM"):
    """PKCS#1 v1.5 over the bare SHA-256 of data (no DigestInfo)."""
    digest = hashlib.sha256(data).digest()
    return openssl("pkeyutl", "-sign", "-inkey", key, "-keyform", keyform, "-pkeyopt", "rsa_padding_mode:pkcs1",
                   data=digest)


def make_key(path, bits=2048):
    if not os.path.exists(path):
        openssl("genrsa", "-out", path, str(bits))
    return path


def public_der(pem):
    return openssl("rsa", "-in", pem, "-RSAPublicKey_out", "-outform", "DER")


def cert_record(pem, key_type=0, cert_id=None, signer=None, signer_form="DER", signer_id=MASTER_ID, mail=b""):
    """signer: the signing private key's path, or None for an unsigned record."""
    cert_id = cert_id or uuid.uuid4()
    der = public_der(pem)
    bits = 2048 if len(der) > 200 else 1024
    covered = cert_id.bytes + bytes([len(mail)]) + mail + bytes([key_type]) + struct.pack(">Q", 0) + der
    body = covered[:16 + 1 + len(mail) + 1 + 8] + struct.pack(">HH", bits, len(der)) + der
    if signer:
        signature = sign(signer, covered, signer_form)
        body += struct.pack(">H", len(signature) * 8) + signer_id.bytes + signature
    else:
        body += struct.pack(">H", 0)
    return bytes([3]) + struct.pack(">H", len(body)) + body + struct.pack(">H", crc16(0xAFAF, body))


def pad_module(module, total):
    """The WebAssembly module with a custom section "pad" that makes it exactly total bytes."""
    sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "Libs", "WasmMcu", "fixtures"))
    from mcu_section import leb as leb128
    for payload in range(total - len(module), -1, -1):
        section = b"\x03pad" + bytes(payload)
        candidate = module + b"\x00" + leb128(len(section)) + section
        if len(candidate) == total:
            return candidate
    raise SystemExit("cannot pad the module to %d bytes" % total)


def write_zip(out, members, stored=False):
    """members: (name, bytes or None for a folder, stored flag or None)."""
    with zipfile.ZipFile(out, "w") as z:
        for name, data, member_stored in members:
            if data is None:
                z.writestr(zipfile.ZipInfo(name), b"")
                continue
            s = stored if member_stored is None else member_stored
            z.writestr(name, data, compress_type=zipfile.ZIP_STORED if s else zipfile.ZIP_DEFLATED)


def make_spec(spec):
    """spec keys (all optional but "out" and "keydir"):
      keyType, certSigner ("master", "none", "other"), certBytes (hex, replaces the record),
      uuid (null: no uuid), manifest (extra keys), manifestText (replaces the manifest bytes),
      signWith ("publisher", "other"), signText (text signed instead of the manifest),
      signatureHex (replaces the signature), omit (of the three signed members),
      members: [{name, text | hex | size (bytes of a pattern) | file (with padTo: a module
                 padded by a custom section to that size), stored, listed (default true),
                 listAs (path listed instead), digest ("upper", "bad", or the text)}],
      dirs: folder entries; stored: every member stored."""
    keydir = spec["keydir"]
    os.makedirs(keydir, exist_ok=True)
    publisher = make_key(os.path.join(keydir, "publisher.pem"))
    master = spec.get("masterKey") or os.path.join(HERE, "..", "..", "tests", "Libs", "wCom", "Encryption", "keys",
                                                   "master.private.der")
    signer = spec.get("certSigner", "master")
    if signer == "master":
        record = cert_record(publisher, spec.get("keyType", 0), signer=master)
    elif signer == "other":
        other = make_key(os.path.join(keydir, "other.pem"))
        record = cert_record(publisher, spec.get("keyType", 0), signer=other, signer_form="PEM")
    else:
        record = cert_record(publisher, spec.get("keyType", 0))
    if "certBytes" in spec:
        record = bytes.fromhex(spec["certBytes"])
    files = []
    blobs = []
    for m in spec.get("members", []):
        if "text" in m:
            data = m["text"].encode()
        elif "hex" in m:
            data = bytes.fromhex(m["hex"])
        elif "file" in m:
            data = open(m["file"], "rb").read()
            if "padTo" in m:
                data = pad_module(data, m["padTo"])
        else:
            data = bytes((i * 7 + 3) & 0xFF for i in range(m["size"]))
        digest = hashlib.sha256(data).hexdigest()
        d = m.get("digest")
        if d == "upper":
            digest = digest.upper()
        elif d == "bad":
            digest = hashlib.sha256(data + b"x").hexdigest()
        elif d is not None:
            digest = d
        if m.get("listed", True):
            files.append({"path": m.get("listAs", m["name"]), "sha256": digest})
        blobs.append((m["name"], data, m.get("stored")))
    manifest = {"uuid": spec.get("uuid", str(uuid.uuid4())), "name": "Test bundle", "version": "1.0.0", "files": files}
    if manifest["uuid"] is None:
        del manifest["uuid"]
    manifest.update(spec.get("manifest", {}))
    manifest = {k: v for k, v in manifest.items() if v is not None}
    manifest_bytes = spec["manifestText"].encode() if "manifestText" in spec else json.dumps(manifest, indent=1).encode()
    signing_key = publisher if spec.get("signWith", "publisher") == "publisher" else make_key(
        os.path.join(keydir, "other.pem"))
    signed = spec["signText"].encode() if "signText" in spec else manifest_bytes
    signature = sign(signing_key, signed, "PEM")
    if "signatureHex" in spec:
        signature = bytes.fromhex(spec["signatureHex"])
    omit = set(spec.get("omit", []))
    members = []
    for name, data in (("publickey.cpk", record), ("manifest.json", manifest_bytes), ("signature.bin", signature)):
        if name not in omit:
            members.append((name, data, None))
    members += [(d, None, None) for d in spec.get("dirs", [])]
    members += blobs
    write_zip(spec["out"], members, spec.get("stored", False))
    print(json.dumps({"uuid": manifest.get("uuid"), "out": spec["out"]}))


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    command = argv[1]
    if command == "spec":
        make_spec(json.load(open(argv[2])))
    elif command == "cert":
        args = dict(zip(argv[2::2], argv[3::2]))
        cert_id = uuid.UUID(args["--id"]) if "--id" in args else None
        record = cert_record(args["--key"], int(args.get("--key-type", "0")), cert_id, signer=args["--master-key"],
                             signer_id=uuid.UUID(args.get("--master-id", str(MASTER_ID))))
        open(args["--out"], "wb").write(record)
    elif command == "bundle":
        rest = argv[2:]
        options = {}
        pairs = []
        i = 0
        while i < len(rest):
            if rest[i].startswith("--"):
                options[rest[i]] = rest[i + 1]
                i += 2
            else:
                pairs.append(rest[i].split("=", 1))
                i += 1
        manifest = json.load(open(options["--manifest"]))
        blobs = [(name, open(path, "rb").read(), None) for name, path in pairs]
        manifest["files"] = [{"path": name, "sha256": hashlib.sha256(data).hexdigest()} for name, data, _ in blobs]
        manifest_bytes = json.dumps(manifest, indent=1).encode()
        members = [("publickey.cpk", open(options["--cert"], "rb").read(), None), ("manifest.json", manifest_bytes, None),
                   ("signature.bin", sign(options["--key"], manifest_bytes), None)] + blobs
        write_zip(options["--out"], members)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
