#!/usr/bin/python3
"""A family member's phone for the family backup tests, written from the family pipe's description
alone: its own P-256 key pair, the pair key and four-digit code it agrees with the computer, and its
sealed boxes. The test drives it over stdin and stdout, one JSON object a line each way; the relay
calls are the test's (the fake relay is in its process).

Requests and answers:
  {"do": "ask", "name": text or null}  -> {"op": "ask", "box": the plain JSON box, "pub"}
  {"do": "hi", "box": the computer's "hi" box}
                                        -> {"code": four digits, "key": the pair key (Base64)}
  {"do": "seal", "value": {...}}        -> {"box"}  (after "hi")
  {"do": "open", "box"}                 -> {"value"} or {"error"}
  {"do": "code", "first", "second"}     -> {"code"} of two public keys (Base64)
Any failure answers {"error": text}.
"""
import base64
import hashlib
import json
import os
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

INFO = b"thistle copper lagoon"


def b64(data):
    return base64.b64encode(data).decode()


def unb64(text):
    return base64.b64decode(text, validate=True)


def code_of(salt):
    digest = hashlib.sha256(salt).digest()
    return "%04d" % (int.from_bytes(digest[:4], "big") % 10000)


class Phone:
    def __init__(self):
        self.private = ec.generate_private_key(ec.SECP256R1())
        self.pub = self.private.public_key().public_bytes(
            serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
        self.key = None

    def ask(self, name):
        box = {"pub": b64(self.pub)}
        if name is not None:
            box["name"] = name
        return {"op": "ask", "box": json.dumps(box), "pub": b64(self.pub)}

    def hi(self, box):
        theirs = unb64(json.loads(box)["pub"])
        peer = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), theirs)
        shared = self.private.exchange(ec.ECDH(), peer)
        # The phone's key first, the computer's second, on both sides.
        salt = self.pub + theirs
        self.key = HKDF(algorithm=hashes.SHA256(), length=32, salt=salt, info=INFO).derive(shared)
        return {"code": code_of(salt), "key": b64(self.key)}

    def seal(self, value):
        nonce = os.urandom(12)
        sealed = AESGCM(self.key).encrypt(nonce, json.dumps(value).encode(), None)
        return {"box": b64(nonce + sealed)}

    def open(self, box):
        raw = unb64(box)
        return {"value": json.loads(AESGCM(self.key).decrypt(raw[:12], raw[12:], None))}


def main():
    phone = Phone()
    for line in sys.stdin:
        if not line.strip():
            continue
        try:
            req = json.loads(line)
            do = req.get("do")
            if do == "ask":
                out = phone.ask(req.get("name"))
            elif do == "hi":
                out = phone.hi(req["box"])
            elif do == "seal":
                out = phone.seal(req["value"])
            elif do == "open":
                out = phone.open(req["box"])
            elif do == "code":
                out = {"code": code_of(unb64(req["first"]) + unb64(req["second"]))}
            else:
                out = {"error": "unknown request"}
        except Exception as e:  # the test reads the reason
            out = {"error": "%s: %s" % (type(e).__name__, e)}
        print(json.dumps(out), flush=True)


if __name__ == "__main__":
    main()
