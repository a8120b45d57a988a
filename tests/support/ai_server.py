#!/usr/bin/env python3
"""A scripted streaming HTTP(S) server for tests, started by AIServerHarness.h.

Usage: ai_server.py CONFIG.json

The configuration is one JSON object:
  "cert", "key": PEM files of the server's identity (issued by the test authority); without them
     the server speaks plain HTTP (for clients that allow loopback http);
  "details": a file that receives one JSON object per line and request, with "method", "target",
     "headers" (a list of [name, value] pairs as received) and "body";
  "routes": an object from path (without query) to a route:
     "status"   the status code (default 200)
     "headers"  a list of [name, value] pairs
     "framing"  how the body is delimited: "chunked" (default), "close" (no length, the
                connection closes at the end) or "length" (a Content-Length of everything sent)
     "steps"    the body, a list of steps run in order:
                {"send": TEXT}                      write TEXT (one chunk when chunked)
                {"send": TEXT, "times": N}          write TEXT N times over
                {"send": B64, "base64": true}       write the bytes B64 stands for (any bytes,
                                                    ill-formed UTF-8 included)
                {"hold": true}                      send nothing more; wait until the client
                                                    closes the connection (at most 60 s)
                {"wait": NAME}                      wait until the test releases NAME
                {"cut": true}                       close the connection at once, without ending
                                                    the body
GET and POST are answered alike (a POST's body is read first). Unknown paths answer 404. Prints
"PORT <n>" once listening on 127.0.0.1; exits when its standard input closes.

Commands, one line each on standard input, one line of answer each:
  RELEASE NAME          releases every "wait" step on NAME, now and later; answers "OK"
  CLOSED PATH SECONDS   waits at most SECONDS for the next connection of PATH that holds to be
                        closed by the client; answers "CLOSED <ns>" with the monotonic clock
                        (CLOCK_MONOTONIC, in nanoseconds) at which the close was seen, or "OPEN"
  REQUESTS              answers the number of requests received so far
"""

import base64
import json
import select
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit


class State:
    def __init__(self):
        self.lock = threading.Condition()
        self.released = set()
        self.closes = {}  # path -> list of monotonic ns of connections closed while holding
        self.requests = 0


def step_bytes(step):
    """The bytes a "send" step writes once."""
    if step.get("base64"):
        return base64.b64decode(step["send"])
    return step["send"].encode("utf-8")


def wait_for_close(connection, limit_seconds):
    """Blocks until the peer closes the connection (or the limit passes); returns whether it did."""
    deadline = time.monotonic() + limit_seconds
    while True:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return False
        readable, _, _ = select.select([connection], [], [], min(remaining, 1.0))
        if not readable:
            continue
        try:
            data = connection.recv(65536)
        except (ssl.SSLWantReadError, BlockingIOError):
            continue
        except (OSError, ssl.SSLError):
            return True
        if not data:
            return True


def main():
    with open(sys.argv[1], encoding="utf-8") as handle:
        config = json.load(handle)
    routes = config.get("routes", {})
    details_path = config.get("details")
    state = State()
    log_lock = threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0") or "0")
            body = self.rfile.read(min(length, 1 << 22)) if length > 0 else b""
            self.do_GET(body)

        def record(self, body):
            with state.lock:
                state.requests += 1
            if not details_path:
                return
            entry = {"method": self.command, "target": self.path,
                     "headers": [[k, v] for k, v in self.headers.items()],
                     "body": body.decode("utf-8", "replace")}
            with log_lock:
                with open(details_path, "a", encoding="utf-8") as log:
                    log.write(json.dumps(entry) + "\n")

        def write_piece(self, data, framing):
            if not data:
                return
            if framing == "chunked":
                self.wfile.write(b"%x\r\n" % len(data) + data + b"\r\n")
            else:
                self.wfile.write(data)

        def do_GET(self, body=b""):
            self.record(body)
            path = urlsplit(self.path).path
            route = routes.get(path)
            if route is None:
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            framing = route.get("framing", "chunked")
            steps = route.get("steps", [])
            self.send_response(int(route.get("status", 200)))
            for name, value in route.get("headers", []):
                self.send_header(name, value)
            if framing == "chunked":
                self.send_header("Transfer-Encoding", "chunked")
            elif framing == "length":
                total = sum(len(step_bytes(s)) * int(s.get("times", 1)) for s in steps if "send" in s)
                self.send_header("Content-Length", str(total))
            self.send_header("Connection", "close")
            self.close_connection = True
            try:
                self.end_headers()
                for step in steps:
                    if "send" in step:
                        data = step_bytes(step)
                        times = int(step.get("times", 1))
                        if times > 1 and len(data) * times > 65536:
                            block = data * max(1, 65536 // max(1, len(data)))
                            per_block = len(block) // len(data)
                            left = times
                            while left >= per_block:
                                self.write_piece(block, framing)
                                left -= per_block
                            self.write_piece(data * left, framing)
                        else:
                            self.write_piece(data * times, framing)
                    elif step.get("hold"):
                        closed = wait_for_close(self.connection, 60)
                        if closed:
                            with state.lock:
                                state.closes.setdefault(path, []).append(time.monotonic_ns())
                                state.lock.notify_all()
                        return
                    elif "wait" in step:
                        with state.lock:
                            state.lock.wait_for(lambda: step["wait"] in state.released, 60)
                    elif step.get("cut"):
                        self.connection.shutdown(socket.SHUT_RDWR)
                        return
                if framing == "chunked":
                    self.wfile.write(b"0\r\n\r\n")
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
                pass

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if "cert" in config:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(config["cert"], config["key"])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)

    seen = {}  # path -> closes already handed out
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "RELEASE" and len(words) == 2:
            with state.lock:
                state.released.add(words[1])
                state.lock.notify_all()
            answer = "OK"
        elif words[0] == "CLOSED" and len(words) == 3:
            path = words[1]
            index = seen.get(path, 0)
            with state.lock:
                state.lock.wait_for(lambda: len(state.closes.get(path, [])) > index,
                                    float(words[2]))
                closes = state.closes.get(path, [])
                if len(closes) > index:
                    seen[path] = index + 1
                    answer = "CLOSED %d" % closes[index]
                else:
                    answer = "OPEN"
        elif words[0] == "REQUESTS":
            with state.lock:
                answer = str(state.requests)
        else:
            answer = "ERROR"
        print(answer, flush=True)
    server.shutdown()


if __name__ == "__main__":
    main()
