#!/usr/bin/env python3
"""A device-sync relay for tests, started by SyncRelayHarness.h.

Usage: sync_relay.py CONFIG.json

It implements the relay's HTTPS JSON API as the sync client relies on it: unsigned pairing rooms
under "/v1/pair/", and per sync group a mailbox with its member devices and sealed records under
"/v1/mailbox/", every mailbox request signed by a member. It knows nothing of what the records
hold: blobs are opaque text.

Signed requests carry "x-brisvane-device", "x-brisvane-timestamp", "x-brisvane-nonce" and
"x-brisvane-signature": an Ed25519 signature (base64url, no padding) over the six lines
"brisvane-req-v1", the method, the request's path (and "?query"), the timestamp, the nonce and the
hex SHA-256 of the body. The relay checks, in this order: the signer is a member (a removed device
gets 403 with its removal notice; any other stranger 403 "not_member"), the timestamp lies within
"window" seconds of the relay's clock (401 "stale_request"), the nonce was not used before by that
device (401 "replayed_request"), and the signature verifies with the key the relay holds for the
device (401 "bad_signature"). Creating a mailbox is signed with the key in its own body.

The configuration is one JSON object (every member optional):
  "cert", "key"   PEM files of the server's identity; without them the relay speaks plain HTTP
  "prefix"        a path in front of every endpoint ("/relay"); requests outside it answer 404
  "pageSize"      records per page (default 50)
  "roomSeconds"   lifetime of a pairing room (default 600)
  "window"        accepted age of a signed request's timestamp, both ways (default 300)
  "removalCooldown"  seconds a device must wait after removing another device before it may
                  remove one more ("removal_too_soon"); 0 (default) switches the rule off
  "minimumAge"    seconds a device must have been a member before it may remove another device
                  ("device_too_new"); 0 (default) switches the rule off

Prints "PORT <n>" once listening on 127.0.0.1 and serves until its standard input closes.

Commands, one JSON object a line on standard input, answered with one JSON line:
  {"cmd": "fail", "match": TEXT, "status": N, "count": K, "body": OBJECT}
        the next K requests whose "METHOD path" contains TEXT are answered with status N and the
        body (default {"error": "forced"}); a 409 on a record write answers with the record the
        relay holds as "current" unless a body is given
  {"cmd": "drop", "mailbox": M, "key": K}
        drops a record as expiry would, raising the mailbox's dropped sequence number
  {"cmd": "replay", "mailbox": M, "key": K, "version": V, "keepVersion": BOOL}
        serves the record's blob of version V again under a new sequence number: as a new
        version of the record, or (keepVersion) as the current record with its old version, as a
        relay rolled back to an old copy would
  {"cmd": "plant", "mailbox": M, "key": K, "blob": B}
        stores a record the relay made up itself, under a new version and sequence number
  {"cmd": "copy", "mailbox": M, "from": K1, "to": K2}
        stores the current blob of K1 as a new version of K2 (a record moved to another key)
  {"cmd": "hide", "key": K, "count": N}
        the next N pages of records leave out the record under K
  {"cmd": "reorder", "on": BOOL}   serves each page of records in reverse order
  {"cmd": "advance", "seconds": S} moves the relay's clock (expiry of rooms and records)
  {"cmd": "expireRooms"}           ends every pairing room
  {"cmd": "dump"}                  answers {"blobs": [...every blob ever stored...], "rooms": [...],
                                   "mailboxes": {M: {"devices": [...], "removed": [...],
                                   "records": {K: {"version", "seq"}}, "droppedSeq"}}}
  {"cmd": "count", "match": TEXT}  answers {"count": N}: requests so far whose "METHOD path"
                                   contains TEXT
"""

import base64
import hashlib
import json
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit, parse_qs

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey


def b64url_decode(text):
    if not isinstance(text, str) or "=" in text:
        raise ValueError("not base64url")
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def b64url_encode(data):
    return base64.urlsafe_b64encode(data).decode("ascii").rstrip("=")


def device_id(sign_key_bytes):
    return b64url_encode(hashlib.sha256(sign_key_bytes).digest()[:16])


