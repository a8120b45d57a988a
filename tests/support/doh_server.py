#!/usr/bin/env python3
"""A DNS-over-HTTPS resolver for tests, started by DoHServerHarness.h.

Usage: doh_server.py CONFIG.json

The configuration is one JSON object:
  "cert", "key": PEM files of the server's identity (issued by the test authority);
  "log": a file that receives one line per query: the form ("json" or "wire"), the name and the
     type, separated by spaces;
  "records": an object from a lower-case name to its records: "A" and "AAAA" (lists of address
     texts) and "CNAME" (a name); a name without an entry answers NXDOMAIN;
  "jsonStatus": the HTTP status of JSON queries (default 200; anything else answers with no body).
Both forms are served at "/dns-query": the JSON interface (GET with "name" and "type", answered as
application/dns-json whatever the Accept header says) and RFC 8484 (GET with "dns", or POST of an
application/dns-message). Prints "PORT <n>" once listening on 127.0.0.1; exits when its standard
input closes.
"""

import base64
import ipaddress
import json
import ssl
import struct
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

TYPES = {1: "A", 28: "AAAA", 5: "CNAME"}
CODES = {name: code for code, name in TYPES.items()}


def encode_name(name):
    out = b""
    for label in name.rstrip(".").split("."):
        if label:
            data = label.encode("ascii")
            out += bytes([len(data)]) + data
    return out + b"\0"


def read_name(message, at):
    labels = []
    while True:
        length = message[at]
        if length == 0:
            return ".".join(labels), at + 1
        if length & 0xC0:
            raise ValueError("compressed names are not expected in a question")
        labels.append(message[at + 1:at + 1 + length].decode("ascii", "replace"))
        at += 1 + length


def records_for(config, name, qtype):
    entry = config.get("records", {}).get(name.lower().rstrip("."))
    if entry is None:
        return None
    answers = []
    if "CNAME" in entry:
        answers.append(("CNAME", entry["CNAME"]))
    if qtype in ("A", "AAAA"):
        answers += [(qtype, address) for address in entry.get(qtype, [])]
    return answers


def rdata(kind, value):
    if kind == "A":
        return ipaddress.IPv4Address(value).packed
    if kind == "AAAA":
        return ipaddress.IPv6Address(value).packed
    return encode_name(value)


def wire_answer(config, query):
    ident, _flags, qdcount = struct.unpack("!HHH", query[:6])
    if qdcount != 1:
        return struct.pack("!HHHHHH", ident, 0x8181, 0, 0, 0, 0), "?", "?"
    name, at = read_name(query, 12)
    qtype, qclass = struct.unpack("!HH", query[at:at + 4])
    question = query[12:at + 4]
    kind = TYPES.get(qtype, str(qtype))
    answers = records_for(config, name, kind)
    rcode = 3 if answers is None else 0
    body = b""
    for record_kind, value in answers or []:
        data = rdata(record_kind, value)
        body += b"\xc0\x0c" + struct.pack("!HHIH", CODES[record_kind], 1, 60, len(data)) + data
    header = struct.pack("!HHHHHH", ident, 0x8180 | rcode, 1, len(answers or []), 0, 0)
    return header + question + body, name, kind


def main():
    with open(sys.argv[1], encoding="utf-8") as handle:
        config = json.load(handle)
    log_lock = threading.Lock()

    def log(line):
        with log_lock:
            with open(config["log"], "a", encoding="utf-8") as out:
                out.write(line + "\n")

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def send(self, status, content_type, body):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def wire(self, query):
            try:
                answer, name, kind = wire_answer(config, query)
            except (ValueError, IndexError, struct.error):
                self.send(400, "text/plain", b"bad query")
                return
            log("wire " + name + " " + kind)
            self.send(200, "application/dns-message", answer)

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0") or "0")
            body = self.rfile.read(min(length, 65535)) if length > 0 else b""
            if urlsplit(self.path).path != "/dns-query":
                self.send(404, "text/plain", b"")
                return
            self.wire(body)

        def do_GET(self):
            parts = urlsplit(self.path)
            query = parse_qs(parts.query)
            if parts.path != "/dns-query":
                self.send(404, "text/plain", b"")
            elif "dns" in query:
                encoded = query["dns"][0]
                self.wire(base64.urlsafe_b64decode(encoded + "=" * (-len(encoded) % 4)))
            elif "name" in query:
                name = query["name"][0]
                kind = query.get("type", ["A"])[0].upper()
                log("json " + name + " " + kind)
                status = int(config.get("jsonStatus", 200))
                if status != 200:
                    self.send(status, "text/plain", b"")
                    return
                answers = records_for(config, name, kind)
                document = {"Status": 3 if answers is None else 0,
                            "Question": [{"name": name, "type": CODES.get(kind, 0)}],
                            "Answer": [{"name": name, "type": CODES[k], "TTL": 60, "data": v}
                                       for k, v in answers or []]}
                self.send(200, "application/dns-json", json.dumps(document).encode("utf-8"))
            else:
                self.send(400, "text/plain", b"")

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(config["cert"], config["key"])
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
