#!/usr/bin/env python3
"""A small HTTPS server for tests, started by HTTPSServerHarness.h.

Usage: https_server.py CONFIG.json

The configuration is one JSON object:
  "cert", "key": PEM files of the server's identity (issued by the test authority); without them
     the server speaks plain HTTP (for loopback-http clients);
  "log": a file that receives one line per request: the request target (path and query);
  "details": optional; a file that receives one JSON object per line and request, with "method",
     "target", "headers" (a list of [name, value] pairs as received) and "body";
  "routes": an object from path (without query), or host and path ("autoconfig.example.test/x"),
     to a route; a route for the request's host and path wins over one for the path alone:
     "status"         the status code (default 200)
     "body"           the body text (default empty)
     "bodyBase64"     the body as Base64, for binary answers (replaces "body")
     "repeat"         the body is sent this many times over (for large bodies)
     "headers"        a list of [name, value] pairs
     "delay"          seconds to wait before answering (bounded to 5)
     "announceLength" a Content-Length to announce instead of the real one
     "endless"        stream the body without a length until the client goes (bounded to 64 MiB)
     "keepAlive"      keep the connection open for the client's next request (others close it)
  "connections": optional; a file that receives one line per connection accepted (after its TLS
     handshake), so tests can count handshakes;
GET and POST are answered alike (a POST's body is read first). Unknown paths answer 404. Prints
"PORT <n>" once listening on 127.0.0.1; exits when its standard input closes.
"""

import base64
import json
import re
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit


def main():
    with open(sys.argv[1], encoding="utf-8") as handle:
        config = json.load(handle)
    routes = config.get("routes", {})
    log_path = config.get("log")
    details_path = config.get("details")
    log_lock = threading.Lock()

    connections_path = config.get("connections")

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def setup(self):
            super().setup()
            if connections_path:
                with log_lock:
                    with open(connections_path, "a", encoding="utf-8") as log:
                        log.write("accepted\n")

        def log_message(self, *args):
            pass

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0") or "0")
            body = self.rfile.read(min(length, 1 << 20)) if length > 0 else b""
            self.do_GET(body)

        def do_GET(self, body=b""):
            with log_lock:
                if log_path:
                    with open(log_path, "a", encoding="utf-8") as log:
                        log.write(self.headers.get("Host", "") + " " + self.path + "\n")
                if details_path:
                    record = {"method": self.command, "target": self.path,
                              "headers": [[k, v] for k, v in self.headers.items()],
                              "body": body.decode("utf-8", "replace")}
                    with open(details_path, "a", encoding="utf-8") as log:
                        log.write(json.dumps(record) + "\n")
            path = urlsplit(self.path).path
            host = re.sub(r":[0-9]+$", "", self.headers.get("Host", ""))
            route = routes.get(host + path, routes.get(path))
            if route is None:
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            delay = min(float(route.get("delay", 0)), 5.0)
            if delay > 0:
                time.sleep(delay)
            if "bodyBase64" in route:
                body = base64.b64decode(route["bodyBase64"]) * int(route.get("repeat", 1))
            else:
                body = route.get("body", "").encode("utf-8") * int(route.get("repeat", 1))
            self.send_response(int(route.get("status", 200)))
            for name, value in route.get("headers", []):
                self.send_header(name, value)
            try:
                if route.get("endless"):
                    self.send_header("Connection", "close")
                    self.end_headers()
                    chunk = b"x" * 65536
                    for _ in range(1024):
                        self.wfile.write(chunk)
                    return
                length = route.get("announceLength", len(body))
                self.send_header("Content-Length", str(length))
                keep = bool(route.get("keepAlive")) and "announceLength" not in route
                if not keep:
                    self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body)
                if keep:
                    self.wfile.flush()
                    return
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass
            self.close_connection = True

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if "cert" in config:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(config["cert"], config["key"])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
