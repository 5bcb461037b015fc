#!/usr/bin/env python3
"""Opens what zuvo_recorder_fixture wrote with independent implementations: Python's
cryptography package for the sealed pieces and keys, opusdec for the joined Ogg Opus stream."""
import base64
import json
import os
import struct
import subprocess
import sys
import tempfile
import wave

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

WRAP_LABEL = b"zuvo-local-key-v1"
SEAL_LABEL = b"zuvo-seal-1"

passed = 0
failed = 0


def check(cond, what):
    global passed, failed
    if cond:
        passed += 1
    else:
        failed += 1
        print("FAIL:", what)


def open_piece(data, key):
    """Returns (header fields, list of chunk plaintexts or None where a chunk fails)."""
    header = data[:56]
    chunks = []
    body = data[56:]
    aes = AESGCM(key)
    i = 0
    while body:
        sealed, body = body[:65552], body[65552:]
        nonce = header[44:52] + struct.pack(">I", i)
        try:
            chunks.append(aes.decrypt(nonce, sealed, header))
        except InvalidTag:
            chunks.append(None)
        i += 1
    return header, chunks


def ogg_pages(stream):
    pages = []
    at = 0
    while at < len(stream):
        assert stream[at:at + 4] == b"OggS", "no page at %d" % at
        flags = stream[at + 5]
        granule, serial, seq = struct.unpack("<qII", stream[at + 6:at + 22])
        nseg = stream[at + 26]
        lacing = stream[at + 27:at + 27 + nseg]
        size = 27 + nseg + sum(lacing)
        pages.append({"flags": flags, "granule": granule, "serial": serial, "seq": seq,
                      "packets": sum(1 for v in lacing if v < 255)})
        at += size
    return pages


def check_run(run, workdir):
    key = bytes.fromhex(run["key"])
    joined = b""
    prefixes = set()
    last_page_seq = None
    for n, piece in enumerate(run["pieces"]):
        path = os.path.join(run["dir"], piece["file"])
        data = open(path, "rb").read()
        check(piece["file"] == "%04d.acp" % n, "file name of seq %d" % n)
        check(len(data) == piece["bytes"], "recorded size of %s" % path)
        header, chunks = open_piece(data, key)
        check(header[:4] == b"ACP1" and header[4] == 1, "magic and version")
        check(header[5:8] == b"\0\0\0" and header[52:56] == b"\0\0\0\0", "reserved bytes are zero")
        check(header[8:24].hex() == run["recording_id"], "recording id in header")
        check(header[24:40].hex() == run["device_id"], "device id in header")
        check(struct.unpack(">HH", header[40:44]) == (run["run"], n), "run and seq in header")
        prefixes.add(header[44:52])
        check(all(c is not None for c in chunks), "every chunk of %s opens" % path)
        plain = b"".join(c for c in chunks if c is not None)
        check(len(data) == 56 + len(plain) + 16 * max(1, -(-len(plain) // 65536)), "sealed size rule")
        check(all(len(c) == 65536 for c in chunks[:-1] if c is not None), "full chunks before the last")
        pages = ogg_pages(plain)
        check(pages[0]["seq"] == (0 if last_page_seq is None else last_page_seq + 1), "page sequence runs on")
        last_page_seq = pages[-1]["seq"]
        eos = [p for p in pages if p["flags"] & 4]
        last = n == len(run["pieces"]) - 1
        check(len(eos) == (1 if last else 0) and (not last or pages[-1]["flags"] & 4), "end of stream only at the end")
        if n == 0:
            check(plain[28:36] == b"OpusHead" and plain[37] == run["channels"], "OpusHead in first piece")
            check(pages[0]["flags"] & 2 and pages[0]["packets"] == 1 and pages[1]["packets"] == 1, "header pages")
        else:
            check(not any(p["flags"] & 2 for p in pages), "no header pages after the first piece")
        joined += plain

        # One changed header byte makes every chunk fail.
        for byte in (0, 8, 40, 42, 44, 55):
            changed = bytearray(data)
            changed[byte] ^= 0x01
            _, bad = open_piece(bytes(changed), key)
            check(all(c is None for c in bad), "changed header byte %d fails every chunk" % byte)
    check(len(prefixes) == len(run["pieces"]), "nonce prefixes differ per piece")
    check(sum(p["frames"] for p in run["pieces"]) == run["frames"], "piece frames add up")

    ogg = os.path.join(workdir, "run%d.opus" % run["channels"])
    wav = os.path.join(workdir, "run%d.wav" % run["channels"])
    open(ogg, "wb").write(joined)
    subprocess.run(["opusdec", "--quiet", ogg, wav], check=True)
    with wave.open(wav, "rb") as w:
        check(w.getframerate() == 48000, "decoded rate")
        check(w.getnchannels() == run["channels"], "decoded channels")
        check(w.getnframes() == run["frames"],
              "decoded %d frames, fed %d" % (w.getnframes(), run["frames"]))


def check_edge(edge):
    key = bytes.fromhex(edge["key"])
    expected_sizes = {0: 72, 65536: 65608, 65537: 65625}
    for piece in edge["pieces"]:
        data = open(piece["file"], "rb").read()
        n = piece["plain"]
        check(len(data) == expected_sizes[n], "size of a %d-byte piece" % n)
        _, chunks = open_piece(data, key)
        check(len(chunks) == (2 if n == 65537 else 1), "chunk count of a %d-byte piece" % n)
        check(all(c is not None for c in chunks), "chunks open")
        plain = b"".join(c for c in chunks if c is not None)
        check(plain == bytes(k % 251 for k in range(n)), "content of a %d-byte piece" % n)


def check_keys(keys, master):
    rid = bytes.fromhex(keys["recording_id"].replace("-", ""))
    key = bytes.fromhex(keys["key"])
    local = base64.b64decode(keys["local_key"])
    check(len(keys["local_key"]) == 80 and len(local) == 60, "wrapped key length")
    opened = AESGCM(bytes.fromhex(keys["device_key"])).decrypt(local[:12], local[12:], WRAP_LABEL + rid)
    check(opened == key, "wrapped key opens under the device key")
    try:
        AESGCM(bytes.fromhex(keys["device_key"])).decrypt(local[:12], local[12:], WRAP_LABEL + bytes(16))
        check(False, "wrapped key bound to its recording id")
    except InvalidTag:
        check(True, "")
    sealed = base64.b64decode(keys["sealed"])
    check(len(keys["sealed"]) == 108 and keys["sealed"].endswith("=") and len(sealed) == 80, "sealed key length")
    shared = master.exchange(X25519PublicKey.from_public_bytes(sealed[:32]))
    derived = HKDF(algorithm=hashes.SHA256(), length=32, salt=rid, info=SEAL_LABEL).derive(shared)
    check(AESGCM(derived).decrypt(bytes(12), sealed[32:], None) == key, "sealed key opens with the master key")


def main():
    fixture = sys.argv[1]
    master = X25519PrivateKey.generate()
    public = master.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    with tempfile.TemporaryDirectory(prefix="zuvo-independent-") as work:
        out = subprocess.run([fixture, work, base64.b64encode(public).decode()], check=True,
                             capture_output=True, text=True).stdout
        meta = json.loads(out)
        for run in meta["runs"]:
            check_run(run, work)
        check_edge(meta["edge"])
        check_keys(meta["keys"], master)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
