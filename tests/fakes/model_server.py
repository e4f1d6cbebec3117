#!/usr/bin/env python3
"""A stand-in local model server for tests: Ollama-style and OpenAI-style APIs on 127.0.0.1.

  model_server.py [--port N] [--style all|ollama|openai|foundry] [--script JSON | --script @FILE]
                  [--log FILE] [--watch-stdin]
                  [--status CODE] [--stall SECONDS] [--big BYTES] [--cut] [--not-json] [--think]
                  [--refuse-reasoning-effort] [--times N]

Prints {"port": n} as its first line, then one JSON line per request, written before the
request is answered: {"method", "path", "headers": [[name, value], ...], "body" (text),
"json" (the body parsed, or null)}. With --log the same lines are also appended to FILE. With
--watch-stdin it ends when its standard input closes, so it never outlives a crashed test.

Paths (a --style other than "all" answers only its own, anything else is a 404):
  ollama:  GET /api/tags, POST /api/chat, POST /api/embed
  openai:  GET /v1/models, /api/v1/models; POST /v1/chat/completions,
           /api/v1/chat/completions, /v1/embeddings, /api/v1/embeddings
  foundry: GET /openai/models (a bare list of names), and the openai chat paths
  always:  GET /api/version, POST /api/pull (the pull's progress lines, see "pull")

The script (a JSON object; --script, or POST /__test/script at run time, which replaces it):
  "models":  [{"name", "params" (e.g. "4.0B"), "context" (number), "embedding" (bool)}, ...]
             default qwen3:4b (4.0B, 40960) and nomic-embed-text (embedding)
  "replies": [{"match": text, "reply", "actions", "do", "who", "task", "think": text,
               "prose": text, "raw": text}, ...]
             the first entry whose "match" is in the last user message (any case; an entry
             without "match" matches all) gives the answer's content: "raw" as it is, else the
             JSON of reply/actions/do/who/task, after "<think>{think}</think>" and "{prose}"
             when given. Default: {"reply": "I hear you.", "actions": []}.
  "memory":  the object to answer for a request whose schema has "facts" (default no facts)
  "routine": [{"match": text, "answer": {...}, "raw": text}, ...] for a routine request (its
             schema has "routine" and "steps", or its system message turns a line into a
             routine): the first entry whose "match" is in the line (any case; none matches
             all) answers "raw" as it is, else "answer" with every field the schema asks for
             filled in (routine true, repeat "daily", hour -1, "" and [] for the rest). With no
             entry matching, the answer is read from the line itself: a time ("at 7:30", "6 pm"),
             the repeat (daily, weekdays, weekends, weekday names), and steps in order: a quote,
             an "ask <app> ..." or a quoted text; a note or list of the system message's
             "Their notes:"/"Their lists:" named with "note"/"list", or "a new note"; the bot's
             moves with the quoted text to say. No step: routine false.
  "faults":  {path or "*": fault}; a fault is {"status": code, "location": url, "stall": seconds,
             "big": bytes, "cut": true, "not_json": true, "times": n}: an error status (with a
             Location header when given), a wait before the answer, a body of that many bytes, a body that breaks off halfway, a body that is
             not JSON; "times" limits how many requests it spoils (default: all)
  "pull":    {"lines": [line, ...], "pause": seconds between lines} for POST /api/pull, streamed
             without a length and then the connection closed; a line is a JSON value (sent as
             its JSON text) or {"raw": text} or {"hex": bytes as hex}, sent as they are.
             Default: a manifest line, two layers with progress, and {"status": "success"}
  "refuse_reasoning_effort": true answers 400 to a chat request holding "reasoning_effort"
  "embed":   "shuffled" (OpenAI entries in reverse index order), "short" (one vector fewer),
             "ragged" (the last vector shorter), "nan" (a NaN in the first vector)
The switches on the command line set "faults" {"*": ...} and the flags above.

Control paths (never reachable through the app's proxy): POST /__test/script, GET /__test/log
(every request so far as a JSON list), POST /__test/reset (clears the log).

Embeddings are made by a test-only embedder: the word stems of a text hashed into 64 signed
dimensions and normalised, so texts sharing words are close and the same text is the same.
"""
import argparse
import hashlib
import json
import math
import re
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.dont_write_bytecode = True  # no cache folder beside the fakes
from fake_serve import emit, serve  # noqa: E402

