#!/usr/bin/env python3
"""A small OAuth 2.0 authorization server for tests, started by OAuthServerHarness.h.

Usage: oauth_server.py CONFIG.json

The configuration is one JSON object:
  "cert", "key"   PEM files of the server's identity (issued by the test authority); without them
                  the server speaks plain HTTP (for loopback-http endpoint tests);
  "log"           a file that receives one JSON object per line for every request:
                  {"method", "path", "query", "body", "contentType", "accept"};
  "clientID"      the only client accepted;
  "clientSecret"  when present, token requests must carry it as "client_secret";
  "scope"         the granted-scope text put into token answers (left out when absent);
  "idToken"       an ID token put into code-exchange answers (left out when absent);
  "expiresIn"     the "expires_in" value of token answers (any JSON value; default 3600);
  "rotateRefresh" when true a refresh answer carries a new refresh token, else none.

Endpoints:
  GET  /authorize  checks response_type=code, the client, a loopback redirect URI and a PKCE S256
                   challenge, remembers the challenge under a new one-time code and answers 302 to
                   the redirect URI with "code" and "state" added;
  POST /token      "authorization_code": the code must be known and unused, redirect_uri and
                   client must match, and base64url(SHA-256(code_verifier)) must equal the
                   challenge; "refresh_token": the refresh token must have been issued. Failures
                   answer as RFC 6749 says ({"error": ...} with 400 or 401).

Commands on standard input, one JSON object per line, each acknowledged with "OK" on standard
output:
  {"script": [ANSWER, ...]}   the next token requests get these answers, in order, instead of the
                              normal handling; ANSWER is {"status", "body", "repeat", "headers":
                              [[name, value], ...]}, "body" sent "repeat" times over;
  {"authorize": {...}}        the next authorization answer redirects with "error" set to the
                              given "error", without a code ("omitCode": true), or with another
                              "state" ("state": "...").
Prints "PORT <n>" once listening on 127.0.0.1; exits when its standard input closes.
"""

import base64
import hashlib
import json
import secrets
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlencode, urlsplit


def s256(verifier):
    digest = hashlib.sha256(verifier.encode("ascii")).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


def main():
    with open(sys.argv[1], encoding="utf-8") as handle:
        config = json.load(handle)
    lock = threading.Lock()
    state = {"script": [], "authorize": None, "codes": {}, "refresh": set(), "serial": 0}
    log_path = config.get("log")

    def log(entry):
        if log_path:
            with open(log_path, "a", encoding="utf-8") as out:
                out.write(json.dumps(entry) + "\n")

    def next_serial():
        state["serial"] += 1
        return state["serial"]

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def answer(self, status, body=b"", headers=()):
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            try:
                self.wfile.write(body)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass
            self.close_connection = True

        def answer_json(self, status, value):
            self.answer(status, json.dumps(value).encode("utf-8"),
                        [("Content-Type", "application/json")])

        def do_GET(self):
            parts = urlsplit(self.path)
            with lock:
                log({"method": "GET", "path": parts.path, "query": parts.query})
                override = state["authorize"]
                state["authorize"] = None
            if parts.path != "/authorize":
                self.answer(404)
                return
            query = dict(parse_qsl(parts.query, keep_blank_values=True))
            redirect = query.get("redirect_uri", "")
            if (query.get("response_type") != "code"
                    or query.get("client_id") != config.get("clientID")
                    or not redirect.startswith("http://127.0.0.1:")
                    or query.get("code_challenge_method") != "S256"
                    or not query.get("code_challenge")):
                self.answer(400, b"bad authorization request")
                return
            params = {}
            if override and override.get("error"):
                params["error"] = override["error"]
            elif not (override and override.get("omitCode")):
                code = "code-%d-%s" % (next_serial(), secrets.token_urlsafe(6))
                with lock:
                    state["codes"][code] = {"challenge": query["code_challenge"],
                                            "redirect": redirect}
                params["code"] = code
            params["state"] = override.get("state", query.get("state", "")) if override \
                else query.get("state", "")
            separator = "&" if "?" in redirect else "?"
            self.answer(302, b"", [("Location", redirect + separator + urlencode(params))])

        def do_POST(self):
            parts = urlsplit(self.path)
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length).decode("utf-8", "replace")
            with lock:
                log({"method": "POST", "path": parts.path, "body": body,
                     "contentType": self.headers.get("Content-Type", ""),
                     "accept": self.headers.get("Accept", "")})
                scripted = state["script"].pop(0) if state["script"] else None
            if scripted is not None:
                payload = scripted.get("body", "").encode("utf-8") * int(scripted.get("repeat", 1))
                self.answer(int(scripted.get("status", 200)), payload,
                            [tuple(h) for h in scripted.get("headers", [])])
                return
            if parts.path != "/token":
                self.answer(404)
                return
            form = dict(parse_qsl(body, keep_blank_values=True))
            if form.get("client_id") != config.get("clientID") or (
                    "clientSecret" in config and form.get("client_secret") != config["clientSecret"]):
                self.answer_json(401, {"error": "invalid_client"})
                return
            grant = form.get("grant_type")
            if grant == "authorization_code":
                with lock:
                    issued = state["codes"].pop(form.get("code", ""), None)
                if (issued is None or issued["redirect"] != form.get("redirect_uri")
                        or s256(form.get("code_verifier", "")) != issued["challenge"]):
                    self.answer_json(400, {"error": "invalid_grant"})
                    return
                self.answer_json(200, self.tokens(with_refresh=True, with_id=True))
            elif grant == "refresh_token":
                with lock:
                    known = form.get("refresh_token") in state["refresh"]
                if not known:
                    self.answer_json(400, {"error": "invalid_grant"})
                    return
                self.answer_json(200, self.tokens(with_refresh=config.get("rotateRefresh", False),
                                                  with_id=False))
            else:
                self.answer_json(400, {"error": "unsupported_grant_type"})

        def tokens(self, with_refresh, with_id):
            with lock:
                serial = next_serial()
                answer = {"access_token": "at-%d" % serial, "token_type": "Bearer",
                          "expires_in": config.get("expiresIn", 3600)}
                if with_refresh:
                    refresh = "rt-%d" % serial
                    state["refresh"].add(refresh)
                    answer["refresh_token"] = refresh
            if "scope" in config:
                answer["scope"] = config["scope"]
            if with_id and "idToken" in config:
                answer["id_token"] = config["idToken"]
            return answer

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if config.get("cert"):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(config["cert"], config["key"])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        command = json.loads(line)
        with lock:
            if "script" in command:
                state["script"] = list(command["script"])
            if "authorize" in command:
                state["authorize"] = command["authorize"]
        print("OK", flush=True)
    server.shutdown()


if __name__ == "__main__":
    main()
