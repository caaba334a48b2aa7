#!/usr/bin/python3
# Makes the test master record (master.public, 591 bytes) and its private half
# (master.private.der, PKCS#1 DER) with OpenSSL alone, so that the record format
# is also checked against an encoder that is not ours. Run once; the outputs are
# checked in. Test builds only: a device build takes the maker's record.
import hashlib, os, struct, subprocess, sys, tempfile, uuid

MASTER_ID = uuid.UUID("6f766578-7e57-4d00-8000-6d6173746572")
MAIL = b"ca@ovex.test"  # 12 characters
KEY_TYPE = 255

# The record's CRC-16 and the openssl runner are the bundle tool's.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "..", "tools", "bundles"))
from make_bundle import crc16, openssl  # noqa: E402

here = os.path.dirname(os.path.abspath(__file__))
with tempfile.TemporaryDirectory() as tmp:
    pem = os.path.join(tmp, "master.pem")
    openssl("genrsa", "-out", pem, "2048")
    private_der = openssl("rsa", "-in", pem, "-traditional", "-outform", "DER")
    public_der = openssl("rsa", "-in", pem, "-RSAPublicKey_out", "-outform", "DER")
    covered = MASTER_ID.bytes + bytes([len(MAIL)]) + MAIL + bytes([KEY_TYPE]) + struct.pack(">Q", 0) + public_der
    digest = hashlib.sha256(covered).digest()
    # No -digest option: PKCS#1 v1.5 over the bare digest, without DigestInfo.
    signature = openssl("pkeyutl", "-sign", "-inkey", pem, "-pkeyopt", "rsa_padding_mode:pkcs1", data=digest)
assert len(signature) == 256
body = (MASTER_ID.bytes + bytes([len(MAIL)]) + MAIL + bytes([KEY_TYPE]) + struct.pack(">Q", 0)
        + struct.pack(">HH", 2048, len(public_der)) + public_der
        + struct.pack(">H", 2048) + MASTER_ID.bytes + signature)
record = bytes([3]) + struct.pack(">H", len(body)) + body + struct.pack(">H", crc16(0xAFAF, body))
if len(record) != 591:
    sys.exit("record is %d bytes, expected 591" % len(record))
open(os.path.join(here, "master.public"), "wb").write(record)
open(os.path.join(here, "master.private.der"), "wb").write(private_der)
print("master.public: %d bytes, id %s" % (len(record), MASTER_ID))
