#!/usr/bin/env python3
"""A stand-in release site for the brain installer: HTTPS on 127.0.0.1 with the test's own
certificate, serving one archive and its published digest.

  brain_site.py --cert PEM --key PEM --archive FILE [--port N] [--mode MODE] [--watch-stdin]

Prints {"port": n} as its first line, then one JSON line per request: {"method", "path"}.
Paths: /download/<any name> answers the archive's bytes (with Content-Length);
/download/<any name>.sha256 answers "<hex digest>  <name>\\n".

Modes (what goes wrong):
  ok             everything as it should be
  short          the archive promises its whole length, sends half and hangs up
  stall          the archive sends its first 8 MiB (or half, if smaller) and then waits an hour
  404            the archive is "not found"
  redirect       the archive answers 302 to the same path on this site (followed, then ok)
  redirect-http  the archive answers 302 to a plain-HTTP listener that would serve it whole
  wrong-digest   the published digest is of other bytes
  no-length      the archive is sent without Content-Length (the connection closes at its end)
  bad-length     the same with a Content-Length that is not a number
"""
import argparse
import hashlib
import json
import os
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.dont_write_bytecode = True  # no cache folder beside the fakes
from fake_serve import emit, serve  # noqa: E402

CHUNK = 1 << 20
args = None
digest = ""
plain_port = 0


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def plain(self, status, body, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        emit({"method": "GET", "path": path, "plain": not isinstance(self.connection, ssl.SSLSocket)})
        if not path.startswith("/download/"):
            return self.plain(404, b"not found")
        name = path[len("/download/"):]
        if name.endswith(".sha256"):
            value = digest
            if args.mode == "wrong-digest":
                value = hashlib.sha256(b"other bytes").hexdigest()
            return self.plain(200, ("%s  %s\n" % (value, name[: -len(".sha256")])).encode())
        mode = args.mode
        if mode == "404":
            return self.plain(404, b"not found")
        if mode == "redirect" and "moved=1" not in self.path:
            return self.plain(302, b"", [("Location", path + "?moved=1")])
        if mode == "redirect-http" and isinstance(self.connection, ssl.SSLSocket):
            return self.plain(302, b"", [("Location", "http://127.0.0.1:%d%s" % (plain_port, path))])
        if mode == "redirect-http":
            mode = "ok"
        size = os.path.getsize(args.archive)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if mode in ("no-length", "bad-length"):
            if mode == "bad-length":
                self.send_header("Content-Length", "many")
            self.send_header("Connection", "close")
        else:
            self.send_header("Content-Length", str(size))
        self.end_headers()
        limit = size
        if mode == "short":
            limit = size // 2
        elif mode == "stall":
            limit = min(8 * CHUNK, size // 2)
        sent = 0
        with open(args.archive, "rb") as f:
            while sent < limit:
                piece = f.read(min(CHUNK, limit - sent))
                if not piece:
                    break
                self.wfile.write(piece)
                sent += len(piece)
        self.wfile.flush()
        if mode == "stall":
            time.sleep(3600)
        if mode in ("short", "no-length", "bad-length"):
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.close_connection = True

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (BrokenPipeError, ConnectionResetError, socket.timeout, OSError, ssl.SSLError):
            self.close_connection = True


def main():
    global args, digest
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--archive", required=True)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--mode", default="ok")
    ap.add_argument("--watch-stdin", action="store_true")
    args = ap.parse_args()
    h = hashlib.sha256()
    with open(args.archive, "rb") as f:
        for piece in iter(lambda: f.read(CHUNK), b""):
            h.update(piece)
    digest = h.hexdigest()

    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    if args.mode == "redirect-http":
        global plain_port
        plain = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        plain.daemon_threads = True
        plain_port = plain.server_address[1]
        threading.Thread(target=plain.serve_forever, daemon=True).start()
    serve(server, args.watch_stdin)

if __name__ == "__main__":
    main()
