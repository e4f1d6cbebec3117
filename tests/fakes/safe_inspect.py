#!/usr/bin/env python3
"""Reads the safe's files without the app, to check the pages' bytes against a second reader.

  safe_inspect.py item KEY_B64 ITEM_FILE... [--out FOLDER]
      prints each item's header as one line of JSON; with --out, decrypts every chunk and writes
      the contents to FOLDER/<item file name>.plain.
  safe_inspect.py spare RECORD_JSON (--code CODE | --wrap-hex HEX)
      opens a spare record (a JSON text or a file holding one) and prints the safe key in base64;
      --code derives the wrapping key here (PBKDF2-HMAC-SHA-256), --wrap-hex takes one made elsewhere.

Fails with exit status 1 and a line on stderr when anything does not open.
"""
import argparse
import base64
import hashlib
import json
import os
import struct
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

MAGIC = b"QSAFE1"
CHUNK = 65536
TAG = 16


def die(text):
    print(text, file=sys.stderr)
    sys.exit(1)


def read_record(data):
    if data[:6] != MAGIC:
        die("not a safe file")
    (length,) = struct.unpack(">I", data[6:10])
    end = 10 + length
    if length < 12 + TAG or end > len(data):
        die("bad record length")
    return data[10:22], data[22:end], end


def item(args):
    key = base64.b64decode(args.key, validate=True)
    for name in args.files:
        one_item(key, name, args.out)


def one_item(key, name, out_folder):
    with open(name, "rb") as f:
        data = f.read()
    nonce, sealed, start = read_record(data)
    header = json.loads(AESGCM(key).decrypt(nonce, sealed, None).decode("utf-8"))
    print(json.dumps(header), flush=True)
    if not out_folder:
        return
    size = header["size"]
    fk = AESGCM(base64.b64decode(header["fk"], validate=True))
    item_nonce = base64.b64decode(header["nonce"], validate=True)
    n = max(1, -(-size // CHUNK))
    if len(data) != start + size + TAG * n:
        die("item file has %d bytes, not %d" % (len(data), start + size + TAG * n))
    out = bytearray()
    at = start
    for k in range(n):
        plain_len = min(CHUNK, size - k * CHUNK)
        piece = data[at:at + plain_len + TAG]
        aad = b"\x01" if k == n - 1 else b"\x00"
        try:
            out += fk.decrypt(item_nonce + struct.pack(">I", k), piece, aad)
        except Exception:  # InvalidTag: a swapped, cut or changed chunk
            die("chunk %d does not open" % k)
        at += plain_len + TAG
    with open(os.path.join(out_folder, os.path.basename(name) + ".plain"), "wb") as f:
        f.write(out)


def normalise(code):
    table = str.maketrans({"O": "0", "I": "1", "L": "1", "U": "V"})
    return "".join(c for c in code.upper().translate(table) if c.isascii() and c.isalnum())


def spare(args):
    text = args.record
    if os.path.isfile(text):
        with open(text, encoding="utf-8") as f:
            text = f.read()
    rec = json.loads(text)
    salt = base64.b64decode(rec["salt"], validate=True)
    iv = base64.b64decode(rec["iv"], validate=True)
    ct = base64.b64decode(rec["ct"], validate=True)
    if args.wrap_hex:
        wrap = bytes.fromhex(args.wrap_hex.replace(":", ""))
    else:
        wrap = hashlib.pbkdf2_hmac("sha256", normalise(args.code).encode(), salt, int(rec["rounds"]), 32)
    try:
        key = AESGCM(wrap).decrypt(iv, ct, None)
    except Exception:
        die("the spare record does not open")
    print(base64.b64encode(key).decode())


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="what", required=True)
    a = sub.add_parser("item")
    a.add_argument("key")
    a.add_argument("files", nargs="+")
    a.add_argument("--out")
    b = sub.add_parser("spare")
    b.add_argument("record")
    g = b.add_mutually_exclusive_group(required=True)
    g.add_argument("--code")
    g.add_argument("--wrap-hex")
    args = p.parse_args()
    item(args) if args.what == "item" else spare(args)


if __name__ == "__main__":
    main()
