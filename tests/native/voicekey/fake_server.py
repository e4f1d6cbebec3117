"""A stand-in HTTP server for the voice tests, on 127.0.0.1.

Started with one JSON argument:
  {"ports": [..] (optional: the first free one is used; default an ephemeral port),
   "routes": {"/path": answer, ...}, "default": answer}
where an answer is {"status": 200, "body": "text" | "body_b64": "..." | "repeat": "a", "size": n,
"type": "content type", "headers": {...}, "stall": seconds, "short": bytes missing}. Routes match the path without its
query. Prints {"port": n} first, then one JSON line per request it saw (before answering):
{"method", "path", "headers": [[name, value], ...], "body_b64", "parts"}. Multipart bodies are
taken apart with the standard email package; "parts" lists {name, filename, type, b64} and
"defects" lists what the parser objected to.
"""
import base64
import email.parser
import email.policy
import json
import os
import socket
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.dont_write_bytecode = True  # no cache folder beside the fakes
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fakes"))
from fake_serve import emit, serve  # noqa: E402

config = json.loads(sys.argv[1])


def parse_multipart(ctype, body):
    msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + ctype.encode() + b"\r\nMIME-Version: 1.0\r\n\r\n" + body)
    parts = []
    defects = [type(d).__name__ for d in msg.defects]
    if not msg.is_multipart():
        return None, defects + ["NotMultipart"]
    for part in msg.iter_parts():
        defects += [type(d).__name__ for d in part.defects]
        payload = part.get_payload(decode=True)
        parts.append({
            "name": part.get_param("name", header="content-disposition"),
            "filename": part.get_filename(),
            "type": part.get_content_type() if part.get("content-type") else None,
            "b64": base64.b64encode(payload or b"").decode(),
        })
    return parts, defects


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("content-length") or 0)
        body = self.rfile.read(length) if length else b""
        record = {
            "method": self.command,
            "path": self.path,
            # http.server reads header bytes as Latin-1; give them back as the UTF-8 they were.
            "headers": [[k, v.encode("latin-1", "replace").decode("utf-8", "replace")]
                        for k, v in self.headers.items()],
            "body_b64": base64.b64encode(body).decode(),
        }
        ctype = self.headers.get("content-type") or ""
        if ctype.startswith("multipart/"):
            record["parts"], record["defects"] = parse_multipart(ctype, body)
        emit(record)
        route = self.path.split("?", 1)[0]
        answer = config.get("routes", {}).get(route, config.get("default", {"status": 404, "body": ""}))
        if answer.get("stall"):
            time.sleep(answer["stall"])
        if "body_b64" in answer:
            data = base64.b64decode(answer["body_b64"])
        elif "repeat" in answer:
            data = answer["repeat"].encode() * answer["size"]
        else:
            data = answer.get("body", "").encode()
        try:
            self.send_response(answer.get("status", 200))
            self.send_header("Content-Type", answer.get("type", "application/json"))
            for k, v in answer.get("headers", {}).items():
                self.send_header(k, v)
            # "short": announce that many bytes more than are sent, then hang up.
            self.send_header("Content-Length", str(len(data) + answer.get("short", 0)))
            self.end_headers()
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            pass

    do_GET = do_POST = do_PUT = do_DELETE = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = None
    for port in config.get("ports") or [0]:
        try:
            server = Server(("127.0.0.1", port), Handler)
            break
        except OSError:
            continue
    if server is None:
        emit({"port": 0})
        return
    serve(server, watch_stdin=True)


if __name__ == "__main__":
    main()
