#!/usr/bin/python3
"""A test phone for the backup pull: listens on a TCP port, lets the computer connect, and plays
a script of steps over the sealed frame protocol, written from the protocol's description alone.

Usage: phone.py SCRIPT.json
Prints "PORT <n>" once listening, then, when the script is over, one JSON line:
{"got": [messages received from the computer], "closed": bool, "error": text or null}.

Script: {"host", "key" (hex, 32 bytes), "steps": [...]}. Steps:
  {"recv": n}                 read n frames from the computer and record them
  {"offer": {...}}            send "file" (id, size, ym, name, video; fields left out are not
                              sent, "raw" replaces the whole message), read the answer; on
                              "bytes" send data from "at" in frames ("data" hex or "data_file"
                              path; "chunk" bytes per frame; "extra" bytes beyond the data;
                              "cut" bytes then hang up; "no_end" to skip "end"), read the answer
  {"send": {json}}            one message frame
  {"frame": {...}}            one hand-made frame: "kind", "text" (payload text) or "hex",
                              "seq" (override), "tamper" (flip a sealed byte), "length" (raw
                              length field; with "head_only" nothing follows it)
  {"bye": n or null}          send "bye" (with "left" when n is not null)
  {"wait_file": path}         wait until the file exists (the test's go signal)
  {"wait_close": true}        read until the computer hangs up
  {"hang_up": true}           close the connection now
"""
import json
import os
import socket
import struct
import sys
import time

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

MAX_FRAME = 2 * 1024 * 1024
DATA_ROOM = MAX_FRAME - 12 - 16 - 5


class Closed(Exception):
    pass


class Link:
    def __init__(self, sock, key):
        self.sock = sock
        self.aead = AESGCM(key)
        self.send_seq = 0
        self.recv_seq = 0

    def read_exact(self, n):
        buf = bytearray()
        while len(buf) < n:
            part = self.sock.recv(n - len(buf))
            if not part:
                raise Closed()
            buf += part
        return bytes(buf)

    def recv_message(self):
        (length,) = struct.unpack(">I", self.read_exact(4))
        body = self.read_exact(length)
        plain = self.aead.decrypt(body[:12], body[12:], None)
        seq, kind = struct.unpack(">IB", plain[:5])
        if seq != self.recv_seq:
            raise ValueError("computer sent sequence %d, wanted %d" % (seq, self.recv_seq))
        self.recv_seq += 1
        if kind != 0:
            raise ValueError("computer sent kind %d" % kind)
        return json.loads(plain[5:].decode())

    def send_frame(self, kind, payload, seq=None, tamper=False, length=None, head_only=False):
        if length is not None and head_only:
            self.sock.sendall(struct.pack(">I", length))
            return
        use_seq = self.send_seq if seq is None else seq
        self.send_seq += 1
        nonce = os.urandom(12)
        sealed = bytearray(self.aead.encrypt(nonce, struct.pack(">IB", use_seq, kind) + payload, None))
        if tamper:
            sealed[len(sealed) // 2] ^= 0x01
        body = nonce + bytes(sealed)
        self.sock.sendall(struct.pack(">I", len(body) if length is None else length) + body)

    def send_message(self, msg):
        self.send_frame(0, json.dumps(msg, separators=(",", ":")).encode())


def offer(link, plan, got):
    data = b""
    if "data" in plan:
        data = bytes.fromhex(plan["data"])
    elif "data_file" in plan:
        with open(plan["data_file"], "rb") as f:
            data = f.read()
    if "raw" in plan:
        msg = plan["raw"]
    else:
        msg = {"t": "file"}
        for k in ("id", "size", "ym", "name", "video"):
            if k in plan:
                msg[k] = plan[k]
        if "size" not in plan:
            msg["size"] = len(data)
    link.send_message(msg)
    answer = link.recv_message()
    got.append(answer)
    if answer.get("t") != "bytes":
        return
    at = answer["at"]
    chunk = plan.get("chunk", DATA_ROOM)
    rest = data[at:] + b"\x00" * plan.get("extra", 0)
    if "cut" in plan:
        rest = rest[: plan["cut"]]
    for i in range(0, len(rest), chunk):
        link.send_frame(1, rest[i:i + chunk])
    if "cut" in plan:
        raise Closed()
    if plan.get("no_end"):
        return
    link.send_message({"t": "end"})
    got.append(link.recv_message())


def main():
    with open(sys.argv[1]) as f:
        script = json.load(f)
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind((script["host"], 0))
    server.listen(1)
    server.settimeout(60)
    print("PORT %d" % server.getsockname()[1], flush=True)
    report = {"got": [], "closed": False, "error": None}
    got = report["got"]
    try:
        conn, _ = server.accept()
        conn.settimeout(60)
        link = Link(conn, bytes.fromhex(script["key"]))
        try:
            for step in script["steps"]:
                if "recv" in step:
                    for _ in range(step["recv"]):
                        got.append(link.recv_message())
                elif "offer" in step:
                    offer(link, step["offer"], got)
                elif "send" in step:
                    link.send_message(step["send"])
                elif "frame" in step:
                    fr = step["frame"]
                    payload = bytes.fromhex(fr["hex"]) if "hex" in fr else fr.get("text", "").encode()
                    link.send_frame(fr.get("kind", 0), payload, fr.get("seq"), fr.get("tamper", False),
                                    fr.get("length"), fr.get("head_only", False))
                elif "bye" in step:
                    msg = {"t": "bye"}
                    if step["bye"] is not None:
                        msg["left"] = step["bye"]
                    link.send_message(msg)
                elif "wait_file" in step:
                    while not os.path.exists(step["wait_file"]):
                        time.sleep(0.02)
                elif "wait_close" in step:
                    try:
                        while True:
                            got.append(link.recv_message())
                    except Closed:
                        report["closed"] = True
                elif "hang_up" in step:
                    break
        except Closed:
            report["closed"] = True
        conn.close()
    except Exception as e:  # the report says what went wrong; the test decides
        report["error"] = "%s: %s" % (type(e).__name__, e)
    print(json.dumps(report), flush=True)


if __name__ == "__main__":
    main()