class Relay:
    def __init__(self, config):
        self.lock = threading.Lock()
        self.page_size = int(config.get("pageSize", 50))
        self.room_seconds = float(config.get("roomSeconds", 600))
        self.window = float(config.get("window", 300))
        self.removal_cooldown = float(config.get("removalCooldown", 0))
        self.minimum_age = float(config.get("minimumAge", 0))
        self.offset = 0.0
        self.rooms = {}
        self.mailboxes = {}
        self.faults = []
        self.hidden = []
        self.reorder = False
        self.blobs = []
        self.log = []
        self.nonces = {}

    def now(self):
        return time.time() + self.offset

    # ---- Signatures ------------------------------------------------------------------------

    def check_signature(self, headers, method, target, body, key_bytes, device):
        try:
            timestamp = int(headers.get("x-brisvane-timestamp", ""))
        except ValueError:
            return 401, {"error": "bad_signature"}
        if abs(self.now() - timestamp) > self.window:
            return 401, {"error": "stale_request"}
        nonce = headers.get("x-brisvane-nonce", "")
        seen = self.nonces.setdefault(device, {})
        if nonce in seen:
            return 401, {"error": "replayed_request"}
        text = "\n".join(["brisvane-req-v1", method.upper(), target, str(timestamp), nonce,
                          hashlib.sha256(body).hexdigest()])
        try:
            Ed25519PublicKey.from_public_bytes(key_bytes).verify(
                b64url_decode(headers.get("x-brisvane-signature", "")), text.encode("utf-8"))
        except (InvalidSignature, ValueError):
            return 401, {"error": "bad_signature"}
        seen[nonce] = timestamp
        for old in [n for n, t in seen.items() if abs(self.now() - t) > 2 * self.window]:
            del seen[old]
        return None

    def member(self, mailbox, headers, method, target, body):
        """The signing member's id, or an error answer."""
        device = headers.get("x-brisvane-device", "")
        if device not in mailbox["devices"]:
            for removal in reversed(mailbox["removed"]):
                if removal["deviceId"] == device:
                    return None, (403, {"error": "revoked", "removal": removal})
            return None, (403, {"error": "not_member"})
        refused = self.check_signature(headers, method, target, body,
                                       mailbox["devices"][device]["key"], device)
        if refused:
            return None, refused
        return device, None

    # ---- Records ---------------------------------------------------------------------------

    def expire(self, mailbox):
        for key in list(mailbox["records"]):
            record = mailbox["records"][key]
            if record.get("expiresAt") is not None and record["expiresAt"] <= self.now():
                self.drop(mailbox, key)

    def drop(self, mailbox, key):
        record = mailbox["records"].pop(key, None)
        if record:
            mailbox["droppedSeq"] = max(mailbox["droppedSeq"], record["seq"])

    def store(self, mailbox, key, blob, expires_days):
        record = mailbox["records"].get(key)
        version = (record["version"] if record else 0) + 1
        mailbox["seq"] += 1
        stored = {"key": key, "version": version, "seq": mailbox["seq"], "blob": blob,
                  "expiresAt": None if expires_days is None
                  else self.now() + 86400.0 * expires_days}
        mailbox["records"][key] = stored
        mailbox["history"].setdefault(key, {})[version] = blob
        self.blobs.append(blob)
        return stored

    @staticmethod
    def public(record):
        return {k: record[k] for k in ("key", "version", "seq", "blob")}

    # ---- Requests --------------------------------------------------------------------------

    def handle(self, method, target, headers, body, prefix):
        split = urlsplit(target)
        path = split.path
        with self.lock:
            self.log.append(method + " " + target)
            for fault in self.faults:
                if fault["count"] > 0 and fault["match"] in method + " " + target:
                    fault["count"] -= 1
                    answer = fault.get("body")
                    if answer is None and fault["status"] == 409 and "/records/" in path:
                        mailbox = self.mailboxes.get(path[len(prefix):].split("/")[3])
                        key = path.rsplit("/", 1)[1]
                        current = mailbox["records"].get(key) if mailbox else None
                        answer = {"current": self.public(current) if current else None}
                    return fault["status"], answer if answer is not None else {"error": "forced"}
            if not path.startswith(prefix + "/v1/"):
                return 404, {"error": "not_found"}
            parts = path[len(prefix):].split("/")[1:]  # ["v1", kind, id, ...]
            try:
                payload = json.loads(body) if body else {}
            except ValueError:
                return 400, {"error": "bad_json"}
            if len(parts) >= 3 and parts[1] == "pair":
                return self.pair(method, parts[2:], payload)
            if len(parts) >= 3 and parts[1] == "mailbox":
                return self.mailbox(method, parts[2:], payload, headers, target, body,
                                    parse_qs(split.query))
            return 404, {"error": "not_found"}

    def pair(self, method, parts, payload):
        rid = parts[0]
        room = self.rooms.get(rid)
        if room and room["expiresAt"] <= self.now() * 1000:
            del self.rooms[rid]
            room = None
        if len(parts) == 1 and method == "POST":
            if room:
                return 409, {"error": "room_exists"}
            if not isinstance(payload.get("initiatorKey"), str):
                return 400, {"error": "bad_request"}
            self.rooms[rid] = {"initiatorKey": payload["initiatorKey"],
                               "expiresAt": (self.now() + self.room_seconds) * 1000}
            return 201, {}
        if not room:
            return 404, {"error": "no_room"}
        if len(parts) == 1 and method == "GET":
            return 200, room
        if len(parts) == 1 and method == "DELETE":
            del self.rooms[rid]
            return 204, None
        if len(parts) == 2 and method == "PUT" and parts[1] in ("join", "welcome"):
            names = ("joinerKey", "confirm", "hello") if parts[1] == "join" else ("confirm",
                                                                                   "welcome")
            if parts[1] in room:
                return 409, {"error": "already_" + parts[1]}
            if not all(isinstance(payload.get(n), str) for n in names):
                return 400, {"error": "bad_request"}
            room[parts[1]] = {n: payload[n] for n in names}
            return 200, {}
        return 405, {"error": "method_not_allowed"}

    def mailbox(self, method, parts, payload, headers, target, body, query):
        mailbox_id = parts[0]
        mailbox = self.mailboxes.get(mailbox_id)
        if len(parts) == 1 and method == "POST":
            try:
                key = b64url_decode(payload.get("signKey"))
            except (ValueError, TypeError):
                return 400, {"error": "bad_request"}
            creator = headers.get("x-brisvane-device", "")
            if device_id(key) != creator:
                return 400, {"error": "bad_device"}
            refused = self.check_signature(headers, method, target, body, key, creator)
            if refused:
                return refused
            if mailbox:
                return 409, {"error": "mailbox_exists"}
            self.mailboxes[mailbox_id] = {
                "devices": {creator: {"key": key, "addedBy": creator, "addedAt": self.now()}},
                "removed": [], "records": {}, "history": {}, "seq": 0, "droppedSeq": 0,
                "lastRemoval": {}}
            return 201, {}
        if not mailbox:
            return 404, {"error": "no_mailbox"}
        device, refused = self.member(mailbox, headers, method, target, body)
        if refused:
            return refused
        self.expire(mailbox)
        if len(parts) >= 2 and parts[1] == "devices":
            return self.devices(mailbox, method, parts[2:], payload, headers, device)
        if len(parts) == 2 and parts[1] == "records" and method == "GET":
            return self.records(mailbox, query)
        if len(parts) == 3 and parts[1] == "records" and method == "PUT":
            return self.put_record(mailbox, parts[2], payload)
        return 405, {"error": "method_not_allowed"}

    def devices(self, mailbox, method, rest, payload, headers, device):
        if not rest and method == "GET":
            listed = [{"deviceId": d, "addedBy": info["addedBy"], "addedAt": info["addedAt"] * 1000}
                      for d, info in sorted(mailbox["devices"].items())]
            answer = {"devices": listed}
            if mailbox["removed"]:
                answer["removed"] = mailbox["removed"]
            return 200, answer
        if len(rest) != 1:
            return 405, {"error": "method_not_allowed"}
        target_id = rest[0]
        if method == "PUT":
            try:
                key = b64url_decode(payload.get("signKey"))
            except (ValueError, TypeError):
                return 400, {"error": "bad_request"}
            if device_id(key) != target_id:
                return 400, {"error": "bad_device"}
            mailbox["devices"][target_id] = {"key": key, "addedBy": device, "addedAt": self.now()}
            return 200, {}
        if method == "DELETE":
            if target_id not in mailbox["devices"]:
                return 404, {"error": "no_device"}
            if target_id != device:
                since_added = self.now() - mailbox["devices"][device]["addedAt"]
                if self.minimum_age and since_added < self.minimum_age:
                    return 403, {"error": "device_too_new"}
                last = mailbox["lastRemoval"].get(device)
                if self.removal_cooldown and last is not None and \
                        self.now() - last < self.removal_cooldown:
                    return 429, {"error": "removal_too_soon"}
                mailbox["lastRemoval"][device] = self.now()
            del mailbox["devices"][target_id]
            mailbox["removed"].append({
                "deviceId": target_id, "removedBy": device, "removedAt": self.now() * 1000,
                "ts": int(headers["x-brisvane-timestamp"]), "nonce": headers["x-brisvane-nonce"],
                "sig": headers["x-brisvane-signature"]})
            return 204, None
        return 405, {"error": "method_not_allowed"}

    def records(self, mailbox, query):
        try:
            since = int(query.get("since", ["0"])[0])
        except ValueError:
            return 400, {"error": "bad_request"}
        hide = set()
        for entry in self.hidden:
            if entry["count"] > 0:
                entry["count"] -= 1
                hide.add(entry["key"])
        after = sorted((r for r in mailbox["records"].values()
                        if r["seq"] > since and r["key"] not in hide), key=lambda r: r["seq"])
        page = after[:self.page_size]
        answer = {"records": [self.public(r) for r in page], "head": mailbox["seq"],
                  "more": len(after) > len(page)}
        if self.reorder:
            answer["records"].reverse()
        if mailbox["droppedSeq"]:
            answer["droppedSeq"] = mailbox["droppedSeq"]
        return 200, answer

    def put_record(self, mailbox, key, payload):
        blob = payload.get("blob")
        if_version = payload.get("ifVersion")
        days = payload.get("expiresInDays")
        if not isinstance(blob, str) or not isinstance(if_version, int) or \
                (days is not None and not isinstance(days, int)):
            return 400, {"error": "bad_request"}
        current = mailbox["records"].get(key)
        if if_version != (current["version"] if current else 0):
            return 409, {"current": self.public(current) if current else None}
        stored = self.store(mailbox, key, blob, days)
        return 200, {"version": stored["version"], "seq": stored["seq"]}

    # ---- Commands --------------------------------------------------------------------------

    def command(self, command):
        with self.lock:
            name = command.get("cmd")
            if name == "fail":
                self.faults.append({"match": command.get("match", ""),
                                    "status": int(command["status"]),
                                    "count": int(command.get("count", 1)),
                                    "body": command.get("body")})
                return {"ok": True}
            if name == "drop":
                self.drop(self.mailboxes[command["mailbox"]], command["key"])
                return {"ok": True}
            if name == "replay":
                mailbox = self.mailboxes[command["mailbox"]]
                version = int(command["version"])
                blob = mailbox["history"][command["key"]][version]
                if command.get("keepVersion"):
                    # A relay rolled back to an old copy: the old record, old version and all,
                    # under a new sequence number.
                    mailbox["seq"] += 1
                    mailbox["records"][command["key"]] = {
                        "key": command["key"], "version": version, "seq": mailbox["seq"],
                        "blob": blob, "expiresAt": None}
                    return {"ok": True, "seq": mailbox["seq"]}
                stored = self.store(mailbox, command["key"], blob, None)
                return {"ok": True, "seq": stored["seq"]}
            if name == "plant":
                mailbox = self.mailboxes[command["mailbox"]]
                stored = self.store(mailbox, command["key"], command["blob"], None)
                return {"ok": True, "seq": stored["seq"], "version": stored["version"]}
            if name == "copy":
                mailbox = self.mailboxes[command["mailbox"]]
                blob = mailbox["records"][command["from"]]["blob"]
                stored = self.store(mailbox, command["to"], blob, None)
                return {"ok": True, "seq": stored["seq"]}
            if name == "hide":
                self.hidden.append({"key": command["key"], "count": int(command.get("count", 1))})
                return {"ok": True}
            if name == "reorder":
                self.reorder = bool(command.get("on", True))
                return {"ok": True}
            if name == "advance":
                self.offset += float(command["seconds"])
                return {"ok": True}
            if name == "expireRooms":
                self.rooms.clear()
                return {"ok": True}
            if name == "dump":
                return {"blobs": list(self.blobs),
                        "rooms": [json.dumps(r) for r in self.rooms.values()],
                        "mailboxes": {
                            m: {"devices": sorted(box["devices"]),
                                "removed": box["removed"],
                                "records": {k: {"version": r["version"], "seq": r["seq"]}
                                            for k, r in box["records"].items()},
                                "droppedSeq": box["droppedSeq"]}
                            for m, box in self.mailboxes.items()}}
            if name == "count":
                return {"count": sum(1 for line in self.log if command.get("match", "") in line)}
            return {"error": "unknown command"}


def main():
    with open(sys.argv[1], encoding="utf-8") as handle:
        config = json.load(handle)
    relay = Relay(config)
    prefix = config.get("prefix", "").rstrip("/")

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def serve(self):
            length = int(self.headers.get("Content-Length", "0") or "0")
            body = self.rfile.read(min(length, 1 << 24)) if length > 0 else b""
            headers = {k.lower(): v for k, v in self.headers.items()}
            status, answer = relay.handle(self.command, self.path, headers, body, prefix)
            data = b"" if answer is None else json.dumps(answer).encode("utf-8")
            try:
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(data)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass
            self.close_connection = True

        do_GET = do_POST = do_PUT = do_DELETE = serve

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if "cert" in config:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(config["cert"], config["key"])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            answer = relay.command(json.loads(line))
        except Exception as error:  # answer every command, even a malformed one
            answer = {"error": str(error)}
        sys.stdout.write(json.dumps(answer) + "\n")
        sys.stdout.flush()
    server.shutdown()


if __name__ == "__main__":
    main()
