"""Shared machinery of the provider API fakes (gmail_server.py, graph_server.py).

A fake is a stateful HTTPS JSON service on 127.0.0.1 that keeps a mailbox in memory and serves
the REST calls the provider backends make. This module gives every fake the same outer layer:

  - bearer tokens: a request whose "Authorization" is not "Bearer " followed by an accepted token
    answers 401 (the accepted tokens are a command away, so a test can expire one);
  - injected faults: queued answers for matching requests (a status with headers and a body, or a
    delay before the normal answer), each used a given number of times, in queue order;
  - latency: a delay before every answer;
  - a request log: one JSON object per line with the method, the path below the service's base
    path, the query (name to list of values), the headers that matter and the body;
  - commands: one JSON object per line on standard input, each answered with one JSON line on
    standard output ({"ok": true, ...}); a fake adds its own (seeding, state dumps, expiry).

Common commands:
  {"tokens": ["t1", ...]}       the accepted bearer tokens
  {"latency": 0.01}             seconds before every answer
  {"faults": [FAULT, ...]}      queued; FAULT is {"method": "GET" (optional), "path": REGEX
                                 (searched in the relative path, with "?" and the raw query when
                                 there is one), "status": N (absent: answer normally after the
                                 delay), "headers": [[name, value], ...] or {name: value},
                                 "body": TEXT or "json":
                                 VALUE, "delay": seconds, "times": N (default 1),
                                 "carryOut": true (the request is carried out first and only
                                 its answer replaced, as a reply lost or mangled on the way)}
  {"clearFaults": true}         drops the queue
"""

import json
import re
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit, unquote


class Answer:
    def __init__(self, status, body=b"", headers=None, content_type="application/json"):
        self.status = status
        self.body = body
        self.headers = headers or []
        self.content_type = content_type


def bulk_message(index):
    """The raw bytes of the index-th generated message of a "seedMany" command."""
    return ("From: Bulk Sender <bulk@example.test>\r\nTo: me@example.test\r\n"
            "Subject: Bulk message %d\r\nMessage-ID: <bulk-%d@example.test>\r\n"
            "Date: Tue, 5 Mar 2024 10:00:00 +0000\r\n\r\nBody %d\r\n"
            % (index, index, index)).encode("ascii")


def json_answer(status, value, headers=None):
    return Answer(status, json.dumps(value).encode("utf-8"), headers)


def error_answer(status, message, reason="error"):
    return json_answer(status, {"error": {"code": status, "message": message,
                                          "errors": [{"reason": reason, "message": message}]}})