OLLAMA_PATHS = {"/api/tags", "/api/chat", "/api/embed"}
OPENAI_PATHS = {"/v1/models", "/api/v1/models", "/v1/chat/completions", "/api/v1/chat/completions",
                "/v1/embeddings", "/api/v1/embeddings"}
FOUNDRY_PATHS = {"/openai/models", "/v1/chat/completions"}
DEFAULT_MODELS = [
    {"name": "qwen3:4b", "params": "4.0B", "context": 40960},
    {"name": "nomic-embed-text", "params": "137M", "context": 2048, "embedding": True},
]
DIMENSIONS = 64

state_lock = threading.Lock()
script = {}
fault_uses = {}
seen = []


def stem(word):
    """A rough stem: "dancing", "danced", "dances" and "dance" all become "danc"."""
    for suffix in ("ing", "ed", "es", "ly", "s"):
        if word.endswith(suffix) and len(word) - len(suffix) >= 3:
            word = word[: -len(suffix)]
            break
    if word.endswith("e") and len(word) > 3:
        word = word[:-1]
    return word


def embed(text):
    """Word stems hashed into 64 signed dimensions, normalised (all zeros for no words)."""
    vec = [0.0] * DIMENSIONS
    for word in re.findall(r"[a-z0-9]+", str(text).lower()):
        digest = hashlib.sha256(stem(word).encode()).digest()
        vec[digest[0] % DIMENSIONS] += -1.0 if digest[1] & 1 else 1.0
    length = math.sqrt(sum(v * v for v in vec))
    return [v / length for v in vec] if length else vec


def models():
    return script.get("models", DEFAULT_MODELS)


def pick_fault(path):
    with state_lock:
        faults = script.get("faults", {})
        key = path if path in faults else "*" if "*" in faults else None
        if key is None:
            return None
        fault = faults[key]
        used = fault_uses.get(key, 0)
        if "times" in fault and used >= fault["times"]:
            return None
        fault_uses[key] = used + 1
        return fault


def last_user_text(messages):
    for m in reversed(messages or []):
        if isinstance(m, dict) and m.get("role") == "user":
            return str(m.get("content", ""))
    return ""


ROUTINE_SYSTEM = "You turn what a person said into a routine"
MOVES = ["wave", "dance", "spin", "cheer", "jump", "bow", "flip", "clap"]
WEEKDAYS = ["sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"]
APPS = {"claude": "claude", "gemini": "gemini"}  # anything else named (chat gpt, codex) is chatgpt


def system_text(messages):
    for m in messages or []:
        if isinstance(m, dict) and m.get("role") == "system":
            return str(m.get("content", ""))
    return ""


def is_routine_request(request, schema):
    props = schema.get("properties") if isinstance(schema, dict) else None
    if isinstance(props, dict) and "routine" in props and "steps" in props:
        return True
    return system_text(request.get("messages")).startswith(ROUTINE_SYSTEM)


def routine_step(kind, **fields):
    step = {"do": kind, "note": "none", "list": "none", "mode": "replace", "words": "", "items": [],
            "app": "claude", "moves": [], "say": ""}
    step.update(fields)
    return step


def filled_routine(answer):
    out = {"routine": True, "repeat": "daily", "days": [], "hour": -1, "minute": 0, "steps": []}
    out.update(answer)
    out["steps"] = [routine_step(s["do"], **{k: v for k, v in s.items() if k != "do"})
                    if isinstance(s, dict) and "do" in s else s for s in out["steps"]]
    return out


def named_in(system, lead):
    """The id = "name" pairs of one line of the system message."""
    for line in system.split("\n"):
        if line.startswith(lead):
            return [(m.group(1), json.loads(m.group(2)))
                    for m in re.finditer(r'([^\s,=]+) = ("(?:[^"\\]|\\.)*")', line[len(lead):])]
    return []


