#!/usr/bin/python3
"""A small video for tests, without an encoder: JPEG frames (made with ImageMagick) as motion JPEG
in a Matroska file (the name may say .webm), which the web view's media stack plays.

Usage: clip.py OUT.webm [seconds] [fps]
"""
import os
import struct
import subprocess
import sys
import tempfile


def vint(n):
    # The shortest EBML size that holds n (never all ones: that means "unknown").
    for length in range(1, 9):
        if n < (1 << (7 * length)) - 1:
            return (n | (1 << (7 * length))).to_bytes(length, "big")
    raise ValueError("too big")


def el(ident, data):
    return ident + vint(len(data)) + data


def uint(ident, n):
    return el(ident, n.to_bytes(max(1, (n.bit_length() + 7) // 8), "big"))


def frames(count, w, h):
    out = []
    with tempfile.TemporaryDirectory() as tmp:
        colours = ["#3EF2E0", "#FFD23F", "#FF6B6B", "#8B5CF6"]
        for i, colour in enumerate(colours):
            path = os.path.join(tmp, "f%d.jpg" % i)
            subprocess.run(["convert", "-size", "%dx%d" % (w, h), "xc:" + colour, "-fill", "#14182B",
                            "-draw", "circle %d,%d %d,%d" % (w // 2, h // 2, w // 2 + 40 + 20 * i, h // 2),
                            "-quality", "85", path], check=True)
            with open(path, "rb") as f:
                out.append(f.read())
    return [out[i % len(out)] for i in range(count)]


def main():
    target = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 4
    fps = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    w, h = 320, 240
    count = int(seconds * fps)
    head = el(b"\x1a\x45\xdf\xa3", uint(b"\x42\x86", 1) + uint(b"\x42\xf7", 1) + uint(b"\x42\xf2", 4)
              + uint(b"\x42\xf3", 8) + el(b"\x42\x82", b"matroska") + uint(b"\x42\x87", 2) + uint(b"\x42\x85", 2))
    info = el(b"\x15\x49\xa9\x66", uint(b"\x2a\xd7\xb1", 1000000) + el(b"\x44\x89", struct.pack(">d", seconds * 1000))
              + el(b"\x4d\x80", b"clip.py") + el(b"\x57\x41", b"clip.py"))
    video = el(b"\xe0", uint(b"\xb0", w) + uint(b"\xba", h))
    track = el(b"\xae", uint(b"\xd7", 1) + uint(b"\x73\xc5", 1) + uint(b"\x83", 1) + el(b"\x86", b"V_MJPEG")
               + uint(b"\x9c", 0) + video)
    tracks = el(b"\x16\x54\xae\x6b", track)
    blocks = b""
    for i, jpeg in enumerate(frames(count, w, h)):
        # Track 1, its time from the cluster's start in ms, a key frame.
        blocks += el(b"\xa3", b"\x81" + struct.pack(">hB", int(i * 1000 / fps), 0x80) + jpeg)
    cluster = el(b"\x1f\x43\xb6\x75", uint(b"\xe7", 0) + blocks)
    with open(target, "wb") as f:
        f.write(head + el(b"\x18\x53\x80\x67", info + tracks + cluster))


if __name__ == "__main__":
    main()
