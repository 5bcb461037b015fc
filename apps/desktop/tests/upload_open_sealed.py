#!/usr/bin/env python3
"""Opens a run's sealed recording key with Python's cryptography package, apart from the
program's own code.

  keygen                        prints a new X25519 master key: "<private hex> <public base64>"
  open <private hex> <folder>   unwraps the run's localKey with the device key in the folder's
                                data folder (../../device.key), opens the run's sealedKey with
                                the master private key, and checks that both give the same
                                recording key and that it opens the run's first piece; prints
                                "ok" or what failed
  pieces <key base64> <recording id> <device id> <run> <out> <piece>...
                                opens the pieces, seq 0, 1, ... in the order given, with the
                                recording key after checking that each header names that
                                recording, device, run and seq, and writes the joined
                                plaintexts to <out>; prints "ok" or what failed
"""
import base64
import json
import os
import struct
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

WRAP_LABEL = b"zuvo-local-key-v1"
SEAL_LABEL = b"zuvo-seal-1"


def keygen():
    key = X25519PrivateKey.generate()
    private = key.private_bytes(serialization.Encoding.Raw, serialization.PrivateFormat.Raw,
                                serialization.NoEncryption())
    public = key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    print(private.hex(), base64.b64encode(public).decode())


def open_run(private_hex, folder):
    record = json.load(open(os.path.join(folder, "recording.json")))
    rid = bytes.fromhex(record["recordingId"].replace("-", ""))
    device_key = open(os.path.join(folder, "..", "..", "device.key"), "rb").read()
    local = base64.b64decode(record["localKey"])
    wrapped = AESGCM(device_key).decrypt(local[:12], local[12:], WRAP_LABEL + rid)

    sealed = base64.b64decode(record["sealedKey"]["sealed"])
    if len(sealed) != 80:
        return "sealed key of %d bytes" % len(sealed)
    master = X25519PrivateKey.from_private_bytes(bytes.fromhex(private_hex))
    shared = master.exchange(X25519PublicKey.from_public_bytes(sealed[:32]))
    derived = HKDF(algorithm=hashes.SHA256(), length=32, salt=rid, info=SEAL_LABEL).derive(shared)
    key = AESGCM(derived).decrypt(bytes(12), sealed[32:], None)
    if key != wrapped:
        return "the sealed key is not the run's recording key"

    # The first chunk of the first piece opens under that key.
    piece = open(os.path.join(folder, record["pieces"][0]["file"]), "rb").read()
    header, body = piece[:56], piece[56:]
    chunk = AESGCM(key).decrypt(header[44:52] + struct.pack(">I", 0), body[:65552], header)
    if chunk[:4] != b"OggS":
        return "the first piece does not open to Ogg"
    return "ok"


CHUNK = 65536 + 16


def open_pieces(key_b64, recording_id, device_id, run, out, files):
    key = AESGCM(base64.b64decode(key_b64))
    rid = bytes.fromhex(recording_id.replace("-", "").lower())
    did = bytes.fromhex(device_id.replace("-", "").lower())
    joined = b""
    for seq, name in enumerate(files):
        piece = open(name, "rb").read()
        header, body = piece[:56], piece[56:]
        if header[:4] != b"ACP1" or header[8:24] != rid or header[24:40] != did \
                or struct.unpack(">HH", header[40:44]) != (int(run), seq):
            return "piece %d: header doesn't name recording %s, device %s, run %s, seq %d" % (
                seq, recording_id, device_id, run, seq)
        chunks = [body[i:i + CHUNK] for i in range(0, len(body), CHUNK)] or [b""]
        for index, chunk in enumerate(chunks):
            joined += key.decrypt(header[44:52] + struct.pack(">I", index), chunk, header)
    open(out, "wb").write(joined)
    return "ok"


def main():
    if sys.argv[1] == "keygen":
        keygen()
        return 0
    try:
        if sys.argv[1] == "pieces":
            result = open_pieces(*sys.argv[2:7], sys.argv[7:])
        else:
            result = open_run(sys.argv[2], sys.argv[3])
    except Exception as e:  # a failed tag, a missing file: reported, not raised
        result = "%s: %s" % (type(e).__name__, e)
    print(result)
    return 0 if result == "ok" else 1


if __name__ == "__main__":
    sys.exit(main())