def routine_from_line(line, system):
    line = line.replace("\u201c", '"').replace("\u201d", '"').replace("\u2018", "'").replace("\u2019", "'")
    low = line.lower()
    hour, minute = -1, 0
    m = re.search(r"\b(\d{1,2})(?::(\d{2}))? ?(am|pm)\b", low) or re.search(r"\bat (\d{1,2})(?::(\d{2}))?()", low)
    if m:
        hour, minute = int(m.group(1)), int(m.group(2) or 0)
        if m.group(3) == "pm" and hour < 12:
            hour += 12
        elif m.group(3) == "am" and hour == 12:
            hour = 0
        if hour > 23 or minute > 59:
            hour, minute = -1, 0
    elif re.search(r"\bnoon\b", low):
        hour = 12
    days = [i for i, d in enumerate(WEEKDAYS) if re.search(r"\b%ss\b|\b(?:every|each|on) %s\b" % (d, d), low)]
    if re.search(r"\bweekdays\b|\b(?:every|each) weekday\b", low):
        repeat = "weekdays"
    elif re.search(r"\bweekends?\b", low):
        repeat = "weekends"
    elif days:
        repeat = "days"
    elif re.search(r"\b(?:every|each|daily)\b", low):
        repeat = "daily"
    else:
        repeat = "once"
    quoted = re.search(r'"([^"]{1,280})"', line)
    quoted = quoted.group(1) if quoted else ""
    moves = [mv for mv in MOVES if re.search(r"\b%s\b" % mv, low)][:2]
    ask = re.search(r"\bask (claude|chat ?gpt|codex|gemini)(?: (?:for|about|to))? (.+?)(?: and | then |[.!?]?$)", line, re.I)
    lists = [(i, t) for i, t in named_in(system, "Their lists: ") if re.search(r"\b%s list\b" % re.escape(t.lower()), low)]
    steps = []
    if re.search(r"\bquote\b", low):
        steps.append(routine_step("quote.pick"))
    elif ask:
        steps.append(routine_step("ai.ask", app=APPS.get(ask.group(1).lower(), "chatgpt"), words=ask.group(2)))
    elif quoted and not moves and not lists:
        steps.append(routine_step("text.fixed", words=quoted))
    mode = "add" if re.search(r"\b(?:add|append)\b", low) else "replace"
    for note_id, name in named_in(system, "Their notes: "):
        if re.search(r"\b%s note\b" % re.escape(name.lower()), low):
            steps.append(routine_step("note.write", note=note_id, mode=mode))
            break
    else:
        if re.search(r"\ba (?:new|fresh) (?:sticky )?note\b", low):
            steps.append(routine_step("note.new"))
    if lists:
        steps.append(routine_step("list.add", list=lists[0][0], items=[quoted] if quoted else []))
    if moves:
        steps.append(routine_step("bot.act", moves=moves, say=quoted))
    return {"routine": bool(steps), "repeat": repeat, "days": days if repeat == "days" else [], "hour": hour,
            "minute": minute, "steps": steps[:4]}


def routine_content(request):
    messages = request.get("messages")
    line = last_user_text(messages)
    for r in script.get("routine", []):
        if "match" not in r or str(r["match"]).lower() in line.lower():
            return r["raw"] if "raw" in r else json.dumps(filled_routine(r.get("answer", {})))
    return json.dumps(routine_from_line(line, system_text(messages)))


def answer_content(request):
    schema = request.get("format") or (request.get("response_format") or {}).get("json_schema", {}).get("schema")
    if isinstance(schema, dict) and "facts" in (schema.get("properties") or {}):
        return json.dumps(script.get("memory", {"facts": [], "summary": "", "gist": ""}))
    if is_routine_request(request, schema):
        return routine_content(request)
    line = last_user_text(request.get("messages")).lower()
    rule = {"reply": "I hear you.", "actions": []}
    for r in script.get("replies", []):
        if "match" not in r or str(r["match"]).lower() in line:
            rule = r
            break
    if "raw" in rule:
        return rule["raw"]
    answer = {"reply": rule.get("reply", ""), "actions": rule.get("actions", [])}
    for k in ("do", "who", "task"):
        if k in rule:
            answer[k] = rule[k]
    text = json.dumps(answer)
    if "prose" in rule:
        text = rule["prose"] + "\n" + text + "\nHope that helps."
    if "think" in rule:
        text = "<think>" + rule["think"] + "</think>\n" + text
    return text


