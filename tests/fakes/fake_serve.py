"""How the Python fake servers start and report: {"port": n} as the first line on standard
output, then one JSON line per request (emit, also appended to a log file when given),
and with watch_stdin it ends as soon as its standard input closes, so it never outlives a test
that crashed."""
import json
import os
import sys
import threading

_lock = threading.Lock()
_log_file = None


def emit(record):
    line = json.dumps(record)
    with _lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()
        if _log_file:
            with open(_log_file, "a", encoding="utf-8") as f:
                f.write(line + "\n")


def serve(server, watch_stdin, log_file=None):
    """Announces `server`'s port and serves until interrupted or, with watch_stdin, until the
    test closes our input (handlers that hang do not hold the process)."""
    global _log_file
    _log_file = log_file
    server.daemon_threads = True
    with _lock:  # the port line goes to the test only, not to the log
        sys.stdout.write(json.dumps({"port": server.server_address[1]}) + "\n")
        sys.stdout.flush()
    if watch_stdin:
        def watch():
            sys.stdin.buffer.read()
            sys.stdout.flush()
            os._exit(0)
        threading.Thread(target=watch, daemon=True).start()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