class FakeService:
    """The outer layer; subclasses implement handle() and command()."""

    base_path = "/"

    def __init__(self, config):
        self.lock = threading.RLock()
        self.tokens = set(config.get("tokens", ["token-1"]))
        self.latency = 0.0
        self.faults = []
        self.log_path = config.get("log")
        self.log_lock = threading.Lock()
        self.port = 0

    # ---- to override ----
    def handle(self, method, path, query, headers, body):
        return error_answer(404, "not found")

    def command(self, request):
        return None

    # ---- shared ----
    def origin(self):
        return "https://127.0.0.1:%d" % self.port

    def base_url(self):
        return self.origin() + self.base_path

    def log(self, method, path, query, headers, body):
        if not self.log_path:
            return
        kept = {}
        for name in ("Authorization", "Prefer", "Content-Type", "Accept"):
            value = headers.get(name)
            if value is not None:
                kept[name] = value
        record = {"method": method, "path": path, "query": query, "headers": kept,
                  "body": body.decode("utf-8", "replace")}
        with self.log_lock:
            with open(self.log_path, "a", encoding="utf-8") as out:
                out.write(json.dumps(record) + "\n")

    def take_fault(self, method, target):
        with self.lock:
            for fault in self.faults:
                if fault.get("method") and fault["method"] != method:
                    continue
                if not re.search(fault.get("path", ""), target):
                    continue
                fault["times"] = fault.get("times", 1) - 1
                if fault["times"] <= 0:
                    self.faults.remove(fault)
                return dict(fault)
        return None

    def serve(self, method, raw_target, headers, body):
        split = urlsplit(raw_target)
        if not split.path.startswith(self.base_path):
            return error_answer(404, "outside the service")
        path = split.path[len(self.base_path):]
        query = parse_qs(split.query, keep_blank_values=True)
        self.log(method, path, query, headers, body)
        if self.latency > 0:
            time.sleep(self.latency)
        target = path + ("?" + split.query if split.query else "")
        fault = self.take_fault(method, target)
        if fault is not None:
            if fault.get("delay"):
                time.sleep(min(float(fault["delay"]), 10.0))
            if fault.get("status") is not None:
                if fault.get("carryOut"):
                    self.answer_normally(method, path, query, headers, body)
                if "json" in fault:
                    payload = json.dumps(fault["json"]).encode("utf-8")
                else:
                    payload = fault.get("body", "").encode("utf-8")
                headers = fault.get("headers", [])
                if isinstance(headers, dict):
                    headers = list(headers.items())
                return Answer(int(fault["status"]), payload, [tuple(h) for h in headers])
        return self.answer_normally(method, path, query, headers, body)

    def answer_normally(self, method, path, query, headers, body):
        authorization = headers.get("Authorization", "")
        with self.lock:
            accepted = any(authorization == "Bearer " + token for token in self.tokens)
        if not accepted:
            return error_answer(401, "Request had invalid authentication credentials.",
                                "authError")
        segments = [unquote(s) for s in path.split("/")] if path else []
        with self.lock:
            return self.handle(method, segments, query, headers, body)

    def run_command(self, request):
        with self.lock:
            if "tokens" in request:
                self.tokens = set(request["tokens"])
                return {"ok": True}
            if "latency" in request:
                self.latency = float(request["latency"])
                return {"ok": True}
            if "faults" in request:
                self.faults.extend(request["faults"])
                return {"ok": True}
            if "clearFaults" in request:
                self.faults = []
                return {"ok": True}
            answer = self.command(request)
            if answer is None:
                return {"ok": False, "error": "unknown command"}
            return answer


def run(service_class):
    with open(sys.argv[1], encoding="utf-8") as handle:
        config = json.load(handle)
    service = service_class(config)

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # Headers and body go out in two writes: without this a client's delayed
        # acknowledgement would hold every answer back for tens of milliseconds.
        disable_nagle_algorithm = True

        def setup(self):
            # The TLS handshake runs here, on the connection's own thread, not in the accepting
            # loop, so that handshakes of parallel requests do not queue behind each other.
            try:
                self.request.do_handshake()
            except (ssl.SSLError, OSError):
                self.close_connection = True
            super().setup()

        def log_message(self, *args):
            pass

        def answer(self):
            length = int(self.headers.get("Content-Length", "0") or "0")
            body = self.rfile.read(length) if length > 0 else b""
            try:
                result = service.serve(self.command, self.path, self.headers, body)
            except Exception as error:  # a fault of the fake shows as a 500 with its text
                result = Answer(500, ("fake failed: %r" % (error,)).encode("utf-8"),
                                content_type="text/plain")
            try:
                self.send_response(result.status)
                names = [name.lower() for name, _ in result.headers]
                if "content-type" not in names and result.body:
                    self.send_header("Content-Type", result.content_type)
                for name, value in result.headers:
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(result.body)))
                self.end_headers()
                self.wfile.write(result.body)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                self.close_connection = True

        do_GET = answer
        do_POST = answer
        do_PATCH = answer
        do_DELETE = answer
        do_PUT = answer

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(config["cert"], config["key"])
    server.socket = context.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    service.port = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % service.port, flush=True)
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            reply = service.run_command(json.loads(line))
        except Exception as error:
            reply = {"ok": False, "error": repr(error)}
        sys.stdout.write(json.dumps(reply) + "\n")
        sys.stdout.flush()
    server.shutdown()