def embeddings_for(texts):
    vecs = [embed(t) for t in texts]
    mode = script.get("embed")
    if mode == "short" and vecs:
        vecs = vecs[:-1]
    elif mode == "ragged" and vecs:
        vecs[-1] = vecs[-1][: DIMENSIONS // 2]
    elif mode == "nan" and vecs:
        vecs[0] = [float("nan")] + vecs[0][1:]
    return vecs


DEFAULT_PULL = [
    {"status": "pulling manifest"},
    {"status": "pulling aaa", "digest": "aaa", "total": 2000000000, "completed": 0},
    {"status": "pulling aaa", "digest": "aaa", "total": 2000000000, "completed": 1000000000},
    {"status": "pulling aaa", "digest": "aaa", "total": 2000000000, "completed": 2000000000},
    {"status": "pulling bbb", "digest": "bbb", "total": 12000, "completed": 12000},
    {"status": "verifying sha256 digest"},
    {"status": "success"},
]


def pull_bytes(item):
    if isinstance(item, dict) and "raw" in item:
        return item["raw"].encode()
    if isinstance(item, dict) and "hex" in item:
        return bytes.fromhex(item["hex"])
    return json.dumps(item).encode()


def allowed(path):
    if path == "/api/version":
        return True
    style = script.get("style", "all")
    if style == "ollama":
        return path in OLLAMA_PATHS
    if style == "openai":
        return path in OPENAI_PATHS
    if style == "foundry":
        return path in FOUNDRY_PATHS
    return path in OLLAMA_PATHS | OPENAI_PATHS | FOUNDRY_PATHS


def answer(method, path, request):
    """The status and the JSON value for one request (path without its query)."""
    if not allowed(path):
        return 404, {"error": "not found"}
    if method == "GET":
        if path == "/api/version":
            return 200, {"version": "0.0.0-fake"}
        if path == "/api/tags":
            return 200, {"models": [{
                "name": m["name"], "model": m["name"],
                "details": {"parameter_size": m.get("params", ""), "context_length": m.get("context")},
                "capabilities": ["embedding"] if m.get("embedding") else ["completion"],
            } for m in models()]}
        if path == "/openai/models":
            return 200, [m["name"] for m in models()]
        if path in ("/v1/models", "/api/v1/models"):
            return 200, {"object": "list", "data": [{"id": m["name"], "object": "model"} for m in models()]}
        return 405, {"error": "method not allowed"}
    if not isinstance(request, dict):
        return 400, {"error": "the body is not a JSON object"}
    if path == "/api/chat":
        return 200, {"model": request.get("model"), "message": {"role": "assistant", "content": answer_content(request)},
                     "done": True}
    if path.endswith("/chat/completions"):
        if script.get("refuse_reasoning_effort") and "reasoning_effort" in request:
            return 400, {"error": {"message": "unknown field reasoning_effort"}}
        return 200, {"object": "chat.completion", "model": request.get("model"), "choices": [
            {"index": 0, "message": {"role": "assistant", "content": answer_content(request)}, "finish_reason": "stop"}]}
    texts = request.get("input")
    texts = texts if isinstance(texts, list) else [texts]
    vecs = embeddings_for(texts)
    if path == "/api/embed":
        return 200, {"model": request.get("model"), "embeddings": vecs}
    data = [{"object": "embedding", "index": i, "embedding": v} for i, v in enumerate(vecs)]
    if script.get("embed") == "shuffled":
        data.reverse()
    return 200, {"object": "list", "data": data}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_bytes(self, status, body, ctype="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        global script
        length = int(self.headers.get("content-length") or 0)
        raw = self.rfile.read(length) if length else b""
        text = raw.decode("utf-8", "replace")
        path = self.path.split("?", 1)[0]
        if path.startswith("/__test/"):
            return self.control(path, text)
        try:
            parsed = json.loads(text) if raw else None
        except ValueError:
            parsed = None
        record = {"method": self.command, "path": self.path, "headers": [[k, v] for k, v in self.headers.items()],
                  "body": text, "json": parsed}
        with state_lock:
            seen.append(record)
        emit(record)

        fault = pick_fault(path) or {}
        if fault.get("stall"):
            time.sleep(fault["stall"])
        if fault.get("status"):
            body = json.dumps({"error": "scripted failure"}).encode()
            self.send_response(fault["status"])
            if fault.get("location"):
                self.send_header("Location", fault["location"])
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if fault.get("big"):
            return self.send_bytes(200, b" " * fault["big"])
        if path == "/api/pull" and self.command == "POST":
            return self.stream_pull()
        status, value = answer(self.command, path, parsed)
        body = json.dumps(value).encode()
        if fault.get("not_json"):
            body = b"<html>this is not JSON</html>"
        if fault.get("cut"):
            # Promise the whole body, send half of it and hang up.
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
            self.close_connection = True
            return
        self.send_bytes(status, body)

    def stream_pull(self):
        pull = script.get("pull") or {}
        self.send_response(200)
        self.send_header("Content-Type", "application/x-ndjson")
        self.send_header("Connection", "close")
        self.end_headers()
        for item in pull.get("lines", DEFAULT_PULL):
            self.wfile.write(pull_bytes(item) + b"\n")
            self.wfile.flush()
            if pull.get("pause"):
                time.sleep(pull["pause"])
        self.close_connection = True

    def control(self, path, text):
        global script
        if path == "/__test/script" and self.command == "POST":
            with state_lock:
                script = json.loads(text or "{}")
                fault_uses.clear()
            return self.send_bytes(200, b"{}")
        if path == "/__test/log":
            with state_lock:
                body = json.dumps(seen).encode()
            return self.send_bytes(200, body)
        if path == "/__test/reset" and self.command == "POST":
            with state_lock:
                seen.clear()
            return self.send_bytes(200, b"{}")
        return self.send_bytes(404, b"{}")

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (BrokenPipeError, ConnectionResetError, socket.timeout, OSError):
            # The client gave up (a time-out or a cap); that is what some tests are after.
            self.close_connection = True

    do_GET = do_POST = do_PUT = do_DELETE = handle_any


def main():
    global script
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--style", default=None)
    ap.add_argument("--script", default=None)
    ap.add_argument("--log", default=None)
    ap.add_argument("--watch-stdin", action="store_true")
    ap.add_argument("--status", type=int)
    ap.add_argument("--stall", type=float)
    ap.add_argument("--big", type=int)
    ap.add_argument("--cut", action="store_true")
    ap.add_argument("--not-json", action="store_true")
    ap.add_argument("--times", type=int)
    ap.add_argument("--think", action="store_true")
    ap.add_argument("--refuse-reasoning-effort", action="store_true")
    args = ap.parse_args()

    if args.script:
        source = args.script
        if source.startswith("@"):
            with open(source[1:], encoding="utf-8") as f:
                source = f.read()
        script = json.loads(source)
    if args.style:
        script["style"] = args.style
    fault = {k: v for k, v in (("status", args.status), ("stall", args.stall), ("big", args.big),
                                ("cut", args.cut), ("not_json", args.not_json), ("times", args.times)) if v}
    if fault:
        script.setdefault("faults", {})["*"] = fault
    if args.refuse_reasoning_effort:
        script["refuse_reasoning_effort"] = True
    if args.think:
        script.setdefault("replies", []).append({"think": "Let me think about the words.", "prose": "Sure!",
                                                 "reply": "Thinking done.", "actions": ["dance"]})
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    serve(server, args.watch_stdin, log_file=args.log)

if __name__ == "__main__":
    main()
